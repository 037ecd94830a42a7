/*
 * Simulates a sound output device for tests. Attach checks the format, sizes one write and the
 * device's capacity from the options, and fills the track's driver slots with the routines here,
 * which find the device through the track's driver_data. Most routines take the device lock and
 * call update first, so the bytes that the elapsed timer time asks for move from queued to played
 * before any answer is given. begin_write hands out a staging region, and commit_write copies it
 * into received and queued; the first nonempty commit starts the play clock. The device list and
 * the options are process-wide statics that only Reset clears.
 */
#include "testing/test_sound_driver.h"

#include <algorithm>

#include "vorn/decode/timer.h"
#include "vorn/playback/atomic_field.h"

namespace testing_support {
namespace {

TestSoundDevice* dev(VornSoundTrack* t) { return static_cast<TestSoundDevice*>(t->driver_data); }

uint32_t can_write(VornSoundTrack* t) {
  TestSoundDevice* d = dev(t);
  std::lock_guard<std::mutex> g(d->lock);
  d->update();
  // A write is allowed only when one more write_bytes still fits in capacity_bytes. For example,
  // 22050 Hz 16-bit stereo gives 88200 bytes/s, write_bytes 8820 and capacity 52920, so up to
  // 44100 queued bytes still answers 1.
  return d->active && !d->shut_down && d->queued.size() + d->write_bytes <= d->capacity_bytes ? 1 : 0;
}

uint32_t begin_write(VornSoundTrack* t, uint8_t** pointer, uint32_t* bytes) {
  TestSoundDevice* d = dev(t);
  std::lock_guard<std::mutex> g(d->lock);
  d->update();
  if (TestSoundDriver::options().fail_writes || d->shut_down) return 0;
  if (d->queued.size() + d->write_bytes > d->capacity_bytes) return 0;
  // The region is refilled with 0xEE on every begin, so bytes the caller leaves unwritten reach
  // received and played as 0xEE.
  d->staging.assign(d->write_bytes, 0xEE);
  *pointer = d->staging.data();
  *bytes = d->write_bytes;
  return 1;
}

uint32_t commit_write(VornSoundTrack* t, uint32_t bytes) {
  TestSoundDevice* d = dev(t);
  std::lock_guard<std::mutex> g(d->lock);
  // A commit larger than the region handed out is cut to the region's size.
  bytes = std::min<uint32_t>(bytes, uint32_t(d->staging.size()));
  d->received.insert(d->received.end(), d->staging.begin(), d->staging.begin() + bytes);
  d->queued.insert(d->queued.end(), d->staging.begin(), d->staging.begin() + bytes);
  // Play time starts at the first committed byte, and again after an underrun or a switch-off has
  // cleared started. Resetting last_update and owed keeps the idle time before it from being
  // played.
  if (bytes && !d->started) {
    d->started = true;
    d->last_update = QELTimerRead();
    d->owed = 0;
  }
  return 1;
}

void set_volume(VornSoundTrack*, uint32_t) {}
void set_pan(VornSoundTrack*, uint32_t) {}

uint32_t set_paused(VornSoundTrack* t, uint32_t on) {
  TestSoundDevice* d = dev(t);
  std::lock_guard<std::mutex> g(d->lock);
  d->update();
  ++d->set_paused_calls;
  d->paused = on != 0;
  // The track's atomic flag mirrors the device, so the player reads the same state.
  AtomicStore(t->paused, on ? 1u : 0u);
  return d->paused ? 1 : 0;
}

uint32_t set_active(VornSoundTrack* t, uint32_t on) {
  TestSoundDevice* d = dev(t);
  std::lock_guard<std::mutex> g(d->lock);
  d->update();
  ++d->set_active_calls;
  // With fail_switch_on set, a request to switch on leaves the device off and answers 0.
  d->active = on != 0 && !TestSoundDriver::options().fail_switch_on;
  if (!d->active) {
    // Switched off: what it still held is dropped, as a stopped device does.
    d->queued.clear();
    d->started = false;
  }
  AtomicStore(t->active, d->active ? 1u : 0u);
  return d->active ? 1 : 0;
}

void shutdown(VornSoundTrack* t) {
  TestSoundDevice* d = dev(t);
  std::lock_guard<std::mutex> g(d->lock);
  d->update();
  d->shut_down = true;
  d->active = false;
}

void set_speakers(VornSoundTrack*, const uint32_t*, uint32_t) {}
void set_speaker_volumes(VornSoundTrack*, uint32_t, const uint32_t*, uint32_t) {}

}  // namespace

// last_update advances even while nothing plays, so time spent paused, stopped or before the first
// commit is never owed. owed is kept in byte-milliseconds, only whole frames are played, and the
// remainder carries over. Example: 16-bit stereo at 88200 bytes/s with 10 ms elapsed gives owed
// 882000, due 882 / 4 * 4 = 880, and 2000 is left in owed.
void TestSoundDevice::update() {
  const uint32_t now = QELTimerRead();
  const uint32_t elapsed = now - last_update;
  last_update = now;
  if (!started || !active || paused || shut_down) return;
  owed += uint64_t(elapsed) * bytes_per_second;
  const uint32_t frame = std::max<uint32_t>(1, channels * bits / 8);
  uint64_t due = owed / 1000 / frame * frame;
  owed -= due * 1000;
  const uint64_t take = std::min<uint64_t>(due, queued.size());
  played.insert(played.end(), queued.begin(), queued.begin() + ptrdiff_t(take));
  queued.erase(queued.begin(), queued.begin() + ptrdiff_t(take));
  if (due > take) {
    // Ran dry while playing: the device waits for new data.
    ++underruns;
    // The track flag is how the player learns of the underrun. Clearing started lets the next
    // nonempty commit restart the clock from that moment.
    AtomicStore(track->underrun, 1u);
    started = false;
    owed = 0;
  }
}

// Function-local statics: the options and devices persist from test to test until Reset is called.
TestSoundOptions& TestSoundDriver::options() {
  static TestSoundOptions o;
  return o;
}

std::vector<std::unique_ptr<TestSoundDevice>>& TestSoundDriver::devices() {
  static std::vector<std::unique_ptr<TestSoundDevice>> d;
  return d;
}

TestSoundDevice* TestSoundDriver::device_of(const VornSoundTrack* track) {
  return static_cast<TestSoundDevice*>(track->driver_data);
}

// Destroying the devices leaves every track attached before with a driver_data that points at
// freed memory.
void TestSoundDriver::Reset() {
  options() = TestSoundOptions{};
  devices().clear();
}

VornSoundAttach TestSoundDriver::Entry(void*) { return &TestSoundDriver::Attach; }

uint32_t TestSoundDriver::Attach(VornSoundTrack* track, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                                 VornMovie*) {
  *track = VornSoundTrack{};
  const TestSoundOptions& o = options();
  // A refusal leaves the track all zero from the reset above, with no device recorded.
  if (o.fail_attach || rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return 0;
  auto d = std::make_unique<TestSoundDevice>();
  d->rate = rate;
  d->bits = bits;
  d->channels = channels;
  d->bytes_per_second = rate * channels * bits / 8;
  const uint32_t frame = channels * bits / 8;
  // One write is write_ms of sound rounded down to whole frames, but never less than one frame.
  // For example, 8000 Hz 8-bit mono with write_ms 100 gives 800 bytes.
  d->write_bytes =
      std::max<uint32_t>(frame, uint32_t(uint64_t(d->bytes_per_second) * o.write_ms / 1000) / frame * frame);
  // Capacity is at least one write, so can_write can answer 1 on an empty device even when
  // buffer_ms is below write_ms.
  d->capacity_bytes = std::max(d->write_bytes, uint32_t(uint64_t(d->bytes_per_second) * o.buffer_ms / 1000));
  d->track = track;
  d->last_update = QELTimerRead();
  track->driver = VornSoundDriver{can_write,  begin_write, commit_write, set_volume,   set_pan,
                                  set_paused, set_active,  shutdown,     set_speakers, set_speaker_volumes};
  track->driver_data = d.get();
  track->output_rate = rate;
  track->bits = bits;
  track->channels = channels;
  track->low_water = d->write_bytes * (bits == 8 ? 2 : 1);
  track->latency = 0;
  track->active = 1;
  // The list owns the device; the track's driver_data only borrows it.
  devices().push_back(std::move(d));
  return 1;
}

}  // namespace testing_support
