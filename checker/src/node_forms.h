// The node forms (classic, compressed extended, GL v1/v2/v3/v5) read into one
// common shape so that every check runs on all of them alike.
#ifndef VORNA_CHECKER_SRC_NODE_FORMS_H_
#define VORNA_CHECKER_SRC_NODE_FORMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "map_data.h"
#include "problems.h"
#include "wad_file.h"

struct NodeSeg {
  uint32_t v1 = 0;  // index into NodeSet::vertices
  uint32_t v2 = 0;
  int linedef = -1;  // -1 for a miniseg
  int side = 0;
  int64_t partner = -1;    // GL forms only
  bool has_angle = false;  // classic segs carry angle and offset
  uint16_t angle = 0;
  uint16_t offset = 0;
};

struct NodeSubsector {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct NodeEntry {
  double x = 0, y = 0, dx = 0, dy = 0;
  // Bounding boxes of the right (0) and left (1) child as stored:
  // top, bottom, left, right.
  int box[2][4] = {};
  uint32_t child[2] = {};
  bool child_is_subsector[2] = {};
};

struct NodeSet {
  std::string form;  // e.g. "classic", "ZNOD", "GL v2"
  bool gl = false;
  // True for the forms whose seg ends are rounded to whole units (classic,
  // extended, GL v1): the geometric tolerances then allow for rounding.
  bool rounded = true;
  std::vector<Point> vertices;  // the map's vertices, then any added ones
  std::vector<NodeSeg> segs;
  std::vector<NodeSubsector> subsectors;
  std::vector<NodeEntry> nodes;
  // False when a seg names a missing vertex or linedef; the geometric checks
  // are then skipped since they could not be meaningful.
  bool segs_usable = true;
};

// Each reader returns false when the lumps are too broken to check further;
// problems are reported either way.
bool ReadClassicNodes(const LevelLumps& lumps, const MapLevel& map,
                      NodeSet* set, Problems* problems);
// "ZNOD" (compressed) or "XNOD" (plain) in NODES.
bool ReadExtendedNodes(const uint8_t* data, size_t size, const MapLevel& map,
                       NodeSet* set, Problems* problems);
bool ReadGLNodes(const LevelLumps& section, const MapLevel& map, NodeSet* set,
                 Problems* problems);

bool IsExtendedNodes(const uint8_t* data, size_t size);

#endif  // VORNA_CHECKER_SRC_NODE_FORMS_H_
