#include "reject_sight.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "geometry.h"
#include "sight.h"

namespace {

constexpr size_t POINTS_PER_SECTOR = 8;
constexpr size_t POINTS_PER_LEAF = 3;
constexpr size_t TRIES_PER_LEAF = 6;
constexpr size_t MAX_POINTS = 30000;
constexpr size_t MAX_RAYS_PER_POINT = 8;
constexpr size_t MIN_RAYS_PER_POINT = 2;
constexpr size_t RAY_BUDGET = 5000;
constexpr size_t PAIR_LINE_BUDGET = 3000;
constexpr size_t PAIR_LINES_EACH = 4;
// Past this many pairs of sectors with points, marked pairs are drawn at
// random instead of counted.
constexpr size_t MAX_PAIR_SCAN = 4000000;
// Lines just beside two ends of a sector's openings: the narrowest views
// through a sector pass close to such a pair.
constexpr size_t CORNER_PAIR_BUDGET = 1000;
constexpr double CORNER_OFFSET = 0.1;
// Inside-the-map tests of points where a ray meets a marked sector; past
// this the rays still run but report nothing new.
constexpr size_t MAX_CONFIRMATIONS = 4000;
// A thing's centre never sits on a wall; a point this close to a linedef
// might be on either of its sides.
constexpr double WALL_CLEARANCE = 0.5;
constexpr double MIN_STRETCH = 2 * WALL_CLEARANCE + 0.5;

// The key of a pair of sectors in either order.
uint64_t PairKey(int a, int b) {
  return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

class RejectBits {
 public:
  RejectBits(const uint8_t* bits, size_t n) : bits_(bits), n_(n) {}
  bool Hides(size_t from, size_t to) const {
    size_t k = from * n_ + to;
    return (bits_[k / 8] >> (k % 8)) & 1;
  }
  bool EitherWay(size_t a, size_t b) const {
    return Hides(a, b) || Hides(b, a);
  }

 private:
  const uint8_t* bits_;
  size_t n_;
};

// What a line beside two opening ends meets: a sector and a point of it.
struct SeenSector {
  int sector;
  Point at;
  int valid;  // -1 not yet tested, 0 no, 1 yes
};

struct Sampler {
  size_t effort;  // multiplies every budget
  const MapLevel& map;
  const NodeSet& set;
  RejectBits reject;
  std::vector<bool> marked;  // per sector: in some marked pair
  Problems* problems;
  Rng rng;
  SightGrid grid;
  LeafWalker walker;
  std::vector<int> leaf_sector;
  std::vector<std::vector<Point>> points;  // per sector
  std::unordered_set<uint64_t> reported;   // sector pairs, smaller first
  FaultCounter faults;
  RejectSightCount count;
  size_t confirmations = 0;
  std::vector<std::vector<uint32_t>> openings;  // per sector
  double reach = 0;  // longer than any line across the level
  std::vector<LeafStretch> stretches;
  // The sectors met on the current line beside opening ends, and per sector
  // the number of the line it was last met on.
  std::vector<SeenSector> seen;
  std::vector<uint32_t> seen_on;
  uint32_t line_number = 0;

  Sampler(const uint8_t* bits, std::vector<bool> marked_, const MapLevel& m,
          const NodeSet& s, uint64_t seed, size_t effort_, Problems* p)
      : effort(effort_),
        map(m),
        set(s),
        reject(bits, static_cast<size_t>(m.num_sectors)),
        marked(std::move(marked_)),
        problems(p),
        rng{seed},
        grid(m),
        walker(s),
        leaf_sector(SubsectorSectors(m, s)),
        points(static_cast<size_t>(m.num_sectors)),
        faults{p, "REJECT: sector pairs hidden from each other but in sight"} {}

  void PlacePoints();
  bool PickPointIn(const NodeSubsector& sub, size_t attempt, Point* c);
  void FindOpenings();
  void CastRays();
  void AimRay(size_t s, Point p, bool through_opening, double* dx, double* dy);
  void FollowRay(size_t s, Point p, Point far);
  void CastCornerLines();
  void CollectOpeningEnds(std::vector<std::vector<Point>>* ends,
                          std::vector<double>* upto) const;
  void CastBesidePair(Point u, Point v);
  void CastBeside(Point a, Point b, double len);
  void ReportSeenPairs();
  void JoinMarkedPairs();
  // True when q, met by a sight line, is a place a thing can be; false too
  // once the budget for such tests is spent.
  bool Confirm(Point q);
  void Report(int a, Point pa, int b, Point pb);
};

void Sampler::PlacePoints() {
  std::vector<uint32_t> leaves;
  for (size_t s = 0; s < set.subsectors.size(); ++s)
    if (leaf_sector[s] >= 0 && set.subsectors[s].count > 0)
      leaves.push_back(static_cast<uint32_t>(s));
  // Shuffled, so that a large sector's points spread over all its subsectors.
  for (size_t i = leaves.size(); i > 1; --i)
    std::swap(leaves[i - 1], leaves[rng.Below(i)]);

  for (uint32_t leaf : leaves) {
    if (count.points >= MAX_POINTS) break;
    const NodeSubsector& sub = set.subsectors[leaf];
    if (points[leaf_sector[leaf]].size() >= POINTS_PER_SECTOR) continue;
    size_t placed = 0;
    for (size_t attempt = 0;
         attempt < TRIES_PER_LEAF && placed < POINTS_PER_LEAF; ++attempt) {
      Point c;
      if (!PickPointIn(sub, attempt, &c)) continue;
      int64_t at = LocateLeaf(set, c);
      if (at < 0) continue;
      int sector = leaf_sector[at];
      if (sector < 0 || points[sector].size() >= POINTS_PER_SECTOR) continue;
      if (!grid.ClearOfLines(c, WALL_CLEARANCE) || !grid.InsideMap(c)) continue;
      points[sector].push_back(c);
      ++count.points;
      ++placed;
    }
  }
}

// A point for the subsector: a convex blend of its seg ends on the first
// attempt, which lies inside it; then close to a wall or one of its ends, on
// the subsector's side. False when the seg drawn has no length.
bool Sampler::PickPointIn(const NodeSubsector& sub, size_t attempt, Point* c) {
  if (attempt == 0) {
    *c = {0, 0};
    double total = 0;
    for (uint32_t k = 0; k < sub.count; ++k) {
      const NodeSeg& seg = set.segs[sub.first + k];
      double w = 0.1 + rng.Unit();
      c->x += w * set.vertices[seg.v1].x;
      c->y += w * set.vertices[seg.v1].y;
      total += w;
    }
    c->x /= total;
    c->y /= total;
    return true;
  }
  const NodeSeg& seg = set.segs[sub.first + rng.Below(sub.count)];
  Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
  double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  if (len == 0) return false;
  double u = rng.Unit();
  double t = attempt % 2 == 1 ? (u < 0.5 ? u * 0.16 : 1 - (u - 0.5) * 0.16)
                              : 0.1 + 0.8 * u;
  double d = 1 + 7 * rng.Unit();
  *c = {a.x + t * dx + d * dy / len, a.y + t * dy - d * dx / len};
  return true;
}

void Sampler::Report(int a, Point pa, int b, Point pb) {
  if (!reported.insert(PairKey(a, b)).second || !faults.Next()) return;
  if (a == b) {
    problems->At(Place::Line(pa.x, pa.y, pb.x, pb.y))
        .Fail(
            "REJECT hides sector %d from itself, but the sight line "
            "(%.2f,%.2f)-(%.2f,%.2f) crosses no one-sided linedef",
            a, pa.x, pa.y, pb.x, pb.y);
    return;
  }
  // A set bit reads "row cannot see column": name the looker first.
  bool both = reject.Hides(a, b) && reject.Hides(b, a);
  if (both ? a > b : !reject.Hides(a, b)) {
    std::swap(a, b);
    std::swap(pa, pb);
  }
  problems->At(Place::Line(pa.x, pa.y, pb.x, pb.y));
  if (both)
    problems->Fail(
        "REJECT hides sectors %d and %d from each other, but the sight line "
        "(%.2f,%.2f)-(%.2f,%.2f) crosses no one-sided linedef",
        a, b, pa.x, pa.y, pb.x, pb.y);
  else
    problems->Fail(
        "REJECT hides sector %d from sector %d one way, but the sight line "
        "(%.2f,%.2f)-(%.2f,%.2f) crosses no one-sided linedef",
        b, a, pa.x, pa.y, pb.x, pb.y);
}

void Sampler::FindOpenings() {
  // The openings of each sector: sight out of it passes through them.
  openings.assign(points.size(), {});
  for (size_t l = 0; l < map.lines.size(); ++l) {
    if (BlocksSight(map.lines[l])) continue;
    int right = map.SideSector(l, 0), left = map.SideSector(l, 1);
    if (right >= 0) openings[right].push_back(static_cast<uint32_t>(l));
    if (left >= 0 && left != right)
      openings[left].push_back(static_cast<uint32_t>(l));
  }
  reach = 2 * std::hypot(grid.max_x - grid.min_x, grid.max_y - grid.min_y) + 64;
}

bool Sampler::Confirm(Point q) {
  if (confirmations >= MAX_CONFIRMATIONS * effort) return false;
  ++confirmations;
  return grid.ClearOfLines(q, WALL_CLEARANCE) && grid.InsideMap(q);
}

void Sampler::CastRays() {
  size_t n = points.size();
  size_t casting = 0;
  for (size_t s = 0; s < n; ++s)
    if (marked[s]) casting += points[s].size();
  if (casting == 0) return;
  size_t per_point =
      std::clamp(RAY_BUDGET * effort / casting, MIN_RAYS_PER_POINT,
                 MAX_RAYS_PER_POINT * effort);
  for (size_t s = 0; s < n; ++s) {
    if (!marked[s]) continue;
    for (Point p : points[s]) {
      for (size_t r = 0; r < per_point; ++r) {
        double dx, dy;
        AimRay(s, p, r + 1 < per_point, &dx, &dy);
        double len = std::hypot(dx, dy);
        if (len == 0) continue;
        ++count.lines;
        FollowRay(s, p, {p.x + dx / len * reach, p.y + dy / len * reach});
      }
    }
  }
}

// Towards a random point of one of the sector's openings, a third of them
// grazing its ends; in a random direction when not `through_opening` or
// when the sector has no opening.
void Sampler::AimRay(size_t s, Point p, bool through_opening, double* dx,
                     double* dy) {
  if (through_opening && !openings[s].empty()) {
    const MapLine& line = map.lines[openings[s][rng.Below(openings[s].size())]];
    Point a = map.vertices[line.v1], b = map.vertices[line.v2];
    double u = rng.Unit();
    double t = u < 1.0 / 3   ? u * 0.06
               : u < 2.0 / 3 ? 1 - (u - 1.0 / 3) * 0.06
                             : (u - 2.0 / 3) * 3;
    *dx = a.x + t * (b.x - a.x) - p.x;
    *dy = a.y + t * (b.y - a.y) - p.y;
  } else {
    double angle = rng.Unit() * 6.283185307179586;
    *dx = std::cos(angle);
    *dy = std::sin(angle);
  }
}

// The ray from p, of sector s, towards `far`: every marked sector met before
// its first wall sees s.
void Sampler::FollowRay(size_t s, Point p, Point far) {
  double end = std::min(grid.FirstBlock(p, far), 1.0);
  walker.Walk(p, far, 0, end, &stretches);
  for (const LeafStretch& stretch : stretches) {
    int other = leaf_sector[stretch.subsector];
    if (other < 0 || !reject.EitherWay(s, other)) continue;
    // Slivers where the ray meets a wall or a partition at a corner
    // hold no place for a thing.
    if ((stretch.t1 - stretch.t0) * reach < MIN_STRETCH) continue;
    if (reported.count(PairKey(static_cast<int>(s), other))) continue;
    double mid = (stretch.t0 + stretch.t1) / 2;
    Point q{p.x + mid * (far.x - p.x), p.y + mid * (far.y - p.y)};
    if (Confirm(q)) Report(static_cast<int>(s), p, other, q);
  }
}

void Sampler::CastCornerLines() {
  size_t n = points.size();
  std::vector<std::vector<Point>> ends(n);
  std::vector<double> upto(n + 1, 0);  // pairs of ends in the sectors before
  CollectOpeningEnds(&ends, &upto);
  double total = upto[n];
  if (total == 0) return;
  seen_on.assign(n, 0);
  size_t budget = CORNER_PAIR_BUDGET * effort;
  if (total <= budget) {
    for (size_t s = 0; s < n; ++s)
      for (size_t i = 0; i < ends[s].size(); ++i)
        for (size_t j = i + 1; j < ends[s].size(); ++j)
          CastBesidePair(ends[s][i], ends[s][j]);
    return;
  }
  // Sectors drawn in proportion to their pairs of ends.
  for (size_t k = 0; k < budget; ++k) {
    double pick = rng.Unit() * total;
    size_t s =
        std::upper_bound(upto.begin(), upto.end(), pick) - upto.begin() - 1;
    s = std::min(s, n - 1);
    size_t e = ends[s].size();
    if (e < 2) continue;
    size_t i = rng.Below(e), j = rng.Below(e - 1);
    if (j >= i) ++j;
    CastBesidePair(ends[s][i], ends[s][j]);
  }
}

// The distinct ends of each sector's openings; upto[s + 1] counts the pairs
// of ends of the sectors up to s.
void Sampler::CollectOpeningEnds(std::vector<std::vector<Point>>* ends,
                                 std::vector<double>* upto) const {
  auto before = [](Point a, Point b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  };
  auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  for (size_t s = 0; s < ends->size(); ++s) {
    std::vector<Point>& e = (*ends)[s];
    for (uint32_t l : openings[s])
      for (uint32_t v : {map.lines[l].v1, map.lines[l].v2})
        e.push_back(map.vertices[v]);
    std::sort(e.begin(), e.end(), before);
    e.erase(std::unique(e.begin(), e.end(), same), e.end());
    (*upto)[s + 1] =
        (*upto)[s] +
        (e.size() < 2 ? 0.0 : double(e.size()) * (e.size() - 1) / 2);
  }
}

// The four lines passing CORNER_OFFSET beside u and v, on either side of
// each.
void Sampler::CastBesidePair(Point u, Point v) {
  double len = std::hypot(v.x - u.x, v.y - u.y);
  Point normal{-(v.y - u.y) / len, (v.x - u.x) / len};
  for (int variant = 0; variant < 4; ++variant) {
    double du = variant & 1 ? CORNER_OFFSET : -CORNER_OFFSET;
    double dv = variant & 2 ? CORNER_OFFSET : -CORNER_OFFSET;
    CastBeside({u.x + du * normal.x, u.y + du * normal.y},
               {v.x + dv * normal.x, v.y + dv * normal.y}, len);
  }
}

// The clear stretch of the line through a and b around their middle; `len`
// is the distance of the two ends it passes beside.
void Sampler::CastBeside(Point a, Point b, double len) {
  Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
  double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
  Point back{mid.x - ux * reach, mid.y - uy * reach};
  Point ahead{mid.x + ux * reach, mid.y + uy * reach};
  ++count.lines;
  ++line_number;
  double t_back = std::min(grid.FirstBlock(mid, back), 1.0);
  double t_ahead = std::min(grid.FirstBlock(mid, ahead), 1.0);
  // On the line from back to ahead, mid is at t = 0.5.
  walker.Walk(back, ahead, 0.5 - t_back / 2, 0.5 + t_ahead / 2, &stretches);
  seen.clear();
  for (const LeafStretch& st : stretches) {
    int sector = leaf_sector[st.subsector];
    if (sector < 0 || !marked[sector] || seen_on[sector] == line_number ||
        (st.t1 - st.t0) * 2 * reach < MIN_STRETCH)
      continue;
    seen_on[sector] = line_number;
    double t = (st.t0 + st.t1) / 2;
    seen.push_back(
        {sector,
         {back.x + t * (ahead.x - back.x), back.y + t * (ahead.y - back.y)},
         -1});
  }
  ReportSeenPairs();
}

// All sectors met on one clear stretch see each other.
void Sampler::ReportSeenPairs() {
  for (size_t x = 0; x < seen.size(); ++x)
    for (size_t y = x; y < seen.size(); ++y) {
      SeenSector &p = seen[x], &q = seen[y];
      if (!reject.EitherWay(p.sector, q.sector)) continue;
      if (reported.count(PairKey(p.sector, q.sector))) continue;
      if (p.valid < 0) p.valid = Confirm(p.at);
      if (q.valid < 0) q.valid = Confirm(q.at);
      if (p.valid && q.valid) Report(p.sector, p.at, q.sector, q.at);
    }
}

void Sampler::JoinMarkedPairs() {
  std::vector<uint32_t> holders;  // sectors with sample points
  for (size_t s = 0; s < points.size(); ++s)
    if (!points[s].empty()) holders.push_back(static_cast<uint32_t>(s));
  size_t h = holders.size(), budget = PAIR_LINE_BUDGET * effort;
  auto join = [&](uint32_t a, uint32_t b) {
    if (reported.count(PairKey(a, b))) return;
    size_t i = rng.Below(points[a].size()), j = rng.Below(points[b].size());
    if (a == b && i == j) return;
    Point p = points[a][i], q = points[b][j];
    ++count.lines;
    if (grid.Clear(p, q))
      Report(static_cast<int>(a), p, static_cast<int>(b), q);
  };
  if (h * (h + 1) / 2 > MAX_PAIR_SCAN) {
    for (size_t k = 0; k < budget * 4; ++k) {
      uint32_t a = holders[rng.Below(h)], b = holders[rng.Below(h)];
      if (reject.EitherWay(a, b)) join(std::min(a, b), std::max(a, b));
    }
    return;
  }
  size_t pairs = 0;
  for (size_t x = 0; x < h; ++x)
    for (size_t y = x; y < h; ++y)
      pairs += reject.EitherWay(holders[x], holders[y]);
  if (pairs == 0) return;
  size_t each = pairs * PAIR_LINES_EACH <= budget ? PAIR_LINES_EACH : 1;
  // Past the budget, every stride-th marked pair from a random start.
  size_t stride = pairs <= budget ? 1 : (pairs + budget - 1) / budget;
  size_t next = rng.Below(stride), seen = 0;
  for (size_t x = 0; x < h; ++x)
    for (size_t y = x; y < h; ++y) {
      uint32_t a = holders[x], b = holders[y];
      if (!reject.EitherWay(a, b) || seen++ != next) continue;
      next += stride;
      for (size_t k = 0; k < each; ++k) join(a, b);
    }
}

// Sectors in any marked pair; none when no bit is set.
std::vector<bool> MarkedSectors(const uint8_t* reject, size_t n, bool* any) {
  size_t bytes = (n * n + 7) / 8;
  std::vector<bool> marked(n, false);
  *any = false;
  for (size_t k = 0; k < bytes; ++k) {
    if (reject[k] == 0) continue;
    for (size_t bit = 0; bit < 8 && k * 8 + bit < n * n; ++bit) {
      if (!((reject[k] >> bit) & 1)) continue;
      marked[(k * 8 + bit) / n] = marked[(k * 8 + bit) % n] = true;
      *any = true;
    }
  }
  return marked;
}

}  // namespace

RejectSightCount CheckRejectSight(const uint8_t* reject, const MapLevel& map,
                                  const NodeSet& set, uint64_t seed,
                                  size_t effort, Problems* problems) {
  if (effort == 0) return {};
  // Sectors with no pair marked need no sight line.
  bool any;
  std::vector<bool> marked =
      MarkedSectors(reject, static_cast<size_t>(map.num_sectors), &any);
  if (!any) return {};

  Sampler sampler(reject, std::move(marked), map, set, seed, effort, problems);
  sampler.PlacePoints();
  sampler.FindOpenings();
  sampler.CastRays();
  sampler.CastCornerLines();
  sampler.JoinMarkedPairs();
  return sampler.count;
}
