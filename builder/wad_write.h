// Writing the output file: a full WAD or a GWA file, laid out in directory
// order, written to a temporary file beside the target and renamed over it
// only once every byte is on disk; and the removal of a stale GWA file.
//
// The lumps are written as the build goes: each level's as soon as it and
// every lump before it in the directory are done, and then released, so
// that memory holds one level at a time.  Only the directory and the header
// wait for the end.  What the writing prints (its display and warnings)
// still comes at the end, where a build that writes everything at once
// prints it.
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
  // Where the writing to the disk was last started.
  int64_t writeback_pos = 0;
  bool write_failed = false;
  int write_errno = 0;

  // Set while lumps are written as the build goes; clear when the output is
  // written all at the end (a target that is a device, or one that could
  // not be opened at the start).
  bool streaming = false;
  // The file the temporary one replaces, or empty when the target is
  // written in place.
  std::string final_name;
  // The first top-level lump not yet written.
  Lump* next_top = nullptr;
  bool started = false;

  WadWriter() = default;
  WadWriter(const WadWriter&) = delete;
  WadWriter& operator=(const WadWriter&) = delete;
  ~WadWriter();
};

// Opens the output for writing as the build goes, when it can be.
void BeginOutput(Host& host, Wad& wad, WadWriter& out, const char* name);
// Writes every lump up to the first level that is not built yet.  RESULT_OK,
// RESULT_READ_ERROR when a lump to be copied cannot be read whole, or
// RESULT_WRITE_ERROR when the output outgrows the format's 32-bit offsets;
// the message is set for both, and the build must stop.
int WriteReadyLumps(Host& host, Wad& wad, WadWriter& out, const char* name);
// Writes what is left, the directory and the header, and renames the output
// into place once every byte is on disk; RESULT_WRITE_ERROR or
// RESULT_READ_ERROR (message set, `name` untouched) otherwise.
int WriteWadFile(Host& host, Wad& wad, WadWriter& out, const char* name);
void DeleteGwaFile(Host& host, const char* name);
// Closes the output and removes an unfinished one.  Safe at any time.
void CloseOutput(WadWriter& out);

#endif  // VORNA_BUILDER_WAD_WRITE_H_
