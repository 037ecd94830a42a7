// GFileOpen: the probes of every input kind, the measuring of lists and the description of the
// opened source.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gorvel/gorvel_movie.h"
#include "media/input/flic_reader.h"
#include "media/input/gfile_probe.h"
#include "media/input/gfile_reading.h"
#include "media/input/gfile_sound_only.h"
#include "media/input/list_entries.h"
#include "media/input/media_reader.h"
#include "media/input/raw_frame_file.h"
#include "media/input/rla_reader.h"
#include "platform/file.h"
#include "platform/media/avi.h"
#include "platform/media/executable.h"
#include "platform/media/image.h"
#include "util/byte_order.h"
#include "util/qel_file.h"
#include "util/status_report.h"
#include "util/text_routines.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/movie_open.h"

namespace {

// VornOpenInlineReading | VornOpenDecodeAlpha | VornOpenUseTrackList; with a handle also
// VornOpenHandleGiven | VornOpenSkipInitialRead.
constexpr uint32_t kVornOpenByName = 0x8104000;
// Used by ProbeAppendedMovie after the executable's descriptor has been sought to the movie's
// offset.
constexpr uint32_t kVornOpenByHandle = 0x8b04000;
// Stills are checked here against the kit's side limit. GFileOpenWith later applies kSourceMaxSide
// to every source but a list, stills included.
constexpr uint32_t kStillMaxSide = kit::kMaxSide;
constexpr uint32_t kSourceMaxSide = 8192;
// ProbeStill refuses a JPEG whose file size is this large or larger.
constexpr uint64_t kJpegLargestFile = 3500000;
// An AVI of at least 2^31 bytes draws kAviWarning as a status warning, but the open still goes on.
constexpr uint64_t kAviWarningSize = 1ull << 31;
// Passed as the buffer argument of QELFileOpen for both list files and raw frame files.
constexpr uint32_t kListFileBuffer = 4096;
// Lists may name lists; past this depth an entry is refused, so that a list naming itself ends.
constexpr uint32_t kListDepthLimit = 8;
// The depth is per thread, so nested opens count only on the thread making them. ListDepth raises
// it while a list is being measured, and GFileOpenWith refuses any open made while it is above
// kListDepthLimit.
thread_local uint32_t t_list_depth = 0;

// Reported through a "%s" format, so the text itself is never read as a format string.
constexpr char kAviWarning[] =
    "This AVI file is larger than 2 GB.\n\nYou need to install DirectShow to read these files.\nOtherwise, "
    "Windows will crash when the\nFramewright asks it to decompress the first frame past the 2 GB limit.\n\nYou "
    "should re-create this file in a format that supports greater than 2 GB files\n(like QuickTime) or use a "
    "series of still images.\n\nThe Framewright will try to use the file anyway unless you cancel the "
    "operation...";

// Compares without regard to case; a name with no extension never matches.
bool ExtensionIs(const char* name, const char* wanted) {
  const char* e = HasExtension(name);
  return e && text::CompareNoCase(e, wanted) == 0;
}

// Opens the file and closes it at once, only to learn whether it can be read.
bool Readable(const char* name) {
  const plat::FileHandle h = plat::FileOpen(name, plat::FileAccess::kRead);
  if (h == plat::kInvalidFile) return false;
  plat::FileClose(h);
  return true;
}

bool Present(const char* name) { return plat::PathExists(name) == plat::PathState::kPresent; }

// A side of 0 never fits, whatever the limit.
bool SideFits(uint32_t side, uint32_t largest) { return side >= 1 && side <= largest; }

// One open in progress: the record, the caller's arguments and what the accepted probe found.
struct Probing {
  // Probes store their reader handles and the sound and alpha flags directly in this record.
  GFile* file;
  // Within this file only ProbeQuickTime reads these, for the source-rate override and the status
  // callback.
  const GFileOpenArguments* arguments;
  char opened[kGFileNameRoom] = {};  // the name the accepted probe opened
  // These hold the accepted probe's description; GFileOpenWith fails the open on 0 frames or a 0
  // side.
  uint32_t width = 0, height = 0, bits = 0, frames = 0;
  // A rate with a 0 term is later replaced by the still rate in GFileChooseRates.
  GFileRate rate{0, 0};

  const char* name() const { return file->name; }
  // The probe's name in `opened`: the name itself, or with `extension` when it has none.
  bool Name(const char* extension) { return GFileProbeName(file->name, extension, opened); }
  // Sets the reader kind on the record at once, but keeps the size, depth, count and rate here
  // until GFileOpenWith checks and copies them.
  void Describe(uint32_t kind, uint32_t w, uint32_t h, uint32_t depth, uint32_t count, GFileRate r) {
    file->reader_kind = kind;
    width = w;
    height = h;
    bits = depth;
    frames = count;
    rate = r;
  }
};

GFileProbeAnswer Answer(bool accepted) { return accepted ? GFileProbeAnswer::kAccepted : GFileProbeAnswer::kRefused; }

bool ProbeWav(Probing& p) {
  if (!p.Name(".wav")) return false;
  QELFile* f = QELFileOpen(0, p.opened, kQELFileModeRead);
  uint8_t head[12];
  // Reads 12 bytes: the "RIFF" tag at offset 0 and the "WAVE" form type at offset 8. A failed open
  // or a short read refuses.
  const bool riff = f && QELFileGetNB(f, head, sizeof head) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
                    std::memcmp(head + 8, "WAVE", 4) == 0;
  QELFileClose(f);
  return riff;
}

bool ProbeSoundOnly(Probing& p) {
  uint32_t frames = 0;
  if (!GFileProbeSoundOnly(p.name(), p.opened, sizeof p.opened, &frames)) return false;
  // A sound-only source gets a 4 x 4, 8-bit picture and the still rate, so the size checks in
  // GFileOpenWith pass.
  p.Describe(GFileKindSoundOnly, 4, 4, 8, frames, {kGFileStillRate, 1});
  p.file->has_sound = 1;
  return true;
}

bool ProbeFlic(Probing& p) {
  QELFlic* flic = QELFlicOpen(p.name());
  if (!flic) return false;
  char opened[kQELFileNameRoom] = {};
  QELFlicGetName(flic, opened);
  // The flic reader's name is copied with a bound into the probe's buffer.
  text::CopyBounded(p.opened, sizeof p.opened, opened);
  p.file->flic = flic;
  // The reader's frames are its padded sizes; the padding is part of the picture.
  p.Describe(GFileKindFlic, flic->pitch, flic->padded_height, 8, flic->frame_count, GFileRateOfSpeed(flic->rate_code));
  return true;
}

// Shared by ProbeGorvel and ProbeAppendedMovie. Every track size is copied, and any nonzero size
// marks the source as having sound.
void DescribeGorvel(Probing& p, GorvMovie* m) {
  p.file->gorvel_movie = m;
  p.Describe(GFileKindGorvel, m->header.width, m->header.height, 8, m->header.frames,
             GFileRateOfSpeed(m->header.frame_rate_code));
  for (uint32_t t = 0; t < kGorvTrackCount; ++t) {
    p.file->sound_tracks[t] = m->header.track_sizes[t];
    if (m->header.track_sizes[t]) p.file->has_sound = 1;
  }
}

bool ProbeGorvel(Probing& p) {
  if (!p.Name(".grv")) return false;
  GorvMovie* m = GorvOpen(p.opened, 0, 0);
  if (!m) return false;
  DescribeGorvel(p, m);
  return true;
}

void DescribeVorn(Probing& p, VornMovie* m) {
  p.file->vorn_movie = m;
  p.Describe(GFileKindVorn, m->shown_width, m->shown_height, 32, m->frames,
             {m->file_rate_numerator, m->file_rate_denominator});
  // Alpha comes from the header flag; sound comes from having any tracks at all.
  p.file->has_alpha = (m->header_flags & VornHeaderAlpha) ? 1 : 0;
  p.file->has_sound = m->tracks ? 1 : 0;
  // At most 256 track entries are copied, while has_sound still looks at the full count.
  const uint32_t n = std::min<uint32_t>(m->tracks, 256);
  for (uint32_t t = 0; t < n; ++t) {
    p.file->sound_tracks[t] = m->track_formats[t];
    p.file->vorn_track_ids[t] = m->track_ids[t];
  }
}

bool ProbeVorn(Probing& p) {
  if (!p.Name(".vrn")) return false;
  VornMovie* m = VornOpenMovie(p.opened, kVornOpenByName);
  if (!m) return false;
  DescribeVorn(p, m);
  return true;
}

// p.opened is the executable's own name. The movie is tried first as a Gorvel movie through a
// second handle set to the found offset, then as a Vorn movie through the executable's descriptor.
bool ProbeAppendedMovie(Probing& p) {
  exe::AppendedMovie found;
  if (!exe::FindAppendedMovie(p.name(), &found)) return false;
  GFile* f = p.file;
  text::CopyBounded(p.opened, sizeof p.opened, p.name());
  if (QELFile* q = QELFileOpen(0, p.name(), kQELFileModeRead)) {
    QELFileSetPos(q, found.offset);
    if (GorvMovie* m = GorvOpen(q, GorvOpenFileHandle, 0)) {
      // The read state keeps this handle for the Gorvel movie; when GorvOpen refuses, the handle
      // is closed at once.
      GFileReadStateOf(f).appended_movie_file = q;
      DescribeGorvel(p, m);
    } else {
      QELFileClose(q);
    }
  }
  // Vorn is tried only when Gorvel did not take the movie and the seek to the offset succeeds.
  if (!f->gorvel_movie && plat::FileSeek(found.descriptor, found.offset)) {
    if (VornMovie* m = VornOpenMovie(VornHandleName(found.descriptor), kVornOpenByHandle)) DescribeVorn(p, m);
  }
  // With neither reader, the appended movie is closed and the probe refuses. Otherwise the record
  // keeps the descriptor and offset.
  if (!f->gorvel_movie && !f->vorn_movie) {
    exe::CloseAppendedMovie(&found);
    return false;
  }
  f->executable_file = found.descriptor;
  f->movie_offset = found.offset;
  return true;
}

bool ProbeRla(Probing& p) {
  if (!p.Name(".rla")) return false;
  RLAReader* r = RLAOpen(p.opened);
  if (!r) return false;
  p.file->rla = r;
  // An RLA source is one 32-bit frame of strip_width by height, and it always has alpha.
  p.Describe(GFileKindRla, r->strip_width, r->height, 32, 1, {kGFileStillRate, 1});
  p.file->has_alpha = 1;
  return true;
}

// A still image of the kit: its information read in a guard, the loaders chosen.
bool ProbeStill(Probing& p, uint32_t kind, kit::KitFormat format, const char* extension) {
  if (!p.Name(extension)) return false;
  QELVICInit();
  kit::KitImageInfo info;
  uint32_t gif_images = 0;
  // A failed info read sets the width to 0, so SideFits refuses the still exactly as a failed
  // guard does. The GIF image count is read only once the width is known.
  const bool read = RunGuarded([&] {
    if (!kit::KitInfo(format, p.opened, &info)) info.width = 0;
    if (format == kit::KitFormat::kGif && info.width) gif_images = kit::ImageKitGifFrameCount(p.opened);
  });
  if (!read || !SideFits(info.width, kStillMaxSide) || !SideFits(info.height, kStillMaxSide)) return false;
  bool alpha = false;
  switch (format) {
    case kit::KitFormat::kTga:
      // TGA is refused past 32 bits per pixel; alpha is set only for 24 bits per pixel with 8
      // alpha bits.
      if (info.bits_per_pixel > 32) return false;
      alpha = info.bits_per_pixel == 24 && info.alpha_bits == 8;
      break;
    case kit::KitFormat::kGif:
      // Only a GIF holding exactly one image is taken as a still.
      if (gif_images != 1) return false;
      break;
    case kit::KitFormat::kTiff:
      // TIFF needs 2 to 15 bits per sample; alpha needs 4 RGB samples or 2 grey samples at 24 bits
      // per pixel.
      if (info.bits_per_sample < 2 || info.bits_per_sample > 15) return false;
      alpha = info.bits_per_pixel == 24 && ((info.samples_per_pixel == 4 && info.photometric == 2) ||
                                            (info.samples_per_pixel == 2 && info.photometric <= 1));
      break;
    case kit::KitFormat::kJpeg:
      // The .mov and .qt checks use the caller's name, not the opened one.
      if (info.frame_type == -1 || qelfilesize(p.opened) >= kJpegLargestFile || ExtensionIs(p.name(), ".mov") ||
          ExtensionIs(p.name(), ".qt"))
        return false;
      break;
    default: break;
  }
  GFile* f = p.file;
  f->still_loader = GFileStillLoaderFor(kind);
  // The alpha loader and the alpha flag are set only when the format case above found alpha.
  f->still_loader_with_alpha = alpha ? GFileStillLoaderWithAlphaFor(kind) : nullptr;
  f->has_alpha = alpha ? 1 : 0;
  // Still images deliver 8-bit palette pictures or 24-bit colour.
  p.Describe(kind, info.width, info.height, info.bits_per_pixel <= 8 ? 8 : 24, 1, {kGFileStillRate, 1});
  return true;
}

GFileProbeAnswer ProbeQuickTime(Probing& p) {
  if (!p.Name(".mov")) return GFileProbeAnswer::kRefused;
  // With no extension given and no such .mov file present, the answer is kMissing rather than
  // kRefused.
  if (!HasExtension(p.name()) && !Present(p.opened)) return GFileProbeAnswer::kMissing;
  QTFile* q = nullptr;
  const GFileOpenArguments& a = *p.arguments;
  // q stays null when the guarded open fails, and the probe refuses.
  RunGuarded([&] { q = QTFileOpen(p.opened, a.source_rate_numerator, a.source_rate_denominator, a.status_callback); });
  if (!q) return GFileProbeAnswer::kRefused;
  p.file->quicktime = q;
  p.Describe(GFileKindQuickTime, q->width, q->height, q->bits, q->frame_count,
             {q->rate_numerator, q->rate_denominator});
  p.file->has_sound = q->has_sound ? 1 : 0;
  p.file->has_alpha = q->has_alpha ? 1 : 0;
  return GFileProbeAnswer::kAccepted;
}

bool ProbeDirectShow(Probing& p) {
  if (!p.Name(".wmv")) return false;
  GFileDirectShow* d = nullptr;
  RunGuarded([&] { d = GFileDirectShowOpen(p.opened); });
  if (!d) return false;
  p.file->directshow = d;
  p.Describe(GFileKindDirectShow, d->width, d->height, d->bits, d->frame_count,
             {d->rate_numerator, d->rate_denominator});
  p.file->has_sound = d->has_audio ? 1 : 0;
  p.file->has_alpha = d->has_alpha ? 1 : 0;
  return true;
}

// The sound bytes an AVI frame carries: a plain PCM 'auds' stream's bytes over the frames.
uint32_t AviSoundBytesPerFrame(avi::AviStream* sound, uint32_t frames) {
  uint32_t size = 0;
  uint8_t format[16];
  // The first call asks only for the format's size; a format of any other size gives 0 bytes per
  // frame.
  if (!avi::AVIStreamReadFormat(sound, 0, nullptr, &size) || size != sizeof format) return 0;
  if (!avi::AVIStreamReadFormat(sound, 0, format, &size) || size != sizeof format || frames == 0) return 0;
  // The stream length is in samples; a negative length is treated as 0.
  const uint64_t length = uint32_t(std::max(avi::AVIStreamLength(sound), 0));
  // Samples x channels (offset 2) x bits per sample (offset 14) / 8 / frames. For example, 44100 x
  // 2 x 16 / 8 / 25 = 7056.
  const uint64_t bytes = length * load_le16(format + 2) * load_le16(format + 14) / 8 / frames;
  return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
}

GFileProbeAnswer ProbeAvi(Probing& p) {
  if (!p.Name(".avi")) return GFileProbeAnswer::kRefused;
  if (!HasExtension(p.name()) && !Present(p.opened)) return GFileProbeAnswer::kMissing;
  QELAVIInit();
  GFile* f = p.file;
  avi::AviStream* video = nullptr;
  avi::AviGetFrame* frames = nullptr;
  bool accepted = false;
  // Everything from the stream open to the first decompressed frame runs in one guard. `accepted`
  // is set only at its end, so an early return or a failure releases what was opened and clears
  // the AVI fields set along the way.
  RunGuarded([&] {
    video = avi::AVIStreamOpenFromFile(p.opened, avi::kStreamVideo, 0);
    if (!video) return;
    frames = avi::AVIStreamGetFrameOpen(video);
    avi::AviStreamInfo info;
    if (!frames || !avi::AVIStreamInfo(video, &info)) return;
    f->avi_first_frame = info.start;
    const uint32_t count = info.length;
    if (avi::AviStream* sound = avi::AVIStreamOpenFromFile(p.opened, avi::kStreamAudio, 0)) {
      f->has_sound = 1;
      f->avi_sound_bytes_per_frame = AviSoundBytesPerFrame(sound, count);
      avi::AVIStreamRelease(sound);
    }
    // The first frame, decompressed once, tells the size and depth the frames come in.
    const uint8_t* dib = avi::AVIStreamGetFrame(frames, int32_t(std::min<uint32_t>(info.start, INT32_MAX)));
    if (!dib) return;
    // The frame begins with a bitmap header: width at offset 4, height at offset 8 (negative when
    // stored top-down), and bit count at offset 14.
    const int32_t w = int32_t(load_le32(dib + 4)), h = int32_t(load_le32(dib + 8));
    if (w <= 0 || h == 0) return;
    // The height's magnitude is taken in 64 bits; the rate is info.rate / info.scale.
    p.Describe(GFileKindAvi, uint32_t(w), uint32_t(h < 0 ? -int64_t(h) : h), load_le16(dib + 14), count,
               {info.rate, info.scale});
    accepted = true;
  });
  if (!accepted) {
    if (frames) avi::AVIStreamGetFrameClose(frames);
    if (video) avi::AVIStreamRelease(video);
    f->has_sound = 0;
    f->avi_first_frame = f->avi_sound_bytes_per_frame = 0;
    return GFileProbeAnswer::kRefused;
  }
  // The stream and frame reader are handed to the record only on success.
  GFileSetAviVideoStream(f, video);
  GFileSetAviFrames(f, frames);
  return GFileProbeAnswer::kAccepted;
}

bool ProbeRawFrames(Probing& p) {
  if (!p.Name(".raw")) return false;
  QELFile* q = QELFileOpen(int32_t(kListFileBuffer), p.opened, kQELFileModeRead);
  RawFrameHeader h;
  // A missing file or an unreadable header refuses, and the handle is closed.
  if (!q || !RawFrameReadHeader(q, &h)) {
    QELFileClose(q);
    return false;
  }
  p.file->raw_frame_file = q;
  p.Describe(GFileKindRawFrames, h.width, h.height, 8, h.frame_count, {h.rate_numerator, h.rate_denominator});
  return true;
}

// The callback given to GFileRunProbes. It runs one probe on the shared Probing. Probes that
// return a bool map to accepted or refused; QuickTime and AVI can also answer kMissing.
GFileProbeAnswer RunProbe(GFileProbe probe, void* context) {
  Probing& p = *static_cast<Probing*>(context);
  switch (probe) {
    case GFileProbe::kWav: return Answer(ProbeWav(p));
    case GFileProbe::kFlic: return Answer(ProbeFlic(p));
    case GFileProbe::kGorvel: return Answer(ProbeGorvel(p));
    case GFileProbe::kVorn: return Answer(ProbeVorn(p));
    case GFileProbe::kAppendedMovie: return Answer(ProbeAppendedMovie(p));
    case GFileProbe::kRla: return Answer(ProbeRla(p));
    case GFileProbe::kBmp: return Answer(ProbeStill(p, GFileKindBmp, kit::KitFormat::kBmp, ".bmp"));
    case GFileProbe::kPcx: return Answer(ProbeStill(p, GFileKindPcx, kit::KitFormat::kPcx, ".pcx"));
    case GFileProbe::kTga: return Answer(ProbeStill(p, GFileKindTga, kit::KitFormat::kTga, ".tga"));
    case GFileProbe::kGif: return Answer(ProbeStill(p, GFileKindGif, kit::KitFormat::kGif, ".gif"));
    case GFileProbe::kTiff: return Answer(ProbeStill(p, GFileKindTiff, kit::KitFormat::kTiff, ".tif"));
    case GFileProbe::kJpeg: return Answer(ProbeStill(p, GFileKindJpeg, kit::KitFormat::kJpeg, ".jpg"));
    case GFileProbe::kPng: return Answer(ProbeStill(p, GFileKindPng, kit::KitFormat::kPng, ".png"));
    case GFileProbe::kQuickTime: return ProbeQuickTime(p);
    case GFileProbe::kDirectShow: return Answer(ProbeDirectShow(p));
    case GFileProbe::kAvi: return ProbeAvi(p);
    case GFileProbe::kSoundOnly: return Answer(ProbeSoundOnly(p));
    case GFileProbe::kRawFrames: return Answer(ProbeRawFrames(p));
    case GFileProbe::kNone: break;
  }
  return GFileProbeAnswer::kRefused;
}

// --- Lists -------------------------------------------------------------------------------

// What measuring a list's entries found.
struct ListMeasure {
  // These hold the largest depth and scaled sides over the entries, the first entry's output rate,
  // and totals of output frames and file sizes.
  uint32_t bits = 0, width = 0, height = 0;
  GFileRate rate{0, 0};
  uint64_t frames = 0, bytes = 0;
};

// Opens every entry once, from `name` (the first) on, and takes its description; false when an
// entry does not open.
bool MeasureList(GFile* list, char* name, uint32_t start, uint32_t end, ListMeasure* m) {
  for (;;) {
    StatusReport(list->status_callback, StatusProgress, "Opening %s...", name);
    if (!name[0]) return true;
    // Each entry is a full open, so an entry that is itself a list recurses. ListDepth in the
    // caller bounds this.
    GFile* entry = GFileOpenWith(GFileListEntryArguments(*list, name, start, end));
    if (!entry) return false;
    m->bits = std::max(m->bits, entry->source_bits_per_pixel);
    m->width = std::max(m->width, entry->scaled_width);
    m->height = std::max(m->height, entry->scaled_height);
    // Only the first entry's output rate is kept; later entries' rates are not compared.
    if (!m->rate.numerator) m->rate = GFileOutputRate(*entry);
    list->has_sound |= entry->has_sound;
    list->has_alpha |= entry->has_alpha;
    // Output frames are summed, so each entry's own range and rate are already counted.
    m->frames += entry->output_frame_count;
    m->bytes += entry->file_size;
    // Each entry is released and freed before the next name is read, so only one entry is open at
    // a time.
    GFileReleaseAll(entry);
    GFileRecordFree(entry);
    GFileNextListEntry(name, list, &start, &end);
  }
}

// Reports an error under the caller's name, then releases and frees the record.
GFile* FailOpen(GFile* file, const char* name) {
  StatusReport(file->status_callback, StatusError, "Error opening: %s", name);
  GFileReleaseAll(file);
  GFileRecordFree(file);
  return nullptr;
}

// Frees without a report; the empty-list case issues its own message first.
GFile* DropOpen(GFile* file) {
  GFileReleaseAll(file);
  GFileRecordFree(file);
  return nullptr;
}

// Nesting of list opens on this thread while one runs.
struct ListDepth {
  // Raises the depth on construction and lowers it on destruction, so every early return from the
  // measuring scope restores it.
  ListDepth() { ++t_list_depth; }
  ~ListDepth() { --t_list_depth; }
};

}  // namespace

// Must run after the canvas sides and requested_x/requested_y are stored.
void GFilePlaceWindow(GFile* f, uint32_t scaled_width, uint32_t scaled_height) {
  const GFileAxisPlacement x = GFilePlaceAxis(f->requested_x, f->canvas_width, scaled_width);
  const GFileAxisPlacement y = GFilePlaceAxis(f->requested_y, f->canvas_height, scaled_height);
  f->effective_x = x.effective;
  f->left_offset = x.offset;
  f->visible_width = x.visible;
  f->right_margin = x.margin;
  f->effective_y = y.effective;
  f->top_offset = y.offset;
  f->visible_height = y.visible;
  f->bottom_margin = y.margin;
}

// The steps run in order: store the arguments, measure a list or probe a single source, check the
// description, then derive the frame range, size, placement and rates. Placement needs the canvas
// and scaled size, and the rates need the chosen frame count.
GFile* GFileOpenWith(const GFileOpenArguments& a) {
  GFile* f = GFileRecordAllocate();
  if (!f) return nullptr;
  const char* given = a.name ? a.name : "";
  f->status_callback = a.status_callback;
  // Refused before any probing when nested too deep or when the arguments cannot be stored.
  if (t_list_depth > kListDepthLimit || !GFileStoreArguments(f, a)) return FailOpen(f, given);
  f->requested_x = a.x;
  f->requested_y = a.y;

  Probing p{f, &a};
  bool list = false;
  ListMeasure measure;
  {
    char entry[kGFileNameRoom];
    uint32_t start = 0, end = 0;
    // Returns whether the name is a number pattern; when it is, `entry` receives the first name
    // and the open becomes a list.
    const bool pattern = GFileNextListEntry(entry, f, &start, &end);
    if (!pattern) {
      // The name itself is no pattern: it leaves no list state behind.
      f->list_repeat_count = 0;
      f->pattern_counter = f->pattern_end = f->reverse_base = 0;
      f->number_pattern[0] = 0;
      if (ExtensionIs(f->name, ".lst")) {
        // A .lst file is opened buffered, and its first entry is read into `entry`.
        f->list_file = QELFileOpen(int32_t(kListFileBuffer), f->name, kQELFileModeRead);
        if (!f->list_file) return FailOpen(f, given);
        GFileNextListEntry(entry, f, &start, &end);
        list = true;
      }
    } else {
      list = true;
    }
    if (list) {
      ListDepth depth;
      if (!MeasureList(f, entry, start, end, &measure)) return DropOpen(f);
      // A list that delivers no frames in total fails with its own message.
      if (measure.frames == 0) {
        StatusReport(f->status_callback, StatusError, "No files in the list file.");
        return DropOpen(f);
      }
    }
  }

  if (list) {
    f->reader_kind = GFileKindList;
    // The entries are scaled and deinterlaced already.
    GFileReadState& state = GFileReadStateOf(f);
    // The entries get the size requests through the read state; the list's own requests are
    // cleared so it is not scaled a second time.
    state.entry_width_request = f->width_request;
    state.entry_height_request = f->height_request;
    f->width_request = f->height_request = 0;
    f->deinterlace_mode = 0;
    // The list file is rewound so reading starts from its first entry again.
    if (f->list_file) QELFileSetPos(f->list_file, 0);
    // The list's sides are the largest entry sides, and its frame count is capped to 32 bits.
    p.Describe(GFileKindList, measure.width, measure.height, measure.bits,
               uint32_t(std::min<uint64_t>(measure.frames, UINT32_MAX)), measure.rate);
    f->file_size = measure.bytes;
    text::CopyBounded(p.opened, sizeof p.opened, f->name);
  } else {
    // A name with an extension must be readable as given; probes add extensions only to names
    // without one.
    if (HasExtension(f->name) && !Readable(f->name)) return FailOpen(f, given);
    if (GFileRunProbes(f->name, f->keep_alpha != 0, RunProbe, &p) == GFileProbe::kNone) return FailOpen(f, given);
  }

  // The source as the probe found it. A source without frames or with an empty side has
  // nothing to deliver; one with a side past what any reader delivers has a damaged header,
  // whose frame buffers and resamplers would be out of all proportion.
  const uint32_t kind = f->reader_kind;
  if (p.frames == 0 || p.width == 0 || p.height == 0) return FailOpen(f, given);
  if (kind != GFileKindList && (p.width > kSourceMaxSide || p.height > kSourceMaxSide)) return FailOpen(f, given);
  // The record's name becomes the name the probe opened, which may carry an added extension.
  std::memcpy(f->name, p.opened, sizeof f->name);
  text::CopyBounded(f->kind_name, sizeof f->kind_name, GFileKindName(kind));
  f->source_width = p.width;
  f->source_height = p.height;
  f->native_bits_per_pixel = p.bits;
  f->source_bits_per_pixel = p.bits;
  f->native_frame_count = p.frames;
  // Premultiply settings are dropped for a source with no alpha.
  if (!f->has_alpha) f->premultiply = f->unpremultiply = 0;
  if (kind != GFileKindList) {
    // A list's size is the sum of its entries' sizes, which was stored above.
    f->file_size = qelfilesize(f->name);
    if (kind == GFileKindAvi && f->file_size >= kAviWarningSize)
      StatusReport(f->status_callback, StatusWarning, "%s", kAviWarning);
  }

  // p.frames is nonzero here, as GFileChooseFrameRange requires.
  const GFileFrameRange range = GFileChooseFrameRange(a.start_frame, a.end_frame, p.frames);
  f->first_frame_index = range.first_frame_index;
  f->frame_count = range.frame_count;

  const GFileSize scaled = GFileScaledSize(f->width_request, f->height_request, {p.width, p.height}, a.flags);
  f->scaled_width = scaled.width;
  f->scaled_height = scaled.height;
  // A canvas side of 0 takes the scaled side; either way it is capped at kGFileMaxSide.
  f->canvas_width = std::min(a.canvas_width ? a.canvas_width : scaled.width, kGFileMaxSide);
  f->canvas_height = std::min(a.canvas_height ? a.canvas_height : scaled.height, kGFileMaxSide);
  // Rounded up to a multiple of 4, so 641 becomes 644.
  f->output_pitch = (f->canvas_width + 3) & ~3u;
  // Any scaling sets the source depth to 32 bits, while native_bits_per_pixel keeps the probed
  // depth.
  if (scaled.width != p.width || scaled.height != p.height) f->source_bits_per_pixel = 32;
  GFilePlaceWindow(f, scaled.width, scaled.height);

  // A list's entries run at its output rate already: its own rate is theirs, not overridden.
  const GFileRate override_rate =
      kind == GFileKindList ? GFileRate{0, 0} : GFileRate{a.source_rate_numerator, a.source_rate_denominator};
  // Rates are worked out on the chosen range's frame count, not on the source's full count.
  const GFileRates rates =
      GFileChooseRates(p.rate, override_rate, {a.output_rate_numerator, a.output_rate_denominator}, f->frame_count);
  f->native_rate_numerator = rates.native.numerator;
  f->native_rate_denominator = rates.native.denominator;
  f->source_rate_numerator = rates.source.numerator;
  f->source_rate_denominator = rates.source.denominator;
  f->output_rate_numerator = rates.output.numerator;
  f->output_rate_denominator = rates.output.denominator;
  f->output_rate_code = rates.rate_code;
  f->output_frame_count = rates.output_frame_count;

  GFileStoreStatusPrefix(f, a.status_prefix);
  return f;
}

// Packs the positional arguments into GFileOpenArguments and calls GFileOpenWith. It returns null
// on any failure.
extern "C" GFile* GFileOpen(const char* name, uint32_t flags, uint32_t source_rate_numerator,
                            uint32_t source_rate_denominator, uint32_t output_rate_numerator,
                            uint32_t output_rate_denominator, int32_t width_request, int32_t height_request, int32_t x,
                            int32_t y, uint32_t canvas_width, uint32_t canvas_height, uint32_t start_frame,
                            uint32_t end_frame, uint32_t frames_to_analyse, uint32_t palette_first,
                            uint32_t palette_count, uint32_t palette_shift, uint32_t static_colour_mode,
                            uint32_t smoothing_mode, const char* palette_file, const char* status_prefix,
                            StatusCallback status_callback) {
  GFileOpenArguments a;
  a.name = name;
  a.flags = flags;
  a.source_rate_numerator = source_rate_numerator;
  a.source_rate_denominator = source_rate_denominator;
  a.output_rate_numerator = output_rate_numerator;
  a.output_rate_denominator = output_rate_denominator;
  a.width_request = width_request;
  a.height_request = height_request;
  a.x = x;
  a.y = y;
  a.canvas_width = canvas_width;
  a.canvas_height = canvas_height;
  a.start_frame = start_frame;
  a.end_frame = end_frame;
  a.frames_to_analyse = frames_to_analyse;
  a.palette_first = palette_first;
  a.palette_count = palette_count;
  a.palette_shift = palette_shift;
  a.static_colour_mode = static_colour_mode;
  a.smoothing_mode = smoothing_mode;
  a.palette_file = palette_file;
  a.status_prefix = status_prefix;
  a.status_callback = status_callback;
  return GFileOpenWith(a);
}
