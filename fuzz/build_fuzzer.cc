// Fuzzes a whole build: the first input byte picks the options, the rest is
// the WAD file.  Output goes to a private directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check_wad.h"
#include "fuzz_host.h"
#include "fuzz_options.h"
#include "output_check.h"
#include "system.h"
#include "vorna.h"
#include "wad_file.h"

namespace {

// Faults of the node lumps that no input can cause: the builder wrote
// numbers that point nowhere, a tree that is not a tree, or a lump that
// does not hold what it says.  Whether a map's subsectors close or its
// sectors add up depends on the map as well, so those are left out; so is
// a classic NODES lump whose first node happens to spell "ZNOD", which a
// reader takes for compressed nodes.
constexpr const char* STRUCTURAL_FAULTS[] = {
    "child names missing",
    "is reached twice",
    "are not reached from the root",
    "section truncated",
    "subsectors hold",
    "starts at seg",
    "has no segs",
    "names missing partner",
    "length",
    "REJECT is",
    "BLOCKMAP list",
};

// The first structural fault the independent checker finds in what the
// build wrote, or "".  Only the node forms this build wrote count: GL
// nodes always, normal nodes when they were rebuilt.
std::string CheckedByTheChecker(const std::string& in_path,
                                const std::vector<uint8_t>& out, bool gwa,
                                bool normal_built) {
  WadFile wad, built;
  std::string error;
  if (!ReadWadBytes(out, "out", &built, &error)) return "unreadable: " + error;
  if (gwa && !ReadWadFile(in_path, &wad, &error)) return "";
  CheckOptions options;
  options.sight_effort = 0;
  CheckResult result = gwa ? CheckWadFiles(wad, &built, options)
                           : CheckWadFiles(built, nullptr, options);
  for (const LevelResult& level : result.levels) {
    for (const std::string& text : level.problems.failures) {
      if (!normal_built && text.rfind("GL ", 0) != 0) continue;
      for (const char* fault : STRUCTURAL_FAULTS) {
        if (text.find(fault) != std::string::npos) {
          return level.name + ": " + text;
        }
      }
    }
  }
  return "";
}

// One build; true when it ended in a fatal error.
bool BuildOnce(uint8_t opts, const std::string& in_path) {
  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  info.quiet = 1;
  info.no_progress = 1;
  fuzzopts::Apply(opts, &info);
  const bool gwa = fuzzopts::WritesGwa(opts);
  std::string out_path = fuzz::WorkDir() + (gwa ? "/out.gwa" : "/out.wad");
  info.input_file = VornaStrDup(in_path.c_str());
  info.output_file = VornaStrDup(out_path.c_str());

  int result = VornaCheckInfo(&info, &comms);
  if (result != RESULT_OK) {
    std::fprintf(stderr, "options 0x%02x rejected: %s\n", opts,
                 comms.message ? comms.message : "(no message)");
    std::abort();
  }
  bool fatal = false;
  try {
    result = VornaBuildNodes(&info, &fuzz::quiet_funcs, &comms);
    if (result < RESULT_OK || result > RESULT_CANCELLED ||
        (result != RESULT_OK && !comms.message)) {
      std::fprintf(stderr, "build returned %d with message %s\n", result,
                   comms.message ? comms.message : "(none)");
      std::abort();
    }
  } catch (const fuzz::FuzzFatal&) {
    fatal = true;  // a clear fatal error is a handled outcome
  }
  if (!fatal && result == RESULT_OK) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(out_path.c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.insert(out.end(), buf, buf + n);
      std::fclose(f);
    }
    std::string why =
        outcheck::CheckOutputWad(out.data(), out.size(), info.force_normal != 0,
                                 true, info.force_hexen != 0);
    if (!why.empty()) {
      std::fprintf(stderr, "bad output (options 0x%02x): %s\n", opts,
                   why.c_str());
      std::abort();
    }
    why = CheckedByTheChecker(in_path, out, gwa, info.force_normal != 0);
    if (!why.empty()) {
      std::fprintf(stderr,
                   "the checker fails the output (options 0x%02x): %s\n", opts,
                   why.c_str());
      std::abort();
    }
  }
  VornaFree(comms.message);
  VornaFree(info.input_file);
  VornaFree(info.output_file);
  fuzz::ClearWorkDir();
  return fatal;
}

}  // namespace

// The library releases a build's state before it reports a fatal error,
// so every input runs under leak detection, the fatal ones too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string in_path = fuzz::WorkDir() + "/in.wad";
  fuzz::WriteInput(in_path, data + 1, size - 1);
  BuildOnce(data[0], in_path);
  return 0;
}
