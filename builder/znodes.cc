#include "znodes.h"

#include <memory>

#include "bytes.h"
#include "lumps.h"
#include "util.h"
#include "zstream.h"

namespace {

constexpr char lev_ZD_magic[4] = {'Z', 'N', 'O', 'D'};

void PutZVertices(LevelContext& lev, ByteWriter& z) {
  z.U32(static_cast<uint32_t>(lev.num_normal_vert));
  z.U32(static_cast<uint32_t>(lev.num_gl_vert));
  Ticker(lev.host);
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    if (!IsGLVertex(vert)) continue;
    z.U32(FixedPoint(vert->x));
    z.U32(FixedPoint(vert->y));
    count++;
  }
  if (count != lev.num_gl_vert) {
    InternalError("PutZVertices miscounted (%d != %d)", count, lev.num_gl_vert);
  }
}

void PutZSubsecs(LevelContext& lev, ByteWriter& z) {
  z.U32(static_cast<uint32_t>(lev.num_subsecs));
  Ticker(lev.host);
  int cur_seg_index = 0;
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    z.U32(static_cast<uint32_t>(sub->seg_count));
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

void PutZSegs(LevelContext& lev, ByteWriter& z) {
  z.U32(static_cast<uint32_t>(lev.num_complete_seg));
  Ticker(lev.host);
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (!seg->linedef || seg->degenerate) continue;
    if (seg->index != count) {
      InternalError("PutZSegs: seg index mismatch (%d != %d)\n", count,
                    seg->index);
    }
    z.U32(static_cast<uint32_t>(seg->start->index));
    z.U32(static_cast<uint32_t>(seg->end->index));
    z.U16(seg->linedef->index);
    z.U8(seg->side);
    count++;
  }
  if (count != lev.num_complete_seg) {
    InternalError("PutZSegs miscounted (%d != %d)", count,
                  lev.num_complete_seg);
  }
}

// One node entry of the stream, after its subtrees.
void PutZNodes(LevelContext& lev, ByteWriter& z, Node* root) {
  z.U32(static_cast<uint32_t>(lev.num_nodes));
  Ticker(lev.host);
  int next_index = 0;
  if (root) {
    WalkNodeTree(root, [&z, &next_index](Node* node) {
      PutOneV5Node(z, node, &next_index);
    });
  }
  if (next_index != lev.num_nodes) {
    InternalError("PutZNodes miscounted (%d != %d)", next_index, lev.num_nodes);
  }
}

}  // namespace

void SaveZDFormat(LevelContext& lev, Node* root_node, SideTask* compress) {
  CreateLevelLump(lev, "SEGS");
  CreateLevelLump(lev, "SSECTORS");
  Lump* lump = CreateLevelLump(lev, "NODES");
  AppendLevelLump(lump, lev_ZD_magic, 4);
  // The records are gathered first: the compression, most of the time,
  // then needs nothing of the level and may run beside what follows.
  auto records = std::make_shared<ByteWriter>();
  PutZVertices(lev, *records);
  PutZSubsecs(lev, *records);
  PutZSegs(lev, *records);
  PutZNodes(lev, *records, root_node);
  auto fn = [lump, records] {
    ZStream z;
    ZLibBeginLump(z, lump);
    ZLibAppendLump(z, records->data(), static_cast<int>(records->size()));
    ZLibFinishLump(z);
  };
  if (compress) {
    compress->Start(lev.pool, fn);
  } else {
    fn();
  }
}
