// The choice of a partition line: every real seg's line is priced as a
// partition of the set, and the first of the cheapest wins.  The weights of
// the price are here, and so is the progress that the search reports.
#ifndef VORNA_BUILDER_PARTITION_H_
#define VORNA_BUILDER_PARTITION_H_

#include <cstdint>

#include "level.h"

// Partition costs are summed in 64 bits so that a candidate whose cost would
// leave the int range still compares as dearer than every cost inside it.
using PartitionCost = int64_t;

// The terms of a partition's cost.  The first four are multiplied by the
// build's factor.
// A seg that the partition splits in two.
constexpr PartitionCost COST_SPLIT = 100;
// A seg of a linedef that must not be split (polyobject, special tag)
// split all the same.
constexpr PartitionCost COST_SPLIT_AVOIDED = 10000;
// The partition runs through an end of a linedef that must not be split.
constexpr PartitionCost COST_AVOIDED_END = 4000;
// A seg end that the partition misses by less than IFFY_LEN: the piece cut
// off would be tiny.  Scaled by q^2 - 1, q = IFFY_LEN / distance.
constexpr PartitionCost COST_NEAR_MISS = 100;
// Each real seg, and each miniseg, more on one side than on the other.
constexpr PartitionCost COST_REAL_BALANCE = 100;
constexpr PartitionCost COST_MINI_BALANCE = 50;
// A partition that is neither horizontal nor vertical.
constexpr PartitionCost COST_DIAGONAL = 25;

// Returns null when the set is convex (or the build was cancelled).
Seg* PickNode(LevelContext& lev, SuperBlock* block, int depth, Node** stale,
              int* stale_opposite);

// The cost of `part` for the set under `block`, or -1 when it divides
// nothing or costs more than `best_cost`.
PartitionCost EvalPartition(LevelContext& lev, SuperBlock* block, Seg* part,
                            PartitionCost best_cost);

#endif  // VORNA_BUILDER_PARTITION_H_
