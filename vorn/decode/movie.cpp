/*
 * Holds the library's process-wide state, the last failure's text and the open settings, and
 * derives a movie's sizes from its picture: the shown size under a scaling mode, the change-mask
 * geometry, and the decoded-plane descriptor with one set's byte count. VornSetupFramePlanes
 * leaves every pixel pointer null, and VornPlaneSetBytes gives the bytes one set of those planes
 * needs.
 */
#include "vorn/decode/movie.h"

#include <algorithm>
#include <cstring>

char VornErrorText[kVornErrorTextBytes];

void VornSetErrorText(const char* message) {
  // Two bytes short of the buffer, so at most 254 characters plus the terminator are kept; a null
  // message gives an empty text.
  size_t n = message ? std::min<size_t>(std::strlen(message), kVornErrorTextBytes - 2) : 0;
  if (n) std::memcpy(VornErrorText, message, n);
  VornErrorText[n] = 0;
}

void VornClearErrorText() { VornErrorText[0] = 0; }

namespace {
VornOpenOverrides g_overrides;

// Rounds v up to a multiple of m, e.g. round_up(17, 8) = 24; m must not be zero.
constexpr uint32_t round_up(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }
}  // namespace

VornOpenOverrides& VornOpenSettings() { return g_overrides; }
void VornResetOpenSettings() { g_overrides = VornOpenOverrides{}; }

void VornResetOpenTracks() {
  g_overrides.track_count = 1;
  g_overrides.track_ids[0] = 0;
}

void VornSetOpenFrameRate(uint32_t numerator, uint32_t denominator) {
  g_overrides.rate_numerator = numerator;
  g_overrides.rate_denominator = denominator;
}

void VornSetOpenTracks(uint32_t count, const uint32_t* ids) {
  count = std::min(count, kVornMaxOpenTracks);
  if (!ids) count = 0;
  g_overrides.track_count = count;
  for (uint32_t i = 0; i < count; ++i) g_overrides.track_ids[i] = ids[i];
}

void VornSetOpenReadSpeed(uint32_t bytes_per_second) { g_overrides.read_speed = bytes_per_second; }
void VornSetOpenReadBufferSize(uint32_t bytes) { g_overrides.read_buffer_size = bytes; }

VornChangeMaskGeometry VornChangeMaskGeometryFor(uint32_t file_width, uint32_t shown_height) {
  VornChangeMaskGeometry g;
  // Blocks across the file width, rounded up to 16 bytes: a 320-wide file has 20 blocks and a
  // pitch of 32.
  g.pitch = round_up((file_width + 15) / 16, 16);
  g.rows = (shown_height + 15) / 16;
  g.size = g.pitch * g.rows;
  return g;
}

void VornShownSize(uint32_t mode, uint32_t file_width, uint32_t file_height, uint32_t* shown_width,
                   uint32_t* shown_height) {
  *shown_width = VornScaleDoublesWidth(mode) ? file_width * 2 : file_width;
  *shown_height = VornScaleDoublesHeight(mode) ? file_height * 2 : file_height;
}

void VornShownPosition(uint32_t mode, uint32_t x, uint32_t y, uint32_t* shown_x, uint32_t* shown_y) {
  // Positions scale like sizes, so the size rule is reused: in mode 4, (3, 5) lands at (6, 10).
  VornShownSize(mode, x, y, shown_x, shown_y);
}

void VornSetupFramePlanes(const VornMoviePicture* movie, VornFramePlanes* planes) {
  *planes = VornFramePlanes{};
  planes->set_count = movie->frames == 1 ? 1 : 2;
  planes->luma_width = round_up(movie->file_width, 8);
  planes->luma_height = round_up(movie->file_height, 8);
  // Half the width rounded up, then up to 8: width 33 gives 17, then 24, stored at a chroma pitch
  // of 32.
  planes->chroma_width = round_up((movie->file_width + 1) / 2, 8);
  planes->chroma_height = round_up((movie->file_height + 1) / 2, 8);
  planes->current = 0;
  uint32_t chroma_pitch = round_up(planes->chroma_width, 16);
  VornPlaneSlot* first = planes->sets[0];
  first[VornPlaneLuma] = {1, nullptr, planes->luma_width};
  first[VornPlaneCr] = {1, nullptr, chroma_pitch};
  first[VornPlaneCb] = {1, nullptr, chroma_pitch};
  first[VornPlaneAlpha] = {(movie->movie_flags & VornOpenDecodeAlpha) ? 1u : 0u, nullptr, planes->luma_width};
  std::copy(first, first + 4, planes->sets[1]);
}

uint64_t VornPlaneSetBytes(const VornFramePlanes& p) {
  // Counted in 64 bits so that large planes do not wrap; only set 0 is read, as both sets are set
  // up alike.
  uint64_t luma = uint64_t(p.sets[0][VornPlaneLuma].pitch) * p.luma_height;
  uint64_t chroma = uint64_t(p.sets[0][VornPlaneCr].pitch) * p.chroma_height;
  return luma + 2 * chroma + (p.sets[0][VornPlaneAlpha].wanted ? luma : 0);
}
