// The Gorvel movie object: open reads and checks the header, tables and trees and reads the
// frames whole or one at a time; the frame operations make a frame current, split it into its
// chunks, apply its palette, draw its video and deliver its sound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gorvel/gorvel_format.h"
#include "gorvel/gorvel_trees.h"
#include "gorvel/gorvel_video.h"
#include "util/qel_file.h"

struct VornAudioDecoder;

// GorvOpenFlags: the source is a QELFile (never closed here) whose position is the movie's
// first byte; without it the source is a file name.
constexpr uint32_t GorvOpenFileHandle = 0x1000;
// GorvMovieFlags, besides the open flags.
constexpr uint32_t GorvWholeFile = 0x200;
constexpr uint32_t GorvMovieGapLines = 0x100000;
constexpr uint32_t GorvMovieDoubleLines = 0x200000;

// Movies whose raw frame total is at most four fifths of this capacity are read whole.
constexpr uint32_t kGorvMinReadAhead = 8192;

// One frame's pieces, all inside the frame; a frame whose chunks do not fit is damaged and
// gives no palette, sound or video.
struct GorvFramePieces {
  bool damaged;
  const uint8_t* palette;  // null without a palette chunk
  size_t palette_size;
  const uint8_t* audio[kGorvTrackCount];  // each chunk with its length word; null when absent
  uint32_t audio_size[kGorvTrackCount];
  const uint8_t* video;
  size_t video_size;
};

struct GorvMovie {
  GorvFileHeader header;     // as read; the height doubled when a line mode applies
  uint32_t palette_changed;  // the current frame changed the palette and that is not yet reported
  uint8_t palette[3 * 256];
  uint32_t current_frame;
  uint32_t current_frame_size;
  uint32_t flags;
  uint32_t read_error;  // a frame could not be read: from then on nothing is decoded
  QELFile* file;        // null once everything is in memory and a file opened by name is closed
  uint8_t* frame_buffer;
  uint64_t frame_buffer_size;
  uint64_t whole_file_bytes;  // whole-file mode: the bytes that arrived
  GorvTrees* trees;
  GorvOutputDesc* output;
  uint64_t first_position;   // of the movie's first byte in the file
  uint64_t frame0_position;  // of the first stored frame
  uint8_t* current_frame_data;
  int32_t palette_frame;  // the frame whose palette change GorvDecodeFrame last reported; -1 at first
  uint32_t stored_frames;
  uint8_t* frame_types;   // stored_frames bytes
  uint32_t* frame_sizes;  // stored_frames raw entries
  GorvFramePieces pieces;
  VornAudioDecoder* audio_decoders[kGorvTrackCount];
  bool palette_cleared;  // a rewind blackened a palette that frame 0 does not set again
};

// Null on failure (traced when tracing is on); nothing stays allocated or open then.
GorvMovie* GorvOpen(const void* source, uint32_t flags, uint32_t read_ahead_size);
void GorvClose(GorvMovie* movie);
// Describes the caller's buffer: the picture's top-left pixel at (x, y), `pitch` bytes per row,
// `height` rows. A null buffer drops the description.
void GorvSetOutputBuffer(GorvMovie* movie, uint32_t x, uint32_t y, int32_t pitch, uint32_t height, uint8_t* buffer,
                         uint32_t flags);
int32_t GorvDecodeFrame(GorvMovie* movie);
void GorvAdvanceFrame(GorvMovie* movie);
// Loads the frame whose number the caller set in current_frame; then GorvPrepareFrame.
void GorvSeekCurrentFrame(GorvMovie* movie);
void GorvPrepareFrame(GorvMovie* movie);
// Delivers the current frame's sound of the track whose bit (0x2000 << track) is the lowest
// one set: at most `capacity` bytes, the count returned.
uint32_t GorvReadFrameAudio(uint32_t track_bits, GorvMovie* movie, void* destination, size_t capacity);
// The most bytes GorvReadFrameAudio may deliver for this frame and track: the chunk's sample
// bytes or decoded size, plus one block for a transform track, whose last block overshoots.
uint32_t GorvFrameAudioBytes(uint32_t track_bits, const GorvMovie* movie);

// Trace lines go here (standard error by default) when the low byte of the "Debug" value
// in section "Gorvel" is 1; it is read once per process.
using GorvTraceSink = void (*)(const char* piece);
void GorvSetTraceSink(GorvTraceSink sink);
// Forgets the setting read, so that the next open reads it again (tests).
void GorvResetProcessState();
