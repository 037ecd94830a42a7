// The display buffer: the pixel buffer in which the player shows a movie inside its window,
// either a DIB section stretched into the window, or a drawing-object surface (the primary
// surface itself, an overlay, or an off-screen surface blitted to the screen). Open, close,
// lock, present, scaling, clearing, cursor handling and window tracking. Player thread only.
#pragma once

#include <cstdint>

#include "platform/display.h"
#include "vorn/present/surface_types.h"

// --- Flags of VornDisplayOpen; bits 24-31 are also a display's capability mask ------------------

constexpr uint32_t kVornDisplayStyleMask = 31;
constexpr uint32_t VornDisplayChangeMode = 0x800000;
constexpr uint32_t VornDisplayWidthUpExact = 0x80000000;
constexpr uint32_t VornDisplayWidthUp = 0x40000000;
constexpr uint32_t VornDisplayWidthDownExact = 0x20000000;
constexpr uint32_t VornDisplayWidthDown = 0x10000000;
constexpr uint32_t VornDisplayHeightUpExact = 0x08000000;
constexpr uint32_t VornDisplayHeightUp = 0x04000000;
constexpr uint32_t VornDisplayHeightDownExact = 0x02000000;
constexpr uint32_t VornDisplayHeightDown = 0x01000000;
constexpr uint32_t kVornDisplayScalingMask = 0xFF000000;

// In the surface flags: the display shows its surface directly (primary surface, overlays).
constexpr uint32_t VornDirectSurface = 0x4000000;

enum VornDisplayStyle : uint32_t {
  VornStyleAuto = 0,
  VornStylePrimarySurface = 1,
  VornStyleDibSection = 2,
  VornStyleOverlayYv12 = 3,
  VornStyleOverlayYuy2 = 4,
  VornStyleOverlayUyvy = 5,
  VornStyleOffscreenYv12 = 6,
  VornStyleOffscreenYuy2 = 7,
  VornStyleOffscreenUyvy = 8,
  VornStyleOffscreenRgbVideo = 9,
  VornStyleOffscreenRgbSystem = 10,
};

// A screen mode to switch to on the next open; a zero field asks for no change.
struct VornDisplayModeRequest {
  uint32_t width = 0, height = 0;
  uint32_t depth_code = 0;  // 8, 16, 24, 32 that depth; 1 at least high colour; 2 true colour first; 3 true only
};

enum class VornDrawLibraryState : uint32_t { not_tried, loaded, failed };

// Shared by every display of the process.
struct VornDisplayMetrics {
  int32_t screen_width = 0, screen_height = 0;
  uint32_t desktop_bits = 0;
  uint32_t bytes_per_pixel_class = 0;
  uint32_t overlay_colour_key = 0;
  uint32_t overlay_stretch_mask = 0, blit_stretch_mask = 0;
  VornDrawLibraryState draw_library = VornDrawLibraryState::not_tried;
  plat::DrawObject* draw_object = nullptr;
  plat::DrawSurface* primary = nullptr;
  uint32_t draw_references = 0;
  uint32_t display_mode_references = 0;
  bool display_mode_changed = false;
  // The cursor test's cache and the cursor size, read once.
  bool cursor_cache_valid = false;
  plat::CursorId cursor_cache_cursor = 0;
  const uint8_t* cursor_cache_address = nullptr;
  uint32_t cursor_cache_bits = 0;
  uint32_t cursor_cache_result = 0;
  bool cursor_size_known = false;
  int32_t cursor_width = 0, cursor_height = 0;
};

extern VornDisplayMetrics g_vorn_display_metrics;
extern VornDisplayModeRequest g_vorn_display_mode_request;
// The reason of the last failed open.
extern char VornDisplayErrorText[64];
// Forgets all shared display state (tests; no display may be open).
void VornResetDisplayState();

struct VornDisplay {
  uint32_t width, height;                // the movie size
  uint32_t window_width, window_height;  // the outer window that shows the target size
  uint32_t surface_flags;                // SurfaceType, VornDirectSurface, VornCopyEveryBlock
  uint8_t* pixels;                       // set by a lock
  int32_t pitch;
  int32_t client_offset_x, client_offset_y;  // the client area inside the window
  int32_t screen_width, screen_height;
  uint32_t desktop_bits;
  int32_t frame_extra_width, frame_extra_height;
  uint32_t capability_mask;
  uint32_t target_width, target_height;
  plat::DrawSurface* surface;  // the shared primary surface for the primary style
  plat::DrawClipper* clipper;
  int32_t video_screen_x, video_screen_y;  // the video's top-left on the screen
  int32_t offset_x, offset_y;              // the video inside the client area
  plat::WindowId window;
  uint32_t iconic;
  uint32_t overlay, offscreen;
  uint32_t overlay_shown;
  uint32_t cursor_needs_hiding;
  uint32_t hide_count;
  uint8_t* locked_base;
  uint32_t style;
  uint32_t primary;
  uint32_t holds_draw_object, holds_display_mode;
  plat::BitmapId dib_section;
  uint8_t* dib_bits;
  int32_t dib_pitch;
  plat::DibSpec dib_header;
  plat::DcId memory_dc;
  plat::BitmapId previous_bitmap;
};

// One rectangle of a present: x, y, width and height in movie pixels.
struct VornPresentRect {
  int32_t x, y, width, height;
};

// --- Open and close ------------------------------------------------------------------------------

VornDisplay* VornDisplayOpen(plat::WindowId window, uint32_t width, uint32_t height, uint32_t flags);
void VornDisplayClose(VornDisplay* display);
const char* VornDisplayStyleName(const VornDisplay* display);

void VornDirectDrawAcquire(plat::WindowId window, bool change_mode);
void VornDirectDrawRelease();
int VornChangeDisplayDepth(plat::WindowId window, bool change_mode);
void VornProbePrimarySurface();
plat::DrawSurface* VornCreateOverlaySurface(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t type);
// The SurfaceType of a surface's pixel format, or -1.
int VornSurfaceTypeOf(plat::DrawSurface* surface);
// The DIB section's SurfaceType for the display's class, with its red, green and blue masks.
uint32_t VornProbeDibFormat(plat::DcId dc, uint32_t masks[3]);

// --- Lock, present, scale, clear, cursor, position -----------------------------------------------

int VornDisplayLock(VornDisplay* display);
int VornDisplayUnlock(VornDisplay* display);
void VornDisplayPresent(VornDisplay* display, const VornPresentRect* list, uint32_t count);
int VornDisplaySetTargetSize(VornDisplay* display, uint32_t width, uint32_t height);
int VornDisplayClear(VornDisplay* display);
void VornFillSurfaceBlack(uint8_t* pixels, uint32_t type, int32_t pitch, uint32_t width, uint32_t height);
int VornDisplayTrackWindow(VornDisplay* display, int32_t dx, int32_t dy);
void VornDisplayShowOverlay(VornDisplay* display, int mode);
uint32_t VornTestCursorKind(plat::DrawSurface* primary, plat::CursorId cursor);
uint32_t VornHideCursorOverRect(int32_t x, int32_t y, int32_t width, int32_t height);
// The probe window's answers: destroy and paint 0, erase-background 1, the rest the default 0.
int64_t VornCursorProbeWndProc(plat::WindowId window, uint32_t message, uint64_t wparam, int64_t lparam);

// Adjusts a proposed window position (either pointer may be null) to suit the display.
void VornDisplayAlignPosition(const VornDisplay* display, int32_t* x, int32_t* y);
