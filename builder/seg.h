// Segs and the superblock tree that holds a seg set, the side tests, the
// choice of a partition, and the division of a set with its minisegs.
#ifndef VORNA_BUILDER_SEG_H_
#define VORNA_BUILDER_SEG_H_

#include <cstdint>

#include "structs.h"

constexpr double DIST_EPSILON = 1.0 / 128;
constexpr double IFFY_LEN = 4.0;
constexpr int SUPER_BLOCK_LEAF_SIZE = 256;

// Partition costs are summed in 64 bits so that a candidate whose cost would
// leave the int range still compares as dearer than every cost inside it.
using PartitionCost = int64_t;

struct Intersection {
  Intersection* next;
  Intersection* prev;
  Vertex* vertex;
  double along_dist;
  int open_before;
  Sector* before_left;
  Sector* before_right;
  int open_after;
  Sector* after_left;
  Sector* after_right;
};

// Superblocks.
int BoxOnLineSide(SuperBlock* block, Seg* part);
SuperBlock* NewSuperBlock();
void FreeSuper(SuperBlock* block);
void FreeQuickAllocSupers();
void AddSegToSuper(SuperBlock* block, Seg* seg);
void SplitSegInSuper(SuperBlock* block, Seg* seg);

// Seg creation.
SuperBlock* CreateSegs();
void RecomputeSeg(Seg* seg);

// Partition selection.  Returns null when the set is convex (or the build
// was cancelled).
Seg* PickNode(SuperBlock* block, int depth, Node** stale, int* stale_opposite);

// Division.
void SeparateSegs(SuperBlock* block, Seg* part, SuperBlock* lefts,
                  SuperBlock* rights, Intersection** cut_list);
void AddMinisegs(Seg* part, SuperBlock* lefts, SuperBlock* rights,
                 Intersection* cut_list);
void FindLimits(SuperBlock* block, BBox* bbox);
void FreeQuickAllocCuts();

// ---- Used by tests ----
int PointOnLineSide(Seg* part, double x, double y);
Seg* CreateOneSeg(Linedef* line, Vertex* start, Vertex* end,
                  Sidedef* side_def, int side);
// The cost of `part` for the set under `block`, or -1 when it divides
// nothing or costs more than `best_cost`.
PartitionCost EvalPartition(SuperBlock* block, Seg* part,
                            PartitionCost best_cost);
void DivideOneSeg(Seg* seg, Seg* part, SuperBlock* lefts, SuperBlock* rights,
                  Intersection** cut_list);
void AddIntersection(Intersection** cut_list, Vertex* vertex, Seg* part);

#endif  // VORNA_BUILDER_SEG_H_
