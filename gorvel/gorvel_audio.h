// Delta-coded sound chunks: a present bit, the stereo and 16-bit bits, one to four byte
// trees (each after one ignored bit), the first sample of every channel as raw bytes (right
// channel first, high byte first) and then Huffman-coded byte differences per sample frame
// (left then right, low byte then high byte), added with wrap-around.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the coded bytes [data, data + size) of one chunk that decodes to `decoded` bytes
// and writes min(decoded, capacity) bytes to `out`, which it returns. Nothing is written
// past that, even for a size that is no whole number of sample frames. Where the chunk holds
// no sound (present bit 0) or its trees are damaged the bytes are silence (0x80 for 8-bit
// tracks, 0 for 16-bit ones, by `sixteen_bit_track`); where its codes run out the last
// sample frame is held.
size_t GorvDecodeAudioChunk(const uint8_t* data, size_t size, uint32_t decoded, uint8_t* out, size_t capacity,
                            bool sixteen_bit_track);
