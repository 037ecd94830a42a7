// Runs the folded segment readers and their plain forms on the same bytes and says where they
// differ: the values they leave in the buffer (all of it, so that a store outside the segment
// shows too), the stream's position and end, the bits taken and the colour context.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vorn/decode/plane_streams.h"

namespace testing_support {

// The streams whose values are Huffman coded, the colours in both layouts.
enum class CheckedStream { Types, Colours, OldColours, Patterns, OffsetsX, Runs };
inline constexpr CheckedStream kCheckedStreams[] = {CheckedStream::Types,      CheckedStream::Colours,
                                                    CheckedStream::OldColours, CheckedStream::Patterns,
                                                    CheckedStream::OffsetsX,   CheckedStream::Runs};

// Reads the stream's tree choice (and for colours the 16 context trees first) from `trees`,
// then `segments` segments of the stream for a plane `width` pixels wide from `data`, which
// the readers may take up to its end plus 4 as the data limit. "" when both forms agree.
std::string CompareStreamReaders(CheckedStream stream, uint32_t width, std::span<const uint8_t> trees,
                                 std::span<const uint8_t> data, uint32_t segments);

}  // namespace testing_support
