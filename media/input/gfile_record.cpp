/*
 * Allocates and frees a GFile record in a single zeroed, aligned block, together with its image
 * and alpha descriptors and its read state. Because the block starts with the record,
 * GFileReadStateOf can reach the read state from the record pointer alone. The static_asserts pin
 * the record's field offsets; the offsets that depend on pointer size are checked only on
 * 8-byte-pointer builds. GFileStoreArguments copies open arguments into the record, decoding the
 * flag word and clamping the palette range. A list's entries build their open arguments from
 * values stored in the list's record. Kind names and still-image loaders are looked up by reader
 * kind.
 */
#include "media/input/gfile_record.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "util/aligned_alloc.h"
#include "util/text_routines.h"

// Front ends read the record in place: its leading description stands at the same offsets on
// every build, and the fields after the first pointer where this build's pointers put them.
static_assert(offsetof(GFile, kind_name) == 1024);
static_assert(offsetof(GFile, output_is_32bit) == 2048);
static_assert(offsetof(GFile, reader_kind) == 2056);
static_assert(offsetof(GFile, canvas_width) == 2060 && offsetof(GFile, canvas_height) == 2064);
static_assert(offsetof(GFile, source_width) == 2068 && offsetof(GFile, source_height) == 2072);
static_assert(offsetof(GFile, has_sound) == 2076 && offsetof(GFile, has_alpha) == 2080);
static_assert(offsetof(GFile, child_flags) == 2084 && offsetof(GFile, output_rate_code) == 2088);
static_assert(offsetof(GFile, output_rate_numerator) == 2092 && offsetof(GFile, native_rate_denominator) == 2112);
static_assert(offsetof(GFile, frame_count) == 2116 && offsetof(GFile, output_frames_delivered) == 2128);
static_assert(offsetof(GFile, scaled_width) == 2132 && offsetof(GFile, height_request) == 2144);
// These offsets are asserted only where pointers are 8 bytes; other builds leave them unchecked.
static_assert(sizeof(void*) != 8 ||
              (offsetof(GFile, output_buffer) == 2216 && offsetof(GFile, output_pitch) == 2224 &&
               offsetof(GFile, source_frame_bytes) == 2228 && offsetof(GFile, palette_changed) == 2232 &&
               offsetof(GFile, file_size) == 2240 && offsetof(GFile, native_frame_count) == 2248 &&
               offsetof(GFile, output_palette) == 2252 && offsetof(GFile, end_reached) == 3024 &&
               offsetof(GFile, effective_x) == 3028 && offsetof(GFile, top_offset) == 3064 &&
               offsetof(GFile, source_palette) == 3068));
// Each table holds 256 entries of 4 bytes.
static_assert(sizeof(GFile::sound_tracks) == 256 * 4 && sizeof(GFile::vorn_track_ids) == 256 * 4);

namespace {

// The record and the two descriptors its image references point at, in one block.
struct GFileBlock {
  // The record must come first (asserted below). The casts in GFileReadStateOf and GFileRecordFree
  // treat a GFile pointer as the block's address.
  GFile record;
  GFileImage image;
  GFileImage alpha;
  GFileReadState read_state;
};
static_assert(offsetof(GFileBlock, record) == 0);

struct KindName {
  uint32_t kind;
  const char* name;
};
// Looked up by a linear scan. A kind that is not listed gets "", the same as raw frames.
constexpr KindName kKindNames[] = {
    {GFileKindBmp, "BMP still image"},
    {GFileKindGif, "GIF still image"},
    {GFileKindTiff, "TIF still image"},
    {GFileKindJpeg, "JPEG still image"},
    {GFileKindTga, "TGA still image"},
    {GFileKindPng, "PNG still image"},
    {GFileKindPcx, "PCX still image"},
    {GFileKindAvi, "AVI"},
    {GFileKindQuickTime, "QuickTime"},
    {GFileKindDirectShow, "DirectShow"},
    {GFileKindFlic, "Flic"},
    {GFileKindGorvel, "Gorvel"},
    {GFileKindRawFrames, ""},
    {GFileKindVorn, "Vorn"},
    {GFileKindRla, "RLA still image"},
    {GFileKindList, "List"},
    {GFileKindSoundOnly, "Sound-only"},
};

// Both adapters turn KitLoad's result into 1 or 0; the plain one passes no alpha descriptor.
template <kit::KitFormat format>
uint32_t LoadStill(const char* name, GFileImage* image) {
  return kit::KitLoad(format, name, image, nullptr) ? 1 : 0;
}
template <kit::KitFormat format>
uint32_t LoadStillWithAlpha(const char* name, GFileImage* image, GFileImage* alpha) {
  return kit::KitLoad(format, name, image, alpha) ? 1 : 0;
}

}  // namespace

const char* GFileKindName(uint32_t kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "";
}

// Returns null when allocation fails. The block is zeroed, then only the two GFileImage objects
// are constructed in place; the read state stays as zero bytes. Apart from the two descriptor
// pointers, executable_file is the only field given a value here.
GFile* GFileRecordAllocate() {
  void* raw = AlignedAlloc(sizeof(GFileBlock));
  if (!raw) return nullptr;
  std::memset(raw, 0, sizeof(GFileBlock));
  auto* block = static_cast<GFileBlock*>(raw);
  new (&block->image) GFileImage();
  new (&block->alpha) GFileImage();
  GFile* file = &block->record;
  file->image_descriptor = &block->image;
  file->alpha_descriptor = &block->alpha;
  file->executable_file = kGFileNoExecutable;
  return file;
}

// Valid only for records made by GFileRecordAllocate, because it reaches past the record into the
// rest of its block.
GFileReadState& GFileReadStateOf(GFile* file) { return reinterpret_cast<GFileBlock*>(file)->read_state; }
const GFileReadState& GFileReadStateOf(const GFile* file) {
  return reinterpret_cast<const GFileBlock*>(file)->read_state;
}

// A null record is ignored. The descriptors are destroyed in reverse order of construction, and
// the block is zeroed before it is freed.
void GFileRecordFree(GFile* file) {
  if (!file) return;
  auto* block = reinterpret_cast<GFileBlock*>(file);
  block->alpha.~GFileImage();
  block->image.~GFileImage();
  std::memset(static_cast<void*>(block), 0, sizeof(GFileBlock));
  AlignedFree(block);
}

void GFileStoreOpenFlags(GFile* file, uint32_t flags) {
  // Output mode 0 means 32-bit. A mode m above 0 means 8-bit with palette_mode m − 1, so flags of
  // 1 give palette_mode 0.
  const uint32_t output_mode = flags & GFileOutputModeMask;
  file->output_is_32bit = output_mode == 0;
  file->palette_mode = output_mode ? output_mode - 1 : 0;
  file->keep_alpha = (flags & GFileKeepAlpha) ? 1 : 0;
  file->premultiply = (flags & GFilePremultiply) ? 1 : 0;
  file->unpremultiply = (flags & GFileUnpremultiply) ? 1 : 0;
  // Triangle wins when both filter flags are set; with neither set, Mitchell is used.
  file->filter_kind = (flags & GFileTriangleFilter) ? GFileFilterTriangle
                      : (flags & GFileBoxFilter)    ? GFileFilterBox
                                                    : GFileFilterMitchell;
  // Odd wins over even: odd gives 2, even 1, neither 0. Blend adds 8, so even plus blend gives 9.
  uint32_t deinterlace = (flags & GFileDeinterlaceOdd) ? 2 : (flags & GFileDeinterlaceEven) ? 1 : 0;
  if (flags & GFileDeinterlaceBlend) deinterlace += 8;
  file->deinterlace_mode = deinterlace;
  file->child_flags = flags & kGFileChildFlagsMask;
}

void GFileStorePaletteArguments(GFile* file, uint32_t frames_to_analyse, uint32_t first, uint32_t count, uint32_t shift,
                                uint32_t static_colour_mode, uint32_t smoothing_mode) {
  // The remap and cache searches need at least one candidate inside the 256 entries.
  if (count == 0 || count > kGFilePaletteEntries) count = kGFilePaletteEntries;
  // first is clamped so that first + count stays within 256. For example, first 250 with count 10
  // becomes 246.
  first = std::min(first, kGFilePaletteEntries - count);
  // The halves alternate over count - shift entries, which must not be none.
  shift = std::min({shift, (count + 1) / 2, count - 1});
  // A frames_to_analyse of 0 selects the default.
  file->frames_to_analyse = frames_to_analyse ? frames_to_analyse : kGFileDefaultFramesToAnalyse;
  file->static_colour_mode = static_colour_mode;
  file->smoothing_mode = smoothing_mode;
  file->requested_palette_first = first;
  file->requested_palette_count = count;
  file->palette_first = first;
  file->palette_shift = shift;
  file->palette_count = count - shift;
}

void GFileStoreStatusPrefix(GFile* file, const char* prefix) {
  text::CopyBounded(file->status_prefix, kGFileStatusPrefixRoom, prefix ? prefix : kGFileDefaultStatusPrefix);
}

// Returns false and leaves the record unchanged when either name would not fit with its
// terminator. Null names are stored as empty.
bool GFileStoreArguments(GFile* file, const GFileOpenArguments& a) {
  const char* name = a.name ? a.name : "";
  const char* palette_file = a.palette_file ? a.palette_file : "";
  if (std::strlen(name) >= kGFileNameRoom || std::strlen(palette_file) >= kGFileNameRoom) return false;
  std::memcpy(file->name, name, std::strlen(name) + 1);
  std::memcpy(file->palette_file_name, palette_file, std::strlen(palette_file) + 1);
  GFileStoreOpenFlags(file, a.flags);
  GFileStorePaletteArguments(file, a.frames_to_analyse, a.palette_first, a.palette_count, a.palette_shift,
                             a.static_colour_mode, a.smoothing_mode);
  file->passed_source_rate_numerator = a.source_rate_numerator;
  file->passed_source_rate_denominator = a.source_rate_denominator;
  file->passed_output_rate_numerator = a.output_rate_numerator;
  file->passed_output_rate_denominator = a.output_rate_denominator;
  file->width_request = a.width_request;
  file->height_request = a.height_request;
  file->status_callback = a.status_callback;
  return true;
}

// While a list is measured its requests are the ones passed; once it is open they are kept
// aside.
int32_t GFilePassedWidthRequest(const GFile& file) {
  // Reading the stored request while a list is open would give the list's own request, not the one
  // its entries should use.
  return file.reader_kind == GFileKindList ? GFileReadStateOf(&file).entry_width_request : file.width_request;
}
int32_t GFilePassedHeightRequest(const GFile& file) {
  return file.reader_kind == GFileKindList ? GFileReadStateOf(&file).entry_height_request : file.height_request;
}

// Entries take the list's child flags and the rates as originally passed, not the list's derived
// rates. They use the full 256-entry palette, the default analysis count, smoothing mode 2 and an
// empty status prefix, and report through the list's callback.
GFileOpenArguments GFileListEntryArguments(const GFile& list, const char* name, uint32_t start_frame,
                                           uint32_t end_frame) {
  GFileOpenArguments a;
  a.name = name;
  a.flags = list.child_flags;
  a.source_rate_numerator = list.passed_source_rate_numerator;
  a.source_rate_denominator = list.passed_source_rate_denominator;
  a.output_rate_numerator = list.passed_output_rate_numerator;
  a.output_rate_denominator = list.passed_output_rate_denominator;
  a.width_request = GFilePassedWidthRequest(list);
  a.height_request = GFilePassedHeightRequest(list);
  a.start_frame = start_frame;
  a.end_frame = end_frame;
  a.frames_to_analyse = kGFileDefaultFramesToAnalyse;
  a.palette_first = 0;
  a.palette_count = kGFilePaletteEntries;
  a.smoothing_mode = 2;
  a.status_prefix = "";
  a.status_callback = list.status_callback;
  return a;
}

// The extension is appended only when the name has none. The call fails when the name, the
// extension and the terminator do not fit in out_room; "clip" plus ".avi" needs 9. memmove allows
// out to overlap name.
bool GFileProbeName(const char* name, const char* extension, char* out, size_t out_room) {
  const size_t n = std::strlen(name);
  const size_t e = HasExtension(name) ? 0 : std::strlen(extension);
  if (n + e >= out_room) return false;
  std::memmove(out, name, n);
  std::memcpy(out + n, extension, e);
  out[n + e] = 0;
  return true;
}

// Only the seven still-image kinds have a loader; every other kind gets null.
GFileStillLoader GFileStillLoaderFor(uint32_t kind) {
  switch (kind) {
    case GFileKindBmp: return LoadStill<kit::KitFormat::kBmp>;
    case GFileKindGif: return LoadStill<kit::KitFormat::kGif>;
    case GFileKindTiff: return LoadStill<kit::KitFormat::kTiff>;
    case GFileKindJpeg: return LoadStill<kit::KitFormat::kJpeg>;
    case GFileKindTga: return LoadStill<kit::KitFormat::kTga>;
    case GFileKindPng: return LoadStill<kit::KitFormat::kPng>;
    case GFileKindPcx: return LoadStill<kit::KitFormat::kPcx>;
    default: return nullptr;
  }
}

// Only TGA and TIFF have loaders that also fill an alpha descriptor.
GFileStillLoaderWithAlpha GFileStillLoaderWithAlphaFor(uint32_t kind) {
  switch (kind) {
    case GFileKindTga: return LoadStillWithAlpha<kit::KitFormat::kTga>;
    case GFileKindTiff: return LoadStillWithAlpha<kit::KitFormat::kTiff>;
    default: return nullptr;
  }
}
