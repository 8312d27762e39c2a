// The compressed extended nodes: a NODES lump that begins with "ZNOD" and
// holds a zlib stream of vertices, subsectors, segs and nodes.
#ifndef VORNA_BUILDER_ZNODES_H_
#define VORNA_BUILDER_ZNODES_H_

#include "level.h"

void SaveZDFormat(LevelContext& lev, Node* root_node);

#endif  // VORNA_BUILDER_ZNODES_H_
