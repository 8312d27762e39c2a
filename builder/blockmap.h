// The blockmap grid of 128-unit blocks and the BLOCKMAP lump.
#ifndef VORNA_BUILDER_BLOCKMAP_H_
#define VORNA_BUILDER_BLOCKMAP_H_

extern int block_x, block_y;
extern int block_w, block_h;
extern int block_count;
extern int block_mid_x, block_mid_y;

void InitBlockmap();
void GetBlockmapBounds(int* x, int* y, int* w, int* h);
int CheckLinedefInsideBox(int xmin, int ymin, int xmax, int ymax, int x1,
                          int y1, int x2, int y2);
void PutBlockmap();

#endif  // VORNA_BUILDER_BLOCKMAP_H_
