/*
 * Plays sound through SDL2 audio. Each block device and each non-primary ring buffer opens an SDL
 * audio device of its own. That device's callback runs on SDL's audio thread: it copies queued
 * blocks or ring memory into SDL's buffer, scales them by per-channel gains and pads any shortfall
 * with silence. Other threads change the members the callback reads (queue, offset, cursor, flags,
 * gains) only between SDL_LockAudioDevice and SDL_UnlockAudioDevice, so the callback never runs in
 * the middle of such a change. The host initialises the audio subsystem on opening and quits it in
 * its destructor.
 */
#include "platform/sdl/sdl_sound.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace plat {

namespace {

// Scales the samples of `bytes` in place by a gain per channel (1.0: untouched).
void ApplyGains(uint8_t* p, uint32_t bytes, const WaveFormat& f, double left, double right) {
  // Gains of 1.0 or more on both sides mean nothing to scale. Every gain computed in this file is
  // at most 1.0, so samples are only ever attenuated.
  if (left >= 1.0 && right >= 1.0) return;
  // Works in whole frames only, so a trailing partial frame in `bytes` stays unscaled.
  uint32_t frame = f.block_align();
  for (uint32_t off = 0; off + frame <= bytes; off += frame) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      // Stereo applies the left gain to channel 0 and the right gain to channel 1. Any other
      // channel count applies the quieter of the two to every channel.
      double g = f.channels == 2 ? (c == 0 ? left : right) : std::min(left, right);
      if (f.bits == 16) {
        int16_t s;
        // memcpy reads and writes the sample because the output buffer need not be aligned for
        // int16_t.
        std::memcpy(&s, p + off + c * 2, 2);
        s = int16_t(std::lround(s * g));
        std::memcpy(p + off + c * 2, &s, 2);
      } else {
        // 8-bit samples are unsigned around a centre of 128. For example, 200 at gain 0.5 becomes
        // 128 + round(72 * 0.5) = 164.
        p[off + c] = uint8_t(128 + std::lround((int(p[off + c]) - 128) * g));
      }
    }
  }
}

// Converts hundredths of a decibel to a linear gain. For example, -600 gives 10^-0.3, about 0.501,
// and -10000 gives 10^-5. Zero or more gives 1.0, so nothing is amplified.
double GainOfHundredthsDb(int32_t v) { return v >= 0 ? 1.0 : std::pow(10.0, v / 2000.0); }

// The `have` spec holds what SDL granted. The period is the granted frame count times the frame
// size, e.g. 1024 frames * 4 bytes = 4096 bytes for 16-bit stereo.
SDL_AudioDeviceID OpenDevice(const WaveFormat& f, SDL_AudioCallback callback, void* user, uint32_t* period_bytes) {
  SDL_AudioSpec want{}, have{};
  want.freq = int(f.rate);
  // Only 8-bit unsigned and 16-bit signed little-endian are mapped; any other bit count is opened
  // as 16-bit.
  want.format = f.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = uint8_t(f.channels);
  want.samples = 1024;
  want.callback = callback;
  want.userdata = user;
  // No changes are allowed (flags 0), so SDL converts to the hardware format itself and the
  // callback sees the format asked for.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id != 0 && period_bytes != nullptr) *period_bytes = uint32_t(have.samples) * f.block_align();
  return id;
}

// Write appends blocks to a deque and Feed drains them from the front. offset_ is the read
// position within the front block, so one block can span several callbacks.
class SdlBlockDevice final : public BlockSoundDevice {
 public:
  explicit SdlBlockDevice(const WaveFormat& f) : format_(f) {}
  bool Open() {
    device_ = OpenDevice(format_, &SdlBlockDevice::Feed, this, nullptr);
    if (device_ == 0) return false;
    // The device opens paused. Unpausing starts the callback, which writes silence until blocks
    // arrive.
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  ~SdlBlockDevice() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }
  bool Write(SoundBlock* block) override {
    // The block is marked queued and pushed under the device lock, so Feed never sees a
    // half-updated deque.
    SDL_LockAudioDevice(device_);
    block->flags.store(kBlockQueued);
    queue_.push_back(block);
    SDL_UnlockAudioDevice(device_);
    return true;
  }
  void Pause() override { SDL_PauseAudioDevice(device_, 1); }
  void Restart() override { SDL_PauseAudioDevice(device_, 0); }
  void Reset() override {
    SDL_LockAudioDevice(device_);
    // Queued blocks, including one partly played, are marked done and dropped. offset_ returns to
    // 0 so the next block starts at its first byte.
    for (SoundBlock* b : queue_) b->flags.store(kBlockDone);
    queue_.clear();
    offset_ = 0;
    SDL_UnlockAudioDevice(device_);
  }
  void SetVolume(uint32_t levels) override {
    SDL_LockAudioDevice(device_);
    // Each 16-bit level becomes a fraction of full volume: 0xFFFF is 1.0 and 0x8000 is about 0.5.
    left_ = (levels & 0xFFFF) / 65535.0;
    right_ = (levels >> 16) / 65535.0;
    SDL_UnlockAudioDevice(device_);
  }
  void Close() override {
    // Marking every block done first means a caller polling the flags is not left waiting. The
    // delete then closes the SDL device in the destructor, so the object must not be used
    // afterwards.
    Reset();
    delete this;
  }

 private:
  // SDL holds the device lock while it runs this callback, so the members are read directly.
  static void Feed(void* user, Uint8* out, int len) {
    auto* self = static_cast<SdlBlockDevice*>(user);
    uint32_t want = uint32_t(len), done = 0;
    while (done < want && !self->queue_.empty()) {
      SoundBlock* b = self->queue_.front();
      // Copies whichever is smaller: what the device still wants or what remains of the front
      // block.
      uint32_t n = std::min(want - done, b->length - self->offset_);
      std::memcpy(out + done, b->data + self->offset_, n);
      done += n;
      self->offset_ += n;
      // A block is marked done only once its last byte has been copied; a zero-length block
      // finishes at once with n = 0.
      if (self->offset_ >= b->length) {
        b->flags.store(kBlockDone);
        self->queue_.pop_front();
        self->offset_ = 0;
      }
    }
    // Gains touch only the bytes copied from blocks. The remainder is silence: 0x80 for unsigned
    // 8-bit, 0 for signed 16-bit.
    ApplyGains(out, done, self->format_, self->left_, self->right_);
    std::memset(out + done, self->format_.bits == 8 ? 0x80 : 0, want - done);
  }
  WaveFormat format_;
  SDL_AudioDeviceID device_ = 0;
  std::deque<SoundBlock*> queue_;
  uint32_t offset_ = 0;
  double left_ = 1.0, right_ = 1.0;
};

// memory_ is the whole ring. Lock returns pointers straight into it and Feed plays from position_
// onward, so bytes written through Lock are heard when the play cursor reaches them.
class SdlRingBuffer final : public RingSoundBuffer {
 public:
  SdlRingBuffer(const RingBufferSpec& spec) : spec_(spec) {}
  bool Open() {
    // Leaving the buffer here keeps device_ at 0, and Play, Stop, the position calls and
    // UpdateGains all check for that.
    if (spec_.primary) return true;  // the primary buffer only takes a format
    // The ring is filled with the format's silence, so playing it before anything is written is
    // quiet.
    memory_.assign(spec_.bytes, spec_.format.bits == 8 ? 0x80 : 0);
    device_ = OpenDevice(spec_.format, &SdlRingBuffer::Feed, this, &period_);
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  ~SdlRingBuffer() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }
  SoundResult SetFormat(const WaveFormat& format) override {
    // Only records the format; the open device and memory stay as they are.
    spec_.format = format;
    return SoundResult::ok;
  }
  SoundResult Lock(uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2) override {
    *p1 = *p2 = nullptr;
    *n1 = *n2 = 0;
    uint32_t size = uint32_t(memory_.size());
    // Refuses an offset past the end, a region larger than the ring, or zero bytes. For example,
    // with size 1000, offset 900 and 300 bytes, part 1 is the 100 bytes at 900 and part 2 is the
    // first 200.
    if (offset >= size || bytes > size || bytes == 0) return SoundResult::failed;
    *p1 = memory_.data() + offset;
    *n1 = std::min(bytes, size - offset);
    if (*n1 < bytes) *p2 = memory_.data(), *n2 = bytes - *n1;
    return SoundResult::ok;
  }
  // There is nothing to copy back, because Lock handed out the ring's own memory.
  SoundResult Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override { return SoundResult::ok; }
  SoundResult Restore() override { return SoundResult::ok; }
  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    if (device_ == 0) return SoundResult::failed;
    SDL_LockAudioDevice(device_);
    *play = position_;
    *write = uint32_t((position_ + (playing_ ? period_ : 0)) % memory_.size());
    SDL_UnlockAudioDevice(device_);
    return SoundResult::ok;
  }
  SoundResult Play(bool looping) override {
    // A primary buffer has no device, so Play and Stop succeed without effect.
    if (device_ == 0) return SoundResult::ok;
    SDL_LockAudioDevice(device_);
    playing_ = true;
    looping_ = looping;
    SDL_UnlockAudioDevice(device_);
    return SoundResult::ok;
  }
  SoundResult Stop() override {
    if (device_ == 0) return SoundResult::ok;
    SDL_LockAudioDevice(device_);
    playing_ = false;
    SDL_UnlockAudioDevice(device_);
    return SoundResult::ok;
  }
  bool IsPlaying() override {
    if (device_ == 0) return false;
    SDL_LockAudioDevice(device_);
    bool p = playing_;
    SDL_UnlockAudioDevice(device_);
    return p;
  }
  SoundResult SetCurrentPosition(uint32_t offset) override {
    if (device_ == 0) return SoundResult::failed;
    SDL_LockAudioDevice(device_);
    // Positions past the end wrap; 9000 in an 8192-byte ring becomes 808.
    position_ = offset % uint32_t(memory_.size());
    SDL_UnlockAudioDevice(device_);
    return SoundResult::ok;
  }
  // The device keeps the rate it was opened at.
  SoundResult SetFrequency(uint32_t) override { return SoundResult::ok; }
  SoundResult SetPan(int32_t pan) override {
    pan_ = pan;
    UpdateGains();
    return SoundResult::ok;
  }
  SoundResult SetVolume(int32_t volume) override {
    volume_ = volume;
    UpdateGains();
    return SoundResult::ok;
  }
  void Release() override { delete this; }

 private:
  void UpdateGains() {
    // A primary buffer keeps volume_ and pan_ but computes no gains, since no callback uses them.
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    // Pan attenuates only the far side: a positive pan lowers the left gain and a negative pan
    // lowers the right. For example, with volume -200 and pan 1000, left comes from -1200 (about
    // 0.251) and right from -200 (about 0.794).
    left_ = GainOfHundredthsDb(volume_ - std::max(0, pan_));
    right_ = GainOfHundredthsDb(volume_ + std::min(0, pan_));
    SDL_UnlockAudioDevice(device_);
  }
  static void Feed(void* user, Uint8* out, int len) {
    auto* self = static_cast<SdlRingBuffer*>(user);
    uint32_t want = uint32_t(len), done = 0, size = uint32_t(self->memory_.size());
    // Each pass copies at most up to the end of the ring, then wraps position_ to 0. A non-looping
    // play stops on reaching the end, and the rest of the callback buffer becomes silence.
    while (self->playing_ && done < want) {
      uint32_t n = std::min(want - done, size - self->position_);
      std::memcpy(out + done, self->memory_.data() + self->position_, n);
      done += n;
      self->position_ = (self->position_ + n) % size;
      if (self->position_ == 0 && !self->looping_) self->playing_ = false;
    }
    ApplyGains(out, done, self->spec_.format, self->left_, self->right_);
    std::memset(out + done, self->spec_.format.bits == 8 ? 0x80 : 0, want - done);
  }
  RingBufferSpec spec_;
  std::vector<uint8_t> memory_;
  SDL_AudioDeviceID device_ = 0;
  uint32_t period_ = 0, position_ = 0;
  bool playing_ = false, looping_ = false;
  int32_t volume_ = 0, pan_ = 0;
  double left_ = 1.0, right_ = 1.0;
};

class SdlRingObject final : public RingSoundObject {
 public:
  // Cooperative levels have no effect here and always succeed.
  bool SetCooperativeLevel(WindowId, uint32_t) override { return true; }
  RingSoundBuffer* CreateBuffer(const RingBufferSpec& spec) override {
    // A secondary buffer needs a size and a nonzero frame size. Primary specs skip this check
    // because they hold no memory.
    if (!spec.primary && (spec.bytes == 0 || spec.format.block_align() == 0)) return nullptr;
    auto* b = new SdlRingBuffer(spec);
    if (!b->Open()) {
      delete b;
      return nullptr;
    }
    return b;
  }
  void Release() override { delete this; }
};

class SdlSoundHost final : public SoundHost {
 public:
  ~SdlSoundHost() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
  const char* name() const override { return "sdl"; }
  BlockSoundDevice* OpenBlockDevice(const WaveFormat& format) override {
    // A zero frame size or zero rate is refused before SDL is asked.
    if (format.block_align() == 0 || format.rate == 0) return nullptr;
    auto* d = new SdlBlockDevice(format);
    if (!d->Open()) {
      delete d;
      return nullptr;
    }
    return d;
  }
  bool LoadRingLibrary() override { return true; }
  RingSoundObject* CreateRingObject() override { return new SdlRingObject; }
};

}  // namespace

std::unique_ptr<SoundHost> OpenSdlSoundHost() {
  // SDL counts subsystem initialisations, and the host's destructor balances this one with
  // SDL_QuitSubSystem.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  return std::make_unique<SdlSoundHost>();
}

}  // namespace plat
