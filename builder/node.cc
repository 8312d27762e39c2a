#include "node.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "analyze.h"
#include "level.h"
#include "seg.h"
#include "system.h"
#include "util.h"

namespace {

constexpr double LONG_NODE_LENGTH = 30000;
constexpr double CLOCKWISE_TOLERANCE = 1.0 / 1024;
constexpr size_t SORT_LOCAL_SIZE = 32;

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

void CreateSubsecWorker(Subsec* sub, SuperBlock* block) {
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
    CreateSubsecWorker(sub, child);
    if (child->real_count + child->mini_count > 0) {
      InternalError("CreateSubsec: child %d not empty !", num);
    }
    FreeSuper(child);
    block->children[num] = nullptr;
  }

  block->real_count = 0;
  block->mini_count = 0;
}

Subsec* CreateSubsec(SuperBlock* block) {
  Subsec* sub = NewSubsec();
  sub->index = num_subsecs - 1;
  CreateSubsecWorker(sub, block);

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
int DivideNodeSet(const NodeTask& task, PendingNode* pending,
                  Node** left_stale) {
  *task.node_out = nullptr;
  *task.subsec_out = nullptr;
  int opposite = 0;
  Node* stale = task.stale;
  SuperBlock* block = task.block;

  if (cur_comms->cancelled) return RESULT_CANCELLED;

  Seg* best = PickNode(block, task.depth, &stale, &opposite);

  if (!best) {
    if (cur_comms->cancelled) return RESULT_CANCELLED;
    *task.subsec_out = CreateSubsec(block);
    return RESULT_OK;
  }

  SuperBlock* lefts = NewSuperBlock();
  SuperBlock* rights = NewSuperBlock();
  lefts->x1 = rights->x1 = block->x1;
  lefts->y1 = rights->y1 = block->y1;
  lefts->x2 = rights->x2 = block->x2;
  lefts->y2 = rights->y2 = block->y2;
  Intersection* cut_list = nullptr;

  SeparateSegs(block, best, lefts, rights, &cut_list);

  if (rights->real_count + rights->mini_count == 0) {
    InternalError("Separated seg-list has no RIGHT side");
  }
  if (lefts->real_count + lefts->mini_count == 0) {
    InternalError("Separated seg-list has no LEFT side");
  }

  Ticker();

  AddMinisegs(best, lefts, rights, cut_list);

  Node* node = NewNode();
  *task.node_out = node;

  if (!best->linedef) InternalError("Assertion failed: best->linedef");
  const Linedef* line = best->linedef;
  const Vertex* from = (best->side == 0) ? line->start : line->end;
  const Vertex* to = (best->side == 0) ? line->end : line->start;
  node->x = static_cast<int>(from->x);
  node->y = static_cast<int>(from->y);
  node->dx = static_cast<int>(to->x - node->x);
  node->dy = static_cast<int>(to->y - node->y);

  if (best->p_length >= LONG_NODE_LENGTH) {
    if (node->dx != 0 && node->dy != 0 && ((node->dx & 1) || (node->dy & 1))) {
      PrintMiniWarn("Loss of accuracy on VERY long node: (%d,%d) -> (%d,%d)\n",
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

int BuildNodes(SuperBlock* block, Node** node_out, Subsec** subsec_out,
               int depth, Node* stale) {
  std::vector<PendingNode> stack;
  NodeTask task{block, node_out, subsec_out, depth, stale};

  for (;;) {
    PendingNode pending{};
    Node* left_stale = nullptr;
    int ret = DivideNodeSet(task, &pending, &left_stale);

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
        FreeSuper(top.lefts);
        if (ret != RESULT_OK) {
          FreeSuper(top.rights);
          stack.pop_back();
          continue;
        }
        top.left_done = true;
        task = NodeTask{top.rights, &top.node->r.node, &top.node->r.subsec,
                        top.depth + 1, top.right_stale};
        break;
      }
      FreeSuper(top.rights);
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

// ---- Subsector finishing ----

namespace {

void RenumberSubsecSegs(Subsec* sub) {
  sub->seg_count = 0;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
    seg->index = num_complete_seg;
    num_complete_seg++;
    sub->seg_count++;
  }
}

double ClockwiseKey(const Seg* seg, const Subsec* sub) {
  return UtilComputeAngle(seg->start->x - sub->mid_x,
                          seg->start->y - sub->mid_y);
}

int FirstSegScore(const Seg* seg) {
  if (!seg->linedef) return 0;
  const Linedef* line = seg->linedef;
  if (line->left_side && line->right_side &&
      line->left_side->sector == line->right_side->sector) {
    return 1;
  }
  return 2;
}

void ClockwiseOrder(Subsec* sub) {
  int total = 0;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) total++;

  std::array<Seg*, SORT_LOCAL_SIZE> local;
  std::vector<Seg*> heap;
  Seg** array = local.data();
  if (static_cast<size_t>(total) > SORT_LOCAL_SIZE) {
    heap.resize(total);
    array = heap.data();
  }

  int n = 0;
  for (Seg* seg = sub->seg_list; seg && n < total; seg = seg->next) {
    array[n++] = seg;
  }
  if (n != total) InternalError("ClockwiseOrder miscounted.");

  // Exchange sort, largest angle first; neighbours within the tolerance keep
  // their order.
  int i = 0;
  while (i + 1 < n) {
    if (ClockwiseKey(array[i + 1], sub) >
        ClockwiseKey(array[i], sub) + CLOCKWISE_TOLERANCE) {
      std::swap(array[i], array[i + 1]);
      if (i > 0) i--;
    } else {
      i++;
    }
  }

  int first = 0;
  int best_score = -1;
  for (int k = 0; k < n; k++) {
    int score = FirstSegScore(array[k]);
    if (score > best_score) {
      best_score = score;
      first = k;
    }
  }

  sub->seg_list = nullptr;
  Seg** link = &sub->seg_list;
  for (int k = 0; k < n; k++) {
    Seg* seg = array[(first + k) % n];
    *link = seg;
    link = &seg->next;
  }
  *link = nullptr;
}

void SanityCheckClosed(const Subsec* sub) {
  int gaps = 0;
  int total = 0;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    const Seg* next = seg->next ? seg->next : sub->seg_list;
    if (seg->end->x != next->start->x || seg->end->y != next->start->y) gaps++;
    total++;
  }
  if (gaps > 0) {
    PrintMiniWarn("Subsector #%d near (%1.1f,%1.1f) is not closed "
                  "(%d gaps, %d segs)\n",
                  sub->index, sub->mid_x, sub->mid_y, gaps, total);
  }
}

void SanityCheckSameSector(const Subsec* sub) {
  const Seg* compare = nullptr;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (seg->sector && !seg->sector->allows_coalesce) {
      compare = seg;
      break;
    }
  }
  if (!compare) return;

  const Sector* s = compare->sector;
  for (const Seg* seg = compare->next; seg; seg = seg->next) {
    const Sector* t = seg->sector;
    if (!t || t == s || t->allows_coalesce) continue;
    if (seg->linedef) {
      PrintMiniWarn("Sector #%d has sidedef facing #%d (line #%d) "
                    "near (%1.0f,%1.0f).\n",
                    s->index, t->index, seg->linedef->index, sub->mid_x,
                    sub->mid_y);
    } else {
      PrintMiniWarn("Sector #%d has sidedef facing #%d near (%1.0f,%1.0f).\n",
                    s->index, t->index, sub->mid_x, sub->mid_y);
    }
  }
}

void SanityCheckHasRealSeg(const Subsec* sub) {
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (seg->linedef) return;
  }
  InternalError("Subsector #%d near (%1.1f,%1.1f) has no real seg !",
                sub->index, sub->mid_x, sub->mid_y);
}

// Halves away from zero.
int RoundHalfAway(double v) {
  return (v >= 0) ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5);
}

void RoundOffSubsec(Subsec* sub) {
  if (!sub->seg_list) {
    InternalError("Subsector %d rounded off with NO real segs", sub->index);
  }

  int real_total = 0;
  Seg* last_real_degen = nullptr;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (seg->start->normal_copy) seg->start = seg->start->normal_copy;
    if (seg->end->normal_copy) seg->end = seg->end->normal_copy;

    if (RoundHalfAway(seg->start->x) == RoundHalfAway(seg->end->x) &&
        RoundHalfAway(seg->start->y) == RoundHalfAway(seg->end->y)) {
      seg->degenerate = 1;
      if (seg->linedef) last_real_degen = seg;
    } else if (seg->linedef) {
      real_total++;
    }
  }

  if (real_total == 0) {
    if (!last_real_degen) {
      InternalError("Subsector %d rounded off with NO real segs", sub->index);
    }
    // Keep one real seg, lengthened until its ends round apart.
    last_real_degen->end =
        NewVertexDegenerate(last_real_degen->start, last_real_degen->end);
    last_real_degen->degenerate = 0;
  }

  Seg* kept = nullptr;
  Seg** link = &kept;
  for (Seg* seg = sub->seg_list; seg;) {
    Seg* next = seg->next;
    if (seg->degenerate) {
      seg->index = SEG_DROPPED;
    } else {
      seg->index = -1;
      *link = seg;
      link = &seg->next;
    }
    seg = next;
  }
  *link = nullptr;

  if (!kept) {
    InternalError("Subsector %d rounded off to being EMPTY", sub->index);
  }
  sub->seg_list = kept;
  RenumberSubsecSegs(sub);
}

}  // namespace

void ClockwiseBspTree() {
  Ticker();
  for (int i = 0; i < num_subsecs; i++) {
    Subsec* sub = subsecs[i];
    ClockwiseOrder(sub);
    RenumberSubsecSegs(sub);
    SanityCheckClosed(sub);
    SanityCheckSameSector(sub);
    SanityCheckHasRealSeg(sub);
  }
}

void NormaliseBspTree() {
  Ticker();
  num_complete_seg = 0;
  for (int i = 0; i < num_subsecs; i++) {
    Subsec* sub = subsecs[i];
    Seg* kept = nullptr;
    Seg** link = &kept;
    for (Seg* seg = sub->seg_list; seg;) {
      Seg* next = seg->next;
      if (seg->linedef) {
        seg->index = -1;
        *link = seg;
        link = &seg->next;
      } else {
        seg->index = SEG_DROPPED;
      }
      seg = next;
    }
    *link = nullptr;

    if (!kept) {
      InternalError("Subsector %d normalised to being EMPTY", sub->index);
    }
    sub->seg_list = kept;
    RenumberSubsecSegs(sub);
  }
}

void RoundOffBspTree() {
  num_complete_seg = 0;
  Ticker();
  for (int i = 0; i < num_subsecs; i++) RoundOffSubsec(subsecs[i]);
}
