/*
 * Builds FLIC files byte by byte from scripted header, frame and chunk fields, where any size or
 * count can be overridden. It also generates random animations, writes them through the suite's
 * FLC writer and reads files back through its reader. All fields are written little-endian.
 * FlicChunkTypes walks a file by its frame and chunk size fields. MakeFlicAnimation gives the same
 * animation for the same seed, so a test can compare FlicReadFrames' output with the frames and
 * PalettesInForce it started from.
 */
#include "testing/flic_files.h"

#include <algorithm>
#include <random>

#include "media/output/flic_writer.h"

#include "media/input/flic_reader.h"
#include "util/byte_order.h"

namespace testing_support {

namespace {

// Least significant byte first, the byte order of every FLIC field.
void Append16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
void Append32(std::vector<uint8_t>* out, uint32_t v) {
  Append16(out, uint16_t(v));
  Append16(out, uint16_t(v >> 16));
}

}  // namespace

std::vector<uint8_t> FlicBytes(const FlicFileBytes& file) {
  // A 128-byte header, zero except the fields stored below; the file size at offset 0 is stored
  // last, once all frames are appended.
  std::vector<uint8_t> out(128, 0);
  store_le16(&out[4], file.magic);
  store_le16(&out[6], uint16_t(file.frame_count < 0 ? file.frames.size() : size_t(file.frame_count)));
  store_le16(&out[8], file.width);
  store_le16(&out[10], file.height);
  store_le16(&out[12], file.depth);
  store_le16(&out[14], 3);
  // An FLI (magic 0xAF11) gets a 16-bit speed field, any other magic a 32-bit one at the same
  // offset.
  if (file.magic == 0xAF11)
    store_le16(&out[16], uint16_t(file.speed));
  else
    store_le32(&out[16], file.speed);
  store_le32(&out[26], uint32_t(file.creator));
  store_le32(&out[80], uint32_t(file.first_frame < 0 ? 128 : file.first_frame));
  for (const FlicFrameBytes& frame : file.frames) {
    std::vector<uint8_t> body;
    for (const FlicChunkBytes& c : frame.chunks) {
      // The default chunk size counts its 6-byte header, e.g. 10 data bytes give 16.
      Append32(&body, uint32_t(c.size < 0 ? 6 + c.data.size() : size_t(c.size)));
      Append16(&body, c.type);
      body.insert(body.end(), c.data.begin(), c.data.end());
    }
    // Each frame's 16-byte header is its size, the 0xF1FA type, the chunk count and 8 zero bytes,
    // followed by the chunks.
    Append32(&out, uint32_t(frame.size < 0 ? 16 + body.size() : size_t(frame.size)));
    Append16(&out, 0xF1FA);
    Append16(&out, uint16_t(frame.count < 0 ? frame.chunks.size() : size_t(frame.count)));
    out.resize(out.size() + 8, 0);
    out.insert(out.end(), body.begin(), body.end());
  }
  store_le32(&out[0], uint32_t(out.size()));
  return out;
}

std::vector<uint8_t> FlicPaletteData(const std::vector<FlicPalettePacket>& packets) {
  std::vector<uint8_t> out;
  // A 16-bit packet count, then each packet's skip, count and triples as given; the triples are
  // not checked against the count.
  Append16(&out, uint16_t(packets.size()));
  for (const FlicPalettePacket& p : packets) {
    out.push_back(p.skip);
    out.push_back(p.count);
    out.insert(out.end(), p.rgb.begin(), p.rgb.end());
  }
  return out;
}

std::vector<std::vector<uint8_t>> FlicAnimation::PalettesInForce() const {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> palette(768, 0);
  for (const auto& p : palettes) {
    // An empty entry keeps the previous palette, which starts as 768 zero bytes.
    if (!p.empty()) palette = p;
    out.push_back(palette);
  }
  return out;
}

FlicAnimation MakeFlicAnimation(uint32_t w, uint32_t h, uint32_t count, uint32_t seed, bool noise_frames) {
  std::mt19937 rng(seed);
  auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto noise = [&](size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
  };
  FlicAnimation a;
  a.width = w;
  a.height = h;
  const size_t n = size_t(w) * h;
  std::vector<uint8_t> frame(n, 0), palette = noise(768);
  for (uint32_t i = 0; i < count; ++i) {
    // Picks one of seven edits to the previous frame; 6 repeats it unchanged.
    switch (below(7)) {
      case 0:
        // Without noise frames, case 0 also repeats the frame.
        if (noise_frames) frame = noise(n);
        break;
      case 1: std::fill(frame.begin(), frame.end(), uint8_t(rng())); break;
      case 2:  // a few pixels
        for (uint32_t k = below(20); k-- > 0;) frame[below(uint32_t(n))] = uint8_t(rng());
        break;
      case 3: {  // a box
        // The box covers at least one pixel and stays inside: x1 lies in x0 + 1..w and y1 in y0 +
        // 1..h.
        const uint32_t x0 = below(w), y0 = below(h), x1 = x0 + below(w - x0) + 1, y1 = y0 + below(h - y0) + 1;
        const uint8_t v = uint8_t(rng());
        for (uint32_t y = y0; y < y1; ++y) std::fill_n(frame.begin() + long(y * w + x0), x1 - x0, v);
        break;
      }
      case 4:  // everything moves one pixel along
        // Rotates the whole pixel run left by one, so each row's first pixel becomes the last
        // pixel of the row above.
        std::rotate(frame.begin(), frame.begin() + 1, frame.end());
        break;
      case 5:  // stripes of random lengths
        for (size_t x = 0; x < n;) {
          const size_t len = 1 + below(300);
          std::fill_n(frame.begin() + long(x), std::min(len, n - x), uint8_t(rng()));
          x += len;
        }
        break;
      default:  // the same frame again
        break;
    }
    a.frames.push_back(frame);
    // Out of four outcomes: one changes a few palette bytes, one repeats the palette, and the
    // other two leave the entry empty so no palette goes with the frame.
    switch (below(4)) {
      case 0:  // a few colours change
        for (uint32_t k = 1 + below(5); k-- > 0;) palette[below(768)] = uint8_t(rng());
        a.palettes.push_back(palette);
        break;
      case 1: a.palettes.push_back(palette); break;
      default: a.palettes.emplace_back(); break;
    }
  }
  return a;
}

uint32_t WriteFlicAnimation(const std::string& path, const FlicAnimation& a, int32_t rate_code) {
  QELOFlic* f = QELOFlicCreate(path.c_str(), a.width, a.height, rate_code);
  if (!f) return 0;
  bool ok = true;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    // A missing or empty palette entry is passed as null.
    const bool given = i < a.palettes.size() && !a.palettes[i].empty();
    // Every frame is still offered after a failure, but the result becomes 0.
    ok &= QELOFlicPutNext(f, a.frames[i].data(), given ? a.palettes[i].data() : nullptr) == 1;
  }
  const uint32_t size = QELOFlicClose(f);
  return ok ? size : 0;
}

std::vector<std::vector<uint16_t>> FlicChunkTypes(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint16_t>> frames;
  // Frames are taken from offset 128 whatever the header's offset field says; the walk stops at a
  // frame size below 16 or one that runs past the end.
  for (size_t pos = 128; pos + 16 <= file.size();) {
    const uint32_t size = load_le32(&file[pos]);
    if (size < 16 || size > file.size() - pos) break;
    std::vector<uint16_t> types;
    // Stops at the frame's chunk count or its end; a chunk size below 6 still advances 6 bytes, so
    // the walk always moves forward.
    for (size_t at = pos + 16, k = 0; k < load_le16(&file[pos + 6]) && at + 6 <= pos + size; ++k) {
      types.push_back(load_le16(&file[at + 4]));
      at += std::max<uint32_t>(6, load_le32(&file[at]));
    }
    frames.push_back(types);
    pos += size;
  }
  return frames;
}

bool FlicReadFrames(const std::string& path, FlicDecoded* out, uint32_t frames) {
  QELFlic* f = QELFlicOpen(path.c_str());
  if (!f) return false;
  out->width = f->width;
  out->height = f->height;
  out->frame_count = f->frame_count;
  out->rate_code = f->rate_code;
  // The reader decodes into rows of `pitch` bytes over `padded_height` rows, both taken from the
  // reader.
  std::vector<uint8_t> buffer(size_t(f->pitch) * f->padded_height);
  for (uint32_t i = 0; i < (frames ? frames : f->frame_count); ++i) {
    QELFlicGetNext(f, buffer.data());
    std::vector<uint8_t> picture;
    // Copies only `width` bytes of each row, dropping the pitch padding.
    for (uint32_t y = 0; y < f->height; ++y)
      picture.insert(picture.end(), buffer.begin() + long(y * f->pitch),
                     buffer.begin() + long(y * f->pitch + f->width));
    out->pictures.push_back(picture);
    out->palettes.emplace_back(f->palette, f->palette + 768);
  }
  QELFlicClose(f);
  return true;
}

}  // namespace testing_support
