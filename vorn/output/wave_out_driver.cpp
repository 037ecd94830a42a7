/*
 * Feeds a sound track through a block device with a fixed set of equal blocks, each a sixteenth of
 * a second rounded up to 32 bytes. The playback side calls CanWrite to pick a free block,
 * BeginWrite to get its memory and CommitWrite to hand it over. Written blocks are held back until
 * about half a second, or the movie's whole audio if shorter, has been written, and are then
 * queued together in ring order. When every queued block has played, the track reports an underrun
 * and holds again. Attach builds the per-track state and opens the device, and Shutdown tears both
 * down.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "util/aligned_alloc.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/movie.h"

// Returns the movie's length in audio bytes, taking frames times denominator over numerator as
// seconds; for example 50 frames at 25/1 and 44100 bytes per second gives 88200. A zero in either
// rate term returns `otherwise`.
uint64_t VornTotalAudioBytes(uint32_t frames, uint32_t numerator, uint32_t denominator, uint32_t bytes_per_second,
                             uint64_t otherwise) {
  if (numerator == 0 || denominator == 0) return otherwise;
  return uint64_t(frames) * denominator * bytes_per_second / numerator;
}

namespace {

// A block device refusing a block once is asked again before the block is given up.
constexpr int kBlockWriteTries = 2;

// Eight-bit samples are unsigned, so their midpoint 0x80 is silence; wider samples are signed and
// silent at zero.
uint8_t SilenceOf(uint32_t bits) { return bits == 8 ? 0x80 : 0; }

bool Done(const plat::SoundBlock& b) { return (b.flags.load(std::memory_order_acquire) & plat::kBlockDone) != 0; }

// Queues a block; a block the device will not take is marked done again, so that it can be
// reused and an underrun can still be seen, and the track reports the underrun.
void Queue(VornSoundTrack* track, VornWaveOutTrack* w, plat::SoundBlock& b, uint32_t bytes) {
  b.length = bytes;
  b.flags.store(0, std::memory_order_release);
  // The flags are cleared before writing so that a block the device accepts reads as not done
  // until it has played.
  for (int i = 0; i < kBlockWriteTries; ++i)
    if (w->device->Write(&b)) return;
  b.flags.store(plat::kBlockDone, std::memory_order_release);
  AtomicStore(track->underrun, 1u);
}

void ApplyLevels(VornWaveOutTrack* w) {
  uint32_t left = w->volume, right = w->volume;
  if (w->pan > 32767) {
    // Pan runs from 0 (left) through 32767 (centre) to 65536 (right); only the far side's level is
    // scaled, so pan 65536 gives left 0 and pan 0 gives right 0.
    left = uint32_t(uint64_t(w->volume) * (65536 - w->pan) / 32769);
  } else {
    right = uint32_t(uint64_t(w->volume) * w->pan / 32767);
  }
  if (w->device != nullptr) w->device->SetVolume(right << 16 | left);
}

uint32_t CanWrite(VornSoundTrack* t) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  if (w->paused || !AtomicLoad(t->active) || w->device == nullptr) return 0;
  w->device->Poll();
  // An empty queue resets to holding with last at -1, so the next writes refill the blocks from
  // index 0 upward, which is the range CommitWrite queues on starting.
  if (w->started && std::all_of(std::begin(w->blocks), std::end(w->blocks), Done)) {
    // Everything has played: hold again until half a second is written.
    AtomicStore(t->underrun, 1u);
    w->started = 0;
    w->bytes_written = 0;
    w->current = w->last = -1;
  }
  // The block after the last one written is preferred so the device plays blocks in ring order;
  // any other done block is the fallback.
  int32_t next = (w->last + 1) % int32_t(kVornWaveOutBlocks);
  if (Done(w->blocks[next])) {
    w->current = next;
    return 1;
  }
  for (int32_t i = 0; i < int32_t(kVornWaveOutBlocks); ++i) {
    if (Done(w->blocks[i])) {
      w->current = i;
      return 1;
    }
  }
  return 0;
}

uint32_t BeginWrite(VornSoundTrack* t, uint8_t** pointer, uint32_t* bytes) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  // A negative current means CanWrite has not granted a block since the last commit.
  if (w->current < 0) return 0;
  *pointer = w->blocks[w->current].data;
  *bytes = w->block_size;
  return 1;
}

uint32_t CommitWrite(VornSoundTrack* t, uint32_t bytes) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  if (w->current < 0) return 0;
  bytes = std::min(bytes, w->block_size);  // the device never reads past the block
  w->bytes_written += bytes;
  w->last = w->current;
  w->current = -1;
  plat::SoundBlock& b = w->blocks[w->last];
  // Once started, each block is queued at its written length as soon as it is committed.
  if (w->started) {
    Queue(t, w, b, bytes);
    return 1;
  }
  // Held blocks go out at full size: the rest of a part-filled one must be silence, not what
  // an earlier pass left there.
  std::memset(b.data + bytes, SilenceOf(w->format.bits), w->block_size - bytes);
  if (w->bytes_written >= w->start_threshold) {
    w->started = 1;
    // While holding, blocks were filled in order from 0 to last, so this queues them in play
    // order.
    for (int32_t i = 0; i <= w->last; ++i) Queue(t, w, w->blocks[i], w->block_size);
  }
  return 1;
}

void SetVolume(VornSoundTrack* t, uint32_t v) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  // Maps 0..65535 onto 0..32767: 65535 gives 65536*32767>>16 = 32767, and 0 gives 0.
  w->volume = uint32_t((uint64_t(std::min(v, 65535u)) + 1) * 32767 >> 16);
  ApplyLevels(w);
}

void SetPan(VornSoundTrack* t, uint32_t p) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  w->pan = std::min(p, 65536u);
  ApplyLevels(w);
}

uint32_t SetPaused(VornSoundTrack* t, uint32_t on) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  if (w->device != nullptr) {
    if (on) {
      w->device->Pause();
    } else {
      w->device->Restart();
    }
  }
  // The state is recorded even without a device, so CanWrite keeps refusing writes while paused.
  w->paused = on ? 1 : 0;
  AtomicStore(t->paused, w->paused);
  return w->paused;
}

uint32_t SetActive(VornSoundTrack* t, uint32_t on) {
  uint32_t active = AtomicLoad(t->active);
  if (on && !active) {
    // The track turns active only if the device opens; a failed open leaves it inactive.
    if (VornWaveOutOpenDevice(t)) AtomicStore(t->active, 1u);
  } else if (!on && active) {
    VornWaveOutCloseDevice(t);
    AtomicStore(t->active, 0u);
  }
  return AtomicLoad(t->active);
}

void Shutdown(VornSoundTrack* t) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  if (w == nullptr) return;
  // The device is closed while the state it reads is still alive, before the destructor runs.
  VornWaveOutCloseDevice(t);
  w->~VornWaveOutTrack();
  AlignedFree(w);
  t->driver_data = nullptr;
}

}  // namespace

VornWaveOutTrack* VornWaveOutStateOf(VornSoundTrack* track) {
  return static_cast<VornWaveOutTrack*>(track->driver_data);
}

VornSoundAttach VornWaveOutDriver(void*) { return VornWaveOutAttach; }

uint32_t VornWaveOutOpenDevice(VornSoundTrack* t) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  const uint32_t bps = w->format.channels * w->format.bits * w->format.rate / 8;
  // For 22050 Hz 16-bit mono, 44100 bytes per second gives 2756, rounded up to 2784.
  w->block_size = (bps * 1000 / 16000 + 31) & ~31u;  // a sixteenth of a second
  // The same rate gives 22080 bytes for half a second; a movie with less audio than that starts
  // once all of it is written.
  w->start_threshold = std::min<uint64_t>((bps * 1000 / 2000 + 31) & ~31u, w->total_audio_bytes);
  w->current = w->last = -1;
  w->started = 0;
  w->bytes_written = 0;
  if (w->block_size == 0) return 0;
  w->memory = static_cast<uint8_t*>(AlignedAlloc(size_t(w->block_size) * kVornWaveOutBlocks));
  if (w->memory == nullptr) return 0;
  // The blocks start as silence and marked done, so every one is free for the first CanWrite.
  std::memset(w->memory, SilenceOf(w->format.bits), size_t(w->block_size) * kVornWaveOutBlocks);
  for (uint32_t i = 0; i < kVornWaveOutBlocks; ++i) {
    w->blocks[i].data = w->memory + size_t(i) * w->block_size;
    w->blocks[i].length = w->block_size;
    w->blocks[i].flags.store(plat::kBlockDone);
  }
  w->device = plat::Sound().OpenBlockDevice(w->format);
  if (w->device == nullptr) {
    AlignedFree(w->memory);
    w->memory = nullptr;
    return 0;
  }
  return 1;
}

void VornWaveOutCloseDevice(VornSoundTrack* t) {
  VornWaveOutTrack* w = VornWaveOutStateOf(t);
  if (w->device != nullptr) {
    // Reset is called before the blocks are marked done and the memory is freed, so the device
    // holds none of them.
    w->device->Reset();
    for (plat::SoundBlock& b : w->blocks) {
      b.length = w->block_size;
      b.flags.store(plat::kBlockDone);
    }
    w->device->Close();
    w->device = nullptr;
  }
  AlignedFree(w->memory);
  w->memory = nullptr;
}

uint32_t VornWaveOutAttach(VornSoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                           VornMovie* movie) {
  *t = VornSoundTrack{};
  void* block = AlignedAlloc(sizeof(VornWaveOutTrack));
  if (block == nullptr) return 0;
  auto* w = new (block) VornWaveOutTrack{};
  t->driver_data = w;
  t->bits = bits;
  t->output_rate = rate;
  t->channels = channels;
  t->eight_bit = bits == 8;
  w->format = plat::WaveFormat{uint16_t(channels), rate, uint16_t(bits)};
  const uint32_t bps = w->format.bytes_per_second();
  w->total_audio_bytes =
      movie == nullptr ? bps
                       : VornTotalAudioBytes(movie->frames, movie->rate_numerator, movie->rate_denominator, bps, bps);
  w->volume = w->pan = 32767;
  t->driver = VornSoundDriver{CanWrite,  BeginWrite, CommitWrite, SetVolume, SetPan,
                              SetPaused, SetActive,  Shutdown,    nullptr,   nullptr};
  AtomicStore(t->active, 1u);
  // On failure Shutdown frees the state, and the driver table is emptied so that no call reaches
  // it.
  if (!VornWaveOutOpenDevice(t)) {
    Shutdown(t);
    t->driver = VornSoundDriver{};
    AtomicStore(t->active, 0u);
    return 0;
  }
  // Eight-bit tracks keep two blocks as their low-water mark, 16-bit tracks one.
  t->low_water = bits == 16 ? w->block_size : 2 * w->block_size;
  t->latency = 0;
  return 1;
}
