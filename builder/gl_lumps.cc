/*
 * Turns a built level's vertices, segs and subsectors into the byte records of its GL lumps. The
 * Make functions lay records out in a buffer with room for every candidate and close it with the
 * number written; the Put functions move them into a lump and check that number, or the level's
 * own, against counters and limits. Segs name vertices and partners by number, so what is skipped
 * has to agree with how the level was numbered.
 */
#include "gl_lumps.h"

#include <cstdint>

#include "util.h"

namespace {

constexpr char lev_v2_magic[4] = {'g', 'N', 'd', '2'};
constexpr char lev_v3_magic[4] = {'g', 'N', 'd', '3'};
constexpr char lev_v5_magic[4] = {'g', 'N', 'd', '5'};

// Bytes per record, which must match what the loops put: a version 3 seg is 4 + 4 + 2 + 2 + 4 =
// 16.
constexpr size_t V2_VERTEX_SIZE = 8;
constexpr size_t V3_SEG_SIZE = 16;
constexpr size_t V3_SUBSEC_SIZE = 8;

}  // namespace

void MakeV2Vertices(const LevelContext& lev, int do_v5, LumpRecords* out) {
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(lev.num_vertices), V2_VERTEX_SIZE,
                   do_v5 ? lev_v5_magic : lev_v2_magic);
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    // Normal vertices share the array, so count, not i, tells how many records were written.
    if (!IsGLVertex(vert)) continue;
    PutU32(p, FixedPoint(vert->x));
    PutU32(p, FixedPoint(vert->y));
    count++;
  }
  EndRecords(out, p, count);
}

void PutV2Vertices(LevelContext& lev, int do_v5, RecordsAhead* ahead) {
  Lump* lump = CreateGLLump(lev, "GL_VERT");
  Ticker(lev.host);
  const int count = PutMadeRecords(
      lump, ahead, [&](LumpRecords* out) { MakeV2Vertices(lev, do_v5, out); });
  // num_gl_vert is the next free GL number, so a difference means the numbers held by segs no
  // longer match record positions.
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
  // Partner numbers have 16 bits here, and NO_INDEX_16 must stay free to mean none.
  if (count > HARD_LIMIT) {
    InternalError("PutGLSegs with %d (> 65534) segs", count);
  }
  if (count > SOFT_LIMIT) MarkSoftFailure(lev, LIMIT_GL_SEGS);
}

// The level is not const because sorting reorders lev.segs; work running beside this must not
// depend on that array's order.
void MakeV3Segs(LevelContext& lev, int do_v5, LumpRecords* out) {
  SortSegs(lev);
  uint8_t* p = BeginRecords(out, static_cast<size_t>(lev.num_segs), V3_SEG_SIZE,
                            do_v5 ? nullptr : lev_v3_magic);
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (seg->degenerate) continue;
    PutU32(p, VertexRef32(seg->start, do_v5));
    PutU32(p, VertexRef32(seg->end, do_v5));
    // Vertex and partner references widen to 32 bits, but the linedef and side stay at 16.
    PutU16(p, seg->linedef ? seg->linedef->index : NO_INDEX_16);
    PutU16(p, seg->side);
    PutU32(p, seg->partner ? static_cast<uint32_t>(seg->partner->index)
                           : NO_INDEX_32);
    count++;
  }
  EndRecords(out, p, count);
}

void PutV3Segs(LevelContext& lev, int do_v5, RecordsAhead* ahead) {
  Lump* lump = CreateGLLump(lev, "GL_SEGS");
  Ticker(lev.host);
  const int count = PutMadeRecords(
      lump, ahead, [&](LumpRecords* out) { MakeV3Segs(lev, do_v5, out); });
  // The counter covers segs placed in subsectors, so it must leave out the degenerate ones skipped
  // above.
  if (count != lev.num_complete_seg) {
    InternalError("PutGLSegs miscounted (%d != %d)", count,
                  lev.num_complete_seg);
  }
}

void MakeV3Subsecs(const LevelContext& lev, int do_v5, LumpRecords* out) {
  uint8_t* p = BeginRecords(out, static_cast<size_t>(lev.num_subsecs),
                            V3_SUBSEC_SIZE, do_v5 ? nullptr : lev_v3_magic);
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    PutU32(p, static_cast<uint32_t>(sub->seg_count));
    PutU32(p, static_cast<uint32_t>(FirstSegIndex(sub)));
  }
  EndRecords(out, p, lev.num_subsecs);
}

void PutV3Subsecs(LevelContext& lev, int do_v5, RecordsAhead* ahead) {
  Lump* lump = CreateGLLump(lev, "GL_SSECT");
  Ticker(lev.host);
  PutMadeRecords(lump, ahead,
                 [&](LumpRecords* out) { MakeV3Subsecs(lev, do_v5, out); });
  // Version 5 is exempt from this limit; in version 3 passing it is a hard failure, not a soft
  // one.
  if (!do_v5 && lev.num_subsecs > SOFT_LIMIT)
    MarkHardFailure(lev, LIMIT_GL_SSECT);
}
