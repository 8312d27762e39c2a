// Straight sight lines over a level's own linedefs: what blocks them, where a
// point is (the subsector the node tree puts it in, as the engine locates a
// thing), and which subsectors a sight line passes through. Heights are
// ignored: a door or a step may open, so only walls block.
#ifndef VORNA_CHECKER_SRC_SIGHT_H_
#define VORNA_CHECKER_SRC_SIGHT_H_

#include <cstdint>
#include <vector>

#include "map_data.h"
#include "node_forms.h"

// A linedef without the two-sided flag blocks sight in every engine. One
// with the flag but without a second sidedef is taken as see-through:
// engines read it in different ways, and a sight line must not be called
// blocked when some engine lets it through.
bool BlocksSight(const MapLine& line);

// How one blocking line meets the open sight segment p + t (q - p), 0 < t < 1.
// A proper crossing blocks. An end of the line lying exactly on the segment
// is a touch: the line then reaches one side of the sight line only, and the
// sight line is blocked there only when lines touching the same point reach
// both sides (a wall passes through it); grazing a corner or running along a
// wall counts as seeing.
struct SightMeeting {
  enum Kind { NONE, CROSS, TOUCH } kind = NONE;
  double t = 0;
  Point at;      // the touching end
  int side = 0;  // +1 or -1: where the line's other end lies
};
SightMeeting MeetSightLine(Point p, Point q, Point a, Point b);

// Collects the touches of one sight line and tells the first point where
// lines reach both sides of it.
class TouchSet {
 public:
  void Add(const SightMeeting& touch);
  // Smallest t of a point touched from both sides, or `none`.
  double FirstBlocked(double none) const;
  // Every t touched from both sides, unsorted.
  void AllBlocked(std::vector<double>* out) const;
  void Clear() { touches_.clear(); }

 private:
  std::vector<SightMeeting> touches_;
};

// The blocking linedefs and all linedefs of a level in a uniform grid, for
// sight lines and for telling whether a point lies inside the map.
class SightGrid {
 public:
  explicit SightGrid(const MapLevel& map);

  // Smallest t in (0, 1) at which the open segment p + t (q - p) is blocked,
  // or 2 when it is clear all the way.
  double FirstBlock(Point p, Point q);
  bool Clear(Point p, Point q) { return FirstBlock(p, q) > 1; }

  // True when no linedef comes within `distance` of p.
  bool ClearOfLines(Point p, double distance) const;

  // True when the nearest linedef crossed by a horizontal line from p, on
  // each side, faces p with a sidedef: p is inside the map, not in the void
  // behind its outer walls or inside a solid pillar.
  bool InsideMap(Point p) const;

  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // of every linedef end

 private:
  int Column(double x) const;
  int Row(double y) const;
  // Sidedef sector facing p on the nearest linedef crossed towards +x
  // (direction 1) or -x (-1); -1 when that side has none or nothing is hit.
  int FacingSector(Point p, int direction) const;

  struct Segment {
    Point a, b;
  };
  // Every linedef, and the blocking ones only, per cell: cell k holds the
  // entries from start[k] to start[k + 1].
  struct CellLists {
    std::vector<uint32_t> start, lines;
  };
  static void Fill(CellLists* lists, size_t cells,
                   const std::vector<std::vector<uint32_t>>& by_cell);

  const MapLevel& map_;
  std::vector<Segment> segments_;
  double cell_ = 128;
  int cols_ = 1, rows_ = 1;
  CellLists all_, walls_;
  std::vector<uint32_t> stamp_;
  uint32_t pass_ = 0;
  TouchSet touches_;
};

// Sector of each subsector as the engine takes it: that of its first seg on
// a linedef; -1 when it has none.
std::vector<int> SubsectorSectors(const MapLevel& map, const NodeSet& set);

// Subsector the point falls into (exactly on a partition counts as its left
// side, as in the engine), or -1. The tree must have passed CheckNodeSet.
int64_t LocateLeaf(const NodeSet& set, Point p);

// One stretch of a sight line inside one subsector: t0 < t1.
struct LeafStretch {
  uint32_t subsector;
  double t0, t1;
};

// The subsectors the segment p + t (q - p), t0 <= t <= t1, passes through
// for a positive length, in no particular order. A stretch lying on a
// partition goes to both of its sides.
class LeafWalker {
 public:
  explicit LeafWalker(const NodeSet& set);
  void Walk(Point p, Point q, double t0, double t1,
            std::vector<LeafStretch>* out);

 private:
  static constexpr uint32_t LEAF = 0x80000000u;
  static constexpr uint32_t NONE = 0xFFFFFFFFu;
  struct Node {
    double x, y, dx, dy;
    uint32_t child[2];  // LEAF | subsector, a node, or NONE when out of range
  };
  struct Item {
    uint32_t child;
    double t0, t1;
  };
  std::vector<Node> nodes_;
  uint32_t root_ = NONE;
  std::vector<Item> stack_;
};

#endif  // VORNA_CHECKER_SRC_SIGHT_H_
