// The renderer and source base classes: a renderer's input pin and its state, the pause
// before the render call, flushes; a source's pins and their streaming threads, positions
// and time formats.
#include "platform/graph/media_graph.h"

namespace dshow {

// --- Renderer ------------------------------------------------------------------------------

RendererInputPin::RendererInputPin(RendererFilter& renderer, std::string name)
    : InputPin(renderer, std::move(name)), renderer_(renderer) {}

// The pin holds no types of its own; the renderer alone decides what it offers and accepts.
HResult RendererInputPin::GetMediaType(int position, MediaType* type) const {
  return renderer_.GetMediaType(position, type);
}
HResult RendererInputPin::CheckMediaType(const MediaType& type) const { return renderer_.CheckMediaType(type); }

// The pin records the type first; the renderer hears of it only when that succeeded.
HResult RendererInputPin::SetConnectionType(const MediaType& type) {
  const HResult hr = InputPin::SetConnectionType(type);
  return Failed(hr) ? hr : renderer_.SetMediaType(type);
}

// A null sample is refused here, before the renderer dereferences it.
HResult RendererInputPin::Receive(const SamplePtr& sample) {
  if (!sample) return kErrorPointer;
  return renderer_.ReceiveSample(sample);
}
HResult RendererInputPin::EndOfStream() { return renderer_.ReceiveEndOfStream(); }
HResult RendererInputPin::BeginFlush() {
  renderer_.ReceiveBeginFlush();
  return kOk;
}
HResult RendererInputPin::EndFlush() {
  renderer_.ReceiveEndFlush();
  return kOk;
}
// The rate is ignored; the times are guarded by segment_lock_ because SegmentTimes may be called
// while the streaming thread is delivering a new segment.
HResult RendererInputPin::NewSegment(ReferenceTime start, ReferenceTime stop, double) {
  std::lock_guard<std::mutex> l(segment_lock_);
  segment_start_ = start;
  segment_stop_ = stop;
  return kOk;
}
void RendererInputPin::StreamAborted(HResult reason) { renderer_.ReceiveAbort(reason); }

void RendererInputPin::SegmentTimes(ReferenceTime* start, ReferenceTime* stop) const {
  std::lock_guard<std::mutex> l(segment_lock_);
  *start = segment_start_;
  *stop = segment_stop_;
}

// A renderer has exactly one pin, at index 0.
Pin* RendererFilter::GetPin(int index) const { return index == 0 ? pin_.get() : nullptr; }

FilterState RendererFilter::state() const {
  std::lock_guard<std::mutex> l(lock_);
  return state_;
}

HResult RendererFilter::Stop() {
  if (state() == FilterState::kStopped) return kOk;
  // The pin lets a parked streaming thread go first; from then on the thread finds the
  // renderer stopped.
  pin_->Inactive();
  // Waking the waiters lets a thread parked in ReceiveSample see kStopped and return kFalse.
  std::lock_guard<std::mutex> l(lock_);
  state_ = FilterState::kStopped;
  changed_.notify_all();
  return kOk;
}

HResult RendererFilter::Pause() {
  // No sample passes a stopped renderer, so the stream's start is set up before any can.
  if (state() == FilterState::kStopped) OnStreamStart();
  std::lock_guard<std::mutex> l(lock_);
  // Coming out of stopped clears a flush left over from before, so the first samples of the new
  // run are not refused.
  if (state_ == FilterState::kStopped) flushing_ = false;
  state_ = FilterState::kPaused;
  changed_.notify_all();
  return kOk;
}

HResult RendererFilter::Run() {
  // Starting from stopped goes through Pause so OnStreamStart and the flush reset happen here as
  // well.
  if (state() == FilterState::kStopped) Pause();
  std::lock_guard<std::mutex> l(lock_);
  state_ = FilterState::kRunning;
  changed_.notify_all();
  return kOk;
}

// Three steps: a quick refusal while stopped or flushing, the sample's type change applied outside
// the lock, then a wait while paused.
HResult RendererFilter::ReceiveSample(const SamplePtr& sample) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (state_ == FilterState::kStopped || flushing_) return kFalse;
  }
  if (const MediaType* type = sample->type_change()) {
    if (CheckMediaType(*type) != kOk) return kErrorTypeNotAccepted;
    const HResult hr = pin_->SetConnectionType(*type);
    if (Failed(hr)) return hr;
  }
  {
    std::unique_lock<std::mutex> l(lock_);
    // A paused renderer holds the streaming thread here until Run (render), Stop or a flush (both
    // kFalse) wakes it.
    changed_.wait(l, [&] { return state_ != FilterState::kPaused || flushing_; });
    if (state_ != FilterState::kRunning || flushing_) return kFalse;
  }
  return DoRenderSample(sample);
}

// Unlike samples, the end of stream does not wait for Run; the graph gets kEventComplete once the
// renderer has handled it.
HResult RendererFilter::ReceiveEndOfStream() {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (state_ == FilterState::kStopped || flushing_) return kOk;
  }
  OnEndOfStream();
  if (FilterGraph* g = graph()) g->Notify(kEventComplete, 0);
  return kOk;
}

void RendererFilter::ReceiveBeginFlush() {
  {
    std::lock_guard<std::mutex> l(lock_);
    // Setting flushing_ and waking the waiters releases a thread held in ReceiveSample before
    // OnBeginFlush runs outside the lock.
    flushing_ = true;
    changed_.notify_all();
  }
  OnBeginFlush();
}

void RendererFilter::ReceiveEndFlush() {
  // The new stream's start is set up before flushing_ clears, so no sample gets through before it.
  OnStreamStart();
  std::lock_guard<std::mutex> l(lock_);
  flushing_ = false;
}

// Aborts that arrive while stopped or flushing are dropped, like samples.
void RendererFilter::ReceiveAbort(HResult reason) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (state_ == FilterState::kStopped || flushing_) return;
  }
  OnStreamAborted(reason);
}

// --- Source --------------------------------------------------------------------------------

class SourceFilter::StreamPin final : public OutputPin {
 public:
  StreamPin(SourceFilter& owner, const std::string& name, std::vector<MediaType> types)
      : OutputPin(owner, name), types_(std::move(types)) {}
  // kNoMoreItems past the end is what ends the enumeration loops in ConnectDirect and
  // ConnectThrough.
  HResult GetMediaType(int position, MediaType* type) const override {
    if (position < 0) return kErrorInvalidArgument;
    if (size_t(position) >= types_.size()) return kNoMoreItems;
    *type = types_[size_t(position)];
    return kOk;
  }
  // Only a type equal to one in the list is accepted.
  HResult CheckMediaType(const MediaType& type) const override {
    for (const MediaType& t : types_)
      if (t == type) return kOk;
    return kErrorTypeNotAccepted;
  }

 private:
  const std::vector<MediaType> types_;
};

// Held through unique_ptr so the Stream* captured by a streaming thread stays valid when streams_
// grows; `exit` is written by StopStreams and polled by the thread.
struct SourceFilter::Stream {
  std::unique_ptr<StreamPin> pin;
  int index = 0;
  std::unique_ptr<plat::Thread> thread;
  std::atomic<bool> exit{false};
};

SourceFilter::SourceFilter(const Guid& class_id) : Filter(class_id) {}
// Joins any streaming threads still running before the streams are destroyed.
SourceFilter::~SourceFilter() { StopStreams(false); }

Pin* SourceFilter::GetPin(int index) const {
  return index >= 0 && size_t(index) < streams_.size() ? streams_[size_t(index)]->pin.get() : nullptr;
}

void SourceFilter::AddStream(const std::string& pin_name, std::vector<MediaType> types) {
  auto s = std::make_unique<Stream>();
  s->pin = std::make_unique<StreamPin>(*this, pin_name, std::move(types));
  // The stream's position in streams_, which is both its pin index and the index passed to
  // NextSample.
  s->index = int(streams_.size());
  streams_.push_back(std::move(s));
}

namespace {
// Subtraction that clamps instead of overflowing: 12 - 10 gives 2, but INT64_MIN + 5 minus 10
// gives INT64_MIN, and a result past the top becomes kMaxTime.
ReferenceTime SaturatingSubtract(ReferenceTime a, ReferenceTime b) {
  ReferenceTime r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? kMaxTime : INT64_MIN;
}
}  // namespace

void SourceFilter::StreamLoop(Stream& s) {
  // The graph hears of it first, so that whoever the abort releases finds the event.
  auto abort = [&](HResult reason) {
    if (FilterGraph* g = graph()) g->Notify(kEventErrorAbort, reason);
    s.pin->DeliverAbort(reason);
  };
  // Times restart at 0 from segment_start_: after a seek to 10, a sample stamped 12 is delivered
  // at 2.
  s.pin->DeliverNewSegment(segment_start_, kMaxTime, 1.0);
  while (!s.exit.load()) {
    SamplePtr sample;
    HResult hr;
    try {
      hr = NextSample(s.index, &sample);
    } catch (...) {
      hr = kErrorUnexpected;
    }
    // kFalse from NextSample means the source has no more samples: end of stream, and the thread
    // ends.
    if (hr == kFalse) {
      s.pin->DeliverEndOfStream();
      return;
    }
    // Success with no sample counts as kErrorUnexpected.
    if (Failed(hr) || !sample) return abort(Failed(hr) ? hr : kErrorUnexpected);
    ReferenceTime start, stop;
    sample->GetTime(&start, &stop);
    sample->SetTime(SaturatingSubtract(start, segment_start_), SaturatingSubtract(stop, segment_start_));
    try {
      hr = s.pin->Deliver(sample);
    } catch (...) {  // what a filter downstream throws (no memory left) breaks the stream off
      hr = kErrorOutOfMemory;
    }
    // Only kOk keeps the loop going; a failure aborts downstream, while kFalse ends the thread
    // quietly.
    if (hr == kOk) continue;
    if (Failed(hr)) abort(hr);
    return;  // kFalse: the stream is being stopped or flushed
  }
}

HResult SourceFilter::StartStreams() {
  for (auto& s : streams_) {
    // Unconnected pins get no thread.
    if (!s->pin->ConnectedTo()) continue;
    // StopStreams leaves `exit` true, so it is reset before each start.
    s->exit = false;
    Stream* stream = s.get();
    s->thread = plat::Thread::start([this, stream] { StreamLoop(*stream); });
    if (!s->thread) {
      // One thread that fails to start stops those already started.
      StopStreams(false);
      return kErrorOutOfMemory;
    }
  }
  return kOk;
}

void SourceFilter::StopStreams(bool flush) {
  // The flush goes out first so a thread held downstream, e.g. in a paused renderer, is released
  // and can see `exit`.
  if (flush)
    for (auto& s : streams_)
      if (s->thread) s->pin->DeliverBeginFlush();
  for (auto& s : streams_) s->exit = true;
  for (auto& s : streams_) {
    if (!s->thread) continue;
    s->thread->join();
    s->thread.reset();
    // The end of flush goes only after the thread is joined, so nothing is delivered after it from
    // the old position.
    if (flush) s->pin->DeliverEndFlush();
  }
}

HResult SourceFilter::Stop() {
  StopStreams(false);
  state_ = FilterState::kStopped;
  return kOk;
}

// A source starts its threads on Pause, not on Run; a paused renderer holds the samples back.
HResult SourceFilter::Pause() {
  if (state_ == FilterState::kStopped) {
    const HResult hr = StartStreams();
    if (Failed(hr)) return hr;
  }
  state_ = FilterState::kPaused;
  return kOk;
}

HResult SourceFilter::Run() {
  if (state_ == FilterState::kStopped) {
    const HResult hr = Pause();
    if (Failed(hr)) return hr;
  }
  state_ = FilterState::kRunning;
  return kOk;
}

// An unsupported format gives kFalse, not an error.
HResult SourceFilter::IsFormatSupported(const Guid& format) const { return SupportsTimeFormat(format) ? kOk : kFalse; }

HResult SourceFilter::SetTimeFormat(const Guid& format) {
  if (!SupportsTimeFormat(format)) return kErrorInvalidArgument;
  time_format_ = format;
  return kOk;
}

HResult SourceFilter::GetDuration(int64_t* duration) const {
  if (!duration) return kErrorPointer;
  return Duration(time_format_, duration);
}

HResult SourceFilter::SetPosition(int64_t position) {
  ReferenceTime time;
  // The position is taken in the current time format and converted to media time before anything
  // is stopped.
  HResult hr = ToMediaTime(time_format_, position, &time);
  if (Failed(hr)) return hr;
  const bool active = state_ != FilterState::kStopped;
  if (active) StopStreams(true);
  hr = Reposition(time);
  if (Failed(hr)) {
    // The streams cannot go on from anywhere: they end here, broken off.
    if (active)
      for (auto& s : streams_)
        if (s->pin->ConnectedTo()) {
          if (FilterGraph* g = graph()) g->Notify(kEventErrorAbort, hr);
          s->pin->DeliverAbort(hr);
        }
    return hr;
  }
  // The restarted threads send a new segment from this time and shift sample times by it; the
  // filter's state stays as it was.
  segment_start_ = time;
  return active ? StartStreams() : kOk;
}

}  // namespace dshow
