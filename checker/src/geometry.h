// Sector outlines computed from the map's own linedefs, and the random
// sample points used to test point location through the node trees.
#ifndef VORNA_CHECKER_SRC_GEOMETRY_H_
#define VORNA_CHECKER_SRC_GEOMETRY_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "map_data.h"

struct SectorShape {
  // Every vertex has as many of the sector's sides leaving it as arriving:
  // the sides form closed loops, so the area below is meaningful.
  bool closed = false;
  double area = 0;  // positive for a sector lying inside its loops
  std::vector<std::pair<uint32_t, int>> sides;  // (linedef, side)
};

// A small seeded generator: the same numbers on every machine.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
  size_t Below(size_t n) {
    return n == 0 ? 0 : static_cast<size_t>(Next() % n);
  }
};

// A box grown to hold the points added to it; empty until the first.
struct Bounds {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x, max_x = -min_x, max_y = -min_x;

  void Add(Point p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  bool Empty() const { return min_x > max_x; }
};

// The box of the ends of every linedef.
Bounds LineEndBounds(const MapLevel& map);

std::vector<SectorShape> ComputeSectorShapes(const MapLevel& map);

// Signed distance of p from the directed line a->b: positive on the right.
double PerpDistance(Point a, Point b, Point p);

// Even-odd test of p against the sector's sides.
bool PointInSector(const MapLevel& map, const SectorShape& shape, Point p);

// The nearest of the linedefs crossed by a horizontal ray from p towards +x
// (direction 1) or -x (-1), and the sector it faces p with.
struct RayHit {
  double distance = std::numeric_limits<double>::infinity();
  int sector = -1;  // also -1 when that side has no sector

  // Takes linedef `line`, from a to b, when the ray crosses it nearer than
  // any taken before.
  void Consider(const MapLevel& map, size_t line, Point a, Point b, Point p,
                int direction);
};

// Sector facing p on the nearest linedef crossed by a horizontal ray from p
// towards +x (direction 1) or -x (-1); -1 when none.
int SectorAlongRay(const MapLevel& map, Point p, int direction);

// The point of the segment a-b nearest to p, and its distance from p.
Point NearestOnSegment(Point a, Point b, Point p);
double SegmentDistance(Point a, Point b, Point p);

// Narrows [*lo, *hi] to the t at which start + t * delta lies between low
// and high; false when no t does (delta 0 and start outside).
bool ClipSpan(double start, double delta, double low, double high, double* lo,
              double* hi);

struct SamplePoint {
  Point at;
  int sector = -1;
};

// Picks up to `count` points, each strictly inside one closed sector and more
// than one unit from every linedef. The choice depends only on the map and
// on `seed`.
std::vector<SamplePoint> PickSamplePoints(
    const MapLevel& map, const std::vector<SectorShape>& shapes, uint64_t seed,
    size_t count);

uint64_t SeedFromName(const std::string& name);

#endif  // VORNA_CHECKER_SRC_GEOMETRY_H_
