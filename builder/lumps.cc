/*
 * Turns nodes, vertices and sides into the bytes of lump records and puts segs in output order. A
 * record maker gets its room from BeginRecords, writes through the moving pointer and closes with
 * EndRecords; FlushToLump then appends the bytes to the lump. Nodes get their numbers as they are
 * written, and a parent entry stores the numbers of its children, so children must be written
 * first, as WalkNodeTree visits them.
 */
#include "lumps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util.h"

namespace {

void PutNodeBox(uint8_t*& p, const BBox& box) {
  PutU16(p, box.maxy);
  PutU16(p, box.miny);
  PutU16(p, box.minx);
  PutU16(p, box.maxx);
}

// The mark tells a subsector from a node: subsector 5 becomes 0x8005, node 5 stays 5. A child with
// neither pointer set is an internal error.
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

}  // namespace

// `p` is a copy, so the caller must step over the NODE_HEAD_SIZE bytes itself. For a too_long node
// both deltas are halved together to keep the direction, truncating toward zero: -40001 is stored
// as -20000. The right box goes before the left, as the children do.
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

void FlushToLump(LumpRecords& records, Lump* lump) {
  std::vector<uint8_t>& bytes = records.bytes;
  if (!bytes.empty()) {
    AppendLevelLump(lump, bytes.data(), static_cast<int>(bytes.size()));
  }
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // The count stays as it was.
  std::vector<uint8_t>().swap(bytes);
}

uint8_t* BeginRecords(LumpRecords* out, size_t count, size_t size,
                      const char* magic) {
  // `count` may be an upper bound, since EndRecords cuts off the unused tail. Three records of 28
  // bytes with a magic take 4 + 84 = 88 bytes. The returned pointer is good only until `bytes` is
  // resized again.
  out->bytes.resize((magic ? 4 : 0) + count * size);
  uint8_t* p = out->bytes.data();
  if (magic) {
    std::memcpy(p, magic, 4);
    p += 4;
  }
  return p;
}

void EndRecords(LumpRecords* out, const uint8_t* p, int count) {
  out->bytes.resize(static_cast<size_t>(p - out->bytes.data()));
  out->count = count;
}

void RecordsAhead::Start(ThreadPool* pool,
                         std::function<void(LumpRecords*)> make) {
  make_ = std::move(make);
  on_worker_ = pool && pool->workers() > 0;
  // The task holds `this`, so the object must stay in place until the task is done.
  if (on_worker_) task_.Start(pool, [this] { make_(&records_); });
}

LumpRecords& RecordsAhead::Take() {
  if (on_worker_) {
    task_.Wait();
  } else {
    // Without workers each call runs the maker again, so take the records once.
    make_(&records_);
  }
  return records_;
}

uint32_t FixedPoint(double v) {
  // The step through int32_t keeps negative values defined: -1.5 gives -98304, stored as
  // 0xFFFE8000. The scaled value must fit in 32 signed bits.
  return static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0));
}

bool IsGLVertex(const Vertex* v) { return (v->index & GL_VERTEX_BIT) != 0; }

int VertexRef16(const Vertex* v) {
  if (IsGLVertex(v)) return (v->index & ~GL_VERTEX_BIT) | GL_VERTEX_MARK_16;
  return v->index;
}

uint32_t VertexRef32(const Vertex* v, int do_v5) {
  const uint32_t index = static_cast<uint32_t>(v->index);
  // Without `do_v5` the index goes out unchanged, GL_VERTEX_BIT included.
  if (do_v5 && IsGLVertex(v)) {
    return (index & ~static_cast<uint32_t>(GL_VERTEX_BIT)) | GL_VERTEX_MARK_V5;
  }
  return index;
}

int SideIndex16(const Sidedef* side) {
  return side ? side->index : NO_INDEX_16;
}

void CheckLimits(LevelContext& lev, int count, int bit) {
  // 32767 passes, 32768 to 65534 is soft, 65535 and up is hard.
  if (count > HARD_LIMIT) {
    MarkHardFailure(lev, bit);
  } else if (count > SOFT_LIMIT) {
    MarkSoftFailure(lev, bit);
  }
}

// A seg that never reached a subsector has no place in the output order; it
// is caught here even when the sort would never compare it (a level of one
// seg).
//
// The numbers are, nearly always, each seg's place already or the one mark
// of the dropped segs: such segs go straight to their places, the dropped
// ones after them in their present order, as a stable sort leaves them.
void SortSegs(LevelContext& lev) {
  const int n = lev.num_segs;
  if (n <= 0) return;
  std::vector<int> keys(static_cast<size_t>(n));
  bool in_order = true;
  for (int i = 0; i < n; i++) {
    const int key = lev.segs[i]->index;
    if (key < 0) {
      InternalError("Seg %p never reached a subsector !",
                    static_cast<void*>(lev.segs[i]));
    }
    keys[static_cast<size_t>(i)] = key;
    if (i > 0 && keys[static_cast<size_t>(i) - 1] > key) in_order = false;
  }
  if (in_order) return;

  std::vector<Seg*> placed(static_cast<size_t>(n), nullptr);
  std::vector<Seg*> rest;
  int rest_key = -1;
  bool placeable = true;
  // With five segs numbered 2, 0, 9, 1, 9, the numbers below 5 fill slots 0 to 2 and the two nines
  // go to `rest`, giving 0, 1, 2, 9, 9. A repeated slot or a second distinct number past the end
  // breaks this scheme.
  for (int i = 0; i < n && placeable; i++) {
    const int key = keys[static_cast<size_t>(i)];
    if (key < n) {
      Seg*& slot = placed[static_cast<size_t>(key)];
      if (slot) placeable = false;
      slot = lev.segs[i];
    } else {
      if (rest_key >= 0 && key != rest_key) placeable = false;
      rest_key = key;
      rest.push_back(lev.segs[i]);
    }
  }
  // lev.segs has not been changed yet, so the sort still sees every seg in its present order, even
  // one whose slot was overwritten.
  if (!placeable) {
    std::vector<std::pair<int, Seg*>> order(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      order[static_cast<size_t>(i)] = {keys[static_cast<size_t>(i)],
                                       lev.segs[i]};
    }
    std::stable_sort(
        order.begin(), order.end(),
        [](const std::pair<int, Seg*>& a, const std::pair<int, Seg*>& b) {
          return a.first < b.first;
        });
    for (int i = 0; i < n; i++)
      lev.segs[i] = order[static_cast<size_t>(i)].second;
    return;
  }
  int k = 0;
  for (Seg* seg : placed) {
    // Numbers that no seg carries leave null slots, which are skipped.
    if (seg) lev.segs[k++] = seg;
  }
  for (Seg* seg : rest) lev.segs[k++] = seg;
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
  // Both numbers are non-negative here, so the difference cannot overflow.
  return a->index - b->index;
}

int FirstSegIndex(const Subsec* sub) {
  if (!sub->seg_list) InternalError("Subsector %d has no segs", sub->index);
  // Only the head of the list is read, so the segs must be numbered from the head on and before
  // this call.
  return sub->seg_list->index;
}

void PutOneNode(uint8_t*& p, Node* node, int* next_index) {
  // The number is set before the children are looked up, so that an error message about a bad
  // child names this node.
  node->index = (*next_index)++;
  PutNodeHead(p, node);
  p += NODE_HEAD_SIZE;
  PutU16(p, NodeChild16(node->r, node, "right"));
  PutU16(p, NodeChild16(node->l, node, "left"));
}

void PutOneV5Node(uint8_t*& p, Node* node, int* next_index) {
  node->index = (*next_index)++;
  PutNodeHead(p, node);
  p += NODE_HEAD_SIZE;
  PutU32(p, NodeChild32(node->r, node, "right"));
  PutU32(p, NodeChild32(node->l, node, "left"));
}

void PutOneV5Node(ByteWriter& w, Node* node, int* next_index) {
  uint8_t entry[V5_NODE_ENTRY_SIZE];
  uint8_t* p = entry;
  PutOneV5Node(p, node, next_index);
  w.Raw(entry, sizeof entry);
}
