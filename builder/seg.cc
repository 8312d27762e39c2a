#include "seg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analyze.h"
#include "blockmap.h"
#include "level.h"
#include "system.h"
#include "util.h"
#include "wad.h"

namespace {

// Released superblocks, linked through children[0].
SuperBlock* quick_alloc_supers = nullptr;
// Released intersections, linked through next.
Intersection* quick_alloc_cuts = nullptr;

constexpr double BOX_MARGIN = 6.0;
constexpr double LONG_LINE_CHECK = 10000;
constexpr double LONG_LINE_LENGTH = 30000;
constexpr double SHORT_MINISEG_LENGTH = 0.2;

// Progress units of one partition search by tree depth (root = 0).
constexpr int DEPTH_COUNTS[] = {248, 100, 30, 10, 6, 4, 2, 0};
constexpr int MAX_COUNTED_DEPTH = 6;
constexpr int NO_TICK_STEP = 16777216;
// A set of this many real segs may reuse the input's partition.
constexpr int STALE_MIN_REAL_SEGS = 200;
constexpr PartitionCost COST_LIMIT = 2147483647;
// The first candidate of a search is never abandoned, so a set whose every
// line costs more than the int range still gets divided.
constexpr PartitionCost NO_COST_LIMIT = INT64_MAX;

struct EvalInfo {
  PartitionCost cost;
  int real_left, real_right;
  int mini_left, mini_right;
};

double PerpDist(const Seg* part, double x, double y) {
  return (x * part->pdy - y * part->pdx + part->p_perp) / part->p_length;
}

double AlongDist(const Seg* part, double x, double y) {
  return (x * part->pdx + y * part->pdy + part->p_para) / part->p_length;
}

// 100 x factor x (q^2 - 1), truncated toward zero.
PartitionCost NearTerm(int factor, double q) {
  return static_cast<PartitionCost>(100.0 * factor * (q * q - 1.0));
}

void CountSeg(EvalInfo* info, const Seg* check, bool left) {
  if (check->linedef) {
    (left ? info->real_left : info->real_right)++;
  } else {
    (left ? info->mini_left : info->mini_right)++;
  }
}

// The budget of the levels below a subsector at `depth`: those searches
// never happen, and without their units bar 1 would stop short of its limit.
int BudgetBelow(int depth) {
  int sum = 0;
  int width = 2;
  for (int d = depth + 1; d <= MAX_COUNTED_DEPTH; d++, width *= 2) {
    sum += width * DEPTH_COUNTS[d];
  }
  return sum;
}

void AdvanceProgress(int units) {
  cur_comms->build_pos += units;
  cur_funcs->display_set_bar(1, cur_comms->build_pos);
  cur_funcs->display_set_bar(2,
                             cur_comms->file_pos + cur_comms->build_pos / 100);
}

}  // namespace

// ---- Side tests ----

int PointOnLineSide(Seg* part, double x, double y) {
  double d = (part->pdy * x - part->pdx * y + part->p_perp) / part->p_length;
  if (std::fabs(d) <= DIST_EPSILON) return 0;
  return (d < 0) ? -1 : +1;
}

int BoxOnLineSide(SuperBlock* block, Seg* part) {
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

// ---- Superblocks ----

SuperBlock* NewSuperBlock() {
  if (!quick_alloc_supers) {
    return static_cast<SuperBlock*>(UtilCalloc(sizeof(SuperBlock)));
  }
  SuperBlock* block = quick_alloc_supers;
  quick_alloc_supers = block->children[0];
  *block = SuperBlock{};
  return block;
}

void FreeSuper(SuperBlock* block) {
  block->segs = nullptr;
  for (SuperBlock* child : block->children) {
    if (child) FreeSuper(child);
  }
  block->children[0] = quick_alloc_supers;
  quick_alloc_supers = block;
}

void FreeQuickAllocSupers() {
  while (quick_alloc_supers) {
    SuperBlock* block = quick_alloc_supers;
    quick_alloc_supers = block->children[0];
    UtilFree(block);
  }
}

void AddSegToSuper(SuperBlock* block, Seg* seg) {
  for (;;) {
    int mid_x = (block->x1 + block->x2) / 2;
    int mid_y = (block->y1 + block->y2) / 2;

    if (seg->linedef) {
      block->real_count++;
    } else {
      block->mini_count++;
    }

    int width = block->x2 - block->x1;
    int height = block->y2 - block->y1;
    if (width <= SUPER_BLOCK_LEAF_SIZE && height <= SUPER_BLOCK_LEAF_SIZE) {
      break;
    }

    bool along_x = width >= height;
    bool p, q;
    if (along_x) {
      p = seg->start->x >= mid_x;
      q = seg->end->x >= mid_x;
    } else {
      p = seg->start->y >= mid_y;
      q = seg->end->y >= mid_y;
    }
    if (p != q) break;  // crosses the middle line: kept here
    int child = p ? 1 : 0;

    if (!block->children[child]) {
      SuperBlock* sub = NewSuperBlock();
      sub->parent = block;
      block->children[child] = sub;
      if (along_x) {
        sub->x1 = child ? mid_x : block->x1;
        sub->y1 = block->y1;
        sub->x2 = child ? block->x2 : mid_x;
        sub->y2 = block->y2;
      } else {
        sub->x1 = block->x1;
        sub->y1 = child ? mid_y : block->y1;
        sub->x2 = block->x2;
        sub->y2 = child ? block->y2 : mid_y;
      }
    }
    block = block->children[child];
  }

  seg->next = block->segs;
  seg->block = block;
  block->segs = seg;
}

void SplitSegInSuper(SuperBlock* block, Seg* seg) {
  for (; block; block = block->parent) {
    if (seg->linedef) {
      block->real_count++;
    } else {
      block->mini_count++;
    }
  }
}

// ---- Seg creation ----

void RecomputeSeg(Seg* seg) {
  seg->psx = seg->start->x;
  seg->psy = seg->start->y;
  seg->pex = seg->end->x;
  seg->pey = seg->end->y;
  seg->pdx = seg->pex - seg->psx;
  seg->pdy = seg->pey - seg->psy;

  seg->p_length = std::sqrt(seg->pdx * seg->pdx + seg->pdy * seg->pdy);
  seg->p_angle = UtilComputeAngle(seg->pdx, seg->pdy);

  if (seg->p_length <= 0) {
    InternalError("Seg %p has zero p_length.", static_cast<void*>(seg));
  }

  seg->p_perp = seg->psy * seg->pdx - seg->psx * seg->pdy;
  seg->p_para = -seg->psx * seg->pdx - seg->psy * seg->pdy;
}

Seg* CreateOneSeg(Linedef* line, Vertex* start, Vertex* end,
                  Sidedef* side_def, int side) {
  Seg* seg = NewSeg();

  if (!side_def->sector) {
    PrintWarn("Bad sidedef on linedef #%d (Z_CheckHeap error)\n", line->index);
    MarkSoftFailure(LIMIT_BAD_SIDE);
  }

  seg->start = start;
  seg->end = end;
  seg->linedef = line;
  seg->source_line = line;
  seg->sector = side_def->sector;
  seg->side = side;
  seg->partner = nullptr;
  seg->index = -1;

  RecomputeSeg(seg);
  return seg;
}

SuperBlock* CreateSegs() {
  PrintVerbose("Creating Segs...\n");

  SuperBlock* root = NewSuperBlock();
  int bw, bh;
  GetBlockmapBounds(&root->x1, &root->y1, &bw, &bh);
  root->x2 = root->x1 + 128 * UtilRoundPOW2(bw);
  root->y2 = root->y1 + 128 * UtilRoundPOW2(bh);

  Ticker();

  for (int i = 0; i < num_linedefs; i++) {
    Linedef* line = lev_linedefs[i];
    if (line->is_zero_length || line->overlaps) continue;

    double dx = line->end->x - line->start->x;
    double dy = line->end->y - line->start->y;
    if (std::fabs(dx) >= LONG_LINE_CHECK || std::fabs(dy) >= LONG_LINE_CHECK) {
      if (std::sqrt(dx * dx + dy * dy) >= LONG_LINE_LENGTH) {
        PrintWarn("Linedef #%d is VERY long, it may cause problems\n",
                  line->index);
      }
    }

    Seg* right = nullptr;
    if (line->right_side) {
      right = CreateOneSeg(line, line->start, line->end, line->right_side, 0);
      AddSegToSuper(root, right);
    } else {
      PrintWarn("Linedef #%d has no right sidedef!\n", line->index);
    }

    if (line->left_side) {
      Seg* left = CreateOneSeg(line, line->end, line->start, line->left_side, 1);
      AddSegToSuper(root, left);
      if (right) {
        right->partner = left;
        left->partner = right;
      }
    } else if (line->is_two_sided) {
      PrintWarn("Linedef #%d is 2s but has no left sidedef\n", line->index);
      line->is_two_sided = 0;
    }
  }

  // Without a single seg there is nothing to divide and no subsector can be
  // made: stop with a message naming the level rather than failing later.
  if (root->real_count == 0) {
    FreeSuper(root);
    FatalError("Level %s has no usable linedefs", GetLevelName());
  }
  return root;
}

// ---- Partition selection ----

namespace {

bool EvalPartitionWorker(SuperBlock* block, Seg* part,
                         PartitionCost best_cost, EvalInfo* info) {
  int side = BoxOnLineSide(block, part);
  if (side < 0) {
    info->real_left += block->real_count;
    info->mini_left += block->mini_count;
    return false;
  }
  if (side > 0) {
    info->real_right += block->real_count;
    info->mini_right += block->mini_count;
    return false;
  }

  const int factor = cur_info->factor;

  for (Seg* check = block->segs; check; check = check->next) {
    if (info->cost > best_cost) return true;

    double a, b, fa, fb;
    if (check->source_line == part->source_line) {
      a = b = fa = fb = 0;
    } else {
      a = PerpDist(part, check->psx, check->psy);
      b = PerpDist(part, check->pex, check->pey);
      fa = std::fabs(a);
      fb = std::fabs(b);
    }

    if (fa <= DIST_EPSILON && fb <= DIST_EPSILON) {
      bool left = part->pdx * check->pdx + part->pdy * check->pdy < 0;
      CountSeg(info, check, left);
      continue;
    }

    bool avoid = check->linedef && check->linedef->avoid_split;

    if (fa <= DIST_EPSILON || fb <= DIST_EPSILON) {
      if (avoid) info->cost += 4000 * static_cast<PartitionCost>(factor);
    }

    if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
      CountSeg(info, check, false);
      if ((a >= IFFY_LEN && b >= IFFY_LEN) ||
          (a <= DIST_EPSILON && b >= IFFY_LEN) ||
          (b <= DIST_EPSILON && a >= IFFY_LEN)) {
        continue;
      }
      double q = (a <= DIST_EPSILON || b <= DIST_EPSILON)
                     ? IFFY_LEN / std::max(a, b)
                     : IFFY_LEN / std::min(a, b);
      info->cost += NearTerm(factor, q);
      continue;
    }

    if (a < DIST_EPSILON && b < DIST_EPSILON) {
      CountSeg(info, check, true);
      if ((a <= -IFFY_LEN && b <= -IFFY_LEN) ||
          (a >= -DIST_EPSILON && b <= -IFFY_LEN) ||
          (b >= -DIST_EPSILON && a <= -IFFY_LEN)) {
        continue;
      }
      double q = (a >= -DIST_EPSILON || b >= -DIST_EPSILON)
                     ? IFFY_LEN / -std::min(a, b)
                     : IFFY_LEN / -std::max(a, b);
      info->cost += NearTerm(factor, q);
      continue;
    }

    info->cost += (avoid ? 10000 : 100) * static_cast<PartitionCost>(factor);
    if (fa < IFFY_LEN || fb < IFFY_LEN) {
      info->cost += NearTerm(factor, IFFY_LEN / std::min(fa, fb));
    }
  }

  for (SuperBlock* child : block->children) {
    if (child && EvalPartitionWorker(child, part, best_cost, info)) return true;
  }
  return false;
}

bool PickNodeWorker(SuperBlock* part_block, SuperBlock* whole_block,
                    Seg** best, PartitionCost* best_cost, int* progress,
                    int step) {
  for (Seg* seg = part_block->segs; seg; seg = seg->next) {
    if (cur_comms->cancelled) return false;

    (*progress)++;
    if (*progress % step == 0) AdvanceProgress(1);

    if (!seg->linedef) continue;

    PartitionCost c = EvalPartition(whole_block, seg, *best_cost);
    if (c >= 0 && c < *best_cost) {
      *best_cost = c;
      *best = seg;
    }
  }

  Ticker();

  for (SuperBlock* child : part_block->children) {
    if (child && !PickNodeWorker(child, whole_block, best, best_cost, progress,
                                 step)) {
      return false;
    }
  }
  return true;
}

Seg* FindSegFromStaleNode(SuperBlock* block, Node* stale, int* opposite) {
  for (Seg* seg = block->segs; seg; seg = seg->next) {
    if (!seg->linedef) continue;
    double d1 = PerpDist(seg, stale->x, stale->y);
    double d2 = PerpDist(seg, stale->x + stale->dx, stale->y + stale->dy);
    if (std::fabs(d1) < DIST_EPSILON && std::fabs(d2) < DIST_EPSILON) {
      *opposite = (seg->pdx * stale->dx + seg->pdy * stale->dy < 0) ? 1 : 0;
      return seg;
    }
  }
  for (SuperBlock* child : block->children) {
    if (!child) continue;
    Seg* seg = FindSegFromStaleNode(child, stale, opposite);
    if (seg) return seg;
  }
  return nullptr;
}

}  // namespace

PartitionCost EvalPartition(SuperBlock* block, Seg* part,
                            PartitionCost best_cost) {
  EvalInfo info{};
  if (EvalPartitionWorker(block, part, best_cost, &info)) return -1;
  if (info.real_left == 0 || info.real_right == 0) return -1;

  info.cost += 100 * static_cast<PartitionCost>(
                         std::abs(info.real_left - info.real_right));
  info.cost += 50 * static_cast<PartitionCost>(
                        std::abs(info.mini_left - info.mini_right));
  if (part->pdx != 0 && part->pdy != 0) info.cost += 25;
  return info.cost;
}

Seg* PickNode(SuperBlock* block, int depth, Node** stale, int* stale_opposite) {
  Seg* best = nullptr;
  PartitionCost best_cost = NO_COST_LIMIT;
  int progress = 0;

  int units, step;
  if (depth <= MAX_COUNTED_DEPTH) {
    units = DEPTH_COUNTS[depth];
    int total = block->real_count + block->mini_count;
    step = (total > 0) ? 1 + (total - 1) / units : 1;
    int ticks = total / step;
    // Shortfall first, so bar 1 still reaches its budget on a small set.
    if (ticks < units) {
      AdvanceProgress(units - ticks);
      units = ticks;
    }
  } else {
    units = 0;
    step = NO_TICK_STEP;
  }

  Ticker();

  if (*stale && block->real_count >= STALE_MIN_REAL_SEGS) {
    Seg* seg = FindSegFromStaleNode(block, *stale, stale_opposite);
    if (seg && EvalPartition(block, seg, COST_LIMIT) >= 0) {
      AdvanceProgress(units);
      return seg;
    }
  }

  *stale = nullptr;
  if (!PickNodeWorker(block, block, &best, &best_cost, &progress, step)) {
    return nullptr;
  }

  if (!best && depth < MAX_COUNTED_DEPTH) {
    int below = BudgetBelow(depth);
    if (below > 0) AdvanceProgress(below);
  }
  return best;
}

// ---- Division ----

void AddIntersection(Intersection** cut_list, Vertex* vertex, Seg* part) {
  for (Intersection* cut = *cut_list; cut; cut = cut->next) {
    if (cut->vertex == vertex) return;
  }

  Intersection* cut = quick_alloc_cuts;
  if (cut) {
    quick_alloc_cuts = cut->next;
  } else {
    cut = static_cast<Intersection*>(UtilCalloc(sizeof(Intersection)));
  }

  cut->vertex = vertex;
  cut->along_dist = AlongDist(part, vertex->x, vertex->y);
  // Looking backwards, the left hand is on the partition's right.
  cut->open_before = VertexCheckOpen(vertex, -part->pdx, -part->pdy,
                                     &cut->before_right, &cut->before_left);
  cut->open_after = VertexCheckOpen(vertex, part->pdx, part->pdy,
                                    &cut->after_left, &cut->after_right);

  Intersection* after = nullptr;
  for (Intersection* c = *cut_list; c && c->along_dist <= cut->along_dist;
       c = c->next) {
    after = c;
  }
  if (after) {
    cut->prev = after;
    cut->next = after->next;
    if (after->next) after->next->prev = cut;
    after->next = cut;
  } else {
    cut->prev = nullptr;
    cut->next = *cut_list;
    if (*cut_list) (*cut_list)->prev = cut;
    *cut_list = cut;
  }
}

void DivideOneSeg(Seg* seg, Seg* part, SuperBlock* lefts, SuperBlock* rights,
                  Intersection** cut_list) {
  double a = 0, b = 0;
  if (seg->source_line != part->source_line) {
    a = PerpDist(part, seg->psx, seg->psy);
    b = PerpDist(part, seg->pex, seg->pey);
  }

  if (std::fabs(a) <= DIST_EPSILON && std::fabs(b) <= DIST_EPSILON) {
    AddIntersection(cut_list, seg->start, part);
    AddIntersection(cut_list, seg->end, part);
    if (part->pdx * seg->pdx + part->pdy * seg->pdy < 0) {
      AddSegToSuper(lefts, seg);
    } else {
      AddSegToSuper(rights, seg);
    }
    return;
  }

  if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
    if (a < DIST_EPSILON) {
      AddIntersection(cut_list, seg->start, part);
    } else if (b < DIST_EPSILON) {
      AddIntersection(cut_list, seg->end, part);
    }
    AddSegToSuper(rights, seg);
    return;
  }

  if (a < DIST_EPSILON && b < DIST_EPSILON) {
    if (a > -DIST_EPSILON) {
      AddIntersection(cut_list, seg->start, part);
    } else if (b > -DIST_EPSILON) {
      AddIntersection(cut_list, seg->end, part);
    }
    AddSegToSuper(lefts, seg);
    return;
  }

  // The seg crosses the line.  Axis-parallel cases take the exact
  // coordinate instead of an interpolated one.
  double x, y;
  if (part->pdy == 0 && seg->pdx == 0) {
    x = seg->psx;
    y = part->psy;
  } else if (part->pdx == 0 && seg->pdy == 0) {
    x = part->psx;
    y = seg->psy;
  } else {
    double t = a / (a - b);
    x = (seg->pdx == 0) ? seg->psx : seg->psx + t * seg->pdx;
    y = (seg->pdy == 0) ? seg->psy : seg->psy + t * seg->pdy;
  }

  Vertex* v = NewVertexFromSplitSeg(seg, x, y);

  Seg* piece = NewSeg();
  *piece = *seg;
  piece->next = nullptr;
  seg->end = v;
  RecomputeSeg(seg);
  piece->start = v;
  RecomputeSeg(piece);

  if (Seg* p = seg->partner) {
    if (p->block) SplitSegInSuper(p->block, p);
    Seg* np = NewSeg();
    *np = *p;
    piece->partner = np;
    np->partner = piece;
    p->start = v;
    RecomputeSeg(p);
    np->end = v;
    RecomputeSeg(np);
    // np takes over p's old successor in whichever list holds p.
    p->next = np;
  }

  AddIntersection(cut_list, v, part);

  if (a < 0) {
    AddSegToSuper(lefts, seg);
    AddSegToSuper(rights, piece);
  } else {
    AddSegToSuper(rights, seg);
    AddSegToSuper(lefts, piece);
  }
}

void SeparateSegs(SuperBlock* block, Seg* part, SuperBlock* lefts,
                  SuperBlock* rights, Intersection** cut_list) {
  while (block->segs) {
    Seg* seg = block->segs;
    block->segs = seg->next;
    seg->block = nullptr;
    DivideOneSeg(seg, part, lefts, rights, cut_list);
  }

  for (int num = 0; num < 2; num++) {
    SuperBlock* child = block->children[num];
    if (!child) continue;
    SeparateSegs(child, part, lefts, rights, cut_list);
    if (child->real_count + child->mini_count > 0) {
      InternalError("SeparateSegs: child %d not empty !", num);
    }
    FreeSuper(child);
    block->children[num] = nullptr;
  }

  block->real_count = 0;
  block->mini_count = 0;
}

namespace {

Seg* NewMiniseg(Vertex* start, Vertex* end, Sector* sector, Seg* part) {
  Seg* seg = NewSeg();
  seg->start = start;
  seg->end = end;
  seg->sector = sector;
  seg->linedef = nullptr;
  seg->side = 0;
  seg->index = -1;
  seg->source_line = part->linedef;
  RecomputeSeg(seg);
  return seg;
}

}  // namespace

void AddMinisegs(Seg* part, SuperBlock* lefts, SuperBlock* rights,
                 Intersection* cut_list) {
  if (!cut_list) return;

  for (Intersection* cur = cut_list; cur->next; cur = cur->next) {
    Intersection* next = cur->next;
    if (!cur->open_after && !next->open_before) continue;

    const Vertex* cv = cur->vertex;
    const Vertex* nv = next->vertex;
    double len = std::fabs(cur->along_dist - next->along_dist);
    if (len < DIST_EPSILON) continue;
    if (len < SHORT_MINISEG_LENGTH) {
      PrintMiniWarn("Skipping very short seg (len=%1.3f) near (%1.1f,%1.1f)\n",
                    len, cv->x, cv->y);
      continue;
    }

    if (cur->open_after && next->open_before) {
      if (cur->after_right != next->before_right ||
          cur->after_left != next->before_left) {
        PrintMiniWarn("Sector mismatch between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      cv->x, cv->y, nv->x, nv->y);
      }
      Seg* along = NewMiniseg(cur->vertex, next->vertex, cur->after_right, part);
      Seg* back = NewMiniseg(next->vertex, cur->vertex, next->before_left, part);
      along->partner = back;
      back->partner = along;
      AddSegToSuper(rights, along);
      AddSegToSuper(lefts, back);
    } else if (cur->open_after) {
      Sector* s = cur->after_right ? cur->after_right : cur->after_left;
      if (s) {
        PrintMiniWarn("Sector #%d is unclosed near (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      s->index, cv->x, cv->y, nv->x, nv->y);
      } else {
        PrintMiniWarn("Unclosed sector found between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      cv->x, cv->y, nv->x, nv->y);
      }
    } else {
      Sector* s = next->before_right ? next->before_right : next->before_left;
      if (s) {
        PrintMiniWarn("Sector #%d is unclosed near (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      s->index, nv->x, nv->y, cv->x, cv->y);
      } else {
        PrintMiniWarn("Unclosed sector found between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      cv->x, cv->y, nv->x, nv->y);
      }
    }
  }

  while (cut_list) {
    Intersection* cut = cut_list;
    cut_list = cut->next;
    cut->next = quick_alloc_cuts;
    quick_alloc_cuts = cut;
  }
}

namespace {

void FindLimitWorker(SuperBlock* block, BBox* bbox) {
  for (Seg* seg = block->segs; seg; seg = seg->next) {
    double x1 = seg->start->x, y1 = seg->start->y;
    double x2 = seg->end->x, y2 = seg->end->y;
    int lx = static_cast<int>(std::floor(std::min(x1, x2)));
    int ly = static_cast<int>(std::floor(std::min(y1, y2)));
    int hx = static_cast<int>(std::ceil(std::max(x1, x2)));
    int hy = static_cast<int>(std::ceil(std::max(y1, y2)));
    if (lx < bbox->minx) bbox->minx = lx;
    if (ly < bbox->miny) bbox->miny = ly;
    if (hx > bbox->maxx) bbox->maxx = hx;
    if (hy > bbox->maxy) bbox->maxy = hy;
  }
  for (SuperBlock* child : block->children) {
    if (child) FindLimitWorker(child, bbox);
  }
}

}  // namespace

void FindLimits(SuperBlock* block, BBox* bbox) {
  bbox->minx = bbox->miny = 32767;
  bbox->maxx = bbox->maxy = -32768;
  FindLimitWorker(block, bbox);
}

void FreeQuickAllocCuts() {
  while (quick_alloc_cuts) {
    Intersection* cut = quick_alloc_cuts;
    quick_alloc_cuts = cut->next;
    UtilFree(cut);
  }
}
