// The compressed extended nodes: a NODES lump that begins with "ZNOD" and
// holds a zlib stream of vertices, subsectors, segs and nodes.
#ifndef VORNA_BUILDER_ZNODES_H_
#define VORNA_BUILDER_ZNODES_H_

#include "level.h"
#include "threads.h"

// With `compress`, the stream is compressed there, beside the caller's
// work; the lump is complete once it has been waited for.
void SaveZDFormat(LevelContext& lev, Node* root_node,
                  SideTask* compress = nullptr);

#endif  // VORNA_BUILDER_ZNODES_H_
