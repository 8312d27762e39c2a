// The node tree of a level: each seg set is divided by its partition until
// every part is convex, the left half built before the right.
#ifndef VORNA_BUILDER_NODE_H_
#define VORNA_BUILDER_NODE_H_

#include <functional>

#include "level.h"

class SearchState;

// Chooses the partition of the set under `block` at `depth`, or null when
// the set is to be one subsector; may use and clear the stale node as
// PickNode does, and hand `search` (the build's, for the searches of the
// halves) to PickNode.  PickNode itself is the default.
using PartitionChooser =
    std::function<Seg*(LevelContext& lev, SuperBlock* block, int depth,
                       Node** stale, int* opposite, SearchState* search)>;

// Builds the tree of the seg set under `block`: exactly one of *node_out and
// *subsec_out is set on RESULT_OK.  Returns RESULT_OK or RESULT_CANCELLED.
// On return `block` is empty and every block below it is released.
int BuildNodes(LevelContext& lev, SuperBlock* block, Node** node_out,
               Subsec** subsec_out, int depth, Node* stale);
// The same with the partitions chosen by `choose`, called once for every
// set in the order of the build (left half before right half).  Unless
// `split_partners` is set, a split seg's partner in another set is left
// whole (the two are partners no more): fewer classic segs.
int BuildNodesWith(LevelContext& lev, SuperBlock* block, Node** node_out,
                   Subsec** subsec_out, int depth, Node* stale,
                   const PartitionChooser& choose, bool split_partners = true);
// 1 for a null node, else 1 + the height of the taller child.
int ComputeBspHeight(Node* node);

#endif  // VORNA_BUILDER_NODE_H_
