// Side tests, the superblock tree and seg creation.
#include "seg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "blockmap.h"
#include "blockmap_grid.h"
#include "level.h"
#include "report.h"
#include "superblock.h"
#include "system.h"
#include "threads.h"
#include "tree_check.h"
#include "util.h"
#include "wad.h"
#include "wad_builder.h"

namespace {

// Holds the host, its level and the root blocks of one test. Blocks made through Block() are noted
// in roots_, and TearDown hands them to FreeSuper before FreeQuickAllocSupers drops the spare
// records, so that order must stay. gtest runs TearDown after a failed ASSERT too, so an early
// return still releases them.
class SegTest : public testing::Test {
 protected:
  void TearDown() override {
    for (SuperBlock* b : roots_) FreeSuper(lev, b);
    FreeQuickAllocSupers(lev);
  }
  SuperBlock* Block(int x1, int y1, int x2, int y2) {
    roots_.push_back(vt::MakeBlock(x1, y1, x2, y2));
    return roots_.back();
  }
  // The seg runs from the first point to the second, the same way as its line, and that direction
  // decides which side is right. The line gets a null sector, as the side tests depend on geometry
  // alone.
  Seg* Part(double x1, double y1, double x2, double y2) {
    Vertex* a = vt::MakeVertex(x1, y1);
    Vertex* b = vt::MakeVertex(x2, y2);
    return vt::MakeSeg(a, b, vt::MakeLine(a, b, nullptr));
  }

  // lev is bound to host.Level(), so host has to be declared first: members are built in
  // declaration order.
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  std::vector<SuperBlock*> roots_;
};

TEST_F(SegTest, PointOnLineSide) {
  Seg* part = Part(0, 0, 100, 0);
  struct Case {
    double x, y;
    int side;
  };
  // The partition runs east along y = 0, so right (+1) is below it. A point exactly 1/128 =
  // 0.0078125 away still counts as on the line, and 0.0079 does not. The x values -500 and 500 lie
  // beyond the ends, which shows that the line is taken as endless.
  const Case kCases[] = {
      {50, -1.0 / 128, 0}, {50, 1.0 / 128, 0}, {50, -0.0079, +1},
      {50, 0.0079, -1},    {-500, -3, +1},     {500, 3, -1},
      {100, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PointOnLineSide(part, c.x, c.y), c.side) << c.x << "," << c.y;
  }
}

TEST_F(SegTest, BoxOnLineSide) {
  struct Case {
    const char* what;
    double px1, py1, px2, py2;
    int x1, y1, x2, y2;
    int side;
  };
  // The block is tested as if widened by 6 units. For the upward line at x = 0, a left edge at 7
  // is clear and one at 6 gives 0; on the other side a right edge at -6 is already clear and one
  // at -5 is not. For the rising line, the block ending at y 94 widens to the corner (100, 100).
  // Raising the line by 0.007 puts that corner 0.00495 away, inside 1/128, while 0.02 puts it
  // 0.0141 away, outside.
  const Case kCases[] = {
      // Vertical, pointing up: right is +x.
      {"up, block right", 0, 0, 0, 100, 7, 0, 50, 50, +1},
      {"up, margin touches", 0, 0, 0, 100, 6, 0, 50, 50, 0},
      {"up, block left", 0, 0, 0, 100, -50, 0, -6, 50, -1},
      {"up, left edge near", 0, 0, 0, 100, -50, 0, -5, 50, 0},
      {"up, straddles", 0, 0, 0, 100, -10, 0, 10, 50, 0},
      // Pointing down, the sides swap.
      {"down, block right", 0, 100, 0, 0, 7, 0, 50, 50, -1},
      {"down, block left", 0, 100, 0, 0, -50, 0, -6, 50, +1},
      // Horizontal, pointing +x: right is below.
      {"east, block below", 0, 0, 100, 0, 0, -50, 50, -7, +1},
      {"east, block above", 0, 0, 100, 0, 0, 6, 50, 50, -1},
      {"east, margin touches", 0, 0, 100, 0, 0, -50, 50, -6, 0},
      {"west, block below", 100, 0, 0, 0, 0, -50, 50, -7, -1},
      // Rising diagonal: upper-left and lower-right corners decide.
      {"rising, corner off", 0, 0, 100, 100, 106, 0, 200, 93, +1},
      {"rising, corner on", 0, 0, 100, 100, 106, 0, 200, 94, 0},
      {"rising, corner 0.005 away", 0, 0.007, 100, 100.007, 106, 0, 200, 94, 0},
      {"rising, corner 0.014 away", 0, 0.02, 100, 100.02, 106, 0, 200, 94, +1},
      {"rising, block left", 0, 0, 100, 100, 0, 50, 30, 200, -1},
      // Falling diagonal: lower-left and upper-right corners decide.
      {"falling, near origin", 0, 100, 100, 0, 0, 0, 20, 20, +1},
      {"falling, far", 0, 100, 100, 0, 60, 60, 80, 80, -1},
      {"falling, straddles", 0, 100, 100, 0, 40, 40, 60, 60, 0},
  };
  for (const auto& c : kCases) {
    Seg* part = Part(c.px1, c.py1, c.px2, c.py2);
    SuperBlock* block = Block(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(BoxOnLineSide(block, part), c.side) << c.what;
  }
}

TEST_F(SegTest, SuperBlockDescent) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    const char* what;
    int x1, y1, x2, y2;
    double sx1, sy1, sx2, sy2;
    int path;  // children taken from the root: -1 stays in the root
    int cx1, cx2, cy1, cy2;  // bounds of the child that was made
  };
  // Child bounds are listed as x1, x2, y1, y2, unlike the block's own x1, y1, x2, y2. An end
  // counts as upper when it is at or above the middle: with middle 256, a seg from 256 to 300 goes
  // to child 1, while one from 200 to 256 has its ends in different halves and stays. In the last
  // row both ends lie below -150 and go to child 0; a middle of -151 would send them to child 1.
  const Case kCases[] = {
      {"256 square is a leaf", 0, 0, 256, 256, 10, 10, 20, 10, -1, 0, 0, 0, 0},
      {"257 wide is halved", 0, 0, 257, 256, 10, 10, 20, 10, 0, 0, 128, 0, 256},
      {"square halves along x", 0, 0, 512, 512, 10, 10, 20, 400, 0, 0, 256, 0,
       512},
      {"taller halves along y", 0, 0, 300, 512, 10, 300, 250, 400, 1, 0, 300,
       256, 512},
      {"start on mid_x goes up", 0, 0, 512, 256, 256, 10, 300, 10, 1, 256, 512,
       0, 256},
      {"end on mid_x crosses", 0, 0, 512, 256, 200, 10, 256, 10, -1, 0, 0, 0,
       0},
      // (-301 + 0) / 2 truncates to -150, not -151.
      {"negative middle truncates", -301, 0, 0, 100, -150.2, 5, -150.1, 9, 0,
       -301, -150, 0, 100},
  };
  for (const auto& c : kCases) {
    SuperBlock* root = Block(c.x1, c.y1, c.x2, c.y2);
    // The null linedef makes this a miniseg, so it shows up in mini_count and leaves real_count at
    // 0.
    Seg* seg = vt::MakeSeg(vt::MakeVertex(c.sx1, c.sy1),
                           vt::MakeVertex(c.sx2, c.sy2), nullptr);
    AddSegToSuper(lev, root, seg);
    // The root's counts cover its whole subtree, so they rise even when the seg is filed in a
    // child.
    EXPECT_EQ(root->mini_count, 1) << c.what;
    EXPECT_EQ(root->real_count, 0) << c.what;
    if (c.path < 0) {
      EXPECT_EQ(root->segs, seg) << c.what;
      EXPECT_EQ(seg->block, root) << c.what;
      continue;
    }
    SuperBlock* child = root->children[c.path];
    ASSERT_NE(child, nullptr) << c.what;
    // Children are made on demand, so the half that received no seg stays null.
    EXPECT_EQ(root->children[1 - c.path], nullptr) << c.what;
    EXPECT_EQ(root->segs, nullptr) << c.what;
    EXPECT_EQ(child->parent, root) << c.what;
    EXPECT_EQ(child->mini_count, 1) << c.what;
    EXPECT_EQ(std::vector<int>({child->x1, child->x2, child->y1, child->y2}),
              std::vector<int>({c.cx1, c.cx2, c.cy1, c.cy2}))
        << c.what;
  }
}

TEST_F(SegTest, SegCountedInEveryBlockDownToItsKeeper) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* root = Block(0, 0, 2048, 2048);
  Vertex* a = vt::MakeVertex(1, 1);
  Vertex* b = vt::MakeVertex(2, 1);
  Seg* seg = vt::MakeSeg(a, b, vt::MakeLine(a, b, nullptr));
  AddSegToSuper(lev, root, seg);
  int levels = 0;
  // seg->block is the block that lists the seg. Following parent from there visits the path up to
  // the root, where the seg must be counted once per level.
  for (SuperBlock* blk = seg->block; blk; blk = blk->parent) {
    EXPECT_EQ(blk->real_count, 1);
    EXPECT_EQ(blk->mini_count, 0);
    levels++;
  }
  // 2048 square: x to 1024, y to 1024, x to 512, ... down to 256 x 256.
  EXPECT_EQ(levels, 7);
  EXPECT_EQ(seg->block->x2 - seg->block->x1, 256);
  EXPECT_EQ(seg->block->y2 - seg->block->y1, 256);
  EXPECT_EQ(seg->block->segs, seg);

  // SplitSegInSuper adds one seg of the kind to the keeper and every block
  // above it, and nowhere else.
  Seg* mini = vt::MakeSeg(a, b, nullptr);
  // The first call raises mini_count from 0 to 1. The second passes the seg that is already filed
  // and raises real_count from 1 to 2: the call does the counting, not the filing.
  SplitSegInSuper(seg->block, mini);
  SplitSegInSuper(seg->block, seg);
  for (SuperBlock* blk = seg->block; blk; blk = blk->parent) {
    EXPECT_EQ(blk->real_count, 2);
    EXPECT_EQ(blk->mini_count, 1);
  }
}

TEST_F(SegTest, RecycledSuperBlockIsZeroed) {
  LevelContext& lev = vt::CurrentLevel();
  // Made with vt::MakeBlock directly and kept out of roots_, because the test frees this tree
  // itself and TearDown would free it a second time.
  SuperBlock* root = vt::MakeBlock(0, 0, 4096, 4096);
  Vertex* a = vt::MakeVertex(1, 1);
  Vertex* b = vt::MakeVertex(2, 1);
  Vertex* c = vt::MakeVertex(4000, 4000);
  Vertex* d = vt::MakeVertex(4001, 4000);
  // The two segs sit in opposite corners, so the tree forks at the root. Each branch takes eight
  // halvings from 4096 square to 256 square, giving 1 + 8 + 8 = 17 blocks with bounds, counts and
  // links set.
  AddSegToSuper(lev, root, vt::MakeSeg(a, b, nullptr));
  AddSegToSuper(lev, root, vt::MakeSeg(c, d, nullptr));
  ASSERT_NE(root->children[0], nullptr);
  ASSERT_NE(root->children[1], nullptr);
  FreeSuper(lev, root);

  SuperBlock zero{};
  // Twenty requests exceed the 17 freed blocks, so the loop covers new records as well as reused
  // ones. Comparing bytes would show a stale parent, child or seg link.
  for (int i = 0; i < 20; i++) {
    SuperBlock* blk = NewSuperBlock(lev);
    EXPECT_EQ(std::memcmp(blk, &zero, sizeof(zero)), 0) << i;
    roots_.push_back(blk);
  }
}

// ---- Seg creation ----

class CreateSegsTest : public SegTest {
 protected:
  // A current level marker, so that the level name and its problem record
  // exist; the host releases it with the WAD directory.
  void SetUp() override { host.UseTestLevel("MAP07"); }
  void Load(const vt::MapBuilder& map) { vt::LoadMapRecords(map); }
  SuperBlock* Create() {
    // The caller owns the root that CreateSegs returns; noting it in roots_ lets TearDown release
    // it.
    roots_.push_back(CreateSegs(lev));
    return roots_.back();
  }
  // Collects the segs of one linedef in lev.segs order. The null check comes first because
  // minisegs have no linedef to read an index from.
  std::vector<Seg*> SegsOf(int line) {
    std::vector<Seg*> out;
    for (int i = 0; i < lev.num_segs; i++) {
      if (lev.segs[i]->linedef && lev.segs[i]->linedef->index == line) {
        out.push_back(lev.segs[i]);
      }
    }
    return out;
  }
};

TEST_F(CreateSegsTest, TwoSidedLineGivesPartnerSegs) {
  LevelContext& lev = vt::CurrentLevel();
  vt::MapBuilder map;
  int a = map.Sector(), b = map.Sector();
  map.TwoSided(0, 0, 128, 0, a, b);
  map.Wall(128, 0, 0, 64, a);
  Load(map);
  SuperBlock* root = Create();
  EXPECT_EQ(root->real_count, 3);
  auto two = SegsOf(0);
  ASSERT_EQ(two.size(), 2u);
  Seg* right = two[0]->side == 0 ? two[0] : two[1];
  Seg* left = two[0]->side == 0 ? two[1] : two[0];
  const Linedef* line = lev.linedefs[0];
  EXPECT_EQ(right->start, line->start);
  EXPECT_EQ(right->end, line->end);
  // A left seg runs against its line, which puts its own sector on its right.
  EXPECT_EQ(left->start, line->end);
  EXPECT_EQ(left->end, line->start);
  EXPECT_EQ(right->partner, left);
  EXPECT_EQ(left->partner, right);
  EXPECT_EQ(right->sector, lev.sectors[a]);
  EXPECT_EQ(left->sector, lev.sectors[b]);
  for (Seg* s : two) {
    EXPECT_EQ(s->linedef, line);
    EXPECT_EQ(s->source_line, line);
    EXPECT_EQ(s->index, -1);
  }
  EXPECT_EQ(SegsOf(1)[0]->partner, nullptr);
  // The precomputed line values of the left seg, which runs (128,0)->(0,0).
  EXPECT_EQ(left->pdx, -128);
  EXPECT_EQ(left->pdy, 0);
  EXPECT_EQ(left->p_length, 128);
  EXPECT_EQ(left->p_angle, 180);
  // Start y times pdx minus start x times pdy, which is 0 because the line passes through the
  // origin.
  EXPECT_EQ(left->p_perp, 0 * -128 - 128 * 0);
  // The start's product along the line is 128 * -128 = -16384, and p_para is its negative, so
  // distances along the seg count from its start.
  EXPECT_EQ(left->p_para, -128.0 * -128);
}

TEST_F(CreateSegsTest, LongLineWarning) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    int dx, dy;
    bool warns;
  };
  // The length decides: 21000 by 21000 is about 29698 long and passes, 22000 by 22000 is about
  // 31113 and warns, and so does exactly 30000.
  const Case kCases[] = {
      {20000, 0, false}, {21000, 21000, false}, {22000, 22000, true},
      {0, 30000, true},  {9999, 9999, false},
  };
  for (const auto& c : kCases) {
    // Each round needs an empty level, so that its wall is linedef 0 again, and cleared messages
    // and counters, so that a warning from the round before is not seen.
    FreeLevel(lev);
    vt::ScopedHost::Messages().clear();
    host.comms.serious_warnings = 0;
    vt::MapBuilder map;
    int s = map.Sector();
    map.Wall(-10000, -10000, -10000 + c.dx, -10000 + c.dy, s);
    Load(map);
    Create();
    EXPECT_EQ(vt::ScopedHost::Said(
                  "Warning: Linedef #0 is VERY long, it may cause problems\n"),
              c.warns)
        << c.dx << "x" << c.dy;
    EXPECT_EQ(SegsOf(0).size(), 1u);
    EXPECT_EQ(host.comms.serious_warnings, c.warns ? 1 : 0);
  }
}

TEST_F(CreateSegsTest, UnusableSidesAndLines) {
  LevelContext& lev = vt::CurrentLevel();
  vt::MapBuilder map;
  int s = map.Sector();
  // The corners go up, right, down and back, so the right side of each wall faces into the room.
  map.Room({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, s);  // lines 0-3
  map.Wall(64, 64, 64, 64, s);                            // 4: zero length
  map.Wall(0, 0, 0, 256, s);                              // 5: overlapping
  map.TwoSided(32, 32, 96, 32, s, s);                     // 6: left removed
  map.TwoSided(32, 200, 96, 200, s, s);                   // 7: right removed
  map.Wall(100, 100, 150, 150, s);                        // 8: no sector
  Load(map);
  // These states are set by hand, after Load has built the records and before CreateSegs reads the
  // pointers.
  lev.linedefs[5]->overlaps = lev.linedefs[0];
  lev.linedefs[6]->left_side = nullptr;
  lev.linedefs[7]->right_side = nullptr;
  lev.linedefs[8]->right_side->sector = nullptr;
  Create();

  EXPECT_TRUE(SegsOf(4).empty());
  EXPECT_TRUE(SegsOf(5).empty());
  ASSERT_EQ(SegsOf(6).size(), 1u);
  EXPECT_EQ(SegsOf(6)[0]->side, 0);
  EXPECT_EQ(lev.linedefs[6]->is_two_sided, 0);
  ASSERT_EQ(SegsOf(7).size(), 1u);
  EXPECT_EQ(SegsOf(7)[0]->side, 1);
  EXPECT_EQ(SegsOf(7)[0]->partner, nullptr);
  ASSERT_EQ(SegsOf(8).size(), 1u);
  // A side without a sector still yields a seg, which then carries a null sector.
  EXPECT_EQ(SegsOf(8)[0]->sector, nullptr);

  const std::vector<std::string> kExpected = {
      "Warning: Linedef #6 is 2s but has no left sidedef\n",
      "Warning: Linedef #7 has no right sidedef!\n",
      "Warning: Bad sidedef on linedef #8 (Z_CheckHeap error)\n",
  };
  std::vector<std::string> warnings;
  for (const auto& m : vt::ScopedHost::Messages()) {
    // rfind with position 0 is a starts-with test. It drops progress lines such as "Creating
    // Segs...".
    if (m.rfind("Warning: ", 0) == 0) warnings.push_back(m);
  }
  EXPECT_EQ(warnings, kExpected);
  EXPECT_EQ(host.comms.serious_warnings, 3);
  // Compared for equality rather than masked, so no other failure bit may be set.
  EXPECT_EQ(host.wad.current_level->level->soft_failures, LIMIT_BAD_SIDE);
}

TEST_F(CreateSegsTest, RootFollowsTheBlockmapGrid) {
  LevelContext& lev = vt::CurrentLevel();
  // The grid is 5 x 3 blocks from (-96,-200): the root spans 8 x 4 blocks.
  vt::MapBuilder map;
  int s = map.Sector();
  map.Room({{-96, -200}, {-96, 100}, {500, 100}, {500, -200}}, s);
  Load(map);
  int x, y, w, h;
  GetBlockmapBounds(lev, &x, &y, &w, &h);
  // Stops here if the grid itself differs. The room is 596 by 300 units, which takes 5 columns and
  // 3 rows of 128-unit blocks.
  ASSERT_EQ(std::vector<int>({x, y, w, h}),
            std::vector<int>({-96, -200, 5, 3}));
  SuperBlock* root = Create();
  EXPECT_EQ(root->x1, -96);
  EXPECT_EQ(root->y1, -200);
  // 5 and 3 round up to the powers of two 8 and 4. The resulting 1024 by 512 units halve evenly
  // down to 256 square.
  EXPECT_EQ(root->x2, -96 + 1024);
  EXPECT_EQ(root->y2, -200 + 512);
  EXPECT_EQ(root->real_count, 4);
  EXPECT_TRUE(vt::ScopedHost::Said("Creating Segs...\n"));
}

// Segs are measured in chunks on the workers once they are filed: every
// one gets the values of its own ends, the same as measured alone.
TEST_F(CreateSegsTest, WorkersMeasureEverySegFromItsEnds) {
  LevelContext& lev = vt::CurrentLevel();
  vt::MapBuilder map;
  int s = map.Sector();
  constexpr int kRooms = 1300;  // 5200 segs, more than one chunk
  // Rooms stand 64 units apart, 40 to a row, and are at most 48 wide and 46 high, so they do not
  // touch. The i % 7 term varies the first two walls, which gives segs of different lengths and
  // angles.
  for (int i = 0; i < kRooms; i++) {
    const int x = (i % 40) * 64 - 1000, y = (i / 40) * 64 - 700;
    map.Room({{x, y}, {x, y + 40 + i % 7}, {x + 48, y + 40}, {x + 45, y}}, s);
  }
  Load(map);
  ThreadPool pool(3);
  // The pool lives on this function's stack, so lev.pool has to be cleared before the level is
  // torn down.
  lev.pool = &pool;
  SuperBlock* root = Create();
  lev.pool = nullptr;
  ASSERT_EQ(lev.num_segs, 4 * kRooms);
  EXPECT_EQ(root->real_count, 4 * kRooms);
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    // The copy keeps start and end. Zeroing the ten derived values makes RecomputeSeg fill them
    // again; otherwise a value it failed to set would still compare equal.
    Seg alone = *seg;
    alone.psx = alone.psy = alone.pex = alone.pey = alone.pdx = alone.pdy = 0;
    alone.p_length = alone.p_angle = alone.p_perp = alone.p_para = 0;
    RecomputeSeg(&alone);
    const double got[] = {seg->psx,    seg->psy,   seg->pex,      seg->pey,
                          seg->pdx,    seg->pdy,   seg->p_length, seg->p_angle,
                          seg->p_perp, seg->p_para};
    const double want[] = {
        alone.psx, alone.psy,      alone.pex,     alone.pey,    alone.pdx,
        alone.pdy, alone.p_length, alone.p_angle, alone.p_perp, alone.p_para};
    // Asks for the same bits, which is stricter than ==, as that would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "seg " << i;
    ASSERT_GT(seg->p_length, 0) << "seg " << i;
  }
}

TEST_F(CreateSegsTest, LevelWithoutUsableLinedefIsFatal) {
  LevelContext& lev = vt::CurrentLevel();
  vt::MapBuilder map;
  int s = map.Sector();
  map.Wall(64, 64, 64, 64, s);
  Load(map);
  // The sole wall has equal ends, so there is nothing to make a seg from. The fatal error arrives
  // as a FatalCaught exception, and reaching ADD_FAILURE means that CreateSegs returned normally.
  try {
    CreateSegs(lev);
    ADD_FAILURE() << "no fatal error";
  } catch (const vt::FatalCaught& e) {
    EXPECT_STREQ(e.what(),
                 "\nError: *** Level MAP07 has no usable linedefs ***\n\n");
  }
}

TEST_F(SegTest, ZeroLengthSegIsInternalError) {
  LevelContext& lev = vt::CurrentLevel();
  Vertex* a = vt::MakeVertex(5, 5);
  Seg* seg = NewSeg(lev);
  seg->start = seg->end = a;
  // Equal ends give a length of 0. The message contains the seg's address, so its beginning and
  // its tail are checked and the digits between are left out.
  const std::string text = vt::FatalText([&] { RecomputeSeg(seg); });
  EXPECT_EQ(text.rfind("\nINTERNAL ERROR: *** Seg 0x", 0), 0u) << text;
  EXPECT_NE(text.find("has zero p_length."), std::string::npos) << text;
}

}  // namespace
