// Fuzzes WAD reading and directory grouping: the input is a WAD file, read
// once as a normal build reads it and once with every lump loaded and the
// GWA flags, then walked level by level.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes.h"
#include "fuzz_host.h"
#include "system.h"
#include "util.h"
#include "vorna.h"
#include "wad.h"
#include "wad_read.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void WalkLevels(Host& host, Wad& wad) {
  int levels = CountLevels(wad);
  int seen = 0;
  while (FindNextLevel(wad)) {
    seen++;
    const char* name = GetLevelName(wad);
    if (!name || std::strlen(name) > 5) Fail("level name longer than 5");
    if (!CheckLevelName(wad, name)) Fail("a level that CheckLevelName rejects");
    // Map lumps are read when their level is built, as the driver does.
    if (LoadLevelLumps(host, wad, wad.current_level) != RESULT_OK) {
      if (!host.comms->message) Fail("a failed level read without a message");
      SetErrorMsg(host.comms, nullptr);
      continue;
    }
    for (const char* lump_name : level_lumps) {
      Lump* lump = FindLevelLump(wad, lump_name);
      if (!lump) continue;
      if (lump->length < 0) Fail("negative lump length kept");
      if (lump->length > 0 && !lump->data) Fail("level lump without data");
      CheckLevelLumpZero(lump);
    }
    if (seen > levels) Fail("FindNextLevel visits more levels than counted");
  }
  if (seen != levels) Fail("FindNextLevel missed a counted level");
  if (wad.current_level) Fail("a level stays current after the walk");
  CountLumpTypes(wad, LUMP_SKIP, 0);
  CountLumpTypes(wad, LUMP_LOAD, LUMP_LOAD);
}

void ReadOnce(const std::string& path, bool load_all) {
  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  info.quiet = 1;
  info.load_all = load_all;
  info.gwa_mode = load_all;
  Host host{&info, &fuzz::quiet_funcs, &comms, nullptr, nullptr};
  Wad wad{};
  InitEndian();
  try {
    int result = ReadWadFile(host, wad, path.c_str());
    if (result == RESULT_OK) {
      WalkLevels(host, wad);
    } else if (result != RESULT_READ_ERROR || !comms.message) {
      Fail("ReadWadFile failed without RESULT_READ_ERROR and a message");
    }
  } catch (const BuildFailure&) {
    // A clear fatal error is a handled outcome.
  }
  CloseInput(wad);
  VornaFree(comms.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WorkDir() + "/in.wad";
  fuzz::WriteInput(path, data, size);
  ReadOnce(path, false);
  ReadOnce(path, true);
  return 0;
}
