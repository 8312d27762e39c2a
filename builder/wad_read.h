// Reading the input WAD: header, directory, the grouping of the directory
// into top-level lumps and levels, and the loading of lump data.
#ifndef VORNA_BUILDER_WAD_READ_H_
#define VORNA_BUILDER_WAD_READ_H_

#include <cstdint>
#include <string>

#include "system.h"
#include "wad.h"

// RESULT_OK, or RESULT_READ_ERROR with the message set (and the input
// closed) when the file cannot be opened, is no WAD, its directory points
// outside it, or a lump to be read cannot be read whole.  The map lumps of
// the levels are counted on the reading display but read only when their
// level is built (LoadLevelLumps), so that memory holds one level at a time.
int ReadWadFile(Host& host, Wad& wad, const char* name);
// Reads a lump's data into memory: RESULT_OK, or RESULT_READ_ERROR with the
// message set, naming the input and the lump (and `level`, when given).
int ReadLumpData(Host& host, Wad& wad, Lump* lump, const Lump* level);
// Reads the map lumps of `level` that are still to be read.
int LoadLevelLumps(Host& host, Wad& wad, Lump* level);
// Reads `lump`'s bytes from the input into `buf`; false with the reason in
// *why when they cannot all be read.
bool ReadLumpBytes(const Wad& wad, const Lump* lump, uint8_t* buf,
                   std::string* why);
// For a name that exists but is no regular file (after following links),
// what it is ("a FIFO", "a directory", ...); otherwise null.  With
// `devices_ok` a character device passes too.
const char* NotRegularFileKind(const char* name, bool devices_ok);
// Closes the input and frees the directory.  Safe at any time, also twice.
void CloseInput(Wad& wad);

#endif  // VORNA_BUILDER_WAD_READ_H_
