// Generated maps that stress the builder's resources: a spiral corridor
// (a deep node tree), a hall of pillars (many lines), and a grid of sectors
// joined by two-sided lines (many sectors).  Shared by the tests and by the
// make_maps tool.
#ifndef VORNA_FUZZ_STRESS_MAPS_H_
#define VORNA_FUZZ_STRESS_MAPS_H_

#include <algorithm>
#include <cmath>
#include <vector>

#include "wad_builder.h"

namespace stress {

// One sector bounded by a spiral corridor about `lines` walls long: an inner
// and an outer spiral, 96 units between turns, the corridor 48 wide.
inline vt::MapBuilder Spiral(int lines) {
  vt::MapBuilder m;
  int s = m.Sector();
  const double kPi = 3.141592653589793;
  const double b = 96.0 / (2 * kPi);  // radius gained per radian
  const double a = 64.0;
  const int points = lines / 2;
  std::vector<vt::VertexDef> inner, outer;
  double theta = 0;
  for (int i = 0; i < points; i++) {
    double r = a + b * theta;
    inner.push_back({static_cast<int>(std::lround(r * std::cos(theta))),
                     static_cast<int>(std::lround(r * std::sin(theta)))});
    outer.push_back(
        {static_cast<int>(std::lround((r + 48) * std::cos(theta))),
         static_cast<int>(std::lround((r + 48) * std::sin(theta)))});
    theta += 40.0 / r;  // about 40 units of wall per step
  }
  std::vector<vt::VertexDef> poly = inner;
  poly.insert(poly.end(), outer.rbegin(), outer.rend());
  m.Room(poly, s);
  m.Thing(inner[0].x + 20, inner[0].y + 4);
  return m;
}

// A square hall around one convex column of `sides` walls facing outward.
// No wall of the column can divide the others, so each partition peels off
// one wall and the tree is about as deep as the column has sides.
inline vt::MapBuilder Column(int sides) {
  vt::MapBuilder m;
  int s = m.Sector();
  const double kPi = 3.141592653589793;
  // Big enough that most rounded corners still turn the same way.
  const double r = std::min(30000.0, std::max(256.0, sides * sides / 40.0));
  std::vector<vt::VertexDef> pts;
  for (int i = 0; i < sides; i++) {
    double t = 2 * kPi * i / sides;
    pts.push_back({static_cast<int>(std::lround(r * std::cos(t))),
                   static_cast<int>(std::lround(r * std::sin(t)))});
  }
  int half = static_cast<int>(r) + 256;
  m.Room({{-half, -half}, {half, -half}, {half, half}, {-half, half}}, s);
  m.Pillar(pts, s);
  m.Thing(-half + 32, -half + 32);
  return m;
}

// A square hall holding `pillars` square pillars on a 64-unit grid: four
// lines per pillar plus the four walls of the hall.
inline vt::MapBuilder Pillars(int pillars) {
  vt::MapBuilder m;
  int s = m.Sector();
  int side =
      static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pillars))));
  int extent = side * 64 + 64;
  int half = extent / 2;
  m.Room({{-half, -half}, {half, -half}, {half, half}, {-half, half}}, s);
  int n = 0;
  for (int row = 0; row < side && n < pillars; row++) {
    for (int col = 0; col < side && n < pillars; col++, n++) {
      int x = -half + 48 + col * 64, y = -half + 48 + row * 64;
      m.Pillar({{x, y}, {x + 16, y}, {x + 16, y + 16}, {x, y + 16}}, s);
    }
  }
  m.Thing(-half + 16, -half + 16);
  return m;
}

// A `cols` by `rows` grid of 64-unit cells, each its own sector, joined to
// its neighbours by two-sided lines.
inline vt::MapBuilder SectorGrid(int cols, int rows) {
  vt::MapBuilder m;
  std::vector<int> cell(static_cast<size_t>(cols) * rows);
  for (int i = 0; i < cols * rows; i++) {
    cell[i] = m.Sector({(i % 7) * 8, 128 + (i % 5) * 8});
  }
  auto at = [&](int c, int r) {
    return cell[static_cast<size_t>(r) * cols + c];
  };
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      int x = c * 64, y = r * 64;
      // South and west edges of each cell; the grid's outer edges are walls.
      if (r == 0)
        m.Wall(x + 64, y, x, y, at(c, r));
      else
        m.TwoSided(x + 64, y, x, y, at(c, r), at(c, r - 1));
      if (c == 0)
        m.Wall(x, y, x, y + 64, at(c, r));
      else
        m.TwoSided(x, y, x, y + 64, at(c, r), at(c - 1, r));
      if (r == rows - 1) m.Wall(x, y + 64, x + 64, y + 64, at(c, r));
      if (c == cols - 1) m.Wall(x + 64, y + 64, x + 64, y, at(c, r));
    }
  }
  m.Thing(32, 32);
  return m;
}

}  // namespace stress

#endif  // VORNA_FUZZ_STRESS_MAPS_H_
