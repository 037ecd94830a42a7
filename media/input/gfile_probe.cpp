/*
 * Picks the input kind for a GFile by asking a caller-supplied routine about one kind at a time,
 * in a fixed order, until one accepts. GFileRunProbes first asks about the kinds that need no
 * choice by extension, then hands the rest to ExtensionPath. In ExtensionPath, Start picks the
 * first kind from the extension, and AfterRefusal picks the next one from the kind refused and
 * whether its file was missing. ExtensionPath's marks and its ran_ table live for one run only, so
 * each GFileRunProbes call starts afresh.
 */
#include "media/input/gfile_probe.h"

#include <initializer_list>

#include "qelutil.h"
#include "util/text_routines.h"

namespace {

// A null extension, for a name without one, matches nothing; case is ignored, so ".PNG" counts as
// ".png".
bool ExtensionIs(const char* extension, const char* wanted) {
  return extension && text::CompareNoCase(extension, wanted) == 0;
}

// The path through the kinds the extension chooses among. Two marks steer it: QuickTime tried
// (it was chosen for its own extension) and PNG tried; each kind runs at most once, and a path
// that would run one again goes on with the sound alone.
class ExtensionPath {
 public:
  ExtensionPath(const char* name, bool keep_alpha, GFileProbeRoutine routine, void* context)
      : name_(name), keep_alpha_(keep_alpha), routine_(routine), context_(context) {}

  // The kind accepted, or kNone when the path ends without one.
  GFileProbe Run() {
    GFileProbe next = Start();
    for (;;) {
      if (next == GFileProbe::kNone) return next;
      // A kind already asked ends the path. For example, ".png" with keep_alpha asks QuickTime,
      // PNG, DirectShow and AVI; AVI's refusal then points back to PNG, and the path stops here.
      if (ran_[uint32_t(next)]) return GFileProbe::kNone;
      ran_[uint32_t(next)] = true;
      const GFileProbeAnswer answer = routine_(next, context_);
      if (answer == GFileProbeAnswer::kAccepted) return next;
      next = AfterRefusal(next, answer == GFileProbeAnswer::kMissing);
    }
  }

 private:
  // Start is called again after some refusals, so the marks decide what comes next: ".mov" first
  // gives QuickTime, and a second call, with quicktime_tried_ set, falls through to DirectShow.
  GFileProbe Start() {
    const char* e = HasExtension(name_);
    const bool png = ExtensionIs(e, ".png");
    if (ExtensionIs(e, ".jpg") || ExtensionIs(e, ".jpeg") || ExtensionIs(e, ".tif") || (png && !keep_alpha_))
      return GFileProbe::kTiff;
    if ((ExtensionIs(e, ".qt") || ExtensionIs(e, ".mov")) && !quicktime_tried_) {
      quicktime_tried_ = true;
      return GFileProbe::kQuickTime;
    }
    if (png && !png_tried_) {
      if (keep_alpha_ && !quicktime_tried_) {
        quicktime_tried_ = true;
        return GFileProbe::kQuickTime;
      }
      png_tried_ = true;
      return GFileProbe::kPng;
    }
    return GFileProbe::kDirectShow;
  }

  GFileProbe AfterRefusal(GFileProbe refused, bool missing) {
    switch (refused) {
      case GFileProbe::kTiff: return GFileProbe::kJpeg;
      case GFileProbe::kJpeg: return GFileProbe::kQuickTime;
      // Only a QuickTime that Start chose, with quicktime_tried_ set and not missing, goes back to
      // Start. One reached from JPEG or AVI, or one whose file was missing, goes on to PNG.
      case GFileProbe::kQuickTime: return quicktime_tried_ && !missing ? Start() : GFileProbe::kPng;
      // A PNG reached after QuickTime (png_tried_ unset) ends the path; a PNG that Start chose
      // returns to Start, which then gives DirectShow.
      case GFileProbe::kPng: return png_tried_ ? Start() : GFileProbe::kNone;
      case GFileProbe::kDirectShow: return GFileProbe::kAvi;
      // A missing ".avi" jumps to QuickTime, skipping TIFF and JPEG; otherwise a path that began
      // with QuickTime goes to PNG, and any other path goes to TIFF.
      case GFileProbe::kAvi:
        if (missing) return GFileProbe::kQuickTime;
        return quicktime_tried_ ? GFileProbe::kPng : GFileProbe::kTiff;
      default: return GFileProbe::kNone;
    }
  }

  const char* name_;
  bool keep_alpha_;
  GFileProbeRoutine routine_;
  void* context_;
  bool quicktime_tried_ = false, png_tried_ = false;
  // Indexed by the kind's value. kNone equals kGFileProbeCount and is out of range, which is why
  // Run returns on kNone before indexing.
  bool ran_[kGFileProbeCount] = {};
};

}  // namespace

GFileProbe GFileRunProbes(const char* name, bool keep_alpha, GFileProbeRoutine routine, void* context) {
  const auto accepts = [&](GFileProbe p) { return routine(p, context) == GFileProbeAnswer::kAccepted; };
  const auto sound_or_raw = [&] {
    if (accepts(GFileProbe::kSoundOnly)) return GFileProbe::kSoundOnly;
    return accepts(GFileProbe::kRawFrames) ? GFileProbe::kRawFrames : GFileProbe::kNone;
  };
  // A WAV the WAV probe accepts ends the search here: only the sound and raw-frames probes follow,
  // and kNone comes back if both refuse.
  if (accepts(GFileProbe::kWav)) return sound_or_raw();
  for (GFileProbe p : {GFileProbe::kFlic, GFileProbe::kGorvel, GFileProbe::kVorn}) {
    if (accepts(p)) return p;
  }
  const char* e = HasExtension(name);
  // The appended-movie probe is asked only for these two extensions; every other name skips it.
  if ((ExtensionIs(e, ".exe") || ExtensionIs(e, ".scr")) && accepts(GFileProbe::kAppendedMovie))
    return GFileProbe::kAppendedMovie;
  for (GFileProbe p : {GFileProbe::kRla, GFileProbe::kBmp, GFileProbe::kPcx, GFileProbe::kTga, GFileProbe::kGif}) {
    if (accepts(p)) return p;
  }
  // Reached only after every kind above has refused.
  const GFileProbe found = ExtensionPath(name, keep_alpha, routine, context).Run();
  if (found != GFileProbe::kNone) return found;
  return sound_or_raw();
}
