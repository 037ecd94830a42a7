// The image kit against independent writers and readers: files made at test time by
// ImageMagick, netpbm, Pillow, cjpeg, tiffcp and gifbuild are read pixel for pixel as
// ImageMagick, Pillow or djpeg read them; the kit's files are read back by them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/image.h"
#include "platform/media/interop/image_reference.h"
#include "testing/fuzz_seeds.h"
#include "testing/outside_tools.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using interop::Rgb;
using kit::KitFormat;
using testing_support::ReadFileBytes;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

using Bytes = std::vector<uint8_t>;

// An outside program a case needs, and the package named in the skip message when that program is
// missing.
struct Program {
  const char* program;
  const char* package;
};

const Program kMagick{"convert", "imagemagick"};
const Program kNetpbm{"ppmtobmp", "netpbm"};
const Program kCjpeg{"cjpeg", "libjpeg-turbo-progs"};
const Program kTiffcp{"tiffcp", "libtiff-tools"};
const Program kGifbuild{"gifbuild", "giflib-tools"};

// Bit flags for the decoders a case's pixels are compared against, combined with | and tested with
// &. A value of 0 leaves only the kit's own information and decode calls to succeed.
enum Reference : unsigned { kByMagick = 1, kByPillow = 2, kByDjpeg = 4 };

// One read case. `name` serves as the gtest name, the stem of the made file and the fuzz-seed
// name. `programs` are checked before `make` runs, `alpha` makes the comparisons include the alpha
// channel, and `post` edits the made file's bytes before anything reads it.
struct ReadCase {
  const char* name;
  KitFormat format;
  // Shell commands; SRC is the test picture (PPM), OUT the file to make, DIR a folder.
  std::string make;
  std::vector<Program> programs;
  unsigned references;
  bool alpha = false;
  std::function<void(Bytes&)> post = nullptr;
  uint32_t expect_bits = 0;  // the depth the information call reports, when nonzero
  // Allowed difference per channel value. It is passed only to the ImageMagick comparison; the
  // Pillow and djpeg comparisons get none.
  int tolerance = 0;
};

// Replaces every SRC, then OUT, then DIR with the shell-quoted test picture, output file and
// folder. For example, "ppmtobmp -bpp 24 SRC > OUT" becomes a command on quoted paths inside
// `dir`.
std::string Substitute(std::string text, const TempDir& dir, const std::string& out) {
  auto replace = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  };
  replace("SRC", ShellQuote(dir.file("src.ppm")));
  replace("OUT", ShellQuote(out));
  replace("DIR", ShellQuote(dir.path()));
  return text;
}

std::string FuzzTarget(KitFormat f) { return std::string(kit::KitFormatName(f)) + "_file_fuzz"; }

// The extension is what lets ImageMagick's convert choose the output format in make commands that
// end in a bare OUT.
std::string Extension(KitFormat f) { return std::string(".") + kit::KitFormatName(f); }

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadsAsOthersDo : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsAsOthersDo, PixelForPixel) {
  const ReadCase& c = GetParam();
  // Every tool the case relies on is checked before anything runs, so a missing tool skips the
  // case instead of failing the make command.
  for (const Program& p : c.programs) REQUIRE_PROGRAM(p.program, p.package);
  if (c.references & kByMagick) {
    REQUIRE_PROGRAM("convert", "imagemagick");
  }
  if ((c.references & kByPillow) && !interop::HavePillow()) GTEST_SKIP() << "needs Pillow (Debian package python3-pil)";
  if (c.references & kByDjpeg) {
    REQUIRE_PROGRAM("djpeg", "libjpeg-turbo-progs");
  }
  TempDir dir;
  WriteFileBytes(dir.file("src.ppm"), interop::TestPicturePpm());
  const std::string file = dir.file(std::string(c.name) + Extension(c.format));
  ASSERT_TRUE(testing_support::RunCommand(Substitute(c.make, dir, file))) << c.make;
  // post works on the whole file in memory, and its result overwrites the file before the seed is
  // taken and before any decoder reads it.
  if (c.post) {
    Bytes bytes = ReadFileBytes(file);
    c.post(bytes);
    WriteFileBytes(file, bytes);
  }
  // The seed is the file after post, so the fuzzer starts from exactly the bytes tested here.
  testing_support::WriteFuzzSeed(FuzzTarget(c.format), c.name, ReadFileBytes(file));
  kit::KitImageInfo info;
  // The information call must succeed for every case; its depth is checked only where the case
  // gives one.
  ASSERT_TRUE(kit::KitInfo(c.format, file.c_str(), &info));
  if (c.expect_bits) {
    EXPECT_EQ(info.bits_per_pixel, c.expect_bits);
  }
  Rgb ours;
  std::string why;
  // The kit decodes into the same Rgb form the reference decoders fill, keeping alpha only when
  // the case asks for it.
  ASSERT_TRUE(interop::KitDecode(c.format, file, c.alpha, &ours, &why)) << why;
  if (c.references & kByMagick) {
    Rgb theirs;
    ASSERT_TRUE(interop::MagickDecode(file, &theirs));
    EXPECT_EQ(interop::Compare(ours, theirs, c.alpha, c.tolerance), "") << "against ImageMagick";
  }
  if (c.references & kByPillow) {
    Rgb theirs;
    ASSERT_TRUE(interop::PillowDecode(file, &theirs));
    EXPECT_EQ(interop::Compare(ours, theirs, c.alpha), "") << "against Pillow";
  }
  if (c.references & kByDjpeg) {
    Rgb theirs;
    ASSERT_TRUE(interop::DjpegDecode(file, &theirs));
    // djpeg output is compared without alpha, since JPEG carries none.
    EXPECT_EQ(interop::Compare(ours, theirs, false), "") << "against djpeg";
  }
}

// The case name becomes the test's parameter name; gtest accepts only letters, digits and
// underscores, and every name here keeps to them.
std::string CaseName(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

// --- Changes made to independently written files -----------------------------------------

// Rows of a plain bitmap stored top-down (negative height).
void BmpTopDown(Bytes& b) {
  // Reads bfOffBits (10), width (18), height (22) and bit count (28). Each stored row is padded to
  // four bytes, so the 37-pixel-wide test picture at 24 bits has 111 bytes of pixels in a 112-byte
  // row.
  const uint32_t offset = load_le32(&b[10]), w = load_le32(&b[18]), h = load_le32(&b[22]), bits = load_le16(&b[28]);
  const size_t row = ((size_t(w) * bits + 31) / 32) * 4;
  // The header and any colour table are copied unchanged, and the rows follow with the last stored
  // row first. A negative height marks a top-down bitmap. Bytes after the pixel rows are not kept.
  Bytes flipped(b.begin(), b.begin() + offset);
  for (uint32_t y = h; y-- > 0;)
    flipped.insert(flipped.end(), b.begin() + offset + y * row, b.begin() + offset + (y + 1) * row);
  store_le32(&flipped[22], uint32_t(-int32_t(h)));
  b = flipped;
}

// An 8-bit bitmap whose colour table holds only the entries its pixels use (biClrUsed).
void BmpShortTable(Bytes& b) {
  // Expects a 14-byte file header and a 40-byte info header (54 bytes) before the table, and rows
  // of one byte per pixel padded to four: 37 pixels become 40 bytes.
  const uint32_t offset = load_le32(&b[10]), w = load_le32(&b[18]), h = load_le32(&b[22]);
  const size_t row = (size_t(w) + 3) & ~size_t(3);
  uint32_t used = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) used = std::max<uint32_t>(used, b[offset + y * row + x] + 1u);
  // The table is cut to `used` four-byte entries and the pixels are moved up behind it. The pixel
  // offset, biClrUsed (46) and file size (2) are then rewritten; with used = 40, the pixels start
  // at 54 + 160 = 214.
  Bytes out(b.begin(), b.begin() + 54 + 4 * used);
  out.insert(out.end(), b.begin() + offset, b.end());
  store_le32(&out[10], 54 + 4 * used);
  store_le32(&out[46], used);
  store_le32(&out[2], uint32_t(out.size()));
  b = out;
}

// A 4-bit bitmap recoded with RLE4: runs of one colour as encoded runs, other stretches in
// absolute mode.
void BmpRle4(Bytes& b) {
  const uint32_t offset = load_le32(&b[10]), w = load_le32(&b[18]), h = load_le32(&b[22]);
  // Rows hold two pixels per byte, high nibble first, padded to four bytes: 37 pixels need 20
  // bytes.
  const size_t row = ((size_t(w) * 4 + 31) / 32) * 4;
  Bytes out(b.begin(), b.begin() + offset);
  // Stored rows are encoded in file order, so the RLE data stays bottom-up like the source.
  for (uint32_t y = 0; y < h; ++y) {
    auto px = [&](uint32_t x) {
      return uint8_t(x % 2 ? b[offset + y * row + x / 2] & 15 : b[offset + y * row + x / 2] >> 4);
    };
    for (uint32_t x = 0; x < w;) {
      // A run of two or more equal pixels, up to 255, becomes a count followed by a byte holding
      // the colour in both nibbles.
      uint32_t run = 1;
      while (x + run < w && run < 255 && px(x + run) == px(x)) ++run;
      if (run >= 2) {
        out.push_back(uint8_t(run));
        out.push_back(uint8_t(px(x) << 4 | px(x)));
        x += run;
        continue;
      }
      // Otherwise the stretch grows until two equal pixels follow, where a run can start. Counts 0
      // to 2 after a zero byte are escapes, so absolute mode needs at least three pixels, and
      // shorter stretches go out as runs of one. For example, 3 3 3 5 6 7 7 gives 3,0x33 then
      // 1,0x50 then 1,0x60 then 2,0x77.
      uint32_t n = 1;
      while (x + n < w && n < 255 && !(x + n + 1 < w && px(x + n) == px(x + n + 1))) ++n;
      if (n < 3) {
        out.push_back(1);
        out.push_back(uint8_t(px(x) << 4));
        x += 1;
        continue;
      }
      // Absolute mode: a zero, the pixel count, then the pixels packed two per byte and padded to
      // an even byte count.
      out.push_back(0);
      out.push_back(uint8_t(n));
      const size_t start = out.size();
      for (uint32_t i = 0; i < n; i += 2) out.push_back(uint8_t(px(x + i) << 4 | (i + 1 < n ? px(x + i + 1) : 0)));
      if ((out.size() - start) % 2) out.push_back(0);
      x += n;
    }
    // Each row ends with an end-of-line escape, and the last row is followed by end-of-bitmap.
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  // Compression 2 is RLE4; offset 34 receives the encoded size and offset 2 the new file size.
  store_le32(&out[30], 2);
  store_le32(&out[34], uint32_t(out.size() - offset));
  store_le32(&out[2], uint32_t(out.size()));
  b = out;
}

size_t TgaPixelStart(const Bytes& b) {
  // Pixels follow the 18-byte header, the ID field whose length is in byte 0, and the colour map
  // when byte 1 says one is present. The map's size is the entry count at 5 times the entry bytes
  // from the bit size at 7, so 30 entries of 24 bits take 90 bytes.
  const size_t map = b[1] ? size_t(load_le16(&b[5])) * ((b[7] + 7u) / 8u) : 0;
  return 18 + b[0] + map;
}

// An uncompressed Targa file with its rows stored from the top (descriptor bit 5).
void TgaTopOrigin(Bytes& b) {
  // Reads width (12), height (14) and pixel depth (16) rounded to whole bytes; rows can be
  // reversed this way only because the pixels are uncompressed.
  const size_t start = TgaPixelStart(b);
  const uint32_t w = load_le16(&b[12]), h = load_le16(&b[14]), bpp = (b[16] + 7u) / 8u;
  const size_t row = size_t(w) * bpp;
  Bytes out(b.begin(), b.begin() + long(start));
  for (uint32_t y = h; y-- > 0;)
    out.insert(out.end(), b.begin() + long(start + y * row), b.begin() + long(start + (y + 1) * row));
  // Bytes after the pixel rows, such as a footer, are kept. XOR with 0x20 flips bit 5 of the
  // descriptor, turning the bottom-origin file ppmtotga made into a top-origin one.
  out.insert(out.end(), b.begin() + long(start + h * row), b.end());
  out[17] ^= 0x20;
  b = out;
}

// A colour-mapped Targa file whose 24-bit map is rewritten with 16-bit (5-5-5) or 32-bit entries.
void TgaMapBits(Bytes& b, uint32_t bits) {
  // Expects a 24-bit map of three bytes per entry. Pixel indices stay untouched; only the map and
  // its entry size at byte 7 change.
  const size_t map_start = 18 + b[0];
  const uint32_t n = load_le16(&b[5]);
  Bytes out(b.begin(), b.begin() + long(map_start));
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = &b[map_start + 3 * i];  // blue, green, red
    if (bits == 16) {
      uint8_t v[2];
      // In 5-5-5 packing, red's top five bits go to bits 10-14, green's to 5-9 and blue's to 0-4.
      // For example, blue 0x10, green 0x80 and red 0xFF give 31 << 10 | 16 << 5 | 2 = 0x7E02.
      store_le16(v, uint16_t((e[2] >> 3) << 10 | (e[1] >> 3) << 5 | e[0] >> 3));
      out.insert(out.end(), v, v + 2);
    } else {
      out.insert(out.end(), e, e + 3);
      // 32-bit entries add a fully opaque alpha byte after blue, green and red.
      out.push_back(255);
    }
  }
  out.insert(out.end(), b.begin() + long(map_start + 3 * n), b.end());
  out[7] = uint8_t(bits);
  b = out;
}

// A plain 24-bit Targa file rewritten with 16-bit 5-5-5 pixels.
void TgaPixels16(Bytes& b) {
  const size_t start = TgaPixelStart(b);
  // Width times height pixels of three bytes each are packed as in TgaMapBits. The pixel depth at
  // byte 16 becomes 16, and any bytes after the pixels are dropped.
  const size_t n = size_t(load_le16(&b[12])) * load_le16(&b[14]);
  Bytes out(b.begin(), b.begin() + long(start));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = &b[start + 3 * i];
    uint8_t v[2];
    store_le16(v, uint16_t((e[2] >> 3) << 10 | (e[1] >> 3) << 5 | e[0] >> 3));
    out.insert(out.end(), v, v + 2);
  }
  out[16] = 16;
  b = out;
}

// --- The tables --------------------------------------------------------------------------

const unsigned kBoth = kByMagick | kByPillow;
// Pillow writes palette PNGs of 1 and 2 bits: arguments colours, bits.
const std::string kPillowPalettePng =
    std::string(interop::kPython) +
    " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).quantize(int(sys.argv[3]))"
    ".save(sys.argv[2], bits=int(sys.argv[4]))' SRC OUT ";
// ImageMagick writes PNM to standard output for the netpbm converter after the pipe to read.
const std::string kTo = " pnm:- | ";

// ppmtobmp receives ImageMagick's colour-reduced picture so that the palette fits the chosen
// depth. The last number in a case, when given, is the bit count the information call should
// report.
INSTANTIATE_TEST_SUITE_P(
    Bmp, ReadsAsOthersDo,
    ::testing::Values(
        ReadCase{"bmp_1bit",
                 KitFormat::kBmp,
                 "convert SRC -colors 2" + kTo + "ppmtobmp -bpp 1 > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 nullptr,
                 1},
        ReadCase{"bmp_4bit",
                 KitFormat::kBmp,
                 "convert SRC -colors 16" + kTo + "ppmtobmp -bpp 4 > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 nullptr,
                 4},
        ReadCase{"bmp_8bit_full_table",
                 KitFormat::kBmp,
                 "convert SRC -colors 200" + kTo + "ppmtobmp -bpp 8 > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 nullptr,
                 8},
        ReadCase{"bmp_8bit_short_table",
                 KitFormat::kBmp,
                 "convert SRC -colors 40" + kTo + "ppmtobmp -bpp 8 > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 BmpShortTable},
        ReadCase{"bmp_os2_header",
                 KitFormat::kBmp,
                 "convert SRC -colors 40" + kTo + "ppmtobmp -os2 -bpp 8 > OUT",
                 {kNetpbm},
                 kBoth},
        ReadCase{"bmp_rle8", KitFormat::kBmp, "convert SRC -colors 60 -compress RLE BMP3:OUT", {}, kBoth},
        // Pillow 9.4 misplaces runs after absolute stretches in RLE4 rows.
        ReadCase{"bmp_rle4",
                 KitFormat::kBmp,
                 "convert SRC -colors 12" + kTo + "ppmtobmp -bpp 4 > OUT",
                 {kNetpbm},
                 kByMagick,
                 false,
                 BmpRle4},
        // Pillow widens 5-bit channels by v x 255 / 31, ImageMagick (and this kit) by repeating bits.
        ReadCase{"bmp_16bit_555",
                 KitFormat::kBmp,
                 "convert SRC -define bmp:subtype=RGB555 OUT",
                 {},
                 kByMagick,
                 false,
                 nullptr,
                 16},
        ReadCase{"bmp_16bit_565_fields", KitFormat::kBmp, "convert SRC -define bmp:subtype=RGB565 OUT", {}, kByMagick},
        ReadCase{"bmp_24bit", KitFormat::kBmp, "ppmtobmp -bpp 24 SRC > OUT", {kNetpbm}, kBoth, false, nullptr, 24},
        ReadCase{"bmp_32bit",
                 KitFormat::kBmp,
                 "convert SRC -alpha set -define bmp:format=bmp4 OUT",
                 {},
                 kBoth,
                 false,
                 nullptr,
                 32},
        ReadCase{
            "bmp_24bit_top_down", KitFormat::kBmp, "ppmtobmp -bpp 24 SRC > OUT", {kNetpbm}, kBoth, false, BmpTopDown},
        ReadCase{"bmp_8bit_top_down",
                 KitFormat::kBmp,
                 "convert SRC -colors 50" + kTo + "ppmtobmp -bpp 8 > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 BmpTopDown}),
    CaseName);

// pcx_1bit_4planes expects 4, that is one bit in each of four planes.
INSTANTIATE_TEST_SUITE_P(
    Pcx, ReadsAsOthersDo,
    ::testing::Values(
        // One bit in one plane is black and white, as Pillow reads it; ImageMagick takes the
        // header's palette instead.
        ReadCase{"pcx_1bit_1plane",
                 KitFormat::kPcx,
                 "convert SRC -colors 2" + kTo + "ppmtopcx -packed > OUT",
                 {kNetpbm},
                 kByPillow,
                 false,
                 nullptr,
                 1},
        ReadCase{"pcx_1bit_4planes",
                 KitFormat::kPcx,
                 "convert SRC -colors 16" + kTo + "ppmtopcx -planes=4 > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 nullptr,
                 4},
        ReadCase{"pcx_4bit_packed",
                 KitFormat::kPcx,
                 "convert SRC -colors 16" + kTo + "ppmtopcx -packed > OUT",
                 {kNetpbm},
                 kByMagick,
                 false,
                 nullptr,
                 4},
        ReadCase{"pcx_8bit_vga_palette",
                 KitFormat::kPcx,
                 "convert SRC -colors 200" + kTo + "ppmtopcx -8bit > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 nullptr,
                 8},
        ReadCase{"pcx_24bit", KitFormat::kPcx, "ppmtopcx -24bit SRC > OUT", {kNetpbm}, kBoth, false, nullptr, 24}),
    CaseName);

// The 32-bit alpha case expects 24, as the information call reports colour bits apart from alpha
// bits (see alpha.tga below). The post edits work only on the uncompressed files that -norle
// produces.
INSTANTIATE_TEST_SUITE_P(
    Tga, ReadsAsOthersDo,
    ::testing::Values(
        ReadCase{"tga_type1_mapped",
                 KitFormat::kTga,
                 "convert SRC -colors 100" + kTo + "ppmtotga -cmap -norle > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 nullptr,
                 8},
        ReadCase{"tga_type9_mapped_rle",
                 KitFormat::kTga,
                 "convert SRC -colors 100" + kTo + "ppmtotga -cmap > OUT",
                 {kNetpbm},
                 kBoth},
        ReadCase{
            "tga_type2_24bit", KitFormat::kTga, "ppmtotga -rgb -norle SRC > OUT", {kNetpbm}, kBoth, false, nullptr, 24},
        ReadCase{"tga_type10_24bit_rle", KitFormat::kTga, "ppmtotga -rgb SRC > OUT", {kNetpbm}, kBoth},
        ReadCase{
            "tga_type3_gray", KitFormat::kTga, "ppmtotga -mono -norle SRC > OUT", {kNetpbm}, kBoth, false, nullptr, 8},
        ReadCase{"tga_type11_gray_rle", KitFormat::kTga, "ppmtotga -mono SRC > OUT", {kNetpbm}, kBoth},
        ReadCase{"tga_32bit_alpha",
                 KitFormat::kTga,
                 "convert SRC -alpha set -channel A -fx 'i/w' +channel OUT",
                 {},
                 kBoth,
                 true,
                 nullptr,
                 24},
        ReadCase{"tga_32bit_alpha_rle",
                 KitFormat::kTga,
                 "convert SRC -alpha set -channel A -fx 'j/h' +channel -compress RLE OUT",
                 {},
                 kBoth,
                 true},
        ReadCase{"tga_top_left_origin",
                 KitFormat::kTga,
                 "ppmtotga -rgb -norle SRC > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 TgaTopOrigin},
        ReadCase{"tga_mapped_top_left_origin",
                 KitFormat::kTga,
                 "convert SRC -colors 30" + kTo + "ppmtotga -cmap -norle > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 TgaTopOrigin},
        ReadCase{"tga_16bit_map",
                 KitFormat::kTga,
                 "convert SRC -colors 30" + kTo + "ppmtotga -cmap -norle > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 [](Bytes& b) { TgaMapBits(b, 16); }},
        ReadCase{"tga_32bit_map",
                 KitFormat::kTga,
                 "convert SRC -colors 30" + kTo + "ppmtotga -cmap -norle > OUT",
                 {kNetpbm},
                 kByMagick,
                 false,
                 [](Bytes& b) { TgaMapBits(b, 32); }},
        ReadCase{"tga_16bit_pixels",
                 KitFormat::kTga,
                 "ppmtotga -rgb -norle SRC > OUT",
                 {kNetpbm},
                 kBoth,
                 false,
                 TgaPixels16,
                 16}),
    CaseName);

// The two 16-bit cases expect the depth of an 8-bit file of the same colour type: 8 for grey and
// 24 for RGB.
INSTANTIATE_TEST_SUITE_P(
    Png, ReadsAsOthersDo,
    ::testing::Values(
        ReadCase{"png_gray_1bit",
                 KitFormat::kPng,
                 "convert SRC -colorspace gray -depth 1 -define png:color-type=0 -define png:bit-depth=1 PNG:OUT",
                 {},
                 kBoth,
                 false,
                 nullptr,
                 1},
        ReadCase{"png_gray_2bit",
                 KitFormat::kPng,
                 "convert SRC -colorspace gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:OUT",
                 {},
                 kBoth,
                 false,
                 nullptr,
                 2},
        ReadCase{"png_gray_4bit",
                 KitFormat::kPng,
                 "convert SRC -colorspace gray -depth 4 -define png:color-type=0 -define png:bit-depth=4 PNG:OUT",
                 {},
                 kBoth,
                 false,
                 nullptr,
                 4},
        ReadCase{"png_gray_8bit",
                 KitFormat::kPng,
                 "convert SRC -colorspace gray -define png:color-type=0 -define png:bit-depth=8 PNG:OUT",
                 {},
                 kBoth,
                 false,
                 nullptr,
                 8},
        // 16-bit samples are rounded to 8 bits; ImageMagick rounds some of them down.
        ReadCase{"png_gray_16bit",
                 KitFormat::kPng,
                 "convert SRC -colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16 PNG:OUT",
                 {},
                 kByMagick,
                 false,
                 nullptr,
                 8,
                 1},
        ReadCase{"png_palette_1bit", KitFormat::kPng, kPillowPalettePng + "2 1", {}, kBoth, false, nullptr, 1},
        ReadCase{"png_palette_2bit", KitFormat::kPng, kPillowPalettePng + "4 2", {}, kBoth, false, nullptr, 2},
        ReadCase{"png_palette_4bit",
                 KitFormat::kPng,
                 "convert SRC -colors 16 -define png:color-type=3 -define png:bit-depth=4 PNG:OUT",
                 {},
                 kBoth,
                 false,
                 nullptr,
                 4},
        ReadCase{"png_palette_8bit", KitFormat::kPng, "convert SRC -colors 200 PNG8:OUT", {}, kBoth, false, nullptr, 8},
        ReadCase{"png_rgb_8bit", KitFormat::kPng, "convert SRC PNG24:OUT", {}, kBoth, false, nullptr, 24},
        ReadCase{
            "png_rgb_16bit", KitFormat::kPng, "convert SRC -depth 16 PNG48:OUT", {}, kByMagick, false, nullptr, 24},
        ReadCase{
            "png_gray_alpha_8bit",
            KitFormat::kPng,
            "convert SRC -colorspace gray -alpha set -channel A -fx 'i/w' +channel -define png:color-type=4 PNG:OUT",
            {},
            kBoth},
        ReadCase{"png_rgba_8bit",
                 KitFormat::kPng,
                 "convert SRC -alpha set -channel A -fx 'i/w' +channel PNG32:OUT",
                 {},
                 kBoth},
        ReadCase{"png_rgba_16bit",
                 KitFormat::kPng,
                 "convert SRC -depth 16 -alpha set -channel A -fx 'i/w' +channel PNG64:OUT",
                 {},
                 kByMagick},
        ReadCase{"png_adam7_rgb", KitFormat::kPng, "convert SRC -interlace PNG PNG24:OUT", {}, kBoth},
        ReadCase{"png_adam7_palette_4bit",
                 KitFormat::kPng,
                 "convert SRC -colors 16 -interlace PNG -define png:color-type=3 -define png:bit-depth=4 PNG:OUT",
                 {},
                 kBoth}),
    CaseName);

// JPEG cases are compared only against djpeg, from the same package as the cjpeg that made them;
// -restart 1 puts a restart marker after every row of MCUs.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, ReadsAsOthersDo,
    ::testing::Values(
        ReadCase{
            "jpeg_baseline", KitFormat::kJpeg, "cjpeg -quality 85 SRC > OUT", {kCjpeg}, kByDjpeg, false, nullptr, 24},
        ReadCase{"jpeg_progressive", KitFormat::kJpeg, "cjpeg -progressive SRC > OUT", {kCjpeg}, kByDjpeg},
        ReadCase{"jpeg_gray", KitFormat::kJpeg, "cjpeg -grayscale SRC > OUT", {kCjpeg}, kByDjpeg, false, nullptr, 8},
        ReadCase{"jpeg_arithmetic", KitFormat::kJpeg, "cjpeg -arithmetic SRC > OUT", {kCjpeg}, kByDjpeg},
        ReadCase{"jpeg_restart_markers", KitFormat::kJpeg, "cjpeg -restart 1 SRC > OUT", {kCjpeg}, kByDjpeg}),
    CaseName);

// An uncompressed TIFF is made first. tiffcp, which runs only if convert succeeded, then rewrites
// it with the case's compression, rows per strip (-r) or 16 x 16 tiles.
const std::string kBaseTiff = "convert SRC -compress none DIR/base.tif && ";
INSTANTIATE_TEST_SUITE_P(
    Tiff, ReadsAsOthersDo,
    ::testing::Values(
        ReadCase{"tiff_strips_none",
                 KitFormat::kTiff,
                 kBaseTiff + "tiffcp -c none -r 5 DIR/base.tif OUT",
                 {kTiffcp},
                 kBoth,
                 false,
                 nullptr,
                 24},
        ReadCase{
            "tiff_strips_lzw", KitFormat::kTiff, kBaseTiff + "tiffcp -c lzw -r 4 DIR/base.tif OUT", {kTiffcp}, kBoth},
        ReadCase{"tiff_strips_packbits",
                 KitFormat::kTiff,
                 kBaseTiff + "tiffcp -c packbits DIR/base.tif OUT",
                 {kTiffcp},
                 kBoth},
        ReadCase{
            "tiff_strips_deflate", KitFormat::kTiff, kBaseTiff + "tiffcp -c zip DIR/base.tif OUT", {kTiffcp}, kBoth},
        ReadCase{"tiff_jpeg", KitFormat::kTiff, kBaseTiff + "tiffcp -c jpeg:90 DIR/base.tif OUT", {kTiffcp}, kByMagick},
        ReadCase{"tiff_tiles_lzw",
                 KitFormat::kTiff,
                 kBaseTiff + "tiffcp -c lzw -t -w 16 -l 16 DIR/base.tif OUT",
                 {kTiffcp},
                 kBoth},
        // ImageMagick rounds some 16-bit colour map entries down where libtiff and Pillow
        // take their high byte.
        ReadCase{"tiff_palette_8bit",
                 KitFormat::kTiff,
                 "convert SRC -colors 100 -type Palette -compress none DIR/p.tif && tiffcp -c lzw DIR/p.tif OUT",
                 {kTiffcp},
                 kByPillow,
                 false,
                 nullptr,
                 8},
        ReadCase{"tiff_palette_4bit_tiles",
                 KitFormat::kTiff,
                 "convert SRC -colors 16 -type Palette -depth 4 -compress none DIR/p.tif && tiffcp -t -w 16 -l 16 "
                 "DIR/p.tif OUT",
                 {kTiffcp},
                 kBoth,
                 false,
                 nullptr,
                 4},
        ReadCase{"tiff_gray_8bit",
                 KitFormat::kTiff,
                 "convert SRC -colorspace gray -compress none DIR/g.tif && tiffcp -c zip DIR/g.tif OUT",
                 {kTiffcp},
                 kBoth,
                 false,
                 nullptr,
                 8},
        ReadCase{"tiff_gray_4bit",
                 KitFormat::kTiff,
                 "convert SRC -colorspace gray -depth 4 -compress none DIR/g.tif && tiffcp -c packbits DIR/g.tif OUT",
                 {kTiffcp},
                 kBoth,
                 false,
                 nullptr,
                 4},
        ReadCase{"tiff_rgba",
                 KitFormat::kTiff,
                 "convert SRC -alpha set -channel A -fx 'i/w' +channel -compress none DIR/a.tif && tiffcp -c lzw "
                 "DIR/a.tif OUT",
                 {kTiffcp},
                 kBoth,
                 true,
                 nullptr,
                 24},
        ReadCase{"tiff_rgba_tiles",
                 KitFormat::kTiff,
                 "convert SRC -alpha set -channel A -fx 'j/h' +channel -compress none DIR/a.tif && tiffcp -t -w 16 -l "
                 "16 DIR/a.tif OUT",
                 {kTiffcp},
                 kBoth,
                 true},
        ReadCase{"tiff_gray_alpha",
                 KitFormat::kTiff,
                 "convert SRC -colorspace gray -alpha set -channel A -fx 'i/w' +channel -compress none DIR/a.tif && "
                 "tiffcp -c zip DIR/a.tif OUT",
                 {kTiffcp},
                 kBoth,
                 true,
                 nullptr,
                 24}),
    CaseName);

// gifbuild descriptions: a 6 x 5 screen with a 4 x 3 image at (1, 2), interlaced, with a
// local colour table; and two images for the count.
const std::string kGifText =
    "screen width 6\nscreen height 5\nscreen colors 4\nscreen background 3\npixel aspect byte 0\n\n"
    "screen map\n\tsort flag off\n\trgb 000 000 000 is 0\n\trgb 255 000 000 is 1\n\trgb 000 255 000 is 2\n"
    "\trgb 000 000 255 is 3\nend\n\n";
// A 4 x 3 image at left 1, top 2; each digit is a colour index into the screen map.
const std::string kGifImage = "image # 1\nimage left 1\nimage top 2\nimage bits 4 by 3\n0123\n3210\n1111\n\n";
// A full-screen 6 x 5 interlaced image with its own two-colour map; it is the second image in the
// two-image file.
const std::string kGifLocal =
    "image # 1\nimage left 0\nimage top 0\nimage interlaced\nimage map\n\tsort flag off\n\trgb 010 020 030 is 0\n"
    "\trgb 200 100 050 is 1\nend\nimage bits 6 by 5\n010101\n101010\n111000\n000111\n110011\n\n";

// gif_image_offset_in_screen has no reference decoder; its placement is checked pixel by pixel in
// GifFiles below.
INSTANTIATE_TEST_SUITE_P(
    Gif, ReadsAsOthersDo,
    ::testing::Values(
        ReadCase{"gif_magick", KitFormat::kGif, "convert SRC -colors 64 GIF:OUT", {}, kBoth, false, nullptr, 8},
        ReadCase{"gif_magick_interlaced", KitFormat::kGif, "convert SRC -colors 64 -interlace GIF GIF:OUT", {}, kBoth},
        ReadCase{"gif_local_table_interlaced",
                 KitFormat::kGif,
                 "printf '%s' " + ShellQuote(kGifText + kGifLocal) + " | gifbuild > OUT",
                 {kGifbuild},
                 kByPillow},
        ReadCase{"gif_image_offset_in_screen",
                 KitFormat::kGif,
                 "printf '%s' " + ShellQuote(kGifText + kGifImage) + " | gifbuild > OUT",
                 {kGifbuild},
                 0}),
    CaseName);

// The GIF image placed inside its screen, the rest of the screen the background colour;
// two images are counted.
TEST(GifFiles, ImageSitsAtItsOffsetOverTheBackgroundAndImagesAreCounted) {
  REQUIRE_PROGRAM("gifbuild", "giflib-tools");
  TempDir dir;
  const std::string one = dir.file("one.gif"), two = dir.file("two.gif");
  ASSERT_TRUE(testing_support::RunCommand("printf '%s' " + ShellQuote(kGifText + kGifImage) + " | gifbuild > " +
                                          ShellQuote(one)));
  ASSERT_TRUE(testing_support::RunCommand("printf '%s' " + ShellQuote(kGifText + kGifImage + kGifLocal) +
                                          " | gifbuild > " + ShellQuote(two)));
  // One file holds the offset image alone; the other holds the same image followed by the
  // interlaced one.
  EXPECT_EQ(kit::ImageKitGifFrameCount(one.c_str()), 1u);
  EXPECT_EQ(kit::ImageKitGifFrameCount(two.c_str()), 2u);
  kit::KitImageDescriptor image;
  // The descriptor is allocated as the full 6 x 5 screen at 8 bits before loadgif fills it.
  ASSERT_TRUE(kit::allocimage(&image, 6, 5, 8));
  ASSERT_TRUE(kit::loadgif(one.c_str(), &image));
  // Rows run top-down: two rows of background 3, then the image rows 0123, 3210 and 1111 at
  // columns 1 to 4, with background on either side. Row 2 therefore reads 3, 0, 1, 2, 3, 3.
  const char* expect[5] = {"333333", "333333", "301233", "332103", "311113"};
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(kit::ImageRowTopDown(image, y)[x], expect[y][x] - '0') << x << "," << y;
  // The four entries of the screen map.
  EXPECT_EQ(image.colour_count, 4u);
  kit::freeimage(&image);
}

// --- Information probes -------------------------------------------------------------------

TEST(ImageInformation, ReportsWhatTheStillProbesTest) {
  REQUIRE_PROGRAM("convert", "imagemagick");
  REQUIRE_PROGRAM("cjpeg", "libjpeg-turbo-progs");
  TempDir dir;
  WriteFileBytes(dir.file("src.ppm"), interop::TestPicturePpm());
  auto make = [&](const std::string& cmd) {
    ASSERT_TRUE(testing_support::RunCommand(Substitute(cmd, dir, ""))) << cmd;
  };
  // OUT is unused here, so Substitute gets an empty output path, and each file is named under DIR
  // instead.
  make("convert SRC -monochrome pbm:- | pnmtotiff > DIR/one.tif");
  make("convert SRC -depth 16 -compress none DIR/sixteen.tif");
  make("convert SRC -alpha set DIR/alpha.tga");
  make("convert -size 8193x2 xc:red BMP3:DIR/wide.bmp");
  make("cjpeg SRC > DIR/base.jpg && cjpeg -progressive SRC > DIR/prog.jpg && cjpeg -arithmetic SRC > DIR/arith.jpg");
  kit::KitImageInfo i;
  // From a PBM through pnmtotiff: one bit and one sample.
  ASSERT_TRUE(kit::tiffinfo(dir.file("one.tif").c_str(), &i));
  EXPECT_EQ(i.bits_per_sample, 1u);
  EXPECT_EQ(i.samples_per_pixel, 1u);
  ASSERT_TRUE(kit::tiffinfo(dir.file("sixteen.tif").c_str(), &i));
  EXPECT_EQ(i.bits_per_sample, 16u);
  EXPECT_EQ(i.samples_per_pixel, 3u);
  // TIFF photometric 2 is RGB.
  EXPECT_EQ(i.photometric, 2u);
  ASSERT_TRUE(kit::tgainfo(dir.file("alpha.tga").c_str(), &i));
  // A 32-bit Targa is reported as 24 colour bits plus 8 alpha bits, at the test picture's 37 x 23
  // size.
  EXPECT_EQ(i.bits_per_pixel, 24u);
  EXPECT_EQ(i.alpha_bits, 8u);
  EXPECT_EQ(i.width, 37u);
  EXPECT_EQ(i.height, 23u);
  ASSERT_TRUE(kit::bmpinfo(dir.file("wide.bmp").c_str(), &i));
  // The information call reports the 8193-pixel width, while loadbmp refuses the file even into a
  // target allocated 8194 wide.
  EXPECT_EQ(i.width, 8193u);
  EXPECT_EQ(i.height, 2u);
  kit::KitImageDescriptor image;
  ASSERT_TRUE(kit::allocimage(&image, 8194, 2, 24));
  EXPECT_FALSE(kit::loadbmp(dir.file("wide.bmp").c_str(), &image)) << "sides above 8192 are not loaded";
  kit::freeimage(&image);
  // The expected frame types match the JPEG start-of-frame marker numbers: 0 for baseline, 2 for
  // progressive and 9 for arithmetic.
  const std::pair<const char*, int32_t> jpegs[] = {{"base.jpg", 0}, {"prog.jpg", 2}, {"arith.jpg", 9}};
  for (const auto& [name, type] : jpegs) {
    ASSERT_TRUE(kit::jpeginfo(dir.file(name).c_str(), &i)) << name;
    EXPECT_EQ(i.frame_type, type) << name;
  }
}

// --- Writers ------------------------------------------------------------------------------

struct WriteCase {
  // name is the output file name with its extension, and bits is the depth of the test picture
  // handed to the writer. option is the format-specific value KitWrite takes; in JPEG cases it is
  // also cjpeg's quality.
  const char* name;
  KitFormat format;
  uint32_t bits;
  int option;
  double min_psnr;  // 0: exact; else the dB a JPEG may fall short of cjpeg's at that quality
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WrittenFilesReadBack : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenFilesReadBack, ByMagickAndPillow) {
  const WriteCase& c = GetParam();
  REQUIRE_PROGRAM("convert", "imagemagick");
  if (!interop::HavePillow()) GTEST_SKIP() << "needs Pillow (Debian package python3-pil)";
  TempDir dir;
  kit::KitImageDescriptor image;
  // The expected pixels come from this image rather than from the PPM, so an 8-bit picture is
  // expected in its own palette colours.
  interop::TestPictureImage(&image, c.bits);
  const std::string file = dir.file(c.name);
  // KitWrite signals success with 0.
  ASSERT_EQ(kit::KitWrite(c.format, file.c_str(), image, c.option), 0);
  testing_support::WriteFuzzSeed(FuzzTarget(c.format), std::string("written_") + c.name, ReadFileBytes(file));
  Rgb expected;
  expected.width = image.width;
  expected.height = image.height;
  expected.rgb.resize(size_t(image.width) * image.height * 3);
  // Rows come out of the kit as BGR, and index 2 - ch swaps them to RGB: ch 0 (red) reads bgr[3x +
  // 2].
  for (uint32_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t> bgr(size_t(image.width) * 3);
    kit::ImageRowBgr(image, y, bgr.data());
    for (uint32_t x = 0; x < image.width; ++x)
      for (int ch = 0; ch < 3; ++ch) expected.rgb[(size_t(y) * image.width + x) * 3 + ch] = bgr[3 * x + 2 - ch];
  }
  // The image is freed once its pixels are copied, before any decoding.
  kit::freeimage(&image);
  Rgb magick, pillow, ours;
  ASSERT_TRUE(interop::MagickDecode(file, &magick));
  ASSERT_TRUE(interop::PillowDecode(file, &pillow));
  std::string why;
  ASSERT_TRUE(interop::KitDecode(c.format, file, false, &ours, &why)) << why;
  // A min_psnr of 0 marks the lossless formats: all three decoders must give back exactly the
  // written pixels.
  if (c.min_psnr == 0) {
    EXPECT_EQ(interop::Compare(magick, expected, false), "") << "ImageMagick";
    EXPECT_EQ(interop::Compare(pillow, expected, false), "") << "Pillow";
    EXPECT_EQ(interop::Compare(ours, expected, false), "") << "the kit";
  } else {
    // As close to the picture as cjpeg's file of the same quality, within `min_psnr` dB.
    REQUIRE_PROGRAM("cjpeg", "libjpeg-turbo-progs");
    Bytes ppm = interop::TestPicturePpm();
    // For 8-bit JPEG cases, cjpeg gets the same palette colours the kit wrote, as a P6 file
    // rebuilt from expected; the 37 x 23 header matches the test picture.
    if (c.bits == 8) {
      const std::string head = "P6\n37 23\n255\n";
      ppm.assign(head.begin(), head.end());
      ppm.insert(ppm.end(), expected.rgb.begin(), expected.rgb.end());
    }
    WriteFileBytes(dir.file("ref.ppm"), ppm);
    ASSERT_TRUE(testing_support::RunCommand("cjpeg -quality " + std::to_string(c.option) + " " +
                                            ShellQuote(dir.file("ref.ppm")) + " > " + ShellQuote(dir.file("ref.jpg"))));
    Rgb reference;
    ASSERT_TRUE(interop::MagickDecode(dir.file("ref.jpg"), &reference));
    // For example, if cjpeg's file decodes at 40 dB against the picture and min_psnr is 0.5, each
    // decoder must reach 39.5 dB on the kit's file.
    const double bound = interop::Psnr(reference, expected) - c.min_psnr;
    EXPECT_GE(interop::Psnr(magick, expected), bound);
    EXPECT_GE(interop::Psnr(pillow, expected), bound);
    EXPECT_GE(interop::Psnr(ours, expected), bound);
  }
  // pngcheck and tiffinfo are optional, and each runs only when installed.
  if (c.format == KitFormat::kPng && testing_support::HaveProgram("pngcheck")) {
    EXPECT_TRUE(testing_support::RunCommand("pngcheck -v " + ShellQuote(file) + " >/dev/null"));
  }
  if (c.format == KitFormat::kTiff && testing_support::HaveProgram("tiffinfo")) {
    std::vector<uint8_t> report;
    EXPECT_TRUE(testing_support::RunCapture("tiffinfo " + ShellQuote(file) + " 2>&1", &report));
    const std::string text(report.begin(), report.end());
    // Searching for rror and arning catches both capitalised and lower-case forms of error and
    // warning.
    EXPECT_EQ(text.find("rror"), std::string::npos) << text;
    EXPECT_EQ(text.find("arning"), std::string::npos) << text;
  }
}

// gtest parameter names allow no dots, so 8bit.bmp becomes 8bit_bmp.
std::string WriteName(const ::testing::TestParamInfo<WriteCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '.') ch = '_';
  return n;
}

// Fifteen cases over seven formats, each written by the kit at 8 or 24 bits.
INSTANTIATE_TEST_SUITE_P(
    SevenWriters, WrittenFilesReadBack,
    ::testing::Values(
        WriteCase{"8bit.bmp", KitFormat::kBmp, 8, 0, 0}, WriteCase{"24bit.bmp", KitFormat::kBmp, 24, 0, 0},
        WriteCase{"level100.jpg", KitFormat::kJpeg, 24, 100, 0.5},
        WriteCase{"level50.jpg", KitFormat::kJpeg, 24, 50, 0.5},
        WriteCase{"8bit_level100.jpg", KitFormat::kJpeg, 8, 100, 0.5},
        WriteCase{"24bit_rle.tga", KitFormat::kTga, 24, 1, 0}, WriteCase{"8bit_rle.tga", KitFormat::kTga, 8, 1, 0},
        WriteCase{"24bit_plain.tga", KitFormat::kTga, 24, 0, 0}, WriteCase{"8bit_lzw.tif", KitFormat::kTiff, 8, 1, 0},
        WriteCase{"24bit_lzw.tif", KitFormat::kTiff, 24, 1, 0}, WriteCase{"24bit_none.tif", KitFormat::kTiff, 24, 0, 0},
        WriteCase{"8bit.pcx", KitFormat::kPcx, 8, 0, 0}, WriteCase{"8bit.gif", KitFormat::kGif, 8, 0, 0},
        WriteCase{"8bit.png", KitFormat::kPng, 8, 0, 0}, WriteCase{"24bit.png", KitFormat::kPng, 24, 0, 0}),
    WriteName);

}  // namespace
