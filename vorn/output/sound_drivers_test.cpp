#include "vorn/output/sound_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/headless/headless_sound.h"
#include "platform/kernel.h"
#include "vorn/decode/timer.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/movie.h"

namespace {

using plat::HeadlessPlayback;

// A stream of 16-bit samples without a zero sample, so that inserted silence stands out.
std::vector<uint8_t> Reference(uint32_t bytes, uint32_t seed) {
  std::vector<uint8_t> b(bytes);
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    auto s = int16_t(1 + (i / 2 * 7919 + seed) % 30000);
    std::memcpy(&b[i], &s, 2);
  }
  return b;
}

// Where two byte strings first differ, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

size_t LeadingSilence(const std::vector<uint8_t>& played) {
  size_t n = 0;
  while (n < played.size() && played[n] == 0) ++n;
  return n;
}

// A movie record with one track attached through a driver on the headless sound host and set
// up as the open does, on the fake clock.
struct DriverMovie {
  plat::FakeClock clock;
  plat::HeadlessSoundHost sound;
  VornMovie movie{};
  VornSoundTrack track{};
  uint32_t active_index = 0;
  bool attached = false;
  bool ring;  // the ring-buffer driver, else the block queue

  DriverMovie(VornSoundAttach attach, uint32_t rate, uint32_t channels, uint32_t frames = 100,
              uint32_t ring_bytes = 64 * 1024, uint32_t bits = 16)
      : ring(attach == VornDirectSoundAttach) {
    plat::UseFakeClock(&clock);
    VornTimerResetForTest();
    plat::UseSoundHost(&sound);
    if (attach == VornDirectSoundAttach) {
      VornResetDirectSound();
      EXPECT_EQ(VornDirectSoundDriver(nullptr), VornDirectSoundAttach);
    }
    movie.frames = frames;
    movie.rate_numerator = movie.file_rate_numerator = 25;
    movie.rate_denominator = movie.file_rate_denominator = 1;
    movie.sound_client.owner = &movie;
    attached = attach(&track, rate, bits, channels, 0, &movie) != 0;
    if (!attached) return;
    uint32_t format = rate | VornTrackDct | VornTrack16Bit | (channels == 2 ? VornTrackStereo : 0);
    EXPECT_TRUE(VornSetUpSoundTrack(&track, format, ring_bytes, frames, 25, 1, &movie.allocated_bytes));
    movie.sound_tracks = &track;
    movie.active_tracks = &active_index;
    movie.active_track_count = 1;
    movie.sound_on = 1;
    movie.frames_played = 1;
    movie.current_frame = 2;
  }
  ~DriverMovie() {
    if (attached) VornShutDownSoundTrack(&track);
    plat::UseSoundHost(nullptr);
    plat::UseFakeClock(nullptr);
    VornTimerResetForTest();
  }
  void near_end() { movie.current_frame = track.stop_frame + 1; }
  // Moves what fits of `data` (from `*offset`, at most `most` bytes) into the ring.
  void put(const std::vector<uint8_t>& data, size_t* offset, uint32_t most = 1024) {
    uint32_t room = std::min(most, VornSoundRingRoom(track.ring));
    uint32_t n = uint32_t(std::min<size_t>(room, data.size() - *offset));
    ASSERT_EQ(VornSoundRingPut(&track.ring, data.data() + *offset, n), n);
    *offset += n;
  }
  // `rounds` sound service passes `step_ms` apart, each after moving what fits of `data`.
  void feed(const std::vector<uint8_t>& data, size_t* offset, int rounds, uint32_t step_ms) {
    for (int i = 0; i < rounds; ++i) {
      put(data, offset);
      VornServiceSound(&movie);
      clock.advance(step_ms);
    }
  }
  // Feeds `data` until the block queue has started its device.
  void feed_until_started(const std::vector<uint8_t>& data, size_t* offset) {
    while (!VornWaveOutStateOf(&track)->started && *offset < data.size()) {
      put(data, offset);
      VornServiceSound(&movie);
    }
  }
  // What the track's device played: the block device, or the ring's secondary buffer.
  HeadlessPlayback& device_playback() { return ring ? *sound.SecondaryPlaybacks().back() : last_playback(); }
  // Lets the device account for what it played by now; the ring buffer's play cursor.
  uint32_t poll() {
    uint32_t play = 0, write = 0;
    if (ring)
      VornDirectSoundStateOf(&track)->buffer->GetCurrentPosition(&play, &write);
    else
      VornWaveOutStateOf(&track)->device->Poll();
    return play;
  }
  // Feeds the whole stream while the clock runs `step_ms` per round, then lets it play out.
  void play(const std::vector<uint8_t>& data, uint32_t step_ms = 20, uint32_t drain_ms = 2000) {
    size_t offset = 0;
    near_end();
    for (int round = 0; round < 100000 && (offset < data.size() || VornSoundRingUsed(track.ring) > 0); ++round) {
      put(data, &offset, 1u << 30);
      VornServiceSound(&movie);
      clock.advance(step_ms);
    }
    run(drain_ms, step_ms);
  }
  void run(uint32_t ms, uint32_t step_ms = 20) {
    for (uint32_t t = 0; t < ms; t += step_ms) {
      VornServiceSound(&movie);
      clock.advance(step_ms);
    }
    VornServiceSound(&movie);
  }
  HeadlessPlayback& last_playback() { return *sound.playbacks.back(); }
  int calls_named(const HeadlessPlayback& p, const std::string& prefix) {
    int n = 0;
    for (const auto& c : p.calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

// --- Block queue ------------------------------------------------------------------------------

TEST(WaveOutDriver, BlockSizesThresholdAndLowWater) {
  struct Case {
    uint32_t rate, channels, bits;
    uint32_t block, low_water;
    uint64_t threshold;
  } cases[] = {{44100, 2, 16, 11040, 11040, 88224}, {22050, 1, 8, 1408, 2816, 11040}, {8000, 1, 16, 1024, 1024, 8000}};
  for (const Case& c : cases) {
    DriverMovie m(VornWaveOutAttach, c.rate, c.channels, 1000, 64 * 1024, c.bits);
    ASSERT_TRUE(m.attached);
    VornWaveOutTrack* w = VornWaveOutStateOf(&m.track);
    EXPECT_EQ(w->block_size, c.block) << c.rate;
    EXPECT_EQ(m.track.low_water, c.low_water);
    EXPECT_EQ(w->start_threshold, c.threshold);
  }
  // A long movie's byte total passes 32 bits before its division.
  EXPECT_EQ(VornTotalAudioBytes(100000, 30000, 1001, 176400, 0), 588588000u);
  EXPECT_EQ(VornTotalAudioBytes(100000, 0, 1001, 176400, 7), 7u);
}

// 8 kHz 16-bit mono: blocks of 1024 bytes, half a second is 8000 bytes, so the eighth block
// starts the device; what it plays is the stream itself.
TEST(WaveOutDriver, StartsAfterHalfASecondAndPlaysTheStream) {
  DriverMovie m(VornWaveOutAttach, 8000, 1);
  ASSERT_TRUE(m.attached);
  std::vector<uint8_t> data = Reference(32000, 1);
  size_t offset = 0;
  m.near_end();
  HeadlessPlayback& p = m.last_playback();
  while (VornWaveOutStateOf(&m.track)->bytes_written < 7 * 1024) {
    m.put(data, &offset);
    VornServiceSound(&m.movie);
    ASSERT_EQ(m.calls_named(p, "Write"), 0) << "nothing is queued before half a second is written";
  }
  m.put(data, &offset);
  VornServiceSound(&m.movie);
  EXPECT_EQ(m.calls_named(p, "Write(1024)"), int(VornWaveOutStateOf(&m.track)->last + 1));
  m.play(std::vector<uint8_t>(data.begin() + long(offset), data.end()));
  // The device played everything, in order, with nothing in between.
  ASSERT_EQ(p.played.size(), data.size() - offset + offset);
  EXPECT_EQ(p.played, data);
  EXPECT_EQ(AtomicLoad(m.track.underrun), 1u) << "running dry at the end is an underrun";
}

// A movie shorter than half a second starts once all of it is written; its last, part-filled
// block plays silence after the stream, also when an earlier pass filled that block.
TEST(WaveOutDriver, ShortMovieStartsWhenWhollyWrittenAndPadsWithSilence) {
  DriverMovie m(VornWaveOutAttach, 8000, 1, 5);  // 0.2 s: 3200 bytes
  ASSERT_TRUE(m.attached);
  EXPECT_EQ(VornWaveOutStateOf(&m.track)->start_threshold, 3200u);
  std::vector<uint8_t> first = Reference(8192, 3), second = Reference(3200, 4);
  m.play(first);
  HeadlessPlayback& p = m.last_playback();
  ASSERT_EQ(p.played, first);
  ASSERT_EQ(AtomicLoad(m.track.underrun), 1u);
  AtomicStore(m.track.underrun, 0u);
  p.played.clear();
  m.play(second);
  std::vector<uint8_t> want = second;
  want.resize(4 * 1024, 0);  // blocks 0 to 3 at full size
  EXPECT_EQ(p.played, want) << "no sound of the first pass in the padding";
}

TEST(WaveOutDriver, VolumeAndPanLevels) {
  struct Case {
    uint32_t volume, pan;
    uint32_t left, right;
  } cases[] = {{65535, 32767, 32767, 32767},
               {65535, 32768, 32766, 32767},
               {65535, 0, 32767, 0},
               {65535, 65536, 0, 32767},
               {0, 32767, 0, 0},
               {32767, 16384, 16383, 8191}};
  for (const Case& c : cases) {
    DriverMovie m(VornWaveOutAttach, 8000, 2);
    ASSERT_TRUE(m.attached);
    m.track.driver.SetVolume(&m.track, c.volume);
    m.track.driver.SetPan(&m.track, c.pan);
    uint32_t levels = m.last_playback().volumes.back();
    EXPECT_EQ(levels & 0xFFFF, c.left) << c.volume << " " << c.pan;
    EXPECT_EQ(levels >> 16, c.right) << c.volume << " " << c.pan;
  }
}

TEST(WaveOutDriver, FailuresOfOpenAndWrite) {
  {
    plat::HeadlessSoundHost sound;
    sound.faults.open_block_device = true;
    plat::UseSoundHost(&sound);
    VornMovie movie{};
    VornSoundTrack track{};
    EXPECT_EQ(VornWaveOutAttach(&track, 8000, 16, 1, 0, &movie), 0u);
    EXPECT_EQ(track.driver_data, nullptr);
    EXPECT_EQ(sound.live.total(), 0);
    plat::UseSoundHost(nullptr);
  }
  // A block the device refuses once is written again; one refused twice is given up as an
  // underrun, not lost for good: the driver keeps going.
  DriverMovie m(VornWaveOutAttach, 8000, 1);
  ASSERT_TRUE(m.attached);
  std::vector<uint8_t> data = Reference(16384, 6);
  size_t offset = 0;
  m.near_end();
  m.feed_until_started(data, &offset);
  m.sound.faults.block_write_fails = 1;
  m.play(std::vector<uint8_t>(data.begin() + long(offset), data.end()));
  EXPECT_EQ(m.last_playback().played, data);
  HeadlessPlayback& p = m.last_playback();
  p.played.clear();
  AtomicStore(m.track.underrun, 0u);
  std::vector<uint8_t> more = Reference(16384, 7);
  offset = 0;
  m.feed_until_started(more, &offset);
  m.sound.faults.block_write_fails = 2;
  m.put(more, &offset);
  VornServiceSound(&m.movie);
  EXPECT_EQ(AtomicLoad(m.track.underrun), 1u);
  m.play(std::vector<uint8_t>(more.begin() + long(offset), more.end()));
  EXPECT_EQ(p.played.size(), more.size() - 1024) << "one block lost, the rest played";
  // A commit larger than the block handed out is cut to the block.
  ASSERT_EQ(m.track.driver.CanWrite(&m.track), 1u);
  uint8_t* out;
  uint32_t length;
  ASSERT_EQ(m.track.driver.BeginWrite(&m.track, &out, &length), 1u);
  m.track.driver.CommitWrite(&m.track, 1u << 30);
  EXPECT_EQ(VornWaveOutStateOf(&m.track)->bytes_written, 1024u);
}

// --- Ring buffer ------------------------------------------------------------------------------

struct RingDriverMovie : DriverMovie {
  RingDriverMovie(uint32_t rate, uint32_t channels, uint32_t frames = 100, uint32_t bits = 16)
      : DriverMovie(VornDirectSoundAttach, rate, channels, frames, 64 * 1024, bits) {}
  ~RingDriverMovie() {
    if (attached) VornShutDownSoundTrack(&track);
    attached = false;
  }
  VornDirectSoundTrack* state() { return VornDirectSoundStateOf(&track); }
  HeadlessPlayback& ring() { return *sound.SecondaryPlaybacks().back(); }
};

// The driver check loads the library once and makes the device object for the attach.
void CheckDriver(plat::HeadlessSoundHost& sound) {
  plat::UseSoundHost(&sound);
  ASSERT_EQ(VornDirectSoundDriver(nullptr), VornDirectSoundAttach);
  EXPECT_EQ(sound.live.objects, 0) << "the check gives its reference back";
}

TEST(DirectSoundDriver, SizesAndLevels) {
  VornResetDirectSound();
  plat::HeadlessSoundHost sound;
  plat::UseSoundHost(&sound);
  ASSERT_EQ(VornDirectSoundDriver(nullptr), VornDirectSoundAttach);
  VornMovie movie{};
  VornSoundTrack track{};
  ASSERT_EQ(VornDirectSoundAttach(&track, 44100, 16, 2, 0, &movie), 1u);
  VornDirectSoundTrack* d = VornDirectSoundStateOf(&track);
  EXPECT_EQ(d->buffer_size, 106496u);
  EXPECT_EQ(d->write_size, 8960u);
  EXPECT_EQ(d->refill_mark, 95846u);
  EXPECT_EQ(track.low_water, 8960u);
  EXPECT_EQ(d->first_fill, 106496u) << "no playback rate: the whole buffer";
  track.driver.Shutdown(&track);
  EXPECT_EQ(sound.live.total(), 0) << "the secondary, the primary and the object are gone";
  plat::UseSoundHost(nullptr);

  struct Level {
    uint32_t value;
    int32_t volume, pan, speaker;
  } levels[] = {{32767, 0, 0, 0}, {16384, -1003, -5000, -602}, {0, -10000, -10000, -10000}, {65536, 0, 10000, 0}};
  for (const Level& l : levels) {
    EXPECT_EQ(VornDirectSoundVolumeLevel(l.value), l.volume) << l.value;
    EXPECT_EQ(VornDirectSoundPanLevel(l.value), l.pan) << l.value;
    EXPECT_EQ(VornDirectSoundSpeakerLevel(l.value), l.speaker) << l.value;
  }
}

// The first fill goes in before the buffer plays; then the driver keeps writing behind the
// play cursor, and the device plays the stream with silence only after its end.
TEST(DirectSoundDriver, PlaysTheStreamAfterTheFirstFill) {
  RingDriverMovie m(8000, 1);
  ASSERT_TRUE(m.attached);
  std::vector<uint8_t> data = Reference(48000, 8);  // 3 s
  size_t offset = 0;
  m.near_end();
  m.put(data, &offset, 1u << 30);
  VornServiceSound(&m.movie);
  EXPECT_EQ(m.state()->playing, 1u);
  EXPECT_EQ(m.calls_named(m.ring(), "Play"), 1);
  EXPECT_EQ(m.ring().played.size(), 0u);
  m.play(std::vector<uint8_t>(data.begin() + long(offset), data.end()), 10);
  const std::vector<uint8_t>& played = m.ring().played;
  // After its end the looping buffer repeats what it holds until the player stops it.
  EXPECT_EQ(LeadingSilence(played), 0u);
  ASSERT_GE(played.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), played.begin())) << FirstDifference(played, data);
}

// A sound thread away for longer than the check interval finds an underrun: two write sizes
// of silence go in at the write cursor, and writing goes on behind them.
TEST(DirectSoundDriver, AbsenceBeyondTheCheckIntervalIsAnUnderrun) {
  RingDriverMovie m(8000, 1);
  ASSERT_TRUE(m.attached);
  std::vector<uint8_t> data = Reference(64000, 9);
  size_t offset = 0;
  m.near_end();
  m.feed(data, &offset, 50, 10);
  ASSERT_EQ(AtomicLoad(m.track.underrun), 0u);
  const size_t written = offset - VornSoundRingUsed(m.track.ring);
  m.clock.advance(600);
  uint32_t play = 0, write = 0;
  m.state()->buffer->GetCurrentPosition(&play, &write);
  ASSERT_EQ(m.track.driver.CanWrite(&m.track), 1u);
  EXPECT_EQ(AtomicLoad(m.track.underrun), 1u);
  EXPECT_EQ(m.state()->write_position, (write + 2 * m.state()->write_size) % m.state()->buffer_size);
  m.play(std::vector<uint8_t>(data.begin() + long(offset), data.end()), 10);
  // What was written before plays out; the buffer repeats old sound while nobody writes; from
  // the silence on, the stream goes on where it stopped.
  const std::vector<uint8_t>& played = m.ring().played;
  ASSERT_GE(played.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(written), played.begin()));
  auto rest = std::search(played.begin() + long(written), played.end(), data.begin() + long(written), data.end());
  EXPECT_NE(rest, played.end()) << "the rest of the stream, whole and in order";
  size_t silence_before = 0;
  for (auto it = rest; it != played.begin() && *(it - 1) == 0; --it) ++silence_before;
  EXPECT_GE(silence_before, 2 * m.state()->write_size - 2 * 1024) << "silence in front of it";
}

// --- Both drivers ----------------------------------------------------------------------------

// Pausing holds the device where it is; switching the track off stops it (the block queue
// closes its device, the ring buffer rewinds and silences its buffer) and on again makes it fill
// anew before it plays.
TEST(SoundDrivers, PauseHoldsTheDeviceAndSwitchingOffStopsIt) {
  struct Case {
    const char* name;
    VornSoundAttach attach;
    uint32_t step_ms;
    void (*when_off)(DriverMovie&);
    void (*when_on)(DriverMovie&);
  } cases[] = {
      {"block queue", VornWaveOutAttach, 20,
       [](DriverMovie& m) { EXPECT_EQ(m.sound.live.block_devices, 0) << "closed"; },
       [](DriverMovie& m) {
         EXPECT_EQ(m.sound.live.block_devices, 1);
         EXPECT_EQ(VornWaveOutStateOf(&m.track)->started, 0u) << "holding again";
         m.sound.faults.open_block_device = true;
         m.track.driver.SetActive(&m.track, 0);
         EXPECT_EQ(m.track.driver.SetActive(&m.track, 1), 0u) << "a device that does not open leaves the track off";
         EXPECT_EQ(m.track.driver.CanWrite(&m.track), 0u);
       }},
      {"ring buffer", VornDirectSoundAttach, 10, [](DriverMovie& m) { EXPECT_EQ(m.poll(), 0u) << "rewound"; },
       [](DriverMovie& m) {
         VornDirectSoundTrack* d = VornDirectSoundStateOf(&m.track);
         EXPECT_EQ(d->playing, 0u);
         EXPECT_EQ(d->free_amount, d->first_fill);
         EXPECT_EQ(m.track.driver.CanWrite(&m.track), 1u) << "filling again";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverMovie m(c.attach, 8000, 1);
    ASSERT_TRUE(m.attached);
    std::vector<uint8_t> data = Reference(32000, 5);
    size_t offset = 0;
    m.near_end();
    m.feed(data, &offset, 20, c.step_ms);
    HeadlessPlayback& p = m.device_playback();
    EXPECT_EQ(m.track.driver.SetPaused(&m.track, 1), 1u);
    EXPECT_EQ(m.track.driver.CanWrite(&m.track), 0u);
    size_t before = p.played.size();
    ASSERT_GT(before, 0u);
    m.clock.advance(500);
    m.poll();
    EXPECT_EQ(p.played.size(), before) << "nothing plays while paused";
    EXPECT_EQ(m.track.driver.SetPaused(&m.track, 0), 0u);
    m.clock.advance(100);
    m.poll();
    EXPECT_GT(p.played.size(), before);

    EXPECT_EQ(m.track.driver.SetActive(&m.track, 0), 0u);
    c.when_off(m);
    EXPECT_EQ(m.track.driver.CanWrite(&m.track), 0u);
    EXPECT_EQ(m.track.driver.SetActive(&m.track, 1), 1u);
    c.when_on(m);
  }
}

// The first fill of a movie shorter than the buffer is its whole sound, in whole sample frames.
TEST(DirectSoundDriver, FirstFillIsWholeSampleFrames) {
  VornResetDirectSound();
  plat::HeadlessSoundHost sound;
  CheckDriver(sound);
  VornMovie movie{};
  movie.frames = 1;
  movie.rate_numerator = 11;  // one frame at 11 per second: 44100 / 11 = 4009.09 bytes
  movie.rate_denominator = 1;
  VornSoundTrack track{};
  ASSERT_EQ(VornDirectSoundAttach(&track, 11025, 16, 2, 0, &movie), 1u);
  VornDirectSoundTrack* d = VornDirectSoundStateOf(&track);
  EXPECT_EQ(d->first_fill, 4008u);
  uint8_t* out;
  uint32_t length;
  ASSERT_EQ(track.driver.CanWrite(&track), 1u);
  ASSERT_EQ(track.driver.BeginWrite(&track, &out, &length), 1u);
  EXPECT_EQ(length, 4008u);
  track.driver.CommitWrite(&track, length);
  EXPECT_EQ(d->playing, 1u) << "the whole sound is in: it plays";
  track.driver.Shutdown(&track);
  EXPECT_EQ(sound.live.total(), 0);
  plat::UseSoundHost(nullptr);
}

// Waits on the device end: a buffer that stays lost, cursors that never settle and a buffer
// that never reports stopping make the slot answer no instead of holding the sound mutex.
TEST(DirectSoundDriver, WaitsOnTheDeviceAreBounded) {
  RingDriverMovie m(8000, 1);
  ASSERT_TRUE(m.attached);
  uint8_t* out;
  uint32_t length;
  m.sound.faults.lost_calls = 3;
  ASSERT_EQ(m.track.driver.BeginWrite(&m.track, &out, &length), 1u) << "restored and locked";
  m.track.driver.CommitWrite(&m.track, 0);
  EXPECT_EQ(m.calls_named(m.ring(), "Restore"), 3);

  m.sound.faults.lost_calls = 1;
  m.sound.faults.restore_fails = true;
  uint32_t start = QELTimerRead();
  EXPECT_EQ(m.track.driver.BeginWrite(&m.track, &out, &length), 0u);
  EXPECT_LE(QELTimerRead() - start, 1100u);
  m.sound.faults.restore_fails = false;
  m.state()->buffer->Restore();

  std::vector<uint8_t> data = Reference(16000, 11);
  size_t offset = 0;
  m.near_end();
  m.put(data, &offset, 1u << 30);
  VornServiceSound(&m.movie);
  ASSERT_EQ(m.state()->playing, 1u);
  m.sound.faults.cursors_unsteady = true;
  m.clock.advance(20);
  start = QELTimerRead();
  EXPECT_EQ(m.track.driver.CanWrite(&m.track), 0u);
  EXPECT_LE(QELTimerRead() - start, 1100u);
  m.sound.faults.cursors_unsteady = false;

  m.sound.faults.stop_keeps_playing = true;
  start = QELTimerRead();
  EXPECT_EQ(m.track.driver.SetActive(&m.track, 0), 0u);
  EXPECT_LE(QELTimerRead() - start, 1100u);
  m.sound.faults.stop_keeps_playing = false;
}

TEST(DirectSoundDriver, ReferencesAndObjectsAreGivenBack) {
  VornResetDirectSound();
  plat::HeadlessSoundHost sound;
  plat::UseSoundHost(&sound);
  VornMovie movie{};
  VornSoundTrack a{}, b{}, c{};
  sound.faults.library_missing = true;
  EXPECT_EQ(VornDirectSoundDriver(nullptr), nullptr);
  sound.faults.library_missing = false;
  sound.faults.create_object = true;
  EXPECT_EQ(VornDirectSoundDriver(nullptr), nullptr);
  sound.faults.create_object = false;
  CheckDriver(sound);
  ASSERT_EQ(VornDirectSoundAttach(&a, 22050, 8, 1, 0, &movie), 1u);
  ASSERT_EQ(VornDirectSoundAttach(&b, 22050, 16, 2, 0, &movie), 1u);
  EXPECT_EQ(VornDirectSoundStateOf(&a)->write_size, 1280u);
  EXPECT_EQ(a.low_water, 2560u);
  EXPECT_EQ(sound.live.objects, 1);
  EXPECT_EQ(sound.live.buffers, 3) << "two secondaries and the primary";
  // The caller's own object is refused while tracks play through the library's.
  plat::HeadlessSoundHost other;
  plat::RingSoundObject* theirs = other.CreateRingObject();
  EXPECT_EQ(VornDirectSoundDriver(theirs), nullptr);
  // A secondary buffer that cannot be made fails the attach and gives its reference back.
  sound.faults.create_secondary = true;
  EXPECT_EQ(VornDirectSoundAttach(&c, 22050, 16, 2, 0, &movie), 0u);
  EXPECT_EQ(VornDirectSoundShared().references, 2u);
  sound.faults.create_secondary = false;
  a.driver.Shutdown(&a);
  EXPECT_EQ(sound.live.objects, 1);
  b.driver.Shutdown(&b);
  EXPECT_EQ(sound.live.total(), 0) << "the object and its primary buffer go with the last track";
  // Attaching again after everything was given back makes a new object.
  ASSERT_EQ(VornDirectSoundAttach(&a, 22050, 16, 2, 0, &movie), 1u);
  EXPECT_EQ(sound.live.objects, 1);
  a.driver.Shutdown(&a);
  sound.faults.create_secondary = true;
  EXPECT_EQ(VornDirectSoundAttach(&a, 22050, 16, 2, 0, &movie), 0u);
  EXPECT_EQ(sound.live.total(), 0);
  // Now the caller's object may be chosen, and is never released by the library.
  EXPECT_EQ(VornDirectSoundDriver(theirs), VornDirectSoundAttach);
  EXPECT_EQ(other.live.objects, 1);
  theirs->Release();
  plat::UseSoundHost(nullptr);
  VornResetDirectSound();
}

// --- Choosing the driver ------------------------------------------------------------------------

TEST(SoundOutputChoice, RingDriverReplacesTheBlockQueueOnlyBeforeAnyRing) {
  VornResetSoundSystem();
  VornResetDirectSound();
  plat::HeadlessSoundHost sound;
  plat::UseSoundHost(&sound);
  EXPECT_EQ(VornSelectSoundOutput(nullptr), 0u);
  EXPECT_EQ(VornSelectSoundOutput(VornWaveOutDriver), 1u);
  EXPECT_EQ(VornSoundSystemState().attach, VornWaveOutAttach);
  sound.faults.library_missing = true;
  EXPECT_EQ(VornSelectSoundOutput(VornDirectSoundDriver), 1u) << "the old attach routine stays";
  EXPECT_EQ(VornSoundSystemState().attach, VornWaveOutAttach);
  sound.faults.library_missing = false;
  EXPECT_EQ(VornSelectSoundOutput(VornDirectSoundDriver), 1u);
  EXPECT_EQ(VornSoundSystemState().attach, VornDirectSoundAttach);
  EXPECT_EQ(VornSelectSoundOutput(VornWaveOutDriver), 1u);
  {
    DriverMovie m(VornWaveOutAttach, 8000, 1);  // a track given a ring
    ASSERT_TRUE(m.attached);
  }
  EXPECT_EQ(VornSelectSoundOutput(VornDirectSoundDriver), 0u);
  EXPECT_EQ(VornSoundSystemState().attach, VornWaveOutAttach);
  plat::UseSoundHost(nullptr);
  VornResetSoundSystem();
  VornResetDirectSound();
}

}  // namespace
