// Dividing a seg set: classification, split points, partner splits,
// intersections, minisegs and bounding boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analyze.h"
#include "level.h"
#include "seg.h"
#include "split.h"
#include "superblock.h"
#include "system.h"
#include "tree_check.h"
#include "util.h"
#include "wad_builder.h"
#include "walltip.h"

namespace {

// Gives each test a level with two sectors, and makers for lines, segs and blocks. A test that
// calls FreeLevel inside its loop must call SetUp again, because sector_ and other_ belong to the
// freed level. Release works with part_, so part_ has to be set before cuts are released. Blocks
// stay in roots_ until TearDown.
class SplitTest : public testing::Test {
 protected:
  void SetUp() override {
    sector_ = NewSector(lev);
    other_ = NewSector(lev);
    // The index appears in messages such as "Sector #1 is unclosed".
    other_->index = 1;
  }
  void TearDown() override {
    for (SuperBlock* b : roots_) FreeSuper(lev, b);
    FreeQuickAllocSupers(lev);
    FreeQuickAllocCuts(lev);
  }
  // The default is 256 square, the size at which AddSegToSuper stops dividing, so segs filed there
  // stay in the root's own list, where ListOf finds them. Tests that want child blocks pass larger
  // bounds.
  SuperBlock* Block(int x1 = -128, int y1 = -128, int x2 = 128, int y2 = 128) {
    roots_.push_back(vt::MakeBlock(x1, y1, x2, y2));
    return roots_.back();
  }
  // A one-sided line facing sector 0 (two-sided with `back`).
  Linedef* Line(double x1, double y1, double x2, double y2,
                Sector* back = nullptr) {
    return vt::MakeLine(vt::MakeVertex(x1, y1), vt::MakeVertex(x2, y2), sector_,
                        back);
  }
  // Side 1 runs from the line's end to its start and takes the left side's sector, so it needs a
  // line made with `back`.
  Seg* SegOf(Linedef* line, int side = 0) {
    return side ? vt::MakeSeg(line->end, line->start, line, 1,
                              line->left_side->sector)
                : vt::MakeSeg(line->start, line->end, line, 0,
                              line->right_side->sector);
  }
  std::vector<Vertex*> CutVertices(Intersection* list) {
    std::vector<Vertex*> out;
    for (Intersection* c = list; c; c = c->next) out.push_back(c->vertex);
    return out;
  }
  static SuperBlock* RootOf(const Seg* seg) {
    // A seg may be filed in a child of the block it was given to, so this climbs to the top. A seg
    // that is in no block gives null.
    SuperBlock* b = seg->block;
    while (b && b->parent) b = b->parent;
    return b;
  }
  // Reads the block's own list and leaves out segs filed in its children.
  static std::vector<Seg*> ListOf(SuperBlock* block) {
    std::vector<Seg*> out;
    for (Seg* s = block->segs; s; s = s->next) out.push_back(s);
    return out;
  }
  void Release(CutList* cuts) {
    // AddMinisegs with nothing open hands the records to the free list.
    for (Intersection* c = cuts->head; c; c = c->next) {
      c->open_before = c->open_after = 0;
    }
    // Two fresh blocks serve as the halves and stay empty, since closed cuts produce no minisegs.
    // Afterwards the records are free for reuse and must not be read through cuts.
    AddMinisegs(lev, part_, Block(), Block(), cuts);
  }

  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* sector_;
  Sector* other_;
  Seg* part_ = nullptr;
  std::vector<SuperBlock*> roots_;
};

TEST_F(SplitTest, SegsOnOneSide) {
  LevelContext& lev = vt::CurrentLevel();
  const double e = 1.0 / 128;
  struct Case {
    const char* what;
    double x1, y1, x2, y2;
    bool same_line;
    int side;  // -1 lefts, +1 rights
    int cuts;  // 0 none, 1 start, 2 end, 3 both (start first)
  };
  // The limit is strict here: an end exactly 1/128 from the partition counts as off the line and
  // adds no cut, while half of that adds one. The last row lies at the same 1/128 but shares the
  // partition's source line, and that alone puts both ends on it. Segs on the line go right when
  // they run the partition's way and left when they run against it.
  const Case kCases[] = {
      {"on the line, same way", 120, 0, 200, 0, false, +1, 3},
      {"on the line, reversed", -120, 0, -200, 0, false, -1, 3},
      {"right, start within 1/128", 10, -e / 2, 50, -20, false, +1, 1},
      {"right, end exactly 1/128", 10, -20, 50, -e, false, +1, 0},
      {"right, end within 1/128", 10, -20, 50, -e / 2, false, +1, 2},
      {"left, end within 1/128", 10, 20, 50, e / 2, false, -1, 2},
      {"left, clear", 10, 20, 50, 30, false, -1, 0},
      {"own line 1/128 off", 20, -e, 40, -e, true, +1, 3},
  };
  for (const auto& c : kCases) {
    Linedef* pline = Line(-100, 0, 100, 0);
    Linedef* sline = Line(c.x1, c.y1, c.x2, c.y2);
    // The tips must exist before DivideOneSeg runs, because a cut takes from them whether the
    // space around its vertex is open.
    CalculateWallTips(lev);
    part_ = SegOf(pline);
    Seg* seg = SegOf(sline);
    // Makes the seg count as part of the partition's own line, although its linedef stays sline.
    if (c.same_line) seg->source_line = pline;
    SuperBlock* lefts = Block();
    SuperBlock* rights = Block();
    CutList cuts;
    DivideOneSeg(lev, seg, part_, lefts, rights, &cuts);

    EXPECT_EQ(RootOf(seg), c.side < 0 ? lefts : rights) << c.what;
    EXPECT_EQ((c.side < 0 ? lefts : rights)->real_count, 1) << c.what;
    EXPECT_EQ((c.side < 0 ? rights : lefts)->real_count, 0) << c.what;
    std::vector<Vertex*> expect;
    // Bit 1 stands for the start and bit 2 for the end, so 3 expects both.
    if (c.cuts & 1) expect.push_back(seg->start);
    if (c.cuts & 2) expect.push_back(seg->end);
    // The list is sorted along the partition; both ends of these segs lie
    // in increasing order except the reversed one.
    std::vector<Vertex*> got = CutVertices(cuts.head);
    // Measured from the partition's start at (-100, 0), the reversed seg starts at -20 and ends at
    // -100, so its end comes first in the list.
    if (c.side < 0 && c.cuts == 3) std::swap(expect[0], expect[1]);
    EXPECT_EQ(got, expect) << c.what;
    Release(&cuts);
    // The cuts point to vertices of the level, so they are released before it is freed. SetUp then
    // replaces the sectors that went with it.
    FreeLevel(lev);
    SetUp();
  }
}

TEST_F(SplitTest, AxisSplitPointsAreExact) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    double px1, py1, px2, py2;  // partition
    double sx1, sy1, sx2, sy2;  // seg
    double x, y;                // split point
    bool exact_x;
  };
  // Interpolating along the seg could leave 0.3 or 0.7 off in the last bits, so those coordinates
  // must come straight from the partition. In the last row the partition y = x meets the seg y =
  // 10 at (10, 10): y does not change along the seg and must be exact, while x may be off by 1e-9.
  const Case kCases[] = {
      // Horizontal partition, vertical seg: the partition's y.
      {-100, 0.3, 100, 0.3, 7, -10.1, 7, 3.7, 7, 0.3, true},
      // Vertical partition, horizontal seg: the partition's x.
      {0.7, -100, 0.7, 100, -9.9, 5, 3.3, 5, 0.7, 5, true},
      // Other lines interpolate, keeping a coordinate the seg does not
      // change.
      {-100, -100, 100, 100, -50, 10, 50, 10, 10, 10, false},
  };
  for (const auto& c : kCases) {
    Linedef* pline = Line(c.px1, c.py1, c.px2, c.py2);
    Linedef* sline = Line(c.sx1, c.sy1, c.sx2, c.sy2);
    CalculateWallTips(lev);
    part_ = SegOf(pline);
    Seg* seg = SegOf(sline);
    // DivideOneSeg moves seg->end to the new vertex, so the old end is kept for checking the
    // piece.
    Vertex* old_end = seg->end;
    SuperBlock* lefts = Block();
    SuperBlock* rights = Block();
    CutList cuts;
    DivideOneSeg(lev, seg, part_, lefts, rights, &cuts);

    Vertex* v = seg->end;
    if (c.exact_x) {
      EXPECT_EQ(v->x, c.x);
    } else {
      EXPECT_NEAR(v->x, c.x, 1e-9);
    }
    EXPECT_EQ(v->y, c.y);
    ASSERT_EQ(CutVertices(cuts.head), std::vector<Vertex*>{v});
    ASSERT_EQ(lefts->real_count + rights->real_count, 2);
    // seg keeps its start and goes to the half where that start lies; the piece is in the other
    // one. The first row starts below an eastward partition, so seg is on the right and the piece
    // on the left. The other two rows start on the left.
    Seg* piece =
        (ListOf(lefts)[0] == seg) ? ListOf(rights)[0] : ListOf(lefts)[0];
    EXPECT_EQ(piece->start, v);
    EXPECT_EQ(piece->end, old_end);
    EXPECT_EQ(piece->linedef, sline);
    EXPECT_EQ(piece->sector, seg->sector);
    EXPECT_EQ(piece->index, seg->index);
    // Line values follow the new ends.
    EXPECT_EQ(seg->pex, v->x);
    EXPECT_EQ(piece->psx, v->x);
    // Both lengths have been measured again; in the first row they add up to the old 13.8.
    EXPECT_DOUBLE_EQ(seg->p_length + piece->p_length,
                     std::hypot(c.sx2 - c.sx1, c.sy2 - c.sy1));
    Release(&cuts);
    FreeLevel(lev);
    SetUp();
  }
}

TEST_F(SplitTest, StartOnLeftGoesLeft) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* pline = Line(-100, 0, 100, 0);
  Linedef* sline = Line(0, 10, 0, -10);  // starts left (above)
  CalculateWallTips(lev);
  part_ = SegOf(pline);
  Seg* seg = SegOf(sline);
  SuperBlock* lefts = Block();
  SuperBlock* rights = Block();
  CutList cuts;
  DivideOneSeg(lev, seg, part_, lefts, rights, &cuts);
  // seg keeps the start at y = 10 and so lands on the left, while the new piece takes the lower
  // end at y = -10 to the right.
  ASSERT_EQ(ListOf(lefts), std::vector<Seg*>{seg});
  ASSERT_EQ(ListOf(rights).size(), 1u);
  EXPECT_EQ(ListOf(rights)[0]->end->y, -10);
  Release(&cuts);
}

TEST_F(SplitTest, PartnerIsSplitInItsOwnList) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* pline = Line(-100, 0, 100, 0);
  Linedef* sline = Line(0, -10, 0, 10, other_);
  Linedef* qline = Line(5, 5, 6, -5);
  CalculateWallTips(lev);
  part_ = SegOf(pline);
  Seg* seg = SegOf(sline, 0);
  Seg* p = SegOf(sline, 1);
  seg->partner = p;
  p->partner = seg;
  // The partner waits in another set, with a successor behind it.
  SuperBlock* pending = Block(-1024, -1024, 1024, 1024);
  Seg* q = SegOf(qline);
  // New segs go to the head of a list, so filing q first puts it behind p. Both have x at or above
  // 0 and cross y = 0, so they stop one level down, in the upper x half of pending.
  AddSegToSuper(lev, pending, q);
  AddSegToSuper(lev, pending, p);
  ASSERT_EQ(p->next, q);
  SuperBlock* keeper = p->block;

  SuperBlock* lefts = Block();
  SuperBlock* rights = Block();
  CutList cuts;
  DivideOneSeg(lev, seg, part_, lefts, rights, &cuts);

  Vertex* v = seg->end;
  Seg* piece = ListOf(lefts)[0];
  ASSERT_EQ(ListOf(rights), std::vector<Seg*>{seg});
  // The partner's new half is linked straight behind p and in front of q, so the set that still
  // holds p also holds the rest of that side.
  Seg* np = p->next;
  ASSERT_NE(np, q);
  EXPECT_EQ(np->next, q);
  EXPECT_EQ(np->block, keeper);
  EXPECT_EQ(np->linedef, sline);
  EXPECT_EQ(np->side, 1);
  // seg: (0,-10)->v with p: v->(0,-10); piece: v->(0,10) with np: (0,10)->v.
  EXPECT_EQ(seg->partner, p);
  EXPECT_EQ(p->partner, seg);
  EXPECT_EQ(piece->partner, np);
  EXPECT_EQ(np->partner, piece);
  // p keeps the end that matches seg's start and np takes the far part. Partners thus still join
  // the same two vertices in opposite directions.
  EXPECT_EQ(p->start, v);
  EXPECT_EQ(p->end, seg->start);
  EXPECT_EQ(np->end, v);
  EXPECT_EQ(np->start, piece->end);
  EXPECT_EQ(p->psy, 0);
  EXPECT_EQ(np->pey, 0);
  // The piece joined the keeper's list without AddSegToSuper: counted by
  // SplitSegInSuper all the way up.
  for (SuperBlock* b = keeper; b; b = b->parent) EXPECT_EQ(b->real_count, 3);
  // Four segs now touch v: seg and np end there, piece and p start there.
  EXPECT_EQ(v->ref_count, 4);
  Release(&cuts);
}

TEST_F(SplitTest, IntersectionOrderAndDuplicates) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* pline = Line(0, 0, 100, 0);
  Vertex* far = vt::MakeVertex(80, 0);
  Vertex* near = vt::MakeVertex(20, 0);
  Vertex* mid_a = vt::MakeVertex(50, 0);
  Vertex* mid_b = vt::MakeVertex(50, 0);  // another record, same spot
  Vertex* back = vt::MakeVertex(-10, 0);
  // Each of the five vertices is given a line, so that it has wall tips for AddIntersection to
  // look at.
  for (Vertex* v : {far, near, mid_a, mid_b, back}) {
    vt::MakeLine(v, vt::MakeVertex(v->x + 3, 30), sector_);
  }
  CalculateWallTips(lev);
  part_ = SegOf(pline);

  CutList cuts;
  // far and mid_a come twice and are kept once, because the same vertex pointer is already in the
  // list. mid_b has the position of mid_a but is another record, so it is kept, behind the one
  // added earlier.
  for (Vertex* v : {far, mid_a, near, far, mid_b, back, mid_a}) {
    AddIntersection(lev, &cuts, v, part_);
  }
  EXPECT_EQ(CutVertices(cuts.head),
            (std::vector<Vertex*>{back, near, mid_a, mid_b, far}));
  std::vector<double> along;
  Intersection* last = nullptr;
  for (Intersection* c = cuts.head; c; c = c->next) {
    EXPECT_EQ(c->prev, last);
    along.push_back(c->along_dist);
    last = c;
  }
  // The partition starts at the origin and runs along +x, so the distance equals x. A vertex
  // behind the start gets a negative one and sorts first.
  EXPECT_EQ(along, (std::vector<double>{-10, 20, 50, 50, 80}));
  Release(&cuts);
}

TEST_F(SplitTest, IntersectionSidesLookBothWays) {
  LevelContext& lev = vt::CurrentLevel();
  // A partition pointing up across a two-sided line with sector 1 below it
  // and sector 0 above.
  Linedef* pline = Line(0, -50, 0, 50);
  Vertex* v = vt::MakeVertex(0, 0);
  // Both lines run toward +x and share v, so their right side, below, is other_ and their left
  // side, above, is sector_. The partition goes up through v: looking back it finds other_ on its
  // left and right, looking ahead it finds sector_.
  vt::MakeLine(vt::MakeVertex(-100, 0), v, other_, sector_);
  vt::MakeLine(v, vt::MakeVertex(100, 0), other_, sector_);
  CalculateWallTips(lev);
  part_ = SegOf(pline);
  CutList cuts;
  AddIntersection(lev, &cuts, v, part_);
  ASSERT_NE(cuts.head, nullptr);
  EXPECT_EQ(cuts.head->open_before, 1);
  EXPECT_EQ(cuts.head->before_left, other_);
  EXPECT_EQ(cuts.head->before_right, other_);
  EXPECT_EQ(cuts.head->open_after, 1);
  EXPECT_EQ(cuts.head->after_left, sector_);
  EXPECT_EQ(cuts.head->after_right, sector_);
  Release(&cuts);
}

TEST_F(SplitTest, MinisegsAndTheirWarnings) {
  LevelContext& lev = vt::CurrentLevel();
  host.info.mini_warnings = 1;
  struct Case {
    const char* what;
    double gap;
    int cur_open, next_open;
    bool mismatch, null_sectors;
    int pairs;
    const char* message;  // null: no message
  };
  // The short gaps show the steps: 0.3 gets a pair, 0.1 is skipped with a message and 0.005 is
  // skipped in silence. A gap open at one end alone gives a message and no pair. When the known
  // sector lies before next, the message names next's position first; without a sector it starts
  // from cur.
  const Case kCases[] = {
      {"0.3 apart", 0.3, 1, 1, false, false, 1, nullptr},
      {"0.1 apart", 0.1, 1, 1, false, false, 0,
       "Warning: Skipping very short seg (len=0.100) near (10.0,0.0)\n"},
      {"0.005 apart", 0.005, 1, 1, false, false, 0, nullptr},
      {"closed both ways", 5, 0, 0, false, false, 0, nullptr},
      {"mismatch", 5, 1, 1, true, false, 1,
       "Warning: Sector mismatch between (10.0,0.0) -> (15.0,0.0)\n"},
      {"only after cur", 5, 1, 0, false, false, 0,
       "Warning: Sector #1 is unclosed near (10.0,0.0) -> (15.0,0.0)\n"},
      {"only after cur, no sector", 5, 1, 0, false, true, 0,
       "Warning: Unclosed sector found between (10.0,0.0) -> (15.0,0.0)\n"},
      {"only before next", 5, 0, 1, false, false, 0,
       "Warning: Sector #1 is unclosed near (15.0,0.0) -> (10.0,0.0)\n"},
      {"only before next, no sector", 5, 0, 1, false, true, 0,
       "Warning: Unclosed sector found between (10.0,0.0) -> (15.0,0.0)\n"},
  };
  Linedef* pline = Line(0, 0, 100, 0);
  part_ = SegOf(pline);
  for (const auto& c : kCases) {
    vt::ScopedHost::Messages().clear();
    host.comms.minor_warnings = 0;
    Vertex* a = vt::MakeVertex(10, 0);
    Vertex* b = vt::MakeVertex(10 + c.gap, 0);
    // The two records are built by hand, which lets their flags disagree freely and needs no wall
    // tips. They are entered in lev.all_cuts because AddIntersection did not make them.
    auto* cur = static_cast<Intersection*>(UtilCalloc(sizeof(Intersection)));
    auto* next = static_cast<Intersection*>(UtilCalloc(sizeof(Intersection)));
    lev.all_cuts.push_back(cur);
    lev.all_cuts.push_back(next);
    cur->next = next;
    next->prev = cur;
    cur->vertex = a;
    next->vertex = b;
    cur->along_dist = 10;
    next->along_dist = 10 + c.gap;
    Sector* s = c.null_sectors ? nullptr : other_;
    cur->open_after = c.cur_open;
    cur->after_left = cur->after_right = s;
    next->open_before = c.next_open;
    next->before_left = next->before_right = s;
    // cur now finds other_ ahead on its right and next finds sector_ behind on its left. The pair
    // is made all the same, with a warning, and its two segs carry these different sectors.
    if (c.mismatch) next->before_left = sector_;

    SuperBlock* lefts = Block();
    SuperBlock* rights = Block();
    CutList cuts;
    cuts.head = cur;
    AddMinisegs(lev, part_, lefts, rights, &cuts);

    std::vector<std::string> expect;
    if (c.message) expect.push_back(c.message);
    EXPECT_EQ(vt::ScopedHost::Messages(), expect) << c.what;
    EXPECT_EQ(host.comms.minor_warnings, c.message ? 1 : 0) << c.what;
    EXPECT_EQ(rights->mini_count, c.pairs) << c.what;
    EXPECT_EQ(lefts->mini_count, c.pairs) << c.what;
    if (c.pairs) {
      // The right half gets the seg that runs with the partition, the left half the one that runs
      // back.
      Seg* along = rights->segs;
      Seg* back = lefts->segs;
      EXPECT_EQ(along->start, a);
      EXPECT_EQ(along->end, b);
      EXPECT_EQ(back->start, b);
      EXPECT_EQ(back->end, a);
      EXPECT_EQ(along->sector, cur->after_right);
      EXPECT_EQ(back->sector, next->before_left);
      EXPECT_EQ(along->partner, back);
      EXPECT_EQ(back->partner, along);
      for (Seg* m : {along, back}) {
        EXPECT_EQ(m->linedef, nullptr);
        // The null linedef marks a miniseg, while source_line names the partition's line, so a
        // later division by that line counts the miniseg as lying on it.
        EXPECT_EQ(m->source_line, pline);
        EXPECT_EQ(m->index, -1);
        EXPECT_EQ(m->side, 0);
        EXPECT_NEAR(m->p_length, c.gap, 1e-12);
      }
    }
  }
}

TEST_F(SplitTest, SeparateSegsEmptiesTheTree) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* pline = Line(-300, 0, 300, 0);
  // The partition crosses the middle and stays in the root, and two walls lie far out and go into
  // child blocks. The last line crosses the partition at (10, 0) and is split, so four segs become
  // five.
  std::vector<Linedef*> lines = {pline, Line(-900, 100, -800, 120),
                                 Line(800, -100, 900, -120),
                                 Line(10, -50, 10, 50)};
  CalculateWallTips(lev);
  SuperBlock* block = Block(-1024, -1024, 1024, 1024);
  for (Linedef* l : lines) AddSegToSuper(lev, block, SegOf(l));
  for (int i = 0; i < lev.num_segs; i++) {
    if (lev.segs[i]->linedef == pline) part_ = lev.segs[i];
  }
  // Without a child block the test would not reach the descent into the tree.
  ASSERT_NE(block->children[0], nullptr);
  SuperBlock* lefts = Block(-1024, -1024, 1024, 1024);
  SuperBlock* rights = Block(-1024, -1024, 1024, 1024);
  CutList cuts;
  SeparateSegs(lev, block, part_, lefts, rights, &cuts);
  EXPECT_EQ(block->segs, nullptr);
  EXPECT_EQ(block->children[0], nullptr);
  EXPECT_EQ(block->children[1], nullptr);
  EXPECT_EQ(block->real_count + block->mini_count, 0);
  EXPECT_EQ(lefts->real_count, 2);   // the far wall and the upper piece
  EXPECT_EQ(rights->real_count, 3);  // the partition, a wall, a piece
  // The block pointers must have moved too: splitting a partner adds to the counts of the block
  // its pointer names, and a stale one would raise the wrong tree.
  for (int i = 0; i < lev.num_segs; i++) EXPECT_NE(lev.segs[i]->block, block);
  Release(&cuts);
}

// Dividing every seg one by one, as SeparateSegs did before it moved whole
// blocks: the reference for the lists, counts and blocks of the halves.
void RefileEverySeg(LevelContext& lev, SuperBlock* block, Seg* part,
                    SuperBlock* lefts, SuperBlock* rights, CutList* cuts) {
  // The head is unlinked first, because filing the seg in a half overwrites its next pointer. A
  // partner still waiting in this list may be split meanwhile; its new half is linked behind it,
  // so the loop meets that one as well.
  while (Seg* seg = block->segs) {
    block->segs = seg->next;
    seg->block = nullptr;
    DivideOneSeg(lev, seg, part, lefts, rights, cuts);
  }
  // child is a reference, so the last assignment clears the parent's slot. The recursive call
  // empties the child before FreeSuper takes it back.
  for (SuperBlock*& child : block->children) {
    if (!child) continue;
    RefileEverySeg(lev, child, part, lefts, rights, cuts);
    FreeSuper(lev, child);
    child = nullptr;
  }
  // Unlinking segs above leaves the counts alone, so they are set to 0 at the end.
  block->real_count = block->mini_count = 0;
}

// The blocks of a tree in walk order, each with its bounds, counts and
// children, then its segs in list order.
void Describe(const SuperBlock* block, std::vector<double>* out) {
  out->insert(out->end(),
              {static_cast<double>(block->x1), static_cast<double>(block->y1),
               static_cast<double>(block->x2), static_cast<double>(block->y2),
               static_cast<double>(block->real_count),
               static_cast<double>(block->mini_count),
               block->children[0] ? 1.0 : 0.0, block->children[1] ? 1.0 : 0.0});
  for (const Seg* s = block->segs; s; s = s->next) {
    EXPECT_EQ(s->block, block);
    out->insert(out->end(),
                {s->psx, s->psy, s->pex, s->pey, s->linedef ? 1.0 : 0.0,
                 static_cast<double>(s->side)});
  }
  // This marker, far outside the coordinates in use, closes a block's seg list. Without it, the
  // same segs shared out differently between neighbouring blocks would be harder to tell apart.
  out->push_back(-1e9);
  for (const SuperBlock* child : block->children) {
    if (child) {
      EXPECT_EQ(child->parent, block);
      Describe(child, out);
    }
  }
}

// Widens box by the segs of the whole tree, rounding down at the low side and up at the high side,
// so a seg from -0.5 to 2.5 gives -1 to 3. The caller has to start with an inverted box, its
// minimum above its maximum.
void SegBox(const SuperBlock* block, BBox* box) {
  for (const Seg* s = block->segs; s; s = s->next) {
    box->minx = std::min(
        box->minx, static_cast<int>(std::floor(std::min(s->psx, s->pex))));
    box->miny = std::min(
        box->miny, static_cast<int>(std::floor(std::min(s->psy, s->pey))));
    box->maxx = std::max(box->maxx,
                         static_cast<int>(std::ceil(std::max(s->psx, s->pex))));
    box->maxy = std::max(box->maxy,
                         static_cast<int>(std::ceil(std::max(s->psy, s->pey))));
  }
  for (const SuperBlock* child : block->children) {
    if (child) SegBox(child, box);
  }
}

void Blocks(SuperBlock* block, std::vector<SuperBlock*>* out) {
  // The block itself comes first, which lets the caller drop the root by erasing the first entry.
  out->push_back(block);
  for (SuperBlock* child : block->children) {
    if (child) Blocks(child, out);
  }
}

// Searches the block's own list, then the children in order. Minisegs are passed over, so a set
// that holds nothing else gives null. Trees with equal lists give the same wall, which keeps both
// copies on the same partition.
Seg* FirstRealSeg(SuperBlock* block) {
  for (Seg* s = block->segs; s; s = s->next) {
    if (s->linedef) return s;
  }
  for (SuperBlock* child : block->children) {
    if (Seg* s = child ? FirstRealSeg(child) : nullptr) return s;
  }
  return nullptr;
}

// Two copies of one set of walls, some two-sided, divided again and again
// (the larger half each time), one by SeparateSegs and one seg by seg: the
// halves hold the same blocks and the same lists in the same order, whole
// blocks moved and partners split across the halves included; their kept
// bounds are those of their segs.
TEST_F(SplitTest, SeparateSegsMatchesRefilingEverySeg) {
  LevelContext& lev = vt::CurrentLevel();
  // The fixed seed gives the same walls in each run. The unsigned multiplication wraps, which is
  // well defined, and the shift drops the low bits, which repeat soonest in this kind of
  // generator.
  uint32_t rng = 12345;
  auto next = [&rng](int range) {
    rng = rng * 1103515245u + 12345u;
    return static_cast<int>((rng >> 8) % static_cast<uint32_t>(range));
  };
  struct Wall {
    double x1, y1, x2, y2;
    bool two_sided;
  };
  std::vector<Wall> walls;
  for (int i = 0; i < 400; i++) {
    double x = next(1400) - 700, y = next(1400) - 700;
    // x changes by a whole number plus 0.5, so no wall has zero length. Braces evaluate left to
    // right, which fixes the order of the calls to next. About a third of the walls become
    // two-sided.
    walls.push_back(
        {x, y, x + next(120) - 60 + 0.5, y + next(120) - 60, next(3) == 0});
  }
  SuperBlock* sets[2];
  for (SuperBlock*& set : sets) {
    set = Block(-2048, -2048, 2048, 2048);
    for (const Wall& w : walls) {
      // Each copy gets its own lines, vertices and segs, since dividing a set changes them in
      // place.
      Linedef* line =
          Line(w.x1, w.y1, w.x2, w.y2, w.two_sided ? other_ : nullptr);
      Seg* front = SegOf(line);
      AddSegToSuper(lev, set, front);
      if (w.two_sided) {
        Seg* back = SegOf(line, 1);
        // The sides have to be linked, or splitting one would leave the other whole.
        front->partner = back;
        back->partner = front;
        AddSegToSuper(lev, set, back);
      }
    }
  }
  CalculateWallTips(lev);

  int moved_rounds = 0;
  for (int round = 0; round < 12; round++) {
    std::vector<SuperBlock*> before;
    Blocks(sets[0], &before);
    before.erase(before.begin());  // the root stays
    SuperBlock* halves[2][2];
    CutList cuts[2];
    std::vector<double> cut_at[2];
    for (int k = 0; k < 2; k++) {
      // The trees are alike at the start of a round, so both copies pick the same wall, each
      // through its own seg.
      Seg* part = FirstRealSeg(sets[k]);
      ASSERT_NE(part, nullptr);
      halves[k][0] = Block(-2048, -2048, 2048, 2048);
      halves[k][1] = Block(-2048, -2048, 2048, 2048);
      if (k == 0) {
        SeparateSegs(lev, sets[k], part, halves[k][0], halves[k][1], &cuts[k]);
      } else {
        RefileEverySeg(lev, sets[k], part, halves[k][0], halves[k][1],
                       &cuts[k]);
      }
      // The positions are copied out before Release recycles the records. They are compared by
      // value, because the copies have different vertices.
      for (Intersection* c = cuts[k].head; c; c = c->next) {
        cut_at[k].insert(cut_at[k].end(), {c->vertex->x, c->vertex->y});
      }
      // Release reads the member, not the local partition.
      part_ = part;
      Release(&cuts[k]);
    }
    EXPECT_EQ(cut_at[0], cut_at[1]) << "round " << round;
    for (int side = 0; side < 2; side++) {
      std::vector<double> fast, plain;
      Describe(halves[0][side], &fast);
      Describe(halves[1][side], &plain);
      ASSERT_EQ(fast, plain) << "round " << round << " side " << side;
      // walked starts inverted, with the values FindLimits gives for an empty set, so a half
      // without segs compares equal too.
      BBox kept, walked{32767, 32767, -32768, -32768};
      FindLimits(halves[0][side], &kept);
      SegBox(halves[0][side], &walked);
      EXPECT_EQ(std::vector<int>({kept.minx, kept.miny, kept.maxx, kept.maxy}),
                std::vector<int>(
                    {walked.minx, walked.miny, walked.maxx, walked.maxy}));
    }
    std::vector<SuperBlock*> after;
    Blocks(halves[0][0], &after);
    Blocks(halves[0][1], &after);
    bool moved = false;
    for (SuperBlock* b : after) {
      moved =
          moved || std::find(before.begin(), before.end(), b) != before.end();
    }
    // Adds 1 for the round, however many blocks of the old tree turned up in its halves.
    moved_rounds += moved;
    // On a tie the left half is taken. Both copies follow this one choice, so they stay
    // comparable, and the smaller halves wait in roots_ for TearDown.
    const int larger = (halves[0][0]->real_count + halves[0][0]->mini_count >=
                        halves[0][1]->real_count + halves[0][1]->mini_count)
                           ? 0
                           : 1;
    for (int k = 0; k < 2; k++) sets[k] = halves[k][larger];
  }
  // Most rounds move some block whole into a half.
  EXPECT_GE(moved_rounds, 6);
}

TEST_F(SplitTest, FindLimits) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* empty = Block();
  BBox box;
  // With no segs the box stays inverted, so joining it with another box by minimum and maximum
  // changes nothing.
  FindLimits(empty, &box);
  EXPECT_EQ(std::vector<int>({box.minx, box.miny, box.maxx, box.maxy}),
            std::vector<int>({32767, 32767, -32768, -32768}));

  SuperBlock* block = Block(-2048, -2048, 2048, 2048);
  AddSegToSuper(
      lev, block,
      vt::MakeSeg(vt::MakeVertex(-10.5, 3.2), vt::MakeVertex(-12.1, 4.9)));
  AddSegToSuper(lev, block,
                vt::MakeSeg(vt::MakeVertex(1500.2, -1700.7),
                            vt::MakeVertex(1600, -1699.5)));
  ASSERT_EQ(block->segs, nullptr);  // both filed in child blocks
  FindLimits(block, &box);
  // The lowest x, -12.1, rounds down to -13 and the highest y, 4.9, up to 5. -1700.7 goes down to
  // -1701, while 1600 is whole and stays. The root's own list is empty, so these values come from
  // its children.
  EXPECT_EQ(std::vector<int>({box.minx, box.miny, box.maxx, box.maxy}),
            std::vector<int>({-13, -1701, 1600, 5}));
}

}  // namespace

namespace {

// A short two-sided line lies along the partition by distance (its ends are
// within 1/128 of the line) but runs a third of a degree off its direction,
// more than the wall tips' angle tolerance.  The tips then call both ends
// open; the stretch is still the line itself, so no minisegs may double it.
TEST_F(SplitTest, ShortWallAlongPartitionGetsNoMinisegs) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* pline = Line(0, -100, 0, -50);
  part_ = SegOf(pline);
  // The start lies 0.006 from the partition's line, under 1/128 = 0.0078, while the direction is
  // off by atan(0.006), about 0.34 degrees.
  Linedef* wall = Line(0.006, 1, 0, 0, other_);
  CalculateWallTips(lev);
  Seg* front = SegOf(wall, 0);
  Seg* back = SegOf(wall, 1);
  front->partner = back;
  back->partner = front;

  SuperBlock* lefts = Block(-512, -512, 512, 512);
  SuperBlock* rights = Block(-512, -512, 512, 512);
  CutList cuts;
  // front runs down, against the partition, and goes left; back runs up and goes right. Both offer
  // the same two vertices, at 100 and about 101 along the line, so two cuts remain.
  DivideOneSeg(lev, front, part_, lefts, rights, &cuts);
  DivideOneSeg(lev, back, part_, lefts, rights, &cuts);
  ASSERT_EQ(CutVertices(cuts.head).size(), 2u);
  // If one of these flags were clear, the check for minisegs below would prove nothing, because a
  // gap that is not open at both ends gets none anyway.
  ASSERT_TRUE(cuts.head->open_after && cuts.head->next->open_before)
      << "the fixture no longer shows the angle mismatch";

  AddMinisegs(lev, part_, lefts, rights, &cuts);
  EXPECT_EQ(lefts->real_count + rights->real_count, 2);
  // The gap is about 1 unit long, more than the 0.3 that gets a pair in the table test, so the
  // wall lying there is what keeps the minisegs out, not the length.
  EXPECT_EQ(lefts->mini_count + rights->mini_count, 0);
}

}  // namespace
