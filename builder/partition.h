// The choice of a partition line: every real seg's line is priced as a
// partition of the set, and the first of the cheapest wins.  The search
// also reports progress, and hands what it learnt about a set down to the
// search of the set's larger half.
#ifndef VORNA_BUILDER_PARTITION_H_
#define VORNA_BUILDER_PARTITION_H_

#include <memory>

#include "level.h"
#include "partition_cost.h"

// What the searches of one tree build pass from a set to its halves.
class SearchState {
 public:
  SearchState();
  ~SearchState();
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // To be called once the set under `block`, just searched, has been
  // divided into `lefts` and `rights`.
  void Divided(SuperBlock* block, SuperBlock* lefts, SuperBlock* rights);

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Returns null when the set is convex (or the build was cancelled).  Without
// a state nothing is passed on to later searches.
Seg* PickNode(LevelContext& lev, SuperBlock* block, int depth, Node** stale,
              int* stale_opposite, SearchState* state = nullptr);

// The same choice, every candidate priced seg by seg in walk order, with
// the same progress and cancel checks: the reference for tests and
// benchmarks.
Seg* PickNodePlain(LevelContext& lev, SuperBlock* block, int depth,
                   Node** stale, int* stale_opposite);

// The cost of `part` for the set under `block`, or -1 when it divides
// nothing or costs more than `best_cost`.
PartitionCost EvalPartition(LevelContext& lev, SuperBlock* block, Seg* part,
                            PartitionCost best_cost);

#endif  // VORNA_BUILDER_PARTITION_H_
