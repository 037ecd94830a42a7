/*
 * Tests the settings calls against the in-memory back end and the INI file back end, using one
 * shared script. ExerciseStore writes and reads profile and machine values. It checks
 * case-insensitive lookup, truncation to max_chars, parsing of a leading number, newline
 * flattening, and that machine values stay apart from profile values. The back end is process-wide
 * state, so each test selects one first and returns to the default files at the end.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/temp_files.h"

namespace {

// Reads a whole file as text so the tests can check what the file back end wrote.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both back ends behave the same for the calls the programs make.
void ExerciseStore() {
  EXPECT_EQ(plat::ProfileGetString("Framewright", "VornQuickPlay", "none", 256), "none");
  EXPECT_EQ(plat::ProfileGetInt("Framewright", "JPEGLevel", 100), 100);
  ASSERT_TRUE(plat::ProfileSetString("Framewright", "VornQuickPlay", "/L /S"));
  // "75x" reads back as 75, because only the leading number counts. "x1" below has no leading
  // number and falls back.
  ASSERT_TRUE(plat::ProfileSetString("Framewright", "JPEGLevel", "75x"));
  ASSERT_TRUE(plat::ProfileSetString("Gorvel", "Debug", "-3"));
  ASSERT_TRUE(plat::ProfileSetString("Gorvel", "Bad", "x1"));
  // Section and key lookups ignore case.
  EXPECT_EQ(plat::ProfileGetString("framewright", "vornquickplay", "", 256), "/L /S");
  // max_chars 3 cuts "/L /S" to "/L ".
  EXPECT_EQ(plat::ProfileGetString("Framewright", "VornQuickPlay", "", 3), "/L ");
  EXPECT_EQ(plat::ProfileGetInt("Framewright", "JPEGLevel", 100), 75);
  EXPECT_EQ(plat::ProfileGetInt("Gorvel", "Debug", 0), -3);
  EXPECT_EQ(plat::ProfileGetInt("Gorvel", "Bad", 7), 7);
  ASSERT_TRUE(plat::ProfileSetString("Framewright", "VornQuickPlay", "two\nlines"));
  // A newline in a value comes back as a space, which keeps the value on one INI line.
  EXPECT_EQ(plat::ProfileGetString("Framewright", "VornQuickPlay", "", 256), "two lines");

  std::string machine;
  EXPECT_FALSE(plat::MachineGetString("Framewright", "LastVersionCheckDate", &machine));
  ASSERT_TRUE(plat::MachineSetString("Framewright", "LastVersionCheckDate", "2026-12-01"));
  ASSERT_TRUE(plat::MachineGetString("Framewright", "LastVersionCheckDate", &machine));
  EXPECT_EQ(machine, "2026-12-01");
  // A machine-wide value does not appear through the profile calls.
  EXPECT_EQ(plat::ProfileGetString("Framewright", "LastVersionCheckDate", "none", 15), "none");
}

TEST(Settings, MemoryStoreKeepsSectionsApartAndRefusesMachineWritesWithoutRights) {
  plat::SettingsUseMemory();
  ExerciseStore();
  // The memory store keeps section and key names in lower case.
  EXPECT_EQ(plat::SettingsMemoryProfile().at("gorvel").at("debug"), "-3");
  plat::SettingsUseMemory(false);
  EXPECT_FALSE(plat::MachineSetString("Framewright", "LastVersionCheckDate", "2026-12-01"));
  EXPECT_TRUE(plat::ProfileSetString("Framewright", "LastVersionCheckDate", "2026-12-01"));
  plat::SettingsUseDefaultFiles();
}

TEST(Settings, FilesAreIniTextAndSurviveAReopen) {
  testing_support::TempDir dir;
  std::string user = dir.path() + "/user/quellmark/profile.ini";
  std::string machine = dir.path() + "/etc/profile.ini";
  plat::SettingsUseFiles(user, machine);
  ExerciseStore();
  std::string text = ReadText(user);
  // The written file uses lower-case names and key=value lines.
  EXPECT_NE(text.find("[framewright]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vornquickplay=two lines\n"), std::string::npos) << text;
  EXPECT_NE(ReadText(machine).find("lastversioncheckdate=2026-12-01"), std::string::npos);

  // Hand-written files with blanks, comments and any case read the same.
  {
    std::ofstream out(user, std::ios::trunc);
    // Mixed case, blanks inside the brackets and around '=', CRLF endings, a ';' comment and a
    // line without '=' are all accepted. The value read back is trimmed.
    out << "; comment\n[ FrameWright ]\r\n  VornQuickPlay = /F /Z \r\nnot a line\n";
  }
  EXPECT_EQ(plat::ProfileGetString("Framewright", "VornQuickPlay", "", 256), "/F /Z");

  // A directory that cannot be made fails the write and changes nothing.
  std::string blocked = dir.path() + "/file";
  { std::ofstream(blocked) << "x"; }
  // A regular file sits where the directory would have to be made, so the write cannot create it.
  plat::SettingsUseFiles(blocked + "/profile.ini", machine);
  EXPECT_FALSE(plat::ProfileSetString("Framewright", "VornQuickPlay", "x"));
  EXPECT_EQ(ReadText(blocked), "x");
  plat::SettingsUseDefaultFiles();
}

TEST(Settings, DefaultUserFileFollowsTheConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/somewhere", 1);
  EXPECT_EQ(plat::SettingsDefaultUserFile(), "/somewhere/quellmark/profile.ini");
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(plat::SettingsDefaultUserFile(), std::string(home) + "/.config/quellmark/profile.ini");
  }
  // Restores the variable only if it was set before; otherwise the unsetenv above leaves it unset.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
