/*
 * Opens a Gorvel movie by name or on a caller's open file, checks every header size against the
 * bytes after the start position, and holds either the whole frame area or one frame at a time.
 * GorvOpen leaves frame 0 read and split; GorvAdvanceFrame, GorvSeekCurrentFrame and
 * GorvPrepareFrame move through frames, looping to frame 0, or to frame 1 after a ring frame. The
 * split pieces feed GorvDecodeFrame, which draws into the buffer set by GorvSetOutputBuffer, and
 * the two audio calls. Tracing state is process-wide.
 */
#include "gorvel/gorvel_movie.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gorvel/gorvel_audio.h"
#include "gorvel/gorvel_palette.h"
#include "platform/settings.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "vorn/decode/audio_decoder.h"

namespace {

void TraceToStandardError(const char* piece) { std::fputs(piece, stderr); }

struct GorvProcessState {
  bool debug_read = false;
  bool tracing = false;
  GorvTraceSink sink = TraceToStandardError;
};
// The Debug setting is read on the first GorvOpen after start or after GorvResetProcessState,
// which leaves the sink as it was set.
GorvProcessState g_state;

void Trace(const char* piece) {
  if (g_state.tracing) g_state.sink(piece);
}
void TraceNumber(int64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, v);
  Trace(text);
}
int64_t AddressNumber(const void* p) { return int64_t(reinterpret_cast<intptr_t>(p)); }

bool OpenedByName(const GorvMovie* m) { return (m->flags & GorvOpenFileHandle) == 0; }

// Safe for a movie at any failing step of GorvOpen because the record is zeroed first; frame_sizes
// lives inside the frame_types block, and a caller's file stays open.
void FreeMovie(GorvMovie* m) {
  for (VornAudioDecoder*& d : m->audio_decoders) VornAudioDecoderFree(d);
  if (m->file && OpenedByName(m)) QELFileClose(m->file);
  AlignedFree(m->output);
  GorvFreeTrees(m->trees);
  AlignedFree(m->frame_types);
  AlignedFree(m->frame_buffer);
  std::memset(m, 0, sizeof *m);
  AlignedFree(m);
}

GorvMovie* FailOpen(GorvMovie* m, const char* text) {
  if (text) Trace(text);
  FreeMovie(m);
  return nullptr;
}

uint32_t FrameBytes(const GorvMovie* m, uint32_t frame) { return GorvFrameBytes(m->frame_sizes[frame]); }

// Makes the current frame's size current and, reading frame by frame, reads the frame into
// the buffer. A frame that does not arrive whole sets the read error.
void ReadFrameData(GorvMovie* m) {
  // Expects the file to stand at the frame's start when streaming, or current_frame_data to point
  // at the frame when the whole area is held.
  m->current_frame_size = FrameBytes(m, m->current_frame);
  if (m->flags & GorvWholeFile) {
    const uint64_t offset = uint64_t(m->current_frame_data - m->frame_buffer);
    // whole_file_bytes is what was actually read, so a file shorter than its size table turns
    // later frames into read errors rather than reads past the data.
    if (offset + m->current_frame_size > m->whole_file_bytes) m->read_error = 1;
    return;
  }
  m->current_frame_data = m->frame_buffer;
  // The buffer holds the largest frame, so each streamed frame goes to its start.
  if (QELFileGetLong(m->file, m->frame_buffer, m->current_frame_size) < m->current_frame_size) m->read_error = 1;
}

// Splits the current frame into its chunks, each checked against the frame's end.
void SplitFrame(GorvMovie* m) {
  GorvFramePieces& p = m->pieces;
  std::memset(&p, 0, sizeof p);
  const uint8_t* data = m->current_frame_data;
  const size_t size = m->current_frame_size;
  if (m->read_error) {
    p.damaged = true;
    return;
  }
  const uint8_t type = m->frame_types[m->current_frame];
  size_t at = 0;
  if (type & GorvFramePalette) {
    // The first byte counts 4-byte units: 0x40 gives a 256-byte chunk, and a count of 0 is damage.
    const size_t length = size ? 4 * size_t(data[0]) : 0;
    if (length == 0 || length > size) {
      p.damaged = true;
      return;
    }
    p.palette = data;
    p.palette_size = length;
    at = length;
  }
  for (uint32_t t = 0; t < kGorvTrackCount; ++t) {
    if (!(type & GorvFrameAudio(t))) continue;
    const bool compressed = (m->header.track_formats[t] & GorvTrackCompressed) != 0;
    // Each audio chunk starts with its length, the length word included; a compressed one also
    // holds its decoded size at offset 4, hence its least of 8.
    const uint32_t length = size - at >= 4 ? load_le32(data + at) : 0;
    if (length < (compressed ? 8u : 4u) || length > size - at) {
      p.damaged = true;
      return;
    }
    p.audio[t] = data + at;
    p.audio_size[t] = length;
    at += length;
  }
  p.video = data + at;
  p.video_size = size - at;
}

bool AllBlack(const uint8_t* palette) {
  return std::all_of(palette, palette + 3 * 256, [](uint8_t v) { return v == 0; });
}

// The track of the lowest bit of 0x2000 to 0x80000, or -1.
int TrackOf(uint32_t bits) {
  // Bits 13 to 19 name tracks 0 to 6 and the lowest set bit wins: 0x8000 gives track 2, 0x6000
  // gives track 0.
  bits &= 0xFE000;
  if (bits == 0) return -1;
  return __builtin_ctz(bits) - 13;
}

}  // namespace

void GorvSetTraceSink(GorvTraceSink sink) { g_state.sink = sink ? sink : TraceToStandardError; }

void GorvResetProcessState() {
  g_state.debug_read = false;
  g_state.tracing = false;
}

GorvMovie* GorvOpen(const void* source, uint32_t flags, uint32_t read_ahead_size) {
  if (!g_state.debug_read) {
    g_state.debug_read = true;
    g_state.tracing = (plat::ProfileGetInt("Gorvel", "Debug", 0) & 0xFF) == 1;
  }
  if (!source) return nullptr;
  // Only the handle flag is taken from the caller; the other movie flags are set by the reader.
  flags &= GorvOpenFileHandle;
  // Capacity: the read-ahead size rounded up to 4096, at least 8192.
  const uint64_t capacity = std::max<uint64_t>(kGorvMinReadAhead, (uint64_t(read_ahead_size) + 4095) / 4096 * 4096);
  QELFile* file;
  if (flags & GorvOpenFileHandle) {
    file = const_cast<QELFile*>(static_cast<const QELFile*>(source));
    if (file->handle == plat::kInvalidFile) {
      Trace("Couldn't open the Gorvel file\r\n");
      return nullptr;
    }
    Trace("GorvOpen - file handle: ");
    TraceNumber(int64_t(file->handle));
    Trace("\r\n");
  } else {
    const char* name = static_cast<const char*>(source);
    Trace("GorvOpen - file: ");
    Trace(name);
    Trace("\r\n");
    file = QELFileOpen(int32_t(std::min<uint64_t>(capacity, 1u << 24)), name, kQELFileModeRead);
    if (!file) {
      Trace("Couldn't open the Gorvel file\r\n");
      return nullptr;
    }
  }
  auto* m = static_cast<GorvMovie*>(AlignedAlloc(sizeof(GorvMovie)));
  if (!m) {
    Trace("Couldn't allocate Gorv structure\r\n");
    if (!(flags & GorvOpenFileHandle)) QELFileClose(file);
    return nullptr;
  }
  std::memset(m, 0, sizeof *m);
  m->file = file;
  m->flags = flags;
  // The movie may start inside the file, so positions and the available count are taken from here,
  // not from offset 0.
  m->first_position = QELFileGetPos(file);
  const uint64_t file_size = QELFileSize(file);
  const uint64_t available = file_size > m->first_position ? file_size - m->first_position : 0;

  uint8_t header[kGorvHeaderBytes];
  const uint64_t header_got = QELFileGetLong(file, header, sizeof header);
  if (header_got < sizeof header) std::memset(header + header_got, 0, sizeof header - header_got);
  m->header = GorvParseHeader(header);
  const uint32_t version = GorvHeaderVersion(m->header);
  // A movie without frames has nothing to show; it is refused like a file of another kind.
  if (version == 0 || header_got < sizeof header || m->header.frames == 0)
    return FailOpen(m, "Wasn't a Gorvel file\r\n");

  // Every size from the header is checked in 64 bits against the bytes the file holds.
  const uint64_t stored = GorvStoredFrames(m->header);
  const uint64_t packed = m->header.packed_tree_bytes;
  // Each stored frame has a 4-byte size entry and a 1-byte type, and the packed trees follow.
  const uint64_t frames_start = kGorvHeaderBytes + 5 * stored + packed;
  // Passing this also bounds stored, and so the table allocation, by the file's size.
  if (frames_start > available) return FailOpen(m, "Wasn't a Gorvel file\r\n");
  m->stored_frames = uint32_t(stored);
  auto* tables = static_cast<uint8_t*>(AlignedAlloc(size_t(5 * stored + 4)));
  if (!tables) return FailOpen(m, "Couldn't allocate track table\r\n");
  m->frame_types = tables;
  // Type bytes come first and the sizes start at the next multiple of 4: stored 5 puts them at
  // offset 8, ending at 28 in the 29-byte block.
  m->frame_sizes = reinterpret_cast<uint32_t*>(tables + ((stored + 3) & ~uint64_t(3)));
  // The size entries come first in the file, the type bytes after them.
  auto* size_bytes = reinterpret_cast<uint8_t*>(m->frame_sizes);
  if (QELFileGetLong(file, size_bytes, 4 * stored) < 4 * stored || QELFileGetLong(file, tables, stored) < stored)
    return FailOpen(m, "Wasn't a Gorvel file\r\n");
  for (uint64_t i = 0; i < stored; ++i) m->frame_sizes[i] = load_le32(size_bytes + 4 * i);
  {
    // At least one byte, so an empty tree area still gets a buffer; the packed bytes are freed
    // once the trees are unpacked.
    auto* work = static_cast<uint8_t*>(AlignedAlloc(size_t(std::max<uint64_t>(packed, 1))));
    if (!work) return FailOpen(m, "Couldn't allocate input buffer\r\n");
    const bool ok = QELFileGetLong(file, work, packed) == packed;
    m->trees = ok ? GorvUnpackTrees(work, size_t(packed)) : nullptr;
    AlignedFree(work);
    if (!m->trees) return FailOpen(m, "Couldn't read the Gorvel trees\r\n");
  }
  m->frame0_position = m->first_position + frames_start;

  uint64_t total = 0, largest = 0;
  for (uint32_t i = 0; i < m->stored_frames; ++i) {
    // Raw entries, flag bits included, so both sums can slightly exceed the bytes actually read
    // per frame.
    total += m->frame_sizes[i];
    largest = std::max<uint64_t>(largest, m->frame_sizes[i]);
  }
  // A frame larger than the whole file can never be read.
  if (largest > available) return FailOpen(m, "Wasn't a Gorvel file\r\n");
  // The whole area is held when four fifths of it fit the capacity: a total of 10240 still
  // qualifies with capacity 8192.
  const bool whole = total * 4 / 5 <= capacity;
  m->frame_buffer_size = whole ? total : largest;
  m->frame_buffer = static_cast<uint8_t*>(AlignedAlloc(size_t(m->frame_buffer_size + 8)));
  if (!m->frame_buffer) return FailOpen(m, "Couldn't allocate I/O buffer\r\n");
  std::memset(m->frame_buffer, 0, size_t(m->frame_buffer_size + 8));
  QELFileSetPos(file, m->frame0_position);
  if (whole) {
    m->flags |= GorvWholeFile;
    m->whole_file_bytes = QELFileGetLong(file, m->frame_buffer, total);
    // With every frame in memory a file opened by name is closed; a caller's file stays with the
    // movie.
    if (OpenedByName(m)) {
      QELFileClose(file);
      m->file = nullptr;
    }
    m->current_frame_data = m->frame_buffer;
  }
  ReadFrameData(m);
  // -1 matches no frame, so a palette chunk in frame 0 counts as a change.
  m->palette_frame = -1;
  GorvPrepareFrame(m);

  const uint32_t lines = m->header.flags & (GorvGapLines | GorvDoubleLines);
  // Only one line flag alone selects a mode; with both or neither the rows are used as stored.
  if (lines == GorvGapLines || lines == GorvDoubleLines) {
    // The doubled height must fit 32 bits; GorvSetOutputBuffer halves it back to the stored rows.
    if (m->header.height > 0x7FFFFFFFu) return FailOpen(m, "Wasn't a Gorvel file\r\n");
    m->flags |= lines == GorvGapLines ? GorvMovieGapLines : GorvMovieDoubleLines;
    m->header.height *= 2;
  }
  Trace("GorvOpen returned: ");
  TraceNumber(AddressNumber(m));
  Trace("\r\n");
  return m;
}

void GorvClose(GorvMovie* m) {
  if (!m) return;
  Trace("GorvClose: ");
  TraceNumber(AddressNumber(m));
  Trace("\r\n");
  FreeMovie(m);
}

void GorvSetOutputBuffer(GorvMovie* m, uint32_t x, uint32_t y, int32_t pitch, uint32_t height, uint8_t* buffer,
                         uint32_t /*flags*/) {
  if (!m) return;
  // A null buffer drops the output and GorvDecodeFrame then draws nothing; a failed allocation
  // leaves it dropped too.
  if (!buffer) {
    AlignedFree(m->output);
    m->output = nullptr;
    return;
  }
  if (!m->output) {
    m->output = static_cast<GorvOutputDesc*>(AlignedAlloc(sizeof(GorvOutputDesc)));
    if (!m->output) return;
  }
  GorvLineMode mode = GorvLineMode::kSingle;
  uint32_t stored_height = m->header.height;
  if (m->flags & (GorvMovieGapLines | GorvMovieDoubleLines)) {
    mode = (m->flags & GorvMovieGapLines) ? GorvLineMode::kGap : GorvLineMode::kDouble;
    stored_height /= 2;
  }
  // The picture's rows below y and columns right of x are all the buffer has for it.
  const uint32_t rows = y < height ? height - y : 0;
  // A y at or past height gives 0 rows; pitch may be negative, so the row offset is taken in 64
  // bits.
  uint8_t* destination = buffer + int64_t(y) * pitch + x;
  *m->output = GorvMakeOutputDesc(destination, pitch, rows, m->header.width, stored_height, mode,
                                  GorvHeaderVersion(m->header) == 4);
}

int32_t GorvDecodeFrame(GorvMovie* m) {
  if (!m || m->read_error) return 0;
  // Recording the frame lets GorvPrepareFrame report the same frame's palette chunk only once.
  if (m->palette_changed) m->palette_frame = int32_t(m->current_frame);
  if (m->output && !m->pieces.damaged)
    GorvDecodeVideoFrame(m->pieces.video, m->pieces.video_size, m->trees, *m->output);
  return 0;
}

void GorvSeekCurrentFrame(GorvMovie* m) {
  // Returning to frame 0 blackens the palette and remembers whether that changed it, for
  // GorvPrepareFrame to report.
  if (m->current_frame == 0) {
    m->palette_cleared = !AllBlack(m->palette);
    std::memset(m->palette, 0, sizeof m->palette);
  }
  uint64_t offset = 0;
  // The offset is summed from the size table on every seek, one step per earlier frame.
  for (uint32_t i = 0; i < m->current_frame && i < m->stored_frames; ++i) offset += FrameBytes(m, i);
  if (m->flags & GorvWholeFile) {
    m->current_frame_data = m->frame_buffer + offset;
    ReadFrameData(m);
    return;
  }
  QELFileSetPos(m->file, m->frame0_position + offset);
  ReadFrameData(m);
}

// Expects current_frame set and its data read, except past the last frame, where it reads or seeks
// itself before splitting and settling palette_changed.
void GorvPrepareFrame(GorvMovie* m) {
  if (m->current_frame >= m->header.frames) {
    if (m->header.flags & GorvRingFrame) {
      // Index frames is the ring frame, lying right after the last frame and read from where the
      // data stands; any later index goes back to frame 1.
      if (m->current_frame == m->header.frames) {
        ReadFrameData(m);
      } else {
        m->current_frame = 1;
        GorvSeekCurrentFrame(m);
      }
    } else {
      m->current_frame = 0;
      GorvSeekCurrentFrame(m);
    }
  }
  SplitFrame(m);
  const GorvFramePieces& p = m->pieces;
  if (p.palette) {
    GorvApplyPalette(p.palette, p.palette_size, m->palette);
    m->palette_changed = m->palette_frame != int32_t(m->current_frame) ? 1 : 0;
  } else {
    // A rewind that blackened the caller's colours must say so even without a chunk.
    m->palette_changed = m->palette_cleared && m->current_frame == 0 ? 1 : 0;
  }
  m->palette_cleared = false;
}

void GorvAdvanceFrame(GorvMovie* m) {
  if (!m) return;
  // After a read error only the counter moves; nothing is read or split.
  if (m->read_error) {
    ++m->current_frame;
    return;
  }
  // Held whole, this steps to the next frame; streaming, ReadFrameData resets it, and the file
  // already stands after this frame.
  m->current_frame_data += m->current_frame_size;
  ++m->current_frame;
  if (m->current_frame < m->header.frames) ReadFrameData(m);
  GorvPrepareFrame(m);
}

uint32_t GorvFrameAudioBytes(uint32_t track_bits, const GorvMovie* m) {
  const int t = TrackOf(track_bits);
  if (!m || m->read_error || t < 0 || !m->pieces.audio[t]) return 0;
  const uint32_t format = m->header.track_formats[t];
  if (format == 0) return 0;
  const uint8_t* chunk = m->pieces.audio[t];
  if (!(format & GorvTrackCompressed)) return m->pieces.audio_size[t] - 4;
  const uint32_t decoded = load_le32(chunk + 4);
  // A decoded size of all ones means no sound here, as in the read call.
  if (decoded == 0xFFFFFFFFu) return 0;
  if (!(format & GorvTrackTransform)) return decoded;
  const uint32_t channels = (format & GorvTrackStereo) ? 2 : 1;
  // A transform chunk can deliver up to one block of 2-byte samples per channel past its decoded
  // size, so that much is added, capped below all ones.
  const uint64_t bound =
      uint64_t(decoded) + uint64_t(VornAudioBlockSamples(format & kGorvTrackRateMask)) * channels * 2;
  return uint32_t(std::min<uint64_t>(bound, 0xFFFFFFFEu));
}

uint32_t GorvReadFrameAudio(uint32_t track_bits, GorvMovie* m, void* destination, size_t capacity) {
  const int t = TrackOf(track_bits);
  if (!m || m->read_error || t < 0 || !m->pieces.audio[t]) return 0;
  const uint32_t format = m->header.track_formats[t];
  if (format == 0) return 0;  // a missing track
  auto* out = static_cast<uint8_t*>(destination);
  const uint8_t* chunk = m->pieces.audio[t];
  const uint32_t length = m->pieces.audio_size[t];
  if (!(format & GorvTrackCompressed)) {
    const size_t n = std::min<size_t>(length - 4, capacity);
    if (n) std::memcpy(out, chunk + 4, n);
    return uint32_t(n);
  }
  const uint32_t decoded = load_le32(chunk + 4);
  if (decoded == 0 || decoded == 0xFFFFFFFFu) return 0;
  if (format & GorvTrackTransform) {
    VornAudioDecoder*& decoder = m->audio_decoders[t];
    // Made on a track's first use and kept until the movie is freed.
    if (!decoder) {
      decoder = VornAudioDecoderCreate(format & kGorvTrackRateMask, (format & GorvTrackStereo) ? 2 : 1,
                                       (format & GorvTrackDct) ? kVornAudioKindDct : 0);
      if (!decoder) return 0;
    }
    // Blocks may be read up to the frame's end, not only the chunk's.
    const uint8_t* start = chunk + 8;
    const size_t to_end = size_t(m->current_frame_data + m->current_frame_size - start);
    const VornAudioData data{start, to_end, to_end};
    size_t written = 0, pos = 0;
    // Only capacity bounds each copy, so the last block may pass the decoded size; a block that
    // does not advance ends the loop.
    while (written < decoded && written < capacity) {
      const VornAudioBlockOutput block = VornAudioDecodeBlock(decoder, data, pos);
      const size_t take = std::min<size_t>(block.bytes, capacity - written);
      std::memcpy(out + written, block.samples, take);
      written += take;
      if (block.next == pos) break;  // nothing left to read
      pos = block.next;
    }
    return uint32_t(written);
  }
  // The 8-byte prefix of length and decoded size is skipped, and the track's 16-bit flag picks the
  // silence value.
  return uint32_t(GorvDecodeAudioChunk(chunk + 8, length - 8, decoded, out, capacity, (format & GorvTrack16Bit) != 0));
}
