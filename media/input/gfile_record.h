// The GFile record's insides: its allocation with the two image descriptors it keeps, the
// reader-kind names, the meanings of the open flags and the argument set an open stores.
// The record itself is declared in qelutil.h, where front ends read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/input/resampler.h"
#include "platform/media/avi.h"
#include "platform/media/image.h"
#include "qelutil.h"

// The record's image descriptors are the image file service's own.
struct GFileImage : kit::KitImageDescriptor {};

// Room of each name the record holds, terminator included.
constexpr size_t kGFileNameRoom = sizeof(GFile::name);
constexpr size_t kGFileStatusPrefixRoom = sizeof(GFile::status_prefix);
constexpr const char* kGFileDefaultStatusPrefix = "Processing";
constexpr int32_t kGFileNoExecutable = -1;
// Frames to analyse for the palette when the caller gives 0.
constexpr uint32_t kGFileDefaultFramesToAnalyse = 65536;
constexpr uint32_t kGFilePaletteEntries = 256;

// The text naming a reader kind; empty for raw frame files and for numbers that name no kind.
const char* GFileKindName(uint32_t kind);

// A cleared record (with its image and alpha descriptors, no executable); null when memory runs
// out. Free it with GFileRecordFree, after its readers and buffers are closed.
GFile* GFileRecordAllocate();
void GFileRecordFree(GFile* file);

// What reading keeps of a record beside the fields front ends see; cleared with the record.
struct GFileReadState {
  // The current frame is the output frame before it, which stands as it is: the reader failed.
  bool frame_substituted;
  // Bytes each work buffer holds.
  uint64_t work_buffer_bytes;
  // The file an appended Gorvel movie is read through (the executable, at the movie).
  QELFile* appended_movie_file;
  // The reader crashed and may stand anywhere: it is positioned again before the next frame.
  bool reader_lost;
  // A list's width and height requests as passed, which its entries are opened with (the
  // record's own are 0: the entries come scaled).
  int32_t entry_width_request, entry_height_request;
};
GFileReadState& GFileReadStateOf(GFile* file);
const GFileReadState& GFileReadStateOf(const GFile* file);
// The width and height requests the record was opened with (a list's own are 0 once open).
int32_t GFilePassedWidthRequest(const GFile& file);
int32_t GFilePassedHeightRequest(const GFile& file);

// The arguments of opening a GFile, in the order the open takes them.
struct GFileOpenArguments {
  const char* name = nullptr;  // file, list file, number pattern or executable, at most 1023 characters
  uint32_t flags = 0;          // GFileOpenFlags
  // Used only when both halves are nonzero.
  uint32_t source_rate_numerator = 0, source_rate_denominator = 0;
  uint32_t output_rate_numerator = 0, output_rate_denominator = 0;
  // 0: source size; -1: from the other side's aspect; -2..-1000: times the magnitude; below
  // -1000: times (magnitude - 1000) / 1000.
  int32_t width_request = 0, height_request = 0;
  int32_t x = 0, y = 0;                          // the picture's point at the canvas's top-left corner
  uint32_t canvas_width = 0, canvas_height = 0;  // 0: the scaled size
  uint32_t start_frame = 0, end_frame = 0;       // 1-based; 0: first / last
  uint32_t frames_to_analyse = 0;                // 0: 65536
  uint32_t palette_first = 0, palette_count = 0, palette_shift = 0;
  uint32_t static_colour_mode = 0, smoothing_mode = 0;
  const char* palette_file = nullptr;
  const char* status_prefix = nullptr;  // null: "Processing"
  StatusCallback status_callback = nullptr;
};

// What an open stores before it probes: the name, the meanings of the flags, the palette
// arguments (count 0 or above 256 taken as 256, the first index moved so that the range stays
// inside the palette, the shift never emptying the range), the palette file name, the rate
// arguments as passed, the width and height requests and the status routine. False, with
// nothing of the names stored, when the name or the palette file name is 1024 characters or
// longer.
bool GFileStoreArguments(GFile* file, const GFileOpenArguments& arguments);
void GFileStoreOpenFlags(GFile* file, uint32_t flags);
void GFileStorePaletteArguments(GFile* file, uint32_t frames_to_analyse, uint32_t first, uint32_t count, uint32_t shift,
                                uint32_t static_colour_mode, uint32_t smoothing_mode);
// The prefix of progress lines, or "Processing" for null; at most 31 characters kept.
void GFileStoreStatusPrefix(GFile* file, const char* prefix);

// The flags passed on to list entries and palette analysis: output mode, keep alpha, the
// filter and deinterlace bits; never the halving or premultiply bits.
constexpr uint32_t kGFileChildFlagsMask = GFileOutputModeMask | GFileKeepAlpha | GFileDeinterlaceEven |
                                          GFileDeinterlaceOdd | GFileDeinterlaceBlend | GFileTriangleFilter |
                                          GFileBoxFilter;

// The arguments a list opens its entry `name` with: its child flags, rate arguments and width
// and height requests, the entry's own frame range, no placement or canvas, the whole palette
// with smoothing mode 2, an empty prefix and the list's status routine.
GFileOpenArguments GFileListEntryArguments(const GFile& list, const char* name, uint32_t start_frame,
                                           uint32_t end_frame);

// The name a probe tries: `name` itself when it has an extension, else `name` with
// `extension` appended. False when that does not fit the record's name room: the probe is
// then skipped rather than tried on a cut name.
bool GFileProbeName(const char* name, const char* extension, char* out, size_t out_room = kGFileNameRoom);

// The still loaders for a still-image kind; null for other kinds (and, with alpha, for kinds
// whose files carry no alpha).
GFileStillLoader GFileStillLoaderFor(uint32_t kind);
GFileStillLoaderWithAlpha GFileStillLoaderWithAlphaFor(uint32_t kind);

// The AVI state the public record holds as opaque pointers, as the AVI service's own types.
inline avi::AviStream* GFileAviVideoStreamOf(const GFile& file) {
  return reinterpret_cast<avi::AviStream*>(file.avi_video_stream);
}
inline void GFileSetAviVideoStream(GFile* file, avi::AviStream* stream) {
  file->avi_video_stream = reinterpret_cast<GFileAviStream*>(stream);
}
inline avi::AviGetFrame* GFileAviFramesOf(const GFile& file) {
  return reinterpret_cast<avi::AviGetFrame*>(file.avi_frames);
}
inline void GFileSetAviFrames(GFile* file, avi::AviGetFrame* frames) {
  file->avi_frames = reinterpret_cast<GFileAviFrames*>(frames);
}
