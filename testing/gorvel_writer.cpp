/*
 * Writes Gorvel movie files for tests. Each picture is cut into 4x4 blocks, and each block is
 * classified as a skip against the last earlier picture, a solid, a two-colour or a full block.
 * Runs of like blocks become type codes, followed by their block values, for four Huffman trees
 * plus a few raw bits. WriteGorvelMovie first gathers tree statistics over all frames. It then
 * writes zeros where the header and frame table go, the trees, and each frame's palette, audio
 * chunks and video. Last, it seeks back and fills in the header, frame sizes and types.
 * GorvelMixedPicture makes random pictures that exercise each block kind, and GorvelMovieBytes
 * assembles a movie directly from given parts.
 */
#include "testing/gorvel_writer.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "gorvel/gorvel_format.h"
#include "testing/bit_writer.h"
#include "util/byte_order.h"
#include "util/huffman_encoder.h"
#include "util/qel_file.h"
#include "vorn/decode/audio_tables.h"

namespace testing_support {
namespace {

// One value of a frame's video: coded in one of the four trees, or raw stream bits.
struct VideoOp {
  int tree;  // 0 map, 1 colours, 2 full, 3 type; -1 raw bits
  uint32_t value;
  // The width of the raw field, read only when tree is -1.
  uint32_t bits;
};

// The kind occupies the low two bits of a type code.
enum Kind : uint32_t { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };
enum Layout : uint32_t { kNormal = 0, kDoubleSize = 1, kDoubleHeight = 2 };

struct Block {
  uint32_t kind;
  uint32_t attribute;  // solid: the colour; full in "GRV4": the layout
  // Pixels indexed [row][column].
  uint8_t px[4][4];
};

// The run index for the longest piece of a run of n blocks that the run table can say.
uint32_t RunIndex(uint32_t n, uint32_t* taken) {
  // Runs of 128 or more take the largest of 2048 down to 128 that fits, with indices 63 down to
  // 59. Shorter runs take at most 59 blocks, with index n - 1. So n = 300 splits into 256 (index
  // 60) and 44 (index 43), and n = 100 into 59 (index 58) and 41 (index 40).
  static const uint32_t kLong[] = {2048, 1024, 512, 256, 128};
  for (uint32_t k = 0; k < 5; ++k) {
    if (n >= kLong[k]) {
      *taken = kLong[k];
      return 63 - k;
    }
  }
  *taken = std::min<uint32_t>(n, 59);
  return *taken - 1;
}

Block Classify(const uint8_t px[4][4], const uint8_t (*previous)[4], bool version4) {
  Block b{};
  std::memcpy(b.px, px, 16);
  // A skip needs a previous picture and all 16 bytes equal; it takes precedence over every other
  // kind.
  if (previous && std::memcmp(px, previous, 16) == 0) {
    b.kind = kSkip;
    return b;
  }
  uint8_t lo = px[0][0], hi = px[0][0];
  bool two = true;
  for (int j = 0; j < 16; ++j) {
    const uint8_t v = px[j / 4][j % 4];
    if (v == lo || v == hi) continue;
    // When the second distinct value appears it goes to whichever side keeps lo below hi. Any
    // third value clears two, but the loop runs on.
    if (lo == hi) {
      (v < lo ? lo : hi) = v;
    } else {
      two = false;
    }
  }
  if (lo == hi) {
    b.kind = kSolid;
    b.attribute = lo;
  } else if (two) {
    b.kind = kMono;
  } else {
    b.kind = kFull;
    // Only GRV4 uses layouts. Every 2x2 quad being uniform makes a double-size block. Otherwise
    // row 0 equal to row 1 and row 2 equal to row 3 makes a double-height block.
    if (version4) {
      bool quads = true;
      for (int r = 0; r < 4; r += 2)
        for (int c = 0; c < 4; c += 2)
          quads = quads && px[r][c] == px[r][c + 1] && px[r][c] == px[r + 1][c] && px[r][c] == px[r + 1][c + 1];
      const bool pairs = std::memcmp(px[0], px[1], 4) == 0 && std::memcmp(px[2], px[3], 4) == 0;
      b.attribute = quads ? kDoubleSize : pairs ? kDoubleHeight : kNormal;
    }
  }
  return b;
}

// Low byte first, so Word(3, 9) is 0x0903.
uint32_t Word(uint8_t lo, uint8_t hi) { return uint32_t(lo) | uint32_t(hi) << 8; }

// A two-colour block gives a (min, max) word to tree 1, then a 16-bit pattern to tree 0 with bit j
// set where pixel (j / 4, j % 4) is the max; only pixel (1, 2) at max gives 0x40. Full blocks give
// words to tree 2. Skip and solid blocks add nothing, because their type code says all.
void BlockOps(const Block& b, std::vector<VideoOp>* ops) {
  if (b.kind == kMono) {
    uint8_t lo = 255, hi = 0;
    for (int j = 0; j < 16; ++j) {
      lo = std::min(lo, b.px[j / 4][j % 4]);
      hi = std::max(hi, b.px[j / 4][j % 4]);
    }
    uint32_t pattern = 0;
    for (int j = 0; j < 16; ++j)
      if (b.px[j / 4][j % 4] == hi) pattern |= 1u << j;
    ops->push_back({1, Word(lo, hi), 0});
    ops->push_back({0, pattern, 0});
  } else if (b.kind == kFull) {
    auto row = [&](int r) {
      ops->push_back({2, Word(b.px[r][2], b.px[r][3]), 0});  // first: the right half
      ops->push_back({2, Word(b.px[r][0], b.px[r][1]), 0});  // second: the left half
    };
    // A double-size block sends only the top-left pixel of each quad: (0,0) and (0,2), then (2,0)
    // and (2,2).
    if (b.attribute == kDoubleSize) {
      ops->push_back({2, Word(b.px[0][0], b.px[0][2]), 0});
      ops->push_back({2, Word(b.px[2][0], b.px[2][2]), 0});
    } else if (b.attribute == kDoubleHeight) {
      row(0);
      row(2);
    } else {
      for (int r = 0; r < 4; ++r) row(r);
    }
  }
}

// The video values of one frame, in stream order.
std::vector<VideoOp> FrameOps(const GorvelMovieSpec& spec, const std::vector<uint8_t>& picture,
                              const std::vector<uint8_t>* previous) {
  // Widths and heights are divided down, so any columns or rows past the last multiple of 4 are
  // not coded.
  const uint32_t across = spec.width / 4, rows = spec.height / 4;
  const bool version4 = spec.signature == "GRV4";
  std::vector<Block> blocks;
  for (uint32_t by = 0; by < rows; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      uint8_t px[4][4], prev[4][4];
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          const size_t at = size_t(4 * by + r) * spec.width + 4 * bx + c;
          px[r][c] = picture.empty() ? 0 : picture[at];
          prev[r][c] = previous && !previous->empty() ? (*previous)[at] : 0;
        }
      }
      // A frame without a picture codes every block as skip.
      if (picture.empty()) {
        blocks.push_back({kSkip, 0, {}});
        continue;
      }
      blocks.push_back(Classify(px, previous && !previous->empty() ? prev : nullptr, version4));
    }
  }
  std::vector<VideoOp> ops;
  // A run ends at any change of kind or attribute, so differing solid colours or GRV4 layouts
  // split runs. Ten solid blocks of colour 7 give the code 3 | 9 << 2 | 7 << 8 = 1831.
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i + 1;
    while (j < blocks.size() && blocks[j].kind == blocks[i].kind && blocks[j].attribute == blocks[i].attribute) ++j;
    uint32_t left = uint32_t(j - i);
    while (left) {
      uint32_t taken;
      const uint32_t index = RunIndex(left, &taken);
      const uint32_t colour = blocks[i].kind == kSolid ? blocks[i].attribute : 0;
      ops.push_back({3, blocks[i].kind | index << 2 | colour << 8, 0});
      // A GRV4 full run is followed by raw layout bits: one bit of 1 for double size, otherwise
      // two bits holding 2 for double height or 0 for normal.
      if (blocks[i].kind == kFull && version4) {
        if (blocks[i].attribute == kDoubleSize)
          ops.push_back({-1, 1, 1});
        else
          ops.push_back({-1, blocks[i].attribute == kDoubleHeight ? 2u : 0u, 2});
      }
      // The values of each block in the piece follow its type code, in block order.
      for (uint32_t k = 0; k < taken; ++k) BlockOps(blocks[i + k], &ops);
      i += taken;
      left -= taken;
    }
  }
  return ops;
}

uint64_t Pos(QELFile* f) { return QELFileGetPos(f); }

// Writes zeros in pieces of at most 256 bytes.
void PutZeros(QELFile* f, uint64_t n) {
  static const uint8_t zeros[256] = {};
  while (n) {
    const uint32_t k = uint32_t(std::min<uint64_t>(n, sizeof zeros));
    QELFilePut(f, zeros, k);
    n -= k;
  }
}

// Patches a word written earlier, such as a chunk length, then returns to the end so writing
// carries on.
void PutWordAt(QELFile* f, uint64_t at, uint32_t value) {
  const uint64_t end = Pos(f);
  QELFileSetPos(f, at);
  QELFilePut32(f, value);
  QELFileSetPos(f, end);
}

// A delta chunk's bit stream: the kind bits, the byte trees, the first samples and the codes.
bool PutDeltaBits(QELFile* f, const GorvelAudio& a, bool stereo, bool sixteen) {
  // After the presence bit come stereo and 16-bit bits. One tree is built for each channel and
  // byte, up to four, from that stream's differences. Then come the trees, the first sample frame
  // raw, and for each later sample frame one code per tree, in tree order.
  QELFilePutBits(f, a.present ? 1 : 0, 1);
  if (!a.present) return true;
  QELFilePutBits(f, stereo ? 1 : 0, 1);
  QELFilePutBits(f, sixteen ? 1 : 0, 1);
  const uint32_t channels = stereo ? 2 : 1, bytes = sixteen ? 2 : 1, frame = channels * bytes;
  const size_t frames = a.pcm.size() / frame;
  const uint32_t trees = channels * bytes;
  auto sample = [&](size_t i, uint32_t c) {
    const size_t at = i * frame + c * bytes;
    return sixteen ? uint32_t(a.pcm[at] | a.pcm[at + 1] << 8) : uint32_t(a.pcm[at]);
  };
  // Per frame and channel the differences: (low, high) for 16-bit samples.
  std::vector<std::vector<uint16_t>> diffs(trees);
  for (size_t i = 1; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      // Differences wrap at 8 or 16 bits. 8-bit samples 5 then 3 give 0xFE, and 16-bit 0x0100 then
      // 0x00FF give a low byte of 0xFF and a high byte of 0xFF.
      const uint32_t d = (sample(i, c) - sample(i - 1, c)) & (sixteen ? 0xFFFF : 0xFF);
      if (sixteen) {
        // The low byte's carry goes into the high byte: high diff = (d - low) >> 8.
        const uint32_t low = d & 0xFF;
        diffs[2 * c].push_back(uint16_t(low));
        diffs[2 * c + 1].push_back(uint16_t(((d - low) >> 8) & 0xFF));
      } else {
        diffs[c].push_back(uint16_t(d));
      }
    }
  }
  std::vector<HuffEncoder*> enc(trees);
  bool ok = true;
  for (uint32_t k = 0; k < trees; ++k) {
    enc[k] = HuffOpen(1);
    HuffSetOutput(enc[k], f);
    HuffInitStats(enc[k]);
    for (uint16_t d : diffs[k]) HuffAddStat(enc[k], d);
    // An encoder without symbols writes no tree, which a reader cannot tell apart.
    if (diffs[k].empty()) HuffAddStat(enc[k], 0);
    // A negative start marks failure, but the remaining trees and codes are still written.
    ok = ok && HuffStartEncode(enc[k]) >= 0;
  }
  if (frames > 0) {
    // Channels are counted down, and each 16-bit first sample is written high byte first.
    for (uint32_t c = channels; c-- > 0;) {
      const uint32_t s = sample(0, c);
      if (sixteen) QELFilePutBits(f, s >> 8, 8);
      QELFilePutBits(f, s & 0xFF, 8);
    }
  }
  // Written as i + 1 < frames so that zero sample frames run no iterations instead of wrapping.
  for (size_t i = 0; i + 1 < frames; ++i)
    for (uint32_t k = 0; k < trees; ++k) HuffEncode(enc[k], diffs[k][i]);
  for (HuffEncoder* e : enc) HuffClose(e);
  return ok;
}

// Writes count zero-valued blocks. Their field counts come from the geometry for the track's rate
// bits, stereo and transform flags, and each block ends word aligned. The decoded length reported
// is count * (block_bytes - overlap_bytes). A count of 0 gives no bytes and a decoded length of 0.
std::vector<uint8_t> SilentBlocks(uint32_t format, uint32_t count, uint32_t* decoded) {
  const VornAudioGeometry g = VornAudioGeometryFor(format & kGorvTrackRateMask, (format & GorvTrackStereo) ? 2 : 1,
                                                   (format & GorvTrackDct) != 0);
  BitWriter bw;
  for (uint32_t b = 0; b < count; ++b) {
    if (g.dct) bw.put(0, 2);
    for (uint32_t c = 0; c < g.transform_channels; ++c) {
      bw.put(0, 29).put(0, 29);
      for (uint32_t k = 0; k < g.bands; ++k) bw.put(0, 8);
      for (uint32_t i = 2; i < g.length; i += 512) bw.put(1, 1).put(15, 4).put(0, 4);
    }
    bw.align_word();
  }
  *decoded = count * (g.block_bytes - g.overlap_bytes);
  return count ? bw.bytes() : std::vector<uint8_t>{};
}

// The 104 header bytes of a movie; the packed-tree size is given apart.
std::vector<uint8_t> HeaderBytes(const GorvelRawMovie& m, uint32_t packed) {
  // The layout is signature at 0 (zero-padded if short), then width, height, frames, rate code and
  // flags from 4. Track sizes start at 24, the packed size is at 52, tree sizes at 56 and track
  // formats at 72. The rest stays zero.
  std::vector<uint8_t> h(kGorvHeaderBytes);
  std::memcpy(h.data(), m.signature.data(), std::min<size_t>(4, m.signature.size()));
  const uint32_t fixed[] = {m.width, m.height, m.frames, uint32_t(m.rate_code), m.flags};
  for (size_t i = 0; i < 5; ++i) store_le32(&h[4 + 4 * i], fixed[i]);
  for (size_t t = 0; t < 7; ++t) {
    store_le32(&h[24 + 4 * t], m.track_sizes[t]);
    store_le32(&h[72 + 4 * t], m.track_formats[t]);
  }
  store_le32(&h[52], packed);
  for (size_t k = 0; k < 4; ++k) store_le32(&h[56 + 4 * k], m.tree_sizes[k]);
  return h;
}

}  // namespace

GorvelWritten WriteGorvelMovie(const std::string& path, const GorvelMovieSpec& spec) {
  GorvelWritten out;
  const uint32_t stored = uint32_t(spec.frames.size());
  // With GorvRingFrame set, the header counts one frame fewer than are stored; the size and type
  // tables still cover every stored frame.
  const uint32_t frames = stored - ((spec.flags & GorvRingFrame) && stored ? 1 : 0);
  std::vector<std::vector<VideoOp>> video(stored);
  for (uint32_t i = 0; i < stored; ++i) {
    // Skips are chosen against the picture the decoder holds before this frame.
    const std::vector<uint8_t>* previous = nullptr;
    // The last earlier frame with a picture, since a frame without one codes every block as skip.
    for (uint32_t k = i; k-- > 0;) {
      if (!spec.frames[k].picture.empty()) {
        previous = &spec.frames[k].picture;
        break;
      }
    }
    video[i] = FrameOps(spec, spec.frames[i].picture, previous);
  }

  QELFile* f = QELFileCreate(0, path.c_str());
  if (!f) return out;
  HuffEncoder* enc[4];
  for (HuffEncoder*& e : enc) {
    e = HuffOpen(0);
    HuffSetOutput(e, f);
    HuffInitStats(e);
  }
  // Statistics are reset per frame exactly as in the encoding loop below, so the trees fit the
  // codes later written.
  for (const auto& ops : video) {
    for (HuffEncoder* e : enc) HuffInitLasts(e);
    for (const VideoOp& op : ops)
      if (op.tree >= 0) HuffAddStat(enc[op.tree], uint16_t(op.value));
  }
  PutZeros(f, spec.prefix);
  out.movie_start = spec.prefix;
  // Reserves the header plus 5 bytes per stored frame (a 4-byte size and a 1-byte type), filled in
  // at the end.
  PutZeros(f, kGorvHeaderBytes + 5 * uint64_t(stored));
  bool ok = true;
  // Each tree is written here. A negative size clears ok and is stored wrapped to uint32.
  for (int k = 0; k < 4; ++k) {
    const int32_t size = HuffStartEncode(enc[k]);
    ok = ok && size >= 0;
    out.tree_sizes[size_t(k)] = uint32_t(size);
  }
  QELFileByteAlign(f);
  // Everything written since the reserved table, after aligning to a byte, counts as packed trees.
  out.packed_tree_bytes = uint32_t(Pos(f) - (spec.prefix + kGorvHeaderBytes + 5 * uint64_t(stored)));

  std::vector<uint8_t> types(stored, 0);
  std::array<uint32_t, 7> track_sizes{};
  for (uint32_t i = 0; i < stored; ++i) {
    const GorvelFrame& fr = spec.frames[i];
    const uint64_t start = Pos(f);
    out.frame_starts.push_back(start);
    if (!fr.palette_commands.empty()) {
      types[i] |= GorvFramePalette;
      // One count byte of 4-byte words covering itself and the commands, then zero padding. 48
      // command bytes give 13 words, so 3 zeros follow.
      const size_t words = (1 + fr.palette_commands.size() + 3) / 4;
      QELFilePut8(f, uint8_t(words));
      QELFilePut(f, fr.palette_commands.data(), uint32_t(fr.palette_commands.size()));
      PutZeros(f, 4 * words - 1 - fr.palette_commands.size());
    }
    for (uint32_t t = 0; t < 7; ++t) {
      if (!fr.audio[t]) continue;
      const GorvelAudio& a = *fr.audio[t];
      const uint32_t format = spec.track_formats[t];
      types[i] |= GorvFrameAudio(t);
      const uint64_t chunk = Pos(f);
      // A placeholder that PutWordAt later sets to the chunk's whole length, this word included.
      QELFilePut32(f, 0);
      // Uncompressed tracks store raw PCM. Transform tracks store the decoded byte count and
      // silent blocks. Other compressed tracks store the PCM byte count and delta bits, then
      // byte-align.
      if (!(format & GorvTrackCompressed)) {
        QELFilePut(f, a.pcm.data(), uint32_t(a.pcm.size()));
      } else if (format & GorvTrackTransform) {
        uint32_t decoded = 0;
        const std::vector<uint8_t> blocks = SilentBlocks(format, a.silent_blocks, &decoded);
        QELFilePut32(f, decoded);
        QELFilePut(f, blocks.data(), uint32_t(blocks.size()));
      } else {
        QELFilePut32(f, uint32_t(a.pcm.size()));
        // PutDeltaBits comes first, so it runs even after an earlier failure.
        ok = PutDeltaBits(f, a, (format & GorvTrackStereo) != 0, (format & GorvTrack16Bit) != 0) && ok;
        QELFileByteAlign(f);
      }
      const uint32_t length = uint32_t(Pos(f) - chunk);
      PutWordAt(f, chunk, length);
      track_sizes[t] += length;
    }
    out.video_starts.push_back(Pos(f));
    for (HuffEncoder* e : enc) HuffInitLasts(e);
    for (const VideoOp& op : video[i]) {
      if (op.tree >= 0)
        HuffEncode(enc[op.tree], uint16_t(op.value));
      else
        QELFilePutBits(f, op.value, op.bits);
    }
    QELFileByteAlign(f);
    // The frame's extra padding comes first, then zeros up to a multiple of 4: 13 bytes become 16.
    PutZeros(f, fr.padding);
    const uint64_t size = Pos(f) - start;
    PutZeros(f, (4 - size % 4) % 4);
    out.frame_sizes.push_back(uint32_t(Pos(f) - start));
  }
  for (HuffEncoder* e : enc) HuffClose(e);

  // Returns to the reserved area to overwrite its zeros.
  QELFileSetPos(f, spec.prefix);
  GorvelRawMovie header;
  header.signature = spec.signature;
  header.width = spec.width;
  header.height = spec.height;
  header.frames = frames;
  header.rate_code = spec.rate_code;
  header.flags = spec.flags;
  header.track_sizes = track_sizes;
  header.tree_sizes = out.tree_sizes;
  header.track_formats = spec.track_formats;
  const std::vector<uint8_t> header_bytes = HeaderBytes(header, out.packed_tree_bytes);
  QELFilePut(f, header_bytes.data(), uint32_t(header_bytes.size()));
  // Frame sizes are multiples of 4, so the two flag bits land in bits that are otherwise clear.
  for (uint32_t s : out.frame_sizes) QELFilePut32(f, s | (spec.size_flag_bits & 3));
  QELFilePut(f, types.data(), stored);
  out.ok = QELFileCloseChecked(f) == 0 && ok;
  return out;
}

// Starts from random bytes, then reshapes each 4x4 block by rng() % 6. 0 makes it solid and 1
// mixes colours a and b. 2 copies each quad's top-left pixel, giving the double-size shape. 3
// copies rows 0 and 2 into rows 1 and 3, giving the double-height shape. 4 takes the previous
// picture's pixels (random ones stay without a previous picture), and 5 leaves the block random.
std::vector<uint8_t> GorvelMixedPicture(std::mt19937& engine, uint32_t w, uint32_t h,
                                        const std::vector<uint8_t>* previous) {
  auto rng = [&] { return uint32_t(engine()); };
  std::vector<uint8_t> p(size_t(w) * h);
  for (auto& v : p) v = uint8_t(rng());
  for (uint32_t by = 0; by < h / 4; ++by) {
    for (uint32_t bx = 0; bx < w / 4; ++bx) {
      const uint32_t kind = rng() % 6;
      const uint8_t a = uint8_t(rng()), b = uint8_t(rng());
      for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
          uint8_t& px = p[size_t(4 * by + r) * w + 4 * bx + c];
          const uint8_t kept = previous ? (*previous)[size_t(4 * by + r) * w + 4 * bx + c] : px;
          switch (kind) {
            case 0: px = a; break;
            case 1: px = (rng() & 1) ? a : b; break;
            // The source pixel lies at an equal or earlier row and column, so in row-major order
            // it is already set when read.
            case 2: px = p[size_t(4 * by + (r & 2)) * w + 4 * bx + (c & 2)]; break;
            case 3: px = p[size_t(4 * by + (r & 2)) * w + 4 * bx + c]; break;
            case 4: px = kept; break;
            default: break;
          }
        }
      }
    }
  }
  return p;
}

// Lays out header, stored frame sizes, types, packed trees and frame bytes back to back. Unlike
// WriteGorvelMovie it adds no prefix, padding or size flag bits, and writes the parts exactly as
// given.
std::vector<uint8_t> GorvelMovieBytes(const GorvelRawMovie& m) {
  std::vector<uint8_t> out = HeaderBytes(m, uint32_t(m.packed_trees.size()));
  for (const auto& s : m.stored) {
    uint8_t w[4];
    store_le32(w, uint32_t(s.size()));
    out.insert(out.end(), w, w + 4);
  }
  out.insert(out.end(), m.types.begin(), m.types.end());
  out.insert(out.end(), m.packed_trees.begin(), m.packed_trees.end());
  for (const auto& s : m.stored) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace testing_support
