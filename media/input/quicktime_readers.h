// The QuickTime readers (QTFileOpen and QTSFileOpen with their families, declared in
// qelutil.h) read movies through the movie service of platform/media/quicktime.h. Their
// records begin with the fields declared there, which front ends and the picture and sound
// input read directly; the reader's own state follows.
#pragma once

#include <cstddef>

#include "qelutil.h"

static_assert(offsetof(QTFile, width) == 0 && offsetof(QTFile, height) == 4 && offsetof(QTFile, pitch) == 8 &&
              offsetof(QTFile, bits) == 12 && offsetof(QTFile, frame_count) == 16 &&
              offsetof(QTFile, rate_numerator) == 20 && offsetof(QTFile, rate_denominator) == 24 &&
              offsetof(QTFile, source_frame_bytes) == 28 && offsetof(QTFile, has_sound) == 32 &&
              offsetof(QTFile, has_alpha) == 36 && offsetof(QTFile, pixels) == 40);
static_assert(offsetof(QTSFile, rate) == 0 && offsetof(QTSFile, bits) == 4 && offsetof(QTSFile, channels) == 8 &&
              offsetof(QTSFile, total_bytes) == 12 && offsetof(QTSFile, rate_numerator) == 16 &&
              offsetof(QTSFile, rate_denominator) == 20 && offsetof(QTSFile, block_size) == 24);
