#include "gl_lumps.h"

#include "lumps.h"
#include "util.h"

namespace {

constexpr char lev_v2_magic[4] = {'g', 'N', 'd', '2'};
constexpr char lev_v3_magic[4] = {'g', 'N', 'd', '3'};
constexpr char lev_v5_magic[4] = {'g', 'N', 'd', '5'};

}  // namespace

void PutV2Vertices(LevelContext& lev, int do_v5) {
  Lump* lump = CreateGLLump(lev, "GL_VERT");
  Ticker(lev.host);
  ByteWriter w;
  w.Raw(do_v5 ? lev_v5_magic : lev_v2_magic, 4);
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    if (!IsGLVertex(vert)) continue;
    w.U32(FixedPoint(vert->x));
    w.U32(FixedPoint(vert->y));
    count++;
  }
  FlushToLump(w, lump);
  if (count != lev.num_gl_vert) {
    InternalError("PutV2Vertices miscounted (%d != %d)", count,
                  lev.num_gl_vert);
  }
  if (count > SOFT_LIMIT) MarkSoftFailure(lev, LIMIT_GL_VERT);
}

void PutGLSegs(LevelContext& lev) {
  Lump* lump = CreateGLLump(lev, "GL_SEGS");
  Ticker(lev.host);
  SortSegs(lev);
  ByteWriter w;
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (seg->degenerate) continue;
    w.U16(VertexRef16(seg->start));
    w.U16(VertexRef16(seg->end));
    w.U16(seg->linedef ? seg->linedef->index : NO_INDEX_16);
    w.U16(seg->side);
    w.U16(seg->partner ? seg->partner->index : NO_INDEX_16);
    count++;
  }
  FlushToLump(w, lump);
  if (count != lev.num_complete_seg) {
    InternalError("PutGLSegs miscounted (%d != %d)", count,
                  lev.num_complete_seg);
  }
  if (count > HARD_LIMIT) {
    InternalError("PutGLSegs with %d (> 65534) segs", count);
  }
  if (count > SOFT_LIMIT) MarkSoftFailure(lev, LIMIT_GL_SEGS);
}

void PutV3Segs(LevelContext& lev, int do_v5) {
  Lump* lump = CreateGLLump(lev, "GL_SEGS");
  Ticker(lev.host);
  ByteWriter w;
  if (!do_v5) w.Raw(lev_v3_magic, 4);
  SortSegs(lev);
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (seg->degenerate) continue;
    w.U32(VertexRef32(seg->start, do_v5));
    w.U32(VertexRef32(seg->end, do_v5));
    w.U16(seg->linedef ? seg->linedef->index : NO_INDEX_16);
    w.U16(seg->side);
    w.U32(seg->partner ? static_cast<uint32_t>(seg->partner->index)
                       : NO_INDEX_32);
    count++;
  }
  FlushToLump(w, lump);
  if (count != lev.num_complete_seg) {
    InternalError("PutGLSegs miscounted (%d != %d)", count,
                  lev.num_complete_seg);
  }
}

void PutV3Subsecs(LevelContext& lev, int do_v5) {
  Lump* lump = CreateGLLump(lev, "GL_SSECT");
  Ticker(lev.host);
  ByteWriter w;
  if (!do_v5) w.Raw(lev_v3_magic, 4);
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    w.U32(static_cast<uint32_t>(sub->seg_count));
    w.U32(static_cast<uint32_t>(FirstSegIndex(sub)));
  }
  FlushToLump(w, lump);
  if (!do_v5 && lev.num_subsecs > SOFT_LIMIT)
    MarkHardFailure(lev, LIMIT_GL_SSECT);
}
