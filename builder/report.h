// The limits a level's lumps overflowed, marked on its level record, and the
// problem report that names them at the end of a build.
#ifndef VORNA_BUILDER_REPORT_H_
#define VORNA_BUILDER_REPORT_H_

#include "system.h"
#include "wad.h"

constexpr int LIMIT_VERTEXES = 0x1;
constexpr int LIMIT_SECTORS = 0x2;
constexpr int LIMIT_SIDEDEFS = 0x4;
constexpr int LIMIT_LINEDEFS = 0x8;
constexpr int LIMIT_SEGS = 0x10;
constexpr int LIMIT_SSECTORS = 0x20;
constexpr int LIMIT_NODES = 0x40;
constexpr int LIMIT_GL_VERT = 0x100;
constexpr int LIMIT_GL_SEGS = 0x200;
constexpr int LIMIT_GL_SSECT = 0x400;
constexpr int LIMIT_GL_NODES = 0x800;
constexpr int LIMIT_BAD_SIDE = 0x1000;
constexpr int LIMIT_BMAP_TRUNC = 0x2000;
constexpr int LIMIT_BLOCKMAP = 0x4000;

void MarkSoftFailure(Level* level, int bits);
void MarkHardFailure(Level* level, int bits);
void MarkV5Switch(Level* level, int bits);
void ReportFailedLevels(Host& host, const Wad& wad);

#endif  // VORNA_BUILDER_REPORT_H_
