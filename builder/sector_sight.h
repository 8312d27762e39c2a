// Line of sight between the sectors of a level, for the REJECT lump.
//
// The closed subsectors are convex cells that tile the inside of the map.
// A sight line passes from one cell to the next through a see-through edge
// (a miniseg, or a seg of a linedef with two sidedefs or with the two-sided
// flag, since engines test one or the other) and stops at any other edge.
// Heights are ignored: doors and lifts open.
#ifndef VORNA_BUILDER_SECTOR_SIGHT_H_
#define VORNA_BUILDER_SECTOR_SIGHT_H_

#include <cstdint>
#include <vector>

#include "level.h"

// The `to` of an edge that blocks sight, and of a see-through edge with no
// cell behind it (a two-sided flag on a line with one sidedef, a gap where
// a subsector does not close).
constexpr int SIGHT_WALL = -1;
constexpr int SIGHT_VOID = -2;

// What an edge of a cell lies on.
enum SightEdgeKind : uint8_t {
  EDGE_MINISEG,    // no linedef: a miniseg, or a gap in the ring
  EDGE_TWO_SIDED,  // a linedef with two sidedefs and the two-sided flag
  EDGE_LINEDEF,    // any other linedef
};

// One edge of a cell, clockwise: the cell lies on its right.
struct SightEdge {
  double x1, y1, x2, y2;
  int to;  // the cell behind the edge, SIGHT_WALL or SIGHT_VOID
  SightEdgeKind kind;
};

struct SightCell {
  Subsec* sub;
  int first_edge;
  int num_edges;
};

struct SightMap {
  std::vector<SightCell> cells;
  std::vector<SightEdge> edges;
  // The root of the tree, which locates a point in a subsector as the
  // engine does; null without one (a level of one subsector).
  const Node* root = nullptr;
};

// Takes the cells from the subsectors while they are closed and their split
// points exact: before the tree is rounded off or its minisegs dropped.
void CaptureSightMap(const LevelContext& lev, const Node* root, SightMap* map);

// The sector of each cell as the engine finds it: that of the first seg of
// the subsector as written in the normal nodes; -1 for none.
std::vector<int> CellSectors(const LevelContext& lev, const SightMap& map);

// Which sectors may see which.  Two sectors in different groups never see
// each other; within a group, a sector sees those in its `visible` list
// (kept both ways round) and those that share an area with it, or all of
// its group when `sees_group` is set because the search from it was given
// up.
struct SectorSight {
  std::vector<int> group;
  std::vector<uint8_t> sees_group;
  std::vector<std::vector<int>> visible;
  std::vector<std::vector<int>> areas;  // each in order
  // Figures for the verbose report.
  int64_t steps = 0;
  // Pairs seen only through the engine's skipped half of a partition.
  int64_t blind_pairs = 0;
  int given_up = 0;
  int odd_cells = 0;
  int zones = 0;
};

// Searches every straight line from each sector through the chains of
// see-through edges it may follow.  Runs on lev.pool when there is one and
// moves bar 1 from 0 to its limit as the sectors are done.
void ComputeSectorSight(LevelContext& lev, const SightMap& map,
                        SectorSight* sight);

#endif  // VORNA_BUILDER_SECTOR_SIGHT_H_
