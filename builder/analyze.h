// Clean-up and inspection of a loaded level: duplicates, pruning, overlaps,
// polyobjects, wall tips, and the vertices created while building.
#ifndef VORNA_BUILDER_ANALYZE_H_
#define VORNA_BUILDER_ANALYZE_H_

#include "structs.h"

constexpr double TIP_ANGLE_EPSILON = 1.0 / 1024;

void DetectDuplicateVertices();
void DetectDuplicateSidedefs();
void PruneLinedefs();
void PruneVertices();
void PruneSidedefs();
void PruneSectors();
void DetectOverlappingLines();

void DetectPolyobjSectors();

void CalculateWallTips();
Vertex* NewVertexFromSplitSeg(Seg* seg, double x, double y);
Vertex* NewVertexDegenerate(Vertex* start, Vertex* end);
int VertexCheckOpen(Vertex* vertex, double dx, double dy, Sector** left_sec,
                    Sector** right_sec);

#endif  // VORNA_BUILDER_ANALYZE_H_
