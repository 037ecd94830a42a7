// A sound driver for tests: it fills the ten driver slots of a track over a device that
// plays at the track's output rate on QELTimerRead (so on the fake clock when one is
// installed), keeps every byte it was given and every byte it played, raises the track's
// underrun flag when it runs dry while playing, and fails attach, writes or switch-on on
// request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vorn/playback/sound_track.h"

namespace testing_support {

struct TestSoundOptions {
  bool fail_attach = false;
  bool fail_writes = false;     // BeginWrite refuses
  bool fail_switch_on = false;  // SetActive(1) answers 0
  uint32_t write_ms = 100;      // one driver write
  uint32_t buffer_ms = 600;     // what the device holds
};

struct TestSoundDevice {
  std::mutex lock;
  uint32_t rate = 0, bits = 0, channels = 0;
  uint32_t bytes_per_second = 0;
  uint32_t write_bytes = 0;     // output bytes of one driver write
  uint32_t capacity_bytes = 0;  // output bytes the device holds
  VornSoundTrack* track = nullptr;

  std::vector<uint8_t> received;  // every committed byte, in order
  std::vector<uint8_t> queued;    // committed and not yet played
  std::vector<uint8_t> played;
  std::vector<uint8_t> staging;  // the region BeginWrite hands out
  uint32_t last_update = 0;
  uint64_t owed = 0;  // bytes x 1000 due but not yet played
  bool started = false;
  bool active = true, paused = false, shut_down = false;
  uint32_t underruns = 0;
  uint32_t set_active_calls = 0;
  uint32_t set_paused_calls = 0;

  // Plays what the time since the last update asks for.
  void update();
};

class TestSoundDriver {
 public:
  // The driver entry to give VornSelectSoundOutput.
  static VornSoundAttach Entry(void* argument);
  static uint32_t Attach(VornSoundTrack* track, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t movie_flags,
                         VornMovie* movie);

  static TestSoundOptions& options();
  // Every device attached since the last reset, in attach order.
  static std::vector<std::unique_ptr<TestSoundDevice>>& devices();
  static TestSoundDevice* device_of(const VornSoundTrack* track);
  // Forgets the devices and the options.
  static void Reset();
};

}  // namespace testing_support
