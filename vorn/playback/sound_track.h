// Sound tracks: each played audio track of a movie has a ring of decoded 16-bit samples
// (channels interleaved) that the frame decode fills, and a sound driver that plays it. The
// driver is attached through the library's sound system and fills the track's ten driver
// slots. VornServiceSound moves samples from the rings into the drivers.
//
// Each ring has one writer (the decode of a frame's audio, which moves only the write
// offset, after the bytes are in place) and one reader (VornServiceSound and
// VornEnableSound, under the movie's sound mutex, which move only the read offset).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/audio_decoder.h"
#include "vorn/playback/sound_ring.h"

struct VornMovie;
struct VornSoundTrack;

// The routines a sound driver writes into a track, in this order.
struct VornSoundDriver {
  // 1 when a write can be made now.
  uint32_t (*CanWrite)(VornSoundTrack* track);
  // 1 with a writable region of *bytes output bytes at *pointer.
  uint32_t (*BeginWrite)(VornSoundTrack* track, uint8_t** pointer, uint32_t* bytes);
  uint32_t (*CommitWrite)(VornSoundTrack* track, uint32_t bytes);
  void (*SetVolume)(VornSoundTrack* track, uint32_t volume);
  // 0 to 65536, 32768 the centre.
  void (*SetPan)(VornSoundTrack* track, uint32_t pan);
  // Returns the paused state.
  uint32_t (*SetPaused)(VornSoundTrack* track, uint32_t on);
  // Returns 1 when output is on.
  uint32_t (*SetActive)(VornSoundTrack* track, uint32_t on);
  void (*Shutdown)(VornSoundTrack* track);
  void (*SetSpeakers)(VornSoundTrack* track, const uint32_t* list, uint32_t count);
  void (*SetSpeakerVolumes)(VornSoundTrack* track, uint32_t ignored, const uint32_t* list, uint32_t count);
};

// (track, output rate, bits 8 or 16, channels 1 or 2, movie flags, movie) -> nonzero when
// the track's driver is ready. It clears the whole track record first.
using VornSoundAttach = uint32_t (*)(VornSoundTrack* track, uint32_t rate, uint32_t bits, uint32_t channels,
                                     uint32_t movie_flags, VornMovie* movie);
// A sound driver's entry: called with a null argument it returns its attach routine (null
// when the driver cannot be used).
using VornSoundDriverEntry = VornSoundAttach (*)(void* argument);

struct VornSoundSystem {
  VornSoundDriverEntry driver;
  VornSoundAttach attach;
  uint32_t tracks_given_ring;  // never decreased; atomic
};
VornSoundSystem& VornSoundSystemState();
// Forgets the chosen driver and the count (tests only).
void VornResetSoundSystem();

// Chooses the sound driver before movies are opened: 1 when the sound system has an attach
// routine afterwards. A different driver is refused once any track has been given a ring.
uint32_t VornSelectSoundOutput(VornSoundDriverEntry driver);

constexpr uint32_t kVornRingGuard = 16;        // ring bytes beyond the largest packet's 5/4
constexpr uint32_t kVornSoundPrefillMs = 750;  // silence after a switch-off
constexpr uint32_t kVornDriverWords = 16;

struct VornSoundTrack {
  // Ring bytes + 16 bytes, a multiple of 16; its read position moves only under the sound mutex.
  VornSoundRing ring;

  VornAudioDecoder* decoder;
  uint32_t file_rate;  // the file track's sample rate
  uint32_t format;     // the file track's format word
  uint32_t output_rate, bits, channels;

  uint32_t low_water;   // ring bytes: one driver write, doubled for 8-bit output (driver)
  uint32_t prefill;     // ring bytes of silence after a switch-off
  uint32_t stop_frame;  // about 0.75 s before the movie's end
  uint32_t eight_bit;

  // Written by the driver, possibly from another thread (atomic).
  uint32_t active;
  uint32_t latency;  // milliseconds
  uint32_t underrun;
  uint32_t paused;

  // The driver's own state.
  void* driver_data;
  uint64_t driver_words[kVornDriverWords];

  VornSoundDriver driver;
};

// After a successful attach: the ring of `ring_bytes` + 16 bytes, the prefill, the decoder
// and the stop frame. False (the driver shut down, nothing left allocated) when the ring or
// the decoder cannot be had.
bool VornSetUpSoundTrack(VornSoundTrack* track, uint32_t format, uint32_t ring_bytes, uint32_t frames,
                         uint32_t file_numerator, uint32_t file_denominator, uint32_t* allocated_bytes);
// Shuts the driver down and frees the ring and the decoder.
void VornShutDownSoundTrack(VornSoundTrack* track);

// frames - (3 x numerator) / (4 x denominator), never below 0.
uint32_t VornSoundStopFrame(uint32_t frames, uint32_t numerator, uint32_t denominator);
// max(0, 750 - latency) ms of 16-bit samples at the output rate, a multiple of 4, at most
// the ring size - 16.
uint32_t VornSoundPrefill(uint32_t latency_ms, uint32_t output_rate, uint32_t channels, uint32_t ring_size);

// Feeds every active track's driver from its ring, down to the low-water mark (past the
// stop frame, to the end). Does nothing before the first frame has been played or while
// another thread holds the sound mutex.
void VornServiceSound(VornMovie* movie);
// Puts silence in front of what the ring holds until it holds the prefill; returns the
// milliseconds of silence inserted.
uint32_t VornSilenceTrackRing(VornSoundTrack* track);
// Switches every active track's output off or on; 1 when at least one is on.
uint32_t VornEnableSound(VornMovie* movie, uint32_t on);
