/*
 * Checks that a frame decoded on the test thread, on one worker or split over two workers leaves
 * the same planes and sound as a direct decode of every frame through the plane and audio
 * decoders. TestMovie builds a synthetic movie and registers a ring and a decoder per file track
 * in a table keyed by movie, which the engine reaches through kTrackLinks. Play queues or decodes
 * each movie's current frame, then collects each one, records its planes and ring bytes and loads
 * the next frame. The fixture starts workers 0 and 1 and stops them afterwards. Other tests cover
 * job-state words, a missing worker, flag masking, frames outside the image, packet bounds and
 * ring capacity.
 */
#include "vorn/playback/decode_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"

namespace {

using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;
using testing_support::SyntheticTrack;

constexpr uint32_t kRate44Stereo = 44100 | VornTrackRdft | VornTrackStereo | VornTrack16Bit;
constexpr uint32_t kRate22Mono = 22050 | VornTrackDct | VornTrack16Bit;

// The played tracks' rings and decoders, found by movie; written before any worker runs.
struct Tracks {
  // Backing bytes of each ring; the ring holds only a pointer into them.
  std::vector<std::vector<uint8_t>> memory;
  std::vector<VornSoundRing> rings;
  std::vector<VornAudioDecoder*> decoders;
  // Decoders are freed here, while the rings' memory goes with the vectors.
  ~Tracks() {
    for (VornAudioDecoder* d : decoders) VornAudioDecoderFree(d);
  }
};
// The engine's link functions get only the movie and a track index, so they find the test's tracks
// through this map; each TestMovie adds itself before its first frame loads and removes itself
// when destroyed.
std::map<const VornMovie*, Tracks*> g_tracks;

// at() throws for a movie that was never registered, rather than handing the engine a null ring.
VornSoundRing* RingOf(VornMovie* m, uint32_t k) { return &g_tracks.at(m)->rings[k]; }
VornAudioDecoder* DecoderOf(VornMovie* m, uint32_t k) { return g_tracks.at(m)->decoders[k]; }
// Only the ring and decoder links are set; VornDecodeTrackPacket returns early when either is
// null.
const VornEngineLinks kTrackLinks = [] {
  VornEngineLinks l{};
  l.track_ring = RingOf;
  l.track_decoder = DecoderOf;
  return l;
}();

// A movie with every file track played through rings of `ring_bytes`.
struct TestMovie {
  PlaybackMovie pm;
  Tracks tracks;
  TestMovie(const SyntheticMovieOptions& o, uint32_t ring_bytes = 1 << 16, uint32_t open_flags = VornOpenDecodeAlpha)
      : pm(SyntheticMovie(o).build(), open_flags) {
    std::vector<uint32_t> played;
    for (uint32_t t = 0; t < pm->tracks; ++t) {
      played.push_back(t);
      tracks.memory.emplace_back(ring_bytes);
      // Fields in order: buffer, size, read and write positions, so each ring starts empty.
      tracks.rings.push_back({tracks.memory.back().data(), ring_bytes, 0, 0});
      tracks.decoders.push_back(VornAudioDecoderCreateForTrack(pm->track_formats[t]));
    }
    for (uint32_t t = 0; t < pm->tracks; ++t) tracks.rings[t].bytes = tracks.memory[t].data();
    pm.play_tracks(played);
    pm->links = &kTrackLinks;
    g_tracks[pm.get()] = &tracks;
    // Frames are numbered from 1; a request for frame 0 clamps to 1.
    VornLoadFrame(pm.get(), 1);
  }
  ~TestMovie() {
    // Removing the entry keeps a later movie at the same address from reaching freed rings.
    g_tracks.erase(pm.get());
    VornFreeChangeMasks(pm.get());
  }
};

// What a frame left: the current set's planes, then per track the bytes its ring received.
using FrameResult = std::vector<std::vector<uint8_t>>;

// Each result holds the four planes of the current set, chroma planes with chroma_height rows and
// the rest with luma_height, each copied as pitch × rows bytes. A plane with no pixels becomes an
// empty vector. Then every ring is drained from read to write, wrapping at its size, and marked
// read, so each frame's result holds only that frame's sound.
void TakeResult(VornMovie* m, Tracks& tracks, std::vector<FrameResult>* out) {
  FrameResult r;
  const VornFramePlanes& p = *m->planes;
  for (uint32_t i = 0; i < 4; ++i) {
    const VornPlaneSlot& s = p.sets[p.current][i];
    uint32_t rows = (i == VornPlaneCr || i == VornPlaneCb) ? p.chroma_height : p.luma_height;
    r.emplace_back(s.pixels, s.pixels ? s.pixels + size_t(s.pitch) * rows : nullptr);
  }
  for (VornSoundRing& ring : tracks.rings) {
    std::vector<uint8_t> bytes;
    for (uint32_t at = ring.read; at != ring.write; at = (at + 1) % ring.size) bytes.push_back(ring.bytes[at]);
    ring.read = ring.write;
    r.push_back(bytes);
  }
  out->push_back(std::move(r));
}

// Every frame decoded straight through the decoders, without the engine.
std::vector<FrameResult> Reference(const SyntheticMovieOptions& o) {
  PlaybackMovie pm(SyntheticMovie(o).build(), VornOpenDecodeAlpha);
  VornMovie* m = pm.get();
  std::vector<VornAudioDecoder*> decoders;
  for (uint32_t t = 0; t < m->tracks; ++t) decoders.push_back(VornAudioDecoderCreateForTrack(m->track_formats[t]));
  std::vector<FrameResult> out;
  for (uint32_t i = 0; i < m->frames; ++i) {
    // A frame's size comes from the next index entry, so the index has one more entry than there
    // are frames.
    uint32_t offset = VornIndexOffset(m->index[i]);
    uint32_t size = VornIndexOffset(m->index[i + 1]) - offset;
    const uint8_t* frame = m->image + (offset - m->first_frame_offset);
    std::vector<VornPacketPiece> pieces(m->tracks);
    VornPacketLayout layout;
    VornWalkFramePacket(frame, size, m->tracks, pieces.data(), &layout);
    // No decode mask and frame key 0; the movie's own flags are passed as the decode flags.
    VornDecodeVideo(m->planes, nullptr, 0, frame + layout.video_offset, 0, frame + size, m->capacities, m->movie_flags,
                    m->header_flags);
    // An empty Tracks makes TakeResult add only the planes; each track's whole packet is then
    // appended, matching the layout of the rings' bytes.
    Tracks none;
    TakeResult(m, none, &out);
    for (uint32_t t = 0; t < m->tracks; ++t) {
      std::vector<uint8_t> samples(m->track_sizes[t]);
      VornAudioPacketOutput a =
          VornAudioDecodePacket(decoders[t], frame + pieces[t].offset, pieces[t].bytes, samples.data(), samples.size());
      samples.resize(a.written_bytes);
      out.back().push_back(samples);
    }
  }
  for (VornAudioDecoder* d : decoders) VornAudioDecoderFree(d);
  return out;
}

enum class Way { kHere, kOneWorker, kTwoWorkers };
const char* Name(Way w) { return w == Way::kHere ? "on the test thread" : w == Way::kOneWorker ? "one worker" : "two"; }

// Decodes every frame of each movie in turn, the movies sharing the workers.
std::vector<std::vector<FrameResult>> Play(const std::vector<SyntheticMovieOptions>& options, Way way) {
  std::vector<std::unique_ptr<TestMovie>> movies;
  for (const SyntheticMovieOptions& o : options) movies.push_back(std::make_unique<TestMovie>(o));
  std::vector<std::vector<FrameResult>> out(movies.size());
  for (uint32_t frame = 0;; ++frame) {
    bool any = false;
    for (auto& tm : movies) {
      VornMovie* m = tm->pm.get();
      if (frame >= m->frames) continue;
      any = true;
      if (way == Way::kHere)
        EXPECT_EQ(VornDecodeFrameHere(m), 1u);
      else
        EXPECT_EQ(VornQueueFrameDecode(m, way == Way::kTwoWorkers ? 1 : 0), 1u);
    }
    if (!any) break;
    for (size_t i = 0; i < movies.size(); ++i) {
      VornMovie* m = movies[i]->pm.get();
      if (frame >= m->frames) continue;
      EXPECT_EQ(VornCollectFrameDecode(m, 0), 1u);
      // A collected frame leaves both job-state words at zero, and frames_played counts each ended
      // frame.
      EXPECT_EQ(m->jobs[0] | m->jobs[1], 0u);
      EXPECT_EQ(m->frames_played, frame + 1);
      TakeResult(m, movies[i]->tracks, &out[i]);
      VornLoadFrame(m, m->current_frame + 1);
    }
  }
  return out;
}

class DecodeWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VornLaunchDecodeWorker(0), 1u);
    ASSERT_EQ(VornLaunchDecodeWorker(1), 1u);
    // Launching a worker that already runs, or one past the last index, returns 0.
    EXPECT_EQ(VornLaunchDecodeWorker(1), 0u);
    EXPECT_EQ(VornLaunchDecodeWorker(8), 0u);
  }
  void TearDown() override {
    VornStopDecodeWorkers();
    EXPECT_FALSE(VornDecodeWorkerRunning(0));
  }
};

TEST_F(DecodeWorkers, PlanesAndSoundMatchTheSequentialDecodeHoweverTheFrameIsSplit) {
  SyntheticMovieOptions base;
  base.width = 56;
  base.height = 40;
  base.frames = 6;
  base.key_interval = 4;
  base.tracks = {SyntheticTrack{kRate44Stereo, 0}, SyntheticTrack{kRate22Mono, 1}};
  struct Row {
    std::string name;
    std::vector<SyntheticMovieOptions> movies;
  };
  std::vector<Row> rows;
  rows.push_back({"revision i", {base}});
  SyntheticMovieOptions o = base;
  o.revision = 'h';
  rows.push_back({"revision h", {o}});
  o = base;
  o.gray = true;
  rows.push_back({"gray", {o}});
  o = base;
  o.alpha = true;
  rows.push_back({"alpha", {o}});
  o = base;
  o.frames = 1;
  rows.push_back({"one frame", {o}});
  o = base;
  o.seed = 9;
  o.width = 24;
  o.revision = 'g';
  o.tracks = {SyntheticTrack{kRate22Mono, 3}};
  rows.push_back({"two movies sharing the workers", {base, o}});
  for (const Row& row : rows) {
    std::vector<std::vector<FrameResult>> expected;
    for (const SyntheticMovieOptions& m : row.movies) expected.push_back(Reference(m));
    for (const std::vector<FrameResult>& e : expected) {
      ASSERT_FALSE(e.empty());
      // The comparison would mean little if the reference produced no sound; this checks the last
      // track of the first frame.
      EXPECT_FALSE(e[0].back().empty()) << row.name << ": the reference decodes sound";
    }
    for (Way way : {Way::kHere, Way::kOneWorker, Way::kTwoWorkers})
      EXPECT_TRUE(Play(row.movies, way) == expected) << row.name << ", " << Name(way);
  }
}

TEST_F(DecodeWorkers, QueuingWhileQueuedDoesNothingAndTheCollectorKeepsOneFrameMoviesInTheirSet) {
  SyntheticMovieOptions o;
  o.frames = 1;
  TestMovie tm(o);
  VornMovie* m = tm.pm.get();
  ASSERT_EQ(VornQueueFrameDecode(m, 1), 1u);
  // Slot 0 on worker 0 gives 0 | kVornJobQueued; slot 1 on worker 1 gives 1 | kVornJobQueued.
  EXPECT_EQ(m->jobs[0], kVornJobQueued);
  EXPECT_EQ(m->jobs[1], 1u | kVornJobQueued);
  // A movie with a job word still set is not queued again.
  EXPECT_EQ(VornQueueFrameDecode(m, 1), 0u);
  EXPECT_EQ(VornAsyncWaitHook(), &VornWaitFrameJobs);
  VornWaitFrameJobs(m);
  EXPECT_EQ(m->jobs[0] | m->jobs[1], 0u);
  // A one-frame movie's planes stay in set 0 after its frame ends.
  EXPECT_EQ(m->planes->current, 0u);
  EXPECT_EQ(m->frames_played, 1u);
  // Nothing queued: the frame counts as complete; the ended frame is not begun again.
  EXPECT_EQ(VornCollectFrameDecode(m, 0), 1u);
  EXPECT_EQ(VornQueueFrameDecode(m, 1), 0u);
}

// Not part of the fixture, so no worker runs at first and this test stops its own worker at the
// end.
TEST(DecodeWorkersMissing, ASecondWorkerThatDoesNotRunLeavesPartTwoUndecodedAndNoWorkerQueuesNothing) {
  SyntheticMovieOptions o;
  o.frames = 2;
  o.tracks = {SyntheticTrack{kRate22Mono, 0}};
  TestMovie tm(o);
  VornMovie* m = tm.pm.get();
  EXPECT_EQ(VornQueueFrameDecode(m, 0), 0u);  // no worker runs
  // With no thread starts left, the launch releases its semaphores and the worker is not marked
  // running.
  plat::thread_faults().starts_left = 0;
  EXPECT_EQ(VornLaunchDecodeWorker(0), 0u) << "its thread could not start";
  plat::ResetThreadFaults();
  EXPECT_FALSE(VornDecodeWorkerRunning(0));
  EXPECT_EQ(VornQueueFrameDecode(m, 0), 0u);
  ASSERT_EQ(VornLaunchDecodeWorker(0), 1u);
  VornLoadFrame(m, 2);
  // Worker 3 does not run, but the request still splits: worker 0 gets only the luma part and slot
  // 1 stays empty.
  ASSERT_EQ(VornQueueFrameDecode(m, 3), 1u);
  EXPECT_EQ(m->jobs[1], 0u);
  EXPECT_EQ(VornCollectFrameDecode(m, 0), 1u);
  std::vector<FrameResult> got;
  TakeResult(m, tm.tracks, &got);
  // Sound and chroma come only with the second part, so the ring (entry 4, after the four planes)
  // stays empty, Cr stays zero and only luma has data.
  EXPECT_TRUE(got[0][4].empty());  // no sound
  for (uint8_t b : got[0][VornPlaneCr]) ASSERT_EQ(b, 0);
  EXPECT_FALSE(std::all_of(got[0][0].begin(), got[0][0].end(), [](uint8_t b) { return b == 0; }));
  VornStopDecodeWorkers();
}

TEST(DecodeFrame, DecodeOnlyBitsAmongTheMovieFlagsAreIgnoredAndFrameNumbersAreClamped) {
  SyntheticMovieOptions o;
  o.frames = 3;
  std::vector<FrameResult> expected = Reference(o);
  TestMovie tm(o);
  VornMovie* m = tm.pm.get();
  // These bits must be masked off before the decoder sees them, or the frames would differ from
  // the reference.
  m->movie_flags |= VornVideoKeepSet | VornVideoSkipLuma;
  std::vector<FrameResult> got;
  for (uint32_t n : {0u, 2u, 7u}) {
    VornLoadFrame(m, n);
    // With three frames, 0 loads frame 1 and 7 loads frame 3.
    EXPECT_EQ(m->current_frame, n == 0 ? 1 : n > 3 ? 3 : n);
  }
  VornLoadFrame(m, 1);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(VornDecodeFrameHere(m), 1u);
    TakeResult(m, tm.tracks, &got);
    VornLoadFrame(m, m->current_frame + 1);
  }
  EXPECT_TRUE(got == expected);
}

TEST(DecodeFrame, AFrameOutsideTheMemoryImageIsNeverReadAndStopsTheMovie) {
  SyntheticMovieOptions o;
  o.frames = 3;
  TestMovie tm(o);
  VornMovie* m = tm.pm.get();
  // Raising the end offset of frame 2 puts its last 2 bytes past the memory image.
  tm.pm.index[2] = uint32_t(m->first_frame_offset + m->image_bytes + 2);  // frame 2 ends past the image
  VornLoadFrame(m, 2);
  EXPECT_EQ(m->frame_data, nullptr);
  EXPECT_EQ(m->frame_size, 0u);
  EXPECT_EQ(m->error, 1u);
  EXPECT_EQ(VornBeginFrame(m, 0), nullptr);
  EXPECT_EQ(VornDecodeFrameHere(m), 0u);
}

TEST(DecodeTrackPacket, DropsWhatTheRingCannotTakeAndStaysInsideItsPacket) {
  SyntheticMovieOptions o;
  o.frames = 2;
  o.tracks = {SyntheticTrack{kRate44Stereo, 0}};
  // One frame's sound is 7056 bytes; a ring of 4096 takes 4096 - 16 of them.
  TestMovie tm(o, 4096);
  VornMovie* m = tm.pm.get();
  VornSoundRing& ring = tm.tracks.rings[0];
  // Starting at 1000 in a 4096-byte ring makes the writes wrap.
  ring.read = ring.write = 1000;
  VornDecodeFrame(m, VornFramePartRest);
  EXPECT_EQ(ring.read, 1000u);
  // The room is 4096 - 16 = 4080, a whole number of 4-byte stereo 16-bit frames, so the ring fills
  // to exactly that and the rest of the 7056 bytes is dropped.
  EXPECT_EQ(VornSoundRingUsed(ring), 4096u - 16);
  // A damaged count decodes no more than the track's largest packet.
  std::vector<uint8_t> packet(260);
  // A count of 0xFFFFFFF0 is cut to the track's largest packet.
  store_le32(packet.data(), 0xFFFFFFF0u);
  ring.read = ring.write = 0;
  tm.tracks.memory[0].assign(1 << 20, 0);
  // A 1 MiB ring leaves room for all of it, so only the clamp limits the output.
  ring = {tm.tracks.memory[0].data(), 1 << 20, 0, 0};
  VornDecodeTrackPacket(m, 0, uint32_t(packet.size()), packet.data(), packet.data(), packet.data() + packet.size());
  EXPECT_EQ(VornSoundRingUsed(ring), m->track_sizes[0]);
  // A packet that would run past the frame, or is too short for its count, is skipped.
  ring.write = 0;
  // The frame ends at 259 bytes, one short of the 260-byte packet.
  VornDecodeTrackPacket(m, 0, 260, packet.data(), packet.data(), packet.data() + 259);
  // Three bytes cannot hold the 4-byte count.
  VornDecodeTrackPacket(m, 0, 3, packet.data(), packet.data(), packet.data() + 260);
  EXPECT_EQ(ring.write, 0u);
}

TEST(SoundRing, RoomLeavesSixteenBytesSoThatAFullRingNeverReadsAsEmpty) {
  std::vector<uint8_t> bytes(64);
  struct Case {
    uint32_t read, write, room;
  } cases[] = {
      {0, 0, 48},  {0, 16, 32}, {0, 47, 0},  {0, 48, 0},   // exactly 16 free: no room at all
      {32, 16, 0}, {48, 0, 32}, {40, 8, 16}, {8, 40, 16},  // wrapped positions
  };
  for (const Case& c : cases) {
    VornSoundRing ring{bytes.data(), 64, c.read, c.write};
    EXPECT_EQ(VornSoundRingRoom(ring), c.room) << c.read << " " << c.write;
    uint8_t data[64] = {};
    // A put of more than the room writes exactly the room.
    EXPECT_EQ(VornSoundRingPut(&ring, data, 64), c.room);
    EXPECT_TRUE(c.room == 0 || ring.write != ring.read);
  }
  // Writing wraps at the end.
  VornSoundRing ring{bytes.data(), 64, 40, 56};
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(VornSoundRingPut(&ring, data, 16), 16u);
  EXPECT_EQ(ring.write, 8u);
  EXPECT_EQ(bytes[63], 8);
  EXPECT_EQ(bytes[0], 9);
}

TEST(JobRing, HoldsWhatItsBytesLessOneWordAllowInEitherBuild) {
  struct Case {
    VornJobRingRules rules;
    uint32_t words, items;
  } cases[] = {{kVornJobRing64, 1, 47}, {kVornJobRing64, 2, 23}, {kVornJobRing32, 1, 63}, {kVornJobRing32, 2, 31}};
  for (const Case& c : cases) {
    VornJobRing ring;
    ring.reset(c.rules);
    // Start part-way, so that items wrap at the end.
    ring.read = ring.write = c.rules.bytes - c.rules.word;
    uint64_t item[2];
    uint32_t n = 0;
    for (; n < 100; ++n) {
      item[0] = 100 + n, item[1] = 200 + n;
      if (!ring.post(item, c.words)) break;
    }
    EXPECT_EQ(n, c.items) << c.rules.bytes << " " << c.words;
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(ring.take(item, c.words));
      EXPECT_EQ(item[0], 100u + i);
      if (c.words == 2) {
        EXPECT_EQ(item[1], 200u + i);
      }
    }
    // After every item is taken, the ring reads as empty.
    EXPECT_FALSE(ring.take(item, 1));
  }
}

}  // namespace
