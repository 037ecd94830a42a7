#include "media/input/resampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "util/aligned_alloc.h"
#include "util/checked_size.h"

double ResamplerKernel(uint32_t kind, double x) {
  const double ax = std::fabs(x);
  switch (kind) {
    case GFileFilterMitchell:
      if (ax < 1) return (7.0 / 6.0) * ax * ax * ax - 2.0 * ax * ax + 8.0 / 9.0;
      if (ax < 2) return -(7.0 / 18.0) * ax * ax * ax + 2.0 * ax * ax - (10.0 / 3.0) * ax + 16.0 / 9.0;
      return 0;
    case GFileFilterTriangle: return ax < 1 ? 1 - ax : 0;
    case GFileFilterBox: return x > -0.5 && x <= 0.5 ? 1 : 0;
  }
  return 0;
}

double ResamplerRadius(uint32_t kind) {
  switch (kind) {
    case GFileFilterMitchell: return 2.0;
    case GFileFilterTriangle: return 1.0;
    case GFileFilterBox: return 0.5;
  }
  return 0;
}

namespace {

// Positions outside the source are mirrored at its edges without repeating the edge pixel.
int32_t MirroredSource(int64_t j, int64_t n) {
  if (j < 0) return int32_t(-j % n);
  if (j >= n) return int32_t(n - 1 - (j - n + 1) % n);
  return int32_t(j);
}

// Fills `axis` for scaling n source positions to m destination positions; false when its
// block cannot be had.
bool BuildAxis(uint32_t kind, uint32_t n, uint32_t m, ResamplerAxis* axis) {
  const double radius = ResamplerRadius(kind);
  // With both sizes above 1 the first and last destination positions sit on the first and
  // last source positions.
  const double scale = n > 1 && m > 1 ? double(m - 1) / double(n - 1) : double(m) / double(n);
  const double step = 1.0 / scale;
  const bool reducing = scale < 1;
  const double reach = reducing ? radius / scale : radius;
  const double slots = reducing ? std::ceil(2 * radius / scale + 1) : 2 * radius + 1;
  if (!(slots <= double(UINT32_MAX))) return false;
  axis->slots = uint32_t(slots);

  uint64_t count_bytes, table_bytes, block_bytes;
  if (!checked_mul(m, 4, &count_bytes) || !checked_round_up(count_bytes, 8, &count_bytes) ||
      !checked_mul(uint64_t(m) * axis->slots, sizeof(ResamplerContributor), &table_bytes) ||
      !checked_add(count_bytes, table_bytes, &block_bytes) || block_bytes > kMaxBlockBytes)
    return false;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(size_t(block_bytes)));
  if (!block) return false;
  axis->counts = reinterpret_cast<uint32_t*>(block);
  axis->table = reinterpret_cast<ResamplerContributor*>(block + count_bytes);

  for (uint32_t i = 0; i < m; ++i) {
    const double centre = double(i) * step;
    const auto first = int64_t(std::ceil(centre - reach)), last = int64_t(std::floor(centre + reach));
    ResamplerContributor* entry = axis->table + uint64_t(i) * axis->slots;
    uint32_t count = 0;
    double sum = 0;
    // The bounds keep the count within the slots; the test of the count only guards against
    // rounding.
    for (int64_t j = first; j <= last && count < axis->slots; ++j) {
      const double w = reducing ? scale * ResamplerKernel(kind, (centre - double(j)) * scale)
                                : ResamplerKernel(kind, centre - double(j));
      entry[count].weight = w;
      entry[count].source = MirroredSource(j, n);
      sum += w;
      ++count;
    }
    if (sum != 0)
      for (uint32_t k = 0; k < count; ++k) entry[k].weight /= sum;
    axis->counts[i] = count;
  }
  return true;
}

}  // namespace

GFileResampler* ResamplerCreate(uint32_t kind, uint32_t destination_width, uint32_t destination_height,
                                uint32_t source_width, uint32_t source_height) {
  if (kind > GFileFilterBox || !destination_width || !destination_height || !source_width || !source_height)
    return nullptr;
  constexpr uint64_t kHeaderBytes = (sizeof(GFileResampler) + 31) / 32 * 32;
  const uint32_t band = destination_width < kResamplerBand ? destination_width : kResamplerBand;
  // Four doubles per source row of each column of a band, and per pixel of a source row.
  const uint64_t bytes = kHeaderBytes + (uint64_t(band) * source_height + source_width) * 4 * sizeof(double);
  if (bytes > kMaxBlockBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(size_t(bytes)));
  if (!block) return nullptr;
  auto* context = new (block) GFileResampler{};
  context->destination_width = destination_width;
  context->destination_height = destination_height;
  context->source_width = source_width;
  context->source_height = source_height;
  context->band = band;
  context->column = reinterpret_cast<double*>(block + kHeaderBytes);
  context->row = context->column + uint64_t(band) * source_height * 4;
  if (!BuildAxis(kind, source_width, destination_width, &context->horizontal) ||
      !BuildAxis(kind, source_height, destination_height, &context->vertical)) {
    ResamplerFree(context);
    return nullptr;
  }
  return context;
}

void ResamplerFree(GFileResampler* context) {
  if (!context) return;
  AlignedFree(context->horizontal.counts);
  AlignedFree(context->vertical.counts);
  AlignedFree(context);
}

namespace {

// Four channel values or sums (blue, green, red, alpha) as two pairs of doubles.
struct Channels {
  __m128d blue_green, red_alpha;
};

inline Channels ChannelsOf(uint32_t pixel) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), zero), zero);
  return {_mm_cvtepi32_pd(words), _mm_cvtepi32_pd(_mm_srli_si128(words, 8))};
}

// Adds weight x value for one contributor to the sums of the four channels.
[[gnu::always_inline]] inline void AddTerm(__m128d& low, __m128d& high, const ResamplerContributor& term,
                                           const double* values) {
  const __m128d w = _mm_set1_pd(term.weight);
  const double* v = values + 4 * uint64_t(uint32_t(term.source));
  low = _mm_add_pd(low, _mm_mul_pd(w, _mm_load_pd(v)));
  high = _mm_add_pd(high, _mm_mul_pd(w, _mm_load_pd(v + 2)));
}

// Sums weight x value over contributors, for the four channels of `values` (four doubles per
// position, 32-byte aligned) in the contributors' order; each lane adds the same terms in the
// same order as a sum of one channel would. N sums are made side by side, so that their
// additions overlap in the processor.
template <int N>
[[gnu::always_inline]] inline void WeightedSums(const ResamplerContributor* const* lists, const uint32_t* counts,
                                                const double* const* values, Channels* sums) {
  __m128d low[N], high[N];
  uint32_t common = counts[0];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) low[n] = high[n] = _mm_setzero_pd(), common = std::min(common, counts[n]);
  for (uint32_t k = 0; k < common; ++k)
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) AddTerm(low[n], high[n], lists[n][k], values[n]);
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    for (uint32_t k = common; k < counts[n]; ++k) AddTerm(low[n], high[n], lists[n][k], values[n]);
    sums[n] = {low[n], high[n]};
  }
}

inline void Store(double* at, const Channels& c) {
  _mm_store_pd(at, c.blue_green);
  _mm_store_pd(at + 2, c.red_alpha);
}

// The channel sums as bytes: a sum of 0 or less gives 0, one of 254.5 or more 255, any other
// s the integer nearest to s + 0.4999989867210388 (ties to even, the processor's rounding),
// so that a sum the smallest amount above an integer already goes up. Rounding first and
// clamping the integers after gives the same bytes: s + 0.4999989867210388 rounds to 0 or
// less for every s of 0 or less, and to 255 or more for every s of 254.5 or more.
inline uint32_t PixelOf(const Channels& sums) {
  const __m128d bias = _mm_set1_pd(0.4999989867210388);
  const __m128i low = _mm_cvtpd_epi32(_mm_add_pd(sums.blue_green, bias));
  const __m128i high = _mm_cvtpd_epi32(_mm_add_pd(sums.red_alpha, bias));
  const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(low, high), _mm_setzero_si128());
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// Calls `step.template operator()<4>(c)` for columns c, c + 1, c + 2, c + 3 from c0 on while
// four are left, then `<1>` for each of the rest before c1.
template <class Step>
inline void ForColumns(uint32_t c0, uint32_t c1, Step step) {
  uint32_t c = c0;
  for (; c + 4 <= c1; c += 4) step.template operator()<4>(c);
  for (; c < c1; ++c) step.template operator()<1>(c);
}

// The columns go through in bands: for each source row the band's horizontal sums are made
// from one reading of the source pixels the band needs, and kept in the column buffer for the
// band's vertical pass. Every sum takes the same terms in the same order as a pass of one
// column at a time, so the result does not depend on the band.
template <class Fetch>
void ApplyBands(GFileResampler* context, uint8_t* destination, ptrdiff_t destination_pitch, const uint8_t* source,
                ptrdiff_t source_pitch, Fetch fetch) {
  const uint32_t source_height = context->source_height;
  double* const row_values = context->row;
  for (uint32_t c0 = 0; c0 < context->destination_width; c0 += context->band) {
    const uint32_t c1 = std::min(c0 + context->band, context->destination_width);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (uint32_t c = c0; c < c1; ++c)
      for (uint32_t k = 0; k < context->horizontal.counts[c]; ++k) {
        const auto j = uint32_t(context->horizontal.of(c)[k].source);
        lo = std::min(lo, j), hi = std::max(hi, j);
      }
    const uint8_t* row = source;
    for (uint32_t r = 0; r < source_height; ++r, row += source_pitch) {
      if (lo <= hi)
        for (uint32_t i = lo; i <= hi; ++i) Store(row_values + 4 * uint64_t(i), ChannelsOf(fetch(row, i)));
      ForColumns(c0, c1, [&]<int N>(uint32_t c) {
        const ResamplerContributor* lists[N];
        const double* values[N];
        Channels sums[N];
        for (int n = 0; n < N; ++n) lists[n] = context->horizontal.of(c + n), values[n] = row_values;
        WeightedSums<N>(lists, context->horizontal.counts + c, values, sums);
        for (int n = 0; n < N; ++n) Store(context->column + 4 * (uint64_t(c + n - c0) * source_height + r), sums[n]);
      });
    }
    uint8_t* out_row = destination;
    for (uint32_t y = 0; y < context->destination_height; ++y, out_row += destination_pitch) {
      const ResamplerContributor* down = context->vertical.of(y);
      const uint32_t down_count = context->vertical.counts[y];
      ForColumns(c0, c1, [&]<int N>(uint32_t c) {
        const ResamplerContributor* lists[N];
        uint32_t counts[N];
        const double* values[N];
        Channels sums[N];
        for (int n = 0; n < N; ++n)
          lists[n] = down, counts[n] = down_count,
          values[n] = context->column + 4 * uint64_t(c + n - c0) * source_height;
        WeightedSums<N>(lists, counts, values, sums);
        for (int n = 0; n < N; ++n) {
          const uint32_t pixel = PixelOf(sums[n]);
          std::memcpy(out_row + 4 * uint64_t(c + n), &pixel, 4);
        }
      });
    }
  }
}

template <PixelFetchRoutine Routine>
bool ApplyWithRoutine(GFileResampler* context, uint8_t* destination, ptrdiff_t destination_pitch, const uint8_t* source,
                      ptrdiff_t source_pitch, const PixelFetcher& fetch) {
  if (fetch.routine != Routine) return false;
  const uint8_t* palette = fetch.palette;
  ApplyBands(context, destination, destination_pitch, source, source_pitch,
             [palette](const uint8_t* row, uint32_t i) { return Routine(row, i, palette); });
  return true;
}

}  // namespace

void ResamplerApply(GFileResampler* context, uint8_t* destination, ptrdiff_t destination_pitch, const uint8_t* source,
                    ptrdiff_t source_pitch, const PixelFetcher& fetch) {
  // The fetchers of the pipeline are read in line; any other through its pointer.
  if (!ApplyWithRoutine<FetchPixel32>(context, destination, destination_pitch, source, source_pitch, fetch) &&
      !ApplyWithRoutine<FetchPixel24>(context, destination, destination_pitch, source, source_pitch, fetch) &&
      !ApplyWithRoutine<FetchPixel32Premultiplied>(context, destination, destination_pitch, source, source_pitch,
                                                   fetch) &&
      !ApplyWithRoutine<FetchPixel8>(context, destination, destination_pitch, source, source_pitch, fetch) &&
      !ApplyWithRoutine<FetchPixel16>(context, destination, destination_pitch, source, source_pitch, fetch) &&
      !ApplyWithRoutine<FetchPixel4>(context, destination, destination_pitch, source, source_pitch, fetch))
    ApplyBands(context, destination, destination_pitch, source, source_pitch, fetch);
}
