// The lumps of the classic formats: the map lumps as rewritten (vertices,
// sectors, sidedefs, linedefs in the Doom or the Hexen layout) and the
// normal nodes (SEGS, SSECTORS, NODES); the vertex, subsector and node
// writers serve the GL lumps of the same layouts too.
#ifndef VORNA_BUILDER_NORMAL_LUMPS_H_
#define VORNA_BUILDER_NORMAL_LUMPS_H_

#include "level.h"
#include "lumps.h"

// As in gl_lumps.h: each Put creates its lump, ticks the host, takes its
// records from `ahead` (started with the Make beside it) or makes them
// then, and checks them; a Make reads the level alone and may run beside
// the others.
void MakeVertices(const LevelContext& lev, int do_gl, LumpRecords* out);
void PutVertices(LevelContext& lev, const char* name, int do_gl,
                 RecordsAhead* ahead = nullptr);
void MakeSectors(const LevelContext& lev, LumpRecords* out);
void PutSectors(LevelContext& lev, RecordsAhead* ahead = nullptr);
void MakeSidedefs(const LevelContext& lev, LumpRecords* out);
void PutSidedefs(LevelContext& lev, RecordsAhead* ahead = nullptr);
void MakeLinedefs(const LevelContext& lev, LumpRecords* out);
void PutLinedefs(LevelContext& lev, RecordsAhead* ahead = nullptr);
void MakeLinedefsHexen(const LevelContext& lev, LumpRecords* out);
void PutLinedefsHexen(LevelContext& lev, RecordsAhead* ahead = nullptr);
// Puts the segs in output order first (SortSegs).
void MakeSegs(LevelContext& lev, LumpRecords* out);
void PutSegs(LevelContext& lev, RecordsAhead* ahead = nullptr);
void MakeSubsecs(const LevelContext& lev, LumpRecords* out);
void PutSubsecs(LevelContext& lev, const char* name, int do_gl,
                RecordsAhead* ahead = nullptr);
// Numbers the nodes as it writes them.
void MakeNodes(const LevelContext& lev, int do_v5, Node* root,
               LumpRecords* out);
void PutNodes(LevelContext& lev, const char* name, int do_gl, int do_v5,
              Node* root, RecordsAhead* ahead = nullptr);

#endif  // VORNA_BUILDER_NORMAL_LUMPS_H_
