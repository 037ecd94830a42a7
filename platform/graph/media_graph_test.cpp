// The media graph with scripted sources and a recording renderer: connection through
// decoders, state changes, the pause before rendering, repositioning with flushes and new
// segments, ends and aborts, failures to start a streaming thread; the format blocks.
#include "platform/graph/media_graph.h"

#include <gtest/gtest.h>

#include "platform/graph/format_blocks.h"
#include "platform/kernel.h"
#include "testing/scripted_media_source.h"

namespace {

using namespace dshow;
using namespace testing_support;

// Takes one type; records what it renders (times with the segment's start added). With a
// gate it renders only as many samples as it was let through, holding the streaming thread
// until then (or until a flush or the stop).
class RecordingRenderer final : public RendererFilter {
 public:
  explicit RecordingRenderer(MediaType accepted) : RendererFilter(kGuidNull), accepted_(std::move(accepted)) {
    // Inside the class, Pin names the nested pin declared below, not dshow::Pin, so the renderer's
    // input pin is the one whose Inactive frees a held streaming thread.
    SetInputPin(std::make_unique<Pin>(*this));
  }
  // Whole-type equality, format block included, so kMpeg and kMpeg1 (same header, different format
  // types) are distinct and only the exact accepted type connects.
  HResult CheckMediaType(const MediaType& t) const override { return t == accepted_ ? kOk : kErrorTypeNotAccepted; }
  // Proposes nothing at any position, so a direct connection can only settle on one of the output
  // pin's proposals.
  HResult GetMediaType(int, MediaType*) const override { return kNoMoreItems; }
  HResult DoRenderSample(const SamplePtr& sample) override {
    std::unique_lock<std::mutex> l(lock_);
    // Ungated, the thread passes at once; gated, it waits for a permit from Let, or for a release
    // from a flush, the stop or the pin going inactive.
    changed_.wait(l, [&] { return !gated_ || permits_ > 0 || released_; });
    // Released means a flush or stop is under way: the sample is dropped unrecorded and the thread
    // returns without using a permit.
    if (released_) return kOk;
    if (gated_) --permits_;
    ReferenceTime start, stop, segment_start, segment_stop;
    sample->GetTime(&start, &stop);
    input_pin()->SegmentTimes(&segment_start, &segment_stop);
    // Sample times arrive relative to the segment, and adding its start gives stream time: after a
    // reposition to 6500, the frame starting at 6000 arrives at -500 and is recorded as 6000. Only
    // the first byte is kept, which the scripted frames number from 1.
    rendered_.push_back({start + segment_start, sample->pointer()[0]});
    changed_.notify_all();
    return kOk;
  }
  // A new stream (stopped to paused, or a flush's end) clears both the release and the previous
  // end, so recording resumes.
  void OnStreamStart() override { Release(false); }
  // A flush must not leave the streaming thread blocked here; releasing it also drops whatever
  // arrives until the stream starts again.
  void OnBeginFlush() override { Release(true); }
  void OnEndOfStream() override {
    std::lock_guard<std::mutex> l(lock_);
    ended_ = true;
    changed_.notify_all();
  }
  void OnStreamAborted(HResult reason) override {
    std::lock_guard<std::mutex> l(lock_);
    aborted_ = reason;
    changed_.notify_all();
  }

  // Taken without the lock; tests set it before the graph runs, while no streaming thread reads
  // the flag.
  void Gate() { gated_ = true; }
  void Let(int samples) {
    std::lock_guard<std::mutex> l(lock_);
    permits_ += samples;
    changed_.notify_all();
  }
  struct Rendered {
    ReferenceTime start;
    uint8_t first;
    bool operator==(const Rendered&) const = default;
  };
  // Waits until `count` samples are rendered or the stream ended or broke off.
  std::vector<Rendered> WaitFor(size_t count) {
    std::unique_lock<std::mutex> l(lock_);
    // Also returns on an end or an abort, so a stream that delivers fewer samples than asked
    // cannot hang the test; WaitFor(0) returns at once with what is there.
    changed_.wait(l, [&] { return rendered_.size() >= count || ended_ || aborted_ != kOk; });
    return rendered_;
  }
  bool ended() {
    std::lock_guard<std::mutex> l(lock_);
    return ended_;
  }
  HResult aborted() {
    std::lock_guard<std::mutex> l(lock_);
    return aborted_;
  }

 private:
  class Pin final : public RendererInputPin {
   public:
    explicit Pin(RecordingRenderer& r) : RendererInputPin(r, "In"), r_(r) {}
    // The stop reaches the pin before it goes inactive, which frees a thread the gate holds in
    // DoRenderSample.
    void Inactive() override { r_.Release(true); }

   private:
    RecordingRenderer& r_;
  };
  void Release(bool released) {
    std::lock_guard<std::mutex> l(lock_);
    released_ = released;
    // Only a fresh start clears ended_; aborted_ keeps its value.
    if (!released) ended_ = false;
    changed_.notify_all();
  }

  const MediaType accepted_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool gated_ = false, released_ = false, ended_ = false;
  int permits_ = 0;
  HResult aborted_ = kOk;
  std::vector<Rendered> rendered_;
};

const MediaType kVideo = ScriptedVideoType(4, 2, 24, kSubtypeRgb24, 1000);
// The same sequence header under the two MPEG format types, so a decoder can map one type to the
// other.
const MediaType kMpeg = ScriptedMpegType(kFormatMpeg2Video, MpegSequenceHeaderWithRate(3));
const MediaType kMpeg1 = ScriptedMpegType(kFormatMpegVideo, MpegSequenceHeaderWithRate(3));

class MediaGraph : public ::testing::Test {
 protected:
  // services_ is declared before scope_, so it exists when scope_ is built from it; graphs created
  // in these tests get the scripted services.
  MediaGraph() : services_(std::make_shared<ScriptedServices>()), scope_(services_) {}
  // One stream under the name "movie"; the renderer is added unconnected, and each test connects
  // it through the builder.
  void Build(const ScriptedStream& stream, const MediaType& accepted = kVideo) {
    ScriptedMovie m;
    m.streams = {stream};
    services_->AddMovie("movie", m);
    ASSERT_EQ(CreateFilterGraph(&graph_), kOk);
    ASSERT_EQ(CreateGraphBuilder(&builder_), kOk);
    ASSERT_EQ(builder_->SetFiltergraph(graph_), kOk);
    ASSERT_EQ(graph_->AddSourceFilter("movie", "Source", &source_), kOk);
    renderer_ = std::make_shared<RecordingRenderer>(accepted);
    ASSERT_EQ(graph_->AddFilter(renderer_, "Renderer"), kOk);
  }
  std::vector<std::string> FilterNames() const {
    std::vector<std::string> names;
    for (const auto& f : graph_->Filters()) names.push_back(f->name());
    return names;
  }

  std::shared_ptr<ScriptedServices> services_;
  ScopedGraphServices scope_;
  std::shared_ptr<FilterGraph> graph_;
  std::shared_ptr<GraphBuilder> builder_;
  std::shared_ptr<Filter> source_;
  std::shared_ptr<RecordingRenderer> renderer_;
};

// No fixture here, so no services are installed and creation fails without producing a graph.
TEST(MediaGraphServices, NoGraphWithoutServices) {
  std::shared_ptr<FilterGraph> graph;
  EXPECT_EQ(CreateFilterGraph(&graph), kErrorClassNotRegistered);
  EXPECT_EQ(graph, nullptr);
}

// The source offers kMpeg and the renderer takes only kVideo, so the connection needs both
// decoders in a chain: kMpeg to kMpeg1, then kMpeg1 to kVideo.
TEST_F(MediaGraph, ConnectsThroughAsManyDecodersAsItTakes) {
  services_->AddDecoder({kMpeg, kMpeg1});
  services_->AddDecoder({kMpeg1, kVideo});
  Build(ScriptedFrames(kMpeg, 3, 24, 1000));
  Pin* pin = nullptr;
  // The only stream is video, so asking for an audio pin finds none.
  EXPECT_EQ(builder_->FindPin(source_.get(), PinDirection::kOutput, &kMediaTypeAudio, true, 0, &pin), kErrorNotFound);
  ASSERT_EQ(builder_->FindPin(source_.get(), PinDirection::kOutput, &kMediaTypeVideo, true, 0, &pin), kOk);
  ASSERT_EQ(builder_->RenderStream(&kMediaTypeVideo, source_.get(), renderer_.get()), kOk);
  // Decoders join the graph after the source and renderer, named by the order they were added.
  EXPECT_EQ(FilterNames(), (std::vector<std::string>{"Source", "Renderer", "Decoder 1", "Decoder 2"}));
  MediaType t;
  ASSERT_EQ(renderer_->input_pin()->ConnectionMediaType(&t), kOk);
  EXPECT_EQ(t, kVideo);
  EXPECT_NE(pin->ConnectedTo(), nullptr);
  // The source's only output pin is now connected, so no unconnected pin of any major type
  // remains.
  EXPECT_EQ(builder_->FindPin(source_.get(), PinDirection::kOutput, nullptr, true, 0, &pin), kErrorNotFound);
  ASSERT_EQ(graph_->Run(), kOk);
  EXPECT_EQ(renderer_->WaitFor(3).size(), 3u);
}

// The two decoders only turn the MPEG types into each other, so no chain reaches kVideo; the
// search ends and every decoder it tried is taken out of the graph again.
TEST_F(MediaGraph, GivesUpOnDecodersThatLeadNowhereAndRemovesThem) {
  services_->AddDecoder({kMpeg, kMpeg1});
  services_->AddDecoder({kMpeg1, kMpeg});  // round and round
  Build(ScriptedFrames(kMpeg, 3, 24, 1000));
  EXPECT_EQ(builder_->RenderStream(nullptr, source_.get(), renderer_.get()), kErrorCannotConnect);
  EXPECT_EQ(FilterNames(), (std::vector<std::string>{"Source", "Renderer"}));
  EXPECT_EQ(source_->GetPin(0)->ConnectedTo(), nullptr);
}

TEST_F(MediaGraph, APausedRendererHoldsTheStreamUntilItRuns) {
  Build(ScriptedFrames(kVideo, 4, 24, 1000));
  ASSERT_EQ(builder_->RenderStream(nullptr, source_.get(), renderer_.get()), kOk);
  ASSERT_EQ(graph_->Pause(), kOk);
  while (services_->log().samples_made.load() < 1) plat::Yield();
  EXPECT_TRUE(renderer_->WaitFor(0).empty());
  FilterState state;
  ASSERT_EQ(graph_->GetState(plat::kInfinite, &state), kOk);
  EXPECT_EQ(state, FilterState::kPaused);
  ASSERT_EQ(graph_->Run(), kOk);
  const auto rendered = renderer_->WaitFor(4);
  ASSERT_EQ(rendered.size(), 4u);
  // Four frames, the i-th starting at i*1000 with first byte i+1; the segment starts at 0, so the
  // recorded times equal the frames' own.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rendered[size_t(i)], (RecordingRenderer::Rendered{i * 1000, uint8_t(i + 1)}));
  int32_t code;
  int64_t param;
  while (graph_->GetEvent(&code, &param) != kOk) plat::Yield();
  EXPECT_EQ(code, kEventComplete);
  EXPECT_TRUE(renderer_->ended());
  EXPECT_EQ(graph_->GetEvent(&code, &param), kErrorAbort);  // no more
}

// Ten frames of 1000 each; the gate lets two through, then the position 6500 lands inside the
// seventh frame, which starts at 6000.
TEST_F(MediaGraph, RepositioningARunningStreamFlushesItAndStartsANewSegmentThere) {
  Build(ScriptedFrames(kVideo, 10, 24, 1000));
  renderer_->Gate();
  ASSERT_EQ(builder_->RenderStream(nullptr, source_.get(), renderer_.get()), kOk);
  ASSERT_EQ(graph_->Run(), kOk);
  renderer_->Let(2);
  ASSERT_EQ(renderer_->WaitFor(2).size(), 2u);
  // The streaming thread is held in the render call with the third sample.
  int64_t position = 6500;
  ASSERT_EQ(graph_->SetPositions(&position, FilterGraph::kAbsolutePositioning, nullptr, FilterGraph::kNoPositioning),
            kOk);
  // The flush let the held third sample go unrecorded and the restart cleared the release, so
  // these two permits go to the new segment's first two samples.
  renderer_->Let(2);
  const auto rendered = renderer_->WaitFor(4);
  ASSERT_EQ(rendered.size(), 4u);
  EXPECT_EQ(rendered[2], (RecordingRenderer::Rendered{6000, 7}));  // the sample that holds the position
  EXPECT_EQ(rendered[3], (RecordingRenderer::Rendered{7000, 8}));
  ReferenceTime start, stop;
  renderer_->input_pin()->SegmentTimes(&start, &stop);
  EXPECT_EQ(start, 6500);
  EXPECT_EQ(services_->log().Repositions(), std::vector<ReferenceTime>{6500});
  ASSERT_EQ(graph_->Stop(), kOk);  // lets the held thread go
  // Stopped, a position only waits for the next run.
  position = 9000;
  ASSERT_EQ(graph_->SetPositions(&position, FilterGraph::kAbsolutePositioning, nullptr, FilterGraph::kNoPositioning),
            kOk);
  // Given before Run so the permit is waiting; running from stopped starts the stream again at
  // 9000, and the tenth frame is recorded fifth.
  renderer_->Let(1);
  ASSERT_EQ(graph_->Run(), kOk);
  EXPECT_EQ(renderer_->WaitFor(5).back(), (RecordingRenderer::Rendered{9000, 10}));
}

TEST_F(MediaGraph, TimeFormatsAndDurationsComeFromTheSource) {
  ScriptedMovie m;
  m.streams = {ScriptedFrames(kVideo, 5, 24, 1000)};
  m.frames = true;
  services_->AddMovie("framed", m);
  ASSERT_EQ(CreateFilterGraph(&graph_), kOk);
  int64_t d = 0;
  EXPECT_EQ(graph_->GetDuration(&d), kErrorNotImplemented);  // nothing to seek yet
  EXPECT_EQ(graph_->IsFormatSupported(kTimeFormatMediaTime), kFalse);
  ASSERT_EQ(graph_->AddSourceFilter("framed", "Source", &source_), kOk);
  EXPECT_EQ(graph_->IsFormatSupported(kTimeFormatMediaTime), kOk);
  EXPECT_EQ(graph_->IsFormatSupported(kTimeFormatFrame), kOk);
  ASSERT_EQ(graph_->GetDuration(&d), kOk);
  // Five frames of 1000 each make 5000 in media time.
  EXPECT_EQ(d, 5000);
  ASSERT_EQ(graph_->SetTimeFormat(kTimeFormatFrame), kOk);
  ASSERT_EQ(graph_->GetDuration(&d), kOk);
  // In frame format the same movie lasts 5 frames.
  EXPECT_EQ(d, 5);
  int64_t frame = 3;
  ASSERT_EQ(graph_->SetPositions(&frame, FilterGraph::kAbsolutePositioning, nullptr, FilterGraph::kNoPositioning), kOk);
  // Frame 3 reaches the source as media time 3 * 1000 = 3000.
  EXPECT_EQ(services_->log().Repositions(), std::vector<ReferenceTime>{3000});
  EXPECT_EQ(graph_->SetTimeFormat(kGuidNull), kErrorInvalidArgument);
  // Only no clock can be set, so null succeeds.
  EXPECT_EQ(graph_->SetSyncSource(nullptr), kOk);
}

TEST_F(MediaGraph, ABrokenOffStreamTellsTheRendererAndTheGraph) {
  ScriptedStream s = ScriptedFrames(kVideo, 2, 24, 1000);
  s.end = ScriptedEnd::kAbort;
  Build(s);
  ASSERT_EQ(builder_->RenderStream(nullptr, source_.get(), renderer_.get()), kOk);
  ASSERT_EQ(graph_->Run(), kOk);
  while (renderer_->aborted() == kOk) plat::Yield();
  EXPECT_EQ(renderer_->aborted(), kErrorFail);
  // An abort is not followed by an end of stream.
  EXPECT_FALSE(renderer_->ended());
  int32_t code;
  int64_t param;
  ASSERT_EQ(graph_->GetEvent(&code, &param), kOk);
  EXPECT_EQ(code, kEventErrorAbort);
  // The event's parameter carries the error the stream broke off with.
  EXPECT_EQ(param, kErrorFail);
}

TEST_F(MediaGraph, AStreamingThreadThatCannotStartFailsThePause) {
  Build(ScriptedFrames(kVideo, 2, 24, 1000));
  ASSERT_EQ(builder_->RenderStream(nullptr, source_.get(), renderer_.get()), kOk);
  // No further thread can start, so Run fails with kErrorOutOfMemory and neither the graph nor the
  // source leaves the stopped state.
  plat::thread_faults().starts_left = 0;
  EXPECT_EQ(graph_->Run(), kErrorOutOfMemory);
  plat::ResetThreadFaults();
  FilterState state;
  graph_->GetState(0, &state);
  EXPECT_EQ(state, FilterState::kStopped);
  EXPECT_EQ(source_->state(), FilterState::kStopped);
  // The renderer already belongs to this graph, and adding it again under another name is refused.
  EXPECT_EQ(graph_->AddFilter(renderer_, "Again"), kErrorUnexpected);
}

TEST(FormatBlocks, WriteAndReadEachLayoutWithinTheBlock) {
  VideoInfo v;
  v.time_per_frame = 0x123456789A;
  v.bitmap.width = 640;
  v.bitmap.height = -480;
  v.bitmap.bit_count = 8;
  v.bitmap.colours_used = 2;
  const std::vector<uint8_t> block = VideoInfoBlock(v, {0x010203, 0x040506});
  // An 8-bit bitmap with two colours used carries two 4-byte palette entries after the fixed part:
  // kVideoInfoBytes + 8.
  ASSERT_EQ(block.size(), kVideoInfoBytes + 8);
  VideoInfo back;
  ASSERT_TRUE(ReadVideoInfo(block, &back));
  EXPECT_EQ(back.time_per_frame, v.time_per_frame);
  EXPECT_EQ(back.bitmap.width, 640);
  EXPECT_EQ(back.bitmap.height, -480);
  EXPECT_EQ(back.bitmap.colours_used, 2u);
  // A block one byte short of the fixed part cannot be read.
  EXPECT_FALSE(ReadVideoInfo(std::vector<uint8_t>(block.begin(), block.begin() + kVideoInfoBytes - 1), &back));

  const std::vector<uint8_t> header = MpegSequenceHeaderWithRate(5);
  for (const Guid& format : {kFormatMpegVideo, kFormatMpeg2Video}) {
    const MediaType t = ScriptedMpegType(format, header);
    const size_t fixed = format == kFormatMpegVideo ? kMpeg1VideoInfoBytes : kMpeg2VideoInfoBytes;
    // Each block is the fixed part of its format type followed by the sequence header.
    ASSERT_EQ(t.format.size(), fixed + header.size());
    const uint8_t* h = nullptr;
    size_t size = 0;
    ASSERT_TRUE(MpegSequenceHeader(format, t.format, &h, &size));
    EXPECT_EQ(std::vector<uint8_t>(h, h + size), header);
    // Cutting 5 bytes off the end shortens the header found by 5; cutting into the fixed part, or
    // having no header at all, fails.
    std::vector<uint8_t> cut(t.format.begin(), t.format.end() - 5);
    ASSERT_TRUE(MpegSequenceHeader(format, cut, &h, &size));
    EXPECT_EQ(size, header.size() - 5);
    cut.resize(fixed - 1);
    EXPECT_FALSE(MpegSequenceHeader(format, cut, &h, &size));
    EXPECT_FALSE(MpegSequenceHeader(format, ScriptedMpegType(format, {}).format, &h, &size));
  }
  // A format type other than the two MPEG ones is refused.
  EXPECT_FALSE(MpegSequenceHeader(kFormatVideoInfo, block, nullptr, nullptr));

  WaveFormat w;
  w.channels = 2;
  w.samples_per_second = 44100;
  w.bits_per_sample = 16;
  const std::vector<uint8_t> wave = WaveFormatBlock(w);
  ASSERT_EQ(wave.size(), kWaveFormatBytes);
  WaveFormat read;
  // 16 bytes are enough to read, with the extra-bytes count then 0; 15 bytes are not.
  ASSERT_TRUE(ReadWaveFormat(std::vector<uint8_t>(wave.begin(), wave.begin() + 16), &read));
  EXPECT_EQ(read.channels, 2);
  EXPECT_EQ(read.samples_per_second, 44100u);
  EXPECT_EQ(read.bits_per_sample, 16);
  EXPECT_EQ(read.extra_bytes, 0);
  EXPECT_FALSE(ReadWaveFormat(std::vector<uint8_t>(15, 0), &read));
}

}  // namespace
