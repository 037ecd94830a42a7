// The headless sound host: devices that play by the kernel clock (the fake clock of tests
// included), keep every byte they played, count their live objects, record their calls and
// fail on request.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"

namespace plat {

struct HeadlessSoundFaults {
  bool open_block_device = false;
  int block_write_fails = 0;  // the next n block writes are refused
  bool library_missing = false;
  bool create_object = false;
  bool cooperative_level = false;
  bool create_primary = false;
  bool create_secondary = false;
  int lost_calls = 0;  // the next n locks or plays find the buffer lost
  bool restore_fails = false;
  bool cursors_frozen = false;      // playing buffers do not advance
  bool cursors_unsteady = false;    // every reading jumps ahead by 2048 bytes
  bool stop_keeps_playing = false;  // the status stays "playing" after a stop
};

struct HeadlessSoundLive {
  int block_devices = 0, objects = 0, buffers = 0;
  int total() const { return block_devices + objects + buffers; }
};

// What one device or buffer played, kept after it closed.
struct HeadlessPlayback {
  WaveFormat format;
  bool primary = false;
  uint32_t buffer_bytes = 0;
  std::vector<uint8_t> played;
  uint32_t underruns = 0;          // block queue: times it ran dry while playing
  uint64_t starved_bytes = 0;      // block queue: bytes of time with nothing to play
  std::vector<std::string> calls;  // with their arguments, as text
  std::vector<uint32_t> volumes;   // block queue: SetVolume arguments
  int32_t pan = 0, volume = 0;     // ring: the last levels set, hundredths of a decibel
  uint32_t frequency = 0;
  bool closed = false;
};

class HeadlessSoundHost final : public SoundHost {
 public:
  const char* name() const override { return "headless"; }
  HeadlessSoundFaults faults;
  HeadlessSoundLive live;
  std::vector<std::string> calls;  // host-level calls
  // Every device and buffer ever opened, in order of opening.
  std::vector<std::shared_ptr<HeadlessPlayback>> playbacks;
  // The write cursor runs this far ahead of the play cursor.
  uint32_t write_lead_ms = 15;

  BlockSoundDevice* OpenBlockDevice(const WaveFormat& format) override;
  bool LoadRingLibrary() override;
  RingSoundObject* CreateRingObject() override;

  // The secondary buffers' playbacks only.
  std::vector<std::shared_ptr<HeadlessPlayback>> SecondaryPlaybacks() const;
};

}  // namespace plat
