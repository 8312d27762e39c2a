// What the lump writers share: the limits of the 16-bit formats, the
// numbering marks of vertices, segs and children, the order in which segs
// and nodes are written, and the node entry.
#ifndef VORNA_BUILDER_LUMPS_H_
#define VORNA_BUILDER_LUMPS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "bytes.h"
#include "level.h"
#include "threads.h"

// Counts past these do not fit the original formats, or any 16-bit one.
constexpr int SOFT_LIMIT = 32767;
constexpr int HARD_LIMIT = 65534;

constexpr int NO_INDEX_16 = 0xFFFF;
constexpr uint32_t NO_INDEX_32 = 0xFFFFFFFFu;
constexpr int CHILD_IS_SUBSEC_16 = 0x8000;
constexpr uint32_t CHILD_IS_SUBSEC_32 = 0x80000000u;
constexpr int GL_VERTEX_MARK_16 = 0x8000;
constexpr uint32_t GL_VERTEX_MARK_V5 = 0x80000000u;

Lump* CreateLump(LevelContext& lev, const char* name, int do_gl);
// Appends what `w` holds to `lump` and empties `w`.
void FlushToLump(ByteWriter& w, Lump* lump);

// A lump's bytes made apart from the lump, and the records counted in them.
struct LumpRecords {
  std::vector<uint8_t> bytes;
  int count = 0;
};
void FlushToLump(LumpRecords& records, Lump* lump);
// Room for `count` records of `size` bytes after the 4 bytes of `magic`
// (none without it); returns where the first record goes.
uint8_t* BeginRecords(LumpRecords* out, size_t count, size_t size,
                      const char* magic = nullptr);
// The records end at `p`; `count` of them.
void EndRecords(LumpRecords* out, const uint8_t* p, int count);

// The records of one lump made beside the caller's work, touching neither
// the host nor the level's lumps, so that the lump itself is created, and
// the host ticked, in its turn.  Without workers the records are made when
// they are taken, at the point where they always were.
class RecordsAhead {
 public:
  void Start(ThreadPool* pool, std::function<void(LumpRecords*)> make);
  // The records, once made; rethrows what making them threw.
  LumpRecords& Take();

 private:
  std::function<void(LumpRecords*)> make_;
  LumpRecords records_;
  bool on_worker_ = false;
  // Last, so that it is waited for before the rest goes.
  SideTask task_;
};

// Puts into `lump` the records made ahead, or those `make` makes here when
// there is no `ahead`; returns how many records they hold.
template <typename Make>
int PutMadeRecords(Lump* lump, RecordsAhead* ahead, const Make& make) {
  LumpRecords own;
  if (!ahead) make(&own);
  LumpRecords& made = ahead ? ahead->Take() : own;
  const int count = made.count;
  FlushToLump(made, lump);
  return count;
}

// 16.16 fixed point, truncated toward zero.
uint32_t FixedPoint(double v);
bool IsGLVertex(const Vertex* v);
int VertexRef16(const Vertex* v);
uint32_t VertexRef32(const Vertex* v, int do_v5);
int SideIndex16(const Sidedef* side);
// Marks `bit` soft or hard when `count` overflows the 16-bit formats.
void CheckLimits(LevelContext& lev, int count, int bit);

// Puts the level's segs in output order, dropped segs last, as a stable
// sort by their numbers would.
void SortSegs(LevelContext& lev);
int SegCompare(const void* p1, const void* p2);
int FirstSegIndex(const Subsec* sub);

// Visits every node under `root` after its right subtree and then its left
// subtree, so the root comes last.  An explicit stack keeps trees thousands
// of levels deep (spiral maps) off the call stack.
template <typename Visit>
void WalkNodeTree(Node* root, Visit visit) {
  struct Frame {
    Node* node;
    int stage;  // 0: right subtree next, 1: left subtree next, 2: the node
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    Node* node = stack[top].node;
    if (stack[top].stage == 0) {
      stack[top].stage = 1;
      if (node->r.node) stack.push_back({node->r.node, 0});
    } else if (stack[top].stage == 1) {
      stack[top].stage = 2;
      if (node->l.node) stack.push_back({node->l.node, 0});
    } else {
      stack.pop_back();
      visit(node);
    }
  }
}

// The partition and both boxes: the first NODE_HEAD_SIZE bytes of every
// node entry.
constexpr int NODE_HEAD_SIZE = 24;
// Whole entries, with 16-bit or (V5) 32-bit children.
constexpr int NODE_ENTRY_SIZE = NODE_HEAD_SIZE + 4;
constexpr int V5_NODE_ENTRY_SIZE = NODE_HEAD_SIZE + 8;
void PutNodeHead(uint8_t* p, const Node* node);

// Numbers `node` as *next_index (which advances) and writes its entry at
// `p`, which moves past it.
void PutOneNode(uint8_t*& p, Node* node, int* next_index);
void PutOneV5Node(uint8_t*& p, Node* node, int* next_index);
// The V5 entry appended to `w`.
void PutOneV5Node(ByteWriter& w, Node* node, int* next_index);

#endif  // VORNA_BUILDER_LUMPS_H_
