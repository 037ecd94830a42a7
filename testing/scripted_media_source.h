// Scripted graph services for tests of readers built on the media graph: sources that play
// programmed samples (with times, type changes, an end, an abort or a throw) on real
// streaming threads, decoders that pass samples on under another type, and a record of what
// the sources were asked to do.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graph/format_blocks.h"
#include "platform/graph/media_graph.h"

namespace testing_support {

struct ScriptedSample {
  dshow::ReferenceTime start = 0, stop = 0;
  std::vector<uint8_t> bytes;
  std::optional<dshow::MediaType> new_type;  // a type change that begins with this sample
};

enum class ScriptedEnd {
  kEndOfStream,  // the end of the stream is delivered after the last sample
  kAbort,        // making the next sample fails
  kThrow,        // making the next sample throws
};

struct ScriptedStream {
  std::string pin = "Output";
  dshow::MediaType type;  // offered, and in force up to the first type change
  std::vector<ScriptedSample> samples;
  ScriptedEnd end = ScriptedEnd::kEndOfStream;
};

struct ScriptedMovie {
  std::vector<ScriptedStream> streams;
  bool media_time = true;                // positions and the duration in 100-ns units
  bool frames = false;                   // ... and in frames (of the first stream)
  dshow::ReferenceTime duration = -1;    // -1: the last sample's end
  dshow::HResult reposition_result = 0;  // what each repositioning answers
};

// Takes `input` and passes each sample on unchanged as `output`.
struct ScriptedDecoder {
  dshow::MediaType input, output;
};

// What the sources made of the services did, readable while they run.
struct ScriptedLog {
  std::atomic<int> sources{0};
  std::atomic<int> samples_made{0};
  std::atomic<int> samples_alive{0};
  std::atomic<int> stream_starts{0};
  std::mutex lock;
  std::vector<dshow::ReferenceTime> repositions;  // each repositioning's media time
  std::vector<dshow::ReferenceTime> Repositions() {
    std::lock_guard<std::mutex> l(lock);
    return repositions;
  }
};

class ScriptedServices final : public dshow::GraphServices {
 public:
  ScriptedServices() : log_(std::make_shared<ScriptedLog>()) {}
  void AddMovie(const std::string& path, ScriptedMovie movie);
  void AddDecoder(const ScriptedDecoder& decoder);
  ScriptedLog& log() { return *log_; }

  // Files without a movie are not found.
  dshow::HResult CreateSource(const std::string& path, std::shared_ptr<dshow::Filter>* source) override;
  std::vector<std::shared_ptr<dshow::Filter>> CreateDecoders(const dshow::MediaType& type) override;

 private:
  std::mutex lock_;
  std::map<std::string, ScriptedMovie> movies_;
  std::vector<ScriptedDecoder> decoders_;
  std::shared_ptr<ScriptedLog> log_;
};

// Installs services for new graphs while it lives; none again after.
class ScopedGraphServices {
 public:
  explicit ScopedGraphServices(std::shared_ptr<dshow::GraphServices> services);
  ~ScopedGraphServices();
  ScopedGraphServices(const ScopedGraphServices&) = delete;
  ScopedGraphServices& operator=(const ScopedGraphServices&) = delete;
};

// --- Fixture pieces ------------------------------------------------------------------------

// An uncompressed video type (video information with its colour table).
dshow::MediaType ScriptedVideoType(int32_t width, int32_t height, uint16_t bits, const dshow::Guid& subtype,
                                   dshow::ReferenceTime time_per_frame = 0, uint32_t size_image = 0,
                                   const std::vector<uint32_t>& colours = {});
// An MPEG video type of either form with the given sequence header.
dshow::MediaType ScriptedMpegType(const dshow::Guid& format_type, const std::vector<uint8_t>& sequence_header);
// A sequence header whose frame_rate_code is `code`.
std::vector<uint8_t> MpegSequenceHeaderWithRate(uint8_t code);
dshow::MediaType ScriptedPcmType(uint32_t rate, uint16_t bits, uint16_t channels);

// `count` frames of `bytes` bytes each, `frame_time` apart from `first`; every byte of
// frame i is i + 1 (mod 256), so that a test can tell which frame it holds.
ScriptedStream ScriptedFrames(const dshow::MediaType& type, int count, uint32_t bytes, dshow::ReferenceTime frame_time,
                              dshow::ReferenceTime first = 0);
// Sound in samples of `bytes` bytes, `sample_time` long each; byte k of the stream is k mod 251.
ScriptedStream ScriptedSound(const dshow::MediaType& type, int count, uint32_t bytes, dshow::ReferenceTime sample_time);
// Byte k of the sound ScriptedSound makes.
inline uint8_t ScriptedSoundByte(uint64_t k) { return uint8_t(k % 251); }

}  // namespace testing_support
