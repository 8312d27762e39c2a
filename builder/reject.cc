#include "reject.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util.h"

namespace {

// Sidedefs name sectors with 16-bit numbers, so no level has more sectors
// that lines can face; a bigger matrix would only cost memory (512 MB at
// this count already).
constexpr int MAX_REJECT_SECTORS = 65536;

void InitReject(LevelContext& lev) {
  for (int i = 0; i < lev.num_sectors; i++) {
    Sector* sec = lev.sectors[i];
    sec->reject_group = i;
    sec->reject_next = sec;
    sec->reject_prev = sec;
  }
}

void MergeGroups(Sector* sec1, Sector* sec2) {
  if (!sec1 || !sec2 || sec1 == sec2) return;
  if (sec1->reject_group == sec2->reject_group) return;

  // The group keeps the smaller number, so it is always the smallest
  // sector index in it.
  Sector* a = (sec1->reject_group < sec2->reject_group) ? sec1 : sec2;
  Sector* b = (a == sec1) ? sec2 : sec1;

  Sector* tmp = b;
  do {
    tmp->reject_group = a->reject_group;
    tmp = tmp->reject_next;
  } while (tmp != b);

  Sector* a_next = a->reject_next;
  Sector* b_next = b->reject_next;
  a->reject_next = b_next;
  b_next->reject_prev = a;
  b->reject_next = a_next;
  a_next->reject_prev = b;
}

void GroupSectors(LevelContext& lev) {
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (!line->right_side || !line->left_side || !line->is_two_sided) continue;
    MergeGroups(line->right_side->sector, line->left_side->sector);
  }
}

// A thing stands in the sector of its subsector's first seg, which need
// not be the sector of the seg's line beside it: one sector may be drawn
// inside another, or have itself on both sides of all its lines, or be left
// unclosed.  So the sectors of two subsectors that meet where nothing
// blocks sight (a miniseg, or a two-sided line) are joined as well.
void JoinTouchingSectors(LevelContext& lev, const SightMap& cells) {
  std::vector<int> cell_sector = CellSectors(lev, cells);
  for (size_t i = 0; i < cells.cells.size(); i++) {
    if (cell_sector[i] < 0) continue;
    const SightCell& c = cells.cells[i];
    for (int e = c.first_edge; e < c.first_edge + c.num_edges; e++) {
      const SightEdge& edge = cells.edges[static_cast<size_t>(e)];
      if (edge.to < 0 || edge.kind == EDGE_LINEDEF) continue;
      int other = cell_sector[static_cast<size_t>(edge.to)];
      if (other >= 0)
        MergeGroups(lev.sectors[cell_sector[i]], lev.sectors[other]);
    }
  }
}

// Sets in `matrix` the n bits of `row` from bit `pos` on.
void PutRow(std::vector<uint8_t>& matrix, int64_t pos,
            const std::vector<uint64_t>& row, int64_t n) {
  const int shift = static_cast<int>(pos & 7);
  const size_t base = static_cast<size_t>(pos >> 3);
  const int64_t bytes = (n + 7) / 8;
  for (int64_t k = 0; k < bytes; k++) {
    unsigned v = static_cast<unsigned>(
        (row[static_cast<size_t>(k >> 3)] >> (8 * (k & 7))) & 0xFF);
    if (!v) continue;
    matrix[base + static_cast<size_t>(k)] |= static_cast<uint8_t>(v << shift);
    if (shift && (v >> (8 - shift)))
      matrix[base + static_cast<size_t>(k) + 1] |=
          static_cast<uint8_t>(v >> (8 - shift));
  }
}

// Marks every pair of sectors in different groups.  A sector's row is
// that of every sector in its group: it is made once for a run of them.
void CreateReject(LevelContext& lev, std::vector<uint8_t>& matrix) {
  const int n = lev.num_sectors;
  if (n <= 0) return;
  std::vector<int> group(static_cast<size_t>(n));
  bool one_group = true;
  for (int i = 0; i < n; i++) {
    group[static_cast<size_t>(i)] = lev.sectors[i]->reject_group;
    one_group = one_group && group[static_cast<size_t>(i)] == group[0];
  }
  if (one_group) return;
  std::vector<uint64_t> row((static_cast<size_t>(n) + 63) / 64);
  int row_group = -1;
  for (int a = 0; a < n; a++) {
    const int g = group[static_cast<size_t>(a)];
    if (a == 0 || g != row_group) {
      row_group = g;
      std::fill(row.begin(), row.end(), 0);
      for (int b = 0; b < n; b++) {
        if (group[static_cast<size_t>(b)] != g) {
          row[static_cast<size_t>(b) >> 6] |= uint64_t{1} << (b & 63);
        }
      }
    }
    PutRow(matrix, static_cast<int64_t>(a) * n, row, n);
  }
}

void ClearBit(std::vector<uint64_t>& row, int k) {
  row[static_cast<size_t>(k) >> 6] &= ~(uint64_t{1} << (k & 63));
}

// Marks every pair that SectorSight does not let see each other, on top of
// the simple reject's marks already in `matrix`.
void CreateFullReject(LevelContext& lev, const SectorSight& sight,
                      std::vector<uint8_t>& matrix) {
  const int n = lev.num_sectors;
  const size_t words = (static_cast<size_t>(n) + 63) / 64;
  std::vector<std::vector<int>> members(static_cast<size_t>(n)),
      given_up(static_cast<size_t>(n));
  for (int s = 0; s < n; s++) {
    int g = sight.group[static_cast<size_t>(s)];
    members[static_cast<size_t>(g)].push_back(s);
    if (sight.sees_group[static_cast<size_t>(s)])
      given_up[static_cast<size_t>(g)].push_back(s);
  }
  // Large groups are cleared a word at a time.
  const size_t large = std::max<size_t>(64, words);
  auto mask_of = [&](const std::vector<int>& list) {
    std::vector<uint64_t> mask;
    if (list.size() < large) return mask;
    mask.assign(words, 0);
    for (int s : list)
      mask[static_cast<size_t>(s) >> 6] |= uint64_t{1} << (s & 63);
    return mask;
  };
  std::vector<std::vector<uint64_t>> member_mask(static_cast<size_t>(n)),
      given_up_mask(static_cast<size_t>(n));
  for (int g = 0; g < n; g++) {
    member_mask[static_cast<size_t>(g)] =
        mask_of(members[static_cast<size_t>(g)]);
    given_up_mask[static_cast<size_t>(g)] =
        mask_of(given_up[static_cast<size_t>(g)]);
  }
  std::vector<std::vector<int>> areas_of(static_cast<size_t>(n));
  std::vector<std::vector<uint64_t>> area_mask(sight.areas.size());
  for (size_t k = 0; k < sight.areas.size(); k++) {
    for (int s : sight.areas[k])
      areas_of[static_cast<size_t>(s)].push_back(static_cast<int>(k));
    area_mask[k] = mask_of(sight.areas[k]);
  }
  auto clear = [](std::vector<uint64_t>& row, const std::vector<int>& list,
                  const std::vector<uint64_t>& mask) {
    if (!mask.empty()) {
      for (size_t w = 0; w < row.size(); w++) row[w] &= ~mask[w];
    } else {
      for (int s : list) ClearBit(row, s);
    }
  };

  std::vector<uint64_t> row(words);
  for (int a = 0; a < n; a++) {
    std::fill(row.begin(), row.end(), ~uint64_t{0});
    if (n % 64) row.back() = (uint64_t{1} << (n % 64)) - 1;
    ClearBit(row, a);
    size_t g = static_cast<size_t>(sight.group[static_cast<size_t>(a)]);
    if (sight.sees_group[static_cast<size_t>(a)]) {
      clear(row, members[g], member_mask[g]);
    } else {
      clear(row, given_up[g], given_up_mask[g]);
    }
    for (int b : sight.visible[static_cast<size_t>(a)]) ClearBit(row, b);
    for (int k : areas_of[static_cast<size_t>(a)]) {
      clear(row, sight.areas[static_cast<size_t>(k)],
            area_mask[static_cast<size_t>(k)]);
    }
    if (n % 64) row.back() &= (uint64_t{1} << (n % 64)) - 1;
    ClearBit(row, a);
    PutRow(matrix, static_cast<int64_t>(a) * n, row, n);
    if ((a & 1023) == 1023) Ticker(lev.host);
  }
}

}  // namespace

int64_t RejectMatrixSize(int64_t num_sectors) {
  return (num_sectors * num_sectors + 7) / 8;
}

void PutReject(LevelContext& lev, const SightMap* cells) {
  Ticker(lev.host);
  InitReject(lev);
  GroupSectors(lev);
  if (cells) JoinTouchingSectors(lev, *cells);

  int64_t size = RejectMatrixSize(lev.num_sectors);
  Lump* lump = CreateLevelLump(lev, "REJECT");
  if (lev.num_sectors > MAX_REJECT_SECTORS) {
    PrintWarn(lev.host,
              "REJECT too large for %d sectors (lump will be empty)\n",
              lev.num_sectors);
    return;
  }

  std::vector<uint8_t> matrix(static_cast<std::size_t>(size), 0);
  if (lev.info.full_reject && cells) {
    SectorSight sight;
    ComputeSectorSight(lev, *cells, &sight);
    // The default's marks are kept: between its groups only lines through
    // corners or along walls pass, which the classic engine blocks.
    CreateReject(lev, matrix);
    CreateFullReject(lev, sight, matrix);
    PrintVerbose(
        lev.host,
        "Line-of-sight reject: %d zones, %lld search steps, %d of %d sectors "
        "given up, %d cells not convex, %lld pairs seen past skipped "
        "halves\n",
        sight.zones, static_cast<long long>(sight.steps), sight.given_up,
        lev.num_sectors, sight.odd_cells,
        static_cast<long long>(sight.blind_pairs));
  } else {
    CreateReject(lev, matrix);
  }
  if (size > 0) AppendLevelLump(lump, matrix.data(), static_cast<int>(size));
  PrintVerbose(lev.host, lev.info.full_reject && cells
                             ? "Added line-of-sight reject lump\n"
                             : "Added simple reject lump\n");
}
