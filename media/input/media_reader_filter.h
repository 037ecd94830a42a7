// "Media Reader": a renderer that shows nothing. It parks each decoded sample that reaches it
// until the reading thread asks for it, so that the reader pulls uncompressed frames or PCM
// one sample at a time, as fast as the decoders deliver them, on its own thread.
//
// Hand-over: the streaming thread, in the render call, waits until the reader wants a sample
// and then leaves it held; the reader, in GetNextSample, lets go of the sample it had, says it
// wants one and waits until one is held or the stream can deliver none (its end, an abort
// upstream, a stop, a flush or a stopping request). One mutex guards every mark of the
// hand-over and one condition variable announces each change, so neither side can miss the
// other's signal.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graph/media_graph.h"

// {FC538FE9-A8CF-4AA1-A187-E1EE25F85F02}
constexpr dshow::Guid kMediaReaderClassId{0xFC538FE9, 0xA8CF, 0x4AA1, {0xA1, 0x87, 0xE1, 0xEE, 0x25, 0xF8, 0x5F, 0x02}};
// {924B9211-1D68-499C-B38F-41A87A5A18C7}
constexpr dshow::Guid kMediaReaderPullId{0x924B9211, 0x1D68, 0x499C, {0xB3, 0x8F, 0x41, 0xA8, 0x7A, 0x5A, 0x18, 0xC7}};

// The reader's side of the filter.
class IMediaReaderPull {
 public:
  virtual ~IMediaReaderPull() = default;
  // Appends a copy of `type` to the accepted types; kErrorPointer for null.
  virtual dshow::HResult AddAcceptedType(const dshow::MediaType* type) = 0;
  // The type of the connection as it stood for the sample last handed over (before the
  // first, the connection's); kErrorNotConnected when the pin is not connected.
  virtual dshow::HResult GetConnectionMediaType(dshow::MediaType* type) = 0;
  // Lets go of the sample handed over last and hands over the next: its bytes (which stay
  // valid until the next call), their count, whether the connection's type changed with it,
  // and its times plus the segment's start. No sample (the stream can deliver none): a null
  // pointer, 0 bytes, times 0 and no change. kErrorPointer when any pointer is null.
  virtual dshow::HResult GetNextSample(const uint8_t** data, uint32_t* length, bool* type_changed,
                                       dshow::ReferenceTime* start, dshow::ReferenceTime* stop) = 0;
  // The segment the arriving samples belong to.
  virtual dshow::HResult GetSegmentTimes(dshow::ReferenceTime* start, dshow::ReferenceTime* stop) = 0;
  // While set, arriving samples are dropped; setting it lets a parked streaming thread go
  // and the held sample with it.
  virtual dshow::HResult SetStopping(int32_t stopping) = 0;
};

class MediaReaderFilter final : public dshow::RendererFilter, public IMediaReaderPull {
 public:
  MediaReaderFilter();

  dshow::HResult AddAcceptedType(const dshow::MediaType* type) override;
  dshow::HResult GetConnectionMediaType(dshow::MediaType* type) override;
  dshow::HResult GetNextSample(const uint8_t** data, uint32_t* length, bool* type_changed, dshow::ReferenceTime* start,
                               dshow::ReferenceTime* stop) override;
  dshow::HResult GetSegmentTimes(dshow::ReferenceTime* start, dshow::ReferenceTime* stop) override;
  dshow::HResult SetStopping(int32_t stopping) override;

  // An offered type is taken when an accepted type matches it: one with a format block only
  // when the offered type is the same; else when its major type and subtype match (null in
  // the accepted type matches anything) and its format type is the offered one.
  dshow::HResult CheckMediaType(const dshow::MediaType& type) const override;
  // The accepted types in order, those with a format type but no block with a null format
  // type; kNoMoreItems past the last.
  dshow::HResult GetMediaType(int position, dshow::MediaType* type) const override;
  dshow::HResult SetMediaType(const dshow::MediaType& type) override;
  dshow::HResult DoRenderSample(const dshow::SamplePtr& sample) override;
  void OnStreamStart() override;
  void OnBeginFlush() override;
  void OnEndOfStream() override;
  void OnStreamAborted(dshow::HResult reason) override;

  // Whether the streaming thread is parked in the render call now (for tests).
  bool waiting() const;

 private:
  friend class MediaReaderPin;
  // Before the pin goes inactive: lets a parked streaming thread go.
  void ReleaseParkedThread();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<dshow::MediaType> accepted_;
  dshow::SamplePtr held_;
  dshow::ReferenceTime held_segment_start_ = 0;
  // Types as shared blocks, so that a hand-over passes them on without copying: the
  // connection's latest, the one in force for the held sample, the one last handed over.
  std::shared_ptr<const dshow::MediaType> latest_type_, held_type_, handed_type_;
  bool type_changed_ = false;       // since the last sample taken
  bool held_type_changed_ = false;  // with the held sample
  bool wanted_ = false;             // the reader waits for a sample
  bool ready_ = false;              // a sample is held for the waiting reader
  bool waiting_ = false;            // the streaming thread is parked
  bool stopping_ = false;
  bool end_of_stream_ = false;
  bool aborted_ = false;
  bool streaming_ = false;  // active and not flushing
};

// The filter with `count` accepted types; kErrorOutOfMemory when it cannot be made.
dshow::HResult MediaReaderCreateFilter(size_t count, const dshow::MediaType* types,
                                       std::shared_ptr<MediaReaderFilter>* filter);

// The accepted types of the two readers: uncompressed RGB video of each depth, and PCM.
std::vector<dshow::MediaType> MediaReaderVideoTypes();
std::vector<dshow::MediaType> MediaReaderAudioTypes();
