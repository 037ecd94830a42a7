// The movie service the QuickTime readers stand on: a connection made once per process, movies
// opened by path with their tracks, time scale, duration and interesting times, pictures drawn
// at a time into a caller's 32-bit buffer, and the sound of a track exported as PCM.
//
// No such service exists on this system: the production back end answers "not available" when
// the connection is started, so the readers' opens fail and their callers go on to their other
// input kinds. Tests install a scripted back end (testing/fake_quicktime.h) with
// SetMovieServiceForTesting.
//
// Times are in the movie's time units (its time scale per second), signed 32-bit as the service
// counts them; -1 stands for "no such time". Error numbers are 0 for success, else the
// service's own (negative) numbers.
#pragma once

#include <cstdint>
#include <memory>

namespace qt {

constexpr int32_t kNoError = 0;
// The path is of a form the service cannot name a file by (too long, unusual characters).
constexpr int32_t kBadFileName = -37;
// The production back end's answer to every start of the connection.
constexpr int32_t kNotAvailable = -2000;
// The answer of the next interesting time when there is none.
constexpr int32_t kNoTime = -1;

// What a track presents, whatever its media: pictures or sound.
enum class Characteristic { kVisual, kAudible };

// A sound sample description: whole channels and bits, the rate in 16.16 fixed point.
struct SoundFormat {
  uint32_t channels = 0;
  uint32_t bits = 0;
  uint32_t rate_fixed = 0;
};

// The rectangle a movie draws into.
struct MovieBox {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Where a movie draws once a frame buffer is attached: the first byte of the top row and the
// step from one row to the next, as the service lays the rows out.
struct FrameSurface {
  uint8_t* pixels = nullptr;
  uint64_t row_bytes = 0;
};

// How an exported chunk of sound describes its samples.
enum class SoundHeaderKind {
  kStandard,    // `length` counts the bytes of the samples
  kExtended,    // `frame_count` counts the sample frames
  kCompressed,  // `frame_count` frames of `bytes_per_frame` bytes each
};

// An exported chunk, as written into the caller's buffer: the header's fields, where in the
// buffer the samples begin and how many bytes the export wrote in all.
struct ExportedSound {
  SoundHeaderKind kind = SoundHeaderKind::kStandard;
  uint32_t length = 0;
  uint32_t frame_count = 0;
  uint32_t bytes_per_frame = 0;
  uint64_t samples_offset = 0;
  uint64_t written = 0;
};

// A track of an open movie; it lives as long as its movie.
class Track {
 public:
  virtual ~Track() = default;
  // The number of samples of the track's media.
  virtual uint32_t SampleCount() = 0;
  // The bits per pixel of the media's picture description (0 when it has none).
  virtual uint32_t PictureDepth() = 0;
  // The media's sound description; false when it has none.
  virtual bool GetSoundFormat(SoundFormat* format) = 0;
};

class Movie {
 public:
  virtual ~Movie() = default;
  virtual int32_t TimeScale() = 0;
  virtual int32_t Duration() = 0;
  // The `index`-th (from 1) track with the characteristic; null when there are fewer.
  virtual Track* FindTrack(Characteristic characteristic, uint32_t index) = 0;
  // The first track whose media is video (of those enabled, when asked); null when none is.
  virtual Track* FindVideoTrack(bool enabled_only) = 0;
  // The next time after `time` at which the movie's picture changes, played forward at normal
  // speed; kNoTime when there is none.
  virtual int32_t NextInterestingTime(int32_t time) = 0;
  virtual MovieBox Box() = 0;
  virtual void SetBox(const MovieBox& box) = 0;
  // Lets the movie draw 32-bit blue, green, red, alpha pixels into the caller's buffer of
  // `height` rows of `row_bytes` bytes, and tells where it draws; false when it cannot. The
  // buffer stays the caller's and must outlive the attachment.
  virtual bool AttachFrameBuffer(uint8_t* pixels, uint32_t width, uint32_t height, uint64_t row_bytes,
                                 FrameSurface* surface) = 0;
  // Ends the attachment (drawing stops); done before the movie or the buffer goes.
  virtual void DetachFrameBuffer() = 0;
  // Asks for the best picture quality over speed.
  virtual void SetHighQuality() = 0;
  // Moves the movie to `time` and lets it draw the picture of that time.
  virtual void DrawAt(int32_t time) = 0;
  // The bytes of media data the movie holds for [time, time + duration).
  virtual uint32_t DataSize(int32_t time, int32_t duration) = 0;
};

class SoundExporter {
 public:
  virtual ~SoundExporter() = default;
  // The format to deliver: PCM of the given channels, bits and rate, 16-bit samples signed
  // little-endian and 8-bit samples unsigned (128 is silence). False when it is refused.
  virtual bool SetOutputFormat(const SoundFormat& format) = 0;
  // Exports [start, start + duration) of the movie's track into `buffer` (of `capacity`
  // bytes) and describes what it wrote; the error number (0 when done).
  virtual int32_t Export(Movie& movie, Track& track, int32_t start, int32_t duration, uint8_t* buffer,
                         uint64_t capacity, ExportedSound* sound) = 0;
};

class MovieService {
 public:
  virtual ~MovieService() = default;
  // The connection: initialise, then enter the movie toolbox (each 0 when done); leave and
  // terminate end it, terminate also after a failed entry. Terminate's answer is the service's.
  virtual int32_t Initialise() = 0;
  virtual int32_t EnterMovieToolbox() = 0;
  virtual void LeaveMovieToolbox() = 0;
  virtual int32_t Terminate() = 0;
  // Lets the service do the work it does on the caller's thread between calls.
  virtual void Pump() = 0;
  // Opens the movie of the file at the full path; the error number, with `movie` set only
  // when it is 0. kBadFileName when the path cannot name a file for the service.
  virtual int32_t OpenMovie(const char* path, std::unique_ptr<Movie>* movie) = 0;
  // The sound exporter; null when the service has none.
  virtual std::unique_ptr<SoundExporter> OpenSoundExporter() = 0;
};

// The service of this process: the production back end unless a test installed another.
MovieService& CurrentMovieService();
// Installs `service` (null: the production back end again); returns the one it replaces
// (null for the production one). The caller keeps `service` alive while it is installed.
MovieService* SetMovieServiceForTesting(MovieService* service);

}  // namespace qt
