// The appended-movie finder on PE files made by the mingw-w64 binutils: a resource-only
// executable whose string table holds the offset in block 2 (entry 16), or only in block 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/media/executable.h"
#include "testing/fuzz_seeds.h"
#include "testing/outside_tools.h"
#include "testing/temp_files.h"

namespace {

using testing_support::RunCapture;
using testing_support::RunCommand;
using testing_support::ShellQuote;

TEST(AppendedMovieInPe, FoundAtTheOffsetTheStringTableGives) {
  REQUIRE_PROGRAM("x86_64-w64-mingw32-windres", "binutils-mingw-w64-x86-64");
  REQUIRE_PROGRAM("cpp", "cpp");
  // Each case names the executable, the STRINGTABLE entries written into its resource script, and
  // the offset the finder should report.
  struct Case {
    const char* name;
    const char* strings;  // STRINGTABLE entries
    uint64_t offset;
  };
  // Windows resources group strings by sixteen, so ids 16 and 17 land in string-table block 2 and
  // id 5 in block 1. The finder is expected to take the offset from the digits after the colon,
  // even inside other text.
  const Case cases[] = {
      {"block2.exe", "  16, \":97280\"\n  17, \"other\"\n", 97280},
      {"block1.exe", "  5, \"play :40960 now\"\n", 40960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string rc = dir.file("s.rc"), res = dir.file("s.res"), exe = dir.file(c.name);
    testing_support::WriteFileBytes(rc, [&] {
      const std::string t = std::string("STRINGTABLE\nBEGIN\n") + c.strings + "END\n";
      return std::vector<uint8_t>(t.begin(), t.end());
    }());
    // windres compiles the script through cpp into a COFF resource object. ld then links that
    // object alone, with entry point 0, into a PE file, and objdump confirms that a resource
    // directory is present.
    ASSERT_TRUE(RunCommand("x86_64-w64-mingw32-windres --preprocessor=cpp " + ShellQuote(rc) + " -O coff -o " +
                           ShellQuote(res)));
    ASSERT_TRUE(RunCommand("x86_64-w64-mingw32-ld -e 0 -o " + ShellQuote(exe) + " " + ShellQuote(res)));
    std::vector<uint8_t> dump;
    ASSERT_TRUE(RunCapture("x86_64-w64-mingw32-objdump -p " + ShellQuote(exe), &dump));
    const std::string text(dump.begin(), dump.end());
    ASSERT_NE(text.find("Resource Directory [.rsrc]"), std::string::npos) << text;
    std::vector<uint8_t> bytes = testing_support::ReadFileBytes(exe);
    // The file must end before the offset. That way the first search finds nothing, and padding
    // with zeros can then reach the offset.
    ASSERT_LT(bytes.size(), c.offset);
    exe::AppendedMovie found;
    EXPECT_FALSE(exe::FindAppendedMovie(exe.c_str(), &found)) << "nothing at the offset yet";
    bytes.resize(c.offset, 0);
    const std::vector<uint8_t> movie = {'G', 'R', 'V', '4', 9, 8, 7};
    bytes.insert(bytes.end(), movie.begin(), movie.end());
    testing_support::WriteFileBytes(exe, bytes);
    // Only the first 4096 bytes go into the fuzz seed; since every offset is at least 40960, the
    // padding and the movie are left out.
    testing_support::WriteFuzzSeed("executable_fuzz", std::string("binutils_") + c.name,
                                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096));
    ASSERT_TRUE(exe::FindAppendedMovie(exe.c_str(), &found));
    EXPECT_EQ(found.offset, c.offset);
    std::vector<uint8_t> got(movie.size());
    // The returned descriptor is expected to be positioned at the movie's first byte, and the test
    // closes it itself.
    EXPECT_EQ(::read(found.descriptor, got.data(), got.size()), ssize_t(got.size()));
    EXPECT_EQ(got, movie);
    ::close(found.descriptor);
    const std::string renamed = dir.file("movie.dat");
    ASSERT_EQ(::rename(exe.c_str(), renamed.c_str()), 0);
    // The same bytes under a name without .exe or .scr are expected to be refused.
    EXPECT_FALSE(exe::FindAppendedMovie(renamed.c_str(), &found)) << "only .exe and .scr names are searched";
  }
}

}  // namespace
