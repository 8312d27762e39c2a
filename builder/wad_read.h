// Reading the input WAD: header, directory, the grouping of the directory
// into top-level lumps and levels, and the loading of lump data.
#ifndef VORNA_BUILDER_WAD_READ_H_
#define VORNA_BUILDER_WAD_READ_H_

#include "system.h"
#include "wad.h"

// RESULT_OK, or RESULT_READ_ERROR with the message set (and the input
// closed) when the file cannot be opened, is no WAD, or its directory
// points outside it.
int ReadWadFile(Host& host, Wad& wad, const char* name);
void ReadLumpData(Host& host, Wad& wad, Lump* lump);
// Closes the input and frees the directory.  Safe at any time, also twice.
void CloseInput(Wad& wad);

#endif  // VORNA_BUILDER_WAD_READ_H_
