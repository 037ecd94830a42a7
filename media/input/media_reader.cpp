// The graph reader: building the graph to the "Media Reader" filter, the video and sound
// opens, the frame fetch by time, the sound read, seeking, rewinding and closing.
#include "media/input/media_reader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>

#include "platform/graph/format_blocks.h"
#include "qelutil.h"
#include "util/aligned_alloc.h"
#include "util/checked_size.h"

using namespace dshow;

namespace {

using u128 = unsigned __int128;

// ReferenceTime counts 100-ns units, 10,000,000 to the second.
constexpr ReferenceTime kUnitsPerSecond = 10'000'000;
// A sample that starts this much after the requested time (0.5 ms) still counts as at it.
constexpr ReferenceTime kFrameTolerance = 5000;
// Connections followed upstream in search of an MPEG type; graphs are far shallower.
constexpr int kMaxUpstreamSteps = 16;

void Check(HResult hr) {
  // Each open catches the HRChecker this throws and then stops the graph it was building.
  if (Failed(hr)) throw HRChecker{hr};
}

void InitializeOnce() {
  static std::once_flag once;
  // std::call_once runs Initialize once, even when opens race on several threads.
  std::call_once(once, [] { Initialize(); });
}

template <typename T>
T* NewBlock() {
  void* memory = AlignedAlloc(sizeof(T));
  // The object is value-initialised in aligned memory, and nullptr comes back when the allocation
  // fails. DeleteBlock pairs with this and accepts null.
  return memory ? new (memory) T{} : nullptr;
}
template <typename T>
void DeleteBlock(T* block) {
  if (!block) return;
  block->~T();
  AlignedFree(block);
}

uint32_t Clamp32(u128 v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

uint64_t FileSizeOf(const char* name) {
  QELFile* f = QELFileOpen(4096, name, 250);
  if (!f) return 0;
  const uint64_t size = QELFileSize(f);
  QELFileClose(f);
  // A reported size of ~0 and a failed open both give 0.
  return size == ~0ull ? 0 : size;
}

bool SameGeometry(const MediaReaderFrameFormat& a, const MediaReaderFrameFormat& b) {
  // Only size and depth must match the open. Pitch, alpha and palette may change and are taken
  // from the new format.
  return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

// The next sample, with a change of type followed where it can be: a frame of another size
// or depth than the open's cannot be, and ends the stream as the reader sees it.
void TakeVideoSample(MediaReaderVideo* v) {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool changed = false;
  ReferenceTime start = 0, stop = 0;
  // Once the stream is broken, no sample is asked for: data stays null until a repositioning
  // clears the flag.
  if (!v->stream_broken) Check(v->pull->GetNextSample(&data, &length, &changed, &start, &stop));
  if (data && changed) {
    MediaType type;
    MediaReaderFrameFormat format;
    if (Failed(v->pull->GetConnectionMediaType(&type)) || !MediaReaderDescribeFrame(type, &format) ||
        !SameGeometry(format, v->opened)) {
      v->stream_broken = true;
      data = nullptr;
      length = 0;
      start = stop = 0;
    } else {
      v->current = format;
    }
  }
  v->sample_data = data;
  v->sample_length = length;
  v->sample_start = start;
  v->sample_stop = stop;
}

void EnsureFrameCapacity(MediaReaderVideo* v, uint64_t bytes) {
  if (v->frame_capacity >= bytes) return;
  // The buffer only grows, and its old contents are not kept, because every caller rewrites the
  // whole frame.
  auto* block = static_cast<uint8_t*>(AlignedAlloc(size_t(bytes)));
  if (!block) throw HRChecker{kErrorOutOfMemory};
  AlignedFree(v->frame_copy);
  v->frame_copy = block;
  v->frame_capacity = bytes;
}

// The current sample into the frame copy, bottom row first; what the sample lacks is
// cleared.
void CopyFrame(MediaReaderVideo* v) {
  const MediaReaderFrameFormat& d = v->delivered;
  // Trace of the row flip: with height 3 and top_down set, sample row 0 goes to row 2 of the copy.
  // Rows that lie beyond the sample's length are zero-filled.
  const uint64_t bytes = uint64_t(d.pitch) * d.height;
  EnsureFrameCapacity(v, bytes);
  const uint64_t have = std::min<uint64_t>(v->sample_length, bytes);
  if (!d.top_down) {
    std::memcpy(v->frame_copy, v->sample_data, size_t(have));
    std::memset(v->frame_copy + have, 0, size_t(bytes - have));
    return;
  }
  for (uint32_t r = 0; r < d.height; ++r) {
    const uint64_t from = uint64_t(r) * d.pitch;
    uint8_t* to = v->frame_copy + uint64_t(d.height - 1 - r) * d.pitch;
    const uint64_t n = have > from ? std::min<uint64_t>(d.pitch, have - from) : 0;
    std::memcpy(to, v->sample_data + from, size_t(n));
    std::memset(to + n, 0, size_t(d.pitch - n));
  }
}

void TakeAudioSample(MediaReaderAudio* a) {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool changed = false;
  // The sample's times go straight into sample_start and sample_stop.
  Check(a->pull->GetNextSample(&data, &length, &changed, &a->sample_start, &a->sample_stop));
  a->sample_data = data;
  a->sample_length = length;
  a->unread = nullptr;
  a->unread_bytes = 0;
  // A null sample marks the end of the stream. end_of_data then stops MediaReaderReadAudio from
  // asking for more.
  if (!data) {
    a->end_of_data = true;
    return;
  }
  if (changed) {
    // The caller goes on in the format of the open: sound in another one ends here.
    MediaType type;
    WaveFormat w;
    if (Failed(a->pull->GetConnectionMediaType(&type)) || !ReadWaveFormat(type.format, &w) ||
        w.samples_per_second != a->rate || w.bits_per_sample != a->bits || w.channels != a->channels) {
      a->end_of_data = true;
      return;
    }
  }
  a->unread = data;
  a->unread_bytes = length;
}

bool UsableSound(const WaveFormat& w) {
  // Only 8- and 16-bit sound with a nonzero channel count and rate is taken.
  return (w.bits_per_sample == 8 || w.bits_per_sample == 16) && w.channels > 0 && w.samples_per_second > 0;
}

}  // namespace

// --- Pieces without a graph ----------------------------------------------------------------

bool MediaReaderDescribeFrame(const MediaType& type, MediaReaderFrameFormat* f) {
  VideoInfo info;
  if (type.format_type != kFormatVideoInfo || !ReadVideoInfo(type.format, &info)) return false;
  const BitmapHeader& b = info.bitmap;
  const uint32_t bits = b.bit_count;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // A negative height marks a top-down frame, and its magnitude is the row count.
  if (b.width <= 0 || b.height == 0) return false;
  const uint64_t width = uint64_t(b.width);
  const uint64_t height = b.height < 0 ? uint64_t(-int64_t(b.height)) : uint64_t(b.height);
  // Whole rows in 32-bit words, also where a row of 1 or 4 bits ends inside a byte.
  const uint64_t row = (bits * width + 31) / 32 * 4;
  // The pitch comes from size_image when that implies wider rows. A size_image of 0 leaves the
  // computed row.
  uint64_t pitch = b.size_image / height;
  if (pitch < row) pitch = row;
  uint64_t bytes;
  // A frame whose byte count overflows or exceeds kMaxBlockBytes is refused.
  if (!checked_mul(pitch, height, &bytes) || bytes > kMaxBlockBytes) return false;
  *f = MediaReaderFrameFormat{};
  f->width = uint32_t(width);
  f->height = uint32_t(height);
  f->pitch = uint32_t(pitch);
  f->bits = bits;
  f->alpha = type.subtype == kSubtypeArgb32 ? 1 : 0;
  f->top_down = b.height < 0;
  // The colour table after the header, as far as the block holds it.
  const size_t held = type.format.size() > kVideoInfoBytes ? (type.format.size() - kVideoInfoBytes) / 4 : 0;
  const uint64_t listed = b.colours_used ? b.colours_used : (bits <= 8 ? 1u << bits : 0);
  // colours_used, or 2^bits when it is 0, is capped both by the 256 palette entries and by the
  // entries the block really holds.
  const size_t entries = size_t(std::min<uint64_t>({listed, 256, held}));
  if (entries > 0) {
    std::memcpy(f->palette, type.format.data() + kVideoInfoBytes, entries * 4);
  } else if (bits <= 8) {
    const uint32_t count = 1u << bits;
    for (uint32_t i = 0; i < count; ++i) {
      // Without a table, depths up to 8 bits get a grey ramp: 1 bit gives 0 and 255, and 4 bits
      // gives steps of 17.
      const auto grey = uint8_t(i * 255 / (count - 1));
      f->palette[i * 4] = f->palette[i * 4 + 1] = f->palette[i * 4 + 2] = grey;
    }
  }
  return true;
}

void MediaReaderMpegRate(uint32_t code, uint32_t* numerator, uint32_t* denominator) {
  // The code indexes the rows. Code 0 and codes of 9 or more give 0/0, which
  // MediaReaderRateOfTypes replaces with 30000/1001.
  static constexpr uint32_t kTable[9][2] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                            {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  *numerator = code < 9 ? kTable[code][0] : 0;
  *denominator = code < 9 ? kTable[code][1] : 0;
}

void MediaReaderRateOfTypes(const MediaType* mpeg, const MediaType& connection, uint32_t* numerator,
                            uint32_t* denominator) {
  uint64_t n = 0, d = 0;
  if (mpeg) {
    const uint8_t* header;
    size_t size;
    // frame_rate_code: the low four bits of the sequence header's eighth byte.
    if (MpegSequenceHeader(mpeg->format_type, mpeg->format, &header, &size) && size >= 8) {
      uint32_t rn, rd;
      MediaReaderMpegRate(header[7] & 15u, &rn, &rd);
      n = rn;
      d = rd;
    } else {
      // With no readable sequence header, an MPEG stream gets 30000/1001.
      n = 30000;
      d = 1001;
    }
  } else {
    VideoInfo info;
    if (connection.format_type == kFormatVideoInfo && ReadVideoInfo(connection.format, &info) &&
        info.time_per_frame > 0) {
      // Trace: time_per_frame 400,000 gives 10,000,000/400,000, which is 25 frames per second,
      // kept unreduced while it fits in 32 bits.
      n = uint64_t(kUnitsPerSecond);
      d = uint64_t(info.time_per_frame);
      if (d > UINT32_MAX) {
        // Dividing by the gcd may bring a large denominator into 32 bits. If it does not, both
        // become 0 and the fallback below applies.
        const uint64_t g = std::gcd(n, d);
        n /= g;
        d /= g;
        if (d > UINT32_MAX) n = d = 0;
      }
    }
  }
  if (n == 0 || d == 0) {
    n = 30000;
    d = 1001;
  }
  *numerator = uint32_t(n);
  *denominator = uint32_t(d);
}

ReferenceTime MediaReaderFrameTime(uint64_t frame, uint32_t numerator, uint32_t denominator, ReferenceTime duration,
                                   uint32_t frame_count) {
  frame = std::min<uint64_t>(frame, UINT32_MAX);
  // Both in 10-ns units, rounded to 100 ns at the end.
  const u128 by_rate = numerator ? u128(frame) * denominator * 100'000'000u / numerator : 0;
  // When the duration and the frame count are known, the frame's proportional share of the
  // duration also counts. The later of the two times wins.
  const u128 by_share = frame_count && duration > 0 ? u128(uint64_t(duration)) * frame * 10 / frame_count : 0;
  const u128 t = (std::max(by_rate, by_share) + 5) / 10;
  return t > u128(kMaxTime) ? kMaxTime : ReferenceTime(t);
}

// --- Graph ---------------------------------------------------------------------------------

void MediaReaderBuildGraph(MediaReaderGraph* r, const char* name, const Guid& major, size_t count,
                           const MediaType* types) {
  Check(CreateFilterGraph(&r->graph));
  Check(CreateGraphBuilder(&r->builder));
  Check(r->builder->SetFiltergraph(r->graph));
  Check(r->graph->AddSourceFilter(name, "Source", &r->source));
  std::shared_ptr<MediaReaderFilter> filter;
  Check(MediaReaderCreateFilter(count, types, &filter));
  Check(r->graph->AddFilter(filter, "Media Reader"));
  r->pull = filter;
  Pin* pin = nullptr;
  // If the source has an output pin of the wanted major type, the stream is rendered by type.
  // Otherwise the builder picks the stream itself.
  const bool found = r->builder->FindPin(r->source.get(), PinDirection::kOutput, &major, true, 0, &pin) == kOk;
  Check(r->builder->RenderStream(found ? &major : nullptr, r->source.get(), filter.get()));
  // No reference clock: the graph runs as fast as the decoders deliver.
  Check(r->graph->SetSyncSource(nullptr));
  if (r->graph->IsFormatSupported(kTimeFormatMediaTime) == kOk) {
    Check(r->graph->SetTimeFormat(kTimeFormatMediaTime));
    // duration stays as it was when media time is not supported.
    Check(r->graph->GetDuration(&r->duration));
    r->media_time = true;
  } else {
    r->media_time = false;
  }
}

void MediaReaderRun(MediaReaderGraph* r) {
  FilterState state;
  Check(r->graph->Run());
  // The infinite wait returns only after the graph has finished changing state.
  Check(r->graph->GetState(plat::kInfinite, &state));
}

namespace {
// The current sample goes with the stopping request: nothing may read it after, also when a
// call below fails.
void ForgetSample(MediaReaderGraph* r) {
  r->sample_data = nullptr;
  r->sample_length = 0;
  r->sample_start = r->sample_stop = 0;
}
}  // namespace

void MediaReaderSeek(MediaReaderGraph* r, ReferenceTime time) {
  FilterState state;
  ForgetSample(r);
  // Seek pauses the graph for the move, while Rewind stops it. In both cases stopping is set
  // before the state change and cleared only after repositioning, just before running again.
  Check(r->pull->SetStopping(1));
  Check(r->graph->Pause());
  Check(r->graph->GetState(plat::kInfinite, &state));
  int64_t position = time;
  Check(r->graph->SetPositions(&position, FilterGraph::kAbsolutePositioning, nullptr, FilterGraph::kNoPositioning));
  Check(r->pull->SetStopping(0));
  MediaReaderRun(r);
}

void MediaReaderRewind(MediaReaderGraph* r) {
  FilterState state;
  ForgetSample(r);
  Check(r->pull->SetStopping(1));
  Check(r->graph->Stop());
  Check(r->graph->GetState(plat::kInfinite, &state));
  int64_t position = 0;
  Check(r->graph->SetPositions(&position, FilterGraph::kAbsolutePositioning, nullptr, FilterGraph::kNoPositioning));
  Check(r->pull->SetStopping(0));
  MediaReaderRun(r);
}

void MediaReaderStop(MediaReaderGraph* r) {
  // Null checks and ignored results let a graph that was only partly built, after a failed open,
  // still be torn down.
  if (r->pull) r->pull->SetStopping(1);
  if (r->graph) r->graph->Stop();
  MediaReaderDestroy(r);
}

void MediaReaderDestroy(MediaReaderGraph* r) {
  r->source.reset();
  r->pull.reset();
  r->graph.reset();
  r->builder.reset();
  r->sample_data = nullptr;
  r->sample_length = 0;
}

bool MediaReaderFindUpstreamType(Filter* filter, const Guid& major, const Guid& format_type, MediaType* type) {
  // Each step follows the peer of the first connected input pin, for at most kMaxUpstreamSteps
  // filters.
  for (int steps = 0; filter && steps < kMaxUpstreamSteps; ++steps) {
    Filter* next = nullptr;
    for (int i = 0; i < filter->PinCount(); ++i) {
      const Pin* pin = filter->GetPin(i);
      if (pin->direction() != PinDirection::kInput) continue;
      const Pin* peer = pin->ConnectedTo();
      MediaType t;
      if (!peer || Failed(pin->ConnectionMediaType(&t))) continue;
      if (t.major == major && t.format_type == format_type) {
        *type = std::move(t);
        return true;
      }
      if (!next) next = &peer->filter();
    }
    filter = next;
  }
  return false;
}

bool MediaReaderFindOutputPin(Filter* filter, const Guid& major) {
  for (int i = 0; filter && i < filter->PinCount(); ++i) {
    const Pin* pin = filter->GetPin(i);
    // Only an unconnected output pin counts, that is, a stream RenderStream did not connect to
    // this reader.
    if (pin->direction() != PinDirection::kOutput || pin->ConnectedTo()) continue;
    MediaType t;
    for (int k = 0; pin->GetMediaType(k, &t) == kOk; ++k)
      if (t.major == major) return true;
  }
  return false;
}

void MediaReaderFrameRate(MediaReaderVideo* v) {
  MediaType mpeg, connection;
  // The MPEG-1 format type is tried first, then MPEG-2. Either sequence header gives the rate.
  const bool found = MediaReaderFindUpstreamType(v->pull.get(), kMediaTypeVideo, kFormatMpegVideo, &mpeg) ||
                     MediaReaderFindUpstreamType(v->pull.get(), kMediaTypeVideo, kFormatMpeg2Video, &mpeg);
  Check(v->pull->GetConnectionMediaType(&connection));
  MediaReaderRateOfTypes(found ? &mpeg : nullptr, connection, &v->rate_numerator, &v->rate_denominator);
}

// --- Video ---------------------------------------------------------------------------------

bool MediaReaderOpenVideo(MediaReaderVideo* v, const char* name) {
  try {
    const std::vector<MediaType> types = MediaReaderVideoTypes();
    MediaReaderBuildGraph(v, name, kMediaTypeVideo, types.size(), types.data());
    MediaType type;
    Check(v->pull->GetConnectionMediaType(&type));
    if (!MediaReaderDescribeFrame(type, &v->current)) throw HRChecker{kErrorTypeNotAccepted};
    v->opened = v->delivered = v->current;
    int64_t frames = 0;
    // The frame count is read in frame units. The time format is then set back to media time for
    // the duration and for later seeks.
    if (v->graph->IsFormatSupported(kTimeFormatFrame) == kOk) {
      Check(v->graph->SetTimeFormat(kTimeFormatFrame));
      Check(v->graph->GetDuration(&frames));
    }
    if (v->graph->IsFormatSupported(kTimeFormatMediaTime) == kOk) {
      Check(v->graph->SetTimeFormat(kTimeFormatMediaTime));
      Check(v->graph->GetDuration(&v->duration));
    } else {
      // Without media time, the duration is taken as one second.
      v->duration = kUnitsPerSecond;
    }
    v->duration = std::max<ReferenceTime>(v->duration, 0);
    v->frame_count = frames > 0 ? Clamp32(u128(frames)) : 0;
    v->file_size = FileSizeOf(name);
    v->has_audio = MediaReaderFindOutputPin(v->source.get(), kMediaTypeAudio);
    MediaReaderFrameRate(v);
    if (v->frame_count == 0) {
      const u128 count =
          u128(uint64_t(v->duration)) * v->rate_numerator / (u128(v->rate_denominator) * uint64_t(kUnitsPerSecond));
      v->frame_count = std::max<uint32_t>(Clamp32(count), 1);
    }
    v->last_time = 0;
    MediaReaderRun(v);
    return true;
  } catch (const HRChecker&) {
  } catch (const std::bad_alloc&) {
  }
  // Reached only after a throw. Stopping releases whatever part of the graph had been built.
  MediaReaderStop(v);
  return false;
}

int32_t MediaReaderFetchFrame(MediaReaderVideo* v, ReferenceTime time) {
  int32_t result = 0;
  if (time < v->last_time) {
    // Without media time the stream can only start again from its beginning.
    if (time != 0 && v->media_time)
      MediaReaderSeek(v, time);
    else
      MediaReaderRewind(v);
    // Repositioning drops the held frame and clears a broken stream, so samples at the new
    // position are taken afresh.
    v->has_frame = false;
    v->stream_broken = false;
    // The first sample there, or none when the stream ended at once.
    TakeVideoSample(v);
  }
  v->last_time = time;
  // The request is capped at the duration, while last_time keeps the uncapped value for the
  // backward check.
  time = std::min(time, v->duration);
  for (;;) {
    // Trace with samples at 0, 400,000 and 800,000 and a request for 400,000: sample 0 is copied,
    // then sample 400,000 is copied, then sample 800,000 starts more than 5000 after the request
    // and stops the loop, so the copy holds sample 400,000.
    if (v->has_frame && v->sample_start > time && v->sample_start - time > kFrameTolerance) break;
    // current may have changed with the sample taken last, so delivered switches format just
    // before that sample is copied.
    v->delivered = v->current;
    if (v->sample_data) {
      CopyFrame(v);
      v->has_frame = true;
    }
    TakeVideoSample(v);
    if (!v->sample_data) {
      // kMaxTime makes every later request stop at the held frame instead of asking the ended
      // stream again.
      v->sample_start = kMaxTime;
      break;
    }
    // 1 means at least one further sample was taken, that is, the stream moved on during this
    // call.
    result = 1;
  }
  // The average bytes per frame, the file size divided by the frame count.
  v->frame_bytes = Clamp32(v->file_size / std::max<uint32_t>(v->frame_count, 1));
  return result;
}

GFileDirectShow* GFileDirectShowOpen(const char* name) {
  InitializeOnce();
  if (!name) return nullptr;
  auto* g = NewBlock<GFileDirectShow>();
  auto* v = NewBlock<MediaReaderVideo>();
  // Any failure frees both blocks. DeleteBlock skips the null ones, and a failed open has already
  // stopped its graph.
  if (!g || !v || !MediaReaderOpenVideo(v, name)) {
    DeleteBlock(v);
    DeleteBlock(g);
    return nullptr;
  }
  g->reader = v;
  g->width = v->delivered.width;
  g->height = v->delivered.height;
  g->pitch = v->delivered.pitch;
  g->bits = v->delivered.bits;
  g->has_alpha = v->delivered.alpha;
  // The palette points into the reader's delivered format, so it follows format changes and lives
  // as long as the reader.
  g->palette = v->delivered.palette;
  g->frame_count = v->frame_count;
  g->rate_numerator = v->rate_numerator;
  g->rate_denominator = v->rate_denominator;
  g->file_size_low = uint32_t(v->file_size);
  g->file_size_high = uint32_t(v->file_size >> 32);
  g->has_audio = v->has_audio ? 1 : 0;
  return g;
}

int32_t GFileDirectShowFrame(GFileDirectShow* g) {
  MediaReaderVideo* v = g->reader;
  // The time of the next frame comes from the count of frames fetched so far.
  const ReferenceTime time =
      MediaReaderFrameTime(g->frames_fetched, v->rate_numerator, v->rate_denominator, v->duration, v->frame_count);
  const int32_t result = MediaReaderFetchFrame(v, time);
  if (!v->has_frame) {
    // Nothing delivered since the open or the last repositioning: a cleared frame.
    const uint64_t bytes = uint64_t(v->delivered.pitch) * v->delivered.height;
    EnsureFrameCapacity(v, bytes);
    std::memset(v->frame_copy, 0, size_t(bytes));
  }
  g->frame = v->frame_copy;
  // The pitch is refreshed because a type change with the same geometry may deliver another pitch.
  g->pitch = v->delivered.pitch;
  ++g->frames_fetched;
  return result;
}

void GFileDirectShowClose(GFileDirectShow* g) {
  if (!g) return;
  if (MediaReaderVideo* v = g->reader) {
    MediaReaderStop(v);
    // The frame copy comes from AlignedAlloc in EnsureFrameCapacity and is freed here, after the
    // graph has stopped.
    AlignedFree(v->frame_copy);
    DeleteBlock(v);
  }
  DeleteBlock(g);
}

// --- Sound ---------------------------------------------------------------------------------

bool MediaReaderOpenAudio(MediaReaderAudio* a, const char* name) {
  try {
    const std::vector<MediaType> types = MediaReaderAudioTypes();
    MediaReaderBuildGraph(a, name, kMediaTypeAudio, types.size(), types.data());
    // Without a duration there is no length to deliver.
    if (!a->media_time) throw HRChecker{kErrorNotImplemented};
    MediaType type;
    WaveFormat w;
    Check(a->pull->GetConnectionMediaType(&type));
    if (!ReadWaveFormat(type.format, &w) || !UsableSound(w)) throw HRChecker{kErrorTypeNotAccepted};
    a->rate = w.samples_per_second;
    a->bits = w.bits_per_sample;
    a->channels = w.channels;
    // A negative duration counts as 0, so total_bytes is 0.
    const uint64_t duration = a->duration > 0 ? uint64_t(a->duration) : 0;
    // Trace: 2 channels, 16 bits, 44,100 Hz for 10,000,000 units (1 s) gives 2 * 16 * 44,100 *
    // 10,000,000 / 80,000,000 = 176,400 bytes.
    const u128 total = u128(a->channels) * a->bits * a->rate * duration / 80'000'000u;
    a->total_bytes = a->bytes_left = total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
    a->end_of_data = false;
    MediaReaderRun(a);
    return true;
  } catch (const HRChecker&) {
  } catch (const std::bad_alloc&) {
  }
  MediaReaderStop(a);
  return false;
}

uint32_t MediaReaderReadAudio(MediaReaderAudio* a, uint8_t* buffer, uint32_t bytes) {
  if (!buffer) return 0;
  // Requests are capped at bytes_left, so the reader delivers exactly total_bytes in all and then
  // returns 0.
  bytes = uint32_t(std::min<uint64_t>(bytes, a->bytes_left));
  uint32_t done = 0;
  while (done < bytes && !a->end_of_data) {
    if (a->unread_bytes == 0) {
      TakeAudioSample(a);
      continue;
    }
    const uint32_t n = std::min(a->unread_bytes, bytes - done);
    std::memcpy(buffer + done, a->unread, n);
    a->unread += n;
    a->unread_bytes -= n;
    done += n;
  }
  // Past the end: silence (8-bit samples are unsigned around 128).
  std::memset(buffer + done, a->bits == 8 ? 0x80 : 0, bytes - done);
  // Padding counts as delivered, so the length stays total_bytes whatever the decoder produced.
  a->bytes_left -= bytes;
  return bytes;
}

SFileDirectShow* SFileDirectShowOpen(const char* name, int32_t) {
  InitializeOnce();
  if (!name) return nullptr;
  auto* s = NewBlock<SFileDirectShow>();
  auto* a = NewBlock<MediaReaderAudio>();
  if (!s || !a || !MediaReaderOpenAudio(a, name)) {
    DeleteBlock(a);
    DeleteBlock(s);
    return nullptr;
  }
  s->reader = a;
  s->rate = a->rate;
  s->bits = a->bits;
  s->channels = a->channels;
  s->total_bytes = a->total_bytes;
  return s;
}

uint32_t SFileDirectShowRead(SFileDirectShow* s, void* buffer, uint32_t bytes) {
  return MediaReaderReadAudio(s->reader, static_cast<uint8_t*>(buffer), bytes);
}

void SFileDirectShowRewind(SFileDirectShow* s) {
  MediaReaderAudio* a = s->reader;
  // Leftover bytes from before the rewind are dropped, so the first read after it takes a fresh
  // sample.
  a->unread = nullptr;
  a->unread_bytes = 0;
  MediaReaderRewind(a);
  // The byte count starts over at total_bytes, and the end flag is cleared so reading resumes.
  a->bytes_left = a->total_bytes;
  a->end_of_data = false;
}

void SFileDirectShowClose(SFileDirectShow* s) {
  if (!s) return;
  if (MediaReaderAudio* a = s->reader) {
    MediaReaderStop(a);
    DeleteBlock(a);
  }
  DeleteBlock(s);
}
