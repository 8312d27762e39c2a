/*
 * Tests of the grid laid over a level's lines, of the test whether a line crosses a box, and of
 * the BLOCKMAP lump written from both. A typical lump test opens a ScopedHost, makes a level
 * marker current, adds lines, fixes the grid through InitBlockmap or by hand through SetGrid,
 * calls PutBlockmap and decodes the lump into 16-bit words. The helpers take no level argument but
 * work on the host's current level, so a host must be alive first. Expected words are spelled out
 * by position, so a change in layout, list order or sharing shows up here.
 */
#include "blockmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "blockmap_grid.h"
#include "level.h"
#include "report.h"
#include "system.h"
#include "util.h"
#include "wad.h"
#include "wad_builder.h"

namespace {

// Makes a level marker current, so lumps and limits have a home.
void UseLevel() { vt::ScopedHost::Current()->UseTestLevel(); }

// Gives the line two vertices of its own, even where another line ends at the same point. The
// index is the count less one, so it must be read right after NewLinedef, and the first line added
// is number 0. A line counts as zero length when both its spans are under 1/128.
Linedef* AddLine(double x1, double y1, double x2, double y2) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* line = NewLinedef(lev);
  line->index = lev.num_linedefs - 1;
  line->start = NewVertex(lev);
  line->start->x = x1;
  line->start->y = y1;
  line->end = NewVertex(lev);
  line->end->x = x2;
  line->end->y = y2;
  line->is_zero_length =
      std::fabs(x1 - x2) < 1.0 / 128 && std::fabs(y1 - y2) < 1.0 / 128;
  return line;
}

// Replaces the grid that InitBlockmap would derive, so lines may lie partly or wholly outside it.
// The middle point is left alone; a test that expects truncation has to set that too. block_count
// must stay w * h.
void SetGrid(int x, int y, int w, int h) {
  LevelContext& lev = vt::CurrentLevel();
  lev.block.block_x = x;
  lev.block.block_y = y;
  lev.block.block_w = w;
  lev.block.block_h = h;
  lev.block.block_count = w * h;
}

// Joins byte pairs low byte first into unsigned values, so a negative origin reads back as its
// value & 0xFFFF. A missing lump fails the test and gives an empty vector, which is why callers
// check the size before they index.
std::vector<int> LumpWords() {
  LevelContext& lev = vt::CurrentLevel();
  const Lump* lump = FindLevelLump(lev, "BLOCKMAP");
  EXPECT_NE(lump, nullptr);
  if (!lump) return {};
  EXPECT_EQ(lump->length % 2, 0);
  std::vector<int> words;
  for (int i = 0; i + 1 < lump->length; i += 2) {
    words.push_back(lump->data[i] | (lump->data[i + 1] << 8));
  }
  return words;
}

// The line numbers of every block, read back through its offset.
std::vector<std::vector<int>> BlockLists(const std::vector<int>& words) {
  // Words 2 and 3 hold the width and height, and one offset per block follows from word 4, counted
  // in words from the start of the lump. A list opens with a 0 that is no line number and ends at
  // 0xFFFF.
  std::vector<std::vector<int>> lists;
  int count = words[2] * words[3];
  for (int b = 0; b < count; b++) {
    size_t at = words[4 + b];
    EXPECT_LT(at, words.size());
    EXPECT_EQ(words[at], 0) << "list of block " << b;
    std::vector<int> lines;
    for (at++; at < words.size() && words[at] != 0xFFFF; at++)
      lines.push_back(words[at]);
    lists.push_back(lines);
  }
  return lists;
}

int SoftFailures() { return vt::CurrentLevel().lump->level->soft_failures; }

}  // namespace

TEST(BlockmapGridTest, BoundsFromTheLines) {
  struct Line {
    double x1, y1, x2, y2;
  };
  struct Case {
    std::vector<Line> lines;
    int x, y, w, h, mid_x, mid_y;
    const char* message;
  };
  // The expected origins are multiples of 8 at or below the lowest coordinate: -5 gives -8 and
  // -130 gives -136. The size follows from there: y from -136 to 0 spans 136 units, so 136 / 128 +
  // 1 = 2 rows. The middle is a coarse average: lines centred on x 150 and x 0 give 64, not 75.
  const Case kCases[] = {
      {{{0, 0, 64, 0}}, 0, 0, 1, 1, 32, 0, "Map goes from (0,0) to (64,0)\n"},
      {{{0, 0, 300, 0}, {0, 0, 0, 10}},
       0,
       0,
       3,
       1,
       64,
       0,
       "Map goes from (0,0) to (300,10)\n"},
      {{{-5, -130, 100, 0}},
       -8,
       -136,
       1,
       2,
       32,
       -64,
       "Map goes from (-5,-130) to (100,0)\n"},
      // Fractions widen outward; zero-length lines move nothing but still
      // count in the average.
      {{{0.5, 0.5, 127.5, 10}, {500, 500, 500, 500}},
       0,
       0,
       2,
       1,
       32,
       0,
       "Map goes from (0,0) to (128,10)\n"},
      {{{256, 256, 256, 256}},
       0,
       0,
       1,
       1,
       0,
       0,
       "Map goes from (0,0) to (0,0)\n"},
      {{}, 0, 0, 1, 1, 0, 0, "Map goes from (0,0) to (0,0)\n"},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    for (const auto& l : c.lines) AddLine(l.x1, l.y1, l.x2, l.y2);
    // An average summed up in these fields without clearing them first would come out wrong, most
    // plainly in the case with no lines, which expects 0.
    lev.block.block_mid_x = lev.block.block_mid_y =
        999;  // left over from an earlier level
    InitBlockmap(lev);
    int x, y, w, h;
    GetBlockmapBounds(lev, &x, &y, &w, &h);
    EXPECT_EQ(x, c.x) << c.message;
    EXPECT_EQ(y, c.y) << c.message;
    EXPECT_EQ(w, c.w) << c.message;
    EXPECT_EQ(h, c.h) << c.message;
    EXPECT_EQ(lev.block.block_count, c.w * c.h) << c.message;
    EXPECT_EQ(lev.block.block_mid_x, c.mid_x) << c.message;
    EXPECT_EQ(lev.block.block_mid_y, c.mid_y) << c.message;
    EXPECT_EQ(vt::ScopedHost::AllMessages(), c.message);
  }
}

TEST(BlockmapGridTest, LineInsideBox) {
  struct Case {
    int x1, y1, x2, y2, inside;
  };
  // The box edges belong to the box. The line from (0,254) to (254,0) touches the corner (127,127)
  // and counts as inside, while the one from (0,255) to (255,0) passes x 127 at y 128 and does
  // not.
  const Case kCases[] = {
      {0, 300, 300, 0, 0},     {-10, 50, 10, 50, 1},    {127, 127, 200, 200, 1},
      {10, 10, 20, 20, 1},     {-50, -50, -1, 300, 0},  {128, 0, 128, 127, 0},
      {127, -50, 127, 500, 1}, {-100, 64, 300, 64, 1},  {64, -100, 64, 300, 1},
      {-10, -10, 300, 300, 1}, {120, 140, 140, 120, 0}, {0, 254, 254, 0, 1},
      {0, 255, 255, 0, 0},     {-20, 10, 10, -20, 0},   {-20, 30, 30, -20, 1},
      {200, 200, 127, 127, 1}, {500, 10, 600, 20, 0},   {-5, 200, 5, 127, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CheckLinedefInsideBox(0, 0, 127, 127, c.x1, c.y1, c.x2, c.y2),
              c.inside)
        << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
  }
  // Each step is truncated toward zero, which decides lines that pass a
  // corner of the small box 0..4 x 0..4; one case for each of the four
  // edges a step can move to.
  struct Small {
    int x1, y1, x2, y2, inside;
  };
  // An exact clipper would fail here: the line from (-12,-12) to (1,6) meets x = 0 at about y 4.6,
  // just above the box, and yet 1 is expected.
  const Small kSmall[] = {
      {-12, 6, 9, -6, 0},  {-12, -12, 3, 9, 0},  {5, -8, 3, 9, 1},
      {-12, -12, 1, 6, 1}, {-12, -12, 4, 10, 0},
  };
  for (const auto& c : kSmall) {
    EXPECT_EQ(CheckLinedefInsideBox(0, 0, 4, 4, c.x1, c.y1, c.x2, c.y2),
              c.inside)
        << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
  }
}

TEST(BlockmapLumpTest, SingleLine) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  AddLine(0, 0, 64, 0);
  InitBlockmap(lev);
  // InitBlockmap has already printed the map bounds, which would spoil the exact comparison below.
  vt::ScopedHost::Messages().clear();
  PutBlockmap(lev);
  EXPECT_EQ(LumpWords(),
            (std::vector<int>{0, 0, 1, 1, 7, 0, 0xFFFF, 0, 0, 0xFFFF}));
  // The lists unshared would take 4 + 1 + 3 = 8 words, but 10 are written because of the empty
  // list; the figure expected is 0, not a negative one.
  EXPECT_EQ(vt::ScopedHost::AllMessages(),
            "Completed blockmap building (compression: 0%)\n");
  EXPECT_EQ(SoftFailures(), 0);
}

TEST(BlockmapLumpTest, LinesLandInTheirBlocks) {
  struct Case {
    int x1, y1, x2, y2;
    std::set<int> blocks;
  };
  const Case kCases[] = {
      {0, 0, 300, 10, {0, 1, 2}},
      {0, 0, 300, 300, {0, 4, 8}},
      {0, 300, 300, 0, {1, 2, 3, 4, 6}},
      {200, 10, 200, 300, {1, 4, 7}},
      {-100, 50, -20, 50, {0}},  // column -0.6 truncates to 0
      {-200, 50, -130, 50, {}},
      {50, -100, 50, -20, {0}},
      {-500, 50, 1000, 50, {0, 1, 2}},
      {-100, -100, 500, 500, {0, 4, 8}},
      {400, 400, 500, 500, {}},
      {10, 383, 383, 383, {6, 7, 8}},
      // A steep line past a block corner misses the block beside it.
      {127, 127, 128, 129, {0, 3, 4}},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    UseLevel();
    AddLine(c.x1, c.y1, c.x2, c.y2);
    AddLine(1.5, 1.25, 1.5, 1.25);  // zero length: in no block
    SetGrid(0, 0, 3, 3);
    PutBlockmap(lev);
    std::vector<int> words = LumpWords();
    ASSERT_GE(words.size(), 15u);
    EXPECT_EQ(std::vector<int>(words.begin(), words.begin() + 4),
              (std::vector<int>{0, 0, 3, 3}));
    std::vector<std::vector<int>> lists = BlockLists(words);
    for (int b = 0; b < 9; b++) {
      std::vector<int> want;
      if (c.blocks.count(b)) want.push_back(0);
      EXPECT_EQ(lists[b], want) << c.x1 << "," << c.y1 << " - " << c.x2 << ","
                                << c.y2 << " block " << b;
      if (!c.blocks.count(b)) {
        // The empty list comes right after the 4 header words and 9 offsets, hence word 13.
        EXPECT_EQ(words[4 + b], 13) << "empty blocks share the empty list";
      }
    }
  }
}

TEST(BlockmapLumpTest, EqualListsAreShared) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  SetGrid(0, 0, 4, 1);
  AddLine(10, 10, 300, 10);    // 0: blocks 0, 1, 2
  AddLine(10, 20, 20, 20);     // 1: block 0
  AddLine(400, 100, 500, 90);  // 2: block 3
  PutBlockmap(lev);
  std::vector<int> words = LumpWords();
  // Lists sorted by length, then hash: {0} (0x2341) before {2} (0x2343)
  // before {0,1}; the empty list is written though no block is empty.
  std::vector<int> want = {0, 0, 4,      1, 16, 10,     10, 13, 0, 0xFFFF,
                           0, 0, 0xFFFF, 0, 2,  0xFFFF, 0,  0,  1, 0xFFFF};
  // The empty list sits at word 8, {0} at 10, {2} at 13 and {0,1} at 16. Blocks 1 and 2 both point
  // to 10, which saves three words, while the empty list costs two. That leaves 1 word of 21, and
  // 4.7% is printed as 4.
  EXPECT_EQ(words, want);
  // Unshared: 8 + 4 + 3 + 3 + 3 = 21 words; written 20.
  EXPECT_EQ(vt::ScopedHost::AllMessages(),
            "Completed blockmap building (compression: 4%)\n");
}

TEST(BlockmapLumpTest, ListOrderDependsOnlyOnContents) {
  // Two lines, each alone in many blocks, in either order of numbering:
  // lists of equal length sort by hash, so the layout is fixed.
  std::vector<int> first;
  for (int round = 0; round < 2; round++) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    UseLevel();
    SetGrid(0, 0, 8, 8);
    for (int row = 0; row < 8; row++) {
      // Each line stays within one row and runs from column 0 to column 7 (1000 / 128), so the
      // eight blocks of a row have equal lists.
      int y = row * 128 + 60;
      AddLine(10, y, 1000, y);
    }
    PutBlockmap(lev);
    std::vector<int> words = LumpWords();
    std::vector<std::vector<int>> lists = BlockLists(words);
    for (int b = 0; b < 64; b++) EXPECT_EQ(lists[b], std::vector<int>{b / 8});
    // 8 shared lists after the offsets and the empty list.
    EXPECT_EQ(words.size(), 4u + 64 + 2 + 8 * 3);
    if (round == 0)
      first = words;
    else
      EXPECT_EQ(words, first);
  }
}

TEST(BlockmapLumpTest, OversizedGridIsTruncatedAndCentred) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  // Needed for the warning text to be printed; the next test leaves it off and sees only the
  // count.
  host.info.mini_warnings = 1;
  UseLevel();
  AddLine(0, 0, 64, 0);
  SetGrid(-5000, -3000, 300, 200);
  lev.block.block_mid_x = 1600;
  lev.block.block_mid_y = -320;
  PutBlockmap(lev);
  std::vector<int> words = LumpWords();
  ASSERT_GE(words.size(), 4u);
  // The origin is the middle less half the new width, 231 * 128 / 2, which gives -13184. Both
  // sides shrink by the same ratio, 231 / 300 = 154 / 200.
  EXPECT_EQ(words[0], (1600 - 231 * 64) & 0xFFFF);
  EXPECT_EQ(words[1], (-320 - 154 * 64) & 0xFFFF);
  EXPECT_EQ(words[2], 231);
  EXPECT_EQ(words[3], 154);
  EXPECT_EQ(lev.block.block_count, 231 * 154);
  EXPECT_TRUE(vt::ScopedHost::Said(
      "Warning: Blockmap TOO LARGE!  Truncated to 231x154 blocks\n"));
  EXPECT_EQ(host.comms.minor_warnings, 1);
  EXPECT_EQ(SoftFailures(), LIMIT_BMAP_TRUNC);
  // The line now lies in the block that holds (0, 0).
  std::vector<std::vector<int>> lists = BlockLists(words);
  // Works out as column 13184 / 128 = 103 and row 10176 / 128 = 79. The line ends at x 64, still
  // in column 103, so exactly one block may hold it.
  int col = (0 - (1600 - 231 * 64)) / 128, row = (0 - (-320 - 154 * 64)) / 128;
  EXPECT_EQ(lists[row * 231 + col], std::vector<int>{0});
  int holding = 0;
  for (const auto& l : lists) holding += !l.empty();
  EXPECT_EQ(holding, 1);
}

TEST(BlockmapLumpTest, TruncationLeavesTheInitialBoundsReadable) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  UseLevel();
  // The far ends fall on the last unit of column 299 and row 199, giving a grid of exactly
  // 300x200.
  AddLine(0, 0, 300 * 128 - 1, 200 * 128 - 1);
  InitBlockmap(lev);
  EXPECT_EQ(lev.block.block_mid_x, 19184);
  EXPECT_EQ(lev.block.block_mid_y, 12784);
  PutBlockmap(lev);
  EXPECT_EQ(lev.block.block_w, 231);
  EXPECT_EQ(lev.block.block_h, 154);
  EXPECT_EQ(lev.block.block_x, 19184 - 231 * 64);
  int x, y, w, h;
  // The bounds must still be those InitBlockmap found, although the fields of lev.block now hold
  // the truncated grid.
  GetBlockmapBounds(lev, &x, &y, &w, &h);
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 300, 200}));
  // Without the warn option the truncation is counted, not printed.
  EXPECT_FALSE(vt::ScopedHost::Said("TOO LARGE"));
  EXPECT_EQ(host.comms.minor_warnings, 1);
}

TEST(BlockmapLumpTest, GridWithinTheLimitIsKept) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  // 40 * 25 is exactly 1000, so this pins the limit as inclusive.
  host.info.block_limit = 1000;
  UseLevel();
  AddLine(0, 0, 64, 0);
  SetGrid(0, 0, 40, 25);
  PutBlockmap(lev);
  std::vector<int> words = LumpWords();
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[2], 40);
  EXPECT_EQ(words[3], 25);
  EXPECT_EQ(SoftFailures(), 0);
}

TEST(BlockmapLumpTest, OverflowWritesAnEmptyLump) {
  // One block holding n lines makes a lump of 4 + 1 + 2 + (n + 2) words.
  for (int lines : {65526, 65527}) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    UseLevel();
    Linedef* first = AddLine(0, 0, 64, 0);
    for (int i = 1; i < lines; i++) {
      // Borrowing the first line's ends avoids two new vertices for each of some 65000 lines. The
      // index has to be set by hand, as it is what the list stores.
      Linedef* line = NewLinedef(lev);
      line->index = i;
      line->start = first->start;
      line->end = first->end;
    }
    SetGrid(0, 0, 1, 1);
    PutBlockmap(lev);
    const Lump* lump = FindLevelLump(lev, "BLOCKMAP");
    ASSERT_NE(lump, nullptr);
    if (lines == 65526) {
      // 4 + 1 + 2 + 65528 = 65535 words is the largest lump accepted; one more line makes 65536.
      // The list starts at word 7, so line n stands at word 8 + n.
      ASSERT_EQ(lump->length, 65535 * 2);
      EXPECT_EQ(SoftFailures(), 0);
      std::vector<int> words = LumpWords();
      EXPECT_EQ(words[4], 7);
      EXPECT_EQ(words[8], 0);
      EXPECT_EQ(words[65533], 65525);  // the last line number
      EXPECT_EQ(words[65534], 0xFFFF);
    } else {
      EXPECT_EQ(lump->length, 0);
      EXPECT_EQ(SoftFailures(), LIMIT_BLOCKMAP);
      // The whole output is compared, so the usual completion message must not appear after an
      // overflow.
      EXPECT_EQ(vt::ScopedHost::AllMessages(),
                "Blockmap overflowed (lump will be empty)\n");
    }
  }
}
