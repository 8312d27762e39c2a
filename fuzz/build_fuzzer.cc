// Fuzzes a whole build: the first input byte picks the options, the rest is
// the WAD file.  Output goes to a private directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_host.h"
#include "reset.h"
#include "system.h"
#include "vorna.h"

namespace {

constexpr int GL_VERSIONS[4] = {1, 2, 3, 5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  const std::string in_path = fuzz::WorkDir() + "/in.wad";
  fuzz::WriteInput(in_path, data + 1, size - 1);

  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  info.quiet = 1;
  info.no_progress = 1;
  info.gl_version = GL_VERSIONS[opts & 3];
  info.force_normal = (opts >> 2) & 1;
  info.fast = (opts >> 3) & 1;
  info.pack_sides = (opts >> 4) & 1;
  info.no_prune = (opts >> 5) & 1 && !info.pack_sides;
  info.force_hexen = (opts >> 6) & 1;
  // The top bit writes a GWA file beside the input instead of a new WAD.
  const bool gwa = (opts >> 7) & 1;
  if (gwa) info.force_normal = 0;
  std::string out_path = fuzz::WorkDir() + (gwa ? "/out.gwa" : "/out.wad");
  info.input_file = VornaStrDup(in_path.c_str());
  info.output_file = VornaStrDup(out_path.c_str());

  int result = VornaCheckInfo(&info, &comms);
  if (result != RESULT_OK) {
    std::fprintf(stderr, "options 0x%02x rejected: %s\n", opts,
                 comms.message ? comms.message : "(no message)");
    std::abort();
  }
  try {
    result = VornaBuildNodes(&info, &fuzz::quiet_funcs, &comms);
    if (result < RESULT_OK || result > RESULT_CANCELLED ||
        (result != RESULT_OK && !comms.message)) {
      std::fprintf(stderr, "build returned %d with message %s\n", result,
                   comms.message ? comms.message : "(none)");
      std::abort();
    }
  } catch (const fuzz::FuzzFatal&) {
    // A clear fatal error is a handled outcome.
  }
  VornaResetForTests();
  VornaFree(comms.message);
  VornaFree(info.input_file);
  VornaFree(info.output_file);
  fuzz::ClearWorkDir();
  return 0;
}
