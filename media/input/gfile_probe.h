// The order in which opening a GFile tries the input kinds. The movie and picture readers
// without a choice of extension come first; then the extension picks a path through the still
// images that need a library, QuickTime, DirectShow and AVI, each tried at most once; then a
// sound alone and raw frames. A probe that appends its default extension does so only to a
// name without one.
#pragma once

#include <cstdint>

enum class GFileProbe : uint8_t {
  kWav,
  kFlic,
  kGorvel,
  kVorn,
  kAppendedMovie,  // ".exe" and ".scr" only
  kRla,
  kBmp,
  kPcx,
  kTga,
  kGif,
  kTiff,
  kJpeg,
  kQuickTime,
  kPng,
  kDirectShow,
  kAvi,
  kSoundOnly,
  kRawFrames,
  kNone,  // no probe accepted the input
};
constexpr uint32_t kGFileProbeCount = uint32_t(GFileProbe::kNone);

enum class GFileProbeAnswer : uint8_t {
  kRefused,
  kAccepted,
  // The AVI and QuickTime probes: the name with their default extension is no file; the
  // order then skips the kinds that would try the same missing name's other spellings.
  kMissing,
};

// Tries one kind on the input; `context` is the caller's.
using GFileProbeRoutine = GFileProbeAnswer (*)(GFileProbe probe, void* context);

// Runs the probes for `name` in their order until one accepts, and returns it. A WAV file is
// taken by the sound-only probe at once. `keep_alpha` (GFileKeepAlpha) lets QuickTime try a
// ".png" before the still-image reader.
GFileProbe GFileRunProbes(const char* name, bool keep_alpha, GFileProbeRoutine routine, void* context);
