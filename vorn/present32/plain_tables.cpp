/*
 * Holds one process-wide table set for the plain converters: the luma and chroma tables are built
 * once, and the layout tables are rebuilt only when the key derived from the stored channel layout
 * changes.
 */
#include "vorn/present32/plain_converters.h"

#include <algorithm>

namespace {
VornPlainTables g_tables{};
}  // namespace

VornPlainTables& VornPlainTablesRef() { return g_tables; }

void VornResetPlainTablesForTest() { g_tables = VornPlainTables{}; }

void VornBuildPlainTables() {
  VornPlainTables& t = g_tables;
  if (!t.base_built) {
    // Scales 16-235 to 0-255 by 76392/65536: y 17 gives 1, y 234 gives 218 × 76392 >> 16 = 254.
    for (int y = 0; y < 256; ++y) t.luma[y] = y < 16 ? 0 : y >= 235 ? 255 : uint8_t(((y - 16) * 76392) >> 16);
    // Arithmetic shift: the floor, also for the negative values.
    for (int c = 0; c < 256; ++c) t.chroma[c] = int8_t(((c - 128) * 26572) >> 16);
    t.base_built = true;
  }
  const VornChannelLayout& l = VornBlitStateRef().layout;
  uint32_t m = std::max({l.red_drop, l.green_drop, l.blue_drop});
  // With RGB565 drops 3, 2, 3 and positions 11, 5, 0, m is 3 and the key shifts are 11, 6, 0.
  VornPlainTables::Key key{
      l.red_position - l.red_drop + m, l.green_position - l.green_drop + m, l.blue_position - l.blue_drop + m, m,
      l.red_position <= l.red_drop && l.green_position <= l.green_drop && l.blue_position <= l.blue_drop};
  // layout_built keeps a zeroed reset key from matching before the first build.
  if (t.layout_built && key == t.key) return;
  for (uint32_t s = 0; s < 256; ++s) {
    // Per-channel byte tables when every position is at most its drop; otherwise one shared table.
    if (key.byte_tables) {
      t.red[s] = uint8_t((s >> l.red_drop) << l.red_position);
      t.green[s] = uint8_t((s >> l.green_drop) << l.green_position);
      t.blue[s] = uint8_t((s >> l.blue_drop) << l.blue_position);
    } else {
      t.shared[s] = s >> m;
    }
  }
  t.key = key;
  t.dither_step = 1u << m;
  t.layout_built = true;
  ++t.layout_builds;
}
