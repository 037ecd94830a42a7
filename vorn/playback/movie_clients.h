// How a movie takes part in the service threads and locks its reader: the priority and
// service callbacks of its read-ahead and sound clients, and the lock hooks the open gives
// its reader (the read-ahead client's mutex).
#pragma once

#include <cstdint>

#include "vorn/playback/movie.h"

// 0 when the reader failed or is suspended; below half full 0xFFFFFFFF - fill percentage
// (served again and again within a pass); else once per pass, the client served longest
// ago first.
uint32_t VornReadAheadPriority(VornServiceClient* client, uint32_t pass);
void VornReadAheadService(VornServiceClient* client, uint32_t pass);
// Once per pass, the client served longest ago first.
uint32_t VornSoundPriority(VornServiceClient* client, uint32_t pass);
void VornSoundService(VornServiceClient* client, uint32_t pass);

void VornReaderLock(VornReaderState* reader);
bool VornReaderTryLock(VornReaderState* reader);
void VornReaderUnlock(VornReaderState* reader);
void VornReaderYield(VornReaderState* reader);
// The four hooks above.
VornReaderHooks VornMovieReaderHooks();
