// Arbitrary bytes as a scripted movie for the graph reader: the connection's format block
// (video information, an MPEG sequence header behind a decoder, or a wave format), a second
// one that a sample changes to, samples of any length and time, the stream's end, and then
// frames fetched in any order or sound read and rewound. Every format block is outside data
// to the reader; its frame copy, palette, rates and sound must stay within what it was given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/input/media_reader.h"
#include "testing/scripted_media_source.h"
#include "util/byte_order.h"

namespace {

using namespace dshow;
using namespace testing_support;

// Frames larger than this are left out: the reader would rightly make room for them.
constexpr uint64_t kMaxFrameBytes = 1 << 24;

std::vector<uint8_t> Block(ByteCursor& c) {
  uint16_t n = 0;
  c.le16(&n);
  std::vector<uint8_t> b(std::min<size_t>(n, c.remaining()));
  c.bytes(b.data(), b.size());
  return b;
}

bool Small(const MediaType& t) {
  MediaReaderFrameFormat f;
  return !MediaReaderDescribeFrame(t, &f) || uint64_t(f.pitch) * f.height <= kMaxFrameBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fresh services for each input, so that no decoder stays from the one before.
  const auto shared = std::make_shared<ScriptedServices>();
  ScriptedServices& services = *shared;
  const ScopedGraphServices scope(shared);
  ByteCursor c(data, size);
  uint8_t flags = 0, subtype = 0, change_at = 0, count = 0;
  c.u8(&flags);
  c.u8(&subtype);
  const bool sound = flags & 1, mpeg = flags & 0x20;
  const Guid subtypes[] = {kSubtypeRgb1,   kSubtypeRgb4,  kSubtypeRgb8,  kSubtypeRgb565,
                           kSubtypeRgb555, kSubtypeRgb24, kSubtypeRgb32, kSubtypeArgb32};
  MediaType type, changed;
  type.major = changed.major = sound ? kMediaTypeAudio : kMediaTypeVideo;
  type.subtype = changed.subtype = sound ? kSubtypePcm : subtypes[subtype % 8];
  type.format_type = changed.format_type = sound ? kFormatWaveFormatEx : kFormatVideoInfo;
  type.format = Block(c);
  changed.format = Block(c);
  if (!Small(type) || !Small(changed)) return 0;
  if (mpeg && !sound) {
    // The block is an MPEG-2 sequence header's; a decoder turns the stream into 4 x 2 RGB.
    MediaType coded = ScriptedMpegType(kFormatMpeg2Video, {});
    coded.format.resize(kMpeg2VideoInfoBytes);
    store_le32(coded.format.data() + kMpeg2VideoInfoBytes - 16, uint32_t(type.format.size()));
    coded.format.insert(coded.format.end(), type.format.begin(), type.format.end());
    services.AddDecoder({coded, ScriptedVideoType(4, 2, 24, kSubtypeRgb24)});
    type = coded;
    changed = coded;
  }
  c.u8(&change_at);
  c.u8(&count);
  ScriptedStream stream;
  stream.type = type;
  stream.end = ScriptedEnd((flags >> 3) % 3);
  ReferenceTime t = 0;
  for (int i = 0; i < count % 17; ++i) {
    uint16_t length = 0, step = 0;
    c.le16(&length);
    c.le16(&step);
    ScriptedSample s;
    s.start = t;
    t += ReferenceTime(step) * 1000;
    s.stop = t;
    s.bytes.resize(length % 8192);
    for (size_t k = 0; k < s.bytes.size(); ++k) s.bytes[k] = uint8_t(k * 7 + i);
    if (i == change_at) s.new_type = changed;
    stream.samples.push_back(std::move(s));
  }
  ScriptedMovie movie;
  movie.streams = {stream};
  movie.media_time = !(flags & 2);
  movie.frames = flags & 4;
  if (flags & 0x40) movie.duration = t * 3;
  services.AddMovie("fuzz", movie);

  if (!sound) {
    GFileDirectShow* g = GFileDirectShowOpen("fuzz");
    if (!g) return 0;
    uint8_t op;
    while (c.u8(&op)) {
      g->frames_fetched = op & 0x3F;
      GFileDirectShowFrame(g);
      volatile uint8_t last = g->frame[uint64_t(g->pitch) * g->height - 1];
      (void)last;
    }
    GFileDirectShowClose(g);
  } else {
    SFileDirectShow* s = SFileDirectShowOpen("fuzz", 0);
    if (!s) return 0;
    std::vector<uint8_t> buffer(255 * 37);
    uint8_t op;
    while (c.u8(&op)) {
      if (op == 0xFF)
        SFileDirectShowRewind(s);
      else if (SFileDirectShowRead(s, buffer.data(), op * 37u) > op * 37u)
        __builtin_trap();
    }
    SFileDirectShowClose(s);
  }
  return 0;
}
