// Writing the output file: a full WAD or a GWA file, laid out in directory
// order, written to a temporary file beside the target and renamed over it
// only once every byte is on disk; and the removal of a stale GWA file.
#ifndef VORNA_BUILDER_WAD_WRITE_H_
#define VORNA_BUILDER_WAD_WRITE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "system.h"
#include "wad.h"

// The output being written.
struct WadWriter {
  FILE* out_file = nullptr;
  // The temporary file beside the target, while it exists.
  std::string temp_name;
  // Slot of temp_name in the signal handler's table, or -1.
  int signal_slot = -1;
  // Bytes written so far, as laid out (a failed write still advances it,
  // so one failure does not turn every later lump into a consistency
  // warning).
  int64_t out_pos = 0;
  bool write_failed = false;
  int write_errno = 0;

  WadWriter() = default;
  WadWriter(const WadWriter&) = delete;
  WadWriter& operator=(const WadWriter&) = delete;
  ~WadWriter();
};

// Writes the output beside `name` and renames it into place once every byte
// is on disk; RESULT_WRITE_ERROR (message set, `name` untouched) otherwise.
int WriteWadFile(Host& host, Wad& wad, WadWriter& out, const char* name);
void DeleteGwaFile(Host& host, const char* name);
// Closes the output and removes an unfinished one.  Safe at any time.
void CloseOutput(WadWriter& out);

#endif  // VORNA_BUILDER_WAD_WRITE_H_
