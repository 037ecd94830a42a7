// The copy flags of a frame copy: the surface type in bits 0-3, the scaling mode in bits 28-30
// (shared with the open and header flags), and the bits the movie's flags share or that the
// frame copy reads.
#pragma once

#include <cstdint>

#include "vorn/decode/movie_flags.h"

constexpr uint32_t kVornSurfaceTypeMask = 0xF;
constexpr uint32_t VornCopyWithAlpha = 0x800;
constexpr uint32_t VornCopySwappedChroma = VornSwappedChroma;
constexpr uint32_t VornCopyGray = VornOpenGrayOnly;
constexpr uint32_t VornCopyKeepEveryFrame = 0x80000;
constexpr uint32_t VornCopyNoReaderService = 0x200000;
constexpr uint32_t VornCopyEveryBlock = 0x80000000;

static_assert(VornCopyKeepEveryFrame == VornOpenKeepEveryFrame);
static_assert(VornCopySwappedChroma == 0x10000);
static_assert((kVornScaleMask & (kVornSurfaceTypeMask | VornCopyEveryBlock)) == 0);
