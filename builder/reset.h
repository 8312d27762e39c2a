// Test and fuzzing support: brings the library back to its idle state after
// a build that ended in the host's fatal_error.  A fatal error does not
// unwind the library's own state, so a host that survives one (a test host
// that throws, a fuzzer) must call this before the next build.
#ifndef VORNA_BUILDER_RESET_H_
#define VORNA_BUILDER_RESET_H_

// Frees the current level, the seg and cut pools, the WAD directory and
// both files, and clears the current host records.  Safe to call when no
// build ran.
void VornaResetForTests();

#endif  // VORNA_BUILDER_RESET_H_
