#include "media/input/gfile_palette_step.h"

#include <cstring>

#include "media/input/gfile_record.h"
#include "util/status_report.h"

namespace {

// An 8-bit source's own palette serves when this many frames or more are analysed at a time.
constexpr uint32_t kDirectPaletteFrames = 32000;

bool PaletteSource(uint32_t bits) { return bits <= 8; }

// The palette analysis: keeps the countdown of frames until the next analysis, seeds the output
// palette, opens the analysis GFile on the input (or the palette file), and builds the reduced
// palette of the coming frames with GFileBestPalette. Not part of the library yet: until it is,
// the output palette stays as it stands.
bool AnalysePalette(GFile* /*file*/, const GFileFilters& /*filters*/, bool* palette_changed) {
  *palette_changed = false;
  return true;
}

}  // namespace

const uint8_t kStaticColours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

void WriteStaticColours(uint8_t* palette) {
  std::memcpy(palette, kStaticColours, 30);
  std::memcpy(palette + 246 * 3, kStaticColours[10], 30);
}

PaletteRange GFilePaletteRange(const GFile& file) {
  return ClampPaletteRange({file.palette_first, file.palette_count});
}

GFilePaletteStep GFileOutputPaletteStep(GFile* file, const GFileFilters& filters, bool source_palette_changed) {
  GFilePaletteStep step{true, false};
  const uint32_t bits = file->current_bits_per_pixel;
  uint8_t before[sizeof file->output_palette];
  std::memcpy(before, file->output_palette, sizeof before);
  bool changed = source_palette_changed;
  if (!file->palette_file_name[0] && file->palette_mode == 0 && PaletteSource(bits) &&
      file->frames_to_analyse >= kDirectPaletteFrames) {
    std::memcpy(file->output_palette, file->source_palette, sizeof file->output_palette);
    step.indices_unchanged =
        file->static_colour_mode != 1 && file->palette_first == 0 && file->palette_count == kGFilePaletteEntries;
  } else if (!AnalysePalette(file, filters, &changed)) {
    step.ok = false;
    return step;
  }
  if (PaletteSource(bits) && file->static_colour_mode == 1) WriteStaticColours(file->output_palette);
  if (std::memcmp(before, file->output_palette, sizeof before) != 0) changed = true;
  // The first frame of a run always brings its palette.
  file->palette_changed = changed || file->output_frames_delivered == 1 ? 1 : 0;
  if (step.indices_unchanged) return step;
  ColourMatchTables tables{file->colour_remap_table, file->colour_cache};
  const bool prepared = ColourMatchPrepare(tables, bits, changed, file->source_palette, file->output_palette,
                                           GFilePaletteRange(*file));
  file->colour_remap_table = tables.remap;
  file->colour_cache = tables.cache;
  if (!prepared) {
    StatusReport(file->status_callback, StatusError, "Out of memory");
    step.ok = false;
  }
  return step;
}
