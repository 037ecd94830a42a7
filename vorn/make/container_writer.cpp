/*
 * Writes a session's movie file: the fixed header, the three per-track tables and the frame index
 * at creation, then one packet per frame that holds the audio of every track followed by the video
 * planes. Each frame sets its index word (file offset, key flag in bit 0) and the next word (its
 * end), and `index_dirty_from` marks the lowest word changed since the last rewrite. Frame writes
 * and flushes hold `file_lock` outright, while RewriteMovieHeader only polls for it, so a busy
 * writer delays or skips rewrites. WriteMovieHeader must run before the first WriteFramePacket,
 * and FillAudioTrack and OpenTrackCoder before any BuildAudioPacket for the track.
 */
#include "vorn/make/container_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "util/byte_order.h"
#include "util/checked_size.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/make_audio.h"

namespace {

// PeriodicRewrite triggers when the output has grown more than this many bytes since its last
// rewrite, or when the period below has passed.
constexpr uint64_t kRewriteGrowth = 200000;
constexpr uint32_t kRewritePeriodMs = 60000;
constexpr uint32_t kRewriterPatienceMs = 250;

// Converts through a 4096-byte stack chunk, at most 1024 words per put, so any count needs no
// heap; a count of 0 writes nothing.
void PutWords(QELFile* f, const uint32_t* words, size_t count) {
  uint8_t chunk[4096];
  while (count) {
    size_t n = std::min<size_t>(count, sizeof chunk / 4);
    for (size_t i = 0; i < n; ++i) store_le32(chunk + 4 * i, words[i]);
    QELFilePut(f, chunk, uint32_t(4 * n));
    words += n;
    count -= n;
  }
}

// The per-track tables in file order: largest decoded bytes, format words, ids.
void PutTables(MakeSession* s) {
  // Three tables of track_count words each, largest_decoded then format then id; both
  // WriteMovieHeader and RewriteMovieHeader write them right after the header, so this order fixes
  // their place in the file.
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t t = 0; t < s->track_count; ++t) {
      const MakeAudioTrack& a = s->tracks[t];
      QELFilePut32(s->file, k == 0 ? a.largest_decoded : k == 1 ? a.format : a.id);
    }
}

}  // namespace

bool FillAudioTrack(const MakeTrackDesc& desc, uint32_t planned, uint32_t rate_numerator, uint32_t rate_denominator,
                    MakeAudioTrack* t) {
  // Rejects a zero or too-high rate, channel counts other than 1 or 2, a missing read callback and
  // a zero rate numerator, which later calls divide by.
  if (desc.sample_rate == 0 || desc.sample_rate > kMakeMaxSampleRate) return false;
  if (desc.channels != 1 && desc.channels != 2) return false;
  if (!desc.read || rate_numerator == 0) return false;
  *t = MakeAudioTrack{};
  t->id = desc.id;
  t->sample_rate = desc.sample_rate;
  t->bits = desc.bits;
  t->channels = desc.channels;
  t->source_total = 45;
  t->coded_total = 10;
  // Compression below 100 picks DCT, otherwise RDFT; the level is the remainder, so compression
  // 150 means RDFT at level 50.
  t->format = desc.sample_rate | (desc.bits == 16 ? VornTrack16Bit : 0) | (desc.channels == 2 ? VornTrackStereo : 0) |
              (desc.compression < 100 ? VornTrackDct : VornTrackRdft);
  // Counts two bytes per sample whatever desc.bits is; 44100 Hz stereo gives 176400 bytes/s and a
  // preload of 132300 (0.75 s).
  t->bytes_per_second = desc.sample_rate * desc.channels * 2;
  t->preload_bytes = t->bytes_per_second * 3 / 4;
  // The planned frames' duration in bytes, rounded up to a multiple of 4: 22050 Hz mono (44100
  // B/s) over 25 frames at 30/1 gives 36750, stored as 36752.
  uint64_t expected = muldiv_u64(uint64_t(t->bytes_per_second) * planned, rate_denominator, rate_numerator);
  t->bytes_expected = (expected + 3) / 4 * 4;
  t->level = desc.compression % 100;
  t->user_data = desc.user_data;
  t->read = desc.read;
  return true;
}

bool OpenTrackCoder(MakeAudioTrack* t, uint32_t compression) {
  const MakeAudioCoder& coder = MakeAudioCoderInUse();
  // All four coder entries must be present, since BuildAudioPacket and CloseTrackCoder call them
  // without checking.
  if (!coder.open || !coder.input_area || !coder.encode || !coder.close) return false;
  t->encoder = coder.open(t->sample_rate, t->channels, compression < 100);
  return t->encoder != nullptr;
}

void WriteMovieHeader(MakeSession* s) {
  std::lock_guard<std::mutex> writer(s->file_lock);
  VornFileHeader h{};
  std::memcpy(h.signature, "VRNi", 4);
  h.index_entries = s->planned;
  h.width = s->width;
  h.height = s->height;
  h.rate_numerator = s->rate_numerator;
  h.rate_denominator = s->rate_denominator;
  h.flags = s->header_flags;
  h.tracks = s->track_count;
  uint8_t bytes[kVornHeaderBytes];
  VornStoreHeader(h, bytes);
  QELFilePut(s->file, bytes, kVornHeaderBytes);
  PutTables(s);
  // planned + 1 words: word n + 1 receives the end offset of frame n, so the last frame's end has
  // a slot too.
  PutWords(s->file, s->index, size_t(s->planned) + 1);
  s->output_size = QELFileGetPos(s->file);
}

uint32_t RewriteMovieHeader(MakeSession* s, uint32_t entries) {
  // The rewriter waits for a gap between frame writes, a millisecond at a time.
  const uint32_t start = QELTimerRead();
  std::unique_lock<std::mutex> rewriter(s->file_lock, std::try_to_lock);
  while (!rewriter.owns_lock()) {
    // Unsigned subtraction keeps the elapsed time right across a timer wrap.
    if (QELTimerRead() - start > kRewriterPatienceMs) return 0;
    plat::Sleep(1);
    rewriter.try_lock();
  }
  QELFile* f = s->file;
  uint64_t size = QELFileSize(f), at = QELFileGetPos(f);
  QELFileSetPos(f, 4);
  QELFilePut32(f, uint32_t(size - 8));
  QELFilePut32(f, s->written);
  QELFilePut32(f, s->largest_frame);
  if (entries) QELFilePut32(f, entries);
  QELFileSetPos(f, kVornHeaderBytes);
  PutTables(s);
  // Index words before the first one changed since the last rewrite are on disk already.
  uint32_t last = std::min(s->written, s->planned);
  // Writes words index_dirty_from through min(written, planned) inclusive, so the end word of the
  // last written frame is included: dirty from 10 with 12 written rewrites words 10 to 12.
  // UINT32_MAX (nothing changed) skips this.
  if (s->index_dirty_from <= last) {
    QELFileSetPos(f, VornFrameIndexOffset(s->track_count) + 4ull * s->index_dirty_from);
    PutWords(f, s->index + s->index_dirty_from, size_t(last - s->index_dirty_from) + 1);
  }
  s->index_dirty_from = UINT32_MAX;
  // Restores the position so the next frame packet is appended where the last one ended.
  QELFileSetPos(f, at);
  return 1;
}

void PeriodicRewrite(MakeSession* s) {
  uint32_t now = QELTimerRead();
  // The signed difference keeps the time test right across a timer wrap. The schedule is moved on
  // before the rewrite, so a rewrite that cannot get the lock is not retried until a threshold
  // passes again.
  if (s->rewritten_once && s->output_size <= s->next_rewrite_size && int32_t(now - s->next_rewrite_time) <= 0) return;
  s->rewritten_once = true;
  s->next_rewrite_size = s->output_size + kRewriteGrowth;
  s->next_rewrite_time = now + kRewritePeriodMs;
  if (!RewriteMovieHeader(s)) return;
  // Readers see what is written without a commit to disk; VornMakeFlush and the close commit.
  if (!FlushMovieFile(s, false)) {
    char text[kQELFileNameRoom + 80];
    std::snprintf(text, sizeof text, "Vorn couldn't write the header of '%s' (the disk may be full).", s->temp);
    FailSession(s, text);
  }
}

bool FlushMovieFile(MakeSession* s, bool commit) {
  std::lock_guard<std::mutex> writer(s->file_lock);
  QELFileFlush(s->file, commit ? 1 : 0);
  return s->file->write_error == 0;
}

void CloseTrackCoder(MakeAudioTrack* t) {
  if (!t->encoder) return;
  MakeAudioCoderInUse().close(t->encoder);
  t->encoder = nullptr;
}

void PutPacketWord(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  out->insert(out->end(), b, b + 4);
}

void BuildAudioPacket(MakeAudioTrack* t, uint32_t n, uint32_t rate_numerator, uint32_t rate_denominator,
                      MakeSession* reader, std::vector<uint8_t>* out) {
  const size_t start = out->size();
  // A reserved length word; when nothing is due or the track has finished, the packet is only this
  // zero word.
  PutPacketWord(out, 0);
  // Bytes due through frame n plus the preload: at 176400 B/s, 30/1 and n = 30 that is 176400 +
  // 132300 = 308700.
  uint64_t due = muldiv_u64(uint64_t(t->bytes_per_second) * n, rate_denominator, rate_numerator) + t->preload_bytes;
  if (t->bytes_delivered >= due || t->bytes_expected == 0) return;
  PutPacketWord(out, 0);
  const uint64_t first = t->bytes_delivered;
  const MakeAudioCoder& coder = MakeAudioCoderInUse();
  bool ended = false;
  do {
    uint32_t wanted = 0;
    uint8_t* area = coder.input_area(t->encoder, &wanted);
    uint32_t got = t->read ? t->read(reader, t->user_data, area, wanted) : 0;
    got = std::min(got, wanted);
    // Pads with zeros only up to what the track still expects: wanted 4096, got 1000, expected
    // 2000 fills 1000, and the 2000 still short of 4096 ends the track.
    if (got < wanted && t->bytes_expected > got) {
      uint32_t fill = uint32_t(std::min<uint64_t>(wanted - got, t->bytes_expected - got));
      std::memset(area + got, 0, fill);
      got += fill;
    }
    ended = got < wanted;
    t->source_total += t->bits == 16 ? got : got / 2;
    uint32_t coded_bytes = 0, consumed = 0;
    const uint8_t* coded = coder.encode(t->encoder, got, t->level, &coded_bytes, &consumed);
    t->coded_total += coded_bytes;
    out->insert(out->end(), coded, coded + coded_bytes);
    uint64_t used = std::min<uint64_t>(consumed, t->bytes_expected);
    t->bytes_delivered += used;
    t->bytes_expected -= used;
  } while (t->bytes_delivered < due && t->bytes_expected > 0 && !ended);
  // Later packets for an ended track are a bare zero word.
  if (ended) t->bytes_expected = 0;
  // The length counts the decoded-bytes word and the coded bytes, not itself.
  store_le32(out->data() + start, uint32_t(out->size() - start - 4));
  uint32_t decoded = uint32_t(t->bytes_delivered - first);
  store_le32(out->data() + start + 4, decoded);
  t->largest_decoded = std::max(t->largest_decoded, decoded);
}

uint64_t WriteFramePacket(MakeSession* s, bool key, const uint32_t sizes[4]) {
  const uint32_t n = s->written;
  uint64_t start;
  {
    std::lock_guard<std::mutex> writer(s->file_lock);
    start = QELFileGetPos(s->file);
    // Records the packet's start offset, with the key flag ORed into bit 0.
    s->index[n] = uint32_t(start) | (key ? 1u : 0u);
    s->index_dirty_from = std::min(s->index_dirty_from, n);
  }
  std::lock_guard<std::mutex> writer(s->file_lock);
  std::vector<uint8_t> audio;
  for (uint32_t t = 0; t < s->track_count; ++t)
    BuildAudioPacket(&s->tracks[t], n, s->rate_numerator, s->rate_denominator, s, &audio);
  uint64_t video = 0;
  if (s->alpha()) video += 4 + sizes[MakePlaneAlpha];
  video += 4 + sizes[MakePlaneLuma];
  if (!s->gray()) video += uint64_t(sizes[MakePlaneCr]) + sizes[MakePlaneCb];
  const uint64_t end = start + audio.size() + video;
  // On overflow the session fails, 0 is returned and `written` is not advanced, so the same frame
  // number would be used again.
  if (end > MakeSessionTestHooks().largest_file) {
    char text[160];
    std::snprintf(text, sizeof text, "Frame %u would take the movie past 4 GB, the largest a Vorn file can be.", n);
    FailSession(s, text);
    return 0;
  }
  QELFile* f = s->file;
  QELFilePut(f, audio.data(), uint32_t(audio.size()));
  auto plane = [&](uint32_t p, bool with_length) {
    // Alpha and luma carry a length word that counts itself (size + 4); Cr and Cb follow without
    // one.
    if (with_length) QELFilePut32(f, sizes[p] + 4);
    QELFilePut(f, s->bitstream[p], sizes[p]);
  };
  if (s->alpha()) plane(MakePlaneAlpha, true);
  plane(MakePlaneLuma, true);
  if (!s->gray()) {
    plane(MakePlaneCr, false);
    plane(MakePlaneCb, false);
  }
  const uint64_t bytes = end - start;
  s->largest_frame = std::max(s->largest_frame, uint32_t(bytes));
  s->index[n + 1] = uint32_t(end);
  // A rewrite may have come between the two writer sections and taken word n already.
  s->index_dirty_from = std::min(s->index_dirty_from, n);
  s->output_size = std::max(QELFileSize(f), end);
  if (f->write_error) {
    char text[kQELFileNameRoom + 80];
    std::snprintf(text, sizeof text, "Vorn couldn't write frame %u to '%s' (the disk may be full).", n, s->temp);
    FailSession(s, text);
    // A write error fails the session but still reports the bytes, leaving `written` unchanged.
    return bytes;
  }
  ++s->written;
  return bytes;
}
