// Format blocks written for sources and read for renderers, every read within the block.
#include "platform/graph/format_blocks.h"

#include <algorithm>

#include "util/byte_order.h"

namespace dshow {

namespace {

// Grows the buffer by two bytes and writes the value into them little-endian, so each Put call
// appends at the current end and the order of calls is the order of the fields in the block.
void Put16(std::vector<uint8_t>* b, uint16_t v) {
  b->resize(b->size() + 2);
  store_le16(b->data() + b->size() - 2, v);
}
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  b->resize(b->size() + 4);
  store_le32(b->data() + b->size() - 4, v);
}

// Writes the 40-byte bitmap header, starting with its own size (40), so head plus header come to
// kVideoInfoBytes: 48 + 40 = 88.
void PutBitmap(std::vector<uint8_t>* b, const BitmapHeader& h) {
  Put32(b, 40);
  Put32(b, uint32_t(h.width));
  Put32(b, uint32_t(h.height));
  Put16(b, h.planes);
  Put16(b, h.bit_count);
  Put32(b, h.compression);
  Put32(b, h.size_image);
  Put32(b, uint32_t(h.x_pels_per_meter));
  Put32(b, uint32_t(h.y_pels_per_meter));
  Put32(b, h.colours_used);
  Put32(b, h.colours_important);
}

// Writes the 48-byte head shared by the video forms: two rectangles of four words, the two rates,
// then the 64-bit time per frame as low word then high word, e.g. 0x100000005 is written as 5 then
// 1.
void PutHead(std::vector<uint8_t>* b, const VideoInfo& v) {
  for (int32_t r : v.source) Put32(b, uint32_t(r));
  for (int32_t r : v.target) Put32(b, uint32_t(r));
  Put32(b, v.bit_rate);
  Put32(b, v.bit_error_rate);
  Put32(b, uint32_t(uint64_t(v.time_per_frame)));
  Put32(b, uint32_t(uint64_t(v.time_per_frame) >> 32));
}

// Reads an unsigned word and reinterprets it as signed, so a stored 0xFFFFFFFF comes back as -1
// (e.g. a top-down height).
bool Read32(ByteCursor& c, int32_t* v) {
  uint32_t u;
  if (!c.le32(&u)) return false;
  *v = int32_t(u);
  return true;
}

}  // namespace

std::vector<uint8_t> VideoInfoBlock(const VideoInfo& info, const std::vector<uint32_t>& colours) {
  std::vector<uint8_t> b;
  PutHead(&b, info);
  PutBitmap(&b, info.bitmap);
  for (uint32_t c : colours) Put32(&b, c);
  return b;
}

// The single length check up front covers every read below, which is why their results are not
// tested; bytes past the fixed part, such as a colour table, are not read.
bool ReadVideoInfo(const std::vector<uint8_t>& block, VideoInfo* info) {
  ByteCursor c(block.data(), block.size());
  if (c.remaining() < kVideoInfoBytes) return false;
  for (int32_t& r : info->source) Read32(c, &r);
  for (int32_t& r : info->target) Read32(c, &r);
  uint32_t low = 0, high = 0, header_size = 0;
  c.le32(&info->bit_rate);
  c.le32(&info->bit_error_rate);
  c.le32(&low);
  c.le32(&high);
  // Puts the two words written by PutHead back together, high word shifted up 32 bits.
  info->time_per_frame = ReferenceTime(uint64_t(high) << 32 | low);
  BitmapHeader& h = info->bitmap;
  // The stored header size is read only to step past it; it is not compared with 40.
  c.le32(&header_size);
  Read32(c, &h.width);
  Read32(c, &h.height);
  c.le16(&h.planes);
  c.le16(&h.bit_count);
  c.le32(&h.compression);
  c.le32(&h.size_image);
  Read32(c, &h.x_pels_per_meter);
  Read32(c, &h.y_pels_per_meter);
  c.le32(&h.colours_used);
  c.le32(&h.colours_important);
  return true;
}

std::vector<uint8_t> Mpeg1VideoInfoBlock(const VideoInfo& info, const std::vector<uint8_t>& sequence_header) {
  // No colour table is passed, so the start time code and length land right after the 88 fixed
  // bytes, at 88 and 92, and the header begins at kMpeg1VideoInfoBytes (96).
  std::vector<uint8_t> b = VideoInfoBlock(info);
  Put32(&b, 0);  // start time code
  Put32(&b, uint32_t(sequence_header.size()));
  b.insert(b.end(), sequence_header.begin(), sequence_header.end());
  return b;
}

std::vector<uint8_t> Mpeg2VideoInfoBlock(const VideoInfo& info, const std::vector<uint8_t>& sequence_header) {
  std::vector<uint8_t> b;
  PutHead(&b, info);
  // Words 2 and 3 are 1 and the others 0; with these 24 bytes the head and bitmap header reach
  // kVideoInfo2Bytes: 48 + 24 + 40 = 112.
  for (int i = 0; i < 6; ++i) Put32(&b, i == 2 || i == 3 ? 1 : 0);  // interlace .. reserved; aspect 1:1
  PutBitmap(&b, info.bitmap);
  Put32(&b, 0);  // start time code
  Put32(&b, uint32_t(sequence_header.size()));
  Put32(&b, 0);  // profile
  Put32(&b, 0);  // level
  Put32(&b, 0);  // flags
  b.insert(b.end(), sequence_header.begin(), sequence_header.end());
  return b;
}

bool MpegSequenceHeader(const Guid& format_type, const std::vector<uint8_t>& block, const uint8_t** header,
                        size_t* size) {
  size_t fixed;
  if (format_type == kFormatMpegVideo)
    fixed = kMpeg1VideoInfoBytes;
  else if (format_type == kFormatMpeg2Video)
    fixed = kMpeg2VideoInfoBytes;
  else
    return false;
  if (block.size() < fixed) return false;
  // The length word stands just before the sequence header (MPEG-1) or three words before.
  const size_t length_at = format_type == kFormatMpegVideo ? fixed - 4 : fixed - 16;
  // MPEG-1: 96 - 4 = 92; MPEG-2: 132 - 16 = 116, after the start time code at 112.
  const uint32_t length = load_le32(block.data() + length_at);
  // A zero length means the block carries no sequence header.
  if (length == 0) return false;
  *header = block.data() + fixed;
  *size = std::min<size_t>(length, block.size() - fixed);
  return true;
}

// Writes all 18 bytes (kWaveFormatBytes), including the extra-bytes count.
std::vector<uint8_t> WaveFormatBlock(const WaveFormat& f) {
  std::vector<uint8_t> b;
  Put16(&b, f.format_tag);
  Put16(&b, f.channels);
  Put32(&b, f.samples_per_second);
  Put32(&b, f.bytes_per_second);
  Put16(&b, f.block_align);
  Put16(&b, f.bits_per_sample);
  Put16(&b, f.extra_bytes);
  return b;
}

bool ReadWaveFormat(const std::vector<uint8_t>& block, WaveFormat* f) {
  ByteCursor c(block.data(), block.size());
  if (c.remaining() < 16) return false;
  c.le16(&f->format_tag);
  c.le16(&f->channels);
  c.le32(&f->samples_per_second);
  c.le32(&f->bytes_per_second);
  c.le16(&f->block_align);
  c.le16(&f->bits_per_sample);
  // Cleared first so the field does not keep an earlier value when only the 16 PCM bytes are
  // present and the last read has no word to take.
  f->extra_bytes = 0;
  c.le16(&f->extra_bytes);
  return true;
}

}  // namespace dshow
