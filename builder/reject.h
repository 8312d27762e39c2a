// The REJECT lump: a bit for every pair of sectors that can never see each
// other.  The simple form marks the pairs in different connected groups;
// the line-of-sight form (-fullreject) also marks the pairs of one group
// that no straight sight line joins.
#ifndef VORNA_BUILDER_REJECT_H_
#define VORNA_BUILDER_REJECT_H_

#include <cstdint>

#include "level.h"
#include "sector_sight.h"

// Builds the lump for the level.  `cells` are the level's closed
// subsectors, taken before the tree was rounded off; without them sectors
// are grouped by their two-sided linedefs alone.
void PutReject(LevelContext& lev, const SightMap* cells = nullptr);

// The size in bytes of the matrix for `num_sectors` sectors.
int64_t RejectMatrixSize(int64_t num_sectors);

#endif  // VORNA_BUILDER_REJECT_H_
