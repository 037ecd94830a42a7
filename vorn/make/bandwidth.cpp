#include "vorn/make/bandwidth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <queue>
#include <vector>

#include "util/cpu_features.h"
#include "util/routine_list.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/hull.h"

namespace {

// An upgrade waiting in the queue: the largest slope first, among equal slopes the one
// queued last.
struct Upgrade {
  double slope;
  uint64_t sequence;
  uint32_t record;
  bool operator<(const Upgrade& o) const { return slope < o.slope || (slope == o.slope && sequence < o.sequence); }
};

int64_t BudgetUnits(uint64_t budget_bytes) {
  return budget_bytes >= (uint64_t(1) << 31) / 2048 ? 0x7fffffff : int64_t(budget_bytes * 2048);
}

// The slope of the record's next upgrade, with its rate step kept in the record; false at
// the hull's last point.
bool NextUpgrade(MakeBlockAnalysis& r, double* slope) {
  unsigned i = r.chosen_index;
  if (i + 1u >= r.point_count) return false;
  r.rate_step = r.rate[i + 1] - r.rate[i];
  *slope = double(r.error[i] - r.error[i + 1]) / double(r.rate_step);
  return true;
}

void CopyChosenPoint(MakeBlockAnalysis& r) {
  if (r.point_count == 0) return;
  unsigned i = r.chosen_index;
  r.chosen_mode = r.mode[i];
  r.chosen_parameter = r.parameter[i];
  r.chosen_rate = r.rate[i];
  r.chosen_error = r.error[i];
}

// The allocation's queue: a binary max-heap of upgrades in one array. Every entry's sequence
// differs, so the order of taking is fixed by the entries alone, whatever the heap's shape.
// The entry taken is replaced in place by the record's next upgrade: its hole goes down to a
// leaf along the larger children and the new entry rises from there (a record's next slope
// is most often among the smallest), one pass instead of a pop and a push.
using Entry = MakeAllocationWork::Entry;
using Offer = MakeAllocationWork::Offer;
using Run = MakeAllocationWork::Run;
inline bool TakenFirst(const Entry& a, const Entry& b) {
  return a.slope > b.slope || (a.slope == b.slope && a.sequence > b.sequence);
}

void SiftDown(Entry* heap, uint32_t size, uint32_t at) {
  const Entry moving = heap[at];
  for (;;) {
    uint32_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && TakenFirst(heap[child + 1], heap[child])) ++child;
    if (!TakenFirst(heap[child], moving)) break;
    heap[at] = heap[child];
    at = child;
  }
  heap[at] = moving;
}

void ReplaceTop(Entry* heap, uint32_t size, const Entry& entry) {
  uint32_t at = 0;
  for (;;) {
    uint32_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && TakenFirst(heap[child + 1], heap[child])) ++child;
    heap[at] = heap[child];
    at = child;
  }
  while (at > 0) {
    uint32_t parent = (at - 1) / 2;
    if (!TakenFirst(entry, heap[parent])) break;
    heap[at] = heap[parent];
    at = parent;
  }
  heap[at] = entry;
}

// Records per range of the spread passes.
constexpr uint32_t kRecordRange = 2048;

// The routines of the allocation's passes over all segments.
const MakeAllocationEntry& Routines() { return VornChooseRoutine(MakeAllocationList(), CpuFeatures()); }

double SlopeOf(uint64_t key) { return std::bit_cast<double>(key); }

// The order of taking when no record's slope rises along its hull. The queue's top is then
// always the steepest segment left, so the segments are taken by slope, steepest first. At
// one slope every record that has segments of it has already offered the first of them (the
// segments before are steeper, all taken), and taking one offers the next, newest of all, so
// a record's run of equal slopes is taken at once; the runs follow their first segments'
// offers, the newest first: the initial offers by record number, every later one by when the
// segment before it was taken, which is the same order one slope up. Slopes are then never
// negative nor not a number, so their bits (the keys) rise with them.
struct CutOrder {
  const uint64_t* keys;
  const uint32_t* first_segment;
  uint64_t key(uint32_t record, uint32_t i) const { return keys[first_segment[record] + i]; }
  uint32_t run_start(uint32_t record, uint32_t i) const {
    while (i > 0 && key(record, i - 1) == key(record, i)) --i;
    return i;
  }
  // Whether segment i of record a is taken before segment j of record b.
  bool taken_before(uint32_t a, uint32_t i, uint32_t b, uint32_t j) const {
    const uint64_t ka = key(a, i), kb = key(b, j);
    if (ka != kb) return ka > kb;
    if (a == b) return i < j;
    return offered_later(a, run_start(a, i), b, run_start(b, j));
  }
  // Whether the run starting at segment i of record a was offered after the one at segment j
  // of record b (a != b).
  bool offered_later(uint32_t a, uint32_t i, uint32_t b, uint32_t j) const {
    if (i == 0 || j == 0) return i == 0 && j == 0 ? a > b : j == 0;
    return taken_before(b, j - 1, a, i - 1);
  }
};

// Where a budget of `budget` (> 0) units cuts the order of taking of the segments of records
// 0 .. count - 1: the key of the segment it runs out on, or every segment. The segments of
// that slope taken are counted in `chosen`. The key is found a group of its bits at a time:
// the rates by the values of the next bits among the segments left, the group where the
// budget runs out kept, until few are left and are sorted.
struct BudgetCut {
  bool found = false, all = false;
  uint64_t key = 0;
};
BudgetCut CutBudget(MakeAllocationWork& w, const MakeAllocationEntry& routines, int64_t budget, uint32_t count) {
  const uint64_t* keys = w.keys.data.get();
  const uint32_t* steps = w.steps.data.get();
  const uint32_t* first_segment = w.first_segment.data();
  const uint32_t total = first_segment[count];
  int64_t need = budget;
  // Of the rates of `values` groups (in a group the keys differ only below the bits looked at),
  // the group where the budget runs out, the steepest first; `need` becomes what is left for it.
  auto run_out = [&need](const int64_t* rates, uint32_t values) -> int64_t {
    for (uint32_t v = values; v-- > 0;) {
      if (rates[v] >= need) return v;
      need -= rates[v];
    }
    return -1;
  };
  // The top digit is the exponent (the sign is 0). Its rates are summed into four tables in
  // turn, since most segments share a few exponents and one table would make each addition
  // wait for the one before.
  constexpr unsigned kTopShift = 52, kDigitBits = 12;
  constexpr uint32_t kDigits = 1u << kDigitBits, kTops = 1u << (64 - kTopShift - 1);
  std::vector<int64_t>& rates = w.digit_rates;
  rates.assign(4 * kTops, 0);
  {
    uint32_t k = 0;
    for (; k + 4 <= total; k += 4)
      for (uint32_t t = 0; t < 4; ++t) rates[t * kTops + (keys[k + t] >> kTopShift)] += steps[k + t];
    for (; k < total; ++k) rates[keys[k] >> kTopShift] += steps[k];
    for (uint32_t v = 0; v < kTops; ++v) rates[v] += rates[kTops + v] + rates[2 * kTops + v] + rates[3 * kTops + v];
  }
  const int64_t top = run_out(rates.data(), kTops);
  if (top < 0) return {false, true, 0};
  // The segments of each digit kept keep their order, so their places rise.
  uint64_t* left_keys = w.kept_keys.at_least(total);
  uint32_t* left_steps = w.kept_steps.at_least(total);
  uint32_t* left_places = w.kept_places.at_least(total);
  size_t kept =
      routines.keep(keys, steps, nullptr, total, kTopShift, uint64_t(top), left_keys, left_steps, left_places);
  constexpr size_t kSortedAt = 256;
  for (unsigned shift = kTopShift; shift > 0 && kept > kSortedAt;) {
    shift = shift > kDigitBits ? shift - kDigitBits : 0;
    rates.assign(kDigits, 0);
    for (size_t k = 0; k < kept; ++k) rates[(left_keys[k] >> shift) & (kDigits - 1)] += left_steps[k];
    const uint64_t digit = uint64_t(run_out(rates.data(), kDigits));
    // The bits above the digit are the same for every key kept.
    const uint64_t above = (left_keys[0] >> shift) & ~uint64_t(kDigits - 1);
    kept = routines.keep(left_keys, left_steps, left_places, kept, shift, above | digit, left_keys, left_steps,
                         left_places);
  }
  // The steepest first, each slope's segments by place (so by record).
  std::vector<Offer>& left = w.offers;
  left.resize(kept);
  for (size_t k = 0; k < kept; ++k) left[k] = {left_keys[k], left_steps[k], left_places[k]};
  std::stable_sort(left.begin(), left.end(), [](const Offer& x, const Offer& y) { return x.key > y.key; });
  size_t from = 0;
  for (;;) {
    size_t to = from;
    int64_t equal = 0;
    for (; to < kept && left[to].key == left[from].key; ++to) equal += left[to].step;
    if (equal >= need) break;
    need -= equal;
    from = to;
  }
  const uint64_t cut_key = left[from].key;

  // The records with segments of the cut's slope, each with its run, in the order of taking.
  std::vector<Run>& runs = w.runs;
  runs.clear();
  for (size_t k = from; k < kept && left[k].key == cut_key; ++k) {
    const uint32_t place = left[k].place;
    if (!runs.empty() && first_segment[runs.back().record + 1] > place) {
      ++runs.back().length;
      continue;
    }
    const uint32_t record =
        uint32_t(std::upper_bound(first_segment, first_segment + count + 1, place) - first_segment) - 1;
    runs.push_back({record, place - first_segment[record], 1});
  }
  const CutOrder order{keys, first_segment};
  std::sort(runs.begin(), runs.end(),
            [&order](const Run& x, const Run& y) { return order.offered_later(x.record, x.first, y.record, y.first); });
  for (const Run& run : runs) {
    const uint32_t* step = steps + first_segment[run.record] + run.first;
    uint32_t taken = 0;
    while (taken < run.length && need > 0) need -= step[taken++];
    w.chosen[run.record] = uint8_t(taken);
    if (need <= 0) break;
  }
  return {true, false, cut_key};
}

// Records [from, to) take their choices, and the rate step of the upgrade each was last
// offered. The arrays are read through locals, which the stores to the records cannot change.
// A record's choice is known from the work arrays alone, so it is found some records ahead
// and the lines of the record it reads and writes are fetched meanwhile: the records are far
// apart and each choice reads a different place in its record, which no prefetcher foresees.
void TakeChoices(MakeBlockAnalysis* records, uint32_t from, uint32_t to, const uint32_t* first_segment,
                 const uint64_t* keys, const uint32_t* steps, const uint8_t* chosen, const BudgetCut cut,
                 MakeChosenPoint* chosen_points) {
  auto index_of = [&](uint32_t b) {
    const uint32_t first = first_segment[b], n = first_segment[b + 1] - first;
    uint32_t i = chosen[b];
    if (cut.all) {
      i = n;
    } else if (cut.found) {
      // There is a cut only when no slope rises along a hull, so a record's segments steeper
      // than the cut come first.
      uint32_t k = 0;
      while (k < n && keys[first + k] > cut.key) ++k;
      i += k;
    }
    return i;
  };
  constexpr uint32_t kAhead = 8;
  uint8_t ahead[kAhead];
  auto fetch = [&](uint32_t b) {
    const uint32_t i = index_of(b);
    ahead[b % kAhead] = uint8_t(i);
    const MakeBlockAnalysis& r = records[b];
    const unsigned at = i < kMakeHullPoints ? i : kMakeHullPoints - 1;
    __builtin_prefetch(&r.rate_step, 1);
    __builtin_prefetch(&r.parameter[at]);
    __builtin_prefetch(&r.rate[at]);
    __builtin_prefetch(&r.error[at]);
    __builtin_prefetch(&r.chosen_mode, 1);
  };
  for (uint32_t b = from; b < std::min(to, from + kAhead); ++b) fetch(b);
  for (uint32_t b = from; b < to; ++b) {
    const uint32_t i = ahead[b % kAhead];  // before record b + kAhead takes its slot
    if (b + kAhead < to) fetch(b + kAhead);
    MakeBlockAnalysis& r = records[b];
    const uint32_t first = first_segment[b], n = first_segment[b + 1] - first;
    r.chosen_index = uint8_t(i);
    if (n) r.rate_step = steps[first + std::min(i, n - 1)];
    CopyChosenPoint(r);
    chosen_points[b] = {r.chosen_rate, r.chosen_error};
  }
}

constexpr MakeAllocationEntry kAllocationRoutines[] = {
    {"plain", MakeLaySegmentsPlain, MakeKeepDigitPlain, 0},
    {"avx512", MakeLaySegmentsAvx512, MakeKeepDigitAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

std::span<const MakeAllocationEntry> MakeAllocationList() { return kAllocationRoutines; }

MakeLaidSegments MakeLaySegmentsPlain(const MakeBlockAnalysis* records, uint32_t from, uint32_t to, uint32_t first,
                                      uint32_t* first_segment, uint64_t* keys, uint32_t* steps) {
  MakeLaidSegments laid{0, 0, true};
  uint32_t at = first;
  for (uint32_t b = from; b < to; ++b) {
    const MakeBlockAnalysis& r = records[b];
    first_segment[b] = at;
    if (r.point_count == 0) continue;
    laid.cheapest += r.rate[0];
    double last = 0;
    for (unsigned i = 0; i + 1u < r.point_count; ++i, ++at) {
      steps[at] = r.rate[i + 1] - r.rate[i];
      const double slope = double(r.error[i] - r.error[i + 1]) / double(steps[at]);
      keys[at] = std::bit_cast<uint64_t>(slope);
      // A slope that is not a number (a step of no rate or error) leaves the order to the queue.
      if (std::isnan(slope) || std::signbit(slope) || (i > 0 && slope > last)) laid.falls = false;
      last = slope;
    }
  }
  laid.segments = at - first;
  return laid;
}

size_t MakeKeepDigitPlain(const uint64_t* keys, const uint32_t* steps, const uint32_t* places, size_t count,
                          unsigned shift, uint64_t digit, uint64_t* kept_keys, uint32_t* kept_steps,
                          uint32_t* kept_places) {
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t key = keys[k];
    const uint32_t step = steps[k], place = places ? places[k] : uint32_t(k);
    kept_keys[kept] = key;
    kept_steps[kept] = step;
    kept_places[kept] = place;
    kept += key >> shift == digit;
  }
  return kept;
}

void AllocateBandwidthPlain(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count) {
  int64_t budget = BudgetUnits(budget_bytes);
  std::vector<Upgrade> storage;
  storage.reserve(count);
  std::priority_queue<Upgrade> queue(std::less<Upgrade>(), std::move(storage));
  uint64_t sequence = 0;
  auto offer = [&](uint32_t b) {
    double slope;
    if (NextUpgrade(records[b], &slope)) queue.push({slope, sequence++, b});
  };
  for (uint32_t b = 0; b < count; ++b) {
    MakeBlockAnalysis& r = records[b];
    r.chosen_index = 0;
    if (r.point_count == 0) continue;
    budget -= r.rate[0];
    offer(b);
  }
  while (budget > 0 && !queue.empty()) {
    uint32_t b = queue.top().record;
    queue.pop();
    MakeBlockAnalysis& r = records[b];
    ++r.chosen_index;
    budget -= r.rate_step;
    offer(b);
  }
  for (uint32_t b = 0; b < count; ++b) CopyChosenPoint(records[b]);
}

void AllocateBandwidth(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count, const MakeSpread& spread,
                       MakeAllocationWork* work) {
  // The records' segments are laid out first, so that the walk reads small arrays instead of
  // the records: on one thread in one pass, else a range of records at a time, once to count
  // them and once to lay them out.
  MakeAllocationWork own;
  MakeAllocationWork& w = work ? *work : own;
  const MakeAllocationEntry& routines = Routines();
  const uint32_t ranges = (count + kRecordRange - 1) / kRecordRange;
  std::vector<uint32_t>& first_segment = w.first_segment;
  // The arrays only grow: every element a call reads it writes first (but `chosen`, cleared).
  auto at_least = [](auto& v, size_t n) {
    if (v.size() < n) v.resize(n);
  };
  at_least(first_segment, size_t(count) + 1);
  int64_t budget = BudgetUnits(budget_bytes);
  uint32_t total = 0;
  bool by_cut = true;
  if (!spread.pool || spread.threads <= 1) {
    const size_t most = size_t(count) * (kMakeHullPoints - 1);
    const MakeLaidSegments laid =
        routines.lay(records, 0, count, 0, first_segment.data(), w.keys.at_least(most), w.steps.at_least(most));
    budget -= laid.cheapest;
    total = laid.segments;
    by_cut = laid.falls;
  } else {
    std::vector<uint32_t>& range_segments = w.range_segments;
    std::vector<int64_t>& cheapest = w.cheapest;
    at_least(range_segments, ranges + 1);
    at_least(cheapest, ranges);
    range_segments[0] = 0;
    spread(ranges, [&](uint32_t g) {
      const uint32_t from = g * kRecordRange, to = std::min(count, from + kRecordRange);
      int64_t sum = 0;
      uint32_t segments = 0;
      for (uint32_t b = from; b < to; ++b) {
        const MakeBlockAnalysis& r = records[b];
        if (r.point_count == 0) continue;
        sum += r.rate[0];
        segments += r.point_count - 1u;
      }
      cheapest[g] = sum;
      range_segments[g + 1] = segments;
    });
    for (uint32_t g = 0; g < ranges; ++g) {
      budget -= cheapest[g];
      range_segments[g + 1] += range_segments[g];
    }
    total = range_segments[ranges];
    uint64_t* keys = w.keys.at_least(total);
    uint32_t* steps = w.steps.at_least(total);
    std::vector<uint8_t>& range_falls = w.range_falls;
    at_least(range_falls, ranges);
    spread(ranges, [&](uint32_t g) {
      const uint32_t from = g * kRecordRange, to = std::min(count, from + kRecordRange);
      range_falls[g] = routines.lay(records, from, to, range_segments[g], first_segment.data(), keys, steps).falls;
    });
    by_cut = std::all_of(range_falls.begin(), range_falls.begin() + ranges, [](uint8_t f) { return f != 0; });
  }
  first_segment[count] = total;
  const uint64_t* keys = w.keys.data.get();
  const uint32_t* steps = w.steps.data.get();
  std::vector<uint8_t>& chosen = w.chosen;
  at_least(chosen, count);
  std::fill(chosen.begin(), chosen.begin() + count, uint8_t(0));

  // With the cut: every segment steeper than the cut's slope is taken, and of the segments of
  // that slope those the tie order reaches while budget is left (counted in `chosen` here).
  const BudgetCut cut = by_cut && budget > 0 ? CutBudget(w, routines, budget, count) : BudgetCut{};
  if (!by_cut) {
    // An initial upgrade's sequence is its record's number, which orders the initial entries
    // as queuing them one by one would; later offers come after every initial one, in the
    // order they are made.
    std::vector<Entry>& heap = w.heap;
    heap.clear();
    for (uint32_t b = 0; b < count; ++b)
      if (first_segment[b] < first_segment[b + 1]) heap.push_back({SlopeOf(keys[first_segment[b]]), b, b});
    uint32_t size = uint32_t(heap.size());
    for (uint32_t at = size / 2; at-- > 0;) SiftDown(heap.data(), size, at);
    uint32_t sequence = count;
    while (budget > 0 && size) {
      const uint32_t b = heap[0].record;
      const uint32_t i = chosen[b]++;
      const uint32_t at = first_segment[b] + i;
      budget -= steps[at];
      if (at + 1 < first_segment[b + 1]) {
        ReplaceTop(heap.data(), size, {SlopeOf(keys[at + 1]), sequence++, b});
      } else {
        heap[0] = heap[--size];
        SiftDown(heap.data(), size, 0);
      }
    }
  }

  std::vector<MakeChosenPoint>& chosen_points = w.chosen_points;
  at_least(chosen_points, count);
  spread(ranges, [&](uint32_t g) {
    const uint32_t from = g * kRecordRange, to = std::min(count, from + kRecordRange);
    TakeChoices(records, from, to, first_segment.data(), keys, steps, chosen.data(), cut, chosen_points.data());
  });
}

MakeFrameLayout MakeLayoutFor(uint32_t luma_width, uint32_t luma_height, uint32_t chroma_width, uint32_t chroma_height,
                              uint32_t header_flags) {
  MakeFrameLayout l{};
  auto add = [&](uint32_t w, uint32_t h) {
    l.width[l.planes] = w;
    l.height[l.planes] = h;
    ++l.planes;
  };
  add(luma_width, luma_height);
  if (!(header_flags & VornHeaderGray)) {
    add(chroma_width, chroma_height);
    add(chroma_width, chroma_height);
  }
  if (header_flags & VornHeaderAlpha) add(luma_width, luma_height);
  return l;
}

namespace {

// One row of 16x16 areas of one plane, with the 8x8 records of its two block rows.
struct AreaRow {
  MakeBlockAnalysis* top;  // the first 8x8 record of the row pair
  MakeBlockAnalysis* areas;
  uint32_t b8, b16;
};

std::vector<AreaRow> AreaRows(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas) {
  std::vector<AreaRow> rows;
  for (uint32_t p = 0; p < layout.planes; ++p) {
    uint32_t b8 = layout.width[p] / 8, r8 = layout.height[p] / 8, b16 = b8 / 2, r16 = r8 / 2;
    for (uint32_t ar = 0; ar < r16; ++ar) rows.push_back({blocks + 2 * ar * b8, areas + ar * b16, b8, b16});
    blocks += b8 * r8;
    areas += b16 * r16;
  }
  return rows;
}

// Offers the area the choice of keeping its four 8x8 blocks as allocated: the lower hull of its
// points and that one, the new point last in the list. The area's points are most often a
// staircase (each strictly dearer and strictly better than the one before). A point is never
// on the hull when another, before it in the order of rate, error and place (the new point
// after its equals), has no more rate and no more error; so of the staircase and the new point
// a staircase is left: the points before the new one, the new point unless the last of those
// has no more error, then the points of less error than it. Along that staircase the hull is
// the chain of the sorted hull routine, all of whose differences of rates and errors are
// positive and below 2^32, so that their products fit 64 bits. Other points go to LowerHull.
void AddKeepFourPoint(MakeBlockAnalysis& a, const MakeChosenPoint* top, const MakeChosenPoint* bottom) {
  const uint32_t keep_rate = top[0].rate + top[1].rate + bottom[0].rate + bottom[1].rate;
  const uint32_t keep_error = top[0].error + top[1].error + bottom[0].error + bottom[1].error;
  const unsigned n = a.point_count;
  bool staircase = true;
  unsigned at = 0;  // the points before the new one: cheaper, or as cheap and no worse
  for (unsigned i = 0; i < n; ++i) {
    if (i > 0) staircase &= (a.rate[i - 1] < a.rate[i]) & (a.error[i - 1] > a.error[i]);
    at += (a.rate[i] < keep_rate) | ((a.rate[i] == keep_rate) & (a.error[i] <= keep_error));
  }
  if (!staircase) {
    MakeCandidate list[kMakeHullPoints];
    for (unsigned i = 0; i < n; ++i) list[i] = {a.rate[i], a.error[i], a.parameter[i], a.mode[i]};
    list[n] = {keep_rate, keep_error, 0, kMakeModeKeepFour};
    const unsigned count = LowerHull(list, n + 1);
    a.point_count = uint8_t(count);
    for (unsigned i = 0; i < count; ++i) {
      a.rate[i] = list[i].rate;
      a.error[i] = list[i].error;
      a.parameter[i] = list[i].parameter;
      a.mode[i] = list[i].mode;
    }
    return;
  }
  // The chain takes the staircase left point by point, the places of the record (n for the new
  // point) beside the rates and errors it keeps, and its last two points in registers. Each
  // point it holds is dropped while the next lies strictly below the line from the point
  // before it.
  uint32_t rate[kMakeHullPoints + 1], error[kMakeHullPoints + 1];
  uint8_t place[kMakeHullPoints + 1];
  unsigned count = 0;
  uint32_t rate0 = 0, error0 = 0, rate1 = 0, error1 = 0;  // the points count - 2 and count - 1
  auto take = [&](uint32_t r, uint32_t e, unsigned p) {
    while (count >= 2 && uint64_t(error0 - e) * (rate1 - rate0) > uint64_t(error0 - error1) * (r - rate0)) {
      --count;
      rate1 = rate0;
      error1 = error0;
      if (count >= 2) {
        rate0 = rate[count - 2];
        error0 = error[count - 2];
      }
    }
    rate[count] = r;
    error[count] = e;
    place[count++] = uint8_t(p);
    rate0 = rate1;
    error0 = error1;
    rate1 = r;
    error1 = e;
  };
  for (unsigned i = 0; i < at; ++i) take(a.rate[i], a.error[i], i);
  unsigned rest = at;
  if (at == 0 || a.error[at - 1] > keep_error) {
    take(keep_rate, keep_error, n);
    while (rest < n && a.error[rest] >= keep_error) ++rest;
  }
  for (unsigned i = rest; i < n; ++i) take(a.rate[i], a.error[i], i);
  uint16_t parameter[kMakeHullPoints + 1];
  uint8_t mode[kMakeHullPoints + 1];
  std::copy_n(a.parameter, kMakeHullPoints, parameter);
  std::copy_n(a.mode, kMakeHullPoints, mode);
  parameter[n] = 0;
  mode[n] = kMakeModeKeepFour;
  a.point_count = uint8_t(count);
  for (unsigned i = 0; i < count; ++i) {
    a.rate[i] = rate[i];
    a.error[i] = error[i];
    a.parameter[i] = parameter[place[i]];
    a.mode[i] = mode[place[i]];
  }
}

void MarkHalfResolution(const MakeBlockAnalysis& a, MakeBlockAnalysis* top, MakeBlockAnalysis* bottom) {
  top[0].chosen_mode = BlockHalfRes;
  top[0].chosen_parameter = a.chosen_parameter;
  top[0].chosen_rate = a.chosen_rate;
  top[0].chosen_error = a.chosen_error;
  top[1].chosen_mode = a.chosen_mode;
  bottom[0].chosen_mode = BlockHalfRes;
  bottom[0].chosen_rate = 0;
  bottom[1].chosen_mode = BlockHalfRes;
}

}  // namespace

void MakeOfferKeepFour(const MakeChosenPoint* chosen, MakeBlockAnalysis* areas, uint32_t width, uint32_t area) {
  const uint32_t b8 = width / 8, b16 = b8 / 2;
  const MakeChosenPoint* top = chosen + 2 * (area / b16) * b8 + 2 * (area % b16);
  AddKeepFourPoint(areas[area], top, top + b8);
}

void MergeResolutions(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas,
                      uint64_t budget_bytes, const MakeSpread& spread, MakeAllocationWork* work) {
  const std::vector<AreaRow> rows = AreaRows(layout, blocks, areas);
  spread(uint32_t(rows.size()), [&rows](uint32_t k) {
    const AreaRow& row = rows[k];
    std::vector<MakeChosenPoint> chosen(2 * size_t(row.b8));
    for (uint32_t c = 0; c < 2 * row.b8; ++c) chosen[c] = {row.top[c].chosen_rate, row.top[c].chosen_error};
    for (uint32_t ac = 0; ac < row.b16; ++ac)
      AddKeepFourPoint(row.areas[ac], &chosen[2 * ac], &chosen[row.b8 + 2 * ac]);
  });
  MergeOfferedAreas(layout, blocks, areas, budget_bytes, work, spread);
}

void MergeOfferedAreas(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas,
                       uint64_t budget_bytes, MakeAllocationWork* work, const MakeSpread& spread) {
  // The blocks no area covers: the odd last column of every row pair, the odd last row.
  uint64_t uncovered = 0;
  uint32_t area_total = 0;
  MakeBlockAnalysis* plane_blocks = blocks;
  for (uint32_t p = 0; p < layout.planes; ++p) {
    uint32_t b8 = layout.width[p] / 8, r8 = layout.height[p] / 8, b16 = b8 / 2, r16 = r8 / 2;
    for (uint32_t r = 0; r < r8; ++r)
      for (uint32_t c = r >= 2 * r16 ? 0 : 2 * b16; c < b8; ++c) uncovered += plane_blocks[r * b8 + c].chosen_rate;
    plane_blocks += b8 * r8;
    area_total += b16 * r16;
  }

  uint64_t spent = uncovered / 2048;
  AllocateBandwidth(spent < budget_bytes ? budget_bytes - spent : 0, areas, area_total, spread, work);

  // A row of areas marks only the blocks of its two block rows.
  const std::vector<AreaRow> rows = AreaRows(layout, blocks, areas);
  spread(uint32_t(rows.size()), [&rows](uint32_t k) {
    const AreaRow& row = rows[k];
    for (uint32_t ac = 0; ac < row.b16; ++ac) {
      const MakeBlockAnalysis& a = row.areas[ac];
      if (a.chosen_mode == kMakeModeKeepFour || a.chosen_mode == BlockKeep) continue;
      MarkHalfResolution(a, row.top + 2 * ac, row.top + row.b8 + 2 * ac);
    }
  });
}
