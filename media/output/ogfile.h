// The OGFile record's insides: the block it is allocated in (with its image descriptor and the
// state front ends do not see), the views of its opaque AVI fields, and what the output kinds
// share. The record itself is declared in qelutil.h, where front ends read it; the exported
// routines live in ogfile.cpp (creation, frames, closing) and ogfile_avi.cpp (the AVI file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/output/ogfile_names.h"
#include "platform/media/avi.h"
#include "platform/media/image.h"
#include "qelutil.h"

// The record's image descriptor is the image file service's own.
struct OGFileImage : kit::KitImageDescriptor {};

constexpr size_t kOGFileNameRoom = sizeof(OGFile::name);
constexpr uint32_t kOGFileDefaultJpegLevel = 100;

// What the record keeps beside its public fields.
struct OGFileState {
  OGFileNamePattern pattern;        // still images
  std::vector<uint8_t> flic_frame;  // FLC: the frame in rows of the writer's width
  bool sound_asked = false;         // the first sound amount was asked (the track made or refused)
};

// The record, its image descriptor and its state, in one aligned block.
struct OGFileBlock {
  OGFile record;
  OGFileImage image;
  OGFileState state;
};

inline OGFileBlock* OGFileBlockOf(OGFile* file) { return reinterpret_cast<OGFileBlock*>(file); }
inline OGFileState& OGFileStateOf(OGFile* file) { return OGFileBlockOf(file)->state; }

// The AVI state the public record holds as opaque pointers, as the AVI service's own types.
inline avi::AviFile* OGFileAviFileOf(const OGFile& f) { return reinterpret_cast<avi::AviFile*>(f.avi_file); }
inline avi::AviStream* OGFileAviStreamOf(OGFileAviStream* s) { return reinterpret_cast<avi::AviStream*>(s); }
inline OGFileAviStream* OGFileAviStreamHandle(avi::AviStream* s) { return reinterpret_cast<OGFileAviStream*>(s); }

// Bytes from one input row to the next: the source pitch in pixels (32-bit input) or bytes
// (8-bit input); a pitch of 0 is `packed_width` pixels.
size_t OGFileInputStride(const OGFile& file, uint32_t packed_width);

// Puts a frame into a bottom-up picture of `bits` 8 or 24 whose top row is `first_row` and
// whose rows are `row_step` bytes apart (negative): 32-bit input drops its fourth bytes,
// 8-bit input goes through `colours` (256 entries of blue, green, red and a byte left as it
// is) to 24 bits or is copied to 8 bits. A palette (red, green, blue triples) is first taken
// into `colours`; without one the colours stay.
void OGFileDrawFrame(const OGFile& file, const uint8_t* pixels, const uint8_t* palette, uint8_t* first_row,
                     ptrdiff_t row_step, uint32_t bits, uint8_t* colours);

// The overwrite question for `name` unless the flags say never to ask (OGFileAskInBox: in a
// box); a declined overwrite is reported (type 3, no text) and answers false.
bool OGFileAskOverwrite(const OGFile& file, const char* name, uint32_t flags);

// The AVI side (ogfile_avi.cpp). Create: after the overwrite question, the file, its frame
// bitmap, video stream and compression; false (reported) when the output cannot be made, with
// nothing left open and no file left behind.
bool OGFileAviCreate(OGFile* file, uint32_t owner, uint32_t flags);
void OGFileAviPut(OGFile* file, const uint8_t* pixels, const uint8_t* palette);
uint32_t OGFileAviSoundAmount(OGFile* file, uint32_t rate, uint32_t bits, uint32_t channels);
uint32_t OGFileAviPutSound(OGFile* file, const void* data, uint32_t bytes);
// Releases the streams and the file and frees the frame bitmap; the file's size on disk, or 0
// when it cannot be opened.
uint64_t OGFileAviClose(OGFile* file);

// The sound track's pacing. Bytes of sound for `frames` frames at the record's rate:
// frames x denominator x bytes per second / numerator, rounded down to whole blocks; 64-bit.
uint64_t OGFileSoundBytesForFrames(const OGFile& file, uint64_t frames, uint32_t bytes_per_second, uint32_t block);
// What the next OGFilePutSound should bring: the sound of the frames passed so far plus the
// lead, less what was written, never more than is left, in whole blocks.
uint32_t OGFileSoundDue(const OGFile& file);

// The once-per-process warnings of a crash while writing a frame and while writing sound,
// shown again after this (for tests).
void OGFileResetWarnings();

// The reports' texts.
inline constexpr const char* kOGFileUnsupportedMessage = "Unsupported output file type or color depth.";
inline constexpr const char* kOGFileOutOfMemoryMessage = "Out of memory.";
inline constexpr const char* kOGFileFlicErrorMessage = "Error creating the output flic.";
inline constexpr const char* kOGFileAviErrorMessage = "Error creating the output AVI file.";
inline constexpr const char* kOGFileAviSystemCrashMessage =
    "Windows crashed while creating the output AVI file.\n\nThis means the Windows multimedia subsystem is broken "
    "somehow.\n\nThere isn't anything Vorn can do to work around this problem.";
inline constexpr const char* kOGFileAviCodecCrashMessage =
    "Windows crashed while creating the output AVI file.\n\nThis usually means that the codec you chose is broken "
    "somehow.\n\nThere isn't anything Vorn can do to work around this problem.";
inline constexpr const char* kOGFileFrameCrashMessage =
    "Windows crashed while compressing this frame of the AVI file.\n\nThis usually means that the codec you chose "
    "is broken somehow.\n\nVorn will skip this compressing this frame, but you might get a corrupted AVI file as a "
    "result.";
inline constexpr const char* kOGFileSoundCrashMessage =
    "Windows crashed while submitting new audio to the AVI file.\n\nThis usually means that the Windows multimedia "
    "subsystem is broken somehow.\n\nVorn will skip this sound, but you might get a corrupted or out of synch AVI "
    "file as a result.";
inline constexpr const char* kOGFileWriteErrorLine = "Error writing frame...";
inline constexpr const char* kOGFileSoundErrorMessage = "Error creating the output sound track.";
