// The separable two-pass resampler of the pixel pipeline. A context is made once for a pair
// of sizes and a filter kind and holds, for every destination column and row, the list of
// source positions that contribute to it with their weights; applying it turns a source frame,
// read through a pixel fetcher, into packed 32-bit rows of the destination size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/input/pixel_fetch.h"

// The filter kind of a GFile (from its open flags); the routines below take it as the record
// holds it, a 32-bit number, and refuse other values.
enum GFileFilterKind : uint32_t {
  GFileFilterMitchell = 0,  // Mitchell-Netravali cubic, B = C = 1/3, radius 2
  GFileFilterTriangle = 1,  // radius 1
  GFileFilterBox = 2,       // radius 1/2
};

// The kernel of a filter kind at a distance of x source pixels, and its support radius.
double ResamplerKernel(uint32_t kind, double x);
double ResamplerRadius(uint32_t kind);

// One source position of a destination position and its weight.
#pragma pack(push, 4)
struct ResamplerContributor {
  double weight;
  int32_t source;
};
#pragma pack(pop)
static_assert(sizeof(ResamplerContributor) == 12);

// The contributors of one axis: destination position i owns the entries
// [i x slots, i x slots + counts[i]) of the table. The counts and the table are one block.
struct ResamplerAxis {
  uint32_t* counts;
  ResamplerContributor* table;
  uint32_t slots;

  const ResamplerContributor* of(uint32_t i) const { return table + uint64_t(i) * slots; }
};

// Destination columns whose horizontal passes are made together.
constexpr uint32_t kResamplerBand = 16;

// The context: one block that also holds the work areas of an apply: the column buffer, four
// sums (blue, green, red, alpha) per source row for each column of a band, and the channels
// of one source row. Applying it writes them, so a context serves one apply at a time.
struct GFileResampler {
  uint32_t destination_width;
  uint32_t destination_height;
  uint32_t source_width;
  uint32_t source_height;
  ResamplerAxis horizontal;
  ResamplerAxis vertical;
  uint32_t band;   // columns in a band: kResamplerBand, or the destination width when narrower
  double* column;  // [column of the band][source row][channel]
  double* row;     // [source pixel][channel]
};

// A context for scaling source_width x source_height to destination_width x
// destination_height with filter kind `kind`; null for a size of 0, an unknown kind, or when
// a block cannot be had (nothing is left allocated then).
GFileResampler* ResamplerCreate(uint32_t kind, uint32_t destination_width, uint32_t destination_height,
                                uint32_t source_width, uint32_t source_height);
// Null is ignored.
void ResamplerFree(GFileResampler* context);

// Writes destination_height rows of destination_width pixels (blue in the low byte, alpha in
// the top one) from `destination` on, `destination_pitch` bytes apart. Source row r starts at
// source + r x source_pitch (the pitch is negative for bottom-up frames) and its pixels are
// read with `fetch`; the source holds the context's source_height rows of source_width pixels.
void ResamplerApply(GFileResampler* context, uint8_t* destination, ptrdiff_t destination_pitch, const uint8_t* source,
                    ptrdiff_t source_pitch, const PixelFetcher& fetch);
