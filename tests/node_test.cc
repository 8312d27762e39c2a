// Node construction and subsector finishing.
#include "node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analyze.h"
#include "level.h"
#include "seg.h"
#include "split.h"
#include "subsec.h"
#include "superblock.h"
#include "system.h"
#include "tree_check.h"
#include "wad_builder.h"
#include "walltip.h"

namespace {

// Runs the node builder and the passes that finish its subsectors on small levels made by hand,
// and checks the results field by field. NodeTest owns the host, the level and the superblocks;
// its tests file segs into a superblock, let BuildNodes consume them and inspect the node or
// subsector returned. FinishTest bypasses BuildNodes and links segs straight into subsectors, so
// each finishing pass meets a seg list known exactly. Tests that loop over cases call FreeLevel
// first, because their expected indexes and counts start again from zero.
class NodeTest : public testing::Test {
 protected:
  // gtest calls this before the members are destroyed, so the host and its level still exist while
  // the blocks are released.
  void TearDown() override {
    for (SuperBlock* b : roots_) FreeSuper(lev, b);
    FreeQuickAllocSupers(lev);
    FreeQuickAllocCuts(lev);
  }
  // Every block made here is recorded in roots_, so it is released even when an ASSERT ends the
  // test early.
  SuperBlock* Block(int x1 = -32768, int y1 = -32768, int x2 = 32768,
                    int y2 = 32768) {
    roots_.push_back(vt::MakeBlock(x1, y1, x2, y2));
    return roots_.back();
  }
  // The index is set by hand because warnings print it, as in "Sector #3", so tests can choose the
  // number they expect to read.
  Sector* NewSectorNumbered(int index, bool coalesce = false) {
    Sector* s = NewSector(lev);
    s->index = index;
    s->allows_coalesce = coalesce;
    return s;
  }
  // Both segs of a two-sided line, filed into `block` right seg first.
  std::pair<Seg*, Seg*> TwoSided(SuperBlock* block, double x1, double y1,
                                 double x2, double y2, Sector* s) {
    Vertex* a = vt::MakeVertex(x1, y1);
    Vertex* b = vt::MakeVertex(x2, y2);
    Linedef* line = vt::MakeLine(a, b, s, s);
    Seg* r = vt::MakeSeg(a, b, line, 0, s);
    // The left seg runs from b back to a, against its partner. That direction is what lets a test
    // tell which of the two became the partition.
    Seg* l = vt::MakeSeg(b, a, line, 1, s);
    r->partner = l;
    l->partner = r;
    AddSegToSuper(lev, block, r);
    AddSegToSuper(lev, block, l);
    return {r, l};
  }

  vt::ScopedHost host;
  // Bound from host, so host must stay declared above it: members are initialised in order of
  // declaration.
  LevelContext& lev = host.Level();
  // Blocks awaiting FreeSuper in TearDown; they stay here across the rounds of a looping test.
  std::vector<SuperBlock*> roots_;
};

TEST_F(NodeTest, ConvexSetBecomesSubsectorWithMiddle) {
  LevelContext& lev = vt::CurrentLevel();
  // Clockwise triangle (0,0) -> (0,64) -> (64,0): each vertex counted twice.
  Sector* s = NewSectorNumbered(0);
  Vertex* a = vt::MakeVertex(0, 0);
  Vertex* b = vt::MakeVertex(0, 64);
  Vertex* c = vt::MakeVertex(64, 0);
  SuperBlock* block = Block(0, 0, 256, 256);
  for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
    AddSegToSuper(lev, block, vt::MakeSeg(p, q, vt::MakeLine(p, q, s), 0, s));
  }
  // A non-null junk value, so the null check below proves that BuildNodes wrote the output and did
  // not merely leave it alone.
  Node* node = reinterpret_cast<Node*>(1);
  Subsec* sub = nullptr;
  ASSERT_EQ(BuildNodes(lev, block, &node, &sub, 0, nullptr), RESULT_OK);
  EXPECT_EQ(node, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->index, 0);
  // Three segs give six end points. The corner at x = 64 is the end of one seg and the start of
  // another, so the sum is 128 and the middle 128 / 6, about 21.33; y works out the same way.
  EXPECT_DOUBLE_EQ(sub->mid_x, 64.0 * 2 / 6);
  EXPECT_DOUBLE_EQ(sub->mid_y, 64.0 * 2 / 6);
  int n = 0;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
    // Segs handed to a subsector no longer point at a superblock, and the block itself ends up
    // empty.
    EXPECT_EQ(seg->block, nullptr);
    n++;
  }
  EXPECT_EQ(n, 3);
  EXPECT_EQ(block->real_count, 0);
  EXPECT_EQ(block->segs, nullptr);
}

TEST_F(NodeTest, NodeLineComesFromTheWholeLinedef) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    const char* what;
    double x1, y1, x2, y2;
    bool left_first;  // the left seg heads the list, so it wins the tie
    // The delta is measured from the start after truncation, then truncated itself. For the
    // reversed fractional line the start 100.9 becomes 100, and 0.7 - 100 = -99.3 gives -99, not
    // -100.
    int x, y, dx, dy;
    // The limit is inclusive: a delta of 29999 is still short, 30000 is too long.
    int too_long;
    // Too long alone does not warn. (30000,1) does, for its odd delta on a slanted line; (30000,2)
    // has even deltas, and (30001,0), though odd, runs along an axis.
    const char* warning;
  };
  const Case kCases[] = {
      {"side 1 is reversed", 0, 0, 128, 0, true, 128, 0, -128, 0, 0, nullptr},
      {"side 0", 0, 0, 128, 0, false, 0, 0, 128, 0, 0, nullptr},
      {"truncated toward zero", 0.7, -0.7, 100.9, 50.2, false, 0, 0, 100, 50, 0,
       nullptr},
      {"truncated, reversed", 0.7, -0.7, 100.9, 50.2, true, 100, 50, -99, -50,
       0, nullptr},
      {"30000 with an odd delta", 0, 0, 30000, 1, false, 0, 0, 30000, 1, 1,
       "Warning: Loss of accuracy on VERY long node: (0,0) -> (30000,1)\n"},
      {"30000 with even deltas", 0, 0, 30000, 2, false, 0, 0, 30000, 2, 1,
       nullptr},
      {"30001 along x", 0, 0, 30001, 0, false, 0, 0, 30001, 0, 1, nullptr},
      {"just short", 0, 0, 29999, 0, false, 0, 0, 29999, 0, 0, nullptr},
  };
  host.info.mini_warnings = 1;
  for (const auto& c : kCases) {
    // Starts each case from an empty level; otherwise the subsector indexes 0 and 1 expected below
    // would hold for the first case alone.
    FreeLevel(lev);
    vt::ScopedHost::Messages().clear();
    Sector* s = NewSectorNumbered(0);
    SuperBlock* block = Block();
    Vertex* a = vt::MakeVertex(c.x1, c.y1);
    Vertex* b = vt::MakeVertex(c.x2, c.y2);
    Linedef* line = vt::MakeLine(a, b, s, s);
    Seg* r = vt::MakeSeg(a, b, line, 0, s);
    Seg* l = vt::MakeSeg(b, a, line, 1, s);
    r->partner = l;
    l->partner = r;
    // The seg filed last heads the block's list, so the one meant to win the tie goes in second.
    AddSegToSuper(lev, block, c.left_first ? r : l);
    AddSegToSuper(lev, block, c.left_first ? l : r);
    CalculateWallTips(lev);

    Node* node = nullptr;
    Subsec* sub = nullptr;
    ASSERT_EQ(BuildNodes(lev, block, &node, &sub, 3, nullptr), RESULT_OK)
        << c.what;
    ASSERT_NE(node, nullptr) << c.what;
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(std::vector<int>({node->x, node->y, node->dx, node->dy}),
              std::vector<int>({c.x, c.y, c.dx, c.dy}))
        << c.what;
    EXPECT_EQ(node->too_long, c.too_long) << c.what;
    std::vector<std::string> warnings;
    for (const auto& m : vt::ScopedHost::Messages()) {
      // Other messages may be printed during a build, so just those about long nodes are compared.
      if (m.find("VERY long node") != std::string::npos) warnings.push_back(m);
    }
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning}
                                  : std::vector<std::string>{})
        << c.what;
    // Each side is one subsector of one seg; the boxes hold the whole line.
    ASSERT_NE(node->r.subsec, nullptr);
    ASSERT_NE(node->l.subsec, nullptr);
    // A seg lies on the right of a partition made from itself, and its partner, running the other
    // way, on the left. When the left seg wins the tie, the right child therefore holds the left
    // seg.
    EXPECT_EQ(node->r.subsec->seg_list, c.left_first ? l : r);
    EXPECT_EQ(node->l.subsec->seg_list, c.left_first ? r : l);
    EXPECT_EQ(node->l.subsec->index, 0) << "left built first";
    EXPECT_EQ(node->r.subsec->index, 1);
    const BBox& box = node->r.bounds;
    // Bounds are integers rounded outwards, so fractional ends stay inside: x from 0.7 gives a
    // minimum of 0, and y up to 50.2 a maximum of 51.
    EXPECT_EQ(box.minx, static_cast<int>(std::floor(std::min(c.x1, c.x2))));
    EXPECT_EQ(box.maxy, static_cast<int>(std::ceil(std::max(c.y1, c.y2))));
  }
}

// Fast mode: the input's node along y = 0 guides the root, and its children
// (vertical lines at x = 900 above and x = 100 below) guide the halves.  The
// half above must get the child on the stale node's left, whichever way the
// reused seg runs.
TEST_F(NodeTest, StaleChildrenFollowTheSides) {
  LevelContext& lev = vt::CurrentLevel();
  for (bool reversed : {false, true}) {
    FreeLevel(lev);
    Sector* s = NewSectorNumbered(0);
    SuperBlock* block = Block(-1024, -1024, 2048, 1024);
    TwoSided(block, 0, 0, 1024, 0, s);
    // Above and below: an unbalanced line the stale tree names, and a
    // balanced one that a fresh search would prefer.
    TwoSided(block, 900, 100, 900, 200, s);
    TwoSided(block, 500, 100, 500, 200, s);
    TwoSided(block, 100, -100, 100, -200, s);
    TwoSided(block, 500, -100, 500, -200, s);
    // Puts 250 short segs in each half, from x = 0 to 998 with gaps between them. A cut at x = 500
    // parts them 125 to 125 and splits none, while x = 900 parts them 225 to 25 and x = 100 parts
    // them 25 to 225. The stale choice is thus clearly the worse one, and finding it in the result
    // shows that the stale tree was followed.
    for (int i = 0; i < 250; i++) {
      for (double y : {300.0, -300.0}) {
        Vertex* p = vt::MakeVertex(4.0 * i, y);
        Vertex* q = vt::MakeVertex(4.0 * i + 2, y);
        AddSegToSuper(lev, block,
                      vt::MakeSeg(p, q, vt::MakeLine(p, q, s), 0, s));
      }
    }
    CalculateWallTips(lev);

    Node above{}, below{}, root{};
    // These nodes share just the infinite line with the real segs: x matches, but y runs from 0 to
    // 300 where the linedef covers 100 to 200.
    above.x = 900, above.y = 0, above.dx = 0, above.dy = 300;
    below.x = 100, below.y = 0, below.dx = 0, below.dy = -300;
    // The reversed root starts at the far end and runs west along the same line, which swaps its
    // left and right sides.
    root.x = reversed ? 1024 : 0;
    root.dx = reversed ? -1024 : 1024;
    // Seen along the stale line, the left side is above when it runs +x.
    root.l.node = reversed ? &below : &above;
    root.r.node = reversed ? &above : &below;

    Node* node = nullptr;
    Subsec* sub = nullptr;
    ASSERT_EQ(BuildNodes(lev, block, &node, &sub, 0, &root), RESULT_OK);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->y, 0);
    EXPECT_EQ(node->dy, 0);
    // Either seg of the root line may become the partition, so the test reads the direction from
    // the result before deciding which child is the upper half.
    bool runs_east = node->dx > 0;
    Node* up = runs_east ? node->l.node : node->r.node;
    Node* down = runs_east ? node->r.node : node->l.node;
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    // A result of 500 here would mean that the half was searched afresh or was given the other
    // half's stale child.
    EXPECT_EQ(up->x, 900) << reversed;
    EXPECT_EQ(up->dx, 0) << reversed;
    EXPECT_EQ(down->x, 100) << reversed;
    EXPECT_EQ(down->dx, 0) << reversed;
  }
}

// Tells whether target is tree itself or lies anywhere below it. Walks with an explicit stack, and
// a null tree holds nothing.
bool Holds(const Node* tree, const Node* target) {
  std::vector<const Node*> todo;
  if (tree) todo.push_back(tree);
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n == target) return true;
    if (n->l.node) todo.push_back(n->l.node);
    if (n->r.node) todo.push_back(n->r.node);
  }
  return false;
}

TEST_F(NodeTest, CancelSkipsEveryRightHalf) {
  LevelContext& lev = vt::CurrentLevel();
  for (int limit : {1, 2, 4}) {
    FreeLevel(lev);
    // The round before left the flag set, which would cancel this build before it reached its
    // limit.
    host.comms.cancelled = 0;
    vt::MapBuilder map;
    int s = map.Sector();
    map.Room({{0, 0}, {0, 1024}, {1024, 1024}, {1024, 0}}, s);
    for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
        // The pillars start at 100, 320, 540 and 760 and are 60 wide, so the last ends at 820,
        // well inside the room of 1024.
        int x = 100 + 220 * i, y = 100 + 220 * j;
        map.Pillar({{x, y}, {x, y + 60}, {x + 60, y + 60}, {x + 60, y}}, s);
      }
    }
    vt::LoadMapRecords(map);
    // Static so that the lambda can read it without a capture; it is assigned separately because
    // an initialiser would run in the first round alone.
    static int stop_at;
    stop_at = limit;
    vt::ScopedHost::on_tick = [] {
      if (vt::CurrentLevel().num_nodes >= stop_at) {
        vt::ScopedHost::Current()->comms.cancelled = 1;
      }
    };
    SuperBlock* root = CreateSegs(lev);
    roots_.push_back(root);
    Node* node = nullptr;
    Subsec* sub = nullptr;
    EXPECT_EQ(BuildNodes(lev, root, &node, &sub, 0, nullptr), RESULT_CANCELLED);
    // The hook is static and would outlive this test, so it is removed before the first ASSERT
    // that could return early.
    vt::ScopedHost::on_tick = nullptr;
    EXPECT_EQ(lev.num_nodes, limit);
    ASSERT_NE(node, nullptr);
    // Even a cancelled build must leave no segs filed in the root block.
    EXPECT_EQ(root->real_count + root->mini_count, 0);
    // The last node made got neither half; every node above it whose left
    // half holds it never started its right half.
    Node* last = lev.nodes[lev.num_nodes - 1];
    EXPECT_EQ(last->l.node, nullptr);
    EXPECT_EQ(last->l.subsec, nullptr);
    for (int i = 0; i < lev.num_nodes; i++) {
      Node* n = lev.nodes[i];
      // Skips nodes that do not have the last node in their left half: their right half may have
      // been started, or even finished, before the cancel.
      if (n != last && !Holds(n->l.node, last)) continue;
      EXPECT_EQ(n->r.node, nullptr) << "node " << i << " of " << limit;
      EXPECT_EQ(n->r.subsec, nullptr) << "node " << i << " of " << limit;
    }
  }
  host.comms.cancelled = 0;
}

// A missing node counts as height 1, and each node adds one to its taller child, giving 2, 3 and 4
// up this chain. The deep child is on the left of mid and on the right of top, so both sides are
// followed.
TEST_F(NodeTest, ComputeBspHeight) {
  Node leaf_parent{}, mid{}, top{};
  Subsec sub{};
  leaf_parent.r.subsec = leaf_parent.l.subsec = &sub;
  mid.l.node = &leaf_parent;
  mid.r.subsec = &sub;
  top.r.node = &mid;
  top.l.subsec = &sub;
  EXPECT_EQ(ComputeBspHeight(nullptr), 1);
  EXPECT_EQ(ComputeBspHeight(&leaf_parent), 2);
  EXPECT_EQ(ComputeBspHeight(&mid), 3);
  EXPECT_EQ(ComputeBspHeight(&top), 4);
}

// ---- Subsector finishing ----

class FinishTest : public NodeTest {
 protected:
  // A subsector from segs given by their end points; kinds: 'o' one-sided,
  // 's' self-referencing two-sided, 'm' miniseg.
  struct SegDef {
    double x1, y1, x2, y2;
    char kind;
    Sector* sector;
  };
  // Links the segs in the order given, which is the order the finishing passes first see; an empty
  // list adds no segs.
  Subsec* Sub(const std::vector<SegDef>& defs, double mid_x, double mid_y) {
    Subsec* sub = NewSubsec(lev);
    // NewSubsec has already counted the new subsector, so the first one after FreeLevel gets index
    // 0, the number the expected messages quote.
    sub->index = lev.num_subsecs - 1;
    sub->mid_x = mid_x;
    sub->mid_y = mid_y;
    // Points at the field that must receive the next seg: first the list head, then the next field
    // of the seg just added.
    Seg** link = &sub->seg_list;
    for (const auto& d : defs) {
      // Every seg gets vertices of its own, so corners that meet share coordinates but not Vertex
      // objects.
      Vertex* a = vt::MakeVertex(d.x1, d.y1);
      Vertex* b = vt::MakeVertex(d.x2, d.y2);
      // Stays null for kind 'm': having no linedef is what makes a seg a miniseg.
      Linedef* line = nullptr;
      if (d.kind == 'o') line = vt::MakeLine(a, b, d.sector);
      if (d.kind == 's') line = vt::MakeLine(a, b, d.sector, d.sector);
      Seg* seg = vt::MakeSeg(a, b, line, 0, d.sector);
      *link = seg;
      link = &seg->next;
    }
    return sub;
  }
  static std::vector<std::pair<double, double>> Starts(const Subsec* sub) {
    std::vector<std::pair<double, double>> out;
    for (Seg* s = sub->seg_list; s; s = s->next)
      out.emplace_back(s->start->x, s->start->y);
    return out;
  }
  // Read in list order, so comparing with 0, 1, 2 checks both the numbering and that it follows
  // the final order.
  static std::vector<int> Indexes(const Subsec* sub) {
    std::vector<int> out;
    for (Seg* s = sub->seg_list; s; s = s->next) out.push_back(s->index);
    return out;
  }
};

TEST_F(FinishTest, ClockwiseOrderAndFirstSeg) {
  LevelContext& lev = vt::CurrentLevel();
  using P = std::pair<double, double>;
  struct Case {
    const char* what;
    char kind_a, kind_b, kind_c, kind_d;
    std::vector<P> order;
  };
  // Square (0,0)-(64,64) in list order C, A, D, B.  From the middle the
  // starts lie at A (0,0) 225, B (0,64) 135, C (64,64) 45 and D (64,0) 315
  // degrees: clockwise D, A, B, C.
  const P a{0, 0}, b{0, 64}, c{64, 64}, d{64, 0};
  // The cyclic order is the same in each case; the kinds just choose where it begins. A one-sided
  // seg is preferred, then a self-referencing one, then a miniseg. In the third case D is a
  // miniseg and A self-referencing, so the list starts at B.
  const Case kCases[] = {
      {"all one-sided", 'o', 'o', 'o', 'o', {d, a, b, c}},
      {"miniseg not first", 'o', 'o', 'o', 'm', {a, b, c, d}},
      {"self-referencing not first", 's', 'o', 'o', 'm', {b, c, d, a}},
      {"self-referencing beats minisegs", 'm', 's', 'm', 'm', {b, c, d, a}},
  };
  for (const auto& k : kCases) {
    FreeLevel(lev);
    Sector* s = NewSectorNumbered(0);
    Subsec* sub = Sub({{64, 64, 64, 0, k.kind_c, s},
                       {0, 0, 0, 64, k.kind_a, s},
                       {64, 0, 0, 0, k.kind_d, s},
                       {0, 64, 64, 64, k.kind_b, s}},
                      32, 32);
    vt::ScopedHost::Messages().clear();
    lev.num_complete_seg = 0;  // as loading leaves it
    ClockwiseBspTree(lev);
    EXPECT_EQ(Starts(sub), k.order) << k.what;
    EXPECT_EQ(Indexes(sub), (std::vector<int>{0, 1, 2, 3})) << k.what;
    EXPECT_EQ(sub->seg_count, 4);
    EXPECT_EQ(lev.num_complete_seg, 4);
    EXPECT_FALSE(vt::ScopedHost::Said("not closed")) << k.what;
  }
}

TEST_F(FinishTest, SortToleranceKeepsNearNeighbours) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    // Height of the second start above the first. Clockwise means falling angle, so the second seg
    // belongs in front, but it moves there only when the difference exceeds the sort's tolerance:
    // 0.001 does not, 0.004 does.
    double dy;
    bool swapped;
  };
  // Starts at angle 0 and at about 0.00057 or 0.0023 degrees from (0,0).
  for (auto [dy, swapped] : {Case{0.001, false}, Case{0.004, true}}) {
    FreeLevel(lev);
    Sector* s = NewSectorNumbered(0);
    Subsec* sub =
        Sub({{100, 0, 50, -50, 'o', s}, {100, dy, 0, 100, 'o', s}}, 0, 0);
    Seg* first = sub->seg_list;
    ClockwiseBspTree(lev);
    EXPECT_EQ(sub->seg_list == first, !swapped) << dy;
  }
}

TEST_F(FinishTest, ClosureIsExact) {
  LevelContext& lev = vt::CurrentLevel();
  host.info.mini_warnings = 1;
  // Joints are compared without tolerance. The gap of 0.0000001 opens just the joint at (64,0),
  // hence "1 gaps"; with 0.0 the distinct vertices have equal coordinates and count as joined.
  for (double gap : {0.0, 0.0000001}) {
    FreeLevel(lev);
    vt::ScopedHost::Messages().clear();
    Sector* s = NewSectorNumbered(0);
    Sub({{0, 0, 0, 64, 'o', s},
         {0, 64, 64, 0, 'o', s},
         {64, gap, 0, 0, 'o', s}},
        21.3, 10.7);
    ClockwiseBspTree(lev);
    EXPECT_EQ(vt::ScopedHost::Said(
                  "Warning: Subsector #0 near (21.3,10.7) is not closed "
                  "(1 gaps, 3 segs)\n"),
              gap != 0);
  }
}

TEST_F(FinishTest, MixedSectorsAreReported) {
  LevelContext& lev = vt::CurrentLevel();
  host.info.mini_warnings = 1;
  Sector* three = NewSectorNumbered(3);
  Sector* five = NewSectorNumbered(5);
  // Allows coalescing, so although its seg comes first it neither sets the sector the others are
  // compared with nor gets reported. Sector 3, on the second seg, becomes the reference.
  Sector* loose = NewSectorNumbered(7, true);
  // Already clockwise from (32,32), first seg one-sided: the order stays.
  Subsec* sub = Sub({{64, 0, 0, 0, 'o', loose},
                     {0, 0, 0, 64, 'o', three},
                     {0, 64, 64, 64, 'o', five},
                     {64, 64, 64, 40, 'm', five},
                     {64, 40, 64, 0, 'o', three}},
                    32, 32);
  ClockwiseBspTree(lev);
  // The line number below is read from the third seg in the list, which is the right one only
  // while the order is unchanged.
  ASSERT_EQ(Starts(sub).front(), (std::pair<double, double>{64, 0}));
  std::vector<std::string> got;
  for (const auto& m : vt::ScopedHost::Messages()) {
    if (m.find("facing") != std::string::npos) got.push_back(m);
  }
  int line = sub->seg_list->next->next->linedef->index;
  // Both segs of sector 5 are reported. The first names its line, and the second, a miniseg, has
  // none to name.
  const std::vector<std::string> expect = {
      "Warning: Sector #3 has sidedef facing #5 (line #" +
          std::to_string(line) + ") near (32,32).\n",
      "Warning: Sector #3 has sidedef facing #5 near (32,32).\n",
  };
  EXPECT_EQ(got, expect);
}

TEST_F(FinishTest, SubsectorWithoutRealSegIsInternalError) {
  LevelContext& lev = vt::CurrentLevel();
  Sector* s = NewSectorNumbered(0);
  // The triangle is closed, so the missing linedefs are the one thing left to complain about.
  Sub({{0, 0, 0, 64, 'm', s}, {0, 64, 64, 0, 'm', s}, {64, 0, 0, 0, 'm', s}},
      21.3, 21.3);
  EXPECT_EQ(vt::FatalText([&] { ClockwiseBspTree(lev); }),
            "\nINTERNAL ERROR: *** Subsector #0 near (21.3,21.3) has no real "
            "seg ! ***\n\n");
}

TEST_F(FinishTest, RoundOffDropsCollapsingSegs) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    double x1, y1, x2, y2;
    // True when both ends round to the same whole point. Halves round away from zero: -0.5 becomes
    // -1 and stays apart from 0.4, which becomes 0, while 0.5 and 1.4 both become 1.
    bool degenerate;
  };
  const Case kCases[] = {
      {10.2, 5, 10.4, 5, true}, {10.4, 5, 10.6, 5, false},
      {-0.5, 0, 0.4, 0, false}, {-0.4, 0, 0.4, 0, true},
      {0.5, 0, 1.4, 0, true},   {-1.4, 3, -0.5, 3.4, true},
  };
  for (const auto& c : kCases) {
    FreeLevel(lev);
    Sector* s = NewSectorNumbered(0);
    // The second seg is long and real, so the first can be dropped without leaving the subsector
    // with no real seg, which would bring the rescue tested below into play.
    Subsec* sub = Sub(
        {{c.x1, c.y1, c.x2, c.y2, 'o', s}, {0, 100, 100, 100, 'o', s}}, 0, 0);
    Seg* seg = sub->seg_list;
    RoundOffBspTree(lev);
    EXPECT_EQ(seg->degenerate, c.degenerate ? 1 : 0) << c.x1 << "," << c.x2;
    EXPECT_EQ(seg->index, c.degenerate ? SEG_DROPPED : 0) << c.x1;
    EXPECT_EQ(sub->seg_count, c.degenerate ? 1 : 2);
    EXPECT_EQ(lev.num_complete_seg, sub->seg_count);
  }
}

TEST_F(FinishTest, RoundOffRescuesTheLastRealSegAndUsesNormalCopies) {
  LevelContext& lev = vt::CurrentLevel();
  // Makes the pass replace a vertex by its normal_copy where it has one.
  lev.doing_normal = 1;
  Sector* s = NewSectorNumbered(0);
  // Both ends of the first two segs round to (10,5). The first is the subsector's sole real seg
  // and must survive, the second may go, and the third spans (10,5) to (30,40) and stays.
  Subsec* sub = Sub({{10.2, 5, 10.4, 5, 'o', s},
                     {10.4, 5, 10.3, 5.1, 'm', s},
                     {10.3, 5.1, 30, 40, 'm', s}},
                    0, 0);
  Seg* real = sub->seg_list;
  Seg* collapsing = real->next;
  Seg* kept_mini = collapsing->next;
  Vertex* copy = vt::MakeVertex(30, 40);
  kept_mini->end->normal_copy = copy;
  Vertex* start = real->start;

  RoundOffBspTree(lev);
  EXPECT_EQ(real->degenerate, 0);
  EXPECT_EQ(real->start, start);
  // The rescue gives the seg a new end one unit along its direction: 10.2 + 1 = 11.2, which rounds
  // to 11 while the start rounds to 10.
  EXPECT_DOUBLE_EQ(real->end->x, 11.2);
  EXPECT_EQ(real->end->y, 5);
  EXPECT_EQ(collapsing->degenerate, 1);
  EXPECT_EQ(collapsing->index, SEG_DROPPED);
  EXPECT_EQ(kept_mini->end, copy);
  EXPECT_EQ(Indexes(sub), (std::vector<int>{0, 1}));
  EXPECT_EQ(sub->seg_list, real);
  // The dropped miniseg is unlinked from between the two, not just marked.
  EXPECT_EQ(real->next, kept_mini);
}

TEST_F(FinishTest, RoundOffFailures) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    // The first case has no segs at all. In the second the minisegs are long enough to survive
    // rounding, yet they do not count as real.
    std::vector<SegDef> defs;
    const char* message;
  };
  const Case kCases[] = {
      {{}, "Subsector 0 rounded off with NO real segs"},
      {{{0, 0, 50, 0, 'm', nullptr}, {50, 0, 0, 50, 'm', nullptr}},
       "Subsector 0 rounded off with NO real segs"},
  };
  for (const auto& c : kCases) {
    FreeLevel(lev);
    vt::ScopedHost::Messages().clear();
    Sub(c.defs, 0, 0);
    EXPECT_NE(vt::FatalText([&] { RoundOffBspTree(lev); }).find(c.message),
              std::string::npos);
  }
}

TEST_F(FinishTest, NormaliseDropsMinisegs) {
  LevelContext& lev = vt::CurrentLevel();
  Sector* s = NewSectorNumbered(0);
  Subsec* first = Sub({{0, 0, 0, 64, 'o', s},
                       {0, 64, 64, 64, 'm', s},
                       {64, 64, 64, 0, 'o', s},
                       {64, 0, 32, 0, 'm', s},
                       {32, 0, 0, 0, 'o', s}},
                      32, 32);
  // Begins with a miniseg, so the list head itself must change, whereas the first subsector loses
  // segs from the middle.
  Subsec* second =
      Sub({{100, 0, 100, 64, 'm', s}, {100, 64, 164, 0, 'o', s}}, 0, 0);
  // Collected beforehand, because the pass unlinks the minisegs and they could not be reached
  // through the lists afterwards.
  std::vector<Seg*> minis;
  for (Subsec* sub : {first, second}) {
    for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
      if (!seg->linedef) minis.push_back(seg);
    }
  }
  NormaliseBspTree(lev);
  EXPECT_EQ(first->seg_count, 3);
  EXPECT_EQ(Indexes(first), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(second->seg_count, 1);
  // Numbering carries on from one subsector to the next: the first used 0 to 2.
  EXPECT_EQ(Indexes(second), (std::vector<int>{3}));
  EXPECT_EQ(lev.num_complete_seg, 4);
  for (Seg* m : minis) EXPECT_EQ(m->index, SEG_DROPPED);

  FreeLevel(lev);
  // FreeLevel discarded the earlier sector, so a new one is needed before building the subsector
  // that holds nothing but a miniseg.
  s = NewSectorNumbered(0);
  Sub({{0, 0, 0, 64, 'm', s}}, 0, 0);
  EXPECT_NE(vt::FatalText([&] {
              NormaliseBspTree(lev);
            }).find("Subsector 0 normalised to being EMPTY"),
            std::string::npos);
}

}  // namespace
