/*
 * Tests the RLA reader end to end. Each test builds a file with the test writer, stores it in a
 * temporary directory, and runs it through RLAOpen, RLARead and RLAClose via ReadFile. The decoded
 * strip is then compared with values worked out from the planes that were written. The cases cover
 * the depth and texture byte tables, row order, run-packet bounds, channel-text parsing, header
 * and scanline-table checks, damaged data, repeated reads and failed reads. Guard bytes after
 * every row of the read buffer catch any write past the strip width.
 */
#include "media/input/rla_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/heap.h"
#include "testing/fuzz_seeds.h"
#include "testing/rla_writer.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using testing_support::AddWordPlanes;
using testing_support::FloatWords;
using testing_support::RlaCodedPlane;
using testing_support::RlaSpec;
using testing_support::RlaWritten;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::WriteRla;

using Bytes = std::vector<uint8_t>;
using Planes = std::vector<Bytes>;

// NaN falls to RangeByte's first branch, giving 0, and infinities fall to its two clamp branches.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Depths and the bytes they map to (0 at depth 0 and above, 255 at -1000 and below; the
// scaled value plus one half, rounded to even).
struct Mapped {
  float value;
  uint8_t byte;
};
const Mapped kDepths[] = {
    {0.0f, 0},       {-0.0f, 0},     {10.0f, 0},    {-500.0f, 128}, {-1000.0f, 255},
    {-2500.0f, 255}, {-1.0f, 1},     {-200.0f, 52}, {-400.0f, 102}, {-600.0f, 154},
    {-999.0f, 255},  {-996.0f, 254}, {kNaN, 0},     {-kInf, 255},   {kInf, 0},
};
// Texture coordinates: 0 to 1.
const Mapped kTexture[] = {
    {0.0f, 0},    {-0.5f, 0}, {1.0f, 255}, {3.0f, 255}, {0.5f, 128}, {0.25f, 64},
    {0.75f, 192}, {kNaN, 0},  {kInf, 255}, {-kInf, 0},  {0.002f, 1}, {0.999f, 255},
};

// A decoded strip, top row first, strip width x 4 bytes a row.
struct Decoded {
  // guards_kept starts true and is ANDed with every guard byte, so a single changed byte clears
  // it.
  bool opened = false, read = false, guards_kept = true;
  uint32_t strip_width = 0, height = 0, width = 0;
  uint32_t channel_flags = 0;
  Bytes pixels;
  uint8_t at(uint32_t x, uint32_t y, uint32_t byte) const { return pixels[(size_t(y) * strip_width + x) * 4 + byte]; }
};

// Extra bytes per row beyond strip width x 4. They are filled with 0xEE so that a write past the
// row shows up.
constexpr uint32_t kGuard = 12;

// Copies the reader's fields before RLAClose, because RLAClose zeroes and frees the reader.
Decoded ReadFile(const std::string& path) {
  Decoded d;
  RLAReader* r = RLAOpen(path.c_str());
  if (!r) return d;
  d.opened = true;
  d.strip_width = r->strip_width;
  d.height = r->height;
  d.width = r->width;
  d.channel_flags = r->channel_flags;
  // For example, a strip 8 pixels wide gives row = 32 and pitch = 44.
  const size_t row = size_t(d.strip_width) * 4, pitch = row + kGuard;
  // RLARead clears only strip width x 4 bytes of each row, so the guards keep their 0xEE.
  Bytes buffer(pitch * d.height, 0xEE);
  d.read = RLARead(buffer.data(), int32_t(pitch), r);
  RLAClose(r);
  for (uint32_t y = 0; y < d.height; ++y) {
    d.pixels.insert(d.pixels.end(), buffer.begin() + y * pitch, buffer.begin() + y * pitch + row);
    for (size_t i = row; i < pitch; ++i) d.guards_kept &= buffer[y * pitch + i] == 0xEE;
  }
  return d;
}

// When a seed name is given, the same bytes are also stored as a fuzz seed under that name.
Decoded Decode(const Bytes& bytes, const std::string& seed = "") {
  TempDir dir;
  const std::string path = dir.file("picture.rla");
  WriteFileBytes(path, bytes);
  if (!seed.empty()) testing_support::WriteFuzzSeed("rla_file_fuzz", seed, bytes);
  return ReadFile(path);
}

// Values with runs and single values mixed, so that both packet kinds are coded.
Bytes Values(std::mt19937& rng, size_t n) {
  Bytes v(n);
  // After the first value, each one repeats the previous with chance one half.
  for (size_t i = 0; i < n; ++i) v[i] = (i > 0 && rng() % 2) ? v[i - 1] : uint8_t(rng());
  return v;
}

// TakeHeader reads bottom < top as bottom-up, so a bottom-up window puts height - 1 in top and a
// top-down one puts it in bottom.
RlaSpec Window(uint32_t width, uint32_t height, bool bottom_up) {
  RlaSpec s;
  s.right = int16_t(width - 1);
  if (bottom_up)
    s.top = int16_t(height - 1);
  else
    s.bottom = int16_t(height - 1);
  return s;
}

// The colour planes and `matte` matte planes of a picture.
Planes PicturePlanes(std::mt19937& rng, size_t pixels, uint32_t matte) {
  Planes p;
  // The planes are pushed in file order: red, green, blue, then the mattes.
  for (uint32_t i = 0; i < 3 + matte; ++i) p.push_back(Values(rng, pixels));
  return p;
}

// The panel count follows PanelCount. "(ZU)" gives 4 because depth and texture come together, and
// "(EOBM)" gives 1 because it names none of Z, U or N.
TEST(RlaReader, PicturesOfEverySizeAndChannelSetDecodePixelForPixel) {
  struct Case {
    const char* name;
    uint32_t width, height;
    bool bottom_up;
    uint32_t matte;
    const char* text;  // the channel text
    uint32_t panels;
  };
  const Case cases[] = {
      {"one_pixel_no_matte", 1, 1, false, 0, "", 1},
      {"top_down_matte", 5, 3, false, 1, "", 1},
      {"long_rows_bottom_up", 300, 64, true, 1, "", 1},
      {"depth", 7, 6, true, 1, "(Z)", 2},
      {"texture", 6, 5, false, 0, "(U)", 3},
      {"normals", 4, 4, true, 1, "(N)", 4},
      {"depth_and_texture", 9, 3, true, 1, "(ZU)", 4},
      {"depth_and_normals", 5, 2, false, 1, "(ZN)", 4},
      {"texture_and_normals", 5, 2, true, 0, "(UN)", 4},
      {"three_panels_of_channels", 3, 4, true, 1, "render (NUZ)", 4},
      {"every_letter_out_of_order", 3, 3, false, 1, "(MWVTGIBCRNUOEZ)", 4},
      {"letters_without_panels", 4, 2, true, 1, "(EOBM)", 1},
      {"two_mattes_and_depth", 6, 2, true, 2, "(Z)", 2},
      {"tall_bottom_up", 2, 480, true, 1, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding from the size keeps every case reproducible.
    std::mt19937 rng(c.width * 131 + c.height);
    const size_t n = size_t(c.width) * c.height;
    RlaSpec spec = Window(c.width, c.height, c.bottom_up);
    spec.matte_channels = uint16_t(c.matte);
    spec.channel_text = c.text;
    spec.planes = PicturePlanes(rng, n, c.matte);
    const std::string letters = c.text;
    // Letters count only from the first '(' on, as in ChannelFlags; none of the case texts has
    // letters after its ')'.
    auto has = [&](char letter) {
      const size_t open = letters.find('(');
      return open != std::string::npos && letters.find(letter, open) != std::string::npos;
    };
    // Which value of the tables each pixel takes, and the normal words.
    std::vector<size_t> depth_pick(n), u_pick(n), v_pick(n);
    std::vector<uint32_t> normals(n);
    for (size_t i = 0; i < n; ++i) {
      depth_pick[i] = rng() % std::size(kDepths);
      u_pick[i] = rng() % std::size(kTexture);
      v_pick[i] = rng() % std::size(kTexture);
      normals[i] = uint32_t(rng());
    }
    // Planes are added in bit order, the order the reader reads them, whatever order the letters
    // have in the text.
    for (uint32_t bit = 0; bit < kRLAChannelCount; ++bit) {
      const char letter = kRLAChannelLetters[bit];
      if (!has(letter)) continue;
      if (letter == 'Z') {
        std::vector<float> z(n);
        for (size_t i = 0; i < n; ++i) z[i] = kDepths[depth_pick[i]].value;
        AddWordPlanes(FloatWords(z), &spec.planes);
      } else if (letter == 'U') {
        std::vector<float> u(n), v(n);
        for (size_t i = 0; i < n; ++i) u[i] = kTexture[u_pick[i]].value, v[i] = kTexture[v_pick[i]].value;
        AddWordPlanes(FloatWords(u), &spec.planes);
        AddWordPlanes(FloatWords(v), &spec.planes);
      } else if (letter == 'N') {
        AddWordPlanes(normals, &spec.planes);
      } else {
        // These channels get random planes. The reader passes over them, so only their byte counts
        // decide where the next plane starts.
        for (uint32_t p = 0; p < kRLAChannelPlanes[bit]; ++p) spec.planes.push_back(Values(rng, n));
      }
    }
    const RlaWritten written = WriteRla(spec);
    const Decoded d = Decode(written.bytes, c.name);
    ASSERT_TRUE(d.opened && d.read);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    ASSERT_EQ(d.strip_width, c.width * c.panels);
    EXPECT_TRUE(d.guards_kept);

    const bool z = has('Z');
    // Bytes never set here stay 0, matching the rows that RLARead clears before decoding.
    Bytes expected(size_t(d.strip_width) * 4 * c.height, 0);
    auto put = [&](uint32_t panel, uint32_t x, uint32_t y, uint32_t byte, uint8_t v) {
      expected[(size_t(y) * d.strip_width + panel * c.width + x) * 4 + byte] = v;
    };
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        const size_t i = size_t(y) * c.width + x;
        // kColourByte puts red in byte 2 and blue in byte 0.
        put(0, x, y, 2, spec.planes[0][i]);  // red
        put(0, x, y, 1, spec.planes[1][i]);
        put(0, x, y, 0, spec.planes[2][i]);  // blue
        if (c.matte) put(0, x, y, 3, spec.planes[3][i]);
        if (z) put(1, x, y, 3, kDepths[depth_pick[i]].byte);
        if (has('U')) {
          // With depth present, u goes to panel 3 and v to panel 2; without depth, they go to
          // panels 2 and 1.
          put(z ? 3 : 2, x, y, 3, kTexture[u_pick[i]].byte);
          put(z ? 2 : 1, x, y, 3, kTexture[v_pick[i]].byte);
        }
        if (has('N')) {
          // Bits 24-31, 14-21 and 4-11 of the word go to byte 0 of panels 1 to 3. Depth and
          // texture use byte 3, so they never collide with these.
          put(1, x, y, 0, uint8_t(normals[i] >> 24));
          put(2, x, y, 0, uint8_t(normals[i] >> 14));
          put(3, x, y, 0, uint8_t(normals[i] >> 4));
        }
      }
    // Only the first mismatch is reported, which keeps a broken case from flooding the output.
    for (size_t i = 0; i < expected.size(); ++i) {
      if (d.pixels[i] == expected[i]) continue;
      const size_t pixel = i / 4;
      ADD_FAILURE() << "row " << pixel / d.strip_width << " pixel " << pixel % d.strip_width << " byte " << i % 4
                    << ": " << int(d.pixels[i]) << ", expected " << int(expected[i]);
      break;
    }
  }
}

TEST(RlaReader, DepthAndTextureValuesMapOntoBytes) {
  const uint32_t nd = uint32_t(std::size(kDepths)), nt = uint32_t(std::size(kTexture));
  // Depth alone: panel 1 byte 3.
  RlaSpec depth = Window(nd, 1, false);
  depth.channel_text = "(Z)";
  depth.planes.resize(4);
  std::vector<float> z;
  for (const Mapped& m : kDepths) z.push_back(m.value);
  AddWordPlanes(FloatWords(z), &depth.planes);
  const Decoded dz = Decode(WriteRla(depth).bytes);
  ASSERT_TRUE(dz.read);
  // Panel 1 starts at x = nd.
  for (uint32_t i = 0; i < nd; ++i) EXPECT_EQ(dz.at(nd + i, 0, 3), kDepths[i].byte) << "depth " << kDepths[i].value;

  // Texture alone: the first coordinate in panel 2, the second (here the table backwards) in panel 1.
  RlaSpec texture = Window(nt, 1, false);
  texture.channel_text = "(U)";
  texture.planes.resize(4);
  std::vector<float> u, v;
  // v runs through the table backwards, so u and v differ and a swapped panel would show.
  for (uint32_t i = 0; i < nt; ++i) u.push_back(kTexture[i].value), v.push_back(kTexture[nt - 1 - i].value);
  AddWordPlanes(FloatWords(u), &texture.planes);
  AddWordPlanes(FloatWords(v), &texture.planes);
  const Decoded du = Decode(WriteRla(texture).bytes);
  ASSERT_TRUE(du.read);
  for (uint32_t i = 0; i < nt; ++i) {
    // With texture alone, panel 2 starts at x = 2 * nt. For example, 0.25 gives 63.75 + 0.5 =
    // 64.25, which rounds to 64.
    EXPECT_EQ(du.at(2 * nt + i, 0, 3), kTexture[i].byte) << "first coordinate " << kTexture[i].value;
    EXPECT_EQ(du.at(nt + i, 0, 3), kTexture[nt - 1 - i].byte) << "second coordinate " << kTexture[nt - 1 - i].value;
  }
}

TEST(RlaReader, RowsStoredBottomUpPutTheLastStoredScanlineOnTop) {
  RlaSpec spec = Window(1, 480, true);
  ASSERT_EQ(spec.bottom, 0);
  ASSERT_EQ(spec.top, 479);
  spec.planes.assign(4, Bytes(480));
  // The low byte of y goes in red and the high byte in the matte, since 480 rows overflow one
  // byte.
  for (uint32_t y = 0; y < 480; ++y) spec.planes[0][y] = uint8_t(y), spec.planes[3][y] = uint8_t(y >> 8);
  const RlaWritten w = WriteRla(spec);
  // The table's last entry is the top row's data.
  EXPECT_EQ(load_be32(&w.bytes[740 + 4 * 479]), w.row_starts[0]);
  const Decoded d = Decode(w.bytes);
  ASSERT_TRUE(d.read);
  for (uint32_t y = 0; y < 480; ++y) {
    // TakeOffsets reverses a bottom-up table, so decoded row y holds the row written as y.
    EXPECT_EQ(d.at(0, y, 2), uint8_t(y));
    EXPECT_EQ(d.at(0, y, 3), uint8_t(y >> 8));
  }
}

// a is taken by value and returned with b appended.
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RlaReader, RunPacketsStayInsideTheirPlaneAndRow) {
  struct Case {
    const char* name;
    uint32_t width;
    Bytes packets;  // the red plane of the top row; its byte count is their size
    Bytes red;      // the row's red values; missing ones are 0
  };
  Bytes ramp(128);
  for (int i = 0; i < 128; ++i) ramp[i] = uint8_t(i + 1);
  // 0x80 is a literal of 128, and then 1, 0xCC is a run of 2, making 130 pixels. 127 is a run of
  // 128, and 0xFF a one-byte literal. 0xFE is a literal of 2, and 2 is a run of 3. In
  // "count_ends_the_plane", the count of 2 stops after one run, so pixels 2-5 stay 0. In
  // "run_without_its_value", Unpack breaks because p == end.
  const Case cases[] = {
      {"literal_of_128", 130, Join(Join({0x80}, ramp), {1, 0xCC}), Join(ramp, {0xCC, 0xCC})},
      {"run_of_128", 129, {127, 0x44, 0xFF, 0x45}, Join(Bytes(128, 0x44), {0x45})},
      {"mixed_packets", 6, {0xFE, 5, 6, 2, 7}, {5, 6, 7, 7, 7}},
      {"run_past_the_row", 6, {20, 7}, {7, 7, 7, 7, 7, 7}},
      {"literal_past_the_row", 6, {0xF6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6}},
      {"count_ends_the_plane", 6, {1, 9}, {9, 9}},
      {"count_past_the_pixels", 6, {5, 9, 0xAA, 0xBB}, {9, 9, 9, 9, 9, 9}},
      {"run_without_its_value", 6, {3}, {}},
      {"literal_cut_by_the_count", 6, {0xFC, 1, 2}, {1, 2}},
      {"empty_plane", 6, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RlaSpec spec = Window(c.width, 2, false);
    // Depth panels beside the picture, so that a write past the row would land in them.
    spec.channel_text = "(Z)";
    spec.planes.assign(8, Bytes());
    // Finding green intact shows the reader moved on by the red plane's byte count, not by the
    // pixels it decoded.
    spec.planes[1].assign(size_t(c.width) * 2, 0x33);  // green: found after the red plane's bytes
    spec.coded.push_back(RlaCodedPlane{0, 0, c.packets});
    const Decoded d = Decode(WriteRla(spec).bytes, std::string("runs_") + c.name);
    ASSERT_TRUE(d.read);
    for (uint32_t x = 0; x < c.width; ++x) {
      // Pixels the packets never reach stay 0 because the row was cleared.
      EXPECT_EQ(d.at(x, 0, 2), x < c.red.size() ? c.red[x] : 0) << "pixel " << x;
      EXPECT_EQ(d.at(x, 0, 1), 0x33) << "pixel " << x;
      EXPECT_EQ(d.at(x, 1, 1), 0x33) << "pixel " << x;
      EXPECT_EQ(d.at(c.width + x, 0, 2), 0) << "depth panel pixel " << x;
      EXPECT_EQ(d.at(c.width + x, 0, 3), 0) << "depth panel pixel " << x;
    }
  }
}

TEST(RlaReader, ChannelTextIsReadWithinItsBytesUpToTheClosingBracket) {
  struct Case {
    const char* name;
    std::string text, after;
    uint32_t flags;
  };
  // In "zero_ends_the_text", the zero stops the list after E, which is bit 1. In
  // "unterminated_list_in_64_bytes", "ZUN)" lies past the 64 bytes. In "bracket_in_the_last_byte",
  // the '(' is byte 63, so the loop starts at the end.
  const Case cases[] = {
      {"no_list", "ZUN", "", 0},
      {"lower_case_letters", "(zun)", "", 0},
      {"other_characters_between", "(Z, U)", "", kRLADepth | kRLATexture},
      {"closing_bracket_ends_the_list", "(Z) Normals", "", kRLADepth},
      {"zero_ends_the_text", std::string("(E\0N)", 5), "", 1u << 1},
      {"unterminated_list_in_64_bytes", "(E" + std::string(62, ' '), "ZUN)", 1u << 1},
      {"bracket_in_the_last_byte", std::string(63, ' ') + "(", "ZUN)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RlaSpec spec = Window(3, 2, false);
    spec.channel_text = c.text;
    spec.after_channel_text = c.after;
    // 4 planes for colour and matte, plus those of each flagged channel, so the file holds exactly
    // what the reader walks through.
    uint32_t planes = 4;
    for (uint32_t bit = 0; bit < kRLAChannelCount; ++bit)
      if (c.flags & (1u << bit)) planes += kRLAChannelPlanes[bit];
    std::mt19937 rng(7);
    for (uint32_t p = 0; p < planes; ++p) spec.planes.push_back(Values(rng, 6));
    const Decoded d = Decode(WriteRla(spec).bytes, std::string("text_") + c.name);
    ASSERT_TRUE(d.read);
    EXPECT_EQ(d.channel_flags, c.flags);
    // Pixel (1, 1) of a 3 x 2 picture is index 4 of the red plane.
    EXPECT_EQ(d.at(1, 1, 2), spec.planes[0][4]);
  }
}

TEST(RlaReader, HeaderFieldsDecideWhetherTheFileIsTaken) {
  struct Case {
    const char* name;
    void (*change)(RlaSpec&);
    bool taken;
  };
  // "negative_window" spans 32767 - (-32768) + 1 = 65536 pixels. "height_4096_bottom_up" spans
  // 2047 - (-2048) + 1 = 4096, with bottom below top. "window_right_of_left" gives |40 - 300| + 1
  // = 261.
  const Case cases[] = {
      {"plain", [](RlaSpec&) {}, true},
      {"revision_fffd", [](RlaSpec& s) { s.revision = 0xFFFD; }, true},
      {"revision_ffff", [](RlaSpec& s) { s.revision = 0xFFFF; }, false},
      {"revision_0", [](RlaSpec& s) { s.revision = 0; }, false},
      {"four_colour_channels", [](RlaSpec& s) { s.colour_channels = 4; }, false},
      {"sixteen_bit_colour", [](RlaSpec& s) { s.colour_bits = 16; }, false},
      {"matte_bits_0", [](RlaSpec& s) { s.matte_bits = 0; }, false},
      {"width_4096", [](RlaSpec& s) { s.right = 4095; }, true},
      {"width_4097", [](RlaSpec& s) { s.right = 4096; }, false},
      {"window_right_of_left", [](RlaSpec& s) { s.left = 300, s.right = 40; }, true},
      {"negative_window", [](RlaSpec& s) { s.left = -32768, s.right = 32767; }, false},
      {"height_4096_bottom_up", [](RlaSpec& s) { s.bottom = -2048, s.top = 2047; }, true},
      {"height_4097", [](RlaSpec& s) { s.bottom = 4096; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RlaSpec spec = Window(2, 2, false);
    spec.planes.assign(4, Bytes());
    c.change(spec);
    const long files = plat::FileOpenCount();
    const RlaWritten w = WriteRla(spec);
    const Decoded d = Decode(w.bytes);
    EXPECT_EQ(d.opened, c.taken);
    // Whether the file is taken or refused, the open-file count must come back to where it was.
    EXPECT_EQ(plat::FileOpenCount(), files);
    if (d.opened) {
      EXPECT_EQ(d.width, w.width);
      EXPECT_EQ(d.height, w.height);
      EXPECT_TRUE(d.read);
    }
  }
}

// A 4 x 3 picture, top row first, with the first bytes of its rows as they were written.
RlaWritten SmallPicture() {
  RlaSpec spec = Window(4, 3, false);
  std::mt19937 rng(3);
  spec.planes = PicturePlanes(rng, 12, 1);
  return WriteRla(spec);
}

TEST(RlaReader, ScanlineTablesAndFilesThatEndEarlyAreRefused) {
  const RlaWritten w = SmallPicture();
  // 752 is where the data begins: the 740-byte header plus 3 table entries.
  const uint32_t data_start = 740 + 4 * 3;
  struct Case {
    const char* name;
    size_t keep;          // bytes kept of the file
    int row = -1;         // a table entry to change (stored order)
    uint32_t offset = 0;  // to this
    bool taken;
  };
  const uint32_t size = uint32_t(w.bytes.size());
  // "table_and_no_data" is 752 bytes, which is below data_start + 2. "offset_on_the_last_byte"
  // gives (size - 1) + 2, past the size, while "offset_on_the_last_count" lands exactly on it. In
  // "offset_past_the_end", 0xFFFFFFF0 + 2 is summed in 64 bits, so it cannot wrap.
  const Case cases[] = {
      {"empty", 0, -1, 0, false},
      {"header_cut", 739, -1, 0, false},
      {"table_cut", data_start - 1, -1, 0, false},
      {"table_and_no_data", data_start, -1, 0, false},
      {"offset_into_the_header", size, 1, 100, false},
      {"offset_into_the_table", size, 0, data_start - 1, false},
      {"offset_at_the_data_start", size, 2, data_start, true},
      {"offset_on_the_last_byte", size, 1, size - 1, false},
      {"offset_past_the_end", size, 1, 0xFFFFFFF0u, false},
      {"offset_on_the_last_count", size, 1, size - 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(w.bytes.begin(), w.bytes.begin() + c.keep);
    // The picture is top-down, so the stored order is also the row order.
    if (c.row >= 0) store_be32(&bytes[740 + 4 * c.row], c.offset);
    const long files = plat::FileOpenCount();
    const Decoded d = Decode(bytes, std::string("table_") + c.name);
    EXPECT_EQ(d.opened, c.taken);
    EXPECT_EQ(plat::FileOpenCount(), files);
    if (d.opened) {
      EXPECT_TRUE(d.read);
    }
  }
  TempDir dir;
  // A missing file gives null.
  EXPECT_EQ(RLAOpen(dir.file("absent.rla").c_str()), nullptr);
}

TEST(RlaReader, DamagedPlanesAreReadWithinTheDataAndNoFurther) {
  const RlaWritten w = SmallPicture();
  const Decoded whole = Decode(w.bytes);
  ASSERT_TRUE(whole.read);
  auto same_row = [&](const Decoded& d, uint32_t y) {
    return std::equal(d.pixels.begin() + y * 16, d.pixels.begin() + y * 16 + 16, whole.pixels.begin() + y * 16);
  };
  {
    SCOPED_TRACE("byte count past the end of the data");
    Bytes bytes = w.bytes;
    // The plane decodes what is left of the data, then skip fails and the row stops, so blue and
    // matte stay 0.
    store_be16(&bytes[w.plane_starts[2][1]], 0xFFFF);  // the last row's green plane
    const Decoded d = Decode(bytes, "count_past_the_data");
    ASSERT_TRUE(d.read);
    EXPECT_TRUE(same_row(d, 0) && same_row(d, 1));
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(d.at(x, 2, 2), whole.at(x, 2, 2));  // red, before the damage
      EXPECT_EQ(d.at(x, 2, 0), 0);                  // blue, never reached
      EXPECT_EQ(d.at(x, 2, 3), 0);
    }
  }
  {
    SCOPED_TRACE("file cut inside the last row");
    // The cut leaves one byte of the blue plane's count, so be16 fails and only red and green are
    // filled.
    Bytes bytes(w.bytes.begin(), w.bytes.begin() + w.plane_starts[2][2] + 1);
    const Decoded d = Decode(bytes, "cut_in_the_last_row");
    ASSERT_TRUE(d.read);
    EXPECT_TRUE(same_row(d, 0) && same_row(d, 1));
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(d.at(x, 2, 1), whole.at(x, 2, 1));
      EXPECT_EQ(d.at(x, 2, 0), 0);
    }
  }
}

TEST(RlaReader, EachReadDecodesAgainAndAFailedOneLeavesTheBuffer) {
  TempDir dir;
  const std::string path = dir.file("p.rla");
  const RlaWritten w = SmallPicture();
  WriteFileBytes(path, w.bytes);
  const Decoded whole = ReadFile(path);
  RLAReader* r = RLAOpen(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->file_size, w.bytes.size());

  // Twice into a buffer whose rows go up in memory.
  for (int pass = 0; pass < 2; ++pass) {
    Bytes buffer(3 * 16, 0xEE);
    // The buffer's last 16 bytes are the top row, and the pitch of -16 steps up through memory.
    ASSERT_TRUE(RLARead(buffer.data() + 2 * 16, -16, r));
    for (uint32_t y = 0; y < 3; ++y)
      EXPECT_TRUE(
          std::equal(buffer.begin() + (2 - y) * 16, buffer.begin() + (3 - y) * 16, whole.pixels.begin() + y * 16));
  }

  Bytes buffer(3 * 16, 0x5A);
  // With the heap's largest block capped, RLARead must return false and leave the 0x5A bytes
  // untouched.
  plat::heap_faults().largest_block = 64;
  EXPECT_FALSE(RLARead(buffer.data(), 16, r));
  plat::heap_faults() = plat::HeapFaults{};
  EXPECT_EQ(buffer, Bytes(3 * 16, 0x5A));

  // A file that shrinks after the open is read as far as it still goes.
  ASSERT_EQ(truncate(path.c_str(), off_t(w.row_starts[1])), 0);
  ASSERT_TRUE(RLARead(buffer.data(), 16, r));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16, whole.pixels.begin()));
  EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(2 * 16, 0));
  RLAClose(r);
  // RLAClose ignores null.
  RLAClose(nullptr);
}

}  // namespace
