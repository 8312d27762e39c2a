#include "partition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "superblock.h"
#include "threads.h"

namespace {

// Progress units of one partition search by tree depth (root = 0).
constexpr int DEPTH_COUNTS[] = {248, 100, 30, 10, 6, 4, 2, 0};
constexpr int MAX_COUNTED_DEPTH = 6;
constexpr int NO_TICK_STEP = 16777216;
// A set of this many real segs may reuse the input's partition.
constexpr int STALE_MIN_REAL_SEGS = 200;
constexpr PartitionCost COST_LIMIT = 2147483647;
// The first candidate of a search is never abandoned, so a set whose every
// line costs more than the int range still gets divided.
constexpr PartitionCost NO_COST_LIMIT = INT64_MAX;

struct EvalInfo {
  PartitionCost cost;
  int real_left, real_right;
  int mini_left, mini_right;
};

// COST_NEAR_MISS x factor x (q^2 - 1), truncated toward zero.
PartitionCost NearTerm(int factor, double q) {
  return static_cast<PartitionCost>(static_cast<double>(COST_NEAR_MISS) *
                                    factor * (q * q - 1.0));
}

void CountSeg(EvalInfo* info, const Seg* check, bool left) {
  if (check->linedef) {
    (left ? info->real_left : info->real_right)++;
  } else {
    (left ? info->mini_left : info->mini_right)++;
  }
}

// The budget of the levels below a subsector at `depth`: those searches
// never happen, and without their units bar 1 would stop short of its limit.
int BudgetBelow(int depth) {
  int sum = 0;
  int width = 2;
  for (int d = depth + 1; d <= MAX_COUNTED_DEPTH; d++, width *= 2) {
    sum += width * DEPTH_COUNTS[d];
  }
  return sum;
}

void AdvanceProgress(LevelContext& lev, int units) {
  BuildComms* comms = lev.host.comms;
  comms->build_pos += units;
  DisplaySetBar(lev.host, 1, comms->build_pos);
  DisplaySetBar(lev.host, 2, comms->file_pos + comms->build_pos / 100);
}

bool EvalPartitionWorker(LevelContext& lev, SuperBlock* block, Seg* part,
                         PartitionCost best_cost, EvalInfo* info) {
  int side = BoxOnLineSide(block, part);
  if (side < 0) {
    info->real_left += block->real_count;
    info->mini_left += block->mini_count;
    return false;
  }
  if (side > 0) {
    info->real_right += block->real_count;
    info->mini_right += block->mini_count;
    return false;
  }

  const int factor = lev.info.factor;

  for (Seg* check = block->segs; check; check = check->next) {
    if (info->cost > best_cost) return true;

    double a, b, fa, fb;
    if (check->source_line == part->source_line) {
      a = b = fa = fb = 0;
    } else {
      a = PerpDist(part, check->psx, check->psy);
      b = PerpDist(part, check->pex, check->pey);
      fa = std::fabs(a);
      fb = std::fabs(b);
    }

    if (fa <= DIST_EPSILON && fb <= DIST_EPSILON) {
      bool left = part->pdx * check->pdx + part->pdy * check->pdy < 0;
      CountSeg(info, check, left);
      continue;
    }

    bool avoid = check->linedef && check->linedef->avoid_split;

    if (fa <= DIST_EPSILON || fb <= DIST_EPSILON) {
      if (avoid) info->cost += COST_AVOIDED_END * factor;
    }

    if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
      CountSeg(info, check, false);
      if ((a >= IFFY_LEN && b >= IFFY_LEN) ||
          (a <= DIST_EPSILON && b >= IFFY_LEN) ||
          (b <= DIST_EPSILON && a >= IFFY_LEN)) {
        continue;
      }
      double q = (a <= DIST_EPSILON || b <= DIST_EPSILON)
                     ? IFFY_LEN / std::max(a, b)
                     : IFFY_LEN / std::min(a, b);
      info->cost += NearTerm(factor, q);
      continue;
    }

    if (a < DIST_EPSILON && b < DIST_EPSILON) {
      CountSeg(info, check, true);
      if ((a <= -IFFY_LEN && b <= -IFFY_LEN) ||
          (a >= -DIST_EPSILON && b <= -IFFY_LEN) ||
          (b >= -DIST_EPSILON && a <= -IFFY_LEN)) {
        continue;
      }
      double q = (a >= -DIST_EPSILON || b >= -DIST_EPSILON)
                     ? IFFY_LEN / -std::min(a, b)
                     : IFFY_LEN / -std::max(a, b);
      info->cost += NearTerm(factor, q);
      continue;
    }

    info->cost += (avoid ? COST_SPLIT_AVOIDED : COST_SPLIT) * factor;
    if (fa < IFFY_LEN || fb < IFFY_LEN) {
      info->cost += NearTerm(factor, IFFY_LEN / std::min(fa, fb));
    }
  }

  for (SuperBlock* child : block->children) {
    if (child && EvalPartitionWorker(lev, child, part, best_cost, info))
      return true;
  }
  return false;
}

// `price(seg, best_cost)` is the cost of seg's line over the whole set, or
// -1 when it divides nothing or costs more than best_cost.
template <typename Price>
bool PickNodeWorker(LevelContext& lev, SuperBlock* part_block, Seg** best,
                    PartitionCost* best_cost, int* progress, int step,
                    const Price& price) {
  for (Seg* seg = part_block->segs; seg; seg = seg->next) {
    if (Cancelled(lev.host)) return false;

    (*progress)++;
    if (*progress % step == 0) AdvanceProgress(lev, 1);

    if (!seg->linedef) continue;

    PartitionCost c = price(seg, *best_cost);
    if (c >= 0 && c < *best_cost) {
      *best_cost = c;
      *best = seg;
    }
  }

  Ticker(lev.host);

  for (SuperBlock* child : part_block->children) {
    if (child &&
        !PickNodeWorker(lev, child, best, best_cost, progress, step, price)) {
      return false;
    }
  }
  return true;
}

Seg* FindSegFromStaleNode(LevelContext& lev, SuperBlock* block, Node* stale,
                          int* opposite) {
  for (Seg* seg = block->segs; seg; seg = seg->next) {
    if (!seg->linedef) continue;
    double d1 = PerpDist(seg, stale->x, stale->y);
    double d2 = PerpDist(seg, stale->x + stale->dx, stale->y + stale->dy);
    if (std::fabs(d1) < DIST_EPSILON && std::fabs(d2) < DIST_EPSILON) {
      *opposite = (seg->pdx * stale->dx + seg->pdy * stale->dy < 0) ? 1 : 0;
      return seg;
    }
  }
  for (SuperBlock* child : block->children) {
    if (!child) continue;
    Seg* seg = FindSegFromStaleNode(lev, child, stale, opposite);
    if (seg) return seg;
  }
  return nullptr;
}

// What every search does first: the progress budget of its depth, and the
// stale node's partition when it can be reused.  Returns true with *reused
// set when the stale partition is taken.
bool BeginSearch(LevelContext& lev, SuperBlock* block, int depth, Node** stale,
                 int* stale_opposite, int* step, Seg** reused) {
  int units;
  if (depth <= MAX_COUNTED_DEPTH) {
    units = DEPTH_COUNTS[depth];
    int total = block->real_count + block->mini_count;
    *step = (total > 0) ? 1 + (total - 1) / units : 1;
    int ticks = total / *step;
    // Shortfall first, so bar 1 still reaches its budget on a small set.
    if (ticks < units) {
      AdvanceProgress(lev, units - ticks);
      units = ticks;
    }
  } else {
    units = 0;
    *step = NO_TICK_STEP;
  }

  Ticker(lev.host);

  if (*stale && block->real_count >= STALE_MIN_REAL_SEGS) {
    Seg* seg = FindSegFromStaleNode(lev, block, *stale, stale_opposite);
    if (seg && EvalPartition(lev, block, seg, COST_LIMIT) >= 0) {
      AdvanceProgress(lev, units);
      *reused = seg;
      return true;
    }
  }

  *stale = nullptr;
  return false;
}

// A set found convex spends the budget of the levels below it.
void EndSearch(LevelContext& lev, int depth, const Seg* best) {
  if (!best && depth < MAX_COUNTED_DEPTH) {
    int below = BudgetBelow(depth);
    if (below > 0) AdvanceProgress(lev, below);
  }
}

}  // namespace

PartitionCost EvalPartition(LevelContext& lev, SuperBlock* block, Seg* part,
                            PartitionCost best_cost) {
  EvalInfo info{};
  if (EvalPartitionWorker(lev, block, part, best_cost, &info)) return -1;
  if (info.real_left == 0 || info.real_right == 0) return -1;

  info.cost += COST_REAL_BALANCE * std::abs(info.real_left - info.real_right);
  info.cost += COST_MINI_BALANCE * std::abs(info.mini_left - info.mini_right);
  if (part->pdx != 0 && part->pdy != 0) info.cost += COST_DIAGONAL;
  return info.cost;
}

Seg* PickNodePlain(LevelContext& lev, SuperBlock* block, int depth,
                   Node** stale, int* stale_opposite) {
  int step;
  Seg* best = nullptr;
  if (BeginSearch(lev, block, depth, stale, stale_opposite, &step, &best)) {
    return best;
  }
  PartitionCost best_cost = NO_COST_LIMIT;
  int progress = 0;
  auto price = [&lev, block](Seg* seg, PartitionCost limit) {
    return EvalPartition(lev, block, seg, limit);
  };
  if (!PickNodeWorker(lev, block, &best, &best_cost, &progress, step, price)) {
    return nullptr;
  }
  EndSearch(lev, depth, best);
  return best;
}

// ---------------------------------------------------------------------------
// The fast search.  It picks the same seg as PickNodePlain: the first
// candidate in walk order among those of the lowest cost.  Candidates are
// compared on (cost, walk position), so they may be priced in any order and
// on several threads; one is given up once a lower bound of its cost shows
// that it cannot beat the best so far.  A set whose larger half is most of
// the set hands its tallies down: the half's price for an unchanged line is
// the set's minus the segs that left plus the segs that came, and a bound
// stays a bound.  The progress walk and its callbacks are those of the plain
// search, made after the pricing.

namespace {

// The larger half keeps the set's tallies when the smaller half holds at
// most this share of the set.
constexpr int KEEP_SHARE = 2;
// A half that differs from its set by at most this share of its segs is
// taken for a link of a chain of such halves: a bound handed down that no
// longer rules its line out is then priced in full, so that its tally goes
// down the chain exact.
constexpr int CHAIN_SHARE = 8;
// Lines priced first to find a low cost early.
constexpr int SEED_COUNT = 4;
// The changes between a set and its half are handed down in groups of this
// many segs; a group's box this much (a share of the line's length) past the
// IFFY_LEN threshold holds only segs past it, whatever the rounding of
// their distances.
constexpr int CHANGE_GROUP = 8;
constexpr double BOX_ROUNDING = 1e-6;
// Twin candidates are looked for in sets of this many candidates, whose
// numbers and whole coordinates fit the key.
constexpr int TWIN_MIN_CANDIDATES = 64;
constexpr int TWIN_MAX_CANDIDATES = 1 << 21;
constexpr double TWIN_LIMIT = 1 << 24;
constexpr int64_t TWIN_OFFSET = int64_t{1} << 30;
// How many candidates are priced between two looks at the cancel flag.
constexpr int CANCEL_CHECK_EVERY = 256;
// Sets with this many candidates are priced on the worker threads too, in
// chunks of at least PARALLEL_MIN_CHUNK, some per thread so that the
// threads end together; a chunk looks at the best found elsewhere every
// PARALLEL_REFRESH candidates.
constexpr int PARALLEL_MIN_CANDIDATES = 512;
constexpr int PARALLEL_MIN_CHUNK = 64;
constexpr int PARALLEL_CHUNKS_PER_THREAD = 4;
constexpr int PARALLEL_REFRESH = 16;
// Sets of fewer segs than this are searched in the plain search's walk, with
// the fast search's pricing of boxes and segs: filling the tables would cost
// more than the pricing saves.
constexpr int SMALL_SET_SEGS = 64;

struct SearchSet {
  SuperBlock* key = nullptr;
  SegTable table;
  // One per candidate, in walk order: exact, or a lower bound.
  std::vector<Tally> tallies;
  // Effort of the search of this set (boxes tested, segs priced), and an
  // estimate of that of a search from nothing.
  long work = 0;
  long fresh_work = 0;
};

bool Exact(const Tally& t) { return t.rem_real == 0 && t.rem_mini == 0; }

struct Best {
  PartitionCost cost = NO_COST_LIMIT;
  int cand = -1;
  // The cost at which candidate `cand_index` no longer wins.
  PartitionCost Limit(int cand_index) const {
    if (cand < 0) return NO_COST_LIMIT;
    return (cand_index < cand) ? cost + 1 : cost;
  }
  void Offer(PartitionCost c, int cand_index) {
    if (c >= 0 && c < Limit(cand_index)) {
      cost = c;
      cand = cand_index;
    }
  }
};

// A seg that left a set or came into it.
struct Change {
  double sx, sy, ex, ey, dx, dy;
  const Linedef* src;
  uint8_t kind;
};

struct ChangeGroup {
  double x1, y1, x2, y2;
  int real, mini;
  int sign;        // -1 segs that left, +1 segs that came
  int begin, end;  // in the change list
  uint64_t ids;    // IdBit of every source line in the group
};

}  // namespace

struct SearchState::Impl {
  std::unique_ptr<SearchSet> current;
  std::vector<std::unique_ptr<SearchSet>> pending;
  std::vector<std::unique_ptr<SearchSet>> spare;
  std::vector<int> scratch;
  std::vector<int> fill_scratch[2];
  std::vector<CandLine> lines;
  std::vector<uint8_t> done;
  std::vector<int> came;
  std::vector<uint8_t> present;
  std::vector<Change> changes;
  std::vector<ChangeGroup> groups;
  std::vector<uint64_t> twin_keys;
  std::vector<int> rep;

  std::unique_ptr<SearchSet> NewSet() {
    if (spare.empty()) return std::make_unique<SearchSet>();
    std::unique_ptr<SearchSet> set = std::move(spare.back());
    spare.pop_back();
    set->key = nullptr;
    set->work = 0;
    set->fresh_work = 0;
    return set;
  }
  void Recycle(std::unique_ptr<SearchSet> set) {
    if (set && spare.size() < 4) spare.push_back(std::move(set));
  }
  std::unique_ptr<SearchSet> Take(SuperBlock* block) {
    for (size_t i = pending.size(); i-- > 0;) {
      if (pending[i]->key == block) {
        std::unique_ptr<SearchSet> set = std::move(pending[i]);
        pending.erase(pending.begin() + static_cast<long>(i));
        return set;
      }
    }
    return nullptr;
  }
};

SearchState::SearchState() : impl(std::make_unique<Impl>()) {}
SearchState::~SearchState() = default;

void SearchState::Divided(SuperBlock* block, SuperBlock* lefts,
                          SuperBlock* rights) {
  std::unique_ptr<SearchSet> set = std::move(impl->current);
  if (!set || set->key != block || !set->table.contained) {
    impl->Recycle(std::move(set));
    return;
  }
  int left = lefts->real_count + lefts->mini_count;
  int right = rights->real_count + rights->mini_count;
  SuperBlock* larger = (left >= right) ? lefts : rights;
  if (std::min(left, right) * KEEP_SHARE > std::max(left, right)) {
    impl->Recycle(std::move(set));
    return;
  }
  set->key = larger;
  impl->pending.push_back(std::move(set));
}

namespace {

uint64_t IdBit(const Linedef* line) {
  return uint64_t{1} << ((reinterpret_cast<uintptr_t>(line) /
                          alignof(Linedef)) &
                         63);
}

// Carries the tallies of `prev` over to the candidates of `cur` that it
// shares, marking them 1 in `have` (those already marked 2 are passed over);
// *chain tells whether `cur` is nearly all of `prev`.  Returns false,
// carrying nothing, when the sets differ too much for that to pay.  A seg's
// share of a line's price is the same whichever blocks hold it: every seg
// lies inside its blocks (both tables are contained), so a block decided as
// lying on one side holds only segs that the seg by seg evaluation puts
// there at no cost, the segs of the line's own linedef lying along it
// (within the rounding of the splits that made them).  The shares of the
// segs that left and came can then be priced one by one.
bool CarryTallies(const SearchSet& prev, SearchSet* cur, int factor,
                  SearchState::Impl& st, std::vector<uint8_t>* have,
                  bool* chain) {
  const SegTable& x = prev.table;
  SegTable& y = cur->table;
  if (!x.contained || !y.contained) return false;
  const int nx = static_cast<int>(x.segs.size());
  const int ny = static_cast<int>(y.segs.size());

  std::vector<uint8_t>& present = st.present;
  std::vector<int>& came = st.came;
  present.assign(nx, 0);
  came.clear();
  for (int i = 0; i < ny; i++) {
    const int k = y.prev_row[i];
    if (k >= 0 && k < nx && !present[k]) {
      present[k] = 1;
    } else {
      y.prev_row[i] = -1;
      came.push_back(i);
    }
  }
  const int added = static_cast<int>(came.size());
  int removed = 0;
  for (int k = 0; k < nx; k++) removed += !present[k];

  const long changes = static_cast<long>(added + removed);
  // Most groups of changes move at once, for about a box test each.
  const long cost =
      (changes / CHANGE_GROUP + 1) * static_cast<long>(y.cands.size());
  if (cost > prev.fresh_work) return false;
  *chain = changes * CHAIN_SHARE <= ny;

  // The segs that left and the segs that came, in small groups of segs
  // near each other in walk order: a candidate with a group's box wholly
  // beyond IFFY_LEN on one side of it moves the whole group at once.
  std::vector<Change>& list = st.changes;
  std::vector<ChangeGroup>& groups = st.groups;
  list.clear();
  groups.clear();
  auto add_group = [&](int sign) {
    for (size_t first = groups.empty() ? 0 : groups.back().end;
         first < list.size(); first += CHANGE_GROUP) {
      ChangeGroup g{};
      g.sign = sign;
      g.begin = static_cast<int>(first);
      g.end = static_cast<int>(std::min(list.size(), first + CHANGE_GROUP));
      g.x1 = g.y1 = HUGE_VAL;
      g.x2 = g.y2 = -HUGE_VAL;
      for (int k = g.begin; k < g.end; k++) {
        const Change& c = list[k];
        g.x1 = std::min({g.x1, c.sx, c.ex});
        g.x2 = std::max({g.x2, c.sx, c.ex});
        g.y1 = std::min({g.y1, c.sy, c.ey});
        g.y2 = std::max({g.y2, c.sy, c.ey});
        ((c.kind & SEG_REAL) ? g.real : g.mini)++;
        g.ids |= IdBit(c.src);
      }
      groups.push_back(g);
    }
  };
  for (int k = 0; k < nx; k++) {
    if (!present[k]) {
      list.push_back({x.sx[k], x.sy[k], x.ex[k], x.ey[k], x.dx[k], x.dy[k],
                      x.src[k], x.kind[k]});
    }
  }
  add_group(-1);
  for (int i : came) {
    list.push_back({y.sx[i], y.sy[i], y.ex[i], y.ey[i], y.dx[i], y.dy[i],
                    y.src[i], y.kind[i]});
  }
  add_group(+1);

  // All the changes in one box, which most lines leave on one side.
  ChangeGroup all{};
  all.x1 = all.y1 = HUGE_VAL;
  all.x2 = all.y2 = -HUGE_VAL;
  all.end = static_cast<int>(list.size());
  int left_real = 0, left_mini = 0, came_real = 0, came_mini = 0;
  for (const ChangeGroup& g : groups) {
    all.x1 = std::min(all.x1, g.x1);
    all.y1 = std::min(all.y1, g.y1);
    all.x2 = std::max(all.x2, g.x2);
    all.y2 = std::max(all.y2, g.y2);
    all.ids |= g.ids;
    (g.sign < 0 ? left_real : came_real) += g.real;
    (g.sign < 0 ? left_mini : came_mini) += g.mini;
  }

  // The candidates carried over, each brought up to date at once.
  const std::vector<CandLine>& lines = st.lines;
  const int nc = static_cast<int>(y.cands.size());
  for (int j = 0; j < nc; j++) {
    const int k = y.prev_row[y.cands[j]];
    if (k < 0 || (*have)[j] == 2) continue;
    Tally& t = cur->tallies[j];
    t = prev.tallies[x.cand_of[k]];
    (*have)[j] = 1;
    const CandLine& c = lines[j];
    const bool exact = Exact(t);
    const uint64_t own = IdBit(c.src);
    const double margin = c.far + c.len * BOX_ROUNDING;
    // The corners of a box that give the extremes of the numerator.
    const bool hi_x2 = c.pdy >= 0, hi_y1 = c.pdx >= 0;
    // The side that every seg of `g` lies on clear of the line, or 0.
    auto clear_side = [&](const ChangeGroup& g) {
      double hi = (hi_x2 ? g.x2 : g.x1) * c.pdy -
                  (hi_y1 ? g.y1 : g.y2) * c.pdx + c.perp;
      double lo = (hi_x2 ? g.x1 : g.x2) * c.pdy -
                  (hi_y1 ? g.y2 : g.y1) * c.pdx + c.perp;
      const int side = (lo >= margin) ? +1 : (hi <= -margin) ? -1 : 0;
      // The bits of different lines may coincide: only a seg of the line
      // itself keeps the group from moving at once.
      if (side != 0 && (g.ids & own)) {
        for (int k = g.begin; k < g.end; k++) {
          if (list[k].src == c.src) return 0;
        }
      }
      return side;
    };
    if (groups.size() > 1) {
      if (int side = clear_side(all)) {
        int real = came_real, mini = came_mini;
        if (exact) {
          real -= left_real;
          mini -= left_mini;
        } else {
          t.rem_real += left_real;
          t.rem_mini += left_mini;
        }
        (side < 0 ? t.real_left : t.real_right) += real;
        (side < 0 ? t.mini_left : t.mini_right) += mini;
        continue;
      }
    }
    for (const ChangeGroup& g : groups) {
      const int side = clear_side(g);
      if (side != 0) {
        if (g.sign < 0 && !exact) {
          t.rem_real += g.real;
          t.rem_mini += g.mini;
        } else {
          (side < 0 ? t.real_left : t.real_right) += g.sign * g.real;
          (side < 0 ? t.mini_left : t.mini_right) += g.sign * g.mini;
        }
        continue;
      }
      // Segs that left: an exact tally drops them; a bound drops their
      // terms and counts them as not yet placed, whichever side it had
      // them on.  Segs that came are priced by every tally.
      for (int k = g.begin; k < g.end; k++) {
        const Change& ch = list[k];
        SegShare share = PriceSeg(c, factor, ch.sx, ch.sy, ch.ex, ch.ey, ch.dx,
                                  ch.dy, ch.src, ch.kind);
        const bool real = (ch.kind & SEG_REAL) != 0;
        t.terms += g.sign * share.terms;
        if (g.sign < 0 && !exact) {
          (real ? t.rem_real : t.rem_mini)++;
        } else {
          if (share.side < 0) (real ? t.real_left : t.mini_left) += g.sign;
          if (share.side > 0) (real ? t.real_right : t.mini_right) += g.sign;
        }
      }
    }
  }
  cur->work += cost;
  cur->fresh_work = prev.fresh_work;
  return true;
}

// The candidates nearest to the middle of the set, which tend to divide it
// evenly.
void PickSeeds(const SegTable& t, const std::vector<CandLine>& lines, int nc,
               int seeds[SEED_COUNT], int* count) {
  const int n = static_cast<int>(t.segs.size());
  double mx = 0, my = 0;
  for (int i = 0; i < n; i++) {
    mx += t.sx[i] + t.ex[i];
    my += t.sy[i] + t.ey[i];
  }
  mx /= 2.0 * n;
  my /= 2.0 * n;
  double dist[SEED_COUNT];
  *count = 0;
  for (int j = 0; j < nc; j++) {
    const CandLine& c = lines[j];
    double d = std::fabs(mx * c.pdy - my * c.pdx + c.perp) / c.len;
    if (*count == SEED_COUNT && d >= dist[SEED_COUNT - 1]) continue;
    int at = (*count < SEED_COUNT) ? (*count)++ : SEED_COUNT - 1;
    while (at > 0 && dist[at - 1] > d) {
      dist[at] = dist[at - 1];
      seeds[at] = seeds[at - 1];
      at--;
    }
    dist[at] = d;
    seeds[at] = j;
  }
}

// Horizontal and vertical candidates that cost the same as an earlier one
// of the walk: on its line, of its direction, in a table with whole
// coordinates across that line (see SegTable::int_x).  Such a candidate can
// never come first among the cheapest; rep[j] is the first of its kind (j
// itself for any other candidate).
void FindTwins(const SegTable& t, const std::vector<CandLine>& lines, int nc,
               std::vector<uint64_t>* slots, std::vector<int>* rep) {
  rep->resize(nc);
  // A hash table of the kinds met so far, each slot the kind and its first
  // candidate, or 0 while empty.
  constexpr uint64_t J_MASK = (uint64_t{1} << 21) - 1;
  constexpr uint64_t KIND_MASK = (uint64_t{1} << 35) - 1;
  constexpr uint64_t TAKEN = uint64_t{1} << 63;
  int bits = 4;
  while ((size_t{1} << bits) < 2 * static_cast<size_t>(nc)) bits++;
  const size_t mask = (size_t{1} << bits) - 1;
  slots->assign(mask + 1, 0);
  for (int j = 0; j < nc; j++) {
    (*rep)[j] = j;
    const CandLine& c = lines[j];
    const bool vertical = c.orient == LINE_UP || c.orient == LINE_DOWN;
    const bool horizontal = c.orient == LINE_EAST || c.orient == LINE_WEST;
    if (!(vertical ? t.int_x : horizontal && t.int_y)) continue;
    const double along = vertical ? c.psx : c.psy;
    const double step = vertical ? c.pdy : c.pdx;
    const Linedef* line = c.src;
    if (!line || !(std::fabs(step) <= TWIN_LIMIT &&
                   step == static_cast<double>(static_cast<int32_t>(step))))
      continue;
    // Every seg of the candidate's own linedef lies on the line.
    if ((vertical ? line->start->x : line->start->y) != along ||
        (vertical ? line->end->x : line->end->y) != along) {
      continue;
    }
    const uint64_t kind =
        (static_cast<uint64_t>(c.orient) << 31) |
        static_cast<uint64_t>(static_cast<int64_t>(along) + TWIN_OFFSET);
    size_t h =
        static_cast<size_t>((kind * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    for (;; h = (h + 1) & mask) {
      const uint64_t v = (*slots)[h];
      if (v == 0) {
        (*slots)[h] = TAKEN | (kind << 21) | static_cast<uint64_t>(j);
        break;
      }
      if (((v >> 21) & KIND_MASK) == kind) {
        (*rep)[j] = static_cast<int>(v & J_MASK);
        break;
      }
    }
  }
}

// The walk of PickNodeWorker without the pricing: the cancel checks, the
// progress units and the ticks, in the same order.  Returns false when the
// build was cancelled.
bool WalkSet(LevelContext& lev, const SegTable& t, int step) {
  // Only the host's callbacks can raise the cancel flag between two looks
  // at it: looking before a block's first seg and after each progress unit
  // that has segs of the block after it stops where the look before every
  // seg would.
  int progress = 0;
  int next_unit = step;
  for (const SegTable::Block& b : t.blocks) {
    int left = b.end - b.begin;
    if (left > 0) {
      if (Cancelled(lev.host)) return false;
      while (progress + left >= next_unit) {
        left -= next_unit - progress;
        progress = next_unit;
        AdvanceProgress(lev, 1);
        next_unit += step;
        if (left > 0 && Cancelled(lev.host)) return false;
      }
      progress += left;
    }
    Ticker(lev.host);
  }
  return true;
}

// Returns false when the build was cancelled.
bool FastSearch(LevelContext& lev, SuperBlock* block, int step,
                SearchState::Impl& st, Seg** result) {
  const int factor = lev.info.factor;
  std::unique_ptr<SearchSet> prev = st.Take(block);
  st.Recycle(std::move(st.current));
  std::unique_ptr<SearchSet> cur = st.NewSet();
  cur->key = block;
  SegTable& t = cur->table;
  FillSegTable(block, factor, lev.linedefs, lev.num_linedefs, &t,
               &st.fill_scratch[0], prev ? &prev->table : nullptr);

  const int nc = static_cast<int>(t.cands.size());
  std::vector<CandLine>& lines = st.lines;
  // Never shrunk: a comb's sets alternate between large and tiny, and
  // growing back would clear every place first.  Only the first nc count.
  if (lines.size() < static_cast<size_t>(nc)) lines.resize(nc);
  for (int j = 0; j < nc; j++) lines[j] = MakeCandLine(t, t.cands[j]);
  if (cur->tallies.size() < static_cast<size_t>(nc)) cur->tallies.resize(nc);
  // 0: no tally yet; 1: a tally carried from the parent set; 2: final here.
  std::vector<uint8_t>& done = st.done;
  done.assign(nc, 0);

  // A twin is neither priced nor carried: it takes its first's tally at the
  // end.  Until then its tally is left over from an earlier set.
  std::vector<int>& rep = st.rep;
  const bool twins = nc >= TWIN_MIN_CANDIDATES && nc <= TWIN_MAX_CANDIDATES &&
                     (t.int_x || t.int_y);
  if (twins) {
    FindTwins(t, lines, nc, &st.twin_keys, &rep);
    for (int j = 0; j < nc; j++) {
      if (rep[j] != j) done[j] = 2;
    }
  }

  Best best;
  bool carried = false;
  bool chain = false;
  if (prev) {
    carried = CarryTallies(*prev, cur.get(), factor, st, &done, &chain);
    if (carried) {
      for (int j = 0; j < nc; j++) {
        if (done[j] == 1 && Exact(cur->tallies[j])) {
          best.Offer(FinalCost(cur->tallies[j], lines[j]), j);
          done[j] = 2;
        }
      }
    }
    st.Recycle(std::move(prev));
  }

  const bool quick = t.quick && !carried;
  if (quick) FillSpreads(&t, &st.fill_scratch[1]);
  // Prices candidate j against `limits`, the best known to the caller.
  auto price = [&](int j, Best& limits, std::vector<int>* open, long* work) {
    Tally& tally = cur->tallies[j];
    PartitionCost limit = limits.Limit(j);
    if (done[j] == 1) {
      if (LowerBound(tally, lines[j]) >= limit) return;
      if (chain) limit = NO_COST_LIMIT;
    } else if (quick && lines[j].diag == 0) {
      tally = QuickTally(t, j, lines[j]);
      if (LowerBound(tally, lines[j]) >= limit) {
        done[j] = 2;
        return;
      }
    }
    done[j] = 2;
    if (PriceCandidate(t, lines[j], factor, limit, &tally, open, work)) {
      limits.Offer(FinalCost(tally, lines[j]), j);
    }
  };

  if (best.cand < 0 && nc > 0) {
    int seeds[SEED_COUNT];
    int count;
    PickSeeds(t, lines, nc, seeds, &count);
    for (int s = 0; s < count; s++) {
      int j = twins ? rep[seeds[s]] : seeds[s];
      if (done[j] != 2) price(j, best, &st.scratch, &cur->work);
    }
  }

  const int workers = lev.pool ? lev.pool->workers() : 0;
  // A carried set leaves little to price, most of it given up on its
  // carried bound: waking the workers for it costs more than it saves.
  if (workers > 0 && !carried && nc >= PARALLEL_MIN_CANDIDATES) {
    // Chunks of candidates on the worker threads.  Each works from the best
    // it last saw and reports what beats it; a stale best only gives up
    // fewer candidates, and the smallest (cost, walk position) wins however
    // the chunks interleave.
    const int chunk = std::max(
        PARALLEL_MIN_CHUNK, nc / (PARALLEL_CHUNKS_PER_THREAD * (workers + 1)));
    const int chunks = (nc + chunk - 1) / chunk;
    std::mutex lock;
    std::atomic<long> work{0};
    lev.pool->ParallelFor(chunks, [&](int c) {
      std::vector<int> open;
      open.reserve(t.blocks.size());
      long chunk_work = 0;
      Best mine;
      {
        std::lock_guard<std::mutex> guard(lock);
        mine = best;
      }
      const int end = std::min(nc, (c + 1) * chunk);
      for (int j = c * chunk; j < end; j++) {
        if (done[j] == 2) continue;
        Best before = mine;
        price(j, mine, &open, &chunk_work);
        if (mine.cand != before.cand ||
            (j - c * chunk) % PARALLEL_REFRESH == 0) {
          std::lock_guard<std::mutex> guard(lock);
          best.Offer(mine.cost, mine.cand);
          mine = best;
        }
      }
      work += chunk_work;
    });
    cur->work += work.load();
  } else {
    for (int j = 0; j < nc; j++) {
      if (j % CANCEL_CHECK_EVERY == 0 && Cancelled(lev.host)) break;
      if (done[j] != 2) price(j, best, &st.scratch, &cur->work);
    }
  }

  if (twins) {
    for (int j = 0; j < nc; j++) {
      if (rep[j] != j) cur->tallies[j] = cur->tallies[rep[j]];
    }
  }

  if (!WalkSet(lev, t, step)) {
    st.Recycle(std::move(cur));
    return false;
  }
  *result = (best.cand >= 0) ? t.segs[t.cands[best.cand]] : nullptr;
  if (cur->fresh_work == 0) cur->fresh_work = cur->work;
  st.current = std::move(cur);
  return true;
}

}  // namespace

Seg* PickNode(LevelContext& lev, SuperBlock* block, int depth, Node** stale,
              int* stale_opposite, SearchState* state) {
  int step;
  Seg* best = nullptr;
  if (BeginSearch(lev, block, depth, stale, stale_opposite, &step, &best)) {
    if (state) {
      state->impl->Recycle(state->impl->Take(block));
      state->impl->Recycle(std::move(state->impl->current));
    }
    return best;
  }
  SearchState local;
  SearchState::Impl& st = state ? *state->impl : *local.impl;
  if (block->real_count + block->mini_count < SMALL_SET_SEGS) {
    // Nothing is carried to or from a set this small: its halves are
    // smaller still.
    st.Recycle(st.Take(block));
    st.Recycle(std::move(st.current));
    PartitionCost best_cost = NO_COST_LIMIT;
    int progress = 0;
    const int factor = lev.info.factor;
    auto price = [block, factor](Seg* seg, PartitionCost limit) {
      return PriceOnBlocks(block, seg, factor, limit);
    };
    if (!PickNodeWorker(lev, block, &best, &best_cost, &progress, step,
                        price)) {
      return nullptr;
    }
  } else if (!FastSearch(lev, block, step, st, &best)) {
    return nullptr;
  }
  EndSearch(lev, depth, best);
  return best;
}
