// GFileGet, GFileReset and GFileClose: the rate step that reads as many source frames as the
// output rate asks for, the read of one source frame by reader kind (guarded where a reader may
// fail), the pipeline run on each, and the output frame made from the visible window.
#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "gorvel/gorvel_movie.h"
#include "media/input/colour_match.h"
#include "media/input/flic_reader.h"
#include "media/input/gfile_palette_step.h"
#include "media/input/gfile_pipeline.h"
#include "media/input/gfile_reading.h"
#include "media/input/list_entries.h"
#include "media/input/media_reader.h"
#include "media/input/output_rows.h"
#include "media/input/raw_frame_file.h"
#include "media/input/resampler.h"
#include "media/input/rla_reader.h"
#include "platform/media/avi.h"
#include "platform/media/executable.h"
#include "platform/media/image.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/checked_size.h"
#include "util/status_report.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/reader_operations.h"
#include "vorn/present/copy_flags.h"
#include "vorn/present/surface_types.h"

namespace {

// GFileCrashSite indexes this table by the GFileReadSite value, so the entries must stay in that
// enum's order. Gorvel and Vorn each have two entries with the same text, one for skipped frames
// and one for the delivered frame, so each keeps its own first-warning state.
CrashSite g_sites[kGFileReadSiteCount] = {
    CrashSite("Crashed while reading this file (possibly corrupted)!!\n\nThe Framewright will attempt to work around "
              "the crash."),
    CrashSite("Windows crashed while reading this AVI file (possibly corrupted)!!\n\nThe Framewright will attempt to "
              "work around the crash."),
    CrashSite("QuickTime crashed while reading this file (possibly corrupted)!!\n\nThe Framewright will attempt to "
              "work around the crash."),
    CrashSite("DirectShow crashed while reading this file (possibly corrupted)!!\n\nThe Framewright will attempt to "
              "work around the crash."),
    CrashSite("Crashed while reading this Gorvel file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
              "around the crash."),
    CrashSite("Crashed while reading this Gorvel file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
              "around the crash."),
    CrashSite("Crashed while reading this Vorn file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
              "around the crash."),
    CrashSite("Crashed while reading this Vorn file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
              "around the crash."),
    CrashSite("Crashed while reading this RLA file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
              "around the crash."),
};

// Reported as progress on every crash, after the site's one-time warning.
constexpr char kCrashLine[] = "Crash while reading input file...";
// GFileReset seeks the raw-frame file to this offset, just past its header, so the first frame is
// read again.
constexpr uint32_t kRawFrameFirstTag = kRawFrameHeaderBytes;
// The sound-only kind delivers a 4 x 4 frame of 8-bit index 0, since FrameBuffer clears it.
constexpr uint32_t kSoundOnlySide = 4;

// Returns false so that a caller can report and fail in one statement.
bool NoMemory(const GFile* f) {
  StatusReport(f->status_callback, StatusError, "Out of memory");
  return false;
}

// The warning of the site the first time in the process, then the crash line.
void ReportCrash(const GFile* f, GFileReadSite site) {
  CrashSite& s = GFileCrashSite(site);
  if (s.TakeFirstWarning()) StatusReport(f->status_callback, StatusWarning, "%s", s.warning());
  StatusReport(f->status_callback, StatusProgress, "%s", kCrashLine);
}

// A reader's frame buffer of `bytes`, cleared, made on first use.
bool FrameBuffer(const GFile* f, uint8_t*& slot, uint64_t bytes) {
  // Once made, the buffer is reused on every later call whatever `bytes` is; only FreeBlock or
  // GFileReleaseAll lets a new size be made.
  if (slot) return true;
  // A zero size, or one above kMaxBlockBytes, is reported as out of memory and not attempted.
  if (bytes == 0 || bytes > kMaxBlockBytes) return NoMemory(f);
  slot = static_cast<uint8_t*>(AlignedAlloc(size_t(bytes)));
  if (!slot) return NoMemory(f);
  // Cleared so that a reader which writes only part of a frame, or the sound-only frame, shows
  // zeros.
  std::memset(slot, 0, size_t(bytes));
  return true;
}

void FreeBlock(uint8_t*& block) {
  AlignedFree(block);
  // Nulled so that FrameBuffer makes the block afresh on next use.
  block = nullptr;
}

// What one read produced: `site` matters only for kCrashed and `input` only for kFrame.
// ReadOneFrame turns kCrashed and kNoFrame into a substituted frame, and kNoMemory into failure.
struct SourceRead {
  enum Status { kFrame, kCrashed, kNoFrame, kNoMemory };
  Status status = kFrame;
  GFileReadSite site = GFileReadSite::kStill;
  GFilePipelineInput input{};
  bool palette_changed = false;
};

SourceRead Crashed(GFileReadSite site) {
  SourceRead r;
  r.status = SourceRead::kCrashed;
  r.site = site;
  return r;
}
SourceRead WithStatus(SourceRead::Status status) {
  SourceRead r;
  r.status = status;
  return r;
}

// `frame` to be scaled to `scaled_width` x `scaled_height` and cut to the record's window.
SourceRead Scaled(const GFile* f, const PixelFrame& frame, uint32_t scaled_width, uint32_t scaled_height,
                  bool palette_changed) {
  SourceRead r;
  r.input.frame = frame;
  r.input.scaled_width = scaled_width;
  r.input.scaled_height = scaled_height;
  // The window is copied from the record as it stands at this call; ReadList places the window
  // before calling here.
  r.input.effective_x = f->effective_x;
  r.input.effective_y = f->effective_y;
  r.input.visible_width = f->visible_width;
  r.input.visible_height = f->visible_height;
  r.palette_changed = palette_changed;
  return r;
}

// A frame at the record's source size, cut and scaled as the record says.
SourceRead Delivered(GFile* f, const uint8_t* top, ptrdiff_t pitch, uint32_t bits, bool palette_changed) {
  return Scaled(f, {top, pitch, f->source_width, f->source_height, bits, f->source_palette}, f->scaled_width,
                f->scaled_height, palette_changed);
}

// The output frame number of source frame `frame` of the file (from 0), counted from 1.
long OutputFrameNumber(const GFile* f, uint64_t frame) {
  // Clamped below LONG_MAX so that adding 1 cannot overflow the long that the status text prints.
  return long(std::min<uint64_t>(GFileOutputFramesOf(frame, GFileSourceRate(*f), GFileOutputRate(*f)), LONG_MAX - 1) +
              1);
}

void ReportSkip(const GFile* f, uint32_t frame) {
  // The first skip opens the progress report with StatusFirstProgress; later skips use plain
  // progress.
  StatusReport(f->status_callback, frame == 0 ? StatusFirstProgress : StatusProgress, "Skipping frame %li...",
               OutputFrameNumber(f, frame));
}

bool CopyPalette(uint8_t* source_palette, const uint8_t* palette) {
  // Returns whether the palette differed. Callers fold this into palette_changed so the output
  // palette is remade only when needed.
  if (std::memcmp(source_palette, palette, kSourcePaletteBytes) == 0) return false;
  std::memcpy(source_palette, palette, kSourcePaletteBytes);
  return true;
}

// --- Reads by kind ---------------------------------------------------------------------------

SourceRead ReadFlic(GFile* f) {
  QELFlic* flic = f->flic;
  if (!FrameBuffer(f, f->frame_buffer_8bit, uint64_t(f->source_width) * f->source_height))
    return WithStatus(SourceRead::kNoMemory);
  bool changed = false;
  // Runs only on the first read of a run, since positioned is clear only then. Earlier frames are
  // decoded into the same buffer and dropped. Then the palette is taken and marked changed
  // regardless, since any skipped frame may have changed it.
  if (!f->positioned && f->first_frame_index) {
    for (uint32_t i = 0; i < f->first_frame_index; ++i) {
      ReportSkip(f, i);
      QELFlicGetNext(flic, f->frame_buffer_8bit);
    }
    CopyPalette(f->source_palette, QELFlicGetPalette(flic));
    changed = true;
  }
  // A result of 2 is taken as the signal to read the palette again.
  if (QELFlicGetNext(flic, f->frame_buffer_8bit) == 2)
    changed |= CopyPalette(f->source_palette, QELFlicGetPalette(flic));
  f->source_frame_bytes = flic->last_frame_size;
  return Delivered(f, f->frame_buffer_8bit, flic->pitch, 8, changed);
}

SourceRead ReadGorvel(GFile* f) {
  GorvMovie* m = f->gorvel_movie;
  // The buffer is handed to the decoder only when first made; later decodes write into it
  // directly.
  if (!f->frame_buffer_8bit) {
    if (!FrameBuffer(f, f->frame_buffer_8bit, uint64_t(f->source_width) * f->source_height))
      return WithStatus(SourceRead::kNoMemory);
    GorvSetOutputBuffer(m, 0, 0, int32_t(f->source_width), f->source_height, f->frame_buffer_8bit, 0);
  }
  bool skipped = false;
  if (!f->positioned) {
    for (uint32_t i = 0; i < f->first_frame_index; ++i) {
      ReportSkip(f, i);
      // A skipped frame that crashes is reported and skipping goes on; the movie is advanced past
      // that frame either way.
      if (!GFileCrashSite(GFileReadSite::kGorvelSkip).Run([&] { GorvDecodeFrame(m); }))
        ReportCrash(f, GFileReadSite::kGorvelSkip);
      GorvAdvanceFrame(m);
      skipped = true;
    }
  }
  const bool decoded = GFileCrashSite(GFileReadSite::kGorvelFrame).Run([&] { GorvDecodeFrame(m); });
  bool changed = false;
  if (m->palette_changed || skipped) {
    // After skipping, the frame counts as changed even when the palette copy matched.
    changed = CopyPalette(f->source_palette, m->palette) || skipped;
    m->palette_changed = 0;
  }
  f->source_frame_bytes = m->current_frame_size;
  // Advanced even when the decode crashed, so the next read moves on instead of decoding the same
  // frame again.
  GorvAdvanceFrame(m);
  if (!decoded) return Crashed(GFileReadSite::kGorvelFrame);
  return Delivered(f, f->frame_buffer_8bit, ptrdiff_t(f->source_width), 8, changed);
}

SourceRead ReadRawFrames(GFile* f) {
  const uint32_t pitch = RawFramePitch(f->source_width);
  if (!FrameBuffer(f, f->frame_buffer_8bit, uint64_t(pitch) * f->source_height))
    return WithStatus(SourceRead::kNoMemory);
  uint8_t palette[kRawFramePaletteBytes];
  // Starts from the current palette, so a frame without a palette tag leaves it unchanged.
  std::memcpy(palette, f->source_palette, sizeof palette);
  bool changed = false;
  // The file is read in order: the frames before the range are read and passed over, their
  // palettes kept.
  const uint32_t frames = f->positioned ? 1 : f->first_frame_index + 1;
  for (uint32_t i = 0; i < frames; ++i) {
    const RawFrameTags tags =
        RawFrameReadFrame(f->raw_frame_file, f->source_width, f->source_height, f->frame_buffer_8bit, pitch, palette);
    // CopyPalette is written first so that it runs for every tagged frame, even once `changed` is
    // true. For example, first_frame_index 3 reads four frames and reports a change if any of
    // their palettes differed.
    changed = (tags.palette && CopyPalette(f->source_palette, palette)) || changed;
  }
  f->source_frame_bytes = f->source_width * f->source_height;
  return Delivered(f, f->frame_buffer_8bit, pitch, 8, changed);
}

SourceRead ReadVorn(GFile* f) {
  VornMovie* m = f->vorn_movie;
  const uint32_t pitch = f->source_width * 4;
  if (!FrameBuffer(f, f->vorn_frame_buffer, uint64_t(pitch) * f->source_height))
    return WithStatus(SourceRead::kNoMemory);
  // Only the first read of a run skips frames and passes VornCopyEveryBlock. Later reads leave the
  // flag off and write into a buffer that still holds what earlier reads put there.
  const bool first_of_run = !f->positioned;
  if (first_of_run) {
    for (uint32_t i = 0; i < f->first_frame_index; ++i) {
      ReportSkip(f, i);
      if (!GFileCrashSite(GFileReadSite::kVornSkip).Run([&] { VornDecodeWholeFrame(m); }))
        ReportCrash(f, GFileReadSite::kVornSkip);
      VornAdvanceFrame(m);
    }
  }
  const uint32_t copy_flags = FmtRgba32 | (first_of_run ? VornCopyEveryBlock : 0);
  const bool decoded = GFileCrashSite(GFileReadSite::kVornFrame).Run([&] {
    VornDecodeWholeFrame(m);
    VornCopyWholeFrame(m, copy_flags, f->vorn_frame_buffer, pitch, f->source_height, 0, 0);
  });
  // The size and the advance come after the guarded decode whether or not it crashed, so a
  // crashing frame is stepped over.
  f->source_frame_bytes = m->frame_size;
  VornAdvanceFrame(m);
  if (!decoded) return Crashed(GFileReadSite::kVornFrame);
  return Delivered(f, f->vorn_frame_buffer, pitch, 32, false);
}

SourceRead ReadRla(GFile* f) {
  const uint32_t pitch = f->source_width * 4;
  if (!FrameBuffer(f, f->rla_frame_buffer, uint64_t(pitch) * f->source_height))
    return WithStatus(SourceRead::kNoMemory);
  bool read = false;
  // A crash and a failed read end differently: a crash is reported with the RLA warning, while a
  // failed read simply substitutes.
  if (!GFileCrashSite(GFileReadSite::kRla).Run([&] { read = RLARead(f->rla_frame_buffer, int32_t(pitch), f->rla); }))
    return Crashed(GFileReadSite::kRla);
  // The whole file's size, clamped to 32 bits, stands as the frame's size.
  f->source_frame_bytes = uint32_t(std::min<uint64_t>(f->rla->file_size, UINT32_MAX));
  if (!read) return WithStatus(SourceRead::kNoFrame);
  return Delivered(f, f->rla_frame_buffer, pitch, 32, false);
}

// A bottom-up frame in a device-independent bitmap: its 40-byte header, colours-used entries
// of 4 bytes, the rows.
SourceRead ReadAvi(GFile* f) {
  // frames_read counts only the frames before this one, because ReadOneFrame raises it afterwards.
  // With avi_first_frame 10, first_frame_index 5 and frames_read 2, the sample is 17.
  const int32_t sample =
      int32_t(std::min<uint64_t>(uint64_t(f->avi_first_frame) + f->first_frame_index + f->frames_read, INT32_MAX));
  const uint8_t* dib = nullptr;
  uint32_t bytes = 0;
  if (!GFileCrashSite(GFileReadSite::kAvi).Run([&] {
        avi::AVIStreamRead(GFileAviVideoStreamOf(*f), sample, 1, nullptr, 0, &bytes, nullptr);
        dib = avi::AVIStreamGetFrame(GFileAviFramesOf(*f), sample);
      }))
    return Crashed(GFileReadSite::kAvi);
  // Recorded even when no frame comes back, with the frame's share of sound bytes added.
  f->source_frame_bytes = bytes + f->avi_sound_bytes_per_frame;
  if (!dib) return WithStatus(SourceRead::kNoFrame);
  f->avi_frame_header = dib;
  // The header fields are read little-endian: header size at offset 0, width at 4, height at 8,
  // bits per pixel at 14, and colours used at 32, capped at 256.
  const uint32_t header = load_le32(dib), width = load_le32(dib + 4), height = load_le32(dib + 8);
  const uint32_t bits = load_le16(dib + 14), colours = std::min<uint32_t>(load_le32(dib + 32), 256);
  // The frames keep the size and depth of the first; another would not fit what the open set up.
  if (width != f->source_width || height != f->source_height || bits != f->native_bits_per_pixel ||
      !PixelDepthKnown(bits) || bits == 4)
    return WithStatus(SourceRead::kNoFrame);
  const uint8_t* table = dib + header;
  f->current_frame_palette = table;
  // At most 2^bits entries are imported; the result tells whether the palette changed.
  const bool changed = bits <= 8 && ColourTableImport(f->source_palette, table, std::min(1u << bits, colours));
  // Rows are padded to 4 bytes: 24 bits at width 10 make 30 bytes, rounded up to 32.
  const uint64_t row = (uint64_t(bits) * width / 8 + 3) & ~uint64_t(3);
  // The pixels follow all `colours` table entries, not only the entries imported.
  const uint8_t* pixels = table + size_t(colours) * 4;
  // Rows are bottom-up, so the top row is the last one in memory and a negative pitch walks
  // upward; for height 3 and a 32-byte row, the top row starts 64 bytes in.
  return Delivered(f, pixels + (height - 1) * row, -ptrdiff_t(row), bits, changed);
}

SourceRead ReadQuickTime(GFile* f) {
  QTFile* q = f->quicktime;
  // After a crash the reader may stand anywhere: it goes to the next frame as at the start.
  GFileReadState& state = GFileReadStateOf(f);
  // The reader is moved explicitly on the first read of a run and after a crash; otherwise
  // QTFileGet carries on from where it stands.
  const bool reposition = !f->positioned || state.reader_lost;
  state.reader_lost = false;
  if (!GFileCrashSite(GFileReadSite::kQuickTime).Run([&] {
        if (reposition) QTFileGoto(q, f->first_frame_index + f->frames_read);
        QTFileGet(q);
      })) {
    // Marked so that the next read repositions to its frame by number.
    state.reader_lost = true;
    return Crashed(GFileReadSite::kQuickTime);
  }
  f->source_frame_bytes = q->source_frame_bytes;
  // Indexed depths of 8 bits or fewer, and any size other than the one the open set, are refused
  // as no frame.
  if (!q->pixels || q->width != f->source_width || q->height != f->source_height || !PixelDepthKnown(q->bits) ||
      q->bits <= 8)
    return WithStatus(SourceRead::kNoFrame);
  return Delivered(f, q->pixels, q->pitch, q->bits, false);
}

// 1- and 4-bit rows come in the bitmaps' order, the leftmost pixel in the highest bits of its
// byte; they are widened to one index a byte.
void WidenIndices(const uint8_t* top, ptrdiff_t pitch, uint32_t bits, uint32_t width, uint32_t height, uint8_t* out) {
  // For 4 bits there are two pixels a byte and the mask is 15: x = 0 shifts by 4 (the high nibble)
  // and x = 1 by 0. For 1 bit, x = 0 shifts by 7 and x = 7 by 0.
  const uint32_t per_byte = 8 / bits, mask = (1u << bits) - 1;
  for (uint32_t y = 0; y < height; ++y, out += width) {
    // `pitch` may be negative for bottom-up sources; `out` is top-down with a pitch of `width`.
    const uint8_t* row = top + ptrdiff_t(y) * pitch;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t shift = 8 - bits * (x % per_byte + 1);
      out[x] = uint8_t((row[x / per_byte] >> shift) & mask);
    }
  }
}

SourceRead ReadDirectShow(GFile* f) {
  GFileDirectShow* d = f->directshow;
  // Frames are fetched by number: a fetch that crashed is not counted twice.
  d->frames_fetched = f->first_frame_index + f->frames_read;
  if (!GFileCrashSite(GFileReadSite::kDirectShow).Run([&] { GFileDirectShowFrame(d); }))
    return Crashed(GFileReadSite::kDirectShow);
  const MediaReaderFrameFormat& format = d->reader->delivered;
  f->source_frame_bytes = d->reader->frame_bytes;
  const uint32_t bits = format.bits;
  // 1-bit frames get past the depth check on their own, since they are widened below. The reader's
  // pitch must hold at least one row at the delivered depth.
  if (!d->frame || format.width != f->source_width || format.height != f->source_height ||
      (bits != 1 && !PixelDepthKnown(bits)) || uint64_t(d->pitch) < PixelRowBytes(bits, format.width))
    return WithStatus(SourceRead::kNoFrame);
  const bool changed = bits <= 8 && ColourTableImport(f->source_palette, d->palette, 1u << bits);
  const ptrdiff_t pitch = -ptrdiff_t(d->pitch);
  // Delivered rows are bottom-up: the top row is the last one, and it is reached through a
  // negative pitch.
  const uint8_t* top = d->frame + ptrdiff_t(f->source_height - 1) * ptrdiff_t(d->pitch);
  if (bits == 1 || bits == 4) {
    // 1- and 4-bit indices become one byte each in the 8-bit frame buffer, which is top-down with
    // a pitch of source_width.
    if (!FrameBuffer(f, f->frame_buffer_8bit, uint64_t(f->source_width) * f->source_height))
      return WithStatus(SourceRead::kNoMemory);
    WidenIndices(top, pitch, bits, f->source_width, f->source_height, f->frame_buffer_8bit);
    return Delivered(f, f->frame_buffer_8bit, f->source_width, 8, changed);
  }
  return Delivered(f, top, pitch, bits, changed);
}

SourceRead ReadSoundOnly(GFile* f) {
  if (!FrameBuffer(f, f->frame_buffer_8bit, kSoundOnlySide * kSoundOnlySide)) return WithStatus(SourceRead::kNoMemory);
  return Delivered(f, f->frame_buffer_8bit, kSoundOnlySide, 8, false);
}

// Colour in the low 24 bits and alpha in the top byte, top row first.
void MergeAlpha(const kit::KitImageDescriptor& image, const kit::KitImageDescriptor& alpha, uint32_t width,
                uint32_t height, uint8_t* out) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* c = kit::ImageRowTopDown(image, y);
    const uint8_t* a = kit::ImageRowTopDown(alpha, y);
    uint8_t* o = out + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      o[x * 4] = c[x * 3];
      o[x * 4 + 1] = c[x * 3 + 1];
      o[x * 4 + 2] = c[x * 3 + 2];
      o[x * 4 + 3] = a[x];
    }
  }
}

SourceRead ReadStill(GFile* f) {
  GFileImage* image = f->image_descriptor;
  // The alpha image is used only when alpha is kept and a loader that handles alpha exists;
  // otherwise only the colour loader runs.
  GFileImage* alpha = f->keep_alpha && f->still_loader_with_alpha ? f->alpha_descriptor : nullptr;
  const uint32_t bits = f->native_bits_per_pixel;
  if (!kit::allocimage(image, f->source_width + 1, f->source_height, bits) ||
      (alpha && !kit::allocimage(alpha, f->source_width, f->source_height, 8))) {
    // A failed allocation is reported as out of memory, but the read ends as kNoFrame, so GFileGet
    // goes on with a substituted frame.
    NoMemory(f);
    return WithStatus(SourceRead::kNoFrame);
  }
  // Each frame's size is its share of the file, clamped to 32 bits.
  f->source_frame_bytes = uint32_t(std::min<uint64_t>(f->file_size / f->native_frame_count, UINT32_MAX));
  uint32_t loaded = 0;
  const bool survived = GFileCrashSite(GFileReadSite::kStill).Run([&] {
    loaded = alpha ? f->still_loader_with_alpha(f->name, image, alpha) : f->still_loader(f->name, image);
  });
  // A picture the loader could not deliver is no picture: it is handled as the loader's crash.
  if (!survived || !loaded) return Crashed(GFileReadSite::kStill);
  // Only indexed pictures import their colour table, taking 2^bits entries of it.
  const bool changed = bits <= 8 && ColourTableImport(f->source_palette, image->colours, 1u << bits);
  if (alpha) {
    // With alpha, colour and alpha are merged into a top-down 32-bit buffer of width x height x 4
    // bytes.
    if (!FrameBuffer(f, f->merge_buffer, uint64_t(f->source_width) * f->source_height * 4))
      return WithStatus(SourceRead::kNoMemory);
    MergeAlpha(*image, *alpha, f->source_width, f->source_height, f->merge_buffer);
    return Delivered(f, f->merge_buffer, ptrdiff_t(f->source_width) * 4, 32, changed);
  }
  // The picture's rows are stored bottom-up: ImageRowTopDown gives the top row, and the negative
  // pitch walks upward.
  return Delivered(f, kit::ImageRowTopDown(*image, 0), -ptrdiff_t(image->pitch), bits, changed);
}

void CloseEntry(GFile* f) {
  // Does nothing when no entry is open; otherwise the entry's readers are released before its
  // record is freed.
  if (!f->list_entry) return;
  GFileReleaseAll(f->list_entry);
  GFileRecordFree(f->list_entry);
  f->list_entry = nullptr;
}

// Opens the list's next entry, from `start` frames into it; a list whose end comes first starts
// over.
bool OpenEntry(GFile* f, const char* name, uint32_t start, uint32_t end) {
  // Only one entry is open at a time: the current one is released before the next one opens.
  CloseEntry(f);
  f->list_entry = GFileOpenWith(GFileListEntryArguments(*f, name, start, end));
  return f->list_entry != nullptr;
}

bool OpenNextEntry(GFile* f) {
  char name[kGFileNameRoom];
  uint32_t start = 0, end = 0;
  GFileNextListEntry(name, f, &start, &end);
  // An empty name from the first call is asked for once more; two empty names end the list and
  // close the entry.
  if (!name[0]) GFileNextListEntry(name, f, &start, &end);
  if (!name[0]) {
    CloseEntry(f);
    return false;
  }
  return OpenEntry(f, name, start, end);
}

// The list halves what its entries deliver where its own open asked for that.
uint32_t ListSide(uint32_t entry_side, uint32_t list_source, uint32_t list_scaled) {
  // Where the list's scaled size differs from its source size, the entry's side is halved but kept
  // at least 1: a 200-pixel side becomes 100, and a 1-pixel side stays 1.
  return list_scaled == list_source ? entry_side : std::max<uint32_t>(1, entry_side >> 1);
}

SourceRead ReadList(GFile* f, const GFileFilters& filters) {
  // An entry that has delivered all its output frames is closed so that the next one opens.
  if (f->list_entry && f->list_entry->end_reached) CloseEntry(f);
  if (!f->list_entry && !OpenNextEntry(f)) return WithStatus(SourceRead::kNoFrame);
  if (!f->positioned) {
    // The frames before the range are passed over in whole entries, then within one.
    uint32_t skip = f->first_frame_index;
    // For example, first_frame_index 25 over entries of 10 frames each leaves a skip of 5 inside
    // the third entry.
    while (f->list_entry && skip >= f->list_entry->frame_count) {
      skip -= f->list_entry->frame_count;
      if (!OpenNextEntry(f)) return WithStatus(SourceRead::kNoFrame);
    }
    if (skip) {
      GFile* e = f->list_entry;
      char name[kGFileNameRoom];
      std::memcpy(name, e->name, sizeof name);
      // The entry is reopened to start `skip` frames later but end where it did: own first frame
      // 0, frame_count 10 and skip 5 give start 6 and end 10.
      const uint32_t start = e->first_frame_index + 1 + skip, end = e->first_frame_index + e->frame_count;
      if (!OpenEntry(f, name, start, end)) return WithStatus(SourceRead::kNoFrame);
    }
  }
  GFile* e = f->list_entry;
  // The entry runs its own rate step and pipeline, with the list's filters and the list's window
  // offsets.
  e->effective_x = f->effective_x;
  e->effective_y = f->effective_y;
  bool changed = false;
  if (!GFileRateStep(e, filters, &changed)) return WithStatus(SourceRead::kNoMemory);
  f->source_frame_bytes = e->source_frame_bytes;
  f->current_frame_palette = e->current_frame_palette;
  // An entry that substituted has no new frame, so the list substitutes its own previous output as
  // well.
  if (GFileReadStateOf(e).frame_substituted) return WithStatus(SourceRead::kNoFrame);
  // The entry's palette_changed is replaced by whether the list's own copy of the entry palette
  // differed.
  changed = CopyPalette(f->source_palette, e->source_palette);
  // The list's own stages run over the entry's frame, which may be smaller than the largest.
  const uint32_t w = ListSide(e->scaled_width, f->source_width, f->scaled_width);
  const uint32_t h = ListSide(e->scaled_height, f->source_height, f->scaled_height);
  // The window is placed for this entry's size before Scaled copies it.
  GFilePlaceWindow(f, w, h);
  return Scaled(f,
                {e->current_source_frame, e->source_pitch, e->scaled_width, e->scaled_height, e->current_bits_per_pixel,
                 f->source_palette},
                w, h, changed);
}

SourceRead ReadByKind(GFile* f, const GFileFilters& filters) {
  switch (f->reader_kind) {
    case GFileKindFlic: return ReadFlic(f);
    case GFileKindGorvel: return ReadGorvel(f);
    case GFileKindRawFrames: return ReadRawFrames(f);
    case GFileKindVorn: return ReadVorn(f);
    case GFileKindRla: return ReadRla(f);
    case GFileKindAvi: return ReadAvi(f);
    case GFileKindQuickTime: return ReadQuickTime(f);
    case GFileKindDirectShow: return ReadDirectShow(f);
    case GFileKindSoundOnly: return ReadSoundOnly(f);
    case GFileKindList: return ReadList(f, filters);
    default:
      // Any other kind is read as a still picture if a loader was set, and as no frame otherwise.
      if (f->still_loader) return ReadStill(f);
      return WithStatus(SourceRead::kNoFrame);
  }
}

// The output frame stands in for a frame the reader could not deliver: it is delivered again
// as it stands.
bool Substitute(GFile* f) {
  // The output buffer becomes the current source at the output's depth. frame_substituted tells
  // GFileGet to return without converting, so the previous output frame is delivered unchanged.
  if (!GFileEnsureOutputBuffer(f)) return false;
  f->current_source_frame = f->source_row = f->output_buffer;
  f->source_pitch = int32_t(f->output_pitch);
  f->current_bits_per_pixel = f->output_is_32bit ? 32 : 8;
  f->source_frame_bytes = uint32_t(std::min<uint64_t>(f->file_size / f->native_frame_count, UINT32_MAX));
  GFileReadStateOf(f).frame_substituted = true;
  return true;
}

// Reads one source frame and runs the pipeline on it; false when memory ran out.
bool ReadOneFrame(GFile* f, const GFileFilters& filters, bool* palette_changed) {
  const SourceRead r = ReadByKind(f, filters);
  // The counters move on whatever the read's outcome, so a crashed or missing frame is passed over
  // rather than retried.
  ++f->frames_read;
  if (f->frames_read >= f->frame_count) f->end_reached = 1;
  // Set after the first read so that each reader's skipping runs only once per run.
  f->positioned = 1;
  *palette_changed = r.palette_changed;
  // Cleared before the outcome is handled; only Substitute sets it again.
  GFileReadStateOf(f).frame_substituted = false;
  switch (r.status) {
    case SourceRead::kNoMemory: return false;
    case SourceRead::kCrashed:
      // Substitution comes first, so a failing output buffer ends the Get before the crash is
      // reported.
      if (!Substitute(f)) return false;
      ReportCrash(f, r.site);
      return true;
    case SourceRead::kNoFrame: return Substitute(f);
    case SourceRead::kFrame: break;
  }
  // The list's filter arguments were spent on its entry.
  const GFileFilters& stages = f->reader_kind == GFileKindList ? GFileFilters{} : filters;
  switch (GFileRunPipeline(f, r.input, stages)) {
    case GFilePipelineResult::kDone: return true;
    case GFilePipelineResult::kNoMemory: return false;
    case GFilePipelineResult::kNoFrame: return Substitute(f);
  }
  return true;
}

}  // namespace

bool GFileRateStep(GFile* f, const GFileFilters& filters, bool* palette_changed) {
  *palette_changed = false;
  // The first call reads exactly one frame, whatever the rates.
  if (f->frames_read == 0) {
    if (!ReadOneFrame(f, filters, palette_changed)) return false;
  } else {
    while (!f->end_reached && f->frames_read < f->frame_count) {
      // Reads until source frame `target`, counted from 0, has been read. With target 5 and
      // frames_read 4, it reads two frames and stops at 6. When frames_read is already past target
      // (output faster than source), no frame is read and the last one is delivered again.
      const uint64_t target = GFileSourceFramesOf(f->output_frames_delivered, GFileSourceRate(*f), GFileOutputRate(*f));
      if (f->frames_read >= target + 1) break;
      bool changed = false;
      if (!ReadOneFrame(f, filters, &changed)) return false;
      *palette_changed = *palette_changed || changed;
    }
  }
  ++f->output_frames_delivered;
  // Finally set from output counts, overriding what ReadOneFrame set from source counts.
  f->end_reached = f->output_frames_delivered >= f->output_frame_count ? 1 : 0;
  return true;
}

// There is no range check: `site` must be below kGFileReadSiteCount.
CrashSite& GFileCrashSite(GFileReadSite site) { return g_sites[uint32_t(site)]; }

void GFileReleaseAll(GFile* f) {
  if (!f) return;
  // Each reader's close is guarded so that one close that crashes does not stop the rest of the
  // release; each handle is nulled afterwards.
  RunGuarded([&] { QELFlicClose(f->flic); });
  f->flic = nullptr;
  RunGuarded([&] { GorvClose(f->gorvel_movie); });
  f->gorvel_movie = nullptr;
  GFileReadState& state = GFileReadStateOf(f);
  QELFileClose(state.appended_movie_file);
  state.appended_movie_file = nullptr;
  QELFileClose(f->raw_frame_file);
  f->raw_frame_file = nullptr;
  RunGuarded([&] { VornCloseMovie(f->vorn_movie); });
  f->vorn_movie = nullptr;
  RunGuarded([&] { RLAClose(f->rla); });
  f->rla = nullptr;
  RunGuarded([&] {
    if (avi::AviGetFrame* frames = GFileAviFramesOf(*f)) avi::AVIStreamGetFrameClose(frames);
  });
  GFileSetAviFrames(f, nullptr);
  RunGuarded([&] {
    if (avi::AviStream* stream = GFileAviVideoStreamOf(*f)) avi::AVIStreamRelease(stream);
  });
  GFileSetAviVideoStream(f, nullptr);
  f->avi_frame_header = nullptr;
  RunGuarded([&] {
    if (f->quicktime) QTFileClose(f->quicktime);
  });
  f->quicktime = nullptr;
  RunGuarded([&] { GFileDirectShowClose(f->directshow); });
  f->directshow = nullptr;
  if (f->image_descriptor) kit::freeimage(f->image_descriptor);
  if (f->alpha_descriptor) kit::freeimage(f->alpha_descriptor);
  // kGFileNoExecutable marks the absence of an appended-movie file; the descriptor is wrapped in
  // an AppendedMovie only so it can be closed.
  if (f->executable_file != kGFileNoExecutable) {
    exe::AppendedMovie appended;
    appended.descriptor = f->executable_file;
    exe::CloseAppendedMovie(&appended);
    f->executable_file = kGFileNoExecutable;
  }
  for (uint8_t** block : {&f->frame_buffer_8bit, &f->vorn_frame_buffer, &f->rla_frame_buffer, &f->merge_buffer,
                          &f->output_buffer, &f->work_buffers[0], &f->work_buffers[1]})
    FreeBlock(*block);
  // Reset together with the work buffers, so the pipeline makes them afresh.
  state.work_buffer_bytes = 0;
  ColourMatchTables tables{f->colour_remap_table, f->colour_cache};
  ColourMatchFree(tables);
  f->colour_remap_table = nullptr;
  f->colour_cache = nullptr;
  AlignedFree(f->colour_histogram);
  f->colour_histogram = nullptr;
  ResamplerFree(f->first_resampler);
  ResamplerFree(f->second_resampler);
  f->first_resampler = f->second_resampler = nullptr;
  // The palette analysis is itself a GFile record and is closed in full, its own readers included.
  GFileClose(f->palette_analysis);
  f->palette_analysis = nullptr;
  QELFileClose(f->list_file);
  f->list_file = nullptr;
  CloseEntry(f);
}

// Does nothing for null; otherwise it releases every reader and buffer before freeing the record
// itself.
extern "C" void GFileClose(GFile* file) {
  if (!file) return;
  GFileReleaseAll(file);
  GFileRecordFree(file);
}

extern "C" void GFileReset(GFile* f) {
  if (!f) return;
  // With the counters and positioned zeroed, the next GFileGet reads the first frame of the range
  // again and skips as it did on the first run.
  f->frames_read = f->output_frames_delivered = f->end_reached = 0;
  f->positioned = f->palette_countdown = f->pending_frame = 0;
  GFileReadStateOf(f).frame_substituted = false;
  std::memset(f->output_palette, 0, sizeof f->output_palette);
  std::memset(f->source_palette, 0, sizeof f->source_palette);
  // Before the first frame there is no output buffer to clear.
  if (f->output_buffer) std::memset(f->output_buffer, 0, size_t(f->output_pitch) * f->canvas_height);
  // Only the kinds that read in sequence are rewound here. AVI, QuickTime and DirectShow find
  // their frame from first_frame_index and frames_read, and stills load anew on each read.
  switch (f->reader_kind) {
    case GFileKindFlic: QELFlicGoto(f->flic, 0, f->frame_buffer_8bit); break;
    case GFileKindGorvel:
      // A Gorvel movie with a read error, or one already at frame 0, is left as it stands.
      if (GorvMovie* m = f->gorvel_movie; m && !m->read_error && m->current_frame != 0) {
        m->current_frame = 0;
        GorvSeekCurrentFrame(m);
        GorvPrepareFrame(m);
      }
      break;
    case GFileKindRawFrames: QELFileSetPos(f->raw_frame_file, kRawFrameFirstTag); break;
    case GFileKindVorn: VornSeekToFrame(1, f->vorn_movie, kVornSeekKeyFrame); break;
    default: break;
  }
  GFileClose(f->palette_analysis);
  f->palette_analysis = nullptr;
  // The list is reread from its start, with its pattern and repeat counts cleared and no entry
  // open.
  if (f->list_file) QELFileSetPos(f->list_file, 0);
  f->pattern_counter = f->pattern_end = 0;
  f->list_repeat_count = 0;
  CloseEntry(f);
  f->palette_half = 0;
  f->palette_first = f->requested_palette_first;
}

extern "C" uint32_t GFileGet(GFile* f, uint32_t median, uint32_t shrink, uint32_t levels, int32_t brightness,
                             float gamma, uint32_t threshold) {
  if (!f) return 0;
  // Progress is counted in output frames: the total comes from the end of the range, and the
  // current number from the frames read so far, counted from 1.
  if (f->status_callback) {
    const GFileRate source = GFileSourceRate(*f), output = GFileOutputRate(*f);
    const uint64_t total = GFileOutputFramesOf(uint64_t(f->first_frame_index) + f->frame_count, source, output);
    const uint64_t current = GFileOutputFramesOf(uint64_t(f->first_frame_index) + f->frames_read, source, output) + 1;
    // A nonzero answer from the report ends the Get with 0.
    if (StatusReport(f->status_callback, StatusProgress, "%s frame %li of %li...", f->status_prefix,
                     long(std::min<uint64_t>(current, LONG_MAX)), long(std::min<uint64_t>(total, LONG_MAX))))
      return 0;
  }
  const GFileFilters filters = GFileFiltersOf(median, shrink, levels, brightness, gamma, threshold);
  bool palette_changed = false;
  // 0 means failure, from memory or a cancelled report; 1 means the output buffer holds the frame.
  if (!GFileRateStep(f, filters, &palette_changed)) return 0;
  if (!GFileEnsureOutputBuffer(f)) return 0;
  f->palette_changed = 0;
  // A substituted frame leaves the output buffer as it was, and that is the frame delivered.
  if (GFileReadStateOf(f).frame_substituted) return 1;

  OutputRowChoice choice;
  choice.output_32 = f->output_is_32bit != 0;
  choice.source_bits = f->current_bits_per_pixel;
  choice.keep_alpha = f->keep_alpha != 0;
  if (!choice.output_32) {
    // Only 8-bit output needs a palette step, which may report that the indices need no remapping.
    const GFilePaletteStep step = GFileOutputPaletteStep(f, filters, palette_changed);
    if (!step.ok) return 0;
    choice.indices_unchanged = step.indices_unchanged;
  }
  OutputRowTables tables;
  tables.source_palette = f->source_palette;
  tables.remap = f->colour_remap_table;
  tables.cache = f->colour_cache;
  tables.output_palette = f->output_palette;
  tables.range = GFilePaletteRange(*f);
  const OutputRowConverter convert = ChooseOutputRowConverter(choice, tables);
  // Having no converter for this choice leaves the output untouched, and it still counts as a
  // delivered frame.
  if (!convert) return 1;
  const uint32_t pixel = choice.output_32 ? 4 : 1;
  uint8_t* dest = f->output_buffer;
  // Negative offsets move the destination into the canvas: a left_offset of -3 in 32-bit output
  // skips 12 bytes, and a top_offset of -2 skips two output rows.
  if (f->left_offset < 0) dest += size_t(-int64_t(f->left_offset)) * pixel;
  if (f->top_offset < 0) dest += size_t(-int64_t(f->top_offset)) * f->output_pitch;
  const uint8_t* row = f->source_row;
  // One converted row for each visible row; source_pitch may be negative for bottom-up sources
  // that no stage rewrote.
  for (uint32_t y = 0; y < f->visible_height; ++y) {
    convert(dest, row, f->visible_width, tables);
    row += f->source_pitch;
    dest += f->output_pitch;
  }
  return 1;
}
