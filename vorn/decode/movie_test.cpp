/*
 * Checks the plane descriptor, the plane-set byte count, the change-mask geometry, the failure
 * text and the open settings against hand-worked numbers. Each test builds what it needs with
 * movie_of, except the open-settings test, which works on the library's one global.
 */
#include "vorn/decode/movie.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A zeroed picture with only the file size, frame count and movie flags set.
VornMoviePicture movie_of(uint32_t w, uint32_t h, uint32_t frames, uint32_t flags = 0) {
  VornMoviePicture m{};
  m.file_width = w;
  m.file_height = h;
  m.frames = frames;
  m.movie_flags = flags;
  return m;
}

TEST(FramePlanes, GeometryForMovieSizes) {
  // Each row gives the file size, then the expected luma size, chroma size and chroma pitch; 33x17
  // gives luma 40x24, chroma 17x9 rounded to 24x16, and a chroma pitch of 32.
  struct Case {
    uint32_t w, h;
    uint32_t luma_w, luma_h, chroma_w, chroma_h, chroma_pitch;
  } cases[] = {
      {17, 9, 24, 16, 16, 8, 16},          {1, 1, 8, 8, 8, 8, 16},
      {32, 32, 32, 32, 16, 16, 16},        {33, 17, 40, 24, 24, 16, 32},
      {320, 240, 320, 240, 160, 120, 160}, {32767, 1, 32768, 8, 16384, 8, 16384},
      {1, 32767, 8, 32768, 8, 16384, 16},  {32767, 32767, 32768, 32768, 16384, 16384, 16384},
  };
  for (const Case& c : cases) {
    // Five frames, so two sets are expected, and without flags alpha is not wanted.
    VornMoviePicture m = movie_of(c.w, c.h, 5);
    VornFramePlanes p;
    VornSetupFramePlanes(&m, &p);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(p.set_count, 2u);
    EXPECT_EQ(p.luma_width, c.luma_w);
    EXPECT_EQ(p.luma_height, c.luma_h);
    EXPECT_EQ(p.chroma_width, c.chroma_w);
    EXPECT_EQ(p.chroma_height, c.chroma_h);
    EXPECT_EQ(p.current, 0u);
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(p.sets[s][VornPlaneLuma].pitch, c.luma_w);
      EXPECT_EQ(p.sets[s][VornPlaneCr].pitch, c.chroma_pitch);
      EXPECT_EQ(p.sets[s][VornPlaneCb].pitch, c.chroma_pitch);
      EXPECT_EQ(p.sets[s][VornPlaneAlpha].pitch, c.luma_w);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(p.sets[s][i].wanted, 1u);
      EXPECT_EQ(p.sets[s][VornPlaneAlpha].wanted, 0u);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(p.sets[s][i].pixels, nullptr);
    }
  }
}

TEST(FramePlanes, OneFrameMoviesGetOneSetAlphaOnlyWhenDecoded) {
  VornMoviePicture one = movie_of(16, 16, 1);
  VornFramePlanes p;
  VornSetupFramePlanes(&one, &p);
  EXPECT_EQ(p.set_count, 1u);

  // A gray movie still wants its chroma slots; alpha follows the movie flags.
  VornMoviePicture gray_alpha = movie_of(16, 16, 2, VornOpenGrayOnly | VornOpenDecodeAlpha);
  // The same p is reused, which holds because VornSetupFramePlanes first overwrites the whole
  // descriptor.
  VornSetupFramePlanes(&gray_alpha, &p);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(p.sets[s][VornPlaneCr].wanted, 1u);
    EXPECT_EQ(p.sets[s][VornPlaneAlpha].wanted, 1u);
  }
}

TEST(FramePlanes, SetBytesAreCountedPast32Bits) {
  VornMoviePicture m = movie_of(32767, 32767, 2, VornOpenDecodeAlpha);
  VornFramePlanes p;
  VornSetupFramePlanes(&m, &p);
  // 32767 square rounds to 32768 for the luma pitch and height and to 16384 for the chroma ones;
  // alpha adds a second luma plane, hence two of each.
  EXPECT_EQ(VornPlaneSetBytes(p), 2ull * 32768 * 32768 + 2ull * 16384 * 16384);
  VornMoviePicture small = movie_of(17, 9, 2);
  VornSetupFramePlanes(&small, &p);
  // 17x9: luma 24 by 16, and two chroma planes at pitch 16 by 8.
  EXPECT_EQ(VornPlaneSetBytes(p), 24u * 16 + 2u * 16 * 8);
}

TEST(ChangeMask, PitchFromFileWidthRowsFromShownHeight) {
  // The shown height sets the rows while the file width sets the pitch: 17x9 doubled both ways
  // shows 34x18, giving 2 rows but a pitch still of 16.
  struct Case {
    uint32_t w, h, mode;
    uint32_t shown_w, shown_h, pitch, rows;
  } cases[] = {
      {320, 240, VornScaleNone, 320, 240, 32, 15},
      {1, 1, VornScaleNone, 1, 1, 16, 1},
      {17, 9, VornScaleDoubleHeight, 17, 18, 16, 2},
      {17, 9, VornScaleInterlaceHeight, 17, 18, 16, 2},
      {17, 9, VornScaleDoubleWidth, 34, 9, 16, 1},
      {17, 9, VornScaleDoubleBoth, 34, 18, 16, 2},
      {17, 9, VornScaleInterlaceBoth, 34, 18, 16, 2},
      {17, 9, VornScaleInterlaceOnly, 17, 9, 16, 1},
      {32767, 32767, VornScaleDoubleBoth, 65534, 65534, 2048, 4096},
      {257, 16, VornScaleNone, 257, 16, 32, 1},
  };
  // For 32767 doubled, the pitch comes from 2048 file blocks across and the rows from 65534 / 16
  // rounded up, 4096; 257 wide needs 17 blocks, rounded to 32.
  for (const Case& c : cases) {
    uint32_t sw, sh;
    VornShownSize(c.mode, c.w, c.h, &sw, &sh);
    EXPECT_EQ(sw, c.shown_w) << c.w << " mode " << c.mode;
    EXPECT_EQ(sh, c.shown_h) << c.w << " mode " << c.mode;
    VornChangeMaskGeometry g = VornChangeMaskGeometryFor(c.w, sh);
    EXPECT_EQ(g.pitch, c.pitch) << c.w << " mode " << c.mode;
    EXPECT_EQ(g.rows, c.rows) << c.w << " mode " << c.mode;
    EXPECT_EQ(g.size, c.pitch * c.rows);
    EXPECT_EQ(g.block_bytes(), c.pitch * c.rows + 16);
  }
}

TEST(ErrorText, IsCutTo254Characters) {
  std::string longer(300, 'x');
  VornSetErrorText(longer.c_str());
  // 300 characters in, 254 kept: the buffer's 256 bytes less two.
  EXPECT_EQ(std::string(VornErrorText), std::string(254, 'x'));
  VornSetErrorText("Not a Vorn file.");
  EXPECT_STREQ(VornErrorText, "Not a Vorn file.");
  VornClearErrorText();
  EXPECT_STREQ(VornErrorText, "");
  VornSetErrorText("x");
  VornSetErrorText(nullptr);  // a missing message leaves the text empty
  EXPECT_STREQ(VornErrorText, "");
}

TEST(OpenOverrides, StartUnsetAndKeepAtMost32Tracks) {
  // The settings are global: reset first so earlier tests leave no trace, and again at the end.
  VornResetOpenSettings();
  VornOpenOverrides& o = VornOpenSettings();
  EXPECT_EQ(o.rate_numerator, kVornUnset);
  EXPECT_EQ(o.read_speed, kVornUnset);
  EXPECT_EQ(o.read_buffer_size, kVornUnset);
  EXPECT_EQ(o.track_count, 1u);
  EXPECT_EQ(o.track_ids[0], 0u);

  uint32_t ids[40];
  for (uint32_t i = 0; i < 40; ++i) ids[i] = 100 + i;
  VornSetOpenTracks(40, ids);
  EXPECT_EQ(o.track_count, 32u);
  // ids[31] is 100 + 31: the first 32 ids are kept in order.
  EXPECT_EQ(o.track_ids[31], 131u);
  VornSetOpenTracks(0, ids);  // no tracks at all is allowed
  EXPECT_EQ(o.track_count, 0u);
  VornResetOpenTracks();
  // Only the track count and first id go back; the frame-rate and read settings are untouched.
  EXPECT_EQ(o.track_count, 1u);
  EXPECT_EQ(o.track_ids[0], 0u);

  VornSetOpenFrameRate(30000, 1001);
  VornSetOpenReadSpeed(150000);
  VornSetOpenReadBufferSize(1 << 20);
  EXPECT_EQ(o.rate_numerator, 30000u);
  EXPECT_EQ(o.rate_denominator, 1001u);
  EXPECT_EQ(o.read_speed, 150000u);
  EXPECT_EQ(o.read_buffer_size, 1u << 20);
  VornResetOpenSettings();
}

}  // namespace
