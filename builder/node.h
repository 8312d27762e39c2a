// The node tree of a level and the finishing of its subsectors.
#ifndef VORNA_BUILDER_NODE_H_
#define VORNA_BUILDER_NODE_H_

#include "structs.h"

// Builds the tree of the seg set under `block`: exactly one of *node_out and
// *subsec_out is set on RESULT_OK.  Returns RESULT_OK or RESULT_CANCELLED.
// On return `block` is empty and every block below it is released.
int BuildNodes(SuperBlock* block, Node** node_out, Subsec** subsec_out,
               int depth, Node* stale);
// 1 for a null node, else 1 + the height of the taller child.
int ComputeBspHeight(Node* node);

void ClockwiseBspTree();
void NormaliseBspTree();
void RoundOffBspTree();

#endif  // VORNA_BUILDER_NODE_H_
