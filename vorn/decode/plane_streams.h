// The symbol streams of a coded plane: where the plane's reader is allowed to go, the tree
// choices, and the segment readers that fill each stream's value buffer a segment at a time
// before the block rows that use the values.
#pragma once

#include <cstdint>

#include "vorn/decode/plane_bit_reader.h"

enum VornStreamKind : uint32_t {
  StreamBlockTypes = 0,
  StreamSubBlockTypes = 1,
  StreamColours = 2,
  StreamPatterns = 3,
  StreamOffsetX = 4,
  StreamOffsetY = 5,
  StreamIntraDc = 6,
  StreamInterDc = 7,
  StreamRuns = 8,
};
constexpr uint32_t kVornStreamKinds = 9;

// Bytes of each stream's buffer: the largest segment a plane of the movie may carry plus, for
// colours, patterns and runs, one block's worth. `output_width` is the width the movie is
// shown at; a plane of width W needs at most VornComputeStreamCapacities(W).
struct VornStreamCapacities {
  uint32_t bytes[kVornStreamKinds];
};
VornStreamCapacities VornComputeStreamCapacities(uint32_t output_width);

// Values per block row, the segment count's width in bits and the largest valid count, for a
// plane of `width` pixels.
uint32_t VornStreamValuesPerRow(VornStreamKind kind, uint32_t width);
uint32_t VornSegmentCountBits(VornStreamKind kind, uint32_t width);
uint32_t VornSegmentLimit(VornStreamKind kind, uint32_t width);

// --- The plane's reader --------------------------------------------------------------------
// The bit reader of one plane with its place in the frame's video data. Offsets count from
// the video data's first byte. The hard end is the frame's end; the data limit (the frame's
// end plus 4) is where segment readers and the block walk stop.
struct VornPlaneReader {
  VornPlaneBitReader bits;
  uint64_t start = 0;       // the plane's first byte
  uint64_t limit_bits = 0;  // once this many bits are taken, the next word lies at or past the limit

  // Where the next word the reader would load starts: the first word not yet touched.
  uint64_t next_word() const { return start + (bits.bits_read() + 31) / 32 * 4; }
  bool at_limit() const { return bits.bits_read() >= limit_bits; }
};
VornPlaneReader VornOpenPlaneReader(const uint8_t* data, uint64_t data_bytes, uint64_t start, uint64_t limit);

// --- Trees ---------------------------------------------------------------------------------
// A stream's tree: the fixed look-up table and the order that maps positions to symbols, and
// the two folded into one table of the plane's own, which gives the symbol in one look-up. A
// plane may use few of its trees: each is folded when a segment first needs it.
struct VornStreamTree {
  uint8_t symbols[128];  // for the next 7 bits: the code's length times 16 plus its symbol
  uint8_t order[16];
  const uint8_t* lookup;
  bool folded = false;  // `symbols` is filled
};
// Reads a tree choice into the look-up table and the order, and folds them.
void VornReadTreeChoice(VornPlaneReader& reader, VornStreamTree* tree);
// The same without folding: the readers fold the tree when they first need it.
void VornReadTreeOrder(VornPlaneReader& reader, VornStreamTree* tree);
// Fills `symbols` from the look-up table and the order.
void VornFoldTree(VornStreamTree* tree);
inline const uint8_t* VornFoldedSymbols(VornStreamTree& tree) {
  if (!tree.folded) VornFoldTree(&tree);
  return tree.symbols;
}

// A code is at most 7 bits long. The plain form, through the look-up table and the order.
[[gnu::always_inline]] inline uint32_t VornDecodeSymbol(VornPlaneBitReader& bits, const VornStreamTree& tree) {
  uint8_t e = tree.lookup[bits.peek(7)];
  bits.skip_held(e >> 4u);
  return tree.order[e & 15];
}
// The same from the held bits, of which there must be at least 7.
[[gnu::always_inline]] inline uint32_t VornDecodeHeldSymbol(VornPlaneBitReader& bits, const VornStreamTree& tree) {
  uint8_t e = tree.lookup[bits.peek_held() & 127];
  bits.skip_held(e >> 4u);
  return tree.order[e & 15];
}
// The same through the folded table (VornStreamTree::symbols).
[[gnu::always_inline]] inline uint32_t VornDecodeFoldedSymbol(VornPlaneBitReader& bits, const uint8_t* symbols) {
  uint8_t e = symbols[bits.peek(7)];
  bits.skip_held(e >> 4u);
  return e & 15u;
}

// An offset's code and the sign bit behind it (when the magnitude is not 0) in one look-up:
// for the next 8 bits, the offset as a byte plus the bits it takes times 256. Made from the
// stream's tree when a segment first needs it.
struct VornOffsetCodes {
  uint16_t entries[256];
  bool folded = false;
};
void VornFoldOffsetCodes(VornStreamTree& tree, VornOffsetCodes* codes);

// --- Streams -------------------------------------------------------------------------------
// A stream has values (position < end), is used up (position == end: the next row start
// reads a segment) or has ended (position > end: it reads nothing more in this plane).
struct VornSymbolStream {
  uint8_t* bytes = nullptr;   // byte values
  uint16_t* words = nullptr;  // 16-bit values (the DC streams)
  uint32_t capacity = 0;      // values the buffer holds
  uint32_t position = 0, end = 0;
  uint32_t count_bits = 0, limit = 0;
  bool inter = false;  // DC streams: signed first value and deltas of StreamInterDc
  VornStreamTree tree{};
  // Values taken past a segment come from the fifth value of the buffer on, afresh for each block.
  uint32_t fallback_block = ~0u, fallback_next = 0;

  bool has_values() const { return position < end; }
  bool used_up() const { return position == end; }
  void finish() { position = end + 1; }

  uint8_t take(uint32_t block) { return position < end ? bytes[position++] : bytes[fallback(block)]; }
  uint16_t take_word(uint32_t block) { return position < end ? words[position++] : words[fallback(block)]; }
  uint32_t fallback(uint32_t block) {
    if (fallback_block != block) {
      fallback_block = block;
      fallback_next = 0;
    }
    return 4 + (fallback_next++ & 63);
  }
};

// The colour stream's 16 context trees and the high nibble of the plane's last colour; a
// context tree is folded when a colour first uses it.
struct VornColourContext {
  VornStreamTree trees[16];
  uint32_t previous_high = 0;
};

// Segment readers: each reads one segment when its stream is used up and does nothing when it
// has values or has ended. The readers of Huffman-coded values decode through the folded
// tables; the plain forms, through the look-up table and the order, give the same values and
// leave the reader at the same place.
void VornReadTypeStream(VornSymbolStream& stream, VornPlaneReader& reader);
void VornReadColourStream(VornSymbolStream& stream, VornPlaneReader& reader, VornColourContext& context);
void VornReadColourStreamOld(VornSymbolStream& stream, VornPlaneReader& reader, VornColourContext& context);
void VornReadPatternStream(VornSymbolStream& stream, VornPlaneReader& reader);
void VornReadOffsetStream(VornSymbolStream& stream, VornPlaneReader& reader, VornOffsetCodes& codes);
void VornReadDcStream(VornSymbolStream& stream, VornPlaneReader& reader);
void VornReadRunStream(VornSymbolStream& stream, VornPlaneReader& reader);

void VornReadTypeStreamPlain(VornSymbolStream& stream, VornPlaneReader& reader);
void VornReadColourStreamPlain(VornSymbolStream& stream, VornPlaneReader& reader, VornColourContext& context);
void VornReadColourStreamOldPlain(VornSymbolStream& stream, VornPlaneReader& reader, VornColourContext& context);
void VornReadPatternStreamPlain(VornSymbolStream& stream, VornPlaneReader& reader);
void VornReadOffsetStreamPlain(VornSymbolStream& stream, VornPlaneReader& reader);
void VornReadRunStreamPlain(VornSymbolStream& stream, VornPlaneReader& reader);
