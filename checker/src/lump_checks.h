// Checks of the BLOCKMAP and REJECT lumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "map_data.h"
#include "problems.h"
#include "wad_file.h"

void CheckBlockmap(const LumpData& lump, const MapLevel& map, Problems* problems);
// Size and joined sectors; returns true when the matrix is long enough to read.
bool CheckReject(const LumpData& lump, const MapLevel& map, Problems* problems);
