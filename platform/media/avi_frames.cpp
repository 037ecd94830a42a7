// Frames of a video stream as bottom-up bitmaps: uncompressed rows of every depth (bit
// fields converted), RLE8, RLE4 and Video 1 frames drawn from their last key frame, palette
// changes applied in stream order.
#include <algorithm>
#include <cstring>

#include "platform/media/avi_internal.h"
#include "platform/media/dib_rle.h"
#include "platform/media/pixel_fields.h"
#include "platform/media/video1.h"
#include "util/byte_order.h"

namespace avi {

namespace {

// Values of the format's compression field; any other value is accepted only as Video 1.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
// Bounds both sides so the pitch arithmetic done in 32 bits stays small: 32768 pixels at 32 bits
// is 1,048,576 bits.
constexpr uint32_t kMaxSide = 32768;

struct Bitmap {
  uint32_t width = 0, height = 0, bits = 0, compression = 0;
  bool top_down = false;
  uint32_t masks[3] = {};
  uint8_t palette[1024] = {};  // the format's colour table, blue, green, red, 0
};

// Fills b from a bitmap format block and returns whether the depth and compression pair is one
// this file can draw; run-length and Video 1 frames must be bottom-up.
bool ParseBitmap(const std::vector<uint8_t>& f, Bitmap* b) {
  if (f.size() < 40) return false;
  const uint32_t header = load_le32(&f[0]);
  if (header < 40 || header > f.size()) return false;
  const auto w = int32_t(load_le32(&f[4])), h = int32_t(load_le32(&f[8]));
  // INT32_MIN is rejected because its negation does not fit in int32_t.
  if (w <= 0 || h == 0 || h == INT32_MIN) return false;
  b->width = uint32_t(w);
  b->top_down = h < 0;
  b->height = uint32_t(h < 0 ? -h : h);
  if (b->width > kMaxSide || b->height > kMaxSide) return false;
  b->bits = load_le16(&f[14]);
  b->compression = load_le32(&f[16]);
  size_t table = header;
  if (b->compression == kBitFields) {
    if (f.size() < size_t(header) + 12 && header < 52) return false;
    // Masks sit at offset 40 inside a header of 52 bytes or more; otherwise they follow the
    // 40-byte header and push the colour table 12 bytes later.
    const size_t at = header >= 52 ? 40 : header;
    for (int i = 0; i < 3; ++i) b->masks[i] = load_le32(&f[at + 4 * size_t(i)]);
    if (header < 52) table += 12;
  }
  if (b->bits <= 8) {
    const uint32_t max = 1u << b->bits;
    uint32_t used = load_le32(&f[32]);
    // A zero or oversized used-count means a full table, for example 16 entries at 4 bits.
    if (used == 0 || used > max) used = max;
    // Only the entries the format holds; the rest stay black.
    const size_t n = table < f.size() ? std::min<size_t>(used, (f.size() - table) / 4) : 0;
    if (n) std::memcpy(b->palette, &f[table], n * 4);
    // The fourth byte of every entry is forced to 0, whatever the stream stored.
    for (size_t i = 0; i < 256; ++i) b->palette[4 * i + 3] = 0;
  }
  switch (b->compression) {
    case kRgb:
      return b->bits == 1 || b->bits == 2 || b->bits == 4 || b->bits == 8 || b->bits == 16 || b->bits == 24 ||
             b->bits == 32;
    case kBitFields: return b->bits == 16 || b->bits == 32;
    case kRle8: return b->bits == 8 && !b->top_down;
    case kRle4: return b->bits == 4 && !b->top_down;
    default: return media::IsVideo1Compression(b->compression) && (b->bits == 8 || b->bits == 16) && !b->top_down;
  }
}

bool Is555(const Bitmap& b) { return b.masks[0] == 0x7C00 && b.masks[1] == 0x3E0 && b.masks[2] == 0x1F; }

// Frames drawn over the frame before them, from their last key frame.
bool DrawnOverKeyFrames(const Bitmap& b) {
  return b.compression == kRle8 || b.compression == kRle4 || media::IsVideo1Compression(b.compression);
}

// Depths of 8 or less are unpacked to one index per byte; 16-bit fields other than 5-5-5 and
// 32-bit bit fields are converted to 24-bit BGR.
uint32_t OutputBits(const Bitmap& b) {
  if (b.bits <= 8) return 8;
  if (b.bits == 16) return b.compression == kRgb || Is555(b) || media::IsVideo1Compression(b.compression) ? 16 : 24;
  if (b.bits == 32 && b.compression == kBitFields) return 24;
  return b.bits;
}

}  // namespace

}  // namespace avi

class avi::AviGetFrame {
 public:
  std::shared_ptr<ReadFile> file;
  size_t index = 0;
  Bitmap format;
  uint32_t out_bits = 0, out_pitch = 0;
  // Returned to callers as the frame; it stays valid until the next Get or close.
  std::vector<uint8_t> dib;  // header, colour table, rows
  // Frames drawn over their key frame: palette indices of run-length frames, a pixel per byte;
  // Video 1 frames in the output's rows. Bottom-up.
  std::vector<uint8_t> canvas;
  // Bytes per canvas row: the output pitch for Video 1, the plain width for run-length frames.
  size_t canvas_pitch = 0;
  // -1 means the canvas holds no frame yet.
  int64_t canvas_frame = -1;  // the frame the canvas shows
  std::vector<uint8_t> chunk;

  const ReadStream& stream() const { return file->streams[index]; }
  // Pixel rows follow the 40-byte header and, only for 8-bit output, the 1024-byte colour table.
  uint8_t* rows() { return dib.data() + 40 + (out_bits == 8 ? 1024 : 0); }
  bool ReadChunk(const SampleChunk& c) {
    chunk.resize(c.size);
    return file->source->ReadAt(c.offset, chunk.data(), chunk.size());
  }
  void ApplyPalette(uint64_t frame);
  bool DrawUncompressed(const SampleChunk& c);
  bool DrawOverKeyFrame(uint64_t frame);
  const uint8_t* Get(int32_t position);
};

namespace avi {

// Rebuilds the output table from the format's palette, then replays each change up to and
// including this frame, so seeking backwards also restores older colours.
void AviGetFrame::ApplyPalette(uint64_t frame) {
  uint8_t* table = dib.data() + 40;
  std::memcpy(table, format.palette, 1024);
  for (const PaletteChange& pc : stream().palette_changes) {
    // Stops at the first later change, so changes must be listed in frame order.
    if (pc.frame > frame) break;
    SampleChunk c{pc.offset, pc.size, true, 0};
    if (!ReadChunk(c) || chunk.size() < 4) continue;
    const uint32_t first = chunk[0];
    // A count byte of 0 means 256 entries; with first 250 and count 10, only entries 250 to 255
    // are written.
    const uint32_t count = chunk[1] == 0 ? 256 : chunk[1];
    // Entries past the end of the chunk are skipped, leaving earlier colours in place.
    for (uint32_t i = 0; i < count && first + i < 256 && 4 + 4 * size_t(i) + 4 <= chunk.size(); ++i) {
      const uint8_t* e = &chunk[4 + 4 * size_t(i)];  // red, green, blue, flags
      uint8_t* t = table + 4 * (first + i);
      // Stream entries are red, green, blue; the table stores blue, green, red.
      t[0] = e[2];
      t[1] = e[1];
      t[2] = e[0];
      t[3] = 0;
    }
  }
}

bool AviGetFrame::DrawUncompressed(const SampleChunk& c) {
  const Bitmap& b = format;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits give 72 bits, rounded up to 96, so 12 bytes.
  const uint64_t stride = ((uint64_t(b.width) * b.bits + 31) / 32) * 4;
  if (c.size < stride * b.height) return false;
  // Rows stored as they are delivered are read straight into place.
  if (!b.top_down && b.bits >= 8 && OutputBits(b) == b.bits && stride == out_pitch)
    return file->source->ReadAt(c.offset, rows(), size_t(stride) * b.height);
  if (!ReadChunk(c)) return false;
  // Conversion happens only for bit-field formats, because uncompressed 16, 24 and 32-bit rows
  // keep their depth.
  const media::PixelFields fields = b.compression == kBitFields ? media::PixelFields::FromMasks(b.masks)
                                                                : media::PixelFields::FromMasks(0xFF0000, 0xFF00, 0xFF);
  for (uint32_t y = 0; y < b.height; ++y) {
    // Output rows are bottom-up, as stored unless the stream's rows run top-down.
    const uint8_t* src = chunk.data() + (b.top_down ? b.height - 1 - y : y) * stride;
    uint8_t* dst = rows() + size_t(y) * out_pitch;
    if (b.bits < 8) {
      const uint32_t per = 8 / b.bits, mask = (1u << b.bits) - 1;
      // Pixels are packed high bits first: at 4 bits, x = 2 shifts src[1] right by 4, and x = 3
      // takes its low nibble.
      for (uint32_t x = 0; x < b.width; ++x) dst[x] = uint8_t((src[x / per] >> (8 - b.bits * (x % per + 1))) & mask);
    } else if (OutputBits(b) == b.bits) {
      std::memcpy(dst, src, std::min<size_t>(size_t(stride), out_pitch));
    } else {
      for (uint32_t x = 0; x < b.width; ++x)
        fields.ToBgr(b.bits == 16 ? load_le16(src + 2 * x) : load_le32(src + 4 * x), dst + 3 * x);
    }
  }
  return true;
}

// Brings the canvas forward to frame, reusing it when it already shows this frame or an earlier
// one, then copies it into the output rows.
bool AviGetFrame::DrawOverKeyFrame(uint64_t frame) {
  const std::vector<SampleChunk>& chunks = stream().chunks;
  if (frame >= chunks.size()) return false;
  uint64_t from = frame;
  if (canvas_frame >= 0 && uint64_t(canvas_frame) <= frame) {
    // If the canvas already shows this frame, from exceeds frame and nothing is redrawn.
    from = uint64_t(canvas_frame) + 1;
  } else {
    while (from > 0 && !chunks[from].key) --from;
    std::fill(canvas.begin(), canvas.end(), uint8_t(0));
  }
  // A frame cut short keeps what it drew; the rest of the picture stays as it was.
  for (uint64_t n = from; n <= frame; ++n) {
    if (chunks[n].size && ReadChunk(chunks[n])) {
      if (media::IsVideo1Compression(format.compression)) {
        media::DrawVideo1(chunk.data(), chunk.size(), format.bits, format.width, format.height, canvas.data(),
                          canvas_pitch);
      } else {
        media::DrawDibRle(chunk.data(), chunk.size(), format.bits, format.width, format.height, canvas.data());
      }
    }
    // Recorded even when the chunk is empty or unreadable, so the next call continues after it.
    canvas_frame = int64_t(n);
  }
  for (uint32_t y = 0; y < format.height; ++y)
    std::memcpy(rows() + size_t(y) * out_pitch, canvas.data() + size_t(y) * canvas_pitch,
                std::min<size_t>(canvas_pitch, out_pitch));
  return true;
}

const uint8_t* AviGetFrame::Get(int32_t position) {
  const ReadStream& s = stream();
  // Positions are relative to the stream's start: start 5 and position 7 give frame 2.
  const int64_t frame = int64_t(position) - int64_t(s.info.start);
  if (frame < 0 || uint64_t(frame) >= s.chunks.size()) return nullptr;
  if (out_bits == 8) ApplyPalette(uint64_t(frame));
  bool ok;
  if (DrawnOverKeyFrames(format)) {
    ok = DrawOverKeyFrame(uint64_t(frame));
  } else {
    // An empty chunk repeats the frame before it.
    int64_t n = frame;
    while (n > 0 && s.chunks[size_t(n)].size == 0) --n;
    ok = DrawUncompressed(s.chunks[size_t(n)]);
  }
  return ok ? dib.data() : nullptr;
}

// Returns null for a non-video stream or an unsupported format; otherwise the caller owns the
// result and must release it with AVIStreamGetFrameClose.
AviGetFrame* AVIStreamGetFrameOpen(AviStream* stream) {
  if (!stream || !stream->file) return nullptr;
  const ReadStream& s = stream->file->streams[stream->index];
  Bitmap b;
  if (s.info.type != kStreamVideo || !ParseBitmap(s.format, &b)) return nullptr;
  auto* g = new AviGetFrame;
  g->file = stream->file;
  g->index = stream->index;
  g->format = b;
  g->out_bits = OutputBits(b);
  g->out_pitch = ((b.width * g->out_bits + 31) / 32) * 4;
  const size_t table = g->out_bits == 8 ? 1024 : 0;
  // Header, optional table and rows are zero-filled, so unwritten fields and pixels read as 0.
  g->dib.assign(40 + table + size_t(g->out_pitch) * b.height, 0);
  uint8_t* h = g->dib.data();
  store_le32(h, 40);
  store_le32(h + 4, b.width);
  store_le32(h + 8, b.height);
  store_le16(h + 12, 1);
  store_le16(h + 14, uint16_t(g->out_bits));
  store_le32(h + 20, uint32_t(g->out_pitch * b.height));
  // An 8-bit output always declares a full 256-entry table, which ApplyPalette rewrites on each
  // Get.
  store_le32(h + 32, g->out_bits == 8 ? 256 : 0);
  if (DrawnOverKeyFrames(b)) {
    g->canvas_pitch = media::IsVideo1Compression(b.compression) ? g->out_pitch : b.width;
    g->canvas.assign(g->canvas_pitch * b.height, 0);
  }
  return g;
}

const uint8_t* AVIStreamGetFrame(AviGetFrame* frames, int32_t position) {
  return frames ? frames->Get(position) : nullptr;
}

void AVIStreamGetFrameClose(AviGetFrame* frames) { delete frames; }

}  // namespace avi
