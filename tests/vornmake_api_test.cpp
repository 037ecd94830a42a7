// The compressor library through its exported interface only: this program links
// libvornmake.so and includes nothing but its public header.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vornmake.h"

namespace {

// --- Files -----------------------------------------------------------------------------------
class Folder {
 public:
  // Uses $VORN_TEST_TMPDIR when it is set and nonempty, otherwise /tmp, and creates that root if
  // it is missing. mkdtemp fills in the XXXXXX in place; if it fails, the folder is the root
  // itself.
  Folder() {
    const char* base = getenv("VORN_TEST_TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0700);
    std::string pattern = root + "/vornmake-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) ? buf.data() : root;
  }
  ~Folder() {
    // The path is wrapped in single quotes for the shell. A failed removal is only reported and
    // does not fail the test.
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as no bytes.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian word at `at`, or 0 when fewer than four bytes remain, so checks on a short
// file fail without reading past its end.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size()
             ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
             : 0;
}

// The header fields by offset.
enum Field : size_t {
  // These are byte offsets of the header words after the four-byte signature; the per-track tables
  // begin at 44.
  kSize = 4,
  kFrames = 8,
  kLargest = 12,
  kEntries = 16,
  kWidth = 20,
  kHeight = 24,
  kNumerator = 28,
  kDenominator = 32,
  kFlags = 36,
  kTracks = 40
};

// --- Frames and callbacks ----------------------------------------------------------------------
// A panning texture with a square moving over it, as BGRA words with an alpha ramp.
std::vector<uint32_t> Picture(uint32_t w, uint32_t h, uint32_t frame) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t u = x + 3 * frame, v = y + frame;
      uint32_t r = (u * 5 + v * 2) & 255, g = ((u / 4) ^ (v / 4)) * 9 & 255;
      uint32_t b = uint32_t(128 + 90 * std::sin(double(u) * 0.15)) & 255;
      // The square moves 4 pixels across and 2 down per frame, wrapping within w - 8 and h - 8, so
      // both sides must be larger than 8.
      uint32_t sx = (frame * 4) % (w - 8), sy = (frame * 2) % (h - 8);
      if (x >= sx && x < sx + 8 && y >= sy && y < sy + 8) r = g = b = 240;
      // Blue is the low byte and alpha the high byte. The alpha ramp rises 4 per column and 1 per
      // frame, wrapping at 256.
      px[size_t(y) * w + x] = b | g << 8 | r << 16 | ((x * 4 + frame) & 255) << 24;
    }
  return px;
}

struct Log {
  std::vector<std::string> errors;
  std::vector<MakeSession*> error_sessions;
  uint32_t compressing = 0;
  uint32_t cancel_at = 0;  // answer nonzero to this "Compressing" status (1-based)
};
// The callback gets no user pointer, so it writes to this global, which tests set around calls
// into the library and clear afterwards.
Log* g_log = nullptr;

uint32_t Callback(uint32_t kind, MakeSession* session, const char* text) {
  if (!g_log) return 0;
  if (kind == VORN_MAKE_ERROR) {
    g_log->errors.push_back(text);
    g_log->error_sessions.push_back(session);
    return 0;
  }
  // Every "Compressing" status is counted, and the cancel_at-th one answers 1. Because the count
  // is incremented before the comparison, cancel_at 0 never matches.
  if (std::strcmp(text, "Compressing") == 0 && ++g_log->compressing == g_log->cancel_at) return 1;
  return 0;
}

struct Movie {
  uint32_t width = 48, height = 32, frames = 8, key_interval = 0, mode = 0;
  uint32_t numerator = 25, denominator = 1;
  int32_t look_ahead = 4;
  uint32_t target = 900, maximum = 6000;
};

// Rows are passed width * 4 bytes apart to match Picture's packed words. No audio tracks are
// given.
MakeSession* Open(const std::string& path, const Movie& m) {
  return VornMake(path.c_str(), int32_t(m.width * 4), m.width, m.height, m.frames, m.key_interval, m.mode, m.numerator,
                  m.denominator, 0, nullptr, m.look_ahead, Callback);
}

// Puts `count` frames (all of the movie's by default).
void Put(MakeSession* s, const Movie& m, uint32_t count = UINT32_MAX) {
  // Each call numbers frames from 0 again, so a second call repeats the opening frames.
  for (uint32_t f = 0; f < std::min(count, m.frames); ++f) {
    std::vector<uint32_t> px = Picture(m.width, m.height, f);
    VornMakePutVideo(s, m.target, m.maximum, 0, px.data());
  }
}

// Answers what VornMakeClose answers, or 0 when the session could not be opened. The log is
// attached only for the duration of this call.
uint64_t MakeMovie(const std::string& path, const Movie& m, Log* log = nullptr) {
  g_log = log;
  MakeSession* s = Open(path, m);
  EXPECT_NE(s, nullptr);
  if (!s) return 0;
  Put(s, m);
  uint64_t size = VornMakeClose(s, 0);
  g_log = nullptr;
  return size;
}

// Every check a reader makes of the header and index, on a finished movie's bytes.
void ExpectReadable(const std::vector<uint8_t>& b, uint32_t frames) {
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(std::memcmp(b.data(), "VRNi", 4), 0);
  // The size field counts every byte after the signature and the size word.
  EXPECT_EQ(uint64_t(Word(b, kSize)) + 8, b.size());
  EXPECT_EQ(Word(b, kFrames), frames);
  uint32_t entries = Word(b, kEntries), tracks = Word(b, kTracks);
  EXPECT_GE(entries, frames);
  EXPECT_LE(entries, 1000000u);
  EXPECT_LE(Word(b, kLargest), Word(b, kSize));
  EXPECT_GE(uint64_t(Word(b, kSize)), uint64_t(tracks + 1) * entries * 4);
  EXPECT_NE(Word(b, kNumerator), 0u);
  EXPECT_NE(Word(b, kDenominator), 0u);
  // The index follows the three per-track tables of one word per track each.
  size_t index = 44 + 12 * size_t(tracks);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    uint32_t a = Word(b, index + 4 * i), z = Word(b, index + 4 * i + 4);
    EXPECT_LT(a, z) << "index word " << i;
    // Bit 0 of an index word is the key mark and bit 1 must be clear. Frame sizes are differences
    // of consecutive words with bit 0 cleared.
    EXPECT_EQ(a & 2u, 0u);
    largest = std::max(largest, (z & ~1u) - (a & ~1u));
  }
  EXPECT_EQ(Word(b, kLargest), largest);
  EXPECT_EQ(Word(b, index + 4 * frames), b.size()) << "the last frame ends the file";
}

class VornMakeApi : public ::testing::Test {
 protected:
  // Passing 0 only reads the limit (checked below), so TearDown can restore whatever a test set.
  void SetUp() override { cpus_ = VornMakeSetMaxCPUs(0); }
  void TearDown() override {
    VornMakeSetMaxCPUs(cpus_);
    g_log = nullptr;
  }
  // Each test gets its own folder, removed when the fixture is destroyed.
  Folder folder_;
  uint32_t cpus_ = 1;
};

TEST_F(VornMakeApi, RefusesWhatItCannotMakeAMovieOfAndLeavesNoFile) {
  // The descriptor fields are id, rate, bits, channels, compression, user data and read routine;
  // this one is 22050 Hz 16-bit mono, and its routine gives no bytes.
  MakeTrackDesc good{0, 22050, 16, 1, 0, nullptr, [](MakeSession*, void*, void*, uint32_t) -> uint32_t { return 0; }};
  struct Case {
    const char* name;
    const char* says;  // part of the message
    uint32_t width, height, frames, numerator, denominator, track_count;
    MakeTrackDesc track;
    bool long_name;
  };
  MakeTrackDesc fast = good, six = good, silent = good;
  fast.sample_rate = 96000;
  six.channels = 6;
  silent.read = nullptr;
  const Case cases[] = {
      {"zero numerator", "frame rate of 0/25", 16, 16, 4, 0, 25, 0, good, false},
      {"zero denominator", "frame rate of 25/0", 16, 16, 4, 25, 0, 0, good, false},
      {"zero width", "0 x 16 pixels", 0, 16, 4, 25, 1, 0, good, false},
      {"zero height", "16 x 0 pixels", 16, 0, 4, 25, 1, 0, good, false},
      {"too high", "16 x 32768 pixels", 16, 32768, 4, 25, 1, 0, good, false},
      {"too wide for segment counts", "wider than 4032", 4040, 16, 4, 25, 1, 0, good, false},
      {"too many frames", "more than 1000000 frames", 16, 16, 1000001, 25, 1, 0, good, false},
      {"too many tracks", "more than 256 audio tracks", 16, 16, 4, 25, 1, 257, good, false},
      {"sample rate", "96000 Hz", 16, 16, 4, 25, 1, 1, fast, false},
      {"channels", "not 6 channels", 16, 16, 4, 25, 1, 1, six, false},
      {"no read routine", "no routine to read", 16, 16, 4, 25, 1, 1, silent, false},
      {"name too long", "name of the new movie is too long", 16, 16, 4, 25, 1, 0, good, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the folder path and ".tmp" added, the 252-character name is expected to be refused as
    // too long.
    std::string path = c.long_name ? folder_.file(std::string(252, 'n')) : folder_.file("refused.vrn");
    // At least one descriptor is allocated, so tracks.data() points at storage even when the count
    // is 0.
    std::vector<MakeTrackDesc> tracks(std::max(c.track_count, 1u), c.track);
    Log log;
    g_log = &log;
    MakeSession* s = VornMake(path.c_str(), 64, c.width, c.height, c.frames, 0, 0, c.numerator, c.denominator,
                              c.track_count, tracks.data(), 4, Callback);
    g_log = nullptr;
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find(c.says), std::string::npos) << log.errors[0];
    // A refusal is reported with a null session, because none was created.
    EXPECT_EQ(log.error_sessions[0], nullptr);
    EXPECT_FALSE(Exists(path + ".tmp"));
    EXPECT_FALSE(Exists(path));
  }
  // Without a callback the refusal is silent.
  EXPECT_EQ(VornMake(folder_.file("x.vrn").c_str(), 64, 0, 16, 4, 0, 0, 25, 1, 0, nullptr, 4, nullptr), nullptr);
}

TEST_F(VornMakeApi, HeaderHoldsTheReducedRateTheModeAndTheKeyFrames) {
  struct Case {
    uint32_t numerator, denominator, mode, key_interval;
    uint32_t want_numerator, want_denominator, want_flags;
    std::vector<uint32_t> keys;  // frames (from 0) that are key frames
  };
  // Key interval 1 makes every frame a key frame and 3 makes every third one, while 0 or 30
  // (beyond the 8 frames) leave only frame 0. The rate 30000/1001 is kept as is, while 60/2 is
  // reduced to 30/1.
  const Case cases[] = {
      {30000, 1001, 0, 0, 30000, 1001, 0, {0}},
      {60, 2, 1103, 1, 30, 1, 0x30000000u | 0x20000u | 0x100000u, {0, 1, 2, 3, 4, 5, 6, 7}},
      {25, 1, 5, 3, 25, 1, 0x50000000u, {0, 3, 6}},
      {25, 1, 100, 30, 25, 1, 0x20000u, {0}},
      {25, 1, 1000, 0, 25, 1, 0x100000u, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Movie m;
    m.numerator = c.numerator;
    m.denominator = c.denominator;
    m.mode = c.mode;
    m.key_interval = c.key_interval;
    std::string path = folder_.file("header.vrn");
    MakeMovie(path, m);
    std::vector<uint8_t> b = Bytes(path);
    ExpectReadable(b, m.frames);
    EXPECT_EQ(Word(b, kNumerator), c.want_numerator);
    EXPECT_EQ(Word(b, kDenominator), c.want_denominator);
    EXPECT_EQ(Word(b, kFlags), c.want_flags);
    EXPECT_EQ(Word(b, kWidth), m.width);
    EXPECT_EQ(Word(b, kHeight), m.height);
    EXPECT_EQ(Word(b, kEntries), m.frames);
    for (uint32_t f = 0; f < m.frames; ++f)
      EXPECT_EQ(Word(b, 44 + 4 * f) & 1u, std::count(c.keys.begin(), c.keys.end(), f) ? 1u : 0u) << "frame " << f;
    // Every case writes the same name, so each one removes its file before the next.
    std::remove(path.c_str());
  }
}

TEST_F(VornMakeApi, TheSameMovieByteForByteAtAnyThreadCount) {
  Movie m;
  m.width = 96;
  m.height = 64;
  m.frames = 10;
  m.key_interval = 30;
  m.look_ahead = 6;
  m.mode = 1000;
  m.target = 3000;
  std::vector<uint8_t> first;
  // The first run, with one thread, is the reference that the 2- and 8-thread runs must match byte
  // for byte.
  for (uint32_t cpus : {1u, 2u, 8u}) {
    SCOPED_TRACE(cpus);
    VornMakeSetMaxCPUs(cpus);
    std::string path = folder_.file("threads" + std::to_string(cpus) + ".vrn");
    MakeMovie(path, m);
    std::vector<uint8_t> b = Bytes(path);
    ExpectReadable(b, m.frames);
    if (first.empty())
      first = b;
    else
      EXPECT_TRUE(b == first) << "differs from the single-threaded movie";
  }
}

// 33 is not accepted: it answers the start value and leaves the limit as it was. 3 is set, 0 reads
// back 3, 32 is set, and restoring the start value answers 32.
TEST_F(VornMakeApi, SetMaxCpusAnswersThePreviousLimitAndKeepsItForZeroAndAbove32) {
  uint32_t start = VornMakeSetMaxCPUs(0);
  EXPECT_GE(start, 1u);
  EXPECT_LE(start, 32u);
  EXPECT_EQ(VornMakeSetMaxCPUs(33), start);
  EXPECT_EQ(VornMakeSetMaxCPUs(3), start);
  EXPECT_EQ(VornMakeSetMaxCPUs(0), 3u);
  EXPECT_EQ(VornMakeSetMaxCPUs(32), 3u);
  EXPECT_EQ(VornMakeSetMaxCPUs(start), 32u);
}

TEST_F(VornMakeApi, TheMovieAppearsOnlyAtCloseAndASecondSessionOnItIsRefused) {
  const std::string path = folder_.file("protocol.vrn");
  Movie m;
  Log log;
  g_log = &log;
  MakeSession* s = Open(path, m);
  ASSERT_NE(s, nullptr);
  Put(s, m, 5);
  // While the session is open, the frames go to path + ".tmp"; the movie's own name appears only
  // at close.
  EXPECT_TRUE(Exists(path + ".tmp"));
  EXPECT_FALSE(Exists(path));
  // The second session cannot create the temporary file that the first still holds, so it is
  // refused with the message below.
  EXPECT_EQ(Open(path, m), nullptr) << "a second session on the same movie";
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0],
            "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
            "  1) compressing to a read-only drive (like a CD-ROM),\n"
            "  2) compressing to a drive that is full (out of disk space), or\n"
            "  3) compressing multiple files to the same Vorn output filename.");
  Put(s, m);  // the rest of the frames, then more than planned: ignored
  std::vector<uint32_t> extra = Picture(m.width, m.height, 0);
  VornMakePutVideo(s, m.target, m.maximum, 0, extra.data());
  // A put on a null session is ignored and logs nothing; the error count is still 1 after close.
  VornMakePutVideo(nullptr, m.target, m.maximum, 0, extra.data());
  EXPECT_FALSE(Exists(path)) << "not before the close";
  uint64_t size = VornMakeClose(s, 0);
  g_log = nullptr;
  EXPECT_EQ(log.errors.size(), 1u);
  EXPECT_FALSE(Exists(path + ".tmp"));
  std::vector<uint8_t> b = Bytes(path);
  // Close answers the finished movie's size in bytes.
  EXPECT_EQ(size, b.size());
  ExpectReadable(b, m.frames);

  // A finished movie replaces an older file of its name.
  std::ofstream(path) << "an older movie";
  MakeMovie(path, m);
  ExpectReadable(Bytes(path), m.frames);
  // Closing a null session answers 0.
  EXPECT_EQ(VornMakeClose(nullptr, 0), 0u);
}

TEST_F(VornMakeApi, AbortLeavesNoFileAndStillAnswersTheSize) {
  const std::string path = folder_.file("aborted.vrn");
  Movie m;
  MakeSession* s = Open(path, m);
  ASSERT_NE(s, nullptr);
  Put(s, m, 6);
  // An abort (second argument 1) still answers a size above the 44-byte header, though neither
  // file is kept.
  EXPECT_GT(VornMakeClose(s, 1), 44u);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST_F(VornMakeApi, CancelGivesAShorterMovieWhoseHeaderCountsOnlyItsFrames) {
  const std::string path = folder_.file("cancelled.vrn");
  Movie m;
  m.frames = 10;
  Log log;
  // The fourth "Compressing" status answers 1, so only four frames are made.
  log.cancel_at = 4;
  MakeMovie(path, m, &log);
  EXPECT_TRUE(log.errors.empty());
  EXPECT_EQ(log.compressing, 4u) << "no frame is begun after the cancel";
  std::vector<uint8_t> b = Bytes(path);
  // Both the frame count and the index entries shrink to the four frames made, not the ten
  // planned.
  ExpectReadable(b, 4);
  EXPECT_EQ(Word(b, kEntries), 4u);
}

TEST_F(VornMakeApi, FlushFromAnotherThreadWhileFramesAreCompressedChangesNoByte) {
  Movie m;
  m.width = 96;
  m.height = 64;
  m.frames = 16;
  m.look_ahead = 3;
  const std::string quiet = folder_.file("quiet.vrn"), flushed = folder_.file("flushed.vrn");
  // The same movie made with no flushes is the reference for the final bytes.
  MakeMovie(quiet, m);

  MakeSession* s = Open(flushed, m);
  ASSERT_NE(s, nullptr);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> flushes{0};
  // VornMakeFlush answers 1 for each flush done while frames are being put.
  std::thread flusher([&] {
    while (!done.load()) flushes += VornMakeFlush(s);
  });
  Put(s, m);
  done = true;
  flusher.join();
  EXPECT_GT(flushes.load(), 0u);
  EXPECT_EQ(VornMakeFlush(s), 1u);
  // After a flush the file on disk is a readable movie of the frames written so far.
  ExpectReadable(Bytes(flushed + ".tmp"), m.frames);
  VornMakeClose(s, 0);
  // Flushes during compression must leave the final movie identical to the unflushed one.
  EXPECT_TRUE(Bytes(flushed) == Bytes(quiet));
  EXPECT_EQ(VornMakeFlush(nullptr), 0u);
}

// A tone for a track, handed out as the compressor asks.
struct Tone {
  uint32_t rate = 0, channels = 0;
  uint64_t samples_given = 0;
  uint32_t calls = 0;
  MakeSession* session_seen = nullptr;
  // Fills wanted bytes rounded down to whole 16-bit samples, interleaved by channel. Channel 0
  // plays 300 Hz and channel 1 plays 500 Hz; time comes from samples_given / channels, so the
  // channels of one frame share an instant. Answers the number of bytes written.
  static uint32_t Read(MakeSession* session, void* user, void* buffer, uint32_t wanted) {
    auto* t = static_cast<Tone*>(user);
    t->session_seen = session;
    ++t->calls;
    auto* out = static_cast<int16_t*>(buffer);
    uint32_t n = wanted / 2;
    for (uint32_t i = 0; i < n; ++i, ++t->samples_given) {
      double s = double(uint32_t(t->samples_given / t->channels)) / t->rate;
      double pitch = t->samples_given % t->channels ? 500 : 300;
      out[i] = int16_t(8000 * std::sin(2 * M_PI * pitch * s));
    }
    return n * 2;
  }
};

TEST_F(VornMakeApi, MoviesWithPulledAudioOfEveryKindHoldEachTracksSoundOnSchedule) {
  struct Track {
    uint32_t rate, channels, bits, compression;
  };
  // Several tracks in one movie: mono and stereo, 8 and 16 bits, 8000 to 48000 Hz, both
  // transforms and several levels.
  const Track kinds[] = {{8000, 1, 8, 0},    {11025, 2, 16, 4}, {22050, 1, 16, 109},
                         {32000, 2, 8, 102}, {44100, 2, 16, 1}, {48000, 1, 16, 100}};
  constexpr uint32_t n = sizeof kinds / sizeof kinds[0];
  std::vector<Tone> tones(n);
  std::vector<MakeTrackDesc> tracks;
  for (uint32_t t = 0; t < n; ++t) {
    tones[t].rate = kinds[t].rate;
    tones[t].channels = kinds[t].channels;
    // Ids 100 to 105 let the id table be checked track by track.
    tracks.push_back(
        {100 + t, kinds[t].rate, kinds[t].bits, kinds[t].channels, kinds[t].compression, &tones[t], Tone::Read});
  }
  Movie m;
  m.frames = 20;  // 0.8 s at 25 frames/s
  m.target = 9000;
  m.maximum = 40000;
  const std::string path = folder_.file("sound.vrn");
  Log log;
  g_log = &log;
  MakeSession* s = VornMake(path.c_str(), int32_t(m.width * 4), m.width, m.height, m.frames, 0, 0, 25, 1, n,
                            tracks.data(), 4, Callback);
  ASSERT_NE(s, nullptr) << (log.errors.empty() ? "" : log.errors[0]);
  Put(s, m);
  VornMakeClose(s, 0);
  g_log = nullptr;
  EXPECT_TRUE(log.errors.empty());
  std::vector<uint8_t> b = Bytes(path);
  ExpectReadable(b, m.frames);
  ASSERT_EQ(Word(b, kTracks), n);
  const size_t index = 44 + 12 * size_t(n);
  std::vector<uint64_t> decoded(n, 0);
  std::vector<uint32_t> largest(n, 0);
  for (uint32_t f = 0; f < m.frames; ++f) {
    // Each frame's start and end come from the index, with the key bit cleared.
    size_t at = Word(b, index + 4 * f) & ~1u, end = Word(b, index + 4 * f + 4) & ~1u;
    for (uint32_t t = 0; t < n; ++t) {
      // Each track's piece is a byte count followed by that many bytes, the first word of which is
      // the decoded count. An empty piece is only the zero count.
      uint32_t bytes = Word(b, at);
      ASSERT_LE(at + 4 + bytes, end) << "frame " << f << " track " << t;
      if (bytes) {
        uint32_t count = Word(b, at + 4);
        decoded[t] += count;
        largest[t] = std::max(largest[t], count);
      }
      at += 4 + bytes;
    }
  }
  for (uint32_t t = 0; t < n; ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const Track& k = kinds[t];
    // The expected format word is the rate, with flags for 16 bits, for stereo, and for a
    // compression below 100 or of 100 and above.
    uint32_t format = k.rate | (k.bits == 16 ? 0x40000000u : 0) | (k.channels == 2 ? 0x20000000u : 0) |
                      (k.compression < 100 ? 0x10000000u : 0x80000000u);
    EXPECT_EQ(Word(b, 44 + 4 * n + 4 * t), format);
    EXPECT_EQ(Word(b, 44 + 8 * n + 4 * t), 100 + t) << "id";
    EXPECT_EQ(Word(b, 44 + 4 * t), largest[t]) << "largest decoded";
    // The whole movie's sound: 0.8 s of the track, rounded up to whole words.
    EXPECT_EQ(decoded[t], (uint64_t(k.rate) * k.channels * 2 * 4 / 5 + 3) / 4 * 4);
    EXPECT_EQ(tones[t].session_seen, s);
  }
}

// VornMix through the public header: a silent movie gets a track at another frame rate, the
// video of every frame byte for byte; a file that is no movie is refused and leaves nothing.
TEST_F(VornMakeApi, MixAddsATrackAtANewRateAndKeepsEveryVideoByte) {
  Movie m;
  const std::string silent = folder_.file("silent.vrn"), mixed = folder_.file("mixed.vrn");
  ASSERT_NE(MakeMovie(silent, m), 0u);
  Tone tone;
  tone.rate = 22050;
  tone.channels = 2;
  MakeTrackDesc track{9, 22050, 16, 2, 3, &tone, Tone::Read};
  Log log;
  g_log = &log;
  // Mixes the silent movie into a new one at 30/1 with the one track.
  const uint64_t size = VornMix(silent.c_str(), mixed.c_str(), 0, 30, 1, 0, 1, &track, Callback);
  g_log = nullptr;
  EXPECT_TRUE(log.errors.empty()) << log.errors[0];
  const std::vector<uint8_t> in = Bytes(silent), out = Bytes(mixed);
  EXPECT_EQ(size, out.size());
  ExpectReadable(out, m.frames);
  EXPECT_EQ(Word(out, kTracks), 1u);
  EXPECT_EQ(Word(out, kNumerator), 30u);
  EXPECT_EQ(Word(out, kDenominator), 1u);
  EXPECT_EQ(Word(out, 44 + 4), 0x40000000u | 0x20000000u | 0x10000000u | 22050u) << "format";
  EXPECT_EQ(Word(out, 44 + 8), 9u) << "id";
  EXPECT_FALSE(Exists(mixed + ".tmp"));
  uint64_t sound = 0;
  for (uint32_t f = 0; f < m.frames; ++f) {
    // In the silent movie the index is at 44 because it has no tracks; in the mixed movie it is at
    // 56, after one track's three table words.
    const size_t a = Word(in, 44 + 4 * f) & ~1u, z = Word(in, 44 + 4 * f + 4) & ~1u;
    size_t at = Word(out, 56 + 4 * f) & ~1u;
    const uint32_t audio = Word(out, at);
    // Sums the decoded counts. Eight frames at 30/s of 22050 Hz stereo 16-bit is 705600 / 30 =
    // 23520 bytes.
    if (audio) sound += Word(out, at + 4);
    at += 4 + audio;
    // After the audio piece, the video bytes must match the silent movie's frame exactly.
    ASSERT_LE(at + (z - a), out.size());
    EXPECT_TRUE(std::equal(in.begin() + long(a), in.begin() + long(z), out.begin() + long(at))) << "frame " << f;
  }
  // 8 frames at 30 a second, rounded up to whole words.
  EXPECT_EQ(sound, (uint64_t(22050) * 4 * 8 / 30 + 3) / 4 * 4);

  const std::string junk = folder_.file("junk.vrn"), refused = folder_.file("refused.vrn");
  std::FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The text is longer than a 44-byte header, so the refusal does not come from the file being
  // short.
  std::fputs("not a movie at all, just some words that run past a header's length", f);
  std::fclose(f);
  g_log = &log;
  EXPECT_EQ(VornMix(junk.c_str(), refused.c_str(), 0, 0, 0, 0, 1, &track, Callback), 0u);
  g_log = nullptr;
  ASSERT_FALSE(log.errors.empty());
  // This is the exact message for an input that is not a movie; neither output file may be left
  // behind.
  EXPECT_EQ(log.errors.back(), "Input file isn't a Vorn file.");
  EXPECT_FALSE(Exists(refused));
  EXPECT_FALSE(Exists(refused + ".tmp"));
}

}  // namespace
