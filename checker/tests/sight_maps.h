// Tiny levels for the sight tests, built straight into the checker's own
// records (no WAD bytes): linedefs with their sectors, and a hand-made node
// tree whose subsectors each hold one seg naming their sector.
#ifndef VORNA_CHECKER_TESTS_SIGHT_MAPS_H_
#define VORNA_CHECKER_TESTS_SIGHT_MAPS_H_

#include <string>
#include <vector>

#include "map_data.h"
#include "node_forms.h"

namespace sightmaps {

struct Child {
  uint32_t index;
  bool leaf;
};

struct SightMap {
  std::string name;
  MapLevel map;
  NodeSet set;
  // Names of the sectors, and the pairs that see each other ("AB" for
  // sectors A and B; every sector sees itself).
  std::string sectors;
  std::vector<std::string> visible;

  int Vertex(double x, double y);
  // A one-sided wall from (x1,y1) to (x2,y2) with `sector` on its right.
  int Wall(double x1, double y1, double x2, double y2, int sector);
  // A two-sided line; `see_through` false drops the two-sided flag.
  int Opening(double x1, double y1, double x2, double y2, int right, int left,
              bool see_through = true);
  // A subsector holding one seg, from (x1,y1) to (x2,y2), on side `side` of
  // `line`.
  Child Leaf(int line, int side, double x1, double y1, double x2, double y2);
  // A node: the partition from (x,y) along (dx,dy), right child first.
  Child Node(double x, double y, double dx, double dy, Child right, Child left);

  bool ShouldSee(int a, int b) const;
};

// Rooms A and B joined by a window W (a short passage through a thick wall);
// above B a second passage W2 leads to room C, placed so that A sees neither
// W2 nor C, and W sees W2 only just.
SightMap Windows(bool window_open = true);
// An L-shaped corridor: A at the far end of the long arm sees round the
// corner into B, the first part of the short arm, but not into C beyond it.
SightMap LCorridor();
// A room with a self-referencing sector S drawn inside it (all lines of S
// have S on both sides), and a separate closed room X.
SightMap SelfReferencing();

std::vector<SightMap> AllMaps();

}  // namespace sightmaps

#endif  // VORNA_CHECKER_TESTS_SIGHT_MAPS_H_
