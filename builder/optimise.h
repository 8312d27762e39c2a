// The opt-in search for a better node tree (-optimise segs or depth).
//
// The search works on copies of the level's segs: candidate partitions of a
// set are each tried by building the whole subtree below them, and the best
// is kept.  Building on copies leaves the level untouched, so the tree the
// search settles on is recorded as the list of its choices and then built
// once on the level itself, exactly as it was on the copy.
#ifndef VORNA_BUILDER_OPTIMISE_H_
#define VORNA_BUILDER_OPTIMISE_H_

#include <cstdint>

#include "level.h"

// What a finished tree (or subtree) is judged on.
struct TreeScore {
  int faults = 0;          // minor warnings: open stretches, mismatched sectors
  int avoided_pieces = 0;  // pieces of linedefs that must not be split
  int segs = 0;            // real segs (the classic SEGS entries)
  int subsecs = 0;
  int64_t depth_sum = 0;  // over the subsectors, nodes above each
  int max_depth = 0;
};

// How much the search may spend.
struct OptimiseParams {
  // What the tries of one level may spend together (for -optimise segs,
  // and for depth, whose tries cost more time each), in times the work of
  // the level's default tree (both counted in blocks and segs looked at and
  // in the segs of the sets built, never timed).  What is left is shared
  // out evenly among the tries of each set, so the level never spends more;
  // with the default tree's own build and that of the chosen tree, the
  // build stays under ten times the default one.  A level that has spent
  // it follows the tries already chosen as they are.
  int64_t segs_work_per_default = 16;
  int64_t depth_work_per_default = 12;
  // The same where the default tree is a deep comb (its mean depth more
  // than 16 times what its subsectors call for): there the default search
  // spends far less time per seg of its sets than the tries do.
  int64_t deep_comb_work_per_default = 2;
  // For depth, this much where the default tree has a deep branch (its
  // deepest leaf more than 6 times what its subsectors call for) and the
  // other levels of the WAD weigh at least 4 times this one: taking a comb
  // apart inside an otherwise shallow tree takes rounds of repair, and the
  // levels beside it, searched within their own allowance, leave room in
  // the time of the whole build.
  int64_t deep_branch_work_per_default = 24;
  // And at least this much, so that a small level is searched too.
  int64_t level_work_floor = int64_t{1} << 20;
};

// Builds the tree of the seg set under `block` (the level's whole set) as
// BuildNodes does, with the partitions the search for info.optimise chose;
// never worse for that objective than BuildNodes itself.  A level whose
// search has spent its allowance before any choice was made keeps the
// default tree and says so.  Returns RESULT_OK or RESULT_CANCELLED.
int BuildOptimisedNodes(LevelContext& lev, SuperBlock* block, Node** node_out,
                        Subsec** subsec_out,
                        const OptimiseParams& params = OptimiseParams{});

// The score of the tree built from the seg set under `block` of `lev` with
// PickNode at split factor `factor`, built on a copy: `lev` and its records
// are not changed.
TreeScore ScoreGreedyTree(const LevelContext& lev, SuperBlock* block,
                          int factor);

#endif  // VORNA_BUILDER_OPTIMISE_H_
