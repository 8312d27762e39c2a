/*
 * Turns a level held in memory into the packed records of the classic map and node lumps. A maker
 * asks BeginRecords for room for as many records as it could write, moves one cursor through it
 * field by field, and gives EndRecords the cursor and the number written. A writer hands its maker
 * to PutMadeRecords as a lambda and then tests the size limits. Where records may be skipped or
 * are counted during a walk, the count that comes back must first match the level's own tally. The
 * order of the PutU16 and PutName calls is the layout of the lump, so fields cannot be moved.
 */
#include "normal_lumps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util.h"

namespace {

// Bytes per record, which must equal what the maker writes: a sector is 2+2+8+8+2+2+2 = 26. The
// makers using these sizes do not test for room, so a field added without raising its size would
// run past the buffer.
constexpr size_t VERTEX_SIZE = 4;
constexpr size_t SECTOR_SIZE = 26;
constexpr size_t SIDEDEF_SIZE = 30;
constexpr size_t LINEDEF_SIZE = 14;
constexpr size_t HEXEN_LINEDEF_SIZE = 16;
constexpr size_t SEG_SIZE = 12;
constexpr size_t SUBSEC_SIZE = 4;

// Kept in long double: the angle is computed in extended precision, and
// truncation of a double product could land one unit lower near a whole
// number.
int SegAngle(const Seg* seg) {
  // Degrees become 65536ths of a circle: 90 gives 16384, and 270 gives 49152, which has the same
  // 16 bits as -16384.
  const long double angle =
      static_cast<long double>(seg->p_angle) * 65536.0L / 360.0L;
  return static_cast<int>(angle);
}

int SegOffset(const Seg* seg) {
  // The offset runs from the end of the linedef where this side begins; side 1 faces the other
  // way, so it measures from the linedef's end.
  const Vertex* from = seg->side ? seg->linedef->end : seg->linedef->start;
  const double dx = seg->start->x - from->x;
  const double dy = seg->start->y - from->y;
  // Rounded up, not to nearest: a distance of (3, 4) gives 5, but (1, 1) gives 1.41 and so 2.
  return static_cast<int>(std::ceil(std::sqrt(dx * dx + dy * dy)));
}

// Copies exactly eight bytes, with no terminator looked for or added, so the source must hold all
// eight. The cursor is a reference and moves on for the caller.
void PutName(uint8_t*& p, const uint8_t* name) {
  std::memcpy(p, name, 8);
  p += 8;
}

}  // namespace

void MakeVertices(const LevelContext& lev, int do_gl, LumpRecords* out) {
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(lev.num_vertices), VERTEX_SIZE);
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    // Vertices of the other kind are passed over: of 100 with 20 GL ones, do_gl 0 writes 80 and
    // any other value writes 20. No index is stored, so a vertex is known by its place among those
    // written.
    if (IsGLVertex(vert) != (do_gl != 0)) continue;
    PutU16(p, RoundToInt(vert->x));
    PutU16(p, RoundToInt(vert->y));
    count++;
  }
  EndRecords(out, p, count);
}

void PutVertices(LevelContext& lev, const char* name, int do_gl,
                 RecordsAhead* ahead) {
  Lump* lump = CreateLump(lev, name, do_gl);
  Ticker(lev.host);
  const int count = PutMadeRecords(
      lump, ahead, [&](LumpRecords* out) { MakeVertices(lev, do_gl, out); });
  const int expected = do_gl ? lev.num_gl_vert : lev.num_normal_vert;
  // Other lumps name vertices by index, so a wrong count would mean that those references no
  // longer fit.
  if (count != expected) {
    InternalError("PutVertices miscounted (%d != %d)", count, expected);
  }
  // GL vertices skip the hard test and so cause a soft failure at most.
  if (!do_gl && count > HARD_LIMIT) {
    MarkHardFailure(lev, LIMIT_VERTEXES);
  } else if (count > SOFT_LIMIT) {
    MarkSoftFailure(lev, do_gl ? LIMIT_GL_VERT : LIMIT_VERTEXES);
  }
}

void MakeSectors(const LevelContext& lev, LumpRecords* out) {
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(lev.num_sectors), SECTOR_SIZE);
  for (int i = 0; i < lev.num_sectors; i++) {
    const Sector* sector = lev.sectors[i];
    PutU16(p, sector->floor_height);
    PutU16(p, sector->ceiling_height);
    PutName(p, sector->floor_texture);
    PutName(p, sector->ceiling_texture);
    PutU16(p, sector->light_level);
    PutU16(p, sector->special);
    PutU16(p, sector->tag);
  }
  EndRecords(out, p, lev.num_sectors);
}

void PutSectors(LevelContext& lev, RecordsAhead* ahead) {
  Lump* lump = CreateLevelLump(lev, "SECTORS");
  Ticker(lev.host);
  PutMadeRecords(lump, ahead, [&](LumpRecords* out) { MakeSectors(lev, out); });
  // The maker skips no sector, so the level's own count serves without a comparison.
  CheckLimits(lev, lev.num_sectors, LIMIT_SECTORS);
}

void MakeSidedefs(const LevelContext& lev, LumpRecords* out) {
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(lev.num_sidedefs), SIDEDEF_SIZE);
  for (int i = 0; i < lev.num_sidedefs; i++) {
    const Sidedef* side = lev.sidedefs[i];
    PutU16(p, side->x_offset);
    PutU16(p, side->y_offset);
    PutName(p, side->upper_texture);
    PutName(p, side->lower_texture);
    PutName(p, side->middle_texture);
    PutU16(p, side->sector ? side->sector->index : NO_INDEX_16);
  }
  EndRecords(out, p, lev.num_sidedefs);
}

void PutSidedefs(LevelContext& lev, RecordsAhead* ahead) {
  Lump* lump = CreateLevelLump(lev, "SIDEDEFS");
  Ticker(lev.host);
  PutMadeRecords(lump, ahead,
                 [&](LumpRecords* out) { MakeSidedefs(lev, out); });
  CheckLimits(lev, lev.num_sidedefs, LIMIT_SIDEDEFS);
}

void MakeLinedefs(const LevelContext& lev, LumpRecords* out) {
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(lev.num_linedefs), LINEDEF_SIZE);
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    PutU16(p, line->start->index);
    PutU16(p, line->end->index);
    PutU16(p, line->flags);
    PutU16(p, line->line_type);
    PutU16(p, line->tag);
    PutU16(p, SideIndex16(line->right_side));
    PutU16(p, SideIndex16(line->left_side));
  }
  EndRecords(out, p, lev.num_linedefs);
}

void PutLinedefs(LevelContext& lev, RecordsAhead* ahead) {
  Lump* lump = CreateLevelLump(lev, "LINEDEFS");
  Ticker(lev.host);
  PutMadeRecords(lump, ahead,
                 [&](LumpRecords* out) { MakeLinedefs(lev, out); });
  CheckLimits(lev, lev.num_linedefs, LIMIT_LINEDEFS);
}

void MakeLinedefsHexen(const LevelContext& lev, LumpRecords* out) {
  uint8_t* p = BeginRecords(out, static_cast<size_t>(lev.num_linedefs),
                            HEXEN_LINEDEF_SIZE);
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    PutU16(p, line->start->index);
    PutU16(p, line->end->index);
    PutU16(p, line->flags);
    *p++ = static_cast<uint8_t>(line->line_type);
    // The type and the five arguments take one byte each where the Doom layout has a 16-bit type
    // and tag. The casts keep the low eight bits, so 300 would be stored as 44.
    for (int a = 0; a < 5; a++) *p++ = static_cast<uint8_t>(line->args[a]);
    PutU16(p, SideIndex16(line->right_side));
    PutU16(p, SideIndex16(line->left_side));
  }
  EndRecords(out, p, lev.num_linedefs);
}

void PutLinedefsHexen(LevelContext& lev, RecordsAhead* ahead) {
  Lump* lump = CreateLevelLump(lev, "LINEDEFS");
  Ticker(lev.host);
  PutMadeRecords(lump, ahead,
                 [&](LumpRecords* out) { MakeLinedefsHexen(lev, out); });
  CheckLimits(lev, lev.num_linedefs, LIMIT_LINEDEFS);
}

void MakeSegs(LevelContext& lev, LumpRecords* out) {
  // This reorders lev.segs itself, hence the level that is not const. It must come before the
  // loop, because a seg's place in the lump is how subsectors refer to it.
  SortSegs(lev);
  uint8_t* p = BeginRecords(out, static_cast<size_t>(lev.num_segs), SEG_SIZE);
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    // Minisegs have no linedef to name in a record. They and degenerate segs still count in
    // num_segs, so the room can exceed what is written.
    if (!seg->linedef || seg->degenerate) continue;
    PutU16(p, seg->start->index);
    PutU16(p, seg->end->index);
    PutU16(p, SegAngle(seg));
    PutU16(p, seg->linedef->index);
    PutU16(p, seg->side);
    PutU16(p, SegOffset(seg));
    count++;
  }
  EndRecords(out, p, count);
}

void PutSegs(LevelContext& lev, RecordsAhead* ahead) {
  Lump* lump = CreateLevelLump(lev, "SEGS");
  Ticker(lev.host);
  const int count = PutMadeRecords(
      lump, ahead, [&](LumpRecords* out) { MakeSegs(lev, out); });
  if (count != lev.num_complete_seg) {
    InternalError("PutSegs miscounted (%d != %d)", count, lev.num_complete_seg);
  }
  CheckLimits(lev, count, LIMIT_SEGS);
}

void MakeSubsecs(const LevelContext& lev, LumpRecords* out) {
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(lev.num_subsecs), SUBSEC_SIZE);
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    PutU16(p, sub->seg_count);
    // A subsector is a run of segs: a count of 4 with first index 10 means segs 10 to 13.
    PutU16(p, FirstSegIndex(sub));
  }
  EndRecords(out, p, lev.num_subsecs);
}

void PutSubsecs(LevelContext& lev, const char* name, int do_gl,
                RecordsAhead* ahead) {
  Lump* lump = CreateLump(lev, name, do_gl);
  Ticker(lev.host);
  PutMadeRecords(lump, ahead, [&](LumpRecords* out) { MakeSubsecs(lev, out); });
  // There is no soft stage here: passing SOFT_LIMIT is already a hard failure, for normal and GL
  // subsectors alike.
  if (lev.num_subsecs > SOFT_LIMIT) {
    MarkHardFailure(lev, do_gl ? LIMIT_GL_SSECT : LIMIT_SSECTORS);
  }
}

void MakeNodes(const LevelContext& lev, int do_v5, Node* root,
               LumpRecords* out) {
  const size_t size = do_v5 ? V5_NODE_ENTRY_SIZE : NODE_ENTRY_SIZE;
  // A negative count cast to size_t would become a huge size, so it is raised to 0 first.
  uint8_t* p =
      BeginRecords(out, static_cast<size_t>(std::max(lev.num_nodes, 0)), size);
  int next_index = 0;
  // Without a root no node is written, and the count stays 0.
  if (root) {
    WalkNodeTree(root, [out, &p, &next_index, do_v5, size](Node* node) {
      // A tree with more nodes than counted would run past the room.
      const size_t at = static_cast<size_t>(p - out->bytes.data());
      if (out->bytes.size() - at < size) {
        // Doubling keeps repeated growth cheap, and the extra record makes it work from an empty
        // buffer, where at is 0.
        out->bytes.resize(2 * at + size);
        // The resize may move the bytes, so the cursor is rebuilt from its saved offset.
        p = out->bytes.data() + at;
      }
      if (do_v5) {
        PutOneV5Node(p, node, &next_index);
      } else {
        PutOneNode(p, node, &next_index);
      }
    });
  }
  EndRecords(out, p, next_index);
}

void PutNodes(LevelContext& lev, const char* name, int do_gl, int do_v5,
              Node* root, RecordsAhead* ahead) {
  Lump* lump = CreateLump(lev, name, do_gl);
  Ticker(lev.host);
  const int next_index = PutMadeRecords(
      lump, ahead, [&](LumpRecords* out) { MakeNodes(lev, do_v5, root, out); });
  // A tree larger or smaller than num_nodes is caught here, after the walk has written it whole.
  if (next_index != lev.num_nodes) {
    InternalError("PutNodes miscounted (%d != %d)", next_index, lev.num_nodes);
  }
  if (!do_v5 && lev.num_nodes > SOFT_LIMIT) MarkHardFailure(lev, LIMIT_NODES);
}
