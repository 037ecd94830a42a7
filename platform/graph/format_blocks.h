// The format blocks of the graph's media types, as little-endian bytes: video information
// (a bitmap header after the source and target rectangles, bit rates and the time per
// frame, then any colour table), its MPEG-1 and MPEG-2 forms that carry the stream's sequence
// header, and the wave format of PCM sound. Blocks come from the filters upstream, so their
// readers check every length against the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graph/media_graph.h"

namespace dshow {

struct BitmapHeader {
  int32_t width = 0;
  int32_t height = 0;  // negative: rows from the top down
  uint16_t planes = 1;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t size_image = 0;
  int32_t x_pels_per_meter = 0, y_pels_per_meter = 0;
  uint32_t colours_used = 0, colours_important = 0;
};

struct VideoInfo {
  int32_t source[4] = {}, target[4] = {};  // left, top, right, bottom
  uint32_t bit_rate = 0, bit_error_rate = 0;
  ReferenceTime time_per_frame = 0;
  BitmapHeader bitmap;
};

// Bytes of the fixed parts; the colour table follows the video information, the sequence
// header the MPEG forms' fixed parts.
constexpr size_t kVideoInfoBytes = 88;
constexpr size_t kVideoInfo2Bytes = 112;
constexpr size_t kMpeg1VideoInfoBytes = kVideoInfoBytes + 8;
constexpr size_t kMpeg2VideoInfoBytes = kVideoInfo2Bytes + 20;
constexpr size_t kWaveFormatBytes = 18;

// A video information block with `colours` (blue, green, red, 0 entries as 32-bit words)
// after it.
std::vector<uint8_t> VideoInfoBlock(const VideoInfo& info, const std::vector<uint32_t>& colours = {});
// The fixed part; false when the block is shorter.
bool ReadVideoInfo(const std::vector<uint8_t>& block, VideoInfo* info);

// The MPEG forms, with the sequence header's bytes.
std::vector<uint8_t> Mpeg1VideoInfoBlock(const VideoInfo& info, const std::vector<uint8_t>& sequence_header);
std::vector<uint8_t> Mpeg2VideoInfoBlock(const VideoInfo& info, const std::vector<uint8_t>& sequence_header);
// The sequence header a block of format `format_type` (MPEG-1 or MPEG-2 video) carries, cut
// to what the block holds; false when it carries none.
bool MpegSequenceHeader(const Guid& format_type, const std::vector<uint8_t>& block, const uint8_t** header,
                        size_t* size);

struct WaveFormat {
  uint16_t format_tag = 1;  // PCM
  uint16_t channels = 0;
  uint32_t samples_per_second = 0;
  uint32_t bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_bytes = 0;
};
std::vector<uint8_t> WaveFormatBlock(const WaveFormat& format);
// False when the block is shorter than the 16 bytes of a PCM format.
bool ReadWaveFormat(const std::vector<uint8_t>& block, WaveFormat* format);

}  // namespace dshow
