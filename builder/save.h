// Saving a built level: the GL-Nodes version actually written (raised to 5
// when the counts overflow), the GL lumps, and, when normal nodes are
// built, the rewritten map lumps, the normal or compressed nodes, the
// blockmap and the reject.
#ifndef VORNA_BUILDER_SAVE_H_
#define VORNA_BUILDER_SAVE_H_

#include "level.h"
#include "threads.h"

// `compress`, when given, may take the compression of the node lump; the
// level's lumps are complete once it has been waited for.
void SaveLevel(LevelContext& lev, Node* root_node,
               SideTask* compress = nullptr);

#endif  // VORNA_BUILDER_SAVE_H_
