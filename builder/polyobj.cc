/*
 * Flags the sectors at polyobject spawn points, and the linedefs bordering them, through
 * has_polyobject and avoid_split. A level with no polyobject line type is left untouched. Each
 * spawn thing is first tried against the linedefs close to it; if there are none, the nearest wall
 * along its y picks a single sector. Both routes end in the same marking step.
 */
#include "polyobj.h"

#include <cmath>

#include "blockmap_grid.h"
#include "util.h"

namespace {

constexpr int POLY_LINE_START = 1;
constexpr int POLY_LINE_EXPLICIT = 5;
constexpr int HEXEN_SPAWN_NORMAL = 3001;
constexpr int HEXEN_SPAWN_CRUSH = 3002;
constexpr int ALT_SPAWN_NORMAL = 9301;
constexpr int ALT_SPAWN_CRUSH = 9302;
// Half the box's width: the box spans 20 units each way, centred on the spawn point.
constexpr int POLY_BOX_SIZE = 10;
constexpr double POLY_Y_EPSILON = 1.0 / 128;
constexpr double POLY_START_DIST = 999999;

void MarkPolyobjSector(LevelContext& lev, Sector* sector) {
  // The flag doubles as a visited mark, so several spawns in one sector cost one linedef scan.
  if (!sector || sector->has_polyobject) return;
  sector->has_polyobject = 1;
  for (int i = 0; i < lev.num_linedefs; i++) {
    Linedef* line = lev.linedefs[i];
    if ((line->right_side && line->right_side->sector == sector) ||
        (line->left_side && line->left_side->sector == sector)) {
      line->avoid_split = 1;
    }
  }
}

// Marks the sectors on both sides of every linedef that reaches the small
// box around the spawn point; returns whether there was one.
bool MarkLinesNearSpawn(LevelContext& lev, int x, int y) {
  int count = 0;
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (CheckLinedefInsideBox(
            x - POLY_BOX_SIZE, y - POLY_BOX_SIZE, x + POLY_BOX_SIZE,
            y + POLY_BOX_SIZE, static_cast<int>(line->start->x),
            static_cast<int>(line->start->y), static_cast<int>(line->end->x),
            static_cast<int>(line->end->y))) {
      if (line->left_side) MarkPolyobjSector(lev, line->left_side->sector);
      if (line->right_side) MarkPolyobjSector(lev, line->right_side->sector);
      // Counts even a line whose sides led to no sector, and so still rules out the nearest wall
      // search.
      count++;
    }
  }
  return count > 0;
}

// The spawn point lies in the sector facing it on the nearest wall due east
// or west.
void MarkSectorOfNearestWall(LevelContext& lev, int x, int y) {
  const double px = x, py = y;
  const Linedef* best = nullptr;
  double best_dist = POLY_START_DIST;
  double best_d = 0;

  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    double x1 = line->start->x, y1 = line->start->y;
    double x2 = line->end->x, y2 = line->end->y;
    // Near-horizontal lines are dropped here, which also keeps the division below away from zero.
    if (std::fabs(y2 - y1) < POLY_Y_EPSILON) continue;
    if (py > y1 + POLY_Y_EPSILON && py > y2 + POLY_Y_EPSILON) continue;
    if (py < y1 - POLY_Y_EPSILON && py < y2 - POLY_Y_EPSILON) continue;

    // For a wall from (64,0) to (128,128) and a point at (100,32), cross_x is 80 and d is -20: the
    // wall lies to the west.
    double cross_x = x1 + (x2 - x1) * (py - y1) / (y2 - y1);
    double d = cross_x - px;
    // On a tie the earlier linedef stays.
    if (std::fabs(d) < best_dist) {
      best_dist = std::fabs(d);
      best = line;
      best_d = d;
    }
  }

  if (!best) {
    PrintWarn(lev.host, "Bad polyobj thing at (%1.0f,%1.0f).\n", px, py);
    return;
  }
  // An upward wall has its right side facing east, so a point east of it (d negative) takes the
  // right side; a downward wall swaps the two.
  bool upward = best->start->y <= best->end->y;
  const Sidedef* side = ((upward && best_d > 0) || (!upward && best_d <= 0))
                            ? best->left_side
                            : best->right_side;
  if (side && side->sector) {
    MarkPolyobjSector(lev, side->sector);
  } else {
    PrintWarn(lev.host, "Invalid Polyobj thing at (%1.0f,%1.0f).\n", px, py);
  }
}

}  // namespace

void DetectPolyobjSectors(LevelContext& lev) {
  bool has_lines = false;
  for (int i = 0; i < lev.num_linedefs && !has_lines; i++) {
    int type = lev.linedefs[i]->line_type;
    has_lines = (type == POLY_LINE_START || type == POLY_LINE_EXPLICIT);
  }
  if (!has_lines) return;

  int spawn_normal = HEXEN_SPAWN_NORMAL;
  int spawn_crush = HEXEN_SPAWN_CRUSH;
  for (int i = 0; i < lev.num_things; i++) {
    int type = lev.things[i]->type;
    // A single thing of either alternative type switches the whole level, and the 3001 and 3002
    // things are then ignored.
    if (type == ALT_SPAWN_NORMAL || type == ALT_SPAWN_CRUSH) {
      spawn_normal = ALT_SPAWN_NORMAL;
      spawn_crush = ALT_SPAWN_CRUSH;
      break;
    }
  }

  for (int i = 0; i < lev.num_things; i++) {
    const Thing* thing = lev.things[i];
    if (thing->type != spawn_normal && thing->type != spawn_crush) continue;
    if (MarkLinesNearSpawn(lev, thing->x, thing->y)) continue;
    MarkSectorOfNearestWall(lev, thing->x, thing->y);
  }
}
