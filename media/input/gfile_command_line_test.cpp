/*
 * Checks GFileCommandLine through Parse, which copies a line into a writable, zero-terminated
 * buffer. Parse points each output at a Values field, or at null where a Nulls bitset says, and
 * returns the stored values with the text left afterwards. Values starts from what an empty line
 * stores, so each table row changes only the fields its switches set, and one equality compares
 * them all. The tests cover the decoding of every switch, words and quoted names that stay in the
 * text, a null line, and switches that stay because their pointer is null.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qelutil.h"
#include "testing/fuzz_seeds.h"

namespace {

// Every value GFileCommandLine stores, with the values it stores for an empty line.
struct Values {
  uint32_t flags = 0, source_numerator = 0, source_denominator = 0, output_numerator = 0, output_denominator = 0;
  uint32_t median = 0, shrink = 0, levels = 0;
  // Matches the brightness fallback in GFileCommandLine.
  int32_t brightness = 100;
  float gamma = 1.0f;
  uint32_t threshold = 0;
  int32_t width_request = 0, height_request = 0, x = 0, y = 0;
  // 65536 here and 256 below are the fallbacks for frames to analyse and palette size, so rows
  // whose /U or /Q is clamped expect no change.
  uint32_t canvas_width = 0, canvas_height = 0, start = 0, end = 0, frames_to_analyse = 65536;
  uint32_t palette_first = 0, palette_count = 256, palette_shift = 0;
  uint8_t static_mode = 0, smoothing = 0;
  std::string palette_file;
  // Defaulted equality compares every field, palette name included, so one EXPECT_EQ checks the
  // whole call.
  bool operator==(const Values&) const = default;
};

// Lets gtest print both sides of a failed comparison, with flags in hex and the 8-bit modes as
// numbers rather than characters.
std::ostream& operator<<(std::ostream& o, const Values& v) {
  return o << "flags " << std::hex << v.flags << std::dec << " F " << v.source_numerator << "/" << v.source_denominator
           << " A " << v.output_numerator << "/" << v.output_denominator << " ~ " << v.median << " : " << v.shrink
           << " { " << v.levels << " [ " << v.brightness << " ] " << v.gamma << " } " << v.threshold << " ( "
           << v.width_request << " ) " << v.height_request << " X " << v.x << " Y " << v.y << " W " << v.canvas_width
           << " H " << v.canvas_height << " S " << v.start << " E " << v.end << " U " << v.frames_to_analyse << " I "
           << v.palette_first << " Q " << v.palette_count << " $ " << v.palette_shift << " D " << int(v.static_mode)
           << " T " << int(v.smoothing) << " & " << v.palette_file;
}

// The pointers in the order of the call, after the command line.
enum Pointer {
  kFlags,
  kSourceNumerator,
  kSourceDenominator,
  kOutputNumerator,
  kOutputDenominator,
  kMedian,
  kShrink,
  kLevels,
  kBrightness,
  kGamma,
  kThreshold,
  kWidthRequest,
  kHeightRequest,
  kX,
  kY,
  kCanvasWidth,
  kCanvasHeight,
  kStart,
  kEnd,
  kFramesToAnalyse,
  kPaletteFirst,
  kPaletteCount,
  kPaletteShift,
  kStaticMode,
  kSmoothing,
  kPaletteFile,
  // The count of pointers, which sizes Nulls; a set bit passes null for that pointer.
  kPointers
};
using Nulls = std::bitset<kPointers>;

struct Parsed {
  Values values;
  // The line as GFileCommandLine left it, up to its terminator.
  std::string rest;
};

Parsed Parse(const std::string& line, Nulls nulls = {}) {
  // GFileCommandLine edits the line in place, so it gets a mutable copy with a zero appended.
  std::vector<char> text(line.begin(), line.end());
  text.resize(text.size() + 1, 0);
  Values v;
  // The name gets 1024 bytes followed by eight 'x' guard bytes. palette[0] is 0, so a buffer that
  // is unused or passed as null still reads back as an empty name.
  char palette[1024 + 8];
  std::memset(palette, 'x', sizeof palette);
  palette[0] = 0;
  // Generic over the field type, returning that type's null pointer when the bit is set; the char
  // buffer is passed separately.
  auto p = [&](auto* field, Pointer which) { return nulls[which] ? nullptr : field; };
  GFileCommandLine(
      text.data(), p(&v.flags, kFlags), p(&v.source_numerator, kSourceNumerator),
      p(&v.source_denominator, kSourceDenominator), p(&v.output_numerator, kOutputNumerator),
      p(&v.output_denominator, kOutputDenominator), p(&v.median, kMedian), p(&v.shrink, kShrink), p(&v.levels, kLevels),
      p(&v.brightness, kBrightness), p(&v.gamma, kGamma), p(&v.threshold, kThreshold),
      p(&v.width_request, kWidthRequest), p(&v.height_request, kHeightRequest), p(&v.x, kX), p(&v.y, kY),
      p(&v.canvas_width, kCanvasWidth), p(&v.canvas_height, kCanvasHeight), p(&v.start, kStart), p(&v.end, kEnd),
      p(&v.frames_to_analyse, kFramesToAnalyse), p(&v.palette_first, kPaletteFirst), p(&v.palette_count, kPaletteCount),
      p(&v.palette_shift, kPaletteShift), p(&v.static_mode, kStaticMode), p(&v.smoothing, kSmoothing),
      nulls[kPaletteFile] ? nullptr : palette);
  // Any changed guard byte means the name was written beyond 1024 bytes.
  for (size_t i = 1024; i < sizeof palette; ++i) EXPECT_EQ(palette[i], 'x') << "written past the palette name";
  v.palette_file = palette;
  return {v, text.data()};
}

// A taken switch leaves the blanks around it, so a line made only of switches must end as spaces
// or nothing.
bool OnlyBlanks(const std::string& s) { return s.find_first_not_of(" ") == std::string::npos; }

// Each row starts from default Values, and its lambda sets only what the line should change. Size
// fractions become pixels or scales, /Z and /; fold into flags, /Q, /I and /U clamp back into
// range, rates reduce to lowest terms, and an over-long palette name is cut.
TEST(GFileCommandLine, EverySwitchStoresItsValue) {
  struct Row {
    std::string line;
    std::function<void(Values&)> expect;
  } rows[] = {
      {"", [](Values&) {}},
      {"/S12 /e40", [](Values& v) { v.start = 12, v.end = 40; }},
      {"/X-10 /y7 /W320 /H200", [](Values& v) { v.x = -10, v.y = 7, v.canvas_width = 320, v.canvas_height = 200; }},
      // Size requests: pixels, or a scale that the open takes below -1000.
      {"/(-0.5", [](Values& v) { v.width_request = -1500; }},
      {"/(-1", [](Values& v) { v.width_request = -1; }},
      {"/)-2", [](Values& v) { v.height_request = -3000; }},
      {"/)-0.25", [](Values& v) { v.height_request = -1250; }},
      {"/(-1000", [](Values& v) { v.width_request = -1001000; }},
      {"/(320 /)240", [](Values& v) { v.width_request = 320, v.height_request = 240; }},
      {"/(1.5 /)0", [](Values& v) { v.width_request = 1; }},
      // GFileGet's filters.
      {"/:3200 /{20 /}10 /[150 /~1",
       [](Values& v) { v.shrink = 3200, v.levels = 20, v.threshold = 10, v.brightness = 150, v.median = 1; }},
      {"/]2.2", [](Values& v) { v.gamma = float(5.0 / 11.0); }},
      {"/]0.5", [](Values& v) { v.gamma = 2.0f; }},
      {"/]0", [](Values&) {}},  // no power at all, not an infinite one
      // Flags.
      {"/Z1105", [](Values& v) { v.flags = GFileKeepAlpha | GFileTriangleFilter | 5; }},
      {"/Z2200", [](Values& v) { v.flags = GFileKeepAlpha | GFilePremultiply | GFileBoxFilter; }},
      {"/Z3050", [](Values& v) { v.flags = GFileKeepAlpha | GFilePremultiply | GFileUnpremultiply | 2; }},
      {"/Z12001", [](Values& v) { v.flags = GFileCommandLineMark | GFileKeepAlpha | GFilePremultiply | 1; }},
      {"/Z250", [](Values& v) { v.flags = GFileBoxFilter | 2; }},
      {"/z7", [](Values& v) { v.flags = 7; }},
      {"/;1", [](Values& v) { v.flags = GFileDeinterlaceEven; }},
      {"/;2", [](Values& v) { v.flags = GFileDeinterlaceOdd; }},
      {"/;3", [](Values&) {}},
      {"/;9", [](Values& v) { v.flags = GFileDeinterlaceEven | GFileDeinterlaceBlend; }},
      {"/;10", [](Values& v) { v.flags = GFileDeinterlaceOdd | GFileDeinterlaceBlend; }},
      {"/Z105 /;2", [](Values& v) { v.flags = GFileTriangleFilter | 5 | GFileDeinterlaceOdd; }},
      // The palette range stays inside the 256 entries.
      {"/Q0", [](Values&) {}},
      {"/Q300", [](Values&) {}},
      {"/Q-4", [](Values&) {}},
      {"/Q100", [](Values& v) { v.palette_count = 100, v.palette_first = 78; }},
      {"/Q100 /I200", [](Values& v) { v.palette_count = 100, v.palette_first = 156; }},
      {"/Q16 /I240", [](Values& v) { v.palette_count = 16, v.palette_first = 240; }},
      {"/Q16 /I-3", [](Values& v) { v.palette_count = 16, v.palette_first = 240; }},
      {"/I5", [](Values&) {}},
      {"/U0", [](Values&) {}},
      {"/U70000", [](Values&) {}},
      {"/U-1", [](Values&) {}},
      {"/U100", [](Values& v) { v.frames_to_analyse = 100; }},
      // Rates: frames per second, or frame times in milliseconds or (below -1500) in 10 us.
      {"/F-40", [](Values& v) { v.source_numerator = 25, v.source_denominator = 1; }},
      {"/A-2000", [](Values& v) { v.output_numerator = 50, v.output_denominator = 1; }},
      {"/A29.97", [](Values& v) { v.output_numerator = 2997, v.output_denominator = 100; }},
      {"/F30000;1001", [](Values& v) { v.source_numerator = 30000, v.source_denominator = 1001; }},
      {"/F-1501", [](Values& v) { v.source_numerator = 100000, v.source_denominator = 1501; }},
      {"/F-1500", [](Values& v) { v.source_numerator = 2, v.source_denominator = 3; }},
      {"/A-2000;3", [](Values& v) { v.output_numerator = 3, v.output_denominator = 2; }},
      {"/A50;2", [](Values& v) { v.output_numerator = 25, v.output_denominator = 1; }},
      {"/F-0.5", [](Values& v) { v.source_numerator = 2000, v.source_denominator = 1; }},  // half a millisecond
      {"/F0", [](Values& v) { v.source_denominator = 1; }},
      // Palette shift, modes and file.
      {"/$4 /T1 /D2", [](Values& v) { v.palette_shift = 4, v.smoothing = 1, v.static_mode = 2; }},
      {"/T257", [](Values& v) { v.smoothing = 1; }},
      {"/&\"/home/me/my pal.bmp\"", [](Values& v) { v.palette_file = "/home/me/my pal.bmp"; }},
      {"/&pal.bmp", [](Values& v) { v.palette_file = "pal.bmp"; }},
      {"/&\"" + std::string(1100, 'p') + "\"", [](Values& v) { v.palette_file = std::string(1023, 'p'); }},
  };
  for (const Row& r : rows) {
    Values expected;
    r.expect(expected);
    const Parsed p = Parse(r.line);
    EXPECT_EQ(p.values, expected) << r.line;
    // Every row consists only of switches, so each must be taken out of the text.
    EXPECT_TRUE(OnlyBlanks(p.rest)) << r.line << " left " << p.rest;
  }
  // Stores a line mixing a flag, a scale, a frame time and a quoted name containing a space, as a
  // seed under the names given.
  testing_support::WriteFuzzSeed("gfile_command_line_fuzz", "switches",
                                 {'/', 'Z', '1', '1', '0', '5', ' ', '/', '(', '-', '0', '.', '5', ' ',
                                  '/', 'F', '-', '4', '0', ' ', '/', '&', '"', 'a', ' ', 'b', '"'});
}

TEST(GFileCommandLine, NamesAndOtherWordsStayInTheText) {
  // The quoted path holds "/s1", which is not read as a start frame; /S10 sets it.
  const Parsed p = Parse("\"/data/s1/in.avi\" /S10 /E20 out.vrn /Z1105");
  // Switches are cut out but the blanks between words stay: three between the name and out.vrn,
  // and one at the end.
  EXPECT_EQ(p.rest, "\"/data/s1/in.avi\"   out.vrn ");
  EXPECT_EQ(p.values.start, 10u);
  EXPECT_EQ(p.values.end, 20u);
  EXPECT_EQ(p.values.flags, GFileKeepAlpha | GFileTriangleFilter | 5u);
  // No text at all: every value its default.
  uint32_t start = 9;
  uint32_t count = 9;
  // A null line, with only start_frame (the 19th argument) and palette_count (the 23rd) given.
  GFileCommandLine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &start, nullptr, nullptr, nullptr,
                   &count, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(count, 256u);
}

// For each switch, nulling its pointers must leave the line exactly as it was, and giving only the
// enough pointers must take it.
TEST(GFileCommandLine, ASwitchWithoutItsPointerStaysInTheText) {
  struct Row {
    std::vector<Pointer> missing;  // without these pointers the switch stays
    std::vector<Pointer> enough;   // these alone take it
    std::string line;
  } rows[] = {
      {{kFlags}, {kFlags}, "/Z5 /;1"},
      {{kSourceNumerator, kSourceDenominator}, {kSourceNumerator}, "/F25"},
      {{kSourceNumerator, kSourceDenominator}, {kSourceDenominator}, "/F25"},
      {{kOutputNumerator, kOutputDenominator}, {kOutputDenominator}, "/A25"},
      {{kMedian}, {kMedian}, "/~1"},
      {{kShrink}, {kShrink}, "/:500"},
      {{kLevels}, {kLevels}, "/{4"},
      {{kBrightness}, {kBrightness}, "/[150"},
      {{kGamma}, {kGamma}, "/]2"},
      {{kThreshold}, {kThreshold}, "/}9"},
      {{kWidthRequest}, {kWidthRequest}, "/(320"},
      {{kHeightRequest}, {kHeightRequest}, "/)240"},
      {{kX}, {kX}, "/X4"},
      {{kY}, {kY}, "/Y4"},
      {{kCanvasWidth}, {kCanvasWidth}, "/W100"},
      {{kCanvasHeight}, {kCanvasHeight}, "/H50"},
      {{kStart}, {kStart}, "/S3"},
      {{kEnd}, {kEnd}, "/E9"},
      {{kFramesToAnalyse}, {kFramesToAnalyse}, "/U100"},
      {{kPaletteFirst}, {kPaletteFirst, kPaletteCount}, "/I10"},  // the first index needs the count
      {{kPaletteCount}, {kPaletteCount, kPaletteFirst}, "/I10 /Q16"},
      {{kPaletteShift}, {kPaletteShift}, "/$3"},
      {{kStaticMode}, {kStaticMode}, "/D1"},
      {{kSmoothing}, {kSmoothing}, "/T1"},
      {{kPaletteFile}, {kPaletteFile}, "/&p.bmp"},
  };
  for (const Row& r : rows) {
    // missing nulls just the listed pointers; others nulls all but the enough ones.
    Nulls missing, others = Nulls().set();
    for (Pointer p : r.missing) missing.set(p);
    for (Pointer p : r.enough) others.reset(p);
    // The four calls: the switch's own pointers null, all null, only enough given, all given.
    EXPECT_EQ(Parse(r.line, missing).rest, r.line) << r.line;
    EXPECT_EQ(Parse(r.line, Nulls().set()).rest, r.line) << r.line;
    EXPECT_TRUE(OnlyBlanks(Parse(r.line, others).rest)) << r.line;
    EXPECT_TRUE(OnlyBlanks(Parse(r.line).rest)) << r.line;
  }
  // Of a pair, the pointer given gets its half.
  EXPECT_EQ(Parse("/F-40", Nulls().set(kSourceDenominator)).values.source_numerator, 25u);
  // /F-40 is 25/1, so each half alone still gets its part.
  EXPECT_EQ(Parse("/F-40", Nulls().set(kSourceNumerator)).values.source_denominator, 1u);
}

}  // namespace
