// Checks of one node set (normal or GL) against its map.
#ifndef VORNA_CHECKER_SRC_NODE_CHECKS_H_
#define VORNA_CHECKER_SRC_NODE_CHECKS_H_

#include <vector>

#include "geometry.h"
#include "map_data.h"
#include "node_forms.h"
#include "problems.h"

// Segs on their linedefs, subsectors covering the segs, the tree reaching
// everything once, bounding boxes and partition sides. Returns true when the
// tree is sound enough to walk (for point location).
bool CheckNodeSet(const MapLevel& map, const NodeSet& set, Problems* problems);

// GL only: closed, convex, clockwise subsectors, mutual partners, and
// subsector areas adding up to each closed sector's area.
void CheckGLSubsectors(const MapLevel& map, const NodeSet& set,
                       const std::vector<SectorShape>& shapes,
                       Problems* problems);

// Every sample point must land in a subsector of its own sector.
void CheckPointLocation(const MapLevel& map, const NodeSet& set,
                        const std::vector<SamplePoint>& points,
                        Problems* problems);

#endif  // VORNA_CHECKER_SRC_NODE_CHECKS_H_
