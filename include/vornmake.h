/* The Vorn compressor library. */
#ifndef VORNMAKE_H
#define VORNMAKE_H

#include <stdint.h>

#include "vorn_api.h"

#endif
