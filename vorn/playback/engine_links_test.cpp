/*
 * Opens a synthetic three-frame movie, swaps in one hand-built sound track with a counting pause
 * driver, and installs the real link table. It then checks decoding, underrun, stop frame and
 * pause through that table, and what the table answers for a movie without a reader.
 */
#include "vorn/playback/engine_links.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/sound_track.h"

namespace {

using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;
using testing_support::SyntheticTrack;

// Global because the pause driver is a captureless lambda, which must convert to a plain function
// pointer.
uint32_t g_paused_calls = 0;

TEST(EngineLinks, TheMoviesOwnTracksTakeTheDecodedSoundAndAnswerForTheFrameOperations) {
  SyntheticMovieOptions o;
  o.frames = 3;
  o.tracks = {SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0}, SyntheticTrack{0, 1}};
  PlaybackMovie pm(SyntheticMovie(o).build());
  VornMovie* m = pm.get();
  pm.play_tracks({0});
  std::vector<uint8_t> ring(1 << 16);
  VornSoundTrack track{};
  track.ring = {ring.data(), uint32_t(ring.size()), 0, 0};
  track.decoder = VornAudioDecoderCreateForTrack(m->track_formats[0]);
  track.stop_frame = 2;
  track.driver.SetPaused = [](VornSoundTrack*, uint32_t on) {
    ++g_paused_calls;
    return on;
  };
  m->sound_tracks = &track;
  m->links = VornMovieEngineLinks();
  VornLoadFrame(m, 1);
  ASSERT_EQ(VornDecodeFrameHere(m), 1u);
  // The ring started empty, so one decoded frame leaves exactly track_sizes[0] bytes in it.
  EXPECT_EQ(VornSoundRingUsed(track.ring), m->track_sizes[0]);

  const VornEngineLinks* l = m->links;
  track.underrun = 1;
  EXPECT_TRUE(l->take_underrun(m, 0));
  EXPECT_FALSE(l->take_underrun(m, 0));
  EXPECT_EQ(l->stop_frame(m, 0), 2u);
  VornSetPaused(m, 1);
  VornSetPaused(m, 0);
  EXPECT_EQ(g_paused_calls, 2u);
  // No reader: a fetch fails instead of reading, and nothing is filled.
  const uint8_t* data = nullptr;
  EXPECT_FALSE(l->fetch_frame(m, 1, 0, 10, &data));
  EXPECT_EQ(l->fill_ahead(m), 0u);
  // A fetch that fails for want of a reader returns before VornReaderSetFailed, so the sticky flag
  // stays clear.
  EXPECT_FALSE(l->reader_failed(m));
  VornFreeChangeMasks(m);
  VornAudioDecoderFree(track.decoder);
}

}  // namespace
