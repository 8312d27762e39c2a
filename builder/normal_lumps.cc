#include "normal_lumps.h"

#include <cmath>

#include "lumps.h"
#include "util.h"

namespace {

// Kept in long double: the angle is computed in extended precision, and
// truncation of a double product could land one unit lower near a whole
// number.
int SegAngle(const Seg* seg) {
  const long double angle =
      static_cast<long double>(seg->p_angle) * 65536.0L / 360.0L;
  return static_cast<int>(angle);
}

int SegOffset(const Seg* seg) {
  const Vertex* from = seg->side ? seg->linedef->end : seg->linedef->start;
  const double dx = seg->start->x - from->x;
  const double dy = seg->start->y - from->y;
  return static_cast<int>(std::ceil(std::sqrt(dx * dx + dy * dy)));
}

}  // namespace

void PutVertices(LevelContext& lev, const char* name, int do_gl) {
  Lump* lump = CreateLump(lev, name, do_gl);
  Ticker(lev.host);
  ByteWriter w;
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    if (IsGLVertex(vert) != (do_gl != 0)) continue;
    w.U16(RoundToInt(vert->x));
    w.U16(RoundToInt(vert->y));
    count++;
  }
  FlushToLump(w, lump);
  const int expected = do_gl ? lev.num_gl_vert : lev.num_normal_vert;
  if (count != expected) {
    InternalError("PutVertices miscounted (%d != %d)", count, expected);
  }
  if (!do_gl && count > HARD_LIMIT) {
    MarkHardFailure(lev, LIMIT_VERTEXES);
  } else if (count > SOFT_LIMIT) {
    MarkSoftFailure(lev, do_gl ? LIMIT_GL_VERT : LIMIT_VERTEXES);
  }
}

void PutSectors(LevelContext& lev) {
  Lump* lump = CreateLevelLump(lev, "SECTORS");
  Ticker(lev.host);
  ByteWriter w;
  for (int i = 0; i < lev.num_sectors; i++) {
    const Sector* sector = lev.sectors[i];
    w.U16(sector->floor_height);
    w.U16(sector->ceiling_height);
    w.Raw(sector->floor_texture, 8);
    w.Raw(sector->ceiling_texture, 8);
    w.U16(sector->light_level);
    w.U16(sector->special);
    w.U16(sector->tag);
  }
  FlushToLump(w, lump);
  CheckLimits(lev, lev.num_sectors, LIMIT_SECTORS);
}

void PutSidedefs(LevelContext& lev) {
  Lump* lump = CreateLevelLump(lev, "SIDEDEFS");
  Ticker(lev.host);
  ByteWriter w;
  for (int i = 0; i < lev.num_sidedefs; i++) {
    const Sidedef* side = lev.sidedefs[i];
    w.U16(side->x_offset);
    w.U16(side->y_offset);
    w.Raw(side->upper_texture, 8);
    w.Raw(side->lower_texture, 8);
    w.Raw(side->middle_texture, 8);
    w.U16(side->sector ? side->sector->index : NO_INDEX_16);
  }
  FlushToLump(w, lump);
  CheckLimits(lev, lev.num_sidedefs, LIMIT_SIDEDEFS);
}

void PutLinedefs(LevelContext& lev) {
  Lump* lump = CreateLevelLump(lev, "LINEDEFS");
  Ticker(lev.host);
  ByteWriter w;
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    w.U16(line->start->index);
    w.U16(line->end->index);
    w.U16(line->flags);
    w.U16(line->line_type);
    w.U16(line->tag);
    w.U16(SideIndex16(line->right_side));
    w.U16(SideIndex16(line->left_side));
  }
  FlushToLump(w, lump);
  CheckLimits(lev, lev.num_linedefs, LIMIT_LINEDEFS);
}

void PutLinedefsHexen(LevelContext& lev) {
  Lump* lump = CreateLevelLump(lev, "LINEDEFS");
  Ticker(lev.host);
  ByteWriter w;
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    w.U16(line->start->index);
    w.U16(line->end->index);
    w.U16(line->flags);
    w.U8(line->line_type);
    for (int a = 0; a < 5; a++) w.U8(line->args[a]);
    w.U16(SideIndex16(line->right_side));
    w.U16(SideIndex16(line->left_side));
  }
  FlushToLump(w, lump);
  CheckLimits(lev, lev.num_linedefs, LIMIT_LINEDEFS);
}

void PutSegs(LevelContext& lev) {
  Lump* lump = CreateLevelLump(lev, "SEGS");
  Ticker(lev.host);
  SortSegs(lev);
  ByteWriter w;
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (!seg->linedef || seg->degenerate) continue;
    w.U16(seg->start->index);
    w.U16(seg->end->index);
    w.U16(SegAngle(seg));
    w.U16(seg->linedef->index);
    w.U16(seg->side);
    w.U16(SegOffset(seg));
    count++;
  }
  FlushToLump(w, lump);
  if (count != lev.num_complete_seg) {
    InternalError("PutSegs miscounted (%d != %d)", count, lev.num_complete_seg);
  }
  CheckLimits(lev, count, LIMIT_SEGS);
}

void PutSubsecs(LevelContext& lev, const char* name, int do_gl) {
  Lump* lump = CreateLump(lev, name, do_gl);
  Ticker(lev.host);
  ByteWriter w;
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    w.U16(sub->seg_count);
    w.U16(FirstSegIndex(sub));
  }
  FlushToLump(w, lump);
  if (lev.num_subsecs > SOFT_LIMIT) {
    MarkHardFailure(lev, do_gl ? LIMIT_GL_SSECT : LIMIT_SSECTORS);
  }
}

void PutNodes(LevelContext& lev, const char* name, int do_gl, int do_v5,
              Node* root) {
  Lump* lump = CreateLump(lev, name, do_gl);
  Ticker(lev.host);
  ByteWriter w;
  int next_index = 0;
  if (root) {
    WalkNodeTree(root, [&w, &next_index, do_v5](Node* node) {
      if (do_v5) {
        PutOneV5Node(w, node, &next_index);
      } else {
        PutOneNode(w, node, &next_index);
      }
    });
  }
  FlushToLump(w, lump);
  if (next_index != lev.num_nodes) {
    InternalError("PutNodes miscounted (%d != %d)", next_index, lev.num_nodes);
  }
  if (!do_v5 && lev.num_nodes > SOFT_LIMIT) MarkHardFailure(lev, LIMIT_NODES);
}
