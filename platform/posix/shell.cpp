/*
 * Opens http and https addresses by running xdg-open and waiting for it to finish, unless a test
 * opener is installed, which then receives the address instead. Also reports the path of the
 * running executable.
 */
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/shell.h"

extern char** environ;

namespace plat {
namespace {

std::mutex opener_lock;
std::function<bool(const std::string&)> test_opener;

}  // namespace

bool IsWebAddress(const std::string& a) {
  if (a.rfind("http://", 0) != 0 && a.rfind("https://", 0) != 0) return false;
  // Beyond the scheme, every byte must lie in 33..126, so spaces, control characters and non-ASCII
  // bytes make the address unacceptable.
  for (char c : a)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return true;
}

void UseWebAddressOpener(std::function<bool(const std::string&)> opener) {
  std::lock_guard<std::mutex> hold(opener_lock);
  test_opener = std::move(opener);
}

std::string OwnExecutablePath() {
  char path[PATH_MAX + 1];
  // readlink adds no terminator, so n sets the length; a failure gives an empty string.
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

bool OpenWebAddress(const std::string& address) {
  if (!IsWebAddress(address)) return false;
  {
    std::lock_guard<std::mutex> hold(opener_lock);
    // The test opener runs with the lock held.
    if (test_opener) return test_opener(address);
  }
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid;
  // posix_spawnp finds the program through PATH.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open hands the address on and ends; waiting keeps no child behind.
  int status = 0;
  // True only when the child exits normally with status 0.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace plat
