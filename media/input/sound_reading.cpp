// Reading an SFile: the source buffer refilled by kind, one source sample frame at a time,
// converted to the output rate (averaging down, stepping in 1/1024 sample units up), channel
// count and sample size, cut to the open's start and end; lists read entry after entry; the
// rewind to the start position.
#include <algorithm>
#include <cstring>

#include "gorvel/gorvel_movie.h"
#include "media/input/media_reader.h"
#include "media/input/sound_file.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/crash_guard.h"
#include "util/qel_file.h"
#include "util/status_report.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/reader_operations.h"

namespace {

using u128 = unsigned __int128;

// What one read of the source brought into the buffer: bytes (after any bytes to skip were
// dropped), and whether the source has nothing after them.
struct SourceRead {
  uint64_t bytes;
  bool last;
};

// The buffer holds buffer_size bytes and one source block more, so that a read of buffer_size
// bytes always fits behind the part of a block that is kept.
uint64_t Capacity(const SFile* s) { return uint64_t(s->buffer_size) + s->source_block_size; }

bool AllocateBuffer(SFile* s) {
  s->buffer = static_cast<uint8_t*>(AlignedAlloc(size_t(Capacity(s))));
  s->read_position = s->data_end = 0;
  return s->buffer != nullptr;
}

// Makes room for `need` bytes behind the first `at` (a movie frame's sound, which comes whole).
void MakeRoom(SFile* s, uint32_t at, uint64_t need) {
  if (Capacity(s) - at >= need || need > kSFileMostFrameSound) return;
  const uint64_t size = at + need;
  auto* grown = static_cast<uint8_t*>(AlignedAlloc(size_t(size + s->source_block_size)));
  if (!grown) return;  // the frame is delivered as far as the buffer holds it
  std::memcpy(grown, s->buffer, at);
  AlignedFree(s->buffer);
  s->buffer = grown;
  s->buffer_size = uint32_t(size);
}

// Drops what is still to be skipped from the front of the bytes just read at `at`.
uint64_t DropSkipped(SFile* s, uint32_t at, uint64_t got) {
  const uint64_t n = std::min(got, s->bytes_to_skip);
  if (!n) return got;
  std::memmove(s->buffer + at, s->buffer + at + n, size_t(got - n));
  s->bytes_to_skip -= n;
  return got - n;
}

SourceRead ReadGorvel(SFile* s, uint32_t at) {
  GorvMovie* g = s->gorvel_movie;
  for (;;) {
    MakeRoom(s, at, GorvFrameAudioBytes(s->gorvel_track_bit, g));
    const uint64_t got = GorvReadFrameAudio(s->gorvel_track_bit, g, s->buffer + at, size_t(Capacity(s) - at));
    const bool last = g->current_frame + 1 >= g->header.frames;
    if (!last) GorvAdvanceFrame(g);
    if (s->bytes_to_skip > got && !last) {
      s->bytes_to_skip -= got;
      continue;
    }
    return {DropSkipped(s, at, got), last};
  }
}

SourceRead ReadVorn(SFile* s, uint32_t at) {
  VornMovie* m = s->vorn_movie;
  for (;;) {
    // The destination always holds the reader's largest block.
    const uint64_t got = VornTrackReaderRead(s->vorn_track_reader, s->buffer + at);
    // Frames count from 1: the last frame's sound is read before the end.
    const bool last = m->current_frame >= m->frames;
    if (!last) VornAdvanceFrame(m);
    if (s->bytes_to_skip > got && !last) {
      s->bytes_to_skip -= got;
      continue;
    }
    return {DropSkipped(s, at, got), last};
  }
}

SourceRead ReadDirectShow(SFile* s, uint32_t at, uint32_t want) {
  for (;;) {
    const uint64_t got = SFileDirectShowRead(s->directshow, s->buffer + at, want);
    // The reader gives nothing once its own bytes are all delivered.
    if (got == 0) return {0, true};
    if (s->bytes_to_skip > got) {
      s->bytes_to_skip -= got;
      continue;
    }
    return {DropSkipped(s, at, got), false};
  }
}

SourceRead ReadAvi(SFile* s, uint32_t at, uint32_t want) {
  const int64_t start = int64_t(s->avi_stream_start) + s->avi_read_position;
  const uint32_t samples = want / s->source_block_size;
  uint32_t bytes = 0, got_samples = 0;
  if (samples && start <= INT32_MAX)
    avi::AVIStreamRead(SFileAviStreamOf(*s), int32_t(start), int32_t(std::min<uint32_t>(samples, INT32_MAX)),
                       s->buffer + at, want, &bytes, &got_samples);
  s->avi_read_position += got_samples;
  return {std::min(bytes, want), got_samples == 0};
}

SourceRead ReadSource(SFile* s, uint32_t at, uint32_t want) {
  switch (s->sound_kind) {
    case SFileKindWave: {
      const uint32_t got = QELFileGet(s->wav_file, s->buffer + at, want);
      // A file that ends before its data does ends the sound there.
      return {got, got < want};
    }
    case SFileKindGorvel: return ReadGorvel(s, at);
    case SFileKindVorn: return ReadVorn(s, at);
    case SFileKindDirectShow: return RunGuarded(SourceRead{0, true}, [&] { return ReadDirectShow(s, at, want); });
    case SFileKindAvi: return RunGuarded(SourceRead{0, true}, [&] { return ReadAvi(s, at, want); });
    case SFileKindQuickTime:
      return RunGuarded(SourceRead{0, true}, [&] {
        const uint32_t got = QTSFileGet(s->quicktime, s->buffer + at, want);
        return SourceRead{std::min(got, want), got == 0};
      });
    default: return {0, true};
  }
}

// --- Conversion ----------------------------------------------------------------------------------

// Source frames fetched x output rate / source rate.
uint64_t SourceInOutputFrames(const SFile* s) {
  return uint64_t(u128(s->source_frames_total) * s->output_rate / s->source_rate);
}

// The next output frame before the channel and size conversion; false when the source has no
// frame left for it.
bool ConvertFrame(SFile* s, int32_t* left, int32_t* right) {
  if (s->output_rate == s->source_rate) return SFileFetchFrame(s, left, right);
  if (s->output_rate < s->source_rate) {
    int64_t sum_left = 0, sum_right = 0;
    int64_t count = 0;
    do {
      int32_t l, r;
      if (!SFileFetchFrame(s, &l, &r)) break;
      sum_left += l;
      sum_right += r;
      ++count;
    } while (!s->end_reached && SourceInOutputFrames(s) < s->output_frames_total);
    if (!count) return false;
    *left = int32_t(sum_left / count);
    *right = int32_t(sum_right / count);
    return true;
  }
  if (SourceInOutputFrames(s) > s->output_frames_total) {
    s->left_accumulator += s->left_step;
    s->right_accumulator += s->right_step;
    *left = s->left_accumulator / 1024;
    *right = s->right_accumulator / 1024;
    return true;
  }
  *left = s->previous_left;
  *right = s->previous_right;
  s->left_accumulator = s->previous_left * 1024;
  s->right_accumulator = s->previous_right * 1024;
  int32_t l, r;
  if (SFileFetchFrame(s, &l, &r)) {
    const int64_t k = int64_t(SourceInOutputFrames(s)) - int64_t(s->output_frames_total);
    if (k != 0) {
      s->left_step = int32_t(int64_t(l - s->previous_left) * 1024 / k);
      s->right_step = int32_t(int64_t(r - s->previous_right) * 1024 / k);
    }
    s->previous_left = l;
    s->previous_right = r;
  }
  return true;
}

void KeepCounts(SFile* s) {
  s->output_frames_delivered = uint32_t(s->output_frames_total);
  s->source_frames_fetched = uint32_t(s->source_frames_total);
}

// Drops `bytes` of an entry's output: where a list's start falls inside the entry.
void DiscardOutput(SFile* entry, uint64_t bytes) {
  uint8_t scratch[4096];
  while (bytes) {
    const uint32_t n = SFileGet(entry, scratch, uint32_t(std::min<uint64_t>(bytes, sizeof scratch)));
    if (!n) break;
    bytes -= n;
  }
}

// The next entry of the list that opens, with the list's start skip taken out of it.
SFile* OpenNextEntry(SFile* list) {
  char name[kSFileNameRoom];
  for (;;) {
    int32_t start = 0, end = 0;
    SFileNextListEntry(list, name, &start, &end);
    if (!name[0]) return nullptr;
    SFile* e = SFileOpenEntry(name, list->output_rate, list->output_bits, list->output_channels,
                              start == INT32_MIN ? INT32_MAX : -start, end == INT32_MIN ? INT32_MAX : -end, 0, 0, 0,
                              nullptr, list);
    if (!e) continue;
    if (list->bytes_to_skip) {
      const uint64_t length = SFileEntryOutputBytes(*e, list->output_rate, list->output_block_size);
      if (length <= list->bytes_to_skip) {
        list->bytes_to_skip -= length;
        SFileClose(e);
        continue;
      }
      DiscardOutput(e, list->bytes_to_skip);
      list->bytes_to_skip = 0;
    }
    return e;
  }
}

bool DeliveredAny(const SFile& entry) {
  return entry.sound_kind == SFileKindList ? entry.bytes_left < entry.total_bytes : entry.output_frames_total != 0;
}

uint32_t GetFromList(SFile* s, uint8_t* out, uint32_t bytes) {
  bytes = uint32_t(std::min<uint64_t>(bytes, s->bytes_left));
  bytes -= bytes % s->output_block_size;
  if (!bytes) {
    if (s->bytes_left < s->output_block_size) s->end_reached = 1;
    return 0;
  }
  // A call reads from one entry; entries that have nothing (more) to give are passed over.
  for (;;) {
    if (!s->list_entry || s->list_entry->end_reached) {
      SFileClose(s->list_entry);
      s->list_entry = OpenNextEntry(s);
      if (!s->list_entry) {
        s->end_reached = 1;
        return 0;
      }
    }
    const uint32_t n = SFileGet(s->list_entry, out, bytes);
    if (!n) {
      // The repeats of a line whose entry gave nothing give nothing either.
      if (!DeliveredAny(*s->list_entry)) s->repeat_count = 0;
      s->list_entry->end_reached = 1;
      continue;
    }
    s->bytes_left -= n;
    if (!s->bytes_left) s->end_reached = 1;
    return n;
  }
}

void WriteFrame(const SFile* s, uint8_t* out, int32_t left, int32_t right) {
  if (s->output_channels == 1 && left != right) left = (left + right) / 2;
  const int32_t values[2] = {left, right};
  for (uint32_t c = 0; c < s->output_channels; ++c) {
    if (s->output_bits == 16)
      store_le16(out + 2 * c, uint16_t(int16_t(values[c])));
    else
      out[c] = uint8_t(values[c] / 256 + 128);
  }
}

}  // namespace

bool SFileFetchFrame(SFile* s, int32_t* left, int32_t* right) {
  const uint32_t block = s->source_block_size;
  if (!s->buffer && !AllocateBuffer(s)) {
    s->end_reached = 1;
    s->bytes_left = 0;
    return false;
  }
  while (s->data_end - s->read_position < block && s->bytes_left > 0) {
    const uint32_t kept = s->data_end - s->read_position;
    std::memmove(s->buffer, s->buffer + s->read_position, kept);
    s->read_position = 0;
    s->data_end = kept;
    const uint32_t want =
        uint32_t(std::min<uint64_t>(s->buffer_size > kept ? s->buffer_size - kept : 0, s->bytes_left));
    const SourceRead read = ReadSource(s, kept, want);
    const uint64_t got = std::min(read.bytes, s->bytes_left);
    s->bytes_left -= got;
    s->data_end += uint32_t(got);
    if (read.last) s->bytes_left = 0;
  }
  if (s->data_end - s->read_position < block) {
    s->end_reached = 1;
    return false;
  }
  const uint8_t* p = s->buffer + s->read_position;
  if (s->source_bits == 16) {
    *left = int16_t(load_le16(p));
    *right = s->source_channels == 2 ? int16_t(load_le16(p + 2)) : *left;
  } else {
    *left = (int32_t(p[0]) - 128) * 256;
    *right = s->source_channels == 2 ? (int32_t(p[1]) - 128) * 256 : *left;
  }
  s->read_position += block;
  ++s->source_frames_total;
  s->source_frames_fetched = uint32_t(s->source_frames_total);
  if (s->data_end - s->read_position < block && s->bytes_left < block) s->end_reached = 1;
  return true;
}

extern "C" uint32_t SFileGet(SFile* s, void* destination, uint32_t bytes) {
  if (!s || !destination) return 0;
  if (s->status_callback) {
    const uint64_t total = s->total_bytes;
    const int percent = total ? int(u128(total - std::min(s->bytes_left, total)) * 100 / total) : 100;
    const uint32_t type = s->sound_kind == SFileKindList || !s->buffer ? StatusFirstProgress : StatusProgress;
    StatusReport(s->status_callback, type, "Processing sound data (%i%%)...", percent);
  }
  const uint32_t block = s->output_block_size;
  if (!block) return 0;
  bytes -= bytes % block;
  auto* out = static_cast<uint8_t*>(destination);
  if (s->sound_kind == SFileKindList) return GetFromList(s, out, bytes);

  // Upsampling starts from the first source frame.
  if (!s->buffer && s->output_rate > s->source_rate && bytes && !s->end_reached) {
    int32_t l, r;
    if (SFileFetchFrame(s, &l, &r)) {
      s->previous_left = l;
      s->previous_right = r;
      --s->source_frames_total;
      KeepCounts(s);
    }
  }
  if (s->end_reached) return 0;
  uint32_t done = 0;
  while (!s->end_reached && done < bytes) {
    ++s->output_frames_total;
    int32_t left, right;
    if (!ConvertFrame(s, &left, &right)) {
      --s->output_frames_total;
      break;
    }
    WriteFrame(s, out + done, left, right);
    done += block;
  }
  KeepCounts(s);
  return done;
}

extern "C" void SFileReset(SFile* s) {
  if (!s) return;
  s->read_position = s->data_end = 0;
  bool rewound = true;
  switch (s->sound_kind) {
    case SFileKindWave: QELFileSetPos(s->wav_file, s->data_start); break;
    case SFileKindGorvel: {
      GorvMovie* g = s->gorvel_movie;
      if (!g->read_error && g->current_frame != 0) {
        g->current_frame = 0;
        GorvSeekCurrentFrame(g);
        GorvPrepareFrame(g);
      }
      break;
    }
    case SFileKindVorn: {
      VornSeekToFrame(1, s->vorn_movie, kVornSeekKeyFrame);
      // A fresh decoder, so that the sound comes again as it came the first time.
      if (VornTrackReader* fresh = VornTrackReaderOpen(s->vorn_movie, s->vorn_track_reader->track)) {
        VornTrackReaderClose(s->vorn_track_reader);
        s->vorn_track_reader = fresh;
      }
      break;
    }
    case SFileKindAvi: s->avi_read_position = s->avi_start_skip; break;
    case SFileKindList: SFileRewindList(s); break;
    case SFileKindQuickTime: {
      QTSFile* q = s->quicktime;
      const uint32_t start = s->quicktime_start;
      rewound = RunGuarded([&] { QTSFileGoto(q, start); });
      break;
    }
    case SFileKindDirectShow: {
      SFileDirectShow* d = s->directshow;
      rewound = RunGuarded([&] { SFileDirectShowRewind(d); });
      break;
    }
    default: break;
  }
  s->bytes_left = rewound ? s->total_bytes : 0;
  s->bytes_to_skip = s->start_skip;
  s->end_reached = s->bytes_left == 0;
  SFileClose(s->list_entry);
  s->list_entry = nullptr;
}
