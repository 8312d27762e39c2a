// The blockmap grid of a level (128-unit blocks over the lines' extent),
// which also sizes the root superblock, and the test whether a line reaches
// into a box.
#ifndef VORNA_BUILDER_BLOCKMAP_GRID_H_
#define VORNA_BUILDER_BLOCKMAP_GRID_H_

#include "level.h"

void InitBlockmap(LevelContext& lev);
// The grid as InitBlockmap made it.
void GetBlockmapBounds(const LevelContext& lev, int* x, int* y, int* w, int* h);
int CheckLinedefInsideBox(int xmin, int ymin, int xmax, int ymax, int x1,
                          int y1, int x2, int y2);

#endif  // VORNA_BUILDER_BLOCKMAP_GRID_H_
