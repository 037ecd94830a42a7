// Builds coded video planes for tests and benchmarks: the caller gives, block row by block
// row, the values each block takes from the symbol streams and the block's own bits; the
// writer groups the values into segments (a segment ends after the first row that brings it
// to 512 values, and at the plane's end), chooses a tree for every stream and writes the
// plane. Also writes coefficient and residue data.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/bit_writer.h"
#include "vorn/decode/plane_streams.h"

namespace testing_support {

class PlaneWriter {
 public:
  PlaneWriter(uint32_t width, uint32_t height);

  // Values of the current block row, in the order the blocks take them.
  PlaneWriter& type(unsigned t);
  PlaneWriter& sub_type(unsigned s);
  PlaneWriter& colour(uint8_t byte);  // the byte as coded
  PlaneWriter& pattern(uint8_t byte);
  PlaneWriter& offset(int dx, int dy);
  PlaneWriter& intra_dc(unsigned dc);
  PlaneWriter& inter_dc(int dc);
  PlaneWriter& run(unsigned length);  // 1 to 16 pixels
  // The block data of the current row.
  BitWriter& bits() { return rows_.back().bits; }
  PlaneWriter& end_row();

  // Tree 0 for every stream (the default), or the cheapest of the 16 for each.
  PlaneWriter& choose_trees(bool choose) {
    choose_trees_ = choose;
    return *this;
  }
  // Fill mode for segments whose values are all equal (the default), or never.
  PlaneWriter& use_fill(bool fill) {
    use_fill_ = fill;
    return *this;
  }

  // The plane: tree choices, then per block row its segments and block data; the last word
  // is completed with zero bits.
  std::vector<uint8_t> finish();
  // Writes the plane into `out` instead (which may already hold bits).
  void write(BitWriter& out);

 private:
  struct Row {
    std::vector<uint32_t> values[kVornStreamKinds];
    BitWriter bits;
  };
  // At a block row, the start of a segment of a stream's values (empty: the stream ends).
  struct Segment {
    bool starts = false;
    std::vector<uint32_t> values;
  };
  std::vector<uint32_t>& values(VornStreamKind kind) { return rows_.back().values[kind]; }
  // Drops empty rows past the plane's end, and gives every block row its record.
  void trim_rows();
  std::vector<Segment> segments(VornStreamKind kind) const;
  // Every row's segments and block data, through an emitter that writes or only counts.
  template <class Emitter>
  void write_plane(Emitter& e, const std::vector<Segment>* segments) const;

  uint32_t width_, height_;
  std::vector<Row> rows_;
  bool choose_trees_ = false;
  bool use_fill_ = true;
};

// Coefficient data for coefficients 1..63 of a block (raster order; entry 0 is not written).
void WriteCoefficients(BitWriter& out, const int16_t* coefficients);
// The block data of a moved block with a residue (by coded position; magnitudes up to 127,
// at most 128 nonzero bits of magnitude in all): the 7-bit limit, then the residue data.
void WriteResidueBlock(BitWriter& out, const int8_t* residue);

}  // namespace testing_support
