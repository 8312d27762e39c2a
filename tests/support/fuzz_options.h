// The option byte of the build fuzzer's inputs, shared by the fuzz target
// and the test that replays its kept findings: bits 0-1 the GL-Nodes
// version (1, 2, 3, 5), bit 2 -normal, bit 3 -fast, bit 4 -packsides, bit 5
// -noprune (not with -packsides), bit 6 -hexen, bit 7 a GWA output (which
// takes -normal away).
#ifndef VORNA_TESTS_SUPPORT_FUZZ_OPTIONS_H_
#define VORNA_TESTS_SUPPORT_FUZZ_OPTIONS_H_

#include <cstdint>

#include "vorna.h"

namespace fuzzopts {

inline bool WritesGwa(uint8_t opts) { return (opts >> 7) & 1; }

inline void Apply(uint8_t opts, BuildInfo* info) {
  static const int kVersions[4] = {1, 2, 3, 5};
  info->gl_version = kVersions[opts & 3];
  info->force_normal = (opts >> 2) & 1;
  info->fast = (opts >> 3) & 1;
  info->pack_sides = (opts >> 4) & 1;
  info->no_prune = ((opts >> 5) & 1) && !info->pack_sides;
  info->force_hexen = (opts >> 6) & 1;
  if (WritesGwa(opts)) info->force_normal = 0;
}

}  // namespace fuzzopts

#endif  // VORNA_TESTS_SUPPORT_FUZZ_OPTIONS_H_
