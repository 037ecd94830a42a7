// Opening and closing a movie: the header, the track tables and the frame index are read and
// checked, the movie's memory is laid out in a few grouped blocks, the read buffer is chosen
// and filled (or the whole movie loaded), the chosen sound tracks are attached through the
// sound system, and the movie is registered with the read-ahead and sound service threads.
// A failed open returns null with its message in VornErrorText and leaves nothing allocated
// and no file open (a caller's descriptor stays open).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "vorn/playback/movie.h"

// The messages of a failed open.
inline constexpr char kVornErrorOpening[] = "Error opening file.";
inline constexpr char kVornErrorNotVorn[] = "Not a Vorn file.";
inline constexpr char kVornErrorNoFrames[] = "The file doesn't contain any compressed frames yet.";
inline constexpr char kVornErrorCorrupt[] = "The file has a corrupt header.";
inline constexpr char kVornErrorReadingHeader[] = "Error reading Vorn header.";
inline constexpr char kVornErrorFrameSizes[] = "This file has bad frame size data.";
inline constexpr char kVornErrorMemory[] = "Out of memory.";

// Where a movie comes from.
struct VornOpenSource {
  const char* name = nullptr;                    // a file name
  plat::FileHandle handle = plat::kInvalidFile;  // with VornOpenHandleGiven: at the movie's first byte
  const uint8_t* image = nullptr;                // with VornOpenMemoryImage: the movie's first byte
  uint64_t image_bytes = 0;                      // the image's length; 0: as long as its header says
};

// Opens a movie. `name` is a file name, a descriptor made a pointer by VornHandleName (with
// VornOpenHandleGiven) or the movie's first byte in memory (with VornOpenMemoryImage).
VornMovie* VornOpenMovie(const void* name, uint32_t flags);
VornMovie* VornOpenMovieFrom(const VornOpenSource& source, uint32_t flags);
// Does nothing for null. Leaves a caller's descriptor open and a memory image alone.
void VornCloseMovie(VornMovie* movie);

inline const void* VornHandleName(plat::FileHandle handle) { return reinterpret_cast<const void*>(handle); }

// The output rate of a track of `rate` Hz played at the playback rate instead of the file's:
// rate x file denominator x playback numerator / (file numerator x playback denominator),
// truncated (rounded to nearest in the 32-bit build), at most 256000; the rate itself when
// the playback rate is 0 (as fast as possible).
uint32_t VornTrackOutputRate(uint32_t rate, uint32_t file_numerator, uint32_t file_denominator,
                             uint32_t playback_numerator, uint32_t playback_denominator);
// Ring bytes of a track: its largest decoded packet x 5 / 4, rounded up to 256.
uint64_t VornTrackRingBytes(uint32_t largest_decoded);
