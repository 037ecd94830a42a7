/*
 * Checks the ring and sound track code against the test sound driver. SoundMovie builds a movie
 * record the way an open would, attaching each track through the test driver and then setting it
 * up, and leaves the movie playing with sound on and the current frame below the stop frame. Tests
 * put bytes in the rings, call the service, silencing and switching routines, and compare what
 * each test device received byte for byte; the last test feeds from a sound thread and a writer
 * thread at once.
 */
#include "vorn/playback/sound_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "testing/test_sound_driver.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/movie_clients.h"

namespace {

using testing_support::TestSoundDevice;
using testing_support::TestSoundDriver;

constexpr uint32_t kMono8k = 8000 | VornTrackDct | VornTrack16Bit;

std::vector<uint8_t> Samples(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// A reference stream without a zero sample, so that inserted silence stands out.
std::vector<uint8_t> Reference(uint32_t bytes, uint32_t seed) {
  std::vector<int16_t> s(bytes / 2);
  // Each sample lies in 1..30000, so a run of zero samples in a device's output can only be
  // inserted silence; the seed varies the stream.
  for (uint32_t i = 0; i < s.size(); ++i) s[i] = int16_t(1 + (i * 7919 + seed) % 30000);
  return Samples(s);
}

// A movie record with tracks attached through the test driver and set up as the open does.
struct SoundMovie {
  VornMovie movie{};
  std::vector<VornSoundTrack> tracks;
  std::vector<uint32_t> active;

  // Per track: the format word, the output bits and the ring bytes.
  struct Track {
    uint32_t format;
    uint32_t bits;
    uint32_t ring_bytes;
  };
  // The default 100 frames at 25/1 give a stop frame of 82; each track is attached first, since
  // attach clears the track record that setup then fills.
  SoundMovie(const std::vector<Track>& list, uint32_t frames = 100) : tracks(list.size()) {
    TestSoundDriver::Reset();
    movie.frames = frames;
    movie.file_rate_numerator = 25;
    movie.file_rate_denominator = 1;
    movie.sound_client.owner = &movie;
    for (size_t k = 0; k < list.size(); ++k) {
      const Track& t = list[k];
      const uint32_t channels = (t.format & VornTrackStereo) ? 2 : 1;
      EXPECT_EQ(TestSoundDriver::Attach(&tracks[k], t.format & 0xFFFF, t.bits, channels, 0, &movie), 1u);
      EXPECT_TRUE(VornSetUpSoundTrack(&tracks[k], t.format, t.ring_bytes, frames, 25, 1, &movie.allocated_bytes));
      active.push_back(uint32_t(k));
    }
    movie.sound_tracks = tracks.data();
    movie.active_tracks = active.data();
    movie.active_track_count = uint32_t(list.size());
    // Sound on, one frame played and frame 2, below the stop frame: the service feeds each ring
    // only down to its low-water mark.
    movie.sound_on = 1;
    movie.frames_played = 1;
    movie.current_frame = 2;
  }
  ~SoundMovie() {
    for (VornSoundTrack& t : tracks) VornShutDownSoundTrack(&t);
    TestSoundDriver::Reset();
  }
  VornSoundTrack& track(size_t k) { return tracks[k]; }
  TestSoundDevice& device(size_t k) { return *TestSoundDriver::device_of(&tracks[k]); }
  void put(size_t k, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(VornSoundRingPut(&tracks[k].ring, bytes.data(), uint32_t(bytes.size())), bytes.size());
  }
};

TEST(SoundTracks, RingRoomKeepsAGapOf16Bytes) {
  std::vector<uint8_t> bytes(64);
  VornSoundRing ring{bytes.data(), 64, 0, 0};
  const struct {
    uint32_t read, write, used, room;
  } cases[] = {{0, 0, 0, 48},   {0, 16, 16, 32}, {0, 48, 48, 0}, {16, 0, 48, 0}, {0, 47, 47, 0},
               {40, 8, 32, 16}, {8, 40, 32, 16}, {0, 33, 33, 0}, {0, 31, 31, 16}};
  // Used wraps when write is behind read: read 16, write 0 in 64 bytes gives 48. Room rounds the
  // free space down to 16 then drops the gap: used 33 leaves 31, rounded to 16, room 0; used 31
  // leaves 33, rounded to 32, room 16.
  for (const auto& c : cases) {
    ring.read = c.read;
    ring.write = c.write;
    EXPECT_EQ(VornSoundRingUsed(ring), c.used) << c.read << " " << c.write;
    EXPECT_EQ(VornSoundRingRoom(ring), c.room) << c.read << " " << c.write;
  }
  // A write wraps at the ring's end and never brings write onto read.
  ring.read = ring.write = 56;
  std::vector<uint8_t> data(60);
  for (uint32_t i = 0; i < 60; ++i) data[i] = uint8_t(i + 1);
  // From 56 the room is 48: 8 bytes fill 56..63 and 40 fill 0..39, so write ends at 56 + 48 - 64 =
  // 40 and bytes[0] holds data[8], which is 9.
  EXPECT_EQ(VornSoundRingPut(&ring, data.data(), 60), 48u);
  EXPECT_EQ(ring.write, 40u);
  EXPECT_EQ(bytes[56], 1);
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(VornSoundRingUsed(ring), 48u);
  EXPECT_EQ(VornSoundRingPut(&ring, data.data(), 60), 0u);
}

TEST(SoundTracks, StopFrameAndPrefillFromTheirFormulas) {
  const struct {
    uint32_t frames, num, den, stop;
  } stops[] = {{100, 25, 1, 82}, {100, 30000, 1001, 78},  {10, 25, 1, 0},
               {1, 30, 1, 0},    {100, 0xFFFFFFFF, 1, 0}, {5000000, 0xFFFFFFFF, 0xFFFFFFFF, 5000000}};
  // 30000/1001 gives 90000 / 4004 = 22, so 78; 10 frames at 25/1 would go to 10 - 18 = -8 and
  // clamp to 0; a numerator of 0xFFFFFFFF clamps without overflow; with both terms 0xFFFFFFFF the
  // quotient is 0 and the stop frame stays 5000000.
  for (const auto& s : stops)
    EXPECT_EQ(VornSoundStopFrame(s.frames, s.num, s.den), s.stop) << s.frames << " " << s.num << "/" << s.den;

  const struct {
    uint32_t latency, rate, channels, ring, prefill;
  } prefills[] = {{0, 44100, 2, 1 << 20, 132300}, {0, 44100, 1, 1 << 20, 66148}, {100, 44100, 2, 1 << 20, 114660},
                  {800, 44100, 2, 1 << 20, 0},    {0, 44100, 2, 9744, 9728},     {0, 256000, 2, 0xFFFFFFF0, 768000}};
  // Latency 100 leaves 650 ms: 650 x 44100 x 4 / 1000 = 114660; latency 800 leaves none; a
  // 9744-byte ring caps 132300 at 9744 - 16 = 9728; 256000 Hz stereo gives 768000, under its cap.
  for (const auto& p : prefills)
    EXPECT_EQ(VornSoundPrefill(p.latency, p.rate, p.channels, p.ring), p.prefill) << p.rate << " " << p.ring;
}

TEST(SoundTracks, TrackSetUpGivesRingPrefillDecoderAndStopFrame) {
  VornResetSoundSystem();
  const long live = plat::HeapLiveBlocks();
  {
    SoundMovie m(
        {{44100 | VornTrackRdft | VornTrackStereo | VornTrack16Bit, 16, 9728}, {22050 | VornTrackDct, 8, 4864}});
    EXPECT_EQ(m.track(0).ring.size, 9744u);
    EXPECT_EQ(m.track(0).prefill, 9728u);  // 750 ms capped by the ring
    EXPECT_EQ(m.track(0).file_rate, 44100u);
    ASSERT_NE(m.track(0).decoder, nullptr);
    EXPECT_FALSE(m.track(0).decoder->geometry.dct);
    EXPECT_TRUE(m.track(1).decoder->geometry.dct);
    EXPECT_EQ(m.track(1).eight_bit, 1u);
    EXPECT_EQ(m.track(1).low_water, 2 * m.device(1).write_bytes);
    EXPECT_EQ(m.track(0).stop_frame, 82u);
    EXPECT_EQ(m.movie.allocated_bytes, 9744u + 4880u);
    EXPECT_EQ(VornSoundSystemState().tracks_given_ring, 2u);
  }
  EXPECT_EQ(plat::HeapLiveBlocks(), live);

  // No ring, or no decoder: the driver is shut down and nothing stays allocated.
  VornSoundTrack t{};
  ASSERT_EQ(TestSoundDriver::Attach(&t, 8000, 16, 1, 0, nullptr), 1u);
  plat::heap_faults().allocations_left = 0;
  EXPECT_FALSE(VornSetUpSoundTrack(&t, kMono8k, 1024, 100, 25, 1, nullptr));
  plat::heap_faults().allocations_left = -1;
  EXPECT_TRUE(TestSoundDriver::devices().back()->shut_down);
  EXPECT_EQ(t.ring.bytes, nullptr);
  ASSERT_EQ(TestSoundDriver::Attach(&t, 8000, 16, 1, 0, nullptr), 1u);
  // Unlike kMono8k, this format word has no transform flag; setup fails at the decoder and shuts
  // the driver down.
  EXPECT_FALSE(VornSetUpSoundTrack(&t, 8000 | VornTrack16Bit, 1024, 100, 25, 1, nullptr));
  EXPECT_TRUE(TestSoundDriver::devices().back()->shut_down);
  EXPECT_EQ(plat::HeapLiveBlocks(), live);
  EXPECT_EQ(VornSoundSystemState().tracks_given_ring, 2u);
  TestSoundDriver::Reset();
}

TEST(SoundTracks, EightBitOutputIsTheHighByteWithItsTopBitFlipped) {
  SoundMovie m({{8000 | VornTrackDct, 8, 1024}}, 10);
  m.movie.current_frame = 10;  // past the stop frame: a short tail is fed out
  // 0x7FFF has high byte 0x7F, which flips to 0xFF; 0x8000 gives 0x00, 0xFFFF gives 0x7F, 0x0100
  // gives 0x81 and 0x00FF gives 0x80, so the low byte is ignored.
  m.put(0, Samples({0x0000, 0x7FFF, int16_t(0x8000), int16_t(0xFFFF), 0x0100, 0x00FF}));
  VornServiceSound(&m.movie);
  EXPECT_EQ(m.device(0).received, (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F, 0x81, 0x80}));
  EXPECT_EQ(VornSoundRingUsed(m.track(0).ring), 0u);
}

TEST(SoundTracks, LowWaterMarkHoldsBackTheRestUntilPastTheStopFrame) {
  for (uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(bits);
    SoundMovie m({{kMono8k, bits, 8192}});
    const uint32_t mark = m.track(0).low_water;  // one driver write of ring bytes
    // Two and a half marks: one driver write takes a mark, leaving 1.5 marks, still above it, and
    // a second leaves half a mark, at or below the mark, so the loop stops with mark / 2 bytes
    // held.
    const std::vector<uint8_t> ref = Reference(mark * 5 / 2, bits);
    m.put(0, ref);
    VornServiceSound(&m.movie);
    const uint32_t per_write = bits == 8 ? 2 : 1;
    EXPECT_EQ(m.device(0).received.size(), 2 * mark / per_write);
    EXPECT_EQ(VornSoundRingUsed(m.track(0).ring), mark / 2);
    VornServiceSound(&m.movie);
    EXPECT_EQ(m.device(0).received.size(), 2 * mark / per_write);
    m.movie.current_frame = m.track(0).stop_frame + 1;
    VornServiceSound(&m.movie);
    EXPECT_EQ(m.device(0).received.size(), ref.size() / per_write);
    if (bits == 16) {
      EXPECT_EQ(m.device(0).received, ref);
    }
  }
}

TEST(SoundTracks, NothingIsFedBeforeTheFirstFrameOrWhileTheSoundMutexIsHeld) {
  SoundMovie m({{kMono8k, 16, 8192}});
  m.put(0, Reference(4000, 1));
  m.movie.frames_played = 0;
  VornServiceSound(&m.movie);
  EXPECT_TRUE(m.device(0).received.empty());
  m.movie.frames_played = 1;
  // A real recursive mutex, held by another thread, makes the service's try-lock fail; once
  // released, the same call feeds the driver.
  m.movie.sound_client.mutex = new plat::RecursiveMutex();
  plat::Event held(true, false), release(true, false);
  std::thread holder([&] {
    m.movie.sound_client.mutex->lock();
    held.set();
    release.wait(plat::kInfinite);
    m.movie.sound_client.mutex->unlock();
  });
  held.wait(plat::kInfinite);
  VornServiceSound(&m.movie);
  EXPECT_TRUE(m.device(0).received.empty());
  release.set();
  holder.join();
  VornServiceSound(&m.movie);
  EXPECT_FALSE(m.device(0).received.empty());
  delete m.movie.sound_client.mutex;
  m.movie.sound_client.mutex = nullptr;
}

TEST(SoundTracks, SilenceGoesInFrontOfWhatTheRingHolds) {
  const uint32_t ring_bytes = 200000;
  // The ring is 200016 bytes; moving read back by the 114660-byte gap wraps past offset 0 from
  // starts 0 and 100000, and stays inside the ring from 150000, where it lands on 35340.
  for (uint32_t start : {0u, 100000u, 150000u}) {
    SCOPED_TRACE(start);
    SoundMovie m({{44100 | VornTrackRdft | VornTrackStereo | VornTrack16Bit, 16, ring_bytes}});
    VornSoundTrack& t = m.track(0);
    EXPECT_EQ(t.prefill, 132300u);
    std::memset(t.ring.bytes, 0x55, t.ring.size);
    t.ring.read = t.ring.write = start;
    const std::vector<uint8_t> sound = Reference(17640, 3);  // 100 ms
    m.put(0, sound);
    // 17640 bytes held, so the gap is 132300 - 17640 = 114660 bytes, at 176400 bytes a second 650
    // ms.
    EXPECT_EQ(VornSilenceTrackRing(&t), 650u);
    EXPECT_EQ(VornSoundRingUsed(t.ring), 132300u);
    std::vector<uint8_t> all(132300);
    const uint32_t read = t.ring.read;
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = t.ring.bytes[(read + i) % t.ring.size];
    std::vector<uint8_t> want(114660, 0);
    want.insert(want.end(), sound.begin(), sound.end());
    EXPECT_EQ(all, want);
    EXPECT_EQ(VornSilenceTrackRing(&t), 0u);  // already holds the prefill
  }
}

TEST(SoundTracks, SwitchingOffRewindsAndPrimesOnlyTheFirstTrackSwitchingOnRestartsTheClock) {
  SoundMovie m({{kMono8k, 16, 16384}, {kMono8k, 16, 16384}});
  m.put(0, Reference(3000, 1));
  m.put(1, Reference(3000, 2));
  m.movie.current_frame = 5;
  // The test driver switches off and returns 0, so the first track is rewound and, at frame 5,
  // primed with 750 ms of 8000 Hz mono 16-bit, 12000 bytes; sound_on is then clear, so the second
  // track keeps its 3000 bytes.
  EXPECT_EQ(VornEnableSound(&m.movie, 0), 0u);
  EXPECT_EQ(m.movie.sound_on, 0u);
  EXPECT_EQ(VornSoundRingUsed(m.track(0).ring), m.track(0).prefill);
  EXPECT_EQ(m.track(0).prefill, 12000u);
  EXPECT_EQ(VornSoundRingUsed(m.track(1).ring), 3000u);  // the second finds the flag clear
  EXPECT_EQ(m.device(0).set_active_calls, 1u);
  EXPECT_EQ(m.device(1).set_active_calls, 1u);

  m.movie.reference_time = 1234;
  EXPECT_EQ(VornEnableSound(&m.movie, 1), 1u);
  EXPECT_EQ(m.movie.sound_on, 1u);
  EXPECT_EQ(m.movie.reference_time, 0u);

  // At the start, or just after looping to frame 1, the ring is only rewound.
  m.movie.current_frame = 1;
  m.movie.last_frame_ended = 7;
  EXPECT_EQ(VornEnableSound(&m.movie, 0), 0u);
  EXPECT_EQ(VornSoundRingUsed(m.track(0).ring), 0u);

  // A driver that cannot switch back on leaves the sound off.
  TestSoundDriver::options().fail_switch_on = true;
  EXPECT_EQ(VornEnableSound(&m.movie, 1), 0u);
  EXPECT_EQ(m.movie.sound_on, 0u);
}

TEST(SoundTracks, DriverReceivesTheStreamCutOnlyByInsertedSilence) {
  SoundMovie m({{kMono8k, 16, 16384}});
  m.device(0).capacity_bytes = 1 << 20;
  const std::vector<uint8_t> a = Reference(6400, 1), b = Reference(6400, 2);
  m.put(0, a);
  // Past the stop frame, so all of a is fed; switching off at frame 40 then primes the empty ring
  // with the prefill.
  m.movie.current_frame = m.track(0).stop_frame + 1;
  VornServiceSound(&m.movie);
  m.movie.current_frame = 40;
  EXPECT_EQ(VornEnableSound(&m.movie, 0), 0u);
  EXPECT_EQ(VornEnableSound(&m.movie, 1), 1u);
  m.movie.current_frame = m.track(0).stop_frame + 1;
  VornServiceSound(&m.movie);
  m.put(0, b);
  VornServiceSound(&m.movie);
  std::vector<uint8_t> want = a;
  want.resize(a.size() + m.track(0).prefill, 0);
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(m.device(0).received, want);
}

uint32_t OtherEntryAttach(VornSoundTrack*, uint32_t, uint32_t, uint32_t, uint32_t, VornMovie*) { return 0; }
VornSoundAttach OtherEntry(void*) { return OtherEntryAttach; }
VornSoundAttach MissingEntry(void*) { return nullptr; }

TEST(SoundTracks, SoundOutputChoiceIsFixedOnceATrackWasGivenARing) {
  VornResetSoundSystem();
  // With no driver yet, null and MissingEntry both give 0. OtherEntry and the test entry are
  // taken, the later attach replacing the earlier; MissingEntry then becomes the driver yet keeps
  // that attach, and with no ring given yet, switching back succeeds.
  EXPECT_EQ(VornSelectSoundOutput(nullptr), 0u);
  EXPECT_EQ(VornSelectSoundOutput(MissingEntry), 0u);  // a driver that cannot load
  EXPECT_EQ(VornSelectSoundOutput(OtherEntry), 1u);
  EXPECT_EQ(VornSelectSoundOutput(TestSoundDriver::Entry), 1u);
  EXPECT_EQ(VornSoundSystemState().attach, &TestSoundDriver::Attach);
  EXPECT_EQ(VornSelectSoundOutput(MissingEntry), 1u);  // keeps the attach routine it had
  EXPECT_EQ(VornSoundSystemState().attach, &TestSoundDriver::Attach);
  EXPECT_EQ(VornSelectSoundOutput(TestSoundDriver::Entry), 1u);
  { SoundMovie m({{kMono8k, 16, 1024}}); }
  EXPECT_EQ(VornSelectSoundOutput(OtherEntry), 0u);
  EXPECT_EQ(VornSoundSystemState().attach, &TestSoundDriver::Attach);
  EXPECT_EQ(VornSelectSoundOutput(TestSoundDriver::Entry), 1u);
  VornResetSoundSystem();
}

// The sound thread and the player both feed the driver while a writer decodes into the
// ring; every byte arrives once and in order.
TEST(SoundTracksThreads, SoundThreadAndPlayerFeedTheDriverWhileTheRingIsWritten) {
  // A small 4096-byte ring, so the 40000-byte stream wraps it many times while the writer and the
  // sound thread write and read.
  SoundMovie m({{kMono8k, 16, 4096}});
  TestSoundDriver::options().buffer_ms = 2000;
  m.device(0).capacity_bytes = 64000;
  VornServiceThread* thread = VornGetSoundThread();
  ASSERT_NE(thread, nullptr);
  // The sound thread now runs VornSoundService for the movie alongside the writer's own service
  // calls.
  ASSERT_TRUE(VornRegisterClient(thread, &m.movie.sound_client, VornSoundPriority, VornSoundService, &m.movie));
  const std::vector<uint8_t> ref = Reference(40000, 9);
  std::thread writer([&] {
    size_t at = 0;
    while (at < ref.size()) {
      uint32_t n = std::min<uint32_t>(uint32_t(ref.size() - at), 1000);
      at += VornSoundRingPut(&m.track(0).ring, ref.data() + at, n);
      VornServiceSound(&m.movie);
      std::this_thread::yield();
    }
  });
  writer.join();
  AtomicStore(m.movie.current_frame, m.track(0).stop_frame + 1, std::memory_order_relaxed);
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard<std::mutex> g(m.device(0).lock);
      if (m.device(0).received.size() >= ref.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(VornUnregisterMovie(nullptr, nullptr, thread, &m.movie.sound_client), 2u);
  EXPECT_EQ(m.device(0).received, ref);
}

}  // namespace
