/*
 * Checks how PutReject turns two-sided lines into groups of sectors and writes the REJECT bit
 * matrix, in which a set bit marks a pair from different groups. A test opens a ScopedHost, calls
 * UseLevel, builds sectors and lines with MakeLevel, runs PutReject, then reads the lump, the
 * messages or the sectors' ring links. The helpers reach the level through vt::CurrentLevel, so
 * the host must exist before they are called. RejectMatrixSize is tested on its own, without a
 * level.
 */
#include "reject.h"

#include <gtest/gtest.h>

#include <vector>

#include "level.h"
#include "system.h"
#include "util.h"
#include "wad.h"
#include "wad_builder.h"

namespace {

void UseLevel() { vt::ScopedHost::Current()->UseTestLevel(); }

struct Join {
  int right,
      left;  // sector numbers, -1 for no sidedef, -2 for a side without sector
  bool two_sided = true;
};

// Needs a level with no sectors yet: indices start at 0 and joins look sectors up by that number.
void MakeLevel(int sectors, const std::vector<Join>& joins) {
  LevelContext& lev = vt::CurrentLevel();
  for (int i = 0; i < sectors; i++) NewSector(lev)->index = i;
  for (const auto& j : joins) {
    Linedef* line = NewLinedef(lev);
    line->is_two_sided = j.two_sided;
    Sidedef** sides[2] = {&line->right_side, &line->left_side};
    int which[2] = {j.right, j.left};
    for (int k = 0; k < 2; k++) {
      if (which[k] == -1) continue;
      *sides[k] = NewSidedef(lev);
      (*sides[k])->sector = which[k] >= 0 ? lev.sectors[which[k]] : nullptr;
    }
  }
}

std::vector<int> RejectBytes() {
  LevelContext& lev = vt::CurrentLevel();
  const Lump* lump = FindLevelLump(lev, "REJECT");
  EXPECT_NE(lump, nullptr);
  // EXPECT_NE records a failure but carries on, so the null lump still has to be caught before it
  // is read.
  if (!lump) return {};
  return std::vector<int>(lump->data, lump->data + lump->length);
}

// The matrix a reject lump of `n` sectors must hold when sectors in
// `groups` (one group number per sector) see only their own group.
std::vector<int> Expected(const std::vector<int>& groups) {
  int n = static_cast<int>(groups.size());
  std::vector<int> bytes((n * n + 7) / 8, 0);
  for (int row = 0; row < n; row++) {
    for (int col = 0; col < n; col++) {
      if (groups[row] == groups[col]) continue;
      // Bits run row by row, lowest bit of each byte first: with n = 3, row 1, column 2 is bit 5,
      // or 0x20 in byte 0.
      int bit = row * n + col;
      bytes[bit / 8] |= 1 << (bit % 8);
    }
  }
  return bytes;
}

}  // namespace

TEST(RejectTest, ThreeSectorsTwoGroups) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  MakeLevel(3, {{0, 1}, {2, -1}});
  PutReject(lev);
  // Sector 2 is cut off from 0 and 1, which sets bits 2, 5, 6 and 7: 4 + 32 + 64 + 128 = 0xE4. The
  // ninth bit, sector 2 to itself, stays clear in the second byte.
  EXPECT_EQ(RejectBytes(), (std::vector<int>{0xE4, 0x00}));
  EXPECT_EQ(vt::ScopedHost::AllMessages(), "Added simple reject lump\n");
}

TEST(RejectTest, GroupsFollowTwoSidedLines) {
  struct Case {
    int sectors;
    std::vector<Join> joins;
    std::vector<int> groups;
  };
  const Case kCases[] = {
      {1, {}, {0}},
      {4, {{0, 1}, {1, 2}, {2, 3}}, {0, 0, 0, 0}},
      // Lines that join nothing.
      {2, {{0, 1, false}}, {0, 1}},
      {2, {{0, -1}, {-1, 1}}, {0, 1}},
      {2, {{0, -2}, {-2, 1}}, {0, 1}},
      {2, {{1, 1}, {0, 0}}, {0, 1}},
      // Transitive groups, joined in any order.
      {3, {{0, 1}, {2, 1}}, {0, 0, 0}},
      {5, {{3, 2}, {0, 4}, {4, 2}}, {0, 1, 0, 0, 0}},
      {6, {{5, 4}, {3, 2}, {1, 0}, {4, 3}, {4, 3}, {2, 5}}, {0, 0, 2, 2, 2, 2}},
      {7, {{6, 5}, {4, 3}, {2, 1}, {1, 6}, {3, 5}}, {0, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    UseLevel();
    MakeLevel(c.sectors, c.joins);
    PutReject(lev);
    EXPECT_EQ(RejectBytes(), Expected(c.groups)) << c.sectors << " sectors";
    for (int i = 0; i < c.sectors; i++) {
      // A group carries the lowest sector index among its members, whatever the order of the
      // joins.
      EXPECT_EQ(lev.sectors[i]->reject_group, c.groups[i]) << i;
    }
  }
}

TEST(RejectTest, RingsStayWholeAfterMerges) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  // The join of 4 and 3 merges two pairs; that of 2 and 5 then meets sectors already in one ring,
  // which must not be spliced again.
  MakeLevel(6, {{5, 4}, {3, 2}, {1, 0}, {4, 3}, {2, 5}});
  PutReject(lev);
  // Each ring holds exactly the sectors of its group, linked both ways.
  for (int i = 0; i < lev.num_sectors; i++) {
    Sector* start = lev.sectors[i];
    // The count also bounds the walk, so a ring that never returns to its start fails the test
    // instead of looping forever.
    int members = 0;
    Sector* s = start;
    do {
      EXPECT_EQ(s->reject_group, start->reject_group);
      EXPECT_EQ(s->reject_next->reject_prev, s);
      s = s->reject_next;
      members++;
    } while (s != start && members <= lev.num_sectors);
    EXPECT_EQ(members, start->reject_group == 0 ? 2 : 4) << i;
  }
}

TEST(RejectTest, SizeNeedsSixtyFourBits) {
  struct Case {
    int64_t sectors, bytes;
  };
  // The size is (n * n + 7) / 8, so 9 sectors take 88 / 8 = 11 bytes. The square of 46341 is the
  // first past the int range, and at 131072 the byte count passes it too.
  const Case kCases[] = {
      {0, 0},
      {1, 1},
      {3, 2},
      {8, 8},
      {9, 11},
      {46340, 268424450},
      {46341, 268436036},
      {65536, 536870912},
      {131072, 2147483648},
      {200000, 5000000000},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(RejectMatrixSize(c.sectors), c.bytes) << c.sectors;
}

TEST(RejectTest, MatrixBeyondALumpIsLeftEmpty) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  MakeLevel(65537, {{0, 1}});
  PutReject(lev);
  const Lump* lump = FindLevelLump(lev, "REJECT");
  ASSERT_NE(lump, nullptr);
  EXPECT_EQ(lump->length, 0);
  EXPECT_EQ(
      vt::ScopedHost::AllMessages(),
      "Warning: REJECT too large for 65537 sectors (lump will be empty)\n");
  EXPECT_EQ(host.comms.serious_warnings, 1);
}

TEST(RejectTest, ReplacesAnExistingLump) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  Lump* old = CreateLevelLump(lev, "REJECT");
  const uint8_t junk[5] = {1, 2, 3, 4, 5};
  AppendLevelLump(old, junk, 5);
  MakeLevel(2, {});
  PutReject(lev);
  // Four bits fit one byte, with bits 1 and 2 set; any of the five old bytes left behind would
  // make the vectors differ.
  EXPECT_EQ(RejectBytes(), (std::vector<int>{0x06}));
}
