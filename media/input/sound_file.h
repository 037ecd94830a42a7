// The SFile's insides: the kind names and buffer sizes, the sample formats a source may have,
// the start and end cut, the list entries and the fetch of one source sample frame. The
// record itself and the exported routines are declared in qelutil.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/media/avi.h"
#include "qelutil.h"

constexpr size_t kSFileNameRoom = sizeof(SFile::name);
// Buffer of the kinds that read by byte count (WAV, AVI, QuickTime, DirectShow).
constexpr uint32_t kSFileStreamBuffer = 16384;
constexpr int32_t kSFileListBuffer = 4096;
// Lists may name lists, to this depth; a list that names itself (or a list it is read from)
// is an entry that does not open.
constexpr uint32_t kSFileMostListDepth = 16;
// The most a Gorvel frame's sound may make the buffer grow to; a frame that claims more is
// delivered as far as that holds.
constexpr uint64_t kSFileMostFrameSound = 64ull << 20;

// The messages of a failed open (type 2, through the callback only).
inline constexpr char kSFileNoListEntries[] = "No files in the list file.";
inline constexpr char kSFileNoGorvelSound[] = "No sound found in the Gorvel file.";
inline constexpr char kSFileNoGorvelTrackSound[] = "No sound found in the specified Gorvel track.";
inline constexpr char kSFileNoVornSound[] = "No sound found in the Vorn file.";
inline constexpr char kSFileOpenFailed[] = "Error opening the audio input file.";
inline constexpr char kSFileProgress[] = "Processing sound data (%i%%)...";

// The text naming a sound kind as an open that chose its track itself sets it; empty for
// numbers that name no kind.
const char* SFileKindName(uint32_t kind);

// A source's sample format that the reading can deliver: 8 or 16 bits, one or two channels and
// a rate of at least 1. Every probe refuses any other.
bool SFileUsableFormat(uint32_t rate, uint32_t bits, uint32_t channels);

// The raw PCM format word's rate, bits and channels.
struct SFileRawFormat {
  uint32_t rate, bits, channels;
};
SFileRawFormat SFileRawFormatOf(uint32_t word);

// The frame duration of a movie in hundredths of a millisecond, for frame-based start and end.
int64_t SFileGorvelFrameDuration(int32_t frame_time);
int64_t SFileRateFrameDuration(uint64_t numerator, uint64_t denominator);  // 0 when numerator is 0

// The bytes a movie track of `frames` frames of `duration` (hundredths of a millisecond) holds:
// block x rate x frames x duration / 100000, rounded down to a multiple of 4.
uint64_t SFileMovieTrackTotal(uint32_t rate, uint32_t block, uint64_t frames, int64_t duration);

// The start and end arguments of an open in milliseconds: negative values count frames of
// `frame_duration` hundredths of a millisecond when it is above 0, and stand for their
// magnitude otherwise.
struct SFileCut {
  int64_t start, end;
};
SFileCut SFileCutInMilliseconds(int32_t start, int32_t end, int64_t frame_duration);

// How a cut applies to a source of `total` bytes: what is skipped (in bytes, or for kinds that
// count in samples, in samples) and the total after it.
struct SFileCutResult {
  bool applied;   // the skip lay inside the sound (else start and end are both ignored)
  uint64_t skip;  // bytes, or samples for the sample-counting kinds
  uint64_t total;
};
SFileCutResult SFileApplyCut(const SFileCut& cut, uint32_t rate, uint32_t block, uint64_t total, bool in_samples);

// The length in a list's output bytes of an entry's total source bytes.
uint64_t SFileEntryOutputBytes(const SFile& entry, uint32_t output_rate, uint32_t output_block);

// The next entry of the SFile's list file, or of its own name (a number pattern) when it has
// no list file, into `name` (kSFileNameRoom bytes), with its start and end switch values; an
// empty name ends the list, and the list file is then back at its start.
void SFileNextListEntry(SFile* sfile, char* name, int32_t* start, int32_t* end);
// Back to the first entry: no pattern or repeat in progress, the list file at its start.
void SFileRewindList(SFile* sfile);

// Opens an entry of `parent` (null for the caller's own open): the open of SFileOpen, with
// lists refused beyond the nesting depth and lists that are already being read above.
SFile* SFileOpenEntry(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                      uint32_t track, uint32_t raw_format, uint64_t raw_offset, StatusCallback callback, SFile* parent);

// One source sample frame as signed 16-bit values (a mono source gives left twice), the buffer
// refilled by kind when less than one frame is left; false, with end reached set, when no
// whole frame is left.
bool SFileFetchFrame(SFile* sfile, int32_t* left, int32_t* right);

// The AVI state the public record holds as an opaque pointer, as the AVI service's own type.
inline avi::AviStream* SFileAviStreamOf(const SFile& sfile) {
  return reinterpret_cast<avi::AviStream*>(sfile.avi_stream);
}
inline void SFileSetAviStream(SFile* sfile, avi::AviStream* stream) {
  sfile->avi_stream = reinterpret_cast<SFileAviStream*>(stream);
}
