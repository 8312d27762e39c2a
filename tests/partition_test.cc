// The partition cost model, the candidate walk, stale reuse and progress.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "level.h"
#include "partition.h"
#include "seg.h"
#include "superblock.h"
#include "system.h"
#include "tree_check.h"
#include "wad_builder.h"

namespace {

class PartitionTest : public testing::Test {
 protected:
  void TearDown() override {
    for (SuperBlock* b : roots_) FreeSuper(lev, b);
    FreeQuickAllocSupers(lev);
  }
  SuperBlock* Block(int x1 = -128, int y1 = -128, int x2 = 128, int y2 = 128) {
    roots_.push_back(vt::MakeBlock(x1, y1, x2, y2));
    return roots_.back();
  }
  // A real seg on a linedef of its own.
  Seg* Real(double x1, double y1, double x2, double y2, bool avoid = false) {
    Vertex* a = vt::MakeVertex(x1, y1);
    Vertex* b = vt::MakeVertex(x2, y2);
    Linedef* line = vt::MakeLine(a, b, nullptr);
    line->avoid_split = avoid ? 1 : 0;
    return vt::MakeSeg(a, b, line);
  }
  Seg* Mini(double x1, double y1, double x2, double y2) {
    return vt::MakeSeg(vt::MakeVertex(x1, y1), vt::MakeVertex(x2, y2));
  }

  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  std::vector<SuperBlock*> roots_;
};

// The partition runs (0,0) -> (100,0), so a point (x, -d) lies d to its
// right.  The set also holds two real segs far left of it, and the partition
// itself counts right, so the sides balance before the checked seg is added.
TEST_F(PartitionTest, CostTerms) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    const char* what;
    double a, b;  // distances of the checked seg's ends, positive = right
    bool real, avoid;
    int factor;
    PartitionCost cost;  // of the checked seg alone
    int side;            // where it counts: +1 right, -1 left, 0 split
  };
  const double e = 1.0 / 128;
  const Case kCases[] = {
      {"split 10 / 1", 10, -1, true, false, 11, 1100 + 16500, 0},
      {"split with factor 1", 10, -1, true, false, 1, 100 + 1500, 0},
      {"near miss 1 / 10", 1, 10, true, false, 11, 16500, +1},
      {"near miss on the left", -1, -10, true, false, 11, 16500, -1},
      {"4 / 10 is free", 4, 10, true, false, 11, 0, +1},
      {"-4 / -10 is free", -4, -10, true, false, 11, 0, -1},
      {"3.9 / 10", 3.9, 10, true, false, 11, 57, +1},  // 1100 x 0.0519...
      {"touching, reaching 3", 0, 3, true, false, 11, 855, +1},  // 1100 x 7/9
      {"touching, reaching 4", 0, 4, true, false, 11, 0, +1},
      {"touching left, reaching 3", -3, 0, true, false, 11, 855, -1},
      {"split at 1/128: q = 512", e, -10, true, false, 11, 1100 + 288357300, 0},
      {"miniseg split costs the same", 10, -1, false, false, 11, 17600, 0},
      {"through an avoid_split end", 0, 10, true, true, 11, 44000, +1},
      {"splitting an avoid_split line", 10, -10, true, true, 11, 110000, 0},
      {"avoid_split split near its end", 10, -2, true, true, 11, 110000 + 3300,
       0},
  };
  for (const auto& c : kCases) {
    host.info.factor = c.factor;
    SuperBlock* block = Block();
    Seg* part = Real(0, 0, 100, 0);
    AddSegToSuper(lev, block, part);
    AddSegToSuper(lev, block, Real(0, 50, 100, 50));
    AddSegToSuper(lev, block, Real(0, 70, 100, 70));
    Seg* check = c.real ? Real(50, -c.a, 50.5, -c.b, c.avoid)
                        : Mini(50, -c.a, 50.5, -c.b);
    AddSegToSuper(lev, block, check);
    int real_left = 2, real_right = 1, mini_left = 0, mini_right = 0;
    if (c.side != 0) {
      int& n = c.real ? (c.side > 0 ? real_right : real_left)
                      : (c.side > 0 ? mini_right : mini_left);
      n++;
    }
    PartitionCost balance = 100 * std::abs(real_left - real_right) +
                            50 * std::abs(mini_left - mini_right);
    EXPECT_EQ(EvalPartition(lev, block, part, INT64_MAX), c.cost + balance)
        << c.what;
  }
}

TEST_F(PartitionTest, ColinearSegsCostNothing) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* block = Block();
  Seg* part = Real(0, 0, 100, 0);
  AddSegToSuper(lev, block, part);
  AddSegToSuper(lev, block,
                Real(120, 0, 110, 0));  // on the line, reversed: left
  AddSegToSuper(lev, block, Real(0, -50, 100, -50));
  // A piece of the partition's own linedef, 2 units off through rounding,
  // is still colinear (it would otherwise be a near miss of 3300).
  Seg* piece = Real(20, -2, 40, -2);
  piece->linedef = piece->source_line = part->linedef;
  AddSegToSuper(lev, block, piece);
  // Left 1, right 3 (part, far seg, piece).
  EXPECT_EQ(EvalPartition(lev, block, part, INT64_MAX), 200);

  piece->source_line = piece->linedef =
      vt::MakeLine(piece->start, piece->end, nullptr);
  EXPECT_EQ(EvalPartition(lev, block, part, INT64_MAX), 200 + 3300);
}

TEST_F(PartitionTest, UnusableAndDiagonal) {
  LevelContext& lev = vt::CurrentLevel();
  // Everything on one side: unusable.
  SuperBlock* one_side = Block();
  Seg* part = Real(0, 0, 100, 0);
  AddSegToSuper(lev, one_side, part);
  AddSegToSuper(lev, one_side, Real(100, -50, 0, -50));
  EXPECT_EQ(EvalPartition(lev, one_side, part, INT64_MAX), -1);

  // The same layout turned 45 degrees costs 25 more.
  struct Case {
    double x1, y1, x2, y2, lx, ly, rx, ry;
    PartitionCost cost;
  };
  const Case kCases[] = {
      {0, 0, 100, 0, 0, 50, 0, -50, 0},
      {0, 0, 100, 100, -50, 50, 50, -50, 25},
      {0, 0, 100, -100, 50, 50, -50, -50, 25},
  };
  for (const auto& c : kCases) {
    SuperBlock* block = Block();
    Seg* p = Real(c.x1, c.y1, c.x2, c.y2);
    AddSegToSuper(lev, block, p);
    AddSegToSuper(lev, block, Real(c.lx, c.ly, c.lx + 1, c.ly + 1));
    AddSegToSuper(lev, block, Real(c.rx, c.ry, c.rx + 1, c.ry + 1));
    AddSegToSuper(lev, block, Real(c.rx - 10, c.ry - 10, c.rx - 9, c.ry - 9));
    // Left 1, right 3: 200 for the balance.
    EXPECT_EQ(EvalPartition(lev, block, p, INT64_MAX), 200 + c.cost)
        << c.x2 << "," << c.y2;
  }
}

TEST_F(PartitionTest, AbandonedOnlyWhenDearerBeforeAnotherSeg) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* block = Block();
  Seg* part = Real(0, 0, 100, 0);
  AddSegToSuper(lev, block, part);
  AddSegToSuper(lev, block, Real(0, 50, 100, 50));
  AddSegToSuper(lev, block, Real(0, -50, 100, -50));
  // Filed last, so met first: 17600 before any other seg is looked at.
  AddSegToSuper(lev, block, Real(50, -10, 50.5, 1));
  EXPECT_EQ(EvalPartition(lev, block, part, INT64_MAX), 17600 + 100);
  EXPECT_EQ(EvalPartition(lev, block, part, 17600), 17600 + 100);
  EXPECT_EQ(EvalPartition(lev, block, part, 17599), -1);
}

TEST_F(PartitionTest, CostsPastTheIntRange) {
  LevelContext& lev = vt::CurrentLevel();
  // Factor 32 and three minisegs split 1/128 from their ends: each costs
  // 3200 + 100 x 32 x 262143, together more than the int range.  Minisegs are
  // no candidates and the far line divides nothing, so the partition is the
  // only usable line, and it must still be chosen.
  host.info.factor = 32;
  SuperBlock* block = Block();
  Seg* part = Real(0, 0, 100, 0);
  AddSegToSuper(lev, block, part);
  AddSegToSuper(lev, block, Real(0, 50, 100, 50));
  for (int i = 0; i < 3; i++) {
    AddSegToSuper(lev, block, Mini(40 + i, -1.0 / 128, 40 + i, 10));
  }
  const PartitionCost each = 3200 + 838857600;
  EXPECT_EQ(EvalPartition(lev, block, part, INT64_MAX), 3 * each);
  EXPECT_GT(3 * each, PartitionCost{INT_MAX});

  Node* stale = nullptr;
  int opposite = 0;
  EXPECT_EQ(PickNode(lev, block, 0, &stale, &opposite), part);
}

TEST_F(PartitionTest, WalkOrderDecidesTies) {
  LevelContext& lev = vt::CurrentLevel();
  // Both segs of a two-sided line divide the pair evenly at cost 0; the
  // seg met first (the head of the list) wins.
  for (bool right_first : {true, false}) {
    SuperBlock* block = Block();
    Vertex* a = vt::MakeVertex(0, 0);
    Vertex* b = vt::MakeVertex(64, 0);
    Linedef* line = vt::MakeLine(a, b, nullptr, nullptr);
    Seg* r = vt::MakeSeg(a, b, line, 0);
    Seg* l = vt::MakeSeg(b, a, line, 1);
    r->partner = l;
    l->partner = r;
    AddSegToSuper(lev, block, right_first ? r : l);
    AddSegToSuper(lev, block, right_first ? l : r);
    Node* stale = nullptr;
    int opposite = 0;
    EXPECT_EQ(PickNode(lev, block, 3, &stale, &opposite), block->segs);
  }
}

TEST_F(PartitionTest, ConvexSetHasNoPartition) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* block = Block();
  const double pts[][2] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  for (int i = 0; i < 4; i++) {
    AddSegToSuper(
        lev, block,
        Real(pts[i][0], pts[i][1], pts[(i + 1) % 4][0], pts[(i + 1) % 4][1]));
  }
  AddSegToSuper(lev, block,
                Mini(0, 0, 100, 100));  // minisegs are no candidates
  Node* stale = nullptr;
  int opposite = 0;
  EXPECT_EQ(PickNode(lev, block, 3, &stale, &opposite), nullptr);
}

// A set of `count` segs: a two-sided line along y = 0 from x 0 to 1024, and
// short walls above and below it.
void FillStaleSet(PartitionTest* t, SuperBlock* block, int count,
                  std::vector<Seg*>* on_line) {
  LevelContext& lev = vt::CurrentLevel();
  Vertex* a = vt::MakeVertex(0, 0);
  Vertex* b = vt::MakeVertex(1024, 0);
  Linedef* line = vt::MakeLine(a, b, nullptr, nullptr);
  Seg* r = vt::MakeSeg(a, b, line, 0);
  Seg* l = vt::MakeSeg(b, a, line, 1);
  r->partner = l;
  l->partner = r;
  AddSegToSuper(lev, block, r);
  AddSegToSuper(lev, block, l);
  on_line->assign({r, l});
  for (int i = 0; i < count - 2; i++) {
    double x = 4.0 * (i / 2);
    double y = (i % 2) ? 300 : -300;
    Vertex* p = vt::MakeVertex(x, y);
    Vertex* q = vt::MakeVertex(x + 2, y);
    AddSegToSuper(lev, block, vt::MakeSeg(p, q, vt::MakeLine(p, q, nullptr)));
  }
  (void)t;
}

TEST_F(PartitionTest, StaleNodeReusedFrom200RealSegs) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    int count;
    bool reversed;
    bool reused;
  };
  const Case kCases[] = {
      {199, false, false},
      {200, false, true},
      {200, true, true},
  };
  for (const auto& c : kCases) {
    host.comms.build_pos = 0;
    SuperBlock* block = Block(-1024, -1024, 2048, 1024);
    std::vector<Seg*> on_line;
    FillStaleSet(this, block, c.count, &on_line);
    Node stale_node{};
    stale_node.x = c.reversed ? 1024 : 0;
    stale_node.dx = c.reversed ? -1024 : 1024;
    Node* stale = &stale_node;
    int opposite = -1;
    Seg* best = PickNode(lev, block, 0, &stale, &opposite);
    ASSERT_NE(best, nullptr);
    if (!c.reused) {
      EXPECT_EQ(stale, nullptr) << c.count;
      EXPECT_EQ(opposite, -1) << c.count;
      continue;
    }
    EXPECT_EQ(stale, &stale_node) << c.count;
    EXPECT_TRUE(best == on_line[0] || best == on_line[1]);
    bool runs_opposite = best->pdx * stale_node.dx < 0;
    EXPECT_EQ(opposite, runs_opposite ? 1 : 0);
    // Reuse spends the depth's whole budget at once.
    EXPECT_EQ(host.comms.build_pos, 248) << c.count;
  }
}

TEST_F(PartitionTest, ProgressBudgetPerDepth) {
  LevelContext& lev = vt::CurrentLevel();
  // A convex set of n segs: every seg is visited once, none is chosen.
  auto convex = [this, &lev](int n) {
    SuperBlock* block = Block(-2048, -2048, 2048, 2048);
    for (int i = 0; i < n; i++) {
      double t0 = -2 * M_PI * i / n, t1 = -2 * M_PI * (i + 1) / n;
      AddSegToSuper(lev, block,
                    Real(1000 * std::cos(t0), 1000 * std::sin(t0),
                         1000 * std::cos(t1), 1000 * std::sin(t1)));
    }
    return block;
  };
  struct Case {
    int depth, segs;
    int first_jump;  // the shortfall added before the search
    int ticks;       // bar steps during the search
    int leaf;        // units of the levels below, added for the subsector
  };
  const Case kCases[] = {
      {0, 100, 148, 100, 752},  // step 1
      {0, 1000, 48, 200, 752},  // step 5
      {1, 100, 0, 100, 276},   {5, 3, 1, 3, 4},
      {6, 10, 0, 2, 0},        {7, 100, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SuperBlock* block = convex(c.segs);
    host.comms.build_pos = 0;
    host.comms.file_pos = 20;
    vt::BarRecorder bars;
    Node* stale = nullptr;
    int opposite = 0;
    ASSERT_EQ(PickNode(lev, block, c.depth, &stale, &opposite), nullptr);

    std::vector<int> bar1, bar2;
    for (auto [bar, count] : vt::BarRecorder::Calls()) {
      (bar == 1 ? bar1 : bar2).push_back(count);
    }
    std::vector<int> expect;
    int pos = 0;
    if (c.first_jump) expect.push_back(pos += c.first_jump);
    for (int i = 0; i < c.ticks; i++) expect.push_back(++pos);
    if (c.leaf) expect.push_back(pos += c.leaf);
    EXPECT_EQ(bar1, expect) << c.depth << "/" << c.segs;
    ASSERT_EQ(bar2.size(), bar1.size());
    for (size_t i = 0; i < bar1.size(); i++) {
      EXPECT_EQ(bar2[i], 20 + bar1[i] / 100);
    }
    EXPECT_EQ(host.comms.build_pos, pos);
  }
}

TEST_F(PartitionTest, CancelledSearchReturnsNothing) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* block = Block();
  Seg* part = Real(0, 0, 100, 0);
  AddSegToSuper(lev, block, part);
  AddSegToSuper(lev, block, Real(100, 50, 0, 50));
  AddSegToSuper(lev, block, Real(0, -50, 100, -50));
  vt::ScopedHost::on_tick = [] {
    vt::ScopedHost::Current()->comms.cancelled = 1;
  };
  Node* stale = nullptr;
  int opposite = 0;
  EXPECT_EQ(PickNode(lev, block, 0, &stale, &opposite), nullptr);
  vt::ScopedHost::on_tick = nullptr;
  host.comms.cancelled = 0;
  EXPECT_NE(PickNode(lev, block, 0, &stale, &opposite), nullptr);
}

}  // namespace
