#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

// How far along a horizontal ray from p towards +x (direction 1) or -x (-1)
// it crosses the line a-b; not positive when it does not.
double RayCrossing(Point a, Point b, Point p, int direction) {
  if ((a.y > p.y) == (b.y > p.y)) return 0;
  double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
  return (x - p.x) * direction;
}

// More than one unit from every linedef.
bool ClearOfLines(const MapLevel& map, Point p) {
  for (const MapLine& line : map.lines) {
    Point c = NearestOnSegment(map.vertices[line.v1], map.vertices[line.v2], p);
    double cx = c.x - p.x, cy = c.y - p.y;
    if (std::sqrt(cx * cx + cy * cy) <= 1.0) return false;
  }
  return true;
}

// A candidate sample point: anywhere in the box on even attempts, near a
// random wall on odd ones, so that small sectors in a large empty bounding
// box still get points. False when the wall drawn has no length.
bool PickCandidate(const MapLevel& map, const Bounds& box, size_t attempt,
                   Rng* rng, Point* p) {
  if (attempt % 2 == 0) {
    *p = {box.min_x + rng->Unit() * (box.max_x - box.min_x),
          box.min_y + rng->Unit() * (box.max_y - box.min_y)};
    return true;
  }
  const MapLine& line = map.lines[rng->Next() % map.lines.size()];
  Point a = map.vertices[line.v1], b = map.vertices[line.v2];
  double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) return false;
  double t = 0.1 + 0.8 * rng->Unit(), d = 2 + 94 * rng->Unit();
  double sign = (rng->Next() & 1) ? 1 : -1;
  *p = {a.x + t * dx + sign * d * dy / len, a.y + t * dy - sign * d * dx / len};
  return true;
}

}  // namespace

double PerpDistance(Point a, Point b, Point p) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) return 0;
  return ((p.x - a.x) * dy - (p.y - a.y) * dx) / len;
}

Bounds LineEndBounds(const MapLevel& map) {
  Bounds box;
  for (const MapLine& line : map.lines)
    for (uint32_t v : {line.v1, line.v2}) box.Add(map.vertices[v]);
  return box;
}

std::vector<SectorShape> ComputeSectorShapes(const MapLevel& map) {
  std::vector<SectorShape> shapes(map.num_sectors);
  for (size_t i = 0; i < map.lines.size(); ++i)
    for (int side = 0; side < 2; ++side) {
      int sector = map.SideSector(i, side);
      if (sector >= 0)
        shapes[sector].sides.emplace_back(static_cast<uint32_t>(i), side);
    }
  for (SectorShape& shape : shapes) {
    // Vertices are compared by position: two vertex records at one place
    // are one corner of the outline.
    std::map<std::pair<double, double>, int> balance;
    double twice_area = 0;
    for (const auto& [line, side] : shape.sides) {
      Point a = map.vertices[map.lines[line].v1],
            b = map.vertices[map.lines[line].v2];
      if (side == 1) std::swap(a, b);
      balance[{a.x, a.y}] += 1;
      balance[{b.x, b.y}] -= 1;
      twice_area += a.x * b.y - b.x * a.y;
    }
    shape.closed = !shape.sides.empty();
    for (const auto& entry : balance)
      if (entry.second != 0) shape.closed = false;
    // The sector lies on the right of its sides, so its loops run clockwise
    // and the usual polygon sum comes out negative.
    shape.area = -twice_area / 2;
  }
  return shapes;
}

bool PointInSector(const MapLevel& map, const SectorShape& shape, Point p) {
  bool inside = false;
  for (const auto& entry : shape.sides) {
    Point a = map.vertices[map.lines[entry.first].v1];
    Point b = map.vertices[map.lines[entry.first].v2];
    if (RayCrossing(a, b, p, 1) > 0) inside = !inside;
  }
  return inside;
}

void RayHit::Consider(const MapLevel& map, size_t line, Point a, Point b,
                      Point p, int direction) {
  double along = RayCrossing(a, b, p, direction);
  if (along <= 0 || along >= distance) return;
  distance = along;
  sector = map.SideSector(line, PerpDistance(a, b, p) > 0 ? 0 : 1);
}

int SectorAlongRay(const MapLevel& map, Point p, int direction) {
  RayHit hit;
  for (size_t i = 0; i < map.lines.size(); ++i)
    hit.Consider(map, i, map.vertices[map.lines[i].v1],
                 map.vertices[map.lines[i].v2], p, direction);
  return hit.sector;
}

Point NearestOnSegment(Point a, Point b, Point p) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return {a.x + t * dx, a.y + t * dy};
}

double SegmentDistance(Point a, Point b, Point p) {
  Point c = NearestOnSegment(a, b, p);
  return std::hypot(c.x - p.x, c.y - p.y);
}

bool ClipSpan(double start, double delta, double low, double high, double* lo,
              double* hi) {
  if (delta == 0) return start >= low && start <= high;
  double ta = (low - start) / delta, tb = (high - start) / delta;
  if (ta > tb) std::swap(ta, tb);
  *lo = std::max(*lo, ta);
  *hi = std::min(*hi, tb);
  return true;
}

std::vector<SamplePoint> PickSamplePoints(
    const MapLevel& map, const std::vector<SectorShape>& shapes, uint64_t seed,
    size_t count) {
  std::vector<SamplePoint> points;
  if (map.lines.empty()) return points;
  Bounds box = LineEndBounds(map);
  Rng rng{seed};
  for (size_t attempt = 0; attempt < count * 20 && points.size() < count;
       ++attempt) {
    Point p;
    if (!PickCandidate(map, box, attempt, &rng, &p) || !ClearOfLines(map, p))
      continue;
    int sector = SectorAlongRay(map, p, 1);
    if (sector < 0 || sector != SectorAlongRay(map, p, -1)) continue;
    if (!shapes[sector].closed || !PointInSector(map, shapes[sector], p))
      continue;
    points.push_back({p, sector});
  }
  return points;
}

uint64_t SeedFromName(const std::string& name) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
  return h;
}
