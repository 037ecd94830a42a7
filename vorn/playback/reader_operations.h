// The operations with which the media library reads a movie, one frame after another on its
// own thread instead of paced by the clock: a whole-frame copy into a plain buffer, the
// synchronous decode of the current frame, the key-frame search, going to a given frame, and
// each audio track's samples frame by frame through a track reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/audio_decoder.h"
#include "vorn/playback/movie.h"

// Copies the whole current frame (its shown size) into the surface at `destination` (`pitch`
// bytes per row, negative for a bottom-up surface, `rows` rows), the frame's origin at
// (destination x, destination y). Every copy converts the whole picture: a plain buffer
// keeps nothing of the frame before. Returns what the frame copy returns (1 when late).
uint32_t VornCopyWholeFrame(VornMovie* movie, uint32_t copy_flags, uint8_t* destination, ptrdiff_t pitch, uint32_t rows,
                            uint32_t destination_x, uint32_t destination_y);

// Decodes the current frame, its sound and its picture, on the calling thread, and books it as
// an ended frame. Before the picture the read buffer gets a read-ahead step when it runs low,
// as before a frame copy. Nothing when the frame is decoded already or the movie failed.
void VornDecodeWholeFrame(VornMovie* movie);

// Key-frame search modes; kVornKeyNotItself may be added to any of them.
constexpr uint32_t kVornKeyPrevious = 0;      // the last key frame before n, else frame 1
constexpr uint32_t kVornKeyNext = 1;          // the first key frame after n, else 0
constexpr uint32_t kVornKeyNearest = 2;       // n - 1, n + 1, n - 2, n + 2, ...: the first key frame
constexpr uint32_t kVornKeyNotItself = 0x80;  // n is not returned for being a key frame itself

// A key frame number (from 1) near frame n of a movie, or 0. Unless kVornKeyNotItself, a key
// frame n is itself the answer. A frame n outside 1 to the frame count gives 0, except that
// the search for the previous key frame takes a frame past the end as the last frame.
uint32_t VornLocateKeyFrame(uint32_t n, uint32_t mode, const VornMovie* movie);
// The same search over `frames` frame index words (bit 0 of word f - 1 marks frame f a key frame).
uint32_t VornLocateKeyFrameIn(const uint32_t* index, uint32_t frames, uint32_t n, uint32_t mode);

// Flags of a seek.
constexpr uint32_t kVornSeekKeyFrame = 1;  // frame n is a key frame: decoding may start at it
constexpr uint32_t kVornSeekNoLeadIn = 2;  // no second of sound decoded before frame n
// Both flags: frame n is only loaded.

// Makes frame n (0 counts as 1, past the end as the last) the current frame, not yet decoded.
// The frames from its key frame on are decoded on the calling thread, under the read-ahead
// mutex and with the sound switched off; a movie that plays sound decodes one second of
// frames before n (the frames before the key frame for their sound alone). Decoding goes on
// from the current frame when that lies on the way and follows on from the frame decoded
// last. Nothing while decode jobs are pending.
void VornSeekToFrame(uint32_t n, VornMovie* movie, uint32_t flags);

// One audio track of a movie decoded frame by frame with a decoder of its own, whether or not
// the movie plays the track. The decoder carries each block's tail into the next, so a reader
// is read once per frame, in frame order; it is closed before its movie.
struct VornTrackReader {
  uint32_t rate;      // the track's sample rate
  uint32_t bits;      // 16 or 8
  uint32_t channels;  // 1 or 2
  // The most bytes one read writes: the track's largest decoded packet rounded up to 4, half
  // of that for 8-bit tracks. A destination of this size always suffices.
  uint32_t largest_block_bytes;
  VornMovie* movie;
  VornAudioDecoder* decoder;
  uint32_t track;  // in the movie's track tables
};

// A reader for track `track` (an index into the track tables); null when there is no such
// track, it has no transform coder, or memory cannot be had.
VornTrackReader* VornTrackReaderOpen(VornMovie* movie, uint32_t track);
// Frees the reader and its decoder; null is accepted.
void VornTrackReaderClose(VornTrackReader* reader);
// Decodes the track's packet of the movie's current frame into `destination`: 16-bit samples
// (channels interleaved) for a 16-bit track, unsigned 8-bit samples (the high byte with its top
// bit flipped) for an 8-bit one. Returns the bytes written, at most largest_block_bytes and
// always whole sample frames; 0 when the frame has no packet for the track, or its packets do
// not lie inside the frame.
uint32_t VornTrackReaderRead(VornTrackReader* reader, uint8_t* destination);
