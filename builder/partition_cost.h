// The price of a partition line over a seg set held in flat arrays, in the
// order in which the partition search visits the segs.  The terms are those
// of the plain evaluation, computed with the same expressions; most segs are
// classified without a division, and a line is given up as soon as a lower
// bound of its price shows that it cannot be chosen.
#ifndef VORNA_BUILDER_PARTITION_COST_H_
#define VORNA_BUILDER_PARTITION_COST_H_

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "structs.h"
#include "superblock.h"

// Partition costs are summed in 64 bits so that a candidate whose cost would
// leave the int range still compares as dearer than every cost inside it.
using PartitionCost = int64_t;

// The terms of a partition's cost.  The first four are multiplied by the
// build's factor.
// A seg that the partition splits in two.
constexpr PartitionCost COST_SPLIT = 100;
// A seg of a linedef that must not be split (polyobject, special tag)
// split all the same.
constexpr PartitionCost COST_SPLIT_AVOIDED = 10000;
// The partition runs through an end of a linedef that must not be split.
constexpr PartitionCost COST_AVOIDED_END = 4000;
// A seg end that the partition misses by less than IFFY_LEN: the piece cut
// off would be tiny.  Scaled by q^2 - 1, q = IFFY_LEN / distance.
constexpr PartitionCost COST_NEAR_MISS = 100;
// Each real seg, and each miniseg, more on one side than on the other.
constexpr PartitionCost COST_REAL_BALANCE = 100;
constexpr PartitionCost COST_MINI_BALANCE = 50;
// A partition that is neither horizontal nor vertical.
constexpr PartitionCost COST_DIAGONAL = 25;

// SegTable.kind bits.
constexpr uint8_t SEG_REAL = 1;
constexpr uint8_t SEG_AVOID = 2;
// Both ends have whole x (whole y) coordinates of the size int_x asks.
constexpr uint8_t SEG_WHOLE_X = 4;
constexpr uint8_t SEG_WHOLE_Y = 8;

// One seg set: every superblock's own list, then its children, as the
// search walks them.
struct SegTable {
  struct Block {
    double x1, y1, x2, y2;       // the box widened by the side test's margin
    int real_count, mini_count;  // in the whole subtree
    int begin, end;              // its own segs
    int skip;                    // the first block after its subtree
    int child[2];                // table indices, -1 for none
  };
  std::vector<Block> blocks;
  // Per seg, in walk order.
  std::vector<double> sx, sy, ex, ey, dx, dy, perp, len;
  std::vector<const Linedef*> src;
  std::vector<uint8_t> kind;
  // The same per seg as numbers, for pricing many segs at once: the source
  // line's linedef number, the seg's weight in a vector lane's count,
  // the cost of a split and of a line through an end.
  std::vector<double> line_id, count_weight, split_cost, end_cost;
  std::vector<Seg*> segs;
  // The seg's row in the earlier table that the fill was given, when that
  // table held it unchanged; -1 otherwise.
  std::vector<int> prev_row;
  // Table positions of the real segs (the candidates), and the reverse.
  std::vector<int> cands;
  std::vector<int> cand_of;
  // Per candidate, the segs of the table on its own source line, real and
  // mini: they count as lying along it wherever they are, and a quick bound
  // leaves them unplaced.
  std::vector<int> same_real, same_mini;
  // The segs' extent along x (0) and along y (1) in buckets: how many real
  // segs and minisegs lie wholly in buckets before, or after, a bucket; how
  // many segs start before a bucket, and end in it or before.
  struct Spread {
    double lo = 0, scale = 0;
    int count = 1;
    std::vector<int> real_before, real_after, mini_before, mini_after;
    std::vector<int> start_before, end_by;
  };
  Spread spread[2];
  int real_count = 0;
  int mini_count = 0;
  int factor = 0;
  // The source lines are linedefs of the level, numbered in line_id and
  // counted in same_*.
  bool numbered = false;
  // same_* are filled and spread can be: the quick bound may be used.
  bool quick = false;
  bool spread_filled = false;
  // Every seg lies inside the root's box, so that a box decided as lying
  // on one side of a line holds only segs that the seg by seg evaluation
  // puts on that side at no cost.
  bool contained = false;
  // Every seg end has a whole x (int_x), a whole y (int_y), of a size whose
  // products with a line's direction are exact.  Then two vertical (or
  // horizontal) candidates on one line and of one direction compute the
  // same distances, box sides and terms for every seg: they cost the same.
  bool int_x = false;
  bool int_y = false;
};

// Fills `t` from the set under `root` and numbers the segs' search_slot.
// `linedefs` are the level's; `scratch` is working space kept by the caller.
// The rows of segs that `prev` (the table that last numbered them) holds
// unchanged are copied from it.
void FillSegTable(const SuperBlock* root, int factor, Linedef* const* linedefs,
                  int num_linedefs, SegTable* t, std::vector<int>* scratch,
                  const SegTable* prev = nullptr);

// A candidate line's orientation, which decides how a box is tested.
enum {
  LINE_UP,
  LINE_DOWN,  // vertical
  LINE_EAST,
  LINE_WEST,    // horizontal
  LINE_RISING,  // pdx and pdy of one sign
  LINE_FALLING
};

// A candidate's line, with the thresholds that decide most comparisons of
// a distance without dividing by the length.
struct CandLine {
  double psx, psy, pdx, pdy, perp, len;
  double far;    // |numerator| >= far: the distance is at least IFFY_LEN
  double on_hi;  // |numerator| >= on_hi: farther than DIST_EPSILON
  double on_lo;  // |numerator| <= on_lo: within DIST_EPSILON
  const Linedef* src;
  double line_id;  // src's linedef number
  PartitionCost diag;
  int orient;
};

// The thresholds are this much beyond the distances they stand for, far
// more than the rounding of the product that forms them, so that a
// numerator past one divides into a distance past the distance too.
constexpr double THRESHOLD_SLACK = 1e-9;

// A candidate's line from its seg's start, direction, perpendicular offset,
// length and source line.  Made for every candidate of every set: without
// branches, as the orientations of a set's lines follow no pattern.
inline CandLine MakeCandLine(double sx, double sy, double dx, double dy,
                             double perp, double len, const Linedef* src,
                             double line_id) {
  CandLine c;
  c.psx = sx;
  c.psy = sy;
  c.pdx = dx;
  c.pdy = dy;
  c.perp = perp;
  c.len = len;
  c.far = c.len * (IFFY_LEN * (1 + THRESHOLD_SLACK));
  c.on_hi = c.len * (DIST_EPSILON * (1 + THRESHOLD_SLACK));
  c.on_lo = c.len * (DIST_EPSILON * (1 - THRESHOLD_SLACK));
  c.src = src;
  c.line_id = line_id;
  const int vertical = c.pdx == 0;
  const int horizontal = (c.pdy == 0) & !vertical;
  const int diagonal = !vertical & !horizontal;
  c.diag = diagonal * COST_DIAGONAL;
  c.orient = vertical * (LINE_UP + !(c.pdy > 0)) +
             horizontal * (LINE_EAST + !(c.pdx > 0)) +
             diagonal * (LINE_RISING + !(c.pdx * c.pdy > 0));
  return c;
}

// The line of the seg at table position `i`.
inline CandLine MakeCandLine(const SegTable& t, int i) {
  return MakeCandLine(t.sx[i], t.sy[i], t.dx[i], t.dy[i], t.perp[i], t.len[i],
                      t.src[i], t.line_id[i]);
}

// The running price of one candidate.  When rem_real and rem_mini are 0
// every seg is counted and the tally is exact; otherwise `terms` and the
// counts cover part of the set and give only a lower bound.
struct Tally {
  PartitionCost terms;
  int real_left, real_right;
  int mini_left, mini_right;
  int rem_real, rem_mini;
};

// What one seg adds to a candidate: its terms and where it counts.
struct SegShare {
  PartitionCost terms;
  int side;  // -1 left, +1 right, 0 split (counted on neither side)
};

// A seg close to the line (or on the candidate's own linedef), priced with
// its end distances a and b.
SegShare PriceNearSeg(const CandLine& c, int factor, double a, double b,
                      double fa, double fb, double dx, double dy, uint8_t kind);

inline SegShare PriceSeg(const CandLine& c, int factor, double sx, double sy,
                         double ex, double ey, double dx, double dy,
                         const Linedef* src, uint8_t kind) {
  if (src == c.src) return PriceNearSeg(c, factor, 0, 0, 0, 0, dx, dy, kind);
  // The numerators of the plain evaluation's distances, formed the same way.
  double na = sx * c.pdy - sy * c.pdx + c.perp;
  double nb = ex * c.pdy - ey * c.pdx + c.perp;
  if (na >= c.far) {
    if (nb >= c.far) return {0, +1};
    if (nb <= -c.far) {
      return {((kind & SEG_AVOID) ? COST_SPLIT_AVOIDED : COST_SPLIT) * factor,
              0};
    }
  } else if (na <= -c.far) {
    if (nb <= -c.far) return {0, -1};
    if (nb >= c.far) {
      return {((kind & SEG_AVOID) ? COST_SPLIT_AVOIDED : COST_SPLIT) * factor,
              0};
    }
  }
  double a = na / c.len;
  double b = nb / c.len;
  return PriceNearSeg(c, factor, a, b, std::fabs(a), std::fabs(b), dx, dy,
                      kind);
}

// The lowest price that the rest of the set can bring the tally to.
inline PartitionCost LowerBound(const Tally& t, const CandLine& c) {
  PartitionCost bound = (t.terms > 0 ? t.terms : 0) + c.diag;
  int real = std::abs(t.real_left - t.real_right) - t.rem_real;
  int mini = std::abs(t.mini_left - t.mini_right) - t.rem_mini;
  if (real > 0) bound += COST_REAL_BALANCE * real;
  if (mini > 0) bound += COST_MINI_BALANCE * mini;
  return bound;
}
// The price of an exact tally, or -1 when the line divides nothing.
PartitionCost FinalCost(const Tally& t, const CandLine& c);

// Fills the spread of a quick table, once.  `scratch` is working space.
void FillSpreads(SegTable* t, std::vector<int>* scratch);

// A bound of the price of candidate `j`, a horizontal or vertical line,
// from the table's spread alone: the segs that lie wholly on one side,
// clear of the line, are placed, the rest is left open.
Tally QuickTally(const SegTable& t, int j, const CandLine& c);

// Prices `c` over the whole table.  Returns true with an exact tally, or
// false as soon as the lower bound reaches `limit`.  `scratch` is working
// space kept by the caller; *work grows by the boxes tested and segs priced.
// The cost of the line of `part` over the set under `root` as the plain
// evaluation reckons it, box by box and then seg by seg, with most
// distances decided without a division: -1 when the line divides nothing,
// or once the terms counted pass `limit`.  For sets too small to pay for a
// table.
PartitionCost PriceOnBlocks(const SuperBlock* root, const Seg* part, int factor,
                            PartitionCost limit);

bool PriceCandidate(const SegTable& t, const CandLine& c, int factor,
                    PartitionCost limit, Tally* tally,
                    std::vector<int>* scratch, long* work);

#endif  // VORNA_BUILDER_PARTITION_COST_H_
