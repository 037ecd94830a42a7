#include "media/input/palette_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/heap.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
  bool operator==(const Rgb&) const = default;
};

bool IsStatic(Rgb c) {
  for (const StaticColour& s : kWindowsStaticColours)
    if (s.red == c.r && s.green == c.g && s.blue == c.b) return true;
  return false;
}

// `n` distinct colours with channels that are multiples of 4 (so that a box of one colour has
// exactly it as its mean), none of them a static colour.
std::vector<Rgb> DistinctColours(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::set<Rgb> seen;
  std::vector<Rgb> out;
  while (out.size() < n) {
    const uint32_t v = uint32_t(rng());
    const Rgb c{uint8_t(v & 0xFC), uint8_t((v >> 8) & 0xFC), uint8_t((v >> 16) & 0xFC)};
    if (!IsStatic(c) && seen.insert(c).second) out.push_back(c);
  }
  return out;
}

// A 24-bit frame holding each colour `repeat` times, `width` pixels a row, centred on a canvas
// `margin` pixels larger on every side.
struct Frame {
  std::vector<uint8_t> bytes;
  PaletteFrameView view;
  bool palette_changed = false;
};

Frame MakeFrame(const std::vector<Rgb>& colours, uint32_t width = 16, uint32_t repeat = 1, uint32_t margin = 0) {
  std::vector<Rgb> pixels;
  for (const Rgb& c : colours)
    for (uint32_t i = 0; i < repeat; ++i) pixels.push_back(c);
  while (pixels.size() % width) pixels.push_back(pixels.back());
  Frame f;
  for (const Rgb& c : pixels) f.bytes.insert(f.bytes.end(), {c.b, c.g, c.r});
  const uint32_t height = uint32_t(pixels.size() / width);
  f.view.window = {f.bytes.data(), ptrdiff_t(width) * 3, width, height, 24, nullptr};
  f.view.canvas_width = width + 2 * margin, f.view.canvas_height = height + 2 * margin;
  return f;
}

// Frames handed over in order; the input ends with the last one unless told otherwise.
struct Source {
  std::vector<Frame> frames;
  bool ends = true;
  uint32_t cancel_at = 0;  // the announcement answered nonzero (1-based); 0: none
  uint32_t announced = 0;
  size_t taken = 0;

  PaletteFrameSource routines() {
    return {this,
            [](void* s) -> uint32_t {
              auto* self = static_cast<Source*>(s);
              return ++self->announced == self->cancel_at;
            },
            [](void* s, PaletteFrameView* view, bool* changed, bool* ended) {
              auto* self = static_cast<Source*>(s);
              if (self->taken == self->frames.size()) return false;
              const Frame& f = self->frames[self->taken++];
              *view = f.view, *changed = f.palette_changed;
              *ended = self->ends && self->taken == self->frames.size();
              return true;
            }};
  }
};

struct Report {
  std::string text;
  uint32_t type;
};
std::vector<Report> g_reports;
std::string g_stop_on;  // a report whose text starts so is answered nonzero, the first time
uint32_t Record(const char* text, uint32_t type) {
  g_reports.push_back({text, type});
  if (!g_stop_on.empty() && std::string(text).rfind(g_stop_on, 0) == 0) {
    g_stop_on.clear();
    return 1;
  }
  return 0;
}

// A seeded palette no reduction can write: means are at most 252.
std::vector<uint8_t> Seed() {
  std::vector<uint8_t> p(768);
  for (uint32_t k = 0; k < 256; ++k) p[3 * k] = 253, p[3 * k + 1] = 254, p[3 * k + 2] = uint8_t(255 - k % 2);
  return p;
}

Rgb At(const std::vector<uint8_t>& p, uint32_t k) { return {p[3 * k], p[3 * k + 1], p[3 * k + 2]}; }

struct Analysis {
  PaletteAnalysisResult result;
  std::vector<uint8_t> palette;
};

Analysis Analyse(Source& source, uint32_t first, uint32_t count, uint32_t static_mode, uint32_t frames_to_analyse = 100,
                 uint32_t palette_mode = 0, ScreenFrame screen = {}, std::vector<uint8_t> palette = Seed()) {
  g_reports.clear();
  PaletteAnalysisRequest q;
  q.palette = palette.data();
  q.first = first, q.count = count;
  q.static_colour_mode = static_mode;
  q.palette_mode = palette_mode;
  q.frames_to_analyse = frames_to_analyse;
  q.screen = screen;
  q.status = Record;
  q.frames = source.routines();
  const PaletteAnalysisResult r = BestPaletteFromFrames(q);
  return {r, palette};
}

// What a reduction leaves in each slot of the palette.
enum class Slot { kSeeded, kStatic, kNew };
std::vector<Slot> Kinds(const std::vector<uint8_t>& palette) {
  const std::vector<uint8_t> seed = Seed();
  std::vector<uint8_t> statics = seed;
  WriteStaticColours(statics.data());
  std::vector<Slot> kinds;
  for (uint32_t k = 0; k < 256; ++k)
    kinds.push_back(At(palette, k) == At(seed, k)      ? Slot::kSeeded
                    : At(palette, k) == At(statics, k) ? Slot::kStatic
                                                       : Slot::kNew);
  return kinds;
}
std::vector<Slot> Expect(std::initializer_list<std::pair<uint32_t, Slot>> from) {
  // Each pair: the first slot of a stretch and its kind, the stretch lasting to the next.
  std::vector<Slot> kinds(256, Slot::kSeeded);
  std::vector<std::pair<uint32_t, Slot>> v(from);
  for (size_t i = 0; i < v.size(); ++i)
    for (uint32_t k = v[i].first; k < (i + 1 < v.size() ? v[i + 1].first : 256); ++k) kinds[k] = v[i].second;
  return kinds;
}

TEST(PaletteReduction, RangesReservationsAndWhatIsWritten) {
  using enum Slot;
  struct Case {
    const char* what;
    uint32_t first, count, mode, frame_colours;
    uint32_t colours;
    std::vector<Slot> kinds;
  };
  const std::vector<Case> cases = {
      {"whole palette, statics kept at both ends", 0, 256, 0, 300, 236,
       Expect({{0, kStatic}, {10, kNew}, {246, kStatic}})},
      {"static mode 1 alike", 0, 256, 1, 300, 236, Expect({{0, kStatic}, {10, kNew}, {246, kStatic}})},
      {"range clear of the statics: nothing reserved, statics still written", 10, 236, 0, 300, 236,
       Expect({{0, kStatic}, {10, kNew}, {246, kStatic}})},
      {"static mode 2: every slot made, no static", 0, 256, 2, 300, 256, Expect({{0, kNew}})},
      {"a frame of two colours", 0, 256, 0, 2, 2, {}},
      {"a range that overlaps the low statics", 8, 10, 0, 40, 8,
       Expect({{0, kStatic}, {10, kNew}, {18, kSeeded}, {246, kStatic}})},
      {"a range that overlaps the high statics", 240, 16, 0, 40, 6,
       Expect({{0, kStatic}, {10, kSeeded}, {240, kNew}, {246, kStatic}})},
      {"a range inside the low statics", 0, 5, 0, 40, 0, Expect({{0, kStatic}, {10, kSeeded}, {246, kStatic}})},
      {"a range inside the low statics, not at their start", 5, 3, 0, 40, 0,
       Expect({{0, kStatic}, {10, kSeeded}, {246, kStatic}})},
      {"a range inside the high statics", 250, 6, 0, 40, 0, Expect({{0, kStatic}, {10, kSeeded}, {246, kStatic}})},
      {"a small range without statics", 0, 5, 2, 40, 5, Expect({{0, kNew}, {5, kSeeded}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source s;
    s.frames.push_back(MakeFrame(DistinctColours(c.frame_colours, 11)));
    const Analysis run = Analyse(s, c.first, c.count, c.mode);
    EXPECT_EQ(run.result.end, PaletteAnalysisEnd::kInputEnded);
    EXPECT_EQ(run.result.colours, c.colours);
    const std::vector<Slot> kinds = Kinds(run.palette);
    if (!c.kinds.empty()) {
      for (uint32_t k = 0; k < 256; ++k) EXPECT_EQ(int(kinds[k]), int(c.kinds[k])) << "slot " << k;
      continue;
    }
    // Two colours: two new slots among 10..245, the rest of the range as seeded.
    uint32_t made = 0;
    for (uint32_t k = 0; k < 256; ++k) {
      if (kinds[k] == kNew) {
        EXPECT_TRUE(k >= 10 && k < 246) << k;
        ++made;
      }
      if (k < 10 || k >= 246) {
        EXPECT_EQ(int(kinds[k]), int(kStatic)) << k;
      }
    }
    EXPECT_EQ(made, 2u);
  }
}

// As many colours as slots, each of them its own box: the slots hold exactly the frame's
// colours.
TEST(PaletteReduction, AsManyColoursAsSlotsComeOutExactly) {
  for (uint32_t mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    const uint32_t slots = mode == 2 ? 256 : 236, first_new = mode == 2 ? 0 : 10;
    const std::vector<Rgb> colours = DistinctColours(slots, 5);
    Source s;
    s.frames.push_back(MakeFrame(colours, 16, 3));
    const Analysis run = Analyse(s, 0, 256, mode);
    ASSERT_EQ(run.result.colours, slots);
    std::set<Rgb> got;
    for (uint32_t k = first_new; k < first_new + slots; ++k) got.insert(At(run.palette, k));
    EXPECT_EQ(got, std::set<Rgb>(colours.begin(), colours.end()));
  }
}

// The canvas around the window counts as black: with the static black reserved it is not
// made again, without statics it is one of the colours.
TEST(PaletteReduction, CanvasOutsideTheWindowCountsAsBlack) {
  const std::vector<Rgb> one = {{40, 80, 120}};
  Source with_statics, without;
  with_statics.frames.push_back(MakeFrame(one, 4, 4, 2));
  without.frames.push_back(MakeFrame(one, 4, 4, 2));
  EXPECT_EQ(Analyse(with_statics, 0, 256, 0).result.colours, 1u);
  const Analysis run = Analyse(without, 0, 256, 2);
  ASSERT_EQ(run.result.colours, 2u);
  std::set<Rgb> made;
  for (uint32_t k = 0; k < 256; ++k)
    if (Kinds(run.palette)[k] == Slot::kNew) made.insert(At(run.palette, k));
  EXPECT_EQ(made, (std::set<Rgb>{{0, 0, 0}, {40, 80, 120}}));
}

TEST(PaletteReduction, HowARunEndsAndWhatItAnswers) {
  using enum PaletteAnalysisEnd;
  struct Case {
    const char* what;
    uint32_t frames;
    bool ends;
    uint32_t changed_frame;  // 1-based frame that changed the source palette; 0: none
    uint32_t palette_mode, frames_to_analyse, cancel_at;
    PaletteAnalysisEnd end;
    uint32_t counted, taken, answer;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"frames to analyse reached", 5, false, 0, 0, 3, 0, kFramesCounted, 3, 3, 3, false},
      {"input ended first", 2, true, 0, 0, 10, 0, kInputEnded, 2, 2, kBestPaletteInputEnded, false},
      {"input ends with the last frame to analyse", 3, true, 0, 0, 3, 0, kInputEnded, 3, 3, kBestPaletteInputEnded,
       false},
      {"no frames to analyse still counts one", 3, false, 0, 0, 0, 0, kFramesCounted, 1, 1, 1, false},
      {"palette mode 2: a change ends the run before its frame", 4, true, 3, 2, 10, 0, kPaletteChanged, 2, 3, 2, true},
      {"palette mode 2: a change on the first frame counts", 4, false, 1, 2, 2, 0, kFramesCounted, 2, 2, 2, false},
      {"other palette modes ignore changes", 4, false, 3, 1, 4, 0, kFramesCounted, 4, 4, 4, false},
      {"cancelled before the second frame", 5, false, 0, 0, 5, 2, kCancelled, 1, 1, 0, false},
      {"cancelled before the first frame", 5, false, 0, 0, 5, 1, kCancelled, 0, 0, 0, false},
      {"the source has no more frames", 2, false, 0, 0, 5, 0, kFailed, 2, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source s;
    for (uint32_t i = 0; i < c.frames; ++i) {
      // Each frame its own colour, so that the palette shows which were counted.
      s.frames.push_back(MakeFrame({{uint8_t(40 + 8 * i), 100, 20}}));
      s.frames.back().palette_changed = i + 1 == c.changed_frame;
    }
    s.ends = c.ends;
    s.cancel_at = c.cancel_at;
    const Analysis run = Analyse(s, 0, 256, 2, c.frames_to_analyse, c.palette_mode);
    EXPECT_EQ(run.result.end, c.end);
    EXPECT_EQ(run.result.frames_counted, c.counted);
    EXPECT_EQ(run.result.frame_left_pending, c.pending);
    EXPECT_EQ(GFileBestPaletteAnswer(run.result), c.answer);
    EXPECT_EQ(s.taken, c.taken);
    EXPECT_EQ(s.announced, c.taken + (c.end == kCancelled || c.end == kFailed ? 1 : 0));
    std::set<uint32_t> reds;
    for (uint32_t k = 0; k < 256; ++k)
      if (Kinds(run.palette)[k] == Slot::kNew) reds.insert(run.palette[3 * k]);
    std::set<uint32_t> counted;
    if (c.answer != 0)
      for (uint32_t i = 0; i < c.counted; ++i) counted.insert(40 + 8 * i);
    EXPECT_EQ(reds, counted);
    // A run that builds nothing leaves the palette as it was seeded.
    if (c.answer == 0) {
      EXPECT_EQ(run.palette, Seed());
    }
  }
}

TEST(PaletteReduction, AViewThatCannotBeCountedBuildsNothing) {
  Source s;
  s.frames.push_back(MakeFrame(DistinctColours(4, 1)));
  s.frames.push_back(MakeFrame(DistinctColours(4, 2)));
  s.frames.back().view.window.bits = 12;
  const Analysis run = Analyse(s, 0, 256, 0);
  EXPECT_EQ(run.result.end, PaletteAnalysisEnd::kFailed);
  EXPECT_EQ(GFileBestPaletteAnswer(run.result), 0u);
  EXPECT_EQ(run.palette, Seed());
}

TEST(PaletteReduction, NoMemoryForTheHistogram) {
  Source s;
  s.frames.push_back(MakeFrame(DistinctColours(4, 1)));
  plat::heap_faults().largest_block = 1 << 19;
  const Analysis run = Analyse(s, 0, 256, 0);
  plat::heap_faults().largest_block = -1;
  EXPECT_EQ(run.result.end, PaletteAnalysisEnd::kFailed);
  EXPECT_EQ(GFileBestPaletteAnswer(run.result), 0u);
  EXPECT_EQ(s.announced, 0u);
  EXPECT_EQ(run.palette, Seed());
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, "Out of memory");
  EXPECT_EQ(g_reports[0].type, uint32_t(StatusError));
}

// A stop asked for while the colours are reduced keeps the boxes made so far: they are
// arranged and written, and the run answers its frames.
TEST(PaletteReduction, StopDuringTheReductionKeepsTheBoxesMade) {
  Source s;
  s.frames.push_back(MakeFrame(DistinctColours(50, 3)));
  g_stop_on = "Reducing the number of colors (1%)";
  const Analysis run = Analyse(s, 0, 256, 2);
  EXPECT_TRUE(g_stop_on.empty());
  EXPECT_TRUE(run.result.reduction_stopped);
  EXPECT_EQ(run.result.colours, 1u);
  EXPECT_EQ(GFileBestPaletteAnswer(run.result), kBestPaletteInputEnded);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1].text, "Minimizing palette changes...");
  EXPECT_EQ(g_reports[1].type, uint32_t(StatusFirstProgress));
}

// The frame on screen drawn with the palette made from it (its new slots shuffled, as an
// earlier arrangement could have left them), analysed again unchanged: every slot it uses
// keeps its colour.
TEST(PaletteReduction, UnchangedPictureKeepsItsSlots) {
  for (uint32_t colours : {40u, 236u, 400u}) {
    SCOPED_TRACE(colours);
    Source first;
    first.frames.push_back(MakeFrame(DistinctColours(colours, 9), 20, 2));
    Analysis made = Analyse(first, 0, 256, 0);
    std::vector<Rgb> slots;
    for (uint32_t k = 10; k < 246; ++k) slots.push_back(At(made.palette, k));
    std::shuffle(slots.begin(), slots.end(), std::mt19937(colours));
    for (uint32_t k = 10; k < 246; ++k) {
      const Rgb& c = slots[k - 10];
      made.palette[3 * k] = c.r, made.palette[3 * k + 1] = c.g, made.palette[3 * k + 2] = c.b;
    }
    // The screen: each pixel's nearest slot of the palette made (rows padded to 24 bytes).
    const PixelFrame& v = first.frames[0].view.window;
    std::vector<uint8_t> screen(24 * v.height, 0);
    std::set<uint32_t> used;
    for (uint32_t y = 0; y < v.height; ++y)
      for (uint32_t x = 0; x < v.width; ++x) {
        const uint8_t* p = v.top + y * v.pitch + 3 * x;
        uint32_t best = 0, best_d = UINT32_MAX;
        for (uint32_t k = 0; k < 256; ++k) {
          const int dr = made.palette[3 * k] - p[2], dg = made.palette[3 * k + 1] - p[1],
                    db = made.palette[3 * k + 2] - p[0];
          const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
          if (d < best_d) best = k, best_d = d;
        }
        screen[24 * y + x] = uint8_t(best);
        used.insert(best);
      }
    Source again;
    again.frames.push_back(first.frames[0]);
    const Analysis run = Analyse(again, 0, 256, 0, 100, 0, {screen.data(), v.width, v.height, 24}, made.palette);
    for (uint32_t k : used) EXPECT_EQ(At(run.palette, k), At(made.palette, k)) << "slot " << k;
  }
}

}  // namespace
