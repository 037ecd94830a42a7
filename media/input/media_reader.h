// The reader of anything the media graph can decode: pictures frame by frame for GFile, and
// PCM sound for SFile. It builds a graph from the file's source to the "Media Reader" filter
// and pulls decoded samples out of it on the caller's thread.
//
// Without graph services (the production state) no graph can be made: the opens return null
// and their callers try their other input kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/input/media_reader_filter.h"
#include "platform/graph/media_graph.h"

// A failed graph call, thrown by the reader and caught by its opens; the fetch and the
// rewind let it out to their callers' guards.
struct HRChecker {
  dshow::HResult result;
};

// A frame's description. Rows run from the bottom up in the frame copy, whichever way the
// decoder delivers them.
struct MediaReaderFrameFormat {
  uint32_t width = 0, height = 0;
  uint32_t pitch = 0;  // bytes from one row to the next, at least a whole row rounded to 4
  uint32_t bits = 0;   // 1, 4, 8, 16, 24 or 32
  uint32_t alpha = 0;  // 1 for ARGB32
  bool top_down = false;
  uint8_t palette[256 * 4] = {};  // blue, green, red, 0
};

// What both readers keep of their graph.
struct MediaReaderGraph {
  std::shared_ptr<dshow::GraphBuilder> builder;
  // The graph is also its media control, its events and its seeking.
  std::shared_ptr<dshow::FilterGraph> graph;
  std::shared_ptr<dshow::Filter> source;
  std::shared_ptr<MediaReaderFilter> pull;
  bool media_time = false;  // the duration is known in 100-ns units, and positions can be set in them
  dshow::ReferenceTime sample_start = 0, sample_stop = 0;
  dshow::ReferenceTime duration = 0;
  const uint8_t* sample_data = nullptr;  // the current sample's bytes (null: none)
  uint32_t sample_length = 0;
};

struct MediaReaderVideo : MediaReaderGraph {
  uint32_t frame_bytes = 0;  // estimate of the bytes the file stores per frame
  MediaReaderFrameFormat delivered;
  uint8_t* frame_copy = nullptr;  // AlignedAlloc block, pitch x height of the delivered frame
  uint64_t frame_capacity = 0;
  bool has_frame = false;          // the frame copy holds a delivered frame
  MediaReaderFrameFormat current;  // the connection's, for the current sample
  MediaReaderFrameFormat opened;   // the connection's at the open: width, height and bits stay
  bool stream_broken = false;      // the type changed to one that cannot be followed
  dshow::ReferenceTime last_time = 0;
  uint32_t frame_count = 0;
  uint32_t rate_numerator = 0, rate_denominator = 0;
  uint64_t file_size = 0;
  bool has_audio = false;
};

struct MediaReaderAudio : MediaReaderGraph {
  uint32_t rate = 0, bits = 0, channels = 0;
  uint64_t total_bytes = 0, bytes_left = 0;
  uint32_t unread_bytes = 0;  // of the current sample, from unread
  const uint8_t* unread = nullptr;
  bool end_of_data = false;
};

// The records GFile and SFile read.
struct GFileDirectShow {
  uint32_t frames_fetched;  // the number of the next frame; GFile sets it to start a run
  uint32_t width, height;
  uint32_t pitch;  // of the frame last fetched
  uint32_t bits;
  uint32_t frame_count;
  uint32_t rate_numerator, rate_denominator;
  uint32_t reserved;
  uint32_t file_size_low, file_size_high;
  uint32_t has_audio, has_alpha;
  const uint8_t* palette;  // 256 entries of blue, green, red, 0
  const uint8_t* frame;    // bottom-up rows of the frame last fetched
  MediaReaderVideo* reader;
};

struct SFileDirectShow {
  uint32_t rate, bits, channels;
  uint64_t total_bytes;
  MediaReaderAudio* reader;
};

// --- Entry points of the media library ----------------------------------------------------

GFileDirectShow* GFileDirectShowOpen(const char* name);
// Fetches frame number `frames_fetched` into `frame` and `pitch` and counts it; 1 when a new
// sample was taken and another followed it, else 0 (the last frame again once the stream
// ended). Before any frame was delivered the frame is cleared. Throws HRChecker when a
// repositioning fails.
int32_t GFileDirectShowFrame(GFileDirectShow* reader);
void GFileDirectShowClose(GFileDirectShow* reader);

SFileDirectShow* SFileDirectShowOpen(const char* name, int32_t track);
// Up to `bytes` of the bytes left (past the end of the stream: silence), all counted.
uint32_t SFileDirectShowRead(SFileDirectShow* reader, void* buffer, uint32_t bytes);
// Throws HRChecker when the rewind fails.
void SFileDirectShowRewind(SFileDirectShow* reader);
void SFileDirectShowClose(SFileDirectShow* reader);

// --- The reader's operations ---------------------------------------------------------------

bool MediaReaderOpenVideo(MediaReaderVideo* video, const char* name);
bool MediaReaderOpenAudio(MediaReaderAudio* audio, const char* name);
void MediaReaderBuildGraph(MediaReaderGraph* reader, const char* name, const dshow::Guid& major, size_t count,
                           const dshow::MediaType* types);
int32_t MediaReaderFetchFrame(MediaReaderVideo* video, dshow::ReferenceTime time);
uint32_t MediaReaderReadAudio(MediaReaderAudio* audio, uint8_t* buffer, uint32_t bytes);
void MediaReaderSeek(MediaReaderGraph* reader, dshow::ReferenceTime time);
void MediaReaderRewind(MediaReaderGraph* reader);
void MediaReaderRun(MediaReaderGraph* reader);
// Lets a parked streaming thread go, stops the graph and lets go of it.
void MediaReaderStop(MediaReaderGraph* reader);
void MediaReaderDestroy(MediaReaderGraph* reader);
void MediaReaderFrameRate(MediaReaderVideo* video);
// The type of the first connection upstream of `filter` with the major and format types.
bool MediaReaderFindUpstreamType(dshow::Filter* filter, const dshow::Guid& major, const dshow::Guid& format_type,
                                 dshow::MediaType* type);
// Whether `filter` has an unconnected output pin offering a type of major type `major`.
bool MediaReaderFindOutputPin(dshow::Filter* filter, const dshow::Guid& major);

// --- Pieces without a graph ----------------------------------------------------------------

// The description of a video connection type; false for a type whose frames cannot be
// delivered (not video information, no width or height, another depth, or a frame larger
// than one block may be).
bool MediaReaderDescribeFrame(const dshow::MediaType& type, MediaReaderFrameFormat* format);
// The frame rate: from an MPEG connection's sequence header when there is one upstream
// (`mpeg`), else from the time per frame of the reader's `connection`; 30000/1001 where
// neither tells.
void MediaReaderRateOfTypes(const dshow::MediaType* mpeg, const dshow::MediaType& connection, uint32_t* numerator,
                            uint32_t* denominator);
// The MPEG video frame rate of a frame_rate_code; 0/0 for the codes without one.
void MediaReaderMpegRate(uint32_t code, uint32_t* numerator, uint32_t* denominator);
// The time of frame `frame` in 100-ns units: the later of its time at the frame rate and its
// share of the duration, rounded.
dshow::ReferenceTime MediaReaderFrameTime(uint64_t frame, uint32_t numerator, uint32_t denominator,
                                          dshow::ReferenceTime duration, uint32_t frame_count);
