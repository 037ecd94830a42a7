/*
 * Implements the headless sound host's devices: a block queue that plays written blocks in order,
 * and a ring buffer with play and write cursors. Both are paced by ByteClock, so the bytes played
 * follow the kernel clock. Each device or buffer shares a HeadlessPlayback with the host's
 * playbacks list, so what it played, its calls and its settings stay readable after Close or
 * Release deletes the object. Calls that read or move the play position first catch playback up to
 * the present with Poll or Advance, so their effect starts at that moment. Fault switches are read
 * on every call, and counters such as block_write_fails and lost_calls are used up one per
 * affected call.
 */
#include "platform/headless/headless_sound.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"

namespace plat {

namespace {

// Renders a call as name(a,b,...): Text("Write", {80}) gives "Write(80)", and an empty list gives
// "name()"; bools and unsigned values arrive widened to int64_t.
std::string Text(const char* name, std::initializer_list<int64_t> args) {
  std::string s = name;
  s += '(';
  bool first = true;
  for (int64_t a : args) {
    if (!first) s += ',';
    s += std::to_string(a);
    first = false;
  }
  return s + ')';
}

// Turns running time on the kernel clock into a byte budget at a byte rate, without drift:
// the bytes due are always computed from the whole running time.
class ByteClock {
 public:
  // Reading the clock here means time spent stopped is never added to run_ms_.
  void Start() {
    running_ = true;
    last_ = TimeGetTime();
  }
  // The bytes this Due call yields are dropped, so the devices call Poll or Advance first to take
  // them.
  void Stop(uint64_t bytes_per_second) {
    Due(bytes_per_second);
    running_ = false;
  }
  bool running() const { return running_; }
  // Bytes that became due since the last call.
  uint64_t Due(uint64_t bytes_per_second) {
    if (!running_) return 0;
    uint32_t now = TimeGetTime();
    run_ms_ += uint32_t(now - last_);
    last_ = now;
    uint64_t target = run_ms_ * bytes_per_second / 1000;
    uint64_t due = target - given_;
    given_ = target;
    return due;
  }

 private:
  bool running_ = false;
  uint32_t last_ = 0;
  uint64_t run_ms_ = 0, given_ = 0;
};

// Plays caller-owned SoundBlocks from the front block at offset_, flagging each queued on Write
// and done once it has fully played or is reset. The clock runs from construction, so time before
// the first Write passes unplayed and is not counted as starved, because starving_ starts false.
// host_ must outlive the device, since the destructor updates its live count.
class HeadlessBlockDevice final : public BlockSoundDevice {
 public:
  HeadlessBlockDevice(HeadlessSoundHost* host, std::shared_ptr<HeadlessPlayback> pb) : host_(host), pb_(pb) {
    host_->live.block_devices++;
    clock_.Start();
  }
  ~HeadlessBlockDevice() override { host_->live.block_devices--; }

  // Poll comes first so that elapsed time is played from blocks queued earlier, or counted as
  // starved, rather than from this one. A refused write neither queues the block nor touches its
  // flags.
  bool Write(SoundBlock* block) override {
    Poll();
    pb_->calls.push_back(Text("Write", {block->length}));
    if (host_->faults.block_write_fails > 0) {
      host_->faults.block_write_fails--;
      return false;
    }
    block->flags.store(kBlockQueued);
    queue_.push_back(block);
    return true;
  }
  // Poll first plays the time up to the pause, which the clock's own Stop would drop; pausing
  // twice is harmless because the clock is stopped only while running.
  void Pause() override {
    Poll();
    pb_->calls.push_back("Pause()");
    if (clock_.running()) clock_.Stop(rate());
  }
  // Starting the clock afresh leaves the paused span out of the run time.
  void Restart() override {
    Poll();
    pb_->calls.push_back("Restart()");
    if (!clock_.running()) clock_.Start();
  }
  // Every queued block, even one partly played, is handed back as done, and the next block starts
  // from its first byte.
  void Reset() override {
    Poll();
    pb_->calls.push_back("Reset()");
    for (SoundBlock* b : queue_) b->flags.store(kBlockDone);
    queue_.clear();
    offset_ = 0;
  }
  // Only recorded; playback is not caught up here.
  void SetVolume(uint32_t levels) override {
    pb_->calls.push_back(Text("SetVolume", {levels}));
    pb_->volumes.push_back(levels);
  }
  // Spends the due bytes on queued blocks in order, copying each into played. Trace at 8 bytes per
  // ms with one 40-byte block queued: 10 ms gives 80 due, the block plays whole and is popped, the
  // empty queue sets starving_ and counts one underrun, and the 40 bytes left over go to
  // starved_bytes.
  void Poll() override {
    uint64_t due = clock_.Due(rate());
    while (due > 0 && !queue_.empty()) {
      SoundBlock* b = queue_.front();
      uint64_t n = std::min<uint64_t>(due, b->length - offset_);
      pb_->played.insert(pb_->played.end(), b->data + offset_, b->data + offset_ + n);
      offset_ += uint32_t(n);
      due -= n;
      if (offset_ >= b->length) {
        b->flags.store(kBlockDone);
        queue_.pop_front();
        offset_ = 0;
        if (queue_.empty()) starving_ = true, pb_->underruns++;
      }
    }
    // starving_ stays set across polls until a Poll finds the queue non-empty, so every poll in
    // between adds its due bytes to starved_bytes.
    if (due > 0 && starving_) pb_->starved_bytes += due;
    if (!queue_.empty()) starving_ = false;
  }
  // Reset runs first so no caller's block stays queued; after delete this, the playback lives on
  // through the host's shared pointer.
  void Close() override {
    Reset();
    pb_->calls.push_back("Close()");
    pb_->closed = true;
    delete this;
  }

 private:
  uint64_t rate() const { return pb_->format.bytes_per_second(); }
  HeadlessSoundHost* host_;
  std::shared_ptr<HeadlessPlayback> pb_;
  ByteClock clock_;
  std::deque<SoundBlock*> queue_;
  uint32_t offset_ = 0;
  bool starving_ = false;
};

// A buffer of buffer_bytes bytes whose play position Advance moves by the clock, looping or
// stopping at the end, and copying every byte it passes into played. A primary buffer has no
// memory, so it never plays and Lock on it fails. The clock runs only between Play and Stop, and
// lost_ stays set from the first lost call until Restore succeeds.
class HeadlessRingBuffer final : public RingSoundBuffer {
 public:
  // frequency starts at the format's rate, so bytes_per_second is rate times block_align until
  // SetFrequency changes it.
  HeadlessRingBuffer(HeadlessSoundHost* host, std::shared_ptr<HeadlessPlayback> pb) : host_(host), pb_(pb) {
    host_->live.buffers++;
    memory_.assign(pb_->buffer_bytes, 0);
    pb_->frequency = pb_->format.rate;
  }
  ~HeadlessRingBuffer() override { host_->live.buffers--; }

  // Changes only the format; the memory size and frequency stay, though a new block_align changes
  // bytes_per_second.
  SoundResult SetFormat(const WaveFormat& format) override {
    pb_->calls.push_back(Text("SetFormat", {format.rate, format.bits, format.channels}));
    pb_->format = format;
    return SoundResult::ok;
  }
  // Hands out pointers straight into memory_, so writes through them need no copy on Unlock. The
  // outputs are cleared before any failure, and the lost check comes before the argument checks.
  // Example: size 64, offset 48 and 32 bytes give 16 bytes at 48 and 16 at the start.
  SoundResult Lock(uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2) override {
    Advance();
    pb_->calls.push_back(Text("Lock", {offset, bytes}));
    *p1 = *p2 = nullptr;
    *n1 = *n2 = 0;
    if (TakeLost()) return SoundResult::buffer_lost;
    uint32_t size = uint32_t(memory_.size());
    // The offset must be below the size and the byte count between 1 and the size, so a lock wraps
    // at most once.
    if (pb_->primary || offset >= size || bytes > size || bytes == 0) return SoundResult::failed;
    *p1 = memory_.data() + offset;
    *n1 = std::min(bytes, size - offset);
    if (*n1 < bytes) {
      *p2 = memory_.data();
      *n2 = bytes - *n1;
    }
    return SoundResult::ok;
  }
  SoundResult Unlock(uint8_t*, uint32_t n1, uint8_t*, uint32_t n2) override {
    pb_->calls.push_back(Text("Unlock", {n1, n2}));
    return SoundResult::ok;
  }
  // Clears lost_ but not the host's lost_calls, so counts still left there can make the buffer
  // lost again.
  SoundResult Restore() override {
    pb_->calls.push_back("Restore()");
    if (host_->faults.restore_fails) return SoundResult::failed;
    lost_ = false;
    return SoundResult::ok;
  }
  // The write cursor is the play position plus write_lead_ms worth of bytes, rounded down to whole
  // blocks. At 15 ms with 44100 Hz 16-bit stereo (4-byte blocks) the lead is 2646 bytes, cut to
  // 2644. While stopped, both cursors are equal.
  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    Advance();
    // The floor of 1 keeps the modulo defined for a primary buffer's empty memory.
    uint32_t size = std::max<uint32_t>(1, uint32_t(memory_.size()));
    // The jump moves position_ itself, so playback also continues from the new spot.
    if (host_->faults.cursors_unsteady) position_ = (position_ + 2048) % size;
    uint64_t lead = uint64_t(host_->write_lead_ms) * bytes_per_second() / 1000;
    lead -= lead % std::max<uint32_t>(1, pb_->format.block_align());
    *play = position_;
    *write = uint32_t((position_ + (playing_ ? lead : 0)) % size);
    return SoundResult::ok;
  }
  // On a buffer that is already playing this only changes looping, and the clock keeps its run; a
  // lost buffer refuses to play.
  SoundResult Play(bool looping) override {
    Advance();
    pb_->calls.push_back(Text("Play", {looping}));
    if (TakeLost()) return SoundResult::buffer_lost;
    looping_ = looping;
    if (!playing_) clock_.Start();
    playing_ = true;
    return SoundResult::ok;
  }
  // Advance first, so the bytes up to the stop are played; the position stays where it stopped.
  SoundResult Stop() override {
    Advance();
    pb_->calls.push_back("Stop()");
    if (playing_) clock_.Stop(bytes_per_second());
    playing_ = false;
    return SoundResult::ok;
  }
  // Advance may end a one-shot buffer that has reached its end, so the answer is current.
  bool IsPlaying() override {
    Advance();
    return playing_ || host_->faults.stop_keeps_playing;
  }
  SoundResult SetCurrentPosition(uint32_t offset) override {
    Advance();
    pb_->calls.push_back(Text("SetCurrentPosition", {offset}));
    if (!memory_.empty()) position_ = offset % uint32_t(memory_.size());
    return SoundResult::ok;
  }
  SoundResult SetFrequency(uint32_t hz) override {
    Advance();
    pb_->calls.push_back(Text("SetFrequency", {hz}));
    pb_->frequency = hz;
    return SoundResult::ok;
  }
  SoundResult SetPan(int32_t pan) override {
    pb_->calls.push_back(Text("SetPan", {pan}));
    pb_->pan = pan;
    return SoundResult::ok;
  }
  SoundResult SetVolume(int32_t volume) override {
    pb_->calls.push_back(Text("SetVolume", {volume}));
    pb_->volume = volume;
    return SoundResult::ok;
  }
  void Release() override {
    Advance();
    pb_->calls.push_back("Release()");
    pb_->closed = true;
    delete this;
  }

 private:
  // 8000 Hz mono 8-bit gives 8000 bytes per second; SetFrequency scales this.
  uint64_t bytes_per_second() const { return uint64_t(pb_->frequency) * pb_->format.block_align(); }
  // Each call uses up one lost_calls count; once set, lost_ is returned on every call until
  // Restore.
  bool TakeLost() {
    if (host_->faults.lost_calls > 0) host_->faults.lost_calls--, lost_ = true;
    return lost_;
  }
  // Plays what the clock says has played since the last call.
  void Advance() {
    uint64_t due = clock_.Due(bytes_per_second());
    if (!playing_ || pb_->primary || memory_.empty() || host_->faults.cursors_frozen) return;
    uint32_t size = uint32_t(memory_.size());
    while (due > 0) {
      uint32_t n = uint32_t(std::min<uint64_t>(due, size - position_));
      pb_->played.insert(pb_->played.end(), memory_.begin() + position_, memory_.begin() + position_ + n);
      position_ = (position_ + n) % size;
      due -= n;
      if (position_ == 0 && !looping_) {
        playing_ = false;
        clock_.Stop(bytes_per_second());
        break;
      }
    }
  }
  HeadlessSoundHost* host_;
  std::shared_ptr<HeadlessPlayback> pb_;
  std::vector<uint8_t> memory_;
  ByteClock clock_;
  uint32_t position_ = 0;
  bool playing_ = false, looping_ = false, lost_ = false;
};

// Buffers keep only the host pointer, so releasing this object leaves its buffers working.
class HeadlessRingObject final : public RingSoundObject {
 public:
  explicit HeadlessRingObject(HeadlessSoundHost* host) : host_(host) { host_->live.objects++; }
  ~HeadlessRingObject() override { host_->live.objects--; }
  bool SetCooperativeLevel(WindowId window, uint32_t level) override {
    host_->calls.push_back(Text("SetCooperativeLevel", {window, level}));
    return !host_->faults.cooperative_level;
  }
  // Fault switches are chosen by the primary flag. A secondary needs a nonzero size and
  // block_align, while a primary gets buffer_bytes 0 and therefore no memory.
  RingSoundBuffer* CreateBuffer(const RingBufferSpec& spec) override {
    host_->calls.push_back(Text("CreateBuffer", {spec.primary, spec.bytes, spec.format.rate, spec.format.bits,
                                                 spec.format.channels, spec.flags}));
    if (spec.primary ? host_->faults.create_primary : host_->faults.create_secondary) return nullptr;
    if (!spec.primary && (spec.bytes == 0 || spec.format.block_align() == 0)) return nullptr;
    auto pb = std::make_shared<HeadlessPlayback>();
    pb->format = spec.format;
    pb->primary = spec.primary;
    pb->buffer_bytes = spec.primary ? 0 : spec.bytes;
    host_->playbacks.push_back(pb);
    return new HeadlessRingBuffer(host_, pb);
  }
  void Release() override {
    host_->calls.push_back("ReleaseObject()");
    delete this;
  }

 private:
  HeadlessSoundHost* host_;
};

}  // namespace

// A zero rate or block_align is refused like the fault switch, and a refused open records no
// playback.
BlockSoundDevice* HeadlessSoundHost::OpenBlockDevice(const WaveFormat& format) {
  calls.push_back(Text("OpenBlockDevice", {format.rate, format.bits, format.channels}));
  if (faults.open_block_device || format.block_align() == 0 || format.rate == 0) return nullptr;
  auto pb = std::make_shared<HeadlessPlayback>();
  pb->format = format;
  playbacks.push_back(pb);
  return new HeadlessBlockDevice(this, pb);
}

bool HeadlessSoundHost::LoadRingLibrary() {
  calls.push_back("LoadRingLibrary()");
  return !faults.library_missing;
}

// library_missing fails this too, whether or not LoadRingLibrary was called.
RingSoundObject* HeadlessSoundHost::CreateRingObject() {
  calls.push_back("CreateRingObject()");
  if (faults.library_missing || faults.create_object) return nullptr;
  return new HeadlessRingObject(this);
}

// Block devices also have primary false but keep buffer_bytes 0, so only non-primary ring buffers
// pass.
std::vector<std::shared_ptr<HeadlessPlayback>> HeadlessSoundHost::SecondaryPlaybacks() const {
  std::vector<std::shared_ptr<HeadlessPlayback>> out;
  for (const auto& p : playbacks)
    if (!p->primary && p->buffer_bytes != 0) out.push_back(p);
  return out;
}

}  // namespace plat
