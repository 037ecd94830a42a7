// The sound-only kind of GFile: an input that holds nothing but sound gives blank frames for
// as long as the sound lasts, fifteen a second.
#pragma once

#include <cstddef>
#include <cstdint>

// Frames of a sound of `total_bytes` at `rate` sample frames a second of `block_bytes` each:
// its length in fifteenths of a second, plus one.
uint32_t GFileSoundOnlyFrames(uint64_t total_bytes, uint32_t rate, uint32_t block_bytes);

// Opens `name` as a sound (nothing else asked of the sound reader) and closes it again: true
// with the name the sound reader opened in `opened` and the frame count in `frames`.
bool GFileProbeSoundOnly(const char* name, char* opened, size_t room, uint32_t* frames);
