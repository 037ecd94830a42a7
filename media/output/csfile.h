// The CSFile's insides: the quantiser a quality gives the delta coding, the filling of a
// buffer with the output sequence (lead-in, sound, repeats, padding, starting over) and the
// delta coders. The record and the exported routines are declared in qelutil.h.
#pragma once

#include <cstdint>

#include "qelutil.h"

// The delta coding's quantiser: the bits of a delta kept (8 or 16 bits of `mask`) and the
// largest error a kept delta may leave before the exact delta is written instead.
struct CSFileQuantiser {
  int32_t mask;
  int32_t limit;
};
// For a quality of 0 or more and 8- or 16-bit output.
CSFileQuantiser CSFileQuantiserFor(int32_t quality, uint32_t bits);

// The most sample frames one delta block stands for: few enough that no Huffman code of the
// block's trees can pass the encoder's longest code.
inline constexpr uint32_t kCSFileMostDeltaFrames = 1u << 21;

// Fills `buffer` (`bytes`, whole output sample frames) with the next output bytes: what is
// left of the lead-in as silence, then the source (from its start again when repeat is set
// and it ends early), then silence up to the total; with loop set, once the total is
// written, the whole output from its start again (once per call, at most the total). The
// bytes delivered.
uint32_t CSFileRead(CSFile* csfile, uint8_t* buffer, uint32_t bytes);

// Writes the delta bit stream of `bytes` bytes (whole sample frames, at least one, at most
// kCSFileMostDeltaFrames) of the source's output format; false, with the stream cut off
// somewhere in the block, when a tree cannot be built.
bool CSFileEncodeBlock(CSFile* csfile, const uint8_t* pcm, uint32_t bytes);
