// The image kit on files it writes itself and on damaged copies of them: descriptors, the
// loaders' refusals, cleared results, and the limits of each reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/media/image.h"
#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using kit::KitFormat;
using Bytes = std::vector<uint8_t>;

// A picture with a different value in every pixel of its first rows.
void FillTest(kit::KitImageDescriptor* image, uint32_t bits, uint32_t w, uint32_t h) {
  ASSERT_TRUE(kit::allocimage(image, w, h, bits));
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = kit::ImageRowTopDown(*image, y);
    for (uint32_t x = 0; x < w * (bits / 8); ++x) row[x] = uint8_t(x * 5 + y * 17);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    image->colours[4 * i] = uint8_t(i);
    image->colours[4 * i + 1] = uint8_t(255 - i);
    image->colours[4 * i + 2] = uint8_t(i * 3);
  }
  image->colour_count = 256;
}

bool SameRows(const kit::KitImageDescriptor& a, const kit::KitImageDescriptor& b, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> ra(size_t(a.width) * 3), rb(size_t(b.width) * 3);
    kit::ImageRowBgr(a, y, ra.data());
    kit::ImageRowBgr(b, y, rb.data());
    if (std::memcmp(ra.data(), rb.data(), size_t(w) * 3) != 0) return false;
  }
  return true;
}

TEST(ImageDescriptor, RowsAreBottomUpPaddedToFourAndCleared) {
  kit::KitImageDescriptor d;
  ASSERT_TRUE(kit::allocimage(&d, 5, 3, 24));
  EXPECT_EQ(d.pitch, 16u);
  EXPECT_EQ(kit::ImageRowTopDown(d, 0), d.pixels + 2 * 16);
  for (size_t i = 0; i < size_t(d.pitch) * d.height; ++i) ASSERT_EQ(d.pixels[i], 0);
  ASSERT_TRUE(kit::allocimage(&d, 5, 3, 8));
  EXPECT_EQ(d.pitch, 8u);
  EXPECT_EQ(d.colour_count, 0u);
  for (uint8_t c : d.colours) ASSERT_EQ(c, 0);
  kit::freeimage(&d);
  EXPECT_EQ(d.pixels, nullptr);
}

TEST(ImageDescriptor, RefusesEmptySidesAndOtherDepths) {
  kit::KitImageDescriptor d;
  EXPECT_FALSE(kit::allocimage(&d, 0, 5, 24));
  EXPECT_FALSE(kit::allocimage(&d, 5, 0, 8));
  EXPECT_FALSE(kit::allocimage(&d, 5, 5, 16));
  EXPECT_EQ(d.pixels, nullptr);
}

struct Writer {
  const char* name;
  KitFormat format;
  uint32_t bits;
  int option;
  bool exact;
};

std::string FuzzTarget(KitFormat f) { return std::string(kit::KitFormatName(f)) + "_file_fuzz"; }

const Writer kWriters[] = {
    {"bmp8", KitFormat::kBmp, 8, 0, true},      {"bmp24", KitFormat::kBmp, 24, 0, true},
    {"pcx8", KitFormat::kPcx, 8, 0, true},      {"tga24rle", KitFormat::kTga, 24, 1, true},
    {"tga8", KitFormat::kTga, 8, 0, true},      {"png8", KitFormat::kPng, 8, 0, true},
    {"png24i", KitFormat::kPng, 24, 1, true},   {"tif8", KitFormat::kTiff, 8, 1, true},
    {"tif24", KitFormat::kTiff, 24, 0, true},   {"gif8", KitFormat::kGif, 8, 0, true},
    {"jpg24", KitFormat::kJpeg, 24, 90, false},
};

TEST(ImageWriters, WhatEachWriterWritesReadsBackTheSame) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    kit::KitImageDescriptor in, out;
    FillTest(&in, w.bits, 19, 7);
    Bytes file;
    ASSERT_EQ(kit::KitWriteBytes(w.format, in, w.option, &file), 0);
    testing_support::WriteFuzzSeed(FuzzTarget(w.format), w.name, file);
    kit::KitImageInfo info;
    ASSERT_TRUE(kit::KitInfoBytes(w.format, file.data(), file.size(), &info));
    EXPECT_EQ(info.width, 19u);
    EXPECT_EQ(info.height, 7u);
    ASSERT_TRUE(kit::allocimage(&out, 20, 7, 24));
    ASSERT_TRUE(kit::KitLoadBytes(w.format, file.data(), file.size(), &out, nullptr));
    if (w.exact) {
      EXPECT_TRUE(SameRows(in, out, 19, 7));
    }
    kit::freeimage(&in);
    kit::freeimage(&out);
  }
}

TEST(ImageWriters, RefuseDepthsTheirFormatCannotHold) {
  kit::KitImageDescriptor colour;
  FillTest(&colour, 24, 4, 4);
  Bytes file;
  EXPECT_NE(kit::KitWriteBytes(KitFormat::kPcx, colour, 0, &file), 0);
  EXPECT_NE(kit::KitWriteBytes(KitFormat::kGif, colour, 0, &file), 0);
  kit::KitImageDescriptor empty;
  EXPECT_NE(kit::KitWriteBytes(KitFormat::kBmp, empty, 0, &file), 0);
  kit::freeimage(&colour);
}

// A 2 x 2 bitmap of the given depth with `table` colour entries declared and `stored`
// entries present before the pixels.
Bytes SmallBmp(uint16_t bits, uint32_t declared, uint32_t stored, int32_t width = 2, int32_t height = 2) {
  const uint32_t row = ((uint32_t(width < 0 ? 0 : width) * bits + 31) / 32) * 4;
  const uint32_t offset = 54 + 4 * stored;
  Bytes b(offset + row * uint32_t(height < 0 ? -height : height), 0);
  b[0] = 'B';
  b[1] = 'M';
  store_le32(&b[2], uint32_t(b.size()));
  store_le32(&b[10], offset);
  store_le32(&b[14], 40);
  store_le32(&b[18], uint32_t(width));
  store_le32(&b[22], uint32_t(height));
  store_le16(&b[26], 1);
  store_le16(&b[28], bits);
  store_le32(&b[46], declared);
  for (uint32_t i = 0; i < stored; ++i) b[54 + 4 * i + 2] = uint8_t(10 + i);  // red = 10 + index
  for (size_t i = offset; i < b.size(); ++i) b[i] = 0x11;
  return b;
}

TEST(BitmapColourTable, TakesAtMostTwoToTheBitsEntriesAndNeverReadsPastThem) {
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t declared, stored, expect_count;
  };
  const Case cases[] = {
      {"declared count 0 means two to the bits", 4, 0, 16, 16}, {"fewer declared than two to the bits", 4, 3, 3, 3},
      {"more declared than two to the bits", 1, 300, 2, 2},     {"declared past the pixel offset", 8, 256, 5, 5},
      {"a huge declared count", 8, 0xFFFFFFF0u, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = SmallBmp(c.bits, c.declared, c.stored);
    // An exactly sized heap block, so that any read past the file is caught.
    std::vector<uint8_t> exact(file);
    kit::KitImageDescriptor d;
    ASSERT_TRUE(kit::allocimage(&d, 2, 2, 8));
    ASSERT_TRUE(kit::KitLoadBytes(KitFormat::kBmp, exact.data(), exact.size(), &d, nullptr));
    EXPECT_EQ(d.colour_count, c.expect_count);
    EXPECT_EQ(d.colours[4 * (c.expect_count - 1) + 2], 10 + c.expect_count - 1);
    for (uint32_t i = c.expect_count; i < 256; ++i) ASSERT_EQ(d.colours[4 * i + 2], 0) << i;
    kit::freeimage(&d);
  }
}

TEST(ImageLoad, AFailedLoadReportsFalseAndLeavesTheImageCleared) {
  kit::KitImageDescriptor source;
  FillTest(&source, 24, 9, 6);
  for (const Writer& w : kWriters) {
    if (w.bits != 24) continue;
    SCOPED_TRACE(w.name);
    Bytes file;
    ASSERT_EQ(kit::KitWriteBytes(w.format, source, w.option, &file), 0);
    kit::KitImageDescriptor d;
    ASSERT_TRUE(kit::allocimage(&d, 9, 6, 24));
    // Too small for the picture: refused, and what the image held is gone.
    kit::KitImageDescriptor small;
    ASSERT_TRUE(kit::allocimage(&small, 8, 6, 24));
    std::memset(small.pixels, 0xAB, size_t(small.pitch) * small.height);
    EXPECT_FALSE(kit::KitLoadBytes(w.format, file.data(), file.size(), &small, nullptr));
    for (size_t i = 0; i < size_t(small.pitch) * small.height; ++i) ASSERT_EQ(small.pixels[i], 0);
    // Cut in the middle.
    std::memset(d.pixels, 0xAB, size_t(d.pitch) * d.height);
    Bytes cut(file.begin(), file.begin() + long(file.size() / 2));
    if (w.format != KitFormat::kJpeg) {  // libjpeg pads a cut file with gray and says so only as a warning
      EXPECT_FALSE(kit::KitLoadBytes(w.format, cut.data(), cut.size(), &d, nullptr));
      for (size_t i = 0; i < size_t(d.pitch) * d.height; ++i) ASSERT_EQ(d.pixels[i], 0);
    }
    kit::freeimage(&d);
    kit::freeimage(&small);
  }
  kit::freeimage(&source);
}

TEST(ImageLoad, ReadsNamedFilesAndClosesThem) {
  testing_support::TempDir dir;
  kit::KitImageDescriptor source, d;
  FillTest(&source, 8, 6, 5);
  const std::string name = dir.file("a.bmp");
  ASSERT_EQ(kit::ImageKitWriteBmp(name.c_str(), source, 0), 0);
  const long open = plat::FileOpenCount();
  kit::KitImageInfo info;
  ASSERT_TRUE(kit::bmpinfo(name.c_str(), &info));
  EXPECT_EQ(info.bits_per_pixel, 8u);
  ASSERT_TRUE(kit::allocimage(&d, 7, 5, 8));
  ASSERT_TRUE(kit::loadbmp(name.c_str(), &d));
  EXPECT_EQ(d.colour_count, 256u);
  EXPECT_TRUE(SameRows(source, d, 6, 5));
  EXPECT_FALSE(kit::loadbmp(dir.file("missing.bmp").c_str(), &d));
  EXPECT_FALSE(kit::loadpcx(name.c_str(), &d)) << "a bitmap is no PCX file";
  EXPECT_EQ(plat::FileOpenCount(), open);
  EXPECT_NE(kit::ImageKitWriteBmp(dir.file("no/such/folder.bmp").c_str(), source, 0), 0);
  kit::freeimage(&source);
  kit::freeimage(&d);
}

// Every reader on damaged copies of a file the kit wrote: each copy lies in an exactly sized
// block, so that reading past it is caught under AddressSanitizer; damaged headers are refused.
TEST(DamagedImages, EveryReaderRefusesOrReadsWithinTheFile) {
  kit::KitImageDescriptor source;
  FillTest(&source, 8, 23, 11);
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    kit::KitImageDescriptor in;
    FillTest(&in, w.bits, 23, 11);
    Bytes file;
    ASSERT_EQ(kit::KitWriteBytes(w.format, in, w.option, &file), 0);
    kit::freeimage(&in);
    std::vector<Bytes> damaged;
    for (size_t cut : {size_t(0), size_t(1), size_t(8), size_t(17), size_t(40), file.size() / 3, file.size() - 1})
      if (cut < file.size()) damaged.emplace_back(file.begin(), file.begin() + long(cut));
    for (size_t at = 0; at < std::min<size_t>(file.size(), 64); ++at) {
      Bytes b = file;
      b[at] ^= 0xFF;
      damaged.push_back(b);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      std::vector<uint8_t> exact(damaged[i]);
      kit::KitImageInfo info;
      const bool known = kit::KitInfoBytes(w.format, exact.data(), exact.size(), &info);
      kit::KitImageDescriptor colour, alpha;
      ASSERT_TRUE(kit::allocimage(&colour, 24, 11, 24));
      ASSERT_TRUE(kit::allocimage(&alpha, 24, 11, 8));
      const bool loaded = kit::KitLoadBytes(w.format, exact.data(), exact.size(), &colour, &alpha);
      if (loaded) {
        EXPECT_TRUE(known) << "copy " << i << " loads without information";
      }
      if (i < 3) {
        EXPECT_FALSE(loaded) << "a header cut at " << damaged[i].size() << " bytes";
      }
      kit::freeimage(&colour);
      kit::freeimage(&alpha);
    }
  }
  kit::freeimage(&source);
}

// A little-endian TIFF of one directory whose entries are (tag, type, value) in tag order, the
// values fitting in their entries; kData stands for the offset of `data`, stored after it.
constexpr uint32_t kData = 0xFFFFFFFF;
Bytes TinyTiff(const std::vector<std::array<uint32_t, 3>>& entries, const Bytes& data) {
  const size_t data_at = 8 + 2 + 12 * entries.size() + 4;
  Bytes file(data_at, 0);
  file[0] = file[1] = 'I';
  file[2] = 42;
  store_le32(&file[4], 8);
  store_le16(&file[8], uint16_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = &file[10 + 12 * i];
    store_le16(e, uint16_t(entries[i][0]));
    store_le16(e + 2, uint16_t(entries[i][1]));
    store_le32(e + 4, 1);
    const uint32_t value = entries[i][2] == kData ? uint32_t(data_at) : entries[i][2];
    if (entries[i][1] == 3) {
      store_le16(e + 8, uint16_t(value));
    } else {
      store_le32(e + 8, value);
    }
  }
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Tiles are read whole, by us or by libtiff's RGBA reader: a header claiming tiles far larger than
// any picture is refused before a buffer is made for them, while the same file with a tile that
// fits loads.
TEST(DamagedImages, TiffTilesBeyondTheLargestPictureAreRefused) {
  struct Case {
    uint32_t bits, tile_side;
    bool loads;
  } const kCases[] = {{8, 16, true}, {16, 16, true}, {8, 32768, false}, {16, 32768, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, tiles of " << c.tile_side);
    const Bytes tile(size_t(16) * 16 * (c.bits / 8), 0x40);
    const Bytes file = TinyTiff({{256, 3, 16},
                                 {257, 3, 16},
                                 {258, 3, c.bits},
                                 {259, 3, 1},
                                 {262, 3, 1},
                                 {277, 3, 1},
                                 {322, 4, c.tile_side},
                                 {323, 4, c.tile_side},
                                 {324, 4, kData},
                                 {325, 4, uint32_t(tile.size())}},
                                tile);
    kit::KitImageDescriptor colour;
    ASSERT_TRUE(kit::allocimage(&colour, 16, 16, 24));
    EXPECT_EQ(kit::KitLoadBytes(KitFormat::kTiff, file.data(), file.size(), &colour, nullptr), c.loads);
    if (c.loads) {
      EXPECT_EQ(kit::ImageRowTopDown(colour, 15)[0], 0x40);
    }
    kit::freeimage(&colour);
  }
}

// A PNG chunk: length, type, data and the CRC of type and data.
Bytes PngChunk(const char* type, const Bytes& data, uint32_t stated_length) {
  Bytes c(8);
  store_be32(&c[0], stated_length);
  std::memcpy(&c[4], type, 4);
  c.insert(c.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 4; i < c.size(); ++i) {
    crc ^= c[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  c.resize(c.size() + 4);
  store_be32(&c[c.size() - 4], ~crc);
  return c;
}

// Chunks the pictures do not use are passed over, whole or damaged: a text chunk after the
// header leaves the picture as it was, and one whose length runs a gigabyte past the end of
// the bytes is refused without a buffer of that length (read in a child process, whose
// largest resident size shows what it took).
TEST(DamagedImages, PngChunksWeDoNotUseArePassedOverWithoutTheirStatedLength) {
  kit::KitImageDescriptor in;
  FillTest(&in, 8, 19, 7);
  Bytes file;
  ASSERT_EQ(kit::KitWriteBytes(KitFormat::kPng, in, 0, &file), 0);
  const size_t after_header = 8 + 8 + 13 + 4;
  const Bytes text = {'k', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'};
  Bytes with_text(file.begin(), file.begin() + long(after_header));
  const Bytes chunk = PngChunk("tEXt", text, uint32_t(text.size()));
  with_text.insert(with_text.end(), chunk.begin(), chunk.end());
  with_text.insert(with_text.end(), file.begin() + long(after_header), file.end());
  kit::KitImageDescriptor out;
  ASSERT_TRUE(kit::allocimage(&out, 19, 7, 24));
  ASSERT_TRUE(kit::KitLoadBytes(KitFormat::kPng, with_text.data(), with_text.size(), &out, nullptr));
  EXPECT_TRUE(SameRows(in, out, 19, 7));

  Bytes huge(file.begin(), file.begin() + long(after_header));
  const Bytes cut = PngChunk("tEXt", text, 0x637C0025);
  huge.insert(huge.end(), cut.begin(), cut.end() - 4);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kit::KitImageInfo info;
    _exit(kit::KitInfoBytes(KitFormat::kPng, huge.data(), huge.size(), &info) ? 1 : 0);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(usage.ru_maxrss, 512 << 10) << "kilobytes resident at most";
  kit::freeimage(&in);
  kit::freeimage(&out);
}

TEST(ImageInformation, ASideOfZeroIsAnError) {
  const Bytes zero_width = SmallBmp(24, 0, 0, 0, 2);
  kit::KitImageInfo info;
  EXPECT_FALSE(kit::KitInfoBytes(KitFormat::kBmp, zero_width.data(), zero_width.size(), &info));
  Bytes tga(18 + 3, 0);
  tga[2] = 2;
  tga[16] = 24;
  store_le16(&tga[12], 1);  // width 1, height 0
  EXPECT_FALSE(kit::KitInfoBytes(KitFormat::kTga, tga.data(), tga.size(), &info));
  store_le16(&tga[14], 1);
  EXPECT_TRUE(kit::KitInfoBytes(KitFormat::kTga, tga.data(), tga.size(), &info));
}

}  // namespace
