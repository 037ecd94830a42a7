// A small filter graph in DirectShow's place: filters with pins, media types with their
// format blocks, samples with times in 100-ns units, connection by type negotiation, run,
// pause and stop, seeking with new segments, and the base classes of a renderer (with its
// input pin) and of a source that pushes samples from one streaming thread per connected
// output pin.
//
// The graph itself is ours; what reads a file comes from the installed graph services
// (source filters and the decoders that connect them to a renderer). Without services no
// graph can be created: that is the production state, in which every reader built on the
// graph reports "not available" and its callers turn to their other input kinds. Tests
// install scripted services (testing/scripted_media_source.h).
//
// Threads: the graph and every filter's state are driven by one controlling thread; the
// streaming threads call the input pins' streaming entries (Receive, EndOfStream, flushes,
// new segments, aborts) and may block inside a renderer's render call. Stopping a renderer,
// and flushing it, release a streaming thread blocked there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace dshow {

// --- Result codes --------------------------------------------------------------------------
using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
constexpr HResult kNoMoreItems = 0x00040103;
constexpr HResult kErrorNotImplemented = HResult(0x80004001u);
constexpr HResult kErrorNoInterface = HResult(0x80004002u);
constexpr HResult kErrorPointer = HResult(0x80004003u);
constexpr HResult kErrorAbort = HResult(0x80004004u);
constexpr HResult kErrorFail = HResult(0x80004005u);
constexpr HResult kErrorUnexpected = HResult(0x8000FFFFu);
constexpr HResult kErrorOutOfMemory = HResult(0x8007000Eu);
constexpr HResult kErrorInvalidArgument = HResult(0x80070057u);
constexpr HResult kErrorClassNotRegistered = HResult(0x80040154u);
constexpr HResult kErrorAlreadyConnected = HResult(0x80040204u);
constexpr HResult kErrorNotConnected = HResult(0x80040209u);
constexpr HResult kErrorCannotConnect = HResult(0x80040217u);
constexpr HResult kErrorTypeNotAccepted = HResult(0x8004022Au);
constexpr HResult kErrorWrongState = HResult(0x80040227u);
constexpr HResult kErrorNotFound = HResult(0x80040216u);
inline bool Failed(HResult hr) { return hr < 0; }

// Events the graph collects: every renderer reached the end of its stream; a stream broke
// off with an error (the parameter is the error).
constexpr int32_t kEventComplete = 0x01;
constexpr int32_t kEventErrorAbort = 0x03;

// --- Identifiers ---------------------------------------------------------------------------
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0, data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};
constexpr Guid kGuidNull{};

constexpr Guid kMediaTypeVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kMediaTypeAudio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubtypeRgb1{0xE436EB78, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeRgb4{0xE436EB79, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeRgb8{0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeRgb565{0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeRgb555{0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeRgb24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeRgb32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr Guid kSubtypeArgb32{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
constexpr Guid kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kFormatVideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr Guid kFormatWaveFormatEx{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr Guid kFormatMpegVideo{0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr Guid kFormatMpeg2Video{0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
constexpr Guid kTimeFormatMediaTime{0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
constexpr Guid kTimeFormatFrame{0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// --- Media types and samples ---------------------------------------------------------------

// Times and durations in 100-ns units.
using ReferenceTime = int64_t;
constexpr ReferenceTime kMaxTime = INT64_MAX;

struct MediaType {
  Guid major, subtype;
  bool fixed_size_samples = false;
  bool temporal_compression = false;
  uint32_t sample_size = 0;
  Guid format_type;
  std::vector<uint8_t> format;  // the format block; empty when there is none
  friend bool operator==(const MediaType&, const MediaType&) = default;
};

// One buffer of stream data. Its times are relative to the segment it is delivered in. A
// sample may bring a new media type, which holds from it on.
class MediaSample {
 public:
  MediaSample(std::vector<uint8_t> bytes, ReferenceTime start, ReferenceTime stop)
      : bytes_(std::move(bytes)), start_(start), stop_(stop) {}
  // Never null, also for a sample without bytes.
  const uint8_t* pointer() const { return bytes_.empty() ? &kNoBytes : bytes_.data(); }
  uint32_t actual_length() const { return uint32_t(bytes_.size()); }
  void GetTime(ReferenceTime* start, ReferenceTime* stop) const {
    *start = start_;
    *stop = stop_;
  }
  void SetTime(ReferenceTime start, ReferenceTime stop) {
    start_ = start;
    stop_ = stop;
  }
  const MediaType* type_change() const { return type_change_.get(); }
  void SetTypeChange(const MediaType& type) { type_change_ = std::make_unique<MediaType>(type); }

 private:
  static constexpr uint8_t kNoBytes = 0;
  std::vector<uint8_t> bytes_;
  ReferenceTime start_, stop_;
  std::unique_ptr<MediaType> type_change_;
};
using SamplePtr = std::shared_ptr<MediaSample>;

// --- Pins and filters ----------------------------------------------------------------------

enum class PinDirection { kInput, kOutput };
enum class FilterState { kStopped, kPaused, kRunning };

class Filter;
class FilterGraph;

class Pin {
 public:
  Pin(Filter& owner, std::string name, PinDirection direction)
      : owner_(owner), name_(std::move(name)), direction_(direction) {}
  virtual ~Pin() = default;
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  Filter& filter() const { return owner_; }
  const std::string& name() const { return name_; }
  PinDirection direction() const { return direction_; }
  // The pin this one is connected to; null when unconnected.
  Pin* ConnectedTo() const;
  // The type of the connection; an empty type and kErrorNotConnected when unconnected.
  virtual HResult ConnectionMediaType(MediaType* type) const;

  // The types the pin proposes for a connection, from position 0; kNoMoreItems past the
  // last.
  virtual HResult GetMediaType(int position, MediaType* type) const = 0;
  // kOk when the pin takes `type`; an error (kErrorTypeNotAccepted) when it does not.
  virtual HResult CheckMediaType(const MediaType& type) const = 0;

  // --- Used by the graph and by the pins' streaming code ---
  // Records the connection with `peer` (null: disconnects). The type is set through
  // SetConnectionType, which tells the owner.
  void SetPeer(Pin* peer);
  // Sets the connection's type (at connection, or when a sample brings a new type).
  virtual HResult SetConnectionType(const MediaType& type);

 private:
  Filter& owner_;
  const std::string name_;
  const PinDirection direction_;
  mutable std::mutex lock_;  // the connection; streaming threads read it
  Pin* peer_ = nullptr;
  MediaType type_;
};

class InputPin : public Pin {
 public:
  InputPin(Filter& owner, std::string name) : Pin(owner, std::move(name), PinDirection::kInput) {}
  // The streaming entries, called on a streaming thread. Receive answers kOk to go on,
  // kFalse when no more samples are wanted for now (stopping or flushing), or an error.
  virtual HResult Receive(const SamplePtr& sample) = 0;
  virtual HResult EndOfStream() = 0;
  virtual HResult BeginFlush() = 0;
  virtual HResult EndFlush() = 0;
  virtual HResult NewSegment(ReferenceTime start, ReferenceTime stop, double rate) = 0;
  // The stream upstream broke off with `reason` and sends nothing more, not even its end.
  virtual void StreamAborted(HResult reason) = 0;
};

class OutputPin : public Pin {
 public:
  OutputPin(Filter& owner, std::string name) : Pin(owner, std::move(name), PinDirection::kOutput) {}
  // The connected input pin's streaming entries; kErrorNotConnected without one.
  HResult Deliver(const SamplePtr& sample);
  HResult DeliverEndOfStream();
  HResult DeliverBeginFlush();
  HResult DeliverEndFlush();
  HResult DeliverNewSegment(ReferenceTime start, ReferenceTime stop, double rate);
  void DeliverAbort(HResult reason);

 private:
  InputPin* Downstream() const;
};

class Filter {
 public:
  explicit Filter(const Guid& class_id) : class_id_(class_id) {}
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  const Guid& class_id() const { return class_id_; }
  // The name it was added to its graph under.
  const std::string& name() const { return name_; }
  FilterGraph* graph() const { return graph_.load(); }

  virtual int PinCount() const = 0;
  virtual Pin* GetPin(int index) const = 0;

  // State changes, from the controlling thread; they complete within the call.
  virtual HResult Stop() = 0;
  virtual HResult Pause() = 0;
  virtual HResult Run() = 0;
  virtual FilterState state() const = 0;

  // Seeking, for filters that can (sources); the graph's seeking calls reach them.
  virtual bool CanSeek() const { return false; }
  virtual HResult IsFormatSupported(const Guid&) const { return kFalse; }
  virtual HResult SetTimeFormat(const Guid&) { return kErrorNotImplemented; }
  virtual HResult GetDuration(int64_t*) const { return kErrorNotImplemented; }
  virtual HResult SetPosition(int64_t) { return kErrorNotImplemented; }

  // Set by the graph.
  void JoinGraph(FilterGraph* graph, const std::string& name) {
    graph_ = graph;
    name_ = name;
  }

 private:
  const Guid class_id_;
  std::string name_;
  std::atomic<FilterGraph*> graph_{nullptr};
};

// --- Renderer base -------------------------------------------------------------------------

class RendererFilter;

// The input pin of a renderer: takes its types from the renderer and hands the streaming
// entries to it.
class RendererInputPin : public InputPin {
 public:
  RendererInputPin(RendererFilter& renderer, std::string name);
  HResult GetMediaType(int position, MediaType* type) const override;
  HResult CheckMediaType(const MediaType& type) const override;
  HResult SetConnectionType(const MediaType& type) override;
  HResult Receive(const SamplePtr& sample) override;
  HResult EndOfStream() override;
  HResult BeginFlush() override;
  HResult EndFlush() override;
  HResult NewSegment(ReferenceTime start, ReferenceTime stop, double rate) override;
  void StreamAborted(HResult reason) override;
  // Called as the renderer stops, before the pin goes inactive.
  virtual void Inactive() {}
  // The segment the samples now arriving belong to (set by NewSegment).
  void SegmentTimes(ReferenceTime* start, ReferenceTime* stop) const;

 protected:
  RendererFilter& renderer_;

 private:
  mutable std::mutex segment_lock_;
  ReferenceTime segment_start_ = 0, segment_stop_ = kMaxTime;
};

// A renderer with one input pin. Samples reach DoRenderSample on the streaming thread: at
// once while running; while paused the streaming thread waits before it, until the run, a
// flush or the stop. Without a reference clock nothing paces them.
class RendererFilter : public Filter {
 public:
  explicit RendererFilter(const Guid& class_id) : Filter(class_id) {}
  int PinCount() const override { return 1; }
  Pin* GetPin(int index) const override;
  RendererInputPin* input_pin() const { return pin_.get(); }

  HResult Stop() override;
  HResult Pause() override;
  HResult Run() override;
  FilterState state() const override;

  // What a renderer supplies.
  virtual HResult CheckMediaType(const MediaType& type) const = 0;
  virtual HResult GetMediaType(int position, MediaType* type) const = 0;
  // The connection's type was set (at connection, or by a sample that brings a new type).
  virtual HResult SetMediaType(const MediaType&) { return kOk; }
  // On the streaming thread; may block until the renderer lets it go.
  virtual HResult DoRenderSample(const SamplePtr& sample) = 0;
  // A stream begins: the renderer goes from stopped to paused, or a flush ends.
  virtual void OnStreamStart() {}
  // A flush begins: samples in hand are dropped and the streaming thread must not block.
  virtual void OnBeginFlush() {}
  // The stream ended; the base then reports completion to the graph.
  virtual void OnEndOfStream() {}
  virtual void OnStreamAborted(HResult) {}

 protected:
  // The derived renderer's pin, given once in its constructor.
  void SetInputPin(std::unique_ptr<RendererInputPin> pin) { pin_ = std::move(pin); }

 private:
  friend class RendererInputPin;
  HResult ReceiveSample(const SamplePtr& sample);
  HResult ReceiveEndOfStream();
  void ReceiveBeginFlush();
  void ReceiveEndFlush();
  void ReceiveAbort(HResult reason);

  std::unique_ptr<RendererInputPin> pin_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  FilterState state_ = FilterState::kStopped;
  bool flushing_ = false;
};

// --- Source base ---------------------------------------------------------------------------

// A source with output pins, each pushing its samples from a streaming thread of its own
// while the filter is active and the pin connected. Samples are made with times on the
// stream's own clock; the base delivers them relative to the segment that began at the last
// position set. A stream's thread ends after its last sample (delivering the end of stream),
// on an error from making or delivering a sample (delivering an abort, and telling the
// graph), or when it is told to stop.
class SourceFilter : public Filter {
 public:
  explicit SourceFilter(const Guid& class_id);
  ~SourceFilter() override;
  int PinCount() const override { return int(streams_.size()); }
  Pin* GetPin(int index) const override;

  HResult Stop() override;
  HResult Pause() override;
  HResult Run() override;
  FilterState state() const override { return state_; }

  bool CanSeek() const override { return true; }
  HResult IsFormatSupported(const Guid& format) const override;
  HResult SetTimeFormat(const Guid& format) override;
  HResult GetDuration(int64_t* duration) const override;
  // Repositions every stream to `position` (in the time format in force): streams that run
  // are flushed, stopped, and started again there.
  HResult SetPosition(int64_t position) override;

 protected:
  // Adds an output pin that offers `types` (in this order) and takes exactly them.
  void AddStream(const std::string& pin_name, std::vector<MediaType> types);

  // What a source supplies. On stream `stream`'s thread: the next sample, kFalse after the
  // last, or an error (an exception counts as one).
  virtual HResult NextSample(int stream, SamplePtr* sample) = 0;
  // With every stream stopped: the next samples of each stream start at `time`.
  virtual HResult Reposition(ReferenceTime time) = 0;
  // Time formats besides media time, their durations, and their positions as media time.
  virtual bool SupportsTimeFormat(const Guid& format) const { return format == kTimeFormatMediaTime; }
  virtual HResult Duration(const Guid& format, int64_t* duration) const = 0;
  virtual HResult ToMediaTime(const Guid& format, int64_t position, ReferenceTime* time) const = 0;

 private:
  class StreamPin;
  struct Stream;
  void StreamLoop(Stream& s);
  HResult StartStreams();
  void StopStreams(bool flush);

  std::vector<std::unique_ptr<Stream>> streams_;
  FilterState state_ = FilterState::kStopped;
  Guid time_format_ = kTimeFormatMediaTime;
  ReferenceTime segment_start_ = 0;
};

// --- Graph ---------------------------------------------------------------------------------

// Where graphs get what reads files.
class GraphServices {
 public:
  virtual ~GraphServices() = default;
  // A source filter for the file; an error when none reads it.
  virtual HResult CreateSource(const std::string& path, std::shared_ptr<Filter>* source) = 0;
  // Filters that take `type` on an input pin and put out something else, in the order a
  // connection should try them.
  virtual std::vector<std::shared_ptr<Filter>> CreateDecoders(const MediaType& type) = 0;
};

// A reference clock; the graphs here have none, and run as fast as samples come.
class ReferenceClock;

class FilterGraph {
 public:
  explicit FilterGraph(std::shared_ptr<GraphServices> services) : services_(std::move(services)) {}
  // Stops the graph, disconnects and lets go of every filter.
  ~FilterGraph();
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  // Building.
  HResult AddSourceFilter(const std::string& path, const std::string& name, std::shared_ptr<Filter>* source);
  HResult AddFilter(const std::shared_ptr<Filter>& filter, const std::string& name);
  HResult RemoveFilter(Filter* filter);
  std::vector<std::shared_ptr<Filter>> Filters() const { return filters_; }
  // Connects the two pins directly, on the first type both take: the input pin's proposals
  // first, then the output pin's.
  HResult ConnectDirect(OutputPin* out, InputPin* in);
  // Connects through as many decoders from the services as needed (at most a few).
  HResult ConnectThrough(OutputPin* out, InputPin* in);

  // Control: every filter changes state, the most downstream first.
  HResult Run();
  HResult Pause();
  HResult Stop();
  HResult GetState(uint32_t timeout_ms, FilterState* state) const;

  // The clock: only none can be set.
  HResult SetSyncSource(const ReferenceClock* clock);

  // Seeking, through the graph's source.
  HResult IsFormatSupported(const Guid& format) const;
  HResult SetTimeFormat(const Guid& format);
  HResult GetDuration(int64_t* duration) const;
  // Only absolute positioning of the current position is supported; the stop position
  // stays where it is.
  static constexpr uint32_t kNoPositioning = 0, kAbsolutePositioning = 1;
  HResult SetPositions(int64_t* current, uint32_t current_flags, int64_t* stop, uint32_t stop_flags);

  // Events: filters post them from any thread; GetEvent takes the oldest, kErrorAbort when
  // there is none.
  void Notify(int32_t code, int64_t param);
  HResult GetEvent(int32_t* code, int64_t* param);

 private:
  std::vector<Filter*> DownstreamFirst() const;
  Filter* SeekingFilter() const;
  HResult ConnectThrough(OutputPin* out, InputPin* in, int depth);

  std::shared_ptr<GraphServices> services_;
  std::vector<std::shared_ptr<Filter>> filters_;
  FilterState state_ = FilterState::kStopped;
  int decoders_added_ = 0;
  mutable std::mutex events_lock_;
  std::deque<std::pair<int32_t, int64_t>> events_;
};

// The builder that connects a source's stream to a renderer.
class GraphBuilder {
 public:
  HResult SetFiltergraph(const std::shared_ptr<FilterGraph>& graph);
  // The `index`-th pin of `filter` in `direction` whose proposed types include one of
  // major type `major` (any when null), counting only unconnected pins when asked.
  HResult FindPin(Filter* filter, PinDirection direction, const Guid* major, bool unconnected, int index,
                  Pin** pin) const;
  // Connects the first unconnected output pin of `source` of major type `major` (any when
  // null) to `sink`'s input pin, through decoders where needed.
  HResult RenderStream(const Guid* major, Filter* source, Filter* sink);

 private:
  std::shared_ptr<FilterGraph> graph_;
};

// --- Services ------------------------------------------------------------------------------

// Once per process before the first graph; nothing needs setting up here.
HResult Initialize();
// kErrorClassNotRegistered while no services are installed.
HResult CreateFilterGraph(std::shared_ptr<FilterGraph>* graph);
HResult CreateGraphBuilder(std::shared_ptr<GraphBuilder>* builder);
// Installs the services new graphs use (null: none). Graphs keep the services they were
// created with.
void SetGraphServices(std::shared_ptr<GraphServices> services);

}  // namespace dshow
