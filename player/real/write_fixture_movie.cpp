// The packaging and window sound tests' helper:
//   vorn_player_fixture <file> [frames]          writes a small movie with sound
//   vorn_player_fixture --sound <movie> <raw>    checks that the raw 16-bit sound a device wrote
//                                                is silence, then the movie's first track
//                                                decoded, whole and in order, cut only by
//                                                silence where the device ran dry (it may end
//                                                one 50 ms write early)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"

namespace {

int CheckSound(const char* movie, const char* raw) {
  const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(movie);
  const std::vector<uint8_t> want = testing_support::DecodedTrackStream(bytes, 0);
  const std::vector<uint8_t> got = testing_support::ReadFileBytes(raw);
  if (want.size() < 8192 || bytes.size() < 52) {
    std::fprintf(stderr, "%s has no sound track to compare with\n", movie);
    return 1;
  }
  const uint32_t format = load_le32(bytes.data() + VornTrackFormatTableOffset(load_le32(bytes.data() + 40)));
  const size_t write = size_t(format & kVornTrackRateMask) * ((format & VornTrackStereo) ? 4 : 2) / 20;
  auto start = std::search(got.begin(), got.end(), want.begin(), want.begin() + 4096);
  if (start == got.end()) {
    std::fprintf(stderr, "the track's start is not in the %zu bytes written\n", got.size());
    return 1;
  }
  if (!std::all_of(got.begin(), start, [](uint8_t b) { return b == 0; })) {
    std::fprintf(stderr, "more than silence before the track\n");
    return 1;
  }
  // A device that ran dry while the machine was busy plays silence until the stream comes back:
  // the track must go on where it stopped after each such gap, never with bytes lost or changed.
  size_t same = 0, gaps = 0, silence = 0;
  auto at = start;
  for (;;) {
    auto stop = std::mismatch(want.begin() + ptrdiff_t(same), want.end(), at, got.end());
    same = size_t(stop.first - want.begin());
    at = stop.second;
    if (same == want.size() || at == got.end() || *at != 0) break;
    const size_t probe = std::min<size_t>(4096, want.size() - same);
    auto resumed = std::search(at, got.end(), want.begin() + ptrdiff_t(same), want.begin() + ptrdiff_t(same + probe));
    if (resumed == got.end() || !std::all_of(at, resumed, [](uint8_t b) { return b == 0; })) break;
    ++gaps;
    silence += size_t(resumed - at);
    at = resumed;
  }
  std::printf(
      "%zu bytes written, the track's %zu bytes from byte %zu: %zu of them in order, %zu gaps of silence (%zu bytes)\n",
      got.size(), want.size(), size_t(start - got.begin()), same, gaps, silence);
  return same + write >= want.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--sound") == 0) return CheckSound(argv[2], argv[3]);
  if (argc < 2) return 2;
  testing_support::SyntheticMovieOptions o;
  o.frames = argc > 2 ? uint32_t(std::atoi(argv[2])) : 20;
  o.key_interval = 8;
  // Packets of up to three quarters of a second, as the compressor announces them: the rings
  // then hold more than one driver write.
  o.tracks = {testing_support::SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0, 22050 * 2 * 3 / 4}};
  testing_support::WriteFileBytes(argv[1], testing_support::SyntheticMovie(o).build());
  return 0;
}
