// JPEG through libjpeg-turbo: baseline, extended, progressive and arithmetic-coded frames,
// gray (as 8-bit indices over a gray ramp) and YCbCr (as 24 bits); CMYK and YCCK are
// refused. libjpeg's fatal errors jump back to the setjmp points here and become false.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "platform/media/image_codec.h"
#include "util/byte_order.h"

namespace kit {

namespace {

// mgr must stay the first member, because JumpBack casts libjpeg's error-manager pointer back to
// the ErrorJump.
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg calls error_exit on fatal errors and expects it not to return, so it jumps to the latest
// setjmp with 1. SayNothing mutes warnings and messages.
void JumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void SayNothing(j_common_ptr) {}

// Must run before jpeg_create_*, since creation can already raise an error.
void InstallErrors(ErrorJump* e, jpeg_common_struct* info) {
  info->err = jpeg_std_error(&e->mgr);
  e->mgr.error_exit = JumpBack;
  e->mgr.output_message = SayNothing;
}

// The n of the first start-of-frame marker (SOF0 .. SOF15 without DHT, JPG and DAC), or -1.
int32_t FrameType(const uint8_t* data, size_t size) {
  // The stream must start with SOI, 0xFFD8. After that, fill bytes of 0xFF are skipped, so FF FF
  // C2 gives 2 (progressive).
  ByteCursor c(data, size);
  uint16_t soi = 0;
  if (!c.be16(&soi) || soi != 0xFFD8) return -1;
  for (;;) {
    uint8_t b = 0;
    if (!c.u8(&b)) return -1;
    if (b != 0xFF) continue;
    uint8_t marker = 0;
    do {
      if (!c.u8(&marker)) return -1;
    } while (marker == 0xFF);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker - 0xC0;
    // A start of scan or end of image before any frame means there is none.
    if (marker == 0xDA || marker == 0xD9) return -1;
    // TEM, RST0 to RST7 and a stuffed zero carry no length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0) continue;
    uint16_t length = 0;
    // The big-endian length counts its own two bytes; a length below 2 or a segment running past
    // the data ends the search.
    if (!c.be16(&length) || length < 2 || !c.skip(length - 2u)) return -1;
  }
}

struct JpegHeader {
  JDIMENSION width, height;
  int components;
  J_COLOR_SPACE space;
};

// One decompressor, used by ReadHeader and then ReadRows. Each step sets its own setjmp, because a
// longjmp must land in a frame that is still active.
class JpegReader {
 public:
  JpegReader() {
    InstallErrors(&errors_, reinterpret_cast<jpeg_common_struct*>(&info_));
    // setjmp gives 0 on the direct call; an error during creation lands here with a nonzero value,
    // leaving created_ false so nothing is destroyed.
    created_ = !setjmp(errors_.jump);
    if (created_) jpeg_create_decompress(&info_);
  }
  ~JpegReader() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  bool ReadHeader(const uint8_t* data, size_t size, JpegHeader* h) {
    if (!created_ || size == 0 || setjmp(errors_.jump)) return false;
    // The memory source reads the caller's bytes in place, so they must outlive ReadRows too.
    jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
    // With TRUE, a tables-only stream is not reported as OK and counts as failure.
    if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) return false;
    *h = JpegHeader{info_.image_width, info_.image_height, info_.num_components, info_.jpeg_color_space};
    return true;
  }
  bool ReadRows(bool gray, JSAMPROW* rows, JDIMENSION height) {
    if (setjmp(errors_.jump)) return false;
    // One component decodes to gray indices, anything else to three bytes per pixel in BGR order.
    info_.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info_);
    // rows holds exactly height pointers, so any other output height is refused before a scanline
    // is written.
    if (info_.output_height != height) return false;
    while (info_.output_scanline < info_.output_height) {
      // A read may return fewer rows than asked; zero means no progress and ends the loop with
      // failure.
      if (jpeg_read_scanlines(&info_, rows + info_.output_scanline, info_.output_height - info_.output_scanline) == 0)
        return false;
    }
    jpeg_finish_decompress(&info_);
    return true;
  }

 private:
  jpeg_decompress_struct info_{};
  // info_.err points into errors_, so the two share the reader's lifetime.
  ErrorJump errors_{};
  bool created_ = false;
};

bool Refused(const JpegHeader& h) {
  // Refuses CMYK and YCCK, and any component count other than 1 or 3, such as 2 or 4.
  return h.space == JCS_CMYK || h.space == JCS_YCCK || (h.components != 1 && h.components != 3);
}

}  // namespace

bool JpegProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  JpegReader r;
  JpegHeader h{};
  if (!r.ReadHeader(data, size, &h) || Refused(h)) return false;
  info->width = h.width;
  info->height = h.height;
  info->bits_per_pixel = h.components == 1 ? 8 : 24;
  // Taken from this file's own marker scan rather than from libjpeg; -1 when no frame marker is
  // found.
  info->frame_type = FrameType(data, size);
  return true;
}

bool JpegDecode(const uint8_t* data, size_t size, KitPicture* p) {
  JpegReader r;
  JpegHeader h{};
  if (!r.ReadHeader(data, size, &h) || Refused(h)) return false;
  const bool gray = h.components == 1;
  if (!p->Allocate(h.width, h.height, gray ? 8 : 24)) return false;
  if (gray) p->GrayColours(256);
  std::vector<JSAMPROW> rows(h.height);
  // Scanlines are decoded straight into the picture's rows.
  for (uint32_t y = 0; y < h.height; ++y) rows[y] = p->Row(y);
  return r.ReadRows(gray, rows.data(), h.height);
}

namespace {

bool Compress(const KitImageDescriptor& image, int quality, JSAMPROW* rows, unsigned char** buffer,
              unsigned long* bytes) {
  jpeg_compress_struct info{};
  ErrorJump errors{};
  InstallErrors(&errors, reinterpret_cast<jpeg_common_struct*>(&info));
  // A fatal error anywhere below lands here; any buffer jpeg_mem_dest allocated is left for the
  // caller to free.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // libjpeg allocates and grows *buffer itself and sets *bytes when compression finishes.
  jpeg_mem_dest(&info, buffer, bytes);
  info.image_width = image.width;
  info.image_height = image.height;
  // Always three components in BGR order, matching what ImageRowBgr produces.
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  // TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows + info.next_scanline, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool JpegWrite(const KitImageDescriptor& image, int option, std::vector<uint8_t>* out) {
  // Quality is clamped to 1..100, so 0 gives 1 and 150 gives 100.
  const int quality = option < 1 ? 1 : option > 100 ? 100 : option;
  // The whole picture is first turned into packed BGR rows, with 8-bit images going through their
  // colour table.
  std::vector<uint8_t> bgr(size_t(image.width) * 3 * image.height);
  std::vector<JSAMPROW> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    rows[y] = bgr.data() + size_t(y) * image.width * 3;
    ImageRowBgr(image, y, rows[y]);
  }
  unsigned char* buffer = nullptr;
  unsigned long bytes = 0;
  const bool ok = Compress(image, quality, rows.data(), &buffer, &bytes);
  if (ok && buffer) out->assign(buffer, buffer + bytes);
  // The buffer comes from libjpeg's allocation and is freed even after a failure.
  std::free(buffer);
  // Empty output counts as failure.
  return ok && !out->empty();
}

}  // namespace kit
