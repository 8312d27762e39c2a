// Fuzzes the option parser and checker: the input is an argument vector,
// one argument per line (a NUL byte also ends an argument).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorna.h"

namespace {

constexpr size_t MAX_ARGS = 256;

void FreeInfoStrings(BuildInfo* info) {
  VornaFree(info->input_file);
  VornaFree(info->output_file);
  VornaFree(info->report_file);
  if (info->extra_files) {
    for (const char** p = info->extra_files; *p; p++) VornaFree(*p);
    // The list itself comes from the library's allocator as well.
    VornaFree(reinterpret_cast<const char*>(info->extra_files));
  }
}

// Every code an entry point may return, and a message whenever it fails.
void CheckResult(int result, const BuildComms& comms, const char* what) {
  if (result < RESULT_OK || result > RESULT_CANCELLED) {
    std::fprintf(stderr, "%s returned %d\n", what, result);
    std::abort();
  }
  if (result != RESULT_OK && !comms.message) {
    std::fprintf(stderr, "%s failed (%d) with no message\n", what, result);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\n' || data[i] == 0) {
      if (args.size() == MAX_ARGS) break;
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());

  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  int result =
      VornaParseArgs(&info, &comms, argv.data(), static_cast<int>(argv.size()));
  CheckResult(result, comms, "VornaParseArgs");
  if (result == RESULT_OK) {
    // A host may call the checker again after a repair; it must settle.
    for (int round = 0; round < 8; round++) {
      result = VornaCheckInfo(&info, &comms);
      CheckResult(result, comms, "VornaCheckInfo");
      if (result != RESULT_BAD_INFO_FIXED) break;
      if (round == 7) {
        std::fprintf(stderr, "VornaCheckInfo keeps repairing\n");
        std::abort();
      }
    }
    if (result == RESULT_OK &&
        (!info.output_file || !*info.output_file || info.factor < 1 ||
         info.factor > 32 || info.block_limit < 1000 ||
         info.block_limit > 64000 || info.gl_version == 4 ||
         info.gl_version < 1 || info.gl_version > 5)) {
      std::fprintf(stderr, "VornaCheckInfo accepted a bad BuildInfo\n");
      std::abort();
    }
  }
  VornaFree(comms.message);
  FreeInfoStrings(&info);
  return 0;
}
