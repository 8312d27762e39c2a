// The REJECT lump against sight lines sampled over the level: a pair of
// sectors marked "can never see" must really be out of sight, or a monster
// stays blind to a player in plain view.
#ifndef VORNA_CHECKER_SRC_REJECT_SIGHT_H_
#define VORNA_CHECKER_SRC_REJECT_SIGHT_H_

#include <cstddef>
#include <cstdint>

#include "map_data.h"
#include "node_forms.h"
#include "problems.h"

struct RejectSightCount {
  size_t points = 0;  // sample points placed inside sectors
  size_t lines = 0;   // sight lines tried
};

// Places sample points in the subsectors of `set` (a tree that passed
// CheckNodeSet), near walls and corners as well as inside, and casts sight
// lines from them: through the openings of their sectors and in random
// directions, and straight to points of every sector their sector is marked
// against. A marked pair seen along a line that crosses no blocking linedef
// fails the level. `reject` holds at least num_sectors² bits. The work per
// level is bounded, and grows in proportion to `effort` (1 is the default;
// 0 tries nothing); the same seed gives the same lines.
RejectSightCount CheckRejectSight(const uint8_t* reject, const MapLevel& map,
                                  const NodeSet& set, uint64_t seed,
                                  size_t effort, Problems* problems);

#endif  // VORNA_CHECKER_SRC_REJECT_SIGHT_H_
