#include "lumps.h"

#include <cstdlib>

#include "util.h"

namespace {

void PutNodeBox(uint8_t*& p, const BBox& box) {
  PutU16(p, box.maxy);
  PutU16(p, box.miny);
  PutU16(p, box.minx);
  PutU16(p, box.maxx);
}

int NodeChild16(const NodeChild& child, const Node* node, const char* side) {
  if (child.node) return child.node->index;
  if (child.subsec) return child.subsec->index | CHILD_IS_SUBSEC_16;
  InternalError("Bad %s child in node %d", side, node->index);
}

uint32_t NodeChild32(const NodeChild& child, const Node* node,
                     const char* side) {
  if (child.node) return static_cast<uint32_t>(child.node->index);
  if (child.subsec) {
    return static_cast<uint32_t>(child.subsec->index) | CHILD_IS_SUBSEC_32;
  }
  InternalError("Bad %s child in V5 node %d", side, node->index);
}

void AddNodeHead(ByteWriter& w, const Node* node) {
  uint8_t head[NODE_HEAD_SIZE];
  PutNodeHead(head, node);
  w.Raw(head, sizeof head);
}

}  // namespace

void PutNodeHead(uint8_t* p, const Node* node) {
  PutU16(p, node->x);
  PutU16(p, node->y);
  PutU16(p, node->too_long ? node->dx / 2 : node->dx);
  PutU16(p, node->too_long ? node->dy / 2 : node->dy);
  PutNodeBox(p, node->r.bounds);
  PutNodeBox(p, node->l.bounds);
}

Lump* CreateLump(LevelContext& lev, const char* name, int do_gl) {
  return do_gl ? CreateGLLump(lev, name) : CreateLevelLump(lev, name);
}

void FlushToLump(ByteWriter& w, Lump* lump) {
  if (!w.empty()) AppendLevelLump(lump, w.data(), static_cast<int>(w.size()));
  w.clear();
}

uint32_t FixedPoint(double v) {
  return static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0));
}

bool IsGLVertex(const Vertex* v) { return (v->index & GL_VERTEX_BIT) != 0; }

int VertexRef16(const Vertex* v) {
  if (IsGLVertex(v)) return (v->index & ~GL_VERTEX_BIT) | GL_VERTEX_MARK_16;
  return v->index;
}

uint32_t VertexRef32(const Vertex* v, int do_v5) {
  const uint32_t index = static_cast<uint32_t>(v->index);
  if (do_v5 && IsGLVertex(v)) {
    return (index & ~static_cast<uint32_t>(GL_VERTEX_BIT)) | GL_VERTEX_MARK_V5;
  }
  return index;
}

int SideIndex16(const Sidedef* side) {
  return side ? side->index : NO_INDEX_16;
}

void CheckLimits(LevelContext& lev, int count, int bit) {
  if (count > HARD_LIMIT) {
    MarkHardFailure(lev, bit);
  } else if (count > SOFT_LIMIT) {
    MarkSoftFailure(lev, bit);
  }
}

// A seg that never reached a subsector has no place in the output order; it
// is caught here even when the sort would never compare it (a level of one
// seg).
void SortSegs(LevelContext& lev) {
  for (int i = 0; i < lev.num_segs; i++) {
    if (lev.segs[i]->index < 0) {
      InternalError("Seg %p never reached a subsector !",
                    static_cast<void*>(lev.segs[i]));
    }
  }
  if (lev.num_segs > 1) {
    std::qsort(lev.segs, lev.num_segs, sizeof(Seg*), SegCompare);
  }
}

int SegCompare(const void* p1, const void* p2) {
  const Seg* a = *static_cast<Seg* const*>(p1);
  const Seg* b = *static_cast<Seg* const*>(p2);
  if (a->index < 0) {
    InternalError("Seg %p never reached a subsector !",
                  static_cast<const void*>(a));
  }
  if (b->index < 0) {
    InternalError("Seg %p never reached a subsector !",
                  static_cast<const void*>(b));
  }
  return a->index - b->index;
}

int FirstSegIndex(const Subsec* sub) {
  if (!sub->seg_list) InternalError("Subsector %d has no segs", sub->index);
  return sub->seg_list->index;
}

void PutOneNode(ByteWriter& w, Node* node, int* next_index) {
  node->index = (*next_index)++;
  AddNodeHead(w, node);
  w.U16(NodeChild16(node->r, node, "right"));
  w.U16(NodeChild16(node->l, node, "left"));
}

void PutOneV5Node(ByteWriter& w, Node* node, int* next_index) {
  node->index = (*next_index)++;
  AddNodeHead(w, node);
  w.U32(NodeChild32(node->r, node, "right"));
  w.U32(NodeChild32(node->l, node, "left"));
}
