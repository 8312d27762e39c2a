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

// What DetectDuplicateVertices and DetectOverlappingLines do, without the
// ticker and the message, so that they can run beside other work: they
// read the positions of the level's vertices and write only the
// duplicate_of of vertices, or the overlaps of linedefs.  The second
// returns the count of overlapping linedefs.
void FindDuplicateVertices(LevelContext& lev);
int FindOverlappingLines(LevelContext& lev);
// The message of DetectOverlappingLines for `overlapped` linedefs found.
void NoteOverlappingLines(LevelContext& lev, int overlapped);

#endif  // VORNA_BUILDER_ANALYZE_H_
