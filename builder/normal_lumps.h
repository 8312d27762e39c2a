// The lumps of the classic formats: the map lumps as rewritten (vertices,
// sectors, sidedefs, linedefs in the Doom or the Hexen layout) and the
// normal nodes (SEGS, SSECTORS, NODES); the vertex, subsector and node
// writers serve the GL lumps of the same layouts too.
#ifndef VORNA_BUILDER_NORMAL_LUMPS_H_
#define VORNA_BUILDER_NORMAL_LUMPS_H_

#include "level.h"

void PutVertices(LevelContext& lev, const char* name, int do_gl);
void PutSectors(LevelContext& lev);
void PutSidedefs(LevelContext& lev);
void PutLinedefs(LevelContext& lev);
void PutLinedefsHexen(LevelContext& lev);
void PutSegs(LevelContext& lev);
void PutSubsecs(LevelContext& lev, const char* name, int do_gl);
void PutNodes(LevelContext& lev, const char* name, int do_gl, int do_v5,
              Node* root);

#endif  // VORNA_BUILDER_NORMAL_LUMPS_H_
