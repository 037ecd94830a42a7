/*
 * Holds two channel-layout tables indexed by surface type, giving each channel's bit position and
 * drop count for the SIMD and the plain converters, and maps pixel-format descriptions to surface
 * types. VornSurfaceTypeOfFormat tests the FourCC first, then the bit count, then exact channel
 * masks, and returns -1 when nothing matches. VornDibFormatFor picks a surface type from a size
 * class and a probe, and fills in the matching RGB masks.
 */
#include "vorn/present/surface_types.h"

// Fields: alpha, red, green, blue, each position then drop.
const VornChannelLayout kVornSimdLayouts[13] = {
    /*  0 */ {0, 0, 0, 9, 3, 9, 6, 10},
    /*  1 */ {24, 0, 16, 0, 8, 0, 0, 0},
    /*  2 */ {24, 0, 0, 0, 8, 0, 16, 0},
    /*  3 */ {24, 0, 16, 0, 8, 0, 0, 0},
    /*  4 */ {24, 0, 0, 0, 8, 0, 16, 0},
    /*  5 */ {24, 0, 16, 0, 8, 0, 0, 0},
    /*  6 */ {24, 0, 0, 0, 8, 0, 16, 0},
    /*  7 */ {12, 4, 8, 8, 4, 8, 0, 8},
    /*  8 */ {15, 7, 10, 7, 5, 7, 0, 7},
    /*  9 */ {15, 7, 10, 7, 5, 7, 0, 7},
    /* 10 */ {0, 0, 11, 7, 5, 6, 0, 7},
    /* 11 */ {0, 0, 10, 6, 5, 7, 0, 7},
    /* 12 */ {0, 0, 10, 6, 4, 6, 0, 8},
};

// Drop counts are 8 minus the channel's bits here: the plain converters have no fraction bits.
const VornChannelLayout kVornPlainLayouts[13] = {
    /*  0 */ {0, 0, 0, 5, 3, 5, 6, 6},
    /*  1 */ {24, 0, 16, 0, 8, 0, 0, 0},
    /*  2 */ {24, 0, 0, 0, 8, 0, 16, 0},
    /*  3 */ {24, 0, 16, 0, 8, 0, 0, 0},
    /*  4 */ {24, 0, 0, 0, 8, 0, 16, 0},
    /*  5 */ {24, 0, 16, 0, 8, 0, 0, 0},
    /*  6 */ {24, 0, 0, 0, 8, 0, 16, 0},
    /*  7 */ {12, 4, 8, 4, 4, 4, 0, 4},
    /*  8 */ {15, 7, 10, 3, 5, 3, 0, 3},
    /*  9 */ {15, 7, 10, 3, 5, 3, 0, 3},
    /* 10 */ {0, 0, 11, 3, 5, 2, 0, 3},
    /* 11 */ {0, 0, 10, 2, 5, 3, 0, 3},
    /* 12 */ {0, 0, 10, 2, 4, 2, 0, 4},
};

int VornSurfaceTypeOfFormat(const VornPixelFormatDesc* f) {
  // A null description has no type.
  if (!f) return -1;
  // The FourCC decides before anything else, whatever else the format says.
  if (f->fourcc == VornFourCC('U', 'Y', 'V', 'Y')) return FmtUyvy;
  if (f->fourcc == VornFourCC('Y', 'V', '1', '2')) return FmtYv12;
  if (f->fourcc == VornFourCC('Y', 'U', 'Y', '2')) return FmtYuy2;
  // For 8, 24 and 32 bits the bit count decides, with a red mask of 0xFF0000 choosing the
  // unswapped type and any other red mask the swapped one; other bit counts fall through to mask
  // matching.
  switch (f->rgb_bit_count) {
    case 8: return FmtRgb8;
    case 24: return f->red_mask == 0xFF0000 ? FmtRgb24 : FmtRgb24Swapped;
    case 32:
      if (f->alpha_mask) return f->red_mask == 0xFF0000 ? FmtRgba32 : FmtRgba32Swapped;
      return f->red_mask == 0xFF0000 ? FmtRgb32 : FmtRgb32Swapped;
    default: break;
  }
  if (f->red_mask == 0xF800 && f->green_mask == 0x07E0 && f->blue_mask == 0x001F) return FmtRgb565;
  if (f->red_mask == 0x7C00) {
    bool rgb555 = f->green_mask == 0x03E0 && f->blue_mask == 0x001F;
    // With red 0x7C00 and alpha 0x8000 only the exact 555 green and blue masks are accepted; with
    // any other alpha mask those masks give FmtRgb555, and anything else falls to the later
    // checks.
    if (f->alpha_mask == 0x8000) return rgb555 ? int(FmtRgba5551) : -1;
    if (rgb555) return FmtRgb555;
  }
  if (f->red_mask == 0xFC00) {
    if (f->green_mask == 0x03F0 && f->blue_mask == 0x000F) return FmtRgb664;
    if (f->green_mask == 0x03E0 && f->blue_mask == 0x001F) return FmtRgb655;
  }
  if (f->alpha_mask == 0xF000 && f->red_mask == 0x0F00 && f->green_mask == 0x00F0 && f->blue_mask == 0x000F)
    return FmtRgba4444;
  return -1;
}

uint32_t VornDibFormatFor(uint32_t bpp_class, const VornDibProbe& probe, uint32_t masks[3]) {
  // Classes 3 and up always get 8-bit channel masks; class 3 gives FmtRgb24 and any higher class
  // FmtRgb32.
  if (bpp_class >= 3) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
    return bpp_class == 3 ? FmtRgb24 : FmtRgb32;
  }
  // The 565 layout needs a created probe that reports bit fields with a red mask of 0xF800; every
  // other case falls back to 555 masks.
  if (probe.created && probe.bit_fields && probe.red_mask == 0xF800) {
    masks[0] = 0xF800;
    masks[1] = 0x07E0;
    masks[2] = 0x001F;
    return FmtRgb565;
  }
  masks[0] = 0x7C00;
  masks[1] = 0x03E0;
  masks[2] = 0x001F;
  return FmtRgb555;
}
