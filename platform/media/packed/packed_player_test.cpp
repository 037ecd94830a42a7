// A copy of the player packed by vornpack, read by the executable service: the marked block's
// command line, the movie appended behind the program, and truncated or damaged copies that are
// refused without a descriptor left open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/media/executable.h"
#include "testing/outside_tools.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts the entries under /proc/self/fd, so a descriptor leaked by the code under test raises the
// number.
size_t OpenDescriptors() {
  return size_t(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

class PackedPlayer : public ::testing::Test {
 protected:
  // Packs a three-frame movie behind the player and requires the result to be exactly the player's
  // bytes followed by the movie's. The expected block text is ':' plus the player's size plus the
  // switches; for example, a 123456-byte player gives ":123456 /s /l2". Its position is kept for
  // the damage cases.
  void SetUp() override {
    testing_support::SyntheticMovieOptions o;
    o.frames = 3;
    movie_ = testing_support::SyntheticMovie(o).build();
    const std::string movie_name = dir_.file("clip.vrn");
    testing_support::WriteFileBytes(movie_name, movie_);
    packed_name_ = dir_.file("film.exe");
    ASSERT_TRUE(testing_support::RunCommand(testing_support::ShellQuote(VORN_PACK_PROGRAM) + " " +
                                            testing_support::ShellQuote(VORN_PLAYER_PROGRAM) + " " +
                                            testing_support::ShellQuote(movie_name) + " " +
                                            testing_support::ShellQuote(packed_name_) + " -s -l2 >/dev/null"));
    packed_ = testing_support::ReadFileBytes(packed_name_);
    player_size_ = testing_support::ReadFileBytes(VORN_PLAYER_PROGRAM).size();
    ASSERT_EQ(packed_.size(), player_size_ + movie_.size());
    line_ = ":" + std::to_string(player_size_) + " /s /l2";
    const auto at = std::search(packed_.begin(), packed_.end(), line_.begin(), line_.end());
    ASSERT_NE(at, packed_.end());
    line_at_ = size_t(at - packed_.begin());
  }

  // Writes `bytes` as `name` in the test's folder and gives its path.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.file(name);
    testing_support::WriteFileBytes(path, bytes);
    return path;
  }

  testing_support::TempDir dir_;
  Bytes movie_, packed_;
  std::string packed_name_, line_;
  size_t player_size_ = 0, line_at_ = 0;
};

TEST_F(PackedPlayer, TheFinderReadsTheCommandLineAndPositionsAReadOnlyDescriptorAtTheMovie) {
  media::FileSource file(plat::FileOpen(packed_name_.c_str(), plat::FileAccess::kRead));
  ASSERT_TRUE(file.ok());
  std::string text;
  ASSERT_TRUE(exe::MarkedBlockText(file, &text));
  EXPECT_EQ(text, line_);
  Bytes block;
  EXPECT_FALSE(exe::PeStringTableBlock(file, 2, &block)) << "the player is no PE file";

  // Both a lower-case .exe name and an upper-case .SCR name must be accepted.
  for (const char* name : {"film.exe", "FILM.SCR"}) {
    SCOPED_TRACE(name);
    const std::string path = Write(name, packed_);
    exe::AppendedMovie found;
    ASSERT_TRUE(exe::FindAppendedMovie(path.c_str(), &found));
    EXPECT_EQ(found.offset, player_size_);
    // Asks for one byte more than the movie, so a read of exactly the movie's length shows that
    // the movie ends at the end of the file.
    Bytes got(movie_.size() + 1);
    EXPECT_EQ(::read(found.descriptor, got.data(), got.size()), ssize_t(movie_.size()));
    got.resize(movie_.size());
    EXPECT_EQ(got, movie_);
    EXPECT_EQ(::write(found.descriptor, "x", 1), -1) << "the descriptor is read-only";
    ::close(found.descriptor);
  }
  // The shipped player carries an empty block, and another name is not searched.
  exe::AppendedMovie found;
  EXPECT_FALSE(
      exe::FindAppendedMovie(Write("player.exe", testing_support::ReadFileBytes(VORN_PLAYER_PROGRAM)).c_str(), &found));
  EXPECT_FALSE(exe::FindAppendedMovie(Write("film", packed_).c_str(), &found));
}

TEST_F(PackedPlayer, TruncatedOrDamagedCopiesAreRefusedAndLeaveNothingOpen) {
  const size_t block = line_at_;  // the block's first text byte
  // keep cuts the copy to that many bytes (SIZE_MAX keeps all of it), at overwrites one byte with
  // value, and found is the result FindAppendedMovie must give.
  struct Case {
    const char* name;
    size_t keep;  // bytes kept from the start
    size_t at;    // a damaged byte, or SIZE_MAX
    uint8_t value;
    bool found;
  };
  const size_t none = SIZE_MAX;
  // Only a cut 10 bytes into the movie still succeeds, because the offset still points inside the
  // file. Writing '9' over the space after the digits adds a digit, so 123456 becomes 1234569,
  // which points past the end.
  const Case cases[] = {
      {"the movie cut short still starts inside the file", player_size_ + 10, none, 0, true},
      {"cut at the movie's first byte", player_size_, none, 0, false},
      {"cut inside the program, after the block", block + 600, none, 0, false},
      {"cut inside the block", block + 100, none, 0, false},
      {"cut inside the marker", block - 5, none, 0, false},
      {"cut to nothing", 0, none, 0, false},
      {"a zero in the block", SIZE_MAX, block + 300, 0, false},
      {"the colon overwritten", SIZE_MAX, block, 'x', false},
      {"the offset made ten times larger", SIZE_MAX, block + 1 + std::to_string(player_size_).size(), '9', false},
      {"the marker damaged", SIZE_MAX, block - 3, 'x', false},
  };
  // Both counts are taken once and must be unchanged after every case, including the accepted case
  // once its descriptor is closed.
  const long files_open = plat::FileOpenCount();
  const size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // min keeps a keep of SIZE_MAX from reaching past the end of packed_.
    Bytes b(packed_.begin(), packed_.begin() + ptrdiff_t(std::min(c.keep, packed_.size())));
    if (c.at != none) b[c.at] = c.value;
    const std::string path = Write("damaged.exe", b);
    exe::AppendedMovie found;
    EXPECT_EQ(exe::FindAppendedMovie(path.c_str(), &found), c.found);
    if (c.found) {
      EXPECT_EQ(found.offset, player_size_);
      ::close(found.descriptor);
    }
    EXPECT_EQ(plat::FileOpenCount(), files_open);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

}  // namespace
