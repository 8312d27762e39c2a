// Clean-up of a loaded level: duplicate vertices and sidedefs, pruning of
// unused records, and linedefs that lie on top of each other.
#ifndef VORNA_BUILDER_ANALYZE_H_
#define VORNA_BUILDER_ANALYZE_H_

#include "level.h"

void DetectDuplicateVertices(LevelContext& lev);
void DetectDuplicateSidedefs(LevelContext& lev);
void PruneLinedefs(LevelContext& lev);
void PruneVertices(LevelContext& lev);
void PruneSidedefs(LevelContext& lev);
void PruneSectors(LevelContext& lev);
void DetectOverlappingLines(LevelContext& lev);

#endif  // VORNA_BUILDER_ANALYZE_H_
