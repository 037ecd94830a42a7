// GFile opening: the probes finding each kind with and without the name's extension, the
// limits that refuse a source, appended movies, lists and numbered patterns, and the
// description an open leaves in the record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/input/gfile_reading.h"
#include "media/input/gfile_sound_only.h"
#include "platform/graph/media_graph.h"
#include "testing/flic_files.h"
#include "testing/gfile_fixtures.h"
#include "testing/gorvel_writer.h"
#include "testing/scripted_media_source.h"
#include "testing/sound_files.h"
#include "util/byte_order.h"
#include "util/marked_block.h"

namespace {

using testing_support::GFileArguments;
using testing_support::GFilePtr;
using testing_support::GFileSample;
using testing_support::OutputPixels;
using testing_support::RawFrameBytes;
using testing_support::ReadFileBytes;
using testing_support::StatusLine;
using testing_support::StatusLog;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using GFileSamples = testing_support::GFileSampleSuite<3>;

// A null GFilePtr is what every test here reads as a refused open. The string overload builds the
// arguments from the name and flags and goes through the same helper as a caller with full
// arguments.
GFilePtr Open(const GFileOpenArguments& a) { return testing_support::OpenGFilePtr(a); }
GFilePtr Open(const std::string& name, uint32_t flags = 0) { return Open(GFileArguments(name.c_str(), flags)); }
// Returns whether a frame was delivered. The tests assert on it before reading OutputPixels, so a
// failed read stops a case instead of comparing stale pixels.
bool Get(GFile* f) { return testing_support::GetGFileFrame(f); }

// Cuts at the last '.', so "a/b.avi" becomes "a/b". A path with no '.' comes back whole, because
// rfind gives npos and substr(0, npos) keeps everything.
std::string WithoutExtension(const std::string& path) { return path.substr(0, path.rfind('.')); }

// Clears the top byte of each pixel, so 0x80112233 becomes 0x00112233. Sample frames carry alpha,
// but an open without GFileKeepAlpha delivers the alpha byte as zero.
std::vector<uint32_t> WithoutAlpha(std::vector<uint32_t> px) {
  for (uint32_t& p : px) p &= 0x00FFFFFF;
  return px;
}

// Keeps only the StatusError lines, so progress lines such as "Opening ..." do not upset the
// comparisons.
std::vector<StatusLine> Errors(const StatusLog& log) { return log.OfType(StatusError); }

// --- Probing ------------------------------------------------------------------------------

TEST_F(GFileSamples, ANameWithoutItsExtensionFindsEachKind) {
  for (const GFileSample& s : samples_) {
    SCOPED_TRACE(s.label);
    // Found only beside an ".avi" name (below).
    if (s.kind == GFileKindTiff || s.kind == GFileKindJpeg) continue;
    // Each sample is alone in its folder, so the name finds only its own kind.
    GFilePtr f = Open(WithoutExtension(s.path));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reader_kind, s.kind);
    // The record keeps the full path with the extension the probe found, not the name as it was
    // passed.
    EXPECT_EQ(f->name, s.path) << "the name as the probe opened it";
    EXPECT_STREQ(f->kind_name, GFileKindName(s.kind));
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), WithoutAlpha(s.frames[0]));
  }
}

TEST_F(GFileSamples, TiffAndJpegNamesAreTriedOnlyWhenAnAviNameExists) {
  for (const char* label : {"tiff", "jpeg"}) {
    SCOPED_TRACE(label);
    const GFileSample& s = Sample(label);
    const std::string name = WithoutExtension(s.path);
    StatusLog log;
    // The log only collects lines while it is alive, so each label gets a fresh one.
    EXPECT_EQ(Open(name), nullptr) << "without an .avi name the probes go on with .mov and .png";
    EXPECT_EQ(Errors(log), (std::vector<StatusLine>{{"Error opening: " + name, StatusError}}));
    // An ".avi" name that is no AVI sends the probes on to TIFF and JPEG.
    WriteFileBytes(name + ".avi", {'n', 'o', 't', ' ', 'a', 'v', 'i'});
    GFilePtr f = Open(name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reader_kind, s.kind);
    EXPECT_EQ(f->name, s.path);
    // Removing the decoy leaves the folder as it was for the next label.
    std::filesystem::remove(name + ".avi");
  }
}

TEST(GFileOpen, NamesThatOpenNothingReportTheNameAsGiven) {
  TempDir dir;
  WriteFileBytes(dir.file("bad.raw"), {'Q', 'F', 'R', 'Y', 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  WriteFileBytes(dir.file("text.bmp"), {'h', 'e', 'l', 'l', 'o'});
  WriteFileBytes(dir.file("empty"), {});
  // The path plus "/" plus the padding totals 1021 characters, a name of legal length that names
  // no file. The 1024-character name and the empty name must fail the same way, and each error
  // carries the name exactly as given.
  const std::string long_name = dir.path() + "/" + std::string(1021 - dir.path().size() - 1, 'n');
  const std::string too_long(1024, 'n');
  for (const std::string& name : {dir.file("bad.raw"), dir.file("text.bmp"), dir.file("missing.avi"),
                                  dir.file("missing"), dir.file("empty"), long_name, too_long, std::string()}) {
    SCOPED_TRACE(name.substr(0, 80));
    StatusLog log;
    EXPECT_EQ(Open(name), nullptr);
    EXPECT_EQ(Errors(log), (std::vector<StatusLine>{{"Error opening: " + name, StatusError}}));
  }
}

TEST_F(GFileSamples, AJpegOfThreeAndAHalfMillionBytesIsLeftToOtherReaders) {
  const std::vector<uint8_t> jpeg = ReadFileBytes(Sample("jpeg").path);
  struct Row {
    const char* name;
    size_t size;
    bool opens;
  } rows[] = {
      {"small.jpg", 0, true},       {"under.jpg", 3499999, true}, {"at.jpg", 3500000, false},
      {"over.jpg", 3600000, false}, {"picture.jpeg", 0, true},  // another extension: the JPEG probe still comes
      {"movie.qt", 0, false},                                   // a QuickTime name is never a JPEG
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bytes = jpeg;
    // A size of 0 keeps the sample's own bytes. Any other size pads with zeros or cuts to that
    // length, so "at.jpg" is exactly 3500000 bytes and is the first size refused.
    if (r.size) bytes.resize(r.size, 0);
    WriteFileBytes(File(r.name), bytes);
    StatusLog log;
    GFilePtr f = Open(File(r.name));
    EXPECT_EQ(f != nullptr, r.opens);
    if (!f) continue;
    EXPECT_EQ(f->reader_kind, uint32_t(GFileKindJpeg));
    // The padding counts toward the reported size.
    EXPECT_EQ(f->file_size, bytes.size());
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), Sample("jpeg").frames[0]);
  }
}

TEST(GFileOpen, ATargaWithAlphaKeepsIt) {
  TempDir dir;
  // A top-down 32-bit Targa with eight attribute bits: 2 x 1 pixels of blue, green, red, alpha.
  const std::vector<uint8_t> tga = {0, 0, 2, 0,  0,    0,  0,  0,  0,  0,  0,  0,  2,
                                    0, 1, 0, 32, 0x28, 10, 20, 30, 40, 50, 60, 70, 80};
  WriteFileBytes(dir.file("alpha.tga"), tga);
  GFilePtr f = Open(dir.file("alpha.tga"), GFileKeepAlpha);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->has_alpha, 1u);
  ASSERT_TRUE(Get(f.get()));
  EXPECT_EQ(OutputPixels(*f), (std::vector<uint32_t>{0x281E140A, 0x50463C32}));
  // Without alpha kept the colour stays and the alpha byte is clear.
  GFilePtr plain = Open(dir.file("alpha.tga"));
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(Get(plain.get()));
  EXPECT_EQ(OutputPixels(*plain), (std::vector<uint32_t>{0x1E140A, 0x463C32}));
}

TEST(GFileOpen, ADirectShowReaderTakesAnAviNameFirst) {
  TempDir dir;
  auto services = std::make_shared<testing_support::ScriptedServices>();
  testing_support::ScopedGraphServices scope{services};
  // 400000, read as a frame time in 100-nanosecond units, is 1/25 second, which is the 25/1 rate
  // checked below.
  const dshow::MediaType type = testing_support::ScriptedVideoType(4, 2, 24, dshow::kSubtypeRgb24, 400000);
  testing_support::ScriptedMovie m;
  m.streams = {testing_support::ScriptedFrames(type, 3, 24, 400000)};
  const std::string path = dir.file("served.avi");
  services->AddMovie(path, m);
  // A one-byte file stands on disk, but the frame count and rate come from the scripted movie
  // registered under the same path.
  WriteFileBytes(path, {0});
  GFilePtr f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reader_kind, uint32_t(GFileKindDirectShow));
  EXPECT_EQ(f->native_frame_count, 3u);
  EXPECT_EQ(f->source_rate_numerator, 25u);
  EXPECT_EQ(f->source_rate_denominator, 1u);
}

// --- What a source declares ----------------------------------------------------------------

TEST(GFileOpen, SourcesWithoutFramesAreRefusedAndThoseWithoutRatesRunAtFifteen) {
  TempDir dir;
  // A FLIC whose header counts no frames.
  const std::string flic = dir.file("empty.flc");
  ASSERT_TRUE(testing_support::WriteFlicAnimation(flic, testing_support::MakeFlicAnimation(8, 4, 2, 7, false), -4000));
  std::vector<uint8_t> bytes = ReadFileBytes(flic);
  // In a FLIC header the frame count is the 16-bit little-endian field at byte 6; zeroing it
  // leaves a file whose header declares no frames.
  store_le16(bytes.data() + 6, 0);
  WriteFileBytes(flic, bytes);
  {
    StatusLog log;
    EXPECT_EQ(Open(flic), nullptr);
    EXPECT_EQ(Errors(log), (std::vector<StatusLine>{{"Error opening: " + flic, StatusError}}));
  }
  // A Gorvel movie with a rate code of 0.
  testing_support::GorvelMovieSpec spec;
  spec.rate_code = 0;
  spec.frames.resize(2);
  for (testing_support::GorvelFrame& frame : spec.frames) frame.picture.assign(16, 3);
  const std::string grv = dir.file("still.grv");
  ASSERT_TRUE(testing_support::WriteGorvelMovie(grv, spec).ok);
  GFileOpenArguments a = GFileArguments(grv.c_str());
  a.output_rate_numerator = 30;
  a.output_rate_denominator = 1;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->native_rate_numerator, 15u);
  EXPECT_EQ(f->native_rate_denominator, 1u);
  // With no rate code the native rate becomes 15/1, so 2 frames converted to a 30/1 output become
  // 2 × 30 / 15 = 4 output frames.
  EXPECT_EQ(f->output_frame_count, 4u);
  // A movie wider than any reader delivers is refused; one as wide as that opens.
  for (uint32_t width : {8192u, 8193u}) {
    SCOPED_TRACE(width);
    testing_support::GorvelMovieSpec wide;
    wide.width = width;
    wide.height = 1;
    wide.frames.resize(1);
    wide.frames[0].picture.assign(width, 3);
    const std::string name = dir.file("wide" + std::to_string(width) + ".grv");
    ASSERT_TRUE(testing_support::WriteGorvelMovie(name, wide).ok);
    StatusLog log;
    // 8192 is the widest that opens; 8193 is refused.
    EXPECT_EQ(Open(name) != nullptr, width == 8192u);
  }
}

TEST(GFileOpen, TheRecordDescribesTheScaledAndPlacedPicture) {
  TempDir dir;
  const std::string path = dir.file("wide.raw");
  WriteFileBytes(path, RawFrameBytes(testing_support::NumberedRawFrames(2, 640, 480, -40)));
  // Each row lists what is requested (width, height, x, canvas width, flags) followed by the
  // record it must produce.
  struct Row {
    int32_t width_request, height_request, x;
    uint32_t canvas_width;
    uint32_t flags;
    uint32_t scaled_width, scaled_height, canvas, pitch, bits;
    uint32_t effective_x, visible_width, right_margin;
    int32_t left_offset;
  } rows[] = {
      {0, 0, 0, 0, 0, 640, 480, 640, 640, 8, 0, 640, 0, 0},
      {-2, -1, 0, 0, 0, 1280, 960, 1280, 1280, 32, 0, 1280, 0, 0},
      {-1500, -1, 0, 0, 0, 320, 240, 320, 320, 32, 0, 320, 0, 0},
      {-1, 240, 0, 0, 0, 320, 240, 320, 320, 32, 0, 320, 0, 0},
      {0, 0, -100, 200, 0, 640, 480, 200, 200, 8, 0, 100, 0, -100},
      {0, 0, 500, 201, 0, 640, 480, 201, 204, 8, 500, 140, 61, 0},
      {0, 0, 0, 0, GFileHalveWidth, 320, 480, 320, 320, 32, 0, 320, 0, 0},
      {50000, 1, 0, 50000, 0, 32768, 1, 32768, 32768, 32, 0, 32768, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width_request) + " x " + std::to_string(r.height_request) + " at " +
                 std::to_string(r.x));
    GFileOpenArguments a = GFileArguments(path.c_str(), r.flags);
    a.width_request = r.width_request;
    a.height_request = r.height_request;
    a.x = r.x;
    a.canvas_width = r.canvas_width;
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->scaled_width, r.scaled_width);
    EXPECT_EQ(f->scaled_height, r.scaled_height);
    EXPECT_EQ(f->canvas_width, r.canvas);
    // No row changes the canvas height, so it always equals the scaled height.
    EXPECT_EQ(f->canvas_height, r.scaled_height);
    EXPECT_EQ(f->output_pitch, r.pitch);
    EXPECT_EQ(f->source_bits_per_pixel, r.bits);
    EXPECT_EQ(f->native_bits_per_pixel, 8u);
    EXPECT_EQ(f->effective_x, r.effective_x);
    EXPECT_EQ(f->visible_width, r.visible_width);
    EXPECT_EQ(f->right_margin, r.right_margin);
    EXPECT_EQ(f->left_offset, r.left_offset);
    EXPECT_EQ(f->source_rate_numerator, 25u);
    EXPECT_EQ(f->frame_count, 2u);
    EXPECT_EQ(f->file_size, std::filesystem::file_size(path));
  }
}

TEST(GFileOpen, APictureMovedIntoTheCanvasLeavesBlackBeforeIt) {
  TempDir dir;
  const std::string path = dir.file("wide.raw");
  testing_support::RawFrameSpec spec = testing_support::NumberedRawFrames(1, 640, 2, -3333);
  // Each byte is its column modulo 200, so the colour at any canvas column shows which source
  // column landed there.
  for (uint32_t i = 0; i < 640 * 2; ++i) spec.frames[0][i] = uint8_t(i % 640 % 200);
  WriteFileBytes(path, RawFrameBytes(spec));
  for (int32_t x : {-100, 100}) {
    SCOPED_TRACE(x);
    GFileOpenArguments a = GFileArguments(path.c_str());
    a.x = x;
    a.canvas_width = 200;
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Get(f.get()));
    std::vector<uint32_t> expected;
    for (uint32_t row = 0; row < 2; ++row)
      for (int32_t c = 0; c < 200; ++c) {
        // A canvas column c shows source column c + x. With x = −100 the first 100 columns have no
        // source and stay black. With x = 100 they show source columns 100 to 299.
        const int32_t source = c + x;
        expected.push_back(source < 0 ? 0 : testing_support::NumberedRawColour(uint32_t(source % 200)));
      }
    EXPECT_EQ(OutputPixels(*f), expected);
  }
}

TEST_F(GFileSamples, AnAviTellsItsSoundBytesPerFrame) {
  testing_support::AviMovieSpec spec;
  spec.frames.assign(3, std::vector<uint8_t>(12 * 2, 7));
  spec.sound = true;
  spec.sound_samples = 1600;  // 8000 Hz mono 16-bit: 3200 bytes over 3 frames
  ASSERT_TRUE(testing_support::WriteAviMovie(File("sound.avi"), spec));
  GFilePtr f = Open(File("sound.avi"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reader_kind, uint32_t(GFileKindAvi));
  EXPECT_EQ(f->has_sound, 1u);
  // 1600 samples × 2 bytes is 3200 bytes; over 3 frames that is 1066 per frame, with the remainder
  // dropped.
  EXPECT_EQ(f->avi_sound_bytes_per_frame, 1066u);
  GFilePtr silent = Open(Sample("avi24").path);
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(silent->has_sound, 0u);
  EXPECT_EQ(silent->avi_sound_bytes_per_frame, 0u);
}

TEST_F(GFileSamples, AnAviOfTwoGigabytesWarnsAndStillOpens) {
  const std::string path = File("large.avi");
  // The movie, then one chunk of padding to 2^31 bytes (a sparse file).
  std::vector<uint8_t> bytes = ReadFileBytes(Sample("avi24").path);
  bytes.insert(bytes.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  // After the 8-byte JUNK header is appended, its length field is 2^31 minus the bytes so far, so
  // the chunk ends exactly at 2^31. resize_file then extends the file to that size without writing
  // the padding.
  store_le32(bytes.data() + bytes.size() - 4, uint32_t((uint64_t(1) << 31) - bytes.size()));
  WriteFileBytes(path, bytes);
  std::filesystem::resize_file(path, uint64_t(1) << 31);
  StatusLog log;
  log.AnswerWith(1);  // whatever the answer, opening goes on
  GFilePtr f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->file_size, uint64_t(1) << 31);
  const std::vector<StatusLine> warnings = log.Starting("This AVI file is larger than 2 GB.");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].type, uint32_t(StatusWarning));
  EXPECT_NE(warnings[0].text.find("unless you cancel the operation..."), std::string::npos);
  log.AnswerWith(0);
  ASSERT_TRUE(Get(f.get()));
  EXPECT_EQ(OutputPixels(*f), Sample("avi24").frames[0]);
  // One byte less: no warning.
  std::filesystem::resize_file(path, (uint64_t(1) << 31) - 1);
  StatusLog quiet;
  ASSERT_NE(Open(path), nullptr);
  EXPECT_TRUE(quiet.Starting("This AVI").empty());
  std::filesystem::remove(path);
}

// --- Appended movies -----------------------------------------------------------------------

// A program's bytes whose marked block names `offset`, with `movie` appended there.
std::vector<uint8_t> ProgramWithMovie(const std::vector<uint8_t>& movie, uint64_t offset) {
  // The offset must lie past the 300 filler bytes, the marker and its text. Otherwise the resize
  // below would cut the marked block it is meant to follow. Bytes between the block and the offset
  // are zero.
  std::vector<uint8_t> bytes(300, 0x90);
  const std::string marker = marked_block::Marker();
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  std::string text = ":" + std::to_string(offset);
  // The text ":offset" is padded with '~' to the block's fixed length.
  text.resize(marked_block::kTextBytes, '~');
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.resize(offset, 0);
  bytes.insert(bytes.end(), movie.begin(), movie.end());
  return bytes;
}

TEST_F(GFileSamples, AProgramWithAMovieAppendedOpensTheMovie) {
  struct Row {
    const char* label;
    const char* name;
    bool opens;
  } rows[] = {
      {"gorvel", "player.exe", true},
      {"vorn", "saver.SCR", true},
      {"gorvel", "player.dat", false},  // only programs are searched
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const GFileSample& s = Sample(r.label);
    const std::string path = File(r.name);
    WriteFileBytes(path, ProgramWithMovie(ReadFileBytes(s.path), 97280));
    StatusLog log;
    GFilePtr f = Open(path);
    ASSERT_EQ(f != nullptr, r.opens);
    if (!f) continue;
    EXPECT_EQ(f->reader_kind, s.kind);
    EXPECT_EQ(f->name, path);
    EXPECT_EQ(f->movie_offset, 97280u);
    // A program-embedded open keeps a non-negative value in executable_file, and every frame is
    // read from the movie's offset within the program.
    EXPECT_GE(f->executable_file, 0);
    EXPECT_EQ(f->native_frame_count, s.frames.size());
    for (size_t n = 0; n < s.frames.size(); ++n) {
      ASSERT_TRUE(Get(f.get()));
      EXPECT_EQ(OutputPixels(*f), WithoutAlpha(s.frames[n])) << n;
    }
    // After a reset, reading starts again from the first frame at the same offset.
    GFileReset(f.get());
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), WithoutAlpha(s.frames[0]));
  }
  // A program whose offset holds no movie.
  WriteFileBytes(File("empty.exe"), ProgramWithMovie({1, 2, 3, 4}, 97280));
  EXPECT_EQ(Open(File("empty.exe")), nullptr);
}

// --- Lists ----------------------------------------------------------------------------------

class GFileLists : public ::testing::Test {
 protected:
  // Raw frame files: small.raw 4 x 2 with 3 frames, large.raw 6 x 4 with 2, both at 25/1.
  void SetUp() override {
    WriteFileBytes(small_, RawFrameBytes(testing_support::NumberedRawFrames(3, 4, 2, -40)));
    testing_support::RawFrameSpec large = testing_support::NumberedRawFrames(2, 6, 4, -40);
    for (auto& frame : large.frames)
      for (uint8_t& v : frame) v = uint8_t(v + 100);
    WriteFileBytes(large_, RawFrameBytes(large));
  }
  // Writes the text as the list file and returns its path.
  std::string List(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  TempDir dir_;
  // Members are initialised in declaration order, so dir_ exists before these paths ask it for
  // file names.
  const std::string small_ = dir_.file("small.raw"), large_ = dir_.file("large.raw");
};

TEST_F(GFileLists, AListIsMeasuredOverItsEntries) {
  // The comment line is skipped. The upper-case ".LST" still opens as a list.
  const std::string list = List("two.LST", small_ + "\n# a comment\n" + large_ + "\n");
  StatusLog log;
  GFilePtr f = Open(list);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reader_kind, uint32_t(GFileKindList));
  EXPECT_STREQ(f->kind_name, "List");
  EXPECT_EQ(f->name, list);
  // A list takes the largest entry's width and height, sums the entries' frame counts (3 + 2 = 5)
  // and sums their file sizes.
  EXPECT_EQ(f->source_width, 6u);
  EXPECT_EQ(f->source_height, 4u);
  EXPECT_EQ(f->canvas_width, 6u);
  EXPECT_EQ(f->native_frame_count, 5u);
  EXPECT_EQ(f->output_frame_count, 5u);
  EXPECT_EQ(f->source_rate_numerator, 25u);
  EXPECT_EQ(f->file_size, std::filesystem::file_size(small_) + std::filesystem::file_size(large_));
  EXPECT_EQ(log.Starting("Opening"),
            (std::vector<StatusLine>{
                {"Opening " + small_ + "...", 0}, {"Opening " + large_ + "...", 0}, {"Opening ...", 0}}));
  // The entries follow each other on the list's canvas, each at the top left.
  for (uint32_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(Get(f.get()));
    const std::vector<uint32_t> px = OutputPixels(*f);
    ASSERT_EQ(px.size(), 24u);
    // Frames 0 to 2 come from the small entry. Frames 3 and 4 come from the large one, whose
    // colours begin at 100.
    const uint32_t index = n < 3 ? n : 100 + (n - 3);
    EXPECT_EQ(px[0], testing_support::NumberedRawColour(index));
    // Pixel 5 is row 0, column 5 of the 6-wide canvas. The 4-wide small entry leaves that column
    // black.
    EXPECT_EQ(px[5], n < 3 ? 0u : testing_support::NumberedRawColour(index)) << "past the small entry's width";
  }
  EXPECT_EQ(f->end_reached, 1u);
}

TEST_F(GFileLists, EntriesAreReadAtTheSizeTheyWereMeasuredAt) {
  const std::string list = List("twice.lst", small_ + "\n");
  GFileOpenArguments a = GFileArguments(list.c_str());
  // −2 in both directions doubles the 4 × 2 entry to an 8 × 4 canvas of 32 pixels.
  a.width_request = -2;
  a.height_request = -2;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->canvas_width, 8u);
  EXPECT_EQ(f->canvas_height, 4u);
  ASSERT_TRUE(Get(f.get()));
  // Every pixel of the doubled picture is the entry's one colour: none is left black.
  EXPECT_EQ(OutputPixels(*f), std::vector<uint32_t>(32, testing_support::NumberedRawColour(0)));
  // The reset must reopen the entry at the same doubled size.
  GFileReset(f.get());
  ASSERT_TRUE(Get(f.get()));
  EXPECT_EQ(OutputPixels(*f), std::vector<uint32_t>(32, testing_support::NumberedRawColour(0)));
}

TEST_F(GFileLists, ListsThatDeliverNothingOrNameWhatDoesNotOpen) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<StatusLine> errors;
  } rows[] = {
      {"comments.lst", "# nothing\n\n  #more\n", {{"No files in the list file.", StatusError}}},
      {"missing.lst",
       small_ + "\n" + dir_.file("gone.raw") + "\n",
       {{"Error opening: " + dir_.file("gone.raw"), StatusError}}},
      {"self.lst", dir_.file("self.lst") + "\n", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StatusLog log;
    EXPECT_EQ(Open(List(r.name, r.text)), nullptr);
    std::vector<StatusLine> errors = Errors(log);
    // This row's expected error names the list itself, so it is checked apart from the table.
    if (std::string(r.name) == "self.lst") {
      // A list naming itself ends at the nesting limit, where the innermost open fails.
      EXPECT_EQ(errors, (std::vector<StatusLine>{{"Error opening: " + dir_.file("self.lst"), StatusError}}));
    } else {
      // A missing entry is reported by its own name, not by the list's name.
      EXPECT_EQ(errors, r.errors);
    }
  }
  StatusLog log;
  EXPECT_EQ(Open(dir_.file("absent.lst")), nullptr);
  EXPECT_EQ(Errors(log), (std::vector<StatusLine>{{"Error opening: " + dir_.file("absent.lst"), StatusError}}));
}

TEST_F(GFileLists, TheRateOfAListsEntriesIsAppliedOnce) {
  const std::string list = List("rates.lst", small_ + "\n" + small_ + "\n");
  GFileOpenArguments a = GFileArguments(list.c_str());
  a.source_rate_numerator = 24;
  a.source_rate_denominator = 1;
  a.output_rate_numerator = 30;
  a.output_rate_denominator = 1;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  // Each entry takes 3 frames from 24 to 30 a second; the list runs at its entries' rate.
  const uint32_t per_entry = uint32_t(GFileOutputFramesOf(3, {24, 1}, {30, 1}));
  EXPECT_EQ(f->source_rate_numerator, 30u);
  EXPECT_EQ(f->output_rate_numerator, 30u);
  EXPECT_EQ(f->native_frame_count, 2 * per_entry);
  EXPECT_EQ(f->output_frame_count, 2 * per_entry);
  uint32_t delivered = 0;
  while (!f->end_reached && delivered < 100 && Get(f.get())) ++delivered;
  EXPECT_EQ(delivered, 2 * per_entry);
}

TEST_F(GFileLists, ANumberPatternIsAList) {
  for (uint32_t n = 1; n <= 2; ++n) std::filesystem::copy_file(small_, dir_.file("f" + std::to_string(n) + ".raw"));
  // '?' is replaced by each number from 1 to 2, giving f1.raw and f2.raw. The result opens as a
  // two-entry list of 3 frames each.
  const std::string pattern = dir_.file("f?.raw*1-2");
  StatusLog log;
  GFilePtr f = Open(pattern);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reader_kind, uint32_t(GFileKindList));
  EXPECT_EQ(f->native_frame_count, 6u);
  // Two "Opening" lines name the entries, and one more follows, as with a written list.
  EXPECT_EQ(log.Starting("Opening").size(), 3u);
  std::vector<uint32_t> firsts;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Get(f.get()));
    firsts.push_back(OutputPixels(*f)[0]);
  }
  const uint32_t c0 = testing_support::NumberedRawColour(0), c1 = testing_support::NumberedRawColour(1),
                 c2 = testing_support::NumberedRawColour(2);
  // Each entry starts again at its own first frame.
  EXPECT_EQ(firsts, (std::vector<uint32_t>{c0, c1, c2, c0, c1, c2}));
}

// --- Sound-only sources --------------------------------------------------------------------

TEST(GFileSoundOnly, ASoundAloneGivesBlankFramesForItsLength) {
  TempDir dir;
  // One second of 11025 Hz 16-bit mono.
  testing_support::WriteWavFile(dir.file("tone.wav"),
                                testing_support::WavSpec(11025, 16, 1, testing_support::CountingPcm(11025, 2)));
  // Sound in an AVI without pictures: no picture reader takes it, the sound reader does.
  testing_support::AviMovieSpec spec;
  spec.sound = true;
  spec.sound_samples = 4000;  // half a second at 8000 Hz
  spec.frames.clear();
  ASSERT_TRUE(testing_support::WriteAviMovie(dir.file("voice.avi"), spec));
  struct Row {
    std::string name, opened;
    uint32_t frames;
  } rows[] = {
      {dir.file("tone.wav"), dir.file("tone.wav"), 16},
      {dir.file("tone"), dir.file("tone.wav"), 16},
      {dir.file("voice.avi"), dir.file("voice.avi"), 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StatusLog log;
    GFilePtr f = Open(r.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reader_kind, uint32_t(GFileKindSoundOnly));
    EXPECT_STREQ(f->kind_name, "Sound-only");
    EXPECT_EQ(std::string(f->name), r.opened);
    EXPECT_EQ(f->has_sound, 1u);
    EXPECT_EQ(f->source_width, 4u);
    EXPECT_EQ(f->source_height, 4u);
    EXPECT_EQ(f->frame_count, r.frames);
    EXPECT_EQ(f->source_rate_numerator, 15u);
    EXPECT_EQ(f->source_rate_denominator, 1u);
    for (uint32_t n = 0; n < r.frames; ++n) ASSERT_TRUE(Get(f.get())) << n;
    EXPECT_EQ(f->end_reached, 1u);
    // The last frame, like all of them, is a blank 4 × 4 picture.
    EXPECT_EQ(OutputPixels(*f), std::vector<uint32_t>(16, 0u));
    EXPECT_TRUE(Errors(log).empty());
  }
}

TEST(GFileSoundOnly, FramesAreFifteenthsOfTheSoundPlusOne) {
  struct Row {
    uint64_t bytes;
    uint32_t rate, block, frames;
  } rows[] = {
      {88200, 22050, 4, 16},         // one second
      {0, 22050, 4, 1},              // empty
      {100, 0, 4, 1},                // no rate
      {100, 8000, 0, 1},             // no block size
      {uint64_t(1) << 40, 1, 1, 0},  // past what a count holds: held
  };
  for (const Row& r : rows) {
    const uint32_t got = GFileSoundOnlyFrames(r.bytes, r.rate, r.block);
    // A frame count of 0 in the table stands for UINT32_MAX.
    if (r.frames)
      EXPECT_EQ(got, r.frames) << r.bytes;
    else
      EXPECT_EQ(got, UINT32_MAX) << r.bytes;
  }
}

}  // namespace
