/*
 * Tests the headless sound host under a fake kernel clock, so each clock advance turns into an
 * exact number of played bytes. One test drives the block queue through playing, pausing, draining
 * and refused writes. The other drives a ring buffer through wrapping locks, looping play, cursor
 * readings and a lost-and-restored cycle. Both check that the live counts fall back to zero once
 * everything is released.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "platform/headless/headless_sound.h"
#include "platform/kernel.h"

namespace plat {
namespace {

// Installs the fake clock for the scope and removes it afterwards. It is declared before the host,
// so the block device's clock, which starts at open, reads fake time.
struct FakeClockScope {
  FakeClock clock;
  FakeClockScope() { UseFakeClock(&clock); }
  ~FakeClockScope() { UseFakeClock(nullptr); }
};

// Gives bytes first, first+1 and onward, wrapping past 255.
std::vector<uint8_t> Ramp(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// 8 kHz mono 8-bit: 8 bytes per millisecond.
TEST(HeadlessSound, BlockQueuePlaysInOrderAtTheFormatRate) {
  FakeClockScope fake;
  HeadlessSoundHost host;
  BlockSoundDevice* dev = host.OpenBlockDevice(WaveFormat{1, 8000, 8});
  ASSERT_NE(dev, nullptr);
  auto a = Ramp(80, 1), b = Ramp(40, 101);
  SoundBlock ba{a.data(), 80}, bb{b.data(), 40};
  ASSERT_TRUE(dev->Write(&ba));
  ASSERT_TRUE(dev->Write(&bb));
  EXPECT_EQ(ba.flags.load(), kBlockQueued);
  // 5 ms at 8 bytes per ms plays the first 40 bytes of a, so a stays queued.
  fake.clock.advance(5);
  dev->Poll();
  auto pb = host.playbacks.at(0);
  EXPECT_EQ(pb->played, std::vector<uint8_t>(a.begin(), a.begin() + 40));
  EXPECT_EQ(ba.flags.load(), kBlockQueued);
  dev->Pause();
  fake.clock.advance(100);
  dev->Poll();
  EXPECT_EQ(pb->played.size(), 40u) << "nothing plays while paused";
  dev->Restart();
  // The 100 paused milliseconds are left out, and 5 ms more finish a.
  fake.clock.advance(5);
  dev->Poll();
  EXPECT_EQ(ba.flags.load(), kBlockDone);
  EXPECT_EQ(bb.flags.load(), kBlockQueued);
  fake.clock.advance(10);  // the queue runs dry half-way
  dev->Poll();
  EXPECT_EQ(bb.flags.load(), kBlockDone);
  std::vector<uint8_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(pb->played, want);
  EXPECT_EQ(pb->underruns, 1u);
  // 10 ms is 80 bytes: b's 40 play, the queue empties once, and the other 40 are starved.
  EXPECT_EQ(pb->starved_bytes, 40u);

  host.faults.block_write_fails = 1;
  ba.flags = kBlockDone;
  EXPECT_FALSE(dev->Write(&ba));
  EXPECT_EQ(ba.flags.load(), kBlockDone) << "a refused block keeps its flags";
  ASSERT_TRUE(dev->Write(&ba));
  // Reset hands the queued block back as done.
  dev->Reset();
  EXPECT_EQ(ba.flags.load(), kBlockDone);
  dev->Close();
  EXPECT_TRUE(pb->closed);
  host.faults.open_block_device = true;
  EXPECT_EQ(host.OpenBlockDevice(WaveFormat{1, 8000, 8}), nullptr);
  EXPECT_EQ(host.live.total(), 0);
}

TEST(HeadlessSound, RingLoopsWithCursorsAndCanBeLost) {
  FakeClockScope fake;
  HeadlessSoundHost host;
  // At 8 bytes per ms, 2 ms puts the write cursor 16 bytes ahead while playing.
  host.write_lead_ms = 2;
  RingSoundObject* obj = host.CreateRingObject();
  ASSERT_NE(obj, nullptr);
  RingSoundBuffer* buf = obj->CreateBuffer({false, 64, WaveFormat{1, 8000, 8}, 0});
  ASSERT_NE(buf, nullptr);
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  // Offset 48 plus 32 bytes passes the 64-byte end.
  ASSERT_EQ(buf->Lock(48, 32, &p1, &n1, &p2, &n2), SoundResult::ok);
  EXPECT_EQ(n1, 16u);
  EXPECT_EQ(n2, 16u) << "a lock past the end wraps to the start";
  ASSERT_EQ(buf->Lock(0, 64, &p1, &n1, &p2, &n2), SoundResult::ok);
  auto data = Ramp(64, 1);
  std::copy(data.begin(), data.end(), p1);
  buf->Unlock(p1, n1, p2, n2);
  uint32_t play, write;
  buf->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u) << "no lead while stopped";
  buf->Play(true);
  fake.clock.advance(10);  // 80 bytes: once round and 16 more
  buf->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 16u);
  // The play position 16 plus the 16-byte lead.
  EXPECT_EQ(write, 32u);
  auto pb = host.SecondaryPlaybacks().at(0);
  std::vector<uint8_t> want = data;
  want.insert(want.end(), data.begin(), data.begin() + 16);
  EXPECT_EQ(pb->played, want);
  buf->Stop();
  // Stopped, the clock adds nothing, so the position stays at 16.
  fake.clock.advance(10);
  buf->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 16u);

  host.faults.lost_calls = 1;
  EXPECT_EQ(buf->Lock(0, 4, &p1, &n1, &p2, &n2), SoundResult::buffer_lost);
  // The lock used up the lost_calls count, but the buffer stays lost until Restore.
  EXPECT_EQ(buf->Play(true), SoundResult::buffer_lost);
  EXPECT_EQ(buf->Restore(), SoundResult::ok);
  EXPECT_EQ(buf->Lock(0, 4, &p1, &n1, &p2, &n2), SoundResult::ok);
  buf->SetVolume(-1003);
  buf->SetPan(10000);
  EXPECT_EQ(pb->volume, -1003);
  EXPECT_EQ(pb->pan, 10000);
  buf->Release();
  obj->Release();
  EXPECT_EQ(host.live.total(), 0);
  // Only secondary creation fails; the object is still made.
  host.faults.create_secondary = true;
  obj = host.CreateRingObject();
  EXPECT_EQ(obj->CreateBuffer({false, 64, WaveFormat{1, 8000, 8}, 0}), nullptr);
  obj->Release();
  host.faults.library_missing = true;
  EXPECT_FALSE(host.LoadRingLibrary());
  EXPECT_EQ(host.CreateRingObject(), nullptr);
}

}  // namespace
}  // namespace plat
