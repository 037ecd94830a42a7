// Arbitrary bytes as the answers of a movie service: the connection's, a movie's tracks, time
// scale, duration, box, interesting times and pictures, the sound descriptions, the exported
// chunks' headers and errors; then the picture and the sound reader are opened on it and
// driven by the remaining bytes. Every frame must land inside the reader's buffer, every sound
// call must deliver no more than was asked, and every open must either fail or stand on its
// own with nothing left alive after the close.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelutil.h"
#include "testing/fake_quicktime.h"
#include "util/byte_order.h"

namespace {

using testing_support::FakeMovie;
using testing_support::FakeMovieService;
using testing_support::FakeTrack;

struct Reader {
  ByteCursor cursor;
  uint8_t u8() {
    uint8_t v = 0;
    cursor.u8(&v);
    return v;
  }
  uint16_t u16() {
    uint16_t v = 0;
    cursor.le16(&v);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    cursor.le32(&v);
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
};

void Script(Reader& in, FakeMovieService* service, FakeMovie* movie) {
  const uint8_t flags = in.u8();
  service->initialise_error = flags & 1 ? -1 : 0;
  service->enter_error = flags & 2 ? -2 : 0;
  service->has_exporter = !(flags & 4);
  service->exporter_refuses_format = flags & 8;
  movie->refuse_frame_buffer = flags & 16;
  movie->time_scale = in.i32();
  movie->duration = in.i32();
  // A movie of at most a minute of chunks, so that one sound read stays short.
  if (movie->time_scale > 0 && movie->duration > 0 && movie->duration / 64 > movie->time_scale)
    movie->duration = movie->time_scale * 64;
  movie->box.left = in.i32();
  movie->box.top = in.i32();
  movie->box.right = int32_t(int64_t(movie->box.left) + in.u8() % 80 - 8);
  movie->box.bottom = int32_t(int64_t(movie->box.top) + in.u8() % 80 - 8);
  movie->surface_offset = int8_t(in.u8());
  movie->surface_row_extra = int8_t(in.u8());
  movie->data_bytes_per_unit = in.u32();
  for (uint8_t n = in.u8() % 6; n; --n) {
    FakeTrack t;
    const uint8_t kind = in.u8();
    t.characteristic = kind & 1 ? qt::Characteristic::kAudible : qt::Characteristic::kVisual;
    t.video_media = kind & 2;
    t.enabled = !(kind & 4);
    t.has_sound_format = !(kind & 8);
    t.sample_count = in.u32();
    t.depth = in.u8();
    t.sound.channels = in.u8() % 9;
    t.sound.bits = in.u8() % 33;
    t.sound.rate_fixed = in.u32();
    movie->tracks.push_back(t);
  }
  for (uint8_t n = in.u8() % 17; n; --n) movie->interesting_times.push_back(in.i32());
  for (uint8_t n = in.u8() % 9; n; --n) movie->frames.push_back({in.i32(), in.u32(), {}});
  movie->header_kind = qt::SoundHeaderKind(in.u8() % 3);
  movie->header_bytes = in.u8();
  movie->compressed_frame_bytes = in.u16();
  movie->header_overstates = int16_t(in.u16());
  for (uint8_t n = in.u8() % 9; n; --n) service->export_errors.push_back(in.i32());
  movie->pcm.resize(in.u16());
  for (uint8_t& b : movie->pcm) b = in.u8();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{ByteCursor(data, size)};
  FakeMovieService service;
  FakeMovie movie;
  Script(in, &service, &movie);
  service.movies["/fuzz/movie.mov"] = movie;
  qt::MovieService* previous = qt::SetMovieServiceForTesting(&service);
  QELQTShutdown();

  const uint32_t rate_numerator = in.u32(), rate_denominator = in.u32(), track = in.u8();
  if (QTFile* pictures = QTFileOpen("/fuzz/movie.mov", rate_numerator, rate_denominator, nullptr)) {
    if (pictures->bits != 32 || !pictures->frame_count || !pictures->rate_denominator ||
        pictures->pitch < uint64_t(pictures->width) * 4)
      __builtin_trap();
    for (uint8_t n = in.u8() % 24; n; --n) {
      if (in.u8() & 1) QTFileGoto(pictures, in.u32() % (pictures->frame_count + 4));
      QTFileGet(pictures);
    }
    for (const std::string& call : service.calls)
      if (call == "DrawAt outside the buffer" || call == "DrawAt unattached") __builtin_trap();
    QTFileClose(pictures);
  }
  if (QTSFile* sound = QTSFileOpen("/fuzz/movie.mov", track, nullptr)) {
    if (!sound->block_size || sound->total_bytes % sound->block_size) __builtin_trap();
    std::vector<uint8_t> buffer;
    for (uint8_t n = in.u8() % 24; n; --n) {
      if (in.u8() & 1) QTSFileGoto(sound, in.u32() % 100000);
      buffer.assign(in.u16() % 20000, 0);
      if (QTSFileGet(sound, buffer.data(), uint32_t(buffer.size())) > buffer.size()) __builtin_trap();
    }
    QTSFileClose(sound);
  }
  QELQTShutdown();
  qt::SetMovieServiceForTesting(previous);
  if (service.live_movies || service.live_exporters || service.attached_buffers) __builtin_trap();
  return 0;
}
