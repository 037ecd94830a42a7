/*
 * Opens and closes display buffers and keeps the process-wide drawing-object and display-mode
 * state they share. An open picks a style from the flags. The DIB style takes a display-mode
 * reference (or the drawing object instead) and builds a memory DC holding a top-down DIB section.
 * Every other style takes a drawing-object reference and makes a primary, overlay or off-screen
 * surface plus a clipper. The drawing object and primary surface are reference-counted in
 * g_vorn_display_metrics, a pending mode request is consumed by the first acquire or depth change,
 * and each failure gives back exactly the references taken and leaves a reason in
 * VornDisplayErrorText.
 */
#include <cstring>
#include <vector>

#include "util/aligned_alloc.h"
#include "vorn/output/display_buffer.h"

VornDisplayMetrics g_vorn_display_metrics;
VornDisplayModeRequest g_vorn_display_mode_request;
// Cleared at the start of every open with nonzero sizes; SetError writes it, cut to 63 characters.
char VornDisplayErrorText[64];

namespace {

// VornDisplayStyleName copies into this one buffer, so each call overwrites the text an earlier
// call returned, and a style outside 1..10 returns whatever the buffer already held.
char g_style_name[64];

// Indexed by VornDisplayStyle; entry 0 is never read, because VornDisplayStyleName accepts only
// 1..10 and an open turns the auto style into the DIB style.
const char* const kStyleNames[11] = {
    nullptr,
    "DirectDraw primary surface",
    "DIB Section",
    "DirectDraw YV12 overlay",
    "DirectDraw YUY2 overlay",
    "DirectDraw UYVY overlay",
    "DirectDraw YV12 off-screen surface",
    "DirectDraw YUY2 off-screen surface",
    "DirectDraw UYVY off-screen surface",
    "DirectDraw RGB off-screen video surface",
    "DirectDraw RGB off-screen system surface",
};

constexpr const char* kNoDrawObject = "DirectDraw is not available";
constexpr const char* kVideoMode = "Video mode not supported.";
constexpr const char* kPaletteMode = "256 color mode not supported.";
constexpr const char* kNoDibSection = "Unable to create DIBSection.";
constexpr const char* kNoStyle = "No capable blitting style available.";
constexpr const char* kOutOfMemory = "Out of memory.";

void SetError(const char* text) {
  // strncpy leaves no terminator when the text fills all 63 bytes, so the next line writes one.
  std::strncpy(VornDisplayErrorText, text, sizeof VornDisplayErrorText - 1);
  VornDisplayErrorText[sizeof VornDisplayErrorText - 1] = '\0';
}

// The depths a request's code tries, in order.
std::vector<uint32_t> DepthsOf(uint32_t code) {
  // Codes 8, 16, 24 and 32 ask for exactly that depth, and 1, 2 and 3 give an order: code 2 tries
  // 32, then 24, then 16. Any other code yields an empty list, so the callers' depth loops run
  // zero times.
  switch (code) {
    case 8:
    case 16:
    case 24:
    case 32: return {code};
    case 1: return {16, 32, 24};
    case 2: return {32, 24, 16};
    case 3: return {32, 24};
    default: return {};
  }
}

bool RequestComplete() {
  const VornDisplayModeRequest& r = g_vorn_display_mode_request;
  // A request with any zero field counts as no request, so no mode change is tried for it.
  return r.width != 0 && r.height != 0 && r.depth_code != 0;
}

uint32_t ScreenBits() { return plat::Display().Metrics().bits; }

void RefreshScreenMetrics() {
  // Called after mode changes and probes, so the shared metrics always hold the screen as it now
  // is.
  plat::ScreenMetrics m = plat::Display().Metrics();
  g_vorn_display_metrics.screen_width = m.width;
  g_vorn_display_metrics.screen_height = m.height;
  g_vorn_display_metrics.desktop_bits = m.bits;
}

// The overlay and blit capability bits of the driver's stretch capabilities.
struct FxBit {
  uint32_t overlay_fx, blit_fx, mask;
};
// Each driver bit grants capability bits 24-31 of the open flags: StretchX grants 0xC0000000, both
// WidthUpExact and WidthUp, while its N variant grants only WidthUpExact.
constexpr FxBit kFxBits[8] = {
    {plat::kFxOverlayStretchX, plat::kFxBltStretchX, 0xC0000000},
    {plat::kFxOverlayStretchXN, plat::kFxBltStretchXN, 0x80000000},
    {plat::kFxOverlayShrinkX, plat::kFxBltShrinkX, 0x30000000},
    {plat::kFxOverlayShrinkXN, plat::kFxBltShrinkXN, 0x20000000},
    {plat::kFxOverlayStretchY, plat::kFxBltStretchY, 0x0C000000},
    {plat::kFxOverlayStretchYN, plat::kFxBltStretchYN, 0x08000000},
    {plat::kFxOverlayShrinkY, plat::kFxBltShrinkY, 0x03000000},
    {plat::kFxOverlayShrinkYN, plat::kFxBltShrinkYN, 0x02000000},
};

// Gives back the shared references an open took: the drawing object, and the display mode,
// which is restored when its last holder lets go.
void DropReferences(bool holds_draw_object, bool holds_display_mode) {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  if (holds_draw_object) VornDirectDrawRelease();
  // The mode is restored only by the last holder and only when a change was actually made; the > 0
  // test keeps the counter from wrapping below zero.
  if (holds_display_mode && m.display_mode_references > 0 && --m.display_mode_references == 0 &&
      m.display_mode_changed) {
    m.display_mode_changed = false;
    plat::Display().ChangeDisplayMode(nullptr);
  }
}

uint32_t FourCCOfStyle(uint32_t style) {
  // Any style other than the YV12 and YUY2 ones gives UYVY; the callers pass only YUV styles here.
  switch (style) {
    case VornStyleOverlayYv12:
    case VornStyleOffscreenYv12: return plat::kFourCCYv12;
    case VornStyleOverlayYuy2:
    case VornStyleOffscreenYuy2: return plat::kFourCCYuy2;
    default: return plat::kFourCCUyvy;
  }
}

uint32_t TypeOfFourCC(uint32_t fourcc) {
  // Any fourcc other than YV12 and YUY2 maps to FmtUyvy.
  return fourcc == plat::kFourCCYv12 ? FmtYv12 : fourcc == plat::kFourCCYuy2 ? FmtYuy2 : FmtUyvy;
}

// Locks a fresh surface, clears it, unlocks it; false when it cannot be locked.
bool ClearNewSurface(plat::DrawSurface* s, uint32_t type, bool rgb_zero_rows) {
  plat::LockedSurface l;
  if (s->Lock(&l) != plat::DrawResult::ok) return false;
  // The RGB path zeroes only width times the class bytes of each row: a width of 48 and class 4
  // give 192 bytes, and the pitch padding is left as it was. The other path lets
  // VornFillSurfaceBlack write black for the given type.
  if (rgb_zero_rows) {
    size_t row = size_t(l.width) * g_vorn_display_metrics.bytes_per_pixel_class;
    for (uint32_t y = 0; y < l.height; ++y) std::memset(l.pixels + size_t(y) * size_t(l.pitch), 0, row);
  } else {
    VornFillSurfaceBlack(l.pixels, type, l.pitch, l.width, l.height);
  }
  s->Unlock();
  return true;
}

void ReleaseSurface(plat::DrawSurface* s, bool overlay) {
  if (s == nullptr) return;
  // An overlay is hidden on the shared primary surface before it is released.
  if (overlay) s->UpdateOverlay(nullptr, g_vorn_display_metrics.primary, nullptr, false, 0);
  s->Release();
}

}  // namespace

void VornResetDisplayState() {
  g_vorn_display_metrics = VornDisplayMetrics{};
  g_vorn_display_mode_request = VornDisplayModeRequest{};
  VornDisplayErrorText[0] = '\0';
  g_style_name[0] = '\0';
}

const char* VornDisplayStyleName(const VornDisplay* display) {
  if (display == nullptr) return nullptr;
  // Out-of-range styles skip the copy but still return the buffer.
  if (display->style >= 1 && display->style <= 10) {
    std::strncpy(g_style_name, kStyleNames[display->style], sizeof g_style_name - 1);
  }
  return g_style_name;
}

int VornSurfaceTypeOf(plat::DrawSurface* surface) {
  if (surface == nullptr) return -1;
  plat::SurfacePixelFormat f = surface->PixelFormat();
  // The platform format is copied into the engine's descriptor, and VornSurfaceTypeOfFormat
  // classifies it; the open paths treat a result of 0 apart from a negative one.
  VornPixelFormatDesc desc{f.fourcc, f.rgb_bit_count, f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask};
  return VornSurfaceTypeOfFormat(&desc);
}

uint32_t VornProbeDibFormat(plat::DcId dc, uint32_t masks[3]) {
  VornDibProbe probe{};
  // Only classes below 3 bytes per pixel probe a compatible bitmap for its bit fields and red
  // mask; 24- and 32-bit classes pass an empty probe to VornDibFormatFor.
  if (g_vorn_display_metrics.bytes_per_pixel_class < 3) {
    plat::CompatibleBitmapInfo info = plat::Display().ProbeCompatibleBitmap(dc);
    probe = VornDibProbe{info.created, info.bit_fields, info.red_mask};
  }
  return VornDibFormatFor(g_vorn_display_metrics.bytes_per_pixel_class, probe, masks);
}

void VornProbePrimarySurface() {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  uint32_t fx = m.draw_object->FxCaps();
  // Both masks are rebuilt from scratch on each probe, so bits from an earlier drawing object do
  // not linger.
  m.overlay_stretch_mask = m.blit_stretch_mask = 0;
  for (const FxBit& b : kFxBits) {
    if (fx & b.overlay_fx) m.overlay_stretch_mask |= b.mask;
    if (fx & b.blit_fx) m.blit_stretch_mask |= b.mask;
  }
  plat::SurfacePixelFormat f = m.primary->PixelFormat();
  // The class is the primary's bit count in bytes: 32 bits give 4 and 16 bits give 2.
  m.bytes_per_pixel_class = f.rgb_bit_count / 8;
  // Refreshed before the colour key, whose 8-bit case reads desktop_bits. x & (0 - x) keeps the
  // lowest set bit of a mask, so red 0xF800 and blue 0x001F give 0x0800 + 0x0001 = 0x0801; an
  // 8-bit desktop uses the fixed index 253.
  RefreshScreenMetrics();
  // The dimmest magenta of the desktop's format.
  m.overlay_colour_key =
      m.desktop_bits == 8 ? 253u : (f.red_mask & (0u - f.red_mask)) + (f.blue_mask & (0u - f.blue_mask));
}

void VornDirectDrawAcquire(plat::WindowId window, bool change) {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  // Later holders only bump the count, so the mode request is used only by the acquire that
  // creates the object.
  if (m.draw_references > 0) {
    m.draw_references++;
    return;
  }
  plat::DisplayHost& host = plat::Display();
  // After a failed library load every later acquire returns at once without counting, so callers
  // judge success by comparing draw_references before and after.
  if (m.draw_library == VornDrawLibraryState::failed) return;
  if (m.draw_library == VornDrawLibraryState::not_tried) {
    if (!host.LoadDrawLibrary()) {
      m.draw_library = VornDrawLibraryState::failed;
      return;
    }
    m.draw_library = VornDrawLibraryState::loaded;
  }
  plat::DrawObject* object = host.CreateDrawObject();
  if (object == nullptr) return;
  // A mode change needs a complete request; otherwise the cooperative level is set with change
  // false.
  if (change && !RequestComplete()) change = false;
  plat::DrawSurface* primary = nullptr;
  if (object->SetCooperativeLevel(window, change)) {
    if (change) {
      // Depths are tried in the request's order, and the loop stops at the first mode whose
      // reported screen depth matches. If none matches, the last mode that was set stays in
      // effect.
      for (uint32_t depth : DepthsOf(g_vorn_display_mode_request.depth_code)) {
        if (object->SetDisplayMode(int32_t(g_vorn_display_mode_request.width),
                                   int32_t(g_vorn_display_mode_request.height), depth) &&
            ScreenBits() == depth)
          break;
      }
    }
    // Cleared once the cooperative level is set, even when no mode was set, so a request applies
    // to one open only.
    g_vorn_display_mode_request = VornDisplayModeRequest{};
    primary = object->CreateSurface(plat::SurfaceRequest{plat::SurfaceKind::primary, true, 0, 0, 0});
  }
  // Without a primary surface the object is released and draw_references stays 0, which callers
  // read as failure.
  if (primary == nullptr) {
    object->Release();
    return;
  }
  m.draw_object = object;
  m.primary = primary;
  // Probed before the count is set, so the masks, class and key are ready for the first holder.
  VornProbePrimarySurface();
  m.draw_references = 1;
}

void VornDirectDrawRelease() {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  // Only the last release frees the primary surface and then the object; a release at zero does
  // nothing.
  if (m.draw_references == 0 || --m.draw_references > 0) return;
  if (m.primary) m.primary->Release();
  if (m.draw_object) m.draw_object->Release();
  m.primary = nullptr;
  m.draw_object = nullptr;
}

int VornChangeDisplayDepth(plat::WindowId, bool change) {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  // While any display holds the drawing object this returns 0, and OpenDibStyle then takes the
  // drawing object instead of a mode reference.
  if (m.draw_references > 0) return 0;
  plat::DisplayHost& host = plat::Display();
  if (change && RequestComplete()) {
    const VornDisplayModeRequest r = g_vorn_display_mode_request;
    bool kept = false;
    // A mode that takes but reports a different depth is undone before the next depth is tried;
    // for code 3 on a screen that reports 16 bits for both modes, both are undone.
    for (uint32_t depth : DepthsOf(r.depth_code)) {
      plat::DisplayMode mode{int32_t(r.width), int32_t(r.height), depth};
      if (!host.ChangeDisplayMode(&mode)) continue;
      m.display_mode_changed = true;
      if (ScreenBits() == depth) {
        kept = true;
        break;
      }
      host.ChangeDisplayMode(nullptr);
    }
    plat::DisplayMode size_only{int32_t(r.width), int32_t(r.height), 0};
    // With no depth kept, a size-only change (depth 0) still applies the requested width and
    // height.
    if (!kept && host.ChangeDisplayMode(&size_only)) m.display_mode_changed = true;
  }
  g_vorn_display_mode_request = VornDisplayModeRequest{};
  RefreshScreenMetrics();
  // Returns 1 and counts a reference even when no change was asked for, so the caller's holds_mode
  // is set and closing drops it.
  m.display_mode_references++;
  // The class comes from the desktop depth here: 24 bits give 3.
  m.bytes_per_pixel_class = m.desktop_bits / 8;
  return 1;
}

plat::DrawSurface* VornCreateOverlaySurface(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t type) {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  // Returns null when there is no drawing object, the overlay cannot be created, or it cannot be
  // locked for clearing; in the last case the surface is released first.
  if (m.draw_object == nullptr) return nullptr;
  plat::DrawSurface* s =
      m.draw_object->CreateSurface(plat::SurfaceRequest{plat::SurfaceKind::overlay, true, width, height, fourcc});
  if (s == nullptr) return nullptr;
  if (!ClearNewSurface(s, type, false)) {
    s->Release();
    return nullptr;
  }
  return s;
}

namespace {

// What the style part of an open produced.
struct OpenedStyle {
  // One style path fills this; a surface left null means the style could not be made, and
  // VornDisplayOpen treats that as failure.
  plat::DrawSurface* surface = nullptr;
  uint32_t surface_flags = 0;
  uint32_t capability_mask = 0;
  bool overlay = false, offscreen = false, primary = false, cursor_needs_hiding = false;
  // DIB style.
  plat::BitmapId dib = 0, previous_bitmap = 0;
  uint8_t* dib_bits = nullptr;
  int32_t dib_pitch = 0;
  plat::DibSpec dib_header;
  plat::DcId memory_dc = 0;
};

bool OpenDibStyle(plat::WindowId window, uint32_t width, bool change, bool* holds_mode, bool* holds_draw,
                  OpenedStyle* out) {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  plat::DisplayHost& host = plat::Display();
  *holds_mode = VornChangeDisplayDepth(window, change) != 0;
  if (!*holds_mode) {
    uint32_t before = m.draw_references;
    VornDirectDrawAcquire(window, change);
    *holds_draw = m.draw_references > before;
  }
  // If the acquire left no drawing object, draw_references is 0 again, so this second depth change
  // succeeds and sets the class from the desktop depth.
  if (!*holds_mode && (m.draw_object == nullptr || m.bytes_per_pixel_class == 0))
    *holds_mode = VornChangeDisplayDepth(window, change) != 0;
  uint32_t bpp = m.bytes_per_pixel_class;
  // Classes below 2 bytes are palette modes, which this path refuses.
  if (bpp < 2) {
    SetError(kPaletteMode);
    return false;
  }
  plat::DcId window_dc = host.GetDC(window);
  plat::DcId memory_dc = host.CreateCompatibleDC(window_dc);
  if (window_dc != 0) host.ReleaseDC(window, window_dc);
  // Only the DC is checked, because the window DC is needed just to make a compatible one.
  if (memory_dc == 0) {
    SetError(kNoDibSection);
    return false;
  }
  uint32_t masks[3] = {0, 0, 0};
  uint32_t type = VornProbeDibFormat(memory_dc, masks);
  plat::DibSpec spec;
  // For example a class of 4 and a width of 50 give (200 + 31) & ~31 = 224 bytes, which is 56
  // pixels.
  spec.width = int32_t(((bpp * width + 31) & ~31u) / bpp);  // rows start on 32-byte boundaries
  spec.bits = 8 * bpp;
  // Only 24-bit DIBs are plain RGB; 16- and 32-bit ones carry the probed masks.
  spec.bit_fields = bpp != 3;
  spec.red_mask = masks[0], spec.green_mask = masks[1], spec.blue_mask = masks[2];
  out->dib_header = spec;
  out->memory_dc = memory_dc;
  // The DIB's surface type goes into the display's surface flags, without VornDirectSurface.
  out->surface_flags = type;
  return true;
}

// The second half of the DIB style, once the header's height is known.
bool MakeDibSection(uint32_t height, OpenedStyle* out) {
  plat::DisplayHost& host = plat::Display();
  out->dib_header.height = -int32_t(height);  // top-down rows
  // On failure the DC is deleted here and memory_dc is zeroed; the caller drops the references.
  out->dib = host.CreateDibSection(out->memory_dc, out->dib_header, &out->dib_bits);
  if (out->dib == 0) {
    host.DeleteDC(out->memory_dc);
    out->memory_dc = 0;
    SetError(kNoDibSection);
    return false;
  }
  // The previous bitmap is kept so that closing can select it back before the DIB is deleted.
  out->previous_bitmap = host.SelectObject(out->memory_dc, out->dib);
  // For 56 pixels at class 4 the pitch is 224 bytes; the + 3 & ~3 rounds any row up to 4 bytes.
  out->dib_pitch = int32_t((uint32_t(out->dib_header.width) * g_vorn_display_metrics.bytes_per_pixel_class + 3) & ~3u);
  out->capability_mask = kVornDisplayScalingMask;  // GDI stretches any way
  return true;
}

void OpenDrawStyle(plat::WindowId window, uint32_t style, uint32_t width, uint32_t height, uint32_t required,
                   OpenedStyle* out) {
  VornDisplayMetrics& m = g_vorn_display_metrics;
  plat::DisplayHost& host = plat::Display();
  // Every failure returns with out->surface still null. Error text is set only when the surface's
  // format cannot be classified, and otherwise VornDisplayOpen supplies one.
  if (style == VornStylePrimarySurface) {
    // The primary surface shows pixels where they are written, so any requested scaling rules it
    // out.
    if (required != 0) return;
    plat::LockedSurface l;
    // A trial lock: only cant_lock fails, and any result other than ok goes on without an unlock.
    plat::DrawResult r = m.primary->Lock(&l);
    if (r == plat::DrawResult::cant_lock) return;
    if (r == plat::DrawResult::ok) m.primary->Unlock();
    int type = VornSurfaceTypeOf(m.primary);
    // Type 0 fails the style without error text.
    if (type == 0) return;
    if (type < 0) return SetError(kVideoMode);
    out->surface = m.primary;
    out->surface_flags = uint32_t(type) | VornDirectSurface;
    out->primary = true;
    out->cursor_needs_hiding = VornTestCursorKind(m.primary, host.ClassCursor(window)) != 0;
    out->capability_mask = 0;
  } else if (style >= VornStyleOverlayYv12 && style <= VornStyleOverlayUyvy) {
    // Every requested scaling bit must be in the overlay mask: required 0x40000000 (WidthUp) needs
    // a driver with the StretchX bit.
    if ((m.overlay_stretch_mask & required) != required) return;
    uint32_t fourcc = FourCCOfStyle(style);
    plat::DrawSurface* s = VornCreateOverlaySurface(fourcc, width, height, TypeOfFourCC(fourcc));
    if (s == nullptr) return;
    int type = VornSurfaceTypeOf(s);
    if (type < 0) {
      ReleaseSurface(s, true);
      return SetError(kVideoMode);
    }
    out->surface = s;
    out->surface_flags = uint32_t(type) | VornDirectSurface;
    out->overlay = true;
    out->capability_mask = m.overlay_stretch_mask;
  } else if (style >= VornStyleOffscreenYv12 && style <= VornStyleOffscreenRgbSystem) {
    if ((m.blit_stretch_mask & required) != required) return;
    // The two RGB styles are the last values of the enum.
    bool rgb = style >= VornStyleOffscreenRgbVideo;
    uint32_t fourcc = rgb ? 0 : FourCCOfStyle(style);
    plat::DrawSurface* s = m.draw_object->CreateSurface(plat::SurfaceRequest{
        plat::SurfaceKind::offscreen, style != VornStyleOffscreenRgbSystem, width, height, fourcc});
    if (s == nullptr) return;
    // A YUV surface is cleared as its fourcc's type and its own type read afterwards; an RGB
    // surface reads its type first and is cleared by zeroing its rows.
    int type = rgb ? VornSurfaceTypeOf(s) : int(TypeOfFourCC(fourcc));
    if (!ClearNewSurface(s, uint32_t(type < 0 ? 0 : type), rgb)) {
      s->Release();
      return;
    }
    if (!rgb) type = VornSurfaceTypeOf(s);
    // Type 0 fails only an RGB surface, while a negative type fails both kinds and sets the text.
    if (type <= 0 && (rgb || type < 0)) {
      s->Release();
      if (type < 0) SetError(kVideoMode);
      return;
    }
    out->surface = s;
    out->surface_flags = uint32_t(type);
    out->offscreen = true;
    out->capability_mask = m.blit_stretch_mask;
  }
}

}  // namespace

namespace {

// Frees what the style part of an open made (the shared primary surface stays).
void ReleaseOpenedStyle(OpenedStyle& o, plat::DrawClipper* clipper) {
  // Works on a partly filled OpenedStyle: a null surface and a zero DC are skipped, and the
  // primary surface is never released here because it belongs to the shared metrics.
  plat::DisplayHost& host = plat::Display();
  if (clipper != nullptr) clipper->Release();
  if (!o.primary) ReleaseSurface(o.surface, o.overlay);
  if (o.memory_dc != 0) {
    // The DIB is selected out of the DC before the DIB and then the DC are deleted.
    host.SelectObject(o.memory_dc, o.previous_bitmap);
    host.DeleteObject(o.dib);
    host.DeleteDC(o.memory_dc);
  }
}

}  // namespace

VornDisplay* VornDisplayOpen(plat::WindowId window, uint32_t width, uint32_t height, uint32_t flags) {
  // A zero size fails before the error text is cleared and before any reference is taken.
  if (width == 0 || height == 0) return nullptr;
  VornDisplayErrorText[0] = '\0';
  VornDisplayMetrics& m = g_vorn_display_metrics;
  plat::DisplayHost& host = plat::Display();
  // Bits 24-31 give the scalings the caller requires and bits 0-4 give the style.
  uint32_t required = flags & kVornDisplayScalingMask;
  uint32_t style = flags & kVornDisplayStyleMask;
  bool change = (flags & VornDisplayChangeMode) != 0;
  bool holds_mode = false, holds_draw = false;
  OpenedStyle o;
  plat::DrawClipper* clipper = nullptr;
  if (style == VornStyleAuto || style == VornStyleDibSection) {
    // Every failure from here on gives back the references taken, so a mode changed for this
    // open is restored.
    if (!OpenDibStyle(window, width, change, &holds_mode, &holds_draw, &o) || !MakeDibSection(height, &o)) {
      DropReferences(holds_draw, holds_mode);
      return nullptr;
    }
    style = VornStyleDibSection;
  } else {
    // The acquire can fail without counting, so the count is compared to know whether this open
    // holds a reference.
    uint32_t before = m.draw_references;
    VornDirectDrawAcquire(window, change);
    holds_draw = m.draw_references > before;
    if (m.draw_object == nullptr) {
      SetError(kNoDrawObject);
      DropReferences(holds_draw, false);
      return nullptr;
    }
    OpenDrawStyle(window, style, width, height, required, &o);
    if (o.surface != nullptr) {
      clipper = m.draw_object->CreateClipper();
      if (clipper == nullptr) {
        // Without a clipper nothing can be presented inside the window: the style fails.
        ReleaseOpenedStyle(o, nullptr);
        o.surface = nullptr;
      }
    }
    if (o.surface == nullptr) {
      // A more specific text from the style path is kept; otherwise a desktop of 1 to 8 bits
      // reports the palette message.
      if (VornDisplayErrorText[0] == '\0')
        SetError(m.desktop_bits >= 1 && m.desktop_bits <= 8 ? kPaletteMode : kNoStyle);
      DropReferences(holds_draw, false);
      return nullptr;
    }
  }
  auto* d = static_cast<VornDisplay*>(AlignedAlloc(sizeof(VornDisplay)));
  if (d == nullptr) {
    SetError(kOutOfMemory);
    // The style's objects go first, then the references, as on close.
    ReleaseOpenedStyle(o, clipper);
    DropReferences(holds_draw, holds_mode);
    return nullptr;
  }
  // Zeroing leaves every field this function does not set, such as pixels, hide_count and iconic,
  // at 0.
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->width = width;
  d->height = height;
  d->surface_flags = o.surface_flags;
  d->capability_mask = o.capability_mask;
  d->surface = o.surface;
  d->clipper = clipper;
  d->window = window;
  d->overlay = o.overlay;
  d->offscreen = o.offscreen;
  d->primary = o.primary;
  d->cursor_needs_hiding = o.cursor_needs_hiding;
  d->style = style;
  d->holds_draw_object = holds_draw;
  d->holds_display_mode = holds_mode;
  d->dib_section = o.dib;
  d->dib_bits = o.dib_bits;
  d->dib_pitch = o.dib_pitch;
  d->dib_header = o.dib_header;
  d->memory_dc = o.memory_dc;
  d->previous_bitmap = o.previous_bitmap;
  d->screen_width = m.screen_width;
  d->screen_height = m.screen_height;
  d->desktop_bits = m.desktop_bits;
  plat::Rect outer, client;
  host.GetWindowRect(window, &outer);
  host.GetClientRect(window, &client);
  plat::Point origin;
  host.ClientToScreen(window, &origin);
  // Client and frame offsets come from the window as it is now; for a frame of 16 x 39 around a 48
  // x 32 movie the window is 64 x 71.
  d->client_offset_x = origin.x - outer.left;
  d->client_offset_y = origin.y - outer.top;
  d->frame_extra_width = outer.width() - client.width();
  d->frame_extra_height = outer.height() - client.height();
  d->window_width = uint32_t(d->frame_extra_width + int32_t(width));
  d->window_height = uint32_t(d->frame_extra_height + int32_t(height));
  VornDisplayTrackWindow(d, 0, 0);
  // The target starts at the movie's own size, so a new display shows the movie unscaled.
  VornDisplaySetTargetSize(d, width, height);
  if (clipper != nullptr) clipper->SetWindow(window);
  return d;
}

void VornDisplayClose(VornDisplay* d) {
  // A null display, or one whose width is 0, is ignored.
  if (d == nullptr || d->width == 0) return;
  OpenedStyle o;
  o.surface = d->surface;
  // A display without a surface (the DIB style) is marked primary so ReleaseOpenedStyle releases
  // no surface; the primary style's shared surface is kept the same way.
  o.primary = d->primary != 0 || d->surface == nullptr;
  o.overlay = d->overlay != 0;
  o.memory_dc = d->memory_dc;
  o.dib = d->dib_section;
  o.previous_bitmap = d->previous_bitmap;
  ReleaseOpenedStyle(o, d->clipper);
  // The references go after the style's objects, so the drawing object outlives the surfaces made
  // from it.
  DropReferences(d->holds_draw_object != 0, d->holds_display_mode != 0);
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  AlignedFree(d);
}
