#include "vorn/make/bandwidth.h"

#include <queue>
#include <vector>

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

}  // namespace

void AllocateBandwidth(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count) {
  int64_t budget = budget_bytes >= (uint64_t(1) << 31) / 2048 ? 0x7fffffff : int64_t(budget_bytes * 2048);
  std::vector<Upgrade> storage;
  storage.reserve(count);
  std::priority_queue<Upgrade> queue(std::less<Upgrade>(), std::move(storage));
  uint64_t sequence = 0;
  auto offer = [&](uint32_t b) {
    MakeBlockAnalysis& r = records[b];
    unsigned i = r.chosen_index;
    if (i + 1u >= r.point_count) return;
    r.rate_step = r.rate[i + 1] - r.rate[i];
    double drop = double(r.error[i] - r.error[i + 1]);
    queue.push({drop / double(r.rate_step), sequence++, b});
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
  for (uint32_t b = 0; b < count; ++b) {
    MakeBlockAnalysis& r = records[b];
    if (r.point_count == 0) continue;
    unsigned i = r.chosen_index;
    r.chosen_mode = r.mode[i];
    r.chosen_parameter = r.parameter[i];
    r.chosen_rate = r.rate[i];
    r.chosen_error = r.error[i];
  }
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

void MergeResolutions(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas,
                      uint64_t budget_bytes) {
  uint64_t uncovered = 0;
  uint32_t area_total = 0;
  MakeBlockAnalysis* plane_blocks = blocks;
  MakeBlockAnalysis* plane_areas = areas;
  for (uint32_t p = 0; p < layout.planes; ++p) {
    uint32_t b8 = layout.width[p] / 8, r8 = layout.height[p] / 8, b16 = b8 / 2, r16 = r8 / 2;
    for (uint32_t ar = 0; ar < r16; ++ar)
      for (uint32_t ac = 0; ac < b16; ++ac) {
        MakeBlockAnalysis& a = plane_areas[ar * b16 + ac];
        const MakeBlockAnalysis* top = plane_blocks + 2 * ar * b8 + 2 * ac;
        const MakeBlockAnalysis* bottom = top + b8;
        MakeCandidate list[kMakeHullPoints];
        unsigned n = a.point_count;
        for (unsigned i = 0; i < n; ++i) list[i] = {a.rate[i], a.error[i], a.parameter[i], a.mode[i]};
        list[n++] = {top[0].chosen_rate + top[1].chosen_rate + bottom[0].chosen_rate + bottom[1].chosen_rate,
                     top[0].chosen_error + top[1].chosen_error + bottom[0].chosen_error + bottom[1].chosen_error, 0,
                     kMakeModeKeepFour};
        n = LowerHull(list, n);
        a.point_count = uint8_t(n);
        for (unsigned i = 0; i < n; ++i) {
          a.rate[i] = list[i].rate;
          a.error[i] = list[i].error;
          a.parameter[i] = list[i].parameter;
          a.mode[i] = list[i].mode;
        }
      }
    for (uint32_t r = 0; r < r8; ++r)
      for (uint32_t c = 0; c < b8; ++c)
        if (r >= 2 * r16 || c >= 2 * b16) uncovered += plane_blocks[r * b8 + c].chosen_rate;
    plane_blocks += b8 * r8;
    plane_areas += b16 * r16;
    area_total += b16 * r16;
  }

  uint64_t spent = uncovered / 2048;
  AllocateBandwidth(spent < budget_bytes ? budget_bytes - spent : 0, areas, area_total);

  plane_blocks = blocks;
  plane_areas = areas;
  for (uint32_t p = 0; p < layout.planes; ++p) {
    uint32_t b8 = layout.width[p] / 8, r8 = layout.height[p] / 8, b16 = b8 / 2, r16 = r8 / 2;
    for (uint32_t ar = 0; ar < r16; ++ar)
      for (uint32_t ac = 0; ac < b16; ++ac) {
        const MakeBlockAnalysis& a = plane_areas[ar * b16 + ac];
        if (a.chosen_mode == kMakeModeKeepFour || a.chosen_mode == BlockKeep) continue;
        MakeBlockAnalysis* top = plane_blocks + 2 * ar * b8 + 2 * ac;
        MakeBlockAnalysis* bottom = top + b8;
        top[0].chosen_mode = BlockHalfRes;
        top[0].chosen_parameter = a.chosen_parameter;
        top[0].chosen_rate = a.chosen_rate;
        top[0].chosen_error = a.chosen_error;
        top[1].chosen_mode = a.chosen_mode;
        bottom[0].chosen_mode = BlockHalfRes;
        bottom[0].chosen_rate = 0;
        bottom[1].chosen_mode = BlockHalfRes;
      }
    plane_blocks += b8 * r8;
    plane_areas += b16 * r16;
  }
}
