// SDL2 audio behind the sound interface: every block device and every secondary ring buffer
// is an SDL audio device of its own, fed from SDL's audio thread. The block queue plays its
// blocks in order and marks each done when the thread has taken its last byte; the ring
// loops over its memory, its write cursor one device period ahead of the play cursor.
#pragma once

#include <memory>

#include "platform/sound.h"

namespace plat {

// Opens the SDL2 audio subsystem; null when there is no audio driver.
std::unique_ptr<SoundHost> OpenSdlSoundHost();

}  // namespace plat
