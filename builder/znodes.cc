#include "znodes.h"

#include "bytes.h"
#include "lumps.h"
#include "util.h"
#include "zstream.h"

namespace {

constexpr char lev_ZD_magic[4] = {'Z', 'N', 'O', 'D'};

// The compressed stream takes each field as it comes.
void ZAppendU8(ZStream& z, int v) {
  const uint8_t x = static_cast<uint8_t>(v);
  ZLibAppendLump(z, &x, 1);
}
void ZAppendU16(ZStream& z, int v) {
  const uint16_t x = Endian_U16(static_cast<uint16_t>(v));
  ZLibAppendLump(z, &x, 2);
}
void ZAppendU32(ZStream& z, uint32_t v) {
  const uint32_t x = Endian_U32(v);
  ZLibAppendLump(z, &x, 4);
}

void PutZVertices(LevelContext& lev, ZStream& z) {
  ZAppendU32(z, static_cast<uint32_t>(lev.num_normal_vert));
  ZAppendU32(z, static_cast<uint32_t>(lev.num_gl_vert));
  Ticker(lev.host);
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    if (!IsGLVertex(vert)) continue;
    ZAppendU32(z, FixedPoint(vert->x));
    ZAppendU32(z, FixedPoint(vert->y));
    count++;
  }
  if (count != lev.num_gl_vert) {
    InternalError("PutZVertices miscounted (%d != %d)", count, lev.num_gl_vert);
  }
}

void PutZSubsecs(LevelContext& lev, ZStream& z) {
  ZAppendU32(z, static_cast<uint32_t>(lev.num_subsecs));
  Ticker(lev.host);
  int cur_seg_index = 0;
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    ZAppendU32(z, static_cast<uint32_t>(sub->seg_count));
    int count = 0;
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
      if (!seg->linedef || seg->degenerate) continue;
      if (seg->index != cur_seg_index) {
        InternalError("PutZSubsecs: seg index mismatch in sub %d (%d != %d)\n",
                      i, cur_seg_index, seg->index);
      }
      count++;
      cur_seg_index++;
    }
    if (count != sub->seg_count) {
      InternalError("PutZSubsecs: miscounted segs in sub %d (%d != %d)\n", i,
                    count, sub->seg_count);
    }
  }
  if (cur_seg_index != lev.num_complete_seg) {
    InternalError("PutZSubsecs miscounted segs (%d != %d)", cur_seg_index,
                  lev.num_complete_seg);
  }
}

void PutZSegs(LevelContext& lev, ZStream& z) {
  ZAppendU32(z, static_cast<uint32_t>(lev.num_complete_seg));
  Ticker(lev.host);
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (!seg->linedef || seg->degenerate) continue;
    if (seg->index != count) {
      InternalError("PutZSegs: seg index mismatch (%d != %d)\n", count,
                    seg->index);
    }
    ZAppendU32(z, static_cast<uint32_t>(seg->start->index));
    ZAppendU32(z, static_cast<uint32_t>(seg->end->index));
    ZAppendU16(z, seg->linedef->index);
    ZAppendU8(z, seg->side);
    count++;
  }
  if (count != lev.num_complete_seg) {
    InternalError("PutZSegs miscounted (%d != %d)", count,
                  lev.num_complete_seg);
  }
}

// One node entry of the stream, after its subtrees.
void PutZNodes(LevelContext& lev, ZStream& z, Node* root) {
  ZAppendU32(z, static_cast<uint32_t>(lev.num_nodes));
  Ticker(lev.host);
  int next_index = 0;
  if (root) {
    // One node entry of the stream at a time, after its subtrees.
    WalkNodeTree(root, [&z, &next_index](Node* node) {
      ByteWriter w;
      PutOneV5Node(w, node, &next_index);
      ZLibAppendLump(z, w.data(), static_cast<int>(w.size()));
    });
  }
  if (next_index != lev.num_nodes) {
    InternalError("PutZNodes miscounted (%d != %d)", next_index, lev.num_nodes);
  }
}

}  // namespace

void SaveZDFormat(LevelContext& lev, Node* root_node) {
  CreateLevelLump(lev, "SEGS");
  CreateLevelLump(lev, "SSECTORS");
  Lump* lump = CreateLevelLump(lev, "NODES");
  AppendLevelLump(lump, lev_ZD_magic, 4);
  ZStream z;
  ZLibBeginLump(z, lump);
  PutZVertices(lev, z);
  PutZSubsecs(lev, z);
  PutZSegs(lev, z);
  PutZNodes(lev, z, root_node);
  ZLibFinishLump(z);
}
