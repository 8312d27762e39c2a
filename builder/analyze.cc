#include "analyze.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blockmap.h"
#include "level.h"
#include "system.h"
#include "util.h"

namespace {

constexpr int POLY_LINE_START = 1;
constexpr int POLY_LINE_EXPLICIT = 5;
constexpr int HEXEN_SPAWN_NORMAL = 3001;
constexpr int HEXEN_SPAWN_CRUSH = 3002;
constexpr int ALT_SPAWN_NORMAL = 9301;
constexpr int ALT_SPAWN_CRUSH = 9302;
constexpr int POLY_BOX_SIZE = 10;
constexpr double POLY_Y_EPSILON = 1.0 / 128;
constexpr double POLY_START_DIST = 999999;

// The numbers 0 .. count - 1 in the order of `less`, a strict ordering that
// ends in the record number so that equal records keep ascending numbers.
template <typename Less>
std::vector<int> SortedNumbers(int count, Less less) {
  std::vector<int> order(count > 0 ? count : 0);
  for (int i = 0; i < count; i++) order[i] = i;
  std::sort(order.begin(), order.end(), less);
  return order;
}

// Positions compare by truncated x, then truncated y.
int CompareEnds(const Vertex* A, const Vertex* B) {
  int ax = static_cast<int>(A->x), bx = static_cast<int>(B->x);
  if (ax != bx) return ax - bx;
  return static_cast<int>(A->y) - static_cast<int>(B->y);
}

int VertexCompare(int a, int b) {
  if (a == b) return 0;
  return CompareEnds(lev_vertices[a], lev_vertices[b]);
}

int CompareName(const uint8_t* a, const uint8_t* b) {
  int cmp = std::memcmp(a, b, 8);
  return (cmp < 0) ? -1 : (cmp > 0) ? 1 : 0;
}

int SidedefCompare(int a, int b) {
  if (a == b) return 0;
  const Sidedef* A = lev_sidedefs[a];
  const Sidedef* B = lev_sidedefs[b];
  if (A->on_special_line || B->on_special_line) return a - b;

  if (A->sector != B->sector) {
    if (!A->sector) return -1;
    if (!B->sector) return 1;
    return A->sector->index - B->sector->index;
  }
  if (A->x_offset != B->x_offset) return A->x_offset - B->x_offset;
  if (A->y_offset != B->y_offset) return A->y_offset - B->y_offset;

  int cmp = CompareName(A->upper_texture, B->upper_texture);
  if (cmp) return cmp;
  cmp = CompareName(A->lower_texture, B->lower_texture);
  if (cmp) return cmp;
  return CompareName(A->middle_texture, B->middle_texture);
}

// The end with the smaller truncated x, then y; `end` when they are equal.
const Vertex* LowerEnd(const Linedef* line) {
  int sx = static_cast<int>(line->start->x), ex = static_cast<int>(line->end->x);
  if (sx != ex) return (sx < ex) ? line->start : line->end;
  int sy = static_cast<int>(line->start->y), ey = static_cast<int>(line->end->y);
  return (sy < ey) ? line->start : line->end;
}

// The end with the larger truncated x, then y; `start` when they are equal.
const Vertex* UpperEnd(const Linedef* line) {
  int sx = static_cast<int>(line->start->x), ex = static_cast<int>(line->end->x);
  if (sx != ex) return (sx > ex) ? line->start : line->end;
  int sy = static_cast<int>(line->start->y), ey = static_cast<int>(line->end->y);
  return (ey > sy) ? line->end : line->start;
}

int LineStartCompare(int a, int b) {
  if (a == b) return 0;
  return CompareEnds(LowerEnd(lev_linedefs[a]), LowerEnd(lev_linedefs[b]));
}

// Moves one reference from a merged record to the record it merges into.
template <typename T>
void FollowDuplicate(T*& ref) {
  while (ref->duplicate_of) {
    ref->ref_count--;
    ref = ref->duplicate_of;
    ref->ref_count++;
  }
}

// Checked before anything is freed, so the arrays stay whole after the
// error.
template <typename T>
void CheckRefCounts(T** array, int count, const char* kind) {
  for (int i = 0; i < count; i++) {
    if (array[i]->ref_count < 0) {
      InternalError("%s %d ref_count is %d", kind, i, array[i]->ref_count);
    }
  }
}

void MarkPolyobjSector(Sector* sector) {
  if (!sector || sector->has_polyobject) return;
  sector->has_polyobject = 1;
  for (int i = 0; i < num_linedefs; i++) {
    Linedef* line = lev_linedefs[i];
    if ((line->right_side && line->right_side->sector == sector) ||
        (line->left_side && line->left_side->sector == sector)) {
      line->avoid_split = 1;
    }
  }
}

// Marks the sectors on both sides of every linedef that reaches the small
// box around the spawn point; returns whether there was one.
bool MarkLinesNearSpawn(int x, int y) {
  int count = 0;
  for (int i = 0; i < num_linedefs; i++) {
    const Linedef* line = lev_linedefs[i];
    if (CheckLinedefInsideBox(x - POLY_BOX_SIZE, y - POLY_BOX_SIZE,
                              x + POLY_BOX_SIZE, y + POLY_BOX_SIZE,
                              static_cast<int>(line->start->x),
                              static_cast<int>(line->start->y),
                              static_cast<int>(line->end->x),
                              static_cast<int>(line->end->y))) {
      if (line->left_side) MarkPolyobjSector(line->left_side->sector);
      if (line->right_side) MarkPolyobjSector(line->right_side->sector);
      count++;
    }
  }
  return count > 0;
}

// The spawn point lies in the sector facing it on the nearest wall due east
// or west.
void MarkSectorOfNearestWall(int x, int y) {
  const double px = x, py = y;
  const Linedef* best = nullptr;
  double best_dist = POLY_START_DIST;
  double best_d = 0;

  for (int i = 0; i < num_linedefs; i++) {
    const Linedef* line = lev_linedefs[i];
    double x1 = line->start->x, y1 = line->start->y;
    double x2 = line->end->x, y2 = line->end->y;
    if (std::fabs(y2 - y1) < POLY_Y_EPSILON) continue;
    if (py > y1 + POLY_Y_EPSILON && py > y2 + POLY_Y_EPSILON) continue;
    if (py < y1 - POLY_Y_EPSILON && py < y2 - POLY_Y_EPSILON) continue;

    double cross_x = x1 + (x2 - x1) * (py - y1) / (y2 - y1);
    double d = cross_x - px;
    if (std::fabs(d) < best_dist) {
      best_dist = std::fabs(d);
      best = line;
      best_d = d;
    }
  }

  if (!best) {
    PrintWarn("Bad polyobj thing at (%1.0f,%1.0f).\n", px, py);
    return;
  }
  bool upward = best->start->y <= best->end->y;
  const Sidedef* side = ((upward && best_d > 0) || (!upward && best_d <= 0))
                            ? best->left_side
                            : best->right_side;
  if (side && side->sector) {
    MarkPolyobjSector(side->sector);
  } else {
    PrintWarn("Invalid Polyobj thing at (%1.0f,%1.0f).\n", px, py);
  }
}

// Halves away from zero, as the integer outputs round.
int RoundToInt(double v) {
  return (v < 0) ? static_cast<int>(v - 0.5) : static_cast<int>(v + 0.5);
}

void VertexAddWallTip(Vertex* vert, double dx, double dy, Sector* left,
                      Sector* right) {
  WallTip* tip = NewWallTip();
  tip->angle = UtilComputeAngle(dx, dy);
  tip->left_sector = left;
  tip->right_sector = right;

  WallTip* after = vert->tip_list;
  while (after && after->next) after = after->next;

  // Tips within the tolerance below an existing one go after it, so near
  // equal angles keep their order of insertion.
  while (after && tip->angle + TIP_ANGLE_EPSILON < after->angle) {
    after = after->prev;
  }

  if (after) {
    tip->next = after->next;
    tip->prev = after;
    if (after->next) after->next->prev = tip;
    after->next = tip;
  } else {
    tip->next = vert->tip_list;
    tip->prev = nullptr;
    if (vert->tip_list) vert->tip_list->prev = tip;
    vert->tip_list = tip;
  }
}

}  // namespace

// ---- Duplicates, pruning and overlaps ----

void DetectDuplicateVertices() {
  Ticker();
  std::vector<int> order = SortedNumbers(num_vertices, [](int a, int b) {
    int cmp = VertexCompare(a, b);
    return cmp != 0 ? cmp < 0 : a < b;
  });
  for (size_t i = 0; i + 1 < order.size(); i++) {
    if (VertexCompare(order[i], order[i + 1]) != 0) continue;
    Vertex* first = lev_vertices[order[i]];
    lev_vertices[order[i + 1]]->duplicate_of =
        first->duplicate_of ? first->duplicate_of : first;
  }
}

void DetectDuplicateSidedefs() {
  Ticker();
  // Sidedefs on special lines never equal anything, so they sort apart from
  // the others; every group of equal sidedefs then lies together.
  std::vector<int> order = SortedNumbers(num_sidedefs, [](int a, int b) {
    int special_a = lev_sidedefs[a]->on_special_line ? 1 : 0;
    int special_b = lev_sidedefs[b]->on_special_line ? 1 : 0;
    if (special_a != special_b) return special_a < special_b;
    if (!special_a) {
      int cmp = SidedefCompare(a, b);
      if (cmp != 0) return cmp < 0;
    }
    return a < b;
  });
  for (size_t i = 0; i + 1 < order.size(); i++) {
    if (SidedefCompare(order[i], order[i + 1]) != 0) continue;
    Sidedef* first = lev_sidedefs[order[i]];
    lev_sidedefs[order[i + 1]]->duplicate_of =
        first->duplicate_of ? first->duplicate_of : first;
  }
}

void PruneLinedefs() {
  Ticker();
  int new_num = 0;
  int removed = 0;
  for (int i = 0; i < num_linedefs; i++) {
    Linedef* line = lev_linedefs[i];
    FollowDuplicate(line->start);
    FollowDuplicate(line->end);
    if (line->right_side) FollowDuplicate(line->right_side);
    if (line->left_side) FollowDuplicate(line->left_side);

    if (line->is_zero_length) {
      line->start->ref_count--;
      line->end->ref_count--;
      UtilFree(line);
      removed++;
      continue;
    }
    line->index = new_num;
    lev_linedefs[new_num++] = line;
  }
  if (removed > 0) {
    PrintVerbose("Pruned %d zero-length linedefs\n", removed);
    num_linedefs = new_num;
  }
  if (num_linedefs == 0) FatalError("Couldn't find any Linedefs");
}

void PruneVertices() {
  Ticker();
  CheckRefCounts(lev_vertices, num_vertices, "Vertex");
  int new_num = 0;
  int unused = 0;
  for (int i = 0; i < num_vertices; i++) {
    Vertex* vert = lev_vertices[i];
    if (vert->ref_count == 0) {
      if (!vert->duplicate_of) unused++;
      UtilFree(vert);
      continue;
    }
    vert->index = new_num;
    lev_vertices[new_num++] = vert;
  }
  if (new_num < num_vertices) {
    int duplicates = num_vertices - new_num - unused;
    if (unused > 0) {
      PrintVerbose(
          "Pruned %d unused vertices "
          "(this is normal if the nodes were built before)\n",
          unused);
    }
    if (duplicates > 0) PrintVerbose("Pruned %d duplicate vertices\n", duplicates);
    num_vertices = new_num;
  }
  if (num_vertices == 0) FatalError("Couldn't find any Vertices");
  num_normal_vert = num_vertices;
}

void PruneSidedefs() {
  Ticker();
  CheckRefCounts(lev_sidedefs, num_sidedefs, "Sidedef");
  int new_num = 0;
  int unused = 0;
  for (int i = 0; i < num_sidedefs; i++) {
    Sidedef* side = lev_sidedefs[i];
    if (side->ref_count == 0) {
      if (side->sector) side->sector->ref_count--;
      if (!side->duplicate_of) unused++;
      UtilFree(side);
      continue;
    }
    side->index = new_num;
    lev_sidedefs[new_num++] = side;
  }
  if (new_num < num_sidedefs) {
    int duplicates = num_sidedefs - new_num - unused;
    if (unused > 0) PrintVerbose("Pruned %d unused sidedefs\n", unused);
    if (duplicates > 0) PrintVerbose("Pruned %d duplicate sidedefs\n", duplicates);
    num_sidedefs = new_num;
  }
  if (num_sidedefs == 0) FatalError("Couldn't find any Sidedefs");
}

void PruneSectors() {
  Ticker();
  CheckRefCounts(lev_sectors, num_sectors, "Sector");
  int new_num = 0;
  for (int i = 0; i < num_sectors; i++) {
    Sector* sec = lev_sectors[i];
    if (sec->ref_count == 0) {
      UtilFree(sec);
      continue;
    }
    sec->index = new_num;
    lev_sectors[new_num++] = sec;
  }
  if (new_num < num_sectors) {
    PrintVerbose("Pruned %d unused sectors\n", num_sectors - new_num);
    num_sectors = new_num;
  }
  if (num_sectors == 0) FatalError("Couldn't find any Sectors");
}

void DetectOverlappingLines() {
  Ticker();
  // Ties on the lower end are broken by the upper end, so every set of
  // lines with the same two ends lies together and each overlap is found.
  std::vector<int> order = SortedNumbers(num_linedefs, [](int a, int b) {
    int cmp = LineStartCompare(a, b);
    if (cmp != 0) return cmp < 0;
    cmp = CompareEnds(UpperEnd(lev_linedefs[a]), UpperEnd(lev_linedefs[b]));
    return cmp != 0 ? cmp < 0 : a < b;
  });
  int count = 0;
  for (size_t i = 0; i + 1 < order.size(); i++) {
    if (LineStartCompare(order[i], order[i + 1]) != 0) continue;
    Linedef* first = lev_linedefs[order[i]];
    Linedef* second = lev_linedefs[order[i + 1]];
    if (CompareEnds(UpperEnd(first), UpperEnd(second)) != 0) continue;
    second->overlaps = first->overlaps ? first->overlaps : first;
    count++;
  }
  if (count > 0) PrintVerbose("Detected %d overlapped linedefs\n", count);
}

// ---- Polyobjects ----

void DetectPolyobjSectors() {
  bool has_lines = false;
  for (int i = 0; i < num_linedefs && !has_lines; i++) {
    int type = lev_linedefs[i]->line_type;
    has_lines = (type == POLY_LINE_START || type == POLY_LINE_EXPLICIT);
  }
  if (!has_lines) return;

  int spawn_normal = HEXEN_SPAWN_NORMAL;
  int spawn_crush = HEXEN_SPAWN_CRUSH;
  for (int i = 0; i < num_things; i++) {
    int type = lev_things[i]->type;
    if (type == ALT_SPAWN_NORMAL || type == ALT_SPAWN_CRUSH) {
      spawn_normal = ALT_SPAWN_NORMAL;
      spawn_crush = ALT_SPAWN_CRUSH;
      break;
    }
  }

  for (int i = 0; i < num_things; i++) {
    const Thing* thing = lev_things[i];
    if (thing->type != spawn_normal && thing->type != spawn_crush) continue;
    if (MarkLinesNearSpawn(thing->x, thing->y)) continue;
    MarkSectorOfNearestWall(thing->x, thing->y);
  }
}

// ---- Wall tips and new vertices ----

void CalculateWallTips() {
  Ticker();
  for (int i = 0; i < num_linedefs; i++) {
    Linedef* line = lev_linedefs[i];
    Sector* front = line->right_side ? line->right_side->sector : nullptr;
    Sector* back = line->left_side ? line->left_side->sector : nullptr;
    double x1 = line->start->x, y1 = line->start->y;
    double x2 = line->end->x, y2 = line->end->y;
    VertexAddWallTip(line->start, x2 - x1, y2 - y1, back, front);
    VertexAddWallTip(line->end, x1 - x2, y1 - y2, front, back);
  }
}

Vertex* NewVertexFromSplitSeg(Seg* seg, double x, double y) {
  Vertex* vert = NewVertex();
  vert->x = x;
  vert->y = y;
  vert->ref_count = seg->partner ? 4 : 2;

  if (cur_info->gl_version == 1 && lev_doing_normal) {
    vert->index = num_normal_vert++;
  } else {
    vert->index = num_gl_vert | GL_VERTEX_BIT;
    num_gl_vert++;
  }

  Sector* other = seg->partner ? seg->partner->sector : nullptr;
  VertexAddWallTip(vert, -seg->pdx, -seg->pdy, seg->sector, other);
  VertexAddWallTip(vert, seg->pdx, seg->pdy, other, seg->sector);

  if (lev_doing_normal && cur_info->gl_version != 1) {
    Vertex* copy = NewVertex();
    copy->x = x;
    copy->y = y;
    copy->ref_count = vert->ref_count;
    copy->index = num_normal_vert++;
    vert->normal_copy = copy;
  }
  return vert;
}

Vertex* NewVertexDegenerate(Vertex* start, Vertex* end) {
  double dx = end->x - start->x;
  double dy = end->y - start->y;
  double dlen = std::sqrt(dx * dx + dy * dy);

  Vertex* vert = NewVertex();
  vert->ref_count = start->ref_count;
  if (lev_doing_normal) {
    vert->index = num_normal_vert++;
  } else {
    vert->index = num_gl_vert | GL_VERTEX_BIT;
    num_gl_vert++;
  }

  vert->x = start->x;
  vert->y = start->y;

  if (dlen == 0) InternalError("NewVertexDegenerate: bad delta !");

  dx /= dlen;
  dy /= dlen;

  while (RoundToInt(vert->x) == RoundToInt(start->x) &&
         RoundToInt(vert->y) == RoundToInt(start->y)) {
    vert->x += dx;
    vert->y += dy;
  }
  return vert;
}

int VertexCheckOpen(Vertex* vert, double dx, double dy, Sector** left_sec,
                    Sector** right_sec) {
  double angle = UtilComputeAngle(dx, dy);
  *left_sec = nullptr;
  *right_sec = nullptr;

  if (!vert->tip_list) InternalError("Vertex %d has no tips !", vert->index);

  // Along a wall: closed, with the sectors on either side of that wall.
  for (WallTip* tip = vert->tip_list; tip; tip = tip->next) {
    if (std::fabs(tip->angle - angle) < TIP_ANGLE_EPSILON) {
      *left_sec = tip->left_sector;
      *right_sec = tip->right_sector;
      return 0;
    }
  }

  // Between walls: the sector comes from the next wall anticlockwise.
  WallTip* last = nullptr;
  for (WallTip* tip = vert->tip_list; tip; tip = tip->next) {
    if (tip->angle > angle + TIP_ANGLE_EPSILON) {
      *left_sec = *right_sec = tip->right_sector;
      return *right_sec ? 1 : 0;
    }
    last = tip;
  }

  *left_sec = *right_sec = last->left_sector;
  return *left_sec ? 1 : 0;
}
