// Checks of the BLOCKMAP and REJECT lumps.
#ifndef VORNA_CHECKER_SRC_LUMP_CHECKS_H_
#define VORNA_CHECKER_SRC_LUMP_CHECKS_H_

#include <cstddef>
#include <cstdint>

#include "map_data.h"
#include "problems.h"
#include "wad_file.h"

void CheckBlockmap(const LumpData& lump, const MapLevel& map,
                   Problems* problems);
// Size and joined sectors; returns true when the matrix is long enough to read.
bool CheckReject(const LumpData& lump, const MapLevel& map, Problems* problems);

#endif  // VORNA_CHECKER_SRC_LUMP_CHECKS_H_
