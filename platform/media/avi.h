// AVI files in AVIFile's place. Reading: the n-th stream of a type, its information, start,
// length and format, reads by sample, and frames as bottom-up device-independent bitmaps
// (uncompressed, RLE8, RLE4 and Video 1 streams; others have no frame reader). Writing:
// streams created in any order before their first sample, formats with later palette
// changes, samples with key-frame flags; headers and index are put in place at release.
// Every size and offset from a file is checked against the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/riff.h"

namespace avi {

constexpr uint32_t kStreamVideo = media::FourCC("vids");
constexpr uint32_t kStreamAudio = media::FourCC("auds");
constexpr uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME

// A stream's description (AVISTREAMINFO's fields).
struct AviStreamInfo {
  uint32_t type = 0, handler = 0, flags = 0, caps = 0;
  uint16_t priority = 0, language = 0;
  uint32_t scale = 0, rate = 0, start = 0, length = 0, initial_frames = 0, suggested_buffer = 0;
  uint32_t quality = 0, sample_size = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t edit_count = 0, format_change_count = 0;
  char name[64] = {};
};

// A file's description (AVIFILEINFO's fields). For a file without video the rate and scale
// are its first sound stream's sample rate over 1.
struct AviFileInfo {
  uint32_t max_bytes_per_second = 0, flags = 0, caps = 0, streams = 0, suggested_buffer = 0;
  uint32_t width = 0, height = 0, scale = 0, rate = 0, length = 0, edit_count = 0;
  char type[64] = {};
};

class AviStream;
class AviFile;
class AviGetFrame;

void AVIFileInit();

// --- Reading -------------------------------------------------------------------------------

// The `number`-th (from 0) stream of `type` in the file; null when there is none or the file
// is not an AVI file.
AviStream* AVIStreamOpenFromFile(const char* name, uint32_t type, uint32_t number);
// The same over bytes in memory (which must outlive the stream).
AviStream* AVIStreamOpenFromMemory(const uint8_t* data, size_t size, uint32_t type, uint32_t number);
void AVIStreamRelease(AviStream* stream);

bool AVIStreamInfo(AviStream* stream, AviStreamInfo* info);
int32_t AVIStreamStart(AviStream* stream);
int32_t AVIStreamLength(AviStream* stream);
// The format as the file stores it. With no buffer, `size` receives its size; else up to
// `*size` bytes are copied and `*size` becomes the count copied.
bool AVIStreamReadFormat(AviStream* stream, int32_t position, void* buffer, uint32_t* size);
// Reads `samples` samples from `start` (counted from the stream's start); with no buffer
// only the sizes are given. For video one sample is one frame. False when `start` lies
// outside the stream or the buffer is too small for one sample.
bool AVIStreamRead(AviStream* stream, int32_t start, int32_t samples, void* buffer, uint32_t buffer_size,
                   uint32_t* bytes_read, uint32_t* samples_read);

// A frame reader chosen by the bitmap header's compression: uncompressed rows of 1 to 32
// bits (bit fields too), RLE8, RLE4, Video 1 ('CRAM', 'MSVC'). Null for other formats.
AviGetFrame* AVIStreamGetFrameOpen(AviStream* stream);
// Frame `position` as a packed bitmap: a 40-byte header (positive height: bottom-up), for 8
// bits 256 colour entries, then the rows. Frames of 1 to 8 bits come as 8 bits, 5-5-5 as 16,
// 5-6-5 and other bit fields as 24, 24 and 32 as they are; palette changes are applied. The
// block stays valid until the next call. Null on failure.
const uint8_t* AVIStreamGetFrame(AviGetFrame* frames, int32_t position);
void AVIStreamGetFrameClose(AviGetFrame* frames);

// The whole file, for its description.
AviFile* AVIFileOpenRead(const char* name);
bool AVIFileInfo(AviFile* file, AviFileInfo* info);

// --- Writing -------------------------------------------------------------------------------

// Creates (or truncates) the file. Null when it cannot be created.
AviFile* AVIFileCreate(const char* name);
// A new stream; null after the first sample of any stream has been written beyond the
// room reserved for headers (eight streams), or for types other than video and sound.
AviStream* AVIFileCreateStream(AviFile* file, const AviStreamInfo& info);
// The first call sets the stream's format. A later call on a video stream whose bitmap
// header is unchanged but whose colours differ writes a palette change before the next
// frame; any other change is refused.
bool AVIStreamSetFormat(AviStream* stream, int32_t position, const void* format, uint32_t size);
// Appends samples at the stream's end. `start` is the next sample, or for video a later frame:
// the frames between are written as dropped frames (empty chunks, which readers show as the
// frame before). False, with the samples not written, for an earlier start, a later one on a
// sound stream, when the file would pass the 2 GB limit or when a write fails (dropped frames
// already written for a gap stay).
bool AVIStreamWrite(AviStream* stream, int32_t start, int32_t samples, const void* data, uint32_t bytes, uint32_t flags,
                    int32_t* samples_written, int32_t* bytes_written);
// Finishes a written file (headers and index) and closes it; false when that failed. For a
// read file only closes it. Streams created in the file and not released yet are released
// with it.
bool AVIFileRelease(AviFile* file);

// The compression a user chose for a stream (AVICOMPRESSOPTIONS' fields).
struct AviCompressOptions {
  uint32_t type = 0, handler = 0, key_frame_every = 0, quality = 0, bytes_per_second = 0, flags = 0;
  uint32_t interleave_every = 0;
};

// The compression dialog has no counterpart here: the answer is set (confirm by default), the
// options come back as the caller filled them, and no compressor exists, so a compressed
// stream is never made (the caller then writes the plain stream). `owner` is the window the
// dialog would stand over; each call is recorded in the test settings.
void SetSaveOptionsAnswer(bool confirm);
bool AVISaveOptions(uint32_t owner, uint32_t flags, AviStream* const* streams, int32_t count,
                    AviCompressOptions* options);
AviStream* AVIMakeCompressedStream(AviStream* plain, const AviCompressOptions& options);

// --- Test seams ----------------------------------------------------------------------------
// The writer's calls, as bits of the fault settings below.
enum AviCall : uint32_t {
  kCallCreateFile = 1,
  kCallCreateStream = 2,
  kCallSaveOptions = 4,
  kCallMakeCompressed = 8,
  kCallSetFormat = 16,
  kCallWrite = 32,
  kCallReleaseStream = 64,
  kCallReleaseFile = 128,
};
// What a call of `throw_in` throws, before it does anything: the way a broken codec or a
// broken multimedia layer fails inside a call, for the callers' guards.
struct AviCallFault {
  uint32_t call;
};

struct AviSaveOptionsCall {
  uint32_t owner = 0, flags = 0;
  int32_t streams = 0;
  AviCompressOptions options;
};

struct AviTestSettings {
  // Files this large or larger are read through their OpenDML index when they have one (the
  // first part's idx1 otherwise).
  uint64_t odml_threshold = 1ull << 30;
  // The writer refuses samples that would bring the file past this size.
  uint64_t write_limit = (1ull << 31) - 1;
  // AviCall bits: calls that refuse (null or false) without doing anything, and calls that
  // throw AviCallFault.
  uint32_t fail_in = 0;
  uint32_t throw_in = 0;
  // Every AVISaveOptions call, in order.
  std::vector<AviSaveOptionsCall> save_options_calls;
};
AviTestSettings& avi_test_settings();

}  // namespace avi
