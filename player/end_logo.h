// The end logo: a one-frame 224 x 252 Vorn movie drawn and compressed at build time
// (tools/make_end_logo.cpp) and carried in the program. The player ends without a logo when
// the movie does not open.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kVornEndLogo[];
extern const size_t kVornEndLogoBytes;
