/*
 * Implements the scripted movie service. OpenMovie builds a FakeMovieImpl from a copy of the
 * FakeMovie stored under the path, and that movie wraps each FakeTrack in a FakeTrackImpl.
 * OpenSoundExporter makes a FakeExporterImpl bound to the same service. Movies and exporters keep
 * a raw pointer back to the service, log each call into its `calls`, and keep `live_movies`,
 * `live_exporters` and `attached_buffers` in step from their constructors and destructors, so the
 * service must outlive everything it hands out. Export reads the movie's script through the
 * concrete type, so it needs a movie opened by this service.
 */
#include "testing/fake_quicktime.h"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

// The fake's answer to a path it does not know (file not found).
constexpr int32_t kUnknownPath = -43;
// Its answer to an export that does not fit the caller's buffer (out of memory).
constexpr int32_t kExportTooLarge = -108;

// Joins a name and its numbers with single spaces, e.g. Line("SetBox", {0, 0, 4, 2}) gives "SetBox
// 0 0 4 2", the form every logged call takes.
std::string Line(const char* name, std::initializer_list<int64_t> values) {
  std::string s = name;
  for (int64_t v : values) s += " " + std::to_string(v);
  return s;
}

// Answers track queries from its own copy of the FakeTrack; PictureDepth is 0 for any non-visual
// track, whatever `depth` holds.
class FakeTrackImpl final : public qt::Track {
 public:
  explicit FakeTrackImpl(const FakeTrack& script) : script_(script) {}
  uint32_t SampleCount() override { return script_.sample_count; }
  uint32_t PictureDepth() override { return script_.characteristic == qt::Characteristic::kVisual ? script_.depth : 0; }
  // Leaves `format` untouched when the script has no sound format, so callers must not read it
  // after a false answer.
  bool GetSoundFormat(qt::SoundFormat* format) override {
    if (!script_.has_sound_format) return false;
    *format = script_.sound;
    return true;
  }
  const FakeTrack& script() const { return script_; }

 private:
  FakeTrack script_;
};

class FakeMovieImpl final : public qt::Movie {
 public:
  FakeMovieImpl(FakeMovieService* service, const FakeMovie& script) : service_(service), script_(script) {
    // Tracks are wrapped in script order, which is the order FindTrack and FindVideoTrack search.
    for (const FakeTrack& t : script_.tracks) tracks_.push_back(std::make_unique<FakeTrackImpl>(t));
    // The stable sort keeps frames that share a time in their given order, so DrawAt, which keeps
    // the last frame at or before the time, shows the later-listed one.
    std::stable_sort(script_.frames.begin(), script_.frames.end(),
                     [](const FakeFrame& a, const FakeFrame& b) { return a.time < b.time; });
    times_ = script_.interesting_times;
    // Without scripted interesting times every frame time is one; duplicates stay, and upper_bound
    // steps past them all.
    if (times_.empty())
      for (const FakeFrame& f : script_.frames) times_.push_back(f.time);
    std::sort(times_.begin(), times_.end());
    ++service_->live_movies;
  }
  ~FakeMovieImpl() override {
    // Records whether the movie was disposed with a buffer still attached, so tests can check the
    // detach came first.
    service_->calls.push_back(attached_ ? "DisposeMovie while attached" : "DisposeMovie");
    --service_->live_movies;
  }

  int32_t TimeScale() override { return script_.time_scale; }
  int32_t Duration() override { return script_.duration; }
  qt::Track* FindTrack(qt::Characteristic characteristic, uint32_t index) override {
    // The index is 1-based: `seen` is bumped before the comparison, so index 0 never matches and
    // index 1 gives the first track of that characteristic.
    uint32_t seen = 0;
    for (auto& t : tracks_)
      if (t->script().characteristic == characteristic && ++seen == index) return t.get();
    return nullptr;
  }
  qt::Track* FindVideoTrack(bool enabled_only) override {
    for (auto& t : tracks_)
      if (t->script().video_media && (t->script().enabled || !enabled_only)) return t.get();
    return nullptr;
  }
  int32_t NextInterestingTime(int32_t time) override {
    service_->calls.push_back(Line("NextInterestingTime", {time}));
    // upper_bound gives the first time strictly after `time`, e.g. times {0, 600, 600, 1200} and
    // time 600 give 1200; past the last time the answer is qt::kNoTime.
    auto next = std::upper_bound(times_.begin(), times_.end(), time);
    return next == times_.end() ? qt::kNoTime : *next;
  }
  qt::MovieBox Box() override { return script_.box; }
  // Only logged: Box() keeps answering the scripted box whatever was set.
  void SetBox(const qt::MovieBox& box) override {
    service_->calls.push_back(Line("SetBox", {box.left, box.top, box.right, box.bottom}));
  }
  bool AttachFrameBuffer(uint8_t* pixels, uint32_t width, uint32_t height, uint64_t row_bytes,
                         qt::FrameSurface* surface) override {
    service_->calls.push_back(Line("AttachFrameBuffer", {width, height, int64_t(row_bytes)}));
    // A refused attach is logged but leaves `attached_` false, so later DrawAt calls log as
    // unattached.
    if (script_.refuse_frame_buffer) return false;
    buffer_ = pixels;
    buffer_bytes_ = uint64_t(height) * row_bytes;
    width_ = width;
    height_ = height;
    // The reported surface may start `surface_offset` bytes into the buffer and step rows by
    // `surface_row_extra` more than given, and DrawAt writes through these reported values.
    surface_.pixels = pixels + script_.surface_offset;
    surface_.row_bytes = uint64_t(int64_t(row_bytes) + script_.surface_row_extra);
    *surface = surface_;
    attached_ = true;
    ++service_->attached_buffers;
    return true;
  }
  void DetachFrameBuffer() override {
    service_->calls.push_back("DetachFrameBuffer");
    // Counting down only when attached keeps `attached_buffers` right under repeated or unpaired
    // detaches.
    if (attached_) --service_->attached_buffers;
    attached_ = false;
  }
  void SetHighQuality() override { service_->calls.push_back("SetHighQuality"); }
  void DrawAt(int32_t time) override {
    service_->calls.push_back(Line("DrawAt", {time}));
    if (!attached_) {
      service_->calls.push_back("DrawAt unattached");
      return;
    }
    const FakeFrame* shown = nullptr;
    for (const FakeFrame& f : script_.frames)
      if (f.time <= time) shown = &f;
    if (!shown) return;
    // Draws through the surface it reported, never past the buffer it was given.
    const int64_t start =
        int64_t(reinterpret_cast<uintptr_t>(surface_.pixels)) - int64_t(reinterpret_cast<uintptr_t>(buffer_));
    // One past the last byte written: (height - 1) row steps plus width 4-byte pixels from the
    // surface start. E.g. height 2, width 4, row step 16, offset 0 gives 32 against a 2 x 16-byte
    // buffer, which fits. 128-bit arithmetic keeps a huge row step from wrapping.
    const unsigned __int128 end =
        (unsigned __int128)(height_ - 1) * surface_.row_bytes + uint64_t(width_) * 4 + uint64_t(start);
    if (start < 0 || end > buffer_bytes_) {
      service_->calls.push_back("DrawAt outside the buffer");
      return;
    }
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* row = surface_.pixels + y * surface_.row_bytes;
      for (uint32_t x = 0; x < width_; ++x) {
        const size_t i = size_t(y) * width_ + x;
        // Each pixel is a 32-bit value stored in host byte order: the frame's `fill` when it has
        // no pixel list, else its i-th entry in row-major order, 0 where the list runs short.
        const uint32_t v = shown->pixels.empty() ? shown->fill : (i < shown->pixels.size() ? shown->pixels[i] : 0);
        std::memcpy(row + size_t(x) * 4, &v, 4);
      }
    }
  }
  uint32_t DataSize(int32_t time, int32_t duration) override {
    service_->calls.push_back(Line("DataSize", {time, duration}));
    // E.g. 3 bytes per unit and duration 600 give 1800; `time` only goes into the log.
    return uint32_t(int64_t(script_.data_bytes_per_unit) * duration);
  }

  const FakeMovie& script() const { return script_; }

 private:
  FakeMovieService* service_;
  FakeMovie script_;
  std::vector<std::unique_ptr<FakeTrackImpl>> tracks_;
  std::vector<int32_t> times_;
  bool attached_ = false;
  uint8_t* buffer_ = nullptr;
  uint64_t buffer_bytes_ = 0;
  uint32_t width_ = 0, height_ = 0;
  qt::FrameSurface surface_;
};

class FakeExporterImpl final : public qt::SoundExporter {
 public:
  explicit FakeExporterImpl(FakeMovieService* service) : service_(service) { ++service_->live_exporters; }
  ~FakeExporterImpl() override {
    service_->calls.push_back("CloseExporter");
    --service_->live_exporters;
  }
  bool SetOutputFormat(const qt::SoundFormat& format) override {
    service_->calls.push_back(Line("SetOutputFormat", {format.channels, format.bits, format.rate_fixed}));
    service_->output_formats.push_back(format);
    // The format is logged and recorded even when refused.
    return !service_->exporter_refuses_format;
  }
  int32_t Export(qt::Movie& movie, qt::Track& track, int32_t start, int32_t duration, uint8_t* buffer,
                 uint64_t capacity, qt::ExportedSound* sound) override {
    service_->calls.push_back(Line("Export", {start, duration}));
    // `exports` counts every attempt, failed ones included, so export_errors[n] belongs to the
    // n-th Export call; a zero entry lets that call proceed.
    const size_t n = size_t(service_->exports++);
    if (n < service_->export_errors.size() && service_->export_errors[n]) return service_->export_errors[n];
    const FakeMovie& script = static_cast<FakeMovieImpl&>(movie).script();
    if (script.time_scale <= 0) return kExportTooLarge;
    qt::SoundFormat format;
    track.GetSoundFormat(&format);
    // The rate is the integer part of the 16.16 fixed-point rate; block is bytes per sample frame,
    // e.g. 2 channels of 16 bits give 4.
    const int64_t rate = format.rate_fixed >> 16, block = int64_t(format.channels) * format.bits / 8;
    // Only whole frames of `pcm` can be exported; a zero block makes none.
    const int64_t frames_held = block ? int64_t(script.pcm.size()) / block : 0;
    // The sample frames of the time range, as the time scale and the rate place them.
    const int64_t first = std::min<int64_t>(int64_t(start) * rate / script.time_scale, frames_held);
    // E.g. time scale 600, rate 22050, start 600, duration 600: first 22050, end 44100, both
    // capped at frames_held, so a range past the samples exports 0 frames.
    const int64_t end = std::min<int64_t>((int64_t(start) + duration) * rate / script.time_scale, frames_held);
    const int64_t frames = std::max<int64_t>(end - first, 0);
    const uint64_t bytes = uint64_t(frames * block);
    // Header and samples must both fit; otherwise the out-of-memory answer comes back with nothing
    // written.
    if (script.header_bytes + bytes > capacity) return kExportTooLarge;
    std::memset(buffer, 0xEE, script.header_bytes);
    if (bytes) std::memcpy(buffer + script.header_bytes, script.pcm.data() + first * block, bytes);
    *sound = {};
    sound->kind = script.header_kind;
    // `header_overstates` inflates both length and frame count while `written` keeps the true byte
    // count.
    sound->length = uint32_t(int64_t(bytes) + script.header_overstates);
    sound->frame_count = uint32_t(frames + script.header_overstates);
    // A nonzero compressed_frame_bytes replaces the block as bytes per frame.
    sound->bytes_per_frame = script.compressed_frame_bytes ? script.compressed_frame_bytes : uint32_t(block);
    sound->samples_offset = script.header_bytes;
    sound->written = script.header_bytes + bytes;
    return qt::kNoError;
  }

 private:
  FakeMovieService* service_;
};

}  // namespace

// Each toolbox step logs its name and returns the scripted answer, 0 unless a test sets one.
int32_t FakeMovieService::Initialise() {
  calls.push_back("Initialise");
  return initialise_error;
}
int32_t FakeMovieService::EnterMovieToolbox() {
  calls.push_back("EnterMovieToolbox");
  return enter_error;
}
void FakeMovieService::LeaveMovieToolbox() { calls.push_back("LeaveMovieToolbox"); }
int32_t FakeMovieService::Terminate() {
  calls.push_back("Terminate");
  return terminate_answer;
}
// Pumping is only counted, never logged into `calls`.
void FakeMovieService::Pump() { ++pumps; }

int32_t FakeMovieService::OpenMovie(const char* path, std::unique_ptr<qt::Movie>* movie) {
  calls.push_back(std::string("OpenMovie ") + path);
  // Cleared first, so every failed open leaves the output null.
  movie->reset();
  // A scripted open error wins over a movie under the same path.
  auto error = open_errors.find(path);
  if (error != open_errors.end()) return error->second;
  auto found = movies.find(path);
  if (found == movies.end()) return kUnknownPath;
  *movie = std::make_unique<FakeMovieImpl>(this, found->second);
  return qt::kNoError;
}

std::unique_ptr<qt::SoundExporter> FakeMovieService::OpenSoundExporter() {
  calls.push_back("OpenSoundExporter");
  // Without an exporter the call is still logged and the result is null.
  if (!has_exporter) return nullptr;
  return std::make_unique<FakeExporterImpl>(this);
}

std::vector<std::string> FakeMovieService::TakeCalls() {
  std::vector<std::string> taken;
  // Swapping leaves `calls` empty, so each TakeCalls returns only what came after the previous
  // one.
  taken.swap(calls);
  return taken;
}

FakeMovieServiceScope::FakeMovieServiceScope(FakeMovieService* service)
    : previous_(qt::SetMovieServiceForTesting(service)) {}
FakeMovieServiceScope::~FakeMovieServiceScope() { qt::SetMovieServiceForTesting(previous_); }

}  // namespace testing_support
