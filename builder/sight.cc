#include "sight.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <functional>
#include <numeric>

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
// Times the lines entering a zone through one edge may grow before all
// that can come in there are followed.
constexpr int FLOOD_GROWTHS = 8;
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
int ClipLines(const Dual* in, int n, double a, double b, double c, double* f, Dual* out) {
  const double slack = 1e-12 * (std::fabs(a) + std::fabs(b) + std::fabs(c) * (1 + STEEPEST));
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
      out[m++] = {in[i].u + t * (in[j].u - in[i].u), in[i].w + t * (in[j].w - in[i].w)};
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
  std::vector<ZoneEdge> edges;
  std::vector<std::vector<int>> sector_zones;
  std::vector<int> group;
  std::vector<int> group_size;
  // Convex unions of zones of several sectors, with no wall inside: all of
  // an area's sectors see each other.  Each area's sectors in order, and
  // the areas of each sector.
  std::vector<std::vector<int>> areas;
  std::vector<std::vector<int>> sector_areas;
};

// Whether edge b, reaching past its ends like a, begins where a ends and
// runs on along the same line.
bool RunsOn(const ZoneEdge& a, const ZoneEdge& b) {
  double ax = a.x2 - a.x1, ay = a.y2 - a.y1, bx = b.x2 - b.x1, by = b.y2 - b.y1;
  double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  if (la == 0 || lb == 0 || ax * bx + ay * by <= 0) return false;
  if (std::fabs(ax * by - ay * bx) > STRAIGHT_SINE * la * lb) return false;
  if (std::fabs(ax * (b.y1 - a.y1) - ay * (b.x1 - a.x1)) > STRAIGHT_SINE * la * (la + lb)) return false;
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
        states_(data.edges.size() + static_cast<size_t>(data.num_zones)) {}

  // The sectors `sector` may see (itself left out) into *seen, and whether
  // its lines get out of the map.  False when the budget ran out first.
  bool FromSector(int sector, int64_t budget, std::vector<int>* seen, bool* sees_void);

  // The sectors seen from outside the map, through every see-through edge
  // with nothing behind it.  False when the budget ran out first.
  bool FromVoid(int64_t budget, std::vector<int>* seen);

  int64_t steps() const { return total_steps_; }

 private:
  void Begin(int source, int64_t budget, std::vector<int>* seen);
  void See(int zone);
  bool Complete() const { return want_ >= 0 && seen_count_ >= want_; }
  // Follows the n0 lines f0 of `frame` from zone to zone.  A state is an
  // edge, for the lines that entered the zone behind it through it, or
  // num_edges + zone for lines coming into the zone from outside the map.
  // The lines that reach a state are kept as their convex hull (a superset
  // of them), followed on again each time it grows.  False when the budget
  // ran out.
  bool Flood(const LineFrame& frame, const Dual* f0, int n0);
  void Arrive(int state, const LineFrame& frame, const Dual* f, int n);
  // Follows the lines that leave through a run of edges lying end to end on
  // one line, with one frame for them all.
  bool FloodRun(const std::vector<int>& pieces);
  // Cuts `in` down to the lines crossing edge e, from its right to its left
  // when `leaving` and the other way otherwise, into cut_; returns the
  // number of points left.
  int CrossEdge(const LineFrame& frame, const Dual* in, int n, int e, bool leaving);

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
  want_ = source >= 0 ? d_.group_size[static_cast<size_t>(d_.group[static_cast<size_t>(source)])] - 1
                      : -1;
  // The sectors of the source's areas are seen already, without a list.
  single_area_ = -1;
  if (source >= 0) {
    const std::vector<int>& mine = d_.sector_areas[static_cast<size_t>(source)];
    if (mine.size() == 1) {
      single_area_ = mine[0];
      seen_count_ = static_cast<int>(d_.areas[static_cast<size_t>(mine[0])].size()) - 1;
    } else {
      for (int a : mine) {
        for (int t : d_.areas[static_cast<size_t>(a)]) {
          if (t == source || seen_mark_[static_cast<size_t>(t)] == mark_) continue;
          seen_mark_[static_cast<size_t>(t)] = mark_;
          seen_count_++;
        }
      }
    }
  }
  sees_void_ = false;
  steps_ = 0;
  budget_ = budget;
  seen_ = seen;
  seen->clear();
}

void SightSearch::See(int zone) {
  int s = d_.zone_sector[static_cast<size_t>(zone)];
  if (s < 0 || s == source_ || seen_mark_[static_cast<size_t>(s)] == mark_) return;
  if (single_area_ >= 0) {
    const std::vector<int>& theirs = d_.sector_areas[static_cast<size_t>(s)];
    if (std::find(theirs.begin(), theirs.end(), single_area_) != theirs.end()) return;
  }
  seen_mark_[static_cast<size_t>(s)] = mark_;
  seen_->push_back(s);
  seen_count_++;
}

int SightSearch::CrossEdge(const LineFrame& frame, const Dual* in, int n, int e, bool leaving) {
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
  int m = ClipLines(in, n, sign * a, sign * b, sign * c, f_.data(), tmp_.data());
  if (m == 0) return 0;
  frame.Side(r.x2, r.y2, &a, &b, &c);
  return ClipLines(tmp_.data(), m, -sign * a, -sign * b, -sign * c, f_.data(), cut_.data());
}

// The convex hull of the points of `a` and `b`, counter-clockwise.
void HullOf(const std::vector<Dual>& a, const Dual* b, int nb, std::vector<Dual>* pts,
            std::vector<Dual>* out) {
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
    while (k >= t && turn((*out)[k - 2], (*out)[k - 1], (*pts)[i - 1]) <= 0) k--;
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
      if (cross < -1e-12 * len * (1 + std::fabs(p[i].w) + std::fabs(a.w))) return false;
    }
  }
  return true;
}

void SightSearch::Arrive(int state, const LineFrame& frame, const Dual* f, int n) {
  FloodState& st = states_[static_cast<size_t>(state)];
  if (!st.touched) {
    st.touched = true;
    touched_.push_back(state);
  }
  if (st.widest || InsideHull(f, n, st.done) || InsideHull(f, n, st.pending)) return;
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
  if (state < static_cast<int>(d_.edges.size())) {
    const ZoneEdge& e = d_.edges[static_cast<size_t>(state)];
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
      HullOf(st.done, st.pending.data(), static_cast<int>(st.pending.size()), &hull_pts_, &merged);
      st.done.swap(merged);
    }
    st.pending.clear();
    const int zone = id < num_edges ? d_.edges[static_cast<size_t>(id)].to : id - num_edges;
    // Past a few growths, every line that can come in this way.
    if (++st.growth > FLOOD_GROWTHS) {
      if (id < num_edges) {
        int m = CrossEdge(frame, f0, n0, id, true);
        st.done.assign(cut_.begin(), cut_.begin() + m);
      } else {
        st.done.assign(f0, f0 + n0);
      }
      st.widest = true;
    }
    const int last = d_.zone_first[static_cast<size_t>(zone) + 1];
    for (int e = d_.zone_first[static_cast<size_t>(zone)]; e < last; e++) {
      int to = d_.edges[static_cast<size_t>(e)].to;
      if (to == SIGHT_WALL) continue;
      bool out = to == SIGHT_VOID || d_.zone_odd[static_cast<size_t>(to)];
      if (out && sees_void_) continue;
      // A line that comes back into the source sector is followed from
      // where it leaves it last.
      if (!out && d_.zone_sector[static_cast<size_t>(to)] == source_ && source_ >= 0) continue;
      const FloodState& cur = states_[static_cast<size_t>(id)];
      int m = CrossEdge(frame, cur.done.data(), static_cast<int>(cur.done.size()), e, true);
      if (m == 0) continue;
      if (out) {
        sees_void_ = true;
        continue;
      }
      See(to);
      Arrive(e, frame, cut_.data(), m);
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
  const int n0 = InitialLines(start);
  bool any = false;
  for (int e : pieces) {
    int m = CrossEdge(frame, start, n0, e, true);
    if (m == 0) continue;
    See(d_.edges[static_cast<size_t>(e)].to);
    Arrive(e, frame, cut_.data(), m);
    any = true;
  }
  return !any || Flood(frame, start, n0);
}

bool SightSearch::FromSector(int sector, int64_t budget, std::vector<int>* seen, bool* sees_void) {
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
      if (edge.to == SIGHT_VOID || d_.zone_odd[static_cast<size_t>(edge.to)]) {
        sees_void_ = true;
        continue;
      }
      if (d_.zone_sector[static_cast<size_t>(edge.to)] == sector) continue;
      double dx = edge.x2 - edge.x1, dy = edge.y2 - edge.y1;
      double len = std::sqrt(dx * dx + dy * dy);
      pieces.push_back({e, std::atan2(dy, dx), (edge.x1 * dx + edge.y1 * dy) / len});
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
    for (size_t j = i + 1; j < pieces.size() && pieces[j].angle - pieces[i].angle <= STRAIGHT_ANGLE;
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
  for (int zone = 0; zone < d_.num_zones && within; zone++) {
    if (d_.zone_odd[static_cast<size_t>(zone)]) {
      // Lines through a zone that is not convex are taken out of the map.
      See(zone);
      continue;
    }
    const int last = d_.zone_first[static_cast<size_t>(zone) + 1];
    for (int e = d_.zone_first[static_cast<size_t>(zone)]; e < last && within; e++) {
      const ZoneEdge& edge = d_.edges[static_cast<size_t>(e)];
      if (edge.to != SIGHT_VOID && (edge.to < 0 || !d_.zone_odd[static_cast<size_t>(edge.to)])) continue;
      // Reversed, so that the lines run into the zone.
      LineFrame frame;
      frame.Set(edge.x2, edge.y2, edge.x1, edge.y1);
      const int n0 = InitialLines(start);
      Arrive(static_cast<int>(d_.edges.size()) + zone, frame, start, n0);
      within = Flood(frame, start, n0);
    }
  }
  total_steps_ += steps_;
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
bool FindRun(const std::vector<RingEdge>& ring, Facing facing, size_t* first, size_t* count) {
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
bool MergeRing(std::vector<RingEdge>* zone, const std::vector<RingEdge>& cell, int cell_index,
               const std::vector<int>& zone_of, int zone_index) {
  size_t zf = 0, zn = 0, cf = 0, cn = 0;
  if (!FindRun(*zone, [&](const RingEdge& e) { return e.to == cell_index; }, &zf, &zn)) return false;
  if (!FindRun(cell, [&](const RingEdge& e) { return e.to >= 0 && zone_of[static_cast<size_t>(e.to)] == zone_index; },
               &cf, &cn)) {
    return false;
  }
  const size_t z = zone->size(), c = cell.size();
  const RingEdge& z_first = (*zone)[zf];
  const RingEdge& z_last = (*zone)[(zf + zn - 1) % z];
  const RingEdge& c_first = cell[cf];
  const RingEdge& c_last = cell[(cf + cn - 1) % c];
  // The runs run both ways along one stretch: zone from a to b, cell from b to a.
  if (z_first.x1 != c_last.x2 || z_first.y1 != c_last.y2 || z_last.x2 != c_first.x1 ||
      z_last.y2 != c_first.y1) {
    return false;
  }
  const RingEdge& z_before = (*zone)[(zf + z - 1) % z];
  const RingEdge& z_after = (*zone)[(zf + zn) % z];
  const RingEdge& c_before = cell[(cf + c - 1) % c];
  const RingEdge& c_after = cell[(cf + cn) % c];
  if (!ConvexTurn(z_before, c_after) || !ConvexTurn(c_before, z_after)) return false;
  std::vector<RingEdge> joined;
  joined.reserve(z + c - zn - cn);
  for (size_t k = 0; k < z - zn; k++) joined.push_back((*zone)[(zf + zn + k) % z]);
  for (size_t k = 0; k < c - cn; k++) joined.push_back(cell[(cf + cn + k) % c]);
  zone->swap(joined);
  return true;
}

// Joins parts (their rings, whose edges name parts behind them) into
// convex unions, greedily in part order, where their keys are equal and
// not negative.  `joined` gets the union of each part, `rings` the rings of
// the unions.
void JoinConvex(const std::vector<std::vector<RingEdge>>& parts, const std::vector<int>& key,
                std::vector<int>* joined, std::vector<std::vector<RingEdge>>* rings) {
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
// on both sides: engines working in whole units may let a line pass there.
// Each link is an edge EDGE_REACH to either side of the corner, across the
// way from one zone's middle to the other's.
void AddCornerLinks(const std::vector<std::vector<RingEdge>>& rings, const std::vector<int>& zone_of,
                    std::vector<std::vector<ZoneEdge>>* links) {
  struct Touch {
    double x, y;
    int zone;
    int to;  // the zone behind the edge ending or starting here, or -1
  };
  std::vector<Touch> touches;
  std::vector<double> mid_x(rings.size()), mid_y(rings.size());
  for (size_t z = 0; z < rings.size(); z++) {
    double sx = 0, sy = 0;
    for (const RingEdge& e : rings[z]) {
      int to = e.to >= 0 ? zone_of[static_cast<size_t>(e.to)] : -1;
      touches.push_back({e.x1, e.y1, static_cast<int>(z), to});
      touches.push_back({e.x2, e.y2, static_cast<int>(z), to});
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
    return a.to < b.to;
  });
  links->assign(rings.size(), {});
  std::vector<int> zones, parent;
  for (size_t i = 0; i < touches.size();) {
    size_t j = i;
    while (j < touches.size() && touches[j].x == touches[i].x && touches[j].y == touches[i].y) j++;
    zones.clear();
    for (size_t k = i; k < j; k++) {
      if (zones.empty() || zones.back() != touches[k].zone) zones.push_back(touches[k].zone);
    }
    if (zones.size() >= 2) {
      auto place = [&](int zone) {
        return static_cast<int>(std::lower_bound(zones.begin(), zones.end(), zone) - zones.begin());
      };
      parent.resize(zones.size());
      std::iota(parent.begin(), parent.end(), 0);
      for (size_t k = i; k < j; k++) {
        int to = touches[k].to;
        if (to < 0 || !std::binary_search(zones.begin(), zones.end(), to)) continue;
        Unite(parent, place(touches[k].zone), place(to));
      }
      const double vx = touches[i].x, vy = touches[i].y;
      for (size_t a = 0; a < zones.size(); a++) {
        for (size_t b = 0; b < zones.size(); b++) {
          if (a == b || FindRoot(parent, static_cast<int>(a)) == FindRoot(parent, static_cast<int>(b))) continue;
          size_t za = static_cast<size_t>(zones[a]), zb = static_cast<size_t>(zones[b]);
          double mx = mid_x[zb] - mid_x[za], my = mid_y[zb] - mid_y[za];
          double len = std::sqrt(mx * mx + my * my);
          if (len == 0) continue;
          mx /= len;
          my /= len;
          // Crossed from its right to its left along (mx, my).
          (*links)[za].push_back({vx - EDGE_REACH * my, vy + EDGE_REACH * mx,
                                  vx + EDGE_REACH * my, vy - EDGE_REACH * mx, zones[b]});
        }
      }
    }
    i = j;
  }
}

void PrepareSight(const LevelContext& lev, const SightMap& map, SightData* d, int* odd_cells) {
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
      cell_rings[i].push_back({edge.x1, edge.y1, edge.x2, edge.y2, edge.to});
    }
    cell_key[i] = odd[i] ? -1 : cell_sector[i];
  }
  std::vector<int> zone_of;
  std::vector<std::vector<RingEdge>> rings;
  JoinConvex(cell_rings, cell_key, &zone_of, &rings);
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
  d->edges.clear();
  for (size_t z = 0; z < num_zones; z++) {
    d->zone_first[z] = static_cast<int>(d->edges.size());
    for (const RingEdge& e : rings[z]) {
      int to = e.to >= 0 ? zone_of[static_cast<size_t>(e.to)] : e.to;
      double dx = e.x2 - e.x1, dy = e.y2 - e.y1;
      double len = std::sqrt(dx * dx + dy * dy);
      if (to == SIGHT_WALL) {
        d->edges.push_back({e.x1, e.y1, e.x2, e.y2, to});
      } else if (len > 0) {
        double ux = EDGE_REACH * dx / len, uy = EDGE_REACH * dy / len;
        d->edges.push_back({e.x1 - ux, e.y1 - uy, e.x2 + ux, e.y2 + uy, to});
      }
    }
    d->edges.insert(d->edges.end(), links[z].begin(), links[z].end());
  }
  d->zone_first[num_zones] = static_cast<int>(d->edges.size());

  d->sector_zones.assign(static_cast<size_t>(n), {});
  for (size_t z = 0; z < num_zones; z++) {
    int s = d->zone_sector[z];
    if (s >= 0) d->sector_zones[static_cast<size_t>(s)].push_back(static_cast<int>(z));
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
  std::vector<int> sector_parent(static_cast<size_t>(n));
  std::iota(sector_parent.begin(), sector_parent.end(), 0);
  std::vector<int> first_sector(num_zones + 1, -1);
  for (size_t z = 0; z < num_zones; z++) {
    int s = d->zone_sector[z];
    if (s < 0) continue;
    int& first = first_sector[static_cast<size_t>(FindRoot(parent, static_cast<int>(z)))];
    if (first < 0) {
      first = s;
    } else {
      Unite(sector_parent, first, s);
    }
  }
  d->group.resize(static_cast<size_t>(n));
  d->group_size.assign(static_cast<size_t>(n), 0);
  for (int s = 0; s < n; s++) {
    d->group[static_cast<size_t>(s)] = FindRoot(sector_parent, s);
    d->group_size[static_cast<size_t>(d->group[static_cast<size_t>(s)])]++;
  }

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
    if (d->zone_sector[z] >= 0) members[static_cast<size_t>(area_of[z])].push_back(d->zone_sector[z]);
  }
  d->areas.clear();
  d->sector_areas.assign(static_cast<size_t>(n), {});
  for (auto& list : members) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.size() < 2) continue;
    for (int s : list) d->sector_areas[static_cast<size_t>(s)].push_back(static_cast<int>(d->areas.size()));
    d->areas.push_back(std::move(list));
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

}  // namespace

void CaptureSightMap(const LevelContext& lev, SightMap* map) {
  map->cells.clear();
  map->edges.clear();
  std::vector<int> cell_of(static_cast<size_t>(std::max(lev.num_complete_seg, 0)), -1);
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
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) ring.push_back(seg);
    int first = static_cast<int>(map->edges.size());
    for (size_t k = 0; k < ring.size(); k++) {
      const Seg* seg = ring[k];
      const Seg* next = ring[(k + 1) % ring.size()];
      SightEdge edge{seg->start->x, seg->start->y, seg->end->x, seg->end->y,
                     SIGHT_WALL, EDGE_MINISEG};
      const Seg* partner = seg->partner;
      int behind = numbered(partner) ? cell_of[static_cast<size_t>(partner->index)] : -1;
      if (seg->linedef) {
        edge.kind = seg->linedef->is_two_sided && behind >= 0 ? EDGE_TWO_SIDED : EDGE_LINEDEF;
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
        map->edges.push_back({seg->end->x, seg->end->y, next->start->x, next->start->y,
                              SIGHT_VOID, EDGE_MINISEG});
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

void ComputeSectorSight(LevelContext& lev, const SightMap& map, SectorSight* sight) {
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

  // What comes in from outside the map.
  std::vector<int> from_void;
  bool void_whole = false;
  {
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
    bool within = search->FromSector(s, budget, &seen[static_cast<size_t>(s)], &out);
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
      int hi = static_cast<int>(static_cast<int64_t>(count) * (b + 1) / batches);
      if (lev.pool) {
        lev.pool->ParallelFor(hi - lo, [&](int i) { one(order[static_cast<size_t>(lo + i)], budget); });
      } else {
        for (int i = lo; i < hi; i++) one(order[static_cast<size_t>(i)], budget);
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
      std::clamp(LEVEL_STEPS / (2 * static_cast<int64_t>(std::max(n, 1))), FIRST_STEPS_MIN, FIRST_STEPS_MAX);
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
                               std::max<int64_t>(0, LEVEL_STEPS - spent) / static_cast<int64_t>(again.size()));
  if (second_budget > first_budget) {
    run(again, second_budget, std::max(1, std::min(batches, static_cast<int>(again.size()))));
  }
  DisplaySetBar(lev.host, 1, 2 * batches);

  // The two sectors of a linedef with two sides always count as seeing
  // each other, even where no subsector puts a thing in one of them.
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (!line->right_side || !line->left_side) continue;
    const Sector* a = line->right_side->sector;
    const Sector* b = line->left_side->sector;
    if (!a || !b || a == b || a->index < 0 || b->index < 0 || a->index >= n || b->index >= n) continue;
    seen[static_cast<size_t>(a->index)].push_back(b->index);
  }

  // A sector whose lines get out of the map sees what comes back in from
  // there, and is seen from there: all of those see each other.
  std::vector<int> outside;
  for (int s = 0; s < n; s++) {
    if (!sees_void[static_cast<size_t>(s)]) continue;
    outside.push_back(s);
    if (void_whole) sight->sees_group[static_cast<size_t>(s)] = 1;
  }
  if (!outside.empty()) {
    outside.insert(outside.end(), from_void.begin(), from_void.end());
    std::sort(outside.begin(), outside.end());
    outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
    if (outside.size() >= 2) sight->areas.push_back(std::move(outside));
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
  sight->steps = searches.steps();
}
