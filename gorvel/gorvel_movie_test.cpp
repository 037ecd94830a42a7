/*
 * Exercises the Gorvel movie reader end to end. Movies are either assembled byte by byte through
 * GorvelRawMovie and GorvelMovieBytes or written from pictures and sound by WriteGorvelMovie,
 * saved to a temporary directory and opened with GorvOpen. Each test then drives the usual call
 * order: GorvDecodeFrame draws into a caller buffer, GorvReadFrameAudio pulls sound and
 * GorvAdvanceFrame moves on. The results are compared with the written pixels, palette, sound
 * bytes and trace lines. Trace pieces are gathered through a global sink, with settings kept in
 * memory so the Debug value can be set per test, and several inputs are also saved as fuzz seeds.
 */
#include "gorvel/gorvel_movie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/settings.h"
#include "testing/fuzz_seeds.h"
#include "testing/gorvel_writer.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "vorn/decode/audio_tables.h"

namespace {

using testing_support::GorvelAudio;
using testing_support::GorvelFrame;
using testing_support::GorvelMovieBytes;
using testing_support::GorvelMovieSpec;
using testing_support::GorvelRawMovie;
using testing_support::GorvelWritten;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::WriteGorvelMovie;

// The four packed trees of a movie whose only type code is a solid run of one block in
// colour 0x2A: map, colour and full absent, the type tree a single leaf 0x2A03.
const std::vector<uint8_t> kSolidTrees = {0xD8, 0x80, 0x54, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00};

// Wraps one seeded engine so a test can call it for 32-bit values and also hand `engine` to the
// writer's picture generator, keeping a single repeatable sequence per test.
struct Rng {
  std::mt19937 engine;
  uint32_t operator()() { return uint32_t(engine()); }
};

// Global because a trace sink is a plain function pointer with no context; each check clears it
// just before the call whose trace it inspects.
std::vector<std::string> g_traces;
void Capture(const char* piece) { g_traces.push_back(piece); }

// Opens a movie file and hands it back with an output buffer of the picture's size.
struct Opened {
  GorvMovie* movie = nullptr;
  std::vector<uint8_t> out;
  // When a handle is given it replaces the path as the source, and the path is then unused by the
  // open. The buffer starts as 0xEE bytes so any pixel the decoder leaves alone shows in
  // comparisons. Its pitch equals the width, and its row count is the header height, which is
  // already doubled in a line mode.
  explicit Opened(const std::string& path, uint32_t flags = 0, const void* handle = nullptr) {
    movie = GorvOpen(handle ? handle : path.c_str(), flags, 0);
    if (!movie) return;
    out.assign(size_t(movie->header.width) * movie->header.height, 0xEE);
    GorvSetOutputBuffer(movie, 0, 0, int32_t(movie->header.width), movie->header.height, out.data(), 0);
  }
  // Runs on every exit from a test, including a failed ASSERT after the open, so the movie is
  // always closed.
  ~Opened() { GorvClose(movie); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

std::string WriteBytes(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir.file(name);
  WriteFileBytes(path, bytes);
  return path;
}

// Stores each value little-endian at its offset in a header-sized array, then checks that
// GorvParseHeader puts it back in the named member; the table keeps every offset in one place, so
// a layout change points at the field that moved.
TEST(GorvelHeader, FieldsComeFromTheirOffsets) {
  struct Field {
    const char* name;
    size_t offset;
    uint32_t value;
    uint32_t (*get)(const GorvFileHeader&);
  };
  const Field fields[] = {
      {"width", 4, 640, [](const GorvFileHeader& h) { return h.width; }},
      {"height", 8, 480, [](const GorvFileHeader& h) { return h.height; }},
      {"frames", 12, 3, [](const GorvFileHeader& h) { return h.frames; }},
      {"frame rate code", 16, uint32_t(-6667), [](const GorvFileHeader& h) { return uint32_t(h.frame_rate_code); }},
      {"flags", 20, 5, [](const GorvFileHeader& h) { return h.flags; }},
      {"track 0 size", 24, 1000, [](const GorvFileHeader& h) { return h.track_sizes[0]; }},
      {"track 6 size", 48, 1006, [](const GorvFileHeader& h) { return h.track_sizes[6]; }},
      {"packed tree bytes", 52, 77, [](const GorvFileHeader& h) { return h.packed_tree_bytes; }},
      {"mono map tree size", 56, 20, [](const GorvFileHeader& h) { return h.tree_sizes[0]; }},
      {"mono colour tree size", 60, 28, [](const GorvFileHeader& h) { return h.tree_sizes[1]; }},
      {"full tree size", 64, 36, [](const GorvFileHeader& h) { return h.tree_sizes[2]; }},
      {"type tree size", 68, 44, [](const GorvFileHeader& h) { return h.tree_sizes[3]; }},
      {"track 0 format", 72, 0x80002B11, [](const GorvFileHeader& h) { return h.track_formats[0]; }},
      {"track 6 format", 96, 0x3001AC44, [](const GorvFileHeader& h) { return h.track_formats[6]; }},
      {"reserved", 100, 9, [](const GorvFileHeader& h) { return h.reserved; }},
  };
  // The version is expected to come from the signature, 'GRV4' giving 4; the remaining bytes start
  // at zero, so only the listed fields are set.
  uint8_t bytes[kGorvHeaderBytes] = {'G', 'R', 'V', '4'};
  for (const Field& f : fields) store_le32(bytes + f.offset, f.value);
  const GorvFileHeader h = GorvParseHeader(bytes);
  EXPECT_EQ(GorvHeaderVersion(h), 4u);
  for (const Field& f : fields) EXPECT_EQ(f.get(h), f.value) << f.name;
  EXPECT_EQ(GorvStoredFrames(h), 4u);  // the ring frame counts
}

// The smallest movie these tests build: one frame of type 0, so no palette or sound chunk precedes
// its four bytes, drawn with the solid-run trees. Its file is 104 header bytes, one 4-byte size
// entry, one type byte, 10 tree bytes and the 4-byte frame, 123 bytes in all.
GorvelRawMovie SolidMovie() {
  GorvelRawMovie m;
  m.rate_code = 66;
  m.tree_sizes = {12, 12, 12, 20};
  m.packed_trees = kSolidTrees;
  m.types = {0};
  m.stored = {{0, 0, 0, 0}};
  return m;
}

// A one-frame movie is read whole, reports no palette change, fills its 4x4 picture with 0x2A, and
// stays on frame 0 after advancing, since advancing past the only frame wraps back to it.
TEST(GorvelOpen, HandMadeSolidMovieDecodesAndWraps) {
  TempDir dir;
  const std::vector<uint8_t> bytes = GorvelMovieBytes(SolidMovie());
  ASSERT_EQ(bytes.size(), 123u);
  testing_support::WriteFuzzSeed("gorvel_movie_fuzz", "solid", bytes);
  Opened o(WriteBytes(dir, "solid.grv", bytes));
  ASSERT_NE(o.movie, nullptr);
  EXPECT_TRUE(o.movie->flags & GorvWholeFile);
  EXPECT_EQ(o.movie->palette_changed, 0u);
  EXPECT_EQ(GorvDecodeFrame(o.movie), 0);
  EXPECT_EQ(o.out, std::vector<uint8_t>(16, 0x2A));
  EXPECT_EQ(std::vector<uint8_t>(o.movie->palette, o.movie->palette + 768), std::vector<uint8_t>(768, 0));
  GorvAdvanceFrame(o.movie);
  EXPECT_EQ(o.movie->current_frame, 0u);

  // The same movie with a palette chunk in its frame.
  GorvelRawMovie m = SolidMovie();
  // With the palette type, the frame begins with an 8-byte palette chunk: the count byte 0x02,
  // five command bytes and two zero bytes. The last four zero bytes are left for the video, which
  // still draws the solid picture.
  m.types = {GorvFramePalette};
  m.stored = {{0x02, 0x3F, 0x20, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
  Opened p(WriteBytes(dir, "palette.grv", GorvelMovieBytes(m)));
  ASSERT_NE(p.movie, nullptr);
  // Open already prepared frame 0, so the change flag and the colours are set before any decode.
  EXPECT_EQ(p.movie->palette_changed, 1u);
  EXPECT_EQ(p.movie->palette[0], 255);
  EXPECT_EQ(p.movie->palette[1], 130);
  EXPECT_EQ(p.movie->palette[2], 0);
  GorvDecodeFrame(p.movie);
  EXPECT_EQ(p.out, std::vector<uint8_t>(16, 0x2A));
}

// The same one-frame layout with trees for mono blocks; the expected picture is 0xBB in the
// top-left pixel and 0xAA everywhere else.
TEST(GorvelOpen, HandMadeMonoBlockDecodes) {
  GorvelRawMovie m;
  m.tree_sizes = {20, 20, 12, 20};
  m.packed_trees = {0x0B, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80, 0x01, 0x00, 0xA6, 0xAA, 0x5D, 0x00, 0x00,
                    0x01, 0x00, 0x02, 0x00, 0x18, 0x80, 0x00, 0x04, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x00};
  m.types = {0};
  m.stored = {{0, 0, 0, 0}};
  TempDir dir;
  Opened o(WriteBytes(dir, "mono.grv", GorvelMovieBytes(m)));
  ASSERT_NE(o.movie, nullptr);
  GorvDecodeFrame(o.movie);
  std::vector<uint8_t> expected(16, 0xAA);
  expected[0] = 0xBB;
  EXPECT_EQ(o.out, expected);
}

TEST(GorvelOpen, MoviesOfUpToFourFifthsOfTheReadAheadAreReadWhole) {
  // The raw size entries count, flag bits included: 10241 is read whole, 10242 is not.
  TempDir dir;
  for (uint32_t flag_bits : {1u, 2u}) {
    GorvelRawMovie m = SolidMovie();
    m.stored = {std::vector<uint8_t>(10240, 0)};
    std::vector<uint8_t> bytes = GorvelMovieBytes(m);
    // Offset 104 is the only frame's raw size entry, right after the header. OR-ing in 1 or 2
    // makes the raw total 10241 or 10242, while current_frame_size stays 10240, so the low bits
    // are dropped from the frame size.
    store_le32(bytes.data() + 104, 10240 | flag_bits);
    Opened o(WriteBytes(dir, "boundary.grv", bytes));
    ASSERT_NE(o.movie, nullptr);
    // Only the entry carrying flag bit 1 stays within the read-whole limit.
    EXPECT_EQ(bool(o.movie->flags & GorvWholeFile), flag_bits == 1) << flag_bits;
    EXPECT_EQ(o.movie->current_frame_size, 10240u);
    GorvDecodeFrame(o.movie);
    EXPECT_EQ(o.out, std::vector<uint8_t>(16, 0x2A));
  }
}

// Each damage is applied to a fresh copy of the good solid movie. The open must return null, leave
// no file open and end its trace with the case's message after the open line and the path.
TEST(GorvelOpen, RefusesDamagedMoviesWithTheirMessagesAndKeepsNothing) {
  // Keeps settings in memory so the Debug value set here touches no settings file; the reset makes
  // the next open read the value again.
  plat::SettingsUseMemory();
  plat::ProfileSetString("Gorvel", "Debug", "257");  // low byte 1
  GorvResetProcessState();
  GorvSetTraceSink(Capture);
  TempDir dir;
  const std::vector<uint8_t> good = GorvelMovieBytes(SolidMovie());
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  };
  // A wrong signature, zero frames, a cut header or size table, or a count or size reaching past
  // the file all give the same not-a-Gorvel message. Only trees that fit the file but end early
  // give the tree message. The values 0xFFFFFFFF and 0xFFFFFFF0 probe sizes near the 32-bit limit.
  const Case cases[] = {
      {"another signature", [](std::vector<uint8_t>& b) { b[3] = '3'; }, "Wasn't a Gorvel file\r\n"},
      {"a RIFF file", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "RIFF", 4); }, "Wasn't a Gorvel file\r\n"},
      {"no frames", [](std::vector<uint8_t>& b) { store_le32(b.data() + 12, 0); }, "Wasn't a Gorvel file\r\n"},
      {"header cut short", [](std::vector<uint8_t>& b) { b.resize(60); }, "Wasn't a Gorvel file\r\n"},
      {"tables cut short", [](std::vector<uint8_t>& b) { b.resize(106); }, "Wasn't a Gorvel file\r\n"},
      {"frame count past the file", [](std::vector<uint8_t>& b) { store_le32(b.data() + 12, 0xFFFFFFFF); },
       "Wasn't a Gorvel file\r\n"},
      {"packed trees past the file", [](std::vector<uint8_t>& b) { store_le32(b.data() + 52, 0xFFFFFFF0); },
       "Wasn't a Gorvel file\r\n"},
      {"a frame larger than the file", [](std::vector<uint8_t>& b) { store_le32(b.data() + 104, 0xFFFFFFFC); },
       "Wasn't a Gorvel file\r\n"},
      {"trees cut inside", [](std::vector<uint8_t>& b) { store_le32(b.data() + 52, 4); },
       "Couldn't read the Gorvel trees\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    g_traces.clear();
    const std::string path = WriteBytes(dir, "bad.grv", bytes);
    // Comparing the open-file count before and after shows whether the failed open closed what it
    // opened.
    const long files = plat::FileOpenCount();
    EXPECT_EQ(GorvOpen(path.c_str(), 0, 0), nullptr);
    EXPECT_EQ(plat::FileOpenCount(), files) << "the file was left open";
    // At least four pieces are expected: the open line, the path, something between them and the
    // message, with the failure message last.
    ASSERT_GE(g_traces.size(), 4u);
    EXPECT_EQ(g_traces[0], "GorvOpen - file: ");
    EXPECT_EQ(g_traces[1], path);
    EXPECT_EQ(g_traces.back(), c.message);
  }
  g_traces.clear();
  EXPECT_EQ(GorvOpen(dir.file("missing.grv").c_str(), 0, 0), nullptr);
  EXPECT_EQ(g_traces.back(), "Couldn't open the Gorvel file\r\n");
  // An invalid handle fails before anything is allocated.
  QELFile closed{};
  closed.handle = plat::kInvalidFile;
  g_traces.clear();
  EXPECT_EQ(GorvOpen(&closed, GorvOpenFileHandle, 0), nullptr);
  EXPECT_EQ(g_traces, std::vector<std::string>{"Couldn't open the Gorvel file\r\n"});

  // A good open and close trace their addresses; a low byte other than 1 traces nothing.
  g_traces.clear();
  // A good open and close give nine pieces. The fourth and fifth are the return label and the
  // movie's address in decimal; the seventh and eighth are the close label and the same address.
  GorvMovie* m = GorvOpen(WriteBytes(dir, "good.grv", good).c_str(), 0, 0);
  ASSERT_NE(m, nullptr);
  GorvClose(m);
  // The address is formed as a signed decimal number so it matches the traced text.
  const std::string address = std::to_string(int64_t(reinterpret_cast<intptr_t>(m)));
  ASSERT_EQ(g_traces.size(), 9u);
  EXPECT_EQ(g_traces[3], "GorvOpen returned: ");
  EXPECT_EQ(g_traces[4], address);
  EXPECT_EQ(g_traces[6], "GorvClose: ");
  EXPECT_EQ(g_traces[7], address);
  // Low byte 2 is not 1, so once the reset forces a re-read, tracing stays off.
  plat::ProfileSetString("Gorvel", "Debug", "2");
  GorvResetProcessState();
  g_traces.clear();
  GorvClose(GorvOpen(dir.file("good.grv").c_str(), 0, 0));
  EXPECT_TRUE(g_traces.empty());
  // Clears the sink, the setting read and the in-memory settings so later tests start unaffected.
  GorvSetTraceSink(nullptr);
  GorvResetProcessState();
  plat::SettingsUseDefaultFiles();
}

// --- Movies from the writer ----------------------------------------------------------------

// What the decoder leaves in a buffer of width x output rows after drawing `picture`.
void Draw(std::vector<uint8_t>* out, const std::vector<uint8_t>& picture, uint32_t w, uint32_t stored, uint32_t mode) {
  // Only whole 4x4 blocks are drawn: a 10x6 picture gives 8 columns and 4 rows, and the rest keeps
  // what the buffer held. Gap-line mode writes picture row r to output row 2r and leaves the odd
  // rows alone; double-line mode writes it to both 2r and 2r+1.
  for (uint32_t r = 0; r < stored / 4 * 4; ++r) {
    for (uint32_t c = 0; c < w / 4 * 4; ++c) {
      const uint8_t v = picture[size_t(r) * w + c];
      if (mode == GorvGapLines) {
        (*out)[size_t(2 * r) * w + c] = v;
      } else if (mode == GorvDoubleLines) {
        (*out)[size_t(2 * r) * w + c] = v;
        (*out)[size_t(2 * r + 1) * w + c] = v;
      } else {
        (*out)[size_t(r) * w + c] = v;
      }
    }
  }
}

// Three random pictures, each generated from the one before, are written under both signatures, in
// each line mode, with and without a ring frame. They are then decoded in playing order while Draw
// builds the expected buffer from the same 0xEE start.
TEST(GorvelMovie, WrittenMoviesDecodeToTheirPicturesInEveryModeAndOrder) {
  struct Case {
    const char* signature;
    uint32_t width, height, flags, padding;
  };
  const Case cases[] = {
      {"GRV2", 16, 8, 0, 0},
      {"GRV4", 16, 8, GorvRingFrame, 0},
      {"GRV4", 10, 6, GorvGapLines, 0},
      {"GRV2", 12, 8, GorvDoubleLines | GorvRingFrame, 0},
      {"GRV4", 8, 8, GorvGapLines | GorvDoubleLines, 0},
      // Trailing padding pushes the frame total past what is read whole.
      {"GRV4", 16, 12, GorvRingFrame, 4000},
      {"GRV2", 16, 8, GorvDoubleLines, 4000},
  };
  TempDir dir;
  Rng rng{std::mt19937(7)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " +
                 std::to_string(c.flags) + " padding " + std::to_string(c.padding));
    GorvelMovieSpec spec;
    spec.signature = c.signature;
    spec.width = c.width;
    spec.height = c.height;
    spec.flags = c.flags;
    // Sets flag bit 1 in every raw size entry, the bit that still allows whole-file reading in the
    // boundary test.
    spec.size_flag_bits = 1;
    const uint32_t frames = 3;
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t i = 0; i < frames; ++i)
      pictures.push_back(
          testing_support::GorvelMixedPicture(rng.engine, c.width, c.height, i ? &pictures.back() : nullptr));
    if (c.flags & GorvRingFrame) {
      // The ring frame leads from the last picture back to the first one.
      pictures.push_back(pictures[0]);
    }
    for (const auto& p : pictures) {
      GorvelFrame f;
      f.picture = p;
      f.padding = c.padding;
      spec.frames.push_back(f);
    }
    // Only frame 0 carries palette commands. The change is therefore reported on step 0 and never
    // again, also when the non-ring order returns to frame 0.
    spec.frames[0].palette_commands = {0x3F, 0x20, 0x00, 0xFF, 0xFE};
    const std::string path = dir.file("movie.grv");
    ASSERT_TRUE(WriteGorvelMovie(path, spec).ok);
    if (c.padding == 0)
      testing_support::WriteFuzzSeed("gorvel_movie_fuzz", "mixed" + std::to_string(c.flags),
                                     testing_support::ReadFileBytes(path));
    Opened o(path);
    ASSERT_NE(o.movie, nullptr);
    // A padding of 4000 bytes per frame is enough to leave whole-file mode, so those cases read
    // one frame at a time.
    EXPECT_EQ(bool(o.movie->flags & GorvWholeFile), c.padding == 0);
    const uint32_t mode = c.flags & (GorvGapLines | GorvDoubleLines);
    const bool line_mode = mode == GorvGapLines || mode == GorvDoubleLines;
    // A line mode doubles the header height, so the output buffer has rows for both the written
    // and the skipped or repeated lines.
    EXPECT_EQ(o.movie->header.height, line_mode ? 2 * c.height : c.height);
    std::vector<uint8_t> expected(o.out.size(), 0xEE);
    // With a ring frame, advancing after frame 3 goes to frame 1, because frame 3 already leads
    // back to the first picture; without one, frame 2 wraps to 0.
    const std::vector<uint32_t> order = (c.flags & GorvRingFrame) ? std::vector<uint32_t>{0, 1, 2, 3, 1, 2, 3, 1}
                                                                  : std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0};
    for (uint32_t step = 0; step < order.size(); ++step) {
      SCOPED_TRACE(step);
      ASSERT_EQ(o.movie->current_frame, order[step]);
      EXPECT_EQ(o.movie->palette_changed, step == 0 ? 1u : 0u);
      GorvDecodeFrame(o.movie);
      Draw(&expected, pictures[order[step]], c.width, c.height, line_mode ? mode : 0);
      ASSERT_EQ(o.out, expected);
      GorvAdvanceFrame(o.movie);
    }
    EXPECT_EQ(o.movie->palette[0], 255);
    EXPECT_EQ(o.movie->read_error, 0u);
  }
}

// The movie follows `prefix` bytes in a file the test opens itself. The reader must take the
// caller's position as the movie's start and leave the file open after GorvClose. Prefixes of
// 4095, 4096 and 5000 put the start just before, on and past a 4096-byte boundary.
TEST(GorvelMovie, AppendedMovieReadsThroughTheCallersFileAndLeavesItOpen) {
  TempDir dir;
  Rng rng{std::mt19937(3)};
  for (uint32_t prefix : {0u, 1u, 4095u, 4096u, 5000u}) {
    SCOPED_TRACE(prefix);
    GorvelMovieSpec spec;
    spec.width = spec.height = 8;
    spec.prefix = prefix;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 2; ++i) {
      pictures.push_back(testing_support::GorvelMixedPicture(rng.engine, 8, 8, nullptr));
      GorvelFrame f;
      f.picture = pictures.back();
      f.padding = 6000;
      spec.frames.push_back(f);
    }
    const std::string path = dir.file("appended.bin");
    ASSERT_TRUE(WriteGorvelMovie(path, spec).ok);
    QELFile* file = QELFileOpen(0, path.c_str(), kQELFileModeRead);
    ASSERT_NE(file, nullptr);
    QELFileSetPos(file, prefix);
    {
      Opened o(path, GorvOpenFileHandle, file);
      ASSERT_NE(o.movie, nullptr);
      // Two stored frames give two 4-byte size entries and two type bytes, the 10 bytes between
      // the 104-byte header and the packed trees.
      EXPECT_EQ(o.movie->frame0_position, prefix + 104 + 10 + o.movie->header.packed_tree_bytes);
      // Four steps through the two-frame movie cover two wraps back to frame 0.
      for (int k = 0; k < 4; ++k) {
        GorvDecodeFrame(o.movie);
        EXPECT_EQ(o.out, pictures[size_t(k % 2)]);
        GorvAdvanceFrame(o.movie);
      }
    }
    // Still the caller's, still open.
    uint8_t first = 0xFF;
    // Reading the first byte succeeds only if the movie's close left the caller's file open.
    QELFileSetPos(file, 0);
    EXPECT_EQ(QELFileGetNB(file, &first, 1), 1u);
    QELFileClose(file);
  }
}

// The file is cut 50 bytes into frame 3, yet the open still succeeds. Frames 0 to 2 decode and
// each delivers its 100 sound bytes, and read_error is set when advancing reaches the cut frame.
TEST(GorvelMovie, ReadErrorStopsDecodingButAdvanceStillCounts) {
  TempDir dir;
  Rng rng{std::mt19937(5)};
  GorvelMovieSpec spec;
  spec.width = spec.height = 8;
  spec.track_formats[0] = 22050;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 5; ++i) {
    pictures.push_back(testing_support::GorvelMixedPicture(rng.engine, 8, 8, nullptr));
    GorvelFrame f;
    f.picture = pictures.back();
    f.padding = 4000;
    f.audio[0] = GorvelAudio{std::vector<uint8_t>(100, uint8_t(i)), true, 0};
    spec.frames.push_back(f);
  }
  const std::string path = dir.file("cut.grv");
  const GorvelWritten w = WriteGorvelMovie(path, spec);
  ASSERT_TRUE(w.ok);
  std::vector<uint8_t> bytes = testing_support::ReadFileBytes(path);
  bytes.resize(size_t(w.frame_starts[3] + 50));
  WriteFileBytes(path, bytes);
  Opened o(path);
  ASSERT_NE(o.movie, nullptr);
  uint8_t sound[200];
  for (uint32_t k = 0; k < 3; ++k) {
    GorvDecodeFrame(o.movie);
    EXPECT_EQ(o.out, pictures[k]);
    EXPECT_EQ(GorvReadFrameAudio(0x2000, o.movie, sound, sizeof sound), 100u);
    GorvAdvanceFrame(o.movie);
  }
  EXPECT_EQ(o.movie->read_error, 1u);
  const std::vector<uint8_t> before = o.out;
  // Once read_error is set, decoding leaves the buffer as it was and the sound read delivers 0
  // bytes.
  GorvDecodeFrame(o.movie);
  EXPECT_EQ(o.out, before);
  EXPECT_EQ(GorvReadFrameAudio(0x2000, o.movie, sound, sizeof sound), 0u);
  // Advancing still adds one each time, to 6, beyond the last frame number 4, with no wrap.
  for (uint32_t k = 4; k < 7; ++k) {
    GorvAdvanceFrame(o.movie);
    EXPECT_EQ(o.movie->current_frame, k);
  }
}

// Only frame 1 sets a palette. Moving to frame 1 reports it, moving on to frame 2 reports nothing,
// and moving back to frame 0 blackens the palette and reports that change, since frame 0 does not
// set the palette itself.
TEST(GorvelMovie, RewindReportsThePaletteAgainWhenFrameZeroHasNone) {
  TempDir dir;
  GorvelMovieSpec spec;
  for (int i = 0; i < 3; ++i) {
    GorvelFrame f;
    f.picture = std::vector<uint8_t>(16, uint8_t(i));
    spec.frames.push_back(f);
  }
  spec.frames[1].palette_commands = {0x3F, 0x3F, 0x3F, 0xFF, 0xFE};
  const std::string path = dir.file("late_palette.grv");
  ASSERT_TRUE(WriteGorvelMovie(path, spec).ok);
  Opened o(path);
  ASSERT_NE(o.movie, nullptr);
  EXPECT_EQ(o.movie->palette_changed, 0u);
  GorvAdvanceFrame(o.movie);
  EXPECT_EQ(o.movie->palette_changed, 1u);
  GorvDecodeFrame(o.movie);
  GorvAdvanceFrame(o.movie);
  EXPECT_EQ(o.movie->palette_changed, 0u);
  GorvAdvanceFrame(o.movie);  // back to frame 0: black again, and the caller must hear of it
  EXPECT_EQ(o.movie->current_frame, 0u);
  EXPECT_EQ(o.movie->palette[0], 0);
  EXPECT_EQ(o.movie->palette_changed, 1u);
  // Preparing frame 0 again, with the palette black already, reports nothing.
  GorvDecodeFrame(o.movie);
  GorvSeekCurrentFrame(o.movie);
  GorvPrepareFrame(o.movie);
  EXPECT_EQ(o.movie->palette_changed, 0u);
}

// --- Sound -------------------------------------------------------------------------------------

std::vector<uint8_t> RandomPcm(Rng& rng, size_t bytes, bool smooth) {
  // Smooth data starts at 128 and moves each byte by -3 to 3 from the last, giving small
  // differences; otherwise each step is random and wraps modulo 256.
  std::vector<uint8_t> p(bytes);
  uint8_t v = 128;
  for (auto& b : p) {
    v = uint8_t(v + (smooth ? int(rng() % 7) - 3 : int(rng())));
    b = v;
  }
  return p;
}

// Seven tracks cover raw sound, the four delta layouts and two transform kinds, and every frame
// has a chunk on every track except track 2 in frame 1. `frame_bytes` is the size of one sample
// frame; 0 marks a transform track, which is given silent blocks instead of PCM.
TEST(GorvelSound, EveryChunkKindDeliversWhatWasWrittenWithinTheCapacity) {
  struct Track {
    const char* name;
    uint32_t format;
    uint32_t frame_bytes;
  };
  const Track tracks[] = {
      {"raw 8-bit mono", 11025, 1},
      {"delta 8-bit mono", 0x80000000 | 11025, 1},
      {"delta 16-bit mono", 0xA0000000 | 22050, 2},
      {"delta 8-bit stereo", 0x90000000 | 22050, 2},
      {"delta 16-bit stereo", 0xB0000000 | 44100, 4},
      {"transform DCT mono at a rate above 16 bits", 0xA4000000 | 70000, 0},
      {"transform real DFT stereo", 0xB8000000 | 22050, 0},
  };
  TempDir dir;
  Rng rng{std::mt19937(11)};
  GorvelMovieSpec spec;
  spec.width = spec.height = 4;
  for (uint32_t t = 0; t < 7; ++t) spec.track_formats[t] = tracks[t].format;
  std::vector<std::array<std::vector<uint8_t>, 7>> sent;
  for (int i = 0; i < 3; ++i) {
    GorvelFrame f;
    f.picture = std::vector<uint8_t>(16, 1);
    std::array<std::vector<uint8_t>, 7> pcm;
    for (uint32_t t = 0; t < 7; ++t) {
      if (i == 1 && t == 2) continue;  // no chunk for this track in this frame
      GorvelAudio a;
      if (tracks[t].frame_bytes) {
        // Between 1 and 300 whole sample frames; even tracks get smooth data and odd tracks random
        // data.
        a.pcm = RandomPcm(rng, tracks[t].frame_bytes * (1 + rng() % 300), t % 2 == 0);
        // A delta chunk of a single sample frame carries no differences.
        if (i == 2 && t == 1) a.pcm.resize(1);
      } else {
        a.silent_blocks = 2;
      }
      pcm[t] = a.pcm;
      f.audio[t] = a;
    }
    sent.push_back(pcm);
    spec.frames.push_back(f);
  }
  const std::string path = dir.file("sound.grv");
  ASSERT_TRUE(WriteGorvelMovie(path, spec).ok);
  testing_support::WriteFuzzSeed("gorvel_movie_fuzz", "sound", testing_support::ReadFileBytes(path));
  Opened o(path);
  ASSERT_NE(o.movie, nullptr);
  for (int i = 0; i < 3; ++i) {
    for (uint32_t t = 0; t < 7; ++t) {
      SCOPED_TRACE(std::string(tracks[t].name) + " frame " + std::to_string(i));
      std::vector<uint8_t> out(20000, 0xEE);
      // The bound from GorvFrameAudioBytes must cover what a destination of 20000 bytes receives.
      const uint32_t bound = GorvFrameAudioBytes(0x2000u << t, o.movie);
      const uint32_t n = GorvReadFrameAudio(0x2000u << t, o.movie, out.data(), out.size());
      EXPECT_LE(n, bound);
      if (i == 1 && t == 2) {
        EXPECT_EQ(n, 0u);
        continue;
      }
      if (tracks[t].frame_bytes) {
        ASSERT_EQ(n, sent[size_t(i)][t].size());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, sent[size_t(i)][t].begin()));
      } else {
        // Blocks of 2048 samples (70000 Hz mono) or 1024 sample pairs (22050 Hz stereo):
        // 4096 bytes each, less the 256 held back for the cross-fade. A rate cut to 16 bits
        // would give blocks of 512 samples at 70000 Hz.
        const uint32_t per_block = 3840;
        EXPECT_EQ(n, 2 * per_block);
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + n, [](uint8_t b) { return b == 0; }));
      }
      // The byte after the last delivered one must keep its 0xEE fill.
      EXPECT_EQ(out[n], 0xEE);
      // A smaller destination is filled to its end and no further.
      if (n > 2) {
        // A capacity of n/2 must be filled exactly, and the eight bytes past it must stay
        // untouched.
        std::vector<uint8_t> small(n / 2 + 8, 0xEE);
        EXPECT_EQ(GorvReadFrameAudio(0x2000u << t, o.movie, small.data(), n / 2), n / 2);
        for (size_t k = n / 2; k < small.size(); ++k) ASSERT_EQ(small[k], 0xEE);
      }
    }
    // The lowest track bit counts; bits outside the tracks give nothing.
    std::vector<uint8_t> a(20000), b(20000);
    // 0x4000 is track 1 and 0x10000 is track 3, so the lowest bit selects track 1. 0x1000 lies
    // below track 0, and 0x100000 would be track 7, past the seven tracks.
    const uint32_t got = GorvReadFrameAudio(0x4000 | 0x10000, o.movie, a.data(), a.size());
    EXPECT_EQ(got, GorvReadFrameAudio(0x4000, o.movie, b.data(), b.size()));
    EXPECT_EQ(GorvReadFrameAudio(0x1000, o.movie, a.data(), a.size()), 0u);
    EXPECT_EQ(GorvReadFrameAudio(0x100000, o.movie, a.data(), a.size()), 0u);
    GorvAdvanceFrame(o.movie);
  }
}

// A one-frame movie with one chunk for track 0 of `format`, the chunk's bytes given.
std::vector<uint8_t> OneChunkMovie(uint32_t format, const std::vector<uint8_t>& chunk) {
  // The frame is padded with zeros to a multiple of 4 bytes, so a 9-byte chunk becomes 12. The
  // type marks only a track-0 sound chunk, and whatever follows the chunk is drawn as video.
  GorvelRawMovie m = SolidMovie();
  m.track_formats[0] = format;
  m.types = {GorvFrameAudio(0)};
  std::vector<uint8_t> frame = chunk;
  frame.resize((frame.size() + 3) / 4 * 4);
  m.stored = {frame};
  return GorvelMovieBytes(m);
}

// A chunk starts with its length in bytes, the length word included, so 4 is empty but whole.
// Lengths 0, 2 and 3, or one running past the frame, damage the frame and cost it its video, as
// the video column shows. Compressed chunks add a decoded-size word; sizes 0 and all ones deliver
// nothing. A chunk with no sound fills its decoded size with silence, 0x80 for 8-bit and 0 for
// 16-bit samples.
TEST(GorvelSound, DamagedOrEmptyChunksDeliverNothingOrSilence) {
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> chunk;
    uint32_t expected;
    int fill;  // the byte every delivered byte has, or -1
    bool video;
  };
  const Case cases[] = {
      {"raw chunk of length 4", 11025, {4, 0, 0, 0}, 0, -1, true},
      {"raw chunk of length 0", 11025, {0, 0, 0, 0}, 0, -1, false},
      {"raw chunk of length 2", 11025, {2, 0, 0, 0}, 0, -1, false},
      {"raw chunk of length 3", 11025, {3, 0, 0, 0}, 0, -1, false},
      {"raw chunk past the frame", 11025, {0xFF, 0, 0, 0, 1, 2, 3, 4}, 0, -1, false},
      {"missing track", 0, {8, 0, 0, 0, 9, 9, 9, 9}, 0, -1, true},
      {"compressed chunk shorter than its two words", 0x80002B11, {4, 0, 0, 0}, 0, -1, false},
      {"decoded size 0", 0x80002B11, {9, 0, 0, 0, 0, 0, 0, 0, 0xD9}, 0, -1, true},
      {"decoded size all ones", 0x80002B11, {9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xD9}, 0, -1, true},
      {"no sound in an 8-bit chunk", 0x80002B11, {9, 0, 0, 0, 40, 0, 0, 0, 0x00}, 40, 0x80, true},
      {"no sound in a 16-bit chunk", 0xA0002B11, {9, 0, 0, 0, 40, 0, 0, 0, 0x00}, 40, 0x00, true},
      {"the delta chunk of a hand-made example",
       0x80002B11,
       {16, 0, 0, 0, 3, 0, 0, 0, 0xD9, 0x00, 0x02, 0xFA, 0x02, 0, 0, 0},
       3,
       -1,
       true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(WriteBytes(dir, "chunk.grv", OneChunkMovie(c.format, c.chunk)));
    ASSERT_NE(o.movie, nullptr);
    std::vector<uint8_t> out(64, 0x55);
    // A capacity of 48 exceeds every expected count, so no delivery is cut short.
    EXPECT_EQ(GorvReadFrameAudio(0x2000, o.movie, out.data(), 48), c.expected);
    if (c.fill >= 0) {
      for (uint32_t k = 0; k < c.expected; ++k) ASSERT_EQ(out[k], c.fill);
    }
    // The byte just past the delivered ones must keep its 0x55.
    EXPECT_EQ(out[c.expected], 0x55);
    GorvDecodeFrame(o.movie);
    EXPECT_EQ(o.out == std::vector<uint8_t>(16, 0x2A), c.video);
  }
  // The hand-made delta chunk again, into a destination of exactly its three decoded bytes.
  Opened o(WriteBytes(dir, "b1.grv", OneChunkMovie(0x80002B11, cases[11].chunk)));
  uint8_t out[3];
  ASSERT_EQ(GorvReadFrameAudio(0x2000, o.movie, out, 3), 3u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xFA, 0xFD, 0x01}));
}

// The palette chunk's first byte counts 4-byte words. 2 gives the 8 bytes the frame holds; 0 and
// 200 give lengths the frame cannot hold, which damages the frame, so neither the palette nor the
// picture changes.
TEST(GorvelMovie, DamagedPaletteChunksLeaveThePaletteAndPictureAlone) {
  TempDir dir;
  for (uint8_t words : {uint8_t(0), uint8_t(2), uint8_t(200)}) {
    GorvelRawMovie m = SolidMovie();
    m.types = {GorvFramePalette};
    // Length 8 is whole; 0 and 800 bytes are not.
    m.stored = {{words, 0x3F, 0x20, 0x00, 0xFF, 0xFE, 0, 0}};
    Opened o(WriteBytes(dir, "pal.grv", GorvelMovieBytes(m)));
    ASSERT_NE(o.movie, nullptr);
    GorvDecodeFrame(o.movie);
    const bool whole = words == 2;
    EXPECT_EQ(o.movie->palette_changed, whole ? 1u : 0u) << int(words);
    EXPECT_EQ(o.movie->palette[0], whole ? 255 : 0) << int(words);
    EXPECT_EQ(o.out == std::vector<uint8_t>(16, 0x2A), whole) << int(words);
  }
}

// The 8x8 picture goes to (2, 1) in 6 rows of pitch 12. Rows 1 to 5 leave room for only one 4-row
// block row, so rows 1 to 4 and columns 2 to 9 get 7 and every other byte keeps 0xEE.
TEST(GorvelMovie, OutputBufferGeometryIsCutToTheBuffer) {
  TempDir dir;
  GorvelMovieSpec spec;
  spec.width = 8;
  spec.height = 8;
  GorvelFrame f;
  f.picture = std::vector<uint8_t>(64, 7);
  spec.frames.push_back(f);
  const std::string path = dir.file("geometry.grv");
  ASSERT_TRUE(WriteGorvelMovie(path, spec).ok);
  GorvMovie* m = GorvOpen(path.c_str(), 0, 0);
  ASSERT_NE(m, nullptr);
  // A buffer of 6 rows at (2, 1) with pitch 12: one block row fits below row 1.
  std::vector<uint8_t> out(12 * 6, 0xEE);
  GorvSetOutputBuffer(m, 2, 1, 12, 6, out.data(), 0);
  GorvDecodeFrame(m);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 12; ++x)
      EXPECT_EQ(out[y * 12 + x], (y >= 1 && y < 5 && x >= 2 && x < 10) ? 7 : 0xEE) << x << "," << y;
  GorvSetOutputBuffer(m, 0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(m->output, nullptr);
  GorvClose(m);
}

}  // namespace
