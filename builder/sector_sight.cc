#include "sector_sight.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "system.h"
#include "threads.h"

// A sight line that leaves a sector crosses one of the see-through edges on
// the sector's border.  So from every such edge S the search follows the
// lines that cross S, cell by cell: it enters a cell through an edge and may
// leave it through any other see-through edge that some of its lines cross.
// Since the cells are convex, the lines that cross every edge of a chain in
// turn are exactly those that pass along the chain.
//
// A line crossing S is given by two numbers: u, where it crosses S (0 at
// S's start, 1 at its end), and w, where it crosses the parallel to S one
// length of S further on.  Which side of such a line a point lies on is
// linear in (u, w), so the lines that still follow a chain form a convex
// polygon in the (u, w) plane, cut down by two half-planes (one per end) at
// each edge crossed.  The chain is dropped when the polygon is empty.

namespace {

constexpr int LINEFLAG_TWO_SIDED = 4;

// How far each see-through edge is taken to reach past its ends.  Engines
// decide crossings in fixed point and some compare sides in whole units, so
// a sight line may pass a corner by about that much; the margin also keeps
// lines that graze a vertex or run along a wall, and covers the rounding of
// split points.
constexpr double EDGE_REACH = 1.0;
// The flattest line across an edge that is followed, as the tangent of its
// angle from the edge's normal.
constexpr double STEEPEST = 1e6;
// A cell is convex when no corner lies further than this outside the line
// of any of its edges.
constexpr double CONVEX_SLACK = 1.0 / 256;
// Zones join cells only where the turn of their union's ring is convex or
// straight to within this sine.
constexpr double STRAIGHT_SINE = 1e-9;
// Edges end to end on one line differ in direction by no more than this
// (radians).
constexpr double STRAIGHT_ANGLE = 1e-9;
// Edges shorter than this give no line for the convexity test.
constexpr double SHORT_EDGE = 1e-6;
// The work of the searches of one level, in steps (a step follows the
// lines that entered a zone through one edge on to its other edges).  The
// search from a sector first gets an even share of half of it, within the
// FIRST bounds; those that run out are searched again with an even share
// of what is left, up to SECTOR_STEPS_MAX; one that runs out again is taken
// to see every sector of its group.  The lines from outside the map get a
// tenth.
constexpr int64_t LEVEL_STEPS = 50000000;
constexpr int64_t FIRST_STEPS_MIN = 500;
constexpr int64_t FIRST_STEPS_MAX = 50000;
constexpr int64_t SECTOR_STEPS_MAX = 5000000;
// The work of one search from lookers standing on a horizontal partition's
// line of x, in steps; the partitions of one y and direction share 16
// times that, or an even share of LEVEL_STEPS when that is more.
constexpr int64_t BLIND_STEPS = 20000;
// Times the lines entering a zone through one edge may grow before all
// that can come in there are followed.
constexpr int FLOOD_GROWTHS = 8;
// Points within this of a line count as on it.
constexpr double ON_LINE = 1e-6;
// The side of the squares the edges are listed in for the lines along
// edges.
constexpr double TRACE_CELL = 256;
// Rounds of joining zones into areas.
constexpr int AREA_PASSES = 8;
// Bar 1 moves once per batch of sectors.
constexpr int SIGHT_BATCHES = 20;

struct Dual {
  double u, w;
};

// The lines that cross the segment (x1,y1)-(x2,y2) from its right side to
// its left, as (u, w).
struct LineFrame {
  double sx, sy, dx, dy, nx, ny, len;

  void Set(double x1, double y1, double x2, double y2) {
    sx = x1;
    sy = y1;
    dx = x2 - x1;
    dy = y2 - y1;
    len = std::sqrt(dx * dx + dy * dy);
    nx = -dy / len;
    ny = dx / len;
  }

  // The line of (u, w) runs from sx,sy + u d towards sx,sy + len n + w d;
  // the point p lies on its left where a + b u + c w > 0.
  void Side(double px, double py, double* a, double* b, double* c) const {
    double qx = px - sx, qy = py - sy;
    double cross_d = dx * qy - dy * qx;
    *a = len * (nx * qy - ny * qx);
    *b = len * len - cross_d;
    *c = cross_d;
  }
};

// Every line that crosses the frame's segment, up to the steepest.
int InitialLines(Dual* out) {
  out[0] = {0, -STEEPEST};
  out[1] = {1, 1 - STEEPEST};
  out[2] = {1, 1 + STEEPEST};
  out[3] = {0, STEEPEST};
  return 4;
}

// The part of the convex polygon `in` where a + b u + c w >= 0, less a
// margin for rounding, into `out` (room for n + 1 points); returns the
// number of points.
int ClipLines(const Dual* in, int n, double a, double b, double c, double* f,
              Dual* out) {
  const double slack =
      1e-12 * (std::fabs(a) + std::fabs(b) + std::fabs(c) * (1 + STEEPEST));
  int inside = 0;
  for (int i = 0; i < n; i++) {
    f[i] = a + b * in[i].u + c * in[i].w;
    if (f[i] >= -slack) inside++;
  }
  if (inside == 0) return 0;
  if (inside == n) {
    std::copy(in, in + n, out);
    return n;
  }
  int m = 0;
  for (int i = 0; i < n; i++) {
    int j = (i + 1 == n) ? 0 : i + 1;
    bool in_i = f[i] >= -slack, in_j = f[j] >= -slack;
    if (in_i) out[m++] = in[i];
    if (in_i != in_j) {
      double t = f[i] / (f[i] - f[j]);
      t = std::clamp(t, 0.0, 1.0);
      out[m++] = {in[i].u + t * (in[j].u - in[i].u),
                  in[i].w + t * (in[j].w - in[i].w)};
    }
  }
  return m;
}

// One edge of a zone; `to` is a zone, SIGHT_WALL or SIGHT_VOID.
struct ZoneEdge {
  double x1, y1, x2, y2;
  int to;
};

// The level as the searches read it: zones, each a convex union of cells of
// one sector, with their edges (see-through ones reaching EDGE_REACH past
// their ends) and the links through corners.
struct SightData {
  int num_sectors = 0;
  int num_zones = 0;
  std::vector<int> zone_sector;
  std::vector<uint8_t> zone_odd;
  // The edges of zone z, from zone_first[z] up to zone_first[z + 1]: its
  // ring, then its links through corners.
  std::vector<int> zone_first;
  std::vector<int> link_first;  // where the links of zone z begin
  std::vector<int> edge_zone;   // the zone each edge belongs to
  std::vector<int> edge_cell;   // the cell a ring edge came from, or -1
  std::vector<int> cell_zone;
  std::vector<int> void_edges;   // every edge with nothing behind it
  std::vector<int> odd_sectors;  // sectors with a zone that is not convex
  std::vector<ZoneEdge> edges;
  std::vector<std::vector<int>> sector_zones;
  std::vector<int> group;
  std::vector<int> group_size;
  // Convex unions of zones of several sectors, with no wall inside: all of
  // an area's sectors see each other.  Each area's sectors in order, and
  // the areas of each sector.
  std::vector<std::vector<int>> areas;
  std::vector<std::vector<int>> sector_areas;
  // (a, b): a thing standing on an edge of b's with nothing behind it may
  // be in a, whose subsector's region reaches over the edge: a sees what b
  // sees.
  std::vector<std::pair<int, int>> stand_ins;
};

// Whether edge b, reaching past its ends like a, begins where a ends and
// runs on along the same line.
bool RunsOn(const ZoneEdge& a, const ZoneEdge& b) {
  double ax = a.x2 - a.x1, ay = a.y2 - a.y1, bx = b.x2 - b.x1, by = b.y2 - b.y1;
  double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  if (la == 0 || lb == 0 || ax * bx + ay * by <= 0) return false;
  if (std::fabs(ax * by - ay * bx) > STRAIGHT_SINE * la * lb) return false;
  if (std::fabs(ax * (b.y1 - a.y1) - ay * (b.x1 - a.x1)) >
      STRAIGHT_SINE * la * (la + lb))
    return false;
  double gap = std::hypot(b.x1 - a.x2, b.y1 - a.y2);
  return std::fabs(gap - 2 * EDGE_REACH) <= 1e-6;
}

// One search at a time: the lines that reach each zone through each edge,
// and the sectors seen so far.
class SightSearch {
 public:
  explicit SightSearch(const SightData& data)
      : d_(data),
        seen_mark_(static_cast<size_t>(data.num_sectors), 0),
        states_(data.edges.size() + 1) {}

  // The sectors `sector` may see (itself left out) into *seen, and whether
  // its lines get out of the map.  False when the budget ran out first.
  bool FromSector(int sector, int64_t budget, std::vector<int>* seen,
                  bool* sees_void);

  // The sectors seen from outside the map, through every see-through edge
  // with nothing behind it.  False when the budget ran out first.
  bool FromVoid(int64_t budget, std::vector<int>* seen);

  // One stretch of a line that sight lines start from, in zone `zone`:
  // the lines of the frame crossing it where u lies in [u0, u1], and when
  // `gated`, that have (gx1, gy1) on their left and (gx2, gy2) on their
  // right.
  struct Seed {
    int zone;
    double u0, u1;
    bool gated = false;
    double gx1 = 0, gy1 = 0, gx2 = 0, gy2 = 0;
  };

  // The zones met by the lines of `frame` (start, n0 points) that cross
  // the seeds, with the walls flagged in `opened` (listed in `opened_list`)
  // taken as open to what lies behind them, into *zones; *outside tells
  // whether some line got out of the map.  False when the budget ran out
  // first.
  bool FromSeeds(const LineFrame& frame, const Dual* start, int n0,
                 const std::vector<Seed>& seeds,
                 const std::vector<uint8_t>& opened,
                 const std::vector<int>& opened_list, int64_t budget,
                 std::vector<int>* zones, bool* outside);

  int64_t steps() const { return total_steps_; }

 private:
  void Begin(int source, int64_t budget, std::vector<int>* seen);
  void See(int zone);
  bool Opened(int e) const {
    return opened_ && (*opened_)[static_cast<size_t>(e)];
  }
  // Whether the lines of state `e` came into its zone from outside the map.
  bool EntersFromVoid(int e) const {
    return d_.edges[static_cast<size_t>(e)].to == SIGHT_VOID || Opened(e);
  }
  bool Complete() const { return want_ >= 0 && seen_count_ >= want_; }
  bool InSingleArea(int sector) const;
  // Only the sectors of the source's group count towards seeing it all:
  // lines along edges may join others.
  bool SameGroup(int sector) const {
    return d_.group[static_cast<size_t>(sector)] ==
           d_.group[static_cast<size_t>(source_)];
  }
  // Follows the lines arrived from zone to zone; f0 (n0 points) is every
  // line of `frame`.  A state is an edge, for the lines that entered the
  // zone behind it through it (an edge with nothing behind it: the zone it
  // bounds, from outside the map), or num_edges for the lines gone out of
  // the map, which may come back in through any edge with nothing behind
  // it that they cross.  The lines that reach a state are kept as their
  // convex hull (a superset of them), followed on again each time it
  // grows.  False when the budget ran out.
  bool Flood(const LineFrame& frame, const Dual* f0, int n0);
  // `through` is the edge the lines crossed last, which orders the states.
  void Arrive(int state, int through, const LineFrame& frame, const Dual* f,
              int n);
  // Follows the lines that leave through a run of edges lying end to end on
  // one line, with one frame for them all.
  bool FloodRun(const std::vector<int>& pieces);
  // The same for the lines `start` (n0 points) of `frame`.
  bool FloodPieces(const std::vector<int>& pieces, const LineFrame& frame,
                   const Dual* start, int n0);
  // Cuts `in` down to the lines crossing edge e, from its right to its left
  // when `leaving` and the other way otherwise, into cut_; returns the
  // number of points left.
  int CrossEdge(const LineFrame& frame, const Dual* in, int n, int e,
                bool leaving);

  const SightData& d_;
  std::vector<uint32_t> seen_mark_;
  uint32_t mark_ = 0;
  int source_ = -1;
  int single_area_ = -1;
  int seen_count_ = 0;
  int want_ = -1;
  bool sees_void_ = false;
  int64_t steps_ = 0;
  int64_t budget_ = 0;
  int64_t total_steps_ = 0;
  std::vector<int>* seen_ = nullptr;
  // While FromSeeds runs: the walls taken as open, the zones met, and the
  // seeds, whose states follow the one for outside the map.
  const std::vector<uint8_t>* opened_ = nullptr;
  const std::vector<int>* opened_list_ = nullptr;
  std::vector<int>* zones_ = nullptr;
  std::vector<uint32_t> zone_mark_;
  std::vector<int> seed_zone_;
  std::vector<std::vector<Dual>> seed_lines_;
  std::vector<Dual> cut_, tmp_;
  std::vector<double> f_;

  struct FloodState {
    std::vector<Dual> done;     // the lines followed on from here so far
    std::vector<Dual> pending;  // the hull of those arrived since
    int growth = 0;
    bool widest = false;  // done holds every line that can come in here
    bool queued = false;
    bool touched = false;
  };
  std::vector<FloodState> states_;
  std::vector<int> touched_;
  std::vector<std::pair<double, int>> queue_;  // a heap, nearest first
  std::vector<Dual> hull_pts_;
};

void SightSearch::Begin(int source, int64_t budget, std::vector<int>* seen) {
  if (++mark_ == 0) {
    std::fill(seen_mark_.begin(), seen_mark_.end(), 0);
    mark_ = 1;
  }
  source_ = source;
  seen_count_ = 0;
  want_ = source >= 0 ? d_.group_size[static_cast<size_t>(
                            d_.group[static_cast<size_t>(source)])] -
                            1
                      : -1;
  // The sectors of the source's areas are seen already, without a list:
  // those of its largest area by asking, the others marked.
  single_area_ = -1;
  if (source >= 0) {
    const std::vector<int>& mine = d_.sector_areas[static_cast<size_t>(source)];
    size_t largest = 0;
    for (int a : mine) {
      size_t size = d_.areas[static_cast<size_t>(a)].size();
      if (single_area_ < 0 || size > largest) {
        single_area_ = a;
        largest = size;
      }
    }
    if (single_area_ >= 0) {
      for (int t : d_.areas[static_cast<size_t>(single_area_)]) {
        if (t != source && SameGroup(t)) seen_count_++;
      }
    }
    for (int a : mine) {
      if (a == single_area_) continue;
      for (int t : d_.areas[static_cast<size_t>(a)]) {
        if (t == source || seen_mark_[static_cast<size_t>(t)] == mark_ ||
            InSingleArea(t))
          continue;
        seen_mark_[static_cast<size_t>(t)] = mark_;
        if (SameGroup(t)) seen_count_++;
      }
    }
  }
  sees_void_ = false;
  steps_ = 0;
  budget_ = budget;
  seen_ = seen;
  seen->clear();
}

bool SightSearch::InSingleArea(int sector) const {
  if (single_area_ < 0) return false;
  const std::vector<int>& list = d_.areas[static_cast<size_t>(single_area_)];
  return std::binary_search(list.begin(), list.end(), sector);
}

void SightSearch::See(int zone) {
  if (zones_) {
    if (zone_mark_[static_cast<size_t>(zone)] != mark_) {
      zone_mark_[static_cast<size_t>(zone)] = mark_;
      zones_->push_back(zone);
    }
    return;
  }
  int s = d_.zone_sector[static_cast<size_t>(zone)];
  if (s < 0 || s == source_ || seen_mark_[static_cast<size_t>(s)] == mark_ ||
      InSingleArea(s))
    return;
  seen_mark_[static_cast<size_t>(s)] = mark_;
  seen_->push_back(s);
  if (SameGroup(s)) seen_count_++;
}

int SightSearch::CrossEdge(const LineFrame& frame, const Dual* in, int n, int e,
                           bool leaving) {
  const ZoneEdge& r = d_.edges[static_cast<size_t>(e)];
  size_t room = static_cast<size_t>(n) + 2;
  if (tmp_.size() < room) tmp_.resize(room);
  if (cut_.size() < room) cut_.resize(room);
  if (f_.size() < room) f_.resize(room);
  // Leaving, a line has the edge's start on its left and its end on its
  // right.
  double sign = leaving ? 1.0 : -1.0;
  double a, b, c;
  frame.Side(r.x1, r.y1, &a, &b, &c);
  int m =
      ClipLines(in, n, sign * a, sign * b, sign * c, f_.data(), tmp_.data());
  if (m == 0) return 0;
  frame.Side(r.x2, r.y2, &a, &b, &c);
  return ClipLines(tmp_.data(), m, -sign * a, -sign * b, -sign * c, f_.data(),
                   cut_.data());
}

// The convex hull of the points of `a` and `b`, counter-clockwise.
void HullOf(const std::vector<Dual>& a, const Dual* b, int nb,
            std::vector<Dual>* pts, std::vector<Dual>* out) {
  pts->assign(a.begin(), a.end());
  pts->insert(pts->end(), b, b + nb);
  std::sort(pts->begin(), pts->end(), [](const Dual& p, const Dual& q) {
    return p.u != q.u ? p.u < q.u : p.w < q.w;
  });
  auto turn = [](const Dual& o, const Dual& p, const Dual& q) {
    return (p.u - o.u) * (q.w - o.w) - (p.w - o.w) * (q.u - o.u);
  };
  out->clear();
  const size_t n = pts->size();
  if (n < 3) {
    out->assign(pts->begin(), pts->end());
    return;
  }
  out->resize(2 * n);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    while (k >= 2 && turn((*out)[k - 2], (*out)[k - 1], (*pts)[i]) <= 0) k--;
    (*out)[k++] = (*pts)[i];
  }
  for (size_t i = n - 1, t = k + 1; i > 0; i--) {
    while (k >= t && turn((*out)[k - 2], (*out)[k - 1], (*pts)[i - 1]) <= 0)
      k--;
    (*out)[k++] = (*pts)[i - 1];
  }
  out->resize(k > 1 ? k - 1 : k);
}

// Whether every point of `p` lies in the counter-clockwise convex polygon
// `h`, to within rounding.  A polygon without area holds nothing.
bool InsideHull(const Dual* p, int n, const std::vector<Dual>& h) {
  const size_t m = h.size();
  if (m < 3) return false;
  double area2 = 0, scale = 0;
  for (size_t k = 0; k < m; k++) {
    const Dual& a = h[k];
    const Dual& b = h[k + 1 == m ? 0 : k + 1];
    area2 += a.u * b.w - a.w * b.u;
    scale = std::max(scale, std::fabs(a.u) + std::fabs(a.w));
  }
  if (!(area2 > 1e-12 * scale)) return false;
  for (int i = 0; i < n; i++) {
    for (size_t k = 0; k < m; k++) {
      const Dual& a = h[k];
      const Dual& b = h[k + 1 == m ? 0 : k + 1];
      double eu = b.u - a.u, ew = b.w - a.w;
      double len = std::sqrt(eu * eu + ew * ew);
      if (len == 0) continue;
      double cross = eu * (p[i].w - a.w) - ew * (p[i].u - a.u);
      if (cross < -1e-12 * len * (1 + std::fabs(p[i].w) + std::fabs(a.w)))
        return false;
    }
  }
  return true;
}

void SightSearch::Arrive(int state, int through, const LineFrame& frame,
                         const Dual* f, int n) {
  FloodState& st = states_[static_cast<size_t>(state)];
  if (!st.touched) {
    st.touched = true;
    touched_.push_back(state);
  }
  if (st.widest || InsideHull(f, n, st.done) || InsideHull(f, n, st.pending))
    return;
  if (st.pending.empty()) {
    st.pending.assign(f, f + n);
  } else {
    std::vector<Dual> merged;
    HullOf(st.pending, f, n, &hull_pts_, &merged);
    st.pending.swap(merged);
  }
  if (st.queued) return;
  st.queued = true;
  // Nearest the source first, so that most of what reaches a state comes
  // before it is followed on.
  double key = 0;
  if (through >= 0) {
    const ZoneEdge& e = d_.edges[static_cast<size_t>(through)];
    double d1 = frame.nx * (e.x1 - frame.sx) + frame.ny * (e.y1 - frame.sy);
    double d2 = frame.nx * (e.x2 - frame.sx) + frame.ny * (e.y2 - frame.sy);
    key = std::min(d1, d2);
  }
  queue_.push_back({key, state});
  std::push_heap(queue_.begin(), queue_.end(), std::greater<>());
}

bool SightSearch::Flood(const LineFrame& frame, const Dual* f0, int n0) {
  const int num_edges = static_cast<int>(d_.edges.size());
  bool within = true;
  std::vector<Dual> merged;
  while (!queue_.empty() && !Complete()) {
    std::pop_heap(queue_.begin(), queue_.end(), std::greater<>());
    int id = queue_.back().second;
    queue_.pop_back();
    FloodState& st = states_[static_cast<size_t>(id)];
    st.queued = false;
    if (st.pending.empty()) continue;
    if (++steps_ > budget_) {
      within = false;
      break;
    }
    if (st.done.empty()) {
      st.done.swap(st.pending);
    } else {
      HullOf(st.done, st.pending.data(), static_cast<int>(st.pending.size()),
             &hull_pts_, &merged);
      st.done.swap(merged);
    }
    st.pending.clear();
    const bool outside = id == num_edges;
    const bool seeded = id > num_edges;
    const bool from_void = !outside && !seeded && EntersFromVoid(id);
    // Past a few growths, every line that can come in this way.
    if (++st.growth > FLOOD_GROWTHS) {
      if (outside) {
        st.done.assign(f0, f0 + n0);
      } else if (seeded) {
        st.done = seed_lines_[static_cast<size_t>(id - num_edges - 1)];
      } else {
        int m = CrossEdge(frame, f0, n0, id, !from_void);
        st.done.assign(cut_.begin(), cut_.begin() + m);
      }
      st.widest = true;
    }
    if (outside) {
      auto enter = [&](int q) {
        int zone = d_.edge_zone[static_cast<size_t>(q)];
        if (d_.zone_sector[static_cast<size_t>(zone)] == source_ &&
            source_ >= 0)
          return;
        const FloodState& cur = states_[static_cast<size_t>(id)];
        int m = CrossEdge(frame, cur.done.data(),
                          static_cast<int>(cur.done.size()), q, false);
        if (m == 0) return;
        See(zone);
        Arrive(q, q, frame, cut_.data(), m);
      };
      for (int q : d_.void_edges) enter(q);
      if (opened_list_) {
        for (int q : *opened_list_) enter(q);
      }
      continue;
    }
    const int zone = seeded
                         ? seed_zone_[static_cast<size_t>(id - num_edges - 1)]
                     : from_void ? d_.edge_zone[static_cast<size_t>(id)]
                                 : d_.edges[static_cast<size_t>(id)].to;
    const int last = d_.zone_first[static_cast<size_t>(zone) + 1];
    for (int e = d_.zone_first[static_cast<size_t>(zone)]; e < last; e++) {
      int to = d_.edges[static_cast<size_t>(e)].to;
      if (e == id) continue;
      if (to == SIGHT_WALL) {
        if (!Opened(e)) continue;
        to = SIGHT_VOID;
      }
      // A line that comes back into the source sector is followed from
      // where it leaves it last.
      if (to >= 0 && d_.zone_sector[static_cast<size_t>(to)] == source_ &&
          source_ >= 0)
        continue;
      const FloodState& cur = states_[static_cast<size_t>(id)];
      int m = CrossEdge(frame, cur.done.data(),
                        static_cast<int>(cur.done.size()), e, true);
      if (m == 0) continue;
      if (to == SIGHT_VOID) {
        sees_void_ = true;
        Arrive(num_edges, e, frame, cut_.data(), m);
      } else {
        See(to);
        Arrive(e, e, frame, cut_.data(), m);
      }
    }
  }
  for (int t : touched_) {
    FloodState& st = states_[static_cast<size_t>(t)];
    st.done.clear();
    st.pending.clear();
    st.growth = 0;
    st.widest = false;
    st.queued = false;
    st.touched = false;
  }
  touched_.clear();
  queue_.clear();
  return within;
}

bool SightSearch::FloodRun(const std::vector<int>& pieces) {
  const ZoneEdge& a = d_.edges[static_cast<size_t>(pieces.front())];
  const ZoneEdge& b = d_.edges[static_cast<size_t>(pieces.back())];
  LineFrame frame;
  frame.Set(a.x1, a.y1, b.x2, b.y2);
  Dual start[4];
  return FloodPieces(pieces, frame, start, InitialLines(start));
}

bool SightSearch::FloodPieces(const std::vector<int>& pieces,
                              const LineFrame& frame, const Dual* start,
                              int n0) {
  bool any = false;
  const int num_edges = static_cast<int>(d_.edges.size());
  for (int e : pieces) {
    int m = CrossEdge(frame, start, n0, e, true);
    if (m == 0) continue;
    int to = d_.edges[static_cast<size_t>(e)].to;
    if (to == SIGHT_VOID) {
      sees_void_ = true;
      Arrive(num_edges, e, frame, cut_.data(), m);
    } else {
      See(to);
      Arrive(e, e, frame, cut_.data(), m);
    }
    any = true;
  }
  return !any || Flood(frame, start, n0);
}

bool SightSearch::FromSector(int sector, int64_t budget, std::vector<int>* seen,
                             bool* sees_void) {
  Begin(sector, budget, seen);
  // The edges a line may leave the sector through.
  struct Piece {
    int edge;
    double angle, along;
  };
  std::vector<Piece> pieces;
  for (int zone : d_.sector_zones[static_cast<size_t>(sector)]) {
    if (d_.zone_odd[static_cast<size_t>(zone)]) {
      sees_void_ = true;
      continue;
    }
    const int last = d_.zone_first[static_cast<size_t>(zone) + 1];
    for (int e = d_.zone_first[static_cast<size_t>(zone)]; e < last; e++) {
      const ZoneEdge& edge = d_.edges[static_cast<size_t>(e)];
      if (edge.to == SIGHT_WALL) continue;
      if (edge.to >= 0 &&
          d_.zone_sector[static_cast<size_t>(edge.to)] == sector)
        continue;
      double dx = edge.x2 - edge.x1, dy = edge.y2 - edge.y1;
      double len = std::sqrt(dx * dx + dy * dy);
      pieces.push_back(
          {e, std::atan2(dy, dx), (edge.x1 * dx + edge.y1 * dy) / len});
    }
  }
  // Edges end to end along one line share one frame: a line crossing one
  // of them crosses the frame's segment, and the hulls of the lines coming
  // through neighbouring edges are what they would have been for one edge.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& p, const Piece& q) {
    if (p.angle != q.angle) return p.angle < q.angle;
    if (p.along != q.along) return p.along < q.along;
    return p.edge < q.edge;
  });
  std::vector<uint8_t> taken(pieces.size(), 0);
  std::vector<int> run;
  bool within = true;
  for (size_t i = 0; i < pieces.size() && within && !Complete(); i++) {
    if (taken[i]) continue;
    run.assign(1, pieces[i].edge);
    taken[i] = 1;
    for (size_t j = i + 1; j < pieces.size() &&
                           pieces[j].angle - pieces[i].angle <= STRAIGHT_ANGLE;
         j++) {
      if (taken[j] || !RunsOn(d_.edges[static_cast<size_t>(run.back())],
                              d_.edges[static_cast<size_t>(pieces[j].edge)])) {
        continue;
      }
      run.push_back(pieces[j].edge);
      taken[j] = 1;
    }
    within = FloodRun(run);
  }
  total_steps_ += steps_;
  *sees_void = sees_void_;
  return within;
}

bool SightSearch::FromVoid(int64_t budget, std::vector<int>* seen) {
  Begin(-1, budget, seen);
  bool within = true;
  Dual start[4];
  const int n0 = InitialLines(start);
  for (size_t k = 0; k < d_.void_edges.size() && within; k++) {
    int q = d_.void_edges[k];
    const ZoneEdge& edge = d_.edges[static_cast<size_t>(q)];
    // Reversed, so that the lines run into the zone.
    LineFrame frame;
    frame.Set(edge.x2, edge.y2, edge.x1, edge.y1);
    See(d_.edge_zone[static_cast<size_t>(q)]);
    Arrive(q, q, frame, start, n0);
    within = Flood(frame, start, n0);
  }
  total_steps_ += steps_;
  return within;
}

bool SightSearch::FromSeeds(const LineFrame& frame, const Dual* start, int n0,
                            const std::vector<Seed>& seeds,
                            const std::vector<uint8_t>& opened,
                            const std::vector<int>& opened_list, int64_t budget,
                            std::vector<int>* zones, bool* outside) {
  std::vector<int> unused;
  Begin(-1, budget, &unused);
  zones->clear();
  zone_mark_.resize(static_cast<size_t>(d_.num_zones), 0);
  if (mark_ == 1) std::fill(zone_mark_.begin(), zone_mark_.end(), 0);
  opened_ = &opened;
  opened_list_ = &opened_list;
  zones_ = zones;
  const size_t first = d_.edges.size() + 1;
  if (states_.size() < first + seeds.size())
    states_.resize(first + seeds.size());
  seed_zone_.clear();
  seed_lines_.assign(seeds.size(), {});
  std::vector<Dual> lo(static_cast<size_t>(n0) + 2),
      hi(static_cast<size_t>(n0) + 2);
  std::vector<double> f(static_cast<size_t>(n0) + 2);
  for (size_t k = 0; k < seeds.size(); k++) {
    const Seed& seed = seeds[k];
    seed_zone_.push_back(seed.zone);
    int m = ClipLines(start, n0, -seed.u0, 1, 0, f.data(), lo.data());
    if (m > 0) m = ClipLines(lo.data(), m, seed.u1, -1, 0, f.data(), hi.data());
    if (m > 0 && seed.gated) {
      double a, b, c;
      frame.Side(seed.gx1, seed.gy1, &a, &b, &c);
      m = ClipLines(hi.data(), m, a, b, c, f.data(), lo.data());
      if (m > 0) {
        frame.Side(seed.gx2, seed.gy2, &a, &b, &c);
        m = ClipLines(lo.data(), m, -a, -b, -c, f.data(), hi.data());
      }
    }
    if (m == 0) continue;
    seed_lines_[k].assign(hi.begin(), hi.begin() + m);
    See(seed.zone);
    Arrive(static_cast<int>(first + k), -1, frame, hi.data(), m);
  }
  bool within = Flood(frame, start, n0);
  opened_ = nullptr;
  opened_list_ = nullptr;
  zones_ = nullptr;
  total_steps_ += steps_;
  *outside = sees_void_;
  return within;
}

// Whether the ring of edges bounds a convex cell lying on their right.
bool IsConvexCell(const SightMap& map, const SightCell& c) {
  if (c.num_edges < 3) return false;
  double area2 = 0;
  for (int i = 0; i < c.num_edges; i++) {
    const SightEdge& e = map.edges[static_cast<size_t>(c.first_edge + i)];
    area2 += e.x1 * e.y2 - e.x2 * e.y1;
  }
  if (area2 > -SHORT_EDGE) return false;
  for (int i = 0; i < c.num_edges; i++) {
    const SightEdge& e = map.edges[static_cast<size_t>(c.first_edge + i)];
    double dx = e.x2 - e.x1, dy = e.y2 - e.y1;
    double len = std::sqrt(dx * dx + dy * dy);
    if (len < SHORT_EDGE) continue;
    for (int k = 0; k < c.num_edges; k++) {
      const SightEdge& v = map.edges[static_cast<size_t>(c.first_edge + k)];
      double cross = dx * (v.y1 - e.y1) - dy * (v.x1 - e.x1);
      if (cross / len > CONVEX_SLACK) return false;
    }
  }
  return true;
}

int FindRoot(std::vector<int>& parent, int x) {
  while (parent[static_cast<size_t>(x)] != x) {
    int up = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
    parent[static_cast<size_t>(x)] = up;
    x = up;
  }
  return x;
}

void Unite(std::vector<int>& parent, int a, int b) {
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a == b) return;
  if (a < b) {
    parent[static_cast<size_t>(b)] = a;
  } else {
    parent[static_cast<size_t>(a)] = b;
  }
}

// An edge of a zone while the zones are made: `to` is still a cell.
struct RingEdge {
  double x1, y1, x2, y2;
  int to;
  int cell = -1;  // the cell whose ring it came from
};

// Whether the turn from edge `in` into edge `out` at their common end keeps
// a clockwise ring convex.
bool ConvexTurn(const RingEdge& in, const RingEdge& out) {
  double ax = in.x2 - in.x1, ay = in.y2 - in.y1;
  double bx = out.x2 - out.x1, by = out.y2 - out.y1;
  double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  if (la < SHORT_EDGE || lb < SHORT_EDGE) return false;
  return (ax * by - ay * bx) / (la * lb) <= STRAIGHT_SINE;
}

// The one run of consecutive edges of `ring` for which `facing` holds, as
// its first index and length; false when there is none or more than one.
template <class Facing>
bool FindRun(const std::vector<RingEdge>& ring, Facing facing, size_t* first,
             size_t* count) {
  const size_t n = ring.size();
  size_t runs = 0, total = 0;
  for (size_t i = 0; i < n; i++) {
    if (!facing(ring[i])) continue;
    total++;
    if (!facing(ring[(i + n - 1) % n])) {
      runs++;
      *first = i;
    }
  }
  if (total == 0 || total == n || runs != 1) return false;
  *count = total;
  return true;
}

// Adds the cell with ring `cell` to the zone with ring `zone` when they
// share exactly one run of see-through edges and their union is convex.
bool MergeRing(std::vector<RingEdge>* zone, const std::vector<RingEdge>& cell,
               int cell_index, const std::vector<int>& zone_of,
               int zone_index) {
  size_t zf = 0, zn = 0, cf = 0, cn = 0;
  if (!FindRun(
          *zone, [&](const RingEdge& e) { return e.to == cell_index; }, &zf,
          &zn))
    return false;
  if (!FindRun(
          cell,
          [&](const RingEdge& e) {
            return e.to >= 0 &&
                   zone_of[static_cast<size_t>(e.to)] == zone_index;
          },
          &cf, &cn)) {
    return false;
  }
  const size_t z = zone->size(), c = cell.size();
  const RingEdge& z_first = (*zone)[zf];
  const RingEdge& z_last = (*zone)[(zf + zn - 1) % z];
  const RingEdge& c_first = cell[cf];
  const RingEdge& c_last = cell[(cf + cn - 1) % c];
  // The runs run both ways along one stretch: zone from a to b, cell from b to
  // a.
  if (z_first.x1 != c_last.x2 || z_first.y1 != c_last.y2 ||
      z_last.x2 != c_first.x1 || z_last.y2 != c_first.y1) {
    return false;
  }
  const RingEdge& z_before = (*zone)[(zf + z - 1) % z];
  const RingEdge& z_after = (*zone)[(zf + zn) % z];
  const RingEdge& c_before = cell[(cf + c - 1) % c];
  const RingEdge& c_after = cell[(cf + cn) % c];
  if (!ConvexTurn(z_before, c_after) || !ConvexTurn(c_before, z_after))
    return false;
  std::vector<RingEdge> joined;
  joined.reserve(z + c - zn - cn);
  for (size_t k = 0; k < z - zn; k++)
    joined.push_back((*zone)[(zf + zn + k) % z]);
  for (size_t k = 0; k < c - cn; k++) joined.push_back(cell[(cf + cn + k) % c]);
  zone->swap(joined);
  return true;
}

// Joins parts (their rings, whose edges name parts behind them) into
// convex unions, greedily in part order, where their keys are equal and
// not negative.  `joined` gets the union of each part, `rings` the rings of
// the unions.
void JoinConvex(const std::vector<std::vector<RingEdge>>& parts,
                const std::vector<int>& key, std::vector<int>* joined,
                std::vector<std::vector<RingEdge>>* rings) {
  const size_t num_parts = parts.size();
  joined->assign(num_parts, -1);
  rings->clear();
  std::vector<int> queue;
  for (size_t i = 0; i < num_parts; i++) {
    if ((*joined)[i] >= 0) continue;
    const int z = static_cast<int>(rings->size());
    rings->push_back(parts[i]);
    (*joined)[i] = z;
    if (key[i] < 0) continue;
    auto add_neighbours = [&](const std::vector<RingEdge>& ring) {
      for (const RingEdge& e : ring) {
        if (e.to < 0) continue;
        size_t t = static_cast<size_t>(e.to);
        if ((*joined)[t] < 0 && key[t] == key[i]) queue.push_back(e.to);
      }
    };
    queue.clear();
    add_neighbours(rings->back());
    for (size_t q = 0; q < queue.size(); q++) {
      size_t t = static_cast<size_t>(queue[q]);
      if ((*joined)[t] >= 0) continue;
      if (!MergeRing(&rings->back(), parts[t], queue[q], *joined, z)) continue;
      (*joined)[t] = z;
      add_neighbours(parts[t]);
    }
  }
}

// Links between zones that meet only at a corner, with walls between them
// on both sides, where a straight line may pass from one to the other
// through the corner: engines that compare sides in whole units may let it
// through.  Each link is an edge EDGE_REACH to either side of the corner,
// across the way from one zone's middle to the other's.
void AddCornerLinks(const std::vector<std::vector<RingEdge>>& rings,
                    const std::vector<int>& zone_of,
                    std::vector<std::vector<ZoneEdge>>* links) {
  struct Touch {
    double x, y;
    int zone;
    int to;         // the zone behind the edge, or -1
    double dx, dy;  // the edge's way out of the corner
    bool out;       // the edge starts at the corner
  };
  std::vector<Touch> touches;
  std::vector<double> mid_x(rings.size()), mid_y(rings.size());
  for (size_t z = 0; z < rings.size(); z++) {
    double sx = 0, sy = 0;
    for (const RingEdge& e : rings[z]) {
      int to = e.to >= 0 ? zone_of[static_cast<size_t>(e.to)] : -1;
      double dx = e.x2 - e.x1, dy = e.y2 - e.y1;
      touches.push_back({e.x1, e.y1, static_cast<int>(z), to, dx, dy, true});
      touches.push_back({e.x2, e.y2, static_cast<int>(z), to, -dx, -dy, false});
      sx += e.x1;
      sy += e.y1;
    }
    mid_x[z] = rings[z].empty() ? 0 : sx / static_cast<double>(rings[z].size());
    mid_y[z] = rings[z].empty() ? 0 : sy / static_cast<double>(rings[z].size());
  }
  std::sort(touches.begin(), touches.end(), [](const Touch& a, const Touch& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.zone != b.zone) return a.zone < b.zone;
    if (a.out != b.out) return a.out < b.out;
    return a.to < b.to;
  });
  // A zone's directions out of the corner: right of the edge leaving it,
  // left of the way back along the edge arriving (a clockwise ring).
  struct Wedge {
    double ox = 0, oy = 0, rx = 0, ry = 0;
    bool has_out = false, has_in = false;
    bool Holds(double x, double y, double sign) const {
      double cross_o = ox * y - oy * x, cross_r = rx * y - ry * x;
      double lo = std::hypot(ox, oy) * std::hypot(x, y),
             lr = std::hypot(rx, ry) * std::hypot(x, y);
      return sign * cross_o <= STRAIGHT_SINE * lo &&
             sign * cross_r >= -STRAIGHT_SINE * lr;
    }
  };
  // Whether some line through the corner runs from wedge a into wedge b.
  auto opposite = [](const Wedge& a, const Wedge& b) {
    const double rays[4][2] = {
        {-a.ox, -a.oy}, {-a.rx, -a.ry}, {b.ox, b.oy}, {b.rx, b.ry}};
    for (const auto& d : rays) {
      if (b.Holds(d[0], d[1], 1) && a.Holds(-d[0], -d[1], 1)) return true;
    }
    return false;
  };
  links->assign(rings.size(), {});
  std::vector<int> zones, parent;
  std::vector<Wedge> wedges;
  for (size_t i = 0; i < touches.size();) {
    size_t j = i;
    while (j < touches.size() && touches[j].x == touches[i].x &&
           touches[j].y == touches[i].y)
      j++;
    zones.clear();
    wedges.clear();
    for (size_t k = i; k < j; k++) {
      const Touch& t = touches[k];
      if (zones.empty() || zones.back() != t.zone) {
        zones.push_back(t.zone);
        wedges.push_back({});
      }
      Wedge& w = wedges.back();
      if (t.out) {
        w.ox = t.dx;
        w.oy = t.dy;
        w.has_out = true;
      } else {
        w.rx = t.dx;
        w.ry = t.dy;
        w.has_in = true;
      }
    }
    if (zones.size() >= 2) {
      auto place = [&](int zone) {
        return static_cast<int>(
            std::lower_bound(zones.begin(), zones.end(), zone) - zones.begin());
      };
      parent.resize(zones.size());
      std::iota(parent.begin(), parent.end(), 0);
      for (size_t k = i; k < j; k++) {
        int to = touches[k].to;
        if (to < 0 || !std::binary_search(zones.begin(), zones.end(), to))
          continue;
        Unite(parent, place(touches[k].zone), place(to));
      }
      const double vx = touches[i].x, vy = touches[i].y;
      for (size_t a = 0; a < zones.size(); a++) {
        for (size_t b = 0; b < zones.size(); b++) {
          if (a == b || FindRoot(parent, static_cast<int>(a)) ==
                            FindRoot(parent, static_cast<int>(b)))
            continue;
          const Wedge& wa = wedges[a];
          const Wedge& wb = wedges[b];
          // A ring that does not turn at the corner cleanly is linked anyway.
          bool clean = wa.has_out && wa.has_in && wb.has_out && wb.has_in;
          if (clean && !opposite(wa, wb)) continue;
          size_t za = static_cast<size_t>(zones[a]),
                 zb = static_cast<size_t>(zones[b]);
          double mx = mid_x[zb] - mid_x[za], my = mid_y[zb] - mid_y[za];
          double len = std::sqrt(mx * mx + my * my);
          if (len == 0) continue;
          mx /= len;
          my /= len;
          // Crossed from its right to its left along (mx, my).
          (*links)[za].push_back({vx - EDGE_REACH * my, vy + EDGE_REACH * mx,
                                  vx + EDGE_REACH * my, vy - EDGE_REACH * mx,
                                  zones[b]});
        }
      }
    }
    i = j;
  }
}

// The lines that run exactly along an edge: no frame of an edge they run
// along holds them, and only they can pass through solid parts of the map
// (along a wall, past its end).  Each is followed whole, as in the sight
// rules: cut where it crosses a wall, or passes a point that walls reach
// from both sides; all sectors whose zones hold a piece of one clear
// stretch (inside, or along a see-through edge) see each other.
class EdgeLineTracer {
 public:
  EdgeLineTracer(const std::vector<std::vector<RingEdge>>& rings,
                 const std::vector<int>& zone_sector,
                 const std::vector<uint8_t>& zone_odd)
      : zone_sector_(zone_sector), zone_odd_(zone_odd) {
    for (size_t z = 0; z < rings.size(); z++) {
      zone_first_.push_back(static_cast<int>(edges_.size()));
      for (const RingEdge& e : rings[z]) {
        if (e.x1 == e.x2 && e.y1 == e.y2) continue;
        edges_.push_back({e.x1, e.y1, e.x2, e.y2, e.to, static_cast<int>(z)});
      }
    }
    zone_first_.push_back(static_cast<int>(edges_.size()));
    if (edges_.empty()) return;
    min_x_ = max_x_ = edges_[0].x1;
    min_y_ = max_y_ = edges_[0].y1;
    for (const Edge& e : edges_) {
      min_x_ = std::min({min_x_, e.x1, e.x2});
      max_x_ = std::max({max_x_, e.x1, e.x2});
      min_y_ = std::min({min_y_, e.y1, e.y2});
      max_y_ = std::max({max_y_, e.y1, e.y2});
    }
    min_x_ -= TRACE_CELL;
    min_y_ -= TRACE_CELL;
    cols_ = static_cast<int>((max_x_ - min_x_) / TRACE_CELL) + 2;
    rows_ = static_cast<int>((max_y_ - min_y_) / TRACE_CELL) + 2;
    std::vector<std::vector<int>> by_cell(static_cast<size_t>(cols_) *
                                          static_cast<size_t>(rows_));
    for (size_t i = 0; i < edges_.size(); i++) {
      const Edge& e = edges_[i];
      int c0 = Col(std::min(e.x1, e.x2)), c1 = Col(std::max(e.x1, e.x2));
      int r0 = Row(std::min(e.y1, e.y2)), r1 = Row(std::max(e.y1, e.y2));
      for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++)
          by_cell[static_cast<size_t>(r * cols_ + c)].push_back(
              static_cast<int>(i));
    }
    cell_first_.push_back(0);
    for (const auto& list : by_cell) {
      cell_edges_.insert(cell_edges_.end(), list.begin(), list.end());
      cell_first_.push_back(static_cast<int>(cell_edges_.size()));
    }
  }

  // One line of each direction and place among the edges, as an edge.
  std::vector<int> DistinctLines() const {
    struct Key {
      double angle, offset;
      int edge;
    };
    std::vector<Key> keys;
    for (size_t i = 0; i < edges_.size(); i++) {
      const Edge& e = edges_[i];
      double dx = e.x2 - e.x1, dy = e.y2 - e.y1;
      if (dx < 0 || (dx == 0 && dy < 0)) {
        dx = -dx;
        dy = -dy;
      }
      double len = std::sqrt(dx * dx + dy * dy);
      keys.push_back({std::atan2(dy, dx), (dx * e.y1 - dy * e.x1) / len,
                      static_cast<int>(i)});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.angle != b.angle) return a.angle < b.angle;
      if (a.offset != b.offset) return a.offset < b.offset;
      return a.edge < b.edge;
    });
    std::vector<int> lines;
    for (size_t i = 0; i < keys.size(); i++) {
      if (i > 0 && keys[i].angle - keys[i - 1].angle <= STRAIGHT_ANGLE &&
          std::fabs(keys[i].offset - keys[i - 1].offset) <= ON_LINE) {
        continue;
      }
      lines.push_back(keys[i].edge);
    }
    return lines;
  }

  // The sectors of each clear stretch of the line of edge `line` that
  // holds two or more, into *stretches.
  void Trace(int line, std::vector<std::vector<int>>* stretches) {
    const Edge& base = edges_[static_cast<size_t>(line)];
    double dx = base.x2 - base.x1, dy = base.y2 - base.y1;
    double len = std::sqrt(dx * dx + dy * dy);
    dx /= len;
    dy /= len;
    if (++pass_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      std::fill(cell_stamp_.begin(), cell_stamp_.end(), 0);
      pass_ = 1;
    }
    stamp_.resize(edges_.size(), 0);
    cell_stamp_.resize(cell_first_.size(), 0);
    cuts_.clear();
    touches_.clear();
    meets_.clear();
    auto side = [&](double x, double y) {
      return dx * (y - base.y1) - dy * (x - base.x1);
    };
    auto along = [&](double x, double y) {
      return dx * (x - base.x1) + dy * (y - base.y1);
    };
    VisitCells(base.x1, base.y1, dx, dy, [&](int e_index) {
      if (stamp_[static_cast<size_t>(e_index)] == pass_) return;
      stamp_[static_cast<size_t>(e_index)] = pass_;
      const Edge& e = edges_[static_cast<size_t>(e_index)];
      double s1 = side(e.x1, e.y1), s2 = side(e.x2, e.y2);
      bool on1 = std::fabs(s1) <= ON_LINE, on2 = std::fabs(s2) <= ON_LINE;
      double t1 = along(e.x1, e.y1), t2 = along(e.x2, e.y2);
      if (on1 && on2) {
        // Along a wall no thing can stand: only the zones along a
        // see-through edge hold a stretch of the line there.
        if (e.to != SIGHT_WALL)
          meets_.push_back({e.zone, std::min(t1, t2), std::max(t1, t2)});
      } else if (on1 || on2) {
        double t = on1 ? t1 : t2;
        meets_.push_back({e.zone, t, t});
        if (e.to == SIGHT_WALL)
          touches_.push_back({t, (on1 ? s2 : s1) > 0 ? 1 : -1});
      } else if ((s1 < 0) != (s2 < 0)) {
        double t = t1 + (t2 - t1) * s1 / (s1 - s2);
        meets_.push_back({e.zone, t, t});
        if (e.to == SIGHT_WALL) cuts_.push_back(t);
      }
    });
    std::sort(touches_.begin(), touches_.end(),
              [](const Touch& a, const Touch& b) {
                return a.t != b.t ? a.t < b.t : a.side < b.side;
              });
    for (size_t i = 0; i < touches_.size();) {
      size_t j = i;
      bool left = false, right = false;
      while (j < touches_.size() && touches_[j].t - touches_[i].t <= ON_LINE) {
        (touches_[j].side > 0 ? left : right) = true;
        j++;
      }
      if (left && right) cuts_.push_back(touches_[i].t);
      i = j;
    }
    std::sort(cuts_.begin(), cuts_.end());
    // Each zone's extent on the line, then the stretches it meets.
    std::sort(meets_.begin(), meets_.end(), [](const Meet& a, const Meet& b) {
      return a.zone != b.zone ? a.zone < b.zone : a.t0 < b.t0;
    });
    std::vector<std::pair<int, int>> in_stretch;  // (stretch, sector)
    for (size_t i = 0; i < meets_.size();) {
      size_t j = i;
      double lo = meets_[i].t0, hi = meets_[i].t1;
      while (j < meets_.size() && meets_[j].zone == meets_[i].zone) {
        lo = std::min(lo, meets_[j].t0);
        hi = std::max(hi, meets_[j].t1);
        j++;
      }
      const int zone = meets_[i].zone;
      int sector = zone_sector_[static_cast<size_t>(zone)];
      bool holds = zone_odd_[static_cast<size_t>(zone)]
                       ? hi - lo > ON_LINE
                       : Span(zone, base, dx, dy, &lo, &hi);
      // A zone the line only touches at a point holds no stretch of it.
      if (sector >= 0 && holds) {
        // Stretch k lies between cuts k - 1 and k; a zone ending at a cut
        // does not see past it.
        size_t first = static_cast<size_t>(
            std::upper_bound(cuts_.begin(), cuts_.end(), lo + ON_LINE) -
            cuts_.begin());
        size_t last = static_cast<size_t>(
            std::lower_bound(cuts_.begin(), cuts_.end(), hi - ON_LINE) -
            cuts_.begin());
        for (size_t k = first; k <= last; k++)
          in_stretch.push_back({static_cast<int>(k), sector});
      }
      i = j;
    }
    std::sort(in_stretch.begin(), in_stretch.end());
    in_stretch.erase(std::unique(in_stretch.begin(), in_stretch.end()),
                     in_stretch.end());
    for (size_t i = 0; i < in_stretch.size();) {
      size_t j = i;
      while (j < in_stretch.size() &&
             in_stretch[j].first == in_stretch[i].first)
        j++;
      if (j - i >= 2) {
        std::vector<int> list;
        for (size_t k = i; k < j; k++) list.push_back(in_stretch[k].second);
        stretches->push_back(std::move(list));
      }
      i = j;
    }
  }

 private:
  struct Edge {
    double x1, y1, x2, y2;
    int to, zone;
  };
  struct Touch {
    double t;
    int side;
  };
  struct Meet {
    int zone;
    double t0, t1;
  };

  // Where the line through `base` along (dx, dy) lies in the convex zone,
  // into *lo and *hi: true when that is a stretch a thing can stand on,
  // inside the zone or along one of its see-through edges.  Whether it
  // holds is judged with a rounding's slack; the ends given are exact, so
  // that a zone ending where the line crosses a wall is not taken past it.
  bool Span(int zone, const Edge& base, double dx, double dy, double* lo,
            double* hi) const {
    double a = -1e300, b = 1e300, exact_a = -1e300, exact_b = 1e300;
    const int first = zone_first_[static_cast<size_t>(zone)],
              last = zone_first_[static_cast<size_t>(zone) + 1];
    for (int k = first; k < last; k++) {
      const Edge& e = edges_[static_cast<size_t>(k)];
      double ex = e.x2 - e.x1, ey = e.y2 - e.y1;
      double len = std::sqrt(ex * ex + ey * ey);
      // Inside lies on the edge's right: cross(e, p - e1) <= 0.
      double c0 = (ex * (base.y1 - e.y1) - ey * (base.x1 - e.x1)) / len;
      double c1 = (ex * dy - ey * dx) / len;
      if (std::fabs(c1) < 1e-12) {
        if (c0 > ON_LINE) return false;
        continue;
      }
      double t = (ON_LINE - c0) / c1, exact_t = -c0 / c1;
      if (c1 > 0) {
        b = std::min(b, t);
        exact_b = std::min(exact_b, exact_t);
      } else {
        a = std::max(a, t);
        exact_a = std::max(exact_a, exact_t);
      }
    }
    if (!(b - a > ON_LINE)) return false;
    // Running along the zone's side: only see-through edges there hold it.
    double along_lo = 1e300, along_hi = -1e300;
    bool along = false;
    for (int k = first; k < last; k++) {
      const Edge& e = edges_[static_cast<size_t>(k)];
      double s1 = dx * (e.y1 - base.y1) - dy * (e.x1 - base.x1);
      double s2 = dx * (e.y2 - base.y1) - dy * (e.x2 - base.x1);
      if (std::fabs(s1) > ON_LINE || std::fabs(s2) > ON_LINE) continue;
      along = true;
      if (e.to == SIGHT_WALL) continue;
      double t1 = dx * (e.x1 - base.x1) + dy * (e.y1 - base.y1);
      double t2 = dx * (e.x2 - base.x1) + dy * (e.y2 - base.y1);
      along_lo = std::min({along_lo, t1, t2});
      along_hi = std::max({along_hi, t1, t2});
    }
    if (along) {
      if (!(along_hi - along_lo > ON_LINE)) return false;
      a = std::max(a, along_lo);
      b = std::min(b, along_hi);
      if (!(b - a > ON_LINE)) return false;
      exact_a = std::max(exact_a, along_lo);
      exact_b = std::min(exact_b, along_hi);
    }
    *lo = exact_a;
    *hi = exact_b;
    return true;
  }

  int Col(double x) const {
    return std::clamp(static_cast<int>((x - min_x_) / TRACE_CELL), 0,
                      cols_ - 1);
  }
  int Row(double y) const {
    return std::clamp(static_cast<int>((y - min_y_) / TRACE_CELL), 0,
                      rows_ - 1);
  }

  // Every edge listed in a cell that the line through (x, y) along
  // (dx, dy) passes, or comes within a rounding of.
  template <class Visit>
  void VisitCells(double x, double y, double dx, double dy, Visit visit) {
    const double width = cols_ * TRACE_CELL, height = rows_ * TRACE_CELL;
    // The line in cell units, from where it enters the grid to where it
    // leaves it; cells within a rounding of it on either side count too.
    double lo = -1e300, hi = 1e300;
    auto clip = [&](double p, double d, double low, double high) {
      if (d == 0) {
        if (p < low || p > high) hi = lo - 1;
        return;
      }
      double a = (low - p) / d, b = (high - p) / d;
      if (a > b) std::swap(a, b);
      lo = std::max(lo, a);
      hi = std::min(hi, b);
    };
    clip(x, dx, min_x_, min_x_ + width);
    clip(y, dy, min_y_, min_y_ + height);
    if (!(hi >= lo)) return;
    const double step = TRACE_CELL / 4;
    for (double t = lo;; t = std::min(t + step, hi)) {
      double px = x + t * dx, py = y + t * dy;
      for (int r = std::max(Row(py) - 1, 0);
           r <= std::min(Row(py) + 1, rows_ - 1); r++) {
        for (int c = std::max(Col(px) - 1, 0);
             c <= std::min(Col(px) + 1, cols_ - 1); c++) {
          size_t k = static_cast<size_t>(r * cols_ + c);
          if (cell_stamp_[k] == pass_) continue;
          cell_stamp_[k] = pass_;
          for (int i = cell_first_[k]; i < cell_first_[k + 1]; i++)
            visit(cell_edges_[static_cast<size_t>(i)]);
        }
      }
      if (t >= hi) break;
    }
  }

  const std::vector<int>& zone_sector_;
  const std::vector<uint8_t>& zone_odd_;
  std::vector<int> zone_first_;
  std::vector<Edge> edges_;
  double min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
  int cols_ = 1, rows_ = 1;
  std::vector<int> cell_first_, cell_edges_;
  std::vector<uint32_t> stamp_, cell_stamp_;
  uint32_t pass_ = 0;
  std::vector<double> cuts_;
  std::vector<Touch> touches_;
  std::vector<Meet> meets_;
};

// Every cell the tree may put a point of the segment (x1, y1)-(x2, y2) in.
// A point on a partition line goes to either side, since engines split
// that case differently.
void CellsOnSegment(const SightMap& map,
                    const std::unordered_map<const Subsec*, int>& cell_of_sub,
                    double x1, double y1, double x2, double y2,
                    std::vector<int>* out) {
  if (!map.root) {
    if (map.cells.size() == 1) out->push_back(0);
    return;
  }
  std::vector<const NodeChild*> stack;
  auto push = [&](const Node* node) {
    const double ndx = node->dx, ndy = node->dy;
    const double c1 = ndx * (y1 - node->y) - ndy * (x1 - node->x);
    const double c2 = ndx * (y2 - node->y) - ndy * (x2 - node->x);
    const double slack = ON_LINE * (std::fabs(ndx) + std::fabs(ndy));
    if (c1 < slack || c2 < slack) stack.push_back(&node->r);
    if (c1 > -slack || c2 > -slack) stack.push_back(&node->l);
  };
  push(map.root);
  while (!stack.empty()) {
    const NodeChild* child = stack.back();
    stack.pop_back();
    if (child->node) {
      push(child->node);
      continue;
    }
    auto it = cell_of_sub.find(child->subsec);
    if (it != cell_of_sub.end()) out->push_back(it->second);
  }
}

void PrepareSight(const LevelContext& lev, const SightMap& map, SightData* d,
                  int* odd_cells) {
  const size_t num_cells = map.cells.size();
  const int n = lev.num_sectors;
  d->num_sectors = n;
  std::vector<int> cell_sector = CellSectors(lev, map);
  std::vector<uint8_t> odd(num_cells, 0);
  *odd_cells = 0;
  for (size_t i = 0; i < num_cells; i++) {
    if (!IsConvexCell(map, map.cells[i])) {
      odd[i] = 1;
      (*odd_cells)++;
    }
  }

  // Zones: convex unions of cells of one sector.  Every line through a
  // zone stays in that sector, so nothing is gained by following it cell
  // by cell there.
  std::vector<std::vector<RingEdge>> cell_rings(num_cells);
  std::vector<int> cell_key(num_cells);
  for (size_t i = 0; i < num_cells; i++) {
    const SightCell& c = map.cells[i];
    for (int e = c.first_edge; e < c.first_edge + c.num_edges; e++) {
      const SightEdge& edge = map.edges[static_cast<size_t>(e)];
      cell_rings[i].push_back(
          {edge.x1, edge.y1, edge.x2, edge.y2, edge.to, static_cast<int>(i)});
    }
    cell_key[i] = odd[i] ? -1 : cell_sector[i];
  }
  std::vector<int> zone_of;
  std::vector<std::vector<RingEdge>> rings;
  JoinConvex(cell_rings, cell_key, &zone_of, &rings);

  // A point on an edge with nothing behind it may fall, by the tree, into
  // the subsector of another sector, whose region reaches over the edge.
  std::unordered_map<const Subsec*, int> cell_of_sub;
  for (size_t i = 0; i < num_cells; i++)
    cell_of_sub[map.cells[i].sub] = static_cast<int>(i);
  d->stand_ins.clear();
  std::vector<int> on_edge;
  for (size_t i = 0; i < num_cells; i++) {
    if (odd[i] || cell_sector[i] < 0) continue;
    const SightCell& c = map.cells[i];
    for (int k = c.first_edge; k < c.first_edge + c.num_edges; k++) {
      const SightEdge& e = map.edges[static_cast<size_t>(k)];
      if (e.to != SIGHT_VOID && !(e.to >= 0 && odd[static_cast<size_t>(e.to)]))
        continue;
      on_edge.clear();
      CellsOnSegment(map, cell_of_sub, e.x1, e.y1, e.x2, e.y2, &on_edge);
      for (int other : on_edge) {
        int s = cell_sector[static_cast<size_t>(other)];
        if (s >= 0 && s != cell_sector[i])
          d->stand_ins.push_back({s, cell_sector[i]});
      }
    }
  }
  std::sort(d->stand_ins.begin(), d->stand_ins.end());
  d->stand_ins.erase(std::unique(d->stand_ins.begin(), d->stand_ins.end()),
                     d->stand_ins.end());
  std::vector<std::vector<ZoneEdge>> links;
  AddCornerLinks(rings, zone_of, &links);

  const size_t num_zones = rings.size();
  d->num_zones = static_cast<int>(num_zones);
  d->zone_sector.assign(num_zones, -1);
  d->zone_odd.assign(num_zones, 0);
  for (size_t i = 0; i < num_cells; i++) {
    size_t z = static_cast<size_t>(zone_of[i]);
    d->zone_sector[z] = cell_sector[i];
    if (odd[i]) d->zone_odd[z] = 1;
  }
  d->zone_first.assign(num_zones + 1, 0);
  d->link_first.assign(num_zones, 0);
  d->edges.clear();
  d->edge_cell.clear();
  d->cell_zone = zone_of;
  for (size_t z = 0; z < num_zones; z++) {
    d->zone_first[z] = static_cast<int>(d->edges.size());
    for (const RingEdge& e : rings[z]) {
      int to = e.to >= 0 ? zone_of[static_cast<size_t>(e.to)] : e.to;
      // A zone that is not convex is taken as outside the map.
      if (to >= 0 && d->zone_odd[static_cast<size_t>(to)]) to = SIGHT_VOID;
      double dx = e.x2 - e.x1, dy = e.y2 - e.y1;
      double len = std::sqrt(dx * dx + dy * dy);
      if (to == SIGHT_WALL) {
        d->edges.push_back({e.x1, e.y1, e.x2, e.y2, to});
        d->edge_cell.push_back(e.cell);
      } else if (len > 0) {
        double ux = EDGE_REACH * dx / len, uy = EDGE_REACH * dy / len;
        d->edges.push_back({e.x1 - ux, e.y1 - uy, e.x2 + ux, e.y2 + uy, to});
        d->edge_cell.push_back(e.cell);
      }
    }
    d->link_first[z] = static_cast<int>(d->edges.size());
    d->edges.insert(d->edges.end(), links[z].begin(), links[z].end());
    d->edge_cell.resize(d->edges.size(), -1);
  }
  d->zone_first[num_zones] = static_cast<int>(d->edges.size());
  d->edge_zone.assign(d->edges.size(), -1);
  d->void_edges.clear();
  d->odd_sectors.clear();
  for (size_t z = 0; z < num_zones; z++) {
    if (d->zone_odd[z] && d->zone_sector[z] >= 0)
      d->odd_sectors.push_back(d->zone_sector[z]);
    for (int e = d->zone_first[z]; e < d->zone_first[z + 1]; e++) {
      d->edge_zone[static_cast<size_t>(e)] = static_cast<int>(z);
      if (!d->zone_odd[z] && d->edges[static_cast<size_t>(e)].to == SIGHT_VOID)
        d->void_edges.push_back(e);
    }
  }
  std::sort(d->odd_sectors.begin(), d->odd_sectors.end());
  d->odd_sectors.erase(
      std::unique(d->odd_sectors.begin(), d->odd_sectors.end()),
      d->odd_sectors.end());

  d->sector_zones.assign(static_cast<size_t>(n), {});
  for (size_t z = 0; z < num_zones; z++) {
    int s = d->zone_sector[z];
    if (s >= 0)
      d->sector_zones[static_cast<size_t>(s)].push_back(static_cast<int>(z));
  }

  // Groups: zones joined through see-through edges and corner links, with
  // everything outside the map as one more zone; then sectors sharing a
  // group.
  const int outside = static_cast<int>(num_zones);
  std::vector<int> parent(num_zones + 1);
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t z = 0; z < num_zones; z++) {
    if (d->zone_odd[z]) Unite(parent, static_cast<int>(z), outside);
    for (int e = d->zone_first[z]; e < d->zone_first[z + 1]; e++) {
      int to = d->edges[static_cast<size_t>(e)].to;
      if (to >= 0) Unite(parent, static_cast<int>(z), to);
      if (to == SIGHT_VOID) Unite(parent, static_cast<int>(z), outside);
    }
  }
  auto sector_groups = [&](std::vector<int>& zone_parent,
                           std::vector<int>* group) {
    std::vector<int> sector_parent(static_cast<size_t>(n));
    std::iota(sector_parent.begin(), sector_parent.end(), 0);
    for (auto [a, b] : d->stand_ins) Unite(sector_parent, a, b);
    for (int i = 0; i < lev.num_linedefs; i++) {
      const Linedef* line = lev.linedefs[i];
      if (!line->right_side || !line->left_side) continue;
      const Sector* a = line->right_side->sector;
      const Sector* b = line->left_side->sector;
      if (a && b && a->index >= 0 && b->index >= 0 && a->index < n &&
          b->index < n) {
        Unite(sector_parent, a->index, b->index);
      }
    }
    std::vector<int> first_sector(num_zones + 1, -1);
    for (size_t z = 0; z < num_zones; z++) {
      int s = d->zone_sector[z];
      if (s < 0) continue;
      int& first = first_sector[static_cast<size_t>(
          FindRoot(zone_parent, static_cast<int>(z)))];
      if (first < 0) {
        first = s;
      } else {
        Unite(sector_parent, first, s);
      }
    }
    group->resize(static_cast<size_t>(n));
    for (int s = 0; s < n; s++)
      (*group)[static_cast<size_t>(s)] = FindRoot(sector_parent, s);
  };
  sector_groups(parent, &d->group);
  d->group_size.assign(static_cast<size_t>(n), 0);
  for (int s = 0; s < n; s++)
    d->group_size[static_cast<size_t>(d->group[static_cast<size_t>(s)])]++;

  std::vector<std::vector<RingEdge>> zone_rings(num_zones);
  std::vector<int> zone_key(num_zones);
  for (size_t z = 0; z < num_zones; z++) {
    for (RingEdge e : rings[z]) {
      if (e.to >= 0) e.to = zone_of[static_cast<size_t>(e.to)];
      zone_rings[z].push_back(e);
    }
    zone_key[z] = d->zone_odd[z] ? -1 : 0;
  }
  // Joined again and again: rows of rooms join into a floor only once each
  // row is whole.
  std::vector<int> area_of(num_zones);
  std::iota(area_of.begin(), area_of.end(), 0);
  std::vector<std::vector<RingEdge>> area_rings = zone_rings;
  std::vector<int> area_key = zone_key;
  for (int pass = 0; pass < AREA_PASSES; pass++) {
    std::vector<int> joined;
    std::vector<std::vector<RingEdge>> next;
    JoinConvex(area_rings, area_key, &joined, &next);
    if (next.size() == area_rings.size()) break;
    for (int& a : area_of) a = joined[static_cast<size_t>(a)];
    std::vector<int> next_key(next.size(), 0);
    for (size_t k = 0; k < joined.size(); k++) {
      if (area_key[k] < 0) next_key[static_cast<size_t>(joined[k])] = -1;
    }
    for (auto& ring : next) {
      for (RingEdge& e : ring) {
        if (e.to >= 0) e.to = joined[static_cast<size_t>(e.to)];
      }
    }
    area_rings.swap(next);
    area_key.swap(next_key);
  }
  std::vector<std::vector<int>> members(area_rings.size());
  for (size_t z = 0; z < num_zones; z++) {
    if (d->zone_sector[z] >= 0)
      members[static_cast<size_t>(area_of[z])].push_back(d->zone_sector[z]);
  }
  d->areas.clear();
  for (auto& list : members) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.size() >= 2) d->areas.push_back(std::move(list));
  }

  // The clear stretches of the lines along edges, each line on its own.
  std::vector<std::vector<RingEdge>> plain(num_zones);
  for (size_t z = 0; z < num_zones; z++) {
    for (RingEdge e : rings[z]) {
      if (e.to >= 0) e.to = zone_of[static_cast<size_t>(e.to)];
      plain[z].push_back(e);
    }
  }
  EdgeLineTracer shared(plain, d->zone_sector, d->zone_odd);
  std::vector<int> lines = shared.DistinctLines();
  std::vector<std::vector<std::vector<int>>> found(lines.size());
  const int chunks = std::max(1, std::min(static_cast<int>(lines.size()), 64));
  auto trace = [&](int k) {
    EdgeLineTracer tracer = shared;
    size_t lo =
        lines.size() * static_cast<size_t>(k) / static_cast<size_t>(chunks);
    size_t hi =
        lines.size() * static_cast<size_t>(k + 1) / static_cast<size_t>(chunks);
    for (size_t i = lo; i < hi; i++) tracer.Trace(lines[i], &found[i]);
  };
  if (lev.pool) {
    lev.pool->ParallelFor(chunks, trace);
  } else {
    for (int k = 0; k < chunks; k++) trace(k);
  }
  for (auto& stretches : found) {
    for (auto& list : stretches) d->areas.push_back(std::move(list));
  }

  d->sector_areas.assign(static_cast<size_t>(n), {});
  for (size_t k = 0; k < d->areas.size(); k++) {
    for (int s : d->areas[k])
      d->sector_areas[static_cast<size_t>(s)].push_back(static_cast<int>(k));
  }
}

// Search states for the loop's workers, each used by one sector at a time.
class SearchPool {
 public:
  explicit SearchPool(const SightData& data) : data_(data) {}

  std::unique_ptr<SightSearch> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_.empty()) return std::make_unique<SightSearch>(data_);
    auto s = std::move(free_.back());
    free_.pop_back();
    return s;
  }

  void Give(std::unique_ptr<SightSearch> s) {
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back(std::move(s));
  }

  // Once every search is given back.
  int64_t steps() {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t total = 0;
    for (const auto& s : free_) total += s->steps();
    return total;
  }

 private:
  const SightData& data_;
  std::mutex lock_;
  std::vector<std::unique_ptr<SightSearch>> free_;
};

// The classic engine's sight check walks the tree from the looker to the
// target and, at each partition, goes through the half the looker stands
// on, then through the other half when the target lies there.  For a
// horizontal partition at y = c its side test compares the looker's x, not
// its y, with c, and takes a match for a point on the partition, which it
// sends to the front half.  So a looker whose x is c, behind such a
// partition, looking at a target in front of it, is checked against the
// front half alone: every wall of the subsectors behind the partition is
// skipped.  BlindNodeSight finds what such lookers see.
class BlindNodeSight {
 public:
  BlindNodeSight(const SightMap& map, const SightData& data)
      : map_(map), d_(data) {
    std::unordered_map<const Subsec*, int> cell_of_sub;
    for (size_t i = 0; i < map.cells.size(); i++)
      cell_of_sub[map.cells[i].sub] = static_cast<int>(i);
    // The cells in the tree's order, so that the subsectors under a node
    // make one run of them.
    struct Step {
      const Node* node;
      int phase;
      int begin;
    };
    std::vector<Step> stack;
    auto enter = [&](const NodeChild& child) {
      if (child.node) {
        stack.push_back({child.node, 0, 0});
      } else if (child.subsec) {
        auto it = cell_of_sub.find(child.subsec);
        if (it != cell_of_sub.end()) order_.push_back(it->second);
      }
    };
    if (map.root) stack.push_back({map.root, 0, 0});
    while (!stack.empty()) {
      Step& top = stack.back();
      const Node* node = top.node;
      if (top.phase == 0) {
        top.phase = 1;
        enter(node->r);
      } else if (top.phase == 1) {
        top.phase = 2;
        top.begin = static_cast<int>(order_.size());
        enter(node->l);
      } else {
        if (node->dy == 0 && node->dx != 0) {
          backs_.push_back({node->y, node->dx > 0, top.begin,
                            static_cast<int>(order_.size())});
        }
        stack.pop_back();
      }
    }
    std::sort(backs_.begin(), backs_.end(), [](const Back& a, const Back& b) {
      if (a.c != b.c) return a.c < b.c;
      if (a.east != b.east) return a.east < b.east;
      return a.begin < b.begin;
    });
    for (size_t i = 0; i < backs_.size(); i++) {
      if (i == 0 || backs_[i].c != backs_[i - 1].c ||
          backs_[i].east != backs_[i - 1].east)
        class_first_.push_back(static_cast<int>(i));
    }
    class_first_.push_back(static_cast<int>(backs_.size()));

    const size_t num_cells = map.cells.size();
    cell_walls_.assign(num_cells, {});
    for (size_t z = 0; z < static_cast<size_t>(d_.num_zones); z++) {
      if (d_.zone_odd[z]) continue;
      for (int e = d_.zone_first[z]; e < d_.link_first[z]; e++) {
        int cell = d_.edge_cell[static_cast<size_t>(e)];
        if (cell >= 0 && d_.edges[static_cast<size_t>(e)].to == SIGHT_WALL)
          cell_walls_[static_cast<size_t>(cell)].push_back(e);
      }
    }
    cell_y0_.assign(num_cells, 0);
    cell_y1_.assign(num_cells, 0);
    for (size_t i = 0; i < num_cells; i++) {
      const SightCell& cell = map.cells[i];
      double lo = 1e300, hi = -1e300;
      for (int e = cell.first_edge; e < cell.first_edge + cell.num_edges; e++) {
        const SightEdge& edge = map.edges[static_cast<size_t>(e)];
        lo = std::min({lo, edge.y1, edge.y2});
        hi = std::max({hi, edge.y1, edge.y2});
      }
      cell_y0_[i] = lo;
      cell_y1_[i] = hi;
    }
    zone_cells_.assign(static_cast<size_t>(d_.num_zones), {});
    for (size_t i = 0; i < num_cells; i++)
      zone_cells_[static_cast<size_t>(d_.cell_zone[i])].push_back(
          static_cast<int>(i));
    zone_box_.assign(static_cast<size_t>(d_.num_zones),
                     {1e300, 1e300, -1e300, -1e300});
    for (size_t z = 0; z < static_cast<size_t>(d_.num_zones); z++) {
      Box& box = zone_box_[z];
      for (int e = d_.zone_first[z]; e < d_.link_first[z]; e++) {
        const ZoneEdge& edge = d_.edges[static_cast<size_t>(e)];
        box.x0 = std::min({box.x0, edge.x1, edge.x2});
        box.y0 = std::min({box.y0, edge.y1, edge.y2});
        box.x1 = std::max({box.x1, edge.x1, edge.x2});
        box.y1 = std::max({box.y1, edge.y1, edge.y2});
      }
    }
  }

  int classes() const { return static_cast<int>(class_first_.size()) - 1; }

  // For the partitions of class k: the pairs (looker, target) it lets see
  // that are not in `known` (each list in order) into *pairs, and the
  // lookers given up when the class's `budget` of steps ran out into
  // *given_up.  Lookers in `sees_group` see all they can already.
  void Class(int k, SightSearch* search,
             const std::vector<std::vector<int>>& known,
             const std::vector<uint8_t>& sees_group, int64_t budget,
             std::vector<std::pair<int, int>>* pairs,
             std::vector<int>* given_up) const;

 private:
  struct Back {
    int c;
    bool east;       // dx > 0: the back half is y > c, else y <= c
    int begin, end;  // its subsectors, in order_
  };
  struct Box {
    double x0, y0, x1, y1;
  };

  const SightMap& map_;
  const SightData& d_;
  std::vector<int> order_;
  std::vector<Back> backs_;
  std::vector<int> class_first_;
  std::vector<std::vector<int>> cell_walls_;
  std::vector<std::vector<int>> zone_cells_;
  std::vector<double> cell_y0_, cell_y1_;
  std::vector<Box> zone_box_;
};

void BlindNodeSight::Class(int k, SightSearch* search,
                           const std::vector<std::vector<int>>& known,
                           const std::vector<uint8_t>& sees_group,
                           int64_t budget,
                           std::vector<std::pair<int, int>>* pairs,
                           std::vector<int>* given_up) const {
  const Back& head =
      backs_[static_cast<size_t>(class_first_[static_cast<size_t>(k)])];
  const double c = head.c;
  const bool east = head.east;
  // Behind: y > c (east) or y <= c; in front: the rest.
  auto behind = [&](double y0, double y1) {
    return east ? y1 > c - ON_LINE : y0 <= c + ON_LINE;
  };
  auto in_front = [&](double y0, double y1) {
    return east ? y0 <= c + ON_LINE : y1 > c - ON_LINE;
  };

  const size_t num_cells = map_.cells.size();
  std::vector<uint8_t> skipped(num_cells, 0);
  std::vector<uint8_t> opened(d_.edges.size(), 0);
  std::vector<int> opened_list;
  for (int b = class_first_[static_cast<size_t>(k)];
       b < class_first_[static_cast<size_t>(k) + 1]; b++) {
    const Back& back = backs_[static_cast<size_t>(b)];
    for (int i = back.begin; i < back.end; i++) {
      size_t cell = static_cast<size_t>(order_[static_cast<size_t>(i)]);
      if (skipped[cell]) continue;
      skipped[cell] = 1;
      for (int e : cell_walls_[cell]) {
        opened[static_cast<size_t>(e)] = 1;
        opened_list.push_back(e);
      }
    }
  }
  if (opened_list.empty()) return;
  // Only lines that cross an opened wall see more than they would anyway.
  Box walls{1e300, 1e300, -1e300, -1e300};
  for (int e : opened_list) {
    const ZoneEdge& edge = d_.edges[static_cast<size_t>(e)];
    walls.x0 = std::min({walls.x0, edge.x1, edge.x2});
    walls.y0 = std::min({walls.y0, edge.y1, edge.y2});
    walls.x1 = std::max({walls.x1, edge.x1, edge.x2});
    walls.y1 = std::max({walls.y1, edge.y1, edge.y2});
  }
  walls.x0 -= EDGE_REACH;
  walls.y0 -= EDGE_REACH;
  walls.x1 += EDGE_REACH;
  walls.y1 += EDGE_REACH;

  // The stretches of x = c behind the partitions, by sector.
  struct Piece {
    int sector, zone;
    double y0, y1;
  };
  std::vector<Piece> pieces;
  for (size_t z = 0; z < static_cast<size_t>(d_.num_zones); z++) {
    const Box& box = zone_box_[z];
    const int sector = d_.zone_sector[z];
    if (sector < 0 || box.x0 > c || box.x1 < c) continue;
    if (d_.zone_odd[z]) {
      if (behind(box.y0, box.y1)) given_up->push_back(sector);
      continue;
    }
    double y0 = 1e300, y1 = -1e300;
    for (int e = d_.zone_first[z]; e < d_.link_first[z]; e++) {
      const ZoneEdge& edge = d_.edges[static_cast<size_t>(e)];
      if (std::min(edge.x1, edge.x2) > c || std::max(edge.x1, edge.x2) < c)
        continue;
      if (edge.x1 == edge.x2) {
        y0 = std::min({y0, edge.y1, edge.y2});
        y1 = std::max({y1, edge.y1, edge.y2});
        continue;
      }
      double y =
          edge.y1 + (edge.y2 - edge.y1) * (c - edge.x1) / (edge.x2 - edge.x1);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
    if (y0 > y1 || !behind(y0, y1)) continue;
    if (east) {
      y0 = std::max(y0, c);
    } else {
      y1 = std::min(y1, c);
    }
    pieces.push_back({sector, static_cast<int>(z), y0, y1});
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.sector != b.sector ? a.sector < b.sector : a.zone < b.zone;
  });

  std::vector<SightSearch::Seed> seeds;
  std::vector<int> zones;
  std::vector<uint8_t> target(static_cast<size_t>(d_.num_sectors), 0);
  std::vector<int> targets;
  for (size_t i = 0; i < pieces.size();) {
    size_t j = i;
    double lo = pieces[i].y0, hi = pieces[i].y1;
    while (j < pieces.size() && pieces[j].sector == pieces[i].sector) {
      lo = std::min(lo, pieces[j].y0);
      hi = std::max(hi, pieces[j].y1);
      j++;
    }
    const int looker = pieces[i].sector;
    const std::vector<int>& seen = known[static_cast<size_t>(looker)];
    if (sees_group[static_cast<size_t>(looker)]) {
      i = j;
      continue;
    }
    if (budget <= 0) {
      given_up->push_back(looker);
      i = j;
      continue;
    }
    if (hi - lo < 1) {
      double mid = (lo + hi) / 2;
      lo = mid - 0.5;
      hi = mid + 0.5;
    }
    targets.clear();
    bool within = true;
    // Lines running west, then east.
    for (int way = 0; way < 2 && within; way++) {
      LineFrame frame;
      if (way == 0) {
        frame.Set(c, lo, c, hi);
      } else {
        frame.Set(c, hi, c, lo);
      }
      // Only the lines heading for the front half.
      const double sign = east ? -1.0 : 1.0;
      Dual all[4], toward[6];
      double f[6];
      int n0 = InitialLines(all);
      n0 = ClipLines(all, n0, sign * frame.len * frame.ny, -sign * frame.dy,
                     sign * frame.dy, f, toward);
      if (n0 == 0) continue;
      seeds.clear();
      const double slack = ON_LINE / frame.len;
      const bool west = way == 0;
      // Lines that move away from the box of the opened walls on x gain
      // nothing.
      if (west ? c < walls.x0 : c > walls.x1) continue;
      const bool beside = west ? c > walls.x1 : c < walls.x0;
      for (size_t p = i; p < j; p++) {
        // A line meets the box only by crossing one of its sides or
        // diagonals, which depends on where it starts: below the box,
        // level with it or above it.
        const double py0 = pieces[p].y0, py1 = pieces[p].y1;
        for (int part = 0; part < 3; part++) {
          const double y0 = part == 0   ? py0
                            : part == 1 ? std::max(py0, walls.y0)
                                        : std::max(py0, walls.y1);
          const double y1 = part == 0   ? std::min(py1, walls.y0)
                            : part == 1 ? std::min(py1, walls.y1)
                                        : py1;
          if (y0 > y1) continue;
          const bool below = part == 0, above = part == 2;
          if ((above && !east) || (below && east)) continue;  // heading away
          double u0 = west ? (y0 - lo) / frame.len : (hi - y1) / frame.len;
          double u1 = west ? (y1 - lo) / frame.len : (hi - y0) / frame.len;
          SightSearch::Seed seed{pieces[p].zone, u0 - slack, u1 + slack};
          // The gate's first point lies on the left of the lines that
          // cross it, the second on their right.
          double g[4] = {0, 0, 0, 0};
          const double x0 = walls.x0, y0b = walls.y0, x1 = walls.x1,
                       y1b = walls.y1;
          auto gate = [&](double ax, double ay, double bx, double by) {
            seed.gated = true;
            g[0] = ax;
            g[1] = ay;
            g[2] = bx;
            g[3] = by;
          };
          if (!beside) {
            if (above) gate(x1, y1b, x0, y1b);  // the top, heading down
            if (below) gate(x0, y0b, x1, y0b);  // the bottom, heading up
          } else if (west) {
            if (above) gate(x1, y0b, x0, y1b);  // heading down and west
            if (below) gate(x0, y0b, x1, y1b);  // heading up and west
            if (!above && !below) gate(x1, y0b, x1, y1b);  // the east side
          } else {
            if (above) gate(x1, y1b, x0, y0b);  // heading down and east
            if (below) gate(x0, y1b, x1, y0b);  // heading up and east
            if (!above && !below) gate(x0, y1b, x0, y0b);  // the west side
          }
          seed.gx1 = g[0];
          seed.gy1 = g[1];
          seed.gx2 = g[2];
          seed.gy2 = g[3];
          seeds.push_back(seed);
        }
      }
      if (seeds.empty()) continue;
      bool out = false;
      const int64_t before = search->steps();
      within = search->FromSeeds(frame, toward, n0, seeds, opened, opened_list,
                                 std::min(BLIND_STEPS, budget), &zones, &out);
      budget -= search->steps() - before;
      if (!within) break;
      for (int z : zones) {
        const int sector = d_.zone_sector[static_cast<size_t>(z)];
        if (sector < 0 || sector == looker ||
            target[static_cast<size_t>(sector)] ||
            std::binary_search(seen.begin(), seen.end(), sector))
          continue;
        // A thing in a subsector behind one of the partitions is behind
        // it for the engine too.
        bool front = false;
        for (int cell : zone_cells_[static_cast<size_t>(z)]) {
          if (!skipped[static_cast<size_t>(cell)] &&
              in_front(cell_y0_[static_cast<size_t>(cell)],
                       cell_y1_[static_cast<size_t>(cell)])) {
            front = true;
            break;
          }
        }
        if (!front) continue;
        target[static_cast<size_t>(sector)] = 1;
        targets.push_back(sector);
      }
      if (out) {
        for (int s : d_.odd_sectors) {
          if (s == looker || target[static_cast<size_t>(s)] ||
              std::binary_search(seen.begin(), seen.end(), s))
            continue;
          target[static_cast<size_t>(s)] = 1;
          targets.push_back(s);
        }
      }
    }
    for (int t : targets) target[static_cast<size_t>(t)] = 0;
    if (!within) {
      given_up->push_back(looker);
    } else {
      for (int t : targets) pairs->push_back({looker, t});
    }
    i = j;
  }
}

}  // namespace

void CaptureSightMap(const LevelContext& lev, const Node* root, SightMap* map) {
  map->cells.clear();
  map->edges.clear();
  map->root = root;
  std::vector<int> cell_of(
      static_cast<size_t>(std::max(lev.num_complete_seg, 0)), -1);
  auto numbered = [&](const Seg* seg) {
    return seg && seg->index >= 0 && seg->index < lev.num_complete_seg;
  };
  for (int i = 0; i < lev.num_subsecs; i++) {
    for (const Seg* seg = lev.subsecs[i]->seg_list; seg; seg = seg->next) {
      if (numbered(seg)) cell_of[static_cast<size_t>(seg->index)] = i;
    }
  }

  std::vector<const Seg*> ring;
  for (int i = 0; i < lev.num_subsecs; i++) {
    Subsec* sub = lev.subsecs[i];
    ring.clear();
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next)
      ring.push_back(seg);
    int first = static_cast<int>(map->edges.size());
    for (size_t k = 0; k < ring.size(); k++) {
      const Seg* seg = ring[k];
      const Seg* next = ring[(k + 1) % ring.size()];
      SightEdge edge{seg->start->x, seg->start->y, seg->end->x,
                     seg->end->y,   SIGHT_WALL,    EDGE_MINISEG};
      const Seg* partner = seg->partner;
      int behind =
          numbered(partner) ? cell_of[static_cast<size_t>(partner->index)] : -1;
      if (seg->linedef) {
        edge.kind = seg->linedef->is_two_sided && behind >= 0 ? EDGE_TWO_SIDED
                                                              : EDGE_LINEDEF;
        if (behind >= 0) {
          edge.to = behind;
        } else if (seg->linedef->flags & LINEFLAG_TWO_SIDED) {
          edge.to = SIGHT_VOID;
        }
      } else {
        edge.to = behind >= 0 ? behind : SIGHT_VOID;
      }
      map->edges.push_back(edge);
      if (seg->end->x != next->start->x || seg->end->y != next->start->y) {
        map->edges.push_back({seg->end->x, seg->end->y, next->start->x,
                              next->start->y, SIGHT_VOID, EDGE_MINISEG});
      }
    }
    int count = static_cast<int>(map->edges.size()) - first;
    // The cells lie on the right of their edges; turn a ring that runs the
    // other way.
    double area2 = 0;
    for (int k = first; k < first + count; k++) {
      const SightEdge& e = map->edges[static_cast<size_t>(k)];
      area2 += e.x1 * e.y2 - e.x2 * e.y1;
    }
    if (area2 > 0) {
      std::reverse(map->edges.begin() + first, map->edges.end());
      for (int k = first; k < first + count; k++) {
        SightEdge& e = map->edges[static_cast<size_t>(k)];
        std::swap(e.x1, e.x2);
        std::swap(e.y1, e.y2);
      }
    }
    map->cells.push_back({sub, first, count});
  }
}

std::vector<int> CellSectors(const LevelContext& lev, const SightMap& map) {
  std::vector<int> sectors(map.cells.size(), -1);
  for (size_t i = 0; i < map.cells.size(); i++) {
    const Seg* first = map.cells[i].sub->seg_list;
    const Sector* sec = first ? first->sector : nullptr;
    if (sec && sec->index >= 0 && sec->index < lev.num_sectors &&
        lev.sectors[sec->index] == sec) {
      sectors[i] = sec->index;
    }
  }
  return sectors;
}

void ComputeSectorSight(LevelContext& lev, const SightMap& map,
                        SectorSight* sight) {
  SightData data;
  PrepareSight(lev, map, &data, &sight->odd_cells);
  sight->zones = data.num_zones;
  const int n = lev.num_sectors;
  sight->group = data.group;
  sight->sees_group.assign(static_cast<size_t>(n), 0);
  sight->visible.assign(static_cast<size_t>(n), {});
  sight->areas = data.areas;
  sight->given_up = 0;

  SearchPool searches(data);

  // Zones that are not convex are taken as outside the map: their sectors
  // see what the lines coming in from there meet.
  std::vector<int> from_void;
  bool void_whole = false;
  if (!data.odd_sectors.empty()) {
    auto search = searches.Take();
    void_whole = !search->FromVoid(LEVEL_STEPS / 10, &from_void);
    searches.Give(std::move(search));
  }

  std::vector<std::vector<int>> seen(static_cast<size_t>(n));
  std::vector<uint8_t> sees_void(static_cast<size_t>(n), 0);
  std::vector<int64_t> used(static_cast<size_t>(n), 0);
  auto one = [&](int s, int64_t budget) {
    auto search = searches.Take();
    bool out = false;
    int64_t before = search->steps();
    bool within =
        search->FromSector(s, budget, &seen[static_cast<size_t>(s)], &out);
    used[static_cast<size_t>(s)] = search->steps() - before;
    sees_void[static_cast<size_t>(s)] = out ? 1 : 0;
    sight->sees_group[static_cast<size_t>(s)] = within ? 0 : 1;
    if (!within) std::vector<int>().swap(seen[static_cast<size_t>(s)]);
    searches.Give(std::move(search));
  };
  // Batches of the sectors in `order`, each moving bar 1 on by one step.
  int bar = 0;
  auto run = [&](const std::vector<int>& order, int64_t budget, int batches) {
    const int count = static_cast<int>(order.size());
    for (int b = 0; b < batches; b++) {
      int lo = static_cast<int>(static_cast<int64_t>(count) * b / batches);
      int hi =
          static_cast<int>(static_cast<int64_t>(count) * (b + 1) / batches);
      if (lev.pool) {
        lev.pool->ParallelFor(hi - lo, [&](int i) {
          one(order[static_cast<size_t>(lo + i)], budget);
        });
      } else {
        for (int i = lo; i < hi; i++)
          one(order[static_cast<size_t>(i)], budget);
      }
      Ticker(lev.host);
      DisplaySetBar(lev.host, 1, ++bar);
    }
  };

  // First every sector with an even share of the level's budget, then the
  // sectors that ran out with what is left.
  const int batches = std::max(1, std::min(SIGHT_BATCHES, n));
  DisplaySetBarLimit(lev.host, 1, 2 * batches);
  DisplaySetBar(lev.host, 1, 0);
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  const int64_t first_budget =
      std::clamp(LEVEL_STEPS / (2 * static_cast<int64_t>(std::max(n, 1))),
                 FIRST_STEPS_MIN, FIRST_STEPS_MAX);
  run(order, first_budget, batches);
  std::vector<int> again;
  int64_t spent = 0;
  for (int s = 0; s < n; s++) {
    spent += used[static_cast<size_t>(s)];
    if (sight->sees_group[static_cast<size_t>(s)]) again.push_back(s);
  }
  const int64_t second_budget =
      again.empty() ? 0
                    : std::min(SECTOR_STEPS_MAX,
                               std::max<int64_t>(0, LEVEL_STEPS - spent) /
                                   static_cast<int64_t>(again.size()));
  if (second_budget > first_budget) {
    run(again, second_budget,
        std::max(1, std::min(batches, static_cast<int>(again.size()))));
  }
  DisplaySetBar(lev.host, 1, 2 * batches);

  {
    BlindNodeSight blind(map, data);
    const int classes = blind.classes();
    for (auto& list : seen) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    // An even share of the level's work for each class.
    const int64_t class_budget =
        std::max(LEVEL_STEPS / std::max<int64_t>(classes, 1), 16 * BLIND_STEPS);
    std::vector<std::vector<std::pair<int, int>>> pairs(
        static_cast<size_t>(std::max(classes, 0)));
    std::vector<std::vector<int>> gave_up(pairs.size());
    auto one_class = [&](int k) {
      auto search = searches.Take();
      blind.Class(k, search.get(), seen, sight->sees_group, class_budget,
                  &pairs[static_cast<size_t>(k)],
                  &gave_up[static_cast<size_t>(k)]);
      searches.Give(std::move(search));
    };
    if (lev.pool) {
      lev.pool->ParallelFor(classes, one_class);
    } else {
      for (int k = 0; k < classes; k++) one_class(k);
    }
    for (size_t k = 0; k < pairs.size(); k++) {
      for (auto [a, b] : pairs[k]) seen[static_cast<size_t>(a)].push_back(b);
      for (int s : gave_up[k]) sight->sees_group[static_cast<size_t>(s)] = 1;
      sight->blind_pairs += static_cast<int64_t>(pairs[k].size());
    }
    Ticker(lev.host);
  }

  // The two sectors of a linedef with two sides always count as seeing
  // each other, even where no subsector puts a thing in one of them.
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (!line->right_side || !line->left_side) continue;
    const Sector* a = line->right_side->sector;
    const Sector* b = line->left_side->sector;
    if (!a || !b || a == b || a->index < 0 || b->index < 0 || a->index >= n ||
        b->index >= n)
      continue;
    seen[static_cast<size_t>(a->index)].push_back(b->index);
  }

  // A sector whose lines get out of the map may meet the sectors of zones
  // that are not convex, which see each other and what comes in from
  // outside.
  if (!data.odd_sectors.empty()) {
    for (int s = 0; s < n; s++) {
      if (!sees_void[static_cast<size_t>(s)]) continue;
      std::vector<int>& list = seen[static_cast<size_t>(s)];
      list.insert(list.end(), data.odd_sectors.begin(), data.odd_sectors.end());
    }
    for (int s : data.odd_sectors) {
      std::vector<int>& list = seen[static_cast<size_t>(s)];
      list.insert(list.end(), from_void.begin(), from_void.end());
      if (void_whole) sight->sees_group[static_cast<size_t>(s)] = 1;
    }
    if (data.odd_sectors.size() >= 2) sight->areas.push_back(data.odd_sectors);
  }

  // Both ways round.
  std::vector<std::vector<int>>& visible = sight->visible;
  for (int s = 0; s < n; s++) {
    if (sight->sees_group[static_cast<size_t>(s)]) sight->given_up++;
    std::vector<int>& list = seen[static_cast<size_t>(s)];
    for (int t : list) {
      if (t == s) continue;
      visible[static_cast<size_t>(s)].push_back(t);
      visible[static_cast<size_t>(t)].push_back(s);
    }
    std::vector<int>().swap(list);
  }
  for (auto& list : visible) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  // A stand-in sees what the sector it stands in for sees, and is seen by
  // the same.  Chains of them pass it on.
  if (!data.stand_ins.empty()) {
    std::vector<std::vector<int>> areas_of(static_cast<size_t>(n));
    for (size_t k = 0; k < sight->areas.size(); k++) {
      for (int s : sight->areas[k])
        areas_of[static_cast<size_t>(s)].push_back(static_cast<int>(k));
    }
    for (size_t round = 0; round < data.stand_ins.size(); round++) {
      bool grew = false;
      for (auto [a, b] : data.stand_ins) {
        std::vector<int>& mine = visible[static_cast<size_t>(a)];
        std::vector<int> added;
        std::vector<int> wanted = visible[static_cast<size_t>(b)];
        wanted.push_back(b);
        for (int t : wanted) {
          if (t != a && !std::binary_search(mine.begin(), mine.end(), t))
            added.push_back(t);
        }
        for (int k : areas_of[static_cast<size_t>(b)]) {
          std::vector<int>& area = sight->areas[static_cast<size_t>(k)];
          if (std::binary_search(area.begin(), area.end(), a)) continue;
          area.insert(std::lower_bound(area.begin(), area.end(), a), a);
          areas_of[static_cast<size_t>(a)].push_back(k);
          grew = true;
        }
        if (sight->sees_group[static_cast<size_t>(b)] &&
            !sight->sees_group[static_cast<size_t>(a)]) {
          sight->sees_group[static_cast<size_t>(a)] = 1;
          grew = true;
        }
        if (added.empty()) continue;
        grew = true;
        for (int t : added) {
          mine.insert(std::lower_bound(mine.begin(), mine.end(), t), t);
          std::vector<int>& theirs = visible[static_cast<size_t>(t)];
          if (!std::binary_search(theirs.begin(), theirs.end(), a)) {
            theirs.insert(std::lower_bound(theirs.begin(), theirs.end(), a), a);
          }
        }
      }
      if (!grew) break;
    }
  }
  sight->steps = searches.steps();
}
