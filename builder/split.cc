#include "split.h"

#include <algorithm>
#include <cmath>

#include "seg.h"
#include "superblock.h"
#include "util.h"
#include "walltip.h"

void SplitPoint(const Seg* seg, const Seg* part, double a, double b, double* x,
                double* y) {
  // Axis-parallel cases take the exact coordinate instead of an
  // interpolated one.
  if (part->pdy == 0 && seg->pdx == 0) {
    *x = seg->psx;
    *y = part->psy;
  } else if (part->pdx == 0 && seg->pdy == 0) {
    *x = part->psx;
    *y = seg->psy;
  } else {
    double t = a / (a - b);
    *x = (seg->pdx == 0) ? seg->psx : seg->psx + t * seg->pdx;
    *y = (seg->pdy == 0) ? seg->psy : seg->psy + t * seg->pdy;
  }
}

namespace {

constexpr double SHORT_MINISEG_LENGTH = 0.2;

// Whether `seg` lies in the set whose top block is `set`.
bool InSet(const Seg* seg, const SuperBlock* set) {
  const SuperBlock* block = seg->block;
  while (block && block->parent) block = block->parent;
  return block == set;
}

}  // namespace

void AddIntersection(LevelContext& lev, CutList* cuts, Vertex* vertex,
                     Seg* part) {
  Intersection** cut_list = &cuts->head;
  // The list is in order along the line, and a vertex met again has the
  // same distance: the new cut goes after the last cut not beyond it, and
  // only the run of cuts at its distance that ends there can hold it.
  const double along = AlongDist(part, vertex->x, vertex->y);
  Intersection* after = nullptr;
  if (along == along && !cuts->unordered) {
    Intersection* c = cuts->finger ? cuts->finger : *cut_list;
    if (c && c->along_dist <= along) {
      while (c->next && c->next->along_dist <= along) c = c->next;
      after = c;
    } else {
      while (c && c->along_dist > along) c = c->prev;
      after = c;
    }
    for (c = after; c && c->along_dist == along; c = c->prev) {
      if (c->vertex == vertex) return;
    }
  } else {
    for (Intersection* c = *cut_list; c; c = c->next) {
      if (c->vertex == vertex) return;
    }
    for (Intersection* c = *cut_list; c && c->along_dist <= along;
         c = c->next) {
      after = c;
    }
    cuts->unordered = true;
  }

  Intersection* cut = lev.quick_alloc_cuts;
  if (cut) {
    lev.quick_alloc_cuts = cut->next;
  } else {
    // Room first, so that the push cannot fail once the cut is allocated;
    // doubled, as one more each time would copy the list for every cut.
    std::vector<Intersection*>& all = lev.all_cuts;
    if (all.size() == all.capacity())
      all.reserve(std::max<size_t>(64, 2 * all.capacity()));
    cut = static_cast<Intersection*>(UtilCalloc(sizeof(Intersection)));
    lev.all_cuts.push_back(cut);
  }

  cut->vertex = vertex;
  cut->along_dist = along;
  // Looking backwards, the left hand is on the partition's right.
  cut->open_before = VertexCheckOpen(vertex, -part->pdx, -part->pdy,
                                     &cut->before_right, &cut->before_left);
  cut->open_after = VertexCheckOpen(vertex, part->pdx, part->pdy,
                                    &cut->after_left, &cut->after_right);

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
  cuts->finger = cut;
}

namespace {

// `file_whole(side, seg)` files a seg that goes to one side unsplit.
template <class FileWhole>
void DivideSeg(LevelContext& lev, Seg* seg, Seg* part, SuperBlock* lefts,
               SuperBlock* rights, CutList* cuts, FileWhole file_whole) {
  double a = 0, b = 0;
  if (seg->source_line != part->source_line) {
    a = PerpDist(part, seg->psx, seg->psy);
    b = PerpDist(part, seg->pex, seg->pey);
  }

  if (std::fabs(a) <= DIST_EPSILON && std::fabs(b) <= DIST_EPSILON) {
    AddIntersection(lev, cuts, seg->start, part);
    AddIntersection(lev, cuts, seg->end, part);
    if (seg->linedef) cuts->colinear_real_segs.push_back(seg);
    file_whole(part->pdx * seg->pdx + part->pdy * seg->pdy < 0 ? -1 : +1, seg);
    return;
  }

  if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
    if (a < DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->start, part);
    } else if (b < DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->end, part);
    }
    file_whole(+1, seg);
    return;
  }

  if (a < DIST_EPSILON && b < DIST_EPSILON) {
    if (a > -DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->start, part);
    } else if (b > -DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->end, part);
    }
    file_whole(-1, seg);
    return;
  }

  // The seg crosses the line.
  double x, y;
  SplitPoint(seg, part, a, b, &x, &y);

  Vertex* v = NewVertexFromSplitSeg(lev, seg, x, y);

  Seg* piece = NewSeg(lev);
  *piece = *seg;
  piece->next = nullptr;
  seg->end = v;
  RecomputeSeg(seg);
  piece->start = v;
  RecomputeSeg(piece);

  Seg* p = seg->partner;
  Seg* np = nullptr;
  if (p && cuts->whole_partners_outside &&
      !InSet(p, cuts->whole_partners_outside)) {
    p->partner = nullptr;
    seg->partner = nullptr;
    piece->partner = nullptr;
    p = nullptr;
  }
  if (p) {
    if (p->block) SplitSegInSuper(p->block, p);
    np = NewSeg(lev);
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

  AddIntersection(lev, cuts, v, part);

  if (a < 0) {
    AddSegToSuper(lev, lefts, seg);
    AddSegToSuper(lev, rights, piece);
  } else {
    AddSegToSuper(lev, rights, seg);
    AddSegToSuper(lev, lefts, piece);
  }
}

}  // namespace

void DivideOneSeg(LevelContext& lev, Seg* seg, Seg* part, SuperBlock* lefts,
                  SuperBlock* rights, CutList* cuts) {
  DivideSeg(lev, seg, part, lefts, rights, cuts, [&](int side, Seg* whole) {
    AddSegToSuper(lev, side < 0 ? lefts : rights, whole);
  });
}

namespace {

// A block whose box lies this far from the partition on one side holds only
// segs that go to that side whole, touching nothing on the line.
constexpr double CLEAR_DIST = 1.0;

// The side of `part` that the whole box of `block` lies on, clear of the
// line, or 0.
int ClearSide(const SuperBlock* block, const Seg* part) {
  const double x1 = block->x1, y1 = block->y1, x2 = block->x2, y2 = block->y2;
  const double d[4] = {PerpDist(part, x1, y1), PerpDist(part, x1, y2),
                       PerpDist(part, x2, y1), PerpDist(part, x2, y2)};
  const double lo = std::min(std::min(d[0], d[1]), std::min(d[2], d[3]));
  const double hi = std::max(std::max(d[0], d[1]), std::max(d[2], d[3]));
  if (lo > CLEAR_DIST) return +1;
  if (hi < -CLEAR_DIST) return -1;
  return 0;
}

// Refiling segs one by one pushes each at the head of its new block's list,
// so a block refiled whole has its lists reversed.
void ReverseLists(SuperBlock* block) {
  Seg* list = nullptr;
  while (Seg* seg = block->segs) {
    block->segs = seg->next;
    seg->next = list;
    list = seg;
  }
  block->segs = list;
  for (SuperBlock* child : block->children) {
    if (child) ReverseLists(child);
  }
}

// The division of one set.  `chain` holds the blocks from the set's root
// down to the one being divided, `path` the child taken at each step: the
// new halves have the same bounds, so a block has the same place in them.
struct Separation {
  LevelContext& lev;
  Seg* part;
  SuperBlock* halves[2];  // lefts, rights
  CutList* cuts;
  std::vector<SuperBlock*> chain;
  std::vector<int> path;
};

// Moves `child` of the deepest block of the chain, all of whose segs lie on
// side `side`, to its place in that half, as refiling each of its segs
// would.  False when that place is already taken.
bool MoveWhole(Separation& sep, SuperBlock* child, int child_num, int side) {
  const size_t depth = sep.chain.size();  // of `child`
  SuperBlock* at = sep.halves[side > 0 ? 1 : 0];
  size_t reached = 1;
  while (reached < depth) {
    SuperBlock* next = at->children[sep.path[reached - 1]];
    if (!next) break;
    at = next;
    reached++;
  }
  if (reached == depth && at->children[child_num]) return false;
  for (; reached < depth; reached++) {
    const SuperBlock* shape = sep.chain[reached];
    SuperBlock* sub = NewSuperBlock(sep.lev);
    sub->parent = at;
    sub->x1 = shape->x1;
    sub->y1 = shape->y1;
    sub->x2 = shape->x2;
    sub->y2 = shape->y2;
    at->children[sep.path[reached - 1]] = sub;
    at = sub;
  }
  for (SuperBlock* b = at; b; b = b->parent) {
    b->limits_known = false;
    b->real_count += child->real_count;
    b->mini_count += child->mini_count;
  }
  at->children[child_num] = child;
  child->parent = at;
  ReverseLists(child);
  return true;
}

// The block of side `side`'s half at the place of the deepest block of the
// chain, made (with the blocks above it) if it is missing.
SuperBlock* PlaceInHalf(Separation& sep, int side) {
  SuperBlock* at = sep.halves[side > 0 ? 1 : 0];
  for (size_t depth = 1; depth < sep.chain.size(); depth++) {
    SuperBlock*& next = at->children[sep.path[depth - 1]];
    if (!next) {
      const SuperBlock* shape = sep.chain[depth];
      SuperBlock* sub = NewSuperBlock(sep.lev);
      sub->parent = at;
      sub->x1 = shape->x1;
      sub->y1 = shape->y1;
      sub->x2 = shape->x2;
      sub->y2 = shape->y2;
      next = sub;
    }
    at = next;
  }
  return at;
}

void SeparateBlock(Separation& sep, SuperBlock* block) {
  sep.chain.push_back(block);
  // While the block holds only segs filed where they belong, a seg that
  // goes to one side whole goes to this block's place in that half.
  SuperBlock* place[2] = {nullptr, nullptr};
  auto file_whole = [&](int side, Seg* seg) {
    if (block->dirty) {
      AddSegToSuper(sep.lev, sep.halves[side > 0 ? 1 : 0], seg);
      return;
    }
    SuperBlock*& at = place[side > 0 ? 1 : 0];
    if (!at) at = PlaceInHalf(sep, side);
    const bool real = seg->linedef != nullptr;
    for (SuperBlock* b = at; b; b = b->parent) {
      b->limits_known = false;
      (real ? b->real_count : b->mini_count)++;
    }
    seg->next = at->segs;
    seg->block = at;
    at->segs = seg;
  };
  while (block->segs) {
    Seg* seg = block->segs;
    block->segs = seg->next;
    seg->block = nullptr;
    DivideSeg(sep.lev, seg, sep.part, sep.halves[0], sep.halves[1], sep.cuts,
              file_whole);
  }

  for (int num = 0; num < 2; num++) {
    SuperBlock* child = block->children[num];
    if (!child) continue;
    block->children[num] = nullptr;
    sep.path.push_back(num);
    int side = child->dirty ? 0 : ClearSide(child, sep.part);
    if (side == 0 || !MoveWhole(sep, child, num, side)) {
      SeparateBlock(sep, child);
      if (child->real_count + child->mini_count > 0) {
        InternalError("SeparateSegs: child %d not empty !", num);
      }
      FreeSuper(sep.lev, child);
    }
    sep.path.pop_back();
  }
  sep.chain.pop_back();

  block->real_count = 0;
  block->mini_count = 0;
}

}  // namespace

void SeparateSegs(LevelContext& lev, SuperBlock* block, Seg* part,
                  SuperBlock* lefts, SuperBlock* rights, CutList* cuts) {
  Separation sep{lev, part, {lefts, rights}, cuts, {}, {}};
  SeparateBlock(sep, block);
}

namespace {

Seg* NewMiniseg(LevelContext& lev, Vertex* start, Vertex* end, Sector* sector,
                Seg* part) {
  Seg* seg = NewSeg(lev);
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

// Whether a real seg lying along the partition covers the stretch between
// two intersections.
bool StretchIsWall(const CutList& cuts, const Seg* part,
                   const Intersection* cur, const Intersection* next) {
  double lo = std::min(cur->along_dist, next->along_dist);
  double hi = std::max(cur->along_dist, next->along_dist);
  for (const Seg* seg : cuts.colinear_real_segs) {
    double a = AlongDist(part, seg->start->x, seg->start->y);
    double b = AlongDist(part, seg->end->x, seg->end->y);
    if (std::min(a, b) <= lo + DIST_EPSILON &&
        std::max(a, b) >= hi - DIST_EPSILON) {
      return true;
    }
  }
  return false;
}

}  // namespace

void AddMinisegs(LevelContext& lev, Seg* part, SuperBlock* lefts,
                 SuperBlock* rights, CutList* cuts) {
  Intersection* cut_list = cuts->head;
  if (!cut_list) {
    cuts->finger = nullptr;
    cuts->unordered = false;
    cuts->colinear_real_segs.clear();
    return;
  }

  for (Intersection* cur = cut_list; cur->next; cur = cur->next) {
    Intersection* next = cur->next;
    if (!cur->open_after && !next->open_before) continue;

    const Vertex* cv = cur->vertex;
    const Vertex* nv = next->vertex;
    double len = std::fabs(cur->along_dist - next->along_dist);
    if (len < DIST_EPSILON) continue;
    if (len < SHORT_MINISEG_LENGTH) {
      PrintMiniWarn(lev.host,
                    "Skipping very short seg (len=%1.3f) near (%1.1f,%1.1f)\n",
                    len, cv->x, cv->y);
      continue;
    }

    if (cur->open_after && next->open_before) {
      if (StretchIsWall(*cuts, part, cur, next)) continue;
      if (cur->after_right != next->before_right ||
          cur->after_left != next->before_left) {
        PrintMiniWarn(
            lev.host,
            "Sector mismatch between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n", cv->x,
            cv->y, nv->x, nv->y);
      }
      Seg* along =
          NewMiniseg(lev, cur->vertex, next->vertex, cur->after_right, part);
      Seg* back =
          NewMiniseg(lev, next->vertex, cur->vertex, next->before_left, part);
      along->partner = back;
      back->partner = along;
      AddSegToSuper(lev, rights, along);
      AddSegToSuper(lev, lefts, back);
    } else if (cur->open_after) {
      Sector* s = cur->after_right ? cur->after_right : cur->after_left;
      if (s) {
        PrintMiniWarn(
            lev.host,
            "Sector #%d is unclosed near (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
            s->index, cv->x, cv->y, nv->x, nv->y);
      } else {
        PrintMiniWarn(
            lev.host,
            "Unclosed sector found between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
            cv->x, cv->y, nv->x, nv->y);
      }
    } else {
      Sector* s = next->before_right ? next->before_right : next->before_left;
      if (s) {
        PrintMiniWarn(
            lev.host,
            "Sector #%d is unclosed near (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
            s->index, nv->x, nv->y, cv->x, cv->y);
      } else {
        PrintMiniWarn(
            lev.host,
            "Unclosed sector found between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
            cv->x, cv->y, nv->x, nv->y);
      }
    }
  }

  while (cut_list) {
    Intersection* cut = cut_list;
    cut_list = cut->next;
    cut->next = lev.quick_alloc_cuts;
    lev.quick_alloc_cuts = cut;
  }
  cuts->head = nullptr;
  cuts->finger = nullptr;
  cuts->unordered = false;
  cuts->colinear_real_segs.clear();
}

namespace {

// A block's box is kept, so that a block moved whole into a half of its set
// is not measured again.
const BBox& BlockLimits(SuperBlock* block) {
  if (block->limits_known) return block->limits;
  BBox box{32767, 32767, -32768, -32768};
  for (Seg* seg = block->segs; seg; seg = seg->next) {
    double x1 = seg->start->x, y1 = seg->start->y;
    double x2 = seg->end->x, y2 = seg->end->y;
    int lx = static_cast<int>(std::floor(std::min(x1, x2)));
    int ly = static_cast<int>(std::floor(std::min(y1, y2)));
    int hx = static_cast<int>(std::ceil(std::max(x1, x2)));
    int hy = static_cast<int>(std::ceil(std::max(y1, y2)));
    if (lx < box.minx) box.minx = lx;
    if (ly < box.miny) box.miny = ly;
    if (hx > box.maxx) box.maxx = hx;
    if (hy > box.maxy) box.maxy = hy;
  }
  for (SuperBlock* child : block->children) {
    if (!child) continue;
    const BBox& sub = BlockLimits(child);
    box.minx = std::min(box.minx, sub.minx);
    box.miny = std::min(box.miny, sub.miny);
    box.maxx = std::max(box.maxx, sub.maxx);
    box.maxy = std::max(box.maxy, sub.maxy);
  }
  block->limits = box;
  block->limits_known = true;
  return block->limits;
}

}  // namespace

void FindLimits(SuperBlock* block, BBox* bbox) { *bbox = BlockLimits(block); }

void FreeQuickAllocCuts(LevelContext& lev) {
  for (Intersection* cut : lev.all_cuts) UtilFree(cut);
  lev.all_cuts.clear();
  lev.quick_alloc_cuts = nullptr;
}
