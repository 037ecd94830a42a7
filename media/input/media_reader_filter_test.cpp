// The "Media Reader" filter on its own, its input pin driven by a test thread in the
// streaming thread's place: type matching and proposals, the pull interface's answers, and
// the hand-over (one sample at a time, times, type changes, stops, aborts and ends).
#include "media/input/media_reader_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/graph/format_blocks.h"
#include "testing/scripted_media_source.h"

namespace {

using namespace dshow;
using testing_support::ScriptedPcmType;
using testing_support::ScriptedVideoType;

MediaType Bare(const Guid& major, const Guid& subtype, const Guid& format_type) {
  MediaType t;
  t.major = major;
  t.subtype = subtype;
  t.format_type = format_type;
  return t;
}

TEST(MediaReaderFilter, TakesTheTypesAnAcceptedTypeMatches) {
  const MediaType rgb24 = ScriptedVideoType(4, 2, 24, kSubtypeRgb24);
  MediaType rgb24_other_block = rgb24;
  rgb24_other_block.format[60] ^= 1;
  struct Case {
    const char* what;
    MediaType accepted, offered;
    HResult expected;
  } cases[] = {
      {"major, subtype and format type", Bare(kMediaTypeVideo, kSubtypeRgb24, kFormatVideoInfo), rgb24, kOk},
      {"another subtype", Bare(kMediaTypeVideo, kSubtypeRgb32, kFormatVideoInfo), rgb24, kErrorTypeNotAccepted},
      {"another format type", Bare(kMediaTypeVideo, kSubtypeRgb24, kFormatWaveFormatEx), rgb24, kErrorTypeNotAccepted},
      {"null major and subtype match anything", Bare(kGuidNull, kGuidNull, kFormatWaveFormatEx),
       ScriptedPcmType(8000, 8, 1), kOk},
      {"a null format type matches only a null one", Bare(kMediaTypeVideo, kSubtypeRgb24, kGuidNull), rgb24,
       kErrorTypeNotAccepted},
      {"a type with a block matches itself", rgb24, rgb24, kOk},
      {"... and no other block", rgb24, rgb24_other_block, kErrorTypeNotAccepted},
      {"... nor the type without one", rgb24, Bare(kMediaTypeVideo, kSubtypeRgb24, kFormatVideoInfo),
       kErrorTypeNotAccepted},
  };
  for (const Case& c : cases) {
    std::shared_ptr<MediaReaderFilter> f;
    ASSERT_EQ(MediaReaderCreateFilter(1, &c.accepted, &f), kOk);
    EXPECT_EQ(f->CheckMediaType(c.offered), c.expected) << c.what;
  }
  std::shared_ptr<MediaReaderFilter> none;
  ASSERT_EQ(MediaReaderCreateFilter(0, nullptr, &none), kOk);
  EXPECT_EQ(none->CheckMediaType(rgb24), kErrorTypeNotAccepted);
}

TEST(MediaReaderFilter, ProposesTheAcceptedTypesInOrderWithoutFormatTypesTheyLackBlocksFor) {
  std::vector<MediaType> types = MediaReaderVideoTypes();
  types.push_back(ScriptedVideoType(4, 2, 24, kSubtypeRgb24));
  std::shared_ptr<MediaReaderFilter> f;
  ASSERT_EQ(MediaReaderCreateFilter(types.size(), types.data(), &f), kOk);
  const Guid subtypes[] = {kSubtypeRgb1,   kSubtypeRgb4,  kSubtypeRgb8,  kSubtypeRgb565,
                           kSubtypeRgb555, kSubtypeRgb24, kSubtypeRgb32, kSubtypeArgb32};
  MediaType t;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(f->input_pin()->GetMediaType(i, &t), kOk);
    EXPECT_EQ(t.major, kMediaTypeVideo);
    EXPECT_EQ(t.subtype, subtypes[i]) << i;
    EXPECT_EQ(t.format_type, kGuidNull) << i;
    EXPECT_TRUE(t.fixed_size_samples);
    EXPECT_EQ(t.sample_size, 1u);
  }
  ASSERT_EQ(f->input_pin()->GetMediaType(8, &t), kOk);
  EXPECT_EQ(t, types[8]);
  EXPECT_EQ(f->input_pin()->GetMediaType(9, &t), kNoMoreItems);
  EXPECT_EQ(MediaReaderAudioTypes()[0].format_type, kFormatWaveFormatEx);
  EXPECT_EQ(f->class_id(), kMediaReaderClassId);
  EXPECT_EQ(f->input_pin()->name(), "Input");
}

TEST(MediaReaderFilter, PullInterfaceRefusesNullPointersAndAnUnconnectedPin) {
  MediaReaderFilter f;
  IMediaReaderPull& pull = f;
  const uint8_t* data;
  uint32_t length;
  bool changed;
  ReferenceTime a, b;
  EXPECT_EQ(pull.AddAcceptedType(nullptr), kErrorPointer);
  EXPECT_EQ(pull.GetConnectionMediaType(nullptr), kErrorPointer);
  EXPECT_EQ(pull.GetNextSample(nullptr, &length, &changed, &a, &b), kErrorPointer);
  EXPECT_EQ(pull.GetNextSample(&data, &length, &changed, &a, nullptr), kErrorPointer);
  EXPECT_EQ(pull.GetSegmentTimes(&a, nullptr), kErrorPointer);
  MediaType t = ScriptedVideoType(4, 2, 24, kSubtypeRgb24);
  EXPECT_EQ(pull.GetConnectionMediaType(&t), kErrorNotConnected);
  EXPECT_EQ(t, MediaType{});
  // A filter that does not stream hands over nothing, at once.
  ASSERT_EQ(pull.GetNextSample(&data, &length, &changed, &a, &b), kOk);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

// The filter with a stand-in upstream pin, so that its own pin counts as connected, and a
// test thread in the streaming thread's place.
class HandOver : public ::testing::Test {
 protected:
  class Upstream final : public Filter {
   public:
    Upstream() : Filter(kGuidNull), pin_(*this) {}
    int PinCount() const override { return 1; }
    Pin* GetPin(int) const override { return const_cast<Out*>(&pin_); }
    HResult Stop() override { return kOk; }
    HResult Pause() override { return kOk; }
    HResult Run() override { return kOk; }
    FilterState state() const override { return FilterState::kRunning; }
    class Out final : public OutputPin {
     public:
      explicit Out(Filter& f) : OutputPin(f, "Out") {}
      HResult GetMediaType(int, MediaType*) const override { return kNoMoreItems; }
      HResult CheckMediaType(const MediaType&) const override { return kOk; }
    } pin_;
  };

  void SetUp() override {
    const std::vector<MediaType> types = MediaReaderVideoTypes();
    ASSERT_EQ(MediaReaderCreateFilter(types.size(), types.data(), &filter_), kOk);
    Pin* in = filter_->input_pin();
    in->SetPeer(&upstream_.pin_);
    upstream_.pin_.SetPeer(in);
    ASSERT_EQ(in->SetConnectionType(type_a_), kOk);
    filter_->Run();
  }
  void TearDown() override {
    filter_->Stop();
    if (stream_.joinable()) stream_.join();
    filter_->input_pin()->SetPeer(nullptr);
  }

  static SamplePtr Sample(uint8_t value, ReferenceTime start, const MediaType* change = nullptr) {
    auto s = std::make_shared<MediaSample>(std::vector<uint8_t>(4, value), start, start + 10);
    if (change) s->SetTypeChange(*change);
    return s;
  }
  // Plays the samples on a thread, as a source would: a new segment, the samples, the end.
  void Play(std::vector<SamplePtr> samples, ReferenceTime segment = 0, bool end = true) {
    // The thread keeps no sample once it is delivered, as a source keeps none.
    stream_ = std::thread([this, samples = std::move(samples), segment, end]() mutable {
      filter_->input_pin()->NewSegment(segment, kMaxTime, 1.0);
      for (SamplePtr& held : samples) {
        const SamplePtr s = std::move(held);
        ++received_;
        if (filter_->input_pin()->Receive(s) != kOk) return;
      }
      if (end) filter_->input_pin()->EndOfStream();
    });
  }
  struct Taken {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool changed = false;
    ReferenceTime start = 0, stop = 0;
  };
  Taken Take() {
    Taken t;
    EXPECT_EQ(filter_->GetNextSample(&t.data, &t.length, &t.changed, &t.start, &t.stop), kOk);
    return t;
  }
  void WaitUntilParked() {
    while (!filter_->waiting()) std::this_thread::yield();
  }

  const MediaType type_a_ = ScriptedVideoType(4, 2, 24, kSubtypeRgb24);
  const MediaType type_b_ = ScriptedVideoType(4, 2, 32, kSubtypeRgb32);
  Upstream upstream_;
  std::shared_ptr<MediaReaderFilter> filter_;
  std::thread stream_;
  std::atomic<int> received_{0};
};

TEST_F(HandOver, HandsOverOneSampleAtATimeWithItsSegmentsStartAdded) {
  std::vector<SamplePtr> samples = {Sample(1, 0), Sample(2, 400), Sample(3, 800)};
  std::weak_ptr<MediaSample> first = samples[0];
  Play(std::move(samples), 1'000'000);
  for (int i = 0; i < 3; ++i) {
    const Taken t = Take();
    ASSERT_NE(t.data, nullptr);
    EXPECT_EQ(t.data[0], i + 1);
    EXPECT_EQ(t.length, 4u);
    EXPECT_EQ(t.start, 1'000'000 + 400 * i);
    EXPECT_EQ(t.stop, t.start + 10);
    // The first sample stays held until the next call; the streaming thread, parked with the
    // next one, has not run ahead.
    if (i == 0) {
      WaitUntilParked();
      EXPECT_EQ(received_.load(), 2);
      EXPECT_FALSE(first.expired());
    }
    if (i == 1) {
      EXPECT_TRUE(first.expired());
    }
  }
  const Taken end = Take();
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.start, 0);
  EXPECT_EQ(Take().data, nullptr);  // and so on, without waiting
  ReferenceTime start, stop;
  filter_->GetSegmentTimes(&start, &stop);
  EXPECT_EQ(start, 1'000'000);
}

TEST_F(HandOver, ReportsEachTypeChangeWithTheSampleThatBringsItAndItsTypeWithIt) {
  Play({Sample(1, 0), Sample(2, 10, &type_b_), Sample(3, 20, &type_a_), Sample(4, 30)});
  Taken t = Take();
  EXPECT_TRUE(t.changed);  // the connection's type was set before the first sample
  WaitUntilParked();
  t = Take();
  EXPECT_EQ(t.data[0], 2);
  EXPECT_TRUE(t.changed);
  // The streaming thread has already set the next sample's type on the connection; the
  // reader still learns the type of the sample it holds.
  WaitUntilParked();
  MediaType pin_type, handed;
  filter_->input_pin()->ConnectionMediaType(&pin_type);
  EXPECT_EQ(pin_type, type_a_);
  ASSERT_EQ(filter_->GetConnectionMediaType(&handed), kOk);
  EXPECT_EQ(handed, type_b_);
  t = Take();
  EXPECT_EQ(t.data[0], 3);
  EXPECT_TRUE(t.changed);
  t = Take();
  EXPECT_EQ(t.data[0], 4);
  EXPECT_FALSE(t.changed);
  ASSERT_EQ(filter_->GetConnectionMediaType(&handed), kOk);
  EXPECT_EQ(handed, type_a_);
}

TEST_F(HandOver, StoppingLetsTheStreamingThreadGoAtAnyMoment) {
  // The stopping request may come before, while or after the streaming thread parks; it
  // must never be lost.
  for (int round = 0; round < 100; ++round) {
    filter_->SetStopping(0);
    std::atomic<bool> returned{false};
    std::thread t([&] {
      filter_->input_pin()->Receive(Sample(1, 0));
      returned = true;
    });
    for (int i = 0; i < round % 7; ++i) std::this_thread::yield();
    filter_->SetStopping(1);
    t.join();
    EXPECT_TRUE(returned.load());
  }
  // Once stopping, samples are dropped at once.
  EXPECT_EQ(filter_->input_pin()->Receive(Sample(1, 0)), kOk);
  EXPECT_FALSE(filter_->waiting());
}

TEST_F(HandOver, StoppingTheFilterLetsAParkedThreadGoAndEndsTheStream) {
  for (int round = 0; round < 40; ++round) {
    filter_->Run();
    std::thread t([&] { filter_->input_pin()->Receive(Sample(1, 0)); });
    for (int i = 0; i < round % 5; ++i) std::this_thread::yield();
    filter_->Stop();
    t.join();
    EXPECT_EQ(Take().data, nullptr);
  }
}

TEST_F(HandOver, AWaitingReaderIsReleasedByTheEndOrAnAbortUpstream) {
  for (bool abort : {false, true}) {
    filter_->Stop();
    filter_->Run();  // a new stream
    std::atomic<bool> done{false};
    Taken got;
    std::thread reader([&] {
      got = Take();
      done = true;
    });
    // The reader waits for a sample that never comes ...
    while (!done.load()) {
      if (abort)
        filter_->input_pin()->StreamAborted(kErrorFail);
      else
        filter_->input_pin()->EndOfStream();
      std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(got.data, nullptr) << abort;
    // ... and later calls do not wait either.
    EXPECT_EQ(Take().data, nullptr);
  }
}

TEST_F(HandOver, AFlushDropsTheParkedSampleAndItsEndStartsAFreshStream) {
  Play({Sample(1, 0), Sample(2, 10)}, 0, false);
  EXPECT_EQ(Take().data[0], 1);
  WaitUntilParked();
  filter_->input_pin()->EndOfStream();  // the end seen before the flush ...
  filter_->input_pin()->BeginFlush();
  stream_.join();
  filter_->input_pin()->EndFlush();  // ... is forgotten with it
  Play({Sample(7, 0)}, 500);
  const Taken t = Take();
  ASSERT_NE(t.data, nullptr);
  EXPECT_EQ(t.data[0], 7);
  EXPECT_EQ(t.start, 500);
  EXPECT_EQ(Take().data, nullptr);
}

}  // namespace
