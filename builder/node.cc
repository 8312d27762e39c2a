#include "node.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "partition.h"
#include "split.h"
#include "superblock.h"
#include "util.h"

namespace {

constexpr double LONG_NODE_LENGTH = 30000;

// A node whose halves are still being built.  The tree is built with an
// explicit stack of these instead of recursion, so that a very deep tree
// cannot exhaust the call stack; the order of work is that of the recursion
// (left half built and released before the right half).
struct PendingNode {
  Node* node;
  SuperBlock* lefts;
  SuperBlock* rights;
  Node* right_stale;
  int depth;
  bool left_done;
};

// One seg set to build: where its result goes, and its stale node.
struct NodeTask {
  SuperBlock* block;
  Node** node_out;
  Subsec** subsec_out;
  int depth;
  Node* stale;
};

void CreateSubsecWorker(LevelContext& lev, Subsec* sub, SuperBlock* block) {
  while (block->segs) {
    Seg* seg = block->segs;
    block->segs = seg->next;
    seg->block = nullptr;
    seg->next = sub->seg_list;
    sub->seg_list = seg;
  }

  for (int num = 0; num < 2; num++) {
    SuperBlock* child = block->children[num];
    if (!child) continue;
    CreateSubsecWorker(lev, sub, child);
    if (child->real_count + child->mini_count > 0) {
      InternalError("CreateSubsec: child %d not empty !", num);
    }
    FreeSuper(lev, child);
    block->children[num] = nullptr;
  }

  block->real_count = 0;
  block->mini_count = 0;
}

Subsec* CreateSubsec(LevelContext& lev, SuperBlock* block) {
  Subsec* sub = NewSubsec(lev);
  sub->index = lev.num_subsecs - 1;
  CreateSubsecWorker(lev, sub, block);

  double sum_x = 0, sum_y = 0;
  int n = 0;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
    sum_x += seg->start->x + seg->end->x;
    sum_y += seg->start->y + seg->end->y;
    n += 2;
  }
  // A set without segs cannot reach this point (seg creation refuses a
  // level without segs); the origin keeps the middle defined regardless.
  if (n > 0) {
    sub->mid_x = sum_x / n;
    sub->mid_y = sum_y / n;
  }
  return sub;
}

// Everything of one BuildNodes call before its recursion.  On RESULT_OK
// either *task.subsec_out is set, or *task.node_out is and `pending` holds the
// two halves with `left_stale` for the left one.
int DivideNodeSet(LevelContext& lev, const NodeTask& task, PendingNode* pending,
                  Node** left_stale, const PartitionChooser& choose,
                  bool split_partners, SearchState* search) {
  *task.node_out = nullptr;
  *task.subsec_out = nullptr;
  int opposite = 0;
  Node* stale = task.stale;
  SuperBlock* block = task.block;

  if (Cancelled(lev.host)) return RESULT_CANCELLED;

  Seg* best = choose(lev, block, task.depth, &stale, &opposite, search);

  if (!best) {
    if (Cancelled(lev.host)) return RESULT_CANCELLED;
    *task.subsec_out = CreateSubsec(lev, block);
    return RESULT_OK;
  }

  SuperBlock* lefts = NewSuperBlockLike(lev, block);
  SuperBlock* rights = NewSuperBlockLike(lev, block);
  CutList cuts;
  if (!split_partners) cuts.whole_partners_outside = block;

  SeparateSegs(lev, block, best, lefts, rights, &cuts);

  if (rights->real_count + rights->mini_count == 0) {
    InternalError("Separated seg-list has no RIGHT side");
  }
  if (lefts->real_count + lefts->mini_count == 0) {
    InternalError("Separated seg-list has no LEFT side");
  }

  Ticker(lev.host);

  AddMinisegs(lev, best, lefts, rights, &cuts);
  search->Divided(block, lefts, rights);

  Node* node = NewNode(lev);
  *task.node_out = node;

  if (!best->linedef) InternalError("Assertion failed: best->linedef");
  const Linedef* line = best->linedef;
  const Vertex* from = (best->side == 0) ? line->start : line->end;
  const Vertex* to = (best->side == 0) ? line->end : line->start;
  node->x = static_cast<int>(from->x);
  node->y = static_cast<int>(from->y);
  node->dx = static_cast<int>(to->x - node->x);
  node->dy = static_cast<int>(to->y - node->y);

  // The node stores its delta in 16 bits.  The delta is that of the whole
  // linedef, which can be longer than the piece chosen as partition: a
  // delta beyond the 16-bit range is halved as well, or it would wrap round
  // and turn the line.
  bool delta_fits = node->dx >= INT16_MIN && node->dx <= INT16_MAX &&
                    node->dy >= INT16_MIN && node->dy <= INT16_MAX;
  if (best->p_length >= LONG_NODE_LENGTH || !delta_fits) {
    if (node->dx != 0 && node->dy != 0 && ((node->dx & 1) || (node->dy & 1))) {
      PrintMiniWarn(lev.host,
                    "Loss of accuracy on VERY long node: (%d,%d) -> (%d,%d)\n",
                    node->x, node->y, node->x + node->dx, node->y + node->dy);
    }
    node->too_long = 1;
  }

  FindLimits(lefts, &node->l.bounds);
  FindLimits(rights, &node->r.bounds);

  Node* right_stale = nullptr;
  *left_stale = nullptr;
  if (stale) {
    *left_stale = opposite ? stale->r.node : stale->l.node;
    right_stale = opposite ? stale->l.node : stale->r.node;
  }

  *pending = PendingNode{node, lefts, rights, right_stale, task.depth, false};
  return RESULT_OK;
}

}  // namespace

int BuildNodes(LevelContext& lev, SuperBlock* block, Node** node_out,
               Subsec** subsec_out, int depth, Node* stale) {
  return BuildNodesWith(lev, block, node_out, subsec_out, depth, stale,
                        PickNode);
}

int BuildNodesWith(LevelContext& lev, SuperBlock* block, Node** node_out,
                   Subsec** subsec_out, int depth, Node* stale,
                   const PartitionChooser& choose, bool split_partners) {
  std::vector<PendingNode> stack;
  NodeTask task{block, node_out, subsec_out, depth, stale};
  SearchState search;

  for (;;) {
    PendingNode pending{};
    Node* left_stale = nullptr;
    int ret = DivideNodeSet(lev, task, &pending, &left_stale, choose,
                            split_partners, &search);

    if (ret == RESULT_OK && pending.node) {
      stack.push_back(pending);
      Node* node = pending.node;
      task = NodeTask{pending.lefts, &node->l.node, &node->l.subsec,
                      pending.depth + 1, left_stale};
      continue;
    }

    // The set just finished is complete: release the halves whose building
    // it ends, until some node still has its right half to build.
    for (;;) {
      if (stack.empty()) return ret;
      PendingNode& top = stack.back();
      if (!top.left_done) {
        FreeSuper(lev, top.lefts);
        if (ret != RESULT_OK) {
          FreeSuper(lev, top.rights);
          stack.pop_back();
          continue;
        }
        top.left_done = true;
        task = NodeTask{top.rights, &top.node->r.node, &top.node->r.subsec,
                        top.depth + 1, top.right_stale};
        break;
      }
      FreeSuper(lev, top.rights);
      stack.pop_back();
    }
  }
}

int ComputeBspHeight(Node* node) {
  // Iterative, like the build, so that a deep tree is safe here too.
  int height = 1;
  std::vector<std::pair<Node*, int>> todo;
  if (node) todo.emplace_back(node, 2);
  while (!todo.empty()) {
    auto [n, h] = todo.back();
    todo.pop_back();
    if (h > height) height = h;
    if (n->r.node) todo.emplace_back(n->r.node, h + 1);
    if (n->l.node) todo.emplace_back(n->l.node, h + 1);
  }
  return height;
}
