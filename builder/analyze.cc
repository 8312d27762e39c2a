/*
 * Merges equal vertices and sidedefs, drops records that nothing refers to, and links linedefs
 * that share both ends. The detection passes sort record numbers so that equal records become
 * neighbours, then point the later ones of a group at its first. PruneLinedefs moves the linedefs'
 * references and their counts to the kept records, so it runs after detection and before
 * PruneVertices and PruneSidedefs, which drop records whose ref_count is 0. PruneSidedefs lowers
 * sector counts in turn and so comes before PruneSectors. Each pruning pass closes the gaps in its
 * array and renumbers the records it keeps.
 */
#include "analyze.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "key_sort.h"
#include "util.h"

namespace {

// The numbers 0 .. count - 1 in the order of `less`, a strict ordering that
// ends in the record number so that equal records keep ascending numbers.
template <typename Less>
std::vector<int> SortedNumbers(int count, Less less) {
  std::vector<int> order(count > 0 ? count : 0);
  for (int i = 0; i < count; i++) order[i] = i;
  std::sort(order.begin(), order.end(), less);
  return order;
}

// All 8 bytes count, even those after a terminating zero, so names that differ only in their
// padding are unequal.
int CompareName(const uint8_t* a, const uint8_t* b) {
  int cmp = std::memcmp(a, b, 8);
  return (cmp < 0) ? -1 : (cmp > 0) ? 1 : 0;
}

// Gives 0 when two sidedefs can share one record. A sidedef on a special line equals only itself,
// since the difference of two distinct record numbers is never 0.
int SidedefCompare(LevelContext& lev, int a, int b) {
  if (a == b) return 0;
  const Sidedef* A = lev.sidedefs[a];
  const Sidedef* B = lev.sidedefs[b];
  if (A->on_special_line || B->on_special_line) return a - b;

  if (A->sector != B->sector) {
    // A missing sector sorts before a real one, and these two checks keep the index reads below
    // off a null pointer.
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
  // A line between (64,0) and (0,128) has (0,128) as its lower end and (64,0) as its upper end,
  // whichever way it runs.
  int sx = static_cast<int>(line->start->x),
      ex = static_cast<int>(line->end->x);
  if (sx != ex) return (sx < ex) ? line->start : line->end;
  int sy = static_cast<int>(line->start->y),
      ey = static_cast<int>(line->end->y);
  return (sy < ey) ? line->start : line->end;
}

// The end with the larger truncated x, then y; `start` when they are equal.
const Vertex* UpperEnd(const Linedef* line) {
  int sx = static_cast<int>(line->start->x),
      ex = static_cast<int>(line->end->x);
  if (sx != ex) return (sx > ex) ? line->start : line->end;
  int sy = static_cast<int>(line->start->y),
      ey = static_cast<int>(line->end->y);
  return (ey > sy) ? line->end : line->start;
}

// Moves one reference from a merged record to the record it merges into.
template <typename T>
void FollowDuplicate(T*& ref) {
  // The count moves along with the reference, so a merged record falls to 0 once its last
  // reference has moved, which is what the pruning passes look for. The reference itself must not
  // be null.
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
}  // namespace

void DetectDuplicateVertices(LevelContext& lev) {
  Ticker(lev.host);
  FindDuplicateVertices(lev);
}

void FindDuplicateVertices(LevelContext& lev) {
  // Positions compare by truncated x, then truncated y.
  const int count = lev.num_vertices;
  // Widening to size_t before the multiplication keeps the doubled count from overflowing an int.
  std::vector<int> keys(2 * static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; i++) {
    // Truncation goes toward zero: 10.25 and 10.75 both give 10, and -0.5 and 0.5 both give 0, so
    // such vertices are merged.
    keys[2 * i] = static_cast<int>(lev.vertices[i]->x);
    keys[2 * i + 1] = static_cast<int>(lev.vertices[i]->y);
  }
  const std::vector<int> order = OrderByKeys(keys, 2);
  for (size_t i = 0; i + 1 < order.size(); i++) {
    const int a = order[i], b = order[i + 1];
    if (keys[2 * a] != keys[2 * b] || keys[2 * a + 1] != keys[2 * b + 1]) {
      continue;
    }
    // Taking over the neighbour's own target keeps the links one step long: if 3, 7 and 9 are
    // equal and sorted so, 7 points at 3, and 9 points at 3 rather than at 7.
    Vertex* first = lev.vertices[a];
    lev.vertices[b]->duplicate_of =
        first->duplicate_of ? first->duplicate_of : first;
  }
}

void DetectDuplicateSidedefs(LevelContext& lev) {
  Ticker(lev.host);
  // Sidedefs on special lines never equal anything, so they sort apart from
  // the others; every group of equal sidedefs then lies together.
  std::vector<int> order =
      SortedNumbers(lev.num_sidedefs, [&lev](int a, int b) {
        int special_a = lev.sidedefs[a]->on_special_line ? 1 : 0;
        int special_b = lev.sidedefs[b]->on_special_line ? 1 : 0;
        // Settled before SidedefCompare is asked, because its answer for a special sidedef goes by
        // record number; mixed with the order by content, that would break the consistent ordering
        // std::sort requires.
        if (special_a != special_b) return special_a < special_b;
        if (!special_a) {
          int cmp = SidedefCompare(lev, a, b);
          if (cmp != 0) return cmp < 0;
        }
        return a < b;
      });
  for (size_t i = 0; i + 1 < order.size(); i++) {
    if (SidedefCompare(lev, order[i], order[i + 1]) != 0) continue;
    Sidedef* first = lev.sidedefs[order[i]];
    lev.sidedefs[order[i + 1]]->duplicate_of =
        first->duplicate_of ? first->duplicate_of : first;
  }
}

// References are moved for zero-length lines too, before they are dropped, so that the counts
// given up below are those of the kept vertices.
void PruneLinedefs(LevelContext& lev) {
  Ticker(lev.host);
  int new_num = 0;
  int removed = 0;
  for (int i = 0; i < lev.num_linedefs; i++) {
    Linedef* line = lev.linedefs[i];
    FollowDuplicate(line->start);
    FollowDuplicate(line->end);
    if (line->right_side) FollowDuplicate(line->right_side);
    if (line->left_side) FollowDuplicate(line->left_side);

    if (line->is_zero_length) {
      line->start->ref_count--;
      line->end->ref_count--;
      removed++;
      continue;
    }
    line->index = new_num;
    lev.linedefs[new_num++] = line;
  }
  if (removed > 0) {
    PrintVerbose(lev.host, "Pruned %d zero-length linedefs\n", removed);
    lev.num_linedefs = new_num;
  }
  if (lev.num_linedefs == 0) FatalError("Couldn't find any Linedefs");
}

void PruneVertices(LevelContext& lev) {
  Ticker(lev.host);
  CheckRefCounts(lev.vertices, lev.num_vertices, "Vertex");
  int new_num = 0;
  int unused = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    Vertex* vert = lev.vertices[i];
    // A merged vertex arrives here with count 0 as well, because PruneLinedefs moved its
    // references away; duplicate_of tells it from one that was unused.
    if (vert->ref_count == 0) {
      if (!vert->duplicate_of) unused++;
      continue;
    }
    vert->index = new_num;
    lev.vertices[new_num++] = vert;
  }
  if (new_num < lev.num_vertices) {
    // What was dropped but not unused must be a duplicate: 10 vertices with 6 kept and 3 unused
    // leave 1.
    int duplicates = lev.num_vertices - new_num - unused;
    if (unused > 0) {
      PrintVerbose(lev.host,
                   "Pruned %d unused vertices "
                   "(this is normal if the nodes were built before)\n",
                   unused);
    }
    if (duplicates > 0)
      PrintVerbose(lev.host, "Pruned %d duplicate vertices\n", duplicates);
    lev.num_vertices = new_num;
  }
  if (lev.num_vertices == 0) FatalError("Couldn't find any Vertices");
  // The pruned total is recorded as the number of normal vertices, so it has to be taken after the
  // compaction.
  lev.num_normal_vert = lev.num_vertices;
}

void PruneSidedefs(LevelContext& lev) {
  Ticker(lev.host);
  CheckRefCounts(lev.sidedefs, lev.num_sidedefs, "Sidedef");
  int new_num = 0;
  int unused = 0;
  for (int i = 0; i < lev.num_sidedefs; i++) {
    Sidedef* side = lev.sidedefs[i];
    if (side->ref_count == 0) {
      // The dropped sidedef gives up its hold on the sector, for duplicates as well as unused
      // ones; otherwise PruneSectors would keep sectors that no remaining sidedef uses.
      if (side->sector) side->sector->ref_count--;
      if (!side->duplicate_of) unused++;
      continue;
    }
    side->index = new_num;
    lev.sidedefs[new_num++] = side;
  }
  if (new_num < lev.num_sidedefs) {
    int duplicates = lev.num_sidedefs - new_num - unused;
    if (unused > 0)
      PrintVerbose(lev.host, "Pruned %d unused sidedefs\n", unused);
    if (duplicates > 0)
      PrintVerbose(lev.host, "Pruned %d duplicate sidedefs\n", duplicates);
    lev.num_sidedefs = new_num;
  }
  if (lev.num_sidedefs == 0) FatalError("Couldn't find any Sidedefs");
}

void PruneSectors(LevelContext& lev) {
  Ticker(lev.host);
  CheckRefCounts(lev.sectors, lev.num_sectors, "Sector");
  int new_num = 0;
  for (int i = 0; i < lev.num_sectors; i++) {
    Sector* sec = lev.sectors[i];
    if (sec->ref_count == 0) {
      continue;
    }
    sec->index = new_num;
    lev.sectors[new_num++] = sec;
  }
  if (new_num < lev.num_sectors) {
    PrintVerbose(lev.host, "Pruned %d unused sectors\n",
                 lev.num_sectors - new_num);
    lev.num_sectors = new_num;
  }
  if (lev.num_sectors == 0) FatalError("Couldn't find any Sectors");
}

void DetectOverlappingLines(LevelContext& lev) {
  Ticker(lev.host);
  NoteOverlappingLines(lev, FindOverlappingLines(lev));
}

void NoteOverlappingLines(LevelContext& lev, int overlapped) {
  if (overlapped > 0)
    PrintVerbose(lev.host, "Detected %d overlapped linedefs\n", overlapped);
}

// Direction does not matter, since each line is keyed by its lower and then its upper end. Lines
// that merely cover part of each other have different keys and are not found.
int FindOverlappingLines(LevelContext& lev) {
  // Ties on the lower end are broken by the upper end, so every set of
  // lines with the same two ends lies together and each overlap is found.
  constexpr int FIELDS = 4;
  const int count = lev.num_linedefs;
  std::vector<int> keys(FIELDS * static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; i++) {
    const Vertex* lower = LowerEnd(lev.linedefs[i]);
    const Vertex* upper = UpperEnd(lev.linedefs[i]);
    int* key = &keys[FIELDS * static_cast<size_t>(i)];
    key[0] = static_cast<int>(lower->x);
    key[1] = static_cast<int>(lower->y);
    key[2] = static_cast<int>(upper->x);
    key[3] = static_cast<int>(upper->y);
  }
  const std::vector<int> order = OrderByKeys(keys, FIELDS);
  int overlapped = 0;
  for (size_t i = 0; i + 1 < order.size(); i++) {
    const int a = order[i], b = order[i + 1];
    if (!std::equal(&keys[FIELDS * a], &keys[FIELDS * a] + FIELDS,
                    &keys[FIELDS * b])) {
      continue;
    }
    Linedef* first = lev.linedefs[a];
    Linedef* second = lev.linedefs[b];
    // As with duplicates, the links lead straight to the first line of the group. That line is not
    // counted itself, so three lines on the same ends add 2.
    second->overlaps = first->overlaps ? first->overlaps : first;
    overlapped++;
  }
  return overlapped;
}
