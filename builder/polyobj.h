// Polyobject sectors of Hexen levels, found from their spawn things, so that
// their lines are never split.
#ifndef VORNA_BUILDER_POLYOBJ_H_
#define VORNA_BUILDER_POLYOBJ_H_

#include "level.h"

void DetectPolyobjSectors(LevelContext& lev);

#endif  // VORNA_BUILDER_POLYOBJ_H_
