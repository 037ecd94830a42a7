// The SDL2 back ends on a real (virtual) X display and SDL's file audio output.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/sdl_display.h"
#include "platform/sdl/sdl_sound.h"
#include "platform/text_draw.h"
#include "testing/temp_files.h"

namespace plat {
namespace {

std::unique_ptr<SdlDisplayHost> OpenHost() {
  auto host = OpenSdlDisplayHost();
  // EXPECT reports a missing display with SDL's error; each test then asserts on null itself.
  EXPECT_NE(host, nullptr) << "no X display: " << SDL_GetError();
  return host;
}

uint32_t At(const std::vector<uint32_t>& px, int32_t w, int32_t x, int32_t y) {
  // Row-major with w pixels per row; the top byte is masked so that only RGB is compared.
  return px[size_t(y * w + x)] & 0xFFFFFF;
}

// Studio-range BT.601, as SDL converts YUV textures of this size.
uint32_t Bt601(int y, int u, int v) {
  // Rounds and clamps each channel to 0..255; e.g. Y of 16 with U and V of 128 gives black.
  auto clamp = [](double c) { return uint32_t(std::lround(std::fmin(255.0, std::fmax(0.0, c)))); };
  double yy = 1.164 * (y - 16);
  return clamp(yy + 1.596 * (v - 128)) << 16 | clamp(yy - 0.392 * (u - 128) - 0.813 * (v - 128)) << 8 |
         clamp(yy + 2.017 * (u - 128));
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  // Compares the blue, green and red bytes separately, each within the tolerance.
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance) return false;
  return true;
}

TEST(SdlDisplay, DibSectionStretchesIntoTheWindowPixelExact) {
  auto host = OpenHost();
  ASSERT_NE(host, nullptr);
  WindowId w = host->CreateWindow({"dib", 0, 0, 8, 4, false, true, false, 0});
  ASSERT_NE(w, 0u);
  DcId mem = host->CreateCompatibleDC(0);
  uint8_t* bits = nullptr;
  // A 4x2 source of 32-bit pixels; the expectation below takes its first row as the top one.
  BitmapId dib = host->CreateDibSection(mem, DibSpec{4, -2, 32, true, 0xFF0000, 0xFF00, 0xFF}, &bits);
  ASSERT_NE(dib, 0u);
  const uint32_t src[8] = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  std::memcpy(bits, src, sizeof src);
  BitmapId previous = host->SelectObject(mem, dib);
  DcId dc = host->GetDC(w);
  // Stretches 4x2 to 8x4, so each source pixel fills a 2x2 block; e.g. window pixel (5,3) shows
  // src[1*4+2], which is 0x0000FF.
  ASSERT_TRUE(host->StretchBlt(dc, 0, 0, 8, 4, mem, 0, 0, 4, 2));
  host->ReleaseDC(w, dc);
  std::vector<uint32_t> px;
  int32_t width, height;
  ASSERT_TRUE(host->ReadClient(w, &px, &width, &height));
  ASSERT_EQ(width, 8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(At(px, width, x, y), src[(y / 2) * 4 + x / 2]) << x << "," << y;
  host->SelectObject(mem, previous);
  host->DeleteObject(dib);
  host->DeleteDC(mem);
  host->DestroyWindow(w);
}

TEST(SdlDisplay, SurfacesOfEveryKindReachTheWindow) {
  auto host = OpenHost();
  ASSERT_NE(host, nullptr);
  WindowId w = host->CreateWindow({"surfaces", 0, 0, 16, 8, false, true, false, 0});
  DrawObject* dd = host->CreateDrawObject();
  ASSERT_TRUE(dd->SetCooperativeLevel(w, false));
  DrawSurface* primary = dd->CreateSurface({SurfaceKind::primary, true, 0, 0, 0});
  ASSERT_NE(primary, nullptr);
  Point origin;
  host->ClientToScreen(w, &origin);

  // RGB off-screen, blitted twice as wide.
  DrawSurface* off = dd->CreateSurface({SurfaceKind::offscreen, true, 8, 8, 0});
  ASSERT_NE(off, nullptr);
  LockedSurface l;
  ASSERT_EQ(off->Lock(&l), DrawResult::ok);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // Red grows by 30 per column and green by 30 per row, over blue 0x40; e.g. (2,3) is
      // 0x3C5A40.
      uint32_t c = (x * 30) << 16 | (y * 30) << 8 | 0x40;
      std::memcpy(l.pixels + y * uint32_t(l.pitch) + x * 4, &c, 4);
    }
  off->Unlock();
  Rect dst{origin.x, origin.y, origin.x + 16, origin.y + 8};
  // Only the width is doubled, so window column x shows source column x/2; e.g. x of 7 shows red
  // 90.
  ASSERT_EQ(primary->StretchFrom(&dst, off, nullptr), DrawResult::ok);
  std::vector<uint32_t> px;
  int32_t width, height;
  ASSERT_TRUE(host->ReadClient(w, &px, &width, &height));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x)
      EXPECT_EQ(At(px, width, x, y), uint32_t(x / 2 * 30) << 16 | uint32_t(y * 30) << 8 | 0x40u) << x << "," << y;

  // Overlays of each format, one flat colour each.
  struct Case {
    uint32_t fourcc;
    int y, u, v;
  } cases[] = {{kFourCCYuy2, 81, 90, 240}, {kFourCCUyvy, 145, 54, 34}, {kFourCCYv12, 41, 240, 110}};
  for (const Case& c : cases) {
    DrawSurface* ov = dd->CreateSurface({SurfaceKind::overlay, true, 8, 8, c.fourcc});
    ASSERT_NE(ov, nullptr);
    ASSERT_EQ(ov->Lock(&l), DrawResult::ok);
    for (uint32_t y = 0; y < 8; ++y) {
      uint8_t* row = l.pixels + y * uint32_t(l.pitch);
      // Two pixels share four bytes at byte offset x*2, ordered Y U Y V for YUY2 and U Y V Y for
      // UYVY.
      for (uint32_t x = 0; x < 8; x += 2) {
        uint8_t yuy2[4] = {uint8_t(c.y), uint8_t(c.u), uint8_t(c.y), uint8_t(c.v)};
        uint8_t uyvy[4] = {uint8_t(c.u), uint8_t(c.y), uint8_t(c.v), uint8_t(c.y)};
        if (c.fourcc == kFourCCYuy2) std::memcpy(row + x * 2, yuy2, 4);
        if (c.fourcc == kFourCCUyvy) std::memcpy(row + x * 2, uyvy, 4);
      }
    }
    // Planar layout: a full Y plane of 8 rows, then V and U planes each at half pitch and 4 rows.
    if (c.fourcc == kFourCCYv12) {
      std::memset(l.pixels, c.y, size_t(l.pitch) * 8);
      std::memset(l.pixels + l.pitch * 8, c.v, size_t(l.pitch / 2) * 4);
      std::memset(l.pixels + l.pitch * 8 + l.pitch / 2 * 4, c.u, size_t(l.pitch / 2) * 4);
    }
    ov->Unlock();
    Rect s{0, 0, 8, 8}, d{origin.x + 4, origin.y, origin.x + 12, origin.y + 8};
    // The overlay covers window columns 4 to 11, so (6,4) lies inside it and (1,4) outside.
    ASSERT_EQ(ov->UpdateOverlay(&s, primary, &d, true, 0x010001), DrawResult::ok);
    ASSERT_TRUE(host->ReadClient(w, &px, &width, &height));
    // A tolerance of 3 per channel allows SDL's rounding to differ from the formula.
    EXPECT_TRUE(Near(At(px, width, 6, 4), Bt601(c.y, c.u, c.v), 3))
        << std::hex << At(px, width, 6, 4) << " against " << Bt601(c.y, c.u, c.v);
    // Outside the overlay the stretched off-screen image remains: column 1 shows source column 0,
    // with green 4*30 on row 4.
    EXPECT_EQ(At(px, width, 1, 4), 4u * 30 << 8 | 0x40) << "outside the overlay";
    ov->UpdateOverlay(nullptr, primary, nullptr, false, 0);
    ov->Release();
  }
  off->Release();
  primary->Release();
  dd->Release();
  host->DestroyWindow(w);
}

// The disk driver writes what the device played; the data must appear whole and in order,
// with only silence around it.
void ExpectPlayedOnce(const std::vector<uint8_t>& file, const std::vector<uint8_t>& data) {
  // Leading zero bytes count as silence, so the data must begin with a non-zero byte, which Tone
  // ensures.
  size_t start = 0;
  while (start < file.size() && file[start] == 0) ++start;
  ASSERT_GE(file.size(), start + data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + long(start)));
  // Everything after the data must be zero.
  for (size_t i = start + data.size(); i < file.size(); ++i) ASSERT_EQ(file[i], 0) << "at " << i;
}

std::vector<uint8_t> Tone(size_t frames) {
  std::vector<uint8_t> v(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    // The +1 makes the first left sample 1, so the first byte is non-zero; any zero sample is then
    // replaced by 1. Each frame is 4 bytes: two 16-bit channels.
    auto s = int16_t(8000 * std::sin(double(i) * 0.05) + 1);
    int16_t st[2] = {s == 0 ? int16_t(1) : s, int16_t(-s == 0 ? 1 : -s)};
    std::memcpy(&v[i * 4], st, 4);
  }
  return v;
}

// A line of text over its opaque rectangle, centred on its x, cut off at the rectangle's and
// the client area's edges; the rest of the window keeps what it showed.
TEST(SdlDisplay, TextLineDrawsTheBuiltInFaceOverItsBackground) {
  auto host = OpenHost();
  ASSERT_NE(host, nullptr);
  struct Case {
    const char* name;
    Rect opaque;
    int32_t centre_x, top;
    const char* text;
  };
  const Case cases[] = {
      {"centred in its strip", {0, 0, 120, 13}, 60, 0, "Fr: 12, FPS: 25.0"},
      {"lower, cut off at the strip's ends", {10, 4, 70, 17}, 40, 4, "a line much longer than its strip"},
      {"strip past the client area", {90, 10, 200, 30}, 120, 12, "Buf: 99%"},
  };
  const int32_t kWidth = 120, kHeight = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowId w = host->CreateWindow({"text", 0, 0, kWidth, kHeight, false, true, false, 0});
    ASSERT_NE(w, 0u);
    // Yellow on dark blue, as 0x00BBGGRR.
    host->DrawTextLine(w, c.opaque, c.centre_x, c.top, c.text, 0x00FFFF, 0x400000);
    // Outside the strip the window is expected to stay 0.
    std::vector<uint32_t> want(size_t(kWidth) * kHeight, 0);
    // The background 0x400000 given as 0x00BBGGRR reads back as 0x000040; the yellow 0x00FFFF
    // reads back as 0xFFFF00.
    std::vector<uint32_t> strip(size_t(c.opaque.width()) * size_t(c.opaque.height()), 0x000040);
    const PixelCanvas canvas{strip.data(), c.opaque.width(), c.opaque.height()};
    // The text starts half its width left of centre_x, measured from the strip's left edge; the
    // result is then copied in, clipped to both the strip and the client area.
    DrawText(canvas, c.centre_x - TextWidth(c.text) / 2 - c.opaque.left, c.top - c.opaque.top, c.text, 0xFFFF00);
    for (int32_t y = std::max(c.opaque.top, 0); y < std::min(c.opaque.bottom, kHeight); ++y)
      for (int32_t x = std::max(c.opaque.left, 0); x < std::min(c.opaque.right, kWidth); ++x)
        want[size_t(y * kWidth + x)] = strip[size_t((y - c.opaque.top) * c.opaque.width() + x - c.opaque.left)];
    std::vector<uint32_t> px;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(host->ReadClient(w, &px, &width, &height));
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    size_t differing = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) differing += At(px, width, x, y) != want[size_t(y * kWidth + x)];
    EXPECT_EQ(differing, 0u);
    // The host's text extent must agree with the shared TextWidth.
    EXPECT_EQ(host->TextExtent(w, c.text).x, TextWidth(c.text));
    host->DestroyWindow(w);
  }
}

TEST(SdlSound, BlockQueueAndRingPlayThroughTheFileDriver) {
  testing_support::TempDir dir;
  std::string path = dir.file("sdl-audio.raw");
  // The disk audio driver writes what it plays to this file.
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  auto host = OpenSdlSoundHost();
  ASSERT_NE(host, nullptr) << SDL_GetError();
  ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
  WaveFormat f{2, 22050, 16};
  std::vector<uint8_t> tone = Tone(4410);  // 0.2 s

  BlockSoundDevice* dev = host->OpenBlockDevice(f);
  ASSERT_NE(dev, nullptr);
  // The tone is split into two halves, queued one after the other.
  SoundBlock a{tone.data(), uint32_t(tone.size() / 2)}, b{tone.data() + tone.size() / 2, uint32_t(tone.size() / 2)};
  dev->Write(&a);
  dev->Write(&b);
  // Polls up to 200 times at 10 ms for the second block to be done.
  for (int i = 0; i < 200 && (b.flags.load() & kBlockDone) == 0; ++i) SDL_Delay(10);
  // The flags must hold exactly kBlockDone, with no other bit set.
  EXPECT_EQ(a.flags.load(), kBlockDone);
  EXPECT_EQ(b.flags.load(), kBlockDone);
  // A pause lets the driver write out what it played before the device closes.
  SDL_Delay(50);
  dev->Close();
  ExpectPlayedOnce(testing_support::ReadFileBytes(path), tone);

  RingSoundObject* obj = host->CreateRingObject();
  RingSoundBuffer* ring = obj->CreateBuffer({false, uint32_t(tone.size()), f, 0});
  ASSERT_NE(ring, nullptr);
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  ASSERT_EQ(ring->Lock(0, uint32_t(tone.size()), &p1, &n1, &p2, &n2), SoundResult::ok);
  std::memcpy(p1, tone.data(), n1);
  ring->Unlock(p1, n1, p2, n2);
  ring->Play(false);  // once through
  // Polls in the same way until the single pass through the ring ends.
  for (int i = 0; i < 200 && ring->IsPlaying(); ++i) SDL_Delay(10);
  EXPECT_FALSE(ring->IsPlaying());
  SDL_Delay(50);
  ring->Release();
  obj->Release();
  ExpectPlayedOnce(testing_support::ReadFileBytes(path), tone);
}

}  // namespace
}  // namespace plat
