// Loading and writing a 1280 x 720 picture in each image format, by the kit and, beside it
// in the same run, by ImageMagick's MagickCore on one thread (when built with it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/media/image.h"

#ifdef VORN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace {

using kit::KitFormat;

constexpr uint32_t kWidth = 1280, kHeight = 720;

// Bits per pixel of the test picture, plus an option passed to the kit's writer. MagickWrite uses
// the same option as its quality, so 90 for JPEG.
struct Kind {
  KitFormat format;
  uint32_t bits;
  int option;
  const char* magick;  // MagickCore's name of the format
};

// Seven kinds, matching the DenseRange(0, 6) indices of every benchmark below.
const Kind kKinds[] = {
    {KitFormat::kBmp, 24, 0, "BMP3"}, {KitFormat::kPcx, 8, 0, "PCX"},     {KitFormat::kTga, 24, 1, "TGA"},
    {KitFormat::kPng, 24, 0, "PNG"},  {KitFormat::kJpeg, 24, 90, "JPEG"}, {KitFormat::kTiff, 24, 1, "TIFF"},
    {KitFormat::kGif, 8, 0, "GIF"},
};

// Each row fills width * (bits / 8) bytes. For example, x = 10, y = 4 gives 30 + 8 + (40 >> 7) =
// 38.
void Picture(kit::KitImageDescriptor* image, uint32_t bits) {
  kit::allocimage(image, kWidth, kHeight, bits);
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = kit::ImageRowTopDown(*image, y);
    for (uint32_t x = 0; x < kWidth * (bits / 8); ++x) row[x] = uint8_t((x * 3 + y * 2 + (x * y >> 7)) & 0xFF);
  }
  // Sets the first three bytes of each of the 256 four-byte palette entries. The fourth byte is
  // left as allocated.
  for (uint32_t i = 0; i < 256; ++i) {
    image->colours[4 * i] = uint8_t(i);
    image->colours[4 * i + 1] = uint8_t(i * 7);
    image->colours[4 * i + 2] = uint8_t(255 - i);
  }
  image->colour_count = 256;
}

struct Fixture {
  kit::KitImageDescriptor picture, target;
  std::vector<uint8_t> file;
  explicit Fixture(const Kind& k) {
    Picture(&picture, k.bits);
    // Loads go into `target`, allocated one pixel wider than the picture.
    kit::allocimage(&target, kWidth + 1, kHeight, k.bits);
    // The picture is encoded once, here, so the load runs time only the decoding of these bytes.
    kit::KitWriteBytes(k.format, picture, k.option, &file);
  }
  ~Fixture() {
    kit::freeimage(&picture);
    kit::freeimage(&target);
  }
};

void KitLoad(benchmark::State& state) {
  const Kind& k = kKinds[state.range(0)];
  Fixture f(k);
  for (auto _ : state) {
    const bool ok = kit::KitLoadBytes(k.format, f.file.data(), f.file.size(), &f.target, nullptr);
    benchmark::DoNotOptimize(ok);
  }
  state.SetLabel(kit::KitFormatName(k.format));
  // Bytes are counted as 1280 * 720 * 3 per pass for every kind, including the 8-bit ones, so
  // figures compare across formats.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void KitWrite(benchmark::State& state) {
  const Kind& k = kKinds[state.range(0)];
  Fixture f(k);
  std::vector<uint8_t> out;
  // `out` is reused from pass to pass.
  for (auto _ : state) benchmark::DoNotOptimize(kit::KitWriteBytes(k.format, f.picture, k.option, &out));
  state.SetLabel(kit::KitFormatName(k.format));
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

BENCHMARK(KitLoad)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(KitWrite)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

#ifdef VORN_HAVE_MAGICKCORE
struct Magick {
  Magick() {
    MagickCoreGenesis(nullptr, MagickFalse);
    // Limiting MagickCore to one thread keeps it comparable with the kit.
    SetMagickResourceLimit(ThreadResource, 1);
  }
  ~Magick() { MagickCoreTerminus(); }
};

void MagickLoad(benchmark::State& state) {
  // A function-local static, so MagickCore is set up on the first run of this benchmark and torn
  // down at exit.
  static Magick magick;
  const Kind& k = kKinds[state.range(0)];
  Fixture f(k);
  ImageInfo* info = AcquireImageInfo();
  // Naming the format makes BlobToImage use that coder. The copy leaves the last byte of the field
  // for the terminator.
  std::strncpy(info->magick, k.magick, MagickPathExtent - 1);
  ExceptionInfo* e = AcquireExceptionInfo();
  for (auto _ : state) {
    Image* image = BlobToImage(info, f.file.data(), f.file.size(), e);
    benchmark::DoNotOptimize(image);
    // Every decoded image is destroyed inside the loop. A null result is just skipped.
    if (image) DestroyImage(image);
  }
  DestroyExceptionInfo(e);
  DestroyImageInfo(info);
  state.SetLabel(kit::KitFormatName(k.format));
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void MagickWrite(benchmark::State& state) {
  static Magick magick;
  const Kind& k = kKinds[state.range(0)];
  Fixture f(k);
  ImageInfo* info = AcquireImageInfo();
  std::strncpy(info->magick, k.magick, MagickPathExtent - 1);
  info->quality = size_t(k.option);
  ExceptionInfo* e = AcquireExceptionInfo();
  // The kit's file is decoded once, outside the timing, to get an image to write.
  Image* image = BlobToImage(info, f.file.data(), f.file.size(), e);
  for (auto _ : state) {
    size_t length = 0;
    // The format name is set on the image every pass, so ImageToBlob writes that format.
    std::strncpy(image->magick, k.magick, MagickPathExtent - 1);
    void* blob = ImageToBlob(info, image, &length, e);
    benchmark::DoNotOptimize(blob);
    // Each blob is released in the same pass that makes it.
    RelinquishMagickMemory(blob);
  }
  DestroyImage(image);
  DestroyExceptionInfo(e);
  DestroyImageInfo(info);
  state.SetLabel(kit::KitFormatName(k.format));
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

BENCHMARK(MagickLoad)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(MagickWrite)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
