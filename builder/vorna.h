// Public interface of the Vorna node builder library.
//
// A host fills a BuildInfo (copy default_buildinfo first), parses its
// arguments with VornaParseArgs, validates them with VornaCheckInfo and runs
// VornaBuildNodes with its own callback table.  The library prints nothing
// itself: every message, error and progress step goes through BuildFuncs.
// Every entry point returns one of the RESULT_ codes; when the code is not
// RESULT_OK the text for the user is in BuildComms.message (or it is null).
//
// The header is C99 and C++ alike: C types only, C linkage.  A C host links
// the C++ runtime too (pkg-config --libs --static vorna names it).
//
// Several builds may run at once, one per thread, each with its own
// BuildInfo, BuildComms and callbacks; callbacks are made on the thread that
// called VornaBuildNodes.  The library keeps no other process-wide state than
// the table of output files being written, which VornaRemovePartialOutput
// reads, and an exit hook (atexit, registered by the first output) that
// removes those files when the process ends during a build.
#ifndef VORNA_BUILDER_VORNA_H_
#define VORNA_BUILDER_VORNA_H_

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define VORNA_VERSION "2.15-TEST"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the three entry points.
enum {
  RESULT_OK = 0,
  RESULT_UNKNOWN = 1,         // the input holds no level
  RESULT_BAD_ARGS = 2,        // bad or missing arguments
  RESULT_BAD_INFO_FIXED = 3,  // a BuildInfo value was reset to its default
  RESULT_READ_ERROR = 4,      // the input cannot be opened, read or is no WAD
  RESULT_WRITE_ERROR = 5,     // the output cannot be written
  RESULT_CANCELLED = 6        // the host set BuildComms.cancelled
};

// Display kinds for BuildFuncs.display_open.
enum {
  DISPLAY_BUILD = 1,  // node building: bar 1 the level, bar 2 the file
  DISPLAY_FILE = 2    // reading or writing a WAD: bar 1 only
};

// Build parameters.  Strings are owned: allocate them with VornaStrDup and
// release them with VornaFree.  Flags hold 0 or 1.
typedef struct BuildInfo {
  const char* input_file;
  const char* output_file;
  const char** extra_files;  // null-terminated list, or null

  int factor;  // seg split cost factor, 1..32
  int no_reject;
  int no_progress;
  int quiet;
  int mini_warnings;
  int force_hexen;
  int pack_sides;
  int fast;
  int gl_version;  // 1, 2, 3 or 5
  int load_all;
  int no_normal;
  int force_normal;
  int gwa_mode;
  int keep_sect;
  int no_prune;
  int block_limit;  // 1000..64000

  // Outputs of VornaCheckInfo; a host does not set them.
  int missing_output;
  int same_filenames;

  // Extensions, after the original fields so that a host that copies
  // default_buildinfo gets their defaults.
  int threads;              // 0: one per processor core; 1: the caller's alone
  int optimise;             // OPTIMISE_ value
  int full_reject;          // a line-of-sight REJECT instead of the simple one
  const char* report_file;  // JSON build report, "-" for the host's output
  int strict;               // STRICT_ value: which limit failures fail a run
} BuildInfo;

// BuildInfo.optimise: what a longer search makes smaller.
enum {
  OPTIMISE_NONE = 0,
  OPTIMISE_SEGS = 1,  // classic segs, then subsectors
  OPTIMISE_DEPTH = 2  // mean leaf depth, then the deepest leaf
};

// BuildInfo.strict: the limit failures that fail a run (Part of the host's
// exit status; the build and its output are unchanged).
enum {
  STRICT_NONE = 0,
  STRICT_HARD = 1,  // limits no engine gets past
  STRICT_SOFT = 2   // also those of older engines and version 5 switches
};

// The host's callbacks, all made on the thread that called VornaBuildNodes
// (levels built on worker threads are replayed there, in order).  They carry
// no context pointer: a host running builds on several threads tells them
// apart by thread-local storage.
//
// fatal_error gets the text of a fatal or internal failure, after the build
// has released its memory, closed its files and removed its unfinished
// output; it must not return (the process is aborted if it does).  Since
// nothing of the build is left by then, a host may leave it by longjmp (or,
// in C++, by an exception) and go on with other builds.
// ticker is called often during a build; with several threads the caller's
// thread calls it at least every 50 ms while it waits for the workers, so a
// host that sets BuildComms.cancelled from it stops the build promptly.
// display_open returns bool: in C the _Bool of <stdbool.h>, which the
// platform ABIs lay out and pass exactly as C++'s bool; the library does not
// use the result.
typedef struct BuildFuncs {
  void (*fatal_error)(const char* fmt, ...);
  void (*print_msg)(const char* fmt, ...);
  void (*ticker)(void);

  bool (*display_open)(int kind);
  void (*display_set_title)(const char* title);
  void (*display_set_bar)(int bar, int count);
  void (*display_set_bar_limit)(int bar, int limit);
  void (*display_set_bar_text)(int bar, const char* text);
  void (*display_close)(void);
} BuildFuncs;

// The host's record of one build.
typedef struct BuildComms {
  const char* message;  // text of the last failure, owned, or null
  int cancelled;        // set by the host (from a callback) to stop
  int minor_warnings;
  int serious_warnings;
  int build_pos;  // bar 1 within the current level, 0..1000
  int file_pos;   // bar 2, or bar 1 while reading or writing a WAD

  // Extensions, set by VornaBuildNodes.
  int limit_failures;  // LIMITS_ bits of every level of the build
  const char* report;  // the JSON build report when one was asked for, owned
} BuildComms;

// BuildComms.limit_failures.
enum {
  LIMITS_SOFT = 0x1,  // some level overflowed a limit of older engines
  LIMITS_HARD = 0x2,  // some level overflowed a limit no engine gets past
  LIMITS_V5 = 0x4     // some level was switched to GL-Nodes version 5
};

extern const BuildInfo default_buildinfo;
extern const BuildComms default_buildcomms;

// Fills `info` from the arguments (no program name); changes only the fields
// the arguments name.
int VornaParseArgs(BuildInfo* info, BuildComms* comms, const char** argv,
                   int argc);

// Validates `info`, derives the output name and the settings that follow from
// the file names, and repairs the first bad value it finds.
int VornaCheckInfo(BuildInfo* info, BuildComms* comms);

// Runs a whole build: reads the input, builds every level, writes the output.
int VornaBuildNodes(BuildInfo* info, const BuildFuncs* funcs,
                    BuildComms* comms);

// Removes the temporary file of an output being written, if any.  Safe to
// call from a signal handler: a host that ends the process on a signal calls
// it first, so that an interrupted build leaves nothing beside its target.
void VornaRemovePartialOutput(void);

// A new owned copy of `s`, or null when `s` is null.
const char* VornaStrDup(const char* s);
// Frees a string made by VornaStrDup; null is ignored.
void VornaFree(const char* s);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VORNA_BUILDER_VORNA_H_
