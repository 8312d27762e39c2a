#include "reject.h"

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

void GroupSectors(LevelContext& lev) {
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (!line->right_side || !line->left_side || !line->is_two_sided) continue;

    Sector* sec1 = line->right_side->sector;
    Sector* sec2 = line->left_side->sector;
    if (!sec1 || !sec2 || sec1 == sec2) continue;
    if (sec1->reject_group == sec2->reject_group) continue;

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
}

void CreateReject(LevelContext& lev, std::vector<uint8_t>& matrix) {
  const int64_t n = lev.num_sectors;
  for (int64_t i = 0; i < n; i++) {
    const int group = lev.sectors[i]->reject_group;
    for (int64_t j = 0; j < i; j++) {
      if (lev.sectors[j]->reject_group == group) continue;
      int64_t p1 = i * n + j;
      int64_t p2 = j * n + i;
      matrix[p1 >> 3] |= static_cast<uint8_t>(1 << (p1 & 7));
      matrix[p2 >> 3] |= static_cast<uint8_t>(1 << (p2 & 7));
    }
  }
}

}  // namespace

int64_t RejectMatrixSize(int64_t num_sectors) {
  return (num_sectors * num_sectors + 7) / 8;
}

void PutReject(LevelContext& lev) {
  Ticker(lev.host);
  InitReject(lev);
  GroupSectors(lev);

  int64_t size = RejectMatrixSize(lev.num_sectors);
  Lump* lump = CreateLevelLump(lev, "REJECT");
  if (lev.num_sectors > MAX_REJECT_SECTORS) {
    PrintWarn(lev.host, "REJECT too large for %d sectors (lump will be empty)\n",
              lev.num_sectors);
    return;
  }

  std::vector<uint8_t> matrix(static_cast<std::size_t>(size), 0);
  CreateReject(lev, matrix);
  if (size > 0) AppendLevelLump(lump, matrix.data(), static_cast<int>(size));
  PrintVerbose(lev.host, "Added simple reject lump\n");
}
