// The division of a seg set by its partition: segs that cross the line are
// split at new vertices, every point where the line meets the set is
// recorded, and minisegs close the open stretches along the line.
#ifndef VORNA_BUILDER_SPLIT_H_
#define VORNA_BUILDER_SPLIT_H_

#include <vector>

#include "level.h"

// What a division found on its partition line: the intersections in order
// along it, and the real segs that lie along it.  A short real seg can pass
// the distance test for lying on the line while its direction differs by
// more than the wall tips' angle tolerance; the tips then call the stretch
// along it open, and minisegs would double the wall.
struct CutList {
  Intersection* head = nullptr;
  // The cut added last, where the search for the next one's place starts:
  // the segs of a set come in runs along the line.
  Intersection* finger = nullptr;
  // A cut at no finite distance left the list out of order.
  bool unordered = false;
  std::vector<const Seg*> colinear_real_segs;
  // When set, the set being divided: a split seg's partner outside it (in
  // another set, or a subsector already made) is left whole, and the two
  // are partners no more.  The classic segs need no such split.
  const SuperBlock* whole_partners_outside = nullptr;
};

// Where the line of `part` crosses `seg`, whose ends lie at the distances
// `a` and `b` (of opposite signs) from it.
void SplitPoint(const Seg* seg, const Seg* part, double a, double b, double* x,
                double* y);
void SeparateSegs(LevelContext& lev, SuperBlock* block, Seg* part,
                  SuperBlock* lefts, SuperBlock* rights, CutList* cuts);
void DivideOneSeg(LevelContext& lev, Seg* seg, Seg* part, SuperBlock* lefts,
                  SuperBlock* rights, CutList* cuts);
void AddIntersection(LevelContext& lev, CutList* cuts, Vertex* vertex,
                     Seg* part);
// Adds the minisegs along `part` and releases the intersections.
void AddMinisegs(LevelContext& lev, Seg* part, SuperBlock* lefts,
                 SuperBlock* rights, CutList* cuts);
void FindLimits(SuperBlock* block, BBox* bbox);
// Frees every intersection the level made.  Only when none is in use.
void FreeQuickAllocCuts(LevelContext& lev);

#endif  // VORNA_BUILDER_SPLIT_H_
