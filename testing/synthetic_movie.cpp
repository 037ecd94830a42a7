/*
 * Generates coded Vorn movie data from mt19937 engines seeded from the options, the frame number
 * and the plane, so the same options and callback give the same bytes. SyntheticMovie fills the
 * header fields and tracks, then gives each frame one audio packet per track and its video from
 * SyntheticVideoData. SyntheticVideoData lays out the alpha, luma and chroma planes, which
 * SyntheticPlane codes block by block with a PlaneWriter. The still bands are drawn once per frame
 * and shared by all of that frame's planes.
 */
#include "testing/synthetic_movie.h"

#include <random>

#include "testing/plane_writer.h"
#include "util/byte_order.h"
#include "vorn/decode/plane_decoder.h"

namespace testing_support {
namespace {

// Rounds up to whole 8-pixel blocks, so 41 becomes 48.
uint32_t round8(uint32_t v) { return (v + 7) / 8 * 8; }

// A piece preceded by a size word that counts itself.
void put_sized(std::vector<uint8_t>& out, const std::vector<uint8_t>& piece) {
  // A 100-byte piece gets the word 104.
  PutLe32(out, uint32_t(piece.size() + 4));
  out.insert(out.end(), piece.begin(), piece.end());
}

}  // namespace

std::vector<uint8_t> SyntheticPlane(uint32_t width, uint32_t height, uint32_t seed, bool intra,
                                    const std::vector<bool>* still, uint32_t row_scale) {
  std::mt19937 engine(seed);
  auto rng = [&] { return uint32_t(engine()); };
  auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  PlaneWriter w(width, height);
  for (uint32_t y = 0; y < height; y += 8) {
    // The band of this 8-row strip. With row_scale 2, chroma row 24 lies in band 24 x 2 / 16 = 3,
    // the same band as luma row 48.
    uint32_t band = y * row_scale / 16;
    // Intra planes never keep blocks, and rows beyond the flag vector count as changing.
    bool kept = !intra && still && band < still->size() && (*still)[band];
    for (uint32_t x = 0; x < width; x += 8) {
      // Intra planes draw from the blocks that need no reference: intra transforms, solid,
      // two-colour and literal blocks.
      uint32_t pick = intra ? 88 + rng() % 12 : rng() % 100;
      // Forcing 0 makes every block of a still band a BlockKeep.
      if (kept) pick = 0;
      int16_t coefficients[64] = {};
      if (pick < 45) {
        w.type(BlockKeep);
      } else if (pick < 75) {
        // Motion stays inside the plane so that every block reads what it was written with.
        int dx = int(rng() % 15) - 7, dy = int(rng() % 15) - 7;
        // In a 40-pixel plane, blocks at x = 8, 16 and 24 may move sideways, while those at 0 and
        // 32 may not.
        if (x < 8 || x + 16 > width) dx = 0;
        if (y < 8 || y + 16 > height) dy = 0;
        w.type(BlockMove).offset(dx, dy);
      } else if (pick < 83) {
        // The first and last blocks of the plane would read a pixel before or after it.
        int dx = int(rng() % 3) - 1;
        if (x < 8 || x + 16 > width) dx = 0;
        w.type(BlockMoveTransform).offset(dx, 0).inter_dc(int(rng() % 41) - 20);
        // Four draws among coefficients 1 to 20 get values from -15 to 15; a repeated position is
        // overwritten.
        for (int k = 0; k < 4; ++k) coefficients[1 + rng() % 20] = int16_t(int(rng() % 31) - 15);
        WriteCoefficients(w.bits(), coefficients);
        // A 4-bit field holding 0 to 7 follows the coefficients.
        w.bits().put(rng() % 8, 4);
      } else if (pick < 88) {
        int8_t residue[64] = {};
        for (int k = 0; k < 6; ++k) residue[rng() % 64] = int8_t(int(rng() % 15) - 7);
        w.type(BlockMoveResidue).offset(0, 0);
        WriteResidueBlock(w.bits(), residue);
      } else if (pick < 94) {
        w.type(BlockIntraTransform).intra_dc(600 + rng() % 800);
        for (int k = 0; k < 8; ++k) coefficients[1 + rng() % 40] = int16_t(int(rng() % 61) - 30);
        WriteCoefficients(w.bits(), coefficients);
        w.bits().put(rng() % 6, 4);
      } else if (pick < 97) {
        w.type(BlockSolid).colour(uint8_t(rng()));
      } else if (pick < 99) {
        w.type(BlockTwoColour).colour(uint8_t(rng())).colour(uint8_t(rng()));
        for (int r = 0; r < 8; ++r) w.pattern(uint8_t(rng()));
      } else {
        w.type(BlockLiteral);
        uint8_t base = uint8_t(rng());
        // Each pixel is the base, or by a coin flip the base plus its row index.
        for (int i = 0; i < 64; ++i) w.colour(uint8_t(base + (chance(50) ? i / 8 : 0)));
      }
    }
    w.end_row();
  }
  return w.choose_trees(true).finish();
}

std::vector<uint8_t> SyntheticVideoData(const SyntheticMovieOptions& o, uint32_t frame, bool key) {
  // Chroma is half size rounded up before it is rounded to blocks: width 41 gives luma 48 and
  // chroma 21, which becomes 24.
  uint32_t luma_w = round8(o.width), luma_h = round8(o.height);
  uint32_t chroma_w = round8((o.width + 1) / 2), chroma_h = round8((o.height + 1) / 2);
  // Frames step the seed by 16 and planes add 1 to 4, so no two planes of one movie share a seed.
  uint32_t seed = o.seed * 7919u + frame * 16u;
  std::mt19937 bands(seed);
  std::vector<bool> still((luma_h + 15) / 16);
  // Bands are drawn for key frames too, but their intra planes ignore them.
  for (size_t b = 0; b < still.size(); ++b) still[b] = bands() % 100 < o.still_percent;
  std::vector<uint8_t> out;
  if (o.alpha) put_sized(out, SyntheticPlane(luma_w, luma_h, seed + 1, key, &still));
  std::vector<uint8_t> luma = SyntheticPlane(luma_w, luma_h, seed + 2, key, &still);
  if (o.revision == 'i')
    put_sized(out, luma);
  else
    out.insert(out.end(), luma.begin(), luma.end());
  if (!o.gray)
    for (uint32_t s : {seed + 3, seed + 4}) {
      // row_scale 2 maps the half-height chroma rows onto the same bands as luma.
      std::vector<uint8_t> chroma = SyntheticPlane(chroma_w, chroma_h, s, key, &still, 2);
      out.insert(out.end(), chroma.begin(), chroma.end());
    }
  return out;
}

VornTestFile SyntheticMovie(const SyntheticMovieOptions& o) {
  VornTestFile f;
  f.revision = o.revision;
  f.width = o.width;
  f.height = o.height;
  f.rate_numerator = o.rate_numerator;
  f.rate_denominator = o.rate_denominator;
  f.flags = (o.alpha ? VornHeaderAlpha : 0) | (o.gray ? VornHeaderGray : 0);
  for (const SyntheticTrack& t : o.tracks) f.tracks.push_back({t.largest_decoded, t.format, t.id});
  std::mt19937 words(o.seed);
  for (uint32_t n = 0; n < o.frames; ++n) {
    VornTestFrame fr;
    // Frame 0 is always a key frame; a key_interval of 0 adds no others.
    fr.key = n == 0 || (o.key_interval && n % o.key_interval == 0);
    for (uint32_t t = 0; t < o.tracks.size(); ++t) {
      std::vector<uint8_t> packet;
      if (o.audio_packet) {
        packet = o.audio_packet(t, n);
      } else {
        uint32_t format = o.tracks[t].format;
        uint32_t channels = (format & VornTrackStereo) ? 2 : 1;
        // One frame's worth of 16-bit samples: a rate of 22050 in stereo at 25/1 gives 22050 x 2 x
        // 2 / 25 = 3528. A zero numerator counts as 1.
        uint64_t bytes = uint64_t(format & kVornTrackRateMask) * channels * 2 * o.rate_denominator /
                         (o.rate_numerator ? o.rate_numerator : 1);
        // Clearing the low bits rounds down to whole sample frames, so 3530 in stereo becomes
        // 3528.
        PutLe32(packet, uint32_t(bytes & ~uint64_t(2 * channels - 1)));
        for (int i = 0; i < 64; ++i) PutLe32(packet, uint32_t(words()));
      }
      // Packets under 4 bytes carry no count. The largest count is raised only for tracks whose
      // largest_decoded the caller left at 0.
      if (packet.size() >= 4) {
        uint32_t decoded = load_le32(packet.data());
        if (!o.tracks[t].largest_decoded && decoded > f.tracks[t].largest_decoded)
          f.tracks[t].largest_decoded = decoded;
      }
      fr.audio.push_back(std::move(packet));
    }
    fr.video = SyntheticVideoData(o, n, fr.key);
    f.frames.push_back(std::move(fr));
  }
  return f;
}

}  // namespace testing_support
