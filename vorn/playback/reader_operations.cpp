#include "vorn/playback/reader_operations.h"

#include <algorithm>

#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"
#include "vorn/present/copy_flags.h"

uint32_t VornCopyWholeFrame(VornMovie* movie, uint32_t copy_flags, uint8_t* destination, ptrdiff_t pitch, uint32_t rows,
                            uint32_t destination_x, uint32_t destination_y) {
  if (!movie) return 0;
  return VornCopyFrameRectUnder(VornCopyRules{true}, movie, destination, pitch, rows, destination_x, destination_y, 0,
                                0, movie->shown_width, movie->shown_height, copy_flags | VornCopyEveryBlock);
}

void VornDecodeWholeFrame(VornMovie* movie) { VornDecodeFrameHere(movie, VornHelpReaderWhenLow); }

// --- Key frames ----------------------------------------------------------------------------

uint32_t VornLocateKeyFrameIn(const uint32_t* index, uint32_t frames, uint32_t n, uint32_t mode) {
  const uint32_t kind = mode & ~kVornKeyNotItself;
  if (!index || !frames || n == 0) return 0;
  if (n > frames) {
    if (kind != kVornKeyPrevious) return 0;
    n = frames;
  }
  auto key = [index](uint64_t f) { return VornIndexIsKey(index[f - 1]); };
  if (!(mode & kVornKeyNotItself) && key(n)) return n;
  switch (kind) {
    case kVornKeyPrevious:
      if (n == 1) return 0;
      for (uint32_t f = n - 1; f >= 2; --f)
        if (key(f)) return f;
      return 1;  // every movie starts with a key frame
    case kVornKeyNext:
      for (uint64_t f = uint64_t(n) + 1; f <= frames; ++f)
        if (key(f)) return uint32_t(f);
      return 0;
    case kVornKeyNearest:
      for (uint64_t d = 1; d < frames; ++d) {
        if (d < n && key(n - d)) return uint32_t(n - d);
        if (n + d <= frames && key(n + d)) return uint32_t(n + d);
      }
      return 0;
    default: return 0;
  }
}

uint32_t VornLocateKeyFrame(uint32_t n, uint32_t mode, const VornMovie* movie) {
  return movie ? VornLocateKeyFrameIn(movie->index, movie->frames, n, mode) : 0;
}

// --- Seeking -------------------------------------------------------------------------------

namespace {

void EnableSound(VornMovie* m, uint32_t on) {
  if (m->links && m->links->enable_sound) m->links->enable_sound(m, on);
}

// The seek of VornSeekToFrame to frame n (1 to the frame count), which may end anywhere.
void Seek(VornMovie* m, uint32_t n, uint32_t flags) {
  // With sound, decoding starts a second before n, so that the sound is there when n plays.
  uint32_t s = n;
  if (!(flags & kVornSeekNoLeadIn) && m->active_track_count) {
    const uint32_t den = m->rate_denominator;
    const uint64_t lead = den ? (uint64_t(m->rate_numerator) + den - 1) / den : 0;
    s = lead < n ? n - uint32_t(lead) : 1;
  }
  if (m->current_frame == n) return;
  if ((flags & (kVornSeekKeyFrame | kVornSeekNoLeadIn)) == (kVornSeekKeyFrame | kVornSeekNoLeadIn)) {
    VornLoadFrame(m, n);
    return;
  }
  const uint32_t k = (flags & kVornSeekKeyFrame) ? n : std::max(VornLocateKeyFrame(n, kVornKeyPrevious, m), 1u);
  if (k <= s) s = k;

  // Decoding goes on from the current frame when it lies between s and n and the planes hold
  // the frame before it (or the frame itself); otherwise it starts again at s.
  const uint32_t c = m->current_frame;
  const bool follows = m->last_frame_ended == c || m->last_frame_ended + 1 == c;
  if (n < c || s > c || !follows) {
    VornLoadFrame(m, s);
    if (s == n) return;
  }

  const VornEngineLinks* links = m->links;
  if (links && links->lock_reader) links->lock_reader(m);
  const uint32_t sound_was_on = m->sound_on;
  if (sound_was_on) EnableSound(m, 0);
  // The frames before the key frame are decoded for their sound alone; from the key frame on,
  // and when decoding starts at or after it, the pictures are decoded too.
  const uint32_t video = m->video_decoding;
  if (k > m->current_frame) m->video_decoding = 0;
  if (m->last_frame_ended != m->current_frame) VornDecodeWholeFrame(m);
  VornAdvanceFrame(m);
  // The advance never passes n (it loops only after the last frame); the bound is a guard.
  for (uint32_t left = m->frames; m->current_frame != n && left; --left) {
    if (m->current_frame == k) m->video_decoding = video;
    VornDecodeWholeFrame(m);
    VornAdvanceFrame(m);
  }
  m->consecutive_skips = 0;
  m->skipped_copies = 0;
  m->video_decoding = video;
  if (links && links->unlock_reader) links->unlock_reader(m);
  if (sound_was_on) EnableSound(m, 1);
}

}  // namespace

void VornSeekToFrame(uint32_t n, VornMovie* m, uint32_t flags) {
  if (!m || m->jobs[0] || m->jobs[1] || !m->frames || !m->index) return;
  n = std::clamp(n, 1u, m->frames);
  m->frame_state = VornFrameUndecided;
  m->seeking = 1;
  Seek(m, n, flags);
  m->seeking = 0;
}

// --- Track readers -------------------------------------------------------------------------

VornTrackReader* VornTrackReaderOpen(VornMovie* m, uint32_t track) {
  if (!m || track >= m->tracks || !m->track_formats || !m->track_sizes) return nullptr;
  const uint32_t format = m->track_formats[track];
  if (!(format & (VornTrackRdft | VornTrackDct))) return nullptr;
  const uint32_t bits = (format & VornTrack16Bit) ? 16 : 8;
  uint64_t largest = (uint64_t(m->track_sizes[track]) + 3) / 4 * 4;
  if (bits == 8) largest /= 2;
  if (largest > 0xFFFFFFFFu) return nullptr;  // a size table entry no track has
  VornAudioDecoder* decoder = VornAudioDecoderCreateForTrack(format);
  if (!decoder) return nullptr;
  auto* r = static_cast<VornTrackReader*>(AlignedAlloc(sizeof(VornTrackReader)));
  if (!r) {
    VornAudioDecoderFree(decoder);
    return nullptr;
  }
  r->rate = format & kVornTrackRateMask;
  r->bits = bits;
  r->channels = (format & VornTrackStereo) ? 2 : 1;
  r->largest_block_bytes = uint32_t(largest);
  r->movie = m;
  r->decoder = decoder;
  r->track = track;
  m->allocated_bytes += uint32_t(VornAudioDecoderBytes(decoder) + sizeof(VornTrackReader));
  return r;
}

void VornTrackReaderClose(VornTrackReader* r) {
  if (!r) return;
  VornAudioDecoderFree(r->decoder);
  AlignedFree(r);
}

uint32_t VornTrackReaderRead(VornTrackReader* r, uint8_t* destination) {
  if (!r || !destination || !r->movie || !r->decoder) return 0;
  const VornMovie* m = r->movie;
  if (!m->frame_data || r->track >= m->tracks) return 0;
  // The packets up to the reader's own must lie inside the frame.
  VornPacketPiece pieces[kVornMaxTracks];
  const uint32_t tracks = r->track + 1;
  if (tracks > kVornMaxTracks || VornWalkFramePacket(m->frame_data, m->frame_size, tracks, pieces, nullptr) < tracks)
    return 0;
  const VornPacketPiece& piece = pieces[r->track];
  if (piece.bytes < 4) return 0;
  const uint8_t* packet = m->frame_data + piece.offset;
  // A damaged count delivers no more than the track's largest decoded packet, which the
  // destination holds, and whole sample frames only, so that the channels stay in step.
  const uint32_t frame_bytes = 2 * r->channels;
  uint32_t wanted = std::min(load_le32(packet), m->track_sizes[r->track]);
  wanted -= wanted % frame_bytes;
  if (!wanted) return 0;
  const VornAudioPacketOutput out =
      r->bits == 16 ? VornAudioDecodePacket(r->decoder, packet, piece.bytes, destination, wanted)
                    : VornAudioDecodePacketTo8Bit(r->decoder, packet, piece.bytes, destination, wanted);
  return uint32_t(out.written_bytes);
}
