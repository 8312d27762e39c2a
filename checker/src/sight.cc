/*
 * Finds where linedefs cut a sight line and which subsectors the line runs through. SightGrid
 * sorts linedefs into square cells; FirstBlock walks the cells along a segment, tests each wall
 * with MeetSightLine and leaves walls that merely touch the line to a TouchSet. LocateLeaf and
 * LeafWalker descend the node tree instead, with the last node as its root. Positions on a line
 * are fractions t, 0 at p and 1 at q. FirstBlock and Walk reuse scratch members, so calls on one
 * object must not overlap.
 */
#include "sight.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Every linedef goes into each cell its box reaches, widened by this much:
// a point where a line meets a sight line then lies in a cell holding it
// even when rounding puts the point on the far side of a cell edge.
constexpr double CELL_SLACK = 1.0;

// Two lines touching one point of the sight line from its two sides.
bool FromBothSides(const SightMeeting& a, const SightMeeting& b) {
  // Exact comparison works because a touch carries the linedef's own vertex, not a computed point.
  return a.side != b.side && a.at.x == b.at.x && a.at.y == b.at.y;
}

}  // namespace

bool BlocksSight(const MapLine& line) { return !(line.flags & LINE_TWO_SIDED); }

// Compares signs of cross products: oa and ob tell the sides of a and b from the sight line, op
// and oq the sides of p and q from the linedef. For p (0,0), q (10,0), a (4,-5), b (4,5), oa is
// -50 and ob 50, op is 40 and oq -60, so they cross at t = 40 / 100 = 0.4.
SightMeeting MeetSightLine(Point p, Point q, Point a, Point b) {
  SightMeeting m;
  double dx = q.x - p.x, dy = q.y - p.y;
  double oa = dx * (a.y - p.y) - dy * (a.x - p.x);
  double ob = dx * (b.y - p.y) - dy * (b.x - p.x);
  if (oa == 0 && ob == 0) return m;  // along the sight line: never blocks
  // One end lies exactly on the sight line. The side kept is that of the other end, which TouchSet
  // needs to tell a grazed corner from a closed one.
  if (oa == 0 || ob == 0) {
    Point v = oa == 0 ? a : b;
    double other = oa == 0 ? ob : oa;
    double t = ((v.x - p.x) * dx + (v.y - p.y) * dy) / (dx * dx + dy * dy);
    if (!(t > 0 && t < 1)) return m;
    m.kind = SightMeeting::TOUCH;
    m.t = t;
    m.at = v;
    m.side = other > 0 ? 1 : -1;
    return m;
  }
  if ((oa > 0) == (ob > 0)) return m;
  double ex = b.x - a.x, ey = b.y - a.y;
  double op = ex * (p.y - a.y) - ey * (p.x - a.x);
  double oq = ex * (q.y - a.y) - ey * (q.x - a.x);
  // A sight line that starts or ends exactly on the linedef does not count as crossing it.
  if (op == 0 || oq == 0 || (op > 0) == (oq > 0)) return m;
  m.kind = SightMeeting::CROSS;
  m.t = op / (op - oq);
  return m;
}

void TouchSet::Add(const SightMeeting& touch) { touches_.push_back(touch); }

// Walls that touch a point from one side only let sight graze past; a pair from opposite sides
// closes it. Returns the smallest such t, or `none` if that is smaller still.
double TouchSet::FirstBlocked(double none) const {
  double best = none;
  for (size_t i = 0; i < touches_.size(); ++i)
    for (size_t j = i + 1; j < touches_.size(); ++j)
      if (FromBothSides(touches_[i], touches_[j]))
        best = std::min(best, touches_[i].t);
  return best;
}

// A point closed by several pairs is appended once for each pair.
void TouchSet::AllBlocked(std::vector<double>* out) const {
  for (size_t i = 0; i < touches_.size(); ++i)
    for (size_t j = i + 1; j < touches_.size(); ++j)
      if (FromBothSides(touches_[i], touches_[j]))
        out->push_back(touches_[i].t);
}

SightGrid::SightGrid(const MapLevel& map) : map_(map) {
  size_t n = map.lines.size();
  segments_.resize(n);
  for (size_t i = 0; i < n; ++i)
    segments_[i] = {map.vertices[map.lines[i].v1],
                    map.vertices[map.lines[i].v2]};
  Bounds box = LineEndBounds(map);
  min_x = box.min_x;
  min_y = box.min_y;
  max_x = box.max_x;
  max_y = box.max_y;
  if (n == 0) min_x = min_y = max_x = max_y = 0;
  // Cells a little finer than the mean spacing of linedefs: a sight line
  // crosses cells cheaply and tests few lines in each.
  double width = max_x - min_x + 1, height = max_y - min_y + 1;
  // An area of 4096 by 4096 with 1024 linedefs gives sqrt(16384) * 0.7, about 90 units a cell.
  cell_ = std::clamp(std::sqrt(width * height / std::max<size_t>(n, 1)) * 0.7,
                     32.0, 8192.0);
  cols_ = std::clamp(static_cast<int>(width / cell_) + 1, 1, 2048);
  rows_ = std::clamp(static_cast<int>(height / cell_) + 1, 1, 2048);
  // When the limit of 2048 cuts the columns or rows short, the cells grow until they span the
  // whole area again.
  cell_ = std::max(cell_, std::max(width / cols_, height / rows_) * 1.0001);
  size_t cells = static_cast<size_t>(cols_) * rows_;
  std::vector<std::vector<uint32_t>> all(cells), walls(cells);
  for (size_t i = 0; i < n; ++i) {
    Point a = segments_[i].a, b = segments_[i].b;
    int c0 = Column(std::min(a.x, b.x) - CELL_SLACK),
        c1 = Column(std::max(a.x, b.x) + CELL_SLACK);
    int r0 = Row(std::min(a.y, b.y) - CELL_SLACK),
        r1 = Row(std::max(a.y, b.y) + CELL_SLACK);
    bool wall = BlocksSight(map.lines[i]);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        size_t k = static_cast<size_t>(r) * cols_ + c;
        all[k].push_back(static_cast<uint32_t>(i));
        if (wall) walls[k].push_back(static_cast<uint32_t>(i));
      }
  }
  Fill(&all_, cells, all);
  Fill(&walls_, cells, walls);
  stamp_.assign(n, 0);
}

// Flattens the lists into one array: cell k owns lines[start[k]] up to, but not including,
// lines[start[k + 1]]. Cells of 2, 0 and 3 lines give starts 0, 2, 2, 5.
void SightGrid::Fill(CellLists* lists, size_t cells,
                     const std::vector<std::vector<uint32_t>>& by_cell) {
  lists->start.assign(cells + 1, 0);
  for (size_t k = 0; k < cells; ++k)
    lists->start[k + 1] =
        lists->start[k] + static_cast<uint32_t>(by_cell[k].size());
  lists->lines.reserve(lists->start[cells]);
  for (const std::vector<uint32_t>& cell : by_cell)
    lists->lines.insert(lists->lines.end(), cell.begin(), cell.end());
}

// Positions outside the grid fall into its border cells, so the result is always a usable index.
int SightGrid::Column(double x) const {
  return std::clamp(static_cast<int>(std::floor((x - min_x) / cell_)), 0,
                    cols_ - 1);
}

int SightGrid::Row(double y) const {
  return std::clamp(static_cast<int>(std::floor((y - min_y) / cell_)), 0,
                    rows_ - 1);
}

// Returns the smallest t at which a wall blocks the segment, or 2 when none does, so callers can
// cap the result at 1.
double SightGrid::FirstBlock(Point p, Point q) {
  double dx = q.x - p.x, dy = q.y - p.y;
  // Clip the segment to the grid's area: nothing blocks outside it.
  double lo = 0, hi = 1;
  if (!ClipSpan(p.x, dx, min_x - CELL_SLACK, min_x + cols_ * cell_, &lo, &hi) ||
      !ClipSpan(p.y, dy, min_y - CELL_SLACK, min_y + rows_ * cell_, &lo, &hi) ||
      lo > hi)
    return 2;

  double sx = p.x + lo * dx, sy = p.y + lo * dy;
  int cx = Column(sx), cy = Row(sy);
  int step_x = dx > 0 ? 1 : -1, step_y = dy > 0 ? 1 : -1;
  // The t at which the line leaves the current column, then the step in t from one column to the
  // next. With min_x 0, cells of 32, p.x 10 and dx 100 these are 0.22 and 0.32.
  double next_tx = dx != 0 ? (min_x + (cx + (dx > 0)) * cell_ - p.x) / dx : INF;
  double next_ty = dy != 0 ? (min_y + (cy + (dy > 0)) * cell_ - p.y) / dy : INF;
  double delta_tx = dx != 0 ? cell_ / std::fabs(dx) : INF;
  double delta_ty = dy != 0 ? cell_ / std::fabs(dy) : INF;

  // A new pass number voids the old stamps without clearing them; a wall listed in several cells
  // is then tested once per call.
  ++pass_;
  touches_.Clear();
  double best = 2;
  for (;;) {
    size_t k = static_cast<size_t>(cy) * cols_ + cx;
    for (uint32_t e = walls_.start[k]; e < walls_.start[k + 1]; ++e) {
      uint32_t l = walls_.lines[e];
      if (stamp_[l] == pass_) continue;
      stamp_[l] = pass_;
      SightMeeting m = MeetSightLine(p, q, segments_[l].a, segments_[l].b);
      if (m.kind == SightMeeting::CROSS)
        best = std::min(best, m.t);
      else if (m.kind == SightMeeting::TOUCH)
        touches_.Add(m);
    }
    // Touches pile up over all cells visited, since the two walls that close a point may first
    // turn up in different cells.
    best = touches_.FirstBlocked(best);
    double exit = std::min(next_tx, next_ty);
    // A block beyond this cell's exit is not final: a cell in between may hold a nearer one.
    if (best <= exit || exit >= hi) break;
    if (next_tx < next_ty) {
      cx += step_x;
      next_tx += delta_tx;
      if (cx < 0 || cx >= cols_) break;
    } else {
      cy += step_y;
      next_ty += delta_ty;
      if (cy < 0 || cy >= rows_) break;
    }
  }
  return best;
}

// Tests two-sided linedefs as well as walls; a distance exactly equal to the limit is not clear.
bool SightGrid::ClearOfLines(Point p, double distance) const {
  int c0 = Column(p.x - distance), c1 = Column(p.x + distance);
  int r0 = Row(p.y - distance), r1 = Row(p.y + distance);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c)
      for (uint32_t e = all_.start[r * cols_ + c];
           e < all_.start[r * cols_ + c + 1]; ++e) {
        const Segment& seg = segments_[all_.lines[e]];
        if (SegmentDistance(seg.a, seg.b, p) <= distance) return false;
      }
  return true;
}

// Looks along the row from p, towards larger x for direction 1 and smaller x for -1, and gives the
// sector of the hit, negative if there is none.
int SightGrid::FacingSector(Point p, int direction) const {
  int row = Row(p.y);
  RayHit hit;
  for (int c = Column(p.x); c >= 0 && c < cols_; c += direction) {
    size_t k = static_cast<size_t>(row) * cols_ + c;
    for (uint32_t e = all_.start[k]; e < all_.start[k + 1]; ++e) {
      uint32_t l = all_.lines[e];
      hit.Consider(map_, l, segments_[l].a, segments_[l].b, p, direction);
    }
    double edge = min_x + (c + (direction > 0)) * cell_;
    // A hit past this cell's edge could still be beaten by a linedef in the next cell.
    if (hit.distance <= (edge - p.x) * direction) break;
  }
  return hit.sector;
}

// Both the left and the right view must meet a sector; one alone is not enough.
bool SightGrid::InsideMap(Point p) const {
  return FacingSector(p, 1) >= 0 && FacingSector(p, -1) >= 0;
}

// The first seg with a linedef decides the sector, as minisegs name none. A subsector of minisegs
// alone keeps -1.
std::vector<int> SubsectorSectors(const MapLevel& map, const NodeSet& set) {
  std::vector<int> sectors(set.subsectors.size(), -1);
  for (size_t s = 0; s < set.subsectors.size(); ++s) {
    const NodeSubsector& sub = set.subsectors[s];
    // The sum is taken in 64 bits so that a large first plus count cannot wrap around.
    for (uint64_t k = sub.first;
         k < uint64_t(sub.first) + sub.count && k < set.segs.size(); ++k) {
      const NodeSeg& seg = set.segs[k];
      if (seg.linedef < 0) continue;
      sectors[s] = map.SideSector(seg.linedef, seg.side);
      break;
    }
  }
  return sectors;
}

// A point exactly on a partition line goes to child 1. Returns -1 for a child index out of range.
int64_t LocateLeaf(const NodeSet& set, Point p) {
  if (set.nodes.empty()) return set.subsectors.size() == 1 ? 0 : -1;
  size_t n = set.nodes.size() - 1;
  // The step limit ends the descent even if the nodes form a loop.
  for (size_t steps = 0; steps <= set.nodes.size(); ++steps) {
    const NodeEntry& node = set.nodes[n];
    double d = (p.x - node.x) * node.dy - (p.y - node.y) * node.dx;
    int c = d > 0 ? 0 : 1;
    if (node.child_is_subsector[c])
      return node.child[c] < set.subsectors.size() ? node.child[c] : -1;
    if (node.child[c] >= set.nodes.size()) return -1;
    n = node.child[c];
  }
  return -1;
}

LeafWalker::LeafWalker(const NodeSet& set) {
  size_t subs = set.subsectors.size();
  if (set.nodes.empty()) {
    root_ = subs == 1 ? LEAF : NONE;
    return;
  }
  for (const NodeEntry& entry : set.nodes) {
    Node node{entry.x, entry.y, entry.dx, entry.dy, {NONE, NONE}};
    for (int c = 0; c < 2; ++c) {
      uint32_t k = entry.child[c];
      // A child out of range stays NONE, which Walk skips; the LEAF bit marks an index as a
      // subsector's.
      if (entry.child_is_subsector[c] ? k < subs : k < set.nodes.size())
        node.child[c] = entry.child_is_subsector[c] ? (LEAF | k) : k;
    }
    nodes_.push_back(node);
  }
  root_ = static_cast<uint32_t>(nodes_.size() - 1);
}

// Splits the span t0 to t1 at each partition line and appends one stretch per leaf reached. The
// stack takes the later part first, so stretches do not come out in order of t.
void LeafWalker::Walk(Point p, Point q, double t0, double t1,
                      std::vector<LeafStretch>* out) {
  out->clear();
  if (!(t1 > t0) || root_ == NONE) return;
  std::vector<Item>& stack = stack_;
  stack.assign(1, {root_, t0, t1});
  double dx = q.x - p.x, dy = q.y - p.y;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.child & LEAF) {
      out->push_back({item.child & ~LEAF, item.t0, item.t1});
      continue;
    }
    const Node& node = nodes_[item.child];
    // The side of p + t (q - p) is linear in t.
    double base = (p.x - node.x) * node.dy - (p.y - node.y) * node.dx;
    double slope = dx * node.dy - dy * node.dx;
    double fa = base + item.t0 * slope, fb = base + item.t1 * slope;
    auto push = [&](int c, double a, double b) {
      if (b > a && node.child[c] != NONE)
        stack.push_back({node.child[c], a, b});
    };
    // A line running along the partition goes down both sides, so stretches of different leaves
    // may overlap.
    if (fa == 0 && fb == 0) {
      push(0, item.t0, item.t1);
      push(1, item.t0, item.t1);
    } else if (fa >= 0 && fb >= 0) {
      push(0, item.t0, item.t1);
    } else if (fa <= 0 && fb <= 0) {
      push(1, item.t0, item.t1);
    } else {
      // With fa 30 and fb -10 over t from 0 to 1, tm is 30 / 40 = 0.75: child 0 gets the part
      // before it, child 1 the rest. The clamp keeps rounding from pushing tm outside the span.
      double tm = std::clamp(item.t0 + (item.t1 - item.t0) * fa / (fa - fb),
                             item.t0, item.t1);
      push(fa > 0 ? 0 : 1, item.t0, tm);
      push(fb > 0 ? 0 : 1, tm, item.t1);
    }
  }
}
