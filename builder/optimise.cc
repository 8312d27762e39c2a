#include "optimise.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "node.h"
#include "partition.h"
#include "seg.h"
#include "subsec.h"
#include "superblock.h"
#include "threads.h"
#include "util.h"

namespace {

// Sets of at least this many real segs, no deeper than kSearchDepth, are
// searched.
constexpr int kSearchMinSegs = 64;
constexpr int kSearchDepth = 0;
// Sets smaller than this that are searched for their open subsectors try
// PickNode too.
constexpr int kPickNodeRepairMax = 256;
// A seg end closer than this to a line it does not lie on is a near miss,
// priced like a piece added.
constexpr double kNearMiss = 1.0;
// The first policy of each objective, and those tried beside it (see
// PickBy).
constexpr int kSegsStart = -300;
constexpr int kDepthStart = -10;
// A try may spend this many times the square of its set's real segs, and
// this much more, on pricing lines: the tries of the IWADs' levels spend at
// most 15 times, those of a comb (each line peeling a wall or two off) grow
// with the cube.  When every try of the root is given up, the inherited
// policy's is made again with what is left of the level's allowance as its
// cap; a set searched anew whose tries are all given up keeps the subtree
// of the try it came from.
constexpr int64_t kWorkPerSegSquared = 16;
constexpr int64_t kWorkFloor = 1 << 20;
// Each seg (real or mini) of every set that a try builds costs this much
// beside the pricing of lines: copying, dividing and, where the default
// search chooses, that search.  On the IWADs' levels one such seg takes
// about as long as 32 blocks and segs looked at by the pricing.
constexpr int64_t kWorkPerSetSeg = 32;
// A try whose pricing of lines has spent more than this many times the
// work of its sets so far, and kCombFloor more, is peeling a comb: each
// set costs the square of its size and the try the cube.  Its later sets
// are chosen by the default search at the split factor of its weight,
// which carries what it learnt from a set to its larger half.  (At 2 some
// tries of the IWADs' levels switch too, and their trees get more segs.)
constexpr int64_t kCombRatio = 8;
constexpr int64_t kCombFloor = int64_t{1} << 22;
// A default tree whose mean leaf depth is more than this many times the
// least depth its leaves call for is a deep comb.
constexpr int64_t kDeepCombDepth = 16;
// A default tree whose deepest leaf is more than this many times the least
// depth its leaves call for has a deep branch; such a level may spend more
// where the rest of the WAD weighs this many times more than it.
constexpr int64_t kDeepBranchDepth = 6;
constexpr int64_t kDeepBranchRoom = 4;

void SilentFatal(const char*, ...) {}
void SilentPrint(const char*, ...) {}
bool SilentOpen(int) { return true; }
void SilentTitle(const char*) {}
void SilentBar(int, int) {}
void SilentBarText(int, const char*) {}
void SilentClose() {}

const BuildFuncs kSilentFuncs = {SilentFatal, SilentPrint,   nullptr,
                                 SilentOpen,  SilentTitle,   SilentBar,
                                 SilentBar,   SilentBarText, SilentClose};

// A level of its own for building on copies: its own options (the split
// factor is changed at will), a host that shows nothing, and records that
// go when it goes.  Linedefs, sidedefs and sectors are the real level's,
// which the tree build only reads.
struct Scratch {
  BuildInfo info;
  BuildComms comms{};
  Host host;
  std::unique_ptr<LevelContext> lev;

  explicit Scratch(const LevelContext& from) : info(from.info) {
    info.mini_warnings = 0;
    info.quiet = 1;
    host.info = &info;
    host.funcs = &kSilentFuncs;
    host.comms = &comms;
    host.cancel = from.host.cancel;
    lev = std::make_unique<LevelContext>(host, nullptr);
    lev->doing_normal = from.doing_normal;
    lev->doing_hexen = from.doing_hexen;
    lev->num_normal_vert = from.num_normal_vert;
    lev->num_gl_vert = from.num_gl_vert;
  }
};

// Every seg of a set in the order PickNode meets them: a block's own list,
// then its children.  A seg's place in this order names it on a copy.
template <typename F>
void VisitSegs(SuperBlock* block, F&& f) {
  for (Seg* seg = block->segs; seg; seg = seg->next) f(seg);
  for (SuperBlock* child : block->children) {
    if (child) VisitSegs(child, f);
  }
}

int OrdinalOf(SuperBlock* block, const Seg* want) {
  int n = 0, found = -1;
  VisitSegs(block, [&](Seg* seg) {
    if (seg == want) found = n;
    n++;
  });
  return found;
}

Seg* SegAt(SuperBlock* block, int ordinal) {
  int n = 0;
  Seg* found = nullptr;
  VisitSegs(block, [&](Seg* seg) {
    if (n++ == ordinal) found = seg;
  });
  if (!found) InternalError("Optimiser: no seg %d in the set", ordinal);
  return found;
}

// Copies a seg set into another level: the superblocks with their segs in
// the same order, every vertex the segs use with its wall tips, and the
// partners outside the set (in no block, so that splits reach them as they
// would reach the real ones).
class SetCopier {
 public:
  explicit SetCopier(LevelContext& to) : to_(to) {}

  SuperBlock* Copy(const SuperBlock* from) {
    SuperBlock* root = CopyBlock(from, nullptr);
    // Copies made here add to the list; their partners are copies already.
    for (size_t i = 0; i < pending_partners_.size(); i++) {
      auto [src, dst] = pending_partners_[i];
      dst->partner = SegFor(src->partner);
    }
    return root;
  }

 private:
  SuperBlock* CopyBlock(const SuperBlock* from, SuperBlock* parent) {
    SuperBlock* block = NewSuperBlock(to_);
    block->parent = parent;
    block->x1 = from->x1;
    block->y1 = from->y1;
    block->x2 = from->x2;
    block->y2 = from->y2;
    block->real_count = from->real_count;
    block->mini_count = from->mini_count;
    Seg** tail = &block->segs;
    for (const Seg* seg = from->segs; seg; seg = seg->next) {
      Seg* copy = SegFor(seg);
      copy->block = block;
      *tail = copy;
      tail = &copy->next;
    }
    for (int i = 0; i < 2; i++) {
      if (from->children[i])
        block->children[i] = CopyBlock(from->children[i], block);
    }
    return block;
  }

  Seg* SegFor(const Seg* from) {
    auto it = segs_.find(from);
    if (it != segs_.end()) return it->second;
    Seg* seg = NewSeg(to_);
    *seg = *from;
    seg->next = nullptr;
    seg->block = nullptr;
    seg->start = VertexFor(from->start);
    seg->end = VertexFor(from->end);
    seg->partner = nullptr;
    segs_.emplace(from, seg);
    if (from->partner) pending_partners_.emplace_back(from, seg);
    return seg;
  }

  Vertex* VertexFor(const Vertex* from) {
    auto it = vertices_.find(from);
    if (it != vertices_.end()) return it->second;
    Vertex* v = NewVertex(to_);
    v->x = from->x;
    v->y = from->y;
    v->index = from->index;
    v->ref_count = from->ref_count;
    vertices_.emplace(from, v);
    if (from->duplicate_of) v->duplicate_of = VertexFor(from->duplicate_of);
    WallTip* prev = nullptr;
    for (const WallTip* tip = from->tip_list; tip; tip = tip->next) {
      WallTip* copy = NewWallTip(to_);
      copy->angle = tip->angle;
      copy->left_sector = tip->left_sector;
      copy->right_sector = tip->right_sector;
      copy->prev = prev;
      if (prev) {
        prev->next = copy;
      } else {
        v->tip_list = copy;
      }
      prev = copy;
    }
    return v;
  }

  LevelContext& to_;
  std::unordered_map<const Seg*, Seg*> segs_;
  std::unordered_map<const Vertex*, Vertex*> vertices_;
  // Partners met before their own copy may exist; joined at the end.  A
  // partner never met in a block gets a copy of its own then.
  std::vector<std::pair<const Seg*, Seg*>> pending_partners_;
};

// The price of a line as a partition of a set when seg count is what
// matters: each piece its splits add costs `weight`, and each real seg
// more on one side than on the other costs 1 (a split seg lies on both).
// Pieces of linedefs that must not be split cost a thousand times more.
// The walk gives up as soon as the price cannot come under `limit`.
class Pricer {
 public:
  Pricer(const Seg* part, int64_t weight, int64_t total, int64_t limit)
      : part_(part), weight_(weight), total_(total), limit_(limit) {}

  // False when given up; otherwise left(), right() and price() hold.
  bool Walk(SuperBlock* block) {
    visits_++;
    int side = BoxOnLineSide(block, part_);
    if (side != 0) {
      (side < 0 ? left_ : right_) += block->real_count;
      return Bound() < limit_;
    }
    for (const Seg* check = block->segs; check; check = check->next) {
      if (!check->linedef) continue;
      visits_++;
      double a = 0, b = 0;
      if (check->source_line != part_->source_line) {
        a = PerpDist(part_, check->psx, check->psy);
        b = PerpDist(part_, check->pex, check->pey);
      }
      double fa = std::fabs(a), fb = std::fabs(b);
      if (fa <= DIST_EPSILON && fb <= DIST_EPSILON) {
        (part_->pdx * check->pdx + part_->pdy * check->pdy < 0 ? left_
                                                               : right_)++;
        continue;
      }
      // An end that the line misses by a hair: the stretches along the line
      // beside it can come out too short to close.
      if ((fa > DIST_EPSILON && fa < kNearMiss) ||
          (fb > DIST_EPSILON && fb < kNearMiss)) {
        near_++;
      }
      if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
        right_++;
      } else if (a < DIST_EPSILON && b < DIST_EPSILON) {
        left_++;
      } else {
        added_ += check->linedef->avoid_split ? 1000 : 1;
        splits_++;
        left_++;
        right_++;
      }
      if (Bound() >= limit_) return false;
    }
    for (SuperBlock* child : block->children) {
      if (child && !Walk(child)) return false;
    }
    return true;
  }

  int64_t left() const { return left_; }
  int64_t right() const { return right_; }
  int64_t price() const {
    return (added_ + near_) * weight_ + std::abs(left_ - right_);
  }
  // Blocks and segs looked at.
  int64_t visits() const { return visits_; }

 private:
  // The least the price can still come to: segs not met yet may all go to
  // the smaller side.
  int64_t Bound() const {
    int64_t unseen = total_ - (left_ + right_ - splits_);
    return (added_ + near_) * weight_ +
           std::max<int64_t>(0, std::abs(left_ - right_) - unseen);
  }

  const Seg* part_;
  int64_t weight_, total_, limit_;
  int64_t added_ = 0, splits_ = 0, near_ = 0, left_ = 0, right_ = 0;
  int64_t visits_ = 0;
};

// The work a try may spend, counted in blocks and segs looked at by the
// pricing of lines (`used`) and in the segs of its sets (`sets`, see
// kWorkPerSetSeg), so that the same tries are given up on every machine.
struct Work {
  int64_t used = 0;
  int64_t cap = INT64_MAX;  // on `used`
  int64_t sets = 0;
  int64_t total_cap = INT64_MAX;  // on `used` and `sets` together
  bool comb = false;
  int64_t total() const { return used + sets; }
  bool over() const { return used > cap || total() > total_cap; }
};

// The seg whose line is cheapest for Pricer at `weight`: the first such in
// PickNode's order, or null when no line divides the set.  The segs of one
// linedef lie on one line: only the first of them is priced.  A sample of
// the set is priced first, so that most lines are given up early.
Seg* PickFewestSplits(SuperBlock* block, int weight, Work* work) {
  std::vector<Seg*> cands;
  VisitSegs(block, [&](Seg* seg) {
    if (seg->linedef) cands.push_back(seg);
  });
  // One pass over the candidates in order, linedefs already priced skipped.
  std::unordered_map<const Linedef*, int> first_of;
  first_of.reserve(cands.size());
  std::vector<int> order;
  order.reserve(cands.size());
  for (int i = 0; i < static_cast<int>(cands.size()); i++) {
    if (first_of.emplace(cands[i]->linedef, i).second) order.push_back(i);
  }
  const int n = static_cast<int>(order.size());
  int best = -1;
  int64_t best_price = INT64_MAX;
  auto price = [&](int i) {
    // An earlier candidate may tie the best; a later one must beat it.
    int64_t limit = best_price;
    if (best >= 0 && i < best && limit < INT64_MAX) limit++;
    Pricer p(cands[i], weight, block->real_count, limit);
    bool whole = p.Walk(block);
    if (work) work->used += p.visits();
    if (!whole || p.left() == 0 || p.right() == 0) return;
    if (p.price() < best_price || (p.price() == best_price && i < best)) {
      best_price = p.price();
      best = i;
    }
  };
  const int step = std::max(1, n / 16);
  for (int k = 0; k < n; k += step) price(order[k]);
  for (int k = 0; k < n; k++) {
    if (k % step != 0) price(order[k]);
  }
  return best >= 0 ? cands[best] : nullptr;
}

// A partition along no seg: the line through (x, y) with direction (dx,
// dy), whole units all.  Lines of the map can leave no way to cut a set in
// two halves (rings of short walls round one centre), and such a set is
// cut this way instead.
struct FreeLine {
  int x, y, dx, dy;
};

// The records of free partitions: a seg along the line, its linedef (which
// gives the node its line and names the minisegs' line) and two vertices,
// none of them in the level's arrays.  They must outlive the build.
class FreeLines {
 public:
  Seg* Make(const FreeLine& f) {
    Vertex& a = vertices_.emplace_back();
    Vertex& b = vertices_.emplace_back();
    a.x = f.x;
    a.y = f.y;
    b.x = f.x + f.dx;
    b.y = f.y + f.dy;
    a.index = b.index = -1;
    Linedef& line = lines_.emplace_back();
    line.start = &a;
    line.end = &b;
    line.index = -1;
    Seg& seg = segs_.emplace_back();
    seg.start = &a;
    seg.end = &b;
    seg.linedef = &line;
    seg.source_line = &line;
    seg.index = -1;
    RecomputeSeg(&seg);
    return &seg;
  }

 private:
  std::deque<Vertex> vertices_;
  std::deque<Linedef> lines_;
  std::deque<Seg> segs_;
};

// The free lines worth trying on a set: across it at the middle of its
// real segs, one upright and one level, each dividing it into halves of
// about the same number of segs.
std::vector<FreeLine> MiddleLines(SuperBlock* block) {
  std::vector<int> xs, ys;
  VisitSegs(block, [&](Seg* seg) {
    if (!seg->linedef) return;
    xs.push_back(static_cast<int>(std::floor((seg->psx + seg->pex) / 2)));
    ys.push_back(static_cast<int>(std::floor((seg->psy + seg->pey) / 2)));
  });
  if (xs.size() < 4) return {};
  std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
  std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
  int mx = xs[xs.size() / 2], my = ys[ys.size() / 2];
  return {{mx, my, 0, 1}, {mx, my, 1, 0}};
}

// A chosen partition: a seg of the set, or a free line (neither: the set is
// to be a subsector).
struct Pick {
  Seg* seg = nullptr;
  bool free = false;
  FreeLine line{};
  bool none() const { return !seg && !free; }
};

// How the partitions of a subtree are chosen when nothing better is
// looked for: PickNode at split factor `policy` (policy > 0), or the
// cheapest line for Pricer at split weight -policy (policy < 0).
Pick PickBy(LevelContext& lev, BuildInfo& info, SuperBlock* block, int depth,
            int policy, Work* work = nullptr, SearchState* search = nullptr) {
  Pick pick;
  if (policy < 0) {
    pick.seg = PickFewestSplits(block, -policy, work);
    return pick;
  }
  int saved = info.factor;
  info.factor = policy;
  Node* stale = nullptr;
  int opposite = 0;
  pick.seg = PickNode(lev, block, depth, &stale, &opposite, search);
  info.factor = saved;
  return pick;
}

// Whether a finished subsector's segs (in their clockwise order) close up.
// (An open subsector, or one whose segs all round away, is a fault of a
// try.)
bool IsClosed(const Subsec* sub) {
  const Seg* first = sub->seg_list;
  if (!first) return false;
  for (const Seg* seg = first; seg; seg = seg->next) {
    const Seg* next = seg->next ? seg->next : first;
    if (seg->end->x != next->start->x || seg->end->y != next->start->y)
      return false;
  }
  return true;
}

// The same for the version 1 GL lumps, which hold whole units: segs whose
// ends round to one point are dropped (and a subsector left without any is
// open).
bool IsClosedRounded(const Subsec* sub) {
  std::vector<const Seg*> kept;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (RoundToInt(seg->start->x) != RoundToInt(seg->end->x) ||
        RoundToInt(seg->start->y) != RoundToInt(seg->end->y)) {
      kept.push_back(seg);
    }
  }
  if (kept.size() < 2) return false;
  for (size_t i = 0; i < kept.size(); i++) {
    const Seg* a = kept[i];
    const Seg* b = kept[(i + 1) % kept.size()];
    if (RoundToInt(a->end->x) != RoundToInt(b->start->x) ||
        RoundToInt(a->end->y) != RoundToInt(b->start->y)) {
      return false;
    }
  }
  return true;
}

// The real segs of a subsector whose ends round to two points: those the
// classic SEGS lump keeps.  When none does, one is kept all the same and
// stretched to a whole unit, off its linedef: `all_round_away` is set.
int KeptSegs(const Subsec* sub, bool* all_round_away = nullptr) {
  int real = 0, kept = 0;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (!seg->linedef) continue;
    real++;
    if (RoundToInt(seg->start->x) != RoundToInt(seg->end->x) ||
        RoundToInt(seg->start->y) != RoundToInt(seg->end->y)) {
      kept++;
    }
  }
  if (all_round_away) *all_round_away = kept == 0 && real > 0;
  return (kept == 0 && real > 0) ? 1 : kept;
}

// A subtree built on a copy: its score and its choices, for each set in the
// order of the build (the tree's nodes and subsectors in pre-order, left
// before right): the place of its partition in the set (-1 for a
// subsector), and for the subtree at that set the number of choices it
// spans, its open subsectors and its real segs.
struct Trial {
  TreeScore score;
  // Given up: the try spent more work than it was allowed.
  bool abandoned = false;
  std::vector<int> picks, span, open, segs, height;
  // The subtree's leaves, and the sum of their depths below its root.
  std::vector<int64_t> leaves, depths;
  // The free lines of the picks -2 - k.
  std::vector<FreeLine> free;
  // What it spent (Work::total).
  int64_t work = 0;
};

// Scores the finished tree of a copy and fills the spans of `trial` (whose
// picks were recorded as the tree was built).
void Finish(const LevelContext& lev, Node* root, Subsec* root_sub,
            Trial* trial) {
  TreeScore& score = trial->score;
  score.subsecs = lev.num_subsecs;
  const size_t n = trial->picks.size();
  trial->span.assign(n, 1);
  trial->open.assign(n, 0);
  trial->segs.assign(n, 0);
  trial->height.assign(n, 0);
  trial->leaves.assign(n, 1);
  trial->depths.assign(n, 0);
  struct Item {
    const Node* node;
    const Subsec* sub;
    int depth;
    size_t at;
    bool done;
  };
  size_t next = 0;
  std::vector<Item> stack{{root, root_sub, 0, 0, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.done) {
      // Both halves are counted: the node's totals follow them.
      size_t l = item.at + 1, r = l + trial->span[l];
      trial->span[item.at] = 1 + trial->span[l] + trial->span[r];
      trial->open[item.at] = trial->open[l] + trial->open[r];
      trial->segs[item.at] = trial->segs[l] + trial->segs[r];
      trial->height[item.at] = 1 + std::max(trial->height[l], trial->height[r]);
      trial->leaves[item.at] = trial->leaves[l] + trial->leaves[r];
      trial->depths[item.at] = trial->depths[l] + trial->leaves[l] +
                               trial->depths[r] + trial->leaves[r];
      continue;
    }
    size_t at = next++;
    if (at >= n) InternalError("Optimiser: the tree outgrew its choices");
    if (item.sub) {
      bool closed = lev.info.gl_version == 1 ? IsClosedRounded(item.sub)
                                             : IsClosed(item.sub);
      bool stretched = false;
      trial->segs[at] = KeptSegs(item.sub, &stretched);
      // A subsector of segs that all round away is a fault as well.
      closed = closed && !stretched;
      trial->open[at] = closed ? 0 : 1;
      score.faults += closed ? 0 : 1;
      score.segs += trial->segs[at];
      for (const Seg* seg = item.sub->seg_list; seg; seg = seg->next) {
        if (seg->linedef && seg->linedef->avoid_split) score.avoided_pieces++;
      }
      score.depth_sum += item.depth;
      score.max_depth = std::max(score.max_depth, item.depth);
      continue;
    }
    stack.push_back({item.node, nullptr, item.depth, at, true});
    const NodeChild* halves[2] = {&item.node->l, &item.node->r};
    // Right pushed first, so that the left half is numbered first.
    for (int h = 1; h >= 0; h--) {
      stack.push_back({halves[h]->node,
                       halves[h]->node ? nullptr : halves[h]->subsec,
                       item.depth + 1, 0, false});
    }
  }
  if (next != n) InternalError("Optimiser: choices left over");
}

// Builds, on a copy, the subtree of the set under `block` of `from`: its
// first partition the seg at `first` (or the policy's choice when -1),
// every later one the policy's.  A try whose pricing of lines spends more
// than `cap` is given up: the sets left become subsectors, and it loses to
// every try that was not given up.
Trial TrySubtree(const LevelContext& from, SuperBlock* block, int depth,
                 int first, int policy, bool split_partners = false,
                 const FreeLine* free_first = nullptr, int64_t cap = INT64_MAX,
                 int64_t total_cap = INT64_MAX) {
  Scratch scratch(from);
  LevelContext& lev = *scratch.lev;
  SuperBlock* root = SetCopier(lev).Copy(block);
  Trial trial;
  FreeLines free_lines;
  bool at_root = true;
  Work work;
  work.cap = cap;
  work.total_cap = total_cap;
  auto choose = [&](LevelContext& l, SuperBlock* b, int d, Node**, int*,
                    SearchState* search) -> Seg* {
    Pick pick;
    work.sets += kWorkPerSetSeg * (b->real_count + b->mini_count);
    if (policy < 0 && !work.comb &&
        work.used > kCombRatio * work.sets + kCombFloor) {
      work.comb = true;
    }
    if (work.over()) {
      trial.abandoned = true;
    } else if (at_root && free_first) {
      pick.free = true;
      pick.line = *free_first;
    } else if (at_root && first >= 0) {
      pick.seg = SegAt(b, first);
    } else {
      pick = PickBy(l, scratch.info, b, d, work.comb ? -policy : policy, &work,
                    search);
    }
    at_root = false;
    if (pick.free) {
      trial.free.push_back(pick.line);
      trial.picks.push_back(-2 - static_cast<int>(trial.free.size() - 1));
      return free_lines.Make(pick.line);
    }
    trial.picks.push_back(pick.seg ? OrdinalOf(b, pick.seg) : -1);
    return pick.seg;
  };
  Node* node = nullptr;
  Subsec* sub = nullptr;
  BuildNodesWith(lev, root, &node, &sub, depth, nullptr, choose,
                 split_partners);
  FreeSuper(lev, root);
  trial.work = work.total();
  if (trial.abandoned) {
    // Never followed: the sets it left whole (as large as the level) are
    // not put in order, which would cost more than the try did.
    trial.score.faults = INT_MAX / 2;
    return trial;
  }
  ClockwiseBspTree(lev);
  Finish(lev, node, sub, &trial);
  return trial;
}

// Mean leaf depth compared without division; then the deepest leaf.
int CompareDepth(const TreeScore& a, const TreeScore& b) {
  int64_t lhs = a.depth_sum * b.subsecs, rhs = b.depth_sum * a.subsecs;
  if (lhs != rhs) return lhs < rhs ? -1 : 1;
  if (a.max_depth != b.max_depth) return a.max_depth < b.max_depth ? -1 : 1;
  return 0;
}

// Whether `a` is a better tree than `b` for the objective; for depth, only
// trees with at most `budget` segs count (the fewer segs the better when
// neither keeps to it).  Open subsectors, then pieces of linedefs that must
// not be split, come first for both.
bool Better(int objective, const TreeScore& a, const TreeScore& b, int budget) {
  if (a.faults != b.faults) return a.faults < b.faults;
  if (a.avoided_pieces != b.avoided_pieces)
    return a.avoided_pieces < b.avoided_pieces;
  if (objective == OPTIMISE_DEPTH) {
    bool a_fits = a.segs <= budget, b_fits = b.segs <= budget;
    if (a_fits != b_fits) return a_fits;
    if (!a_fits && a.segs != b.segs) return a.segs < b.segs;
    int c = CompareDepth(a, b);
    if (c != 0) return c < 0;
  }
  if (a.segs != b.segs) return a.segs < b.segs;
  if (a.subsecs != b.subsecs) return a.subsecs < b.subsecs;
  if (objective == OPTIMISE_SEGS) return CompareDepth(a, b) < 0;
  return false;
}

// The policies tried for each objective: PickFewestSplits at these split
// weights (negative), PickNode at these factors (positive).  At the root,
// where each try builds the whole tree, depth tries only those that win
// there on the IWADs' levels.
const std::vector<int>& Policies(int objective, bool root) {
  static const std::vector<int> kSegs = {-30, -100, -300};
  static const std::vector<int> kDepth = {-1, -3, -10, -30, 11};
  static const std::vector<int> kDepthRoot = {-3, -10, 11};
  if (objective != OPTIMISE_DEPTH) return kSegs;
  return root ? kDepthRoot : kDepth;
}

// Whether the subtree at `at` of a try is much deeper than its leaves call
// for: a comb, each partition peeling a little off the set.
bool IsComb(const Trial& t, size_t at) {
  int leaves = (t.span[at] + 1) / 2;
  if (leaves < 16) return false;
  int need = 0;
  while ((1 << need) < leaves) need++;
  return t.height[at] > 2 * need + 4;
}

// The search on the planning copy, one set at a time in the order of the
// build.  A set near the root, or one whose subtree as tried has open
// subsectors (or, for depth, is a comb), is searched: several policies (and
// the inherited one) are each tried by building the whole subtree, and the
// best try wins; for depth, free lines across the middle of the set are
// tried too (at the root only when the default tree is a deep comb).  Below
// that, the sets follow the winning try's own choices, until a set whose
// subtree in that try is faulty is met: it is searched in turn, with PickNode
// among the policies when it is small (PickNode shuns lines that pass a hair
// from a seg's end).  The inherited policy is always among the tries, so a
// subtree never ends up worse than the try it came from.  For depth, the segs
// of the tree as planned so far must stay within the budget.
class Planner {
 public:
  // `watch` is the level's host: the planning copy's build, on the level's
  // own thread, calls its ticker and stops through `plan_comms` when it is
  // cancelled.
  Planner(ThreadPool* pool, int objective, int policy, int budget, Host& watch,
          BuildComms& plan_comms)
      : pool_(pool),
        objective_(objective),
        budget_(budget),
        watch_(watch),
        plan_comms_(plan_comms) {
    pending_.push_back({policy, 0, 0, 0});
  }

  void Allow(int64_t work) { allowance_ = work; }
  void SetRootComb(bool comb) { root_comb_ = comb; }
  bool Exhausted() const { return exhausted_; }
  // Spent before a try of the root was finished.
  bool GaveUp() const { return exhausted_ && !started_; }
  int64_t Spent() const { return spent_; }

  // For each set in the order of the build: the place of its partition in
  // the set, -1 for a subsector, or -2 - k for free line k.
  std::vector<int> picks;
  std::vector<FreeLine> free_lines;
  FreeLines free_records;

  Seg* Choose(LevelContext& lev, SuperBlock* block, int depth,
              SearchState* search) {
    Ticker(watch_);
    if (Cancelled(watch_)) plan_comms_.cancelled = 1;
    if (exhausted_ && !started_) {
      picks.push_back(-1);
      return nullptr;
    }
    while (!scripts_.empty() &&
           scripts_.back().next == scripts_.back().trial.picks.size()) {
      scripts_.pop_back();
    }
    if (exhausted_ && scripts_.empty()) {
      // Not reached while the root's script lasts; the default choice all
      // the same.
      Seg* seg = PickBy(lev, const_cast<BuildInfo&>(lev.info), block, depth,
                        lev.info.factor, nullptr, search)
                     .seg;
      picks.push_back(seg ? OrdinalOf(block, seg) : -1);
      return seg;
    }
    Pending from;
    bool repair = false;
    if (!scripts_.empty()) {
      Script& script = scripts_.back();
      size_t at = script.next;
      bool comb = objective_ == OPTIMISE_DEPTH && IsComb(script.trial, at);
      // Once the allowance is spent, the tries made are followed as they
      // are.
      if ((script.trial.open[at] == 0 && !comb) || exhausted_) {
        return Follow(block);
      }
      // A faulty subtree below: this set is searched anew.
      repair_at_ = at;
      script.next += script.trial.span[at];
      from = {script.policy, script.trial.segs[at], script.trial.leaves[at],
              script.trial.depths[at]};
      repair = true;
    } else {
      from = pending_.back();
      pending_.pop_back();
    }
    return Decide(lev, block, depth, from, repair);
  }

 private:
  struct Pending {
    int policy;
    int planned_segs;        // its segs in the plan so far
    int64_t planned_leaves;  // its subsectors in the plan so far
    int64_t planned_depths;  // the sum of their depths below it
  };
  struct Script {
    Trial trial;
    int policy;
    size_t next;
  };

  Seg* Decide(LevelContext& lev, SuperBlock* block, int depth,
              const Pending& from, bool repair) {
    BuildInfo& info = const_cast<BuildInfo&>(lev.info);
    // The pricing of the candidates is spent from the allowance too.
    Work priced;
    Pick first = PickBy(lev, info, block, depth, from.policy, &priced);
    if (first.none()) {
      spent_ += priced.total();
      picks.push_back(-1);
      return nullptr;
    }
    const bool large = block->real_count >= kSearchMinSegs;
    const bool near_root = depth <= kSearchDepth;
    struct Option {
      Pick pick;
      int policy;
    };
    std::vector<Option> options{{first, from.policy}};
    auto add = [&options](const Pick& pick, int policy) {
      if (pick.none()) return;
      for (const Option& o : options) {
        if (o.policy != policy || o.pick.free != pick.free) continue;
        if (pick.free ? (o.pick.line.x == pick.line.x &&
                         o.pick.line.y == pick.line.y &&
                         o.pick.line.dx == pick.line.dx &&
                         o.pick.line.dy == pick.line.dy)
                      : o.pick.seg == pick.seg) {
          return;
        }
      }
      options.push_back({pick, policy});
    };
    if ((large && near_root) || repair) {
      for (int policy : Policies(objective_, !repair)) {
        // The inherited policy's choice is the first option already.
        if (policy == from.policy) continue;
        // PickNode on a comb costs the square of the set at every one of
        // its nodes: away from the root only small sets try it.
        if (repair && policy > 0 && block->real_count >= kPickNodeRepairMax)
          continue;
        add(PickBy(lev, info, block, depth, policy, &priced), policy);
      }
    }
    if (repair && block->real_count < kPickNodeRepairMax) {
      for (int factor : {11, 32})
        add(PickBy(lev, info, block, depth, factor, &priced), factor);
    }
    // At the root only a deep comb of a default tree tries free lines.
    if (objective_ == OPTIMISE_DEPTH &&
        ((large && near_root && root_comb_) || repair)) {
      FreeLines probes;
      for (const FreeLine& f : MiddleLines(block)) {
        // Only a line with real segs on both sides divides the set.
        Pricer p(probes.Make(f), 1, block->real_count, INT64_MAX);
        bool whole = p.Walk(block);
        priced.used += p.visits();
        if (!whole || p.left() == 0 || p.right() == 0) continue;
        Pick free;
        free.free = true;
        free.line = f;
        add(free, from.policy);
      }
    }

    std::vector<int> ordinals;
    for (const Option& o : options)
      ordinals.push_back(o.pick.seg ? OrdinalOf(block, o.pick.seg) : -1);
    std::vector<Trial> trials(options.size());
    const int n = static_cast<int>(options.size());
    // What is left of the allowance is shared out among the tries of the
    // set, whatever the number of threads that run them: half to the
    // inherited policy's (the one that must be made), half evenly to the
    // others.
    spent_ += priced.total();
    const int64_t left = std::max<int64_t>(allowance_ - spent_, 0);
    auto share = [&](int i) {
      if (n == 1) return left;
      return i == 0 ? left / 2 : left / (2 * (n - 1));
    };
    ForEach(pool_, n, [&](int i) {
      const FreeLine* free_first =
          options[i].pick.free ? &options[i].pick.line : nullptr;
      const int64_t m = block->real_count;
      trials[i] = TrySubtree(lev, block, depth, ordinals[i], options[i].policy,
                             false, free_first,
                             kWorkPerSegSquared * m * m + kWorkFloor, share(i));
    });
    for (const Trial& t : trials) spent_ += t.work;
    auto all_abandoned = [&trials] {
      return std::all_of(trials.begin(), trials.end(),
                         [](const Trial& t) { return t.abandoned; });
    };
    if (all_abandoned() && repair) {
      // The subtree of the try being followed stands.
      scripts_.back().next = repair_at_;
      if (spent_ > allowance_) exhausted_ = true;
      return Follow(block);
    }
    if (all_abandoned()) {
      const FreeLine* free_first =
          options[0].pick.free ? &options[0].pick.line : nullptr;
      trials[0] = TrySubtree(lev, block, depth, ordinals[0], options[0].policy,
                             false, free_first, INT64_MAX,
                             std::max<int64_t>(allowance_ - spent_, 0));
      spent_ += trials[0].work;
      if (trials[0].abandoned) spent_ = allowance_ + 1;
    }
    if (spent_ > allowance_) {
      exhausted_ = true;
      if (!started_ && all_abandoned()) {
        // Nothing was searched: the build of the planning copy stops as if
        // cancelled, and the level gets the default tree.
        plan_comms_.cancelled = 1;
        picks.push_back(-1);
        return nullptr;
      }
    }
    // What this subtree may hold: what it holds now and what the tree as
    // planned leaves of the budget.
    const int budget =
        started_ ? from.planned_segs + (budget_ - planned_) : budget_;
    size_t best = 0;
    for (size_t i = 1; i < options.size(); i++) {
      if (BetterHere(trials[i].score, trials[best].score, from, depth, budget))
        best = i;
    }
    Trial& won = trials[best];
    if (started_) {
      planned_ += won.score.segs - from.planned_segs;
      planned_leaves_ += won.score.subsecs - from.planned_leaves;
      planned_depths_ += won.score.depth_sum + depth * won.score.subsecs -
                         (from.planned_depths + depth * from.planned_leaves);
    } else {
      planned_ = won.score.segs;
      planned_leaves_ = won.score.subsecs;
      planned_depths_ = won.score.depth_sum;
    }
    started_ = true;
    const int policy = options[best].policy;
    if (large && depth + 1 <= kSearchDepth && won.picks.size() > 1) {
      // Both halves are searched in turn; the right one is built second.
      size_t right = 1 + won.span[1];
      pending_.push_back(
          {policy, won.segs[right], won.leaves[right], won.depths[right]});
      pending_.push_back({policy, won.segs[1], won.leaves[1], won.depths[1]});
    } else {
      scripts_.push_back({std::move(won), policy, 1});
    }
    const Pick chosen = options[best].pick;
    if (chosen.free) return Free(chosen.line);
    picks.push_back(OrdinalOf(block, chosen.seg));
    return chosen.seg;
  }

  // The next choice of the innermost try being followed.
  Seg* Follow(SuperBlock* block) {
    Script& script = scripts_.back();
    const size_t at = script.next++;
    int k = script.trial.picks[at];
    if (k <= -2) return Free(script.trial.free[-2 - k]);
    picks.push_back(k);
    return k < 0 ? nullptr : SegAt(block, k);
  }

  Seg* Free(const FreeLine& line) {
    free_lines.push_back(line);
    picks.push_back(-2 - static_cast<int>(free_lines.size() - 1));
    return free_records.Make(line);
  }

  // Whether the subtree `a` tried at `depth` for the set `from` stands for
  // beats `b`.  For depth, what counts is the mean leaf depth of the whole
  // tree as planned with the subtree in place of what the plan holds there.
  bool BetterHere(const TreeScore& a, const TreeScore& b, const Pending& from,
                  int depth, int budget) const {
    if (objective_ != OPTIMISE_DEPTH || !started_)
      return Better(objective_, a, b, budget);
    if (a.faults != b.faults) return a.faults < b.faults;
    if (a.avoided_pieces != b.avoided_pieces)
      return a.avoided_pieces < b.avoided_pieces;
    bool a_fits = a.segs <= budget, b_fits = b.segs <= budget;
    if (a_fits != b_fits) return a_fits;
    if (!a_fits && a.segs != b.segs) return a.segs < b.segs;
    auto whole = [&](const TreeScore& t, int64_t* sum, int64_t* leaves) {
      *sum = planned_depths_ -
             (from.planned_depths + depth * from.planned_leaves) + t.depth_sum +
             depth * t.subsecs;
      *leaves = planned_leaves_ - from.planned_leaves + t.subsecs;
    };
    int64_t sa, la, sb, lb;
    whole(a, &sa, &la);
    whole(b, &sb, &lb);
    if (sa * lb != sb * la) return sa * lb < sb * la;
    if (a.max_depth != b.max_depth) return a.max_depth < b.max_depth;
    if (a.segs != b.segs) return a.segs < b.segs;
    return a.subsecs < b.subsecs;
  }

  ThreadPool* pool_;
  int objective_;
  const int budget_;
  Host& watch_;
  BuildComms& plan_comms_;
  int64_t planned_leaves_ = 0, planned_depths_ = 0;
  // The segs of the tree as planned so far (its tried subtrees included).
  int planned_ = 0;
  bool started_ = false;
  // The work all tries of the level may spend, and what they have spent.
  int64_t allowance_ = INT64_MAX;
  int64_t spent_ = 0;
  bool exhausted_ = false;
  bool root_comb_ = true;
  // The place in the innermost script of the set being searched anew.
  size_t repair_at_ = 0;
  // The sets near the root still to be built, the next one last.
  std::vector<Pending> pending_;
  // The tries being followed, innermost last.
  std::vector<Script> scripts_;
};

}  // namespace

TreeScore ScoreGreedyTree(const LevelContext& lev, SuperBlock* block,
                          int factor) {
  return TrySubtree(lev, block, 0, -1, factor, true).score;
}

int BuildOptimisedNodes(LevelContext& lev, SuperBlock* block, Node** node_out,
                        Subsec** subsec_out, const OptimiseParams& params) {
  const int objective = lev.info.optimise;

  // The tree BuildNodes would build, scored on a copy: what it costs to
  // build is the measure of the search's allowance.  The tree the search
  // settles on is built on another copy.  For depth the default tree's
  // segs are the budget.
  const Trial plain_trial =
      TrySubtree(lev, block, 0, -1, lev.info.factor, true);
  const TreeScore plain = plain_trial.score;
  const int budget = objective == OPTIMISE_DEPTH ? plain.segs : INT_MAX;
  Scratch plan(lev);
  SuperBlock* root = SetCopier(*plan.lev).Copy(block);
  int start_policy = objective == OPTIMISE_DEPTH ? kDepthStart : kSegsStart;
  Planner planner(lev.pool, objective, start_policy, budget, lev.host,
                  plan.comms);
  auto choose = [&planner](LevelContext& l, SuperBlock* b, int d, Node**, int*,
                           SearchState* search) {
    return planner.Choose(l, b, d, search);
  };
  Node* node = nullptr;
  Subsec* sub = nullptr;
  // On a deep comb the default search, which carries what it learnt from a
  // set to its larger half, spends far less time per seg of its sets than
  // the tries do.
  const bool deep_comb =
      plain.subsecs > 1 &&
      plain.depth_sum > kDeepCombDepth * plain.subsecs *
                            static_cast<int64_t>(std::log2(plain.subsecs));
  const int64_t weight = lev.lump ? LevelWeight(lev.lump) : 0;
  const bool deep_branch =
      plain.subsecs > 1 &&
      plain.max_depth >
          kDeepBranchDepth * static_cast<int64_t>(std::log2(plain.subsecs)) &&
      weight > 0 && lev.wad_weight - weight >= kDeepBranchRoom * weight;
  int64_t per_default = params.segs_work_per_default;
  if (deep_comb) {
    per_default = params.deep_comb_work_per_default;
  } else if (objective == OPTIMISE_DEPTH) {
    per_default = deep_branch ? params.deep_branch_work_per_default
                              : params.depth_work_per_default;
  }
  planner.Allow(
      std::max(per_default * plain_trial.work, params.level_work_floor));
  planner.SetRootComb(deep_comb);
  int result =
      BuildNodesWith(*plan.lev, root, &node, &sub, 0, nullptr, choose, false);
  FreeSuper(*plan.lev, root);
  if (planner.GaveUp() && !Cancelled(lev.host)) {
    PrintMsg(lev.host,
             "Optimiser: searching this level would take too long; it keeps "
             "the default tree\n");
    return BuildNodes(lev, block, node_out, subsec_out, 0, nullptr);
  }
  if (result != RESULT_OK) return result;
  ClockwiseBspTree(*plan.lev);
  Trial planned;
  planned.picks = std::move(planner.picks);
  Finish(*plan.lev, node, sub, &planned);

  std::vector<int> picks = std::move(planned.picks);
  std::vector<FreeLine> free_lines = std::move(planner.free_lines);
  if (!Better(objective, planned.score, plain, budget)) {
    // PickNode with whole partners: the default's care for near misses,
    // fewer segs.
    Trial second = TrySubtree(lev, block, 0, -1, lev.info.factor);
    if (!Better(objective, second.score, plain, budget)) {
      if (planner.Exhausted()) {
        PrintMsg(lev.host,
                 "Optimiser: searching this level would take too long; it "
                 "keeps the default tree\n");
      }
      return BuildNodes(lev, block, node_out, subsec_out, 0, nullptr);
    }
    picks = std::move(second.picks);
    free_lines = std::move(second.free);
  }

  // Bar 1 follows the choices as they are made again on the level.
  size_t next = 0;
  int shown = -1;
  FreeLines free_records;
  auto replay = [&](LevelContext& l, SuperBlock* b, int, Node**, int*,
                    SearchState*) -> Seg* {
    if (next >= picks.size()) InternalError("Optimiser: the plan ran out");
    int k = picks[next++];
    int pos = static_cast<int>(1000 * next / picks.size());
    if (pos / 10 != shown / 10) {
      shown = pos;
      BuildComms* comms = l.host.comms;
      comms->build_pos = pos;
      DisplaySetBar(l.host, 1, pos);
      DisplaySetBar(l.host, 2, comms->file_pos + pos / 100);
    }
    if (k <= -2) return free_records.Make(free_lines[-2 - k]);
    return k < 0 ? nullptr : SegAt(b, k);
  };
  int built = BuildNodesWith(lev, block, node_out, subsec_out, 0, nullptr,
                             replay, false);
  // The minisegs along a free line name its record as their line, and the
  // records go with this call: such a miniseg keeps no line (none of the
  // level's lies where it does).
  for (int i = 0; i < lev.num_segs; i++) {
    Seg* seg = lev.segs[i];
    if (!seg->linedef && seg->source_line && seg->source_line->index < 0) {
      seg->source_line = nullptr;
    }
  }
  return built;
}
