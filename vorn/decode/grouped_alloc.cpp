#include "vorn/decode/grouped_alloc.h"

#include <cstring>

#include "util/aligned_alloc.h"
#include "util/checked_size.h"

namespace {

constexpr uint32_t kStaticEntries = 32;

// Registration and allocation of one object happen on one thread; each thread keeps its
// own queue, so two threads building objects at once cannot mix their parts.
struct GroupedAllocState {
  void** static_destinations[kStaticEntries];
  uint64_t static_sizes[kStaticEntries];
  void*** destinations = static_destinations;
  uint64_t* sizes = static_sizes;
  uint32_t capacity = kStaticEntries;
  uint32_t count = 0;
  uint64_t queued = 0;
  // A registration could not be kept (no memory for the lists, or sizes past what a block
  // can hold): the next allocation fails.
  bool failed = false;

  // A thread that grew its lists gives them back when it ends.
  ~GroupedAllocState() {
    if (destinations != static_destinations) AlignedFree(destinations);
  }

  void forget() {
    count = 0;
    queued = 0;
    failed = false;
  }
};

thread_local GroupedAllocState g_state;

bool grow(GroupedAllocState& s) {
  uint64_t entries = uint64_t(s.capacity) * 2;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(entries * (sizeof(void**) + sizeof(uint64_t))));
  if (!block) return false;
  auto* destinations = reinterpret_cast<void***>(block);
  auto* sizes = reinterpret_cast<uint64_t*>(block + entries * sizeof(void**));
  std::memcpy(destinations, s.destinations, s.count * sizeof(void**));
  std::memcpy(sizes, s.sizes, s.count * sizeof(uint64_t));
  if (s.destinations != s.static_destinations) AlignedFree(s.destinations);
  s.destinations = destinations;
  s.sizes = sizes;
  s.capacity = uint32_t(entries);
  return true;
}

}  // namespace

void VornGroupedAllocAdd(void** destination, uint64_t size) {
  GroupedAllocState& s = g_state;
  if (s.failed) return;
  if (s.count == s.capacity && !grow(s)) {
    s.failed = true;
    return;
  }
  uint64_t slot;
  if (size > kMaxBlockBytes || !checked_round_up(size, 32, &slot)) {
    s.failed = true;
    return;
  }
  // Cache-colour stagger: the next part's start, counted in 32-byte lines, becomes
  // 2 * (this part's start) + 1 modulo 32.
  uint32_t k = (uint32_t(s.queued / 32) - uint32_t(slot / 32) + 1) % 32;
  slot += 32 * uint64_t(k);
  if (s.queued + slot > kMaxBlockBytes) {
    s.failed = true;
    return;
  }
  s.destinations[s.count] = destination;
  s.sizes[s.count] = slot;
  s.queued += slot;
  ++s.count;
}

void* VornGroupedAlloc(uint64_t size) {
  GroupedAllocState& s = g_state;
  uint64_t head = 0;
  bool ok = !s.failed && size <= kMaxBlockBytes && checked_round_up(size, 32, &head);
  uint64_t total = head + s.queued;
  uint8_t* block = nullptr;
  if (ok && total != 0 && total <= kMaxBlockBytes) block = static_cast<uint8_t*>(AlignedAlloc(total));
  if (block) {
    uint8_t* part = block + head;
    for (uint32_t i = 0; i < s.count; ++i) {
      *s.destinations[i] = part;
      part += s.sizes[i];
    }
  }
  s.forget();
  return block;
}

VornGroupedAllocQueue VornGroupedAllocPending() { return {g_state.count, g_state.queued, g_state.capacity}; }
