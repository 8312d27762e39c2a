// Sector outlines computed from the map's own linedefs, and the random
// sample points used to test point location through the node trees.
#ifndef VORNA_CHECKER_SRC_GEOMETRY_H_
#define VORNA_CHECKER_SRC_GEOMETRY_H_

#include <cstdint>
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

std::vector<SectorShape> ComputeSectorShapes(const MapLevel& map);

// Signed distance of p from the directed line a->b: positive on the right.
double PerpDistance(Point a, Point b, Point p);

// Even-odd test of p against the sector's sides.
bool PointInSector(const MapLevel& map, const SectorShape& shape, Point p);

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
