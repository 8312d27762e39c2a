#include "partition_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "superblock.h"
#include "util.h"

namespace {

// How many segs are priced between two looks at the lower bound.
constexpr int BOUND_CHUNK = 64;
constexpr double WHOLE_LIMIT = 1 << 24;
// How a miniseg counts in a vector lane beside real segs: more than a range
// of real segs can add up to.
constexpr int64_t COUNT_MINI = 65536;
static_assert(BOUND_CHUNK < COUNT_MINI,
              "a range's real segs must not reach COUNT_MINI");
// A seg wholly this far from a horizontal or vertical line is more than
// DIST_EPSILON from it however its distances are rounded: it lies on that
// side, whatever it costs.
constexpr double QUICK_REACH = 0.5;
constexpr int MIN_BUCKETS = 16;
constexpr int MAX_BUCKETS = 4096;

int Bucket(const SegTable::Spread& s, double v) {
  double u = (v - s.lo) * s.scale;
  if (!(u > 0)) return 0;
  if (u >= s.count) return s.count - 1;
  return static_cast<int>(u);
}

void FillSpread(const SegTable& t, int axis, SegTable::Spread* s,
                std::vector<int>* scratch) {
  const std::vector<double>& a = axis ? t.sy : t.sx;
  const std::vector<double>& b = axis ? t.ey : t.ex;
  const int n = static_cast<int>(a.size());
  double lo = a[0], hi = a[0];
  for (int i = 0; i < n; i++) {
    lo = std::min(lo, std::min(a[i], b[i]));
    hi = std::max(hi, std::max(a[i], b[i]));
  }
  s->count = std::clamp(n / 2, MIN_BUCKETS, MAX_BUCKETS);
  s->lo = lo;
  s->scale = (hi > lo) ? s->count / (hi - lo) : 0;
  const int m = s->count;
  // Seg counts by the bucket of their upper end (real, mini) and of their
  // lower end (real, mini).
  std::vector<int>& count = *scratch;
  count.assign(4 * static_cast<size_t>(m), 0);
  for (int i = 0; i < n; i++) {
    int mini = (t.kind[i] & SEG_REAL) ? 0 : 1;
    count[mini * m + Bucket(*s, std::max(a[i], b[i]))]++;
    count[(2 + mini) * m + Bucket(*s, std::min(a[i], b[i]))]++;
  }
  for (std::vector<int>* v : {&s->real_before, &s->mini_before, &s->real_after,
                              &s->mini_after, &s->start_before, &s->end_by}) {
    v->resize(m);
  }
  int real = 0, mini = 0, start = 0, end = 0;
  for (int k = 0; k < m; k++) {
    s->real_before[k] = real;
    s->mini_before[k] = mini;
    s->start_before[k] = start;
    real += count[k];
    mini += count[m + k];
    start += count[2 * m + k] + count[3 * m + k];
    end += count[k] + count[m + k];
    s->end_by[k] = end;
  }
  real = mini = 0;
  for (int k = m; k-- > 0;) {
    s->real_after[k] = real;
    s->mini_after[k] = mini;
    real += count[2 * m + k];
    mini += count[3 * m + k];
  }
}

// The counts of segs on each candidate's own source line, in a numbered
// table.
void CountSameLine(SegTable* t, int num_linedefs, std::vector<int>* scratch) {
  std::vector<int>& count = *scratch;
  if (count.size() < 2 * static_cast<size_t>(num_linedefs)) {
    count.assign(2 * static_cast<size_t>(num_linedefs), 0);
  }
  const int n = static_cast<int>(t->segs.size());
  const double* ids = t->line_id.data();
  const uint8_t* kind = t->kind.data();
  for (int i = 0; i < n; i++) {
    count[2 * static_cast<int>(ids[i]) + ((kind[i] & SEG_REAL) ? 0 : 1)]++;
  }
  const int nc = static_cast<int>(t->cands.size());
  t->same_real.resize(nc);
  t->same_mini.resize(nc);
  for (int j = 0; j < nc; j++) {
    int index = static_cast<int>(ids[t->cands[j]]);
    t->same_real[j] = count[2 * index];
    t->same_mini[j] = count[2 * index + 1];
  }
  for (int i = 0; i < n; i++) {
    int index = static_cast<int>(ids[i]);
    count[2 * index] = count[2 * index + 1] = 0;
  }
}

// A whole number small enough that its products with any line's direction
// (itself within the same bounds) are exact.
bool Whole(double v) {
  // Within the limit the truncation is exact, and cheaper than floor().
  return std::fabs(v) <= WHOLE_LIMIT &&
         v == static_cast<double>(static_cast<int32_t>(v));
}

struct Filler {
  const SuperBlock* root;
  int factor;
  Linedef* const* linedefs;
  int num_linedefs;
  // The table of an earlier set, whose rows are taken for the segs it
  // holds unchanged; null for none.
  const SegTable* prev;
  SegTable* t;
  int pos;
};

bool Numbered(const Filler& f, const Linedef* line) {
  return line && line->index >= 0 && line->index < f.num_linedefs &&
         f.linedefs[line->index] == line;
}

void FillBlock(const SuperBlock* block, Filler& f) {
  SegTable* t = f.t;
  const SegTable* prev = f.prev;
  const int prev_size = prev ? static_cast<int>(prev->segs.size()) : 0;
  const int index = static_cast<int>(t->blocks.size());
  SegTable::Block entry{};
  entry.x1 = static_cast<double>(block->x1) - BOX_MARGIN;
  entry.y1 = static_cast<double>(block->y1) - BOX_MARGIN;
  entry.x2 = static_cast<double>(block->x2) + BOX_MARGIN;
  entry.y2 = static_cast<double>(block->y2) + BOX_MARGIN;
  entry.real_count = block->real_count;
  entry.mini_count = block->mini_count;
  entry.begin = f.pos;
  const double x1 = f.root->x1, y1 = f.root->y1, x2 = f.root->x2,
               y2 = f.root->y2;
  const int size = static_cast<int>(t->segs.size());
  for (Seg* seg = block->segs; seg; seg = seg->next) {
    const int i = f.pos++;
    if (i >= size) InternalError("Superblock counts do not match its segs");
    const double sx = seg->psx, sy = seg->psy, ex = seg->pex, ey = seg->pey;
    const int k = seg->search_slot;
    t->segs[i] = seg;
    t->sx[i] = sx;
    t->sy[i] = sy;
    t->ex[i] = ex;
    t->ey[i] = ey;
    uint8_t kind;
    if (k >= 0 && k < prev_size && prev->segs[k] == seg && prev->sx[k] == sx &&
        prev->sy[k] == sy && prev->ex[k] == ex && prev->ey[k] == ey &&
        prev->src[k] == seg->source_line) {
      // The same seg in the same place: everything else in its row follows
      // from its ends and its lines.
      t->prev_row[i] = k;
      t->dx[i] = prev->dx[k];
      t->dy[i] = prev->dy[k];
      t->perp[i] = prev->perp[k];
      t->len[i] = prev->len[k];
      t->src[i] = prev->src[k];
      t->line_id[i] = prev->line_id[k];
      t->count_weight[i] = prev->count_weight[k];
      t->split_cost[i] = prev->split_cost[k];
      t->end_cost[i] = prev->end_cost[k];
      kind = prev->kind[k];
      if (!prev->numbered && !Numbered(f, seg->source_line))
        t->numbered = false;
    } else {
      t->prev_row[i] = -1;
      t->dx[i] = seg->pdx;
      t->dy[i] = seg->pdy;
      t->perp[i] = seg->p_perp;
      t->len[i] = seg->p_length;
      t->src[i] = seg->source_line;
      t->line_id[i] = seg->source_line ? seg->source_line->index : -1;
      if (!Numbered(f, seg->source_line)) t->numbered = false;
      kind = 0;
      t->count_weight[i] = static_cast<double>(COUNT_MINI);
      t->split_cost[i] = static_cast<double>(COST_SPLIT * f.factor);
      t->end_cost[i] = 0;
      if (seg->linedef) {
        kind = SEG_REAL;
        t->count_weight[i] = 1;
        if (seg->linedef->avoid_split) {
          kind |= SEG_AVOID;
          t->split_cost[i] = static_cast<double>(COST_SPLIT_AVOIDED * f.factor);
          t->end_cost[i] = static_cast<double>(COST_AVOIDED_END * f.factor);
        }
      }
      if (Whole(sx) && Whole(ex)) kind |= SEG_WHOLE_X;
      if (Whole(sy) && Whole(ey)) kind |= SEG_WHOLE_Y;
    }
    if (kind & SEG_REAL) {
      t->cand_of[i] = static_cast<int>(t->cands.size());
      t->cands.push_back(i);
    } else {
      t->cand_of[i] = -1;
    }
    t->kind[i] = kind;
    seg->search_slot = i;
    if (!(sx >= x1 && sx <= x2 && ex >= x1 && ex <= x2 && sy >= y1 &&
          sy <= y2 && ey >= y1 && ey <= y2)) {
      t->contained = false;
    }
    if (!(kind & SEG_WHOLE_X)) t->int_x = false;
    if (!(kind & SEG_WHOLE_Y)) t->int_y = false;
  }
  entry.end = f.pos;
  entry.child[0] = entry.child[1] = -1;
  t->blocks.push_back(entry);
  for (int c = 0; c < 2; c++) {
    if (!block->children[c]) continue;
    t->blocks[index].child[c] = static_cast<int>(t->blocks.size());
    FillBlock(block->children[c], f);
  }
  t->blocks[index].skip = static_cast<int>(t->blocks.size());
}

// PointOnLineSide, deciding most points without the division.
int PointSide(const CandLine& c, double x, double y) {
  double n = x * c.pdy - y * c.pdx + c.perp;
  if (n >= c.on_hi) return +1;
  if (n <= -c.on_hi) return -1;
  if (std::fabs(n) <= c.on_lo) return 0;
  double d = n / c.len;
  if (std::fabs(d) <= DIST_EPSILON) return 0;
  return (d < 0) ? -1 : +1;
}

// fn(std::integral_constant<int, orient>{}): the code for one orientation,
// chosen at run time.
template <typename Fn>
bool WithOrient(int orient, const Fn& fn) {
  switch (orient) {
    case LINE_UP:
      return fn(std::integral_constant<int, LINE_UP>{});
    case LINE_DOWN:
      return fn(std::integral_constant<int, LINE_DOWN>{});
    case LINE_EAST:
      return fn(std::integral_constant<int, LINE_EAST>{});
    case LINE_WEST:
      return fn(std::integral_constant<int, LINE_WEST>{});
    case LINE_RISING:
      return fn(std::integral_constant<int, LINE_RISING>{});
    default:
      return fn(std::integral_constant<int, LINE_FALLING>{});
  }
}

// BoxOnLineSide on a table block, for a line of the given orientation.
template <int ORIENT>
int BoxSide(const SegTable::Block& b, const CandLine& c) {
  if constexpr (ORIENT == LINE_UP || ORIENT == LINE_DOWN) {
    constexpr int s = (ORIENT == LINE_UP) ? +1 : -1;
    if (b.x1 > c.psx) return s;
    if (!(b.x2 > c.psx)) return -s;
    return 0;
  } else if constexpr (ORIENT == LINE_EAST || ORIENT == LINE_WEST) {
    constexpr int s = (ORIENT == LINE_EAST) ? +1 : -1;
    if (b.y2 < c.psy) return s;
    if (!(b.y1 < c.psy)) return -s;
    return 0;
  } else if constexpr (ORIENT == LINE_RISING) {
    int a = PointSide(c, b.x1, b.y2);
    return (a != 0 && a == PointSide(c, b.x2, b.y1)) ? a : 0;
  } else {
    int a = PointSide(c, b.x1, b.y1);
    return (a != 0 && a == PointSide(c, b.x2, b.y2)) ? a : 0;
  }
}

// COST_NEAR_MISS x factor x (q^2 - 1), truncated toward zero.
PartitionCost NearTerm(int factor, double q) {
  return static_cast<PartitionCost>(static_cast<double>(COST_NEAR_MISS) *
                                    factor * (q * q - 1.0));
}

inline void Count(Tally* t, SegShare share, uint8_t kind) {
  if (kind & SEG_REAL) {
    t->rem_real--;
    if (share.side < 0) t->real_left++;
    if (share.side > 0) t->real_right++;
  } else {
    t->rem_mini--;
    if (share.side < 0) t->mini_left++;
    if (share.side > 0) t->mini_right++;
  }
  t->terms += share.terms;
}

void PriceRangeOneByOne(const SegTable& t, const CandLine& c, int factor,
                        int lo, int hi, Tally* tally) {
  for (int i = lo; i < hi; i++) {
    Count(tally,
          PriceSeg(c, factor, t.sx[i], t.sy[i], t.ex[i], t.ey[i], t.dx[i],
                   t.dy[i], t.src[i], t.kind[i]),
          t.kind[i]);
  }
}

#if defined(__SSE2__)
// Two segs at a time: the segs that the plain evaluation decides without a
// distance's value (wholly beyond IFFY_LEN on one side, split with both ends
// that far, touching the line with one end and beyond IFFY_LEN with the
// other, lying along it) are counted in vector lanes, the sums being small
// whole numbers, exact in any order; the others are priced one by one.  A
// lane counts a real seg as 1 and a miniseg as COUNT_MINI.
void PriceRange(const SegTable& t, const CandLine& c, int factor, int lo,
                int hi, Tally* tally) {
  if (!t.numbered) {
    PriceRangeOneByOne(t, c, factor, lo, hi, tally);
    return;
  }
  const __m128d pdx = _mm_set1_pd(c.pdx), pdy = _mm_set1_pd(c.pdy);
  const __m128d perp = _mm_set1_pd(c.perp);
  const __m128d far = _mm_set1_pd(c.far), near_far = _mm_set1_pd(-c.far);
  const __m128d on = _mm_set1_pd(c.on_lo);
  const __m128d id = _mm_set1_pd(c.line_id);
  const __m128d zero = _mm_setzero_pd();
  const __m128d sign = _mm_set1_pd(-0.0);
  const double* sx = t.sx.data();
  const double* sy = t.sy.data();
  const double* ex = t.ex.data();
  const double* ey = t.ey.data();
  const double* dx = t.dx.data();
  const double* dy = t.dy.data();
  const double* ids = t.line_id.data();
  const double* weight = t.count_weight.data();
  const double* split_cost = t.split_cost.data();
  const double* end_cost = t.end_cost.data();
  __m128d right = zero, left = zero, cut = zero, terms = zero;
  int i = lo;
  for (; i + 2 <= hi; i += 2) {
    __m128d na = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_loadu_pd(sx + i), pdy),
                                       _mm_mul_pd(_mm_loadu_pd(sy + i), pdx)),
                            perp);
    __m128d nb = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_loadu_pd(ex + i), pdy),
                                       _mm_mul_pd(_mm_loadu_pd(ey + i), pdx)),
                            perp);
    __m128d ra = _mm_cmpge_pd(na, far), rb = _mm_cmpge_pd(nb, far);
    __m128d la = _mm_cmple_pd(na, near_far), lb = _mm_cmple_pd(nb, near_far);
    __m128d r = _mm_and_pd(ra, rb), l = _mm_and_pd(la, lb);
    __m128d s = _mm_or_pd(_mm_and_pd(ra, lb), _mm_and_pd(la, rb));
    __m128d same = _mm_cmpeq_pd(_mm_loadu_pd(ids + i), id);
    __m128d w = _mm_loadu_pd(weight + i);
    if (_mm_movemask_pd(_mm_andnot_pd(same, _mm_or_pd(_mm_or_pd(r, l), s))) ==
        3) {
      // Both segs beyond IFFY_LEN at both ends, the common case.
      right = _mm_add_pd(right, _mm_and_pd(r, w));
      left = _mm_add_pd(left, _mm_and_pd(l, w));
      cut = _mm_add_pd(cut, _mm_and_pd(s, w));
      terms = _mm_add_pd(terms, _mm_and_pd(s, _mm_loadu_pd(split_cost + i)));
      continue;
    }
    __m128d on_a = _mm_cmple_pd(_mm_andnot_pd(sign, na), on);
    __m128d on_b = _mm_cmple_pd(_mm_andnot_pd(sign, nb), on);
    // Along the line: the own source line, or both ends on it.  Its side is
    // that of its direction.
    __m128d along = _mm_or_pd(same, _mm_and_pd(on_a, on_b));
    __m128d back =
        _mm_cmplt_pd(_mm_add_pd(_mm_mul_pd(pdx, _mm_loadu_pd(dx + i)),
                                _mm_mul_pd(pdy, _mm_loadu_pd(dy + i))),
                     zero);
    __m128d touch_r = _mm_or_pd(_mm_and_pd(on_a, rb), _mm_and_pd(on_b, ra));
    __m128d touch_l = _mm_or_pd(_mm_and_pd(on_a, lb), _mm_and_pd(on_b, la));
    __m128d touch = _mm_andnot_pd(along, _mm_or_pd(touch_r, touch_l));
    r = _mm_or_pd(_mm_andnot_pd(along, _mm_or_pd(r, touch_r)),
                  _mm_andnot_pd(back, along));
    l = _mm_or_pd(_mm_andnot_pd(along, _mm_or_pd(l, touch_l)),
                  _mm_and_pd(back, along));
    s = _mm_andnot_pd(along, s);
    right = _mm_add_pd(right, _mm_and_pd(r, w));
    left = _mm_add_pd(left, _mm_and_pd(l, w));
    cut = _mm_add_pd(cut, _mm_and_pd(s, w));
    terms = _mm_add_pd(
        terms, _mm_add_pd(_mm_and_pd(s, _mm_loadu_pd(split_cost + i)),
                          _mm_and_pd(touch, _mm_loadu_pd(end_cost + i))));
    int placed = _mm_movemask_pd(_mm_or_pd(_mm_or_pd(r, l), s));
    if (placed != 3) {
      for (int k = 0; k < 2; k++) {
        if (placed & (1 << k)) continue;
        const int m = i + k;
        Count(tally,
              PriceSeg(c, factor, sx[m], sy[m], ex[m], ey[m], dx[m], dy[m],
                       t.src[m], t.kind[m]),
              t.kind[m]);
      }
    }
  }
  double sum[2];
  auto total = [&sum](__m128d v) {
    _mm_storeu_pd(sum, v);
    return static_cast<int64_t>(sum[0]) + static_cast<int64_t>(sum[1]);
  };
  const int64_t all_right = total(right), all_left = total(left),
                all_cut = total(cut);
  tally->terms += total(terms);
  const int rr = static_cast<int>(all_right % COUNT_MINI);
  const int rl = static_cast<int>(all_left % COUNT_MINI);
  const int rc = static_cast<int>(all_cut % COUNT_MINI);
  const int mr = static_cast<int>(all_right / COUNT_MINI);
  const int ml = static_cast<int>(all_left / COUNT_MINI);
  const int mc = static_cast<int>(all_cut / COUNT_MINI);
  // Split segs are counted on neither side but are priced all the same.
  tally->real_right += rr;
  tally->real_left += rl;
  tally->mini_right += mr;
  tally->mini_left += ml;
  tally->rem_real -= rr + rl + rc;
  tally->rem_mini -= mr + ml + mc;
  if (i < hi) PriceRangeOneByOne(t, c, factor, i, hi, tally);
}
#else
void PriceRange(const SegTable& t, const CandLine& c, int factor, int lo,
                int hi, Tally* tally) {
  PriceRangeOneByOne(t, c, factor, lo, hi, tally);
}
#endif

// Whole boxes first, the larger before the smaller: they cost nothing and
// soon show a lopsided line.  Leaves in `open` the blocks that the line may
// cross; false when the bound reached `limit` first.
template <int ORIENT>
bool OpenBoxes(const SegTable& t, const CandLine& c, PartitionCost limit,
               Tally* tally, std::vector<int>* open, long* work) {
  ++*work;
  int root_side = BoxSide<ORIENT>(t.blocks[0], c);
  if (root_side != 0) {
    (root_side < 0 ? tally->real_left : tally->real_right) += t.real_count;
    (root_side < 0 ? tally->mini_left : tally->mini_right) += t.mini_count;
    tally->rem_real = tally->rem_mini = 0;
    return true;
  }
  open->push_back(0);
  for (size_t next = 0; next < open->size(); next++) {
    const SegTable::Block& b = t.blocks[(*open)[next]];
    for (int k = 0; k < 2; k++) {
      if (b.child[k] < 0) continue;
      const SegTable::Block& child = t.blocks[b.child[k]];
      ++*work;
      int side = BoxSide<ORIENT>(child, c);
      if (side == 0) {
        open->push_back(b.child[k]);
        continue;
      }
      if (side < 0) {
        tally->real_left += child.real_count;
        tally->mini_left += child.mini_count;
      } else {
        tally->real_right += child.real_count;
        tally->mini_right += child.mini_count;
      }
      tally->rem_real -= child.real_count;
      tally->rem_mini -= child.mini_count;
      if (LowerBound(*tally, c) >= limit) return false;
    }
  }
  return true;
}

// The plain evaluation's walk of one block and those below it: a box on one
// side counts whole, the segs of the others one by one.  False once the
// terms pass `limit`.
template <int ORIENT>
bool PriceBlock(const SuperBlock* block, const CandLine& c, int factor,
                PartitionCost limit, Tally* tally) {
  SegTable::Block box{};
  box.x1 = static_cast<double>(block->x1) - BOX_MARGIN;
  box.y1 = static_cast<double>(block->y1) - BOX_MARGIN;
  box.x2 = static_cast<double>(block->x2) + BOX_MARGIN;
  box.y2 = static_cast<double>(block->y2) + BOX_MARGIN;
  const int side = BoxSide<ORIENT>(box, c);
  if (side != 0) {
    (side < 0 ? tally->real_left : tally->real_right) += block->real_count;
    (side < 0 ? tally->mini_left : tally->mini_right) += block->mini_count;
    return true;
  }
  for (const Seg* seg = block->segs; seg; seg = seg->next) {
    if (tally->terms > limit) return false;
    uint8_t kind = 0;
    if (seg->linedef) {
      kind = SEG_REAL;
      if (seg->linedef->avoid_split) kind |= SEG_AVOID;
    }
    const SegShare share =
        PriceSeg(c, factor, seg->psx, seg->psy, seg->pex, seg->pey, seg->pdx,
                 seg->pdy, seg->source_line, kind);
    tally->terms += share.terms;
    if (share.side != 0) {
      if (kind & SEG_REAL) {
        (share.side < 0 ? tally->real_left : tally->real_right)++;
      } else {
        (share.side < 0 ? tally->mini_left : tally->mini_right)++;
      }
    }
  }
  for (const SuperBlock* child : block->children) {
    if (child && !PriceBlock<ORIENT>(child, c, factor, limit, tally))
      return false;
  }
  return true;
}

}  // namespace

PartitionCost PriceOnBlocks(const SuperBlock* root, const Seg* part, int factor,
                            PartitionCost limit) {
  const CandLine c =
      MakeCandLine(part->psx, part->psy, part->pdx, part->pdy, part->p_perp,
                   part->p_length, part->source_line, 0);
  Tally tally{};
  const bool whole = WithOrient(c.orient, [&](auto orient) {
    return PriceBlock<decltype(orient)::value>(root, c, factor, limit, &tally);
  });
  return whole ? FinalCost(tally, c) : -1;
}

void FillSegTable(const SuperBlock* root, int factor, Linedef* const* linedefs,
                  int num_linedefs, SegTable* t, std::vector<int>* scratch,
                  const SegTable* prev) {
  const size_t n = static_cast<size_t>(root->real_count + root->mini_count);
  t->blocks.clear();
  t->cands.clear();
  t->cands.reserve(static_cast<size_t>(root->real_count));
  t->sx.resize(n);
  t->sy.resize(n);
  t->ex.resize(n);
  t->ey.resize(n);
  t->dx.resize(n);
  t->dy.resize(n);
  t->perp.resize(n);
  t->len.resize(n);
  t->src.resize(n);
  t->kind.resize(n);
  t->line_id.resize(n);
  t->count_weight.resize(n);
  t->split_cost.resize(n);
  t->end_cost.resize(n);
  t->segs.resize(n);
  t->prev_row.resize(n);
  t->cand_of.resize(n);
  t->real_count = root->real_count;
  t->mini_count = root->mini_count;
  t->factor = factor;
  t->contained = true;
  t->int_x = t->int_y = true;
  t->numbered = n > 0;
  if (prev && (prev == t || prev->factor != factor)) prev = nullptr;
  Filler f{root, factor, linedefs, num_linedefs, prev, t, 0};
  FillBlock(root, f);
  if (f.pos != static_cast<int>(n))
    InternalError("Superblock counts do not match its segs");
  if (t->numbered) CountSameLine(t, num_linedefs, scratch);
  t->quick = t->numbered && t->contained;
  t->spread_filled = false;
}

void FillSpreads(SegTable* t, std::vector<int>* scratch) {
  if (t->spread_filled) return;
  FillSpread(*t, 0, &t->spread[0], scratch);
  FillSpread(*t, 1, &t->spread[1], scratch);
  t->spread_filled = true;
}

Tally QuickTally(const SegTable& t, int j, const CandLine& c) {
  const SegTable::Spread& s = t.spread[(c.pdx == 0) ? 0 : 1];
  const double at = (c.pdx == 0) ? c.psx : c.psy;
  const int before = Bucket(s, at - QUICK_REACH);
  const int after = Bucket(s, at + QUICK_REACH);
  // The right side lies towards larger x of a line going up, and towards
  // smaller y of a line going east.
  const bool right_is_after = (c.pdx == 0) ? (c.pdy > 0) : (c.pdx < 0);
  Tally q{};
  q.real_left = s.real_before[before];
  q.real_right = s.real_after[after];
  q.mini_left = s.mini_before[before];
  q.mini_right = s.mini_after[after];
  if (!right_is_after) {
    std::swap(q.real_left, q.real_right);
    std::swap(q.mini_left, q.mini_right);
  }
  // Segs on the candidate's own line may be among those placed, on either
  // side: each can move the difference by one and is left open as well.
  q.rem_real = t.real_count - q.real_left - q.real_right + 2 * t.same_real[j];
  q.rem_mini = t.mini_count - q.mini_left - q.mini_right + 2 * t.same_mini[j];
  // A seg that starts before the line's band and ends after it is split,
  // unless it lies on the candidate's own line.
  int crossing = s.start_before[before] - s.end_by[after] - t.same_real[j] -
                 t.same_mini[j];
  if (crossing > 0) q.terms = crossing * COST_SPLIT * t.factor;
  return q;
}

SegShare PriceNearSeg(const CandLine& c, int factor, double a, double b,
                      double fa, double fb, double dx, double dy,
                      uint8_t kind) {
  if (fa <= DIST_EPSILON && fb <= DIST_EPSILON) {
    bool left = c.pdx * dx + c.pdy * dy < 0;
    return {0, left ? -1 : +1};
  }

  bool avoid = (kind & SEG_AVOID) != 0;
  PartitionCost cost = 0;

  if (fa <= DIST_EPSILON || fb <= DIST_EPSILON) {
    if (avoid) cost += COST_AVOIDED_END * factor;
  }

  if (a > -DIST_EPSILON && b > -DIST_EPSILON) {
    if ((a >= IFFY_LEN && b >= IFFY_LEN) ||
        (a <= DIST_EPSILON && b >= IFFY_LEN) ||
        (b <= DIST_EPSILON && a >= IFFY_LEN)) {
      return {cost, +1};
    }
    double q = (a <= DIST_EPSILON || b <= DIST_EPSILON)
                   ? IFFY_LEN / std::max(a, b)
                   : IFFY_LEN / std::min(a, b);
    return {cost + NearTerm(factor, q), +1};
  }

  if (a < DIST_EPSILON && b < DIST_EPSILON) {
    if ((a <= -IFFY_LEN && b <= -IFFY_LEN) ||
        (a >= -DIST_EPSILON && b <= -IFFY_LEN) ||
        (b >= -DIST_EPSILON && a <= -IFFY_LEN)) {
      return {cost, -1};
    }
    double q = (a >= -DIST_EPSILON || b >= -DIST_EPSILON)
                   ? IFFY_LEN / -std::min(a, b)
                   : IFFY_LEN / -std::max(a, b);
    return {cost + NearTerm(factor, q), -1};
  }

  cost += (avoid ? COST_SPLIT_AVOIDED : COST_SPLIT) * factor;
  if (fa < IFFY_LEN || fb < IFFY_LEN) {
    cost += NearTerm(factor, IFFY_LEN / std::min(fa, fb));
  }
  return {cost, 0};
}

PartitionCost FinalCost(const Tally& t, const CandLine& c) {
  if (t.real_left == 0 || t.real_right == 0) return -1;
  return t.terms + COST_REAL_BALANCE * std::abs(t.real_left - t.real_right) +
         COST_MINI_BALANCE * std::abs(t.mini_left - t.mini_right) + c.diag;
}

bool PriceCandidate(const SegTable& t, const CandLine& c, int factor,
                    PartitionCost limit, Tally* tally,
                    std::vector<int>* scratch, long* work) {
  *tally = Tally{0, 0, 0, 0, 0, t.real_count, t.mini_count};
  std::vector<int>& open = *scratch;
  open.clear();

  const bool open_ok = WithOrient(c.orient, [&](auto orient) {
    return OpenBoxes<decltype(orient)::value>(t, c, limit, tally, &open, work);
  });
  if (!open_ok) return false;
  if (tally->rem_real == 0 && tally->rem_mini == 0)
    return LowerBound(*tally, c) < limit;

  for (int index : open) {
    const SegTable::Block& b = t.blocks[index];
    if (b.begin == b.end) continue;
    for (int lo = b.begin; lo < b.end; lo += BOUND_CHUNK) {
      int hi = std::min(lo + BOUND_CHUNK, b.end);
      PriceRange(t, c, factor, lo, hi, tally);
      *work += hi - lo;
      if (LowerBound(*tally, c) >= limit) return false;
    }
  }
  return true;
}
