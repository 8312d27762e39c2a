#include "seg.h"

#include <cmath>

#include "blockmap_grid.h"
#include "superblock.h"
#include "threads.h"
#include "util.h"

namespace {

// A linedef this long in either direction is measured; one this long is
// worth a warning.
constexpr double LONG_LINE_CHECK = 10000;
constexpr double LONG_LINE_LENGTH = 30000;

// Segs measured together on one thread.
constexpr int SEG_CHUNK = 4096;

void MeasureSeg(Seg* seg) {
  seg->psx = seg->start->x;
  seg->psy = seg->start->y;
  seg->pex = seg->end->x;
  seg->pey = seg->end->y;
  seg->pdx = seg->pex - seg->psx;
  seg->pdy = seg->pey - seg->psy;

  seg->p_length = std::sqrt(seg->pdx * seg->pdx + seg->pdy * seg->pdy);
  seg->p_angle = UtilComputeAngle(seg->pdx, seg->pdy);
  seg->p_perp = seg->psy * seg->pdx - seg->psx * seg->pdy;
  seg->p_para = -seg->psx * seg->pdx - seg->psy * seg->pdy;
}

void CheckSegLength(const Seg* seg, double length) {
  if (length <= 0) {
    InternalError("Seg %p has zero p_length.", static_cast<const void*>(seg));
  }
}

// A seg of the level's first set, measured later: filing it needs only its
// ends, and its length is checked here as measuring it would.
Seg* NewLineSeg(LevelContext& lev, Linedef* line, Vertex* start, Vertex* end,
                Sidedef* side_def, int side) {
  Seg* seg = NewSeg(lev);

  if (!side_def->sector) {
    PrintWarn(lev.host, "Bad sidedef on linedef #%d (Z_CheckHeap error)\n",
              line->index);
    MarkSoftFailure(lev, LIMIT_BAD_SIDE);
  }

  seg->start = start;
  seg->end = end;
  seg->linedef = line;
  seg->source_line = line;
  seg->sector = side_def->sector;
  seg->side = side;
  seg->partner = nullptr;
  seg->index = -1;

  const double dx = end->x - start->x, dy = end->y - start->y;
  CheckSegLength(seg, std::sqrt(dx * dx + dy * dy));
  return seg;
}

}  // namespace

void RecomputeSeg(Seg* seg) {
  MeasureSeg(seg);
  CheckSegLength(seg, seg->p_length);
}

Seg* CreateOneSeg(LevelContext& lev, Linedef* line, Vertex* start, Vertex* end,
                  Sidedef* side_def, int side) {
  Seg* seg = NewLineSeg(lev, line, start, end, side_def, side);
  MeasureSeg(seg);
  return seg;
}

SuperBlock* CreateSegs(LevelContext& lev) {
  PrintVerbose(lev.host, "Creating Segs...\n");

  SuperBlock* root = NewSuperBlock(lev);
  int bw, bh;
  GetBlockmapBounds(lev, &root->x1, &root->y1, &bw, &bh);
  root->x2 = root->x1 + 128 * UtilRoundPOW2(bw);
  root->y2 = root->y1 + 128 * UtilRoundPOW2(bh);

  Ticker(lev.host);

  const int first_seg = lev.num_segs;
  for (int i = 0; i < lev.num_linedefs; i++) {
    Linedef* line = lev.linedefs[i];
    if (line->is_zero_length || line->overlaps) continue;

    double dx = line->end->x - line->start->x;
    double dy = line->end->y - line->start->y;
    if (std::fabs(dx) >= LONG_LINE_CHECK || std::fabs(dy) >= LONG_LINE_CHECK) {
      if (std::sqrt(dx * dx + dy * dy) >= LONG_LINE_LENGTH) {
        PrintWarn(lev.host, "Linedef #%d is VERY long, it may cause problems\n",
                  line->index);
      }
    }

    Seg* right = nullptr;
    if (line->right_side) {
      right =
          NewLineSeg(lev, line, line->start, line->end, line->right_side, 0);
      AddSegToSuper(lev, root, right);
    } else {
      PrintWarn(lev.host, "Linedef #%d has no right sidedef!\n", line->index);
    }

    if (line->left_side) {
      Seg* left =
          NewLineSeg(lev, line, line->end, line->start, line->left_side, 1);
      AddSegToSuper(lev, root, left);
      if (right) {
        right->partner = left;
        left->partner = right;
      }
    } else if (line->is_two_sided) {
      PrintWarn(lev.host, "Linedef #%d is 2s but has no left sidedef\n",
                line->index);
      line->is_two_sided = 0;
    }
  }

  ForEachInChunks(
      lev.pool, lev.num_segs - first_seg, SEG_CHUNK,
      [&lev, first_seg](int i) { MeasureSeg(lev.segs[first_seg + i]); });

  // Without a single seg there is nothing to divide and no subsector can be
  // made: stop with a message naming the level rather than failing later.
  if (root->real_count == 0) {
    FreeSuper(lev, root);
    FatalError("Level %s has no usable linedefs", GetLevelName(lev));
  }
  return root;
}
