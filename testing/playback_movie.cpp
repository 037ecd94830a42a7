/*
 * Builds a VornMovie record straight from a movie's bytes: header fields, derived open flags,
 * rates, track tables, frame index, history rings and, unless skipped, zeroed frame planes. All
 * storage the record points into is held in the fixture's vectors, so those pointers stay valid
 * while the fixture lives. Two helpers decode without the fixture's frame operations.
 * DecodedTrackStream walks each frame's packet and decodes one track's piece of it.
 * DecodedFramePixels opens the bytes through the engine, decodes frames 1 through n and copies the
 * shown frame as 32-bit pixels.
 */
#include "testing/playback_movie.h"

#include <algorithm>

#include "util/byte_order.h"
#include "vorn/decode/audio_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/present/copy_flags.h"
#include "vorn/present/surface_types.h"

namespace testing_support {

// The record is the member of an AlignedMovie allocated in the constructor, so the pointer is cast
// back to that wrapper to delete the whole allocation.
void PlaybackMovie::Deleter::operator()(VornMovie* m) const { delete reinterpret_cast<AlignedMovie*>(m); }

PlaybackMovie::PlaybackMovie(const std::vector<uint8_t>& b, uint32_t open_flags) : bytes(b) {
  movie.reset(&(new AlignedMovie{})->record);
  VornMovie& m = *movie;
  VornFileHeader h = VornParseHeader(bytes.data());
  m.file_width = h.width;
  m.file_height = h.height;
  m.frames = h.frames;
  m.index_entries = h.index_entries;
  m.largest_frame = h.largest_frame;
  m.header_size = h.size;
  m.header_flags = h.flags;
  // ForceNone becomes 0 (no scaling); 0 means the caller asked for no mode, so the header's 3-bit
  // field decides; any other mode is kept as given.
  uint32_t mode = VornScaleModeOf(open_flags);
  if (mode == VornScaleForceNone)
    mode = 0;
  else if (!mode)
    mode = (h.flags >> kVornHeaderScaleShift) & 7;
  // The caller's scale bits and the two layout flags are cleared, then the chosen mode is put
  // back; gray, alpha and revision then follow the header.
  uint32_t flags = (open_flags & ~(kVornScaleMask | VornOldLumaLayout | VornSwappedChroma)) | VornScaleModeBits(mode);
  flags |= h.flags & VornHeaderGray;
  if (!(h.flags & VornHeaderAlpha)) flags &= ~VornOpenDecodeAlpha;
  flags |= VornRevisionFlags(VornRevisionOf(h));
  flags |= VornOpenMemoryImage;
  m.movie_flags = flags;
  VornShownSize(mode, h.width, h.height, &m.shown_width, &m.shown_height);

  m.file_rate_numerator = h.rate_numerator;
  m.file_rate_denominator = h.rate_denominator;
  m.rate_numerator = h.rate_numerator;
  m.rate_denominator = h.rate_denominator;
  // History length is the frame rate rounded to a whole number: 30000/1001 gives (30000 + 500) /
  // 1001 = 30; a zero denominator gives 1, and the result is clamped to 1..1000.
  uint64_t w = h.rate_denominator ? (uint64_t(h.rate_numerator) + h.rate_denominator / 2) / h.rate_denominator : 1;
  m.history_length = uint32_t(std::clamp<uint64_t>(w, 1, 1000));
  m.history_slots = m.history_length;
  // 2000 times denominator over numerator: 30000/1001 gives 66; a zero numerator gives 2000.
  m.late_threshold = h.rate_numerator ? uint32_t(2000ull * h.rate_denominator / h.rate_numerator) : 2000;

  uint32_t t = h.tracks;
  // Reads n little-endian 32-bit words of the movie bytes starting at byte offset `at`.
  auto words = [&](uint64_t at, uint64_t n) {
    std::vector<uint32_t> v(n);
    for (uint64_t i = 0; i < n; ++i) v[i] = load_le32(bytes.data() + at + 4 * i);
    return v;
  };
  track_sizes = words(VornTrackSizeTableOffset(t), t);
  track_formats = words(VornTrackFormatTableOffset(t), t);
  track_ids = words(VornTrackIdTableOffset(t), t);
  // One word more than the entries, so a frame's size is the difference of its word and the next.
  index = words(VornFrameIndexOffset(t), uint64_t(h.index_entries) + 1);
  m.tracks = t;
  m.track_sizes = track_sizes.data();
  m.track_formats = track_formats.data();
  m.track_ids = track_ids.data();
  m.index = index.data();
  // Index words hold file offsets; `image` starts at the first frame, so frame offsets are made
  // relative by subtracting this.
  m.first_frame_offset = VornIndexOffset(index[0]);
  m.image = bytes.data() + m.first_frame_offset;
  m.image_bytes = bytes.size() - m.first_frame_offset;

  for (uint32_t r = 0; r < kVornHistoryRings; ++r) {
    history[r].assign(m.history_length, 0);
    m.history[r] = history[r].data();
  }

  m.capacities = VornComputeStreamCapacities(m.shown_width);
  m.mask_geometry = VornChangeMaskGeometryFor(m.file_width, m.shown_height);
  // With VornOpenSkipPlaneAlloc the planes stay zeroed and video_decoding is left unset.
  if (!(open_flags & VornOpenSkipPlaneAlloc)) {
    VornSetupFramePlanes(&m, &planes);
    for (uint32_t s = 0; s < planes.set_count; ++s)
      for (uint32_t p = 0; p < 4; ++p) {
        VornPlaneSlot& slot = planes.sets[s][p];
        if (!slot.wanted) continue;
        // Cr and Cb planes take the chroma height, the other planes the luma height; each buffer
        // is pitch times rows zero bytes.
        uint32_t rows = (p == VornPlaneCr || p == VornPlaneCb) ? planes.chroma_height : planes.luma_height;
        plane_memory[s][p].assign(size_t(slot.pitch) * rows, 0);
        slot.pixels = plane_memory[s][p].data();
      }
    m.planes = &planes;
    m.video_decoding = 1;
  }
}

// The list is copied into `active` so the record's pointer has storage; a later call replaces it.
void PlaybackMovie::play_tracks(const std::vector<uint32_t>& tracks) {
  active = tracks;
  movie->active_tracks = active.data();
  movie->active_track_count = uint32_t(active.size());
}

std::vector<uint8_t> DecodedTrackStream(const std::vector<uint8_t>& movie_bytes, uint32_t t) {
  PlaybackMovie pm(movie_bytes, VornOpenSkipPlaneAlloc);
  VornMovie* m = pm.get();
  std::vector<uint8_t> stream;
  // A track index past the table gives an empty stream.
  if (t >= m->tracks) return stream;
  VornAudioDecoder* decoder = VornAudioDecoderCreateForTrack(m->track_formats[t]);
  std::vector<VornPacketPiece> pieces(m->tracks);
  std::vector<uint8_t> samples(m->track_sizes[t]);
  // The loop does nothing when no decoder exists for the track's format.
  for (uint32_t i = 0; i < m->frames && decoder; ++i) {
    uint32_t offset = VornIndexOffset(m->index[i]);
    uint32_t size = VornIndexOffset(m->index[i + 1]) - offset;
    const uint8_t* frame = m->image + (offset - m->first_frame_offset);
    VornPacketLayout layout{0};
    // Stops at the first frame whose packet yields no more than t pieces, so track t has no piece
    // there.
    if (VornWalkFramePacket(frame, size, m->tracks, pieces.data(), &layout) <= t) break;
    VornAudioPacketOutput a =
        VornAudioDecodePacket(decoder, frame + pieces[t].offset, pieces[t].bytes, samples.data(), samples.size());
    // Only the bytes the decoder reports as written are appended.
    stream.insert(stream.end(), samples.begin(), samples.begin() + long(a.written_bytes));
  }
  VornAudioDecoderFree(decoder);
  return stream;
}

std::vector<uint32_t> DecodedFramePixels(const std::vector<uint8_t>& movie_bytes, uint32_t n, uint32_t* width,
                                         uint32_t* height) {
  VornOpenSource source;
  source.image = movie_bytes.data();
  source.image_bytes = movie_bytes.size();
  VornMovie* m = VornOpenMovieFrom(source, VornOpenMemoryImage);
  std::vector<uint32_t> pixels;
  if (!m) return pixels;
  // Frames 1 through n are loaded and decoded in turn, so frame n is reached from frame 1; n = 0
  // decodes nothing.
  for (uint32_t k = 1; k <= n; ++k) {
    VornLoadFrame(m, k);
    VornDecodeFrameHere(m);
  }
  *width = m->shown_width;
  *height = m->shown_height;
  pixels.assign(size_t(*width) * *height, 0);
  // The pitch is width times 4 bytes, one 32-bit pixel per column.
  VornCopyFrameRect(m, reinterpret_cast<uint8_t*>(pixels.data()), ptrdiff_t(*width) * 4, *height, 0, 0, 0, 0, *width,
                    *height, FmtRgb32 | VornCopyEveryBlock);
  VornCloseMovie(m);
  return pixels;
}

}  // namespace testing_support
