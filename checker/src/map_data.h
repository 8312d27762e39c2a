// The map lumps a checker needs: vertices, linedefs, sidedefs, sector count.
#ifndef VORNA_CHECKER_SRC_MAP_DATA_H_
#define VORNA_CHECKER_SRC_MAP_DATA_H_

#include <cstdint>
#include <vector>

#include "problems.h"
#include "wad_file.h"

struct Point {
  double x = 0;
  double y = 0;
};

struct MapLine {
  uint32_t v1 = 0;
  uint32_t v2 = 0;
  uint16_t flags = 0;
  int right = -1;  // sidedef numbers, -1 for none
  int left = -1;
};

struct MapLevel {
  bool hexen = false;
  std::vector<Point> vertices;
  std::vector<MapLine> lines;
  std::vector<int> side_sector;  // per sidedef: sector number or -1
  int num_sectors = 0;

  // Sector on one side of a line (side 0 = right), or -1.
  int SideSector(size_t line, int side) const;
};

// Reads the map lumps. Returns false when the level is too broken for any
// geometric check (missing lumps, a linedef naming a missing vertex); bad
// sidedef or sector numbers are reported and treated as absent.
bool LoadMap(const LevelLumps& lumps, MapLevel* map, Problems* problems);

constexpr uint16_t LINE_TWO_SIDED = 0x0004;

#endif  // VORNA_CHECKER_SRC_MAP_DATA_H_
