// The node tree of a level: each seg set is divided by its partition until
// every part is convex, the left half built before the right.
#ifndef VORNA_BUILDER_NODE_H_
#define VORNA_BUILDER_NODE_H_

#include "level.h"

// Builds the tree of the seg set under `block`: exactly one of *node_out and
// *subsec_out is set on RESULT_OK.  Returns RESULT_OK or RESULT_CANCELLED.
// On return `block` is empty and every block below it is released.
int BuildNodes(LevelContext& lev, SuperBlock* block, Node** node_out,
               Subsec** subsec_out, int depth, Node* stale);
// 1 for a null node, else 1 + the height of the taller child.
int ComputeBspHeight(Node* node);

#endif  // VORNA_BUILDER_NODE_H_
