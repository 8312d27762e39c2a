/*
 * Lays a grid of 128-unit blocks over the level's lines and tests whether a line touches a box.
 * InitBlockmap sets both the working grid and a second copy of it in lev.block; GetBlockmapBounds
 * reads the copy, so it has to run after InitBlockmap. CheckLinedefInsideBox uses no level state
 * and works on whole-number coordinates alone.
 */
#include "blockmap_grid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int BLOCK_SIZE = 128;

}  // namespace

void InitBlockmap(LevelContext& lev) {
  int min_x = 32767, min_y = 32767;
  int max_x = -32768, max_y = -32768;
  int mid_x_sum = 0, mid_y_sum = 0;
  bool any_line = false;

  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (line->is_zero_length) continue;

    // Rounds outward, so a fractional end stays inside the bounds: -0.5 becomes -1, where a plain
    // cast would give 0.
    int lx =
        static_cast<int>(std::floor(std::min(line->start->x, line->end->x)));
    int ly =
        static_cast<int>(std::floor(std::min(line->start->y, line->end->y)));
    int hx =
        static_cast<int>(std::ceil(std::max(line->start->x, line->end->x)));
    int hy =
        static_cast<int>(std::ceil(std::max(line->start->y, line->end->y)));

    min_x = std::min(min_x, lx);
    min_y = std::min(min_y, ly);
    max_x = std::max(max_x, hx);
    max_y = std::max(max_y, hy);

    // Adds the line's centre in units of 16, which keeps the sum small: 0 to 640 adds 20, and 20 *
    // 16 is 320 again.
    mid_x_sum += (lx + hx) / 32;
    mid_y_sum += (ly + hy) / 32;
    any_line = true;
  }

  // Without a line of some length the grid would have a negative size: the
  // level gets one empty block at the origin instead.
  if (!any_line) min_x = min_y = max_x = max_y = 0;

  lev.block.block_mid_x = 0;
  lev.block.block_mid_y = 0;
  if (lev.num_linedefs > 0) {
    lev.block.block_mid_x = (mid_x_sum / lev.num_linedefs) * 16;
    lev.block.block_mid_y = (mid_y_sum / lev.num_linedefs) * 16;
  }

  PrintVerbose(lev.host, "Map goes from (%d,%d) to (%d,%d)\n", min_x, min_y,
               max_x, max_y);

  // Rounds down to a multiple of 8, for negative values too: -13 & 7 is 3, which gives -16.
  lev.block.block_x = min_x - (min_x & 0x7);
  lev.block.block_y = min_y - (min_y & 0x7);

  // The + 1 counts the block holding the far edge: a distance of 127 needs one block, 128 needs
  // two.
  lev.block.block_w = ((max_x - lev.block.block_x) / BLOCK_SIZE) + 1;
  lev.block.block_h = ((max_y - lev.block.block_y) / BLOCK_SIZE) + 1;
  lev.block.block_count = lev.block.block_w * lev.block.block_h;

  // Truncating the blockmap changes the block_ fields later; these keep the full extent.
  lev.block.init_x = lev.block.block_x;
  lev.block.init_y = lev.block.block_y;
  lev.block.init_w = lev.block.block_w;
  lev.block.init_h = lev.block.block_h;
}

void GetBlockmapBounds(const LevelContext& lev, int* x, int* y, int* w,
                       int* h) {
  *x = lev.block.init_x;
  *y = lev.block.init_y;
  *w = lev.block.init_w;
  *h = lev.block.init_h;
}

int CheckLinedefInsideBox(int xmin, int ymin, int xmax, int ymax, int x1,
                          int y1, int x2, int y2) {
  // Each move puts P1 on an edge line between itself and P2, so the point
  // only ever advances toward P2 and the loop ends.
  int count = 2;
  for (;;) {
    if (y1 > ymax) {
      if (y2 > ymax) return 0;
      // Must come before y1 is overwritten. The divisor is not 0, as y2 <= ymax < y1. From (0,200)
      // to (200,0) with ymax 127, P1 moves to (73,127).
      x1 += static_cast<int>((static_cast<double>(x2) - x1) *
                             (static_cast<double>(ymax) - y1) /
                             (static_cast<double>(y2) - y1));
      y1 = ymax;
      count = 2;
      continue;
    }
    if (y1 < ymin) {
      if (y2 < ymin) return 0;
      x1 += static_cast<int>((static_cast<double>(x2) - x1) *
                             (static_cast<double>(ymin) - y1) /
                             (static_cast<double>(y2) - y1));
      y1 = ymin;
      count = 2;
      continue;
    }
    if (x1 > xmax) {
      if (x2 > xmax) return 0;
      // The same move with x and y exchanged, so here y1 has to be worked out before x1 changes.
      y1 += static_cast<int>((static_cast<double>(y2) - y1) *
                             (static_cast<double>(xmax) - x1) /
                             (static_cast<double>(x2) - x1));
      x1 = xmax;
      count = 2;
      continue;
    }
    if (x1 < xmin) {
      if (x2 < xmin) return 0;
      y1 += static_cast<int>((static_cast<double>(y2) - y1) *
                             (static_cast<double>(xmin) - x1) /
                             (static_cast<double>(x2) - x1));
      x1 = xmin;
      count = 2;
      continue;
    }

    // P1 is inside the box.
    if (--count == 0) return 1;
    // One end passed; now the other gets its turn. Any move sets count back to 2, so the answer is
    // 1 after both ends pass in a row.
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
}
