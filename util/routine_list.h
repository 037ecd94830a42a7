// Lists of routines that do one job, and the choice among them.
//
// Every kind of routine that has faster versions (the inverse transform cores, the row
// kernels of the pixel conversion, and the compressor's kernels as they come) has one list:
// the plain reference first, needing nothing, then the faster routines in order of
// preference, each with its name and the CpuFeatures bits (util/cpu_features.h) it needs.
// Code that runs the routine chooses it from the list with the feature word, never with the
// compiler's own processor checks, so that a test can force every entry on any machine
// through the stand-in processor of platform/cpuid.h, and callers can switch extensions off
// with VornControlPlatformFeatures. Routines for AVX2 live in files named *_avx2.cpp, which
// the build compiles for AVX2; testing/routine_check.h runs every entry of a list against the
// reference, and the benchmark of the kind times every entry.
//
// A new kind, for example a forward transform of the compressor:
//
//   using VornFdctRoutine = void (*)(const uint8_t* pixels, ptrdiff_t pitch, int16_t* out);
//   constexpr VornRoutineEntry<VornFdctRoutine> kFdctRoutines[] = {
//       {"plain", FdctPlain, 0}, {"sse2", FdctSse2, kCpuSse2}, {"avx2", FdctAvx2, kCpuSse2 | kCpuAvx2}};
//   ...
//   VornFdctRoutine fdct = VornChooseRoutine(std::span(kFdctRoutines), CpuFeatures()).routine;
//
// An entry type of its own works as well (the row kernels' tables carry five routines): it
// needs `name` and `needs`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

template <class Routine>
struct VornRoutineEntry {
  const char* name;
  Routine routine;
  uint32_t needs;  // CpuFeatures bits the processor must have
};

// The last entry of `list` whose needs the word `features` meets; the first entry needs
// nothing and is the answer when nothing else fits (also for a word not set up yet).
template <class Entry>
constexpr const Entry& VornChooseRoutine(std::span<const Entry> list, uint32_t features) {
  for (size_t i = list.size(); i-- > 1;)
    if ((list[i].needs & features) == list[i].needs) return list[i];
  return list[0];
}
