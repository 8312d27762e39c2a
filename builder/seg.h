// Seg creation: one seg per usable side of every linedef, filed into the
// root superblock of the level.
#ifndef VORNA_BUILDER_SEG_H_
#define VORNA_BUILDER_SEG_H_

#include "level.h"

SuperBlock* CreateSegs(LevelContext& lev);
Seg* CreateOneSeg(LevelContext& lev, Linedef* line, Vertex* start, Vertex* end,
                  Sidedef* side_def, int side);
// Fills the seg's line values from its two ends.
void RecomputeSeg(Seg* seg);

#endif  // VORNA_BUILDER_SEG_H_
