#include "media/input/gfile_geometry.h"

#include <gtest/gtest.h>

#include "qelutil.h"

namespace {

TEST(GFileGeometry, FrameRangeIsHeldInsideTheSource) {
  struct Row {
    uint32_t start, end, frames;
    uint32_t first_index, count;
  } rows[] = {
      {0, 0, 100, 0, 100},        // the whole source
      {1, 100, 100, 0, 100},      //
      {10, 0, 100, 9, 91},        // from frame 10 to the last
      {10, 20, 100, 9, 11},       //
      {150, 0, 100, 99, 1},       // a start past the end is the last frame
      {20, 10, 100, 19, 1},       // an end before the start is the start
      {0, 16777215, 1, 0, 1},     // a still
      {5, 3000000000u, 7, 4, 3},  //
  };
  for (const Row& r : rows) {
    const GFileFrameRange g = GFileChooseFrameRange(r.start, r.end, r.frames);
    EXPECT_EQ(g.first_frame_index, r.first_index) << r.start << "-" << r.end;
    EXPECT_EQ(g.frame_count, r.count) << r.start << "-" << r.end;
  }
}

TEST(GFileGeometry, WidthAndHeightRequests) {
  struct Row {
    int32_t w, h;
    uint32_t flags;
    uint32_t sw, sh;
    uint32_t out_w, out_h;
  } rows[] = {
      {0, 0, 0, 640, 480, 640, 480},
      {-1500, 0, 0, 640, 480, 320, 480},  // half size
      {-2, 0, 0, 640, 480, 1280, 480},    // twice
      {-1000, -1000, 0, 16, 8, 16000, 8000},
      {-1001000, 0, 0, 16, 8, 16000, 8},   // (1001000 - 1000) / 1000 times
      {-1, 240, 0, 640, 480, 320, 240},    // the aspect from the height
      {320, -1, 0, 640, 480, 320, 240},    // the aspect from the width
      {-1, -1, 0, 640, 480, 640, 480},     // both: the source size
      {-1, 0, 0, 640, 480, 640, 480},      // the other side at the source's
      {-1, -1500, 0, 640, 480, 320, 240},  // from a resolved multiple
      {100, 50, 0, 640, 480, 100, 50},
      {0, 0, GFileHalveWidth | GFileHalveHeight, 641, 481, 320, 240},
      {0, 0, GFileHalveHeight, 5, 1, 5, 1},                         // halving to 0 gives 1
      {-1999, 0, 0, 1, 1, 1, 1},                                    // 0.999 of one pixel is one pixel
      {-1000, -1000, 0, 8192, 8192, kGFileMaxSide, kGFileMaxSide},  // held to the largest side
      {INT32_MIN, 7, 0, 4096, 4096, kGFileMaxSide, 7},
      {INT32_MAX, -1, 0, 2, 3, kGFileMaxSide, kGFileMaxSide},
  };
  for (const Row& r : rows) {
    const GFileSize s = GFileScaledSize(r.w, r.h, {r.sw, r.sh}, r.flags);
    EXPECT_EQ(s.width, r.out_w) << r.w << " x " << r.h << " of " << r.sw << " x " << r.sh;
    EXPECT_EQ(s.height, r.out_h) << r.w << " x " << r.h << " of " << r.sw << " x " << r.sh;
  }
}

TEST(GFileGeometry, PlacementOnTheCanvas) {
  struct Row {
    int32_t position;
    uint32_t canvas, scaled;
    uint32_t effective;
    int32_t offset;
    uint32_t visible, margin;
  } rows[] = {
      {0, 640, 640, 0, 0, 640, 0},      {-100, 200, 640, 0, -100, 100, 0},  // moved 100 into the canvas
      {100, 200, 640, 100, 0, 200, 0},                                      // 100 cut off
      {500, 200, 640, 500, 0, 140, 60},                                     // the canvas reaches 60 past the picture
      {640, 10, 640, 640, 0, 0, 10},                                        // starts at the picture's edge
      {700, 10, 640, 700, 0, 0, 640},    // past the picture: margin is the picture's size
      {-10, 700, 640, 0, -10, 640, 50},  // wider than the picture on both sides
      {-300, 200, 640, 0, -640, 0, 0},   // the canvas ends before the picture starts
      {-200, 200, 640, 0, -200, 0, 0},   // ends where the picture starts
  };
  for (const Row& r : rows) {
    const GFileAxisPlacement p = GFilePlaceAxis(r.position, r.canvas, r.scaled);
    EXPECT_EQ(p.effective, r.effective) << r.position;
    EXPECT_EQ(p.offset, r.offset) << r.position;
    EXPECT_EQ(p.visible, r.visible) << r.position;
    EXPECT_EQ(p.margin, r.margin) << r.position;
    // What lands on the canvas stays inside the canvas and the picture.
    EXPECT_LE(uint64_t(-int64_t(std::min(p.offset, 0))) * (p.visible != 0) + p.visible, r.canvas) << r.position;
    EXPECT_LE(uint64_t(p.effective) * (p.visible != 0) + p.visible, r.scaled) << r.position;
  }
}

TEST(GFileGeometry, RatesAndDeliveredFrames) {
  struct Row {
    GFileRate native, source, output;
    uint32_t frames;
    GFileRate want_source, want_output;
    int32_t code;
    uint32_t output_frames;
  } rows[] = {
      {{15, 1}, {0, 0}, {30, 1}, 1, {15, 1}, {30, 1}, -3333, 2},  // a still at 30/1: two frames
      {{30, 1}, {0, 0}, {15, 1}, 10, {30, 1}, {15, 1}, -6666, 5},
      {{15, 1}, {0, 0}, {30, 1}, 7, {15, 1}, {30, 1}, -3333, 14},
      {{60, 2}, {0, 0}, {0, 0}, 4, {30, 1}, {30, 1}, -3333, 4},      // reduced
      {{25, 1}, {24, 1}, {0, 0}, 24, {24, 1}, {24, 1}, -4166, 24},   // the source runs as told
      {{25, 1}, {24, 0}, {0, 0}, 25, {25, 1}, {25, 1}, -4000, 25},   // an override needs both terms
      {{30, 1}, {0, 0}, {1, 100}, 10, {30, 1}, {30, 1}, -3333, 10},  // no frame at 1/100: ignored
      {{0, 1}, {0, 0}, {0, 0}, 3, {15, 1}, {15, 1}, -6666, 3},       // no rate: the still rate
      {{30000, 0}, {0, 0}, {0, 0}, 3, {15, 1}, {15, 1}, -6666, 3},
      {{30000, 1001}, {0, 0}, {24, 1}, 1001, {30000, 1001}, {24, 1}, -4166, 801},
      {{1, 4000000000u}, {0, 0}, {0, 0}, 2, {1, 4000000000u}, {1, 4000000000u}, INT32_MIN + 1, 2},
  };
  for (const Row& r : rows) {
    const GFileRates g = GFileChooseRates(r.native, r.source, r.output, r.frames);
    EXPECT_EQ(g.source.numerator, r.want_source.numerator) << r.native.numerator << "/" << r.native.denominator;
    EXPECT_EQ(g.source.denominator, r.want_source.denominator);
    EXPECT_EQ(g.output.numerator, r.want_output.numerator) << r.native.numerator << "/" << r.native.denominator;
    EXPECT_EQ(g.output.denominator, r.want_output.denominator);
    EXPECT_EQ(g.rate_code, r.code) << r.native.numerator << "/" << r.native.denominator;
    EXPECT_EQ(g.output_frame_count, r.output_frames) << r.native.numerator << "/" << r.native.denominator;
  }
}

TEST(GFileGeometry, RatesOfSignedSpeeds) {
  struct Row {
    int32_t speed;
    uint32_t numerator, denominator;
  } rows[] = {
      {-4000, 25, 1},               // 4000 x 10 us
      {40, 25, 1},                  // 40 ms
      {-3337, 100000, 3337},        //
      {0, 15, 1},                   // no frame time
      {INT32_MIN, 3125, 67108864},  //
      {1, 1000, 1},
  };
  for (const Row& r : rows) {
    const GFileRate g = GFileRateOfSpeed(r.speed);
    EXPECT_EQ(g.numerator, r.numerator) << r.speed;
    EXPECT_EQ(g.denominator, r.denominator) << r.speed;
  }
}

TEST(GFileGeometry, SourceFramesBeforeEachOutputFrame) {
  // 30 to 15: output frame n comes after source frame 2n; 15 to 30 after n / 2.
  for (uint64_t n = 0; n < 10; ++n) {
    EXPECT_EQ(GFileSourceFramesOf(n, {30, 1}, {15, 1}), 2 * n);
    EXPECT_EQ(GFileSourceFramesOf(n, {15, 1}, {30, 1}), n / 2);
    EXPECT_EQ(GFileOutputFramesOf(n, {30, 1}, {15, 1}), n / 2);
  }
  EXPECT_EQ(GFileOutputFramesOf(UINT64_MAX, {1, UINT32_MAX}, {UINT32_MAX, 1}), UINT64_MAX);
}

}  // namespace
