// Writes one generated stress map as a single-level PWAD (MAP01):
//   make_maps spiral <lines> <out.wad>
//   make_maps pillars <pillars> <out.wad>
//   make_maps grid <cols> <rows> <out.wad>
//   make_maps sectors <extra sectors> <out.wad>   (one room and unused sectors)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stress_maps.h"
#include "wad_builder.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: make_maps spiral|column|pillars|sectors N out.wad | "
                 "grid C R out.wad\n");
    return 2;
  }
  std::string kind = argv[1];
  vt::MapBuilder m;
  int n = std::atoi(argv[2]);
  if (kind == "spiral") {
    m = stress::Spiral(n);
  } else if (kind == "column") {
    m = stress::Column(n);
  } else if (kind == "pillars") {
    m = stress::Pillars(n);
  } else if (kind == "grid" && argc == 5) {
    m = stress::SectorGrid(n, std::atoi(argv[3]));
  } else if (kind == "sectors") {
    int s = m.Sector();
    m.Room({{0, 0}, {256, 0}, {256, 256}, {0, 256}}, s);
    m.Thing(64, 64);
    for (int i = 0; i < n; i++) m.Sector();
  } else {
    std::fprintf(stderr, "unknown map kind %s\n", kind.c_str());
    return 2;
  }
  vt::WadBuilder wad;
  m.AddTo(wad, "MAP01");
  vt::WriteFile(argv[argc - 1], wad.Bytes());
  std::printf("%s: %zu lines, %zu vertices, %zu sidedefs, %zu sectors\n",
              argv[argc - 1], m.lines.size(), m.vertices.size(), m.sides.size(),
              m.sectors.size());
  return 0;
}
