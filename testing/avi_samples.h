// Every sample of an AVI stream, read through the AVI service in the largest pieces it gives.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/avi.h"

namespace testing_support {

std::vector<uint8_t> AviStreamAllSamples(avi::AviStream* stream);

}  // namespace testing_support
