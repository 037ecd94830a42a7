/*
 * Writes FLC animations through one QELOFlic record. QELOFlicCreate checks the size, allocates the
 * record and three frame-sized buffers, opens the file and writes a header whose totals are still
 * zero. Each QELOFlicPutNext call goes through PutFrame, which appends one frame record made of an
 * optional palette chunk and the smallest pixel chunk ChoosePixelChunk finds, then updates the
 * record's previous frame, palette and first-frame copies. QELOFlicClose appends the ring frame
 * back to the first frame, reads the header back to fill in the file size, frame count and second
 * frame offset, and frees everything. A failure sets `write_error`, which is never cleared, so
 * every later frame call and the close answer 0.
 */
#include "media/output/flic_writer.h"

#include <cstring>
#include <string>

#include "media/output/flic_encode.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/checked_size.h"

namespace {

constexpr uint16_t kFlcMagic = 0xAF12;
constexpr uint16_t kFrameType = 0xF1FA;
constexpr int32_t kFlicFileBuffer = 64000;

// Offsets in the 128-byte header.
constexpr size_t kHeaderFileSize = 0, kHeaderMagic = 4, kHeaderFrames = 6, kHeaderWidth = 8, kHeaderHeight = 10,
                 kHeaderDepth = 12, kHeaderFlags = 14, kHeaderSpeed = 16, kHeaderCreator = 26, kHeaderAspectX = 38,
                 kHeaderAspectY = 40, kHeaderFirstFrame = 80, kHeaderSecondFrame = 84;

// The record goes last because the buffer pointers live in it.
void FreeWriter(QELOFlic* w) {
  AlignedFree(w->previous);
  AlignedFree(w->first);
  AlignedFree(w->work);
  AlignedFree(w);
}

// The header starts zeroed, so every field not written stays 0; the file size, frame count and
// second frame offset are filled in by QELOFlicClose.
void WriteHeader(QELOFlic* w, int32_t rate_code) {
  uint8_t h[kFlicOutHeaderBytes] = {};
  store_le16(h + kHeaderMagic, kFlcMagic);
  store_le16(h + kHeaderWidth, uint16_t(w->width));
  store_le16(h + kHeaderHeight, uint16_t(w->height));
  store_le16(h + kHeaderDepth, 8);
  store_le16(h + kHeaderFlags, 3);
  // A negative rate code is an exact frame time: the speed gets its whole milliseconds and
  // the creator field the code itself, which the FLIC reader takes back.
  const int64_t r = rate_code;
  // The code is widened to 64 bits before negation, so INT32_MIN gives 2147483648 / 100 = 21474836
  // with no overflow. For example, -4000 gives speed 40 and creator -4000, and 50 gives speed 50
  // and creator 0.
  store_le32(h + kHeaderSpeed, uint32_t(r < 0 ? -r / 100 : r));
  store_le32(h + kHeaderCreator, uint32_t(r < 0 ? rate_code : 0));
  // 320 × 200 frames get a 6:5 aspect, every other size 1:1.
  const bool vga = w->width == 320 && w->height == 200;
  store_le16(h + kHeaderAspectX, vga ? 6 : 1);
  store_le16(h + kHeaderAspectY, vga ? 5 : 1);
  store_le32(h + kHeaderFirstFrame, kFlicOutHeaderBytes);
  QELFilePutNB(w->file, h, sizeof h);
}

// The size written counts the 6-byte chunk header as well as the data.
void PutChunkHeader(QELFile* file, size_t data_bytes, uint16_t type) {
  QELFilePut32(file, uint32_t(kFlicOutChunkHeaderBytes + data_bytes));
  QELFilePut16(file, type);
}

// The pixel chunk of a frame: its type and data, or type 0 for none.
struct PixelChunk {
  uint16_t type = 0;
  const uint8_t* data = nullptr;
  size_t bytes = 0;
};

// After the first frame, an unchanged frame gets no chunk. Otherwise the delta is tried first: the
// line delta at 320 × 200, the word delta otherwise. Then byte runs are tried, and raw pixels are
// the fallback. Every coder is limited to n, the raw size and the size of `work`, and a coded
// chunk is taken only when strictly smaller than raw. The first frame has no previous frame to
// compare, so it gets byte runs or raw pixels.
PixelChunk ChoosePixelChunk(QELOFlic* w, const uint8_t* pixels) {
  const size_t n = size_t(w->width) * w->height;
  const FlicFramePair frames{w->previous, pixels, w->width, w->height};
  PixelChunk c;
  size_t bytes = 0;
  if (w->frames_written) {
    if (std::memcmp(pixels, w->previous, n) == 0) return c;
    const bool vga = w->width == 320 && w->height == 200;
    const bool coded =
        vga ? FlicEncodeLineDelta(frames, w->work, n, &bytes) : FlicEncodeWordDelta(frames, w->work, n, &bytes);
    // The delta's data sits in `work`, which the byte runs below would overwrite, so the delta
    // must be returned here.
    if (coded && bytes < n) return PixelChunk{vga ? kFlicOutLineDelta : kFlicOutWordDelta, w->work, bytes};
  }
  if (FlicEncodeByteRun(frames, w->work, n, &bytes) && bytes < n) return PixelChunk{kFlicOutByteRun, w->work, bytes};
  // The raw chunk points at the caller's pixels, which must stay valid until PutFrame has written
  // them.
  return PixelChunk{kFlicOutCopy, pixels, n};
}

uint32_t PutFrame(QELOFlic* w, const uint8_t* pixels, const uint8_t* palette, bool ring) {
  if (!w || !w->file) return 0;
  // The header counts frames in 16 bits (the ring frame is not counted).
  if (!ring && w->frames_written >= kFlicOutMaxFrames) {
    w->write_error = 1;
    return 0;
  }
  const bool first = w->frames_written == 0;
  // The first frame carries the whole palette, later ones the colours that changed.
  uint8_t palette_data[kFlicPaletteDataRoom];
  size_t palette_bytes = 0;
  // With a null palette on the first frame, `w->palette` is used; Create zeroed it, so the first
  // palette is all black.
  if (first || (palette && std::memcmp(palette, w->palette, sizeof w->palette) != 0)) {
    if (!palette) palette = w->palette;
    palette_bytes = FlicEncodePalette(w->palette, palette, first, palette_data);
  }
  const PixelChunk pixel = ChoosePixelChunk(w, pixels);
  // The frame's whole size is known before anything is written, so a frame that would push the
  // file past 32 bits is refused while the file is still unchanged.
  const uint64_t frame_bytes = kFlicOutFrameHeaderBytes +
                               (palette_bytes ? kFlicOutChunkHeaderBytes + palette_bytes : 0) +
                               (pixel.type ? kFlicOutChunkHeaderBytes + pixel.bytes : 0);
  uint64_t end;
  if (!checked_add(QELFileGetPos(w->file), frame_bytes, &end) || end > kFlicOutMaxFileBytes) {
    w->write_error = 1;
    return 0;
  }
  // The frame header has 16 bytes: size, type, chunk count and eight zero bytes.
  QELFilePut32(w->file, uint32_t(frame_bytes));
  QELFilePut16(w->file, kFrameType);
  QELFilePut16(w->file, uint16_t((palette_bytes ? 1 : 0) + (pixel.type ? 1 : 0)));
  QELFilePut32(w->file, 0);
  QELFilePut32(w->file, 0);
  if (palette_bytes) {
    PutChunkHeader(w->file, palette_bytes, kFlicOutColor256);
    QELFilePutNB(w->file, palette_data, uint32_t(palette_bytes));
    // The new palette becomes current only after its chunk is written, so the next comparison runs
    // against what the file now holds.
    if (palette != w->palette) std::memcpy(w->palette, palette, sizeof w->palette);
  }
  if (pixel.type) {
    PutChunkHeader(w->file, pixel.bytes, pixel.type);
    QELFilePutNB(w->file, pixel.data, uint32_t(pixel.bytes));
  }
  const size_t n = size_t(w->width) * w->height;
  // The first frame's pixels and palette are kept for the ring frame, and the position after it
  // becomes the header's second frame offset.
  if (first) {
    std::memcpy(w->first, pixels, n);
    std::memcpy(w->first_palette, w->palette, sizeof w->palette);
    w->after_first = QELFileGetPos(w->file);
  }
  if (pixels != w->previous) std::memcpy(w->previous, pixels, n);
  // The ring frame is counted here too; QELOFlicClose reads the count before it.
  ++w->frames_written;
  if (w->file->write_error) w->write_error = 1;
  return w->write_error ? 0 : 1;
}

}  // namespace

extern "C" {

QELOFlic* QELOFlicCreate(const char* name, uint32_t width, uint32_t height, int32_t rate_code) {
  // Odd widths are refused because the word delta codes pixel pairs; the header holds each side in
  // 16 bits.
  if (!name || width == 0 || height == 0 || (width & 1) || width > kFlicOutMaxSide || height > kFlicOutMaxSide)
    return nullptr;
  const uint64_t n = uint64_t(width) * height;
  if (n > kMaxBlockBytes) return nullptr;
  // A name without an extension gets ".flc".
  const std::string file_name = HasExtension(name) ? std::string(name) : std::string(name) + ".flc";
  auto* w = static_cast<QELOFlic*>(AlignedAlloc(sizeof(QELOFlic)));
  if (!w) return nullptr;
  // Zeroing leaves the buffer pointers and file null, so FreeWriter works on a partly built
  // record, and it makes the first palette black.
  std::memset(w, 0, sizeof *w);
  w->width = width;
  w->height = height;
  w->previous = static_cast<uint8_t*>(AlignedAlloc(n));
  w->first = static_cast<uint8_t*>(AlignedAlloc(n));
  w->work = static_cast<uint8_t*>(AlignedAlloc(n));
  // Everything is in place before the file is made, so that a failure leaves no file.
  if (w->previous && w->first && w->work) w->file = QELFileCreateWithShare(file_name.c_str(), kFlicFileBuffer, 0);
  if (!w->file) {
    FreeWriter(w);
    return nullptr;
  }
  std::memset(w->previous, 0, n);
  std::memset(w->first, 0, n);
  // The header is written with zero totals; QELOFlicClose rewrites it.
  WriteHeader(w, rate_code);
  return w;
}

uint32_t QELOFlicPutNext(QELOFlic* w, const uint8_t* pixels, const uint8_t* palette) {
  return PutFrame(w, pixels, palette, false);
}

uint32_t QELOFlicClose(QELOFlic* w) {
  if (!w) return 0;
  uint64_t size = 0;
  if (w->file) {
    // Taken before the ring frame, which PutFrame also counts, so the header counts only the
    // caller's frames.
    const uint32_t frames = w->frames_written;
    // The ring frame leads from the last frame back to the first; an animation without
    // frames gets none.
    if (frames) PutFrame(w, w->first, w->first_palette, true);
    uint8_t h[kFlicOutHeaderBytes];
    QELFileSetPos(w->file, 0);
    // The header is read back through the same file; if that fails, the close reports an error
    // even though the frames were written.
    if (QELFileGetNB(w->file, h, sizeof h) == sizeof h) {
      // Taken after the ring frame, so the size covers it.
      size = QELFileSize(w->file);
      store_le32(h + kHeaderFileSize, uint32_t(size));
      store_le16(h + kHeaderFrames, uint16_t(frames));
      store_le32(h + kHeaderSecondFrame, uint32_t(w->after_first));
      QELFileSetPos(w->file, 0);
      QELFilePutNB(w->file, h, sizeof h);
    } else {
      w->write_error = 1;
    }
    // A full disk shows only when the last bytes go out.
    if (QELFileCloseChecked(w->file)) w->write_error = 1;
    w->file = nullptr;
  }
  // Success answers the file size; for an animation with no frames that is the 128-byte header.
  const uint32_t result = w->write_error ? 0 : uint32_t(size);
  FreeWriter(w);
  return result;
}

}  // extern "C"
