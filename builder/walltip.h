// The wall tips of every vertex (which sectors lie between the walls that
// leave it), the open-space test built on them, and the vertices created
// while building.
#ifndef VORNA_BUILDER_WALLTIP_H_
#define VORNA_BUILDER_WALLTIP_H_

#include "level.h"

constexpr double TIP_ANGLE_EPSILON = 1.0 / 1024;

// With `places_distinct` the caller knows that no two vertices the lines
// use stand at one place (pruning has merged them), so that no copies
// need linking.
void CalculateWallTips(LevelContext& lev, bool places_distinct = false);
Vertex* NewVertexFromSplitSeg(LevelContext& lev, Seg* seg, double x, double y);
// Tells `vertex` about the wall `seg` runs along, as when `seg` is split
// there: a tip each way, with the sectors on either side.
void VertexAddSegTips(LevelContext& lev, Vertex* vertex, const Seg* seg);
Vertex* NewVertexDegenerate(LevelContext& lev, Vertex* start, Vertex* end);
int VertexCheckOpen(Vertex* vertex, double dx, double dy, Sector** left_sec,
                    Sector** right_sec);

#endif  // VORNA_BUILDER_WALLTIP_H_
