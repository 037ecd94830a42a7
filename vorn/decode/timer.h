// The millisecond clock of the suite: the high-resolution counter, rebased onto the tick
// count when the two drift apart by more than 200 ms, never stepping back.
#pragma once

#include <cstdint>

#include "vorn_api.h"

// Forgets the clock's state, so that the next read is a first call again (tests only).
void VornTimerResetForTest();
