// A drawing of one node set over its map, for the HTML report: subsector
// polygons, the depth of each leaf, the first partition lines, split points.
#ifndef VORNA_CHECKER_SRC_MAP_PICTURE_H_
#define VORNA_CHECKER_SRC_MAP_PICTURE_H_

#include <vector>

#include "map_data.h"
#include "node_forms.h"

// Partition lines this many levels deep (the root is level 0) are drawn.
constexpr int PARTITION_LEVELS = 8;

struct PartitionLine {
  Point a, b;  // the partition's extent inside its node's region
  int level = 0;
};

struct LevelPicture {
  // One convex polygon per subsector, clockwise, empty when it cannot be
  // known (a broken tree or seg list). GL sets give them directly; normal
  // sets get the region the tree assigns the leaf, cut by its segs' lines.
  std::vector<std::vector<Point>> subsectors;
  bool derived = false;    // polygons derived from partitions, not GL segs
  std::vector<int> depth;  // per subsector: nodes above it, -1 when not reached
  std::vector<PartitionLine> partitions;
  // Seg ends that are not at a linedef's end: where the builder split segs.
  std::vector<Point> split_points;
  int max_depth = 0;
  double mean_depth = 0;
  size_t minisegs = 0;
};

LevelPicture DrawNodeSet(const MapLevel& map, const NodeSet& set);

#endif  // VORNA_CHECKER_SRC_MAP_PICTURE_H_
