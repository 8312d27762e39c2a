// The host that the fuzz targets hand to the library: it prints nothing, and
// its fatal_error throws FuzzFatal, which the target catches as a handled
// outcome before resetting the library for the next input.
#ifndef VORNA_FUZZ_FUZZ_HOST_H_
#define VORNA_FUZZ_FUZZ_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorna.h"

namespace fuzz {

struct FuzzFatal {};

extern const BuildFuncs quiet_funcs;

// A private directory for this process, made on first use.
const std::string& WorkDir();

// Writes `size` bytes to `path`; aborts when that fails (a broken fuzz
// environment, not a finding).
void WriteInput(const std::string& path, const uint8_t* data, size_t size);

// Removes every file in WorkDir(), so no input sees the output of another.
void ClearWorkDir();

}  // namespace fuzz

#endif  // VORNA_FUZZ_FUZZ_HOST_H_
