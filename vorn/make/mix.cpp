#include "vorn/make/mix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/file.h"
#include "util/byte_order.h"
#include "util/checked_size.h"
#include "util/qel_file.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/container_writer.h"

namespace {

constexpr int32_t kMixOutputBuffer = 256 * 1024;
constexpr int32_t kMixInputBuffer = 128 * 1024;

// The record the callbacks receive as their session during a mix.
struct MixCall {
  MakeCallback callback;
  bool cancelled = false;
};

void Report(MixCall* call, const char* text) {
  if (call->callback) call->callback(kMakeError, reinterpret_cast<MakeSession*>(call), text);
}

bool ReadAt(QELFile* f, uint64_t position, void* to, uint64_t bytes) {
  if (bytes > 0xFFFFFFFFu) return false;
  QELFileSetPos(f, position);
  return bytes == 0 || QELFileGetNB(f, to, uint32_t(bytes)) == bytes;
}

// The input movie: its header, tables and index, read and checked as a player checks them
// before anything is written.
struct MixInput {
  QELFile* file = nullptr;
  uint64_t offset = 0;
  VornFileHeader header{};
  std::vector<uint32_t> sizes, formats, ids, index;

  ~MixInput() {
    if (file) QELFileClose(file);
  }
  uint32_t tracks() const { return header.tracks; }
  uint32_t frame_bytes(uint32_t i) const { return VornIndexOffset(index[i + 1]) - VornIndexOffset(index[i]); }
};

// Null when the input is fine, else the text that says why it is refused.
const char* OpenInput(const char* name, uint64_t offset, MixInput* in) {
  in->file = QELFileOpen(kMixInputBuffer, name, kQELFileModeRead);
  if (!in->file) return kMixTextOpenFailed;
  in->offset = offset;
  uint8_t bytes[kVornHeaderBytes];
  if (!ReadAt(in->file, offset, bytes, sizeof bytes)) return kMixTextNotVorn;
  in->header = VornParseHeader(bytes);
  switch (VornCheckHeader(in->header)) {
    case VornHeaderCheck::kOk: break;
    case VornHeaderCheck::kNotVorn: return kMixTextNotVorn;
    case VornHeaderCheck::kNoFrames: return kMixTextNoFrames;
    case VornHeaderCheck::kCorrupt: return kMixTextCorruptHeader;
  }
  const VornFileHeader& h = in->header;
  // Bounded by the header checks: at most 256 tracks and 1000001 index words.
  const uint64_t words = 3ull * h.tracks + uint64_t(h.index_entries) + 1;
  std::vector<uint8_t> raw(size_t(4 * words));
  if (!ReadAt(in->file, offset + kVornHeaderBytes, raw.data(), raw.size())) return kMixTextShortTables;
  auto take = [&raw](std::vector<uint32_t>& to, uint64_t from, uint64_t count) {
    to.resize(size_t(count));
    for (uint64_t i = 0; i < count; ++i) to[size_t(i)] = load_le32(&raw[size_t(4 * (from + i))]);
  };
  take(in->sizes, 0, h.tracks);
  take(in->formats, h.tracks, h.tracks);
  take(in->ids, 2ull * h.tracks, h.tracks);
  take(in->index, 3ull * h.tracks, uint64_t(h.index_entries) + 1);

  // Words 0 to frames increase, the first frame starts after the index, the last ends inside
  // the movie, and no frame is larger than the header's largest frame.
  const uint64_t tables_end = kVornHeaderBytes + 4 * words;
  const uint64_t movie_end = uint64_t(h.size) + 8;
  for (uint32_t i = 0; i < h.frames; ++i) {
    if (in->index[i] >= in->index[i + 1]) return kMixTextBadIndex;
    if (in->frame_bytes(i) > h.largest_frame) return kMixTextBadFrame;
  }
  if (VornIndexOffset(in->index[0]) < tables_end || VornIndexOffset(in->index[h.frames]) > movie_end)
    return kMixTextBadFrame;
  const uint64_t file_size = QELFileSize(in->file);
  if (file_size < offset || VornIndexOffset(in->index[h.frames]) > file_size - offset) return kMixTextCutShort;
  return nullptr;
}

enum class MixTrackKind { kCopy, kEncode, kDropped };

struct MixTrack {
  MixTrackKind kind = MixTrackKind::kCopy;
  uint32_t size = 0, format = 0, id = 0;  // the input tables' entries, for a copied track
  MakeAudioTrack audio{};                 // a track coded anew
};

// The read routine of a coded track: zeros for the leading silence first, then the caller's
// audio (never more than asked for).
uint32_t DelayedAudioRead(MakeSession* session, void* user_data, void* buffer, uint32_t wanted) {
  MakeAudioTrack* t = static_cast<MakeAudioTrack*>(user_data);
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t zeros = uint32_t(std::min<uint64_t>(t->leading_silence, wanted));
  std::memset(bytes, 0, zeros);
  t->leading_silence -= zeros;
  uint32_t delivered = zeros;
  if (delivered < wanted && t->saved_read) {
    const uint32_t got = t->saved_read(session, t->saved_user_data, bytes + zeros, wanted - zeros);
    delivered += std::min(got, wanted - zeros);
  }
  return delivered;
}

// The silence before new audio: below 0, -delay milliseconds (a multiple of 4 bytes); above
// 0, delay - 1 frames, rounded down to a multiple of 4 bytes.
uint64_t LeadingSilence(int32_t delay, uint64_t bytes_per_second, uint32_t numerator, uint32_t denominator) {
  if (delay < 0) return (uint64_t(-int64_t(delay)) * bytes_per_second / 4000) * 4;
  if (delay > 0) return muldiv_u64(uint64_t(delay - 1) * bytes_per_second, denominator, numerator) & ~uint64_t(3);
  return 0;
}

// Sets up a coded track from a description as a session sets up its tracks, with the
// leading silence in front of the caller's read routine; false, after reporting, when it
// cannot be. The track's record is its read routine's data, so it must not move afterwards.
bool SetUpEncodedTrack(const MakeTrackDesc& desc, const VornFileHeader& h, int32_t delay, MixCall* call,
                       MixTrack* track) {
  track->kind = MixTrackKind::kEncode;
  MakeAudioTrack* t = &track->audio;
  if (!FillAudioTrack(desc, h.frames, h.rate_numerator, h.rate_denominator, t)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The audio track with id %u can't be coded: it needs 1 to 65535 samples a second and 1 or 2 "
                  "channels.",
                  desc.id);
    Report(call, text);
    return false;
  }
  t->leading_silence = LeadingSilence(delay, t->bytes_per_second, h.rate_numerator, h.rate_denominator);
  t->saved_read = t->read;
  t->saved_user_data = t->user_data;
  t->read = DelayedAudioRead;
  t->user_data = t;
  if (!OpenTrackCoder(t, desc.compression)) {
    Report(call, kMixTextMemory);
    return false;
  }
  return true;
}

// The output file under its temporary name, deleted unless the mix kept it.
struct MixOutput {
  QELFile* file = nullptr;
  char temp[kQELFileNameRoom] = {};
  ~MixOutput() {
    if (file) {
      QELFileClose(file);
      plat::FileErase(temp);
    }
  }
};

uint64_t Mix(const char* input, const char* output, uint64_t input_offset, uint32_t rate_numerator,
             uint32_t rate_denominator, int32_t audio_delay, uint32_t track_count, const MakeTrackDesc* descs,
             MixCall* call) {
  MixInput in;
  if (const char* refused = OpenInput(input, input_offset, &in)) {
    Report(call, refused);
    return 0;
  }
  VornFileHeader h = in.header;
  if (rate_numerator != 0 && rate_denominator != 0) {
    h.rate_numerator = rate_numerator;
    h.rate_denominator = rate_denominator;
  }

  // The tracks: each input track copied, re-encoded or dropped, then the added ones.
  // Reserved in full: a coded track's record is its read routine's data and must not move.
  std::vector<MixTrack> tracks;
  tracks.reserve(size_t(in.tracks()) + track_count);
  tracks.resize(in.tracks());
  std::vector<bool> used(track_count, false);
  for (uint32_t i = 0; i < in.tracks(); ++i) {
    MixTrack& t = tracks[i];
    t.size = in.sizes[i];
    t.format = in.formats[i];
    t.id = in.ids[i];
    for (uint32_t d = 0; d < track_count; ++d) {
      if (used[d] || descs[d].id != in.ids[i]) continue;
      used[d] = true;
      if (!descs[d].read) {
        t.kind = MixTrackKind::kDropped;
      } else if (!SetUpEncodedTrack(descs[d], h, audio_delay, call, &t)) {
        return 0;
      }
      break;
    }
  }
  for (uint32_t d = 0; d < track_count; ++d) {
    if (used[d] || !descs[d].read) continue;
    tracks.emplace_back();
    if (!SetUpEncodedTrack(descs[d], h, audio_delay, call, &tracks.back())) return 0;
  }
  uint32_t out_tracks = 0;
  for (const MixTrack& t : tracks) out_tracks += t.kind != MixTrackKind::kDropped;
  if (out_tracks > kVornMaxTracks) {
    Report(call, kMixTextTooManyTracks);
    return 0;
  }
  struct Coders {
    std::vector<MixTrack>& tracks;
    ~Coders() {
      for (MixTrack& t : tracks)
        if (t.kind == MixTrackKind::kEncode) CloseTrackCoder(&t.audio);
    }
  } coders{tracks};

  MixOutput out;
  if (!MovieTemporaryName(output, out.temp)) {
    Report(call, kMixTextNameTooLong);
    return 0;
  }
  out.file = QELFileCreateNew(out.temp, kMixOutputBuffer);
  if (!out.file) {
    Report(call, kMixTextCreateFailed);
    return 0;
  }

  // Header, tables and index as placeholders; rewritten at the end.
  const uint32_t entries = h.index_entries;
  std::vector<uint8_t> head(size_t(kVornHeaderBytes + 12ull * out_tracks + 4ull * (uint64_t(entries) + 1)), 0);
  QELFilePut(out.file, head.data(), uint32_t(head.size()));

  std::vector<uint32_t> out_index(size_t(entries) + 1, 0);
  uint32_t frame_room = 0;
  for (uint32_t i = 0; i < h.frames; ++i) frame_room = std::max(frame_room, in.frame_bytes(i));
  std::vector<uint8_t> frame(frame_room), packet;
  std::vector<VornPacketPiece> pieces(in.tracks());
  uint32_t largest = 0;
  for (uint32_t i = 0; i < h.frames; ++i) {
    if (call->callback && call->callback(kMakeStatus, reinterpret_cast<MakeSession*>(call), "") != 0)
      call->cancelled = true;
    const uint64_t start = QELFileGetPos(out.file);
    const uint32_t bytes = in.frame_bytes(i);
    char text[160];
    if (!ReadAt(in.file, in.offset + VornIndexOffset(in.index[i]), frame.data(), bytes)) {
      Report(call, kMixTextCutShort);
      return 0;
    }
    VornPacketLayout layout{};
    if (VornWalkFramePacket(frame.data(), bytes, in.tracks(), pieces.data(), &layout) != in.tracks()) {
      std::snprintf(text, sizeof text, "Input Vorn file is damaged: the audio of frame %u runs past the frame.", i + 1);
      Report(call, text);
      return 0;
    }
    packet.clear();
    for (uint32_t t = 0; t < tracks.size(); ++t) {
      MixTrack& track = tracks[t];
      if (track.kind == MixTrackKind::kCopy) {
        PutPacketWord(&packet, pieces[t].bytes);
        packet.insert(packet.end(), frame.begin() + pieces[t].offset,
                      frame.begin() + pieces[t].offset + pieces[t].bytes);
      } else if (track.kind == MixTrackKind::kEncode) {
        BuildAudioPacket(&track.audio, i, h.rate_numerator, h.rate_denominator, reinterpret_cast<MakeSession*>(call),
                         &packet);
      }
    }
    packet.insert(packet.end(), frame.begin() + layout.video_offset, frame.begin() + bytes);
    // Packets start at even offsets (bit 0 of an index word is the key mark): a copied
    // packet of odd length is evened out at the frame's end.
    if (packet.size() % 2) packet.push_back(0);
    const uint64_t end = start + packet.size();
    if (end > MixTestLimits().largest_file) {
      std::snprintf(text, sizeof text, "Frame %u would take the new movie past 4 GB, the largest a Vorn file can be.",
                    i + 1);
      Report(call, text);
      return 0;
    }
    QELFilePut(out.file, packet.data(), uint32_t(packet.size()));
    if (out.file->write_error) {
      std::snprintf(text, sizeof text, "Vorn couldn't write frame %u of the new movie (the disk may be full).", i + 1);
      Report(call, text);
      return 0;
    }
    out_index[i] = uint32_t(start) | (in.index[i] & 1);
    out_index[i + 1] = uint32_t(end) | (in.index[i + 1] & 1);
    largest = std::max(largest, uint32_t(end - start));
    if (call->cancelled) break;
  }
  const uint64_t size = QELFileSize(out.file);
  if (call->cancelled) return size;  // the temporary file goes with `out`

  // The real header, tables and index.
  VornFileHeader oh = h;
  oh.size = uint32_t(size - 8);
  oh.largest_frame = largest;
  oh.tracks = out_tracks;
  // Added tracks can leave a movie with spare index words smaller than a reader allows for
  // its index; the index then claims no more words than frames.
  if ((uint64_t(out_tracks) + 1) * oh.index_entries * 4 > oh.size) oh.index_entries = oh.frames;
  head.clear();
  head.resize(kVornHeaderBytes);
  VornStoreHeader(oh, head.data());
  for (int table = 0; table < 3; ++table)
    for (const MixTrack& t : tracks) {
      if (t.kind == MixTrackKind::kDropped) continue;
      const bool encoded = t.kind == MixTrackKind::kEncode;
      const uint32_t v[3] = {encoded ? t.audio.largest_decoded : t.size, encoded ? t.audio.format : t.format,
                             encoded ? t.audio.id : t.id};
      PutPacketWord(&head, v[table]);
    }
  for (uint32_t w : out_index) PutPacketWord(&head, w);
  QELFileSetPos(out.file, 0);
  QELFilePut(out.file, head.data(), uint32_t(head.size()));
  QELFile* file = out.file;
  out.file = nullptr;
  if (QELFileCloseChecked(file) != 0) {
    plat::FileErase(out.temp);
    Report(call, "Vorn couldn't finish writing the new movie (the disk may be full); nothing was kept.");
    return 0;
  }
  char text[2 * kQELFileNameRoom + 80];
  if (const char* why = MoveMovieIntoPlace(out.temp, output, text, sizeof text)) Report(call, why);
  return size;
}

}  // namespace

MixLimits& MixTestLimits() {
  static MixLimits limits;
  return limits;
}

extern "C" uint64_t VornMix(const char* input, const char* output, uint64_t input_offset, uint32_t rate_numerator,
                            uint32_t rate_denominator, int32_t audio_delay, uint32_t track_count,
                            const MakeTrackDesc* tracks, MakeCallback callback) {
  if (track_count == 0) return 0;
  MixCall call{callback};
  if (!input || !output || !tracks) {
    Report(&call, kMixTextOpenFailed);
    return 0;
  }
  try {
    return Mix(input, output, input_offset, rate_numerator, rate_denominator, audio_delay, track_count, tracks, &call);
  } catch (const std::bad_alloc&) {
    Report(&call, kMixTextMemory);
    return 0;
  }
}
