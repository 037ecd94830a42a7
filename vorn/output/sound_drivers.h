// The two sound drivers that fill a VornSoundTrack's driver slots:
// - the block-queue driver (waveOut's role): 16 blocks of 1/16 s on a block device, held back
//   until half a second (or the whole movie's sound) is written, and again after an underrun;
// - the ring-buffer driver (DirectSound's role): a looping buffer of 600 ms written in 50 ms
//   pieces behind the play cursor, with underrun detection from the cursors.
// Both play through the process's sound host (platform/sound.h). Every slot runs under the
// movie's sound mutex; the driver routines, attach and shutdown run on the player's thread.
#pragma once

#include <cstdint>

#include "platform/sound.h"
#include "vorn/playback/sound_track.h"

// --- Block queue ------------------------------------------------------------------------------

constexpr uint32_t kVornWaveOutBlocks = 16;

struct VornWaveOutTrack {
  uint32_t volume, pan;
  uint32_t started, paused;
  int32_t current, last;  // -1: none
  uint64_t bytes_written, start_threshold, total_audio_bytes;
  uint32_t block_size;
  plat::WaveFormat format;
  plat::BlockSoundDevice* device;
  plat::SoundBlock blocks[kVornWaveOutBlocks];
  uint8_t* memory;
};

VornSoundAttach VornWaveOutDriver(void* ignored);
uint32_t VornWaveOutAttach(VornSoundTrack* track, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t movie_flags,
                           VornMovie* movie);
uint32_t VornWaveOutOpenDevice(VornSoundTrack* track);
void VornWaveOutCloseDevice(VornSoundTrack* track);
VornWaveOutTrack* VornWaveOutStateOf(VornSoundTrack* track);

// --- Ring buffer ------------------------------------------------------------------------------

struct VornDirectSoundTrack {
  plat::RingSoundBuffer* buffer;
  plat::WaveFormat format;
  uint32_t frequency;
  uint32_t buffer_size, write_size, refill_mark;
  uint32_t volume, pan;
  uint32_t speaker_count, speakers[8];
  uint32_t speaker_volume_count, speaker_volumes[8];
  int32_t speaker_levels[8];  // hundredths of a decibel
  uint32_t playing, paused;
  uint32_t write_position, free_amount, first_fill;
  uint32_t last_write_cursor, last_play_cursor;
  uint32_t last_check, check_interval;
  uint8_t* locked[2];
  uint32_t locked_bytes[2];
};

// The library-wide state of the ring driver.
struct VornDirectSoundState {
  plat::RingSoundObject* object;  // null: none made yet (or released)
  bool own;                       // the library's own object is the choice (else the caller's)
  bool chosen;
  bool library_loaded;
  uint32_t references;
  bool primary_format_pending;
  plat::RingSoundBuffer* primary;
  bool owner_found;
  plat::WindowId owner;
  uint32_t tracks;
};
VornDirectSoundState& VornDirectSoundShared();
// Forgets the state (tests; no track may be open).
void VornResetDirectSound();

// `object`: a caller's ring sound object, or null for the library's own.
VornSoundAttach VornDirectSoundDriver(void* object);
uint32_t VornDirectSoundAttach(VornSoundTrack* track, uint32_t rate, uint32_t bits, uint32_t channels,
                               uint32_t movie_flags, VornMovie* movie);
uint32_t VornDirectSoundInitDevice();
plat::WindowId VornFindOwnerWindow();
void VornDirectSoundApplyLevels(VornSoundTrack* track);
void VornDirectSoundLockRegion(VornSoundTrack* track, uint32_t offset, uint32_t bytes);
void VornDirectSoundRestart(VornSoundTrack* track);
VornDirectSoundTrack* VornDirectSoundStateOf(VornSoundTrack* track);

// The level conversions: track volume and pan, and a speaker volume, in hundredths of a decibel.
int32_t VornDirectSoundVolumeLevel(uint32_t volume);
int32_t VornDirectSoundPanLevel(uint32_t pan);
int32_t VornDirectSoundSpeakerLevel(uint32_t volume);

// Frames x denominator x bytes per second / numerator in 64 bits; `otherwise` when the rate
// has a zero part.
uint64_t VornTotalAudioBytes(uint32_t frames, uint32_t numerator, uint32_t denominator, uint32_t bytes_per_second,
                             uint64_t otherwise);
