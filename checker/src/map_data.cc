#include "map_data.h"

#include "bytes.h"

int MapLevel::SideSector(size_t line, int side) const {
  if (line >= lines.size()) return -1;
  int sidedef = side == 0 ? lines[line].right : lines[line].left;
  if (sidedef < 0 || static_cast<size_t>(sidedef) >= side_sector.size())
    return -1;
  return side_sector[sidedef];
}

bool LoadMap(const LevelLumps& lumps, MapLevel* map, Problems* problems) {
  map->hexen = lumps.Find("BEHAVIOR") >= 0;
  LumpData vertexes = GetLump(lumps, "VERTEXES");
  LumpData linedefs = GetLump(lumps, "LINEDEFS");
  LumpData sidedefs = GetLump(lumps, "SIDEDEFS");
  LumpData sectors = GetLump(lumps, "SECTORS");

  map->num_sectors = static_cast<int>(sectors.size / 26);
  for (size_t i = 0; i + 4 <= vertexes.size; i += 4)
    map->vertices.push_back(
        {static_cast<double>(ReadS16(vertexes.data + i)),
         static_cast<double>(ReadS16(vertexes.data + i + 2))});

  size_t num_sides = sidedefs.size / 30;
  map->side_sector.resize(num_sides, -1);
  FaultCounter bad_sectors{problems, "sidedefs naming missing sectors"};
  for (size_t i = 0; i < num_sides; ++i) {
    uint16_t sector = ReadU16(sidedefs.data + i * 30 + 28);
    if (sector == 0xFFFF) continue;
    if (sector >= map->num_sectors) {
      if (bad_sectors.Next())
        problems->Fail("sidedef %zu names missing sector %u (of %d)", i, sector,
                       map->num_sectors);
      continue;
    }
    map->side_sector[i] = sector;
  }

  size_t entry = map->hexen ? 16 : 14;
  size_t side_field = map->hexen ? 12 : 10;
  size_t num_lines = linedefs.size / entry;
  map->lines.resize(num_lines);
  bool usable = !map->vertices.empty() && num_lines > 0;
  FaultCounter bad_vertices{problems, "linedefs naming missing vertices"};
  FaultCounter bad_sides{problems, "linedef sides naming missing sidedefs"};
  auto side_number = [&](uint16_t raw, size_t line) {
    if (raw == 0xFFFF) return -1;
    if (raw >= num_sides) {
      // Numbers with the top bit set past the end count as "no side".
      if (raw & 0x8000) return -1;
      if (bad_sides.Next()) {
        const MapLine& l = map->lines[line];
        if (l.v1 < map->vertices.size() && l.v2 < map->vertices.size()) {
          Point a = map->vertices[l.v1], b = map->vertices[l.v2];
          problems->At(Place::Line(a.x, a.y, b.x, b.y));
        }
        problems->Fail("linedef %zu names missing sidedef %u (of %zu)", line,
                       raw, num_sides);
      }
      return -1;
    }
    return static_cast<int>(raw);
  };
  for (size_t i = 0; i < num_lines; ++i) {
    const uint8_t* p = linedefs.data + i * entry;
    MapLine& line = map->lines[i];
    line.v1 = ReadU16(p);
    line.v2 = ReadU16(p + 2);
    line.flags = ReadU16(p + 4);
    line.right = side_number(ReadU16(p + side_field), i);
    line.left = side_number(ReadU16(p + side_field + 2), i);
    if (line.v1 >= map->vertices.size() || line.v2 >= map->vertices.size()) {
      if (bad_vertices.Next())
        problems->Fail("linedef %zu names missing vertex %u or %u (of %zu)", i,
                       line.v1, line.v2, map->vertices.size());
      usable = false;
    }
  }
  if (map->vertices.empty()) problems->Fail("no vertices in VERTEXES");
  if (num_lines == 0) problems->Fail("no linedefs in LINEDEFS");
  if (map->num_sectors == 0) problems->Fail("no sectors in SECTORS");
  return usable;
}
