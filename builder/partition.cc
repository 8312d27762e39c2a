#include "partition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "superblock.h"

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
    if (child && EvalPartitionWorker(lev, child, part, best_cost, info)) return true;
  }
  return false;
}

bool PickNodeWorker(LevelContext& lev, SuperBlock* part_block, SuperBlock* whole_block,
                    Seg** best, PartitionCost* best_cost, int* progress,
                    int step) {
  for (Seg* seg = part_block->segs; seg; seg = seg->next) {
    if (Cancelled(lev.host)) return false;

    (*progress)++;
    if (*progress % step == 0) AdvanceProgress(lev, 1);

    if (!seg->linedef) continue;

    PartitionCost c = EvalPartition(lev, whole_block, seg, *best_cost);
    if (c >= 0 && c < *best_cost) {
      *best_cost = c;
      *best = seg;
    }
  }

  Ticker(lev.host);

  for (SuperBlock* child : part_block->children) {
    if (child && !PickNodeWorker(lev, child, whole_block, best, best_cost, progress,
                                 step)) {
      return false;
    }
  }
  return true;
}

Seg* FindSegFromStaleNode(LevelContext& lev, SuperBlock* block, Node* stale, int* opposite) {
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

Seg* PickNode(LevelContext& lev, SuperBlock* block, int depth, Node** stale, int* stale_opposite) {
  Seg* best = nullptr;
  PartitionCost best_cost = NO_COST_LIMIT;
  int progress = 0;

  int units, step;
  if (depth <= MAX_COUNTED_DEPTH) {
    units = DEPTH_COUNTS[depth];
    int total = block->real_count + block->mini_count;
    step = (total > 0) ? 1 + (total - 1) / units : 1;
    int ticks = total / step;
    // Shortfall first, so bar 1 still reaches its budget on a small set.
    if (ticks < units) {
      AdvanceProgress(lev, units - ticks);
      units = ticks;
    }
  } else {
    units = 0;
    step = NO_TICK_STEP;
  }

  Ticker(lev.host);

  if (*stale && block->real_count >= STALE_MIN_REAL_SEGS) {
    Seg* seg = FindSegFromStaleNode(lev, block, *stale, stale_opposite);
    if (seg && EvalPartition(lev, block, seg, COST_LIMIT) >= 0) {
      AdvanceProgress(lev, units);
      return seg;
    }
  }

  *stale = nullptr;
  if (!PickNodeWorker(lev, block, block, &best, &best_cost, &progress, step)) {
    return nullptr;
  }

  if (!best && depth < MAX_COUNTED_DEPTH) {
    int below = BudgetBelow(depth);
    if (below > 0) AdvanceProgress(lev, below);
  }
  return best;
}

