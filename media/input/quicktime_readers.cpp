// The QuickTime readers: pictures of a movie frame by frame in time order, and the sound of
// one of its sound tracks exported in chunks of a second, both on the movie service of
// platform/media/quicktime.h. The connection to the service is made once per process.
#include "media/input/quicktime_readers.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/media/quicktime.h"
#include "util/aligned_alloc.h"
#include "util/checked_size.h"
#include "util/fraction.h"
#include "util/text_routines.h"

namespace {

constexpr uint32_t kWarningBox = 4;

constexpr const char* kBadFileNameText =
    "QuickTime couldn't open this file, probably because it was a\nlong filename or used unusual "
    "characters.\n\nYou might have to rename or move this file if you want QT\nto read it.\n\nYes, this is "
    "ridiculous.";
constexpr const char* kNoExporterText =
    "QuickTime was not installed with authoring support!\n\nThis means you can't export the audio in your "
    "movies.\n\nPlease redownload and reinstall QuickTime and choose\nthe Full installation (or the Custom "
    "installation with\nauthoring support).";
constexpr const char* kExportFailedFormat =
    "QuickTime was not able to decompress the audio track (error %i)!\n\nThis means either the full version "
    "of QuickTime isn't installed,\nor your input file uses an obscure or broken audio codec.\n\nIn either "
    "case, this means you can't export the audio in your movies.\n\nPlease try redownloading and "
    "reinstalling QuickTime and choose\nthe Full installation (sometimes uninstalling first helps).";

// The rate a movie without a frame rate of its own is given when the caller names none.
constexpr uint32_t kDefaultRateNumerator = 15, kDefaultRateDenominator = 1;
// The rate of a movie whose picture may change at any time.
constexpr uint64_t kNtscRateNumerator = 30000, kNtscRateDenominator = 1001;
// Frame counts stay positive as signed numbers, for the callers that count frames so.
constexpr uint64_t kMaxFrameCount = 0x7FFFFFFF;
// Room for the header the service writes before the samples of a chunk.
constexpr uint64_t kExportHeaderRoom = 64;
// What QTSFileGet gives when no sound is left.
constexpr uint32_t kSilenceBytes = 16;

// --- The connection ----------------------------------------------------------------------------

enum class Connection { kNotStarted, kRunning, kFailed };

struct ConnectionState {
  std::mutex lock;
  Connection state = Connection::kNotStarted;
};

ConnectionState& TheConnection() {
  static ConnectionState connection;
  return connection;
}

// True once the connection runs; a start that failed is not tried again until a shutdown.
bool OpenConnection() {
  ConnectionState& c = TheConnection();
  std::lock_guard<std::mutex> hold(c.lock);
  if (c.state == Connection::kRunning) return true;
  if (c.state == Connection::kFailed) return false;
  qt::MovieService& service = qt::CurrentMovieService();
  c.state = Connection::kFailed;
  if (service.Initialise() == qt::kNoError) {
    if (service.EnterMovieToolbox() == qt::kNoError)
      c.state = Connection::kRunning;
    else
      service.Terminate();
  }
  return c.state == Connection::kRunning;
}

void Report(StatusCallback callback, const char* text, uint32_t type) {
  if (callback) callback(text, type);
}

// The movie of the named file, by its full path; a name the service cannot take is reported to
// `bad_name_callback` when there is one.
std::unique_ptr<qt::Movie> OpenMovie(const char* name, StatusCallback bad_name_callback) {
  char path[text::kMaxPath];
  if (!name || !text::CopyBounded(path, sizeof path, name)) return nullptr;
  ExpandFileName(path);
  std::unique_ptr<qt::Movie> movie;
  const int32_t error = qt::CurrentMovieService().OpenMovie(path, &movie);
  if (error == qt::kBadFileName) Report(bad_name_callback, kBadFileNameText, kWarningBox);
  if (error != qt::kNoError) return nullptr;
  return movie;
}

struct AlignedDelete {
  void operator()(void* block) const { AlignedFree(block); }
};
using AlignedBlock = std::unique_ptr<uint8_t, AlignedDelete>;

// --- The picture reader ------------------------------------------------------------------------

struct QTFileRecord {
  QTFile shown;
  qt::Movie* movie;
  qt::Track* visual_track;
  uint32_t attached;  // the frame buffer is attached to the movie
  int32_t duration;
  int32_t current_time;
  uint32_t next_frame;
  uint8_t* frame_buffer;
};
static_assert(offsetof(QTFileRecord, shown) == 0);

QTFileRecord* Record(QTFile* reader) { return reinterpret_cast<QTFileRecord*>(reader); }

// The frames of a movie whose visual track is not video media, from its time: at the caller's
// rate when its picture never changes on its own, at the NTSC rate when it may change at any
// time, else the track's sample count.
uint64_t FramesFromTime(qt::Movie& movie, uint64_t sample_count, uint64_t duration, uint64_t time_scale,
                        uint32_t rate_numerator, uint32_t rate_denominator) {
  const int32_t first = movie.NextInterestingTime(0);
  if (first == qt::kNoTime) {
    if (!rate_numerator || !rate_denominator) {
      rate_numerator = kDefaultRateNumerator;
      rate_denominator = kDefaultRateDenominator;
    }
    return duration * rate_numerator / (time_scale * rate_denominator);
  }
  if (first == 1) return duration * kNtscRateNumerator / (time_scale * kNtscRateDenominator);
  return sample_count;
}

// Detaches the frame buffer unless the open got through.
struct AttachGuard {
  qt::Movie* movie = nullptr;
  ~AttachGuard() {
    if (movie) movie->DetachFrameBuffer();
  }
};

// Where the service says it draws must lie within the buffer given to it.
bool SurfaceFits(const qt::FrameSurface& surface, const uint8_t* buffer, uint64_t buffer_bytes, uint64_t width,
                 uint64_t height) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(surface.pixels), base = reinterpret_cast<uintptr_t>(buffer);
  if (at < base || surface.row_bytes < width * 4 || surface.row_bytes > UINT32_MAX) return false;
  uint64_t end;
  return checked_mul(surface.row_bytes, height - 1, &end) && checked_add(end, width * 4, &end) &&
         checked_add(end, at - base, &end) && end <= buffer_bytes;
}

// --- The sound reader --------------------------------------------------------------------------

struct QTSFileRecord {
  QTSFile shown;
  qt::Movie* movie;
  int32_t export_start;  // time units
  qt::Track* sound_track;
  qt::SoundExporter* exporter;
  uint8_t* export_buffer;
  uint64_t export_capacity;
  uint64_t position;  // of the unread bytes in the export buffer
  uint32_t unread;
  int32_t time_scale;
  int32_t duration;
  int32_t duration_left;
};
static_assert(offsetof(QTSFileRecord, shown) == 0);

QTSFileRecord* Record(QTSFile* reader) { return reinterpret_cast<QTSFileRecord*>(reader); }

// Exports the next second (or what is left) of sound into the export buffer; the service's
// error, with nothing moved on, when it fails. The export moves on by the time it covered.
int32_t ExportChunk(QTSFileRecord* r) {
  r->position = 0;
  r->unread = 0;
  const int32_t range = std::min(r->duration_left, r->time_scale);
  qt::ExportedSound sound;
  const int32_t error = r->exporter->Export(*r->movie, *r->sound_track, r->export_start, range, r->export_buffer,
                                            r->export_capacity, &sound);
  if (error != qt::kNoError) return error;
  uint64_t bytes = 0;
  switch (sound.kind) {
    case qt::SoundHeaderKind::kStandard: bytes = sound.length; break;
    case qt::SoundHeaderKind::kExtended: bytes = uint64_t(sound.frame_count) * r->shown.block_size; break;
    case qt::SoundHeaderKind::kCompressed: bytes = uint64_t(sound.frame_count) * sound.bytes_per_frame; break;
  }
  // A header never makes the reader take bytes the export did not write.
  const uint64_t written = std::min(sound.written, r->export_capacity);
  const uint64_t offset = std::min(sound.samples_offset, written);
  r->position = offset;
  r->unread = uint32_t(std::min(bytes, written - offset));
  r->export_start += range;
  r->duration_left -= range;
  return qt::kNoError;
}

struct SoundReaderClose {
  void operator()(QTSFile* reader) const { QTSFileClose(reader); }
};

}  // namespace

extern "C" int32_t QELQTShutdown(void) {
  ConnectionState& c = TheConnection();
  std::lock_guard<std::mutex> hold(c.lock);
  int32_t answer = 0;
  if (c.state == Connection::kRunning) {
    qt::MovieService& service = qt::CurrentMovieService();
    service.LeaveMovieToolbox();
    answer = service.Terminate();
  }
  c.state = Connection::kNotStarted;
  return answer;
}

extern "C" QTFile* QTFileOpen(const char* name, uint32_t rate_numerator, uint32_t rate_denominator,
                              StatusCallback callback) {
  if (!OpenConnection()) return nullptr;
  std::unique_ptr<qt::Movie> movie = OpenMovie(name, callback);
  if (!movie) return nullptr;
  qt::Track* visual = movie->FindTrack(qt::Characteristic::kVisual, 1);
  if (!visual) return nullptr;
  const uint32_t has_alpha = visual->PictureDepth() == 32;
  const int32_t time_scale = movie->TimeScale(), duration = movie->Duration();
  if (time_scale <= 0 || duration <= 0) return nullptr;
  uint64_t frames = visual->SampleCount();
  if (!movie->FindVideoTrack(false))
    frames = FramesFromTime(*movie, frames, uint64_t(duration), uint64_t(time_scale), rate_numerator, rate_denominator);
  if (!frames) return nullptr;
  frames = std::min(frames, kMaxFrameCount);
  uint32_t rate_num, rate_den;
  fraction::FitTo32(uint64_t(time_scale) * frames, uint64_t(duration), &rate_num, &rate_den);

  const qt::MovieBox box = movie->Box();
  const int64_t width = int64_t(box.right) - box.left, height = int64_t(box.bottom) - box.top;
  if (width <= 0 || height <= 0) return nullptr;
  const uint64_t pitch = (uint64_t(width) * 32 / 8 + 3) & ~uint64_t(3);
  uint64_t buffer_bytes;
  if (!checked_mul(pitch, uint64_t(height), &buffer_bytes) || buffer_bytes > kMaxBlockBytes) return nullptr;
  AlignedBlock buffer(static_cast<uint8_t*>(AlignedAlloc(buffer_bytes)));
  if (!buffer) return nullptr;
  movie->SetBox({0, 0, int32_t(width), int32_t(height)});
  qt::FrameSurface surface;
  if (!movie->AttachFrameBuffer(buffer.get(), uint32_t(width), uint32_t(height), pitch, &surface)) return nullptr;
  AttachGuard attached{movie.get()};
  movie->SetHighQuality();
  if (!SurfaceFits(surface, buffer.get(), buffer_bytes, uint64_t(width), uint64_t(height))) return nullptr;
  const uint32_t has_sound = movie->FindTrack(qt::Characteristic::kAudible, 1) != nullptr;

  auto* r = static_cast<QTFileRecord*>(AlignedAlloc(sizeof(QTFileRecord)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->shown.width = uint32_t(width);
  r->shown.height = uint32_t(height);
  r->shown.pitch = uint32_t(surface.row_bytes);
  r->shown.bits = 32;
  r->shown.frame_count = uint32_t(frames);
  r->shown.rate_numerator = rate_num;
  r->shown.rate_denominator = rate_den;
  r->shown.has_sound = has_sound;
  r->shown.has_alpha = has_alpha;
  r->shown.pixels = surface.pixels;
  r->visual_track = visual;
  r->attached = 1;
  r->duration = duration;
  r->movie = movie.release();
  r->frame_buffer = buffer.release();
  attached.movie = nullptr;
  return &r->shown;
}

extern "C" uint32_t QTFileGet(QTFile* reader) {
  QTFileRecord* r = Record(reader);
  qt::CurrentMovieService().Pump();
  qt::Movie& movie = *r->movie;
  const uint32_t frames = r->shown.frame_count;
  const uint64_t target = uint64_t(r->next_frame) * uint64_t(r->duration) / frames;
  // Steps through every time the picture changes up to the frame's time; a movie that tells
  // of no later change stays at the time it is at.
  bool stepped = false;
  int32_t next = movie.NextInterestingTime(r->current_time);
  while (next > r->current_time && target >= uint64_t(next)) {
    r->current_time = next;
    movie.DrawAt(r->current_time);
    stepped = true;
    next = movie.NextInterestingTime(r->current_time);
  }
  if (!stepped) movie.DrawAt(r->current_time);
  r->shown.source_frame_bytes = movie.DataSize(r->current_time, int32_t(uint32_t(r->duration) / frames));
  ++r->next_frame;
  return 0;
}

extern "C" void QTFileGoto(QTFile* reader, uint32_t frame) {
  QTFileRecord* r = Record(reader);
  r->next_frame = frame;
  r->current_time = 0;
}

extern "C" void QTFileClose(QTFile* reader) {
  if (!reader) return;
  QTFileRecord* r = Record(reader);
  if (r->attached) r->movie->DetachFrameBuffer();
  delete r->movie;
  AlignedFree(r->frame_buffer);
  std::memset(r, 0, sizeof *r);
  AlignedFree(r);
}

extern "C" QTSFile* QTSFileOpen(const char* name, uint32_t track, StatusCallback callback) {
  if (!OpenConnection()) return nullptr;
  std::unique_ptr<qt::Movie> movie = OpenMovie(name, nullptr);
  if (!movie) return nullptr;
  const int32_t time_scale = movie->TimeScale(), duration = movie->Duration();
  if (time_scale <= 0 || duration <= 0) return nullptr;
  uint64_t video_frames = 0;
  if (qt::Track* video = movie->FindVideoTrack(true)) video_frames = video->SampleCount();
  uint32_t rate_num, rate_den;
  fraction::FitTo32(video_frames * uint64_t(time_scale), uint64_t(duration), &rate_num, &rate_den);

  qt::Track* sound = movie->FindTrack(qt::Characteristic::kAudible, std::max(track, 1u));
  if (!sound) return nullptr;
  qt::SoundFormat format;
  if (!sound->GetSoundFormat(&format)) return nullptr;
  // Whole bytes per sample and a rate, or there is no sound to read.
  const uint32_t rate = format.rate_fixed >> 16;
  if (!format.channels || !format.bits || format.bits % 8 || !rate) return nullptr;
  const uint64_t block = uint64_t(format.channels) * (format.bits / 8);
  uint64_t total, capacity;
  if (block > UINT32_MAX || !checked_mul(block, uint64_t(rate) * 2, &capacity) ||
      !checked_add(capacity, kExportHeaderRoom, &capacity) || capacity > kMaxBlockBytes)
    return nullptr;
  total = std::min<uint64_t>(uint64_t(sound->SampleCount()) * block, UINT32_MAX / block * block);
  AlignedBlock buffer(static_cast<uint8_t*>(AlignedAlloc(capacity)));
  if (!buffer) return nullptr;

  std::unique_ptr<qt::SoundExporter> exporter = qt::CurrentMovieService().OpenSoundExporter();
  if (!exporter) {
    Report(callback, kNoExporterText, kWarningBox);
    return nullptr;
  }
  if (!exporter->SetOutputFormat({format.channels, format.bits, rate << 16})) return nullptr;

  auto* r = static_cast<QTSFileRecord*>(AlignedAlloc(sizeof(QTSFileRecord)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->shown.rate = rate;
  r->shown.bits = format.bits;
  r->shown.channels = format.channels;
  r->shown.total_bytes = uint32_t(total);
  r->shown.rate_numerator = rate_num;
  r->shown.rate_denominator = rate_den;
  r->shown.block_size = uint32_t(block);
  r->sound_track = sound;
  r->time_scale = time_scale;
  r->duration = duration;
  r->duration_left = duration;
  r->export_capacity = capacity;
  r->export_buffer = buffer.release();
  r->exporter = exporter.release();
  r->movie = movie.release();
  std::unique_ptr<QTSFile, SoundReaderClose> reader(&r->shown);

  // A first chunk shows whether the sound can be exported at all.
  if (const int32_t error = ExportChunk(r); error != qt::kNoError) {
    char message[768];
    std::snprintf(message, sizeof message, kExportFailedFormat, int(error));
    Report(callback, message, kWarningBox);
    return nullptr;
  }
  return reader.release();
}

extern "C" uint32_t QTSFileGet(QTSFile* reader, void* buffer, uint32_t bytes) {
  QTSFileRecord* r = Record(reader);
  qt::CurrentMovieService().Pump();
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  for (;;) {
    const uint32_t take = std::min(r->unread, bytes - copied);
    if (take) std::memcpy(out + copied, r->export_buffer + r->position, take);
    r->position += take;
    r->unread -= take;
    copied += take;
    if (copied == bytes || r->duration_left <= 0 || ExportChunk(r) != qt::kNoError) break;
  }
  if (copied) return copied;
  const uint32_t silence = std::min(bytes, kSilenceBytes);
  if (silence) std::memset(out, r->shown.bits == 8 ? 128 : 0, silence);
  return silence;
}

extern "C" void QTSFileGoto(QTSFile* reader, uint32_t milliseconds) {
  QTSFileRecord* r = Record(reader);
  const uint64_t start = std::min(uint64_t(milliseconds) * uint64_t(r->time_scale) / 1000, uint64_t(r->duration));
  r->export_start = int32_t(start);
  r->position = 0;
  r->unread = 0;
  r->duration_left = r->duration - r->export_start;
}

extern "C" void QTSFileClose(QTSFile* reader) {
  if (!reader) return;
  QTSFileRecord* r = Record(reader);
  delete r->exporter;
  AlignedFree(r->export_buffer);
  delete r->movie;
  std::memset(r, 0, sizeof *r);
  AlignedFree(r);
}
