// Flag words of opening and showing a movie, and the scaling modes that the copy flags share.
// Several bits are shared on purpose: the header's gray bit is the open flag's gray bit, and so on.
#pragma once

#include <cstdint>

#include "vorn/decode/vorn_format.h"

// Scaling modes (bits 28-30 of the open, header and copy flags).
enum VornScaleMode : uint32_t {
  VornScaleNone = 0,
  VornScaleDoubleHeight = 1,
  VornScaleInterlaceHeight = 2,
  VornScaleDoubleWidth = 3,
  VornScaleDoubleBoth = 4,
  VornScaleInterlaceBoth = 5,
  VornScaleInterlaceOnly = 6,
  VornScaleForceNone = 7,  // open flags only: none, whatever the file asks for
};
constexpr uint32_t kVornScaleShift = 28;
constexpr uint32_t kVornScaleMask = 0x70000000;
constexpr uint32_t VornScaleModeOf(uint32_t flags) { return (flags & kVornScaleMask) >> kVornScaleShift; }
constexpr uint32_t VornScaleModeBits(uint32_t mode) { return (mode << kVornScaleShift) & kVornScaleMask; }
constexpr bool VornScaleDoublesWidth(uint32_t mode) { return mode >= 3 && mode <= 5; }
constexpr bool VornScaleDoublesHeight(uint32_t mode) { return mode == 1 || mode == 2 || mode == 4 || mode == 5; }

// Open flags; bits not listed pass unchanged into the movie flags.
constexpr uint32_t VornOpenSkipPlaneAlloc = 0x400;
constexpr uint32_t VornOpenUseFrameRate = 0x1000;
constexpr uint32_t VornOpenWholeFileInMemory = 0x2000;
constexpr uint32_t VornOpenUseTrackList = 0x4000;
constexpr uint32_t VornOpenGrayOnly = 0x20000;
constexpr uint32_t VornOpenKeepEveryFrame = 0x80000;
constexpr uint32_t VornOpenDecodeAlpha = 0x100000;
constexpr uint32_t VornOpenSkipInitialRead = 0x200000;
constexpr uint32_t VornOpenThrottleReads = 0x400000;
constexpr uint32_t VornOpenHandleGiven = 0x800000;
constexpr uint32_t VornOpenUseReadBufferSize = 0x1000000;
constexpr uint32_t VornOpenMemoryImage = 0x4000000;
constexpr uint32_t VornOpenInlineReading = 0x8000000;

static_assert(VornOpenGrayOnly == VornHeaderGray);
static_assert(VornOpenDecodeAlpha == VornHeaderAlpha);
static_assert((kVornScaleMask & (VornOpenInlineReading | VornOpenMemoryImage)) == 0);
