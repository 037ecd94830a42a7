// The Windows static colours in their fixed palette slots, and which slots of a palette range
// they keep out of the palette reduction.
#pragma once

#include <array>
#include <cstdint>

struct StaticColour {
  uint8_t slot, red, green, blue;
};
// Slots 0-9 and 246-255.
inline constexpr std::array<StaticColour, 20> kWindowsStaticColours = {{
    {0, 0, 0, 0},         {1, 128, 0, 0},       {2, 0, 128, 0},       {3, 128, 128, 0},   {4, 0, 0, 128},
    {5, 128, 0, 128},     {6, 0, 128, 128},     {7, 192, 192, 192},   {8, 192, 220, 192}, {9, 166, 202, 240},
    {246, 255, 251, 240}, {247, 160, 160, 164}, {248, 128, 128, 128}, {249, 255, 0, 0},   {250, 0, 255, 0},
    {251, 255, 255, 0},   {252, 0, 0, 255},     {253, 255, 0, 255},   {254, 0, 255, 255}, {255, 255, 255, 255},
}};
constexpr uint32_t kStaticLowSlots = 10;    // slots 0-9
constexpr uint32_t kStaticHighFirst = 246;  // slots 246-255

// Writes the 20 static colours into their slots of `palette` (256 red, green, blue triples).
void WriteStaticColours(uint8_t* palette);

// The static colour modes of opening a GFile.
enum StaticColourMode : uint32_t {
  kStaticColoursWhereOverlapping = 0,  // (and any value but the two below)
  kStaticColoursAlways = 1,            // also written into every seeded palette
  kStaticColoursNever = 2,
};

// A palette range and the slots at its two ends that hold static colours, which the reduction
// leaves alone: `low` slots from `first` on and `high` slots ending at first + count - 1. The
// new colours go into the colours() slots between them.
struct PaletteSlots {
  uint32_t first = 0, count = 0;
  uint32_t low = 0, high = 0;
  constexpr uint32_t colours() const { return count - low - high; }
  constexpr uint32_t colours_first() const { return first + low; }
};

// The reservations of a range inside the palette (first + count at most 256): none with
// static mode 2; otherwise the part of the range that lies in slots 0-9 and the part in
// slots 246-255. A range lying wholly inside the static slots is wholly reserved, leaving no
// slot for new colours, and the two reservations never overlap. A range that does not fit the
// palette is given no slot at all (count 0).
PaletteSlots ReservePaletteSlots(uint32_t first, uint32_t count, uint32_t static_colour_mode);
