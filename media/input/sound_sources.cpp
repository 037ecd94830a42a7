// Opening an SFile: the list and number-pattern inputs, then the probes in their order (WAV or
// raw PCM, Gorvel, Vorn, a movie appended to an executable, then DirectShow, AVI and QuickTime
// by the name's extension), the chosen movie track, the start and end cut, the common tail;
// the list entries, the sound switches of a command line, and the close.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "gorvel/gorvel_movie.h"
#include "media/input/gfile_record.h"
#include "media/input/list_entries.h"
#include "media/input/media_reader.h"
#include "media/input/sound_file.h"
#include "platform/file.h"
#include "platform/media/executable.h"
#include "platform/media/riff.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/crash_guard.h"
#include "util/qel_file.h"
#include "util/status_report.h"
#include "util/text_routines.h"
#include "vorn/decode/movie.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/reader_operations.h"

// Front ends read the record in place: its leading description stands at the same offsets on
// every build, and the fields after the first pointer where this build's pointers put them.
static_assert(offsetof(SFile, name) == 0 && offsetof(SFile, kind_name) == 1024);
static_assert(offsetof(SFile, end_reached) == 2048 && offsetof(SFile, output_rate) == 2052);
static_assert(offsetof(SFile, output_bits) == 2056 && offsetof(SFile, output_channels) == 2060);
static_assert(offsetof(SFile, output_block_size) == 2064 && offsetof(SFile, output_frames_delivered) == 2068);
static_assert(offsetof(SFile, source_rate) == 2072 && offsetof(SFile, source_bits) == 2076);
static_assert(offsetof(SFile, source_channels) == 2080 && offsetof(SFile, source_block_size) == 2084);
static_assert(offsetof(SFile, source_frames_fetched) == 2088);
// The offsets after the first pointer are checked only on builds with 8-byte pointers; on other
// builds this assertion holds trivially.
static_assert(sizeof(void*) != 8 || (offsetof(SFile, buffer) == 2096 && offsetof(SFile, data_end) == 2104 &&
                                     offsetof(SFile, read_position) == 2108 && offsetof(SFile, buffer_size) == 2112 &&
                                     offsetof(SFile, gorvel_track_bit) == 2116 && offsetof(SFile, sound_kind) == 2120 &&
                                     offsetof(SFile, previous_left) == 2124 && offsetof(SFile, right_step) == 2144 &&
                                     offsetof(SFile, status_callback) == 2152 && offsetof(SFile, bytes_left) == 2160 &&
                                     offsetof(SFile, total_bytes) == 2168));
// Both text buffers must stay at 1024 bytes, since CopyBounded is handed their sizeof.
static_assert(sizeof(SFile::number_pattern) == 1024 && sizeof(SFile::repeated_line) == 1024);

namespace {

using u128 = unsigned __int128;

// The arguments of an open as the probes need them.
struct SFileArguments {
  // The output format asked for; Finish falls back to the source's value where one of these is
  // zero or unusable.
  uint32_t rate, bits, channels;
  // Cut switches: a value of zero or more counts milliseconds, and a negative one counts frames
  // (see SFileCutInMilliseconds).
  int32_t start, end;
  // Zero picks the first Gorvel track with sound; for a Vorn movie the value is matched against
  // the movie's track ids.
  uint32_t track;
  StatusCallback callback;
};

// Clamps a 128-bit sum or product to the largest 64-bit value, so totals stop at UINT64_MAX
// instead of wrapping.
uint64_t Saturate(u128 v) { return v > UINT64_MAX ? UINT64_MAX : uint64_t(v); }

// -v of a switch value, which may be the most negative one.
int32_t NegateSwitch(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

// Widens before negating, so INT32_MIN gives 2147483648 rather than overflowing.
int64_t Magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// A file's bytes at absolute positions through its QELFile, for the RIFF walker.
class QELFileBytes final : public media::ByteSource {
 public:
  // The size is read once here, and every later ReadAt is checked against this value.
  explicit QELFileBytes(QELFile* file) : file_(file), size_(QELFileSize(file)) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t position, void* destination, size_t bytes) override {
    // Written so position plus bytes is never computed: with size 100, position 90 and 20 bytes,
    // 20 > 10 refuses the read. Counts above 32 bits are refused because QELFileGetNB takes a
    // uint32_t.
    if (position > size_ || bytes > size_ - position || bytes > UINT32_MAX) return false;
    QELFileSetPos(file_, position);
    // A short read counts as a failed read.
    return QELFileGetNB(file_, destination, uint32_t(bytes)) == bytes;
  }

 private:
  QELFile* file_;
  uint64_t size_;
};

// Every field starts at zero, so a record that fails part way holds zero in each field no probe
// has set yet.
SFile* NewRecord() {
  auto* s = static_cast<SFile*>(AlignedAlloc(sizeof(SFile)));
  if (s) std::memset(s, 0, sizeof *s);
  return s;
}

// Closes whatever the record holds and frees it.
void FreeRecord(SFile* s) {
  if (!s) return;
  QELFileClose(s->wav_file);
  if (s->gorvel_movie) GorvClose(s->gorvel_movie);
  if (avi::AviStream* stream = SFileAviStreamOf(*s)) RunGuarded([&] { avi::AVIStreamRelease(stream); });
  if (QTSFile* q = s->quicktime) RunGuarded([&] { QTSFileClose(q); });
  VornTrackReaderClose(s->vorn_track_reader);
  VornCloseMovie(s->vorn_movie);
  if (SFileDirectShow* d = s->directshow) RunGuarded([&] { SFileDirectShowClose(d); });
  QELFileClose(s->executable_file);
  if (s->buffer) AlignedFree(s->buffer);
  QELFileClose(s->list_file);
  // A list's current entry is another record, freed the same way; a null entry returns at the
  // first check.
  FreeRecord(s->list_entry);
  std::memset(s, 0, sizeof *s);
  AlignedFree(s);
}

// The message goes in as an argument to "%s", so a '%' in it is printed rather than read as a
// format.
void Report(StatusCallback callback, const char* message) { StatusReport(callback, StatusError, "%s", message); }

void SetSource(SFile* s, uint32_t kind, uint32_t rate, uint32_t bits, uint32_t channels, uint64_t total,
               uint32_t buffer_size) {
  s->sound_kind = kind;
  text::CopyBounded(s->kind_name, sizeof s->kind_name, SFileKindName(kind));
  s->source_rate = rate;
  s->source_bits = bits;
  s->source_channels = channels;
  // Bytes per frame; for example 2 channels of 16 bits give 4.
  s->source_block_size = channels * bits / 8;
  s->total_bytes = total;
  s->buffer_size = buffer_size;
}

// Applies a cut counted in bytes: WAV moves its data start, the other kinds skip as they read.
void CutBytes(SFile* s, int32_t start, int32_t end, int64_t frame_duration) {
  // WAV and list records cut in bytes (the false argument), unlike the AVI and QuickTime probes,
  // which cut in samples.
  const SFileCut cut = SFileCutInMilliseconds(start, end, frame_duration);
  const SFileCutResult r = SFileApplyCut(cut, s->source_rate, s->source_block_size, s->total_bytes, false);
  if (!r.applied) return;
  s->total_bytes = r.total;
  if (s->sound_kind == SFileKindWave) {
    s->data_start += r.skip;
    // The file is moved as well, so the first read begins past the cut.
    QELFileSetPos(s->wav_file, s->data_start);
  } else {
    s->bytes_to_skip += r.skip;
    // Both counters grow by the skip: bytes_to_skip for the reads still to come, start_skip
    // keeping the full amount.
    s->start_skip += r.skip;
  }
}

// The common tail: the name the probe used, the callback, the output format asked for.
SFile* Finish(SFile* s, const char* name, uint32_t rate, uint32_t bits, uint32_t channels, StatusCallback callback) {
  // A list passes s->name itself, which is not copied onto itself; probes pass the name they
  // resolved, which replaces the one asked for.
  if (name != s->name) text::CopyBounded(s->name, sizeof s->name, name);
  s->status_callback = callback;
  s->bytes_left = s->total_bytes;
  // An empty source reports its end before any read.
  s->end_reached = s->total_bytes == 0;
  // For example, asking for rate 0, 16 bits and 0 channels from a 22050 Hz 8-bit stereo source
  // gives 22050 Hz, 16 bits and 2 channels, a block of 4.
  s->output_rate = rate ? rate : s->source_rate;
  s->output_bits = bits == 8 || bits == 16 ? bits : s->source_bits;
  s->output_channels = channels == 1 || channels == 2 ? channels : s->source_channels;
  s->output_block_size = s->output_channels * s->output_bits / 8;
  return s;
}

// Without a message the failure is silent, as for refused lists.
SFile* Fail(SFile* s, StatusCallback callback, const char* message) {
  if (message) Report(callback, message);
  FreeRecord(s);
  return nullptr;
}

// --- List inputs -----------------------------------------------------------------------------

bool IsListName(const char* name) {
  const char* extension = HasExtension(name);
  return extension && text::CompareNoCase(extension, ".LST") == 0;
}

// A list already read above `parent`, or nesting past the depth allowed.
bool ListRefused(const char* name, const SFile* parent, bool list_file) {
  uint32_t depth = 0;
  // Each ancestor adds one to the depth, and the chain is refused once the depth reaches
  // kSFileMostListDepth. List files are compared with SameFile, so another name for the same file
  // is also refused; number patterns are compared by their exact name text.
  for (const SFile* p = parent; p; p = p->parent_list) {
    if (++depth >= kSFileMostListDepth) return true;
    if (list_file ? p->list_file && plat::SameFile(p->name, name) : !p->list_file && std::strcmp(p->name, name) == 0)
      return true;
  }
  return false;
}

// Works in two passes: every entry is opened, measured and freed here to find the total, and the
// list is rewound so that playback reads the entries again from the first.
SFile* OpenList(SFile* s, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                StatusCallback callback) {
  bool fixed = false;
  uint64_t sum = 0;
  char entry[kSFileNameRoom];
  for (;;) {
    int32_t entry_start = 0, entry_end = 0;
    SFileNextListEntry(s, entry, &entry_start, &entry_end);
    if (!entry[0]) break;
    // The repeats of a line are the same entry again: counted here instead of opened.
    const uint64_t times = 1 + uint64_t(std::max(s->repeat_count, 0));
    // Cleared so the next call reads a new line rather than handing back the same entry as a
    // repeat.
    s->repeat_count = 0;
    // The entry's switches are negated, so 10 on a list line reaches the entry as -10 and counts
    // frames, while -10 counts milliseconds. Entries are opened without a callback and report
    // nothing.
    SFile* e = SFileOpenEntry(entry, rate, bits, channels, NegateSwitch(entry_start), NegateSwitch(entry_end), 0, 0, 0,
                              nullptr, s);
    // An entry that cannot be opened is skipped and adds nothing to the total.
    if (!e) continue;
    // The first entry that opens fixes the list's output format, and every later entry is measured
    // at that format.
    if (!fixed) {
      rate = e->output_rate;
      bits = e->output_bits;
      channels = e->output_channels;
      fixed = true;
    }
    // The entry's length is converted to the list's output format and then multiplied by its
    // repeats.
    const uint64_t length = SFileEntryOutputBytes(*e, rate, channels * bits / 8);
    sum = Saturate(u128(sum) + u128(length) * times);
    FreeRecord(e);
  }
  // Reached when every entry failed or all of them measured zero bytes.
  if (sum == 0) return Fail(s, callback, kSFileNoListEntries);
  SetSource(s, SFileKindList, rate, bits, channels, sum, 0);
  // With a frame duration of zero, a negative switch on the list itself counts milliseconds by its
  // magnitude.
  CutBytes(s, start, end, 0);
  SFileRewindList(s);
  return Finish(s, s->name, rate, bits, channels, callback);
}

// --- WAV files and raw PCM -----------------------------------------------------------------

// The format of a RIFF WAVE file and its data chunk, cut to the bytes the file holds.
bool ReadWaveHeader(QELFile* file, SFileRawFormat* format, uint64_t* data_start, uint64_t* total) {
  QELFileBytes bytes(file);
  uint8_t head[16];
  // The first 12 bytes must be "RIFF", a size, then "WAVE".
  if (!bytes.ReadAt(0, head, 12) || load_le32(head) != media::FourCC("RIFF") ||
      load_le32(head + 8) != media::FourCC("WAVE"))
    return false;
  // The RIFF size is not trusted: the chunks run to the end of the file.
  media::RiffWalker walker(bytes, 12, bytes.Size());
  media::RiffChunk chunk;
  do {
    // Chunks are skipped until "fmt "; a file without one is refused.
    if (!walker.Next(&chunk)) return false;
  } while (chunk.id != media::FourCC("fmt "));
  // Only PCM is accepted: format tag 1 with at least 16 bytes of format, giving channels at offset
  // 2, rate at 4 and bits at 14.
  if (chunk.size < 16 || !bytes.ReadAt(chunk.data, head, 16) || load_le16(head) != 1) return false;
  format->channels = load_le16(head + 2);
  format->rate = load_le32(head + 4);
  format->bits = load_le16(head + 14);
  do {
    // The search for "data" goes on from after the format chunk, so a data chunk placed before it
    // is never found.
    if (!walker.Next(&chunk)) return false;
  } while (chunk.id != media::FourCC("data"));
  *data_start = chunk.data;
  *total = chunk.size;
  return true;
}

bool OpenWave(SFile* s, const char* name, uint32_t raw_format, uint64_t raw_offset) {
  // With a raw format the header is not read at all: the format comes from the word, and the data
  // runs from the offset to the end of the file.
  QELFile* file = QELFileOpen(int32_t(kSFileStreamBuffer), name, kQELFileModeRead);
  if (!file) return false;
  SFileRawFormat format{};
  uint64_t data_start = 0, total = 0;
  bool ok;
  if (raw_format) {
    format = SFileRawFormatOf(raw_format);
    const uint64_t size = QELFileSize(file);
    // An offset at or past the end leaves the last byte; an empty file has nothing.
    data_start = raw_offset < size ? raw_offset : size ? size - 1 : 0;
    total = size - data_start;
    ok = true;
  } else {
    ok = ReadWaveHeader(file, &format, &data_start, &total);
  }
  if (!ok || !SFileUsableFormat(format.rate, format.bits, format.channels)) {
    // The file is closed here because it is not yet stored in the record, so FreeRecord would not
    // find it.
    QELFileClose(file);
    return false;
  }
  QELFileSetPos(file, data_start);
  s->wav_file = file;
  s->data_start = data_start;
  SetSource(s, SFileKindWave, format.rate, format.bits, format.channels, total, kSFileStreamBuffer);
  return true;
}

// --- Movie tracks ----------------------------------------------------------------------------

SFile* OpenGorvelTrack(SFile* s, GorvMovie* g, const char* name, const SFileArguments& a) {
  // The movie is stored first, so each Fail below closes it through FreeRecord.
  s->gorvel_movie = g;
  const GorvFileHeader& h = g->header;
  uint32_t index = 0;
  if (a.track == 0) {
    while (index < kGorvTrackCount && h.track_formats[index] == 0) ++index;
  } else {
    // Track n is index n-1, and a number past the last track takes the last one.
    index = a.track <= kGorvTrackCount ? a.track - 1 : kGorvTrackCount - 1;
  }
  const char* no_sound = a.track == 0 ? kSFileNoGorvelSound : kSFileNoGorvelTrackSound;
  if (index >= kGorvTrackCount || h.track_formats[index] == 0) return Fail(s, a.callback, no_sound);
  const uint32_t format = h.track_formats[index];
  // The format word holds the rate in its masked bits and the width and channel flags beside it.
  const uint32_t rate = format & kGorvTrackRateMask;
  const uint32_t bits = (format & GorvTrack16Bit) ? 16 : 8;
  const uint32_t channels = (format & GorvTrackStereo) ? 2 : 1;
  if (!SFileUsableFormat(rate, bits, channels)) return Fail(s, a.callback, no_sound);
  const uint32_t block = channels * bits / 8;
  const int64_t duration = SFileGorvelFrameDuration(h.frame_rate_code);
  // Every kind of track holds its frames' time of sound, compressed or not.
  SetSource(s, SFileKindGorvel, rate, bits, channels, SFileMovieTrackTotal(rate, block, h.frames, duration),
            2 * rate * block);
  // With an explicit track the kind name is left empty.
  if (a.track != 0) s->kind_name[0] = 0;
  // One bit per track: index 0 gives 0x2000 and index 2 gives 0x8000.
  s->gorvel_track_bit = 0x2000u << index;
  CutBytes(s, a.start, a.end, duration);
  return Finish(s, name, a.rate, a.bits, a.channels, a.callback);
}

SFile* OpenVornTrack(SFile* s, VornMovie* m, const char* name, const SFileArguments& a) {
  s->vorn_movie = m;
  m->video_decoding = 0;  // only the sound is decoded
  uint32_t index = 0;
  while (index < m->tracks && (!m->track_ids || m->track_ids[index] != a.track)) ++index;
  VornTrackReader* r = index < m->tracks ? VornTrackReaderOpen(m, index) : nullptr;
  if (!r) return Fail(s, a.callback, kSFileNoVornSound);
  // The reader is stored before the format check, so a Fail closes it.
  s->vorn_track_reader = r;
  if (!SFileUsableFormat(r->rate, r->bits, r->channels)) return Fail(s, a.callback, kSFileNoVornSound);
  const uint32_t block = r->channels * r->bits / 8;
  const int64_t duration = SFileRateFrameDuration(m->rate_numerator, m->rate_denominator);
  SetSource(s, SFileKindVorn, r->rate, r->bits, r->channels, SFileMovieTrackTotal(r->rate, block, m->frames, duration),
            r->largest_block_bytes);
  CutBytes(s, a.start, a.end, duration);
  return Finish(s, name, a.rate, a.bits, a.channels, a.callback);
}

constexpr uint32_t kVornSoundOpenFlags = VornOpenInlineReading | VornOpenUseTrackList;
constexpr uint32_t kVornAppendedOpenFlags =
    VornOpenInlineReading | VornOpenHandleGiven | VornOpenSkipInitialRead | VornOpenUseTrackList;

// A movie appended to an executable: Gorvel, else Vorn, from the movie's offset.
SFile* OpenAppended(SFile* s, const char* name, const SFileArguments& a, bool* tried) {
  *tried = false;
  exe::AppendedMovie found;
  // The search runs on the given name; only found.offset is used after the close below, to place
  // the file at the movie.
  if (!exe::FindAppendedMovie(name, &found)) return nullptr;
  exe::CloseAppendedMovie(&found);
  char full[text::kMaxPath];
  // A name too long to copy is treated as having no appended movie.
  if (!text::CopyBounded(full, sizeof full, name)) return nullptr;
  ExpandFileName(full);
  QELFile* file = QELFileOpen(int32_t(kSFileStreamBuffer), full, kQELFileModeRead);
  if (!file) return nullptr;
  *tried = true;
  QELFileSetPos(file, found.offset);
  if (GorvMovie* g = GorvOpen(file, GorvOpenFileHandle, 0)) {
    // The file is stored so FreeRecord closes it along with the movie.
    s->executable_file = file;
    return OpenGorvelTrack(s, g, full, a);
  }
  // The movie reader takes the handle where it stands: at the movie.
  if (plat::FileSeek(file->handle, found.offset)) {
    // The track list is cleared, as before opening a .vrn file.
    VornSetOpenTracks(0, nullptr);
    VornOpenSource source;
    source.handle = file->handle;
    if (VornMovie* m = VornOpenMovieFrom(source, kVornAppendedOpenFlags)) {
      s->executable_file = file;
      return OpenVornTrack(s, m, full, a);
    }
  }
  QELFileClose(file);
  *tried = false;
  return nullptr;
}

// --- The platform's readers -------------------------------------------------------------------

bool OpenDirectShow(SFile* s, const char* caller_name, const SFileArguments& a, char* name) {
  // The probed name is written into the caller's buffer, which Finish copies into the record.
  if (!GFileProbeName(caller_name, ".avi", name)) return false;
  // A crash inside the open yields null, which is handled like any other failed open.
  SFileDirectShow* d =
      RunGuarded<SFileDirectShow*>(nullptr, [&] { return SFileDirectShowOpen(name, int32_t(a.track)); });
  if (!d) return false;
  s->directshow = d;
  if (!SFileUsableFormat(d->rate, d->bits, d->channels)) {
    RunGuarded([&] { SFileDirectShowClose(d); });
    // Cleared after the close, so neither ForgetPlatformReader nor FreeRecord closes the reader a
    // second time.
    s->directshow = nullptr;
    return false;
  }
  SetSource(s, SFileKindDirectShow, d->rate, d->bits, d->channels, d->total_bytes, kSFileStreamBuffer);
  int64_t duration = 0;
  // The picture is opened only when a switch counts frames.
  if (a.start < 0 || a.end < 0) {
    // Frames count at the picture's rate, or at 15 a second when there is no picture.
    uint32_t numerator = 15, denominator = 1;
    RunGuarded([&] {
      if (GFileDirectShow* video = GFileDirectShowOpen(name)) {
        if (video->rate_numerator) {
          numerator = video->rate_numerator;
          denominator = video->rate_denominator;
        }
        GFileDirectShowClose(video);
      }
    });
    // At 15 frames a second this gives 6666 units per frame, and a start of -30 frames becomes
    // (30-1)*6666/100, which is 1933 ms.
    duration = SFileRateFrameDuration(numerator, denominator);
  }
  CutBytes(s, a.start, a.end, duration);
  return true;
}

bool OpenAvi(SFile* s, const char* caller_name, const SFileArguments& a, char* name) {
  if (!GFileProbeName(caller_name, ".avi", name)) return false;
  QELAVIInit();
  avi::AviStream* stream = avi::AVIStreamOpenFromFile(name, avi::kStreamAudio, a.track);
  if (!stream) return false;
  // The stream is stored at once, so every early false below has it released by
  // ForgetPlatformReader.
  SFileSetAviStream(s, stream);
  const int32_t first = avi::AVIStreamStart(stream);
  uint8_t format[16];
  uint32_t size = sizeof format;
  if (!avi::AVIStreamReadFormat(stream, first, format, &size) || size < sizeof format || load_le16(format) != 1)
    return false;
  const uint32_t channels = load_le16(format + 2), rate = load_le32(format + 4), bits = load_le16(format + 14);
  if (!SFileUsableFormat(rate, bits, channels)) return false;
  if (avi::AviFile* file = avi::AVIFileOpenRead(name)) {
    avi::AviFileInfo info;
    // A file with no picture whose file rate differs from the stream's sample rate is refused.
    const bool odd = avi::AVIFileInfo(file, &info) && info.width == 0 && info.height == 0 && info.rate != rate;
    avi::AVIFileRelease(file);
    if (odd) return false;
  }
  const uint32_t block = channels * bits / 8;
  const int32_t length = avi::AVIStreamLength(stream);
  // A negative stream length is taken as empty.
  SetSource(s, SFileKindAvi, rate, bits, channels, uint64_t(std::max(length, 0)) * block, kSFileStreamBuffer);
  s->avi_stream_start = first;
  const SFileCut cut = [&] {
    int64_t duration = 0;
    if (a.start < 0 || a.end < 0) {
      if (avi::AviStream* video = avi::AVIStreamOpenFromFile(name, avi::kStreamVideo, 0)) {
        avi::AviStreamInfo info;
        if (avi::AVIStreamInfo(video, &info) && info.rate)
          duration = int64_t(100000 * uint64_t(info.scale) / info.rate);
        avi::AVIStreamRelease(video);
      }
    }
    return SFileCutInMilliseconds(a.start, a.end, duration);
  }();
  // The cut is counted in samples, so the skip moves the stream's read position in samples rather
  // than bytes.
  const SFileCutResult r = SFileApplyCut(cut, rate, block, s->total_bytes, true);
  if (r.applied) {
    s->avi_read_position += uint32_t(r.skip);
    s->avi_start_skip += uint32_t(r.skip);
    s->total_bytes = r.total;
  }
  return true;
}

bool OpenQuickTime(SFile* s, const char* caller_name, const SFileArguments& a, char* name) {
  if (!GFileProbeName(caller_name, ".mov", name)) return false;
  // The callback goes to QTSFileOpen, so the library's reports reach the caller.
  QTSFile* q = RunGuarded<QTSFile*>(nullptr, [&] { return QTSFileOpen(name, a.track, a.callback); });
  if (!q) return false;
  s->quicktime = q;
  // The false return leaves q in the record, and ForgetPlatformReader then closes it.
  if (!SFileUsableFormat(q->rate, q->bits, q->channels)) return false;
  SetSource(s, SFileKindQuickTime, q->rate, q->bits, q->channels, q->total_bytes, kSFileStreamBuffer);
  const int64_t duration = SFileRateFrameDuration(q->rate_numerator, q->rate_denominator);
  const SFileCut cut = SFileCutInMilliseconds(a.start, a.end, duration);
  const SFileCutResult r = SFileApplyCut(cut, q->rate, s->source_block_size, s->total_bytes, true);
  if (r.applied) {
    // The cut's start in milliseconds, clamped to 32 bits, is where QTSFileGoto places the file
    // below.
    s->quicktime_start = uint32_t(std::min<int64_t>(cut.start, UINT32_MAX));
    s->total_bytes = r.total;
  }
  const uint32_t at = s->quicktime_start;
  return RunGuarded([&] { QTSFileGoto(q, at); });
}

// A failed platform probe leaves nothing behind in the record.
void ForgetPlatformReader(SFile* s) {
  if (avi::AviStream* stream = SFileAviStreamOf(*s)) RunGuarded([&] { avi::AVIStreamRelease(stream); });
  SFileSetAviStream(s, nullptr);
  if (QTSFile* q = s->quicktime) RunGuarded([&] { QTSFileClose(q); });
  s->quicktime = nullptr;
  if (SFileDirectShow* d = s->directshow) RunGuarded([&] { SFileDirectShowClose(d); });
  s->directshow = nullptr;
  // Positions and skips are zeroed as well, so the next probe starts with none of this one's cut.
  s->avi_read_position = s->avi_start_skip = 0;
  s->quicktime_start = 0;
  s->bytes_to_skip = s->start_skip = 0;
}

using PlatformProbe = bool (*)(SFile*, const char*, const SFileArguments&, char*);

bool RunPlatformProbe(PlatformProbe probe, SFile* s, const char* caller_name, const SFileArguments& a, char* name) {
  // A crash in a probe counts as a failure, and any failure clears whatever the probe left behind.
  if (RunGuarded(false, [&] { return probe(s, caller_name, a, name); })) return true;
  ForgetPlatformReader(s);
  return false;
}

}  // namespace

// --- The open ------------------------------------------------------------------------------------

SFile* SFileOpenEntry(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                      uint32_t track, uint32_t raw_format, uint64_t raw_offset, StatusCallback callback,
                      SFile* parent) {
  if (!name) return nullptr;
  SFile* s = NewRecord();
  if (!s) return nullptr;
  s->parent_list = parent;
  // A name the record cannot hold is no input it can read.
  if (!text::CopyBounded(s->name, sizeof s->name, name)) return Fail(s, callback, kSFileOpenFailed);

  // A number pattern in the name makes it a list of the numbered names.
  char work[kSFileNameRoom];
  int32_t entry_start = 0, entry_end = 0;
  // Reading one entry of the name itself shows whether it holds a number pattern: a '?' sets
  // pattern_end. The rewind then undoes that read.
  SFileNextListEntry(s, work, &entry_start, &entry_end);
  const bool pattern = s->pattern_end != 0;
  SFileRewindList(s);
  if (pattern || IsListName(name)) {
    // A refused or unreadable list fails without a message.
    if (ListRefused(name, parent, !pattern)) return Fail(s, nullptr, nullptr);
    if (!pattern) {
      s->list_file = QELFileOpen(kSFileListBuffer, name, kQELFileModeRead);
      if (!s->list_file) return Fail(s, nullptr, nullptr);
    }
    return OpenList(s, rate, bits, channels, start, end, callback);
  }

  const SFileArguments a{rate, bits, channels, start, end, track, callback};
  // The probes run in a fixed order: WAV or raw PCM, Gorvel, Vorn, a movie appended to an
  // executable, then the platform readers. The first that opens decides the result.
  if (GFileProbeName(name, ".wav", work) && OpenWave(s, work, raw_format, raw_offset)) {
    CutBytes(s, start, end, 0);
    return Finish(s, work, rate, bits, channels, callback);
  }
  if (GFileProbeName(name, ".grv", work))
    if (GorvMovie* g = GorvOpen(work, 0, 0)) return OpenGorvelTrack(s, g, work, a);
  if (GFileProbeName(name, ".vrn", work)) {
    VornSetOpenTracks(0, nullptr);  // the movie itself plays no track
    if (VornMovie* m = VornOpenMovie(work, kVornSoundOpenFlags)) return OpenVornTrack(s, m, work, a);
  }
  bool appended = false;
  SFile* opened = OpenAppended(s, name, a, &appended);
  // An appended movie that was opened is final, whether its track opened or not.
  if (appended) return opened;

  const char* extension = HasExtension(name);
  // .qt and .mov names try QuickTime before DirectShow and AVI; other names try it last.
  const bool quicktime_first =
      extension && (text::CompareNoCase(extension, ".qt") == 0 || text::CompareNoCase(extension, ".mov") == 0);
  if (quicktime_first && RunPlatformProbe(OpenQuickTime, s, name, a, work))
    return Finish(s, work, rate, bits, channels, callback);
  if (RunPlatformProbe(OpenDirectShow, s, name, a, work)) return Finish(s, work, rate, bits, channels, callback);
  if (RunPlatformProbe(OpenAvi, s, name, a, work)) return Finish(s, work, rate, bits, channels, callback);
  if (!quicktime_first && RunPlatformProbe(OpenQuickTime, s, name, a, work))
    return Finish(s, work, rate, bits, channels, callback);
  return Fail(s, callback, kSFileOpenFailed);
}

extern "C" SFile* SFileOpen(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                            int32_t end, uint32_t track, uint32_t raw_format, uint32_t raw_offset_low,
                            uint32_t raw_offset_high, StatusCallback callback) {
  // The offset is rebuilt from its halves: high 1 and low 16 give 4294967312.
  return SFileOpenEntry(name, rate, bits, channels, start, end, track, raw_format,
                        uint64_t(raw_offset_high) << 32 | raw_offset_low, callback, nullptr);
}

extern "C" void SFileClose(SFile* sfile) { FreeRecord(sfile); }

// --- Pieces of the open ---------------------------------------------------------------------------

const char* SFileKindName(uint32_t kind) {
  switch (kind) {
    case SFileKindWave: return "Wave";
    case SFileKindGorvel: return "Gorvel";
    case SFileKindAvi: return "AVI";
    case SFileKindList: return "List";
    case SFileKindQuickTime: return "QuickTime";
    case SFileKindDirectShow: return "DirectShow";
    // Kinds not listed, Vorn among them, get an empty name.
    default: return "";
  }
}

bool SFileUsableFormat(uint32_t rate, uint32_t bits, uint32_t channels) {
  // Any nonzero rate passes, while width and channels are limited to the two values the output
  // accepts.
  return rate >= 1 && (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
}

SFileRawFormat SFileRawFormatOf(uint32_t word) {
  return {word >> SFileRawRateShift, (word & SFileRaw16Bit) ? 16u : 8u, (word & SFileRawStereo) ? 2u : 1u};
}

int64_t SFileGorvelFrameDuration(int32_t frame_time) {
  // A negative code is the duration itself and a positive one is multiplied by 100: 5 gives 500,
  // and -6667 gives 6667.
  return frame_time < 0 ? Magnitude(frame_time) : frame_time * int64_t(100);
}

int64_t SFileRateFrameDuration(uint64_t numerator, uint64_t denominator) {
  if (!numerator) return 0;
  // Units per frame at 100000 a second: 30000/1001 gives 3336. A zero numerator gives 0, meaning
  // no frame duration.
  return int64_t(std::min<u128>(u128(100000) * denominator / numerator, INT64_MAX));
}

uint64_t SFileMovieTrackTotal(uint32_t rate, uint32_t block, uint64_t frames, int64_t duration) {
  if (duration <= 0) return 0;
  // rate*block*frames*duration/100000, rounded down to a multiple of 4: 22050 Hz with a block of 2
  // over 100 frames of 4000 gives 176400.
  const u128 v = u128(uint64_t(rate) * block) * frames * uint64_t(duration) / 100000;
  return Saturate(v) & ~uint64_t(3);
}

SFileCut SFileCutInMilliseconds(int32_t start, int32_t end, int64_t frame_duration) {
  // A negative start counts from frame 1 and a negative end from frame 0. With 4000 units a frame,
  // a start of -1 gives 0 ms and an end of -25 gives 1000 ms. With no frame duration the magnitude
  // counts as milliseconds.
  auto convert = [&](int32_t v, int64_t frames_before) -> int64_t {
    if (v >= 0) return v;
    if (frame_duration <= 0) return Magnitude(v);
    return int64_t(std::min<u128>(u128(Magnitude(v) - frames_before) * uint64_t(frame_duration) / 100, INT64_MAX));
  };
  return {convert(start, 1), convert(end, 0)};
}

SFileCutResult SFileApplyCut(const SFileCut& cut, uint32_t rate, uint32_t block, uint64_t total, bool in_samples) {
  const SFileCutResult none{false, 0, total};
  // Without either switch, or with a zero block, the total stays as it was.
  if ((cut.start == 0 && cut.end == 0) || block == 0) return none;
  // In samples mode the skip is a count of samples; otherwise it is a count of bytes.
  const uint64_t per_second = in_samples ? rate : uint64_t(block) * rate;
  u128 skip = u128(per_second) * uint64_t(cut.start) / 1000;
  skip -= skip % block;
  const u128 skipped_bytes = in_samples ? skip * block : skip;
  // A skip that reaches past the data leaves the whole source uncut.
  if (skipped_bytes >= total) return none;
  SFileCutResult r{true, uint64_t(skip), total - uint64_t(skipped_bytes)};
  // The end only shortens the length, and only when it is not before the start. At 44100 Hz with a
  // block of 4, start 500 and end 1500 skip 88200 bytes and keep 176400.
  if (cut.end >= cut.start) {
    u128 length = u128(uint64_t(block) * rate) * uint64_t(cut.end - cut.start) / 1000;
    length -= length % block;
    if (length < r.total) r.total = uint64_t(length);
  }
  return r;
}

uint64_t SFileEntryOutputBytes(const SFile& entry, uint32_t output_rate, uint32_t output_block) {
  const u128 per = u128(entry.source_block_size) * entry.source_rate;
  if (per == 0) return 0;
  // total*output_rate*output_block/(source block*source rate): 88200 bytes of 22050 Hz mono 16-bit
  // into 44100 Hz stereo 16-bit gives 352800.
  return Saturate(u128(entry.total_bytes) * output_rate * output_block / per);
}

// --- List entries -----------------------------------------------------------------------------------

namespace {

constexpr int64_t kLargestNumber = INT32_MAX;

// Decimal digits at `p`, read up to the largest pattern number.
int64_t ReadNumber(const char* p) {
  int64_t v = 0;
  // Each step is clamped, so any run of digits stops at INT32_MAX.
  for (; text::IsDigit(*p); ++p) v = std::min(v * 10 + (*p - '0'), kLargestNumber);
  return v;
}

int64_t Clamp(int64_t v) { return std::clamp<int64_t>(v, 0, kLargestNumber); }

// Makes the line the pattern, with its range: after '*' the first number (start and end), after
// a '-' the last (end); else the start and end switches. A pattern without a last number gives
// its first number only.
void StartPattern(SFile* s, char* line, int32_t start, int32_t end) {
  int64_t first = start, last = end;
  // The caller only passes lines holding a '?', and the '*' is searched after it.
  if (char* star = std::strchr(std::strchr(line, '?'), '*')) {
    *star = 0;
    first = last = ReadNumber(star + 1);
    const char* dash = std::strchr(star + 1, '-');
    // A '-' counts only when a digit follows it.
    if (dash && text::IsDigit(dash[1])) last = ReadNumber(dash + 1);
  }
  first = Clamp(first);
  last = Clamp(last);
  text::CopyBounded(s->number_pattern, sizeof s->number_pattern, line);
  s->pattern_counter = uint32_t(first);
  // One past the last number, so "*3-5" numbers 3, 4 and 5. A last of 0 gives the first number
  // only.
  s->pattern_end = uint32_t((last ? last : first) + 1);
}

}  // namespace

void SFileNextListEntry(SFile* s, char* name, int32_t* start, int32_t* end) {
  *start = *end = 0;
  name[0] = 0;
  // Pending repeats come first, each with the switches saved with its line.
  if (s->repeat_count > 0) {
    --s->repeat_count;
    text::CopyBounded(name, kSFileNameRoom, s->repeated_line);
    *start = s->repeated_start;
    *end = s->repeated_end;
    return;
  }
  char line[kSFileNameRoom];
  for (;;) {
    // Then the numbers of an active pattern, one per call.
    if (s->pattern_counter < s->pattern_end) {
      FillNumberPattern(s->pattern_counter, name, kSFileNameRoom, s->number_pattern);
      ++s->pattern_counter;
      return;
    }
    if (QELFile* list = s->list_file) {
      // The end of the file, or a read that delivers nothing where bytes remain, ends the list.
      const uint64_t before = QELFileGetPos(list);
      if (!QELFileAtEnd(list)) QELFileGetLine(list, line, sizeof line);
      // An unmoved position ends the list; the file is rewound to 0 and the name returned is
      // empty.
      if (QELFileGetPos(list) == before) {
        QELFileSetPos(list, 0);
        return;
      }
    } else {
      // Without a list file the record's own name is the only line.
      text::CopyBounded(line, sizeof line, s->name);
    }
    const ListLineSwitches switches = TakeListLineSwitches(line, 0, 0);
    Trim(line);
    // A line starting with '#' becomes blank.
    if (line[0] == '#') line[0] = 0;
    RemoveQuotes(line);
    // Repeats belong to the plain line saved for them; any other line leaves none pending.
    s->repeat_count = 0;
    if (std::strchr(line, '?')) {
      const uint32_t before = s->pattern_end;
      StartPattern(s, line, switches.start, switches.end);
      // The name's own pattern is read once; the call after its last number ends the list.
      if (!s->list_file && before != 0) {
        s->pattern_counter = s->pattern_end;
        return;
      }
      continue;
    }
    if (!line[0]) {
      // Blank lines in a file are skipped; a blank name ends the list.
      if (s->list_file) continue;
      return;
    }
    text::CopyBounded(name, kSFileNameRoom, line);
    *start = switches.start;
    *end = switches.end;
    // With times 3 the line is returned now and saved for 2 more calls.
    if (switches.times > 1) {
      s->repeat_count = switches.times - 1;
      text::CopyBounded(s->repeated_line, sizeof s->repeated_line, line);
      s->repeated_start = switches.start;
      s->repeated_end = switches.end;
    }
    return;
  }
}

void SFileRewindList(SFile* s) {
  // Clearing pattern_end lets a name's own pattern be read again from its line.
  s->pattern_counter = s->pattern_end = 0;
  s->repeat_count = 0;
  if (s->list_file) QELFileSetPos(s->list_file, 0);
}

// --- Command line ---------------------------------------------------------------------------------

extern "C" void SFileCommandLine(char* line, uint32_t* rate, uint32_t* bits, uint32_t* channels, int32_t* start,
                                 int32_t* end, uint32_t* track, uint32_t* raw_format, uint32_t* raw_offset) {
  if (!line) return;
  // Each output is filled only when its pointer is given; a missing switch gives 0.
  if (rate) *rate = uint32_t(GetSwitchNum(line, 'R', 0));
  if (channels) *channels = uint32_t(GetSwitchNum(line, 'C', 0));
  if (bits) *bits = uint32_t(GetSwitchNum(line, 'B', 0));
  if (start) *start = GetSwitchNum(line, 'S', 0);
  if (end) *end = GetSwitchNum(line, 'E', 0);
  if (track) *track = uint32_t(GetSwitchNum(line, 'T', 0));
  if (!raw_format) return;
  const int32_t layout = GetSwitchNum(line, 'Y', 0);
  // A layout from 1 to 5 packs the rate and layout together: the default 11025 with layout 2 gives
  // 88201. Any other layout is stored unchanged, so 0 leaves the open reading a WAV header.
  if (layout >= 1 && layout <= 5) {
    const uint32_t raw_rate = uint32_t(GetSwitchNum(line, 'D', 11025));
    *raw_format = raw_rate * 8 + uint32_t(layout - 1);
    // Only a 32-bit offset comes from the command line.
    if (raw_offset) *raw_offset = uint32_t(GetSwitchNum(line, 'K', 0));
  } else {
    *raw_format = uint32_t(layout);
    if (raw_offset) *raw_offset = 0;
  }
}
