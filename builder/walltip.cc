#include "walltip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "key_sort.h"
#include "threads.h"
#include "util.h"

namespace {

// Lines whose wall angles are worked out together.
constexpr int TIP_CHUNK = 4096;

bool IsWholeInt(double v) {
  return v >= INT_MIN && v <= INT_MAX && v == static_cast<int>(v);
}

// The vertex whose tips stand for `vert`: one of the same place, when the
// level keeps several vertices there.
Vertex* TipOwner(Vertex* vert) {
  return vert->duplicate_of ? vert->duplicate_of : vert;
}

// Orders `verts` by x, then y, keeping the order of those at one place.
void SortByPosition(std::vector<Vertex*>& verts) {
  // Whole numbers, as loaded, sort by integer keys.
  std::vector<int> keys(2 * verts.size());
  for (size_t i = 0; i < verts.size(); i++) {
    const Vertex* v = verts[i];
    if (!IsWholeInt(v->x) || !IsWholeInt(v->y)) {
      std::stable_sort(verts.begin(), verts.end(),
                       [](const Vertex* a, const Vertex* b) {
                         return a->x != b->x ? a->x < b->x : a->y < b->y;
                       });
      return;
    }
    keys[2 * i] = static_cast<int>(v->x);
    keys[2 * i + 1] = static_cast<int>(v->y);
  }
  const std::vector<int> order = OrderByKeys(keys, 2);
  std::vector<Vertex*> sorted(verts.size());
  for (size_t i = 0; i < order.size(); i++) sorted[i] = verts[order[i]];
  verts.swap(sorted);
}

// Lines of a level that is not pruned may each use their own copy of a
// vertex.  The walls that leave one place must all be known there, however
// many vertices it has: each copy after the first at its place is marked as
// a duplicate of the first, whose tips serve them all.
void LinkCoincidentVertices(LevelContext& lev) {
  std::vector<Vertex*> used;
  used.reserve(2 * static_cast<size_t>(lev.num_linedefs));
  for (int i = 0; i < lev.num_linedefs; i++) {
    Vertex* start = lev.linedefs[i]->start;
    Vertex* end = lev.linedefs[i]->end;
    // A zero-length line makes no wall; its ends join a place only through
    // the other lines there.
    if (start->x == end->x && start->y == end->y) continue;
    used.push_back(start);
    used.push_back(end);
  }
  // Stable, so the first of a place is the first met in linedef order.
  SortByPosition(used);
  for (size_t i = 1; i < used.size(); i++) {
    Vertex* first = TipOwner(used[i - 1]);
    if (used[i] != first && used[i]->x == first->x && used[i]->y == first->y &&
        !used[i]->duplicate_of) {
      used[i]->duplicate_of = first;
    }
  }
}

void InsertWallTip(LevelContext& lev, Vertex* vert, double angle, Sector* left,
                   Sector* right) {
  vert = TipOwner(vert);
  WallTip* tip = NewWallTip(lev);
  tip->angle = angle;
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

void VertexAddWallTip(LevelContext& lev, Vertex* vert, double dx, double dy,
                      Sector* left, Sector* right) {
  InsertWallTip(lev, vert, UtilComputeAngle(dx, dy), left, right);
}

}  // namespace

void CalculateWallTips(LevelContext& lev, bool places_distinct) {
  Ticker(lev.host);
  // The angles of the walls at both ends of every line do not depend on
  // which vertices are linked: they are worked out in chunks beside the
  // linking, then the tips go in line by line.
  const int n = lev.num_linedefs;
  std::vector<double> angles(2 * static_cast<size_t>(std::max(n, 0)));
  const int chunks = (n + TIP_CHUNK - 1) / TIP_CHUNK;
  auto work = [&lev, &angles, n, places_distinct](int c) {
    if (c == 0) {
      if (!places_distinct) LinkCoincidentVertices(lev);
      return;
    }
    const int end = std::min(n, c * TIP_CHUNK);
    for (int i = (c - 1) * TIP_CHUNK; i < end; i++) {
      const Linedef* line = lev.linedefs[i];
      const double x1 = line->start->x, y1 = line->start->y;
      const double x2 = line->end->x, y2 = line->end->y;
      angles[2 * i] = UtilComputeAngle(x2 - x1, y2 - y1);
      angles[2 * i + 1] = UtilComputeAngle(x1 - x2, y1 - y2);
    }
  };
  if (lev.pool && chunks > 1) {
    lev.pool->ParallelFor(chunks + 1, work);
  } else {
    for (int c = 0; c <= chunks; c++) work(c);
  }
  for (int i = 0; i < n; i++) {
    Linedef* line = lev.linedefs[i];
    Sector* front = line->right_side ? line->right_side->sector : nullptr;
    Sector* back = line->left_side ? line->left_side->sector : nullptr;
    InsertWallTip(lev, line->start, angles[2 * i], back, front);
    InsertWallTip(lev, line->end, angles[2 * i + 1], front, back);
  }
}

void VertexAddSegTips(LevelContext& lev, Vertex* vert, const Seg* seg) {
  Sector* other = seg->partner ? seg->partner->sector : nullptr;
  VertexAddWallTip(lev, vert, -seg->pdx, -seg->pdy, seg->sector, other);
  VertexAddWallTip(lev, vert, seg->pdx, seg->pdy, other, seg->sector);
}

Vertex* NewVertexFromSplitSeg(LevelContext& lev, Seg* seg, double x, double y) {
  Vertex* vert = NewVertex(lev);
  vert->x = x;
  vert->y = y;
  vert->ref_count = seg->partner ? 4 : 2;

  if (lev.info.gl_version == 1 && lev.doing_normal) {
    vert->index = lev.num_normal_vert++;
  } else {
    vert->index = lev.num_gl_vert | GL_VERTEX_BIT;
    lev.num_gl_vert++;
  }

  VertexAddSegTips(lev, vert, seg);

  if (lev.doing_normal && lev.info.gl_version != 1) {
    Vertex* copy = NewVertex(lev);
    copy->x = x;
    copy->y = y;
    copy->ref_count = vert->ref_count;
    copy->index = lev.num_normal_vert++;
    vert->normal_copy = copy;
  }
  return vert;
}

Vertex* NewVertexDegenerate(LevelContext& lev, Vertex* start, Vertex* end) {
  double dx = end->x - start->x;
  double dy = end->y - start->y;
  double dlen = std::sqrt(dx * dx + dy * dy);

  Vertex* vert = NewVertex(lev);
  vert->ref_count = start->ref_count;
  if (lev.doing_normal) {
    vert->index = lev.num_normal_vert++;
  } else {
    vert->index = lev.num_gl_vert | GL_VERTEX_BIT;
    lev.num_gl_vert++;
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
  vert = TipOwner(vert);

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
