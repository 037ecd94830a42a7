#include "testing/synthetic_movie.h"

#include <gtest/gtest.h>

#include "testing/playback_movie.h"
#include "vorn/decode/plane_decoder.h"

namespace {

using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;

// Decodes every frame of a synthetic movie whole, each into the other set, and returns the
// planes of every frame in slot order.
std::vector<std::vector<uint8_t>> DecodeAll(const SyntheticMovieOptions& o) {
  PlaybackMovie pm(SyntheticMovie(o).build(), VornOpenDecodeAlpha);
  VornMovie* m = pm.get();
  std::vector<std::vector<uint8_t>> planes;
  for (uint32_t i = 0; i < m->frames; ++i) {
    uint32_t offset = VornIndexOffset(m->index[i]);
    uint32_t size = VornIndexOffset(m->index[i + 1]) - offset;
    const uint8_t* frame = m->image + (offset - m->first_frame_offset);
    VornPacketLayout layout;
    EXPECT_EQ(VornWalkFramePacket(frame, size, m->tracks, nullptr, &layout), m->tracks);
    VornDecodeVideo(m->planes, nullptr, 0, frame + layout.video_offset, 0, frame + size, m->capacities, m->movie_flags,
                    m->header_flags);
    for (uint32_t p = 0; p < 4; ++p) {
      const VornPlaneSlot& s = m->planes->sets[m->planes->current][p];
      uint32_t rows = (p == VornPlaneCr || p == VornPlaneCb) ? m->planes->chroma_height : m->planes->luma_height;
      planes.emplace_back(s.pixels, s.pixels ? s.pixels + size_t(s.pitch) * rows : nullptr);
    }
  }
  return planes;
}

TEST(SyntheticMovie, RevisionsAlphaAndGrayLayOutTheSamePlanes) {
  SyntheticMovieOptions o;
  o.width = 40;
  o.height = 24;
  o.frames = 3;
  o.alpha = true;
  std::vector<std::vector<uint8_t>> reference = DecodeAll(o);
  size_t nonzero = 0;
  for (const auto& p : reference)
    for (uint8_t b : p) nonzero += b != 0;
  EXPECT_GT(nonzero, reference.size() * 100);
  // Gray movies carry the luma planes alone (in the old layout too, whose chroma planes are
  // found where the luma plane's data ends); without alpha, the alpha slot stays empty.
  for (char revision : {'i', 'h'}) {
    o.revision = revision;
    std::vector<std::vector<uint8_t>> colour = DecodeAll(o);
    o.gray = true;
    std::vector<std::vector<uint8_t>> gray = DecodeAll(o);
    o.gray = false;
    for (size_t i = 0; i < gray.size(); i += 4) {
      EXPECT_EQ(gray[i], colour[i]) << revision;
      EXPECT_EQ(gray[i + 3], colour[i + 3]) << revision;
      EXPECT_NE(gray[i + 1], colour[i + 1]) << revision;
    }
  }
  o.revision = 'g';
  std::vector<std::vector<uint8_t>> old_layout = DecodeAll(o);
  o.revision = 'h';
  EXPECT_EQ(DecodeAll(o), old_layout);
  o.revision = 'i';
  o.alpha = false;
  std::vector<std::vector<uint8_t>> opaque = DecodeAll(o);
  for (size_t i = 0; i < opaque.size(); i += 4) EXPECT_TRUE(opaque[i + 3].empty());
}

}  // namespace
