// The records the compressor's parts share: the caller's track description and callbacks,
// the per-track record, the per-plane rate model and the per-block analysis record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vornmake.h"

struct VornAudioEncoder;

// The caller's interface (MakeTrackDesc, MakeReadCallback, MakeCallback) is the public header's.
constexpr uint32_t kMakeStatus = VORN_MAKE_STATUS;
constexpr uint32_t kMakeError = VORN_MAKE_ERROR;

// One audio track of a session. The byte counters are 64-bit so that long movies never wrap them.
struct MakeAudioTrack {
  uint32_t id;
  uint32_t sample_rate;
  uint32_t bits;
  uint32_t channels;      // 1 or 2
  uint64_t source_total;  // bytes received so far, from 45 (half of them for an 8-bit track)
  uint64_t coded_total;   // coded bytes written so far, from 10
  uint32_t format;        // the track's format word
  uint32_t largest_decoded;
  uint32_t preload_bytes;
  uint32_t bytes_per_second;
  uint64_t bytes_expected;   // still to come
  uint64_t bytes_delivered;  // consumed by the encoder so far
  uint32_t level;
  VornAudioEncoder* encoder;
  uint64_t leading_silence;
  void* user_data;
  void* saved_user_data;
  MakeReadCallback read;
  MakeReadCallback saved_read;
};

// --- Rate model ------------------------------------------------------------------------------
// Slots of a plane's rate model: average coded bits per symbol of a stream in 1/256 bit
// (slot 2: the estimated cost of one colour value).
enum MakeRateSlot : uint32_t {
  SlotBlockTypes = 0,
  SlotSubBlockTypes = 1,
  SlotColourCost = 2,
  SlotPatterns = 3,
  SlotMotionOffsets = 4,
  SlotIntraDc = 5,
  SlotInterDc = 6,
  SlotRuns = 7,
};

// Bounds and the four newest measurements of a slot (newest first).
struct MakeRateHistory {
  uint32_t minimum, maximum;
  uint32_t actual_bits[4];
  uint32_t symbol_count[4];
};
struct MakeColourCost {
  uint32_t minimum, maximum;
  uint32_t correction, adjustment, measured_count;
};
struct MakeRateModel {
  uint32_t value[8];
  MakeRateHistory block_types, sub_block_types;
  MakeColourCost colour;
  MakeRateHistory patterns, motion_offsets, intra_dc, inter_dc, runs;

  // The history of a slot other than the colour cost.
  MakeRateHistory& history(MakeRateSlot slot);
};
static_assert(sizeof(MakeRateModel) == 83 * 4);

enum MakePlane : uint32_t { MakePlaneLuma = 0, MakePlaneCr = 1, MakePlaneCb = 2, MakePlaneAlpha = 3 };
// The starting model of a plane; the current values stay 0 until the first update.
MakeRateModel MakeDefaultRateModel(MakePlane plane);
// Recomputes the current values of every slot but the colour cost from the histories and
// moves the histories on by one (the newest entry stays until the encoder overwrites it).
void UpdateRateModel(MakeRateModel& model);

// The bytes an ideal entropy code would take for values with these 256 counts.
uint32_t HistogramBits(const uint32_t counts[256], uint64_t total);

// --- Block analysis --------------------------------------------------------------------------
constexpr unsigned kMakeHullPoints = 32;
// The merge choice of a 16x16 area: keep its four 8x8 blocks as allocated.
constexpr uint8_t kMakeModeKeepFour = 15;

// One 8x8 block or 16x16 area: its hull of coding choices, lowest rate first (rates in
// 1/256 bit, errors as sums of squared pixel differences), and the point allocation chose.
struct MakeBlockAnalysis {
  uint32_t rate_step;  // to the next hull point, while allocating
  uint8_t chosen_index;
  uint8_t point_count;
  int8_t motion_x, motion_y;
  uint8_t mode[kMakeHullPoints];  // VornBlockType values, or kMakeModeKeepFour
  uint16_t parameter[kMakeHullPoints];
  uint32_t rate[kMakeHullPoints];
  uint32_t error[kMakeHullPoints];
  uint32_t chosen_parameter, chosen_rate, chosen_error, chosen_mode;
};
