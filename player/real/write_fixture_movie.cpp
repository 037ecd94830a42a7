// Writes a small movie with sound for the packaging test: vorn_player_fixture <file> [frames]
#include <cstdio>
#include <cstdlib>

#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "vorn/decode/vorn_format.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  testing_support::SyntheticMovieOptions o;
  o.frames = argc > 2 ? uint32_t(std::atoi(argv[2])) : 20;
  o.key_interval = 8;
  o.tracks = {testing_support::SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0}};
  testing_support::WriteFileBytes(argv[1], testing_support::SyntheticMovie(o).build());
  return 0;
}
