// The record of one open movie, the one-shot open settings, the last failure's text, the
// decoded-plane descriptor and the change-mask geometry.
#pragma once

#include <cstdint>

#include "vorn/decode/movie_flags.h"

// --- Last failure -------------------------------------------------------------------------
constexpr uint32_t kVornErrorTextBytes = 256;
extern char VornErrorText[kVornErrorTextBytes];
// Stores a failure's message, cut to 254 characters.
void VornSetErrorText(const char* message);
void VornClearErrorText();

// --- One-shot open settings ---------------------------------------------------------------
constexpr uint32_t kVornUnset = 0xFFFFFFFF;
constexpr uint32_t kVornMaxOpenTracks = 32;

struct VornOpenOverrides {
  uint32_t rate_numerator = kVornUnset;
  uint32_t rate_denominator = 0;
  uint32_t track_count = 1;
  uint32_t track_ids[kVornMaxOpenTracks] = {0};
  uint32_t read_speed = kVornUnset;
  uint32_t read_buffer_size = kVornUnset;
};
// The library's settings, consumed by the next open that asks for them.
VornOpenOverrides& VornOpenSettings();
void VornResetOpenSettings();
// Back to one track, id 0.
void VornResetOpenTracks();

void VornSetOpenFrameRate(uint32_t numerator, uint32_t denominator);
// At most 32 ids are kept; a larger count is cut to 32.
void VornSetOpenTracks(uint32_t count, const uint32_t* ids);
void VornSetOpenReadSpeed(uint32_t bytes_per_second);
void VornSetOpenReadBufferSize(uint32_t bytes);

// --- Decoded planes -----------------------------------------------------------------------
enum VornPlaneIndex : uint32_t { VornPlaneLuma = 0, VornPlaneCr = 1, VornPlaneCb = 2, VornPlaneAlpha = 3 };

struct VornPlaneSlot {
  uint32_t wanted;
  uint8_t* pixels;
  uint32_t pitch;
};

struct VornFramePlanes {
  uint32_t set_count;                    // 1 for a one-frame movie, else 2
  uint32_t luma_width, luma_height;      // file size rounded up to 8
  uint32_t chroma_width, chroma_height;  // half the file size, rounded up, then up to 8
  uint32_t current;                      // the set holding the last completely decoded frame
  VornPlaneSlot sets[2][4];              // luma, Cr, Cb, alpha
};

// --- Change masks -------------------------------------------------------------------------
// One byte per 16x16 block; pitch from the file width, rows from the shown height.
struct VornChangeMaskGeometry {
  uint32_t pitch;
  uint32_t rows;
  uint32_t size;
  // A mask block holds 16 bytes more than the mask; the byte after the mask is 0.
  uint32_t block_bytes() const { return size + 16; }
};
VornChangeMaskGeometry VornChangeMaskGeometryFor(uint32_t file_width, uint32_t shown_height);

// --- The picture of a movie -----------------------------------------------------------------
// The fields of an open movie that the decoders need; the playback engine's movie record
// (vorn/playback/movie.h) starts with them.
struct VornMoviePicture {
  // Picture.
  uint32_t shown_width, shown_height;
  uint32_t file_width, file_height;
  uint32_t frames;
  uint32_t index_entries;
  uint32_t largest_frame;
  uint32_t header_size;
  uint32_t header_flags;
  uint32_t movie_flags;

  // Video.
  VornFramePlanes* planes;
  VornChangeMaskGeometry mask_geometry;
};

// The size a movie is shown at under a scaling mode.
void VornShownSize(uint32_t mode, uint32_t file_width, uint32_t file_height, uint32_t* shown_width,
                   uint32_t* shown_height);

// Where source pixel (x, y) of the decoded planes lands in a surface of the shown size under a
// scaling mode: columns doubled in modes 3, 4 and 5, rows in modes 1, 2, 4 and 5.
void VornShownPosition(uint32_t mode, uint32_t x, uint32_t y, uint32_t* shown_x, uint32_t* shown_y);

// Fills a plane descriptor from the movie's file size, frame count and flags; the pixel
// buffers are left for the open to allocate.
void VornSetupFramePlanes(const VornMoviePicture* movie, VornFramePlanes* planes);

// Bytes of one plane set's buffers (luma, both chroma planes and, when wanted, alpha).
uint64_t VornPlaneSetBytes(const VornFramePlanes& planes);
