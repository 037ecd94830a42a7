/*
 * Checks GFileRunProbes by passing a Recorder as both routine and context. Each row sets some
 * probes' answers; the test then compares the full sequence of kinds asked, and the kind returned,
 * against the row. Sequences are compared as space-joined names, so a mismatch prints two readable
 * orders.
 */
#include "media/input/gfile_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using P = GFileProbe;

// Answers every probe as told (refusal by default) and keeps the order they were asked in.
struct Recorder {
  // Kinds absent from the map are refused, so a row lists only the answers that differ from
  // refusal.
  std::map<P, GFileProbeAnswer> answers;
  // Keeps every kind asked, in order, including repeats, so a probe asked twice would show in the
  // comparison.
  std::vector<P> asked;
  static GFileProbeAnswer Routine(GFileProbe p, void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->asked.push_back(p);
    auto it = r->answers.find(p);
    return it == r->answers.end() ? GFileProbeAnswer::kRefused : it->second;
  }
};

const char* Name(P p) {
  // Indexed by the enum value, so the names follow GFileProbe's declaration order with kNone last;
  // reordering the enum means reordering this table.
  static const char* names[] = {"wav",  "flic", "gorvel",    "vorn", "appended",   "rla", "bmp",   "pcx", "tga", "gif",
                                "tiff", "jpeg", "quicktime", "png",  "directshow", "avi", "sound", "raw", "none"};
  return names[uint32_t(p)];
}
std::string Names(const std::vector<P>& v) {
  std::string s;
  // Names are joined with single spaces: {kWav, kFlic} becomes "wav flic".
  for (P p : v) s += std::string(s.empty() ? "" : " ") + Name(p);
  return s;
}

// The kinds every name goes through before its extension chooses.
const std::vector<P> kFirst = {P::kWav, P::kFlic, P::kGorvel, P::kVorn, P::kRla, P::kBmp, P::kPcx, P::kTga, P::kGif};

// Appends `tail` after kFirst. The ".exe" and ".scr" rows spell their order out in full because
// kAppendedMovie falls between kVorn and kRla.
std::vector<P> After(std::vector<P> tail) {
  std::vector<P> v = kFirst;
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// Take "clip.avi" with no answers. The order runs DirectShow, then AVI, then TIFF, because AVI's
// refusal without a QuickTime start goes there; then JPEG, QuickTime, PNG, and last sound and raw.
// The "dir.v1/name" row expects the same order as "clip", so a dot in a directory part is not
// taken as an extension.
TEST(GFileProbeOrder, EachExtensionTakesItsPath) {
  using A = GFileProbeAnswer;
  // Each row holds the input name, keep_alpha, the answers that differ from refusal, the full
  // order expected to be asked, and the kind expected back.
  struct Row {
    const char* name;
    bool keep_alpha;
    std::map<P, A> answers;
    std::vector<P> order;
    P found;
  } rows[] = {
      {"clip.avi",
       false,
       {},
       After({P::kDirectShow, P::kAvi, P::kTiff, P::kJpeg, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"clip.avi", false, {{P::kDirectShow, A::kAccepted}}, After({P::kDirectShow}), P::kDirectShow},
      {"clip.avi", false, {{P::kAvi, A::kAccepted}}, After({P::kDirectShow, P::kAvi}), P::kAvi},
      {"picture.png",
       true,
       {},
       After({P::kQuickTime, P::kPng, P::kDirectShow, P::kAvi, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"picture.PNG",
       false,
       {},
       After({P::kTiff, P::kJpeg, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"movie.mov",
       false,
       {},
       After({P::kQuickTime, P::kDirectShow, P::kAvi, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"movie.qt", false, {{P::kPng, A::kAccepted}}, After({P::kQuickTime, P::kDirectShow, P::kAvi, P::kPng}), P::kPng},
      {"photo.jpg",
       false,
       {},
       After({P::kTiff, P::kJpeg, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"photo.JPEG", false, {{P::kJpeg, A::kAccepted}}, After({P::kTiff, P::kJpeg}), P::kJpeg},
      {"scan.tif", false, {{P::kTiff, A::kAccepted}}, After({P::kTiff}), P::kTiff},
      // A JPEG too large for a still goes on to QuickTime and PNG.
      {"huge.jpg", false, {{P::kPng, A::kAccepted}}, After({P::kTiff, P::kJpeg, P::kQuickTime, P::kPng}), P::kPng},
      // Without an extension and without a ".avi" file, ".mov" and ".png" come next.
      {"clip",
       false,
       {{P::kAvi, A::kMissing}},
       After({P::kDirectShow, P::kAvi, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"clip",
       false,
       {},
       After({P::kDirectShow, P::kAvi, P::kTiff, P::kJpeg, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"clip",
       false,
       {{P::kAvi, A::kMissing}, {P::kQuickTime, A::kMissing}},
       After({P::kDirectShow, P::kAvi, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
      {"clip",
       false,
       {{P::kRawFrames, A::kAccepted}},
       After({P::kDirectShow, P::kAvi, P::kTiff, P::kJpeg, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kRawFrames},
      // A WAV file goes to the sound at once; a sound that does not open leaves raw frames.
      {"tune.wav",
       false,
       {{P::kWav, A::kAccepted}, {P::kSoundOnly, A::kAccepted}},
       {P::kWav, P::kSoundOnly},
       P::kSoundOnly},
      {"tune.wav", false, {{P::kWav, A::kAccepted}}, {P::kWav, P::kSoundOnly, P::kRawFrames}, P::kNone},
      {"anim", false, {{P::kFlic, A::kAccepted}}, {P::kWav, P::kFlic}, P::kFlic},
      // Executables are searched for an appended movie after Vorn.
      {"player.EXE",
       false,
       {{P::kAppendedMovie, A::kAccepted}},
       {P::kWav, P::kFlic, P::kGorvel, P::kVorn, P::kAppendedMovie},
       P::kAppendedMovie},
      {"saver.scr",
       false,
       {{P::kBmp, A::kAccepted}},
       {P::kWav, P::kFlic, P::kGorvel, P::kVorn, P::kAppendedMovie, P::kRla, P::kBmp},
       P::kBmp},
      {"dir.v1/name",
       false,
       {{P::kAvi, A::kMissing}},
       After({P::kDirectShow, P::kAvi, P::kQuickTime, P::kPng, P::kSoundOnly, P::kRawFrames}),
       P::kNone},
  };
  for (const Row& r : rows) {
    // A fresh Recorder for each row, since `asked` keeps growing across calls.
    Recorder rec;
    rec.answers = r.answers;
    const P found = GFileRunProbes(r.name, r.keep_alpha, Recorder::Routine, &rec);
    // Streams the name, and whether alpha was kept, so a failing row can be told apart from the
    // others that share its name.
    EXPECT_EQ(Names(rec.asked), Names(r.order)) << r.name << (r.keep_alpha ? " with alpha" : "");
    EXPECT_EQ(found, r.found) << r.name;
  }
}

}  // namespace
