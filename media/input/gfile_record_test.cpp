/*
 * Tests for the GFile record helpers: allocation and clearing, the field layout C front ends see,
 * kind names, flag decoding, palette clamping, argument storage and its name limits, the status
 * prefix, list entry arguments, probe names and still loaders. Each test takes a fresh record from
 * NewRecord, owned by a unique_ptr that frees it through GFileRecordFree, so a failed ASSERT that
 * returns early still frees it. The table tests run one row at a time on a new record and tag each
 * failure with the row's input.
 */
#include "media/input/gfile_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/input/gfile_layout_fields.h"
#include "platform/media/image.h"
#include "testing/record_layout.h"
#include "testing/temp_files.h"

// The record's size and field offsets as seen through C linkage, with the number of entries; the
// layout test checks them against this C++ build's own offsets.
extern "C" const size_t gfile_layout_c[];
extern "C" const size_t gfile_layout_c_count;

namespace {

// Deleter that lets unique_ptr release a record through GFileRecordFree; unique_ptr never calls it
// on a null pointer, so a failed allocation needs no check.
struct FreeRecord {
  void operator()(GFile* f) const { GFileRecordFree(f); }
};
using Record = std::unique_ptr<GFile, FreeRecord>;

// Compares row by row, each side stepping by its own pitch, so differing row padding is ignored;
// width * 3 assumes 24-bit pixels, so a 6-wide picture compares 18 bytes a row. The size is taken
// from `a` alone.
bool SamePicture(const kit::KitImageDescriptor& a, const kit::KitImageDescriptor& b) {
  for (uint32_t y = 0; y < a.height; ++y)
    if (std::memcmp(a.pixels + y * a.pitch, b.pixels + y * b.pitch, a.width * 3) != 0) return false;
  return true;
}

// EXPECT rather than ASSERT, because ASSERT only works in functions returning void; the pointer
// comes back even when null, so callers that dereference it check again.
Record NewRecord() {
  Record r(GFileRecordAllocate());
  EXPECT_NE(r, nullptr);
  return r;
}

TEST(GFileRecord, StartsClearedWithItsDescriptorsAndNoExecutable) {
  Record r = NewRecord();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->image_descriptor, nullptr);
  ASSERT_NE(r->alpha_descriptor, r->image_descriptor);
  EXPECT_EQ(r->executable_file, kGFileNoExecutable);
  // Everything else is zero: the texts empty, the counts 0, the pointers null.
  GFile copy = *r;
  // The three fields set on purpose are overwritten in the copy, so the memcmp against zeros
  // covers the remaining fields while the live record keeps its descriptors.
  copy.image_descriptor = nullptr;
  copy.alpha_descriptor = nullptr;
  // Zeroed by hand because it starts at kGFileNoExecutable (-1), not 0.
  copy.executable_file = 0;
  const std::vector<uint8_t> zero(sizeof copy, 0);
  EXPECT_EQ(std::memcmp(&copy, zero.data(), sizeof copy), 0);
  // The descriptors are the image service's, empty, and outlive nothing but the record.
  kit::KitImageDescriptor* image = r->image_descriptor;
  EXPECT_EQ(image->pixels, nullptr);
  EXPECT_EQ(image->width, 0u);
  // Allocating a 5 by 3, 24-bit image shows the descriptor works with the image service; it is
  // freed at once so the record is freed with empty descriptors.
  ASSERT_TRUE(kit::allocimage(image, 5, 3, 24));
  kit::freeimage(image);
}

TEST(GFileRecord, CFrontEndsSeeTheSameLayout) {
// Expands to `offsetof(GFile, field),` for each field, so the list after sizeof ends in a trailing
// comma, which a braced list allows.
#define GFILE_CXX_OFFSET(field) offsetof(GFile, field),
  testing_support::ExpectSameRecordLayout({sizeof(GFile), GFILE_LAYOUT_FIELDS(GFILE_CXX_OFFSET)}, gfile_layout_c,
                                          gfile_layout_c_count, offsetof(GFile, unpremultiply) + sizeof(uint32_t),
                                          alignof(GFile));
#undef GFILE_CXX_OFFSET
}

// Kinds 0, 10 and 257 name no kind and, like raw frame files, give the empty string.
TEST(GFileRecord, KindNames) {
  struct Row {
    uint32_t kind;
    const char* name;
  } rows[] = {
      {GFileKindBmp, "BMP still image"},
      {GFileKindGif, "GIF still image"},
      {GFileKindTiff, "TIF still image"},
      {GFileKindJpeg, "JPEG still image"},
      {GFileKindTga, "TGA still image"},
      {GFileKindPng, "PNG still image"},
      {GFileKindPcx, "PCX still image"},
      {GFileKindAvi, "AVI"},
      {GFileKindQuickTime, "QuickTime"},
      {GFileKindDirectShow, "DirectShow"},
      {GFileKindFlic, "Flic"},
      {GFileKindGorvel, "Gorvel"},
      {GFileKindRawFrames, ""},
      {GFileKindVorn, "Vorn"},
      {GFileKindRla, "RLA still image"},
      {GFileKindList, "List"},
      {GFileKindSoundOnly, "Sound-only"},
      {0, ""},
      {10, ""},
      {257, ""},
  };
  for (const Row& r : rows) EXPECT_STREQ(GFileKindName(r.kind), r.name) << r.kind;
  // The kind name fits the record's field.
  for (const Row& r : rows) EXPECT_LT(std::strlen(r.name), sizeof(GFile::kind_name));
}

// The low bits are the output mode: 0 gives 32-bit output, and a nonzero mode n gives palette mode
// n - 1 (flags 5 give 4, flags 7 give 6). From the child values, keep alpha is 0x100, deinterlace
// even 0x800, odd 0x1000, blend 0x2000, triangle 0x4000 and box 0x8000. Mitchell is the filter
// when neither filter bit is set, and blend adds 8 to the even or odd mode, so 0x3800 gives 2 + 8
// = 10.
TEST(GFileRecord, OpenFlagsGiveOutputFilterDeinterlaceAndChildFlags) {
  struct Row {
    uint32_t flags;
    uint32_t is_32bit, palette_mode, keep_alpha, premultiply, unpremultiply, filter, deinterlace, child;
  } rows[] = {
      {0, 1, 0, 0, 0, 0, GFileFilterMitchell, 0, 0},
      {5, 0, 4, 0, 0, 0, GFileFilterMitchell, 0, 5},
      {1 | GFileKeepAlpha, 0, 0, 1, 0, 0, GFileFilterMitchell, 0, 0x101},
      {GFileTriangleFilter | GFileBoxFilter, 1, 0, 0, 0, 0, GFileFilterTriangle, 0, 0xC000},  // triangle wins
      {GFileBoxFilter, 1, 0, 0, 0, 0, GFileFilterBox, 0, 0x8000},
      {GFileDeinterlaceEven, 1, 0, 0, 0, 0, GFileFilterMitchell, 1, 0x800},
      {GFileDeinterlaceEven | GFileDeinterlaceOdd, 1, 0, 0, 0, 0, GFileFilterMitchell, 2, 0x1800},  // odd wins
      {GFileDeinterlaceBlend, 1, 0, 0, 0, 0, GFileFilterMitchell, 8, 0x2000},
      {0x3800, 1, 0, 0, 0, 0, GFileFilterMitchell, 10, 0x3800},
      // Halving, premultiplying and the command line's mark never reach entries.
      {GFileHalveHeight | GFileHalveWidth | GFilePremultiply | GFileUnpremultiply | GFileCommandLineMark | 7, 0, 6, 0,
       1, 1, GFileFilterMitchell, 0, 7},
  };
  for (const Row& r : rows) {
    // A fresh record for each row, so fields set by one row cannot satisfy the next.
    Record f = NewRecord();
    GFileStoreOpenFlags(f.get(), r.flags);
    EXPECT_EQ(f->output_is_32bit, r.is_32bit) << std::hex << r.flags;
    EXPECT_EQ(f->palette_mode, r.palette_mode) << std::hex << r.flags;
    EXPECT_EQ(f->keep_alpha, r.keep_alpha) << std::hex << r.flags;
    EXPECT_EQ(f->premultiply, r.premultiply) << std::hex << r.flags;
    EXPECT_EQ(f->unpremultiply, r.unpremultiply) << std::hex << r.flags;
    EXPECT_EQ(f->filter_kind, r.filter) << std::hex << r.flags;
    EXPECT_EQ(f->deinterlace_mode, r.deinterlace) << std::hex << r.flags;
    EXPECT_EQ(f->child_flags, r.child) << std::hex << r.flags;
  }
}

// From the rows: frames 0 become 65536; a count of 0 or above 256 becomes 256 and a first index
// that no longer fits moves back (20 with 300 becomes 0 with 256, 250 with 16 becomes 240). The
// shift is cut to half the count rounded up, yet leaves at least one entry, and palette_count is
// count minus shift: 9 with shift 9 gives shift 5, count 4; 1 with shift 9 gives shift 0, count 1.
TEST(GFileRecord, PaletteRangeStaysInsideThePaletteAndNeverEmpty) {
  struct Row {
    uint32_t frames, first, count, shift;
    uint32_t stored_frames, stored_first, stored_count, stored_shift, palette_count;
  } rows[] = {
      {0, 0, 256, 0, 65536, 0, 256, 0, 256},
      {100, 10, 236, 0, 100, 10, 236, 0, 236},
      {1, 0, 0, 0, 1, 0, 256, 0, 256},     // no entries at all: the whole palette
      {1, 20, 300, 0, 1, 0, 256, 0, 256},  // more than there are: the whole palette
      {1, 250, 16, 0, 1, 240, 16, 0, 16},  // past the last entry: moved back inside
      {1, 4000000000u, 1, 0, 1, 255, 1, 0, 1},
      {1, 0, 256, 200, 1, 0, 256, 128, 128},  // the shift is at most half the range, rounded up
      {1, 0, 9, 9, 1, 0, 9, 5, 4},
      {1, 7, 1, 9, 1, 7, 1, 0, 1},  // a one-entry range keeps its entry
      {1, 0, 2, 9, 1, 0, 2, 1, 1},
  };
  for (const Row& r : rows) {
    Record f = NewRecord();
    GFileStorePaletteArguments(f.get(), r.frames, r.first, r.count, r.shift, 3, 2);
    // Each failure is tagged first/count/shift, the row's input.
    const std::string at = std::to_string(r.first) + "/" + std::to_string(r.count) + "/" + std::to_string(r.shift);
    EXPECT_EQ(f->frames_to_analyse, r.stored_frames) << at;
    EXPECT_EQ(f->palette_first, r.stored_first) << at;
    EXPECT_EQ(f->requested_palette_first, r.stored_first) << at;
    EXPECT_EQ(f->requested_palette_count, r.stored_count) << at;
    EXPECT_EQ(f->palette_shift, r.stored_shift) << at;
    EXPECT_EQ(f->palette_count, r.palette_count) << at;
    // The clamped range ends inside the 256-entry palette whatever was passed.
    EXPECT_LE(f->palette_first + f->requested_palette_count, 256u) << at;
    // The 3 and 2 passed as static colour and smoothing modes are stored as they are.
    EXPECT_EQ(f->static_colour_mode, 3u);
    EXPECT_EQ(f->smoothing_mode, 2u);
  }
}

TEST(GFileRecord, ArgumentsAreStoredAndNamesMustFitTheirRoom) {
  GFileOpenArguments a;
  // 1023 characters is the longest name stored: with its terminator it fills the 1024-byte room.
  const std::string longest(1023, 'n');
  a.name = longest.c_str();
  a.flags = 2 | GFileKeepAlpha;
  a.source_rate_numerator = 24;
  a.source_rate_denominator = 1;
  a.output_rate_numerator = 30000;
  a.output_rate_denominator = 1001;
  // -1500 asks for (1500 - 1000) / 1000, half the source width; -1 derives the height from the
  // width's aspect.
  a.width_request = -1500;
  a.height_request = -1;
  a.palette_count = 300;
  a.palette_file = "pal.bmp";
  a.status_callback = [](const char*, uint32_t) -> uint32_t { return 0; };
  Record f = NewRecord();
  ASSERT_TRUE(GFileStoreArguments(f.get(), a));
  EXPECT_EQ(f->name, longest);
  EXPECT_STREQ(f->palette_file_name, "pal.bmp");
  // Output mode 2 in the flags gives palette mode 1.
  EXPECT_EQ(f->palette_mode, 1u);
  EXPECT_EQ(f->keep_alpha, 1u);
  // A palette count of 300 is taken as 256.
  EXPECT_EQ(f->palette_count, 256u);
  EXPECT_EQ(f->passed_source_rate_numerator, 24u);
  EXPECT_EQ(f->passed_source_rate_denominator, 1u);
  EXPECT_EQ(f->passed_output_rate_numerator, 30000u);
  EXPECT_EQ(f->passed_output_rate_denominator, 1001u);
  EXPECT_EQ(f->width_request, -1500);
  EXPECT_EQ(f->height_request, -1);
  EXPECT_EQ(f->status_callback, a.status_callback);

  const std::string too_long(1024, 'n');
  // Pass 0 gives a name too long, pass 1 a palette file name too long; either way neither name is
  // stored, not even the one that would fit.
  for (int which = 0; which < 2; ++which) {
    GFileOpenArguments b;
    b.name = which ? "x.avi" : too_long.c_str();
    b.palette_file = which ? too_long.c_str() : nullptr;
    Record g = NewRecord();
    EXPECT_FALSE(GFileStoreArguments(g.get(), b)) << which;
    EXPECT_EQ(g->name[0], 0) << which;
    EXPECT_EQ(g->palette_file_name[0], 0) << which;
  }
}

// Null gives the default prefix, while an empty string stays empty; 40 characters are cut to 31,
// the room less its terminator.
TEST(GFileRecord, StatusPrefixDefaultsAndIsCutToItsRoom) {
  Record f = NewRecord();
  GFileStoreStatusPrefix(f.get(), nullptr);
  EXPECT_STREQ(f->status_prefix, "Processing");
  GFileStoreStatusPrefix(f.get(), "");
  EXPECT_STREQ(f->status_prefix, "");
  const std::string prefix(40, 'p');
  GFileStoreStatusPrefix(f.get(), prefix.c_str());
  EXPECT_EQ(f->status_prefix, prefix.substr(0, 31));
}

TEST(GFileRecord, ListEntriesOpenWithTheListsChildFlagsAndTheirOwnRange) {
  Record list = NewRecord();
  GFileOpenArguments a;
  a.name = "shots.lst";
  // The halving and premultiply bits are outside kGFileChildFlagsMask, so only 3 and the box
  // filter reach the entry.
  a.flags = 3 | GFileHalveWidth | GFilePremultiply | GFileBoxFilter;
  a.source_rate_numerator = 24;
  a.source_rate_denominator = 1;
  a.output_rate_numerator = 30;
  a.output_rate_denominator = 1;
  a.width_request = 320;
  a.height_request = -1;
  a.x = 5;
  a.canvas_width = 400;
  a.frames_to_analyse = 10;
  a.palette_first = 10;
  a.palette_count = 100;
  a.palette_file = "p.bmp";
  a.status_prefix = "Going";
  a.status_callback = [](const char*, uint32_t) -> uint32_t { return 1; };
  ASSERT_TRUE(GFileStoreArguments(list.get(), a));
  // The entry gets its own range, 4 to 9, instead of the list's.
  const GFileOpenArguments e = GFileListEntryArguments(*list, "a.tga", 4, 9);
  EXPECT_STREQ(e.name, "a.tga");
  EXPECT_EQ(e.flags, 3u | GFileBoxFilter);
  EXPECT_EQ(e.source_rate_numerator, 24u);
  EXPECT_EQ(e.source_rate_denominator, 1u);
  EXPECT_EQ(e.output_rate_numerator, 30u);
  EXPECT_EQ(e.output_rate_denominator, 1u);
  // The width and height requests pass through unchanged, while placement, canvas, the frame count
  // to analyse, the palette range and file, and the prefix fall back to their defaults; only the
  // status routine is shared.
  EXPECT_EQ(e.width_request, 320);
  EXPECT_EQ(e.height_request, -1);
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.y, 0);
  EXPECT_EQ(e.canvas_width, 0u);
  EXPECT_EQ(e.canvas_height, 0u);
  EXPECT_EQ(e.start_frame, 4u);
  EXPECT_EQ(e.end_frame, 9u);
  EXPECT_EQ(e.frames_to_analyse, 65536u);
  EXPECT_EQ(e.palette_first, 0u);
  EXPECT_EQ(e.palette_count, 256u);
  EXPECT_EQ(e.palette_shift, 0u);
  EXPECT_EQ(e.static_colour_mode, 0u);
  EXPECT_EQ(e.smoothing_mode, 2u);
  EXPECT_EQ(e.palette_file, nullptr);
  EXPECT_STREQ(e.status_prefix, "");
  EXPECT_EQ(e.status_callback, a.status_callback);
}

TEST(GFileRecord, ProbeNamesAppendOnlyWhereThereIsNoExtensionAndOnlyWhereTheyFit) {
  struct Row {
    std::string name, extension;
    bool fits;
    std::string out;
  } rows[] = {
      {"clip", ".wav", true, "clip.wav"},
      {"clip.avi", ".wav", true, "clip.avi"},
      {"/home/me/a.b/clip", ".avi", true, "/home/me/a.b/clip.avi"},
      {std::string(1019, 'n'), ".wav", true, std::string(1019, 'n') + ".wav"},
      {std::string(1020, 'n'), ".wav", false, ""},
      {std::string(1019, 'n') + ".avi", ".wav", true, std::string(1019, 'n') + ".avi"},
      {std::string(1024, 'n') + ".avi", ".wav", false, ""},
  };
  for (const Row& r : rows) {
    // Sixteen spare bytes filled with 'x' catch any write past kGFileNameRoom.
    char out[kGFileNameRoom + 16];
    std::memset(out, 'x', sizeof out);
    const bool fits = GFileProbeName(r.name.c_str(), r.extension.c_str(), out);
    EXPECT_EQ(fits, r.fits) << r.name.size();
    // The output is compared only when the name fits; on refusal its contents are left unchecked.
    if (fits) {
      EXPECT_EQ(out, r.out);
    }
    // Nothing is written past the record's room.
    for (size_t i = kGFileNameRoom; i < sizeof out; ++i) ASSERT_EQ(out[i], 'x') << r.name.size();
  }
}

TEST(GFileRecord, StillLoadersLoadTheirKindIntoTheRecordsDescriptors) {
  testing_support::TempDir dir;
  kit::KitImageDescriptor picture;
  ASSERT_TRUE(kit::allocimage(&picture, 6, 4, 24));
  // uint8_t(i * 7) wraps, so neighbouring bytes differ and a misplaced row or channel shows up.
  for (uint32_t i = 0; i < picture.pitch * 4; ++i) picture.pixels[i] = uint8_t(i * 7);
  const std::string bmp = dir.file("p.bmp"), tga = dir.file("p.tga");
  // KitWrite gives 0 on success here; the BMP and TGA files hold the same picture.
  ASSERT_EQ(kit::KitWrite(kit::KitFormat::kBmp, bmp.c_str(), picture, 0), 0);
  ASSERT_EQ(kit::KitWrite(kit::KitFormat::kTga, tga.c_str(), picture, 0), 0);

  Record f = NewRecord();
  // The loader fills a descriptor already allocated at the file's size.
  ASSERT_TRUE(kit::allocimage(f->image_descriptor, 6, 4, 24));
  GFileStillLoader load = GFileStillLoaderFor(GFileKindBmp);
  ASSERT_NE(load, nullptr);
  // A loader gives 1 when it loads the file and 0 when the file is of another kind.
  EXPECT_EQ(load(bmp.c_str(), f->image_descriptor), 1u);
  EXPECT_TRUE(SamePicture(*f->image_descriptor, picture));
  EXPECT_EQ(load(tga.c_str(), f->image_descriptor), 0u);  // a BMP loader takes no TGA

  ASSERT_TRUE(kit::allocimage(f->alpha_descriptor, 6, 4, 8));
  GFileStillLoaderWithAlpha load_alpha = GFileStillLoaderWithAlphaFor(GFileKindTga);
  ASSERT_NE(load_alpha, nullptr);
  EXPECT_EQ(load_alpha(tga.c_str(), f->image_descriptor, f->alpha_descriptor), 1u);
  EXPECT_TRUE(SamePicture(*f->image_descriptor, picture));
  EXPECT_EQ(f->alpha_descriptor->pixels[0], 255);  // a TGA 24 has no alpha: opaque
  kit::freeimage(f->image_descriptor);
  kit::freeimage(f->alpha_descriptor);
  kit::freeimage(&picture);

  // All seven still kinds have a plain loader.
  for (uint32_t kind :
       {GFileKindBmp, GFileKindGif, GFileKindTiff, GFileKindJpeg, GFileKindTga, GFileKindPng, GFileKindPcx})
    EXPECT_NE(GFileStillLoaderFor(kind), nullptr) << kind;
  // AVI, List and RLA, though RLA's kind name says still image, have no loader, nor do the kind
  // numbers 2 and 10.
  for (uint32_t kind : {uint32_t(GFileKindAvi), uint32_t(GFileKindList), uint32_t(GFileKindRla), 2u, 10u}) {
    EXPECT_EQ(GFileStillLoaderFor(kind), nullptr) << kind;
    EXPECT_EQ(GFileStillLoaderWithAlphaFor(kind), nullptr) << kind;
  }
  for (uint32_t kind : {GFileKindBmp, GFileKindGif, GFileKindJpeg, GFileKindPng, GFileKindPcx})
    EXPECT_EQ(GFileStillLoaderWithAlphaFor(kind), nullptr) << kind;
  // Of the still kinds, only TIFF here, and TGA above, have an alpha loader.
  EXPECT_NE(GFileStillLoaderWithAlphaFor(GFileKindTiff), nullptr);
}

}  // namespace
