// The GL node lumps of versions 2, 3 and 5: fixed-point vertices, GL segs
// with partners, and the 32-bit subsectors of versions 3 and 5.
#ifndef VORNA_BUILDER_GL_LUMPS_H_
#define VORNA_BUILDER_GL_LUMPS_H_

#include "level.h"
#include "lumps.h"

// Each Put creates its lump, ticks the host, takes its records from `ahead`
// (started with the Make beside it) or makes them then, and checks them.
// A Make reads the level alone, and may run beside the others.
void MakeV2Vertices(const LevelContext& lev, int do_v5, LumpRecords* out);
void PutV2Vertices(LevelContext& lev, int do_v5, RecordsAhead* ahead = nullptr);
void PutGLSegs(LevelContext& lev);
// Puts the segs in output order first (SortSegs).
void MakeV3Segs(LevelContext& lev, int do_v5, LumpRecords* out);
void PutV3Segs(LevelContext& lev, int do_v5, RecordsAhead* ahead = nullptr);
void MakeV3Subsecs(const LevelContext& lev, int do_v5, LumpRecords* out);
void PutV3Subsecs(LevelContext& lev, int do_v5, RecordsAhead* ahead = nullptr);

#endif  // VORNA_BUILDER_GL_LUMPS_H_
