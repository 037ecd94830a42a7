// The "Media Reader" filter: accepted types, the input pin, and the hand-over of samples
// from the streaming thread to the reading thread.
#include "media/input/media_reader_filter.h"

#include <new>

using namespace dshow;

// The filter's input pin, "Input": its types are the filter's; as it goes inactive it lets a
// parked streaming thread go. It answers its connection type from its own record, without
// the hand-over's lock, so that also a parked streaming thread never holds it up.
class MediaReaderPin final : public RendererInputPin {
 public:
  explicit MediaReaderPin(MediaReaderFilter& filter) : RendererInputPin(filter, "Input"), filter_(filter) {}
  // Going inactive runs ReleaseParkedThread, so a streaming thread parked in DoRenderSample
  // returns. It also clears streaming_, so a reader in GetNextSample stops waiting and gets no
  // sample.
  void Inactive() override { filter_.ReleaseParkedThread(); }

 private:
  MediaReaderFilter& filter_;
};

MediaReaderFilter::MediaReaderFilter() : RendererFilter(kMediaReaderClassId) {
  // The pin keeps a reference to this filter. That reference stays valid because the filter owns
  // the pin.
  SetInputPin(std::make_unique<MediaReaderPin>(*this));
}

HResult MediaReaderFilter::AddAcceptedType(const MediaType* type) {
  if (!type) return kErrorPointer;
  std::lock_guard<std::mutex> l(lock_);
  accepted_.push_back(*type);
  return kOk;
}

HResult MediaReaderFilter::CheckMediaType(const MediaType& offered) const {
  std::lock_guard<std::mutex> l(lock_);
  for (const MediaType& a : accepted_) {
    // An accepted type with a format block works as an exact pattern. Its null major type or
    // subtype is not a wildcard here.
    if (!a.format.empty()) {
      if (a.major == offered.major && a.subtype == offered.subtype && a.format_type == offered.format_type &&
          a.format == offered.format)
        return kOk;
      continue;
    }
    // Null major type and subtype act as wildcards, but the format type must always be equal. An
    // accepted RGB24 type with a null format type therefore refuses an offered VideoInfo RGB24
    // type.
    if ((a.major == kGuidNull || a.major == offered.major) &&
        (a.subtype == kGuidNull || a.subtype == offered.subtype) && a.format_type == offered.format_type)
      return kOk;
  }
  return kErrorTypeNotAccepted;
}

HResult MediaReaderFilter::GetMediaType(int position, MediaType* type) const {
  if (!type) return kErrorPointer;
  if (position < 0) return kErrorInvalidArgument;
  std::lock_guard<std::mutex> l(lock_);
  if (size_t(position) >= accepted_.size()) return kNoMoreItems;
  *type = accepted_[size_t(position)];
  // A proposal without a block drops its format type, so it never names a format it cannot
  // describe. Each of MediaReaderVideoTypes comes back with a null format type.
  if (type->format.empty()) type->format_type = kGuidNull;
  return kOk;
}

HResult MediaReaderFilter::SetMediaType(const MediaType& type) {
  // The copy is made before locking, so the allocation never holds up the hand-over. type_changed_
  // stays set until DoRenderSample passes it on with the next sample.
  auto copy = std::make_shared<const MediaType>(type);
  std::lock_guard<std::mutex> l(lock_);
  latest_type_ = std::move(copy);
  type_changed_ = true;
  return kOk;
}

HResult MediaReaderFilter::GetConnectionMediaType(MediaType* type) {
  if (!type) return kErrorPointer;
  if (!input_pin()->ConnectedTo()) {
    *type = MediaType{};
    return kErrorNotConnected;
  }
  {
    std::lock_guard<std::mutex> l(lock_);
    // Only GetNextSample sets handed_type_. Before the first hand-over, the pin's own connection
    // type is answered.
    if (handed_type_) {
      *type = *handed_type_;
      return kOk;
    }
  }
  return input_pin()->ConnectionMediaType(type);
}

HResult MediaReaderFilter::GetSegmentTimes(ReferenceTime* start, ReferenceTime* stop) {
  if (!start || !stop) return kErrorPointer;
  input_pin()->SegmentTimes(start, stop);
  return kOk;
}

HResult MediaReaderFilter::DoRenderSample(const SamplePtr& sample) {
  std::unique_lock<std::mutex> l(lock_);
  // A sample arriving while stopping or while not streaming is dropped with kOk, so upstream
  // carries on without error.
  if (stopping_ || !streaming_) return kOk;  // dropped
  waiting_ = true;
  changed_.wait(l, [&] { return wanted_ || stopping_ || !streaming_; });
  waiting_ = false;
  if (stopping_ || !streaming_) return kOk;
  // Clearing wanted_ here means one request from the reader takes exactly one sample.
  wanted_ = false;
  held_ = sample;
  ReferenceTime segment_stop;
  // The segment start is read now, under the lock. A later NewSegment then cannot shift the held
  // sample's times.
  input_pin()->SegmentTimes(&held_segment_start_, &segment_stop);
  // The type and its change go with the sample: the next sample may change them again
  // before the reader looks.
  held_type_ = latest_type_;
  held_type_changed_ = type_changed_;
  type_changed_ = false;
  ready_ = true;
  changed_.notify_all();
  return kOk;
}

namespace {
// With a segment start of 1,000,000 and a sample start of 400, the sum is 1,000,400. On overflow
// the sum clamps to kMaxTime when b is positive, else to INT64_MIN.
ReferenceTime SaturatingAdd(ReferenceTime a, ReferenceTime b) {
  ReferenceTime r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? kMaxTime : INT64_MIN;
}
}  // namespace

HResult MediaReaderFilter::GetNextSample(const uint8_t** data, uint32_t* length, bool* type_changed,
                                         ReferenceTime* start, ReferenceTime* stop) {
  if (!data || !length || !type_changed || !start || !stop) return kErrorPointer;
  std::unique_lock<std::mutex> l(lock_);
  // The previous sample is let go first. The bytes handed over by the last call are no longer kept
  // alive.
  held_.reset();
  // After an end or an abort there is nothing to wait for, and held_ is already empty. Every later
  // call returns at once with no sample.
  if (!end_of_stream_ && !aborted_) {
    wanted_ = true;
    changed_.notify_all();
    changed_.wait(l, [&] { return ready_ || end_of_stream_ || aborted_ || stopping_ || !streaming_; });
    wanted_ = false;
    ready_ = false;
  }
  // No held sample means the wait ended through an end, abort, stop, flush or stopping request.
  if (!held_) {
    *data = nullptr;
    *length = 0;
    *type_changed = false;
    *start = *stop = 0;
    return kOk;
  }
  ReferenceTime s, e;
  held_->GetTime(&s, &e);
  *data = held_->pointer();
  *length = held_->actual_length();
  *start = SaturatingAdd(s, held_segment_start_);
  *stop = SaturatingAdd(e, held_segment_start_);
  *type_changed = held_type_changed_;
  held_type_changed_ = false;
  // The type comes from the sample, not the connection. The streaming thread may already have set
  // the next sample's type.
  handed_type_ = held_type_;
  return kOk;
}

HResult MediaReaderFilter::SetStopping(int32_t stopping) {
  std::lock_guard<std::mutex> l(lock_);
  stopping_ = stopping != 0;
  // A stopping request drops the held sample. The reader's pointer from the last hand-over is then
  // no longer kept alive by the filter.
  if (stopping_) held_.reset();
  changed_.notify_all();
  return kOk;
}

void MediaReaderFilter::ReleaseParkedThread() {
  std::lock_guard<std::mutex> l(lock_);
  streaming_ = false;
  held_.reset();
  changed_.notify_all();
}

void MediaReaderFilter::OnStreamStart() {
  std::lock_guard<std::mutex> l(lock_);
  streaming_ = true;
  // End and abort marks are cleared, so a stream started after an end or a flush delivers again.
  end_of_stream_ = aborted_ = false;
  wanted_ = ready_ = false;
  held_.reset();
  changed_.notify_all();
}

void MediaReaderFilter::OnBeginFlush() { ReleaseParkedThread(); }

void MediaReaderFilter::OnEndOfStream() {
  std::lock_guard<std::mutex> l(lock_);
  end_of_stream_ = true;
  changed_.notify_all();
}

void MediaReaderFilter::OnStreamAborted(HResult) {
  std::lock_guard<std::mutex> l(lock_);
  aborted_ = true;
  changed_.notify_all();
}

bool MediaReaderFilter::waiting() const {
  std::lock_guard<std::mutex> l(lock_);
  return waiting_;
}

HResult MediaReaderCreateFilter(size_t count, const MediaType* types, std::shared_ptr<MediaReaderFilter>* filter) {
  if (!filter) return kErrorPointer;
  // The output is emptied first, so an allocation failure leaves it null. If AddAcceptedType
  // fails, its error is returned with the filter already set.
  filter->reset();
  try {
    *filter = std::make_shared<MediaReaderFilter>();
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  IMediaReaderPull* pull = filter->get();
  // A null `types` adds nothing, whatever `count` is.
  for (size_t i = 0; i < count && types; ++i) {
    const HResult hr = pull->AddAcceptedType(&types[i]);
    if (Failed(hr)) return hr;
  }
  return kOk;
}

namespace {
MediaType Accepted(const Guid& major, const Guid& subtype, const Guid& format_type) {
  MediaType t;
  t.major = major;
  t.subtype = subtype;
  t.fixed_size_samples = true;
  t.sample_size = 1;
  t.format_type = format_type;
  return t;
}
}  // namespace

std::vector<MediaType> MediaReaderVideoTypes() {
  std::vector<MediaType> types;
  for (const Guid& s : {kSubtypeRgb1, kSubtypeRgb4, kSubtypeRgb8, kSubtypeRgb565, kSubtypeRgb555, kSubtypeRgb24,
                        kSubtypeRgb32, kSubtypeArgb32})
    types.push_back(Accepted(kMediaTypeVideo, s, kFormatVideoInfo));
  return types;
}

std::vector<MediaType> MediaReaderAudioTypes() { return {Accepted(kMediaTypeAudio, kSubtypePcm, kFormatWaveFormatEx)}; }
