// OGFile: creation (the output kind from the name's extension, the overwrite question, the
// writer of the kind), frames into the FLC writer or the still images, and closing. The AVI
// file is ogfile_avi.cpp's.
#include "media/output/ogfile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "media/output/flic_writer.h"
#include "platform/settings.h"
#include "util/aligned_alloc.h"
#include "util/checked_size.h"
#include "util/status_report.h"
#include "util/text_routines.h"
#include "util/ui/file_messages.h"

// Front ends read the record in place: its leading fields stand at the same offsets on every
// build, and the fields after the first pointer where this build's pointers put them.
static_assert(offsetof(OGFile, first_image) == 1024 && offsetof(OGFile, written) == 2048);
// Fixed offsets that front ends rely on; any change to the record's layout stops the build here.
static_assert(offsetof(OGFile, input_is_32bit) == 3072 && offsetof(OGFile, width) == 3076);
static_assert(offsetof(OGFile, height) == 3080 && offsetof(OGFile, frame_count) == 3084);
static_assert(offsetof(OGFile, rate_numerator) == 3088 && offsetof(OGFile, rate_denominator) == 3092);
static_assert(offsetof(OGFile, source_pitch) == 3096 && offsetof(OGFile, frame_number) == 3100);
static_assert(offsetof(OGFile, output_kind) == 3104 && offsetof(OGFile, output_bits) == 3108);
static_assert(offsetof(OGFile, bytes_written) == 3112 && offsetof(OGFile, write_error) == 3120);
static_assert(offsetof(OGFile, compression_chosen) == 3124 && offsetof(OGFile, status_callback) == 3128);
static_assert(sizeof(OGFileSoundFormat) == 20 && offsetof(OGFileSoundFormat, extra_size) == 16);
// With the record first, the record's address is the block's address, which FreeRecord hands back
// to AlignedFree.
static_assert(offsetof(OGFileBlock, record) == 0);

namespace {

// Either flag makes the overwrite question appear in a box.
constexpr uint32_t kBoxedAskFlags = OGFileAskInBox | OGFileNeverAsk;

// The still-image kinds in the order their extensions are tested.
struct StillKind {
  const char* extension;
  uint32_t kind;
  // Kinds refused for 32-bit input. The search in OGFileCreate then goes on, and no other kind
  // matches, so the result is the unsupported-format error.
  bool eight_bit_only;
  // Output is 24-bit even for 8-bit input, so paletted frames are expanded through the colour
  // table.
  bool always_24_bit;
};
// Compared without regard to case, and the first acceptable match wins.
constexpr StillKind kStillKinds[] = {
    {".BMP", OGFileKindBmp, false, false},  {".JPG", OGFileKindJpeg, false, false},
    {".PNG", OGFileKindPng, false, false},  {".TGA", OGFileKindTga, false, true},
    {".TIF", OGFileKindTiff, false, false}, {".PCX", OGFileKindPcx, true, false},
    {".GIF", OGFileKindGif, true, false},
};

void Report(const OGFile& file, uint32_t type, const char* text) {
  StatusReport(file.status_callback, type, "%s", text);
}

// Zeroes the whole block, so every record field starts at zero and `flic` starts null. Only the
// image and the state are constructed as C++ objects. The record points at the image held in the
// same block.
OGFile* AllocateRecord() {
  void* raw = AlignedAlloc(sizeof(OGFileBlock));
  if (!raw) return nullptr;
  std::memset(raw, 0, sizeof(OGFileBlock));
  auto* block = static_cast<OGFileBlock*>(raw);
  new (&block->image) OGFileImage();
  new (&block->state) OGFileState();
  block->record.image = &block->image;
  return &block->record;
}

// Releases the image's pixels, then destroys the two objects in the reverse of their construction
// order. The block is cleared before it is freed.
void FreeRecord(OGFile* file) {
  OGFileBlock* block = OGFileBlockOf(file);
  kit::freeimage(&block->image);
  block->state.~OGFileState();
  block->image.~OGFileImage();
  std::memset(static_cast<void*>(block), 0, sizeof(OGFileBlock));
  AlignedFree(block);
}

// Returns false when the text does not fit. CreateStills and OGFileCreate treat that as a name
// that is too long.
bool StoreText(char (&field)[kOGFileNameRoom], const std::string& text) {
  return text::CopyBounded(field, sizeof field, text.c_str());
}

// The writer appends ".flc" to a name without an extension, so the question and the written
// text are about that file.
bool CreateFlic(OGFile* file, uint32_t flags) {
  std::string name = file->name;
  if (!HasExtension(file->name)) name += ".flc";
  // >= leaves room for the terminating zero.
  if (name.size() >= kOGFileNameRoom) {
    Report(*file, StatusError, kNameTooLongMessage);
    return false;
  }
  if (!OGFileAskOverwrite(*file, name.c_str(), flags)) return false;
  // The writer takes rows of the width rounded up to a multiple of 4, and a rate code of minus
  // the frame time in units of 10 microseconds.
  const uint64_t width = (uint64_t(file->width) + 3) & ~uint64_t(3);
  // Frame time in units of 10 microseconds: 30000/1001 gives 100000 * 1001 / 30000 = 3336 after
  // truncation, passed on as -3336. A zero numerator gives UINT64_MAX, which fails the test below.
  const uint64_t frame_time =
      file->rate_numerator ? uint64_t(100000) * file->rate_denominator / file->rate_numerator : UINT64_MAX;
  uint64_t frame_bytes = 0;
  // A zero denominator, a frame time beyond int32, a width over the limit, or a product that
  // overflows or is too large each leave `flic` null, and so each leads to the error below.
  const bool fits = file->rate_denominator && frame_time <= uint64_t(INT32_MAX) && width <= kFlicOutMaxSide &&
                    checked_mul(width, file->height, &frame_bytes) && frame_bytes <= kMaxBlockBytes;
  if (fits) {
    try {
      // The frame is padded-width x height bytes. The padding columns stay zero, because PutFlic
      // copies only `width` bytes of each row.
      OGFileStateOf(file).flic_frame.assign(size_t(frame_bytes), 0);
    } catch (const std::bad_alloc&) {
      Report(*file, StatusError, kOGFileOutOfMemoryMessage);
      return false;
    }
    file->flic = QELOFlicCreate(name.c_str(), uint32_t(width), file->height, -int32_t(frame_time));
  }
  if (!file->flic) {
    Report(*file, StatusError, kOGFileFlicErrorMessage);
    return false;
  }
  StoreText(file->written, name);
  return true;
}

uint32_t ProfileJpegLevel() {
  const int32_t level = plat::ProfileGetInt("Framewright", "JPEGLevel", int32_t(kOGFileDefaultJpegLevel));
  return uint32_t(std::clamp(level, 1, 100));
}

bool CreateStills(OGFile* file, const StillKind& kind, const char* extension, uint32_t flags) {
  file->output_kind = kind.kind;
  if (kind.always_24_bit) file->output_bits = 24;
  if (kind.kind == OGFileKindJpeg) file->jpeg_level = ProfileJpegLevel();
  OGFileImage* image = file->image;
  if (!kit::allocimage(image, file->width, file->height, file->output_bits)) {
    Report(*file, StatusError, kOGFileOutOfMemoryMessage);
    return false;
  }
  // Images are stored bottom-up: input row y goes to buffer row height-1-y. With 11 rows and a
  // pitch P, row 0 lands at pixels + 10P, and each later row steps back by P.
  file->image_row_step = -int32_t(image->pitch);
  file->image_first_row = image->pixels + size_t(image->pitch) * (image->height - 1);
  OGFileNamePattern& pattern = OGFileStateOf(file).pattern;
  // The name becomes the numbered pattern's text, and only the first image's name goes through the
  // overwrite question.
  pattern = OGFileMakePattern(file->name, extension, file->frame_count);
  if (!StoreText(file->name, OGFilePatternText(pattern))) {
    Report(*file, StatusError, kNameTooLongMessage);
    return false;
  }
  return OGFileAskOverwrite(*file, OGFileImageName(pattern, 0).c_str(), flags);
}

// FLC is chosen only for 8-bit input, so each row is `width` index bytes, read at the input stride
// and packed into the padded frame.
void PutFlic(OGFile* file, const uint8_t* pixels, const uint8_t* palette) {
  std::vector<uint8_t>& frame = OGFileStateOf(file).flic_frame;
  const uint32_t width = file->flic->width;
  const size_t stride = OGFileInputStride(*file, width);
  for (uint32_t y = 0; y < file->height; ++y)
    std::memcpy(&frame[size_t(y) * width], pixels + size_t(y) * stride, file->width);
  // write_error stays set once set: later frames never clear it.
  if (!QELOFlicPutNext(file->flic, frame.data(), palette) || file->flic->write_error) file->write_error = 1;
  // Holds the current file size, not a running sum.
  file->bytes_written = QELFileSize(file->flic->file);
}

// Each writer returns 0 on success. An unknown kind returns 1, which PutStill counts as a write
// error.
int WriteStill(const OGFile& file, const char* name) {
  const kit::KitImageDescriptor& image = *file.image;
  switch (file.output_kind) {
    case OGFileKindBmp: return kit::ImageKitWriteBmp(name, image, 0);
    case OGFileKindJpeg: return kit::ImageKitWriteJpeg(name, image, int(file.jpeg_level));
    case OGFileKindTga: return kit::ImageKitWriteTga(name, image, 1);
    case OGFileKindTiff: return kit::ImageKitWriteTiff(name, image, 1);
    case OGFileKindPcx: return kit::ImageKitWritePcx(name, image);
    case OGFileKindGif: return kit::ImageKitWriteGif(name, image);
    case OGFileKindPng: return kit::ImageKitWritePng(name, image, 0);
    default: return 1;
  }
}

void PutStill(OGFile* file, const uint8_t* pixels, const uint8_t* palette) {
  // The post-increment names the first frame with index 0.
  const std::string name = OGFileImageName(OGFileStateOf(file).pattern, file->frame_number++);
  OGFileImage* image = file->image;
  OGFileDrawFrame(*file, pixels, palette, file->image_first_row, file->image_row_step, file->output_bits,
                  image->colours);
  // 8-bit images always declare a full table of 256 colours.
  if (file->output_bits == 8) image->colour_count = 256;
  QELVICInit();
  if (WriteStill(*file, name.c_str()) != 0) file->write_error = 1;
  file->bytes_written += qelfilesize(name.c_str());
  const char* part = OGFileNamePart(name.c_str());
  // The first image's name becomes the written text. After that it reads as a range, for example
  // "first to current".
  if (file->frame_number == 1) {
    StoreText(file->first_image, part);
    StoreText(file->written, part);
  } else {
    StoreText(file->written, std::string(file->first_image) + " to " + part);
  }
}

}  // namespace

// source_pitch counts pixels, and zero means the packed width. A pitch of 25 with 32-bit input
// gives 100 bytes a row.
size_t OGFileInputStride(const OGFile& file, uint32_t packed_width) {
  const size_t pitch = file.source_pitch ? file.source_pitch : packed_width;
  return file.input_is_32bit ? pitch * 4 : pitch;
}

void OGFileDrawFrame(const OGFile& file, const uint8_t* pixels, const uint8_t* palette, uint8_t* first_row,
                     ptrdiff_t row_step, uint32_t bits, uint8_t* colours) {
  // The colour table is refreshed only when a palette comes with 8-bit input. Otherwise the
  // previous entries stay in force.
  if (!file.input_is_32bit && palette && colours)
    for (size_t i = 0; i < 256; ++i) {
      colours[4 * i] = palette[3 * i + 2];
      colours[4 * i + 1] = palette[3 * i + 1];
      colours[4 * i + 2] = palette[3 * i];
    }
  const size_t stride = OGFileInputStride(file, file.width);
  for (uint32_t y = 0; y < file.height; ++y) {
    const uint8_t* in = pixels + size_t(y) * stride;
    uint8_t* out = first_row + ptrdiff_t(y) * row_step;
    // 32-bit input keeps the first three bytes of each four-byte pixel. 8-bit input is looked up
    // in the colour table for 24-bit output, and copied as indices otherwise.
    if (file.input_is_32bit) {
      for (uint32_t x = 0; x < file.width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    } else if (bits == 24) {
      for (uint32_t x = 0; x < file.width; ++x, out += 3) {
        const uint8_t* c = colours + 4 * size_t(in[x]);
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
      }
    } else {
      std::memcpy(out, in, file.width);
    }
  }
}

bool OGFileAskOverwrite(const OGFile& file, const char* name, uint32_t flags) {
  // NeverAsk skips the question, so the boxed form at the next line is reached only through
  // OGFileAskInBox.
  if (flags & OGFileNeverAsk) return true;
  if (overwrite(name, (flags & kBoxedAskFlags) ? 1 : 0)) return true;
  // A declined overwrite is reported with its own status type and no text, rather than as an
  // error.
  StatusReport(file.status_callback, StatusOverwriteDeclined, "%s", "");
  return false;
}

extern "C" {

OGFile* OGFileCreate(uint32_t owner, const char* name, uint32_t frame_count, uint32_t rate_numerator,
                     uint32_t rate_denominator, uint32_t width, uint32_t height, uint32_t source_pitch,
                     StatusCallback callback, uint32_t flags, uint32_t pixel_mode) {
  if (!name) return nullptr;
  OGFile* file = AllocateRecord();
  if (!file) return nullptr;
  file->status_callback = callback;
  if (!text::CopyBounded(file->name, sizeof file->name, name)) {
    Report(*file, StatusError, kNameTooLongMessage);
    FreeRecord(file);
    return nullptr;
  }
  const char* dot = HasExtension(name);
  const std::string extension = dot ? dot : "";
  file->width = width;
  file->height = height;
  file->frame_count = frame_count;
  file->rate_numerator = rate_numerator;
  file->rate_denominator = rate_denominator;
  file->source_pitch = source_pitch;
  // Any mode bits under the mask select 8-bit input with 8-bit output. None select 32-bit input
  // with 24-bit output.
  file->input_is_32bit = (pixel_mode & GFileOutputModeMask) == 0 ? 1 : 0;
  file->output_bits = file->input_is_32bit ? 24 : 8;

  bool made = false;
  // 32-bit input named .FLC falls through to the still kinds, finds no match, and so is reported
  // as unsupported.
  if (!file->input_is_32bit && (extension.empty() || text::CompareNoCase(extension.c_str(), ".FLC") == 0)) {
    file->output_kind = OGFileKindFlc;
    made = CreateFlic(file, flags);
  } else if (text::CompareNoCase(extension.c_str(), ".AVI") == 0) {
    file->output_kind = OGFileKindAvi;
    made = OGFileAviCreate(file, owner, flags);
  } else {
    const StillKind* kind = nullptr;
    for (const StillKind& k : kStillKinds)
      if (text::CompareNoCase(extension.c_str(), k.extension) == 0 && !(k.eight_bit_only && file->input_is_32bit)) {
        kind = &k;
        break;
      }
    if (kind) {
      made = CreateStills(file, *kind, extension.c_str(), flags);
    } else if (!(flags & OGFileAskInBox)) {
      Report(*file, StatusError, kOGFileUnsupportedMessage);
    }
  }
  // Every failed creation closes any FLC writer it opened, frees the record and returns null.
  if (!made) {
    if (file->flic) QELOFlicClose(file->flic);
    FreeRecord(file);
    return nullptr;
  }
  return file;
}

void OGFilePut(OGFile* file, const uint8_t* pixels, const uint8_t* palette) {
  if (!file) return;
  // A missing frame marks the output as failed, so OGFileClose returns 0.
  if (!pixels) {
    file->write_error = 1;
    return;
  }
  switch (file->output_kind) {
    case OGFileKindFlc: PutFlic(file, pixels, palette); break;
    case OGFileKindAvi: OGFileAviPut(file, pixels, palette); break;
    default: PutStill(file, pixels, palette); break;
  }
}

uint32_t OGFilePutSoundAmount(OGFile* file, uint32_t rate, uint32_t bits, uint32_t channels) {
  // Sound goes only into AVI output. Other kinds take no sound and return 0.
  if (!file || file->output_kind != OGFileKindAvi) return 0;
  return OGFileAviSoundAmount(file, rate, bits, channels);
}

uint32_t OGFilePutSound(OGFile* file, const void* data, uint32_t bytes) {
  if (!file || file->output_kind != OGFileKindAvi) return 0;
  return OGFileAviPutSound(file, data, bytes);
}

uint64_t OGFileClose(OGFile* file) {
  if (!file) return 0;
  uint64_t result = 0;
  switch (file->output_kind) {
    case OGFileKindFlc: result = QELOFlicClose(file->flic); break;
    case OGFileKindAvi: result = OGFileAviClose(file); break;
    // Still images report the sum of the image file sizes gathered by PutStill.
    default: result = file->bytes_written; break;
  }
  // A damaged output is no success, whatever its size.
  if (file->write_error) result = 0;
  // The record is freed on every path, so the pointer must not be used after this call.
  FreeRecord(file);
  return result;
}

}  // extern "C"
