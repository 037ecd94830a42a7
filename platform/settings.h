// Settings: the per-user profile (sections of keys with text values) and a machine-wide store
// whose values, kept under a section's name, override the profile's where a program asks for it.
// Two back ends: INI files (the user's $XDG_CONFIG_HOME/quellmark/profile.ini, else
// ~/.config/quellmark/profile.ini, and the machine's /etc/quellmark/profile.ini) and an
// in-memory store for tests. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace plat {

// The profile's value, or `fallback` when the key is missing; cut to `max_chars` characters.
std::string ProfileGetString(const char* section, const char* key, const char* fallback, size_t max_chars);
// The leading decimal number of the value (a sign allowed), or `fallback` when the key is
// missing or does not start with a number.
int32_t ProfileGetInt(const char* section, const char* key, int32_t fallback);
// False when the store cannot be written.
bool ProfileSetString(const char* section, const char* key, const char* value);

// The machine-wide value of `key` for `section`; false when there is none.
bool MachineGetString(const char* section, const char* key, std::string* value);
// False when the store cannot be written (an ordinary user usually cannot).
bool MachineSetString(const char* section, const char* key, const char* value);

// Back ends. The files are the default; paths may be given for tests.
void SettingsUseFiles(const std::string& user_file, const std::string& machine_file);
void SettingsUseDefaultFiles();
// In memory, empty; `machine_writable` false makes machine-wide writes fail as for a user
// without rights.
void SettingsUseMemory(bool machine_writable = true);

// What the in-memory back end holds (section -> key -> value).
using SettingsStore = std::map<std::string, std::map<std::string, std::string>>;
SettingsStore SettingsMemoryProfile();
SettingsStore SettingsMemoryMachine();

// The default user file's path.
std::string SettingsDefaultUserFile();

}  // namespace plat
