/*
 * Turns the raw lumps of one level into a MapLevel. The order in LoadMap matters: the format flag
 * and sector count come first, then vertices, sidedefs and linedefs, because each reader checks
 * its numbers against what the earlier steps stored. A sidedef or sector number that cannot be
 * used becomes -1, so later code has one value to test for. SideSector then follows a line to its
 * sidedef and on to the sector.
 */
#include "map_data.h"

#include "bytes.h"

int MapLevel::SideSector(size_t line, int side) const {
  if (line >= lines.size()) return -1;
  // Any side other than 0 means the left one.
  int sidedef = side == 0 ? lines[line].right : lines[line].left;
  if (sidedef < 0 || static_cast<size_t>(sidedef) >= side_sector.size())
    return -1;
  return side_sector[sidedef];
}

namespace {

void ReadVertices(const LumpData& vertexes, MapLevel* map) {
  // Four bytes make a vertex, x then y; a shorter rest at the end of the lump is ignored, so 10
  // bytes give two vertices.
  for (size_t i = 0; i + 4 <= vertexes.size; i += 4)
    map->vertices.push_back(
        {static_cast<double>(ReadS16(vertexes.data + i)),
         static_cast<double>(ReadS16(vertexes.data + i + 2))});
}

// The sector of every sidedef; a missing sector counts as none.
void ReadSideSectors(const LumpData& sidedefs, MapLevel* map,
                     FaultCounter* bad_sectors, Problems* problems) {
  size_t num_sides = sidedefs.size / 30;
  // Entries start at -1, so a sidedef skipped below keeps its place and the numbers of the later
  // ones do not shift.
  map->side_sector.resize(num_sides, -1);
  for (size_t i = 0; i < num_sides; ++i) {
    uint16_t sector = ReadU16(sidedefs.data + i * 30 + 28);
    if (sector == 0xFFFF) continue;
    if (sector >= map->num_sectors) {
      if (bad_sectors->Next())
        problems->Fail("sidedef %zu names missing sector %u (of %d)", i, sector,
                       map->num_sectors);
      continue;
    }
    map->side_sector[i] = sector;
  }
}

// A linedef's sidedef number, or -1 for none.
int SideNumber(uint16_t raw, size_t line, const MapLevel& map,
               FaultCounter* bad_sides, Problems* problems) {
  // The order of the tests matters: a number such as 40000 is a real sidedef when the map has that
  // many, and only past the end does its top bit make it "none".
  if (raw == 0xFFFF) return -1;
  size_t num_sides = map.side_sector.size();
  if (raw < num_sides) return static_cast<int>(raw);
  // Numbers with the top bit set past the end count as "no side".
  if (raw & 0x8000) return -1;
  if (bad_sides->Next()) {
    const MapLine& l = map.lines[line];
    // The place is given only when both vertices exist, since this runs before the caller has
    // checked them.
    if (l.v1 < map.vertices.size() && l.v2 < map.vertices.size()) {
      Point a = map.vertices[l.v1], b = map.vertices[l.v2];
      problems->At(Place::Line(a.x, a.y, b.x, b.y));
    }
    problems->Fail("linedef %zu names missing sidedef %u (of %zu)", line, raw,
                   num_sides);
  }
  return -1;
}

// Returns false when a linedef names a missing vertex.
bool ReadLinedefs(const LumpData& linedefs, MapLevel* map,
                  FaultCounter* bad_vertices, FaultCounter* bad_sides,
                  Problems* problems) {
  // Hexen linedefs are 16 bytes with the sidedef numbers at 12 and 14; the others are 14 bytes
  // with them at 10 and 12.
  size_t entry = map->hexen ? 16 : 14;
  size_t side_field = map->hexen ? 12 : 10;
  size_t num_lines = linedefs.size / entry;
  map->lines.resize(num_lines);
  bool vertices_ok = true;
  for (size_t i = 0; i < num_lines; ++i) {
    const uint8_t* p = linedefs.data + i * entry;
    MapLine& line = map->lines[i];
    // The vertex numbers must be stored before SideNumber runs, which reads them back from the map
    // to place its message.
    line.v1 = ReadU16(p);
    line.v2 = ReadU16(p + 2);
    line.flags = ReadU16(p + 4);
    line.right =
        SideNumber(ReadU16(p + side_field), i, *map, bad_sides, problems);
    line.left =
        SideNumber(ReadU16(p + side_field + 2), i, *map, bad_sides, problems);
    if (line.v1 >= map->vertices.size() || line.v2 >= map->vertices.size()) {
      if (bad_vertices->Next())
        problems->Fail("linedef %zu names missing vertex %u or %u (of %zu)", i,
                       line.v1, line.v2, map->vertices.size());
      // Reading goes on after a bad vertex, so one run reports the faults of the remaining
      // linedefs too.
      vertices_ok = false;
    }
  }
  return vertices_ok;
}

}  // namespace

bool LoadMap(const LevelLumps& lumps, MapLevel* map, Problems* problems) {
  map->hexen = lumps.Find("BEHAVIOR") >= 0;
  map->num_sectors = static_cast<int>(GetLump(lumps, "SECTORS").size / 26);
  ReadVertices(GetLump(lumps, "VERTEXES"), map);
  FaultCounter bad_sectors{problems, "sidedefs naming missing sectors"};
  ReadSideSectors(GetLump(lumps, "SIDEDEFS"), map, &bad_sectors, problems);
  FaultCounter bad_vertices{problems, "linedefs naming missing vertices"};
  FaultCounter bad_sides{problems, "linedef sides naming missing sidedefs"};
  // ReadLinedefs stands first in the condition so that it runs even for a map without vertices.
  bool usable = ReadLinedefs(GetLump(lumps, "LINEDEFS"), map, &bad_vertices,
                             &bad_sides, problems) &&
                !map->vertices.empty() && !map->lines.empty();
  if (map->vertices.empty()) problems->Fail("no vertices in VERTEXES");
  if (map->lines.empty()) problems->Fail("no linedefs in LINEDEFS");
  // This is reported as a failure but leaves the return value alone, as the geometry can still be
  // read.
  if (map->num_sectors == 0) problems->Fail("no sectors in SECTORS");
  return usable;
}
