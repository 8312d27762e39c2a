#include "subsec.h"

#include <algorithm>
#include <array>
#include <vector>

#include "threads.h"
#include "util.h"
#include "walltip.h"

int FirstSegScore(const Seg* seg) {
  if (!seg->linedef) return 0;
  const Linedef* line = seg->linedef;
  if (line->left_side && line->right_side &&
      line->left_side->sector == line->right_side->sector) {
    return 1;
  }
  return 2;
}

namespace {

constexpr double CLOCKWISE_TOLERANCE = 1.0 / 1024;
constexpr size_t SORT_LOCAL_SIZE = 32;
// Subsectors put in order by one call of the parallel loop.
constexpr int ORDER_CHUNK = 512;
// Subsectors whose segs one call of the parallel loop rounds or keeps.
constexpr int KEEP_CHUNK = 1024;

double ClockwiseKey(const Seg* seg, const Subsec* sub) {
  return UtilComputeAngle(seg->start->x - sub->mid_x,
                          seg->start->y - sub->mid_y);
}

bool SameSpot(const Vertex* a, const Vertex* b) {
  return a->x == b->x && a->y == b->y;
}

// The angle sort cannot order starts that line up with the middle point
// within its tolerance, as in long thin subsectors, and then leaves gaps in a
// subsector whose segs do form one closed loop.  In that case the loop itself
// gives the order: from the first seg, each next seg is the earliest one in
// sorted order that starts where the previous one ends.  An order without
// gaps is left alone, and so is one whose segs form no single loop.
void FollowSegLoop(Seg** array, int n) {
  bool gaps = false;
  for (int k = 0; k < n && !gaps; k++) {
    gaps = !SameSpot(array[k]->end, array[(k + 1) % n]->start);
  }
  if (!gaps) return;

  std::vector<Seg*> loop;
  std::vector<char> used(n, 0);
  loop.push_back(array[0]);
  used[0] = 1;
  while (static_cast<int>(loop.size()) < n) {
    int found = -1;
    for (int j = 1; j < n; j++) {
      if (!used[j] && SameSpot(loop.back()->end, array[j]->start)) {
        found = j;
        break;
      }
    }
    if (found < 0) return;
    used[found] = 1;
    loop.push_back(array[found]);
  }
  if (!SameSpot(loop.back()->end, loop.front()->start)) return;
  std::copy(loop.begin(), loop.end(), array);
}

void ClockwiseOrder(Subsec* sub) {
  int total = 0;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) total++;

  std::array<Seg*, SORT_LOCAL_SIZE> local;
  std::array<double, SORT_LOCAL_SIZE> local_keys;
  std::vector<Seg*> heap;
  std::vector<double> heap_keys;
  Seg** array = local.data();
  double* keys = local_keys.data();
  if (static_cast<size_t>(total) > SORT_LOCAL_SIZE) {
    heap.resize(total);
    heap_keys.resize(total);
    array = heap.data();
    keys = heap_keys.data();
  }

  int n = 0;
  for (Seg* seg = sub->seg_list; seg && n < total; seg = seg->next) {
    keys[n] = ClockwiseKey(seg, sub);
    array[n++] = seg;
  }
  if (n != total) InternalError("ClockwiseOrder miscounted.");

  // Exchange sort, largest angle first; neighbours within the tolerance keep
  // their order.  Each seg's angle is taken once and moves with it.
  int i = 0;
  while (i + 1 < n) {
    if (keys[i + 1] > keys[i] + CLOCKWISE_TOLERANCE) {
      std::swap(array[i], array[i + 1]);
      std::swap(keys[i], keys[i + 1]);
      if (i > 0) i--;
    } else {
      i++;
    }
  }

  int first = 0;
  int best_score = -1;
  for (int k = 0; k < n; k++) {
    int score = FirstSegScore(array[k]);
    if (score > best_score) {
      best_score = score;
      first = k;
    }
  }

  std::rotate(array, array + first, array + n);
  FollowSegLoop(array, n);

  sub->seg_list = nullptr;
  Seg** link = &sub->seg_list;
  for (int k = 0; k < n; k++) {
    Seg* seg = array[k];
    *link = seg;
    link = &seg->next;
  }
  *link = nullptr;
}

int ClosedGaps(const Subsec* sub) {
  int gaps = 0;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    const Seg* next = seg->next ? seg->next : sub->seg_list;
    if (seg->end->x != next->start->x || seg->end->y != next->start->y) gaps++;
  }
  return gaps;
}

void SanityCheckClosed(LevelContext& lev, const Subsec* sub) {
  int gaps = 0;
  int total = 0;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    const Seg* next = seg->next ? seg->next : sub->seg_list;
    if (seg->end->x != next->start->x || seg->end->y != next->start->y) gaps++;
    total++;
  }
  if (gaps > 0) {
    PrintMiniWarn(lev.host,
                  "Subsector #%d near (%1.1f,%1.1f) is not closed "
                  "(%d gaps, %d segs)\n",
                  sub->index, sub->mid_x, sub->mid_y, gaps, total);
  }
}

// The first seg whose sector is checked against the others', or null.
const Seg* SectorToCompare(const Subsec* sub) {
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (seg->sector && !seg->sector->allows_coalesce) return seg;
  }
  return nullptr;
}

bool OtherSector(const Seg* seg, const Sector* s) {
  const Sector* t = seg->sector;
  return t && t != s && !t->allows_coalesce;
}

// Whether SanityCheckSameSector has anything to say.
bool MixedSectors(const Subsec* sub) {
  const Seg* compare = SectorToCompare(sub);
  if (!compare) return false;
  for (const Seg* seg = compare->next; seg; seg = seg->next) {
    if (OtherSector(seg, compare->sector)) return true;
  }
  return false;
}

void SanityCheckSameSector(LevelContext& lev, const Subsec* sub) {
  const Seg* compare = SectorToCompare(sub);
  if (!compare) return;

  const Sector* s = compare->sector;
  for (const Seg* seg = compare->next; seg; seg = seg->next) {
    if (!OtherSector(seg, s)) continue;
    const Sector* t = seg->sector;
    if (seg->linedef) {
      PrintMiniWarn(lev.host,
                    "Sector #%d has sidedef facing #%d (line #%d) "
                    "near (%1.0f,%1.0f).\n",
                    s->index, t->index, seg->linedef->index, sub->mid_x,
                    sub->mid_y);
    } else {
      PrintMiniWarn(lev.host,
                    "Sector #%d has sidedef facing #%d near (%1.0f,%1.0f).\n",
                    s->index, t->index, sub->mid_x, sub->mid_y);
    }
  }
}

bool HasRealSeg(const Subsec* sub) {
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (seg->linedef) return true;
  }
  return false;
}

void SanityCheckHasRealSeg(const Subsec* sub) {
  if (HasRealSeg(sub)) return;
  InternalError("Subsector #%d near (%1.1f,%1.1f) has no real seg !",
                sub->index, sub->mid_x, sub->mid_y);
}

// Moves the segs of `sub` to the normal vertices and marks those whose ends
// round to one point; false when no real seg is left.  `*lengthen`: the real
// seg to lengthen when every real seg is marked, or null.
bool RoundSubsecSegs(Subsec* sub, Seg** lengthen) {
  *lengthen = nullptr;
  if (!sub->seg_list) return false;

  int real_total = 0;
  Seg* last_real_degen = nullptr;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (seg->start->normal_copy) seg->start = seg->start->normal_copy;
    if (seg->end->normal_copy) seg->end = seg->end->normal_copy;

    if (RoundToInt(seg->start->x) == RoundToInt(seg->end->x) &&
        RoundToInt(seg->start->y) == RoundToInt(seg->end->y)) {
      seg->degenerate = 1;
      if (seg->linedef) last_real_degen = seg;
    } else if (seg->linedef) {
      real_total++;
    }
  }

  if (real_total > 0) return true;
  *lengthen = last_real_degen;
  return last_real_degen != nullptr;
}

// Numbers the segs of subsectors 0 .. count - 1 on from
// lev.num_complete_seg, in subsector order, as one subsector after another
// would; first[i + 1] holds subsector i's count of segs on entry.
void NumberSegsInTurn(LevelContext& lev, std::vector<int>& first, int count,
                      int chunk) {
  first[0] = lev.num_complete_seg;
  for (int i = 0; i < count; i++) {
    first[static_cast<size_t>(i) + 1] += first[static_cast<size_t>(i)];
  }
  ForEachInChunks(lev.pool, count, chunk, [&lev, &first](int i) {
    Subsec* sub = lev.subsecs[i];
    int index = first[static_cast<size_t>(i)];
    for (Seg* seg = sub->seg_list; seg; seg = seg->next) seg->index = index++;
    sub->seg_count = index - first[static_cast<size_t>(i)];
  });
  lev.num_complete_seg = first[static_cast<size_t>(count)];
}

// KeepSubsecSegs for every subsector, side by side, the numbers following
// on from lev.num_complete_seg in subsector order as they would one
// subsector after another.  Returns the first subsector left with no seg
// (-1 for none), whose segs and those after it are then left unnumbered.
template <typename Keep>
int KeepAllSubsecSegs(LevelContext& lev, Keep keep) {
  const int n = lev.num_subsecs;
  std::vector<int> first(static_cast<size_t>(n) + 1, 0);
  ForEachInChunks(lev.pool, n, KEEP_CHUNK, [&lev, &first, &keep](int i) {
    Subsec* sub = lev.subsecs[i];
    Seg* kept = nullptr;
    Seg** link = &kept;
    int count = 0;
    for (Seg* seg = sub->seg_list; seg;) {
      Seg* next = seg->next;
      if (keep(seg)) {
        seg->index = -1;
        *link = seg;
        link = &seg->next;
        count++;
      } else {
        seg->index = SEG_DROPPED;
      }
      seg = next;
    }
    *link = nullptr;
    if (kept) sub->seg_list = kept;
    first[static_cast<size_t>(i) + 1] = count;
  });
  int empty = -1;
  for (int i = 0; i < n && empty < 0; i++) {
    if (first[static_cast<size_t>(i) + 1] == 0) empty = i;
  }
  NumberSegsInTurn(lev, first, empty >= 0 ? empty : n, KEEP_CHUNK);
  return empty;
}

}  // namespace

void ClockwiseBspTree(LevelContext& lev) {
  Ticker(lev.host);
  // Each subsector's order touches its own segs alone, and so does its
  // numbering once the counts before it are known.  The checks, which speak,
  // then go in turn through the subsectors they would speak about.
  const int n = lev.num_subsecs;
  std::vector<int> first(static_cast<size_t>(n) + 1, 0);
  std::vector<char> speaks(static_cast<size_t>(n), 0);
  ForEachInChunks(lev.pool, n, ORDER_CHUNK, [&lev, &first, &speaks](int i) {
    Subsec* sub = lev.subsecs[i];
    ClockwiseOrder(sub);
    int count = 0;
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) count++;
    first[static_cast<size_t>(i) + 1] = count;
    speaks[static_cast<size_t>(i)] =
        ClosedGaps(sub) > 0 || MixedSectors(sub) || !HasRealSeg(sub);
  });
  NumberSegsInTurn(lev, first, n, ORDER_CHUNK);
  for (int i = 0; i < n; i++) {
    if (!speaks[static_cast<size_t>(i)]) continue;
    const Subsec* sub = lev.subsecs[i];
    SanityCheckClosed(lev, sub);
    SanityCheckSameSector(lev, sub);
    SanityCheckHasRealSeg(sub);
  }
}

void NormaliseBspTree(LevelContext& lev) {
  Ticker(lev.host);
  lev.num_complete_seg = 0;
  const int empty = KeepAllSubsecSegs(
      lev, [](const Seg* seg) { return seg->linedef != nullptr; });
  if (empty >= 0) {
    InternalError("Subsector %d normalised to being EMPTY",
                  lev.subsecs[empty]->index);
  }
}

void RoundOffBspTree(LevelContext& lev) {
  lev.num_complete_seg = 0;
  Ticker(lev.host);
  // Each subsector's segs are rounded alone; the segs lengthened get their
  // new vertices, and a failure is reported, in turn.
  const int n = lev.num_subsecs;
  std::vector<Seg*> lengthen(static_cast<size_t>(n), nullptr);
  std::vector<char> no_real(static_cast<size_t>(n), 0);
  ForEachInChunks(lev.pool, n, KEEP_CHUNK, [&lev, &lengthen, &no_real](int i) {
    no_real[static_cast<size_t>(i)] =
        !RoundSubsecSegs(lev.subsecs[i], &lengthen[static_cast<size_t>(i)]);
  });
  for (int i = 0; i < n; i++) {
    if (no_real[static_cast<size_t>(i)]) {
      InternalError("Subsector %d rounded off with NO real segs",
                    lev.subsecs[i]->index);
    }
    Seg* seg = lengthen[static_cast<size_t>(i)];
    if (!seg) continue;
    // Keep one real seg, lengthened until its ends round apart.
    seg->end = NewVertexDegenerate(lev, seg->start, seg->end);
    seg->degenerate = 0;
  }
  const int empty =
      KeepAllSubsecSegs(lev, [](const Seg* seg) { return !seg->degenerate; });
  if (empty >= 0) {
    InternalError("Subsector %d rounded off to being EMPTY",
                  lev.subsecs[empty]->index);
  }
}
