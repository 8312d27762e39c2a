// The finishing of the subsectors: their segs in clockwise order and
// numbered, the checks of each, and the forms the output lumps need (no
// minisegs for the normal nodes, integer ends for the rounded forms).
#ifndef VORNA_BUILDER_SUBSEC_H_
#define VORNA_BUILDER_SUBSEC_H_

#include "level.h"

void ClockwiseBspTree(LevelContext& lev);
void NormaliseBspTree(LevelContext& lev);
void RoundOffBspTree(LevelContext& lev);

#endif  // VORNA_BUILDER_SUBSEC_H_
