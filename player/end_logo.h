// The end logo: a one-frame 224 x 252 Vorn movie made at build time and carried in the program
// (no bytes when the build had no compressor to make it).
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kVornEndLogo[];
extern const size_t kVornEndLogoBytes;
