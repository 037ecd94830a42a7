#include "vorn/playback/movie_open.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/heap.h"
#include "platform/kernel.h"
#include "testing/fuzz_seeds.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "testing/test_sound_driver.h"
#include "testing/vorn_writer.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/playback_stats.h"

namespace {

using testing_support::TempDir;
using testing_support::TestSoundDriver;
using testing_support::VornTestFile;
using testing_support::VornTestFrame;

// A movie of `frames` frames whose video bytes say which frame they are. Small movies are
// loaded whole at open.
VornTestFile SmallMovie(uint32_t frames = 3, uint32_t video_bytes = 40) {
  VornTestFile f;
  for (uint32_t i = 0; i < frames; ++i) {
    VornTestFrame fr;
    fr.key = i == 0;
    fr.video.assign(video_bytes, uint8_t(0x10 + i));
    f.frames.push_back(fr);
  }
  return f;
}

// A movie read through the read-ahead ring: its peak second (one frame at 1 frame/s) asks for
// the smallest ring, which holds far less than nine tenths of it.
VornTestFile BigMovie(uint32_t frames = 5) {
  VornTestFile f = SmallMovie(frames, 70000);
  f.rate_numerator = 1;
  return f;
}

enum class Form { kName, kDescriptor, kImage };
const char* FormName(Form f) { return f == Form::kName ? "name" : f == Form::kDescriptor ? "descriptor" : "image"; }

// Opens movie bytes in one of the three forms: a named file, a caller's descriptor 1000 bytes
// into a larger file, or an image of exact size at an odd address.
class Opener {
 public:
  Opener(const std::vector<uint8_t>& bytes, Form form) : bytes_(bytes), form_(form) {
    if (form == Form::kImage) {
      image_.assign(bytes.size() + 1, 0);
      std::memcpy(image_.data() + 1, bytes.data(), bytes.size());
      return;
    }
    std::vector<uint8_t> file;
    if (form == Form::kDescriptor) file.assign(1000, 0xEE);
    file.insert(file.end(), bytes.begin(), bytes.end());
    if (form == Form::kDescriptor) file.resize(file.size() + 300, 0xEE);  // the file goes on past the movie
    path_ = dir_.file("movie.vrn");
    testing_support::WriteFileBytes(path_, file);
    if (form == Form::kDescriptor) handle_ = plat::FileOpen(path_.c_str(), plat::FileAccess::kRead);
  }
  ~Opener() {
    if (handle_ != plat::kInvalidFile) plat::FileClose(handle_);
  }
  VornMovie* open(uint32_t flags = 0) {
    switch (form_) {
      case Form::kName: return VornOpenMovie(path_.c_str(), flags);
      case Form::kDescriptor:
        plat::FileSeek(handle_, 1000);
        return VornOpenMovie(VornHandleName(handle_), flags | VornOpenHandleGiven);
      case Form::kImage: {
        VornOpenSource s;
        s.image = image_.data() + 1;
        s.image_bytes = bytes_.size();
        return VornOpenMovieFrom(s, flags | VornOpenMemoryImage);
      }
    }
    return nullptr;
  }
  bool descriptor_open() const {
    uint64_t pos;
    return handle_ == plat::kInvalidFile || plat::FileTell(handle_, &pos);
  }
  bool image_untouched() const {
    return form_ != Form::kImage || std::memcmp(image_.data() + 1, bytes_.data(), bytes_.size()) == 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  Form form_;
  TempDir dir_;
  std::string path_;
  plat::FileHandle handle_ = plat::kInvalidFile;
  std::vector<uint8_t> image_;
};

// What an open or a close must leave as it found it.
struct Leftovers {
  long blocks = plat::HeapLiveBlocks();
  long files = plat::FileOpenCount();
  void expect_same(const std::string& what) const {
    EXPECT_EQ(plat::HeapLiveBlocks(), blocks) << what;
    EXPECT_EQ(plat::FileOpenCount(), files) << what;
  }
};

class MovieOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    VornResetOpenSettings();
    VornResetSoundSystem();
    TestSoundDriver::Reset();
  }
  void TearDown() override {
    VornResetOpenSettings();
    VornResetSoundSystem();
    TestSoundDriver::Reset();
    VornStopAllServiceThreads();
  }
};

TEST_F(MovieOpen, EveryFailureHasItsMessageAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    const char* message;
    std::vector<Form> forms;
    uint32_t flags = 0;
  };
  auto with = [](std::function<void(VornTestFile&)> edit) {
    return [edit] {
      VornTestFile f = SmallMovie();
      edit(f);
      return f.build();
    };
  };
  const std::vector<Form> all = {Form::kName, Form::kDescriptor, Form::kImage};
  const Case cases[] = {
      {"header cut short", [] { return std::vector<uint8_t>(20, 'V'); }, kVornErrorNotVorn, all},
      {"revision j", with([](VornTestFile& f) { f.signature = "VRNj"; }), kVornErrorNotVorn, all},
      {"upper-case revision", with([](VornTestFile& f) { f.signature = "VRNI"; }), kVornErrorNotVorn, all},
      {"no frames and 300 tracks", with([](VornTestFile& f) {
         f.frame_count = 0;
         f.track_count = 300;
       }),
       kVornErrorNoFrames, all},
      {"fewer index entries than frames", with([](VornTestFile& f) { f.index_entries = 2; }), kVornErrorCorrupt, all},
      {"width 0", with([](VornTestFile& f) { f.width = 0; }), kVornErrorCorrupt, all},
      {"height 0", with([](VornTestFile& f) { f.height = 0; }), kVornErrorCorrupt, all},
      {"rate denominator 0", with([](VornTestFile& f) { f.rate_denominator = 0; }), kVornErrorCorrupt, all},
      {"tables cut short",
       [] {
         std::vector<uint8_t> b = SmallMovie().build();
         b.resize(44 + 4 * 2);
         return b;
       },
       kVornErrorReadingHeader,
       {Form::kName, Form::kImage}},
      {"decreasing index",
       with([](VornTestFile& f) { f.edit_index = [](std::vector<uint32_t>& w) { w[2] = w[1] - 2; }; }),
       kVornErrorFrameSizes, all},
      {"equal offsets, both keys",
       with([](VornTestFile& f) { f.edit_index = [](std::vector<uint32_t>& w) { w[1] = w[0]; }; }),
       kVornErrorFrameSizes, all},
      {"equal offsets, key then not key",
       with([](VornTestFile& f) { f.edit_index = [](std::vector<uint32_t>& w) { w[1] = w[0] & ~1u; }; }),
       kVornErrorFrameSizes, all},
      {"index end past the movie", with([](VornTestFile& f) {
         f.edit_index = [](std::vector<uint32_t>& w) {
           for (size_t i = 3; i < w.size(); ++i) w[i] += 1000;
         };
       }),
       kVornErrorFrameSizes, all},
      // Sizes past what a block can hold: the history rings of a huge frame rate, the plane
      // sets of the largest picture with alpha.
      {"4000000000 frames per second", with([](VornTestFile& f) { f.rate_numerator = 4000000000u; }), kVornErrorMemory,
       all},
      {"32767 x 32767 with alpha", with([](VornTestFile& f) {
         f.width = f.height = 32767;
         f.flags = VornHeaderAlpha;
       }),
       kVornErrorMemory, all, VornOpenDecodeAlpha},
  };
  for (const Case& c : cases) {
    for (Form form : c.forms) {
      SCOPED_TRACE(std::string(c.what) + " by " + FormName(form));
      const uint32_t ids[] = {4, 5};
      VornSetOpenTracks(2, ids);
      Opener opener(c.bytes(), form);
      Leftovers before;
      EXPECT_EQ(opener.open(VornOpenUseTrackList | c.flags), nullptr);
      EXPECT_STREQ(VornErrorText, c.message);
      before.expect_same(c.what);
      EXPECT_TRUE(opener.descriptor_open());
      EXPECT_EQ(VornOpenSettings().track_count, 1u);
      EXPECT_EQ(VornOpenSettings().track_ids[0], 0u);
    }
  }
  Leftovers before;
  EXPECT_EQ(VornOpenMovie("/nonexistent/movie.vrn", 0), nullptr);
  EXPECT_STREQ(VornErrorText, kVornErrorOpening);
  before.expect_same("missing file");

  // Equal offsets where only the second word is a key pass: a frame of 0 bytes.
  VornTestFile f = SmallMovie();
  f.edit_index = [](std::vector<uint32_t>& w) {
    w[1] = (w[0] & ~1u) | 1;
    w[0] &= ~1u;
  };
  Opener ok(f.build(), Form::kImage);
  VornMovie* m = ok.open();
  ASSERT_NE(m, nullptr) << VornErrorText;
  EXPECT_EQ(VornErrorText[0], 0);
  VornCloseMovie(m);
}

TEST_F(MovieOpen, OpensFromEveryFormAndCloseGivesEverythingBack) {
  VornTestFile file = BigMovie();
  file.flags = VornScaleModeBits(VornScaleDoubleBoth);
  file.largest_frame = 100;  // too small: the frame buffer is sized from the index
  const std::vector<uint8_t> bytes = file.build();
  const VornFileHeader h = file.header();
  for (Form form : {Form::kName, Form::kDescriptor, Form::kImage}) {
    SCOPED_TRACE(FormName(form));
    Opener opener(bytes, form);
    Leftovers before;
    VornMovie* m = opener.open();
    ASSERT_NE(m, nullptr) << VornErrorText;
    EXPECT_EQ(m->frames, 5u);
    EXPECT_EQ(m->file_width, 16u);
    EXPECT_EQ(m->shown_width, 32u);
    EXPECT_EQ(m->shown_height, 32u);
    EXPECT_EQ(m->header_size, h.size);
    EXPECT_EQ(m->first_frame_offset, 44u + 4 * 6);
    EXPECT_EQ(m->current_frame, 1u);
    ASSERT_NE(m->frame_data, nullptr);
    EXPECT_EQ(m->frame_data[0], 0x10);
    EXPECT_EQ(m->frame_size, 70000u);
    ASSERT_NE(m->planes, nullptr);
    EXPECT_EQ(m->planes->set_count, 2u);
    EXPECT_EQ(m->planes->sets[1][VornPlaneLuma].pixels[0], 0);
    EXPECT_EQ((m->movie_flags & VornOpenWholeFileInMemory) != 0, false);
    EXPECT_EQ(m->read_client.registered, form == Form::kImage ? 0u : 1u);
    // Frame 4, skipping frames 2 and 3, through the reader (or the image).
    VornLoadFrame(m, 4);
    ASSERT_NE(m->frame_data, nullptr);
    EXPECT_EQ(m->frame_size, 70000u);
    EXPECT_EQ(m->frame_data[0], 0x13);
    EXPECT_EQ(m->frame_data[69999], 0x13);
    VornCloseMovie(m);
    before.expect_same("close");
    EXPECT_TRUE(opener.descriptor_open());
    EXPECT_TRUE(opener.image_untouched());
    EXPECT_EQ(VornReadAheadThread(), nullptr);
  }
}

// A movie whose header size field is exactly `size_field` and whose peak second (one frame
// at 1 frame/s; the last frame is not a window of its own) is small; its bytes end at size + 8
// (one byte past the last frame when that is odd, as packets start at even offsets).
std::vector<uint8_t> MovieOfSize(uint32_t size_field) {
  VornTestFile f = SmallMovie(3, 100);
  f.rate_numerator = 1;
  const uint32_t base = uint32_t(f.build().size()) - 8;
  f.frames[2].video.resize(100 + ((size_field - base) & ~1u));
  std::vector<uint8_t> b = f.build();
  if (b.size() != uint64_t(size_field) + 8) {
    f.size = size_field;
    b = f.build();
    b.push_back(0);
  }
  EXPECT_EQ(b.size(), uint64_t(size_field) + 8);
  return b;
}

TEST_F(MovieOpen, PreloadsWhenTheReadBufferWouldHoldNineTenthsOfTheMovie) {
  const struct {
    uint32_t size_field;
    uint32_t flags;
    bool preloaded;
  } cases[] = {{295829, 0, true},
               {295830, 0, false},
               {295830, VornOpenWholeFileInMemory, true},
               {295830, VornOpenInlineReading, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size_field) + " flags " + std::to_string(c.flags));
    Opener opener(MovieOfSize(c.size_field), Form::kName);
    VornMovie* m = opener.open(c.flags);
    ASSERT_NE(m, nullptr) << VornErrorText;
    EXPECT_EQ((m->movie_flags & VornOpenWholeFileInMemory) != 0, c.preloaded);
    EXPECT_EQ(m->image != nullptr, c.preloaded);
    EXPECT_EQ(m->reader.ring_size, c.preloaded ? 0u : 0x40000u);
    EXPECT_EQ(m->read_client.registered, !c.preloaded && !(c.flags & VornOpenInlineReading) ? 1u : 0u);
    if (c.preloaded) {
      // The whole file's read is not a frame fetch. (Without preloading frame 1's read is one,
      // and takes what time it takes.)
      EXPECT_EQ(m->reader.fetch_time, 0u);
      EXPECT_EQ(m->image_bytes, uint64_t(c.size_field) + 8 - m->first_frame_offset);
      EXPECT_EQ(m->image[m->frame_size], 0x11);  // frame 2's first byte
      EXPECT_EQ(m->image[VornIndexOffset(m->index[2]) - m->first_frame_offset], 0x12);
      EXPECT_EQ(m->reader.bytes_read, m->image_bytes);
    } else {
      // Frame 1 was read straight from the file; the first fill completed its block.
      EXPECT_EQ(m->reader.filled, 0x40000u - (m->first_frame_offset + m->frame_size));
    }
    VornCloseMovie(m);
  }
}

TEST_F(MovieOpen, OneShotSettingsAreTakenOnceTheTrackListIsAlwaysReset) {
  Opener opener(BigMovie(10).build(), Form::kName);
  VornSetOpenFrameRate(30, 1);
  VornSetOpenReadBufferSize(0x60000);
  VornSetOpenReadSpeed(5000000);
  VornMovie* m = opener.open(VornOpenUseFrameRate | VornOpenUseReadBufferSize | VornOpenThrottleReads);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rate_numerator, 30u);
  EXPECT_EQ(m->late_threshold, 66u);
  EXPECT_EQ(m->history_length, 1u);  // from the file's rate
  EXPECT_EQ(m->read_buffer_size, 0x61000u);
  EXPECT_EQ(m->reader.speed, 5000000u);
  VornCloseMovie(m);
  m = opener.open(VornOpenUseFrameRate | VornOpenUseReadBufferSize | VornOpenThrottleReads);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rate_numerator, 1u);
  EXPECT_EQ(m->late_threshold, 2000u);
  EXPECT_EQ(m->read_buffer_size, 0x41000u);
  EXPECT_EQ(m->reader.speed, 0u);
  VornCloseMovie(m);

  // A zero denominator plays as fast as possible; a setting without its flag stays for later.
  VornSetOpenFrameRate(25, 0);
  m = opener.open(0);
  EXPECT_EQ(m->rate_numerator, 1u);
  VornCloseMovie(m);
  m = opener.open(VornOpenUseFrameRate);
  EXPECT_EQ(m->rate_numerator, 0u);
  EXPECT_EQ(m->late_threshold, 2000u);
  VornCloseMovie(m);

  // Caller bits that only the revision or the decode may set are dropped.
  m = opener.open(VornOldLumaLayout | VornSwappedChroma | 0x300 | VornScaleModeBits(VornScaleForceNone));
  EXPECT_EQ(m->movie_flags & (VornOldLumaLayout | VornSwappedChroma | 0x300 | kVornScaleMask), 0u);
  VornCloseMovie(m);
}

TEST_F(MovieOpen, TracksAreChosenByIdAttachedAtTheirOutputRateAndSetUp) {
  ASSERT_EQ(VornSelectSoundOutput(TestSoundDriver::Entry), 1u);
  VornTestFile f = SmallMovie(30);
  f.tracks = {
      {7680, 44100 | VornTrackRdft | VornTrackStereo | VornTrack16Bit, 0},
      {3840, 22050 | VornTrackDct, 1},
      {3840, 22050, 2},                  // neither transform: never played
      {200000, 8000 | VornTrackDct, 3},  // more than two seconds in one packet
      {3840, 0 | VornTrackDct, 4},       // no rate
      {3840, 11025 | VornTrackDct, 1},   // a second track with id 1: not chosen
  };
  Opener opener(f.build(), Form::kName);
  const uint32_t ids[] = {1, 0, 0, 2, 3, 4, 9};
  VornSetOpenTracks(7, ids);
  VornSetOpenFrameRate(30, 1);
  Leftovers before;
  VornMovie* m = opener.open(VornOpenUseTrackList | VornOpenUseFrameRate);
  ASSERT_NE(m, nullptr) << VornErrorText;
  ASSERT_EQ(m->active_track_count, 2u);
  EXPECT_EQ(m->active_tracks[0], 1u);
  EXPECT_EQ(m->active_tracks[1], 0u);
  ASSERT_EQ(TestSoundDriver::devices().size(), 2u);
  EXPECT_EQ(TestSoundDriver::devices()[0]->rate, 26460u);
  EXPECT_EQ(TestSoundDriver::devices()[0]->bits, 8u);
  EXPECT_EQ(TestSoundDriver::devices()[1]->rate, 52920u);
  EXPECT_EQ(TestSoundDriver::devices()[1]->channels, 2u);
  EXPECT_EQ(m->sound_tracks[0].ring.size, 4864u + 16);
  EXPECT_EQ(m->sound_tracks[1].ring.size, 9728u + 16);
  EXPECT_EQ(m->sound_tracks[0].stop_frame, 30u - 18);
  EXPECT_EQ(m->sound_on, 1u);
  EXPECT_EQ(m->sound_client.registered, 1u);
  EXPECT_NE(VornSoundThread(), nullptr);
  EXPECT_EQ(VornOpenSettings().track_count, 1u);
  VornCloseMovie(m);
  EXPECT_TRUE(TestSoundDriver::devices()[0]->shut_down);
  EXPECT_TRUE(TestSoundDriver::devices()[1]->shut_down);
  EXPECT_EQ(VornSoundThread(), nullptr);
  before.expect_same("close");

  // A driver that refuses to attach leaves the movie silent, still open.
  TestSoundDriver::options().fail_attach = true;
  m = opener.open(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->active_track_count, 0u);
  EXPECT_EQ(m->sound_on, 0u);
  EXPECT_EQ(VornSoundThread(), nullptr);
  VornCloseMovie(m);
}

// Threads that cannot be made leave the movie without them: it opens, reads and plays its
// sound from the frame operations on the caller's thread, and closes without leftovers.
TEST_F(MovieOpen, ThreadsThatCannotStartLeaveAMovieThatPlaysWithoutThem) {
  ASSERT_EQ(VornSelectSoundOutput(TestSoundDriver::Entry), 1u);
  VornTestFile f = BigMovie(6);
  f.tracks = {{3840, 22050 | VornTrackDct | VornTrack16Bit, 0}};
  Opener opener(f.build(), Form::kName);
  // No thread at all; then only the first (the sound thread, made before the read-ahead one).
  for (long starts : {0L, 1L}) {
    SCOPED_TRACE("threads that start: " + std::to_string(starts));
    Leftovers before;
    plat::thread_faults().starts_left = starts;
    VornMovie* m = opener.open();
    plat::ResetThreadFaults();
    ASSERT_NE(m, nullptr) << VornErrorText;
    EXPECT_EQ(VornErrorText[0], 0);
    EXPECT_EQ(m->active_track_count, 1u);
    EXPECT_EQ(m->sound_client.registered, starts ? 1u : 0u);
    EXPECT_EQ(m->read_client.registered, 0u);
    EXPECT_EQ(VornReadAheadThread(), nullptr);
    EXPECT_EQ(VornSoundThread() != nullptr, starts != 0);
    VornLoadFrame(m, 5);
    ASSERT_NE(m->frame_data, nullptr);
    EXPECT_EQ(m->frame_data[69999], 0x14);
    VornCloseMovie(m);
    before.expect_same("close");
    EXPECT_EQ(VornServiceThreadsInUse(), 0u);
  }
}

TEST_F(MovieOpen, ServiceThreadsServeEveryOpenMovieAndStopWithTheLast) {
  Opener a(BigMovie().build(), Form::kName), b(BigMovie(6).build(), Form::kName);
  for (int round = 0; round < 2; ++round) {
    VornMovie* first = a.open();
    VornMovie* second = b.open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(VornReadAheadThread(), nullptr);
    EXPECT_EQ(VornReadAheadThread()->client_count, 2u);
    VornCloseMovie(first);
    ASSERT_NE(VornReadAheadThread(), nullptr);
    EXPECT_EQ(VornReadAheadThread()->client_count, 1u);
    VornCloseMovie(second);
    EXPECT_EQ(VornReadAheadThread(), nullptr);
    EXPECT_EQ(VornServiceThreadsInUse(), 0u);
  }
  // A movie in memory has no clients: closing it leaves another movie's threads alone.
  Opener image(SmallMovie().build(), Form::kImage);
  VornMovie* file = a.open();
  VornMovie* in_memory = image.open();
  VornCloseMovie(in_memory);
  ASSERT_NE(VornReadAheadThread(), nullptr);
  EXPECT_EQ(VornReadAheadThread()->client_count, 1u);
  VornCloseMovie(file);
  EXPECT_EQ(VornServiceThreadsInUse(), 0u);
}

// Coded movies as they come from the compressor, opened from memory and played a few frames:
// the seeds of the fuzz target that opens any bytes so.
TEST_F(MovieOpen, CodedMoviesOpenFromMemoryAndSeedTheFuzzer) {
  struct Case {
    const char* name;
    testing_support::SyntheticMovieOptions options;
  };
  testing_support::SyntheticMovieOptions plain, old, alpha;
  plain.width = 48;
  plain.height = 32;
  old = plain;
  old.revision = 'g';
  alpha = plain;
  alpha.alpha = true;
  alpha.tracks = {{22050 | VornTrackDct | VornTrack16Bit, 0, 0}};
  for (const Case& c : {Case{"plain", plain}, Case{"revision_g", old}, Case{"alpha_and_sound", alpha}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = testing_support::SyntheticMovie(c.options).build();
    testing_support::WriteFuzzSeed("movie_open_fuzz", c.name, bytes);
    Opener opener(bytes, Form::kImage);
    VornMovie* m = opener.open(VornOpenDecodeAlpha);
    ASSERT_NE(m, nullptr) << VornErrorText;
    EXPECT_EQ(m->planes->sets[0][VornPlaneAlpha].wanted, c.options.alpha ? 1u : 0u);
    VornCloseMovie(m);
  }
}

TEST_F(MovieOpen, AllocationFailureAtEveryStepIsOutOfMemoryAndLeavesNothing) {
  ASSERT_EQ(VornSelectSoundOutput(TestSoundDriver::Entry), 1u);
  VornTestFile f = SmallMovie(4);
  f.tracks = {{3840, 22050 | VornTrackDct | VornTrack16Bit, 0}};
  for (Form form : {Form::kName, Form::kImage}) {
    SCOPED_TRACE(FormName(form));
    Opener opener(f.build(), form);
    int failures = 0;
    for (long k = 0;; ++k) {
      Leftovers before;
      plat::heap_faults().allocations_left = k;
      VornMovie* m = opener.open();
      plat::heap_faults().allocations_left = -1;
      if (m) {
        VornCloseMovie(m);
        before.expect_same("close");
        break;
      }
      ++failures;
      EXPECT_STREQ(VornErrorText, kVornErrorMemory) << k;
      before.expect_same("failure " + std::to_string(k));
      ASSERT_LT(k, 50);
    }
    EXPECT_GE(failures, 2);
  }
}

// Headers that claim far more than their small files hold. Under a heap that refuses any
// block above 2 MB each opens, or fails with the message it always had, as it would with
// unlimited memory: nothing the open allocates grows with what the header claims beyond the
// file. Reads past the file's end fail as short reads do.
TEST_F(MovieOpen, LyingHeadersAllocateNoMoreThanTheFileHolds) {
  constexpr long long kHeapLimit = 2 << 20;
  struct Case {
    const char* what;
    std::function<void(VornTestFile&)> edit;
    uint32_t flags;
    const char* message;  // null: the open succeeds
    std::function<void(VornMovie*, uint64_t bytes_held)> check;
    // An image's length is its movie's end: an index past it is refused.
    const char* image_message = nullptr;
  };
  const Case cases[] = {
      {"a size of 1.8 GB read whole into memory", [](VornTestFile& f) { f.size = 1800000000; },
       VornOpenWholeFileInMemory, nullptr,
       [](VornMovie* m, uint64_t held) {
         EXPECT_EQ(m->image_bytes, held - m->first_frame_offset);
         ASSERT_NE(m->frame_data, nullptr);
         EXPECT_EQ(m->frame_data[399], 0x10);
         // The claimed rest was never there: the movie fails at its first frame, as ever.
         if (!m->memory_image) {
           EXPECT_TRUE(VornReaderFailed(&m->reader));
         }
       }},
      {"a last frame of 1.8 GB, preloaded for its peak second",
       [](VornTestFile& f) {
         f.size = 1800000000;
         f.edit_index = [](std::vector<uint32_t>& w) { w[3] = 1800000000; };
       },
       0, nullptr,
       [](VornMovie* m, uint64_t held) {
         EXPECT_EQ(m->image_bytes, held - m->first_frame_offset);
         VornLoadFrame(m, 3);
         EXPECT_EQ(m->frame_data, nullptr);
         EXPECT_EQ(m->error, 1u);
       },
       kVornErrorFrameSizes},
      {"a second frame of 1.7 GB through the read-ahead ring",
       [](VornTestFile& f) {
         f.size = 4000000000u;
         f.rate_numerator = 1;
         f.edit_index = [](std::vector<uint32_t>& w) {
           w[2] = 1700000000;
           w[3] = 1700000400;
         };
       },
       0, nullptr,
       [](VornMovie* m, uint64_t held) {
         EXPECT_EQ(m->reader.ring_size, 0x40000u);
         EXPECT_EQ(m->frame_buffer_size, held - m->first_frame_offset);
         ASSERT_NE(m->frame_data, nullptr);
         EXPECT_EQ(m->frame_data[0], 0x10);
         // Frame 2 runs past the file's end: its read fails the reader, as a short read does.
         VornLoadFrame(m, 2);
         EXPECT_EQ(m->frame_data, nullptr);
         EXPECT_TRUE(VornReaderFailed(&m->reader));
       },
       kVornErrorFrameSizes},
      {"a largest frame of 3 GB",
       [](VornTestFile& f) {
         f.size = 4000000000u;
         f.largest_frame = 3000000000u;
       },
       0, nullptr,
       [](VornMovie* m, uint64_t held) {
         EXPECT_EQ(m->largest_frame, 3000000000u);
         if (!m->memory_image) {
           EXPECT_EQ(m->frame_buffer_size, held - m->first_frame_offset);
         }
         ASSERT_NE(m->frame_data, nullptr);
         EXPECT_EQ(m->frame_data[399], 0x10);
       }},
      {"100000000 frames a second", [](VornTestFile& f) { f.rate_numerator = 100000000; }, 0, nullptr,
       [](VornMovie* m, uint64_t) {
         EXPECT_EQ(m->history_length, 100000000u);
         EXPECT_LT(m->allocated_bytes, uint32_t(kHeapLimit));
       }},
      {"a million index entries cut after 1400 bytes",
       [](VornTestFile& f) {
         f.index_entries = 1000000;
         f.size = 4000004;
       },
       0, kVornErrorReadingHeader, nullptr},
      // Still refused: rings of W words could not be one block.
      {"4000000000 frames per second", [](VornTestFile& f) { f.rate_numerator = 4000000000u; }, 0, kVornErrorMemory,
       nullptr},
  };
  for (const Case& c : cases) {
    VornTestFile f = SmallMovie(3, 400);  // about 1.3 KB
    c.edit(f);
    std::vector<uint8_t> bytes = f.build();
    if (bytes.size() > 1400) bytes.resize(1400);
    for (Form form : {Form::kName, Form::kDescriptor, Form::kImage}) {
      SCOPED_TRACE(std::string(c.what) + " by " + FormName(form));
      Opener opener(bytes, form);
      // The descriptor's file goes on past the movie.
      const uint64_t held = bytes.size() + (form == Form::kDescriptor ? 300 : 0);
      Leftovers before;
      plat::heap_faults().largest_block = kHeapLimit;
      VornMovie* m = opener.open(c.flags);
      plat::heap_faults().largest_block = -1;
      const char* message = form == Form::kImage && c.image_message ? c.image_message : c.message;
      if (message) {
        EXPECT_EQ(m, nullptr);
        EXPECT_STREQ(VornErrorText, message);
        before.expect_same(c.what);
        continue;
      }
      ASSERT_NE(m, nullptr) << VornErrorText;
      c.check(m, held);
      VornCloseMovie(m);
      before.expect_same(c.what);
    }
  }
}

// Rings shorter than W (a rate no real movie has; W-word rings would take 2.8 GB here) still
// give the live statistics every window they take, once the rings have wrapped too: the
// elapsed time spans exactly the frames covered.
TEST_F(MovieOpen, ShortHistoryRingsOfAHugeRateKeepTheLiveWindow) {
  VornTestFile f = SmallMovie(50, 2);
  f.rate_numerator = 100000000;
  Opener opener(f.build(), Form::kImage);
  plat::heap_faults().largest_block = 2 << 20;
  VornMovie* m = opener.open(VornOpenSkipPlaneAlloc);
  plat::heap_faults().largest_block = -1;
  ASSERT_NE(m, nullptr) << VornErrorText;
  std::vector<uint32_t> ends;  // end time of every frame played, oldest first
  uint32_t now = 5000;
  for (uint32_t pass = 0; pass < 100; ++pass) {
    for (uint32_t frame = 1; frame <= 50; ++frame) {
      VornLoadFrame(m, frame);
      ASSERT_NE(VornBeginFrame(m, now), nullptr);
      now += 1 + (frame * 7 + pass) % 13;
      VornEndFrame(m, now);
      ends.push_back(now);
      VornLiveStats s;
      VornFillRealtimeStats(m, &s);
      const uint32_t n = std::max(frame - 1, 1u);
      ASSERT_EQ(s.frames_covered, n) << pass << " " << frame;
      // The entry seeded before the first frame lies 0 ms before it at this rate.
      const uint32_t older = ends.size() > n ? ends[ends.size() - 1 - n] : ends[0];
      ASSERT_EQ(s.elapsed, std::max(now - older, 1u)) << pass << " " << frame;
    }
  }
  VornCloseMovie(m);
}

}  // namespace
