#include "exact_reject.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry.h"
#include "node_checks.h"
#include "sight.h"

namespace {

// How far the side lines pass from the two vertices. Two vertices of whole
// coordinates span a line that misses every other whole point by at least
// 1/|v - u| (over 1e-5 for any Doom map), and the side lines stay far
// closer than that across the whole map.
constexpr double SIDE_OFFSET = 1e-7;
// Unequal offsets at the two ends, so that a side line does not cross the
// middle line exactly at a third vertex.
constexpr double OFFSET_RATIO = 1.6180339887498949;

// A place where a thing can be: inside the map and not on a wall (a line
// running along a wall passes no point of the sectors beside it).
bool ThingCanBeAt(const MapLevel& map, Point p) {
  for (const MapLine& line : map.lines) {
    if (!BlocksSight(line)) continue;
    if (SegmentDistance(map.vertices[line.v1], map.vertices[line.v2], p) < 1e-9)
      return false;
  }
  return SectorAlongRay(map, p, 1) >= 0 && SectorAlongRay(map, p, -1) >= 0;
}

struct Reference {
  const MapLevel& map;
  const NodeSet& set;
  LeafWalker walker;
  std::vector<int> leaf_sector;
  std::vector<bool> visible;
  size_t n;
  Bounds box;  // a little larger than the map
  std::vector<LeafStretch> stretches;
  std::vector<int> seen;

  void TryLinesThrough(Point u, Point v);
  void TryLine(Point a, Point b);
  std::vector<double> BlockedAt(Point p, Point q) const;
  void SeeAlong(Point p, Point q, double t0, double t1);
};

// The line through u and v, and the four passing just beside them.
void Reference::TryLinesThrough(Point u, Point v) {
  const double offsets[5][2] = {{0, 0},
                                {SIDE_OFFSET, SIDE_OFFSET * OFFSET_RATIO},
                                {SIDE_OFFSET, -SIDE_OFFSET * OFFSET_RATIO},
                                {-SIDE_OFFSET, SIDE_OFFSET * OFFSET_RATIO},
                                {-SIDE_OFFSET, -SIDE_OFFSET * OFFSET_RATIO}};
  double len = std::hypot(v.x - u.x, v.y - u.y);
  Point normal{-(v.y - u.y) / len, (v.x - u.x) / len};
  for (const auto& o : offsets)
    TryLine({u.x + o[0] * normal.x, u.y + o[0] * normal.y},
            {v.x + o[1] * normal.x, v.y + o[1] * normal.y});
}

void Reference::TryLine(Point a, Point b) {
  // The line through a and b, as the segment that spans the whole map.
  double dx = b.x - a.x, dy = b.y - a.y;
  double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
  if (!ClipSpan(a.x, dx, box.min_x, box.max_x, &lo, &hi) ||
      !ClipSpan(a.y, dy, box.min_y, box.max_y, &lo, &hi) || !(hi > lo))
    return;
  Point p{a.x + lo * dx, a.y + lo * dy}, q{a.x + hi * dx, a.y + hi * dy};
  std::vector<double> cuts = BlockedAt(p, q);
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    SeeAlong(p, q, cuts[k], cuts[k + 1]);
}

// The ends 0 and 1 of the segment p-q and every t at which a wall blocks
// it, in order.
std::vector<double> Reference::BlockedAt(Point p, Point q) const {
  std::vector<double> cuts{0.0, 1.0};
  TouchSet touches;
  for (const MapLine& line : map.lines) {
    if (!BlocksSight(line)) continue;
    SightMeeting m =
        MeetSightLine(p, q, map.vertices[line.v1], map.vertices[line.v2]);
    if (m.kind == SightMeeting::CROSS) cuts.push_back(m.t);
    if (m.kind == SightMeeting::TOUCH) touches.Add(m);
  }
  touches.AllBlocked(&cuts);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// All sectors met within the clear stretch t0..t1 of p-q see each other.
void Reference::SeeAlong(Point p, Point q, double t0, double t1) {
  walker.Walk(p, q, t0, t1, &stretches);
  seen.clear();
  for (const LeafStretch& s : stretches) {
    int sector = leaf_sector[s.subsector];
    if (sector < 0) continue;
    double mid = (s.t0 + s.t1) / 2;
    if (!ThingCanBeAt(map, {p.x + mid * (q.x - p.x), p.y + mid * (q.y - p.y)}))
      continue;
    seen.push_back(sector);
  }
  for (int i : seen)
    for (int j : seen) visible[static_cast<size_t>(i) * n + j] = true;
}

// Every distinct end of a linedef or seg.
std::vector<Point> CollectCorners(const MapLevel& map, const NodeSet& set) {
  std::vector<std::pair<double, double>> corners;
  for (const MapLine& line : map.lines)
    for (uint32_t v : {line.v1, line.v2})
      corners.push_back({map.vertices[v].x, map.vertices[v].y});
  for (const NodeSeg& seg : set.segs)
    for (uint32_t v : {seg.v1, seg.v2})
      corners.push_back({set.vertices[v].x, set.vertices[v].y});
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  std::vector<Point> points;
  for (auto [x, y] : corners) points.push_back({x, y});
  return points;
}

}  // namespace

std::vector<bool> ExactSectorSight(const MapLevel& map, const NodeSet& set) {
  size_t n = static_cast<size_t>(map.num_sectors);
  Reference ref{map,
                set,
                LeafWalker(set),
                SubsectorSectors(map, set),
                std::vector<bool>(n * n, false),
                n,
                {},
                {},
                {}};
  std::vector<Point> corners = CollectCorners(map, set);
  if (corners.empty()) return ref.visible;
  for (Point c : corners) ref.box.Add(c);
  ref.box.min_x -= 16;
  ref.box.min_y -= 16;
  ref.box.max_x += 16;
  ref.box.max_y += 16;
  for (size_t i = 0; i < corners.size(); ++i)
    for (size_t j = i + 1; j < corners.size(); ++j)
      ref.TryLinesThrough(corners[i], corners[j]);
  return ref.visible;
}

std::vector<uint8_t> ExactRejectFor(const MapLevel& map, const NodeSet& set) {
  size_t n = static_cast<size_t>(map.num_sectors);
  std::vector<bool> visible = ExactSectorSight(map, set);
  std::vector<uint8_t> reject((n * n + 7) / 8, 0);
  for (size_t k = 0; k < n * n; ++k)
    if (!visible[k]) reject[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
  return reject;
}

bool ExactRejectForLevel(const WadLevel& level, std::vector<uint8_t>* reject,
                         std::string* error) {
  Problems problems;
  MapLevel map;
  NodeSet set;
  bool usable = LoadMap(level.map, &map, &problems) && !problems.Failed();
  if (usable) {
    LumpData nodes = GetLump(level.map, "NODES");
    if (nodes.present && IsExtendedNodes(nodes.data, nodes.size))
      usable = ReadExtendedNodes(nodes.data, nodes.size, map, &set, &problems);
    else if (nodes.present && nodes.size > 0)
      usable = ReadClassicNodes(level.map, map, &set, &problems);
    else if (!level.gl.empty())
      usable = ReadGLNodes(level.gl[0], map, &set, &problems);
    else
      usable = false;
    usable = usable && CheckNodeSet(map, set, &problems) && !problems.Failed();
  }
  if (!usable) {
    *error = level.map.name + ": " +
             (problems.failures.empty() ? std::string("no usable nodes")
                                        : problems.failures[0]);
    return false;
  }
  *reject = ExactRejectFor(map, set);
  return true;
}
