/*
 * Simulates a display and windowing host in memory. The screen is a byte buffer sized for the
 * current mode, windows are kept in a map keyed by id, and most entry points append a named call
 * with integer arguments to `calls` for later lookup with CallsNamed or CountCalls. A draw object
 * from CreateDrawObject hands out surfaces and clippers. These register with the host and are
 * counted in `live`. The primary surface draws straight into the screen buffer, and other surfaces
 * use their own memory. Every SetMode reallocates the screen and marks every registered surface
 * lost until its Restore succeeds. Flags in `faults` make chosen calls fail. An overlay shown
 * through UpdateOverlay is never written to the screen; only ShownPixel composites it.
 */
#include "platform/headless/headless_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// Builds the channel masks for a desktop depth. At 16 bits, rgb555 picks 5-5-5 over 5-6-5 masks,
// and 24 or 32 bits give eight bits per channel. Any other depth sets only the bit count.
SurfacePixelFormat RgbFormatFor(uint32_t bits, bool rgb555) {
  SurfacePixelFormat f;
  f.rgb_bit_count = bits;
  switch (bits) {
    case 16:
      if (rgb555) {
        f.red_mask = 0x7C00, f.green_mask = 0x03E0, f.blue_mask = 0x001F;
      } else {
        f.red_mask = 0xF800, f.green_mask = 0x07E0, f.blue_mask = 0x001F;
      }
      break;
    case 24:
    case 32: f.red_mask = 0xFF0000, f.green_mask = 0x00FF00, f.blue_mask = 0x0000FF; break;
    default:  // 8 bits: palette indices
      break;
  }
  return f;
}

// Rounds up to whole bytes: 8 gives 1, 12 or 16 give 2, 24 gives 3.
uint32_t BytesOf(uint32_t bits) { return (bits + 7) / 8; }

// Assembles the pixel low byte first, so bytes B0 B1 B2 read as B2<<16 | B1<<8 | B0.
uint32_t ReadPixel(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
// Stores only the low `bytes` bytes of v, so 0x00123456 written as a 2-byte pixel leaves 0x3456.
void WritePixel(uint8_t* p, uint32_t bytes, uint32_t v) {
  for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Rows of a surface of `format`: YV12 has its two chroma planes of half the pitch below the
// luma rows; the packed formats have one row per pixel row.
size_t SurfaceBytes(uint32_t fourcc, int32_t pitch, uint32_t height) {
  // Example: YV12 with pitch 16 and height 5 gives 16 * (5 + 3) = 128 bytes, made of 80 luma bytes
  // and then two chroma planes of 8 * 3 = 24 bytes each.
  size_t rows = height;
  if (fourcc == kFourCCYv12) rows += (height + 1) / 2;  // two chroma planes of half the pitch
  return size_t(pitch) * rows;
}

// A disjoint pair collapses to zero width or height instead of going negative, so callers can test
// width() <= 0. For example, {0,0,10,10} and {20,0,30,10} give {20,0,20,10}.
Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// A nearest-pixel stretch between two pixel buffers of the same depth, clipped to `clip` on
// the destination (source positions follow from the unclipped mapping).
struct PixelPlane {
  // pitch is the byte step between rows and may exceed width * bytes; bytes is the number of bytes
  // per pixel.
  uint8_t* pixels;
  int32_t pitch;
  int32_t width, height;
  uint32_t bytes;
};
// Each destination pixel inside d, clip and dst's bounds maps back to a source pixel by integer
// scaling from d's origin. Source rows or columns that fall outside src are skipped, and those
// destination pixels keep their old value. Example: d four wide and s two wide map x offsets
// 0,1,2,3 to source offsets 0,0,1,1.
void Stretch(const PixelPlane& dst, const Rect& d, const PixelPlane& src, const Rect& s, const Rect& clip) {
  // Besides rejecting empty rects, this keeps the divisors d.width() and d.height() nonzero below.
  if (d.width() <= 0 || d.height() <= 0 || s.width() <= 0 || s.height() <= 0) return;
  // Clipping to dst's own bounds keeps every write inside the destination buffer whatever clip
  // says.
  Rect c = Intersect(Intersect(d, clip), Rect{0, 0, dst.width, dst.height});
  for (int32_t y = c.top; y < c.bottom; ++y) {
    // The 64-bit product avoids overflow for large offsets times large heights.
    int64_t sy = s.top + int64_t(y - d.top) * s.height() / d.height();
    if (sy < 0 || sy >= src.height) continue;
    int64_t sx0 = s.left + int64_t(c.left - d.left);
    // Only a horizontal scale of one with equal depths and a source span fully inside src takes
    // the row copy. The vertical scale may still differ, because sy is chosen per row.
    if (d.width() == s.width() && src.bytes == dst.bytes && sx0 >= 0 && sx0 + c.width() <= src.width) {
      // Unscaled rows are copied whole.
      std::memcpy(dst.pixels + int64_t(y) * dst.pitch + int64_t(c.left) * dst.bytes,
                  src.pixels + sy * src.pitch + sx0 * src.bytes, size_t(c.width()) * dst.bytes);
      continue;
    }
    for (int32_t x = c.left; x < c.right; ++x) {
      int64_t sx = s.left + int64_t(x - d.left) * s.width() / d.width();
      if (sx < 0 || sx >= src.width) continue;
      const uint8_t* sp = src.pixels + sy * src.pitch + sx * src.bytes;
      uint8_t* dp = dst.pixels + int64_t(y) * dst.pitch + int64_t(x) * dst.bytes;
      // Equal depths copy bytes. Otherwise the raw value is truncated or zero-extended with no
      // colour conversion, so a 32-bit 0x00123456 becomes 0x3456 at 16 bits.
      if (src.bytes == dst.bytes) {
        std::memcpy(dp, sp, dst.bytes);
      } else {
        WritePixel(dp, dst.bytes, ReadPixel(sp, src.bytes));
      }
    }
  }
}

// One pixel of video YUV as 0x00RRGGBB, as display hardware shows an overlay: ITU-R BT.601 with
// studio-range levels, rounded to nearest.
uint32_t YuvToRgb(uint8_t y, uint8_t u, uint8_t v) {
  // c holds the scaled luma plus 128 so that the later >>8 rounds. Check: y=16 with u=v=128 gives
  // 128>>8 = 0, black. y=235 gives 298*219 + 128 = 65390, and >>8 gives 255, white.
  const int32_t c = 298 * (int32_t(y) - 16) + 128, d = int32_t(u) - 128, e = int32_t(v) - 128;
  // Saturates each channel, because the chroma terms can push results below 0 or above 255.
  auto clamp = [](int32_t x) { return uint32_t(std::clamp(x >> 8, 0, 255)); };
  return clamp(c + 409 * e) << 16 | clamp(c - 100 * d - 208 * e) << 8 | clamp(c + 516 * d);
}

}  // namespace

// Each window keeps its creation spec, from which the title and class cursor are later read, plus
// its outer rectangle in screen coordinates. iconic and visible are independent flags;
// IsWindowVisible combines them.
struct HeadlessDisplayHost::Window {
  WindowId id = 0;
  WindowSpec spec;
  Rect outer;
  bool iconic = false;
  bool visible = true;
};

// A surface enters the host's surfaces_ in its constructor and leaves it in its destructor, so
// SetMode and LoseSurfaces can reach every live surface. The primary has no memory and always
// views the screen buffer of the current mode.
struct HeadlessDisplayHost::Surface final : DrawSurface {
  HeadlessDisplayHost* host;
  SurfaceKind kind_;
  SurfacePixelFormat format;
  uint32_t width, height;
  int32_t pitch = 0;
  std::vector<uint8_t> memory;  // unused by the primary, which is the screen
  // locked is set by a successful Lock and cleared by Unlock. lost is set by a mode change,
  // LoseSurfaces or an injected fault, and only Restore clears it.
  bool locked = false;
  bool lost = false;
  DrawClipper* clipper = nullptr;

  Surface(HeadlessDisplayHost* h, SurfaceKind k, SurfacePixelFormat f, uint32_t w, uint32_t ht)
      : host(h), kind_(k), format(f), width(w), height(ht) {
    if (k != SurfaceKind::primary) {
      // Pitch sizing uses one byte per pixel for the YV12 luma plane, two for the other fourcc
      // formats, and the RGB bit count otherwise.
      uint32_t bytes = f.fourcc == kFourCCYv12 ? 1 : f.fourcc != 0 ? 2 : BytesOf(f.rgb_bit_count);
      // Pitch is rounded up to a multiple of 8 bytes: width 10 at 3 bytes is 30 bytes, so the
      // pitch becomes 32.
      pitch = int32_t((w * bytes + 7) & ~7u);
      memory.assign(SurfaceBytes(f.fourcc, pitch, ht), 0xCD);
    }
    host->surfaces_.push_back(this);
    host->live.surfaces++;
  }
  ~Surface() override {
    // Dropping a shown overlay here keeps ShownPixel from reading a destroyed surface.
    if (host->overlay_.surface == this) host->overlay_ = {};
    auto& v = host->surfaces_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    host->live.surfaces--;
  }
  // The primary reports the current mode's size and the screen pitch, so after a mode change it
  // sees the new screen. For YUV surfaces, bytes comes from the bit count 12 or 16, which gives 2.
  PixelPlane Plane() {
    if (kind_ == SurfaceKind::primary) {
      return {host->screen(), host->screen_pitch(), host->current_mode().width, host->current_mode().height,
              BytesOf(host->current_mode().bits)};
    }
    return {memory.data(), pitch, int32_t(width), int32_t(height), BytesOf(format.rgb_bit_count)};
  }
  // Pixel (x, y) of a YUV surface as 0x00RRGGBB.
  uint32_t YuvPixel(int32_t x, int32_t y) const {
    // YV12 stores luma rows, then a V plane, then a U plane, each at half pitch with one sample
    // per 2x2 block. With pitch 16, pixel (5,3) uses chroma index 1*8 + 2 = 10. Packed formats
    // hold two pixels in four bytes, as Y0 U Y1 V for YUY2 and U Y0 V Y1 otherwise.
    const uint8_t* row = memory.data() + int64_t(y) * pitch;
    if (format.fourcc == kFourCCYv12) {
      const int64_t chroma_pitch = pitch / 2, chroma = int64_t(y / 2) * chroma_pitch + x / 2;
      const uint8_t* v = memory.data() + int64_t(pitch) * height;
      const uint8_t* u = v + int64_t((height + 1) / 2) * chroma_pitch;
      return YuvToRgb(row[x], u[chroma], v[chroma]);
    }
    const uint8_t* pair = row + int64_t(x / 2) * 4;
    if (format.fourcc == kFourCCYuy2) return YuvToRgb(pair[(x & 1) * 2], pair[1], pair[3]);
    return YuvToRgb(pair[1 + (x & 1) * 2], pair[0], pair[2]);  // UYVY
  }
  SurfaceKind kind() const override { return kind_; }
  SurfacePixelFormat PixelFormat() override {
    // For the primary the format follows the current desktop mode, not the one captured at
    // creation.
    host->Record("GetPixelFormat", {int64_t(kind_)});
    return kind_ == SurfaceKind::primary ? host->DesktopFormat() : format;
  }
  // Checks run in a fixed order. Pending cant_lock faults, then busy faults, are used up one per
  // call. A pending lost fault then marks the surface lost, and it stays lost until Restore. Only
  // after that does an existing lock give busy. With cant_lock at 2, the first two calls fail and
  // the third proceeds.
  DrawResult Lock(LockedSurface* out) override {
    host->Record("Lock", {int64_t(kind_)});
    HeadlessLockFaults& f = host->faults.lock[size_t(kind_)];
    // The comma expression decrements the counter, then returns.
    if (f.cant_lock > 0) return f.cant_lock--, DrawResult::cant_lock;
    if (f.busy > 0) return f.busy--, DrawResult::busy;
    if (f.lost > 0) f.lost--, lost = true;
    if (lost) return DrawResult::surface_lost;
    if (locked) return DrawResult::busy;
    PixelPlane p = Plane();
    out->pixels = p.pixels;
    out->pitch = p.pitch;
    out->width = uint32_t(p.width);
    out->height = uint32_t(p.height);
    if (kind_ != SurfaceKind::primary) out->width = width, out->height = height;
    locked = true;
    return DrawResult::ok;
  }
  void Unlock() override {
    host->Record("Unlock", {int64_t(kind_)});
    // Cleared unconditionally; an Unlock without a Lock is accepted.
    locked = false;
  }
  DrawResult Restore() override {
    host->Record("Restore", {int64_t(kind_)});
    // restore_fails is a flag, not a counter, so Restore fails for as long as it stays set. A
    // successful Restore leaves the pixels as they were.
    if (host->faults.lock[size_t(kind_)].restore_fails) return DrawResult::failed;
    lost = false;
    return DrawResult::ok;
  }
  Rect ClipRect();
  // A null dst means the whole surface. The log records the rect before clipping. For the primary,
  // ClipRect also limits drawing to the clipper window's client area. Each row gets its first
  // pixel written, and that pixel is then copied along the row.
  DrawResult FillRect(const Rect* dst, uint32_t colour) override {
    Rect d = dst ? *dst : Rect{0, 0, int32_t(width), int32_t(height)};
    host->Record("FillRect", {int64_t(kind_), d.left, d.top, d.right, d.bottom, colour});
    if (lost) return DrawResult::surface_lost;
    PixelPlane p = Plane();
    Rect c = Intersect(ClipRect(), d);
    // Only width is tested; a zero-height rect simply yields no rows.
    if (c.width() <= 0) return DrawResult::ok;
    for (int32_t y = c.top; y < c.bottom; ++y) {
      uint8_t* row = p.pixels + int64_t(y) * p.pitch + int64_t(c.left) * p.bytes;
      WritePixel(row, p.bytes, colour);
      for (int32_t x = 1; x < c.width(); ++x) std::memcpy(row + int64_t(x) * p.bytes, row, p.bytes);
    }
    return DrawResult::ok;
  }
  DrawResult StretchFrom(const Rect* dst, DrawSurface* src, const Rect* src_rect) override {
    // The source must be a surface of this host, since it is cast without a check.
    auto* s = static_cast<Surface*>(src);
    Rect sr = src_rect ? *src_rect : Rect{0, 0, int32_t(s->width), int32_t(s->height)};
    Rect d = dst ? *dst : Rect{0, 0, int32_t(width), int32_t(height)};
    host->Record("StretchFrom",
                 {int64_t(kind_), d.left, d.top, d.right, d.bottom, sr.left, sr.top, sr.right, sr.bottom});
    if (lost || s->lost) return DrawResult::surface_lost;
    // RGB sources (fourcc 0) are copied with Stretch, and YUV sources are converted pixel by pixel
    // through StretchYuv.
    if (s->format.fourcc == 0)
      Stretch(Plane(), d, s->Plane(), sr, ClipRect());
    else
      StretchYuv(d, *s, sr);
    return DrawResult::ok;
  }
  // A YUV source stretched nearest-pixel into this RGB surface of 24 or 32 bits, converted.
  void StretchYuv(const Rect& d, const Surface& src, const Rect& s) {
    // Destinations under 3 bytes per pixel are left unchanged; the 0x00RRGGBB value is written as
    // 3 or 4 bytes.
    PixelPlane p = Plane();
    if (p.bytes < 3 || d.width() <= 0 || d.height() <= 0 || s.width() <= 0 || s.height() <= 0) return;
    Rect c = Intersect(Intersect(d, ClipRect()), Rect{0, 0, p.width, p.height});
    for (int32_t y = c.top; y < c.bottom; ++y) {
      int64_t sy = s.top + int64_t(y - d.top) * s.height() / d.height();
      if (sy < 0 || sy >= int64_t(src.height)) continue;
      for (int32_t x = c.left; x < c.right; ++x) {
        int64_t sx = s.left + int64_t(x - d.left) * s.width() / d.width();
        if (sx < 0 || sx >= int64_t(src.width)) continue;
        WritePixel(p.pixels + int64_t(y) * p.pitch + int64_t(x) * p.bytes, p.bytes,
                   src.YuvPixel(int32_t(sx), int32_t(sy)));
      }
    }
  }
  // Only overlay surfaces are accepted. The host holds one shown overlay, so showing this one
  // replaces any other. dest is only logged.
  DrawResult UpdateOverlay(const Rect* src, DrawSurface* dest, const Rect* dst, bool show,
                           uint32_t colour_key) override {
    Rect s = src ? *src : Rect{}, d = dst ? *dst : Rect{};
    host->Record("UpdateOverlay", {src != nullptr, s.left, s.top, s.right, s.bottom, dst != nullptr, d.left, d.top,
                                   d.right, d.bottom, show, colour_key, dest != nullptr});
    if (kind_ != SurfaceKind::overlay) return DrawResult::failed;
    // Every call first hides this surface's overlay. It is shown again only when show is set and
    // both rects are given, so a call with show false or a null rect leaves it hidden.
    if (host->overlay_.surface == this) host->overlay_ = {};
    if (show && src && dst) host->overlay_ = {this, s, d, colour_key};
    return DrawResult::ok;
  }
  DrawResult SetClipper(DrawClipper* c) override {
    host->Record("SetClipper", {int64_t(kind_), c != nullptr});
    // Stored without ownership. ClipRect later treats it as a HeadlessClipper.
    clipper = c;
    return DrawResult::ok;
  }
  void Release() override {
    host->Record("ReleaseSurface", {int64_t(kind_)});
    // The destructor unregisters the surface and drops it from the overlay.
    delete this;
  }
};

namespace {

// A clipper holds only a window id, which ClipRect resolves at draw time, so moving the window
// moves the clip. SetWindow never fails.
struct HeadlessClipper final : DrawClipper {
  HeadlessDisplayHost* host;
  WindowId window = 0;
  explicit HeadlessClipper(HeadlessDisplayHost* h) : host(h) { host->live.clippers++; }
  ~HeadlessClipper() override { host->live.clippers--; }
  bool SetWindow(WindowId w) override {
    host->Record("ClipperSetWindow", {w});
    window = w;
    return true;
  }
  void Release() override {
    host->Record("ReleaseClipper");
    delete this;
  }
};

// before keeps the mode in effect before the first successful SetDisplayMode, so Release restores
// that one mode even after several changes.
struct HeadlessDrawObject final : DrawObject {
  HeadlessDisplayHost* host;
  bool exclusive = false;
  bool mode_changed = false;
  DisplayMode before;
  explicit HeadlessDrawObject(HeadlessDisplayHost* h) : host(h) { host->live.objects++; }
  ~HeadlessDrawObject() override { host->live.objects--; }
  bool SetCooperativeLevel(WindowId window, bool exclusive_fullscreen) override {
    host->Record("SetCooperativeLevel", {window, exclusive_fullscreen});
    if (host->faults.cooperative_level) return false;
    exclusive = exclusive_fullscreen;
    return true;
  }
  bool SetDisplayMode(int32_t width, int32_t height, uint32_t bits) override {
    host->Record("SetDisplayMode", {width, height, bits});
    // Mode changes need an earlier successful SetCooperativeLevel that asked for exclusive
    // fullscreen.
    if (!exclusive) return false;
    DisplayMode was = host->current_mode();
    DisplayMode m{width, height, bits};
    if (!host->ChangeDisplayMode(&m)) return false;
    // On failure the inner ChangeDisplayMode record stays, so a rejected SetDisplayMode logs both
    // names.
    host->calls.pop_back();  // the inner change is this call
    if (!mode_changed) before = was, mode_changed = true;
    return true;
  }
  uint32_t FxCaps() override {
    host->Record("GetCaps");
    return host->config.fx_caps;
  }
  // Each surface kind has its own creation fault flag. The primary ignores the requested size and
  // takes the current mode's.
  DrawSurface* CreateSurface(const SurfaceRequest& r) override {
    host->Record("CreateSurface", {int64_t(r.kind), r.video_memory, r.width, r.height, r.fourcc});
    if (host->faults.create_surface[size_t(r.kind)]) return nullptr;
    if (r.kind == SurfaceKind::primary) {
      DisplayMode m = host->current_mode();
      return new HeadlessDisplayHost::Surface(host, r.kind, host->DesktopFormat(), uint32_t(m.width),
                                              uint32_t(m.height));
    }
    if (r.width == 0 || r.height == 0) return nullptr;
    SurfacePixelFormat f = host->DesktopFormat();
    // YUV surfaces carry 12 bits for YV12 and 16 otherwise, with all masks zero.
    if (r.fourcc != 0) f = SurfacePixelFormat{r.fourcc, r.fourcc == kFourCCYv12 ? 12u : 16u, 0, 0, 0, 0};
    return new HeadlessDisplayHost::Surface(host, r.kind, f, r.width, r.height);
  }
  DrawClipper* CreateClipper() override {
    host->Record("CreateClipper");
    if (host->faults.create_clipper) return nullptr;
    return new HeadlessClipper(host);
  }
  // The restore goes through SetMode, not ChangeDisplayMode. It is therefore not logged, skips the
  // fault check, and still marks every surface lost.
  void Release() override {
    host->Record("ReleaseObject");
    // Leaving exclusive mode puts back the mode this object set.
    if (mode_changed) host->SetMode(before);
    delete this;
  }
};

}  // namespace

// Non-primary surfaces, and a primary with no clipper or whose clipper names no existing window,
// clip to their whole plane. Otherwise the window's client area on screen is intersected with the
// screen.
Rect HeadlessDisplayHost::Surface::ClipRect() {
  PixelPlane p = Plane();
  Rect all{0, 0, p.width, p.height};
  if (kind_ != SurfaceKind::primary || clipper == nullptr) return all;
  auto* c = static_cast<HeadlessClipper*>(clipper);
  Window* w = host->FindWindow(c->window);
  if (w == nullptr) return all;
  return Intersect(all, host->ClientOnScreen(*w));
}

HeadlessDisplayHost::HeadlessDisplayHost(const HeadlessDisplayConfig& c) : config(c) {
  // original_ is what ChangeDisplayMode(nullptr) later returns to.
  original_ = DisplayMode{c.width, c.height, c.bits};
  SetMode(original_);
}

HeadlessDisplayHost::~HeadlessDisplayHost() = default;

void HeadlessDisplayHost::Record(const std::string& name, std::vector<int64_t> args) {
  calls.push_back(HeadlessCall{name, std::move(args)});
}

// Returns copies of the matching calls in the order they were recorded.
std::vector<HeadlessCall> HeadlessDisplayHost::CallsNamed(const std::string& name) const {
  std::vector<HeadlessCall> out;
  for (const auto& c : calls)
    if (c.name == name) out.push_back(c);
  return out;
}

int HeadlessDisplayHost::CountCalls(const std::string& name) const { return int(CallsNamed(name).size()); }

void HeadlessDisplayHost::SetMode(const DisplayMode& mode) {
  current_ = mode;
  // The screen pitch rounds up to 4 bytes: 641 pixels at 3 bytes is 1923 bytes, so it becomes
  // 1924.
  screen_pitch_ = int32_t((uint32_t(mode.width) * BytesOf(mode.bits) + 3) & ~3u);
  screen_.assign(size_t(screen_pitch_) * size_t(mode.height), 0);
  // All surfaces become lost on every call, even if the mode is unchanged.
  for (Surface* s : surfaces_) s->lost = true;
}

void HeadlessDisplayHost::LoseSurfaces() {
  for (Surface* s : surfaces_) s->lost = true;
}

ScreenMetrics HeadlessDisplayHost::Metrics() {
  ScreenMetrics m;
  m.width = current_.width;
  m.height = current_.height;
  m.bits = current_.bits;
  m.mouse_present = config.mouse_present;
  return m;
}

SurfacePixelFormat HeadlessDisplayHost::DesktopFormat() { return RgbFormatFor(current_.bits, config.rgb555); }

// A null mode restores the configured mode and always succeeds. A bits value of 0 keeps the
// current depth. A non-empty config.modes must list the size, and bits 0 matches any listed depth.
// reported_bits can change the depth that is set: an entry 32 to 24 makes a 32-bit request produce
// a 24-bit mode.
bool HeadlessDisplayHost::ChangeDisplayMode(const DisplayMode* mode) {
  if (mode == nullptr) {
    Record("ChangeDisplayMode", {0, 0, 0});
    SetMode(original_);
    return true;
  }
  Record("ChangeDisplayMode", {mode->width, mode->height, mode->bits});
  if (faults.mode_change || mode->width <= 0 || mode->height <= 0) return false;
  uint32_t bits = mode->bits == 0 ? current_.bits : mode->bits;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (!config.modes.empty()) {
    bool listed = false;
    for (const auto& m : config.modes)
      listed |= m.width == mode->width && m.height == mode->height && (mode->bits == 0 || m.bits == bits);
    if (!listed) return false;
  }
  auto it = config.reported_bits.find(bits);
  SetMode(DisplayMode{mode->width, mode->height, it == config.reported_bits.end() ? bits : it->second});
  return true;
}

HeadlessDisplayHost::Window* HeadlessDisplayHost::FindWindow(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

// A framed window's client area is inset by frame_side on the left and right, frame_top at the top
// and frame_bottom at the bottom, the same amounts CreateWindow adds. With side 4, top 30 and
// bottom 4, outer {100,50,420,290} gives {104,80,416,286}.
Rect HeadlessDisplayHost::ClientOnScreen(const Window& w) const {
  int32_t side = w.spec.framed ? config.frame_side : 0, top = w.spec.framed ? config.frame_top : 0;
  int32_t bottom = w.spec.framed ? config.frame_bottom : 0;
  return Rect{w.outer.left + side, w.outer.top + top, w.outer.right - side, w.outer.bottom - bottom};
}

WindowId HeadlessDisplayHost::CreateWindow(const WindowSpec& spec) {
  auto w = std::make_unique<Window>();
  // Ids come from an increasing counter, and this code never reuses one.
  w->id = next_id_++;
  w->spec = spec;
  w->visible = spec.visible;
  int32_t side = spec.framed ? config.frame_side : 0, top = spec.framed ? config.frame_top : 0;
  int32_t bottom = spec.framed ? config.frame_bottom : 0;
  w->outer = Rect{spec.x, spec.y, spec.x + spec.client_width + 2 * side, spec.y + spec.client_height + top + bottom};
  Record("CreateWindow", {w->id, spec.x, spec.y, spec.client_width, spec.client_height});
  WindowId id = w->id;
  windows_[id] = std::move(w);
  live.windows++;
  return id;
}

void HeadlessDisplayHost::DestroyWindow(WindowId window) {
  Record("DestroyWindow", {window});
  // An unknown id is logged but leaves the live count alone.
  if (windows_.erase(window) != 0) live.windows--;
}

bool HeadlessDisplayHost::GetWindowRect(WindowId window, Rect* outer) {
  Window* w = FindWindow(window);
  if (w == nullptr) return false;
  *outer = w->outer;
  return true;
}

bool HeadlessDisplayHost::GetClientRect(WindowId window, Rect* client) {
  Window* w = FindWindow(window);
  if (w == nullptr) return false;
  Rect c = ClientOnScreen(*w);
  *client = Rect{0, 0, c.width(), c.height()};
  return true;
}

bool HeadlessDisplayHost::ClientToScreen(WindowId window, Point* point) {
  Window* w = FindWindow(window);
  if (w == nullptr) return false;
  Rect c = ClientOnScreen(*w);
  point->x += c.left;
  point->y += c.top;
  return true;
}

bool HeadlessDisplayHost::MoveWindow(WindowId window, int32_t x, int32_t y, int32_t ow, int32_t oh) {
  Record("MoveWindow", {window, x, y, ow, oh});
  Window* w = FindWindow(window);
  if (w == nullptr) return false;
  // Sets the outer rect directly, so the client area becomes that rect minus the frame.
  w->outer = Rect{x, y, x + ow, y + oh};
  return true;
}

bool HeadlessDisplayHost::IsIconic(WindowId window) {
  Window* w = FindWindow(window);
  return w != nullptr && w->iconic;
}

bool HeadlessDisplayHost::IsWindowVisible(WindowId window) {
  Window* w = FindWindow(window);
  // A minimized window reports not visible even while its visible flag stays set.
  return w != nullptr && w->visible && !w->iconic;
}

void HeadlessDisplayHost::SetIconic(WindowId window, bool iconic) {
  if (Window* w = FindWindow(window)) w->iconic = iconic;
}

void HeadlessDisplayHost::SetVisible(WindowId window, bool visible) {
  if (Window* w = FindWindow(window)) w->visible = visible;
}

// Only records the line; no pixels are drawn.
void HeadlessDisplayHost::DrawTextLine(WindowId window, const Rect& opaque, int32_t centre_x, int32_t top,
                                       const std::string& text, uint32_t text_colour, uint32_t back_colour) {
  text_lines.push_back(TextLine{window, opaque, centre_x, top, text, text_colour, back_colour});
}

CursorId HeadlessDisplayHost::ClassCursor(WindowId window) {
  Window* w = FindWindow(window);
  return w == nullptr ? 0 : w->spec.cursor;
}

bool HeadlessDisplayHost::SetWindowTitle(WindowId window, const std::string& title) {
  Record("SetWindowTitle", {window});
  Window* w = FindWindow(window);
  if (w == nullptr) return false;
  w->spec.title = title;
  return true;
}

std::string HeadlessDisplayHost::WindowTitle(WindowId window) {
  Window* w = FindWindow(window);
  return w == nullptr ? std::string() : w->spec.title;
}

bool HeadlessDisplayHost::ShowWindow(WindowId window, WindowShow how) {
  Record("ShowWindow", {window, int64_t(how)});
  Window* w = FindWindow(window);
  if (w == nullptr) return false;
  switch (how) {
    case WindowShow::hide: w->visible = false; break;
    case WindowShow::show: w->visible = true; break;
    case WindowShow::minimize: w->visible = true, w->iconic = true; break;
    case WindowShow::restore: w->visible = true, w->iconic = false; break;
  }
  return true;
}

// Queued answers are used up oldest first. Once the queue is empty, the text goes to stderr, and
// the reply is yes for yes/no kinds and ok for the rest.
int HeadlessDisplayHost::MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                                    MessageBoxKind kind) {
  Record("MessageBox", {owner, int64_t(kind)});
  message_box_texts.push_back(text);
  message_box_captions.push_back(caption);
  if (!message_box_answers.empty()) {
    int a = message_box_answers.front();
    message_box_answers.erase(message_box_answers.begin());
    return a;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return kind == MessageBoxKind::yes_no || kind == MessageBoxKind::yes_no_cancel ? kAnswerYes : kAnswerOk;
}

DcId HeadlessDisplayHost::GetDC(WindowId window) {
  Record("GetDC", {window});
  // Window 0 is accepted, but an unknown nonzero window returns 0 without counting a DC.
  if (window != 0 && FindWindow(window) == nullptr) return 0;
  live.window_dcs++;
  return gdi_.AddWindowDc(window);
}

void HeadlessDisplayHost::ReleaseDC(WindowId window, DcId dc) {
  Record("ReleaseDC", {window, dc});
  if (gdi_.RemoveWindowDc(dc)) live.window_dcs--;
}

DcId HeadlessDisplayHost::CreateCompatibleDC(DcId dc) {
  Record("CreateCompatibleDC", {dc});
  if (faults.memory_dc) return 0;
  live.memory_dcs++;
  // The memory DC takes the depth of the mode current at creation.
  return gdi_.AddMemoryDc(current_.bits);
}

bool HeadlessDisplayHost::DeleteDC(DcId dc) {
  Record("DeleteDC", {dc});
  if (!gdi_.DeleteMemoryDc(dc)) return false;
  live.memory_dcs--;
  return true;
}

BitmapId HeadlessDisplayHost::CreateDibSection(DcId dc, const DibSpec& spec, uint8_t** bits) {
  Record("CreateDibSection",
         {dc, spec.width, spec.height, spec.bits, spec.bit_fields, spec.red_mask, spec.green_mask, spec.blue_mask});
  *bits = nullptr;
  if (faults.dib_section) return 0;
  BitmapId id = gdi_.AddDibSection(dc, spec, bits);
  if (id != 0) live.bitmaps++;
  return id;
}

BitmapId HeadlessDisplayHost::SelectObject(DcId dc, BitmapId bitmap) {
  Record("SelectObject", {dc, bitmap});
  return gdi_.Select(dc, bitmap);
}

bool HeadlessDisplayHost::DeleteObject(BitmapId bitmap) {
  Record("DeleteObject", {bitmap});
  if (!gdi_.DeleteBitmap(bitmap)) return false;
  live.bitmaps--;
  return true;
}

CompatibleBitmapInfo HeadlessDisplayHost::ProbeCompatibleBitmap(DcId dc) {
  Record("ProbeCompatibleBitmap", {dc});
  CompatibleBitmapInfo info;
  info.created = gdi_.FindDc(dc) != nullptr;
  // Bit fields are reported only in 16-bit modes when configured. The red mask is then 0x7C00
  // under rgb555 and 0xF800 otherwise.
  if (info.created && current_.bits == 16 && config.bit_fields_reported) {
    info.bit_fields = true;
    info.red_mask = DesktopFormat().red_mask;
  }
  return info;
}

bool HeadlessDisplayHost::StretchBlt(DcId dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, DcId src, int32_t sx,
                                     int32_t sy, int32_t sw, int32_t sh) {
  Record("StretchBlt", {dst, dx, dy, dw, dh, src, sx, sy, sw, sh});
  GdiObjects::Dc* d = gdi_.FindDc(dst);
  GdiObjects::Bitmap* b = gdi_.SelectedInto(src);
  // The destination must be a window or screen DC, not a memory DC, and the source DC must have a
  // bitmap selected.
  if (d == nullptr || d->memory || b == nullptr) return false;
  Rect area{0, 0, current_.width, current_.height};
  Point origin;
  // For a window DC, dx and dy are relative to the client origin and drawing is clipped to the
  // client area. A DC for window 0 covers the whole screen.
  if (d->window != 0) {
    Window* w = FindWindow(d->window);
    if (w == nullptr) return false;
    Rect c = ClientOnScreen(*w);
    area = Intersect(area, c);
    origin = Point{c.left, c.top};
  }
  PixelPlane screen{screen_.data(), screen_pitch_, current_.width, current_.height, BytesOf(current_.bits)};
  PixelPlane bits{b->memory.data(), b->pitch, b->width, b->height, BytesOf(b->bits)};
  Stretch(screen, Rect{origin.x + dx, origin.y + dy, origin.x + dx + dw, origin.y + dy + dh}, bits,
          Rect{sx, sy, sx + sw, sy + sh}, area);
  return true;
}

Point HeadlessDisplayHost::GetCursorPos() { return config.cursor; }

int HeadlessDisplayHost::ShowCursor(bool show) {
  Record("ShowCursor", {show});
  // Returns the count after the step of plus or minus one.
  cursor_count_ += show ? 1 : -1;
  return cursor_count_;
}

CursorId HeadlessDisplayHost::SetCursor(CursorId cursor) {
  Record("SetCursor", {cursor});
  CursorId previous = cursor_;
  cursor_ = cursor;
  return previous;
}

uint32_t HeadlessDisplayHost::GetPixel(int32_t x, int32_t y) {
  // Coordinates outside the current mode read as 0xFFFFFFFF. Inside, the raw stored value is
  // returned.
  if (x < 0 || y < 0 || x >= current_.width || y >= current_.height) return 0xFFFFFFFFu;
  uint32_t bytes = BytesOf(current_.bits);
  return ReadPixel(screen_.data() + int64_t(y) * screen_pitch_ + int64_t(x) * bytes, bytes);
}

// A screen pixel inside the overlay's destination whose low 24 bits equal the colour key shows the
// overlay's converted source pixel. Any other pixel reads as stored. Because x and y lie inside
// dst, its width and height are at least 1 as divisors.
uint32_t HeadlessDisplayHost::ShownPixel(int32_t x, int32_t y) {
  uint32_t pixel = GetPixel(x, y);
  const ShownOverlay& o = overlay_;
  if (o.surface && x >= o.dst.left && x < o.dst.right && y >= o.dst.top && y < o.dst.bottom &&
      (pixel & 0xFFFFFF) == (o.colour_key & 0xFFFFFF)) {
    // The overlay's source pixel under this screen pixel, nearest-pixel.
    int64_t sx = o.src.left + int64_t(x - o.dst.left) * o.src.width() / o.dst.width();
    int64_t sy = o.src.top + int64_t(y - o.dst.top) * o.src.height() / o.dst.height();
    if (sx >= 0 && sy >= 0 && sx < int64_t(o.surface->width) && sy < int64_t(o.surface->height))
      return o.surface->YuvPixel(int32_t(sx), int32_t(sy));
  }
  return pixel;
}

void HeadlessDisplayHost::SetPixel(int32_t x, int32_t y, uint32_t colour) {
  // Logged even when the point is outside the screen and nothing is written.
  Record("SetPixel", {x, y, colour});
  if (x < 0 || y < 0 || x >= current_.width || y >= current_.height) return;
  uint32_t bytes = BytesOf(current_.bits);
  WritePixel(screen_.data() + int64_t(y) * screen_pitch_ + int64_t(x) * bytes, bytes, colour);
}

bool HeadlessDisplayHost::LoadDrawLibrary() {
  Record("LoadDrawLibrary");
  // library_missing also makes CreateDrawObject return null.
  return !faults.library_missing;
}

DrawObject* HeadlessDisplayHost::CreateDrawObject() {
  Record("CreateDrawObject");
  if (faults.library_missing || faults.create_object) return nullptr;
  return new HeadlessDrawObject(this);
}

}  // namespace plat
