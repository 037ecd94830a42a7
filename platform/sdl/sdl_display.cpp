/*
 * Implements the display host on SDL: each window owns a renderer plus canvas, frame and
 * primary_view textures, and every drawing path (GDI blits, text lines, primary fills and
 * stretches, the primary memory) renders into the window's canvas and then calls Compose. Compose
 * copies the canvas into the frame, lays each shown overlay surface over it at its screen position
 * shifted by the client origin, and presents the frame. The primary surface is a 32-bit byte
 * buffer the size of the display; unlocking it copies the part under each client area onto that
 * window's canvas. PumpEvents matches SDL events to windows by SDL window ID and posts them as
 * messages.
 */
#include "platform/sdl/sdl_display.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/gdi_objects.h"
#include "platform/text_draw.h"

namespace plat {

namespace {

// Every stretch and shrink capability bit for overlays and blits, reported by FxCaps, since
// SDL_RenderCopy scales a source rectangle to any destination size.
constexpr uint32_t kAllFx = kFxOverlayStretchX | kFxOverlayStretchXN | kFxOverlayShrinkX | kFxOverlayShrinkXN |
                            kFxOverlayStretchY | kFxOverlayStretchYN | kFxOverlayShrinkY | kFxOverlayShrinkYN |
                            kFxBltStretchX | kFxBltStretchXN | kFxBltShrinkX | kFxBltShrinkXN | kFxBltStretchY |
                            kFxBltStretchYN | kFxBltShrinkY | kFxBltShrinkYN;

// Converts edge form to SDL's origin-and-size form, e.g. {left 10, top 20, right 110, bottom 70}
// becomes x 10, y 20, w 100, h 50.
SDL_Rect ToSdl(const Rect& r) { return SDL_Rect{r.left, r.top, r.width(), r.height()}; }

// Zero and any unlisted code fall to ARGB8888; CreateSurface rejects unlisted nonzero codes before
// calling this.
uint32_t SdlFormatOf(uint32_t fourcc) {
  switch (fourcc) {
    case kFourCCYv12: return SDL_PIXELFORMAT_YV12;
    case kFourCCYuy2: return SDL_PIXELFORMAT_YUY2;
    case kFourCCUyvy: return SDL_PIXELFORMAT_UYVY;
    default: return SDL_PIXELFORMAT_ARGB8888;
  }
}

}  // namespace

// Per-window state; canvas, frame and primary_view are rebuilt by MakeTargets whenever the client
// size changes.
struct SdlWindow {
  WindowId id = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* canvas = nullptr;        // what GDI and the drawing object drew
  SDL_Texture* frame = nullptr;         // canvas plus shown overlays
  SDL_Texture* primary_view = nullptr;  // the primary memory under the client area
  SDL_Texture* text = nullptr;          // the last line of text drawn, before it goes to the canvas
  // Size of the text texture, which only grows: a wider or taller line reallocates it, smaller
  // lines reuse it.
  int32_t text_width = 0, text_height = 0;
  // Client area size in pixels, at least 1 in each direction.
  int32_t width = 0, height = 0;
  // Taken from WindowSpec and only reported back by ClassCursor.
  CursorId cursor = 0;
};

struct SdlSurface;

// State shared by the host, its surfaces and its draw objects.
struct SdlDisplayHost::Impl {
  std::map<WindowId, std::unique_ptr<SdlWindow>> windows;
  // Surfaces are added by CreateSurface and removed in their destructor, so Compose only walks
  // surfaces that still exist.
  std::vector<SdlSurface*> overlays;  // live overlay surfaces
  // Sized width * height * 4 by CreateSurface for a primary surface; read and written by Lock,
  // GetPixel and SetPixel.
  std::vector<uint8_t> primary;       // the screen, 32 bits per pixel
  int32_t primary_width = 0, primary_height = 0;
  // The same counter is handed to GdiObjects, so window IDs and GDI object IDs come from one
  // sequence.
  uint32_t next_id = 1;
  GdiObjects gdi{&next_id};
  // Show counter starting at 0; the SDL cursor is visible while it is 0 or above.
  int cursor_count = 0;
  // Only recorded and returned by SetCursor; nothing here applies it to SDL.
  CursorId cursor = 1;
  // Window put into fullscreen by ChangeDisplayMode, or 0 when none is.
  WindowId fullscreen = 0;

  SdlWindow* Find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second.get();
  }
  // Destroys any old targets and creates new ones at the window's current size, so it must run
  // after width and height change. The canvas is cleared to opaque black because a new texture's
  // contents are undefined, which also means a resize loses what was drawn.
  void MakeTargets(SdlWindow* w) {
    for (SDL_Texture* t : {w->canvas, w->frame, w->primary_view})
      if (t) SDL_DestroyTexture(t);
    w->canvas = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w->width, w->height);
    w->frame = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w->width, w->height);
    w->primary_view =
        SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w->width, w->height);
    // The render target goes back to the window at the end, as every drawing step in this file
    // does, so a later present shows the window and not a texture.
    SDL_SetRenderTarget(w->renderer, w->canvas);
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    SDL_SetRenderTarget(w->renderer, nullptr);
  }
  // SDL's window position is the client area's top-left in screen coordinates; subtracting it
  // turns screen rectangles into client coordinates.
  Point ClientOrigin(SdlWindow* w) {
    Point p;
    SDL_GetWindowPosition(w->window, &p.x, &p.y);
    return p;
  }
  void Compose(SdlWindow* w);
  void ShowPrimary();
};

// A primary surface has no texture: it reads and writes the host's primary buffer and draws onto
// its target window's canvas. Other kinds wrap a streaming texture made on the creating window's
// renderer.
struct SdlSurface final : DrawSurface {
  SdlDisplayHost::Impl* host;
  SurfaceKind kind_;
  SurfacePixelFormat format;
  uint32_t width, height;
  // The renderer of this window owns the texture, so the texture can only be drawn into this
  // window.
  SdlWindow* window;  // the window whose renderer owns the texture
  SDL_Texture* texture = nullptr;
  // Not owned; TargetWindow reads only the window ID stored in it.
  DrawClipper* clipper = nullptr;
  // Set by Lock and cleared by Unlock; a second Lock without an Unlock returns busy.
  bool locked = false;
  // Overlay state.
  bool shown = false;
  // src is in surface pixels and dst in screen coordinates; both change only while the overlay is
  // shown.
  Rect src, dst;

  SdlSurface(SdlDisplayHost::Impl* h, SurfaceKind k, SurfacePixelFormat f, uint32_t w, uint32_t ht, SdlWindow* win)
      : host(h), kind_(k), format(f), width(w), height(ht), window(win) {}
  // Erasing from overlays runs for every kind; for a non-overlay surface the remove finds nothing.
  ~SdlSurface() override {
    if (texture) SDL_DestroyTexture(texture);
    auto& v = host->overlays;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  SdlWindow* TargetWindow();
  SurfaceKind kind() const override { return kind_; }
  SurfacePixelFormat PixelFormat() override { return format; }
  // A primary lock exposes the whole screen buffer with pitch width * 4, e.g. 7680 bytes for a
  // 1920-wide screen. Other kinds lock the whole texture and use the pitch SDL reports, which can
  // exceed the row's pixel bytes.
  DrawResult Lock(LockedSurface* out) override {
    if (locked) return DrawResult::busy;
    if (kind_ == SurfaceKind::primary) {
      out->pixels = host->primary.data();
      out->pitch = host->primary_width * 4;
      out->width = uint32_t(host->primary_width);
      out->height = uint32_t(host->primary_height);
    } else {
      void* pixels = nullptr;
      int pitch = 0;
      if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return DrawResult::failed;
      out->pixels = static_cast<uint8_t*>(pixels);
      out->pitch = pitch;
      out->width = width;
      out->height = height;
    }
    locked = true;
    return DrawResult::ok;
  }
  void Unlock() override {
    if (!locked) return;
    locked = false;
    if (kind_ == SurfaceKind::primary) {
      // Unlocking the primary pushes the buffer onto every window's canvas and presents each one.
      host->ShowPrimary();
    } else {
      // What an overlay shows reaches the window with the next present or overlay change.
      SDL_UnlockTexture(texture);
    }
  }
  // Nothing is ever lost, so there is nothing to restore.
  DrawResult Restore() override { return DrawResult::ok; }
  // For the primary, r is in screen coordinates and is moved into client coordinates; a null r
  // clears the whole canvas. The colour is read as 0x00RRGGBB, red from bits 16 to 23.
  DrawResult FillRect(const Rect* r, uint32_t colour) override {
    if (kind_ == SurfaceKind::primary) {
      SdlWindow* w = TargetWindow();
      if (w == nullptr) return DrawResult::failed;
      Point o = host->ClientOrigin(w);
      SDL_SetRenderTarget(w->renderer, w->canvas);
      SDL_SetRenderDrawColor(w->renderer, uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 255);
      if (r) {
        SDL_Rect d{r->left - o.x, r->top - o.y, r->width(), r->height()};
        SDL_RenderFillRect(w->renderer, &d);
      } else {
        SDL_RenderClear(w->renderer);
      }
      SDL_SetRenderTarget(w->renderer, nullptr);
      host->Compose(w);
      return DrawResult::ok;
    }
    // The loop below writes 32-bit values, so YUV surfaces are refused.
    if (format.fourcc != 0) return DrawResult::failed;
    LockedSurface l;
    if (Lock(&l) != DrawResult::ok) return DrawResult::failed;
    // The rectangle is clamped to the surface, e.g. {-5, -5, 10, 10} on an 8x8 surface fills 0..8
    // in both directions; an empty or inverted result fills nothing.
    Rect d = r ? *r : Rect{0, 0, int32_t(width), int32_t(height)};
    d.left = std::max(d.left, 0), d.top = std::max(d.top, 0);
    d.right = std::min(d.right, int32_t(width)), d.bottom = std::min(d.bottom, int32_t(height));
    for (int32_t y = d.top; y < d.bottom; ++y)
      for (int32_t x = d.left; x < d.right; ++x) std::memcpy(l.pixels + y * l.pitch + x * 4, &colour, 4);
    Unlock();
    return DrawResult::ok;
  }
  // Only the primary accepts stretches, and only from a textured surface made on the target
  // window's renderer, since a texture cannot be drawn by another renderer. A null s means the
  // whole source; a null d means the whole client area in screen coordinates.
  DrawResult StretchFrom(const Rect* d, DrawSurface* source, const Rect* s) override {
    auto* from = static_cast<SdlSurface*>(source);
    if (kind_ != SurfaceKind::primary || from->texture == nullptr) return DrawResult::failed;
    SdlWindow* w = TargetWindow();
    if (w == nullptr || from->window != w) return DrawResult::failed;
    Point o = host->ClientOrigin(w);
    Rect sr = s ? *s : Rect{0, 0, int32_t(from->width), int32_t(from->height)};
    Rect dr = d ? *d : Rect{o.x, o.y, o.x + w->width, o.y + w->height};
    SDL_Rect ss = ToSdl(sr), dd{dr.left - o.x, dr.top - o.y, dr.width(), dr.height()};
    SDL_SetRenderTarget(w->renderer, w->canvas);
    SDL_RenderCopy(w->renderer, from->texture, &ss, &dd);
    SDL_SetRenderTarget(w->renderer, nullptr);
    host->Compose(w);
    return DrawResult::ok;
  }
  // The overlay counts as shown only when show is set and both rectangles are given; hiding keeps
  // the last src and dst. Compose runs only when visibility or placement changes, so pixels
  // written meanwhile appear at the next compose of its creating window.
  DrawResult UpdateOverlay(const Rect* s, DrawSurface*, const Rect* d, bool show, uint32_t) override {
    if (kind_ != SurfaceKind::overlay) return DrawResult::failed;
    bool now_shown = show && s != nullptr && d != nullptr;
    bool moved = now_shown && (!(src == *s) || !(dst == *d));
    if (now_shown) src = *s, dst = *d;
    bool changed = now_shown != shown || moved;
    shown = now_shown;
    if (changed) host->Compose(window);
    return DrawResult::ok;
  }
  DrawResult SetClipper(DrawClipper* c) override {
    clipper = c;
    return DrawResult::ok;
  }
  void Release() override { delete this; }
};

namespace {

// Records a window ID for TargetWindow; it never fails.
struct SdlClipper final : DrawClipper {
  WindowId window = 0;
  bool SetWindow(WindowId w) override {
    window = w;
    return true;
  }
  void Release() override { delete this; }
};

}  // namespace

// The clipper's window wins while it still exists; otherwise the surface draws to the window it
// was created on. The cast relies on the clipper having come from CreateClipper here.
SdlWindow* SdlSurface::TargetWindow() {
  if (clipper != nullptr) {
    if (SdlWindow* w = host->Find(static_cast<SdlClipper*>(clipper)->window)) return w;
  }
  return window;
}

// The canvas is copied into the frame rather than drawn on, so overlays can move without leaving
// trails. Overlays are drawn in creation order, so later ones lie on top; each dst is shifted from
// screen to client coordinates before the frame is presented.
void SdlDisplayHost::Impl::Compose(SdlWindow* w) {
  if (w == nullptr || w->frame == nullptr) return;
  SDL_SetRenderTarget(w->renderer, w->frame);
  SDL_RenderCopy(w->renderer, w->canvas, nullptr, nullptr);
  Point o = ClientOrigin(w);
  for (SdlSurface* s : overlays) {
    if (!s->shown || s->window != w) continue;
    SDL_Rect ss = ToSdl(s->src), dd{s->dst.left - o.x, s->dst.top - o.y, s->dst.width(), s->dst.height()};
    SDL_RenderCopy(w->renderer, s->texture, &ss, &dd);
  }
  SDL_SetRenderTarget(w->renderer, nullptr);
  SDL_RenderCopy(w->renderer, w->frame, nullptr, nullptr);
  SDL_RenderPresent(w->renderer);
}

// The client area is clipped against the screen first, e.g. a 300x200 window at (-100, 50) on a
// 1920x1080 screen gives part {0, 50, 200, 200} and view {100, 0, 200, 200}.
void SdlDisplayHost::Impl::ShowPrimary() {
  for (auto& [id, w] : windows) {
    Point o = ClientOrigin(w.get());
    SDL_Rect client{o.x, o.y, w->width, w->height}, screen{0, 0, primary_width, primary_height}, part;
    if (!SDL_IntersectRect(&client, &screen, &part)) continue;
    SDL_Rect view{part.x - o.x, part.y - o.y, part.w, part.h};
    // The source starts at part's top-left pixel in the buffer and steps by the screen's row
    // pitch.
    SDL_UpdateTexture(w->primary_view, &view,
                      primary.data() + (size_t(part.y) * size_t(primary_width) + size_t(part.x)) * 4,
                      primary_width * 4);
    SDL_SetRenderTarget(w->renderer, w->canvas);
    // Only the piece that lies on the screen is copied; the rest of the canvas keeps what was
    // drawn there.
    SDL_RenderCopy(w->renderer, w->primary_view, &view, &view);
    SDL_SetRenderTarget(w->renderer, nullptr);
    Compose(w.get());
  }
}

namespace {

// Draw object bound to one window; its surfaces use that window's renderer.
struct SdlDrawObject final : DrawObject {
  SdlDisplayHost* host;
  SdlWindow* window = nullptr;
  bool exclusive = false, mode_changed = false;
  explicit SdlDrawObject(SdlDisplayHost* h) : host(h) {}
  // An unknown window leaves window null, after which CreateSurface always returns null.
  bool SetCooperativeLevel(WindowId w, bool exclusive_fullscreen) override {
    window = host->impl_->Find(w);
    exclusive = exclusive_fullscreen;
    return window != nullptr;
  }
  // Allowed only after an exclusive cooperative level; mode_changed makes Release restore the
  // desktop mode.
  bool SetDisplayMode(int32_t width, int32_t height, uint32_t bits) override {
    if (!exclusive) return false;
    DisplayMode m{width, height, bits};
    if (!host->ChangeDisplayMode(&m)) return false;
    mode_changed = true;
    return true;
  }
  uint32_t FxCaps() override { return kAllFx; }
  DrawSurface* CreateSurface(const SurfaceRequest& r) override {
    auto* impl = host->impl_.get();
    if (window == nullptr) return nullptr;
    if (r.kind == SurfaceKind::primary) {
      ScreenMetrics m = host->Metrics();
      // The buffer is reallocated and zeroed only when the display size differs from the last one,
      // so primary content survives creating another primary surface at the same size.
      if (impl->primary_width != m.width || impl->primary_height != m.height) {
        impl->primary.assign(size_t(m.width) * size_t(m.height) * 4, 0);
        impl->primary_width = m.width;
        impl->primary_height = m.height;
      }
      return new SdlSurface(impl, r.kind, host->DesktopFormat(), uint32_t(m.width), uint32_t(m.height), window);
    }
    if (r.width == 0 || r.height == 0) return nullptr;
    if (r.fourcc != 0 && r.fourcc != kFourCCYv12 && r.fourcc != kFourCCYuy2 && r.fourcc != kFourCCUyvy) return nullptr;
    SurfacePixelFormat f = host->DesktopFormat();
    // YV12 is 12 bits per pixel and YUY2 and UYVY 16, with zero masks since those formats have no
    // RGB channels.
    if (r.fourcc != 0) f = SurfacePixelFormat{r.fourcc, r.fourcc == kFourCCYv12 ? 12u : 16u, 0, 0, 0, 0};
    SDL_Texture* t = SDL_CreateTexture(window->renderer, SdlFormatOf(r.fourcc), SDL_TEXTUREACCESS_STREAMING,
                                       int(r.width), int(r.height));
    if (t == nullptr) return nullptr;
    auto* s = new SdlSurface(impl, r.kind, f, r.width, r.height, window);
    s->texture = t;
    // Only overlays are tracked, because Compose draws nothing else from surfaces.
    if (r.kind == SurfaceKind::overlay) impl->overlays.push_back(s);
    return s;
  }
  DrawClipper* CreateClipper() override { return new SdlClipper; }
  void Release() override {
    // Puts the desktop mode back if this object changed it, before the object is deleted.
    if (mode_changed) host->ChangeDisplayMode(nullptr);
    delete this;
  }
};

}  // namespace

// The desktop mode query on display 0 fails if there is no usable display, in which case the
// subsystem is shut again. The hint "0" picks nearest-pixel scaling for every stretch.
std::unique_ptr<SdlDisplayHost> OpenSdlDisplayHost() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  return std::unique_ptr<SdlDisplayHost>(new SdlDisplayHost);
}

SdlDisplayHost::SdlDisplayHost() : impl_(std::make_unique<Impl>()) {}

// Each window goes through DestroyWindow so GDI textures tied to its renderer are freed before
// SDL's video subsystem quits.
SdlDisplayHost::~SdlDisplayHost() {
  while (!impl_->windows.empty()) DestroyWindow(impl_->windows.begin()->first);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Composes first so the frame holds the current canvas and overlays, then reads it back as
// ARGB8888 with pitch width * 4. width and height are set even when the read fails.
bool SdlDisplayHost::ReadClient(WindowId window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  impl_->Compose(w);
  pixels->assign(size_t(w->width) * size_t(w->height), 0);
  SDL_SetRenderTarget(w->renderer, w->frame);
  int rc = SDL_RenderReadPixels(w->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->data(), w->width * 4);
  SDL_SetRenderTarget(w->renderer, nullptr);
  *width = w->width;
  *height = w->height;
  return rc == 0;
}

ScreenMetrics SdlDisplayHost::Metrics() {
  ScreenMetrics m;
  SDL_DisplayMode mode;
  // If the query fails, width and height keep ScreenMetrics' defaults; bits is always 32.
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0) m.width = mode.w, m.height = mode.h;
  m.bits = 32;
  m.mouse_present = true;
  return m;
}

// Masks 0xFF0000, 0xFF00 and 0xFF make 32-bit 0x00RRGGBB pixels, the same layout the ARGB8888
// textures and the primary buffer use.
SurfacePixelFormat SdlDisplayHost::DesktopFormat() { return SurfacePixelFormat{0, 32, 0xFF0000, 0xFF00, 0xFF, 0}; }

// A null mode leaves fullscreen for the recorded window. Otherwise the mode is applied to the
// window with the highest ID, the most recently created one, and only an exact size match is
// accepted: asking for 640x480 fails if the closest mode is 640x400.
bool SdlDisplayHost::ChangeDisplayMode(const DisplayMode* mode) {
  if (mode == nullptr) {
    if (SdlWindow* w = impl_->Find(impl_->fullscreen)) SDL_SetWindowFullscreen(w->window, 0);
    impl_->fullscreen = 0;
    return true;
  }
  if (mode->bits != 0 && mode->bits != 32) return false;  // an X screen keeps its depth
  if (impl_->windows.empty()) return false;
  SdlWindow* w = impl_->windows.rbegin()->second.get();
  SDL_DisplayMode want{}, got{};
  want.w = mode->width;
  want.h = mode->height;
  if (SDL_GetClosestDisplayMode(0, &want, &got) == nullptr || got.w != mode->width || got.h != mode->height)
    return false;
  if (SDL_SetWindowDisplayMode(w->window, &got) != 0 || SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN) != 0)
    return false;
  impl_->fullscreen = w->id;
  return true;
}

// Client sizes are raised to at least 1. A renderer with render-target support is tried first,
// then a software one. The ID is assigned only after every step succeeds, so a failed creation
// consumes none; the final Compose shows the black canvas.
WindowId SdlDisplayHost::CreateWindow(const WindowSpec& spec) {
  uint32_t flags = (spec.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN) | (spec.framed ? 0 : SDL_WINDOW_BORDERLESS);
  if (spec.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  auto w = std::make_unique<SdlWindow>();
  w->width = std::max(1, spec.client_width);
  w->height = std::max(1, spec.client_height);
  w->window = SDL_CreateWindow(spec.title.c_str(), spec.x, spec.y, w->width, w->height, flags);
  if (w->window == nullptr) return 0;
  w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_TARGETTEXTURE);
  if (w->renderer == nullptr) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
  if (w->renderer == nullptr) {
    SDL_DestroyWindow(w->window);
    return 0;
  }
  impl_->MakeTargets(w.get());
  if (w->canvas == nullptr || w->frame == nullptr) {
    SDL_DestroyRenderer(w->renderer);
    SDL_DestroyWindow(w->window);
    return 0;
  }
  w->id = impl_->next_id++;
  w->cursor = spec.cursor;
  WindowId id = w->id;
  impl_->windows[id] = std::move(w);
  impl_->Compose(impl_->Find(id));
  return id;
}

// GDI bitmap textures made on this renderer are freed and cleared first, since they cannot outlive
// it; a later StretchBlt into another window makes a new one there.
void SdlDisplayHost::DestroyWindow(WindowId window) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return;
  for (auto& [id, b] : impl_->gdi.bitmaps()) {
    if (b.texture_owner == w->renderer) {
      SDL_DestroyTexture(static_cast<SDL_Texture*>(b.texture));
      b.texture = nullptr;
      b.texture_owner = nullptr;
    }
  }
  for (SDL_Texture* t : {w->canvas, w->frame, w->primary_view, w->text})
    if (t) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(w->renderer);
  SDL_DestroyWindow(w->window);
  impl_->windows.erase(window);
}

// Client rectangle grown by the border sizes; if SDL cannot report borders they stay 0 and the
// outer rectangle equals the client one. E.g. client at (100, 130), 640x480, top border 30 and
// others 1 gives {99, 100, 741, 611}.
bool SdlDisplayHost::GetWindowRect(WindowId window, Rect* outer) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(w->window, &top, &left, &bottom, &right);
  Point o = impl_->ClientOrigin(w);
  *outer = Rect{o.x - left, o.y - top, o.x + w->width + right, o.y + w->height + bottom};
  return true;
}

bool SdlDisplayHost::GetClientRect(WindowId window, Rect* client) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  *client = Rect{0, 0, w->width, w->height};
  return true;
}

bool SdlDisplayHost::ClientToScreen(WindowId window, Point* point) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  Point o = impl_->ClientOrigin(w);
  point->x += o.x;
  point->y += o.y;
  return true;
}

// x, y, ow and oh describe the outer rectangle; the client size is that minus the borders, at
// least 1. Targets are rebuilt only when the size changes, which clears the canvas to black.
bool SdlDisplayHost::MoveWindow(WindowId window, int32_t x, int32_t y, int32_t ow, int32_t oh) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(w->window, &top, &left, &bottom, &right);
  int32_t cw = std::max(1, ow - left - right), ch = std::max(1, oh - top - bottom);
  SDL_SetWindowPosition(w->window, x + left, y + top);
  if (cw != w->width || ch != w->height) {
    SDL_SetWindowSize(w->window, cw, ch);
    w->width = cw;
    w->height = ch;
    impl_->MakeTargets(w);
  }
  impl_->Compose(w);
  return true;
}

bool SdlDisplayHost::IsIconic(WindowId window) {
  SdlWindow* w = impl_->Find(window);
  return w != nullptr && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool SdlDisplayHost::IsWindowVisible(WindowId window) {
  SdlWindow* w = impl_->Find(window);
  // Hidden and minimized windows both count as not visible.
  return w != nullptr && (SDL_GetWindowFlags(w->window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

CursorId SdlDisplayHost::ClassCursor(WindowId window) {
  SdlWindow* w = impl_->Find(window);
  return w == nullptr ? 0 : w->cursor;
}

bool SdlDisplayHost::SetWindowTitle(WindowId window, const std::string& title) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  SDL_SetWindowTitle(w->window, title.c_str());
  return true;
}

bool SdlDisplayHost::ShowWindow(WindowId window, WindowShow how) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr) return false;
  switch (how) {
    case WindowShow::hide: SDL_HideWindow(w->window); break;
    case WindowShow::show: SDL_ShowWindow(w->window); break;
    case WindowShow::minimize: SDL_MinimizeWindow(w->window); break;
    case WindowShow::restore:
      // Showing first makes restore also bring back a hidden window.
      SDL_ShowWindow(w->window);
      SDL_RestoreWindow(w->window);
      break;
  }
  impl_->Compose(w);
  return true;
}

void* SdlDisplayHost::SdlWindowOf(WindowId window) {
  SdlWindow* w = impl_->Find(window);
  return w == nullptr ? nullptr : w->window;
}

namespace {

// The character a key press stands for, for the keys the programs act on; 0 for others.
uint64_t KeyCharacter(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD: return 46;
    default: return 0;
  }
}

// Reads the SDL window ID from the event types PumpEvents handles; other types give 0.
uint32_t WindowIdOf(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN: return e.key.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    default: return 0;
  }
}

}  // namespace

// Drains SDL's queue, comparing each event with every window and posting messages under the host's
// WindowId. A key press posts the SDL keycode and, for the four keys KeyCharacter knows, a
// character message too. Right and middle releases and other buttons post nothing.
void SdlDisplayHost::PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    for (auto& [id, w] : impl_->windows) {
      if (SDL_GetWindowID(w->window) != WindowIdOf(e)) continue;
      // id is copied into wid because a C++17 lambda cannot capture a structured binding.
      auto post = [&, wid = id](uint32_t message, uint64_t wparam, int64_t lparam) {
        PostMessage(Message{wid, message, wparam, lparam, 0, {}});
      };
      if (e.type == SDL_KEYDOWN) {
        post(kMessageKeyDown, uint64_t(e.key.keysym.sym), 0);
        if (uint64_t c = KeyCharacter(e.key.keysym.sym)) post(kMessageChar, c, 0);
      } else if (e.type == SDL_MOUSEMOTION) {
        post(kMessageMouseMove, 0, MouseParam(e.motion.x, e.motion.y));
      } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        uint32_t m = e.button.button == SDL_BUTTON_LEFT     ? (down ? kMessageLeftButtonDown : kMessageLeftButtonUp)
                     : e.button.button == SDL_BUTTON_RIGHT  ? (down ? kMessageRButtonDown : 0)
                     : e.button.button == SDL_BUTTON_MIDDLE ? (down ? kMessageMButtonDown : 0)
                                                            : 0;
        if (m != 0) post(m, 0, MouseParam(e.button.x, e.button.y));
      } else if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: post(kMessageClose, 0, 0); break;
          case SDL_WINDOWEVENT_EXPOSED:
            // Recomposing before the paint message puts the last frame back on screen at once.
            impl_->Compose(w.get());
            post(kMessagePaint, 0, 0);
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: post(kMessageSetFocus, 0, 0); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: post(kMessageKillFocus, 0, 0); break;
          case SDL_WINDOWEVENT_MOVED: post(kMessageWindowPosChanged, 0, 0); break;
          default: break;
        }
      }
    }
  }
}

// Return picks the first button and Escape the last, both the single button for ok. If SDL cannot
// show the box, the text goes to stderr and the first button's answer is returned, e.g. Yes for
// yes_no.
int SdlDisplayHost::MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                               MessageBoxKind kind) {
  std::vector<SDL_MessageBoxButtonData> buttons;
  switch (kind) {
    case MessageBoxKind::ok:
      buttons = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerOk, "OK"}};
      break;
    case MessageBoxKind::ok_cancel:
      buttons = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerOk, "OK"},
                 {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerCancel, "Cancel"}};
      break;
    case MessageBoxKind::yes_no:
      buttons = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerYes, "Yes"},
                 {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerNo, "No"}};
      break;
    case MessageBoxKind::yes_no_cancel:
      buttons = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerYes, "Yes"},
                 {0, kAnswerNo, "No"},
                 {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerCancel, "Cancel"}};
      break;
  }
  SdlWindow* w = impl_->Find(owner);
  SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, w ? w->window : nullptr, caption.c_str(), text.c_str(),
                          int(buttons.size()),        buttons.data(),          nullptr};
  int answer = buttons.front().buttonid;
  if (SDL_ShowMessageBox(&data, &answer) != 0) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return buttons.front().buttonid;
  }
  return answer;
}

DcId SdlDisplayHost::GetDC(WindowId window) {
  // Window 0 is accepted; any other ID must name a live window.
  if (window != 0 && impl_->Find(window) == nullptr) return 0;
  return impl_->gdi.AddWindowDc(window);
}

void SdlDisplayHost::ReleaseDC(WindowId, DcId dc) { impl_->gdi.RemoveWindowDc(dc); }

// Memory DCs are always 32-bit, whatever DC is passed.
DcId SdlDisplayHost::CreateCompatibleDC(DcId) { return impl_->gdi.AddMemoryDc(32); }

bool SdlDisplayHost::DeleteDC(DcId dc) { return impl_->gdi.DeleteMemoryDc(dc); }

BitmapId SdlDisplayHost::CreateDibSection(DcId dc, const DibSpec& spec, uint8_t** bits) {
  return impl_->gdi.AddDibSection(dc, spec, bits);
}

BitmapId SdlDisplayHost::SelectObject(DcId dc, BitmapId bitmap) { return impl_->gdi.Select(dc, bitmap); }

// The texture is freed only after GdiObjects has removed the bitmap and handed back its record.
bool SdlDisplayHost::DeleteObject(BitmapId bitmap) {
  GdiObjects::Bitmap gone;
  if (!impl_->gdi.DeleteBitmap(bitmap, &gone)) return false;
  if (gone.texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(gone.texture));
  return true;
}

CompatibleBitmapInfo SdlDisplayHost::ProbeCompatibleBitmap(DcId dc) {
  CompatibleBitmapInfo info;
  // Only reports whether the DC exists; the other fields keep their defaults.
  info.created = impl_->gdi.FindDc(dc) != nullptr;
  return info;
}

// Draws the bitmap selected into src onto the canvas of dst's window; dst must be a window DC. The
// bitmap's texture is cached and remade only when it is drawn into a window with another renderer.
bool SdlDisplayHost::StretchBlt(DcId dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, DcId src, int32_t sx,
                                int32_t sy, int32_t sw, int32_t sh) {
  GdiObjects::Dc* d = impl_->gdi.FindDc(dst);
  GdiObjects::Bitmap* bitmap = impl_->gdi.SelectedInto(src);
  if (d == nullptr || d->memory || bitmap == nullptr) return false;
  SdlWindow* w = impl_->Find(d->window);
  if (w == nullptr) return false;
  GdiObjects::Bitmap& b = *bitmap;
  // 24-bit DIB rows are bytes blue, green, red; 32-bit pixels 0x00RRGGBB.
  uint32_t format = b.bits == 16   ? SDL_PIXELFORMAT_RGB565
                    : b.bits == 24 ? SDL_PIXELFORMAT_BGR24
                                   : SDL_PIXELFORMAT_RGB888;
  if (b.texture_owner != w->renderer) {
    if (b.texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(b.texture));
    b.texture = SDL_CreateTexture(w->renderer, format, SDL_TEXTUREACCESS_STREAMING, b.width, b.height);
    b.texture_owner = w->renderer;
    if (b.texture == nullptr) return false;
  }
  auto* texture = static_cast<SDL_Texture*>(b.texture);
  // Only the rows the stretch reads are uploaded.
  SDL_Rect from{sx, sy, sw, sh}, all{0, 0, b.width, b.height}, part;
  if (!SDL_IntersectRect(&from, &all, &part)) return true;
  SDL_Rect rows{0, part.y, b.width, part.h};
  // The source pointer is moved down part.y rows of the bitmap's pitch to match the rows
  // rectangle.
  SDL_UpdateTexture(texture, &rows, b.memory.data() + size_t(part.y) * size_t(b.pitch), b.pitch);
  SDL_Rect to{dx, dy, dw, dh};
  SDL_SetRenderTarget(w->renderer, w->canvas);
  SDL_RenderCopy(w->renderer, texture, &from, &to);
  SDL_SetRenderTarget(w->renderer, nullptr);
  impl_->Compose(w);
  return true;
}

Point SdlDisplayHost::GetCursorPos() {
  Point p;
  SDL_GetGlobalMouseState(&p.x, &p.y);
  return p;
}

int SdlDisplayHost::ShowCursor(bool show) {
  // E.g. from 0, a hide gives -1 and hides the cursor, a show then gives 0 and shows it; the new
  // count is returned.
  impl_->cursor_count += show ? 1 : -1;
  SDL_ShowCursor(impl_->cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return impl_->cursor_count;
}

// Only records the cursor and returns the one before.
CursorId SdlDisplayHost::SetCursor(CursorId cursor) {
  CursorId previous = impl_->cursor;
  impl_->cursor = cursor;
  return previous;
}

// The screen's pixels are those of the primary memory: the cursor is drawn by the window
// system, never into that memory.
uint32_t SdlDisplayHost::GetPixel(int32_t x, int32_t y) {
  // Outside the screen the result is 0xFFFFFFFF, which no in-range pixel can give because the top
  // byte is masked off below.
  if (x < 0 || y < 0 || x >= impl_->primary_width || y >= impl_->primary_height) return 0xFFFFFFFFu;
  uint32_t v;
  std::memcpy(&v, impl_->primary.data() + (size_t(y) * size_t(impl_->primary_width) + size_t(x)) * 4, 4);
  return v & 0xFFFFFF;
}

void SdlDisplayHost::SetPixel(int32_t x, int32_t y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= impl_->primary_width || y >= impl_->primary_height) return;
  // The pixel reaches the windows only when ShowPrimary runs, at a primary surface's Unlock.
  std::memcpy(impl_->primary.data() + (size_t(y) * size_t(impl_->primary_width) + size_t(x)) * 4, &colour, 4);
}

Point SdlDisplayHost::TextExtent(WindowId, const std::string& text) { return Point{TextWidth(text), TextCellHeight()}; }

// Draws one line centred on centre_x over a filled background and copies it onto the canvas.
void SdlDisplayHost::DrawTextLine(WindowId window, const Rect& opaque, int32_t centre_x, int32_t top,
                                  const std::string& text, uint32_t text_colour, uint32_t back_colour) {
  SdlWindow* w = impl_->Find(window);
  if (w == nullptr || w->canvas == nullptr) return;
  // The opaque rectangle within the client area takes the background and the text, which is
  // cut off at its edges.
  SDL_Rect area = ToSdl(opaque), client{0, 0, w->width, w->height}, part;
  if (!SDL_IntersectRect(&area, &client, &part)) return;
  // The text texture grows to the largest piece seen so far; if creation fails the size resets to
  // 0 and nothing is drawn.
  if (w->text == nullptr || w->text_width < part.w || w->text_height < part.h) {
    if (w->text) SDL_DestroyTexture(w->text);
    w->text_width = std::max(w->text_width, part.w);
    w->text_height = std::max(w->text_height, part.h);
    w->text = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w->text_width,
                                w->text_height);
    if (w->text == nullptr) {
      w->text_width = w->text_height = 0;
      return;
    }
  }
  // Colours come as 0x00BBGGRR, pixels are 0x00RRGGBB.
  auto rgb = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); };
  std::vector<uint32_t> pixels(size_t(part.w) * size_t(part.h), rgb(back_colour));
  const PixelCanvas canvas{pixels.data(), part.w, part.h};
  // Coordinates move into the piece's frame, e.g. opaque {100, 50, 300, 70}, centre_x 200 and text
  // width 80 give x 200 - 40 - 100 = 60.
  DrawText(canvas, centre_x - TextWidth(text) / 2 - part.x, top - part.y, text, rgb(text_colour));
  SDL_Rect piece{0, 0, part.w, part.h};
  SDL_UpdateTexture(w->text, &piece, pixels.data(), part.w * 4);
  SDL_SetRenderTarget(w->renderer, w->canvas);
  SDL_RenderCopy(w->renderer, w->text, &piece, &part);
  SDL_SetRenderTarget(w->renderer, nullptr);
  impl_->Compose(w);
}

// Nothing needs loading, so this always succeeds.
bool SdlDisplayHost::LoadDrawLibrary() { return true; }

// The caller frees the object with Release.
DrawObject* SdlDisplayHost::CreateDrawObject() { return new SdlDrawObject(this); }

}  // namespace plat
