#include "geometry.h"

#include <cmath>
#include <limits>
#include <map>

namespace {

double DistanceToSegment(Point a, Point b, Point p) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

// Sector facing p from the nearest linedef crossed by a horizontal ray from
// p towards +x (direction 1) or -x (direction -1); -1 when none.
int SectorAlongRay(const MapLevel& map, Point p, int direction) {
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

}  // namespace

double PerpDistance(Point a, Point b, Point p) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) return 0;
  return ((p.x - a.x) * dy - (p.y - a.y) * dx) / len;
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
    if ((a.y > p.y) == (b.y > p.y)) continue;
    double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x > p.x) inside = !inside;
  }
  return inside;
}

std::vector<SamplePoint> PickSamplePoints(
    const MapLevel& map, const std::vector<SectorShape>& shapes, uint64_t seed,
    size_t count) {
  std::vector<SamplePoint> points;
  if (map.lines.empty()) return points;
  double min_x = 1e30, min_y = 1e30, max_x = -1e30, max_y = -1e30;
  for (const MapLine& line : map.lines)
    for (uint32_t v : {line.v1, line.v2}) {
      min_x = std::min(min_x, map.vertices[v].x);
      max_x = std::max(max_x, map.vertices[v].x);
      min_y = std::min(min_y, map.vertices[v].y);
      max_y = std::max(max_y, map.vertices[v].y);
    }
  Rng rng{seed};
  for (size_t attempt = 0; attempt < count * 20 && points.size() < count;
       ++attempt) {
    Point p;
    if (attempt % 2 == 0) {
      p = {min_x + rng.Unit() * (max_x - min_x),
           min_y + rng.Unit() * (max_y - min_y)};
    } else {
      // Half of the candidates start near a random wall, so that small
      // sectors in a large empty bounding box still get points.
      const MapLine& line = map.lines[rng.Next() % map.lines.size()];
      Point a = map.vertices[line.v1], b = map.vertices[line.v2];
      double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
      if (len == 0) continue;
      double t = 0.1 + 0.8 * rng.Unit(), d = 2 + 94 * rng.Unit();
      double sign = (rng.Next() & 1) ? 1 : -1;
      p = {a.x + t * dx + sign * d * dy / len,
           a.y + t * dy - sign * d * dx / len};
    }
    bool clear = true;
    for (const MapLine& line : map.lines)
      if (DistanceToSegment(map.vertices[line.v1], map.vertices[line.v2], p) <=
          1.0) {
        clear = false;
        break;
      }
    if (!clear) continue;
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
