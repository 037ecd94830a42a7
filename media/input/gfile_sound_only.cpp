#include "media/input/gfile_sound_only.h"

#include <algorithm>

uint32_t GFileSoundOnlyFrames(uint64_t total_bytes, uint32_t rate, uint32_t block_bytes) {
  const unsigned __int128 per_second = static_cast<unsigned __int128>(rate) * block_bytes;
  if (per_second == 0) return 1;
  const unsigned __int128 fifteenths = static_cast<unsigned __int128>(total_bytes) * 15 / per_second;
  return uint32_t(std::min<unsigned __int128>(fifteenths + 1, UINT32_MAX));
}

// The sound reader (SFileOpen) is not part of the library yet: no input opens as a sound alone.
bool GFileProbeSoundOnly(const char* /*name*/, char* /*opened*/, size_t /*room*/, uint32_t* /*frames*/) {
  return false;
}
