// Both sound drivers playing a movie's tracks as the playback engine decodes them, through the
// headless sound device on the fake clock, in the player's order of frame operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/headless/headless_sound.h"
#include "platform/kernel.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "vorn/decode/timer.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/sound_track.h"
#include "vorn/present/surface_types.h"

namespace {

using testing_support::SyntheticTrack;

constexpr uint32_t kFrames = 50;  // two seconds at 25 frames per second

// Two tracks: 22050 Hz mono and 44100 Hz stereo, both 16-bit, ids 0 and 1. Their tables give
// half a second as the largest packet, so that the rings hold more than one driver write (a
// ring smaller than that feeds the driver nothing until the movie's last frames).
std::vector<uint8_t> MovieBytes() {
  testing_support::SyntheticMovieOptions o;
  o.width = 32;
  o.height = 16;
  o.frames = kFrames;
  o.tracks = {SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0, 22050},
              SyntheticTrack{44100 | VornTrackRdft | VornTrackStereo | VornTrack16Bit, 1, 88200}};
  return testing_support::SyntheticMovie(o).build();
}

struct Case {
  const char* name;
  VornSoundDriverEntry driver;
  uint32_t pause_at;  // the frame before which playback pauses for a second; 0: none
};

// Opens the movie in memory with both tracks on the driver (with no service thread: the frame
// operations feed the sound), plays every frame in the player's order on the fake clock, then
// lets the sound play out. Returns what each track's device played.
std::vector<std::vector<uint8_t>> Play(const std::vector<uint8_t>& bytes, const Case& c) {
  plat::FakeClock clock;
  plat::UseFakeClock(&clock);
  VornTimerResetForTest();
  plat::HeadlessSoundHost sound;
  plat::UseSoundHost(&sound);
  VornResetSoundSystem();
  VornResetDirectSound();
  EXPECT_EQ(VornSelectSoundOutput(c.driver), 1u);
  const uint32_t ids[] = {0, 1};
  VornSetOpenTracks(2, ids);
  plat::thread_faults().starts_left = 0;
  VornOpenSource source;
  source.image = bytes.data();
  source.image_bytes = bytes.size();
  VornMovie* m = VornOpenMovieFrom(source, VornOpenMemoryImage | VornOpenUseTrackList);
  plat::ResetThreadFaults();
  std::vector<std::vector<uint8_t>> played;
  EXPECT_NE(m, nullptr) << VornErrorText;
  if (m) {
    EXPECT_EQ(m->active_track_count, 2u);
    std::vector<uint32_t> surface(size_t(m->shown_width) * m->shown_height);
    for (uint32_t f = 1; f <= kFrames; ++f) {
      if (f == c.pause_at) {
        VornSetPaused(m, 1);
        clock.advance(1000);
        VornSetPaused(m, 0);
      }
      EXPECT_EQ(VornDecodeFrameHere(m), 1u);
      for (int wait = 0; wait < 1000 && VornFrameNotDue(m); ++wait) clock.advance(5);
      VornCopyFrameRect(m, reinterpret_cast<uint8_t*>(surface.data()), ptrdiff_t(m->shown_width) * 4, m->shown_height,
                        0, 0, 0, 0, m->shown_width, m->shown_height, FmtRgb32);
      if (f < kFrames) VornAdvanceFrame(m);
    }
    for (int t = 0; t < 150; ++t) {
      VornServiceSound(m);
      clock.advance(20);
    }
    VornFreeChangeMasks(m);
    VornCloseMovie(m);
  }
  EXPECT_EQ(sound.live.total(), 0) << "every device and buffer is given back";
  auto devices = c.driver == VornDirectSoundDriver ? sound.SecondaryPlaybacks() : sound.playbacks;
  for (const auto& p : devices) played.push_back(p->played);
  plat::UseSoundHost(nullptr);
  plat::UseFakeClock(nullptr);
  VornTimerResetForTest();
  VornResetSoundSystem();
  VornResetDirectSound();
  return played;
}

// What each device played is silence, then the track's decoded stream, also across a pause of a
// second. The ring buffer may end the stream up to one write early: once the stream has run
// out its device is fed nothing more and repeats what it holds.
TEST(MovieSound, BothDriversPlayEachTracksDecodedStreamWithSilenceOnlyInFront) {
  const std::vector<uint8_t> bytes = MovieBytes();
  const std::vector<uint8_t> streams[] = {testing_support::DecodedTrackStream(bytes, 0),
                                          testing_support::DecodedTrackStream(bytes, 1)};
  const uint32_t write_size[] = {2304, 8960};
  ASSERT_EQ(streams[0].size(), kFrames * 1764u);
  const Case cases[] = {{"block queue", VornWaveOutDriver, 0},
                        {"ring buffer", VornDirectSoundDriver, 0},
                        {"block queue, paused", VornWaveOutDriver, 20},
                        {"ring buffer, paused", VornDirectSoundDriver, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> played = Play(bytes, c);
    ASSERT_EQ(played.size(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
      SCOPED_TRACE("track " + std::to_string(k));
      const std::vector<uint8_t>& want = streams[k];
      const std::vector<uint8_t>& got = played[k];
      auto start = std::search(got.begin(), got.end(), want.begin(), want.begin() + 4096);
      ASSERT_NE(start, got.end()) << "the stream's start, in the " << got.size() << " bytes played";
      EXPECT_TRUE(std::all_of(got.begin(), start, [](uint8_t b) { return b == 0; })) << "only silence before it";
      size_t at = size_t(start - got.begin());
      ASSERT_GE(got.size() - at, want.size());
      size_t same = size_t(std::mismatch(want.begin(), want.end(), start).first - want.begin());
      size_t lost = c.driver == VornDirectSoundDriver ? write_size[k] : 0;
      EXPECT_GE(same, want.size() - lost) << "the stream, whole and in order";
    }
  }
}

}  // namespace
