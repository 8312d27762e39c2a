// The BLOCKMAP lump: the lines of every block of the grid, equal lists
// written once, truncated to the limit when the grid is too large.
#ifndef VORNA_BUILDER_BLOCKMAP_H_
#define VORNA_BUILDER_BLOCKMAP_H_

#include "level.h"

void PutBlockmap(LevelContext& lev);

#endif  // VORNA_BUILDER_BLOCKMAP_H_
