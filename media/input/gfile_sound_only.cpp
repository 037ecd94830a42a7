/*
 * Counts the frames of a sound-only input and probes a name as one: the sound is opened through
 * RunGuarded, its opened name copied out, its frames counted from size, rate and block size, and
 * it is closed again, also guarded.
 */
#include "media/input/gfile_sound_only.h"

#include <algorithm>

#include "qelutil.h"
#include "util/crash_guard.h"
#include "util/text_routines.h"

uint32_t GFileSoundOnlyFrames(uint64_t total_bytes, uint32_t rate, uint32_t block_bytes) {
  const unsigned __int128 per_second = static_cast<unsigned __int128>(rate) * block_bytes;
  if (per_second == 0) return 1;
  // Computed in 128 bits so total_bytes * 15 cannot overflow: 441000 bytes at 22050 Hz in 4-byte
  // blocks give 441000 * 15 / 88200 = 75, returned as 76.
  const unsigned __int128 fifteenths = static_cast<unsigned __int128>(total_bytes) * 15 / per_second;
  return uint32_t(std::min<unsigned __int128>(fifteenths + 1, UINT32_MAX));
}

bool GFileProbeSoundOnly(const char* name, char* opened, size_t room, uint32_t* frames) {
  SFile* sound = RunGuarded<SFile*>(nullptr, [&] { return SFileOpen(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr); });
  if (!sound) return false;
  text::CopyBounded(opened, room, sound->name);
  *frames = GFileSoundOnlyFrames(sound->total_bytes, sound->source_rate, sound->source_block_size);
  RunGuarded([&] { SFileClose(sound); });
  return true;
}
