// The audio coder behind a session's tracks: opened per track, asked where its next input
// goes, then given one block at a time. The session reaches it through this table so that
// tests can put a coder of their own in its place.
#pragma once

#include <cstdint>

struct VornAudioEncoder;

struct MakeAudioCoder {
  // Null when the coder cannot be made (no memory).
  VornAudioEncoder* (*open)(uint32_t sample_rate, uint32_t channels, bool dct);
  // Where the next block's input goes, and how many bytes the coder wants there.
  uint8_t* (*input_area)(VornAudioEncoder* encoder, uint32_t* wanted);
  // Codes one block of `delivered` new bytes: the coded bytes (a whole number of words) and
  // the source bytes the block consumed.
  const uint8_t* (*encode)(VornAudioEncoder* encoder, uint32_t delivered, uint32_t level, uint32_t* coded_bytes,
                           uint32_t* consumed);
  void (*close)(VornAudioEncoder* encoder);
};

// The coder sessions use; its routines are null while the library has none.
const MakeAudioCoder& MakeAudioCoderInUse();
// Puts another coder in place (null: back to the library's own), for tests.
void MakeUseAudioCoder(const MakeAudioCoder* coder);
