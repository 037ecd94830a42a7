// The filter graph: pins and their connections, type negotiation, connection through
// decoders, state changes in stream order, seeking through the source, events; the builder;
// the installed services.
#include <algorithm>

#include "platform/graph/media_graph.h"

namespace dshow {

// --- Pins ----------------------------------------------------------------------------------

Pin* Pin::ConnectedTo() const {
  // Reads under the pin's lock, since other threads may connect or disconnect the pin.
  std::lock_guard<std::mutex> l(lock_);
  return peer_;
}

HResult Pin::ConnectionMediaType(MediaType* type) const {
  std::lock_guard<std::mutex> l(lock_);
  // An unconnected pin reports an empty type as well as the error.
  if (!peer_) {
    *type = MediaType{};
    return kErrorNotConnected;
  }
  *type = type_;
  return kOk;
}

void Pin::SetPeer(Pin* peer) {
  std::lock_guard<std::mutex> l(lock_);
  peer_ = peer;
  // Clearing the peer also clears the type, so Disconnect leaves both pins with no type.
  if (!peer) type_ = MediaType{};
}

HResult Pin::SetConnectionType(const MediaType& type) {
  std::lock_guard<std::mutex> l(lock_);
  type_ = type;
  return kOk;
}

// The cast relies on ConnectDirect only ever pairing an output with an input.
InputPin* OutputPin::Downstream() const { return static_cast<InputPin*>(ConnectedTo()); }

// Each Deliver call forwards to the connected input and gives kErrorNotConnected when there is
// none.
HResult OutputPin::Deliver(const SamplePtr& sample) {
  InputPin* in = Downstream();
  return in ? in->Receive(sample) : kErrorNotConnected;
}
HResult OutputPin::DeliverEndOfStream() {
  InputPin* in = Downstream();
  return in ? in->EndOfStream() : kErrorNotConnected;
}
HResult OutputPin::DeliverBeginFlush() {
  InputPin* in = Downstream();
  return in ? in->BeginFlush() : kErrorNotConnected;
}
HResult OutputPin::DeliverEndFlush() {
  InputPin* in = Downstream();
  return in ? in->EndFlush() : kErrorNotConnected;
}
HResult OutputPin::DeliverNewSegment(ReferenceTime start, ReferenceTime stop, double rate) {
  InputPin* in = Downstream();
  return in ? in->NewSegment(start, stop, rate) : kErrorNotConnected;
}
void OutputPin::DeliverAbort(HResult reason) {
  if (InputPin* in = Downstream()) in->StreamAborted(reason);
}

// --- Graph ---------------------------------------------------------------------------------

namespace {

// Clears both sides, the peer first.
void Disconnect(Pin* pin) {
  if (Pin* peer = pin->ConnectedTo()) peer->SetPeer(nullptr);
  pin->SetPeer(nullptr);
}

// Decoders reached through a chain of connections; a bound against graphs that loop.
constexpr int kMaxDecoderChain = 4;

}  // namespace

FilterGraph::~FilterGraph() {
  // Stopping first ends the streaming threads before the pins are disconnected and the filters
  // leave the graph.
  Stop();
  for (const auto& f : filters_) {
    for (int i = 0; i < f->PinCount(); ++i) Disconnect(f->GetPin(i));
    f->JoinGraph(nullptr, f->name());
  }
}

HResult FilterGraph::AddSourceFilter(const std::string& path, const std::string& name,
                                     std::shared_ptr<Filter>* source) {
  if (!source) return kErrorPointer;
  // Cleared first so the caller gets null on any failure below.
  source->reset();
  if (!services_) return kErrorClassNotRegistered;
  std::shared_ptr<Filter> f;
  const HResult hr = services_->CreateSource(path, &f);
  if (Failed(hr)) return hr;
  if (!f) return kErrorUnexpected;
  const HResult added = AddFilter(f, name);
  if (Failed(added)) return added;
  *source = f;
  return kOk;
}

HResult FilterGraph::AddFilter(const std::shared_ptr<Filter>& filter, const std::string& name) {
  if (!filter) return kErrorPointer;
  // A filter that already belongs to a graph, this one or another, is refused.
  if (filter->graph()) return kErrorUnexpected;
  if (state_ != FilterState::kStopped) return kErrorWrongState;
  filter->JoinGraph(this, name);
  filters_.push_back(filter);
  return kOk;
}

HResult FilterGraph::RemoveFilter(Filter* filter) {
  const auto it = std::find_if(filters_.begin(), filters_.end(), [&](const auto& f) { return f.get() == filter; });
  if (it == filters_.end()) return kErrorNotFound;
  // A missing filter is reported before the state is checked.
  if (state_ != FilterState::kStopped) return kErrorWrongState;
  for (int i = 0; i < filter->PinCount(); ++i) Disconnect(filter->GetPin(i));
  filter->JoinGraph(nullptr, filter->name());
  filters_.erase(it);
  return kOk;
}

HResult FilterGraph::ConnectDirect(OutputPin* out, InputPin* in) {
  if (!out || !in) return kErrorPointer;
  if (state_ != FilterState::kStopped) return kErrorWrongState;
  if (out->ConnectedTo() || in->ConnectedTo()) return kErrorAlreadyConnected;
  // Peers are set before the types so a failed SetConnectionType can be undone by Disconnect,
  // which also clears the types already set.
  auto attempt = [&](const MediaType& t) -> bool {
    if (out->CheckMediaType(t) != kOk || in->CheckMediaType(t) != kOk) return false;
    out->SetPeer(in);
    in->SetPeer(out);
    if (Failed(out->SetConnectionType(t)) || Failed(in->SetConnectionType(t))) {
      Disconnect(out);
      return false;
    }
    return true;
  };
  // The input's proposals are tried before the output's; each candidate must pass both pins'
  // CheckMediaType.
  for (const Pin* proposer : {static_cast<const Pin*>(in), static_cast<const Pin*>(out)}) {
    MediaType t;
    for (int i = 0; proposer->GetMediaType(i, &t) == kOk; ++i)
      if (attempt(t)) return kOk;
  }
  return kErrorCannotConnect;
}

HResult FilterGraph::ConnectThrough(OutputPin* out, InputPin* in) { return ConnectThrough(out, in, 0); }

HResult FilterGraph::ConnectThrough(OutputPin* out, InputPin* in, int depth) {
  if (ConnectDirect(out, in) == kOk) return kOk;
  // Decoders cannot help when either pin is already connected, and past kMaxDecoderChain levels
  // only direct connection is tried; depths 0 to 3 may each add one, so a chain has at most four
  // decoders.
  if (!services_ || depth >= kMaxDecoderChain || out->ConnectedTo() || in->ConnectedTo()) return kErrorCannotConnect;
  MediaType offered;
  for (int i = 0; out->GetMediaType(i, &offered) == kOk; ++i) {
    for (const auto& decoder : services_->CreateDecoders(offered)) {
      // The counter grows for every decoder added, removed ones included, so each name is new.
      if (!decoder || Failed(AddFilter(decoder, "Decoder " + std::to_string(++decoders_added_)))) continue;
      bool connected = false;
      for (int p = 0; p < decoder->PinCount() && !connected; ++p) {
        auto* d_in = dynamic_cast<InputPin*>(decoder->GetPin(p));
        if (!d_in || ConnectDirect(out, d_in) != kOk) continue;
        for (int q = 0; q < decoder->PinCount() && !connected; ++q) {
          auto* d_out = dynamic_cast<OutputPin*>(decoder->GetPin(q));
          connected = d_out && ConnectThrough(d_out, in, depth + 1) == kOk;
        }
        // Frees `out` again so the decoder's next input pin can be tried.
        if (!connected) Disconnect(out);
      }
      if (connected) return kOk;
      // Removing the decoder also disconnects any of its pins still connected.
      RemoveFilter(decoder.get());
    }
  }
  return kErrorCannotConnect;
}

// Filters whose every connected output leads to filters already listed come next.
std::vector<Filter*> FilterGraph::DownstreamFirst() const {
  // E.g. source, decoder, renderer: the renderer comes first (no connected outputs), then the
  // decoder, then the source; each placement restarts the scan.
  std::vector<Filter*> order, left;
  for (const auto& f : filters_) left.push_back(f.get());
  while (!left.empty()) {
    bool moved = false;
    for (size_t i = 0; i < left.size(); ++i) {
      Filter* f = left[i];
      bool ready = true;
      for (int p = 0; p < f->PinCount() && ready; ++p) {
        const Pin* pin = f->GetPin(p);
        if (pin->direction() != PinDirection::kOutput) continue;
        const Pin* peer = pin->ConnectedTo();
        // An unconnected output never holds a filter back.
        ready = !peer || std::find(order.begin(), order.end(), &peer->filter()) != order.end();
      }
      if (!ready) continue;
      order.push_back(f);
      left.erase(left.begin() + long(i));
      moved = true;
      break;
    }
    if (!moved) {  // a loop: the rest in the order they were added
      order.insert(order.end(), left.begin(), left.end());
      break;
    }
  }
  return order;
}

HResult FilterGraph::Run() {
  if (state_ == FilterState::kRunning) return kOk;
  if (state_ == FilterState::kStopped) {
    // Starting from stopped pauses every filter first, which is when sources start their threads.
    const HResult hr = Pause();
    if (Failed(hr)) return hr;
  }
  // Downstream first so renderers are ready before sources deliver; one failure stops the whole
  // graph.
  for (Filter* f : DownstreamFirst()) {
    const HResult hr = f->Run();
    if (Failed(hr)) {
      Stop();
      return hr;
    }
  }
  state_ = FilterState::kRunning;
  return kOk;
}

HResult FilterGraph::Pause() {
  for (Filter* f : DownstreamFirst()) {
    const HResult hr = f->Pause();
    if (Failed(hr)) {
      Stop();
      return hr;
    }
  }
  state_ = FilterState::kPaused;
  return kOk;
}

HResult FilterGraph::Stop() {
  HResult result = kOk;
  // Downstream first: stopped renderers release held streaming threads, so a source's Stop can
  // join them; every filter is stopped even after a failure, and the first failure is returned.
  for (Filter* f : DownstreamFirst()) {
    const HResult hr = f->Stop();
    if (Failed(hr) && !Failed(result)) result = hr;
  }
  state_ = FilterState::kStopped;
  return result;
}

// The timeout is ignored; the graph's recorded state is returned at once.
HResult FilterGraph::GetState(uint32_t, FilterState* state) const {
  if (!state) return kErrorPointer;
  *state = state_;
  return kOk;
}

// Only a null clock is accepted.
HResult FilterGraph::SetSyncSource(const ReferenceClock* clock) { return clock ? kErrorNotImplemented : kOk; }

// The first filter, in the order added, that can seek handles every seeking call.
Filter* FilterGraph::SeekingFilter() const {
  for (const auto& f : filters_)
    if (f->CanSeek()) return f.get();
  return nullptr;
}

HResult FilterGraph::IsFormatSupported(const Guid& format) const {
  const Filter* f = SeekingFilter();
  return f ? f->IsFormatSupported(format) : kFalse;
}

HResult FilterGraph::SetTimeFormat(const Guid& format) {
  Filter* f = SeekingFilter();
  return f ? f->SetTimeFormat(format) : kErrorNotImplemented;
}

HResult FilterGraph::GetDuration(int64_t* duration) const {
  if (!duration) return kErrorPointer;
  const Filter* f = SeekingFilter();
  return f ? f->GetDuration(duration) : kErrorNotImplemented;
}

// Only an absolute current position is supported; the stop arguments are ignored.
HResult FilterGraph::SetPositions(int64_t* current, uint32_t current_flags, int64_t*, uint32_t) {
  if (current_flags == kNoPositioning) return kOk;
  if (current_flags != kAbsolutePositioning) return kErrorInvalidArgument;
  if (!current) return kErrorPointer;
  Filter* f = SeekingFilter();
  return f ? f->SetPosition(*current) : kErrorNotImplemented;
}

void FilterGraph::Notify(int32_t code, int64_t param) {
  // Locked because streaming threads notify while the application reads events.
  std::lock_guard<std::mutex> l(events_lock_);
  events_.emplace_back(code, param);
}

HResult FilterGraph::GetEvent(int32_t* code, int64_t* param) {
  if (!code || !param) return kErrorPointer;
  std::lock_guard<std::mutex> l(events_lock_);
  // Events come out in the order posted; an empty queue gives kErrorAbort.
  if (events_.empty()) return kErrorAbort;
  *code = events_.front().first;
  *param = events_.front().second;
  events_.pop_front();
  return kOk;
}

// --- Builder -------------------------------------------------------------------------------

HResult GraphBuilder::SetFiltergraph(const std::shared_ptr<FilterGraph>& graph) {
  if (!graph) return kErrorPointer;
  graph_ = graph;
  return kOk;
}

// `index` counts only pins that match, e.g. index 1 with a video major type gives the second
// matching pin offering a video type; a null major matches any pin.
HResult GraphBuilder::FindPin(Filter* filter, PinDirection direction, const Guid* major, bool unconnected, int index,
                              Pin** pin) const {
  if (!filter || !pin) return kErrorPointer;
  *pin = nullptr;
  for (int i = 0; i < filter->PinCount(); ++i) {
    Pin* p = filter->GetPin(i);
    if (p->direction() != direction || (unconnected && p->ConnectedTo())) continue;
    bool offers = !major;
    MediaType t;
    for (int k = 0; !offers && p->GetMediaType(k, &t) == kOk; ++k) offers = t.major == *major;
    if (offers && index-- == 0) {
      *pin = p;
      return kOk;
    }
  }
  return kErrorNotFound;
}

HResult GraphBuilder::RenderStream(const Guid* major, Filter* source, Filter* sink) {
  if (!graph_) return kErrorUnexpected;
  if (!source || !sink) return kErrorPointer;
  Pin* in = nullptr;
  if (Failed(FindPin(sink, PinDirection::kInput, nullptr, true, 0, &in))) return kErrorCannotConnect;
  // Each matching output of the source is tried in turn; when FindPin runs out, the stream cannot
  // be rendered.
  for (int index = 0;; ++index) {
    Pin* out = nullptr;
    if (Failed(FindPin(source, PinDirection::kOutput, major, true, index, &out))) return kErrorCannotConnect;
    if (graph_->ConnectThrough(static_cast<OutputPin*>(out), static_cast<InputPin*>(in)) == kOk) return kOk;
  }
}

// --- Services ------------------------------------------------------------------------------

namespace {
// Function-local statics, created on first use with initialisation that C++ makes thread-safe.
std::mutex& ServicesLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<GraphServices>& InstalledServices() {
  static std::shared_ptr<GraphServices> s;
  return s;
}
}  // namespace

HResult Initialize() { return kOk; }

HResult CreateFilterGraph(std::shared_ptr<FilterGraph>* graph) {
  if (!graph) return kErrorPointer;
  std::shared_ptr<GraphServices> services;
  {
    std::lock_guard<std::mutex> l(ServicesLock());
    // The graph gets its own reference, so later calls to SetGraphServices do not change graphs
    // already created.
    services = InstalledServices();
  }
  if (!services) {
    graph->reset();
    return kErrorClassNotRegistered;
  }
  *graph = std::make_shared<FilterGraph>(std::move(services));
  return kOk;
}

HResult CreateGraphBuilder(std::shared_ptr<GraphBuilder>* builder) {
  if (!builder) return kErrorPointer;
  *builder = std::make_shared<GraphBuilder>();
  return kOk;
}

void SetGraphServices(std::shared_ptr<GraphServices> services) {
  std::lock_guard<std::mutex> l(ServicesLock());
  // Only graphs created after this call use the new services.
  InstalledServices() = std::move(services);
}

}  // namespace dshow
