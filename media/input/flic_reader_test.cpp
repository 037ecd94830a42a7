/*
 * Tests for the FLIC reader and its chunk decoder. Most tests build FLIC files with the testing
 * helpers, write them to a temporary directory, open them with QELFlicOpen and decode frames into
 * a buffer first filled with 0xEE. They then check the visible picture, the padding, the result
 * codes (1 for a frame, 2 for a frame that carried a palette) and the record fields. The damage
 * tests also call FlicDecodeFrameData directly, on blocks of exactly the data's size and canvases
 * with room around the picture, to show that reads stay inside the data and writes stay inside the
 * picture. Many cases are also written out as seeds for the file fuzzer.
 */
#include "media/input/flic_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/input/flic_chunks.h"
#include "testing/flic_files.h"
#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"

namespace {

using testing_support::FlicBytes;
using testing_support::FlicChunkBytes;
using testing_support::FlicFileBytes;
using testing_support::FlicFrameBytes;
using testing_support::FlicPaletteData;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }
// Joins the parts in order, so byte layouts can be written as rows of a picture or as fields of a
// chunk.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One frame of one chunk.
FlicFrameBytes Frame(uint16_t type, Bytes data) { return FlicFrameBytes{{FlicChunkBytes{type, std::move(data)}}}; }
// One frame of several chunks, decoded in the order given; an empty list makes a frame with no
// chunks.
FlicFrameBytes Frame(std::vector<FlicChunkBytes> chunks) { return FlicFrameBytes{std::move(chunks)}; }

// A chunk as it stands in a frame's data.
Bytes Chunk(uint16_t type, const Bytes& data, int64_t size = -1) {
  // The default size is the 6-byte chunk header plus the data, so Chunk(kFlicBlack, {}) states 6.
  // A size given explicitly may disagree with the data, such as 0 or 5, which are below the
  // header, or 7, which runs past a block holding only 6.
  const uint32_t s = uint32_t(size < 0 ? 6 + data.size() : size_t(size));
  // The size is little-endian 32-bit at offset 0 and the type 16-bit at offset 4, the places
  // FlicDecodeFrameData reads with load_le32 and load_le16.
  Bytes out = {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24), uint8_t(type), uint8_t(type >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// An open reader with a buffer of the size it asks for, first filled with 0xEE so that
// anything the reader leaves alone shows.
struct Reader {
  QELFlic* f = nullptr;
  Bytes buffer;
  explicit Reader(const std::string& path) {
    f = QELFlicOpen(path.c_str());
    // The buffer is sized pitch times padded height, the region QELFlicGetNext clears on a first
    // frame. When the open fails, the buffer stays empty and the tests stop at their ASSERT on f.
    if (f) buffer.assign(size_t(f->pitch) * f->padded_height, 0xEE);
  }
  // QELFlicClose returns at once on null, so a reader whose open failed is torn down without harm.
  ~Reader() { QELFlicClose(f); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  uint32_t Next() { return QELFlicGetNext(f, buffer.data()); }
  // The picture without its padding.
  Bytes Picture() const {
    Bytes out;
    for (uint32_t y = 0; y < f->height; ++y)
      out.insert(out.end(), buffer.begin() + long(y * f->pitch), buffer.begin() + long(y * f->pitch + f->width));
    return out;
  }
};

std::string Write(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir.file(name);
  WriteFileBytes(path, bytes);
  return path;
}

// Fields other than magic, size and frames keep the defaults of FlicFileBytes; tests set speed,
// creator, depth, first_frame or frame_count afterwards where they matter.
FlicFileBytes File(uint16_t magic, uint16_t width, uint16_t height, std::vector<FlicFrameBytes> frames) {
  FlicFileBytes f;
  f.magic = magic;
  f.width = width;
  f.height = height;
  f.frames = std::move(frames);
  return f;
}

// FlicRateCode traced for some rows. An FLC speed of 40 gives -100 * 40 = -4000. For an FLI speed
// of 5, 5 * 100000 / 70 = 7142 in integer division, so the code is -7142. A creator of -3399 gives
// -3399 / -100 = 33 with truncation, which matches speed 33, so -3399 is kept; -3400 gives 34 and
// falls back to -3300. INT32_MIN is divided in 64 bits, so negating it cannot overflow.
TEST(FlicReaderOpen, RateCodeComesFromTheSpeedAndAMatchingCreatorField) {
  struct Row {
    uint16_t magic;
    uint32_t speed;
    int32_t creator;
    int32_t rate_code;
  } rows[] = {
      {kFlcMagic, 40, 0, -4000},          // 25 frames a second
      {kFlcMagic, 0, 0, -20000},          // no speed: 200 ms
      {kFlcMagic, 30001, 0, -20000},      // beyond 30 s: 200 ms
      {kFlcMagic, 30000, 0, -3000000},    // 30 s is taken
      {kFlcMagic, 33, -3333, -3333},      // 30 frames a second, kept exactly
      {kFlcMagic, 33, -3399, -3399},      // still 33 whole milliseconds
      {kFlcMagic, 33, -3400, -3300},      // 34 ms in the creator field: not this speed's
      {kFlcMagic, 33, 3333, -3300},       // a positive creator is a program's mark
      {kFlcMagic, 0, -20000, -20000},     // matches the 200 ms a speed of 0 stands for
      {kFlcMagic, 33, INT32_MIN, -3300},  // far off, and no overflow
      {kFliMagic, 5, 0, -7142},           // 5/70 s: 14 frames a second
      {kFliMagic, 0, 0, -20000},          // no speed: 200 ms
      {kFliMagic, 70, -3333, -100000},    // an FLI keeps no creator code
      {kFliMagic, 0x10005, 0, -7142},     // an FLI's speed field is 16 bits wide
  };
  TempDir dir;
  for (const Row& r : rows) {
    FlicFileBytes layout = File(r.magic, 4, 2, {Frame(kFlicBlack, {})});
    layout.speed = r.speed;
    layout.creator = r.creator;
    Bytes bytes = FlicBytes(layout);
    if (r.magic == kFliMagic) {
      // Bytes 18 and 19 are the upper half of the 32-bit speed field at offset 16. An FLI reads
      // only the low 16 bits, so 0x10005 must still act as 5.
      bytes[18] = uint8_t(r.speed >> 16);  // what follows an FLI's 16-bit speed
      bytes[19] = uint8_t(r.speed >> 24);
    }
    Reader rd(Write(dir, "rate.flc", bytes));
    ASSERT_NE(rd.f, nullptr);
    EXPECT_EQ(rd.f->rate_code, r.rate_code) << r.magic << " speed " << r.speed << " creator " << r.creator;
    EXPECT_EQ(FlicRateCode(r.magic, r.speed, r.creator), r.rate_code);
  }
  // The frame times the rate codes stand for.
  EXPECT_EQ(MakeFrameRate(-4000), 4000u);
  // With the rate code -7142, 100000 / 7142 = 14 in integer division, which gives the 14 frames a
  // second of the FLI row.
  EXPECT_EQ(100000 / MakeFrameRate(FlicRateCode(kFliMagic, 5, 0)), 14u);
}

// RoundUp4 maps 13 to (13 + 3) & ~3 = 16 and 7 to 8. The palette reads all zero because
// QELFlicOpen clears the whole record before filling it.
TEST(FlicReaderOpen, RecordTakesTheHeaderFields) {
  TempDir dir;
  FlicFileBytes layout = File(kFlcMagic, 13, 7, {Frame(kFlicBlack, {}), Frame(kFlicBlack, {})});
  layout.first_frame = 128;
  const Bytes bytes = FlicBytes(layout);
  Reader rd(Write(dir, "fields.flc", bytes));
  ASSERT_NE(rd.f, nullptr);
  EXPECT_EQ(rd.f->file_size, bytes.size());
  EXPECT_EQ(rd.f->width, 13u);
  EXPECT_EQ(rd.f->height, 7u);
  EXPECT_EQ(rd.f->pitch, 16u);
  EXPECT_EQ(rd.f->padded_height, 8u);
  EXPECT_EQ(rd.f->frame_count, 2u);
  EXPECT_EQ(rd.f->frames_read, 0u);
  EXPECT_EQ(rd.f->first_frame_offset, 128u);
  EXPECT_EQ(Bytes(rd.f->palette, rd.f->palette + 768), Bytes(768, 0));
  EXPECT_EQ(QELFlicGetPalette(rd.f), rd.f->palette);
}

// Open accepts only magic 0xAF11 or 0xAF12, width and height from 1 to 8192, and depth 8. A file
// cut to the 128-byte header opens although it holds no frame. At 127 bytes the short read leaves
// the magic 0, so the open is refused.
TEST(FlicReaderOpen, RefusesWhatIsNotAnEightBitFlicOfATakenSize) {
  struct Row {
    const char* what;
    uint16_t magic, width, height, depth;
    size_t cut;  // bytes of the file kept; 0: all
    bool opens;
  } rows[] = {
      {"FLC", kFlcMagic, 320, 200, 8, 0, true},           {"FLI", kFliMagic, 320, 200, 8, 0, true},
      {"largest FLC", kFlcMagic, 8192, 8192, 8, 0, true}, {"largest FLI", kFliMagic, 8192, 1, 8, 0, true},
      {"header alone", kFlcMagic, 4, 4, 8, 128, true},    {"short header", kFlcMagic, 4, 4, 8, 127, false},
      {"other magic", 0xAF13, 4, 4, 8, 0, false},         {"FLX magic", 0xAF44, 4, 4, 8, 0, false},
      {"FLC too wide", kFlcMagic, 8193, 4, 8, 0, false},  {"FLC too high", kFlcMagic, 4, 8193, 8, 0, false},
      {"FLI too wide", kFliMagic, 8193, 4, 8, 0, false},  {"FLI too high", kFliMagic, 4, 8193, 8, 0, false},
      {"no width", kFlcMagic, 0, 4, 8, 0, false},         {"no height", kFliMagic, 4, 0, 8, 0, false},
      {"FLC 16-bit", kFlcMagic, 4, 4, 16, 0, false},      {"FLI depth 0", kFliMagic, 4, 4, 0, 0, false},
  };
  TempDir dir;
  for (const Row& r : rows) {
    FlicFileBytes layout = File(r.magic, r.width, r.height, {Frame(kFlicBlack, {})});
    layout.depth = r.depth;
    Bytes bytes = FlicBytes(layout);
    if (r.cut) bytes.resize(r.cut);
    // Each row writes the same name, so every row opens only its own bytes.
    QELFlic* f = QELFlicOpen(Write(dir, "open.flc", bytes).c_str());
    EXPECT_EQ(f != nullptr, r.opens) << r.what;
    QELFlicClose(f);
  }
  EXPECT_EQ(QELFlicOpen(dir.file("missing.flc").c_str()), nullptr);
  EXPECT_EQ(QELFlicOpen(nullptr), nullptr);
}

// A name without an extension tries .flc before .fli, so "both" opens the FLC, which is 6 wide. A
// name with an extension is opened as given, even when it is not .flc or .fli, as with plain.dat.
TEST(FlicReaderOpen, NameWithoutExtensionTriesFlcThenFli) {
  TempDir dir;
  const Bytes fli = FlicBytes(File(kFliMagic, 4, 2, {Frame(kFlicBlack, {})}));
  const Bytes flc = FlicBytes(File(kFlcMagic, 6, 2, {Frame(kFlicBlack, {})}));
  Write(dir, "only.fli", fli);
  Write(dir, "both.fli", fli);
  Write(dir, "both.flc", flc);
  Write(dir, "plain.dat", flc);
  struct Row {
    std::string asked, opened;
    uint32_t width;
  } rows[] = {
      {"only", "only.fli", 4},
      {"both", "both.flc", 6},
      {"both.fli", "both.fli", 4},
      {"plain.dat", "plain.dat", 6},
  };
  for (const Row& r : rows) {
    QELFlic* f = QELFlicOpen(dir.file(r.asked).c_str());
    ASSERT_NE(f, nullptr) << r.asked;
    EXPECT_EQ(f->width, r.width) << r.asked;
    // The name is expected both as the return value and in the destination the caller passes.
    char copy[260] = {};
    EXPECT_EQ(std::string(QELFlicGetName(f, copy)), dir.file(r.opened));
    EXPECT_EQ(std::string(copy), dir.file(r.opened));
    EXPECT_NE(QELFlicGetName(f, nullptr), nullptr);
    QELFlicClose(f);
  }
  // A name with an extension is taken as it is.
  EXPECT_EQ(QELFlicOpen(dir.file("only.flc").c_str()), nullptr);
  // "plain" has no extension, so only plain.flc and plain.fli are tried, and neither exists.
  EXPECT_EQ(QELFlicOpen(dir.file("plain").c_str()), nullptr);
  // Nothing answers without a reader.
  EXPECT_EQ(QELFlicGetName(nullptr, nullptr), nullptr);
  EXPECT_EQ(QELFlicGetPalette(nullptr), nullptr);
  // Both reading routines return 0 on a null record before they touch the buffer, so a null buffer
  // is never used here.
  EXPECT_EQ(QELFlicGetNext(nullptr, nullptr), 0u);
  EXPECT_EQ(QELFlicGoto(nullptr, 1, nullptr), 0u);
  QELFlicClose(nullptr);
}

// 6 x 3 frames: a base frame of 1s, then the chunk under test.
const Bytes kOnes = Repeat(18, 1);

// One file decoded frame by frame in both formats: the picture after the last frame, and the
// result of that last call.
struct ChunkCase {
  const char* what;
  uint16_t width, height;
  std::vector<FlicFrameBytes> frames;
  Bytes picture;  // after the last frame
  uint32_t result;
};

std::vector<ChunkCase> ChunkCases() {
  // The word delta cases traced. 0xFFFF is of kind 11 and skips 0x10000 - 0xFFFF = 1 line; the
  // packet count 1 then takes skip 2 and count 1, which puts the pair AA BB at x 2 and 3. The next
  // line takes skip 0 and count -3, which repeats the pair CC DD three times. In the odd-width
  // case, 0x8077 sets the last pixel to 0x77 at x = width - 1 = 4, after the pair AA BB is drawn
  // at x 0.
  return {
      {"raw copy",
       6,
       3,
       {Frame(kFlicCopy, Cat({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}}))},
       Cat({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}}),
       1},
      {"black", 6, 3, {Frame(kFlicCopy, kOnes), Frame(kFlicBlack, {})}, Repeat(18, 0), 1},
      {"byte runs: the leading byte is not used",
       6,
       3,
       {Frame(kFlicByteRun, {0x77, 3, 5, 0xFD, 1, 2, 3, /**/ 0, 6, 9, /**/ 0xFF, 0xFE, 7, 8, 4, 4})},
       Cat({{5, 5, 5, 1, 2, 3}, {9, 9, 9, 9, 9, 9}, {7, 8, 4, 4, 4, 4}}),
       1},
      {"line delta: literal, run and an untouched line",
       6,
       3,
       {Frame(kFlicCopy, kOnes),
        Frame(kFlicLineDelta, {1, 0, 2, 0, /* line 1 */ 2, 1, 2, 0xAA, 0xBB, 1, 0xFE, 0xCC, /* line 2 */ 0})},
       Cat({{1, 1, 1, 1, 1, 1}, {1, 0xAA, 0xBB, 1, 0xCC, 0xCC}, {1, 1, 1, 1, 1, 1}}),
       1},
      {"word delta: line skip, literal pairs and a repeated pair",
       6,
       3,
       {Frame(kFlicCopy, kOnes), Frame(kFlicWordDelta, {2, 0, /* skip 1 line */ 0xFF, 0xFF, 1, 0, 2, 1, 0xAA, 0xBB,
                                                        /* */ 1, 0, 0, 0xFD, 0xCC, 0xDD})},
       Cat({{1, 1, 1, 1, 1, 1}, {1, 1, 0xAA, 0xBB, 1, 1}, {0xCC, 0xDD, 0xCC, 0xDD, 0xCC, 0xDD}}),
       1},
      {"word delta: the last pixel of an odd line",
       5,
       2,
       {Frame(kFlicCopy, Repeat(10, 1)), Frame(kFlicWordDelta, {1, 0, 0x77, 0x80, 1, 0, 0, 1, 0xAA, 0xBB})},
       Cat({{0xAA, 0xBB, 1, 1, 0x77}, {1, 1, 1, 1, 1}}),
       1},
      {"a palette chunk makes the result 2",
       6,
       3,
       {Frame(
           {FlicChunkBytes{kFlicColor256, FlicPaletteData({{1, 1, {10, 20, 30}}})}, FlicChunkBytes{kFlicCopy, kOnes}})},
       kOnes,
       2},
      {"unknown chunk passed over",
       6,
       3,
       {Frame({FlicChunkBytes{18, Repeat(40, 0x55)}, FlicChunkBytes{kFlicCopy, kOnes}})},
       kOnes,
       1},
      {"no chunks", 6, 3, {Frame(kFlicCopy, kOnes), Frame({})}, kOnes, 1},
  };
}

TEST(FlicReaderFrames, EveryChunkKindDecodesInBothFormats) {
  TempDir dir;
  for (const uint16_t magic : {kFliMagic, kFlcMagic}) {
    for (const ChunkCase& c : ChunkCases()) {
      const Bytes bytes = FlicBytes(File(magic, c.width, c.height, c.frames));
      testing_support::WriteFuzzSeed("flic_file_fuzz", std::string(magic == kFliMagic ? "fli " : "flc ") + c.what,
                                     bytes);
      Reader rd(Write(dir, "chunks.flc", bytes));
      ASSERT_NE(rd.f, nullptr) << c.what;
      uint32_t result = 0;
      // Only the last frame's result is kept; it is 2 only where that frame carries a palette
      // chunk.
      for (size_t i = 0; i < c.frames.size(); ++i) result = rd.Next();
      EXPECT_EQ(rd.Picture(), c.picture) << c.what;
      EXPECT_EQ(result, c.result) << c.what;
      EXPECT_EQ(rd.f->frames_read, c.frames.size()) << c.what;
    }
  }
}

// Palette data is given as skip, count and triples. "Skips add up": skip 1 and count 1 set entry
// 1, leaving the index at 2; skip 2 moves it to 4, and count 2 sets entries 4 and 5. Six-bit
// channels keep their low 6 bits and are multiplied by 4: 63 becomes 252, 64 becomes 0, and 255
// becomes 63 * 4 = 252.
TEST(FlicReaderFrames, PalettePacketsSkipAndCountAndSixBitValuesAreWidened) {
  struct Row {
    const char* what;
    uint16_t type;
    Bytes data;
    std::vector<std::pair<int, std::vector<uint8_t>>> entries;  // index, red, green, blue
  } rows[] = {
      {"skips add up",
       kFlicColor256,
       FlicPaletteData({{1, 1, {10, 20, 30}}, {2, 2, {1, 2, 3, 4, 5, 6}}}),
       {{0, {0, 0, 0}}, {1, {10, 20, 30}}, {2, {0, 0, 0}}, {4, {1, 2, 3}}, {5, {4, 5, 6}}, {6, {0, 0, 0}}}},
      {"count 0 is 256",
       kFlicColor256,
       FlicPaletteData({{0, 0,
                         [] {
                           Bytes v;
                           // Entry i / 3 gets its own index in all three channels, so entry 128
                           // reads 128, 128, 128.
                           for (int i = 0; i < 768; ++i) v.push_back(uint8_t(i / 3));
                           return v;
                         }()}}),
       {{0, {0, 0, 0}}, {128, {128, 128, 128}}, {255, {255, 255, 255}}}},
      {"six-bit values", kFlicColor64, FlicPaletteData({{3, 1, {63, 64, 255}}}), {{3, {252, 0, 252}}}},
  };
  TempDir dir;
  for (const Row& r : rows) {
    Reader rd(Write(dir, "palette.flc", FlicBytes(File(kFlcMagic, 4, 2, {Frame(r.type, r.data)}))));
    ASSERT_NE(rd.f, nullptr);
    EXPECT_EQ(rd.Next(), 2u) << r.what;
    for (const auto& [index, rgb] : r.entries)
      EXPECT_EQ(Bytes(rd.f->palette + 3 * index, rd.f->palette + 3 * index + 3), rgb) << r.what << " entry " << index;
  }
}

// A 13 x 7 picture lives in a 16 x 8 buffer. The first frame clears the buffer and then clears
// columns 13 to 15 and row 7 again after decoding, so the 0xEE fill must not show there.
TEST(FlicReaderFrames, PaddingColumnsAndRowsReadZero) {
  TempDir dir;
  Bytes pixels;
  for (int i = 0; i < 13 * 7; ++i) pixels.push_back(uint8_t(1 + i));
  Reader rd(Write(dir, "odd.flc", FlicBytes(File(kFlcMagic, 13, 7, {Frame(kFlicCopy, pixels)}))));
  ASSERT_NE(rd.f, nullptr);
  ASSERT_EQ(rd.buffer.size(), 16u * 8u);
  EXPECT_EQ(rd.Next(), 1u);
  EXPECT_EQ(rd.Picture(), pixels);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = (y < 7 ? 13 : 0); x < 16; ++x) EXPECT_EQ(rd.buffer[y * 16 + x], 0) << x << "," << y;
}

// Frame 1 draws only its first line, so a buffer that was not cleared shows through; frame 2
// fills everything; the ring frame would show 9s.
std::vector<FlicFrameBytes> LoopFrames() {
  return {Frame({FlicChunkBytes{kFlicColor256, FlicPaletteData({{0, 1, {1, 2, 3}}})},
                 FlicChunkBytes{kFlicLineDelta, {0, 0, 1, 0, 1, 0, 0xFA, 5}}}),
          Frame(kFlicCopy, Repeat(18, 7)), Frame(kFlicCopy, Repeat(18, 9))};
}
const Bytes kFirstOfLoop = Cat({Repeat(6, 5), Repeat(12, 0)});

TEST(FlicReaderFrames, AfterTheLastFrameTheFirstComesAgainPastTheRingFrame) {
  TempDir dir;
  FlicFileBytes layout = File(kFlcMagic, 6, 3, LoopFrames());
  // A frame count of 2 makes the third frame, the 9s, the ring frame, which the reader never
  // decodes.
  layout.frame_count = 2;
  Reader rd(Write(dir, "loop.flc", FlicBytes(layout)));
  ASSERT_NE(rd.f, nullptr);
  EXPECT_EQ(rd.Next(), 2u);
  EXPECT_EQ(rd.Picture(), kFirstOfLoop);
  EXPECT_EQ(rd.Next(), 1u);
  EXPECT_EQ(rd.Picture(), Repeat(18, 7));
  EXPECT_EQ(rd.Next(), 2u);
  EXPECT_EQ(rd.Picture(), kFirstOfLoop);
  // The third call found frames_read equal to frame_count 2, restarted at the first frame and
  // counted it as 1.
  EXPECT_EQ(rd.f->frames_read, 1u);
}

TEST(FlicReaderFrames, GotoRewindsAndDecodesUpToTheFrame) {
  TempDir dir;
  FlicFileBytes layout = File(kFlcMagic, 6, 3, LoopFrames());
  layout.frame_count = 2;
  Reader rd(Write(dir, "goto.flc", FlicBytes(layout)));
  ASSERT_NE(rd.f, nullptr);
  // Goto 2 from the start decodes frames 1 and 2, and the result is 2 because frame 1 brought a
  // palette.
  EXPECT_EQ(QELFlicGoto(rd.f, 2, rd.buffer.data()), 2u);  // frame 1 carried a palette
  EXPECT_EQ(rd.Picture(), Repeat(18, 7));
  // With n = 0, frames_read 2 >= 0 restarts the reader but decodes nothing, so the buffer still
  // shows frame 2 and the result is 1.
  EXPECT_EQ(QELFlicGoto(rd.f, 0, rd.buffer.data()), 1u);  // only rewinds
  EXPECT_EQ(rd.Picture(), Repeat(18, 7));
  EXPECT_EQ(rd.f->frames_read, 0u);
  EXPECT_EQ(rd.Next(), 2u);
  EXPECT_EQ(rd.Picture(), kFirstOfLoop);
  // Going to the frame already shown decodes it again from the start; beyond the count
  // stops at the last frame.
  EXPECT_EQ(QELFlicGoto(rd.f, 1, rd.buffer.data()), 2u);
  EXPECT_EQ(rd.Picture(), kFirstOfLoop);
  // n is min(50, 2) = 2. The goto first restarts, because frames_read 1 is not >= 2 is false only
  // after the first frame, then decodes up to frame 2.
  EXPECT_EQ(QELFlicGoto(rd.f, 50, rd.buffer.data()), 1u);
  EXPECT_EQ(rd.f->frames_read, 2u);
  EXPECT_EQ(rd.Picture(), Repeat(18, 7));
}

// Frame sizes of 0 and 15 give 0 data bytes, so the next header follows the 16-byte header. A
// stated size past the file seeks to the end: the frame is counted, the cleared picture stays 0,
// and no later header can be read. A last frame cut short by one byte leaves the previous 4s while
// still counting.
TEST(FlicReaderDamage, FramesThatCannotBeReadWholeCountButDrawNothing) {
  const FlicFrameBytes threes = Frame(kFlicCopy, Repeat(18, 3));
  struct Row {
    const char* what;
    std::vector<FlicFrameBytes> frames;
    int32_t frame_count;
    size_t cut;  // bytes dropped from the end
    Bytes picture;
    uint32_t frames_read;
  } rows[] = {
      {"frame size 0: the next frame follows its header", {FlicFrameBytes{{}, 0}, threes}, 2, 0, Repeat(18, 3), 2},
      {"frame size 15", {FlicFrameBytes{{}, 15}, threes}, 2, 0, Repeat(18, 3), 2},
      {"frame size past the file",
       {FlicFrameBytes{{FlicChunkBytes{kFlicCopy, Repeat(18, 3)}}, 0x7FFFFFF0}, threes},
       2,
       0,
       Repeat(18, 0),
       1},
      {"frame size of 4 GB",
       {FlicFrameBytes{{FlicChunkBytes{kFlicCopy, Repeat(18, 3)}}, 0xFFFFFFFF}},
       1,
       0,
       Repeat(18, 0),
       1},
      {"last frame cut short", {Frame(kFlicCopy, Repeat(18, 4)), threes}, 2, 1, Repeat(18, 4), 2},
      {"header counts more frames than the file holds",
       {Frame(kFlicCopy, Repeat(18, 4)), threes},
       10,
       0,
       Repeat(18, 3),
       2},
      {"frame header cut short", {threes, threes}, 3, 30, Repeat(18, 3), 1},
  };
  TempDir dir;
  for (const Row& r : rows) {
    FlicFileBytes layout = File(kFlcMagic, 6, 3, r.frames);
    layout.frame_count = r.frame_count;
    Bytes bytes = FlicBytes(layout);
    bytes.resize(bytes.size() - r.cut);
    testing_support::WriteFuzzSeed("flic_file_fuzz", r.what, bytes);
    Reader rd(Write(dir, "damaged.flc", bytes));
    ASSERT_NE(rd.f, nullptr) << r.what;
    // Going to the last frame ends even where the file holds fewer frames.
    EXPECT_EQ(QELFlicGoto(rd.f, uint32_t(r.frame_count), rd.buffer.data()), 1u) << r.what;
    EXPECT_EQ(rd.Picture(), r.picture) << r.what;
    EXPECT_EQ(rd.f->frames_read, r.frames_read) << r.what;
    // Reading on past the end leaves the picture and the count.
    if (r.frames_read < uint32_t(r.frame_count)) {
      EXPECT_EQ(rd.Next(), 1u) << r.what;
      EXPECT_EQ(rd.Picture(), r.picture) << r.what;
      EXPECT_EQ(rd.f->frames_read, r.frames_read) << r.what;
    }
  }
}

TEST(FlicReaderDamage, FirstFrameOffsetPastTheFileReadsNothing) {
  TempDir dir;
  FlicFileBytes layout = File(kFlcMagic, 6, 3, {Frame(kFlicCopy, kOnes)});
  // The frame position is set past the file, so the first header read fails: nothing counts, and
  // the goto stops with no progress. The picture still reads 0 because the first frame's clear
  // comes before the read.
  layout.first_frame = 100000;
  Reader rd(Write(dir, "offset.flc", FlicBytes(layout)));
  ASSERT_NE(rd.f, nullptr);
  EXPECT_EQ(QELFlicGoto(rd.f, 1, rd.buffer.data()), 1u);
  EXPECT_EQ(rd.f->frames_read, 0u);
  EXPECT_EQ(rd.Next(), 1u);
  EXPECT_EQ(rd.Picture(), Repeat(18, 0));
}

// Frame data decoded straight from a block of exactly its size, into a 6 x 3 picture in a
// canvas with room around it, every byte first 1 (picture) or 0xEE (room).
struct DataCase {
  const char* what;
  Bytes data;
  uint32_t chunks;
  Bytes picture;
};

std::vector<DataCase> DataCases() {
  const Bytes copy = Chunk(kFlicCopy, Repeat(18, 2));
  return {
      {"sub-chunk size 0 ends the walk", Cat({Chunk(kFlicCopy, Repeat(18, 2), 0), copy}), 2, kOnes},
      {"sub-chunk size below its header", Cat({Chunk(kFlicBlack, {}, 5), copy}), 2, kOnes},
      {"sub-chunk past the frame's data", Cat({copy, Chunk(kFlicBlack, {}, 7)}), 2, Repeat(18, 2)},
      {"sub-chunk header cut short", Cat({copy, Bytes{9, 0, 0}}), 2, Repeat(18, 2)},
      {"fewer chunks than counted", copy, 5, Repeat(18, 2)},
      {"chunks beyond the count", Cat({copy, Chunk(kFlicBlack, {})}), 1, Repeat(18, 2)},
      {"line delta starting past the last line", Chunk(kFlicLineDelta, {3, 0, 1, 0, 1, 0, 0xFA, 5}), 1, kOnes},
      {"line delta lines past the last", Chunk(kFlicLineDelta, {2, 0, 5, 0, 1, 0, 0xFA, 5, 1, 0, 0xFA, 6}), 1,
       Cat({Repeat(12, 1), Repeat(6, 5)})},
      {"line delta skip past the line", Chunk(kFlicLineDelta, {0, 0, 1, 0, 1, 0xFF, 0xFA, 5}), 1, kOnes},
      {"line delta run and literal cut at the line's end",
       Chunk(kFlicLineDelta, {0, 0, 2, 0, 1, 4, 0xF6, 5, 1, 3, 5, 1, 2, 3, 4, 5}), 1,
       Cat({{1, 1, 1, 1, 5, 5}, {1, 1, 1, 1, 2, 3}, Repeat(6, 1)})},
      {"line delta literal past the data", Chunk(kFlicLineDelta, {0, 0, 1, 0, 2, 0, 0xFE, 4, 0, 5, 1, 2}), 1,
       Cat({{4, 4, 1, 1, 1, 1}, Repeat(12, 1)})},
      {"word delta line skip past the last line", Chunk(kFlicWordDelta, {1, 0, 0xFC, 0xFF, 1, 0, 0, 0xFF, 5, 5}), 1,
       kOnes},
      {"word delta pairs cut at the line's end",
       Chunk(kFlicWordDelta, {2, 0, 1, 0, 4, 0xFE, 5, 6, 1, 0, 2, 3, 1, 2, 3, 4, 5, 6}), 1,
       Cat({{1, 1, 1, 1, 5, 6}, {1, 1, 1, 2, 3, 4}, Repeat(6, 1)})},
      {"word delta word of no kind ends the chunk", Chunk(kFlicWordDelta, {2, 0, 0, 0x40, 1, 0, 0, 0xFF, 5, 5}), 1,
       kOnes},
      {"word delta pairs past the data", Chunk(kFlicWordDelta, {1, 0, 1, 0, 0, 2, 1, 2, 3}), 1, kOnes},
      {"byte run past the line's end goes no further",
       Chunk(kFlicByteRun, {0, 10, 5, /**/ 0, 0xFF, 9, 2, 8, 0x7F, 4, /**/ 0}), 1,
       Cat({Repeat(6, 5), {9, 8, 8, 4, 4, 4}, Repeat(6, 1)})},
      {"byte run literal past the data", Chunk(kFlicByteRun, {0, 2, 5, 0xFC, 1, 2}), 1,
       Cat({{5, 5, 1, 1, 1, 1}, Repeat(12, 1)})},
      {"raw copy shorter than the frame keeps whole lines", Chunk(kFlicCopy, Repeat(17, 2)), 1,
       Cat({Repeat(12, 2), Repeat(6, 1)})},
      {"black stays inside the picture", Chunk(kFlicBlack, {}), 1, Repeat(18, 0)},
  };
}

TEST(FlicReaderDamage, ChunkDataIsReadWithinItsBytesAndDrawnWithinThePicture) {
  // The picture is 6 x 3 at the top left of a 9 x 5 canvas. Columns 6 to 8 and rows 3 and 4 are
  // room that must keep 0xEE.
  constexpr size_t kPitch = 9, kRows = 5;
  for (const DataCase& c : DataCases()) {
    Bytes canvas(kPitch * kRows, 0xEE);
    for (size_t y = 0; y < 3; ++y) std::fill_n(canvas.begin() + long(y * kPitch), 6, uint8_t(1));
    uint8_t palette[768] = {};
    // A heap block of exactly the data's size, so that a read past it shows.
    const std::vector<uint8_t> data(c.data);
    // False for every case, because none holds a palette chunk.
    EXPECT_FALSE(
        FlicDecodeFrameData(data.data(), data.size(), c.chunks, FlicCanvas{canvas.data(), kPitch, 6, 3}, palette))
        << c.what;
    Bytes picture;
    for (size_t y = 0; y < 3; ++y) {
      picture.insert(picture.end(), canvas.begin() + long(y * kPitch), canvas.begin() + long(y * kPitch + 6));
      for (size_t x = 6; x < kPitch; ++x) EXPECT_EQ(canvas[y * kPitch + x], 0xEE) << c.what;
    }
    for (size_t i = 3 * kPitch; i < canvas.size(); ++i) EXPECT_EQ(canvas[i], 0xEE) << c.what;
    EXPECT_EQ(picture, c.picture) << c.what;
  }
}

// With skip 255 and 10 colours, only entry 255 is written; the index becomes 265 >= 256, which
// ends the chunk, so entry 0 stays 0. In "skip past 256" the second packet starts at 450 and
// writes nothing. Three triples need 9 bytes where only 6 remain, so that packet is not taken.
// With a packet count of 9, the second packet's count byte is missing.
TEST(FlicReaderDamage, PalettePacketsStopAtTheLastEntryAndAtTheEndOfTheData) {
  auto triples = [](size_t n, uint8_t v) { return Bytes(3 * n, v); };
  struct Row {
    const char* what;
    Bytes data;
    std::vector<std::pair<int, uint8_t>> entries;  // index and the value of its three channels
  } rows[] = {
      {"skip 255 and 10 colours: only entry 255, and no packet after",
       FlicPaletteData({{255, 10, triples(10, 7)}, {0, 1, triples(1, 9)}}),
       {{254, 0}, {255, 7}, {0, 0}}},
      {"two packets of 200 colours",
       FlicPaletteData({{0, 200, triples(200, 3)}, {0, 200, triples(200, 4)}}),
       {{199, 3}, {200, 4}, {255, 4}}},
      {"skip past 256",
       FlicPaletteData({{200, 50, triples(50, 3)}, {200, 1, triples(1, 4)}}),
       {{199, 0}, {200, 3}, {249, 3}, {250, 0}, {255, 0}}},
      {"triples past the data are not taken",
       Cat({FlicPaletteData({{0, 2, triples(2, 5)}, {0, 3, {}}}), triples(2, 6)}),
       {{0, 5}, {1, 5}, {2, 0}}},
      {"packet count past the data", Cat({{9, 0}, {0, 1}, triples(1, 5), {1}}), {{0, 5}, {1, 0}}},
  };
  for (const Row& r : rows) {
    const Bytes data = Chunk(kFlicColor256, r.data);
    // A heap vector of exactly 768 bytes, so a write past the last entry would land outside it.
    std::vector<uint8_t> palette(768, 0);  // exactly the palette's bytes
    uint8_t pixels[18] = {};
    // The result is true for every row because a palette chunk was met, however much of it was
    // taken.
    EXPECT_TRUE(FlicDecodeFrameData(data.data(), data.size(), 1, FlicCanvas{pixels, 6, 6, 3}, palette.data()))
        << r.what;
    for (const auto& [index, value] : r.entries)
      EXPECT_EQ(Bytes(palette.begin() + 3 * index, palette.begin() + 3 * index + 3), Bytes(3, value))
          << r.what << " entry " << index;
  }
}

}  // namespace
