// The finishing of the subsectors: their segs in clockwise order and
// numbered, the checks of each, and the forms the output lumps need (no
// minisegs for the normal nodes, integer ends for the rounded forms).
#ifndef VORNA_BUILDER_SUBSEC_H_
#define VORNA_BUILDER_SUBSEC_H_

#include "level.h"

// How fit a seg is to come first in its subsector, whose sector the
// engines take from it: a real seg of a line with two sectors, then one of
// a line with the same sector on both sides, and a miniseg last.
int FirstSegScore(const Seg* seg);
void ClockwiseBspTree(LevelContext& lev);
void NormaliseBspTree(LevelContext& lev);
void RoundOffBspTree(LevelContext& lev);

#endif  // VORNA_BUILDER_SUBSEC_H_
