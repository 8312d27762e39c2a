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

// Sector facing p on the nearest linedef crossed towards +x or -x.
int FacingSector(const MapLevel& map, Point p, int direction) {
  double best = std::numeric_limits<double>::infinity();
  int sector = -1;
  for (size_t i = 0; i < map.lines.size(); ++i) {
    Point a = map.vertices[map.lines[i].v1], b = map.vertices[map.lines[i].v2];
    if ((a.y > p.y) == (b.y > p.y)) continue;
    double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    double distance = (x - p.x) * direction;
    if (distance <= 0 || distance >= best) continue;
    best = distance;
    sector = map.SideSector(i, PerpDistance(a, b, p) > 0 ? 0 : 1);
  }
  return sector;
}

// A place where a thing can be: inside the map and not on a wall (a line
// running along a wall passes no point of the sectors beside it).
bool ThingCanBeAt(const MapLevel& map, Point p) {
  for (const MapLine& line : map.lines) {
    if (!BlocksSight(line)) continue;
    Point a = map.vertices[line.v1], b = map.vertices[line.v2];
    double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t =
        len2 > 0
            ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0)
            : 0;
    if (std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y) < 1e-9) return false;
  }
  return FacingSector(map, p, 1) >= 0 && FacingSector(map, p, -1) >= 0;
}

struct Reference {
  const MapLevel& map;
  const NodeSet& set;
  LeafWalker walker;
  std::vector<int> leaf_sector;
  std::vector<bool> visible;
  size_t n;
  double min_x, min_y, max_x, max_y;

  void TryLine(Point a, Point b);
};

void Reference::TryLine(Point a, Point b) {
  // The line through a and b, as the segment that spans the whole map.
  double dx = b.x - a.x, dy = b.y - a.y;
  double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
  auto clip = [&](double start, double delta, double low, double high) {
    if (delta == 0) {
      if (start < low || start > high) hi = lo - 1;
      return;
    }
    double ta = (low - start) / delta, tb = (high - start) / delta;
    if (ta > tb) std::swap(ta, tb);
    lo = std::max(lo, ta);
    hi = std::min(hi, tb);
  };
  clip(a.x, dx, min_x, max_x);
  clip(a.y, dy, min_y, max_y);
  if (!(hi > lo)) return;
  Point p{a.x + lo * dx, a.y + lo * dy}, q{a.x + hi * dx, a.y + hi * dy};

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

  std::vector<LeafStretch> stretches;
  std::vector<int> seen;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    walker.Walk(p, q, cuts[k], cuts[k + 1], &stretches);
    seen.clear();
    for (const LeafStretch& s : stretches) {
      int sector = leaf_sector[s.subsector];
      if (sector < 0) continue;
      double mid = (s.t0 + s.t1) / 2;
      if (!ThingCanBeAt(map,
                        {p.x + mid * (q.x - p.x), p.y + mid * (q.y - p.y)}))
        continue;
      seen.push_back(sector);
    }
    for (int i : seen)
      for (int j : seen) visible[static_cast<size_t>(i) * n + j] = true;
  }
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
                0,
                0,
                0,
                0};

  std::vector<std::pair<double, double>> corners;
  for (const MapLine& line : map.lines)
    for (uint32_t v : {line.v1, line.v2})
      corners.push_back({map.vertices[v].x, map.vertices[v].y});
  for (const NodeSeg& seg : set.segs)
    for (uint32_t v : {seg.v1, seg.v2})
      corners.push_back({set.vertices[v].x, set.vertices[v].y});
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  if (corners.empty()) return ref.visible;
  ref.min_x = ref.max_x = corners[0].first;
  ref.min_y = ref.max_y = corners[0].second;
  for (auto [x, y] : corners) {
    ref.min_x = std::min(ref.min_x, x);
    ref.max_x = std::max(ref.max_x, x);
    ref.min_y = std::min(ref.min_y, y);
    ref.max_y = std::max(ref.max_y, y);
  }
  ref.min_x -= 16;
  ref.min_y -= 16;
  ref.max_x += 16;
  ref.max_y += 16;

  const double offsets[5][2] = {{0, 0},
                                {SIDE_OFFSET, SIDE_OFFSET * OFFSET_RATIO},
                                {SIDE_OFFSET, -SIDE_OFFSET * OFFSET_RATIO},
                                {-SIDE_OFFSET, SIDE_OFFSET * OFFSET_RATIO},
                                {-SIDE_OFFSET, -SIDE_OFFSET * OFFSET_RATIO}};
  for (size_t i = 0; i < corners.size(); ++i)
    for (size_t j = i + 1; j < corners.size(); ++j) {
      Point u{corners[i].first, corners[i].second},
          v{corners[j].first, corners[j].second};
      double len = std::hypot(v.x - u.x, v.y - u.y);
      Point normal{-(v.y - u.y) / len, (v.x - u.x) / len};
      for (const auto& o : offsets)
        ref.TryLine({u.x + o[0] * normal.x, u.y + o[0] * normal.y},
                    {v.x + o[1] * normal.x, v.y + o[1] * normal.y});
    }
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
