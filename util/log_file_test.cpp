/*
 * Tests AppendToLog and LogString on real files in a temporary directory. Fault injection from the
 * platform file layer makes opens or writes fail. The tests check what the file holds afterwards,
 * and that failed calls return false without replacing or creating anything.
 */
#include "util/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/temp_files.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Puts the injected faults back at scope exit, even when an assertion returns early.
struct FaultReset {
  ~FaultReset() { plat::ResetFileFaults(); }
};

// LogString adds no line ends, so the second text follows the first directly.
TEST(LogString, AppendsTextsBackToBackAndCreatesAMissingLog) {
  TempDir dir;
  std::string log = dir.file("run.log");
  LogString(log.c_str(), "first line\n");
  LogString(log.c_str(), "second");
  EXPECT_EQ(Text(log), "first line\nsecond");

  std::string existing = dir.file("old.log");
  WriteFileBytes(existing, {'a', 'b'});
  EXPECT_TRUE(AppendToLog(existing.c_str(), "cd"));
  EXPECT_EQ(Text(existing), "abcd");
}

TEST(LogString, AnExistingLogThatCannotBeOpenedIsNeverTruncated) {
  TempDir dir;
  std::string log = dir.file("kept.log");
  WriteFileBytes(log, {'k', 'e', 'e', 'p'});
  {
    FaultReset reset;
    plat::file_faults().fail_open = true;  // the open fails although the file is there
    EXPECT_FALSE(AppendToLog(log.c_str(), "lost"));
  }
  EXPECT_EQ(Text(log), "keep");

  // Mode 0200 allows writing but not reading, so the read-write open fails on a file that exists.
  if (geteuid() != 0) {  // permissions do not hold the superuser back
    ASSERT_EQ(chmod(log.c_str(), 0200), 0);
    EXPECT_FALSE(AppendToLog(log.c_str(), "lost"));
    ASSERT_EQ(chmod(log.c_str(), 0600), 0);
    EXPECT_EQ(Text(log), "keep");
  }

  // A directory under the log's name and a dangling link are left alone too.
  std::string folder = dir.file("folder.log");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(AppendToLog(folder.c_str(), "x"));
  std::string link = dir.file("link.log");
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
  EXPECT_FALSE(AppendToLog(link.c_str(), "x"));
  EXPECT_FALSE(testing_support::FileExists(dir.file("nowhere")));
}

TEST(LogString, ReportsAFailureWhenTheTextDoesNotReachTheFile) {
  TempDir dir;
  std::string log = dir.file("short.log");
  FaultReset reset;
  // Only 3 bytes may be written, so the 21-byte text is cut short and the call reports false.
  plat::file_faults().write_budget = 3;
  EXPECT_FALSE(AppendToLog(log.c_str(), "too long for the disk"));
  plat::ResetFileFaults();
  // A parent directory that does not exist makes creation fail, and no directory is made.
  EXPECT_FALSE(AppendToLog(dir.file("missing/dir.log").c_str(), "x"));
  EXPECT_FALSE(testing_support::FileExists(dir.file("missing")));
}

}  // namespace
