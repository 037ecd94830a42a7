/*
 * Feeds the same tree bytes and segment bytes to a folded reader and a plain reader of one stream
 * kind, one segment at a time, and compares every observable effect after each segment. Each side
 * has its own buffer, stream and data reader. The trees are read only once, into side 0, and then
 * copied to side 1, so both sides start from identical state.
 */
#include "testing/stream_reader_check.h"

#include <cstring>
#include <vector>

namespace testing_support {
namespace {

// Selects the capacity slot and segment parameters. Both colour layouts share the colour stream's,
// and Runs falls to the default.
VornStreamKind KindOf(CheckedStream s) {
  switch (s) {
    case CheckedStream::Types: return StreamBlockTypes;
    case CheckedStream::Colours:
    case CheckedStream::OldColours: return StreamColours;
    case CheckedStream::Patterns: return StreamPatterns;
    case CheckedStream::OffsetsX: return StreamOffsetX;
    default: return StreamRuns;
  }
}

// One form's stream with its own buffer, reader and colour context.
struct Side {
  std::vector<uint8_t> buffer;
  VornSymbolStream stream;
  VornColourContext context;
  VornPlaneReader reader;
};

}  // namespace

std::string CompareStreamReaders(CheckedStream which, uint32_t width, std::span<const uint8_t> trees,
                                 std::span<const uint8_t> data, uint32_t segments) {
  const VornStreamKind kind = KindOf(which);
  // The trees get their own reader, so both data readers start at bit 0 of `data`.
  VornPlaneReader tree_reader = VornOpenPlaneReader(trees.data(), trees.size(), 0, trees.size() + 4);
  Side sides[2];  // folded, plain
  for (Side& s : sides) {
    // Both buffers start filled with the same byte over the whole capacity of the kind, so a store
    // anywhere in them, inside the segment or outside it, makes the buffers differ.
    s.buffer.assign(VornComputeStreamCapacities(width).bytes[kind], 0x5A);
    s.stream.bytes = s.buffer.data();
    s.stream.capacity = uint32_t(s.buffer.size());
    s.stream.count_bits = VornSegmentCountBits(kind, width);
    s.stream.limit = VornSegmentLimit(kind, width);
    s.reader = VornOpenPlaneReader(data.data(), data.size(), 0, data.size() + 4);
  }
  // The plane decoder reads the trees unfolded; the readers fold each when they first need it.
  if (kind == StreamColours)
    for (VornStreamTree& t : sides[0].context.trees) VornReadTreeOrder(tree_reader, &t);
  VornReadTreeOrder(tree_reader, &sides[0].stream.tree);
  // The copy comes after the reading, so the plain side gets the same unfolded trees. For kinds
  // other than colours, the context trees match simply because they are copied too.
  std::memcpy(sides[1].context.trees, sides[0].context.trees, sizeof sides[1].context.trees);
  sides[1].stream.tree = sides[0].stream.tree;
  VornOffsetCodes codes;

  for (uint32_t n = 0; n < segments; ++n) {
    for (int plain = 0; plain < 2; ++plain) {
      Side& s = sides[plain];
      VornSymbolStream& st = s.stream;
      // Marking leftover values as used makes every pass read one new segment on both sides.
      if (st.has_values()) st.position = st.end;  // used up: the next call reads a segment
      switch (which) {
        case CheckedStream::Types:
          plain ? VornReadTypeStreamPlain(st, s.reader) : VornReadTypeStream(st, s.reader);
          break;
        case CheckedStream::Colours:
          plain ? VornReadColourStreamPlain(st, s.reader, s.context) : VornReadColourStream(st, s.reader, s.context);
          break;
        case CheckedStream::OldColours:
          plain ? VornReadColourStreamOldPlain(st, s.reader, s.context)
                : VornReadColourStreamOld(st, s.reader, s.context);
          break;
        case CheckedStream::Patterns:
          plain ? VornReadPatternStreamPlain(st, s.reader) : VornReadPatternStream(st, s.reader);
          break;
        case CheckedStream::OffsetsX:
          // Only the folded offset reader takes `codes`. It is declared outside the loop, so it
          // carries over from segment to segment.
          plain ? VornReadOffsetStreamPlain(st, s.reader) : VornReadOffsetStream(st, s.reader, codes);
          break;
        case CheckedStream::Runs: plain ? VornReadRunStreamPlain(st, s.reader) : VornReadRunStream(st, s.reader); break;
      }
    }
    const Side &f = sides[0], &p = sides[1];
    std::string at = " after segment " + std::to_string(n);
    // The checks run in a fixed order and the first difference found is returned with its segment,
    // such as "bits taken after segment 2".
    if (f.buffer != p.buffer) return "values" + at;
    if (f.stream.position != p.stream.position || f.stream.end != p.stream.end) return "position or end" + at;
    if (f.reader.bits.bits_read() != p.reader.bits.bits_read()) return "bits taken" + at;
    if (f.context.previous_high != p.context.previous_high) return "colour context" + at;
  }
  return "";
}

}  // namespace testing_support
