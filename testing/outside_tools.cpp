/*
 * Runs shell commands through system and popen, counting success only as a normal exit with status
 * 0, and quotes text for a POSIX shell.
 */
#include "testing/outside_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot sit inside single quotes, so this closes the quoted text, adds an escaped
      // quote and reopens it: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

bool HaveProgram(const std::string& program) {
  return RunCommand("command -v " + ShellQuote(program) + " >/dev/null 2>&1");
}

bool RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunCapture(const std::string& command, std::vector<uint8_t>* out) {
  out->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->insert(out->end(), buffer, buffer + n);
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing_support
