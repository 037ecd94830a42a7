// The processor-feature word: bit 0 MMX, 1 3DNow!, 2 SSE, 3 SSE2, 31 detected.
#pragma once

#include <cstdint>

#include "vorn_api.h"

constexpr uint32_t kCpuMmx = 0x1;
constexpr uint32_t kCpu3DNow = 0x2;
constexpr uint32_t kCpuSse = 0x4;
constexpr uint32_t kCpuSse2 = 0x8;
constexpr uint32_t kCpuDetected = 0x80000000;
// The 64-bit player does not detect: it always works with MMX, SSE and SSE2.
constexpr uint32_t kCpuFeatures64BitPlayer = kCpuDetected | kCpuSse2 | kCpuSse | kCpuMmx;

// Asks the processor for its extensions (bits 0 to 3).
uint32_t DetectCpuFeatures();
// The current word (0 until something has set it up).
uint32_t CpuFeatures();
// Forgets detection, for tests.
void CpuFeaturesResetForTest();
