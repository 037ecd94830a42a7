// The scripted source and decoder filters, the services that make them, and fixture pieces.
#include "testing/scripted_media_source.h"

#include <algorithm>
#include <stdexcept>

namespace testing_support {

using namespace dshow;

namespace {

// A source filter that plays a ScriptedMovie. It has one stream per scripted stream, hands out
// each stream's samples in order while counting them in the shared log, and answers repositioning
// and time-format queries from the script.
class ScriptedSource final : public SourceFilter {
 public:
  // {5C3A12E0-7B41-4D2A-9E60-2F1C0B9D8A11}: a class id of the tests' own.
  static constexpr Guid kClassId{0x5C3A12E0, 0x7B41, 0x4D2A, {0x9E, 0x60, 0x2F, 0x1C, 0x0B, 0x9D, 0x8A, 0x11}};

  // at_ can be sized from movie_ because movie_ is declared first and so is initialized first.
  // Each stream offers only its one scripted type.
  ScriptedSource(ScriptedMovie movie, std::shared_ptr<ScriptedLog> log)
      : SourceFilter(kClassId), movie_(std::move(movie)), at_(movie_.streams.size()), log_(std::move(log)) {
    for (const ScriptedStream& s : movie_.streams) AddStream(s.pin, {s.type});
  }
  // Stop is called while movie_, at_ and log_ still exist.
  ~ScriptedSource() override { Stop(); }

 protected:
  // When a stream's samples run out, its end kind decides: kFalse for end of stream, kErrorFail,
  // or an exception.
  HResult NextSample(int stream, SamplePtr* sample) override {
    const ScriptedStream& s = movie_.streams[size_t(stream)];
    Position& p = at_[size_t(stream)];
    if (p.next >= s.samples.size()) {
      switch (s.end) {
        case ScriptedEnd::kEndOfStream: return kFalse;
        case ScriptedEnd::kAbort: return kErrorFail;
        case ScriptedEnd::kThrow: throw std::runtime_error("scripted source broke down");
      }
    }
    const ScriptedSample& x = s.samples[p.next];
    // The deleter holds its own copy of the log, so samples_alive still drops for samples released
    // after the source is gone.
    std::shared_ptr<ScriptedLog> log = log_;
    ++log->samples_made;
    ++log->samples_alive;
    *sample = SamplePtr(new MediaSample(x.bytes, x.start, x.stop), [log](MediaSample* m) {
      --log->samples_alive;
      delete m;
    });
    // A sample's own new_type is announced. Otherwise, the first sample after a reposition
    // announces the type in force there.
    if (x.new_type)
      (*sample)->SetTypeChange(*x.new_type);
    else if (p.announce_type)
      (*sample)->SetTypeChange(TypeAt(s, p.next));
    // The announcement is made on one sample only.
    p.announce_type = false;
    ++p.next;
    return kOk;
  }

  // The time is logged even when the scripted result is a failure. A failure returns without
  // moving any stream.
  HResult Reposition(ReferenceTime time) override {
    {
      std::lock_guard<std::mutex> l(log_->lock);
      log_->repositions.push_back(time);
    }
    if (Failed(movie_.reposition_result)) return movie_.reposition_result;
    for (size_t i = 0; i < movie_.streams.size(); ++i) {
      const auto& samples = movie_.streams[i].samples;
      // Each stream restarts at its first sample ending after time. With samples [0,10), [10,20)
      // and [20,30), both time 10 and time 15 restart at index 1.
      const auto it =
          std::find_if(samples.begin(), samples.end(), [&](const ScriptedSample& x) { return x.stop > time; });
      at_[i].next = size_t(it - samples.begin());
      // A stream whose type changes tells its type in force again where it starts over.
      at_[i].announce_type =
          std::any_of(samples.begin(), samples.end(), [](const ScriptedSample& x) { return bool(x.new_type); });
    }
    return kOk;
  }

  bool SupportsTimeFormat(const Guid& format) const override {
    // Each format is offered only when the movie's matching flag is set.
    return (format == kTimeFormatMediaTime && movie_.media_time) || (format == kTimeFormatFrame && movie_.frames);
  }

  // Frames count the samples of stream 0. Media time uses movie_.duration when it is not negative,
  // else the latest stop over all streams, or 0 when there are none.
  HResult Duration(const Guid& format, int64_t* duration) const override {
    if (!SupportsTimeFormat(format)) return kErrorNotImplemented;
    if (format == kTimeFormatFrame) {
      *duration = movie_.streams.empty() ? 0 : int64_t(movie_.streams[0].samples.size());
      return kOk;
    }
    ReferenceTime end = 0;
    for (const ScriptedStream& s : movie_.streams)
      for (const ScriptedSample& x : s.samples) end = std::max(end, x.stop);
    *duration = movie_.duration >= 0 ? movie_.duration : end;
    return kOk;
  }

  // Position 0 is the start in every format.
  HResult ToMediaTime(const Guid& format, int64_t position, ReferenceTime* time) const override {
    if (position == 0) {
      *time = 0;
      return kOk;
    }
    if (!SupportsTimeFormat(format)) return kErrorNotImplemented;
    if (format == kTimeFormatMediaTime) {
      *time = position;
      return kOk;
    }
    const auto& samples = movie_.streams[0].samples;
    *time = position < 0 ? 0 : size_t(position) < samples.size() ? samples[size_t(position)].start : kMaxTime;
    return kOk;
  }

 private:
  struct Position {
    size_t next = 0;
    bool announce_type = false;
  };
  // Walks back from index to 0, so the latest new_type at or before index wins; a stream without
  // one uses its scripted type. The i-- > 0 test reaches 0 without unsigned wrap.
  static MediaType TypeAt(const ScriptedStream& s, size_t index) {
    for (size_t i = index + 1; i-- > 0;)
      if (s.samples[i].new_type) return *s.samples[i].new_type;
    return s.type;
  }

  const ScriptedMovie movie_;
  std::vector<Position> at_;  // each stream's next sample; its thread alone uses it while it runs
  std::shared_ptr<ScriptedLog> log_;
};

// A decoder filter with one input pin that accepts only d.input and one output pin that offers
// only d.output. It passes samples on unchanged, and its state changes only record the new state.
class ScriptedDecoderFilter final : public Filter {
 public:
  // {5C3A12E1-7B41-4D2A-9E60-2F1C0B9D8A11}
  static constexpr Guid kClassId{0x5C3A12E1, 0x7B41, 0x4D2A, {0x9E, 0x60, 0x2F, 0x1C, 0x0B, 0x9D, 0x8A, 0x11}};

  // out_ is built before in_ because it is declared first, and in_ keeps a reference to it.
  explicit ScriptedDecoderFilter(const ScriptedDecoder& d)
      : Filter(kClassId), out_(*this, d.output), in_(*this, d.input, out_) {}
  int PinCount() const override { return 2; }
  // Index 0 is the input, 1 the output, and anything else gives null. const_cast is needed because
  // the method is const but returns pins that can be changed.
  Pin* GetPin(int index) const override {
    return index == 0 ? static_cast<Pin*>(const_cast<In*>(&in_)) : index == 1 ? const_cast<Out*>(&out_) : nullptr;
  }
  HResult Stop() override { return Set(FilterState::kStopped); }
  HResult Pause() override { return Set(FilterState::kPaused); }
  HResult Run() override { return Set(FilterState::kRunning); }
  FilterState state() const override { return state_; }

 private:
  HResult Set(FilterState s) {
    state_ = s;
    return kOk;
  }

  class Out final : public OutputPin {
   public:
    Out(Filter& f, MediaType type) : OutputPin(f, "Out"), type_(std::move(type)) {}
    HResult GetMediaType(int position, MediaType* type) const override {
      if (position != 0) return kNoMoreItems;
      *type = type_;
      return kOk;
    }
    // Only the exact type offered at position 0 is accepted.
    HResult CheckMediaType(const MediaType& type) const override { return type == type_ ? kOk : kErrorTypeNotAccepted; }

   private:
    const MediaType type_;
  };

  class In final : public InputPin {
   public:
    In(Filter& f, MediaType type, Out& out) : InputPin(f, "In"), type_(std::move(type)), out_(out) {}
    HResult GetMediaType(int position, MediaType* type) const override {
      if (position != 0) return kNoMoreItems;
      *type = type_;
      return kOk;
    }
    HResult CheckMediaType(const MediaType& type) const override { return type == type_ ? kOk : kErrorTypeNotAccepted; }
    // A sample with no type change is delivered as the same object.
    HResult Receive(const SamplePtr& sample) override {
      if (!sample->type_change()) return out_.Deliver(sample);
      // A change of the coded type is the decoder's own; it decodes to the same output.
      if (!(*sample->type_change() == type_)) return kErrorTypeNotAccepted;
      ReferenceTime start, stop;
      sample->GetTime(&start, &stop);
      // A new sample with the same bytes and times but no type change is delivered, so downstream
      // never sees the coded type change.
      std::vector<uint8_t> bytes(sample->pointer(), sample->pointer() + sample->actual_length());
      return out_.Deliver(std::make_shared<MediaSample>(std::move(bytes), start, stop));
    }
    // End of stream, flushes, new segments and aborts are forwarded unchanged to the output pin.
    HResult EndOfStream() override { return out_.DeliverEndOfStream(); }
    HResult BeginFlush() override { return out_.DeliverBeginFlush(); }
    HResult EndFlush() override { return out_.DeliverEndFlush(); }
    HResult NewSegment(ReferenceTime start, ReferenceTime stop, double rate) override {
      return out_.DeliverNewSegment(start, stop, rate);
    }
    void StreamAborted(HResult reason) override { out_.DeliverAbort(reason); }

   private:
    const MediaType type_;
    Out& out_;
  };

  FilterState state_ = FilterState::kStopped;
  Out out_;
  In in_;
};

// A subtype for the MPEG test types; only compared with itself.
constexpr Guid kSubtypeScriptedMpeg{0x5C3A12E2, 0x7B41, 0x4D2A, {0x9E, 0x60, 0x2F, 0x1C, 0x0B, 0x9D, 0x8A, 0x11}};

}  // namespace

// A second movie at the same path replaces the first.
void ScriptedServices::AddMovie(const std::string& path, ScriptedMovie movie) {
  std::lock_guard<std::mutex> l(lock_);
  movies_[path] = std::move(movie);
}

// Decoders are kept in the order added; a duplicate yields a second filter for the same type.
void ScriptedServices::AddDecoder(const ScriptedDecoder& decoder) {
  std::lock_guard<std::mutex> l(lock_);
  decoders_.push_back(decoder);
}

// An unknown path gives kErrorNotFound. Each source gets its own copy of the movie but shares
// log_, whose sources count goes up by one.
HResult ScriptedServices::CreateSource(const std::string& path, std::shared_ptr<Filter>* source) {
  std::lock_guard<std::mutex> l(lock_);
  const auto it = movies_.find(path);
  if (it == movies_.end()) return kErrorNotFound;
  ++log_->sources;
  *source = std::make_shared<ScriptedSource>(it->second, log_);
  return kOk;
}

// Makes a new filter for every registered decoder whose input equals type, in registration order;
// the list is empty when none match.
std::vector<std::shared_ptr<Filter>> ScriptedServices::CreateDecoders(const MediaType& type) {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<std::shared_ptr<Filter>> made;
  for (const ScriptedDecoder& d : decoders_)
    if (d.input == type) made.push_back(std::make_shared<ScriptedDecoderFilter>(d));
  return made;
}

// The services are installed for the object's lifetime and cleared with null when it is destroyed.
ScopedGraphServices::ScopedGraphServices(std::shared_ptr<GraphServices> services) {
  SetGraphServices(std::move(services));
}
ScopedGraphServices::~ScopedGraphServices() { SetGraphServices(nullptr); }

// colours_used follows the palette's length; the samples are marked fixed-size.
MediaType ScriptedVideoType(int32_t width, int32_t height, uint16_t bits, const Guid& subtype,
                            ReferenceTime time_per_frame, uint32_t size_image, const std::vector<uint32_t>& colours) {
  VideoInfo info;
  info.time_per_frame = time_per_frame;
  info.bitmap.width = width;
  info.bitmap.height = height;
  info.bitmap.bit_count = bits;
  info.bitmap.size_image = size_image;
  info.bitmap.colours_used = uint32_t(colours.size());
  MediaType t;
  t.major = kMediaTypeVideo;
  t.subtype = subtype;
  t.fixed_size_samples = true;
  t.format_type = kFormatVideoInfo;
  t.format = VideoInfoBlock(info, colours);
  return t;
}

MediaType ScriptedMpegType(const Guid& format_type, const std::vector<uint8_t>& sequence_header) {
  VideoInfo info;
  info.bitmap.width = 320;
  info.bitmap.height = 240;
  MediaType t;
  t.major = kMediaTypeVideo;
  t.subtype = kSubtypeScriptedMpeg;
  t.temporal_compression = true;
  t.format_type = format_type;
  // Only kFormatMpeg2Video gets the MPEG-2 block; any other format type gets the MPEG-1 block.
  t.format = format_type == kFormatMpeg2Video ? Mpeg2VideoInfoBlock(info, sequence_header)
                                              : Mpeg1VideoInfoBlock(info, sequence_header);
  return t;
}

std::vector<uint8_t> MpegSequenceHeaderWithRate(uint8_t code) {
  // Start code, 320 x 240, aspect code 1 and the rate code, then bit rate and buffer size.
  return {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, uint8_t(0x10 | (code & 15)), 0xFF, 0xFF, 0xE0, 0x00};
}

MediaType ScriptedPcmType(uint32_t rate, uint16_t bits, uint16_t channels) {
  WaveFormat w;
  w.channels = channels;
  w.samples_per_second = rate;
  // E.g. 2 channels of 16 bits give block_align 4, and at 44100 Hz 176400 bytes per second.
  w.block_align = uint16_t(channels * bits / 8);
  w.bytes_per_second = rate * w.block_align;
  w.bits_per_sample = bits;
  MediaType t;
  t.major = kMediaTypeAudio;
  t.subtype = kSubtypePcm;
  t.fixed_size_samples = true;
  t.sample_size = w.block_align;
  t.format_type = kFormatWaveFormatEx;
  t.format = WaveFormatBlock(w);
  return t;
}

// Frame i spans [first + i * frame_time, first + (i + 1) * frame_time) and is filled with i + 1 as
// a byte, so frame 255 is filled with 0.
ScriptedStream ScriptedFrames(const MediaType& type, int count, uint32_t bytes, ReferenceTime frame_time,
                              ReferenceTime first) {
  ScriptedStream s;
  s.pin = "Video";
  s.type = type;
  for (int i = 0; i < count; ++i) {
    ScriptedSample x;
    x.start = first + i * frame_time;
    x.stop = x.start + frame_time;
    x.bytes.assign(bytes, uint8_t(i + 1));
    s.samples.push_back(std::move(x));
  }
  return s;
}

ScriptedStream ScriptedSound(const MediaType& type, int count, uint32_t bytes, ReferenceTime sample_time) {
  ScriptedStream s;
  s.pin = "Audio";
  s.type = type;
  // k runs on across samples, so the sound bytes continue from one sample into the next rather
  // than restarting.
  uint64_t k = 0;
  for (int i = 0; i < count; ++i) {
    ScriptedSample x;
    x.start = i * sample_time;
    x.stop = x.start + sample_time;
    x.bytes.resize(bytes);
    for (uint8_t& b : x.bytes) b = ScriptedSoundByte(k++);
    s.samples.push_back(std::move(x));
  }
  return s;
}

}  // namespace testing_support
