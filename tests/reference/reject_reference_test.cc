// The REJECT the program writes, against the checker's exact sight
// relation on small generated levels: every pair it marks must be a pair
// that no straight line joins.  Built apart from the other tests, since it
// links the checker's library, whose headers share names with the
// builder's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exact_reject.h"
#include "wad_builder.h"
#include "wad_file.h"

namespace {

// A level on a grid of square cells.  A cell is solid, open (one sector,
// perhaps shared with a neighbour, perhaps with a pillar or a sector drawn
// inside it) or cut along its diagonal (two sectors, or half solid).  The
// lines between cells of different sectors are two-sided; with `odd_flags`
// now and then without the flag, and a wall facing a solid cell now and
// then carries the two-sided flag with no sidedef behind it.
struct GridLevel {
  vt::MapBuilder map;
  int sectors = 0;
};

constexpr int CELL = 64;

GridLevel MakeGridLevel(uint32_t seed, bool odd_flags) {
  std::mt19937 rng(seed);
  auto chance = [&](int percent) {
    return static_cast<int>(rng() % 100) < percent;
  };
  const int cols = 3 + static_cast<int>(rng() % 3),
            rows = 3 + static_cast<int>(rng() % 3);
  enum Kind { SOLID, OPEN, CUT_TWO, CUT_HALF };
  struct Cell {
    Kind kind = SOLID;
    int lower = -1,
        upper = -1;  // sectors below-right and above-left of the diagonal
  };
  GridLevel out;
  vt::MapBuilder& m = out.map;
  std::vector<Cell> cells(static_cast<size_t>(cols * rows));
  auto at = [&](int c, int r) -> Cell& {
    return cells[static_cast<size_t>(r * cols + c)];
  };
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      Cell& cell = at(c, r);
      if (chance(22)) continue;
      int share = -1;
      if (c > 0 && at(c - 1, r).kind == OPEN && chance(25))
        share = at(c - 1, r).lower;
      if (r > 0 && at(c, r - 1).kind == OPEN && chance(25))
        share = at(c, r - 1).lower;
      int s = share >= 0 ? share : m.Sector();
      cell.kind = chance(12) ? CUT_TWO : chance(8) ? CUT_HALF : OPEN;
      cell.lower = s;
      cell.upper = cell.kind == CUT_TWO    ? m.Sector()
                   : cell.kind == CUT_HALF ? -1
                                           : s;
    }
  }
  // The sector on one side of a cell: 0 left, 1 bottom, 2 right, 3 top.
  auto side = [&](int c, int r, int which) {
    if (c < 0 || r < 0 || c >= cols || r >= rows) return -1;
    const Cell& cell = at(c, r);
    if (cell.kind == SOLID) return -1;
    return (which == 1 || which == 2) ? cell.lower : cell.upper;
  };
  auto edge = [&](int x1, int y1, int x2, int y2, int right, int left) {
    if (right < 0 && left < 0) return;
    if (right < 0) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      std::swap(right, left);
    }
    if (left == right) return;
    if (left < 0) {
      m.Wall(x1, y1, x2, y2, right);
      if (odd_flags && chance(4)) m.lines.back().flags = 4;
      return;
    }
    m.TwoSided(x1, y1, x2, y2, right, left);
    if (odd_flags && chance(6)) m.lines.back().flags = 0;
  };
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c <= cols; c++) {
      // Going up, the cell on the right is on the line's right.
      edge(c * CELL, r * CELL, c * CELL, (r + 1) * CELL, side(c, r, 0),
           side(c - 1, r, 2));
    }
  }
  for (int r = 0; r <= rows; r++) {
    for (int c = 0; c < cols; c++) {
      // Going left, the cell above is on the line's right.
      edge((c + 1) * CELL, r * CELL, c * CELL, r * CELL, side(c, r, 1),
           side(c, r - 1, 3));
    }
  }
  bool thing = false;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const Cell& cell = at(c, r);
      const int x = c * CELL, y = r * CELL;
      if (cell.kind == CUT_TWO || cell.kind == CUT_HALF) {
        // From bottom left to top right: the lower sector on its right.
        edge(x, y, x + CELL, y + CELL, cell.lower, cell.upper);
      } else if (cell.kind == OPEN) {
        if (chance(25)) {
          const int d = 8 + static_cast<int>(rng() % 12);
          m.Pillar({{x + 32 - d, y + 32},
                    {x + 32, y + 32 - d},
                    {x + 32 + d, y + 32},
                    {x + 32, y + 32 + d}},
                   cell.lower);
        } else if (chance(15)) {
          // Drawn inside the cell, or with itself on both sides of all its
          // lines, as maps do for deep water.
          int inner = m.Sector();
          m.Inner({{x + 16, y + 16},
                   {x + 48, y + 16},
                   {x + 48, y + 40},
                   {x + 16, y + 40}},
                  inner, chance(40) ? inner : cell.lower);
        }
        if (!thing) {
          m.Thing(x + 8, y + 56);
          thing = true;
        }
      }
    }
  }
  out.sectors = static_cast<int>(m.sectors.size());
  return out;
}

struct Outcome {
  std::vector<uint8_t> reject, exact;
  int sectors = 0;
  std::string error;
};

// Builds the level with `options` and reads back its REJECT and the exact
// one for the nodes written.
Outcome BuildAndCompare(const GridLevel& level, const std::string& dir,
                        const std::vector<std::string>& options) {
  Outcome o;
  vt::WadBuilder wad;
  level.map.AddTo(wad, "MAP01");
  vt::WriteFile(dir + "/in.wad", wad.Bytes());
  std::vector<std::string> args = {"-noprog", "-q", "-normal"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"in.wad", "-o", "out.wad"});
  vt::RunResult r = vt::RunVorna(args, dir);
  if (r.status != 0) {
    o.error = "vorna failed: " + r.out + r.err;
    return o;
  }
  WadFile out;
  std::vector<WadLevel> levels;
  Problems problems;
  if (!ReadWadFile(dir + "/out.wad", &out, &o.error)) return o;
  GroupLevels(out, &levels, &problems);
  if (levels.size() != 1) {
    o.error = "no level in the output";
    return o;
  }
  LumpData reject = GetLump(levels[0].map, "REJECT");
  o.reject.assign(reject.data, reject.data + reject.size);
  LumpData sectors = GetLump(levels[0].map, "SECTORS");
  o.sectors = static_cast<int>(sectors.size / 26);
  if (!ExactRejectForLevel(levels[0], &o.exact, &o.error)) o.exact.clear();
  return o;
}

int Bit(const std::vector<uint8_t>& m, size_t k) {
  return (m[k / 8] >> (k % 8)) & 1;
}

struct Total {
  long marked = 0, exact = 0;
  int levels = 0;
};

// Builds the level of `seed` with the simple and the line-of-sight reject
// and adds up their marks.  Fails for every pair the line-of-sight reject
// leaves unmarked that the simple one marks, and for every pair either
// marks that the exact relation lets see, except that with `odd_flags` the
// simple reject, which groups by the flag and both sidedefs together while
// engines test one or the other, is not judged, and its marks are allowed
// in the line-of-sight one.
void Judge(uint32_t seed, bool odd_flags, const std::string& dir, Total* full,
           Total* simple) {
  GridLevel level = MakeGridLevel(seed, odd_flags);
  if (level.sectors < 2) return;
  const std::string name =
      "seed " + std::to_string(seed) + (odd_flags ? " (odd flags)" : "");
  Outcome s = BuildAndCompare(level, dir, {});
  ASSERT_EQ(s.error, "") << name;
  Outcome f = BuildAndCompare(level, dir, {"-fullreject"});
  ASSERT_EQ(f.error, "") << name;
  const size_t n = static_cast<size_t>(f.sectors);
  ASSERT_EQ(f.reject.size(), (n * n + 7) / 8) << name;
  ASSERT_EQ(f.exact.size(), f.reject.size()) << name;
  ASSERT_EQ(s.reject.size(), f.reject.size()) << name;
  ASSERT_EQ(s.exact, f.exact) << name;
  full->levels++;
  simple->levels++;
  for (size_t k = 0; k < n * n; k++) {
    const int by_full = Bit(f.reject, k), by_simple = Bit(s.reject, k),
              exact = Bit(f.exact, k);
    full->marked += by_full;
    full->exact += exact;
    simple->marked += by_simple;
    simple->exact += exact;
    if (by_simple && !by_full) {
      ADD_FAILURE() << name << ": sector " << k / n << " is marked blind to "
                    << k % n << " by the simple reject only";
    }
    if (by_full && !exact && !(odd_flags && by_simple)) {
      ADD_FAILURE() << name << " -fullreject: sector " << k / n
                    << " is marked blind to sector " << k % n
                    << ", but a straight line joins them";
    }
    if (by_simple && !exact && !odd_flags) {
      ADD_FAILURE() << name << ": sector " << k / n
                    << " is marked blind to sector " << k % n
                    << ", but a straight line joins them";
    }
  }
}

TEST(RejectReferenceTest, NoPairMarkedThatASightLineJoins) {
  vt::TempDir temp;
  const std::string& dir = temp.path();
  Total odd, odd_simple, full, simple;
  for (uint32_t seed = 1; seed <= 30; seed++) {
    Judge(seed, true, dir, &odd, &odd_simple);
    Judge(seed, false, dir, &full, &simple);
  }
  std::printf(
      "out of sight: %ld pairs; -fullreject marks %ld (%.1f%%), the "
      "simple reject %ld; with odd flags %ld of %ld (simple %ld)\n",
      full.exact, full.marked,
      full.exact ? 100.0 * full.marked / full.exact : 0.0, simple.marked,
      odd.marked, odd.exact, odd_simple.marked);
  EXPECT_GT(odd.levels, 20);
  EXPECT_GT(full.levels, 20);
  // The line-of-sight reject marks more than the simple one, and a good
  // share of what can be marked: lines through corners and along walls,
  // which engines' rounding may let through, are kept open.
  EXPECT_GT(full.marked, simple.marked);
  EXPECT_GT(full.marked * 2, full.exact);
}

}  // namespace
