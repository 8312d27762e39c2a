// The GL node lumps of versions 2, 3 and 5: fixed-point vertices, GL segs
// with partners, and the 32-bit subsectors of versions 3 and 5.
#ifndef VORNA_BUILDER_GL_LUMPS_H_
#define VORNA_BUILDER_GL_LUMPS_H_

#include "level.h"

void PutV2Vertices(LevelContext& lev, int do_v5);
void PutGLSegs(LevelContext& lev);
void PutV3Segs(LevelContext& lev, int do_v5);
void PutV3Subsecs(LevelContext& lev, int do_v5);

#endif  // VORNA_BUILDER_GL_LUMPS_H_
