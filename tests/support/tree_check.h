// Test support for the BSP builder: level records made straight from a
// MapBuilder's tables, a whole tree build, and a checker of the result that
// recomputes every property with its own arithmetic.
#ifndef VORNA_TESTS_SUPPORT_TREE_CHECK_H_
#define VORNA_TESTS_SUPPORT_TREE_CHECK_H_

#include <string>
#include <utility>
#include <vector>

#include "structs.h"
#include "vorna.h"
#include "wad_builder.h"

namespace vt {

// Fills the level's record arrays from `map` as loading does without any
// pruning (vertices, sectors, sidedefs with their sectors, linedefs with
// is_two_sided, avoid_split and is_zero_length), then computes the wall tips
// and the blockmap grid.  Needs a live ScopedHost.
void LoadMapRecords(const MapBuilder& map, bool doing_normal = true);

// Single records for unit tests, added to the level's arrays.
Vertex* MakeVertex(double x, double y);
// A linedef from `start` to `end` with a sidedef facing `right` (and one
// facing `left` when it is given); null sectors give sidedefs without one.
Linedef* MakeLine(Vertex* start, Vertex* end, Sector* right,
                  Sector* left = nullptr, bool with_right = true);
// A seg of `line` (null for a miniseg) from `start` to `end`, its line
// values computed.
Seg* MakeSeg(Vertex* start, Vertex* end, Linedef* line = nullptr, int side = 0,
             Sector* sector = nullptr);
SuperBlock* MakeBlock(int x1, int y1, int x2, int y2);

struct TreeResult {
  int result = -1;
  Node* root_node = nullptr;
  Subsec* root_subsec = nullptr;
};

// The driver's tree stage on the current level (its last stale node, if
// any, as the stale root); the superblocks and intersections are released
// afterwards.
TreeResult BuildTree();

struct CheckOptions {
  bool closed = true;        // every subsector is a closed ring of segs
  bool convex = true;        // every seg end lies right of every seg's line
  bool sector_areas = true;  // subsector areas add up to each sector's area
};

// Every problem found in the current level's tree (empty = pass).
std::vector<std::string> CheckTree(const TreeResult& tree,
                                   const CheckOptions& options = {});

// Height of the tree counted as ComputeBspHeight does: 1 for a lone
// subsector, 2 for one node over two subsectors.
int TreeDepth(const TreeResult& tree);

// While it lives, the current host's display_set_bar calls are recorded
// (bar, count) in order; the host's other callbacks stay as they are.
class BarRecorder {
 public:
  BarRecorder();
  ~BarRecorder();
  static std::vector<std::pair<int, int>>& Calls();
  // The last count set on `bar`, or -1.
  static int Last(int bar);
  // The largest count ever set on `bar`, or -1.
  static int Max(int bar);

 private:
  BuildFuncs funcs_;
  const BuildFuncs* saved_;
};

// Joins problems one per line, for failure output.
std::string JoinProblems(const std::vector<std::string>& problems);

}  // namespace vt

#endif  // VORNA_TESTS_SUPPORT_TREE_CHECK_H_
