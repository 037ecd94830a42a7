// Walking an open movie through time: loading a frame's bytes, beginning and ending its decode,
// telling whether the next frame is due, skipping a late frame's copy, copying the decoded frame
// into a caller's surface, stepping on (looping after the last frame), pausing. The playback
// clock: the next frame is due at R + (P - F0) x 1000 x denominator / numerator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/playback/movie.h"

constexpr uint32_t kVornDisplayArmed = 0xFFFFFFFF;
constexpr uint32_t kVornResyncLateness = 725;         // ms late that asks for a sound restart
constexpr uint32_t kVornMostSkippedCopies = 3;        // in a row; the next late frame is copied
constexpr uint32_t kVornSoundRestartPeriod = 300000;  // ms after which looping restarts the sound
constexpr uint32_t kVornWholeCopyPercent = 75;        // changed blocks from which a copy is whole

// The peak bytes of any `window` consecutive frames and where that window starts, or
// 0xFFFFFFFF when the index words do not increase.
uint32_t VornScanFrameIndex(uint32_t frames, const uint32_t* index, uint32_t window, uint32_t* peak_start);

// Makes frame n (1-based; 0 counts as 1, past the last as the last) current.
void VornLoadFrame(VornMovie* movie, uint32_t n);
// 1 when the current frame is late enough to skip its copy; a probe decides nothing.
uint32_t VornBehindSchedule(VornMovie* movie, uint32_t probe);
// Begins the decode of the current frame; null when it was already begun or the movie failed.
VornMovie* VornBeginFrame(VornMovie* movie, uint32_t now);
// Books the finished frame.
void VornEndFrame(VornMovie* movie, uint32_t now);
// 1 while the next frame is not yet due (the wait helps the reader), 0 when it is due.
uint32_t VornFrameNotDue(VornMovie* movie);
// One read-ahead step on the calling thread when the read buffer holds less than 3/4 of what
// it should (the least of the peak second and the fill target) and no fill runs: taken when
// the read-ahead mutex is free, else the thread yields (unless reading is inline).
void VornHelpReaderWhenLow(VornMovie* movie);
// Steps to the next frame (frame 1 after the last); nothing while decode jobs are pending.
void VornAdvanceFrame(VornMovie* movie);
// Pauses or resumes; returns the paused state.
uint32_t VornSetPaused(VornMovie* movie, uint32_t on);

// Adds the running display time to its total and clears the mark.
void VornCloseDisplayTime(VornMovie* movie, uint32_t now);

// What the build does with the copy's coordinates: the 64-bit player's build takes all four as
// 0; the 32-bit build honours them.
struct VornCopyRules {
  bool honour_coordinates;
};
#if defined(VORN_BUILD32)
constexpr VornCopyRules kVornCopyRules{true};
#else
constexpr VornCopyRules kVornCopyRules{false};
#endif

// Copies the rectangle (source x, y, width, height in shown pixels) of the current decoded
// frame into the surface at `destination` (`pitch` bytes per row, negative for a bottom-up
// surface, `rows` rows). The frame's shown origin lies at (destination x, destination y) of
// the surface; the rectangle lands at its own place from there. Returns 1 when playback is
// late (the copy was skipped or made late), else 0.
uint32_t VornCopyFrameRect(VornMovie* movie, uint8_t* destination, ptrdiff_t pitch, uint32_t rows,
                           uint32_t destination_x, uint32_t destination_y, uint32_t source_x, uint32_t source_y,
                           uint32_t width, uint32_t height, uint32_t copy_flags);
uint32_t VornCopyFrameRectUnder(const VornCopyRules& rules, VornMovie* movie, uint8_t* destination, ptrdiff_t pitch,
                                uint32_t rows, uint32_t destination_x, uint32_t destination_y, uint32_t source_x,
                                uint32_t source_y, uint32_t width, uint32_t height, uint32_t copy_flags);

// --- Change masks and the ends of a decode (for the decode workers) ------------------------
// Gives the movie a decode mask apart from the copy mask once the copy made its first mask.
void VornEnsureDecodeMask(VornMovie* movie);
// Ends a decoded frame: the decoded plane set becomes current, the masks change roles, the
// frame is booked.
void VornFinishFrameDecode(VornMovie* movie);
// Frees both change masks (the close).
void VornFreeChangeMasks(VornMovie* movie);
