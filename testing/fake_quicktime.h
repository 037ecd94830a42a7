// A scripted movie service for tests: movies by path with their tracks, time scale, duration,
// interesting times and pictures, sound tracks whose samples it exports in chunks with the
// header kind asked for, and an answer or an error for every step where the service may fail.
// It records what it was asked (`calls`), counts what is alive, and checks that drawing only
// happens into an attached buffer and within it.
//
// Install it with qt::SetMovieServiceForTesting (FakeMovieServiceScope does both ways).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/quicktime.h"

namespace testing_support {

struct FakeTrack {
  qt::Characteristic characteristic = qt::Characteristic::kVisual;
  bool video_media = false;  // the media is video ('vide')
  bool enabled = true;
  uint32_t sample_count = 0;
  uint32_t depth = 24;  // of the picture description
  bool has_sound_format = true;
  qt::SoundFormat sound;  // of the sound description
};

// A picture that shows from `time` until the next one's time.
struct FakeFrame {
  int32_t time = 0;
  uint32_t fill = 0;             // every pixel, when `pixels` is empty
  std::vector<uint32_t> pixels;  // width x height pixels, top row first
};

struct FakeMovie {
  int32_t time_scale = 600;
  int32_t duration = 600;
  qt::MovieBox box{0, 0, 4, 2};
  std::vector<FakeTrack> tracks;
  // The times at which the picture changes; the frames' times when empty.
  std::vector<int32_t> interesting_times;
  std::vector<FakeFrame> frames;
  // DataSize answers bytes_per_unit x duration.
  uint32_t data_bytes_per_unit = 3;

  // How the frame buffer is attached: refused, or reported with a different start (bytes
  // past the buffer's) and row step (bytes added to the one given).
  bool refuse_frame_buffer = false;
  int64_t surface_offset = 0;
  int64_t surface_row_extra = 0;

  // The samples of every audible track, whole frames as the exporter delivers them.
  std::vector<uint8_t> pcm;
  qt::SoundHeaderKind header_kind = qt::SoundHeaderKind::kStandard;
  uint32_t header_bytes = 22;           // written before the samples
  uint32_t compressed_frame_bytes = 0;  // bytes per frame told by a compressed header (0: the block)
  int64_t header_overstates = 0;        // the header claims this many bytes (or frames) more
};

struct FakeMovieService final : qt::MovieService {
  int32_t initialise_error = 0;
  int32_t enter_error = 0;
  int32_t terminate_answer = 0;
  bool has_exporter = true;
  bool exporter_refuses_format = false;
  // The error of the n-th export (from 0, counted in `exports`); exports past the list succeed.
  std::vector<int32_t> export_errors;
  // Paths that fail to open with the given error; every other unknown path gives -43.
  std::map<std::string, int32_t> open_errors;
  std::map<std::string, FakeMovie> movies;

  // What was asked, one line per call ("DrawAt 120", "Export 600 600", ...).
  std::vector<std::string> calls;
  std::vector<qt::SoundFormat> output_formats;  // as given to exporters
  int live_movies = 0;
  int live_exporters = 0;
  int attached_buffers = 0;
  int exports = 0;
  int pumps = 0;

  int32_t Initialise() override;
  int32_t EnterMovieToolbox() override;
  void LeaveMovieToolbox() override;
  int32_t Terminate() override;
  void Pump() override;
  int32_t OpenMovie(const char* path, std::unique_ptr<qt::Movie>* movie) override;
  std::unique_ptr<qt::SoundExporter> OpenSoundExporter() override;

  // The calls recorded since the last look, and forgotten.
  std::vector<std::string> TakeCalls();
};

// Installs the fake for the scope's life and restores the service it replaced.
class FakeMovieServiceScope {
 public:
  explicit FakeMovieServiceScope(FakeMovieService* service);
  ~FakeMovieServiceScope();
  FakeMovieServiceScope(const FakeMovieServiceScope&) = delete;
  FakeMovieServiceScope& operator=(const FakeMovieServiceScope&) = delete;

 private:
  qt::MovieService* previous_;
};

}  // namespace testing_support
