#include "vorn/decode/plane_decoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/cpu_features.h"
#include "vorn/decode/block_put.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/decode/residue.h"

static_assert(std::endian::native == std::endian::little, "rows are built as little-endian words");

namespace {

// Two workers may mark the same mask bytes while one of them reads them.
inline void MarkByte(uint8_t* byte) { std::atomic_ref<uint8_t>(*byte).store(1, std::memory_order_relaxed); }
inline bool ByteMarked(uint8_t* byte) { return std::atomic_ref<uint8_t>(*byte).load(std::memory_order_relaxed) != 0; }

// How many of the `most` type values from `types` on are BlockKeep (0), looked at eight at a
// time.
inline uint32_t KeptRun(const uint8_t* types, uint32_t most) {
  uint32_t n = 0;
  for (; n + 8 <= most; n += 8) {
    uint64_t w;
    std::memcpy(&w, types + n, 8);
    if (w) return n + uint32_t(std::countr_zero(w)) / 8;
  }
  while (n < most && types[n] == BlockKeep) ++n;
  return n;
}

// Of `n` kept blocks from column counter k on, those whose mask byte (at k / 2) is not set.
// With step 1 two neighbouring blocks share a byte: each byte is read once and counts twice,
// less the blocks of the first and last bytes that lie outside the run.
inline uint32_t UnmarkedBlocks(uint8_t* mask_row, uint32_t k, uint32_t n, uint32_t step) {
  uint32_t count = 0;
  if (step != 1) {
    for (uint32_t i = 0; i < n; ++i) count += !ByteMarked(mask_row + (k + i * step) / 2);
    return count;
  }
  const uint32_t first = k / 2, last = (k + n - 1) / 2;
  for (uint32_t b = first; b <= last; ++b) count += 2 * !ByteMarked(mask_row + b);
  if (k & 1) count -= !ByteMarked(mask_row + first);
  if ((k + n) & 1) count -= !ByteMarked(mask_row + last);
  return count;
}

inline uint64_t Replicate8(uint8_t c) { return 0x0101010101010101ull * c; }

inline void StoreRow8(uint8_t* dst, uint64_t v) { std::memcpy(dst, &v, 8); }

// Eight rows of `bytes` bytes (a multiple of 8) from another buffer set. Most runs of kept
// blocks are short, and a loop of 16- and 8-byte copies beats a library call for each row;
// a long run (a still band of the picture) is copied a row at a time by the library.
inline void CopyRows(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, size_t bytes) {
  if (bytes >= 128) {
    for (int r = 0; r < 8; ++r, dst += pitch, src += pitch) std::memcpy(dst, src, bytes);
    return;
  }
  for (int r = 0; r < 8; ++r, dst += pitch, src += pitch) {
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) std::memcpy(dst + i, src + i, 16);
    if (i < bytes) std::memcpy(dst + i, src + i, 8);
  }
}

// A row of a two-colour block from its pattern byte: bit j selects the second colour for
// pixel j.
inline uint64_t TwoColourRow(uint8_t pattern, uint64_t first, uint64_t second) {
  uint64_t mask = uint64_t(VornPatternMasks[pattern & 15]) | uint64_t(VornPatternMasks[pattern >> 4]) << 32;
  return (second & mask) | (first & ~mask);
}

// The double-size row of a pattern byte: 16 pixels, bit j covering pixels 2j and 2j + 1.
inline void TwoColourRowDouble(uint8_t* dst, uint8_t pattern, uint64_t first, uint64_t second) {
  uint64_t lo = uint64_t(VornPatternMasksDouble[pattern & 3]) | uint64_t(VornPatternMasksDouble[(pattern >> 2) & 3])
                                                                    << 32;
  uint64_t hi = uint64_t(VornPatternMasksDouble[(pattern >> 4) & 3]) | uint64_t(VornPatternMasksDouble[pattern >> 6])
                                                                           << 32;
  StoreRow8(dst, (second & lo) | (first & ~lo));
  StoreRow8(dst + 8, (second & hi) | (first & ~hi));
}

class PlaneDecoder {
 public:
  explicit PlaneDecoder(const VornPlaneParams& p) : p_(p), pitch_(p.pitch) {}
  uint64_t Run();

 private:
  using ColourReader = void (*)(VornSymbolStream&, VornPlaneReader&, VornColourContext&);

  bool SetUpStreams();
  void ReadTrees();
  void ReadSegments();
  // Reconstructs the block of type t at the current place; returns how far to move on.
  uint32_t DecodeBlock(uint8_t type, uint32_t remaining);
  void DecodeRow();
  uint32_t HalfRes(uint32_t remaining);
  // The motion source of the current block, or null when it lies outside the reference plane.
  const uint8_t* Source();
  void ScanRuns(uint8_t* pixels);

  uint8_t Take(VornStreamKind kind) { return s_[kind].take(serial_); }
  // The next 64 colours into `pixels` (row-major) or, with a pitch, into an 8x8 block.
  void TakeColours64(uint8_t* dst, ptrdiff_t pitch) {
    VornSymbolStream& s = s_[StreamColours];
    if (s.position + 64 <= s.end) {  // all from the segment: row by row
      for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, s.bytes + s.position + 8 * r, 8);
      s.position += 64;
      return;
    }
    for (int r = 0; r < 8; ++r)
      for (int j = 0; j < 8; ++j) dst[r * pitch + j] = s.take(serial_);
  }
  void Mark(uint32_t k) {
    if (has_mask_) MarkByte(mask_row_ + k / 2);
  }
  void MarkArea() {
    Mark(k_);
    Mark(k_ + step_);
  }
  uint8_t* Destination() const { return p_.destination + offset_; }

  const VornPlaneParams& p_;
  ptrdiff_t pitch_;
  VornPlaneReader r_;
  VornSymbolStream s_[kVornStreamKinds];
  VornColourContext colours_;
  VornOffsetCodes offset_codes_[2];  // x, y
  ColourReader read_colours_ = nullptr;
  // Chosen once for the plane from the feature word.
  VornIdctCore idct_ = VornIdctCoreFor(CpuFeatures());
  bool has_mask_ = false;
  uint8_t* mask_row_ = nullptr;
  uint32_t step_ = 0;
  uint32_t unchanged_ = 0;
  uint32_t serial_ = 0;
  uint32_t y_ = 0, k_ = 0;
  uint64_t offset_ = 0;       // of the current block's first pixel
  uint64_t last_source_ = 0;  // the last offset an 8x8 motion source may start at
  alignas(16) uint8_t scratch_[64] = {};
  alignas(16) int16_t coefficients_[64];
};

bool PlaneDecoder::SetUpStreams() {
  VornStreamCapacities needed = VornComputeStreamCapacities(p_.width);
  for (uint32_t i = 0; i < kVornStreamKinds; ++i) {
    if (!p_.streams.buffer[i] || p_.streams.bytes[i] < needed.bytes[i]) return false;
    auto kind = VornStreamKind(i);
    VornSymbolStream& s = s_[i];
    bool dc = kind == StreamIntraDc || kind == StreamInterDc;
    if (dc) {
      s.words = static_cast<uint16_t*>(p_.streams.buffer[i]);
      s.capacity = p_.streams.bytes[i] / 2;
    } else {
      s.bytes = static_cast<uint8_t*>(p_.streams.buffer[i]);
      s.capacity = p_.streams.bytes[i];
    }
    s.count_bits = VornSegmentCountBits(kind, p_.width);
    s.limit = VornSegmentLimit(kind, p_.width);
    s.inter = kind == StreamInterDc;
    // Values taken past a segment, and the type values a damaged repeat leaves undecoded,
    // come from what the buffer held: make that the same on every call.
    size_t zero = (kind == StreamBlockTypes || kind == StreamSubBlockTypes) ? p_.streams.bytes[i] : (dc ? 2 : 1) * 68;
    std::memset(p_.streams.buffer[i], 0, zero);
  }
  return true;
}

void PlaneDecoder::ReadTrees() {
  // The readers fold each tree when a segment first needs it.
  VornReadTreeOrder(r_, &s_[StreamBlockTypes].tree);
  VornReadTreeOrder(r_, &s_[StreamSubBlockTypes].tree);
  for (VornStreamTree& t : colours_.trees) VornReadTreeOrder(r_, &t);
  VornReadTreeOrder(r_, &s_[StreamColours].tree);
  VornReadTreeOrder(r_, &s_[StreamPatterns].tree);
  VornReadTreeOrder(r_, &s_[StreamOffsetX].tree);
  VornReadTreeOrder(r_, &s_[StreamOffsetY].tree);
  VornReadTreeOrder(r_, &s_[StreamRuns].tree);
}

void PlaneDecoder::ReadSegments() {
  VornReadTypeStream(s_[StreamBlockTypes], r_);
  VornReadTypeStream(s_[StreamSubBlockTypes], r_);
  read_colours_(s_[StreamColours], r_, colours_);
  VornReadPatternStream(s_[StreamPatterns], r_);
  VornReadOffsetStream(s_[StreamOffsetX], r_, offset_codes_[0]);
  VornReadOffsetStream(s_[StreamOffsetY], r_, offset_codes_[1]);
  // The two offset streams are always taken in step.
  s_[StreamOffsetX].position = s_[StreamOffsetY].position;
  VornReadDcStream(s_[StreamIntraDc], r_);
  VornReadDcStream(s_[StreamInterDc], r_);
  VornReadRunStream(s_[StreamRuns], r_);
}

uint64_t PlaneDecoder::Run() {
  *p_.unchanged = 0;
  r_ = VornOpenPlaneReader(p_.data, p_.data_bytes, p_.start, p_.limit);
  if (!SetUpStreams()) return p_.start;
  read_colours_ = (p_.flags & VornOldLumaLayout) ? VornReadColourStreamOld : VornReadColourStream;
  has_mask_ = p_.mask && p_.mask_step;
  step_ = has_mask_ ? p_.mask_step : 0;
  mask_row_ = p_.mask;
  ReadTrees();
  if (p_.height < 8) return r_.next_word();
  last_source_ = uint64_t(p_.height - 8) * p_.pitch + p_.width - 8;

  for (y_ = 0; y_ + 8 <= p_.height; y_ += 8) {
    ReadSegments();
    DecodeRow();
    if (has_mask_ && p_.mask_pitch && (step_ != 1 || (y_ & 8))) mask_row_ += p_.mask_pitch;
  }
  *p_.unchanged = unchanged_;
  return r_.next_word();
}

// The walk along one block row. Kept and moved blocks, the commonest, read no bits: they are
// handled here with the row's state in locals, which the pixel stores cannot disturb; the
// other blocks go through DecodeBlock with the state handed over and taken back.
void PlaneDecoder::DecodeRow() {
  VornSymbolStream& types = s_[StreamBlockTypes];
  VornSymbolStream& dys = s_[StreamOffsetY];
  VornSymbolStream& dxs = s_[StreamOffsetX];
  const ptrdiff_t pitch = pitch_;
  const uint64_t row = uint64_t(y_) * p_.pitch;
  uint8_t* const destination = p_.destination + row;
  const uint8_t* const reference = p_.reference;
  const uint64_t last_source = last_source_;
  uint8_t* const mask_row = mask_row_;
  const bool has_mask = has_mask_;
  const uint32_t step = step_;
  const uint32_t width = p_.width;
  const uint8_t* const type_bytes = types.bytes;
  const uint32_t type_end = types.end;
  uint32_t type_at = types.position;
  uint32_t x = 0, k = 0, unchanged = unchanged_, serial = serial_;
  // Only blocks that go through DecodeBlock read bits.
  bool at_limit = r_.at_limit();
  while (x < width) {
    ++serial;
    if (at_limit || type_at >= type_end) {
      x += 8;
      k += step;
      continue;
    }
    const uint8_t type = type_bytes[type_at++];
    if (type == BlockKeep) {
      // Keep blocks read nothing, so a run of them is copied at once.
      const uint32_t n = 1 + KeptRun(type_bytes + type_at, std::min((width - x) / 8 - 1, type_end - type_at));
      type_at += n - 1;
      uint8_t* dst = destination + x;
      const uint8_t* src = reference + row + x;
      if (dst != src) CopyRows(dst, src, pitch, 8 * size_t(n));
      if (has_mask) {
        unchanged += UnmarkedBlocks(mask_row, k, n, step);
      } else {
        unchanged += n;
      }
      x += 8 * n;
      k += step * n;
      continue;
    }
    if (type == BlockMove) {
      if (has_mask) MarkByte(mask_row + k / 2);
      const int32_t dy = int8_t(dys.take(serial));
      const int32_t dx = int8_t(dxs.take(serial));
      const int64_t source = int64_t(row + x) + int64_t(dy) * pitch + dx;
      // An address test only: a source that leaves the plane sideways wraps into the next row.
      if (source >= 0 && uint64_t(source) <= last_source) VornCopyBlock8(destination + x, reference + source, pitch);
      x += 8;
      k += step;
      continue;
    }
    uint32_t moved = 8;
    // A type above 9 is skipped: nothing drawn, nothing read, nothing marked.
    if (type <= BlockLiteral) {
      offset_ = row + x;
      k_ = k;
      serial_ = serial;
      moved = DecodeBlock(type, width - x);
      at_limit = r_.at_limit();
    }
    x += moved;
    k += step * (moved / 8);
  }
  types.position = type_at;
  serial_ = serial;
  unchanged_ = unchanged;
}

const uint8_t* PlaneDecoder::Source() {
  int32_t dy = int8_t(Take(StreamOffsetY));
  int32_t dx = int8_t(Take(StreamOffsetX));
  int64_t source = int64_t(offset_) + int64_t(dy) * pitch_ + dx;
  // An address test only: a source that leaves the plane sideways wraps into the next row.
  if (source < 0 || uint64_t(source) > last_source_) return nullptr;
  return p_.reference + source;
}

void PlaneDecoder::ScanRuns(uint8_t* pixels) {
  const uint8_t* pattern = VornScanPatterns[r_.bits.get(4)].data();
  uint32_t left = 64, at = 0;
  while (left > 1) {
    uint32_t run = uint32_t(Take(StreamRuns)) + 1;
    if (run > left) return;  // the pixels not reached keep what the scratch block held
    left -= run;
    if (r_.bits.get1()) {
      uint8_t c = Take(StreamColours);
      for (uint32_t i = 0; i < run; ++i) pixels[pattern[at + i]] = c;
    } else {
      for (uint32_t i = 0; i < run; ++i) pixels[pattern[at + i]] = Take(StreamColours);
    }
    at += run;
  }
  if (left == 1) pixels[pattern[63]] = Take(StreamColours);
}

uint32_t PlaneDecoder::DecodeBlock(uint8_t type, uint32_t remaining) {
  uint8_t* dst = Destination();
  switch (type) {
    case BlockHalfRes: return HalfRes(remaining);
    case BlockScanRuns:
      Mark(k_);
      ScanRuns(scratch_);
      VornPutBlock8(dst, pitch_, scratch_);
      return 8;
    case BlockMoveResidue: {
      Mark(k_);
      if (const uint8_t* src = Source()) VornAddResidue(dst, pitch_, r_.bits, r_.bits.get(7), src, pitch_);
      return 8;
    }
    case BlockIntraTransform: {
      Mark(k_);
      coefficients_[0] = int16_t(s_[StreamIntraDc].take_word(serial_));
      VornReadDctCoefficients(coefficients_, r_.bits);
      VornIdctPut(idct_, dst, pitch_, coefficients_, VornIntraDequant[r_.bits.get(4)].data());
      return 8;
    }
    case BlockSolid:
      VornFillBlock(dst, pitch_, Take(StreamColours), 8);
      Mark(k_);
      return 8;
    case BlockMoveTransform: {
      Mark(k_);
      if (const uint8_t* src = Source()) {
        coefficients_[0] = int16_t(s_[StreamInterDc].take_word(serial_));
        VornReadDctCoefficients(coefficients_, r_.bits);
        VornIdctAdd(idct_, dst, pitch_, coefficients_, r_.bits.get(4), src, pitch_);
      }
      return 8;
    }
    case BlockTwoColour: {
      uint64_t first = Replicate8(Take(StreamColours));
      uint64_t second = Replicate8(Take(StreamColours));
      Mark(k_);
      for (int r = 0; r < 8; ++r) StoreRow8(dst + r * pitch_, TwoColourRow(Take(StreamPatterns), first, second));
      return 8;
    }
    default: {  // BlockLiteral
      Mark(k_);
      TakeColours64(dst, pitch_);
      return 8;
    }
  }
}

uint32_t PlaneDecoder::HalfRes(uint32_t remaining) {
  if (remaining < 16) return 8;
  if (y_ & 8) {  // the lower half of the area the row above drew
    MarkArea();
    return 16;
  }
  VornSymbolStream& sub = s_[StreamSubBlockTypes];
  if (!sub.has_values()) {
    MarkArea();
    return 16;
  }
  uint8_t type = sub.bytes[sub.position++];
  bool draws = type == BlockScanRuns || type == BlockIntraTransform || type == BlockSolid || type == BlockTwoColour ||
               type == BlockLiteral;
  if (!draws) {
    MarkArea();
    return 16;
  }
  if (p_.height - y_ < 16) return 8;
  uint8_t* dst = Destination();
  switch (type) {
    case BlockScanRuns:
      ScanRuns(scratch_);
      VornPutBlockDoubled(dst, pitch_, scratch_);
      break;
    case BlockIntraTransform:
      coefficients_[0] = int16_t(s_[StreamIntraDc].take_word(serial_));
      VornReadDctCoefficients(coefficients_, r_.bits);
      VornIdctPutScaled(idct_, dst, pitch_, coefficients_, VornIntraDequant[r_.bits.get(4)].data());
      break;
    case BlockSolid: VornFillBlock(dst, pitch_, Take(StreamColours), 16); break;
    case BlockTwoColour: {
      uint64_t first = Replicate8(Take(StreamColours));
      uint64_t second = Replicate8(Take(StreamColours));
      for (int r = 0; r < 8; ++r) {
        uint8_t pattern = Take(StreamPatterns);
        TwoColourRowDouble(dst + 2 * r * pitch_, pattern, first, second);
        TwoColourRowDouble(dst + (2 * r + 1) * pitch_, pattern, first, second);
      }
      break;
    }
    default: {  // BlockLiteral
      uint8_t pixels[64];
      TakeColours64(pixels, 8);
      VornPutBlockDoubled(dst, pitch_, pixels);
      break;
    }
  }
  MarkArea();
  return 16;
}

// Reads a word of the video data; bytes past its end read as zero.
uint32_t LoadWord(const uint8_t* data, uint64_t bytes, uint64_t at) {
  uint8_t word[4] = {0, 0, 0, 0};
  for (uint64_t i = 0; i < 4; ++i)
    if (at + i < bytes) word[i] = data[at + i];
  return load_le32(word);
}

// Each thread's stream buffers, kept between calls so that a frame allocates nothing.
struct StreamScratch {
  void* block = nullptr;
  size_t bytes = 0;
  ~StreamScratch() { AlignedFree(block); }
  uint8_t* Get(size_t n) {
    if (n > bytes) {
      AlignedFree(block);
      block = AlignedAlloc(n);
      bytes = block ? n : 0;
    }
    return static_cast<uint8_t*>(block);
  }
};
thread_local StreamScratch t_scratch;

}  // namespace

uint64_t VornDecodePlane(const VornPlaneParams& params) {
  VornPlaneParams p = params;
  p.width &= ~7u;
  p.height &= ~7u;
  if (p.pitch < p.width) {
    *p.unchanged = 0;
    return p.start;
  }
  PlaneDecoder decoder(p);
  return decoder.Run();
}

namespace {

// The unchanged count of a frame before any of its planes has been decoded.
constexpr uint32_t kNothingDecoded = 0xFFFFFFFFu;

// The percentage of the frame's `total` 8x8 luma blocks that changed, in unsigned 32-bit
// arithmetic. When no plane was decoded (`unchanged` is still kNothingDecoded) the difference
// wraps to total + 1, so the result is (total + 1) * 100 / total: 100 or more, which callers
// take as "everything changed".
uint32_t ChangedPercent(uint32_t total, uint32_t unchanged) { return uint32_t((total - unchanged) * 100u) / total; }

// Carves the calling thread's scratch block into the nine stream buffers, each at least what
// a plane `luma_width` wide needs and 32-byte aligned; false when the block cannot be had.
bool CarveStreamBuffers(uint32_t luma_width, const VornStreamCapacities& capacities, VornStreamBuffers* buffers) {
  VornStreamCapacities needed = VornComputeStreamCapacities(luma_width);
  size_t block_bytes = 0;
  for (uint32_t i = 0; i < kVornStreamKinds; ++i) {
    buffers->bytes[i] = std::max(capacities.bytes[i], needed.bytes[i]);
    block_bytes += (size_t(buffers->bytes[i]) + 31) / 32 * 32;
  }
  uint8_t* block = t_scratch.Get(block_bytes);
  if (!block) return false;
  for (uint32_t i = 0; i < kVornStreamKinds; ++i) {
    buffers->buffer[i] = block;
    block += (size_t(buffers->bytes[i]) + 31) / 32 * 32;
  }
  return true;
}

// What every plane of one VornDecodeVideo call shares: the sets it writes and reads, the
// frame's data, the mask and the stream buffers.
struct FrameVideo {
  const VornFramePlanes& planes;
  uint32_t dst_set, ref_set;
  const uint8_t* video;
  uint64_t data_bytes;
  uint64_t limit;  // the data limit, the frame's end plus 4, from `video`
  uint8_t* mask;
  uint32_t mask_pitch;
  const VornStreamBuffers& buffers;
  uint32_t flags;

  // The parameters of one plane of the destination set, decoded from `start` with mask step
  // `step`; false when the plane has no buffers.
  bool PlaneParams(VornPlaneIndex index, uint32_t width, uint32_t height, uint64_t start, uint32_t step,
                   uint32_t* unchanged, VornPlaneParams* p) const {
    const VornPlaneSlot& d = planes.sets[dst_set][index];
    const VornPlaneSlot& r = planes.sets[ref_set][index];
    if (!d.pixels || !r.pixels) return false;
    p->destination = d.pixels;
    p->reference = r.pixels;
    p->width = width;
    p->height = height;
    p->pitch = d.pitch;
    p->data = video;
    p->data_bytes = data_bytes;
    p->start = start;
    p->limit = limit;
    p->mask = mask;
    p->mask_pitch = mask ? mask_pitch : 0;
    p->mask_step = mask ? step : 0;
    p->streams = buffers;
    p->flags = flags;
    p->unchanged = unchanged;
    return true;
  }

  // Decodes one plane; `*end` receives where the data after it starts and `*unchanged` its
  // count of unchanged blocks. False when the plane has no buffers.
  bool Decode(VornPlaneIndex index, uint32_t width, uint32_t height, uint64_t start, uint32_t step, uint64_t* end,
              uint32_t* unchanged) const {
    VornPlaneParams p;
    if (!PlaneParams(index, width, height, start, step, unchanged, &p)) return false;
    *end = VornDecodePlane(p);
    return true;
  }
};

}  // namespace

uint32_t VornDecodeVideo(VornFramePlanes* planes, uint8_t* mask, uint32_t mask_pitch, const uint8_t* video,
                         uint32_t key_frame, const uint8_t* frame_end, const VornStreamCapacities& capacities,
                         uint32_t flags, uint32_t header_flags) {
  (void)key_frame;
  if (!planes) return 0;
  // The transforms choose their routines from the feature word.
  CpuFeaturesSetUp();

  // Destination and reference sets.
  uint32_t current = planes->current & 1, other = 1 - current;
  uint32_t dst_set = current, ref_set = current;
  if (planes->set_count > 1 && planes->sets[other][VornPlaneLuma].pixels) {
    dst_set = other;
    if (!(flags & VornVideoKeepSet)) planes->current = other;
  }

  uint32_t total = planes->luma_width * planes->luma_height / 64;
  if (total == 0) return 0;  // a movie without pixels: nothing to decode, nothing to divide by

  VornStreamBuffers buffers;
  if (!CarveStreamBuffers(planes->luma_width, capacities, &buffers)) return ChangedPercent(total, kNothingDecoded);

  uint64_t data_bytes = video && frame_end > video ? uint64_t(frame_end - video) : 0;
  const FrameVideo frame{*planes,        dst_set, ref_set,    video,   data_bytes,
                         data_bytes + 4, mask,    mask_pitch, buffers, flags};
  const uint64_t limit = frame.limit;
  uint32_t unchanged = kNothingDecoded;
  uint32_t count;
  uint64_t end;

  uint64_t at = 0;
  if (header_flags & VornHeaderAlpha) {
    if ((flags & VornOpenDecodeAlpha) &&
        frame.Decode(VornPlaneAlpha, planes->luma_width, planes->luma_height, at + 4, 1, &end, &count))
      unchanged = count;
    at += LoadWord(video, data_bytes, at);
  }

  uint64_t chroma = ~uint64_t(0);
  if (at < limit) {
    bool old = flags & VornOldLumaLayout;
    uint64_t size_word = at;
    if (!old) at += 4;
    uint64_t luma_end = at;
    if (!(flags & VornVideoSkipLuma) &&
        frame.Decode(VornPlaneLuma, planes->luma_width, planes->luma_height, at, 1, &luma_end, &count))
      unchanged = std::min(unchanged, count);
    chroma = old ? luma_end : size_word + LoadWord(video, data_bytes, size_word);
  }

  // The chroma planes are a quarter of the luma area each: their unchanged counts are scaled
  // up, but never beyond the luma blocks, which would turn the percentage negative.
  auto add_chroma = [&](uint32_t n) {
    unchanged = uint32_t(std::min<uint64_t>(unchanged, std::min<uint64_t>(4ull * n, total)));
  };
  if (!((flags | header_flags) & VornOpenGrayOnly) && chroma < limit &&
      frame.Decode(VornPlaneCr, planes->chroma_width, planes->chroma_height, chroma, 2, &end, &count)) {
    add_chroma(count);
    if (end < limit && frame.Decode(VornPlaneCb, planes->chroma_width, planes->chroma_height, end, 2, &end, &count))
      add_chroma(count);
  }
  return ChangedPercent(total, unchanged);
}

bool VornVideoFlagsForPart(uint32_t movie_flags, uint32_t part, uint32_t* flags) {
  uint32_t f = movie_flags | VornVideoKeepSet;
  if (movie_flags & VornOldLumaLayout) {
    *flags = f;
    return (part & VornFramePartRest) != 0;
  }
  if (!(part & VornFramePartLuma)) f |= VornVideoSkipLuma;
  if (!(part & VornFramePartRest)) f = (f & ~VornOpenDecodeAlpha) | VornOpenGrayOnly;
  *flags = f;
  return true;
}

void VornSwitchPlaneSet(VornFramePlanes* planes) {
  uint32_t other = 1 - (planes->current & 1);
  if (planes->set_count > 1 && planes->sets[other][VornPlaneLuma].pixels) planes->current = other;
}
