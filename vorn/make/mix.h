// Re-muxing the audio of an existing movie: VornMix copies a Vorn movie into a new file with
// tracks replaced by newly coded audio, dropped or added, an optional leading delay before the
// new audio, and optionally another frame rate. Video data and untouched audio packets are
// copied byte for byte; the header, the track tables and the frame index are rebuilt. The new
// movie is written under "<output>.tmp" and moved to its name only after a complete write.
// VornMix itself is declared in the public header.
#pragma once

#include <cstdint>

#include "vorn/make/make_records.h"
#include "vorn/make/make_session.h"
#include "vorn_api.h"

// The texts VornMix reports (kind 2) before it returns 0.
inline constexpr char kMixTextOpenFailed[] = "Couldn't open input Vorn file.";
inline constexpr char kMixTextNotVorn[] = "Input file isn't a Vorn file.";
inline constexpr char kMixTextCreateFailed[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) mixing to a read-only drive (like a CD-ROM),\n"
    "  2) mixing to a drive that is full (out of disk space), or\n"
    "  3) mixing multiple files to the same Vorn output filename.";
inline constexpr char kMixTextNoFrames[] = "Input Vorn file is damaged: it holds no compressed frames.";
inline constexpr char kMixTextCorruptHeader[] = "Input Vorn file is damaged: its header is corrupt.";
inline constexpr char kMixTextShortTables[] =
    "Input Vorn file is damaged: its track tables or frame index are cut short.";
inline constexpr char kMixTextBadIndex[] = "Input Vorn file is damaged: its frame index does not increase.";
inline constexpr char kMixTextBadFrame[] =
    "Input Vorn file is damaged: a frame lies outside the movie or is larger than its header allows.";
inline constexpr char kMixTextCutShort[] = "Input Vorn file is damaged: the file ends before its last frame.";
inline constexpr char kMixTextNameTooLong[] = "The name of the new Vorn file is too long.";
inline constexpr const char* kMixTextMemory = kMakeTextOutOfMemory;
inline constexpr const char* kMixTextRenameFailed = kMakeTextRenameFailed;
inline constexpr const char* kMixTextOverwriteFailed = kMakeTextOverwriteFailed;
inline constexpr char kMixTextTooManyTracks[] = "A Vorn movie holds at most 256 audio tracks.";

// The size a new movie may not pass: its index words and size field are 32-bit. Tests lower
// it to reach the limit without writing 4 GiB.
struct MixLimits {
  uint64_t largest_file = 0xFFFFFFFFull;
};
MixLimits& MixTestLimits();
