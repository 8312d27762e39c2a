#include "split.h"

#include <algorithm>
#include <cmath>

#include "seg.h"
#include "superblock.h"
#include "util.h"
#include "walltip.h"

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
  for (Intersection* cut = *cut_list; cut; cut = cut->next) {
    if (cut->vertex == vertex) return;
  }

  Intersection* cut = lev.quick_alloc_cuts;
  if (cut) {
    lev.quick_alloc_cuts = cut->next;
  } else {
    // Room first, so that the push cannot fail once the cut is allocated;
    // doubled, as one more each time would copy the list for every cut.
    std::vector<Intersection*>& all = lev.all_cuts;
    if (all.size() == all.capacity()) all.reserve(std::max<size_t>(64, 2 * all.capacity()));
    cut = static_cast<Intersection*>(UtilCalloc(sizeof(Intersection)));
    lev.all_cuts.push_back(cut);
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

void DivideOneSeg(LevelContext& lev, Seg* seg, Seg* part, SuperBlock* lefts,
                  SuperBlock* rights, CutList* cuts) {
  double a = 0, b = 0;
  if (seg->source_line != part->source_line) {
    a = PerpDist(part, seg->psx, seg->psy);
    b = PerpDist(part, seg->pex, seg->pey);
  }

  if (std::fabs(a) <= DIST_EPSILON && std::fabs(b) <= DIST_EPSILON) {
    AddIntersection(lev, cuts, seg->start, part);
    AddIntersection(lev, cuts, seg->end, part);
    if (seg->linedef) cuts->colinear_real_segs.push_back(seg);
    if (part->pdx * seg->pdx + part->pdy * seg->pdy < 0) {
      AddSegToSuper(lev, lefts, seg);
    } else {
      AddSegToSuper(lev, rights, seg);
    }
    return;
  }

  if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
    if (a < DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->start, part);
    } else if (b < DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->end, part);
    }
    AddSegToSuper(lev, rights, seg);
    return;
  }

  if (a < DIST_EPSILON && b < DIST_EPSILON) {
    if (a > -DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->start, part);
    } else if (b > -DIST_EPSILON) {
      AddIntersection(lev, cuts, seg->end, part);
    }
    AddSegToSuper(lev, lefts, seg);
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
  if (p && cuts->whole_partners_outside && !InSet(p, cuts->whole_partners_outside)) {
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

void SeparateSegs(LevelContext& lev, SuperBlock* block, Seg* part,
                  SuperBlock* lefts, SuperBlock* rights, CutList* cuts) {
  while (block->segs) {
    Seg* seg = block->segs;
    block->segs = seg->next;
    seg->block = nullptr;
    DivideOneSeg(lev, seg, part, lefts, rights, cuts);
  }

  for (int num = 0; num < 2; num++) {
    SuperBlock* child = block->children[num];
    if (!child) continue;
    SeparateSegs(lev, child, part, lefts, rights, cuts);
    if (child->real_count + child->mini_count > 0) {
      InternalError("SeparateSegs: child %d not empty !", num);
    }
    FreeSuper(lev, child);
    block->children[num] = nullptr;
  }

  block->real_count = 0;
  block->mini_count = 0;
}

namespace {

Seg* NewMiniseg(LevelContext& lev, Vertex* start, Vertex* end, Sector* sector, Seg* part) {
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
      PrintMiniWarn(lev.host, "Skipping very short seg (len=%1.3f) near (%1.1f,%1.1f)\n",
                    len, cv->x, cv->y);
      continue;
    }

    if (cur->open_after && next->open_before) {
      if (StretchIsWall(*cuts, part, cur, next)) continue;
      if (cur->after_right != next->before_right ||
          cur->after_left != next->before_left) {
        PrintMiniWarn(lev.host, "Sector mismatch between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      cv->x, cv->y, nv->x, nv->y);
      }
      Seg* along = NewMiniseg(lev, cur->vertex, next->vertex, cur->after_right, part);
      Seg* back = NewMiniseg(lev, next->vertex, cur->vertex, next->before_left, part);
      along->partner = back;
      back->partner = along;
      AddSegToSuper(lev, rights, along);
      AddSegToSuper(lev, lefts, back);
    } else if (cur->open_after) {
      Sector* s = cur->after_right ? cur->after_right : cur->after_left;
      if (s) {
        PrintMiniWarn(lev.host, "Sector #%d is unclosed near (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      s->index, cv->x, cv->y, nv->x, nv->y);
      } else {
        PrintMiniWarn(lev.host, "Unclosed sector found between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      cv->x, cv->y, nv->x, nv->y);
      }
    } else {
      Sector* s = next->before_right ? next->before_right : next->before_left;
      if (s) {
        PrintMiniWarn(lev.host, "Sector #%d is unclosed near (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
                      s->index, nv->x, nv->y, cv->x, cv->y);
      } else {
        PrintMiniWarn(lev.host, "Unclosed sector found between (%1.1f,%1.1f) -> (%1.1f,%1.1f)\n",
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
  cuts->colinear_real_segs.clear();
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

void FreeQuickAllocCuts(LevelContext& lev) {
  for (Intersection* cut : lev.all_cuts) UtilFree(cut);
  lev.all_cuts.clear();
  lev.quick_alloc_cuts = nullptr;
}
