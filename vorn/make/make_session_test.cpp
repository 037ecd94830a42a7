// Compression sessions end to end: movies made through VornMake are opened by the playback
// engine, which must show exactly the encoder's reconstruction of every frame; the file's
// layout, key frames, failures, cancels and the temporary-file protocol.
#include "vorn/make/make_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "testing/audio_round_trip.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "vorn/audioenc/audio_encoder.h"
#include "vorn/decode/audio_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/frame_compressor.h"
#include "vorn/make/make_audio.h"
#include "vorn/make/rate_control.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

// A moving picture: a panning texture with a bright square moving across it, and an alpha
// ramp; `frame` shifts both.
std::vector<uint32_t> Picture(uint32_t w, uint32_t h, uint32_t frame) {
  // Pixels are packed as b | g << 8 | r << 16 | a << 24, with the row pitch equal to w pixels.
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t u = x + 2 * frame, v = y + frame;
      uint32_t r = (u * 7 + v * 3) & 255, g = ((u ^ v) * 5) & 255, b = uint32_t(128 + 100 * std::sin(u * 0.2)) & 255;
      // The 8x8 square wraps within w - 8 and h - 8; a side of 8 or less pins it to 0. For
      // example, at w 40, h 24 and frame 5 it sits at x 15, y 10.
      uint32_t sx = (frame * 3) % (w > 8 ? w - 8 : 1), sy = (frame * 2) % (h > 8 ? h - 8 : 1);
      if (x >= sx && x < sx + 8 && y >= sy && y < sy + 8) r = g = b = 250;
      // An alpha ramp across the width, shifted by one step per frame.
      uint32_t a = (x * 255 / (w ? w : 1) + frame) & 255;
      px[size_t(y) * w + x] = b | g << 8 | r << 16 | a << 24;
    }
  return px;
}

struct Recorded {
  std::vector<std::vector<uint8_t>> planes[4];  // by plane, by frame
};

// Runs as the frame_written hook. It copies the reconstruction set `toggle` at the padded plane
// size, which is the same size the decoder's planes have.
void RecordFrame(const MakeSession* s, uint32_t frame, void* context) {
  auto* r = static_cast<Recorded*>(context);
  for (uint32_t p = 0; p < 4; ++p) {
    // Every plane's list grows, so an absent plane keeps an empty entry and the frame numbers stay
    // aligned.
    if (r->planes[p].size() <= frame) r->planes[p].resize(frame + 1);
    // An absent plane (alpha without alpha, chroma of a gray movie) has no buffers.
    const uint8_t* rec = s->reconstruction[s->toggle][p];
    if (rec) r->planes[p][frame].assign(rec, rec + s->plane_bytes(p));
  }
}

// Installs the recording hook for one case; the destructor resets every hook, so the next case or
// test starts clean.
struct Hooked {
  Recorded recorded;
  explicit Hooked() {
    MakeSessionTestHooks().frame_written = RecordFrame;
    MakeSessionTestHooks().context = &recorded;
  }
  ~Hooked() { MakeSessionTestHooks() = MakeSessionHooks{}; }
};

struct Messages {
  std::vector<std::string> errors, statuses;
  uint32_t cancel_at_status = 0;  // answer nonzero to the n-th "Compressing" status (1-based)
  uint32_t compressing = 0;
};
Messages* g_messages = nullptr;
// The callback gets no user pointer, so the messages go through the global. Errors are answered 0.
// Only the cancel_at_status-th "Compressing" gets a nonzero answer, and a cancel_at_status of 0
// never matches, since the count starts at 1.
uint32_t Callback(uint32_t kind, MakeSession*, const char* text) {
  if (!g_messages) return 0;
  if (kind == kMakeError) {
    g_messages->errors.push_back(text);
    return 0;
  }
  g_messages->statuses.push_back(text);
  if (std::strcmp(text, "Compressing") == 0 && ++g_messages->compressing == g_messages->cancel_at_status) return 1;
  return 0;
}

struct MovieSpec {
  uint32_t width = 40, height = 24, frames = 6, key_interval = 0, mode = 0;
  int32_t look_ahead = 4;
  uint32_t target = 600, maximum = 4000;
  uint32_t cancel_at = 0;  // the "Compressing" status answered with a cancel (1-based)
  // A cancel at the n-th "Compressing" status leaves n frames in the movie.
  uint32_t frames_kept() const { return cancel_at ? cancel_at : frames; }
};

// Makes the movie; returns the close's size.
uint64_t Make(const std::string& path, const MovieSpec& m, Messages* messages = nullptr,
              const std::vector<uint32_t>& key_requests = {}) {
  g_messages = messages;
  if (messages) messages->cancel_at_status = m.cancel_at;
  // The pitch is 4 bytes per pixel, the rate is 25/1, and there are no audio tracks.
  MakeSession* s = VornMake(path.c_str(), int32_t(m.width * 4), m.width, m.height, m.frames, m.key_interval, m.mode, 25,
                            1, 0, nullptr, m.look_ahead, Callback);
  EXPECT_NE(s, nullptr);
  if (!s) return 0;
  for (uint32_t f = 0; f < m.frames; ++f) {
    std::vector<uint32_t> px = Picture(m.width, m.height, f);
    bool key = std::find(key_requests.begin(), key_requests.end(), f) != key_requests.end();
    VornMakePutVideo(s, m.target, m.maximum, key, px.data());
  }
  uint64_t size = VornMakeClose(s, 0);
  g_messages = nullptr;
  return size;
}

class MakeSessionTest : public ::testing::Test {
 protected:
  // VornMakeSetMaxCPUs(0) changes nothing and returns the limit, which TearDown puts back after
  // tests that set their own.
  void SetUp() override {
    plat::ResetFileFaults();
    previous_cpus_ = VornMakeSetMaxCPUs(0);
  }
  void TearDown() override {
    plat::ResetFileFaults();
    VornMakeSetMaxCPUs(previous_cpus_);
    VornStopAllServiceThreads();
  }
  TempDir dir_;
  uint32_t previous_cpus_ = 1;
};

TEST_F(MakeSessionTest, TheEngineShowsExactlyTheEncodersReconstructionOfEveryFrame) {
  struct Case {
    const char* name;
    MovieSpec spec;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change) {
    MovieSpec m;
    change(m);
    cases.push_back({name, m});
  };
  add("colour, inter frames", [](MovieSpec&) {});
  add("every frame a key frame", [](MovieSpec& m) { m.key_interval = 1; });
  add("key interval 30, look-ahead 64", [](MovieSpec& m) {
    m.key_interval = 30;
    m.frames = 34;
    m.look_ahead = 64;
    m.width = 24;
    m.height = 16;
  });
  add("gray", [](MovieSpec& m) { m.mode = 100; });
  add("alpha, doubled", [](MovieSpec& m) { m.mode = 1003; });
  add("gray with alpha, odd size", [](MovieSpec& m) {
    m.mode = 1105;
    m.width = 13;
    m.height = 9;
  });
  add("look-ahead 2, tight budget", [](MovieSpec& m) {
    m.look_ahead = 2;
    m.target = 100;
    m.maximum = 200;
  });
  add("cancelled after 4 of 12 frames", [](MovieSpec& m) {
    m.frames = 12;
    m.cancel_at = 4;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("movie.vrn");
    Hooked hooked;
    Messages messages;
    Make(path, c.spec, &messages);
    // The streamed message is evaluated only when the check fails, that is, when errors has a
    // first entry.
    EXPECT_TRUE(messages.errors.empty()) << messages.errors[0];
    ASSERT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(path + ".tmp"));

    VornMovie* movie = VornOpenMovie(path.c_str(), VornOpenDecodeAlpha);
    ASSERT_NE(movie, nullptr) << VornErrorText;
    EXPECT_EQ(movie->frames, c.spec.frames_kept());
    EXPECT_EQ(movie->index_entries, c.spec.frames_kept());
    EXPECT_EQ(movie->file_width, c.spec.width);
    EXPECT_EQ(movie->file_height, c.spec.height);
    // The top four bits of the header flags carry the scale mode, the last two digits of `mode`.
    EXPECT_EQ(movie->header_flags >> 28, c.spec.mode % 100);
    EXPECT_EQ((movie->header_flags & VornHeaderGray) != 0, (c.spec.mode / 100) % 10 != 0);
    EXPECT_EQ((movie->header_flags & VornHeaderAlpha) != 0, c.spec.mode / 1000 != 0);
    const bool gray = (c.spec.mode / 100) % 10 != 0, alpha = c.spec.mode >= 1000;
    for (uint32_t f = 0; f < c.spec.frames_kept(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      // Keys are expected at frame 0 and at every multiple of a nonzero interval, the schedule
      // that VornMakePutVideo's countdown gives.
      EXPECT_EQ(VornIndexIsKey(movie->index[f]), f == 0 || (c.spec.key_interval && f % c.spec.key_interval == 0));
      // Frames are loaded by number from 1, while the recordings count from 0.
      VornLoadFrame(movie, f + 1);
      ASSERT_EQ(VornDecodeFrameHere(movie), 1u);
      const VornFramePlanes& planes = *movie->planes;
      for (uint32_t p = 0; p < 4; ++p) {
        if ((gray && (p == 1 || p == 2)) || (!alpha && p == 3)) continue;
        const VornPlaneSlot& slot = planes.sets[planes.current][p];
        uint32_t w = p == 1 || p == 2 ? planes.chroma_width : planes.luma_width;
        uint32_t h = p == 1 || p == 2 ? planes.chroma_height : planes.luma_height;
        const std::vector<uint8_t>& want = hooked.recorded.planes[p].at(f);
        ASSERT_EQ(want.size(), size_t(w) * h);
        uint32_t differing = 0;
        for (uint32_t y = 0; y < h; ++y)
          differing += std::memcmp(slot.pixels + size_t(y) * slot.pitch, want.data() + size_t(y) * w, w) != 0;
        EXPECT_EQ(differing, 0u) << "plane " << p;
      }
    }
    VornCloseMovie(movie);
    std::remove(path.c_str());
  }
}

// Where a session can fail after it was made, and what the caller is told.
enum class Failure { kFrameWrite, kHeaderRewrite, kFlush, kFinalFlush, kClose, kRename, kPastTheLargestFile };

// Each frame's statuses are listed once; three frames expect the list three times, both with one
// thread and with four.
TEST_F(MakeSessionTest, EveryFrameReportsItsStepsInOrderAtAnyThreadCount) {
  // The analysis of all planes runs as one spread phase and the planes are coded at once;
  // the statuses still come from the calling thread, every step once, in this order.
  const std::vector<std::string> colour = {"Compressing",
                                           "Compressing Y plane",
                                           "Compressing Cr plane",
                                           "Compressing Cb plane",
                                           "Compressing Y high-plane",
                                           "Compressing Cr high-plane",
                                           "Allocating bandwidth",
                                           "Merging multi-resolution planes",
                                           "Encoding Y plane",
                                           "Encoding Cr plane",
                                           "Encoding Cb plane"};
  const std::vector<std::string> gray = {"Compressing",
                                         "Compressing Y plane",
                                         "Compressing Y high-plane",
                                         "Allocating bandwidth",
                                         "Merging multi-resolution planes",
                                         "Encoding Y plane"};
  const std::vector<std::string> alpha = {"Compressing",
                                          "Compressing Y plane",
                                          "Compressing Cr plane",
                                          "Compressing Cb plane",
                                          "Compressing alpha plane",
                                          "Compressing Y high-plane",
                                          "Compressing Cr high-plane",
                                          "Compressing alpha high-plane",
                                          "Allocating bandwidth",
                                          "Merging multi-resolution planes",
                                          "Encoding Y plane",
                                          "Encoding Cr plane",
                                          "Encoding Cb plane",
                                          "Encoding alpha plane"};
  struct Case {
    const char* name;
    uint32_t mode;
    const std::vector<std::string>* frame;
  };
  const Case cases[] = {{"colour", 0, &colour}, {"gray", 100, &gray}, {"alpha", 1000, &alpha}};
  for (const Case& c : cases)
    for (uint32_t cpus : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cpus) + " threads");
      VornMakeSetMaxCPUs(cpus);
      MovieSpec m;
      m.width = 96;
      m.height = 64;
      m.frames = 3;  // a key frame, then inter frames
      m.mode = c.mode;
      Messages messages;
      Make(dir_.file("steps.vrn"), m, &messages);
      std::vector<std::string> want;
      for (uint32_t f = 0; f < m.frames; ++f) want.insert(want.end(), c.frame->begin(), c.frame->end());
      EXPECT_EQ(messages.statuses, want);
      EXPECT_TRUE(messages.errors.empty());
    }
}

TEST_F(MakeSessionTest, AFrameIsCountedWithItsConversionAsItsPaddedPlanesAndTheLastFrameWrittenGive) {
  // A frame's complexity, and when its batch follows the first queued frame's colour changes,
  // are counted in the phase that converts it: against its padded planes (100x60 pads to
  // 104x64, its chroma to 56x32), the frame before it and the last frame written, as a count
  // of those planes afterwards finds; a movie of one frame counts its own colour changes.
  for (uint32_t frames : {1u, 7u})
    for (uint32_t cpus : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(cpus) + " threads");
      VornMakeSetMaxCPUs(cpus);
      const uint32_t w = 100, h = 60;
      // A key interval of 3, mode 1000 (colour with alpha), a look-ahead of 3 and no callback.
      MakeSession* s = VornMake(dir_.file("counted.vrn").c_str(), int32_t(w * 4), w, h, frames, 3, 1000, 25, 1, 0,
                                nullptr, 3, nullptr);
      ASSERT_NE(s, nullptr);
      uint32_t planes[4];
      const uint32_t count = s->present_planes(planes);
      for (uint32_t f = 0; f < frames; ++f) {
        const uint32_t slot = s->queued;
        // The same test VornMakePutVideo uses for `final || full`. With 7 frames and a look-ahead
        // of 3, batches follow frames 2, 5 and 6; frame 6 and the single frame of a one-frame
        // movie both sit in slot 0.
        const bool batch = slot + 1 == s->look_ahead || slot + 1 + s->written == s->planned;
        MakeCountJob colour[4];
        // The expected colour counts are taken before the put, because its batch replaces the
        // previous planes with the frames it writes.
        if (batch && slot > 0) {
          MakeColourCountJobs(s, 0, colour);
          CountInRanges(colour, count, MakeSpread{});
        }
        const std::vector<uint32_t> px = Picture(w, h, f);
        VornMakePutVideo(s, 500, 4000, 0, px.data());
        if (!batch) {
          MakeCountJob jobs[4];
          // A frame with no batch after it leaves its slot's planes in place, so its complexity
          // can be recounted after the put.
          MakeComplexityJobs(s, slot, jobs);
          CountInRanges(jobs, count, MakeSpread{});
          EXPECT_EQ(s->complexity[slot], MakeComplexity(jobs, count, s->keys[slot])) << "frame " << f;
        } else if (slot == 0) {
          // The one frame, written: its planes are now the previous ones, and it is a key frame.
          for (uint32_t k = 0; k < count; ++k) {
            MakeValueCounts want;
            // With no reference, the count covers the frame's own planes, which after the write
            // sit in `previous`.
            CountColourChanges(s->previous[planes[k]], nullptr, 0, s->plane_bytes(planes[k]), &want);
            EXPECT_EQ(s->colour_jobs[k].counts.total, want.total) << "plane " << k;
          }
        } else {
          for (uint32_t k = 0; k < count; ++k)
            EXPECT_TRUE(
                std::equal(colour[k].counts.counts, colour[k].counts.counts + 256, s->colour_jobs[k].counts.counts))
                << "frame " << f << " plane " << k;
        }
      }
      VornMakeClose(s, 0);
    }
}

TEST_F(MakeSessionTest, AFailureAnywhereLeavesNeitherMovieNorTemporaryFileAndSaysWhatFailed) {
  struct Case {
    const char* name;
    Failure failure;
    const char* says;
    uint32_t frames;  // enough to reach the failure
  };
  const Case cases[] = {
      {"frame write", Failure::kFrameWrite, "couldn't write frame", 20},
      {"header rewrite", Failure::kHeaderRewrite, "couldn't write the header", 6},
      {"flush", Failure::kFlush, "couldn't flush", 6},
      {"final flush", Failure::kFinalFlush, "couldn't finish writing", 6},
      {"close", Failure::kClose, "couldn't close", 6},
      {"rename", Failure::kRename, "couldn't rename the temporary file", 6},
      {"past the largest file", Failure::kPastTheLargestFile, "past 4 GB", 14},
  };
  MovieSpec m;
  m.width = 160;
  m.height = 96;
  m.target = 20000;
  m.maximum = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::ResetFileFaults();
    m.frames = c.frames;
    const std::string path = dir_.file("failing.vrn");
    Messages messages;
    g_messages = &messages;
    MakeSession* s = VornMake(path.c_str(), int32_t(m.width * 4), m.width, m.height, m.frames, 0, 0, 25, 1, 0, nullptr,
                              m.look_ahead, Callback);
    ASSERT_NE(s, nullptr);
    // Every header rewrite seeks, so a failed seek makes the first rewrite fail.
    if (c.failure == Failure::kHeaderRewrite) plat::file_faults().fail_seek = true;
    // Lowered so that 14 frames of 160x96 at a 20000-byte target pass it.
    if (c.failure == Failure::kPastTheLargestFile) MakeSessionTestHooks().largest_file = 100000;
    uint32_t compressing_at_failure = 0;
    // Twice the planned frames: those after a failure are ignored like those after a cancel.
    for (uint32_t f = 0; f < 2 * m.frames; ++f) {
      std::vector<uint32_t> px = Picture(m.width, m.height, f);
      VornMakePutVideo(s, m.target, m.maximum, 0, px.data());
      // Once the first batch is written out, the next time the file's buffer is written.
      if (c.failure == Failure::kFrameWrite && f == uint32_t(m.look_ahead)) plat::file_faults().write_budget = 1000;
      // The "Compressing" count at the first error; the check below shows that no frame is
      // compressed after a failure.
      if (!messages.errors.empty() && !compressing_at_failure) compressing_at_failure = messages.compressing;
    }
    if (c.failure == Failure::kFlush) {
      plat::file_faults().fail_flush = true;
      // A failed flush still returns 1; the failure arrives as an error message.
      EXPECT_EQ(VornMakeFlush(s), 1u);
      plat::file_faults().fail_flush = false;
    }
    if (c.failure == Failure::kFinalFlush) plat::file_faults().fail_flush = true;
    if (c.failure == Failure::kClose) plat::file_faults().fail_close = true;
    if (c.failure == Failure::kRename) plat::file_faults().fail_rename = true;
    // The close returns the file's size even though the movie is discarded.
    EXPECT_GT(VornMakeClose(s, 0), 0u);
    plat::ResetFileFaults();
    MakeSessionTestHooks() = MakeSessionHooks{};
    g_messages = nullptr;
    ASSERT_EQ(messages.errors.size(), 1u);
    EXPECT_NE(messages.errors[0].find(c.says), std::string::npos) << messages.errors[0];
    if (compressing_at_failure) {
      EXPECT_EQ(messages.compressing, compressing_at_failure) << "frames after the failure";
    }
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(FileExists(path + ".tmp"));
  }
}

TEST_F(MakeSessionTest, TheMoveNeverReplacesAFileThatAppearedMeanwhile) {
  const std::string path = dir_.file("raced.vrn");
  // A file appears at the target between the erase and the rename, so the rename fails and the
  // temporary file is erased, leaving the other file untouched.
  MakeSessionTestHooks().before_rename = [](const MakeSession* s, void*) {
    testing_support::WriteFileBytes(s->target, {'o', 't', 'h', 'e', 'r'});
  };
  Messages messages;
  Make(path, MovieSpec{}, &messages);
  MakeSessionTestHooks() = MakeSessionHooks{};
  ASSERT_EQ(messages.errors.size(), 1u);
  EXPECT_EQ(messages.errors[0], "Vorn couldn't rename the temporary file.");
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
  EXPECT_FALSE(FileExists(path + ".tmp"));
}

TEST_F(MakeSessionTest, AnUndeletableTargetLeavesTheMovieUnderItsTemporaryName) {
  // A folder under the movie's name cannot be deleted as a file.
  const std::string path = dir_.file("folder.vrn");
  // A folder cannot be erased as a file, so the move stops and the movie stays under its temporary
  // name.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  Messages messages;
  Make(path, MovieSpec{}, &messages);
  ASSERT_EQ(messages.errors.size(), 1u);
  EXPECT_EQ(messages.errors[0],
            "Vorn couldn't overwrite, '" + path + "', so the new Vorn file is called: '" + path + ".tmp'.");
  EXPECT_TRUE(FileExists(path + ".tmp"));
  rmdir(path.c_str());
}

TEST_F(MakeSessionTest, TracksAreRefusedWhenTheirAudioEncoderCannotBeSetUp) {
  MakeTrackDesc track{7, 22050, 16, 2, 0, nullptr, [](MakeSession*, void*, void*, uint32_t) -> uint32_t { return 0; }};
  // A coder whose open gives null makes OpenTrackCoder fail. VornMake then gives up, erasing the
  // temporary file and returning null with the track's error.
  static const MakeAudioCoder kFailing{
      [](uint32_t, uint32_t, bool) -> VornAudioEncoder* { return nullptr; },
      [](VornAudioEncoder*, uint32_t*) -> uint8_t* { return nullptr; },
      [](VornAudioEncoder*, uint32_t, uint32_t, uint32_t*, uint32_t*) -> const uint8_t* { return nullptr; },
      [](VornAudioEncoder*) {}};
  MakeUseAudioCoder(&kFailing);
  const std::string path = dir_.file("audio.vrn");
  Messages messages;
  g_messages = &messages;
  EXPECT_EQ(VornMake(path.c_str(), 64, 16, 16, 4, 0, 0, 25, 1, 1, &track, 4, Callback), nullptr);
  g_messages = nullptr;
  // Puts the default coder back for the tests that follow.
  MakeUseAudioCoder(nullptr);
  ASSERT_EQ(messages.errors.size(), 1u);
  EXPECT_EQ(messages.errors[0], "Vorn couldn't set up the audio encoder for track 1.");
  EXPECT_FALSE(FileExists(path + ".tmp"));
}

// A stand-in audio coder: blocks of 7680 bytes; each coded block is two words, the bytes it
// was given and the sum of their values, so the packets show what the coder received.
struct StandInCoder {
  static inline uint8_t input[7680];
  static inline uint8_t coded[8];
  static inline uint64_t nonzero_bytes = 0;
  // The open returns the input buffer only as a handle that is not null.
  static VornAudioEncoder* Open(uint32_t, uint32_t, bool) { return reinterpret_cast<VornAudioEncoder*>(input); }
  static uint8_t* Input(VornAudioEncoder*, uint32_t* wanted) {
    *wanted = sizeof input;
    return input;
  }
  static const uint8_t* Encode(VornAudioEncoder*, uint32_t delivered, uint32_t, uint32_t* coded_bytes,
                               uint32_t* consumed) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < delivered; ++i) {
      sum += input[i];
      // Silence fills short deliveries with zero bytes, so a source that never delivers leaves
      // this count at 0.
      nonzero_bytes += input[i] != 0;
    }
    // The first word of a coded block is the number of bytes it was given, so the packets show how
    // much the session delivered.
    store_le32(coded, delivered);
    store_le32(coded + 4, sum);
    *coded_bytes = 8;
    *consumed = delivered;
    return coded;
  }
  static void Close(VornAudioEncoder*) {}
};
constexpr MakeAudioCoder kStandIn{StandInCoder::Open, StandInCoder::Input, StandInCoder::Encode, StandInCoder::Close};

// The decoded bytes of each frame's packet of track `track` in a finished movie.
std::vector<uint32_t> DecodedBytesByFrame(const std::vector<uint8_t>& file, uint32_t track) {
  VornFileHeader h = VornParseHeader(file.data());
  std::vector<uint32_t> out;
  const size_t index = VornFrameIndexOffset(h.tracks);
  for (uint32_t f = 0; f < h.frames; ++f) {
    // Index entries f and f + 1 give the start and end of frame f's packet.
    uint32_t at = VornIndexOffset(load_le32(&file[index + 4 * f]));
    uint32_t end = VornIndexOffset(load_le32(&file[index + 4 * f + 4]));
    std::vector<VornPacketPiece> pieces(h.tracks);
    VornPacketLayout layout;
    VornWalkFramePacket(&file[at], end - at, h.tracks, pieces.data(), &layout);
    out.push_back(pieces[track].bytes ? load_le32(&file[at + pieces[track].offset]) : 0);
  }
  return out;
}

TEST_F(MakeSessionTest, AudioIsScheduledThreeQuartersOfASecondAheadAndSilenceFillsShortDeliveries) {
  // 44100 Hz stereo at 25 frames/s: 176400 bytes a second, 132300 ahead at the first frame,
  // 7056 more each frame; 100 frames expect 705600 bytes, 92 blocks of 7680 (the last cut).
  struct Source {
    const char* name;
    MakeReadCallback read;
    bool silent;
  };
  const Source sources[] = {
      {"full deliveries",
       [](MakeSession*, void*, void* b, uint32_t n) -> uint32_t {
         // A full delivery of nonzero bytes on every request.
         std::memset(b, 0x11, n);
         return n;
       },
       false},
      {"nothing delivered: silence", [](MakeSession*, void*, void*, uint32_t) -> uint32_t { return 0; }, true},
      {"half of each request",
       [](MakeSession*, void*, void* b, uint32_t n) -> uint32_t {
         std::memset(b, 0x22, n / 2);
         return n / 2;
       },
       false},
      {"more than asked: taken as asked",
       [](MakeSession*, void*, void* b, uint32_t n) -> uint32_t {
         std::memset(b, 0x33, n);
         // Claims 100 bytes more than were asked for; the session takes only the n it asked for.
         return n + 100;
       },
       false},
  };
  MakeUseAudioCoder(&kStandIn);
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    StandInCoder::nonzero_bytes = 0;
    // The first field of the description, 5, reappears at byte 52 of the file.
    MakeTrackDesc track{5, 44100, 16, 2, 3, nullptr, src.read};
    const std::string path = dir_.file("audio.vrn");
    MakeSession* s = VornMake(path.c_str(), 16 * 4, 16, 16, 100, 0, 0, 25, 1, 1, &track, 4, nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<uint32_t> px = Picture(16, 16, 0);
    // The same picture for every frame: the audio schedule is what is checked.
    for (uint32_t f = 0; f < 100; ++f) VornMakePutVideo(s, 2000, 20000, 0, px.data());
    VornMakeClose(s, 0);
    std::vector<uint8_t> file = ReadFileBytes(path);
    VornFileHeader h = VornParseHeader(file.data());
    ASSERT_EQ(VornCheckHeader(h), VornHeaderCheck::kOk);
    // 18 blocks of 7680 bytes, or 138240, are the smallest run that covers the 132300 bytes due at
    // the first frame, since 17 blocks make only 130560. That first packet is the largest.
    EXPECT_EQ(load_le32(&file[44]), 138240u) << "largest decoded";
    EXPECT_EQ(load_le32(&file[48]), 44100u | VornTrack16Bit | VornTrackStereo | VornTrackDct);
    EXPECT_EQ(load_le32(&file[52]), 5u);
    std::vector<uint32_t> decoded = DecodedBytesByFrame(file, 0);
    ASSERT_EQ(decoded.size(), 100u);
    EXPECT_EQ(decoded[0], 18u * 7680);
    EXPECT_EQ(decoded[1], 7680u);
    EXPECT_EQ(decoded[2], 7680u);
    uint64_t total = 0;
    for (uint32_t f = 0; f < 100; ++f) {
      total += decoded[f];
      // The packets never run ahead of their schedule by more than a block.
      EXPECT_LE(total, 7056ull * f + 132300 + 7680) << "frame " << f;
    }
    EXPECT_EQ(total, 705600u);
    // By frame 98 the schedule has reached 7056 * 98 + 132300 = 823788 bytes, past the track's
    // 705600, so the last frame has no audio.
    EXPECT_EQ(decoded[99], 0u) << "the track ended before the last frame";
    EXPECT_EQ(StandInCoder::nonzero_bytes == 0, src.silent);
    std::remove(path.c_str());
  }
  MakeUseAudioCoder(nullptr);
}

// A track's source: interleaved 16-bit samples handed out as asked.
struct PulledSound {
  std::vector<int16_t> pcm;
  size_t at = 0;  // bytes handed out
  // Hands out at most the bytes left, and 0 once the source is used up.
  static uint32_t Read(MakeSession*, void* user, void* buffer, uint32_t wanted) {
    auto* p = static_cast<PulledSound*>(user);
    size_t left = p->pcm.size() * 2 - p->at;
    uint32_t n = uint32_t(std::min<size_t>(wanted, left));
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(p->pcm.data()) + p->at, n);
    p->at += n;
    return n;
  }
};

TEST_F(MakeSessionTest, PulledAudioDecodesToTheCodedFormOfItsSourceInEveryTrackKind) {
  struct Case {
    uint32_t rate, channels, bits, compression;
    testing_support::AudioSignal signal;
    double floor_db;  // the signal to noise ratio the level keeps at least
  };
  using testing_support::AudioSignal;
  const Case cases[] = {
      {8000, 1, 8, 0, AudioSignal::kSpeechLike, 15},    {22050, 2, 16, 3, AudioSignal::kSineSweep, 10},
      {44100, 2, 16, 100, AudioSignal::kSineSweep, 15}, {48000, 1, 16, 105, AudioSignal::kNoise, 1},
      {11025, 2, 8, 9, AudioSignal::kSpeechLike, 2},    {32000, 1, 16, 0, AudioSignal::kNoise, 8},
  };
  constexpr uint32_t kFrames = 30;  // 1.2 s at 25 frames/s
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.bits) + " bits, compression " + std::to_string(c.compression));
    const uint32_t bps = c.rate * c.channels * 2;
    // Bytes for 30 frames at 25 frames a second, rounded up to a multiple of 4. For example, 22050
    // Hz stereo gives 88200 * 30 / 25 = 105840.
    const uint64_t expected = (uint64_t(bps) * kFrames / 25 + 3) / 4 * 4;
    PulledSound sound;
    // The sample count per channel, taken from the byte total at 2 bytes a sample.
    sound.pcm = testing_support::MakeAudioSignal(c.signal, c.rate, c.channels, uint32_t(expected / 2 / c.channels));
    MakeTrackDesc track{0, c.rate, c.bits, c.channels, c.compression, &sound, PulledSound::Read};
    const std::string path = dir_.file("sound.vrn");
    MakeSession* s = VornMake(path.c_str(), 16 * 4, 16, 16, kFrames, 0, 0, 25, 1, 1, &track, 4, nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<uint32_t> px = Picture(16, 16, 0);
    for (uint32_t f = 0; f < kFrames; ++f) VornMakePutVideo(s, 20000, 40000, 0, px.data());
    VornMakeClose(s, 0);

    VornMovie* movie = VornOpenMovie(path.c_str(), 0);
    ASSERT_NE(movie, nullptr) << VornErrorText;
    VornCloseMovie(movie);

    std::vector<uint8_t> file = ReadFileBytes(path);
    VornFileHeader h = VornParseHeader(file.data());
    const uint32_t format = load_le32(&file[48]);
    VornAudioDecoder* decoder = VornAudioDecoderCreateForTrack(format);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> decoded;
    const size_t index = VornFrameIndexOffset(h.tracks);
    for (uint32_t f = 0; f < h.frames; ++f) {
      uint32_t at = VornIndexOffset(load_le32(&file[index + 4 * f]));
      uint32_t end = VornIndexOffset(load_le32(&file[index + 4 * f + 4]));
      VornPacketPiece piece;
      VornPacketLayout layout;
      VornWalkFramePacket(&file[at], end - at, 1, &piece, &layout);
      // Frames whose packet carries no audio are skipped.
      if (!piece.bytes) continue;
      // The output is sized by the first word of the packet, which the decoder must fill exactly.
      std::vector<uint8_t> out(load_le32(&file[at + piece.offset]));
      VornAudioPacketOutput o =
          VornAudioDecodePacket(decoder, &file[at + piece.offset], piece.bytes, out.data(), out.size());
      EXPECT_EQ(o.written_bytes, out.size());
      const int16_t* samples = reinterpret_cast<const int16_t*>(out.data());
      decoded.insert(decoded.end(), samples, samples + out.size() / 2);
    }
    VornAudioDecoderFree(decoder);
    EXPECT_EQ(decoded.size() * 2, expected);

    // The same source coded block by block outside a movie, and decoded.
    testing_support::AudioCodedTrack coded;
    ASSERT_TRUE(testing_support::EncodeAudioTrack(sound.pcm, c.rate, c.channels, c.compression < 100,
                                                  c.compression % 100, &coded));
    std::vector<int16_t> reference =
        testing_support::DecodeAudioTrack(coded, c.rate, c.channels, c.compression < 100, sound.pcm.size());
    // The movie's last blocks differ: past the end of the source the session fills the
    // overlap the encoder still holds with silence, where the block coder alone repeats the
    // last sample. Everything before them is the same.
    VornAudioEncoder* probe = OpenAudioEncoder(c.rate, c.channels, c.compression < 100);
    ASSERT_NE(probe, nullptr);
    // Samples before the movie's last two encoder blocks, where the session's silence and the
    // block coder's repeated last sample part ways.
    const size_t same = (expected - std::min<uint64_t>(expected, 2ull * probe->block_bytes)) / 2;
    CloseAudioEncoder(probe);
    ASSERT_GE(reference.size(), same);
    size_t first_difference = same;
    for (size_t i = 0; i < same; ++i)
      if (reference[i] != decoded[i]) {
        first_difference = i;
        break;
      }
    // Decoding agrees with the standalone coding up to the first sample of those last blocks.
    EXPECT_EQ(first_difference, same);
    const double snr = testing_support::AudioSnr(sound.pcm, decoded, c.bits != 16);
    EXPECT_GE(snr, c.floor_db);
    std::printf("%5u Hz %u ch %2u bit compression %3u: %.1f dB\n", c.rate, c.channels, c.bits, c.compression, snr);
    std::remove(path.c_str());
  }
}

}  // namespace
