#include "media/input/rla_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/checked_size.h"

namespace {

// Header fields, big-endian.
constexpr size_t kActiveLeft = 8, kActiveRight = 10, kActiveBottom = 12, kActiveTop = 14;
constexpr size_t kColourChannels = 20, kMatteChannels = 22, kRevision = 26;
constexpr size_t kChannelText = 400;
constexpr size_t kColourBits = 658, kMatteBits = 662;

constexpr uint32_t kFileBuffer = 4096;
// The files store red, green and blue; the 32-bit pixels hold blue in byte 0, green in 1,
// red in 2 and the matte in 3.
constexpr uint32_t kColourByte[3] = {2, 1, 0};
constexpr uint32_t kMatteByte = 3;

int32_t SignedField(const uint8_t* header, size_t at) { return int16_t(load_be16(header + at)); }
uint32_t Field(const uint8_t* header, size_t at) { return load_be16(header + at); }

// The letter bits named in the channel text: the letters after its first '(' up to the ')'
// that closes the list, never past the text's 64 bytes or its terminating zero.
uint32_t ChannelFlags(const uint8_t* text) {
  const uint8_t* end = text + kRLAChannelTextBytes;
  const uint8_t* p = std::find(text, end, uint8_t('('));
  if (p == end || std::find(text, p, uint8_t(0)) != p) return 0;
  uint32_t flags = 0;
  for (++p; p < end && *p != 0 && *p != ')'; ++p) {
    const char* at = std::strchr(kRLAChannelLetters, *p);
    if (at) flags |= 1u << (at - kRLAChannelLetters);
  }
  return flags;
}

uint32_t PanelCount(uint32_t flags) {
  const bool depth = flags & kRLADepth, texture = flags & kRLATexture;
  if ((flags & kRLANormal) || (depth && texture)) return 4;
  if (texture) return 3;
  if (depth) return 2;
  return 1;
}

// Maps v onto a byte over the range a (0) to b (255), in either direction; NaN gives 0.
uint8_t RangeByte(float v, double a, double b) {
  if (std::isnan(v)) return 0;
  const bool rising = b > a;
  if (rising ? v <= a : v >= a) return 0;
  if (rising ? v >= b : v <= b) return 255;
  const double scaled = std::fabs(double(v) - a) * 255.0 / std::fabs(b - a) + 0.5;
  return uint8_t(std::min(255.0, std::nearbyint(scaled)));
}

float FloatAt(const uint8_t* p) { return std::bit_cast<float>(load_be32(p)); }

// One row of the data block, decoded plane after plane. Every plane is a 16-bit byte count
// and run-length packets; a plane ends after the row's pixels or its bytes, whichever comes
// first, and the next one starts after its bytes.
class RowDecoder {
 public:
  RowDecoder(const uint8_t* block, size_t size, uint32_t width) : cursor_(block, size), width_(width) {}

  bool Start(uint32_t offset) { return cursor_.seek(offset); }

  // Writes the plane's bytes `stride` apart from `out` (null: passes over them). False when
  // the plane does not lie whole inside the block: what lies inside has been decoded, and
  // the row goes no further.
  bool Plane(uint8_t* out, uint32_t stride) {
    uint16_t count;
    if (!cursor_.be16(&count)) return false;
    const size_t bytes = std::min<size_t>(count, cursor_.remaining());
    if (out) Unpack(cursor_.here(), bytes, out, stride);
    return cursor_.skip(count);
  }

 private:
  void Unpack(const uint8_t* p, size_t bytes, uint8_t* out, uint32_t stride) const {
    const uint8_t* end = p + bytes;
    uint32_t x = 0;
    while (x < width_ && p < end) {
      const int32_t n = int8_t(*p++);
      if (n < 0) {
        const uint32_t take = uint32_t(std::min<size_t>({size_t(-n), size_t(end - p), size_t(width_ - x)}));
        for (uint32_t i = 0; i < take; ++i) out[size_t(x + i) * stride] = p[i];
        p += take;
        x += take;
      } else {
        if (p == end) break;
        const uint8_t value = *p++;
        const uint32_t take = std::min<uint32_t>(uint32_t(n) + 1, width_ - x);
        for (uint32_t i = 0; i < take; ++i) out[size_t(x + i) * stride] = value;
        x += take;
      }
    }
  }

  ByteCursor cursor_;
  uint32_t width_;
};

// Decodes one row into `row` (strip width pixels, cleared by the caller); `scratch` holds
// 8 bytes per pixel for the planes of the extra channels.
void DecodeRow(const RLAReader* r, RowDecoder& decoder, uint8_t* row, uint8_t* scratch) {
  const uint32_t w = r->width;
  auto panel = [&](uint32_t n, uint32_t x, uint32_t byte) -> uint8_t& { return row[(size_t(n) * w + x) * 4 + byte]; };
  for (uint32_t c = 0; c < 3; ++c)
    if (!decoder.Plane(row + kColourByte[c], 4)) return;
  for (uint32_t m = 0; m < r->matte_channels; ++m)
    if (!decoder.Plane(m == 0 ? row + kMatteByte : nullptr, 4)) return;
  const bool depth = r->channel_flags & kRLADepth;
  for (uint32_t bit = 0; bit < kRLAChannelCount; ++bit) {
    const uint32_t flag = 1u << bit;
    if (!(r->channel_flags & flag)) continue;
    const uint32_t planes = kRLAChannelPlanes[bit];
    const bool kept = flag == kRLADepth || flag == kRLATexture || flag == kRLANormal;
    if (kept) std::memset(scratch, 0, size_t(w) * planes);
    for (uint32_t p = 0; p < planes; ++p)
      if (!decoder.Plane(kept ? scratch + p : nullptr, planes)) return;
    for (uint32_t x = 0; kept && x < w; ++x) {
      const uint8_t* v = scratch + size_t(x) * planes;
      if (flag == kRLADepth) {
        panel(1, x, 3) = RangeByte(FloatAt(v), 0.0, -1000.0);
      } else if (flag == kRLATexture) {
        panel(depth ? 3 : 2, x, 3) = RangeByte(FloatAt(v), 0.0, 1.0);
        panel(depth ? 2 : 1, x, 3) = RangeByte(FloatAt(v + 4), 0.0, 1.0);
      } else {
        const uint32_t normal = load_be32(v);
        panel(1, x, 0) = uint8_t(normal >> 24);
        panel(2, x, 0) = uint8_t(normal >> 14);
        panel(3, x, 0) = uint8_t(normal >> 4);
      }
    }
  }
}

}  // namespace

namespace {

// The header's picture, when this reader takes it.
struct RLAHeaderFacts {
  uint32_t width, height;
  bool bottom_up;
  uint32_t matte_channels, channel_flags;
};

bool TakeHeader(const uint8_t* header, RLAHeaderFacts* facts) {
  const int32_t bottom = SignedField(header, kActiveBottom), top = SignedField(header, kActiveTop);
  facts->width = uint32_t(std::abs(SignedField(header, kActiveRight) - SignedField(header, kActiveLeft))) + 1;
  facts->height = uint32_t(std::abs(bottom - top)) + 1;
  facts->bottom_up = bottom < top;
  facts->matte_channels = Field(header, kMatteChannels);
  facts->channel_flags = ChannelFlags(header + kChannelText);
  const uint32_t revision = Field(header, kRevision);
  return facts->width <= kRLAMaxSide && facts->height <= kRLAMaxSide && Field(header, kColourChannels) == 3 &&
         Field(header, kColourBits) == 8 && Field(header, kMatteBits) == 8 &&
         (revision == 0xFFFE || revision == 0xFFFD);
}

// Reads the scanline table into `offsets` and makes it relative to the data start, top row
// first; false when the table is short or a row's data would start outside the data or
// leave no room for a plane's byte count.
bool TakeOffsets(QELFile* file, const RLAHeaderFacts& facts, uint64_t data_start, uint64_t file_size,
                 uint32_t* offsets) {
  const uint64_t table = 4ull * facts.height;
  if (QELFileGetLong(file, offsets, table) != table) return false;
  for (uint32_t y = 0; y < facts.height; ++y) {
    const uint32_t offset = load_be32(&offsets[y]);
    if (offset < data_start || offset + 2ull > file_size) return false;
    offsets[y] = uint32_t(offset - data_start);
  }
  if (facts.bottom_up) std::reverse(offsets, offsets + facts.height);
  return true;
}

}  // namespace

RLAReader* RLAOpen(const char* name) {
  QELFile* file = QELFileOpen(int32_t(kFileBuffer), name, kQELFileModeRead);
  if (!file) return nullptr;
  uint8_t header[kRLAHeaderBytes];
  RLAHeaderFacts facts;
  const uint64_t file_size = QELFileSize(file);
  RLAReader* r = nullptr;
  if (file_size != kQELFileSizeUnknown && QELFileGetLong(file, header, sizeof header) == sizeof header &&
      TakeHeader(header, &facts)) {
    const uint64_t data_start = kRLAHeaderBytes + 4ull * facts.height;
    r = static_cast<RLAReader*>(AlignedAlloc(sizeof(RLAReader) + 4ull * facts.height));
    if (r) {
      std::memset(r, 0, sizeof *r);
      r->scanline_offsets = reinterpret_cast<uint32_t*>(r + 1);
      if (file_size < data_start + 2 || !TakeOffsets(file, facts, data_start, file_size, r->scanline_offsets)) {
        AlignedFree(r);
        r = nullptr;
      } else {
        r->width = facts.width;
        r->height = facts.height;
        r->strip_width = facts.width * PanelCount(facts.channel_flags);
        r->channel_flags = facts.channel_flags;
        r->matte_channels = facts.matte_channels;
        r->has_matte = facts.matte_channels != 0;
        r->file = file;
        r->file_size = file_size;
        r->data_start = uint32_t(data_start);
        r->data_size = file_size - data_start;
      }
    }
  }
  if (!r) QELFileClose(file);
  return r;
}

bool RLARead(uint8_t* buffer, int32_t pitch, RLAReader* r) {
  const size_t scratch_bytes = size_t(r->width) * 8;
  uint64_t total;
  if (!checked_add(r->data_size, scratch_bytes, &total) || total > kMaxBlockBytes) return false;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(size_t(total)));
  if (!block) return false;
  uint8_t* scratch = block + r->data_size;
  QELFileSetPos(r->file, r->data_start);
  // A file that has shrunk since it was opened is decoded as far as its bytes still reach.
  const uint64_t got = QELFileGetLong(r->file, block, r->data_size);
  for (uint32_t y = 0; y < r->height; ++y) {
    uint8_t* row = buffer + ptrdiff_t(y) * pitch;
    std::memset(row, 0, size_t(r->strip_width) * 4);
    RowDecoder decoder(block, size_t(got), r->width);
    if (decoder.Start(r->scanline_offsets[y])) DecodeRow(r, decoder, row, scratch);
  }
  AlignedFree(block);
  return true;
}

void RLAClose(RLAReader* r) {
  if (!r) return;
  QELFileClose(r->file);
  std::memset(r, 0, sizeof *r);
  AlignedFree(r);
}
