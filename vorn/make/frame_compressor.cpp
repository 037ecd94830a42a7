#include "vorn/make/frame_compressor.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "util/cpu_features.h"
#include "vorn/make/bandwidth.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/make_session.h"
#include "vorn/make/motion_search.h"
#include "vorn/make/rate_control.h"

namespace {

struct PlaneTexts {
  const char* analyse;
  const char* high;  // null: the 16x16 analysis follows the previous plane's without a status
  const char* encode;
};
constexpr PlaneTexts kTexts[4] = {
    {"Compressing Y plane", "Compressing Y high-plane", "Encoding Y plane"},
    {"Compressing Cr plane", "Compressing Cr high-plane", "Encoding Cr plane"},
    {"Compressing Cb plane", nullptr, "Encoding Cb plane"},
    {"Compressing alpha plane", "Compressing alpha high-plane", "Encoding alpha plane"},
};

// The areas whose keep-four points one offer item offers (the largest claim of the areas' pair
// items analyses twice as many).
constexpr uint32_t kOfferGroup = 16;

}  // namespace

uint32_t MakeColourCountJobs(const MakeSession* s, uint32_t slot, MakeCountJob* jobs) {
  uint32_t planes[4];
  const uint32_t count = s->present_planes(planes);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t p = planes[k];
    jobs[k] = {MakeCountJob::colour_changes,
               s->source[p][slot],
               s->keys[slot] ? nullptr : s->reconstruction[s->toggle][p],
               s->plane_bytes(p),
               {}};
  }
  return count;
}

bool CompressFrame(MakeSession* s, uint32_t slot, uint64_t budget_bytes, MakeFrameResult* result,
                   const MakeCountJob* colour) {
  *result = MakeFrameResult{};
  CpuFeaturesSetUp();
  const bool key = s->keys[slot];
  uint32_t planes[4];
  const uint32_t count = s->present_planes(planes);
  const MakeSpread spread{&s->pool, MakeThreadMaximum()};

  MakePlaneJob jobs[4];
  MakeBlockAnalysis* blocks = s->blocks;
  MakeBlockAnalysis* areas = s->areas;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t p = planes[k];
    uint32_t w = s->plane_width(p), h = s->plane_height(p);
    const uint8_t* reference = s->reconstruction[s->toggle][p];
    jobs[k] = MakePlaneJob{s->source[p][slot], reference, w, h, key, &s->models[p], blocks, areas};
    blocks += MakeBlockCount(w, h);
    areas += MakeAreaCount(w, h);
  }
  MakeCountJob own[4];
  if (!colour) {
    MakeColourCountJobs(s, slot, own);
    CountInRanges(own, count, spread);
    colour = own;
  }
  for (uint32_t k = 0; k < count; ++k) SetColourCost(&s->models[planes[k]], colour[k].counts);

  // One phase analyses the 8x8 blocks of every plane (each after its motion search), one
  // plane after another, its statuses sent in order from the calling thread as it reaches
  // each plane. A second analyses the 16x16 areas on the helpers while the calling thread
  // allocates the bandwidth of the 8x8 blocks, which the areas do not read. Both take their
  // items by range, so that every thread works on the same rows of the planes each frame.
  struct Part {
    uint32_t first;  // the part's first item
    const MakePlaneJob* job;
  };
  Part blocks_of[4], areas_of[4];
  uint32_t block_items = 0, area_items = 0;
  for (uint32_t k = 0; k < count; ++k) {
    blocks_of[k] = {block_items, &jobs[k]};
    block_items += MakeBlockCount(jobs[k].width, jobs[k].height);
    areas_of[k] = {area_items, &jobs[k]};
    area_items += MakeAreaCount(jobs[k].width, jobs[k].height);
  }
  auto part_of = [count](const Part* parts, uint32_t b) -> const Part& {
    uint32_t k = count - 1;
    while (parts[k].first > b) --k;
    return parts[k];
  };
  if (!key && MakeMotionSearchReadsSquares(CpuFeatures())) {
    // The square sums of the references, which the motion search reads, in bands of rows.
    Part squares_of[4];
    uint32_t square_items = 0;
    for (uint32_t k = 0; k < count; ++k) {
      std::vector<uint16_t>& squares = s->motion_squares[planes[k]];
      squares.resize(MakeMotionSquareCount(jobs[k].width, jobs[k].height));
      jobs[k].squares = squares.data();
      squares_of[k] = {square_items, &jobs[k]};
      square_items += MakeMotionSquareBands(jobs[k].height);
    }
    s->pool.run(
        spread.threads, square_items,
        [&](uint32_t i) {
          const Part& part = part_of(squares_of, i);
          MakeFillMotionSquares(*part.job, s->motion_squares[planes[part.job - jobs]].data(), i - part.first);
        },
        nullptr, MakeClaims::by_range);
  }
  uint32_t reported = 0;
  auto report_to = [&](uint32_t item) {
    for (; reported < count && blocks_of[reported].first <= item; ++reported)
      ReportStatus(s, -1, kTexts[planes[reported]].analyse);
  };
  const std::function<void(uint32_t)> caller_next = report_to;
  s->pool.run(
      spread.threads, block_items,
      [&](uint32_t b) {
        const Part& part = part_of(blocks_of, b);
        if (!part.job->key) MakeMotionSearchBlock(*part.job, b - part.first);
        MakeAnalyseBlock(*part.job, b - part.first);
      },
      &caller_next, MakeClaims::by_range);
  report_to(UINT32_MAX);

  // An area is offered its keep-four point once both it and the allocation are done: by the
  // thread that analysed it when the allocation was done by then, else by the item of its group
  // of areas that follows the areas' items and waits for the allocation. Each marks its side and
  // then looks at the other's (in one order of all such accesses), so one of the two sees both;
  // the offer goes to whichever claims it.
  constexpr uint8_t kAnalysed = 1, kOffered = 2;
  std::atomic<uint8_t>* states = s->area_states.get();
  for (uint32_t a = 0; a < area_items; ++a) states[a].store(0, std::memory_order_relaxed);
  std::atomic<uint32_t> allocating{1};  // 0 once the allocation is done
  auto offer = [&](uint32_t a) {
    if (states[a].fetch_or(kOffered) & kOffered) return;
    const Part& part = part_of(areas_of, a);
    MakeOfferKeepFour(s->allocation_work.chosen_points.data() + (part.job->blocks - s->blocks), part.job->areas,
                      part.job->width, a - part.first);
  };
  // An item analyses two areas, together when they are of one plane.
  const uint32_t pair_items = (area_items + 1) / 2;
  const uint32_t offer_items = (area_items + kOfferGroup - 1) / kOfferGroup;
  const std::function<void(uint32_t)> area_item = [&](uint32_t item) {
    if (item < pair_items) {
      const uint32_t a = 2 * item, end = std::min(area_items, a + 2);
      const Part& part = part_of(areas_of, a);
      if (end == a + 2 && &part_of(areas_of, a + 1) == &part) {
        MakeAnalyseAreaPair(*part.job, a - part.first);
      } else {
        for (uint32_t b = a; b < end; ++b) {
          const Part& of_b = part_of(areas_of, b);
          MakeAnalyseArea(*of_b.job, b - of_b.first);
        }
      }
      for (uint32_t b = a; b < end; ++b) {
        states[b].fetch_or(kAnalysed);
        if (allocating.load() == 0) offer(b);
      }
      return;
    }
    MakeWaitFor(allocating);
    const uint32_t first = (item - pair_items) * kOfferGroup;
    for (uint32_t a = first; a < std::min(area_items, first + kOfferGroup); ++a)
      if (states[a].load() & kAnalysed) offer(a);
  };
  s->pool.begin(spread.threads, pair_items + offer_items, area_item, MakeClaims::by_range);
  for (uint32_t k = 0; k < count; ++k)
    if (kTexts[planes[k]].high) ReportStatus(s, -1, kTexts[planes[k]].high);
  ReportStatus(s, -1, "Allocating bandwidth");
  AllocateBandwidth(budget_bytes, s->blocks, uint32_t(blocks - s->blocks), MakeSpread{}, &s->allocation_work);
  allocating.store(0);
  s->pool.finish();

  ReportStatus(s, -1, "Merging multi-resolution planes");
  MakeFrameLayout layout =
      MakeLayoutFor(s->luma_width, s->luma_height, s->chroma_width, s->chroma_height, s->header_flags);
  MergeOfferedAreas(layout, s->blocks, s->areas, budget_bytes, &s->allocation_work, spread);

  // The planes are coded apart (each its own buffers, model and reconstruction), in one phase
  // of three runs of items: the bands of block rows of every plane, each plane's join the item
  // after its bands; then the chunks of block rows of every plane; then every plane's put. A
  // plane's join thus runs while the later planes' bands are gathered, and its chunks are
  // written on all threads. An item that needs others (a join its plane's bands, a chunk its
  // plane's join, a put its plane's chunks) waits for them, all taken before it; the bands wait
  // for nothing, so the phase always moves on.
  const uint32_t next = s->toggle ^ 1u;
  MakePlaneInput inputs[4];
  Part bands_of[4], chunks_of[4];
  uint32_t join_item[4];
  std::atomic<uint32_t> bands_left[4], joins_left[4], chunks_left[4];
  uint32_t coding_items = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t p = planes[k];
    inputs[k] =
        MakePlaneInput{jobs[k].source, jobs[k].reference, s->reconstruction[next][p], jobs[k].width, jobs[k].height,
                       jobs[k].blocks, &s->models[p]};
    PreparePlaneBands(inputs[k], s->plane_work[p]);
    const uint32_t bands = MakePlaneBandCount(jobs[k].height);
    bands_left[k].store(bands, std::memory_order_relaxed);
    joins_left[k].store(1, std::memory_order_relaxed);
    bands_of[k] = {coding_items, &jobs[k]};
    join_item[k] = coding_items + bands;
    coding_items += bands + 1;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t chunks = MakePlaneChunkCount(jobs[k].height);
    chunks_left[k].store(chunks, std::memory_order_relaxed);
    chunks_of[k] = {coding_items, &jobs[k]};
    coding_items += chunks;
  }
  const uint32_t first_put = coding_items;
  coding_items += count;
  MakeEncodeStatus status[4] = {};
  uint32_t encode_reported = 0;
  const std::function<void(uint32_t)> encode_next = [&](uint32_t item) {
    for (; encode_reported < count && join_item[encode_reported] <= item; ++encode_reported)
      ReportStatus(s, -1, kTexts[planes[encode_reported]].encode);
  };
  s->pool.run(
      spread.threads, coding_items,
      [&](uint32_t item) {
        if (item >= first_put) {
          const uint32_t k = item - first_put, p = planes[k];
          MakeWaitFor(chunks_left[k]);
          size_t bytes = 0;
          status[k] = PutGatheredPlane(inputs[k], s->plane_work[p], s->bitstream[p], s->bitstream_bytes[p], &bytes);
          if (status[k] != MakeEncodeStatus::ok) return;
          result->sizes[p] = uint32_t(bytes);
          result->errors[p] = GatheredPlaneError(inputs[k], s->plane_work[p]);
          CorrectColourCost(&s->models[p]);
          return;
        }
        if (item >= chunks_of[0].first) {
          const Part& part = part_of(chunks_of, item);
          const uint32_t k = uint32_t(&part - chunks_of), p = planes[k];
          MakeWaitFor(joins_left[k]);
          WriteGatheredChunk(inputs[k], s->plane_work[p], item - part.first);
          chunks_left[k].fetch_sub(1, std::memory_order_release);
          return;
        }
        const Part& part = part_of(bands_of, item);
        const uint32_t k = uint32_t(&part - bands_of), p = planes[k];
        if (item < join_item[k]) {
          GatherPlaneBand(inputs[k], s->plane_work[p], item - part.first);
          bands_left[k].fetch_sub(1, std::memory_order_release);
          return;
        }
        MakeWaitFor(bands_left[k]);
        JoinGatheredPlane(inputs[k], s->plane_work[p]);
        joins_left[k].store(0, std::memory_order_release);
      },
      &encode_next);
  encode_next(UINT32_MAX);
  for (uint32_t k = 0; k < count; ++k)
    if (status[k] != MakeEncodeStatus::ok) return false;
  s->toggle = next;
  return true;
}
