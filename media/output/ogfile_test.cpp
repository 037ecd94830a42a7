// OGFile through its exported routines: the output kind of each name and depth, still-image
// sequences and FLC animations written and read back (through the image service and the FLIC
// reader), callers' pitches, the overwrite question, the JPEG level from the profile, and the
// failures that must not pass for success. AVI files: ogfile_avi_test.cpp.
#include "media/output/ogfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/output/flic_writer.h"
#include "media/output/ogfile_layout_fields.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "platform/window/window_system.h"
#include "testing/flic_files.h"
#include "testing/headless_boxes.h"
#include "testing/output_frames.h"
#include "testing/record_layout.h"
#include "testing/status_reports.h"
#include "testing/temp_files.h"
#include "util/ui/file_messages.h"

// Built by ogfile_layout_c.c and declared with C linkage so these names match the C definitions;
// the first entry is sizeof(OGFile), then one offset per field in OGFILE_LAYOUT_FIELDS order.
extern "C" const size_t ogfile_layout_c[];
extern "C" const size_t ogfile_layout_c_count;

namespace {

using testing_support::HeadlessBoxes;
using testing_support::MakeOutputFrame;
using testing_support::OutputFrame;
using testing_support::ReadFileBytes;
using testing_support::StatusReportEntry;
using testing_support::StatusReports;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// Mode k32Bit (0) is the only one counted as 32-bit input: the kind test expects input_is_32bit to
// be 1 only for it, and mode 3 behaves as k8Bit.
constexpr uint32_t k32Bit = 0, k8Bit = 1;  // pixel modes

// The picture of an image file as 24-bit rows, top row first.
bool LoadBgr(kit::KitFormat format, const std::string& name, uint32_t w, uint32_t h, Bytes* bgr) {
  kit::KitImageDescriptor image;
  // The image is allocated at 24 bits whatever the file holds, so an 8-bit file is compared by its
  // colours; once allocated it is freed on every path.
  if (!kit::allocimage(&image, w, h, 24)) return false;
  const bool ok = kit::KitLoad(format, name.c_str(), &image, nullptr);
  // Sized and zeroed before the row copy, w*3 bytes per row at y*w*3: for w 13, row 2 starts at
  // byte 78. A failed load leaves all zeros.
  bgr->assign(size_t(w) * 3 * h, 0);
  for (uint32_t y = 0; ok && y < h; ++y) kit::ImageRowBgr(image, y, &(*bgr)[size_t(y) * w * 3]);
  kit::freeimage(&image);
  return ok;
}

// The indices and colours of an 8-bit image file, rows top first.
bool LoadIndices(kit::KitFormat format, const std::string& name, uint32_t w, uint32_t h, Bytes* indices,
                 Bytes* palette) {
  kit::KitImageDescriptor image;
  if (!kit::allocimage(&image, w, h, 8)) return false;
  const bool ok = kit::KitLoad(format, name.c_str(), &image, nullptr);
  indices->clear();
  for (uint32_t y = 0; ok && y < h; ++y) {
    // The row is counted from the top, matching the top-first order of the frames' indices.
    const uint8_t* row = kit::ImageRowTopDown(image, y);
    indices->insert(indices->end(), row, row + w);
  }
  palette->clear();
  for (uint32_t i = 0; i < 256; ++i)
    palette->insert(palette->end(), {image.colours[4 * i + 2], image.colours[4 * i + 1], image.colours[4 * i]});
  kit::freeimage(&image);
  return ok;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  // 256 is beyond any byte difference (at most 255), so a size mismatch fails every tolerance,
  // including JPEG's 12.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

class OGFileTest : public ::testing::Test {
 protected:
  // Undoes the injected file faults and the in-memory profile that some tests set, so neither
  // carries into the next test.
  void TearDown() override {
    plat::ResetFileFaults();
    plat::SettingsUseDefaultFiles();
  }
  OGFile* Create(const std::string& name, uint32_t frames, uint32_t w, uint32_t h, uint32_t pitch, uint32_t mode,
                 uint32_t flags = OGFileNeverAsk, uint32_t num = 25, uint32_t den = 1) {
    // Every file reports through StatusReports::Callback; unless a test says otherwise,
    // OGFileNeverAsk is set and the rate is 25/1.
    return OGFileCreate(0, name.c_str(), frames, num, den, w, h, pitch, StatusReports::Callback, flags, mode);
  }
  TempDir dir;
  StatusReports reports;
};

TEST(OGFileRecord, CFrontEndsSeeTheSameLayout) {
#define OGFILE_CXX_OFFSET(field) offsetof(OGFile, field),
  // Expects C and C++ to agree on the size and on each field's offset; the record's used end is
  // jpeg_level's offset plus its four bytes, and alignof(OGFile) is passed too.
  testing_support::ExpectSameRecordLayout({sizeof(OGFile), OGFILE_LAYOUT_FIELDS(OGFILE_CXX_OFFSET)}, ogfile_layout_c,
                                          ogfile_layout_c_count, offsetof(OGFile, jpeg_level) + sizeof(uint32_t),
                                          alignof(OGFile));
#undef OGFILE_CXX_OFFSET
}

TEST_F(OGFileTest, TheNamesExtensionAndTheInputDepthChooseTheOutput) {
  struct Row {
    const char* name;
    uint32_t mode, flags;
    int kind;  // -1: unsupported
    uint32_t bits;
  } rows[] = {
      {"a.flc", k8Bit, 0, OGFileKindFlc, 8},
      {"a.FLC", 3, 0, OGFileKindFlc, 8},  // any palette mode is 8-bit input
      {"a", k8Bit, 0, OGFileKindFlc, 8},
      {"a.avi", k8Bit, 0, OGFileKindAvi, 8},
      {"a.Avi", k32Bit, 0, OGFileKindAvi, 24},
      {"a.bmp", k8Bit, 0, OGFileKindBmp, 8},
      {"a.BMP", k32Bit, 0, OGFileKindBmp, 24},
      {"a.jpg", k8Bit, 0, OGFileKindJpeg, 8},
      {"a.jpg", k32Bit, 0, OGFileKindJpeg, 24},
      {"a.png", k8Bit, 0, OGFileKindPng, 8},
      {"a.png", k32Bit, 0, OGFileKindPng, 24},
      {"a.tga", k8Bit, 0, OGFileKindTga, 24},  // always 24-bit
      {"a.tga", k32Bit, 0, OGFileKindTga, 24},
      {"a.tif", k8Bit, 0, OGFileKindTiff, 8},
      {"a.TIF", k32Bit, 0, OGFileKindTiff, 24},
      {"a.pcx", k8Bit, 0, OGFileKindPcx, 8},
      {"a.gif", k8Bit, 0, OGFileKindGif, 8},
      {"a.flc", k32Bit, 0, -1, 0},
      {"a", k32Bit, 0, -1, 0},
      {"a.pcx", k32Bit, 0, -1, 0},
      {"a.gif", k32Bit, 0, -1, 0},
      {"a.jpeg", k32Bit, 0, -1, 0},
      {"a.tiff", k8Bit, 0, -1, 0},
      {"a.gif", k32Bit, OGFileAskInBox, -1, 0},  // unsupported, without a report
      {"a.wav", k8Bit, OGFileAskInBox, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode));
    reports.clear();
    // Two frames of 8x4 at pitch 8; OGFileNeverAsk is always added, so no row can stop at the
    // overwrite question.
    OGFile* f = Create(dir.file(r.name), 2, 8, 4, 8, r.mode, r.flags | OGFileNeverAsk);
    if (r.kind < 0) {
      EXPECT_EQ(f, nullptr);
      // An unsupported output reports kOGFileUnsupportedMessage as StatusError, except when
      // OGFileAskInBox is set: then there is no report at all.
      const std::vector<StatusReportEntry> want =
          r.flags & OGFileAskInBox ? std::vector<StatusReportEntry>{}
                                   : std::vector<StatusReportEntry>{{kOGFileUnsupportedMessage, StatusError}};
      EXPECT_EQ(reports.entries(), want);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->output_kind, uint32_t(r.kind));
    EXPECT_EQ(f->output_bits, r.bits);
    EXPECT_EQ(f->input_is_32bit, r.mode == k32Bit ? 1u : 0u);
    EXPECT_TRUE(reports.entries().empty());
    OGFileClose(f);
  }
}

// Every still-image kind at each depth it takes: three frames of an odd width from rows
// wider than the picture, read back pixel for pixel (a JPEG nearly so).
TEST_F(OGFileTest, StillImageSequencesReadBackAsTheFramesWere) {
  struct Row {
    const char* extension;
    bool is32;
    kit::KitFormat format;
    uint32_t file_bits;  // what the file holds
    int tolerance;
  } rows[] = {
      {".bmp", true, kit::KitFormat::kBmp, 24, 0},   {".bmp", false, kit::KitFormat::kBmp, 8, 0},
      {".jpg", true, kit::KitFormat::kJpeg, 24, 12}, {".jpg", false, kit::KitFormat::kJpeg, 24, 12},
      {".png", true, kit::KitFormat::kPng, 24, 0},   {".png", false, kit::KitFormat::kPng, 8, 0},
      {".tga", true, kit::KitFormat::kTga, 24, 0},   {".tga", false, kit::KitFormat::kTga, 24, 0},
      {".tif", true, kit::KitFormat::kTiff, 24, 0},  {".tif", false, kit::KitFormat::kTiff, 8, 0},
      {".pcx", false, kit::KitFormat::kPcx, 8, 0},   {".gif", false, kit::KitFormat::kGif, 8, 0},
  };
  // The pitch of 19 exceeds the width of 13, so a frame read by the width instead of the pitch
  // would shift each row after the first.
  const uint32_t w = 13, h = 7, pitch = 19;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.extension) + (r.is32 ? " 32-bit" : " 8-bit"));
    const std::string base = std::string("seq") + (r.is32 ? "32" : "8");
    OGFile* f = Create(dir.file(base + r.extension), 3, w, h, pitch, r.is32 ? k32Bit : k8Bit);
    ASSERT_NE(f, nullptr);
    // The record's name is the printf pattern: three frames give one digit, so "seq32.bmp" becomes
    // "seq32%01i.bmp".
    EXPECT_STREQ(f->name, (dir.file(base) + "%01i" + r.extension).c_str());
    std::vector<OutputFrame> frames;
    uint64_t sizes = 0;
    for (uint32_t n = 0; n < 3; ++n) {
      frames.push_back(MakeOutputFrame(r.is32, w, h, pitch, n));
      OGFilePut(f, frames[n].pixels.data(), r.is32 ? nullptr : frames[n].palette.data());
      const std::string name = dir.file(base + std::to_string(n) + r.extension);
      sizes += ReadFileBytes(name).size();
      // bytes_written is a running total over all files written so far, checked after each Put
      // against the summed sizes on disk.
      EXPECT_EQ(f->bytes_written, sizes);
    }
    EXPECT_EQ(f->write_error, 0u);
    EXPECT_EQ(std::string(f->first_image), base + "0" + r.extension);
    EXPECT_EQ(std::string(f->written), base + "0" + r.extension + " to " + base + "2" + r.extension);
    // Close returns that same total, which is how a successful output is told apart from a failed
    // one.
    EXPECT_EQ(OGFileClose(f), sizes);
    for (uint32_t n = 0; n < 3; ++n) {
      const std::string name = dir.file(base + std::to_string(n) + r.extension);
      kit::KitImageInfo info;
      ASSERT_TRUE(kit::KitInfo(r.format, name.c_str(), &info)) << name;
      EXPECT_EQ(info.width, w);
      EXPECT_EQ(info.height, h);
      EXPECT_EQ(info.bits_per_pixel, r.file_bits);
      Bytes bgr;
      ASSERT_TRUE(LoadBgr(r.format, name, w, h, &bgr));
      // Only JPEG is lossy, so its colours may differ by up to 12; every other kind must match
      // exactly.
      EXPECT_LE(MaxDifference(bgr, frames[n].bgr), r.tolerance) << n;
      // 8-bit files are also checked by index and palette, so a right-looking picture built from a
      // reordered palette would still fail.
      if (r.file_bits == 8) {
        Bytes indices, palette;
        ASSERT_TRUE(LoadIndices(r.format, name, w, h, &indices, &palette));
        EXPECT_EQ(indices, frames[n].indices) << n;
        EXPECT_EQ(palette, frames[n].palette) << n;
      }
    }
  }
}

TEST_F(OGFileTest, ASingleFrameTakesTheOutputNameAndPercentSignsStayInTheNames) {
  struct Row {
    const char* name;
    uint32_t frames;
    std::vector<const char*> files;
  } rows[] = {
      {"one.png", 1, {"one.png"}},
      {"100%s.bmp", 3, {"100%s0.bmp", "100%s1.bmp", "100%s2.bmp"}},
      {"%n%x%d.Png", 2, {"%n%x%d0.Png", "%n%x%d1.Png"}},
      {"shot.Bmp", 12, {"shot00.Bmp", "shot01.Bmp", "shot02.Bmp"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OGFile* f = Create(dir.file(r.name), r.frames, 4, 3, 0, k32Bit);
    ASSERT_NE(f, nullptr);
    const OutputFrame frame = MakeOutputFrame(true, 4, 3, 4, 1);
    // Only as many frames as files listed are put: "shot.Bmp" is created for 12 frames, so it gets
    // two digits, but only its first three files are written.
    for (size_t n = 0; n < r.files.size(); ++n) OGFilePut(f, frame.pixels.data(), nullptr);
    EXPECT_EQ(std::string(f->first_image), r.files[0]);
    // Close returns a nonzero size even with fewer frames put than the count given at creation.
    EXPECT_NE(OGFileClose(f), 0u);
    for (const char* file : r.files) EXPECT_TRUE(testing_support::FileExists(dir.file(file))) << file;
  }
}

TEST_F(OGFileTest, TheJpegLevelComesFromTheProfileWithinOneToHundred) {
  struct Row {
    const char* value;  // null: no such key
    uint32_t level;
  } rows[] = {{nullptr, 100}, {"75", 75}, {"1", 1}, {"0", 1}, {"-20", 1}, {"250", 100}, {"x", 100}};
  const OutputFrame frame = MakeOutputFrame(true, 16, 8, 16, 2);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "none");
    plat::SettingsUseMemory();
    if (r.value) {
      ASSERT_TRUE(plat::ProfileSetString("Framewright", "JPEGLevel", r.value));
    }
    const std::string name = dir.file("q.jpg");
    OGFile* f = Create(name, 1, 16, 8, 16, k32Bit);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->jpeg_level, r.level);
    OGFilePut(f, frame.pixels.data(), nullptr);
    // The file is the image service's JPEG of the picture at that quality.
    Bytes want;
    // The expected bytes come from encoding the record's own image at the same level, so the file
    // must be exactly that encoding.
    ASSERT_EQ(kit::KitWriteBytes(kit::KitFormat::kJpeg, *f->image, int(r.level), &want), 0);
    EXPECT_NE(OGFileClose(f), 0u);
    EXPECT_EQ(ReadFileBytes(name), want);
  }
  // The level is read at creation, for JPEG outputs only.
  plat::SettingsUseMemory();
  ASSERT_TRUE(plat::ProfileSetString("Framewright", "JPEGLevel", "30"));
  OGFile* png = Create(dir.file("q.png"), 1, 4, 4, 4, k32Bit);
  ASSERT_NE(png, nullptr);
  // A PNG output leaves jpeg_level at 0 even with the profile set to 30.
  EXPECT_EQ(png->jpeg_level, 0u);
  OGFileClose(png);
}

// An FLC 318 pixels wide from rows 333 bytes apart: created 320 wide, each frame's own pixels
// in its first 318 columns and zeros in the two after, whatever the caller's rows held there.
TEST_F(OGFileTest, FlcFramesAreTakenByTheCallersPitchIntoTheRoundedWidth) {
  struct Row {
    uint32_t width, pitch;
  } rows[] = {{318, 333}, {318, 320}, {318, 0}, {5, 5}, {8, 8}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + " pitch " + std::to_string(r.pitch));
    const std::string name = dir.file("anim");
    // The FLC width is rounded up to a multiple of four: 318 becomes 320, 5 becomes 8, and 8 stays
    // 8.
    const uint32_t h = 6, rounded = (r.width + 3) & ~3u;
    OGFile* f = Create(name, 3, r.width, h, r.pitch, k8Bit, OGFileNeverAsk, 30000, 1001);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->written), name + ".flc");
    std::vector<OutputFrame> frames;
    for (uint32_t n = 0; n < 3; ++n) {
      // A pitch of 0 means rows lie the rounded width apart, so the frames are built at that
      // pitch; with 333 each row has 15 bytes after its 318 pixels.
      frames.push_back(MakeOutputFrame(false, r.width, h, r.pitch ? r.pitch : rounded, n));
      OGFilePut(f, frames[n].pixels.data(), n == 1 ? nullptr : frames[n].palette.data());
      // While the FLIC file is open, bytes_written follows its size on disk after each frame; with
      // no open file it must be 0.
      EXPECT_EQ(f->bytes_written, f->flic->file ? QELFileSize(f->flic->file) : 0);
    }
    const uint64_t size = OGFileClose(f);
    EXPECT_EQ(size, ReadFileBytes(name + ".flc").size());
    testing_support::FlicDecoded d;
    ASSERT_TRUE(testing_support::FlicReadFrames(name + ".flc", &d));
    EXPECT_EQ(d.width, rounded);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.rate_code, -3336);  // 30000/1001 frames a second
    ASSERT_EQ(d.pictures.size(), 3u);
    for (uint32_t n = 0; n < 3; ++n) {
      Bytes want;
      for (uint32_t y = 0; y < h; ++y) {
        // Each expected row is the frame's own width of indices, then rounded minus width zeros:
        // two per row for 318, three for 5, none for 8.
        want.insert(want.end(), frames[n].indices.begin() + long(y * r.width),
                    frames[n].indices.begin() + long((y + 1) * r.width));
        want.resize(want.size() + rounded - r.width, 0);
      }
      EXPECT_EQ(d.pictures[n], want) << n;
      // The second frame came without a palette and kept the first one's.
      EXPECT_EQ(d.palettes[n], frames[n == 1 ? 0 : n].palette) << n;
    }
  }
}

TEST_F(OGFileTest, FlcsThatCannotBeMadeAreReported) {
  struct Row {
    uint32_t width, num, den;
  } rows[] = {
      {8, 0, 1},       // no rate
      {8, 25, 0},      // no frame time
      {8, 1, 30000},   // a frame time past the rate code's range
      {65534, 25, 1},  // too wide once rounded
      {0, 25, 1},      // no picture
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + " " + std::to_string(r.num) + "/" + std::to_string(r.den));
    reports.clear();
    // Each row must fail at creation with one FLIC error report and leave no bad.flc behind.
    EXPECT_EQ(Create(dir.file("bad.flc"), 2, r.width, 4, 0, k8Bit, OGFileNeverAsk, r.num, r.den), nullptr);
    EXPECT_EQ(reports.entries(), (std::vector<StatusReportEntry>{{kOGFileFlicErrorMessage, StatusError}}));
    EXPECT_FALSE(testing_support::FileExists(dir.file("bad.flc")));
  }
}

TEST_F(OGFileTest, NamesTooLongForTheRecordAreRefused) {
  // An 1100-letter name is refused by its length alone.
  const std::string long_name = dir.file(std::string(1100, 'n') + ".bmp");
  // A name whose pattern, with its '%' doubled, no longer fits.
  const std::string percents = dir.file(std::string(600, '%') + ".bmp");
  for (const std::string& name : {long_name, percents}) {
    reports.clear();
    EXPECT_EQ(Create(name, 3, 4, 4, 4, k32Bit), nullptr);
    EXPECT_EQ(reports.entries(), (std::vector<StatusReportEntry>{{kNameTooLongMessage, StatusError}}));
  }
  reports.clear();
  // A width of 0 for a still image is reported as out of memory, not as a name or format error.
  EXPECT_EQ(Create(dir.file("wide.bmp"), 3, 0, 4, 4, k32Bit), nullptr);
  EXPECT_EQ(reports.entries(), (std::vector<StatusReportEntry>{{kOGFileOutOfMemoryMessage, StatusError}}));
}

TEST_F(OGFileTest, WriteFailuresSetTheMarkAndAreNoSuccessAtClose) {
  struct Row {
    const char* name;
    uint32_t mode;
    long long budget;  // -1: the files cannot be created at all
  } rows[] = {
      {"w.bmp", k32Bit, -1}, {"w.png", k8Bit, 100}, {"w.gif", k8Bit, -1}, {"w.flc", k8Bit, 300}, {"w", k8Bit, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OGFile* f = Create(dir.file(r.name), 2, 32, 16, 0, r.mode);
    ASSERT_NE(f, nullptr);
    // A negative budget makes every file creation fail; otherwise write_budget limits the bytes
    // that can be written (0 for "w", which 8-bit input without an extension makes an FLC).
    if (r.budget < 0)
      plat::file_faults().fail_create = true;
    else
      plat::file_faults().write_budget = r.budget;
    for (uint32_t n = 0; n < 2; ++n) {
      const OutputFrame frame = MakeOutputFrame(r.mode == k32Bit, 32, 16, 32, n * 7);
      OGFilePut(f, frame.pixels.data(), frame.palette.empty() ? nullptr : frame.palette.data());
    }
    // The mark is checked only for still-image kinds; for the two FLC rows only Close's 0 is
    // checked.
    if (f->output_kind != OGFileKindFlc) {
      EXPECT_EQ(f->write_error, 1u);
    }
    // Close returns 0 after a failed write, so a partly written output never reads as success.
    EXPECT_EQ(OGFileClose(f), 0u);
    // Faults are reset before the next row's Create, which must run without them.
    plat::ResetFileFaults();
  }
  // No frame at all is no failure.
  OGFile* f = Create(dir.file("none.bmp"), 2, 4, 4, 4, k32Bit);
  ASSERT_NE(f, nullptr);
  // A null frame sets write_error as a failed write would, and Close then returns 0.
  OGFilePut(f, nullptr, nullptr);
  EXPECT_EQ(f->write_error, 1u);
  EXPECT_EQ(OGFileClose(f), 0u);
}

// A declined overwrite reports type 3 without a text, makes nothing and leaves the file as
// it was; the question is about the file that would be written.
TEST_F(OGFileTest, ADeclinedOverwriteIsReportedAndLeavesTheFile) {
  struct Row {
    const char* name;      // as given
    const char* existing;  // the file the output would replace
    uint32_t mode, frames, flags;
  } rows[] = {
      {"o.flc", "o.flc", k8Bit, 2, 0},
      {"o", "o.flc", k8Bit, 2, OGFileAskInBox},
      {"o.avi", "o.avi", k32Bit, 2, OGFileAskInBox},
      {"o.avi", "o.avi", k8Bit, 2, 0},
      {"o.bmp", "o0.bmp", k32Bit, 3, 0},
      {"o.Gif", "o.Gif", k8Bit, 1, OGFileAskInBox},
  };
  const Bytes old = {1, 2, 3, 4, 5};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string existing = dir.file(r.existing);
    // The five old bytes sit where the output would go; they must survive a declined overwrite.
    WriteFileBytes(existing, old);
    {
      HeadlessBoxes boxes;
      // Answering No; for "o" the question names o.flc, and for the three-frame "o.bmp" it names
      // the first image, o0.bmp.
      boxes.host.message_box_answers = {plat::kAnswerNo};
      reports.clear();
      EXPECT_EQ(Create(dir.file(r.name), r.frames, 8, 4, 0, r.mode, r.flags), nullptr);
      EXPECT_EQ(reports.entries(), (std::vector<StatusReportEntry>{{"", StatusOverwriteDeclined}}));
      ASSERT_EQ(boxes.host.message_box_texts.size(), 1u);
      EXPECT_EQ(boxes.host.message_box_texts[0], "File " + existing + " exists, overwrite?");
      EXPECT_EQ(ReadFileBytes(existing), old);
    }
    {
      // Allowed, and never asked with OGFileNeverAsk.
      HeadlessBoxes boxes;
      boxes.host.message_box_answers = {plat::kAnswerYes};
      OGFile* f = Create(dir.file(r.name), r.frames, 8, 4, 0, r.mode, r.flags);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(boxes.host.message_box_texts.size(), 1u);
      OGFileClose(f);
      OGFile* g = Create(dir.file(r.name), r.frames, 8, 4, 0, r.mode, r.flags | OGFileNeverAsk);
      ASSERT_NE(g, nullptr);
      // Still one question: the first Create's file now exists, yet OGFileNeverAsk skips asking.
      EXPECT_EQ(boxes.host.message_box_texts.size(), 1u);
      OGFileClose(g);
    }
  }
}

TEST_F(OGFileTest, SoundCallsOnOtherOutputsDoNothing) {
  for (const char* name : {"s.flc", "s.bmp"}) {
    OGFile* f = Create(dir.file(name), 2, 8, 4, 0, k8Bit);
    ASSERT_NE(f, nullptr);
    // Sound calls on FLC and still-image outputs return 0 and open no sound stream.
    EXPECT_EQ(OGFilePutSoundAmount(f, 44100, 16, 2), 0u);
    const Bytes pcm(400, 1);
    EXPECT_EQ(OGFilePutSound(f, pcm.data(), 400), 0u);
    EXPECT_EQ(f->sound_stream, nullptr);
    EXPECT_EQ(f->sound_writes, 0u);
    OGFileClose(f);
  }
  EXPECT_TRUE(reports.entries().empty());
  // A null record is accepted by each call: the sound amount and Close return 0, and Put on null
  // must return without faulting.
  EXPECT_EQ(OGFilePutSoundAmount(nullptr, 44100, 16, 2), 0u);
  EXPECT_EQ(OGFileClose(nullptr), 0u);
  OGFilePut(nullptr, nullptr, nullptr);
}

}  // namespace
