// Writing a session's movie: the header, the track tables and the frame index at creation;
// each frame's packet (every track's audio, then the video planes); the rewrites of header,
// tables and index while the file grows and at the end. Frame writing holds the session's
// file as writer; rewrites take it as rewriter and give up after 250 ms.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/make/make_session.h"

// The track record for a description: formats, rates and the bytes the movie expects; false
// when the description cannot be coded (its texts are for the caller). Opens no coder.
bool FillAudioTrack(const MakeTrackDesc& desc, uint32_t planned, uint32_t rate_numerator, uint32_t rate_denominator,
                    MakeAudioTrack* track);
// Opens the track's coder; false when it cannot be made.
bool OpenTrackCoder(MakeAudioTrack* track, uint32_t compression);

// The header, the tables and an empty index (taking the file as writer).
void WriteMovieHeader(MakeSession* s);
// Rewrites size, frames, largest frame, the tables and the index words changed since the
// last rewrite; with `entries` nonzero also the index-entries field. 0 when the file could
// not be had within 250 ms.
uint32_t RewriteMovieHeader(MakeSession* s, uint32_t entries = 0);
// The rewrite that follows each batch: when the file grew 200000 bytes or a minute passed
// (and after the first batch), rewrite and write out the buffer.
void PeriodicRewrite(MakeSession* s);

// Writes out the file's buffer (taking the file as writer), with `commit` asking the system
// to put it on disk; false when any write of the file so far came up short.
bool FlushMovieFile(MakeSession* s, bool commit);

// Writes frame `written`'s packet: the audio of every track, then the planes in `sizes`
// (bytes of luma, Cr, Cb, alpha in the session's bitstream buffers). Returns the packet's
// bytes; on a write failure, or a packet that would end past 4 GiB, the session fails.
uint64_t WriteFramePacket(MakeSession* s, bool key, const uint32_t sizes[4]);

// Closes the track's coder, if it has one.
void CloseTrackCoder(MakeAudioTrack* track);

// Appends track `t`'s audio packet for frame `n` of a movie at the given frame rate (its
// length word first), pulling the audio through the track's read callback, which receives
// `reader`. The schedule keeps the track 0.75 s ahead of the picture and within the bytes
// it expects; a short delivery is completed with silence as far as that total goes, and a
// source that ends finishes the track.
void BuildAudioPacket(MakeAudioTrack* t, uint32_t n, uint32_t rate_numerator, uint32_t rate_denominator,
                      MakeSession* reader, std::vector<uint8_t>* out);
// Appends a word, least significant byte first.
void PutPacketWord(std::vector<uint8_t>* out, uint32_t v);
