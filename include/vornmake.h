/* The Vorn compressor library: 32-bit pixel frames and pulled audio in, Vorn movies out. */
#ifndef VORNMAKE_H
#define VORNMAKE_H

#include <stdint.h>

#include "vorn_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A compression session, from VornMake to VornMakeClose. */
typedef struct MakeSession MakeSession;

/* Pulls audio for a track: places at most `wanted` bytes of interleaved signed 16-bit PCM in
   `buffer` and returns how many it placed. A short delivery is completed with silence as far
   as the track's expected total goes. Called on the thread that puts frames or closes. */
typedef uint32_t (*MakeReadCallback)(MakeSession* session, void* user_data, void* buffer, uint32_t wanted);

/* Progress (kind 1) and errors (kind 2). A nonzero answer to a progress status cancels the
   session; answers to errors are ignored. For the failures of VornMake itself the session
   argument is null. */
typedef uint32_t (*MakeCallback)(uint32_t kind, MakeSession* session, const char* text);
#define VORN_MAKE_STATUS 1u
#define VORN_MAKE_ERROR 2u

/* One audio track. */
typedef struct MakeTrackDesc {
  uint32_t id;          /* the id players choose the track by */
  uint32_t sample_rate; /* 1 to 65535 Hz */
  uint32_t bits;        /* 16: a 16-bit track, else an 8-bit one (the callback always delivers 16-bit PCM) */
  uint32_t channels;    /* 1 or 2 */
  uint32_t compression; /* below 100 the DCT coder, else the real-DFT coder; % 100 the level (0 finest) */
  void* user_data;      /* passed back to the read callback */
  MakeReadCallback read;
} MakeTrackDesc;

/* Opens a session writing `target` (through "<target>.tmp", renamed at a successful close).
   pitch: bytes from one row of the caller's pixels to the next (negative for bottom-up frames).
   frames: the number of frames the caller will put (at most 1000000).
   key_interval: a key frame at least every so many frames (0: only where asked; frame 0 always).
   mode: mode % 100 the scaling mode the movie asks to be shown with; (mode / 100) % 10 nonzero
   a gray movie (no chroma); mode / 1000 nonzero an alpha plane per frame.
   look_ahead: frames the rate control looks ahead over, 2 to 64 (others are brought within).
   Returns null, after an error through the callback, when the session cannot be made. */
VORN_API MakeSession* VornMake(const char* target, int32_t pitch, uint32_t width, uint32_t height, uint32_t frames,
                               uint32_t key_interval, uint32_t mode, uint32_t rate_numerator, uint32_t rate_denominator,
                               uint32_t track_count, const MakeTrackDesc* tracks, int32_t look_ahead,
                               MakeCallback callback);

/* Converts and queues one frame of 32-bit BGRA pixels (blue in bits 0-7, alpha in 24-31).
   target and maximum bytes are for the whole frame packet, audio included; key_request
   nonzero asks for a key frame. Ignored after the planned frames, a cancel or a failure. */
VORN_API void VornMakePutVideo(MakeSession* session, uint32_t target_bytes, uint32_t maximum_bytes,
                               uint32_t key_request, const void* pixels);

/* Brings the header, tables and index on disk up to date and commits the file. 0 when the
   rewrite could not get the file within 250 ms (the file is then unchanged). May be called
   from another thread while frames are compressed. */
VORN_API uint32_t VornMakeFlush(MakeSession* session);

/* Ends the session: finishes the queued frames (unless aborting, cancelled or failed),
   rewrites the header and moves the movie to its name; with abort, or after a failure, the
   temporary file is deleted. Returns the file's size. The session is gone afterwards. */
VORN_API uint64_t VornMakeClose(MakeSession* session, uint32_t abort);

/* Limits the analysis threads of every session of the process to `count` (1 to 32; other
   values change nothing) and returns the previous limit. The limit starts at the number of
   processors. */
VORN_API uint32_t VornMakeSetMaxCPUs(uint32_t count);

/* Copies the movie at byte `input_offset` of `input` into `output` with its audio changed.
   A description whose id matches an input track replaces that track's audio with what its
   read routine delivers, or drops the track when it has no read routine; one that matches
   no track adds one (without a read routine it is skipped). audio_delay puts silence before
   the new audio: below 0 that many milliseconds, above 0 (audio_delay - 1) frames. A nonzero
   rate_numerator and rate_denominator replace the frame rate. Video and untouched audio are
   copied byte for byte. The callback gets progress (kind 1, empty text; a nonzero answer
   cancels and nothing is kept) and errors (kind 2); the session it receives is private to
   the call. The new movie is written under "<output>.tmp" and renamed at the end. Returns
   the new movie's size, or 0 when nothing was written (no tracks, or a failure). */
VORN_API uint64_t VornMix(const char* input, const char* output, uint64_t input_offset, uint32_t rate_numerator,
                          uint32_t rate_denominator, int32_t audio_delay, uint32_t track_count,
                          const MakeTrackDesc* tracks, MakeCallback callback);

#ifdef __cplusplus
}
#endif

#endif
