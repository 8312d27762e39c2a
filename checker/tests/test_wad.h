// Small in-memory levels and the WAD bytes built from them, for the tests.
#ifndef VORNA_CHECKER_TESTS_TEST_WAD_H_
#define VORNA_CHECKER_TESTS_TEST_WAD_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testwad {

// A fresh directory under $TMPDIR (or /tmp) that removes itself with
// everything in it.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

using Bytes = std::vector<uint8_t>;
using Lump = std::pair<std::string, Bytes>;

// Vertex ids below SPLIT_BASE are map vertices; from SPLIT_BASE on they are
// split vertices, which each node form stores in its own way (appended to
// VERTEXES, ZNOD added vertices, or GL_VERT).
constexpr int SPLIT_BASE = 100;

struct Line {
  uint16_t v1, v2, flags, right, left;
};

struct Seg {
  int v1, v2;
  int line;  // -1 for a miniseg
  int side;
  int partner = -1;
};

struct Node {
  int16_t x, y, dx, dy;
  int16_t box[2][4];  // right, left: top, bottom, left, right
  uint32_t child[2];  // bit 31 marks a subsector, in every form
};
constexpr uint32_t SUB = 0x80000000u;

struct Level {
  std::string name = "MAP01";
  std::vector<std::pair<int16_t, int16_t>> vertices;
  std::vector<std::pair<double, double>> splits;
  std::vector<Line> lines;
  std::vector<uint16_t> side_sectors;
  int num_sectors = 0;
  std::vector<Seg> segs;
  std::vector<std::pair<uint32_t, uint32_t>> subsectors;  // count, first seg
  std::vector<Node> nodes;
  bool hexen = false;  // Hexen lump layouts and a BEHAVIOR lump
};

enum class Normal { NONE, CLASSIC, ZNOD };
enum class GL { NONE, V1, V2, V3, V5 };

// The lumps of a level, marker first, then its GL section when asked for.
std::vector<Lump> LevelLumps(const Level& level, Normal normal, GL gl);
// Only the GL section (as found in a GWA file).
std::vector<Lump> GLSection(const Level& level, GL gl);

Bytes BuildWad(const std::vector<Lump>& lumps, bool iwad = false);
Lump* FindLump(std::vector<Lump>* lumps, const std::string& name);

// A square room of one sector: one subsector, no nodes.
Level SquareRoom();
// Two rooms side by side joined by a two-sided line, one node, two
// subsectors; the top wall of the west room is split at a split vertex.
Level TwoRooms();
// One L-shaped sector split at its inner corner: the partition crosses open
// space, so the GL subsectors are closed by a pair of minisegs.
Level LShapedRoom();

}  // namespace testwad

#endif  // VORNA_CHECKER_TESTS_TEST_WAD_H_
