// The bookkeeping of GDI-like objects that every display back end shares: window and memory
// device contexts, DIB sections and the bitmap a memory DC starts with.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/display.h"

namespace plat {

class GdiObjects {
 public:
  struct Dc {
    WindowId window = 0;  // window DCs; 0 with `memory` false: the screen
    bool memory = false;
    BitmapId selected = 0;
  };
  struct Bitmap {
    std::vector<uint8_t> memory;
    int32_t width = 0, height = 0, pitch = 0;
    uint32_t bits = 0;
    bool stock = false;       // a memory DC's first bitmap, which goes with the DC
    void* texture = nullptr;  // a back end's copy of the bitmap, and what owns that copy
    void* texture_owner = nullptr;
  };

  explicit GdiObjects(uint32_t* next_id) : next_id_(next_id) {}

  Dc* FindDc(DcId dc) {
    auto it = dcs_.find(dc);
    return it == dcs_.end() ? nullptr : &it->second;
  }
  Bitmap* FindBitmap(BitmapId bitmap) {
    auto it = bitmaps_.find(bitmap);
    return it == bitmaps_.end() ? nullptr : &it->second;
  }
  // The bitmap selected into a memory DC, or null.
  Bitmap* SelectedInto(DcId dc) {
    Dc* d = FindDc(dc);
    return d == nullptr || !d->memory ? nullptr : FindBitmap(d->selected);
  }
  std::map<BitmapId, Bitmap>& bitmaps() { return bitmaps_; }

  DcId AddWindowDc(WindowId window) {
    DcId id = (*next_id_)++;
    dcs_[id] = Dc{window, false, 0};
    return id;
  }
  bool RemoveWindowDc(DcId dc) {
    Dc* d = FindDc(dc);
    if (d == nullptr || d->memory) return false;
    dcs_.erase(dc);
    return true;
  }
  DcId AddMemoryDc(uint32_t bits) {
    DcId id = (*next_id_)++;
    BitmapId stock = (*next_id_)++;
    Bitmap b;
    b.width = b.height = 1;
    b.bits = bits;
    b.pitch = 4;
    b.memory.assign(4, 0);
    b.stock = true;
    bitmaps_[stock] = std::move(b);
    dcs_[id] = Dc{0, true, stock};
    return id;
  }
  // Deletes a memory DC with its first bitmap if that is still selected. The bitmap the DC
  // held otherwise stays (it is deleted on its own).
  bool DeleteMemoryDc(DcId dc, Bitmap* stock_out = nullptr) {
    Dc* d = FindDc(dc);
    if (d == nullptr || !d->memory) return false;
    auto b = bitmaps_.find(d->selected);
    if (b != bitmaps_.end() && b->second.stock) {
      if (stock_out != nullptr) *stock_out = std::move(b->second);
      bitmaps_.erase(b);
    }
    dcs_.erase(dc);
    return true;
  }
  // A top-down or bottom-up DIB section of 16, 24 or 32 bits; rows padded to 4 bytes.
  BitmapId AddDibSection(DcId dc, const DibSpec& spec, uint8_t** bits) {
    *bits = nullptr;
    if (FindDc(dc) == nullptr || spec.width <= 0 || spec.height == 0) return 0;
    if (spec.bits != 16 && spec.bits != 24 && spec.bits != 32) return 0;
    Bitmap b;
    b.width = spec.width;
    b.height = spec.height < 0 ? -spec.height : spec.height;
    b.bits = spec.bits;
    b.pitch = int32_t((uint32_t(spec.width) * spec.bits / 8 + 3) & ~3u);
    b.memory.assign(size_t(b.pitch) * size_t(b.height), 0);
    BitmapId id = (*next_id_)++;
    *bits = b.memory.data();
    bitmaps_[id] = std::move(b);
    return id;
  }
  BitmapId Select(DcId dc, BitmapId bitmap) {
    Dc* d = FindDc(dc);
    if (d == nullptr || !d->memory || FindBitmap(bitmap) == nullptr) return 0;
    return std::exchange(d->selected, bitmap);
  }
  // A bitmap still selected into a DC, or a DC's first bitmap, cannot be deleted.
  bool DeleteBitmap(BitmapId bitmap, Bitmap* removed = nullptr) {
    Bitmap* b = FindBitmap(bitmap);
    if (b == nullptr || b->stock) return false;
    for (auto& [id, dc] : dcs_)
      if (dc.selected == bitmap) return false;
    if (removed != nullptr) *removed = std::move(*b);
    bitmaps_.erase(bitmap);
    return true;
  }

 private:
  uint32_t* next_id_;
  std::map<DcId, Dc> dcs_;
  std::map<BitmapId, Bitmap> bitmaps_;
};

}  // namespace plat
