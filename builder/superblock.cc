#include "superblock.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util.h"

double PerpDist(const Seg* part, double x, double y) {
  return (x * part->pdy - y * part->pdx + part->p_perp) / part->p_length;
}

double AlongDist(const Seg* part, double x, double y) {
  return (x * part->pdx + y * part->pdy + part->p_para) / part->p_length;
}

int PointOnLineSide(const Seg* part, double x, double y) {
  double d = PerpDist(part, x, y);
  if (std::fabs(d) <= DIST_EPSILON) return 0;
  return (d < 0) ? -1 : +1;
}

int BoxOnLineSide(const SuperBlock* block, const Seg* part) {
  double bx1 = static_cast<double>(block->x1) - BOX_MARGIN;
  double by1 = static_cast<double>(block->y1) - BOX_MARGIN;
  double bx2 = static_cast<double>(block->x2) + BOX_MARGIN;
  double by2 = static_cast<double>(block->y2) + BOX_MARGIN;
  int a, b;

  if (part->pdx == 0) {
    a = (bx1 > part->psx) ? +1 : -1;
    b = (bx2 > part->psx) ? +1 : -1;
    if (part->pdy < 0) {
      a = -a;
      b = -b;
    }
  } else if (part->pdy == 0) {
    a = (by1 < part->psy) ? +1 : -1;
    b = (by2 < part->psy) ? +1 : -1;
    if (part->pdx < 0) {
      a = -a;
      b = -b;
    }
  } else if (part->pdx * part->pdy > 0) {
    a = PointOnLineSide(part, bx1, by2);
    b = PointOnLineSide(part, bx2, by1);
  } else {
    a = PointOnLineSide(part, bx1, by1);
    b = PointOnLineSide(part, bx2, by2);
  }
  return (a == b) ? a : 0;
}

SuperBlock* NewSuperBlock(LevelContext& lev) {
  SuperBlock* block = lev.quick_alloc_supers;
  if (!block) {
    // Room first, so that the push cannot fail once the block is allocated;
    // doubled, as one more each time would copy the list for every block.
    std::vector<SuperBlock*>& all = lev.all_supers;
    if (all.size() == all.capacity())
      all.reserve(std::max<size_t>(64, 2 * all.capacity()));
    block = static_cast<SuperBlock*>(UtilCalloc(sizeof(SuperBlock)));
    lev.all_supers.push_back(block);
    return block;
  }
  lev.quick_alloc_supers = block->children[0];
  *block = SuperBlock{};
  return block;
}

SuperBlock* NewSuperBlockLike(LevelContext& lev, const SuperBlock* like) {
  SuperBlock* block = NewSuperBlock(lev);
  block->x1 = like->x1;
  block->y1 = like->y1;
  block->x2 = like->x2;
  block->y2 = like->y2;
  return block;
}

void FreeSuper(LevelContext& lev, SuperBlock* block) {
  block->segs = nullptr;
  for (SuperBlock* child : block->children) {
    if (child) FreeSuper(lev, child);
  }
  block->children[0] = lev.quick_alloc_supers;
  lev.quick_alloc_supers = block;
}

void FreeQuickAllocSupers(LevelContext& lev) {
  for (SuperBlock* block : lev.all_supers) UtilFree(block);
  lev.all_supers.clear();
  lev.quick_alloc_supers = nullptr;
}

void AddSegToSuper(LevelContext& lev, SuperBlock* block, Seg* seg) {
  // Every set is filed into blocks many times over as it is divided.  The
  // path down depends only on the seg's ends and the bounds, which halve in
  // a fixed way: it is worked out first, so that the walk down the blocks
  // waits on nothing but their links.
  const double sx = seg->start->x, sy = seg->start->y;
  const double ex = seg->end->x, ey = seg->end->y;
  const bool real = seg->linedef != nullptr;
  const bool inside = sx >= block->x1 && sx <= block->x2 && ex >= block->x1 &&
                      ex <= block->x2 && sy >= block->y1 && sy <= block->y2 &&
                      ey >= block->y1 && ey <= block->y2;
  struct Step {
    int child;
    int x1, y1, x2, y2;  // the child's bounds
  };
  constexpr int MAX_STEPS = 32;
  Step path[MAX_STEPS];
  for (;;) {
    int depth = 0;
    bool bottom = false;
    int x1 = block->x1, y1 = block->y1, x2 = block->x2, y2 = block->y2;
    while (depth < MAX_STEPS) {
      const int width = x2 - x1;
      const int height = y2 - y1;
      if (width <= SUPER_BLOCK_LEAF_SIZE && height <= SUPER_BLOCK_LEAF_SIZE) {
        bottom = true;
        break;
      }
      Step& step = path[depth];
      // Split along x when the block is at least as wide as high; a seg
      // that crosses the middle line is kept at this block.
      const bool along_x = width >= height;
      const int mid = along_x ? (x1 + x2) / 2 : (y1 + y2) / 2;
      const bool p = (along_x ? sx : sy) >= mid;
      const bool q = (along_x ? ex : ey) >= mid;
      if (p != q) {
        bottom = true;
        break;
      }
      step.child = p ? 1 : 0;
      if (along_x) {
        (p ? x1 : x2) = mid;
      } else {
        (p ? y1 : y2) = mid;
      }
      step.x1 = x1;
      step.y1 = y1;
      step.x2 = x2;
      step.y2 = y2;
      depth++;
    }

    for (int d = 0; d < depth; d++) {
      block->limits_known = false;
      if (real) {
        block->real_count++;
      } else {
        block->mini_count++;
      }
      const Step& step = path[d];
      SuperBlock* sub = block->children[step.child];
      if (!sub) {
        sub = NewSuperBlock(lev);
        sub->parent = block;
        block->children[step.child] = sub;
        sub->x1 = step.x1;
        sub->y1 = step.y1;
        sub->x2 = step.x2;
        sub->y2 = step.y2;
      }
      block = sub;
    }
    if (bottom) break;
  }

  block->limits_known = false;
  if (real) {
    block->real_count++;
  } else {
    block->mini_count++;
  }
  seg->next = block->segs;
  seg->block = block;
  block->segs = seg;
  if (!inside) {
    for (SuperBlock* b = block; b; b = b->parent) b->dirty = true;
  }
}

void SplitSegInSuper(SuperBlock* block, Seg* seg) {
  for (; block; block = block->parent) {
    block->dirty = true;
    block->limits_known = false;
    if (seg->linedef) {
      block->real_count++;
    } else {
      block->mini_count++;
    }
  }
}
