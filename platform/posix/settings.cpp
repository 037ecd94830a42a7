/*
 * Stores string settings in two scopes, a per-user profile and a machine-wide one, held either in
 * INI files or in in-memory stores chosen by the SettingsUse calls. Every read and write goes
 * through Get or Set under one mutex; in file mode each access reads the whole file, and Set
 * rewrites it whole through a temporary file. Section and key names are lower-cased both when
 * stored and when looked up. Unless SettingsUseFiles sets the file paths, they are resolved on
 * first use.
 */
#include "platform/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace plat {
namespace {

// memory chooses the back end; paths_set tells whether the file paths still need resolving.
struct Settings {
  std::mutex lock;
  bool memory = false;
  bool machine_writable = true;
  SettingsStore profile, machine;  // the memory back end
  std::string user_file, machine_file;
  bool paths_set = false;
};

Settings& State() {
  static Settings s;
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Trims spaces, tabs and carriage returns at both ends, so files with CR LF line endings read like
// LF ones.
std::string Strip(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Sections and keys compare without regard to case, as profile names do.
SettingsStore ReadIni(const std::string& path) {
  // A missing or unreadable file gives an empty store. Keys before any section header go under the
  // empty section, and lines starting with a semicolon or hash, or lacking an equals sign, are
  // skipped.
  SettingsStore store;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Strip(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Strip(t.substr(1, t.size() - 2)));
      continue;
    }
    // Split at the first equals sign, so values may contain more of them; e.g. Path = a=b stores
    // key path with value a=b. A repeated key keeps its last value.
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    store[section][Lower(Strip(t.substr(0, eq)))] = Strip(t.substr(eq + 1));
  }
  return store;
}

bool MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Written to a temporary file and moved over the old one, so a failed write loses nothing.
bool WriteIni(const std::string& path, const SettingsStore& store) {
  if (!MakeParents(path)) return false;
  std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    for (const auto& [section, keys] : store) {
      out << '[' << section << "]\n";
      for (const auto& [key, value] : keys) out << key << '=' << value << '\n';
      out << '\n';
    }
    // Flushing before the check catches write errors that buffering would otherwise hide until the
    // stream closes.
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  // rename replaces the old file in one step; if it fails, the temporary is removed and the old
  // file stays as it was.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Resolved lazily, so the environment is read on the first file access after the default paths are
// chosen.
void EnsurePaths(Settings& s) {
  if (s.paths_set) return;
  s.user_file = SettingsDefaultUserFile();
  s.machine_file = "/etc/quellmark/profile.ini";
  s.paths_set = true;
}

bool Lookup(const SettingsStore& store, const char* section, const char* key, std::string* value) {
  auto sec = store.find(Lower(section));
  if (sec == store.end()) return false;
  auto k = sec->second.find(Lower(key));
  if (k == sec->second.end()) return false;
  *value = k->second;
  return true;
}

bool Get(bool machine, const char* section, const char* key, std::string* value) {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.memory) return Lookup(machine ? s.machine : s.profile, section, key, value);
  EnsurePaths(s);
  // The file is read again on each call, so changes made by other processes are seen.
  return Lookup(ReadIni(machine ? s.machine_file : s.user_file), section, key, value);
}

bool Set(bool machine, const char* section, const char* key, const char* value) {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // A line break would split the entry in the file; values are single lines.
  std::string v = value;
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  if (s.memory) {
    // Only the memory back end refuses machine writes; in file mode the result depends on writing
    // the file.
    if (machine && !s.machine_writable) return false;
    (machine ? s.machine : s.profile)[Lower(section)][Lower(key)] = v;
    return true;
  }
  EnsurePaths(s);
  const std::string& path = machine ? s.machine_file : s.user_file;
  // The whole file is read, changed and written under the mutex, so writes within this process do
  // not lose each other's changes.
  SettingsStore store = ReadIni(path);
  store[Lower(section)][Lower(key)] = v;
  return WriteIni(path, store);
}

}  // namespace

// Uses XDG_CONFIG_HOME when it is set and non-empty, else HOME/.config, else /tmp/.config, and
// appends the program's profile path.
std::string SettingsDefaultUserFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/quellmark/profile.ini";
}

std::string ProfileGetString(const char* section, const char* key, const char* fallback, size_t max_chars) {
  std::string value;
  // A null fallback counts as empty; the result is cut to max_chars bytes.
  if (!Get(false, section, key, &value)) value = fallback ? fallback : "";
  if (value.size() > max_chars) value.resize(max_chars);
  return value;
}

// Accepts an optional sign and the digits that follow, ignoring anything after them; no digit
// gives fallback. Digits accumulate in unsigned 32-bit arithmetic, which wraps; e.g. -42 gives n
// of 42 and returns 0u minus 42 cast to int32_t, which is -42.
int32_t ProfileGetInt(const char* section, const char* key, int32_t fallback) {
  std::string value;
  if (!Get(false, section, key, &value)) return fallback;
  const char* p = value.c_str();
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return fallback;
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + uint32_t(*p++ - '0');
  return static_cast<int32_t>(negative ? 0u - n : n);
}

bool ProfileSetString(const char* section, const char* key, const char* value) {
  return Set(false, section, key, value);
}

bool MachineGetString(const char* section, const char* key, std::string* value) {
  return Get(true, section, key, value);
}

bool MachineSetString(const char* section, const char* key, const char* value) {
  return Set(true, section, key, value);
}

void SettingsUseFiles(const std::string& user_file, const std::string& machine_file) {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.memory = false;
  s.user_file = user_file;
  s.machine_file = machine_file;
  s.paths_set = true;
}

void SettingsUseDefaultFiles() {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.memory = false;
  // The paths are resolved again from the environment on the next file access.
  s.paths_set = false;
}

void SettingsUseMemory(bool machine_writable) {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.memory = true;
  s.machine_writable = machine_writable;
  // Both memory stores start empty on every call.
  s.profile.clear();
  s.machine.clear();
}

SettingsStore SettingsMemoryProfile() {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // Returns a copy taken under the lock.
  return s.profile;
}

SettingsStore SettingsMemoryMachine() {
  Settings& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.machine;
}

}  // namespace plat
