// GIF through giflib: the first image of the file over its logical screen (filled with the
// background index where the image does not reach), with its local or the global colour
// table, interlaced or not; the images of the file are counted without decoding the others.
// Every giflib call's error code is checked.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/media/image_codec.h"

namespace kit {

namespace {

// Giflib input callback: reads up to n bytes from the MemoryInput set as the handle's user data,
// treats a negative n as zero, and returns what Read reports, as an int.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  return int(static_cast<MemoryInput*>(gif->UserData)->Read(out, n < 0 ? 0 : size_t(n)));
}

// Owns one giflib decoding handle over an in-memory buffer. The handle's user data points at in_,
// which is why in_ lives inside the reader beside the handle. gif_ stays null when DGifOpen fails,
// so callers must check get().
class GifReader {
 public:
  GifReader(const uint8_t* data, size_t size) : in_{data, size, 0} {
    int error = 0;
    gif_ = DGifOpen(&in_, ReadFromMemory, &error);
  }
  ~GifReader() {
    int error = 0;
    // Only an opened handle is closed.
    if (gif_) DGifCloseFile(gif_, &error);
  }
  GifFileType* get() const { return gif_; }

 private:
  MemoryInput in_;
  GifFileType* gif_ = nullptr;
};

// Skips an extension by reading its first block and then each further sub-block until giflib hands
// back a null block, which ends the extension. It returns false on any giflib error.
bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Passes over one image's compressed code blocks without turning them into pixels, so that the
// next record type is read after this image.
bool SkipImageData(GifFileType* gif) {
  int size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &size, &block) == GIF_ERROR) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// The image must have positive sides, a non-negative origin and an end within kMaxSide on both
// axes; for example, Left 100 with Width kMaxSide is refused.
bool FitsScreen(const GifImageDesc& d) {
  return d.Width > 0 && d.Height > 0 && d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= int(kMaxSide) &&
         d.Top + d.Height <= int(kMaxSide);
}

// Reads the first image into `p` (when given) and counts the images of the file; damage
// after the first image ends the count there. False when there is no whole first image.
bool Walk(GifReader& r, KitPicture* p, uint32_t* images, uint32_t* width = nullptr, uint32_t* height = nullptr) {
  // A null handle means DGifOpen failed.
  GifFileType* gif = r.get();
  if (!gif) return false;
  *images = 0;
  // One record per turn. A read error, an unknown record or an image that does not fit ends the
  // walk, with success only if an image was already counted.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return *images > 0;
    if (type == TERMINATE_RECORD_TYPE) return *images > 0;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!SkipExtension(gif)) return *images > 0;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return *images > 0;
    const GifImageDesc d = gif->Image;
    if (!FitsScreen(d)) return *images > 0;
    // Only the first image sets the size: the screen grown to reach the image's far edge. For
    // example, a 10 x 10 screen with an image at Left 4, Width 8 gives a width of 12.
    if (*images == 0 && width) {
      *width = std::max<uint32_t>(uint32_t(gif->SWidth), uint32_t(d.Left + d.Width));
      *height = std::max<uint32_t>(uint32_t(gif->SHeight), uint32_t(d.Top + d.Height));
    }
    // Later images, and every image when no picture is asked for, are counted without decoding.
    if (*images > 0 || !p) {
      if (!SkipImageData(gif)) return *images > 0;
      ++*images;
      continue;
    }
    const uint32_t w = std::max<uint32_t>(uint32_t(gif->SWidth), uint32_t(d.Left + d.Width));
    const uint32_t h = std::max<uint32_t>(uint32_t(gif->SHeight), uint32_t(d.Top + d.Height));
    if (!p->Allocate(w, h, 8)) return false;
    // A local colour table takes precedence over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    // At most 256 entries are copied. Without any table, a 256-level gray ramp makes the indices
    // show as gray.
    if (map && map->Colors && map->ColorCount > 0) {
      const int n = std::min(map->ColorCount, 256);
      for (int i = 0; i < n; ++i)
        p->SetColour(uint32_t(i), map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
      p->colour_count = uint32_t(n);
    } else {
      p->GrayColours(256);
    }
    // Pixels the image does not cover keep the screen's background index.
    std::fill(p->pixels.begin(), p->pixels.end(), uint8_t(gif->SBackGroundColor));
    // Interlaced rows arrive in four passes. For a height of 5 the rows are read in the order 0,
    // 4, 2, 1, 3.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(size_t(d.Width));
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += d.Interlace ? kStep[pass] : 1) {
        // A damaged line fails the whole decode, even after the first image has begun.
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
        // The picture is at least Left + Width wide and Top + Height tall, so the copy stays
        // inside the row.
        std::memcpy(p->Row(uint32_t(d.Top + y)) + d.Left, line.data(), size_t(d.Width));
      }
    }
    ++*images;
  }
}

}  // namespace

// Walks the file without a picture, so every image is only counted.
bool GifProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  GifReader r(data, size);
  uint32_t images = 0, width = 0, height = 0;
  if (!Walk(r, nullptr, &images, &width, &height)) return false;
  // The screen, grown to hold the first image where it reaches past it.
  info->width = width;
  info->height = height;
  info->bits_per_pixel = 8;
  info->frame_count = images;
  return true;
}

// Decodes the first image; the image count is dropped.
bool GifDecode(const uint8_t* data, size_t size, KitPicture* p) {
  GifReader r(data, size);
  uint32_t images = 0;
  return Walk(r, p, &images);
}

namespace {

// Giflib output callback that appends each chunk to the vector given as user data; returning n
// tells giflib every byte was taken.
int WriteToVector(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

}  // namespace

bool GifWrite(const KitImageDescriptor& image, int, std::vector<uint8_t>* out) {
  // GIF sides are 16-bit fields, so only 8-bit images up to 65535 on a side are written; the
  // option is ignored.
  if (image.bits != 8 || image.width > 65535 || image.height > 65535) return false;
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{image.colours[4 * i + 2], image.colours[4 * i + 1], image.colours[4 * i]};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  if (!map) return false;
  int error = 0;
  GifFileType* gif = EGifOpen(out, WriteToVector, &error);
  bool ok = gif != nullptr;
  const int w = int(image.width), h = int(image.height);
  // The screen has an 8-bit colour resolution, background index 0 and the global table. The one
  // image covers it whole, is not interlaced and has no local table.
  ok = ok && EGifPutScreenDesc(gif, w, h, 8, 0, map) != GIF_ERROR;
  ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) != GIF_ERROR;
  for (uint32_t y = 0; ok && y < image.height; ++y)
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(ImageRowTopDown(image, y)), w) != GIF_ERROR;
  // The handle is closed whenever it was opened, so its resources are released even after an
  // earlier failure; the close result joins ok.
  if (gif) ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
  GifFreeMapObject(map);
  return ok;
}

}  // namespace kit
