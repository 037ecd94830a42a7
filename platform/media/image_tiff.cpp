// TIFF through libtiff, first page only: strips or tiles under any compression libtiff
// decodes (none, LZW, PackBits, Deflate, JPEG, ...); palette and gray pictures of 1, 2, 4 or
// 8 bits as 8-bit indices; RGB, RGBA, gray+alpha and YCbCr as 24 bits with the alpha apart.
// Other layouts (separate planes, 16-bit samples) go through libtiff's RGBA reader. libtiff
// reports errors to a handler that only marks the failure; every call's result is checked.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "platform/media/image_codec.h"

namespace kit {

namespace {

// Bytes libtiff reads from or writes to, as if they were a file.
struct TiffStream {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t>* out = nullptr;
  uint64_t pos = 0;
  // In write mode the size is that of the output written so far, and reads come back from it.
  uint64_t Size() const { return out ? out->size() : size; }
};

tmsize_t StreamRead(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  // Reads at or past the end return 0, and a read running into the end is shortened to the bytes
  // left.
  if (n < 0 || s->pos >= s->Size()) return 0;
  const uint64_t count = std::min<uint64_t>(uint64_t(n), s->Size() - s->pos);
  std::memcpy(buf, (s->out ? s->out->data() : s->data) + s->pos, size_t(count));
  s->pos += count;
  return tmsize_t(count);
}

tmsize_t StreamWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  // Writing is refused on a read stream and once the output would pass 2^31 bytes; a write past
  // the end after a seek grows the vector, whose new bytes start as zero.
  if (!s->out || n < 0 || s->pos + uint64_t(n) > (1ull << 31)) return -1;
  if (s->pos + uint64_t(n) > s->out->size()) s->out->resize(size_t(s->pos + uint64_t(n)));
  std::memcpy(s->out->data() + s->pos, buf, size_t(n));
  s->pos += uint64_t(n);
  return n;
}

toff_t StreamSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffStream*>(h);
  // No bound is kept here; a position past the end makes later reads return 0.
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->Size();
  s->pos = base + off;
  return s->pos;
}

int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t h) { return static_cast<TiffStream*>(h)->Size(); }
// Bytes being read are handed over whole, as a mapped file would be: libtiff then reads strips
// and tiles in place (its unmapped path refuses some valid 16-bit tiled files).
int StreamMap(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffStream*>(h);
  // Only a read stream with data can be mapped; refusing leaves libtiff on the read callbacks.
  if (s->out || !s->data) return 0;
  *base = const_cast<uint8_t*>(s->data);
  *size = s->size;
  return 1;
}
void StreamUnmap(thandle_t, void*, toff_t) {}

// No single buffer, ours or libtiff's, may exceed what the largest picture needs: its RGBA
// raster at the largest side. A strip or tile the header claims to be bigger is refused before
// anything is allocated for it.
constexpr tmsize_t kMaxTiffBuffer = tmsize_t(kMaxSide) * kMaxSide * 4;

// Reset by each TiffFile and set by any libtiff error on this thread, so a decode sees only its
// own thread's errors since that reset.
thread_local bool tiff_failed = false;
void MarkFailure(const char*, const char*, va_list) { tiff_failed = true; }
void IgnoreWarning(const char*, const char*, va_list) {}

class TiffFile {
 public:
  explicit TiffFile(TiffStream* stream, const char* mode) {
    // The handlers are process-wide and are installed once, by the first TiffFile built.
    static const bool handlers = [] {
      TIFFSetErrorHandler(MarkFailure);
      TIFFSetWarningHandler(IgnoreWarning);
      return true;
    }();
    (void)handlers;
    tiff_failed = false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // If the options cannot be allocated, tif_ stays null and failed() reports it.
    if (!options) return;
    // libtiff then refuses any single allocation larger than kMaxTiffBuffer.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffBuffer);
    tif_ = TIFFClientOpenExt("memory", mode, stream, StreamRead, StreamWrite, StreamSeek, StreamClose, StreamSize,
                             StreamMap, StreamUnmap, options);
    TIFFOpenOptionsFree(options);
  }
  ~TiffFile() {
    if (tif_) TIFFClose(tif_);
  }
  TIFF* get() const { return tif_; }
  // True when opening failed or when any libtiff error was reported since construction.
  bool failed() const { return tif_ == nullptr || tiff_failed; }

 private:
  TIFF* tif_ = nullptr;
};

struct TiffHeader {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  uint16_t extra = 0;
  bool tiled = false;
};

// Fails only without width or length, or with zero samples; a missing photometric tag is guessed
// from the samples, RGB for three or more and min-is-black otherwise.
bool ReadHeader(TIFF* tif, TiffHeader* h) {
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h->width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h->height))
    return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &h->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &h->samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &h->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &h->compression);
  uint16_t* kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &h->extra, &kinds);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &h->photometric))
    h->photometric = h->samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  h->tiled = TIFFIsTiled(tif) != 0;
  return h->samples >= 1;
}

bool IsGray(const TiffHeader& h) {
  return h.photometric == PHOTOMETRIC_MINISBLACK || h.photometric == PHOTOMETRIC_MINISWHITE;
}
bool HasAlpha(const TiffHeader& h) {
  // The last sample counts as alpha when gray has two samples or RGB has four.
  return (h.samples == 2 && IsGray(h)) || (h.samples == 4 && h.photometric == PHOTOMETRIC_RGB);
}
// One sample of 1 to 8 bits per pixel: delivered as indices.
bool IsIndexed(const TiffHeader& h) {
  return h.samples == 1 && (IsGray(h) || h.photometric == PHOTOMETRIC_PALETTE) &&
         (h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8);
}
// Rows read as they are stored (then converted here).
bool ReadsRaw(const TiffHeader& h) {
  // Separate planes of several samples go to the RGBA reader. So do samples other than 8 bits
  // outside the indexed case, and layouts not listed here, YCbCr without JPEG among them. JPEG
  // YCbCr is read raw because DecodeRaw asks libjpeg for RGB rows.
  if (h.planar != PLANARCONFIG_CONTIG && h.samples > 1) return false;
  if (IsIndexed(h)) return true;
  if (h.bits != 8) return false;
  return (IsGray(h) && h.samples == 2) || (h.photometric == PHOTOMETRIC_RGB && (h.samples == 3 || h.samples == 4)) ||
         (h.photometric == PHOTOMETRIC_YCBCR && h.compression == COMPRESSION_JPEG && h.samples == 3);
}

// The stored rows, top-down, `scanline` bytes each.
bool ReadStoredRows(TIFF* tif, const TiffHeader& h, size_t scanline, std::vector<uint8_t>* rows) {
  rows->assign(scanline * h.height, 0);
  if (h.tiled) {
    uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 || th == 0)
      return false;
    const tmsize_t tile_bytes = TIFFTileSize(tif), tile_row = TIFFTileRowSize(tif);
    // A tile row times the tile length must fit in one tile, so copying th rows never reads past
    // the tile buffer.
    if (tile_bytes <= 0 || tile_bytes > kMaxTiffBuffer || tile_row <= 0 ||
        uint64_t(tile_row) * th > uint64_t(tile_bytes))
      return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
    const uint64_t bits_per_pixel = uint64_t(h.bits) * h.samples;
    for (uint32_t y0 = 0; y0 < h.height; y0 += th) {
      for (uint32_t x0 = 0; x0 < h.width; x0 += tw) {
        if (TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) < 0) return false;
        const size_t offset = size_t(x0 * bits_per_pixel / 8);
        // At the right edge only the part of the tile inside the row is copied: width 100, tiles
        // 64 wide and 8-bit RGB give a 300-byte scanline and 192-byte tile rows, so the second
        // tile, at byte 192, copies 108.
        const size_t n = std::min<size_t>(size_t(tile_row), scanline - offset);
        // Rows of a tile below the picture's height are left out.
        for (uint32_t y = y0; y < std::min(h.height, y0 + th); ++y)
          std::memcpy(rows->data() + size_t(y) * scanline + offset, tile.data() + size_t(y - y0) * size_t(tile_row), n);
      }
    }
    // Any error reported through the handler during the reads also fails the copy.
    return !tiff_failed;
  }
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  // A missing, zero or too large rows-per-strip means one strip for the whole picture.
  if (rows_per_strip == 0 || rows_per_strip > h.height) rows_per_strip = h.height;
  const tmsize_t strip_bytes = TIFFStripSize(tif);
  // A strip must hold rows_per_strip whole scanlines, so the copy of n rows below stays inside the
  // strip buffer.
  if (strip_bytes <= 0 || strip_bytes > kMaxTiffBuffer || uint64_t(strip_bytes) < uint64_t(scanline) * rows_per_strip)
    return false;
  std::vector<uint8_t> strip(static_cast<size_t>(strip_bytes));
  for (uint32_t y0 = 0, s = 0; y0 < h.height; y0 += rows_per_strip, ++s) {
    if (TIFFReadEncodedStrip(tif, s, strip.data(), strip_bytes) < 0) return false;
    // The last strip may be short: height 100 with 16 rows per strip ends with strip 6 at row 96,
    // copying 4 rows.
    const uint32_t n = std::min(rows_per_strip, h.height - y0);
    std::memcpy(rows->data() + size_t(y0) * scanline, strip.data(), size_t(n) * scanline);
  }
  return !tiff_failed;
}

bool DecodeRaw(TIFF* tif, const TiffHeader& h, KitPicture* p) {
  TiffHeader stored = h;
  if (h.photometric == PHOTOMETRIC_YCBCR) {
    // libjpeg turns the YCbCr into RGB rows.
    if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
    stored.photometric = PHOTOMETRIC_RGB;
  }
  const tmsize_t scanline = TIFFScanlineSize(tif);
  // The stored row must hold every sample's bits: width 10 at 1 bit with one sample needs 2 bytes.
  const uint64_t needed = (uint64_t(h.width) * h.bits * h.samples + 7) / 8;
  if (scanline <= 0 || uint64_t(scanline) < needed || uint64_t(scanline) * h.height > uint64_t(kMaxTiffBuffer))
    return false;
  std::vector<uint8_t> rows;
  if (!ReadStoredRows(tif, stored, size_t(scanline), &rows)) return false;
  const bool indexed = IsIndexed(h);
  if (!p->Allocate(h.width, h.height, indexed ? 8 : 24)) return false;
  if (indexed) {
    const uint32_t levels = 1u << h.bits;
    if (h.photometric == PHOTOMETRIC_PALETTE) {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return false;
      // The map's 16-bit entries keep their high byte: 0xFFFF gives 255 and 0x8000 gives 128.
      auto eight = [](uint16_t v) { return uint8_t(v >> 8); };
      for (uint32_t i = 0; i < levels; ++i) p->SetColour(i, eight(r[i]), eight(g[i]), eight(b[i]));
      p->colour_count = levels;
    } else {
      p->GrayColours(levels);
      if (h.photometric == PHOTOMETRIC_MINISWHITE)
        for (uint32_t i = 0; i < levels; ++i) {
          // Min-is-white reverses the ramp: for 1 bit, index 0 is white and index 1 black.
          const auto v = uint8_t(255 - i * 255 / (levels - 1));
          p->SetColour(i, v, v, v);
        }
    }
    for (uint32_t y = 0; y < h.height; ++y) {
      const uint8_t* src = rows.data() + size_t(y) * size_t(scanline);
      if (h.bits == 8) {
        std::memcpy(p->Row(y), src, h.width);
      } else {
        UnpackBits(src, h.bits, h.width, p->Row(y));
      }
    }
    return true;
  }
  const bool alpha = HasAlpha(h);
  if (alpha) p->alpha.assign(size_t(h.width) * h.height, 255);
  const uint32_t n = h.samples;
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* src = rows.data() + size_t(y) * size_t(scanline);
    uint8_t* dst = p->Row(y);
    for (uint32_t x = 0; x < h.width; ++x, src += n, dst += 3) {
      // One or two samples are gray, with alpha as the second, and min-is-white is inverted; three
      // or more are red, green, blue, stored as blue, green, red.
      if (n <= 2) {
        const auto v = uint8_t(h.photometric == PHOTOMETRIC_MINISWHITE ? 255 - src[0] : src[0]);
        dst[0] = dst[1] = dst[2] = v;
      } else {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
      if (alpha) p->alpha[size_t(y) * h.width + x] = src[n - 1];
    }
  }
  return true;
}

bool DecodeThroughRgba(TIFF* tif, const TiffHeader& h, KitPicture* p) {
  if (!p->Allocate(h.width, h.height, 24)) return false;
  std::vector<uint32_t> raster(size_t(h.width) * h.height);
  // The raster comes back with row 0 at the top; each value packs the four channels, taken apart
  // by TIFFGetR and its kin.
  if (!TIFFReadRGBAImageOriented(tif, h.width, h.height, raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
  const bool alpha = HasAlpha(h);
  // Without alpha in the layout, the raster's alpha is dropped.
  if (alpha) p->alpha.resize(raster.size());
  for (size_t i = 0; i < raster.size(); ++i) {
    p->pixels[3 * i] = uint8_t(TIFFGetB(raster[i]));
    p->pixels[3 * i + 1] = uint8_t(TIFFGetG(raster[i]));
    p->pixels[3 * i + 2] = uint8_t(TIFFGetR(raster[i]));
    if (alpha) p->alpha[i] = uint8_t(TIFFGetA(raster[i]));
  }
  return true;
}

uint32_t DeliveredBits(const TiffHeader& h) { return IsIndexed(h) ? h.bits : IsGray(h) && h.samples == 1 ? 8 : 24; }

}  // namespace

bool TiffProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  TiffStream stream{data, size, nullptr, 0};
  TiffFile file(&stream, "r");
  TiffHeader h;
  if (!file.get() || !ReadHeader(file.get(), &h)) return false;
  info->width = h.width;
  info->height = h.height;
  info->bits_per_sample = h.bits;
  info->samples_per_pixel = h.samples;
  info->photometric = h.photometric;
  info->bits_per_pixel = DeliveredBits(h);
  info->alpha_bits = HasAlpha(h) ? 8 : 0;
  return true;
}

bool TiffDecode(const uint8_t* data, size_t size, KitPicture* p) {
  TiffStream stream{data, size, nullptr, 0};
  TiffFile file(&stream, "r");
  TiffHeader h;
  // The size limits come before either path allocates the picture or any buffer.
  if (!file.get() || !ReadHeader(file.get(), &h) || h.width == 0 || h.height == 0 || h.width > kMaxSide ||
      h.height > kMaxSide)
    return false;
  const bool ok = ReadsRaw(h) ? DecodeRaw(file.get(), h, p) : DecodeThroughRgba(file.get(), h, p);
  // A path that returned true still fails if libtiff reported an error along the way.
  return ok && !file.failed();
}

bool TiffWrite(const KitImageDescriptor& image, int option, std::vector<uint8_t>* out) {
  TiffStream stream{nullptr, 0, out, 0};
  bool ok = false;
  {
    TiffFile file(&stream, "w");
    TIFF* tif = file.get();
    if (!tif) return false;
    const bool indexed = image.bits == 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, indexed ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, option == 1 ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint16_t> map(3 * 256);
    if (indexed) {
      for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t c = 0; c < 3; ++c) map[c * 256 + i] = uint16_t(image.colours[4 * i + 2 - c] * 257u);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    std::vector<uint8_t> row(size_t(image.width) * 3);
    ok = true;
    for (uint32_t y = 0; y < image.height && ok; ++y) {
      const uint8_t* src = ImageRowTopDown(image, y);
      if (indexed) {
        std::memcpy(row.data(), src, image.width);
      } else {
        for (uint32_t x = 0; x < image.width; ++x) {
          // Rows are held blue, green, red and written red, green, blue.
          row[3 * x] = src[3 * x + 2];
          row[3 * x + 1] = src[3 * x + 1];
          row[3 * x + 2] = src[3 * x];
        }
      }
      // The loop stops at the first scanline libtiff does not accept.
      ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    // Writing the directory finishes the first page; its failure, or any reported error, fails the
    // write.
    ok = ok && TIFFWriteDirectory(tif) && !file.failed();
  }
  return ok && !tiff_failed;
}

}  // namespace kit
