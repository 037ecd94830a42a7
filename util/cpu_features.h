// The processor-feature word: bit 0 MMX, 1 3DNow!, 2 SSE, 3 SSE2, 4 AVX2, 5 AVX-512, 31 detected.
//
// Every choice of a fast routine goes through this word (util/routine_list.h), never through
// the compiler's own processor checks: callers switch extensions off with
// VornControlPlatformFeatures, and tests force each routine with the stand-in processor of
// platform/cpuid.h.
#pragma once

#include <cstdint>

#include "vorn_api.h"

constexpr uint32_t kCpuMmx = 0x1;
constexpr uint32_t kCpu3DNow = 0x2;
constexpr uint32_t kCpuSse = 0x4;
constexpr uint32_t kCpuSse2 = 0x8;
// The suite's own bit, for its AVX2 routines: set with SSE2 when the processor has AVX2 and
// the system saves the AVX registers.
constexpr uint32_t kCpuAvx2 = 0x10;
// The suite's own bit for its AVX-512 routines: set with AVX2 when the processor has the
// 512-bit set of the later server and desktop processors (the foundation with byte, word,
// double and quad-word operations, 128- and 256-bit forms and conflict detection, the byte
// permutes and compresses, bit-group and population counts, the dot products of bytes, the
// 52-bit multiply-adds) with BMI1, BMI2 and POPCNT, and the system saves the mask and 512-bit
// registers.
constexpr uint32_t kCpuAvx512 = 0x20;
constexpr uint32_t kCpuDetected = 0x80000000;
// The 64-bit player does not detect: it always works with MMX, SSE and SSE2.
constexpr uint32_t kCpuFeatures64BitPlayer = kCpuDetected | kCpuSse2 | kCpuSse | kCpuMmx;

// Asks the processor for its extensions (bits 0 to 5).
uint32_t DetectCpuFeatures();
// The current word (0 until something has set it up).
uint32_t CpuFeatures();
// The current word, set up by detection first when nothing has set it up yet.
uint32_t CpuFeaturesSetUp();
// Forgets detection, for tests.
void CpuFeaturesResetForTest();
