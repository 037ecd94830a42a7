// The pieces opening, reading and closing a GFile share: the open on an argument set (which
// list entries and palette analysis use too), the release of everything a record holds, and
// the guarded read sites with their warnings.
#pragma once

#include <cstdint>

#include "media/input/crash_guard.h"
#include "media/input/gfile_geometry.h"
#include "media/input/gfile_record.h"
#include "media/input/pixel_fetch.h"

// GFileOpen on an argument set; null with the messages of a failed open.
GFile* GFileOpenWith(const GFileOpenArguments& arguments);

// Closes the reader of the record's kind, its list entry and palette analysis, and frees every
// buffer it holds; the record itself stays (cleared of what was released).
void GFileReleaseAll(GFile* file);

// The read sites whose calls are guarded, each with its warning shown once per process.
enum class GFileReadSite : uint32_t {
  kStill,
  kAvi,
  kQuickTime,
  kDirectShow,
  kGorvelSkip,
  kGorvelFrame,
  kVornSkip,
  kVornFrame,
  kRla,
};
constexpr uint32_t kGFileReadSiteCount = 9;
CrashSite& GFileCrashSite(GFileReadSite site);

// The source and output rates of an open record.
inline GFileRate GFileSourceRate(const GFile& f) { return {f.source_rate_numerator, f.source_rate_denominator}; }
inline GFileRate GFileOutputRate(const GFile& f) { return {f.output_rate_numerator, f.output_rate_denominator}; }

// Where the canvas window falls on a picture of `scaled_width` x `scaled_height`: the effective
// x and y, the visible size, the margins and the offsets, from the requested x and y.
void GFilePlaceWindow(GFile* file, uint32_t scaled_width, uint32_t scaled_height);
