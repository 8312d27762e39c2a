/*
 * Checks the writers that turn a level's records into lumps. The early tests build vertices, segs,
 * subsectors and nodes by hand through a fixture, call one writer and compare its bytes, its limit
 * marks or the text of its fatal error. Later ones save whole levels, run the program on generated
 * maps, and compare work done ahead or on workers with the same work done in turn. The writers
 * check what they write against counters in the level context, so a test has to set those counters
 * to fit its records before it writes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blockmap.h"
#include "blockmap_grid.h"
#include "closing.h"
#include "gl_lumps.h"
#include "level.h"
#include "lumps.h"
#include "normal_lumps.h"
#include "report.h"
#include "save.h"
#include "seg.h"
#include "subsec.h"
#include "system.h"
#include "tree_check.h"
#include "util.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"
#include "znodes.h"

namespace {

// Says which limit BuildForSave pushes a level past. The values also index kSwitch in the test of
// resulting forms, so a new one needs an entry there at the same place.
enum Trigger { NO_TRIGGER, VERTEX_TEST, SEG_TEST, NODE_TEST };

// Vertex number 5 with the GL flag set. The seg test also has a normal vertex 5, so a writer that
// lost or misplaced the flag would give both the same number.
constexpr int GL5 = GL_VERTEX_BIT | 5;

// A null lump and an empty one both come back as an empty vector. A test that has to tell a lump
// that isn't there from one of length 0 looks at the Lump pointer itself.
vt::Bytes LumpBytes(const Lump* lump) {
  if (!lump || lump->length == 0) return {};
  return vt::Bytes(lump->data, lump->data + lump->length);
}

// Fewer than four bytes give an empty string, so a check for a header fails cleanly on a short
// lump instead of reading past its end.
std::string Head4(const vt::Bytes& b) {
  return b.size() < 4 ? std::string() : std::string(b.begin(), b.begin() + 4);
}

// Holds one current level that tests fill by hand. The Add and Build helpers append records to the
// level's arrays; most leave the totals the writers check to the caller, and those that do set
// totals say so in their code.
class LevelSaveTest : public testing::Test {
 protected:
  void SetUp() override { Open(); }

  // Makes MAP01 of a small input current with no records loaded; the tests
  // make their records by hand.
  void Open(const vt::Bytes& reject = {}) {
    // The old level and input are dropped first, because tests with several cases call Open again
    // for each case and must not see records, counters or lumps of the case before.
    host_.ResetLevel();
    CloseInput(host_.wad);
    vt::MapBuilder map;
    int s = map.Sector();
    map.Room({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, s);
    vt::WadBuilder wad;
    map.AddTo(wad, "MAP01");
    // Added straight after the map's own lumps, so the reader takes it as part of MAP01 and
    // FindLevelLump can find it.
    if (!reject.empty()) wad.Lump("REJECT", reject);
    const std::string path = dir_ + "/in.wad";
    vt::WriteFile(path, wad.Bytes());
    ASSERT_EQ(ReadWadFile(host_.host, host_.wad, path.c_str()), RESULT_OK);
    ASSERT_TRUE(host_.NextLevel());
    // The writers compare what they wrote with these totals and stop with an internal error on a
    // difference. Starting from zero, a test has to count exactly the records it adds.
    lev.num_normal_vert = lev.num_gl_vert = lev.num_complete_seg = 0;
    // With this set SaveLevel writes the map's own lumps beside the GL ones. Tests that want the
    // GL lumps alone clear it after Open.
    lev.doing_normal = 1;
    lev.doing_hexen = lev.force_v3 = lev.force_v5 = 0;
  }

  Level* Rec() { return host_.wad.current_level->level; }
  // Wipes the marks of earlier writers, so that a bit found after the next run was set by that
  // run. LimitMarks relies on this when a soft mark of one case must be gone in the next.
  void ClearMarks() {
    Rec()->soft_failures = Rec()->hard_failures = Rec()->v5_switches = 0;
  }

  vt::Bytes Normal(const char* name) {
    return LumpBytes(FindLevelLump(lev, name));
  }
  // Looks under the GL marker of the context, or failing that the one kept in the level's record,
  // and walks its children to the first with this name. Null means no marker or no such lump,
  // which GL() would show as empty bytes.
  const Lump* GLLump(const char* name) {
    const Lump* marker = lev.gl_marker ? lev.gl_marker : Rec()->gl_marker;
    if (!marker) return nullptr;
    for (const Lump* l = marker->level->children; l; l = l->next) {
      if (std::strcmp(l->name, name) == 0) return l;
    }
    return nullptr;
  }
  vt::Bytes GL(const char* name) { return LumpBytes(GLLump(name)); }

  // The index is the caller's choice and need not match the place in the array: GL vertices carry
  // GL_VERTEX_BIT in it. Neither num_normal_vert nor num_gl_vert is raised here.
  Vertex* AddVertex(double x, double y, int index) {
    Vertex* v = NewVertex(lev);
    v->x = x;
    v->y = y;
    v->index = index;
    return v;
  }

  // NewLinedef has already counted the new line, hence the minus one. The sides stay unset; a test
  // that needs a sidedef or sector attaches it afterwards.
  Linedef* AddLine(Vertex* start, Vertex* end) {
    Linedef* line = NewLinedef(lev);
    line->start = start;
    line->end = end;
    line->index = lev.num_linedefs - 1;
    return line;
  }

  // A seg along `line` (or a miniseg when null) numbered `index`.
  Seg* AddSeg(Vertex* start, Vertex* end, Linedef* line, int side, int index) {
    Seg* seg = vt::MakeSeg(start, end, line, side);
    seg->index = index;
    return seg;
  }

  // Chains the segs in the order given and ends the list with null, overwriting whatever next
  // held. The segs keep their own numbers. An empty vector gives a null list and a count of 0,
  // which LimitMarks uses to make many subsectors cheaply.
  Subsec* AddSubsec(std::vector<Seg*> list) {
    Subsec* sub = NewSubsec(lev);
    sub->index = lev.num_subsecs - 1;
    for (size_t i = 0; i < list.size(); i++) {
      list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    }
    sub->seg_list = list.empty() ? nullptr : list[0];
    sub->seg_count = static_cast<int>(list.size());
    return sub;
  }

  // A 64-unit square room of one sector as one subsector (or two, split by
  // the diagonal through minisegs, when `split`), numbered as the subsector
  // finishing leaves it.
  void BuildSquare(bool split = false) {
    // The corners go round clockwise, so each line has the room on its right, which is why the
    // sector goes on right_side and the segs take side 0. All four are normal vertices, and
    // num_gl_vert stays 0.
    Vertex* v[4] = {AddVertex(0, 0, 0), AddVertex(0, 64, 1),
                    AddVertex(64, 64, 2), AddVertex(64, 0, 3)};
    lev.num_normal_vert = 4;
    Sector* sector = NewSector(lev);
    sector->floor_height = 0;
    sector->ceiling_height = 128;
    Seg* seg[4];
    for (int i = 0; i < 4; i++) {
      Sidedef* side = NewSidedef(lev);
      side->sector = sector;
      side->index = i;
      Linedef* line = AddLine(v[i], v[(i + 1) % 4]);
      line->right_side = side;
      seg[i] = AddSeg(v[i], v[(i + 1) % 4], line, 0, i);
      seg[i]->sector = sector;
    }
    // Unsplit, each seg has the number of its linedef, 0 to 3, and stands at that place in the
    // array. Tests that shuffle the array count on this to see the order restored.
    if (!split) {
      AddSubsec({seg[0], seg[1], seg[2], seg[3]});
      lev.num_complete_seg = 4;
      return;
    }
    // Minisegs along the diagonal from (64,64) to (0,0) and back.
    Seg* m1 = AddSeg(v[2], v[0], nullptr, 0, 2);
    Seg* m2 = AddSeg(v[0], v[2], nullptr, 0, 5);
    m1->partner = m2;
    m2->partner = m1;
    // Numbers must run on through the subsectors: the first holds 0, 1 and miniseg 2, the second
    // 3, 4 and miniseg 5. The array keeps the order of creation, so its numbers read 0, 1, 3, 4,
    // 2, 5 until something sorts it.
    seg[2]->index = 3;
    seg[3]->index = 4;
    AddSubsec({seg[0], seg[1], m1});
    AddSubsec({seg[2], seg[3], m2});
    lev.num_complete_seg = 6;
  }

  // A split vertex for the GL lumps and its copy for the normal ones.
  Vertex* SplitVertex(double x, double y) {
    // Takes the next number of both countings, so num_normal_vert must already cover the corners.
    // After four corners the first call makes GL vertex 0, with the flag, and its copy, normal
    // vertex 4, reached through normal_copy.
    Vertex* v = NewVertex(lev);
    v->x = x;
    v->y = y;
    v->index = lev.num_gl_vert++ | GL_VERTEX_BIT;
    Vertex* copy = NewVertex(lev);
    copy->x = x;
    copy->y = y;
    copy->index = lev.num_normal_vert++;
    v->normal_copy = copy;
    return v;
  }

  // Three subsectors: the first has one real seg, shorter than a unit,
  // that the rounding lengthens with a new vertex; the second loses a real
  // seg and a miniseg that round to a point.  Returns the root of two nodes.
  Node* BuildLengthened() {
    Vertex* v[4] = {AddVertex(0, 0, 0), AddVertex(0, 64, 1),
                    AddVertex(64, 64, 2), AddVertex(64, 0, 3)};
    lev.num_normal_vert = 4;
    Linedef* line[4];
    for (int i = 0; i < 4; i++) line[i] = AddLine(v[i], v[(i + 1) % 4]);
    // The vertices a, b and c all lie less than half a unit from the origin on both axes, so they
    // round to the point of corner 0 and the segs between them collapse. The vertex d stays well
    // away and only moves slightly.
    Vertex* a = SplitVertex(0.3, 0.2);
    Vertex* b = SplitVertex(0.1, 0.45);
    Vertex* c = SplitVertex(0, 0.4);
    Vertex* d = SplitVertex(40.5, 23.25);
    // Counts the segs as they are made. The elements of a braced list are evaluated from left to
    // right, so n++ numbers them in list order; as plain function arguments their order would be
    // open.
    int n = 0;
    AddSubsec({AddSeg(v[0], a, line[3], 1, n++), AddSeg(a, b, nullptr, 0, n++),
               AddSeg(b, v[0], nullptr, 0, n++)});
    AddSubsec(
        {AddSeg(v[0], c, line[0], 0, n++), AddSeg(c, v[1], line[0], 0, n++),
         AddSeg(v[1], v[2], line[1], 0, n++), AddSeg(v[2], d, nullptr, 0, n++),
         AddSeg(d, v[0], nullptr, 0, n++), AddSeg(v[0], c, nullptr, 0, n++)});
    AddSubsec({AddSeg(v[2], v[3], line[2], 0, n++),
               AddSeg(v[3], d, nullptr, 0, n++),
               AddSeg(d, v[2], nullptr, 0, n++)});
    // Twelve segs before rounding: 3, 6 and 3. Minisegs are counted too, as nothing has been
    // dropped yet.
    lev.num_complete_seg = n;
    // Created before the root, this node also comes first in the order nodes are written. Its odd
    // delta, too_long flag and uneven box give the compared records something other than zeros to
    // differ in.
    Node* low = NewNode(lev);
    low->x = 1;
    low->dx = 3;
    low->too_long = 1;
    low->r.subsec = lev.subsecs[0];
    low->l.subsec = lev.subsecs[1];
    low->l.bounds = {-5, 6, 70, 80};
    Node* root = NewNode(lev);
    root->y = -2;
    root->dy = 7;
    root->r.node = low;
    root->l.subsec = lev.subsecs[2];
    return root;
  }

  // The square room as one subsector, grown to meet one of the tests that
  // switch a level to version 5.  Returns the root node (null for none).
  Node* BuildForSave(Trigger trigger) {
    // Every trigger starts from the same room, so each saved level has four written segs and one
    // subsector, whatever else is added.
    BuildSquare();
    if (trigger == VERTEX_TEST) {
      // Stops at 32768 normal vertices, one more than 32767. The fillers are used by no seg; their
      // sole effect is on the count and on the size of VERTEXES.
      while (lev.num_normal_vert <= 32767) {
        Vertex* v = NewVertex(lev);
        v->x = v->y = 32;
        v->index = lev.num_normal_vert++;
      }
    }
    if (trigger == SEG_TEST) {
      // Dropped segs count towards the total but are never written.
      while (lev.num_segs <= 65534) {
        // Raises num_segs to 65535 while num_complete_seg stays at 4. The mark SEG_DROPPED sorts
        // these behind the numbered segs and keeps them out of the lumps.
        Seg* seg = NewSeg(lev);
        seg->start = lev.vertices[0];
        seg->end = lev.vertices[2];
        seg->index = SEG_DROPPED;
        seg->degenerate = 1;
      }
    }
    if (trigger != NODE_TEST) return nullptr;
    // Builds a chain of 32768 nodes from the bottom up. Each has the one subsector on its left and
    // the previous node on its right; the first has the subsector on both sides. The last one made
    // is the root.
    Node* prev = nullptr;
    while (lev.num_nodes <= 32767) {
      Node* n = NewNode(lev);
      n->l.subsec = lev.subsecs[0];
      if (prev)
        n->r.node = prev;
      else
        n->r.subsec = lev.subsecs[0];
      prev = n;
    }
    return prev;
  }

  // Runs fn and gives back the text of the fatal error it raised, or an empty string if it ended
  // normally. Other exceptions pass through and fail the test. State changed before the error
  // stays changed.
  std::string ErrorOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const vt::FatalCaught& e) {
      return e.what();
    }
    return "";
  }

  // Members are initialised in the order they are declared: host_ has to exist before lev is bound
  // to its level, and tmp_ before dir_ takes its path. Moving them would read an object not yet
  // built.
  vt::ScopedHost host_;
  LevelContext& lev = host_.Level();
  vt::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// Puts a message into the frame that fatal internal errors are reported in. Some messages end in a
// newline of their own, which the caller must pass along, since the comparison is exact.
std::string Internal(const std::string& text) {
  return "\nINTERNAL ERROR: *** " + text + " ***\n\n";
}

TEST_F(LevelSaveTest, VerticesRoundHalvesAwayFromZero) {
  // Hides the fixture's member of the same name. Both refer to the same context: the helpers fill
  // it through the member, and the writers are called with this one.
  LevelContext& lev = vt::CurrentLevel();
  const struct {
    double x, y;
    int rx, ry;
  } kCases[] = {{-2.5, 2.5, -3, 3},
                {2.49, -2.49, 2, -2},
                {0.5, -0.5, 1, -1},
                {0.49, -0.49, 0, 0},
                {32767.4, -32768.4, 32767, -32768}};
  // The argument is read before the vertex is added, so the numbers are 0 to 4. Besides the
  // halves, the last case shows that 32767.4 and -32768.4 still round to the ends of the signed
  // 16-bit range.
  for (const auto& c : kCases) AddVertex(c.x, c.y, lev.num_vertices);
  AddVertex(7.5, 7.5, GL_VERTEX_BIT | 0);  // a GL vertex, not in VERTEXES
  lev.num_normal_vert = 5;
  lev.num_gl_vert = 1;
  PutVertices(lev, "VERTEXES", 0);
  const vt::Bytes out = Normal("VERTEXES");
  ASSERT_EQ(out.size(), 4u * 5);
  for (size_t i = 0; i < std::size(kCases); i++) {
    EXPECT_EQ(vt::GetS16(out, 4 * i), kCases[i].rx) << kCases[i].x;
    EXPECT_EQ(vt::GetS16(out, 4 * i + 2), kCases[i].ry) << kCases[i].y;
  }
  // Version 1 GL_VERT: the same entries, for GL vertices only.
  PutVertices(lev, "GL_VERT", 1);
  // The vertex at 7.5, 7.5 rounds to 8, 8, stored as two little-endian 16-bit numbers. The five
  // normal vertices must not show up here.
  EXPECT_EQ(GL("GL_VERT"), (vt::Bytes{8, 0, 8, 0}));

  // Claims one vertex more than there are. In the message the number written comes first and the
  // expected count second.
  lev.num_normal_vert = 6;
  EXPECT_EQ(ErrorOf([&] { PutVertices(lev, "VERTEXES", 0); }),
            Internal("PutVertices miscounted (5 != 6)"));
}

TEST_F(LevelSaveTest, SegAngleAndOffset) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    double sx, sy, ex, ey;  // the seg
    double lx, ly;          // the linedef's other end
    int side;
    int angle, offset;
  };
  // For side 0 the linedef runs from the seg's start back by the offset,
  // for side 1 the linedef ends there.
  const Case kCases[] = {
      {0, 2.2, 0, 10, 0, 0, 0, 16384, 3},      // 90 degrees, ceil(2.2)
      {10, 0, 20, -1e-9, 0, 0, 0, 65535, 10},  // just under 360
      {3, 4, 9, 4, 0, 0, 0, 0, 5},             // exact 5
      {7, 0, 0, 0, 10, 0, 1, 32768, 3},        // left side, from the end
      {5, 5, 0, 0, 5, 5, 0, 40960, 0},         // 225 degrees, at start
      {0, 0, 0, -8, 0, 0.01, 0, 49152, 1},     // 270, ceil(0.01)
  };
  // Numbers the cases. Each one adds three vertices and one line of its own, so seg i runs from
  // vertex 3i to 3i + 1 along line i, which the checks below rely on.
  int index = 0;
  // A full turn is 65536 units: 90 degrees gives 16384, 225 gives 40960. An angle a hair below 360
  // must become 65535 and not wrap to 0. Offsets are rounded up, so 2.2 gives 3 and 0.01 gives 1,
  // while an exact 5 stays 5.
  for (const Case& c : kCases) {
    Vertex* start = AddVertex(c.sx, c.sy, lev.num_vertices);
    Vertex* end = AddVertex(c.ex, c.ey, lev.num_vertices);
    Vertex* other = AddVertex(c.lx, c.ly, lev.num_vertices);
    // On side 0 the line runs from the third point through the seg's start to its end, so the
    // offset is the distance from the line's start. On side 1 the ends set here are replaced just
    // below.
    Linedef* line = c.side ? AddLine(start, other) : AddLine(other, end);
    if (c.side) {
      // The seg runs against the line: from a point on it towards its start.
      line->start = end;
      line->end = other;
    }
    AddSeg(start, end, line, c.side, index++);
  }
  // PutSegs counts what it writes against this total, so it has to be set although the segs are
  // numbered already.
  lev.num_complete_seg = index;
  PutSegs(lev);
  const vt::Bytes out = Normal("SEGS");
  // An entry takes 12 bytes, six 16-bit fields in the order checked below: start vertex, end
  // vertex, angle, linedef, side, offset.
  ASSERT_EQ(out.size(), 12u * std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case& c = kCases[i];
    const size_t at = 12 * i;
    EXPECT_EQ(vt::GetU16(out, at), static_cast<int>(3 * i)) << i;
    EXPECT_EQ(vt::GetU16(out, at + 2), static_cast<int>(3 * i + 1)) << i;
    EXPECT_EQ(vt::GetU16(out, at + 4), c.angle) << i;
    EXPECT_EQ(vt::GetU16(out, at + 6), static_cast<int>(i)) << i;
    EXPECT_EQ(vt::GetU16(out, at + 8), c.side) << i;
    EXPECT_EQ(vt::GetU16(out, at + 10), c.offset) << i;
  }
}

TEST_F(LevelSaveTest, SegsAreWrittenInIndexOrderWithoutDroppedOnes) {
  LevelContext& lev = vt::CurrentLevel();
  BuildSquare();
  // Shuffle the array; add a dropped miniseg and a dropped degenerate seg.
  std::swap(lev.segs[0], lev.segs[3]);
  std::swap(lev.segs[1], lev.segs[2]);
  AddSeg(lev.vertices[0], lev.vertices[2], nullptr, 0, SEG_DROPPED);
  Seg* collapsed =
      AddSeg(lev.vertices[0], lev.vertices[1], lev.linedefs[0], 0, SEG_DROPPED);
  collapsed->degenerate = 1;
  // The array now holds the miniseg, 2, 1, 0, 3 and the collapsed seg, so dropped segs stand at
  // both ends and no seg but number 2 or 1 could pass by luck of its place.
  std::swap(lev.segs[0], lev.segs[4]);
  PutSegs(lev);
  const vt::Bytes out = Normal("SEGS");
  ASSERT_EQ(out.size(), 48u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(vt::GetU16(out, 12 * i + 6), i);
  // PutSegs sorts the level's own array in place, so afterwards the numbered segs stand at the
  // places their numbers say, with the dropped ones behind them.
  for (int i = 0; i < 4; i++) EXPECT_EQ(lev.segs[i]->index, i);

  // The count must match the numbering.
  lev.num_complete_seg = 5;
  EXPECT_EQ(ErrorOf([&] { PutSegs(lev); }),
            Internal("PutSegs miscounted (4 != 5)"));
}

TEST_F(LevelSaveTest, SegOutsideEverySubsectorIsAnInternalError) {
  LevelContext& lev = vt::CurrentLevel();
  BuildSquare();
  Seg* stray = lev.segs[2];
  // The value -1 stands for a seg that no subsector numbered, unlike SEG_DROPPED, which marks one
  // left out on purpose. The first must stop the save, the second is skipped.
  stray->index = -1;
  char expected[64];
  std::snprintf(expected, sizeof(expected),
                "Seg %p never reached a subsector !",
                static_cast<void*>(stray));
  EXPECT_EQ(ErrorOf([&] { PutSegs(lev); }), Internal(expected));
  EXPECT_EQ(ErrorOf([&] { PutV3Segs(lev, 0); }), Internal(expected));

  Seg* a = lev.segs[0];
  // SegCompare takes pointers to array slots, as qsort passes them, and itself refuses an
  // unnumbered seg. So the fault shows during sorting, before any order could be made out of a bad
  // number.
  EXPECT_EQ(ErrorOf([&] {
              Seg* pair[2] = {lev.segs[0], lev.segs[2]};
              SegCompare(&pair[0], &pair[1]);
            }),
            Internal(expected));
  Seg* b = lev.segs[1];
  EXPECT_LT(SegCompare(&a, &b), 0);
  EXPECT_GT(SegCompare(&b, &a), 0);
}

TEST_F(LevelSaveTest, GLSegFormsAndPartners) {
  LevelContext& lev = vt::CurrentLevel();
  // seg 0: GL vertex 5 to normal vertex 5 along line 0, partnered by the
  // miniseg 1; seg 2: one-sided; seg 3: collapsed, never written.
  for (int i = 0; i < 5; i++) AddVertex(i, 0, i);
  // This vertex and the next share the number 5 and differ just in the flag, so each entry below
  // proves which of the two was meant.
  Vertex* n5 = AddVertex(5, 0, 5);
  Vertex* g5 = AddVertex(5.5, 0.5, GL5);
  Linedef* line = AddLine(n5, g5);
  Seg* s0 = AddSeg(g5, n5, line, 1, 0);
  Seg* s1 = AddSeg(n5, g5, nullptr, 0, 1);
  s0->partner = s1;
  s1->partner = s0;
  AddSeg(lev.vertices[0], lev.vertices[1], line, 0, 2);
  Seg* gone = AddSeg(lev.vertices[1], lev.vertices[2], line, 0, SEG_DROPPED);
  gone->degenerate = 1;
  lev.num_complete_seg = 3;

  PutGLSegs(lev);
  const vt::Bytes v2 = GL("GL_SEGS");
  ASSERT_EQ(v2.size(), 30u);
  // Fields are start, end, linedef, side and partner, 16 bits each. The GL vertex shows as 0x8005.
  // A miniseg has 0xFFFF for its linedef, and a seg without a partner has 0xFFFF in the last
  // field.
  const int kV2[3][5] = {
      {0x8005, 5, 0, 1, 1}, {5, 0x8005, 0xFFFF, 0, 0}, {0, 1, 0, 0, 0xFFFF}};
  for (int i = 0; i < 3; i++) {
    for (int f = 0; f < 5; f++) {
      EXPECT_EQ(vt::GetU16(v2, 10 * i + 2 * f), kV2[i][f]) << i << "/" << f;
    }
  }

  const struct {
    int do_v5;
    const char* header;
    uint32_t gl5;
  } kForms[] = {{0, "gNd3", 0x40000005u}, {1, "", 0x80000005u}};
  // Versions 3 and 5 share the layout of 16 bytes but not the GL flag: bit 30 in version 3, bit 31
  // in version 5. Version 3 starts with a header, version 5 has none. The linedef stays 16 bits
  // wide, so "no line" is 0xFFFF while "no partner" grows to 32 bits.
  for (const auto& form : kForms) {
    PutV3Segs(lev, form.do_v5);
    const vt::Bytes out = GL("GL_SEGS");
    const size_t head = std::strlen(form.header);
    ASSERT_EQ(out.size(), head + 48) << form.do_v5;
    EXPECT_EQ(std::string(out.begin(), out.begin() + head), form.header);
    const uint32_t kV3[3][5] = {{form.gl5, 5, 0, 1, 1},
                                {5, form.gl5, 0xFFFF, 0, 0},
                                {0, 1, 0, 0, 0xFFFFFFFFu}};
    for (int i = 0; i < 3; i++) {
      const size_t at = head + 16 * i;
      EXPECT_EQ(vt::GetU32(out, at), kV3[i][0]) << form.do_v5 << i;
      EXPECT_EQ(vt::GetU32(out, at + 4), kV3[i][1]) << form.do_v5 << i;
      EXPECT_EQ(static_cast<uint32_t>(vt::GetU16(out, at + 8)), kV3[i][2]);
      EXPECT_EQ(static_cast<uint32_t>(vt::GetU16(out, at + 10)), kV3[i][3]);
      EXPECT_EQ(vt::GetU32(out, at + 12), kV3[i][4]) << form.do_v5 << i;
    }
  }

  // Both writers are now told of one seg too many. PutV3Segs reports under the name PutGLSegs, so
  // the same text is expected of the two.
  lev.num_complete_seg = 4;
  EXPECT_EQ(ErrorOf([&] { PutGLSegs(lev); }),
            Internal("PutGLSegs miscounted (3 != 4)"));
  EXPECT_EQ(ErrorOf([&] { PutV3Segs(lev, 1); }),
            Internal("PutGLSegs miscounted (3 != 4)"));
}

TEST_F(LevelSaveTest, GLVerticesInFixedPoint) {
  LevelContext& lev = vt::CurrentLevel();
  AddVertex(3, 3, 0);
  lev.num_normal_vert = 1;
  // With no GL vertex the lump is just its four header bytes; the normal vertex must not be
  // written.
  PutV2Vertices(lev, 0);
  EXPECT_EQ(GL("GL_VERT"), (vt::Bytes{'g', 'N', 'd', '2'}));

  // Coordinates are 16.16 fixed point, so -1.5 becomes -98304, or 0xFFFE8000. The tiny values are
  // about 0.66 of the smallest step and must give 0 with either sign: the fraction is cut off
  // toward zero, neither rounded to the nearest nor floored.
  AddVertex(-1.5, 0.00001, GL_VERTEX_BIT | 0);
  AddVertex(1.5, -0.00001, GL_VERTEX_BIT | 1);
  lev.num_gl_vert = 2;
  for (int do_v5 : {0, 1}) {
    PutV2Vertices(lev, do_v5);
    const vt::Bytes out = GL("GL_VERT");
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(Head4(out), do_v5 ? "gNd5" : "gNd2");
    EXPECT_EQ(vt::GetU32(out, 4), 0xFFFE8000u);
    EXPECT_EQ(vt::GetU32(out, 8), 0u);
    EXPECT_EQ(vt::GetU32(out, 12), 0x00018000u);
    EXPECT_EQ(vt::GetU32(out, 16), 0u);
  }
  lev.num_gl_vert = 3;
  EXPECT_EQ(ErrorOf([&] { PutV2Vertices(lev, 0); }),
            Internal("PutV2Vertices miscounted (2 != 3)"));
}

TEST_F(LevelSaveTest, SubsectorForms) {
  LevelContext& lev = vt::CurrentLevel();
  // The split room has two subsectors of three segs, starting at segs 0 and 3. Each form writes
  // count, then first seg: 16-bit numbers in the plain form, 32-bit ones behind a header in
  // version 3, and 32-bit ones with no header in version 5.
  BuildSquare(true);
  PutSubsecs(lev, "SSECTORS", 0);
  EXPECT_EQ(Normal("SSECTORS"), (vt::Bytes{3, 0, 0, 0, 3, 0, 3, 0}));
  PutSubsecs(lev, "GL_SSECT", 1);
  EXPECT_EQ(GL("GL_SSECT"), (vt::Bytes{3, 0, 0, 0, 3, 0, 3, 0}));
  PutV3Subsecs(lev, 0);
  EXPECT_EQ(GL("GL_SSECT"), (vt::Bytes{'g', 'N', 'd', '3', 3, 0, 0, 0, 0, 0,
                                       0,   0,   3,   0,   0, 0, 3, 0, 0, 0}));
  PutV3Subsecs(lev, 1);
  EXPECT_EQ(GL("GL_SSECT"),
            (vt::Bytes{3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}));
}

// The tree: root R (right A, left B); A (subsectors 0 and 1);
// B (right subsector 7, left node C); C (subsectors 2 and 3).  R's
// partition is too long and its deltas are written halved.
struct HandTree {
  Node *root, *a, *b, *c;
};

HandTree MakeHandTree() {
  LevelContext& lev = vt::CurrentLevel();
  // Eight subsectors exist but 4 to 6 are not in the tree. The use of number 7 shows that a child
  // field takes the subsector's index and not a count of subsectors met on the walk.
  Subsec* sub[8];
  for (int i = 0; i < 8; i++) {
    sub[i] = NewSubsec(lev);
    sub[i]->index = i;
  }
  // A braced list is evaluated from left to right, so the root is lev.nodes[0], which NodeErrors
  // uses. Writing order is different: a, c, b, root.
  HandTree t{NewNode(lev), NewNode(lev), NewNode(lev), NewNode(lev)};
  // Derives each field from one base so that no two fields of a node agree. Base 200 gives x 200,
  // y -200, dx 201, dy 202, a right box from 210 to 213 and a left box from -210 to -213. A
  // swapped field then shows in the comparison.
  auto fill = [](Node* n, int base) {
    n->x = base;
    n->y = -base;
    n->dx = base + 1;
    n->dy = base + 2;
    n->r.bounds = {base + 10, base + 11, base + 12,
                   base + 13};  // minx miny maxx maxy
    n->l.bounds = {-base - 10, -base - 11, -base - 12, -base - 13};
  };
  fill(t.root, 100);
  fill(t.a, 200);
  fill(t.b, 300);
  fill(t.c, 400);
  // Odd on purpose: halved, -30001 and 30001 must give -15000 and 15000, which shows that the half
  // is cut toward zero for both signs.
  t.root->dx = -30001;
  t.root->dy = 30001;
  t.root->too_long = 1;
  t.root->r.node = t.a;
  t.root->l.node = t.b;
  t.a->r.subsec = sub[0];
  t.a->l.subsec = sub[1];
  t.b->r.subsec = sub[7];
  t.b->l.node = t.c;
  t.c->r.subsec = sub[2];
  t.c->l.subsec = sub[3];
  return t;
}

TEST_F(LevelSaveTest, NodeOrderFieldsAndChildren) {
  LevelContext& lev = vt::CurrentLevel();
  HandTree t = MakeHandTree();
  struct Expect {
    Node* node;
    int base;
    uint32_t right16, left16, right32, left32;
  };
  // Nodes are written children first: the right subtree, the left subtree, then the node. That
  // gives a 0, c 1, b 2 and the root 3, so the root names 0 and 2 as its children. A subsector
  // child has the top bit of its field set, at 16 or 32 bits.
  const Expect kOrder[] = {
      {t.a, 200, 0x8000, 0x8001, 0x80000000u, 0x80000001u},
      {t.c, 400, 0x8002, 0x8003, 0x80000002u, 0x80000003u},
      {t.b, 300, 0x8007, 1, 0x80000007u, 1},
      {t.root, 100, 0, 2, 0, 2},
  };
  // The same tree is written twice, so the numbering has to begin at 0 anew in each call; the
  // index check would catch numbers that carried on.
  for (int do_v5 : {0, 1}) {
    PutNodes(lev, "GL_NODES", 1, do_v5, t.root);
    const vt::Bytes out = GL("GL_NODES");
    // The first 24 bytes, being the partition and two boxes, are alike in both forms. Two children
    // of 2 or 4 bytes make up the difference between 28 and 32.
    const size_t size = do_v5 ? 32 : 28;
    ASSERT_EQ(out.size(), 4 * size) << do_v5;
    for (int i = 0; i < 4; i++) {
      const Expect& e = kOrder[i];
      const size_t at = size * i;
      EXPECT_EQ(e.node->index, i);
      EXPECT_EQ(vt::GetS16(out, at), e.base) << i;
      EXPECT_EQ(vt::GetS16(out, at + 2), -e.base) << i;
      const int dx = e.node->too_long ? -15000 : e.base + 1;
      const int dy = e.node->too_long ? 15000 : e.base + 2;
      EXPECT_EQ(vt::GetS16(out, at + 4), dx) << i;
      EXPECT_EQ(vt::GetS16(out, at + 6), dy) << i;
      // maxy, miny, minx, maxx of the right box, then the left box.
      const int kBoxes[8] = {e.base + 13,  e.base + 11,  e.base + 10,
                             e.base + 12,  -e.base - 13, -e.base - 11,
                             -e.base - 10, -e.base - 12};
      for (int f = 0; f < 8; f++) {
        EXPECT_EQ(vt::GetS16(out, at + 8 + 2 * f), kBoxes[f]) << i << "/" << f;
      }
      if (do_v5) {
        EXPECT_EQ(vt::GetU32(out, at + 24), e.right32) << i;
        EXPECT_EQ(vt::GetU32(out, at + 28), e.left32) << i;
      } else {
        EXPECT_EQ(static_cast<uint32_t>(vt::GetU16(out, at + 24)), e.right16);
        EXPECT_EQ(static_cast<uint32_t>(vt::GetU16(out, at + 26)), e.left16);
      }
    }
  }
  // The normal lump has the same entries.
  PutNodes(lev, "NODES", 0, 0, t.root);
  PutNodes(lev, "GL_NODES", 1, 0, t.root);
  EXPECT_EQ(Normal("NODES"), GL("GL_NODES"));
}

TEST_F(LevelSaveTest, NodeErrors) {
  LevelContext& lev = vt::CurrentLevel();
  HandTree t = MakeHandTree();
  // Node a now has neither a node nor a subsector on its right. The message names it node 0, its
  // number in writing order, although it was created second. In the next check c is node 1 for the
  // same reason.
  t.a->r.subsec = nullptr;
  EXPECT_EQ(ErrorOf([&] { PutNodes(lev, "NODES", 0, 0, lev.nodes[0]); }),
            Internal("Bad right child in node 0"));
  // Each fault is mended before the next is made, so that the error expected below is the one that
  // is met.
  t.a->r.subsec = lev.subsecs[0];
  t.c->l.subsec = nullptr;
  EXPECT_EQ(ErrorOf([&] { PutNodes(lev, "GL_NODES", 1, 1, lev.nodes[0]); }),
            Internal("Bad left child in V5 node 1"));
  t.c->l.subsec = lev.subsecs[3];
  NewNode(lev);  // never reached from the root
  EXPECT_EQ(ErrorOf([&] { PutNodes(lev, "NODES", 0, 0, lev.nodes[0]); }),
            Internal("PutNodes miscounted (4 != 5)"));
}

TEST_F(LevelSaveTest, EmptyTreeGivesEmptyNodeLumps) {
  LevelContext& lev = vt::CurrentLevel();
  PutNodes(lev, "NODES", 0, 0, nullptr);
  PutNodes(lev, "GL_NODES", 1, 1, nullptr);
  // The bytes of an absent lump and an empty one look the same, so the pointers are checked first
  // and the lengths read after.
  ASSERT_NE(FindLevelLump(lev, "NODES"), nullptr);
  ASSERT_NE(GLLump("GL_NODES"), nullptr);
  EXPECT_EQ(FindLevelLump(lev, "NODES")->length, 0);
  EXPECT_EQ(GLLump("GL_NODES")->length, 0);
}

TEST_F(LevelSaveTest, VeryDeepTreesAreWritten) {
  LevelContext& lev = vt::CurrentLevel();
  // Chains far deeper than a call stack could recurse, down either side.
  constexpr int kDepth = 200000;
  Subsec* sub = NewSubsec(lev);
  for (int side = 0; side < 2; side++) {
    // The count of nodes must match those reached from the root, so the chain of the first side
    // has to go before the second is built.
    FreeNodes(lev);
    Node* prev = nullptr;
    for (int i = 0; i < kDepth; i++) {
      Node* n = NewNode(lev);
      // Marks each node with its depth from the bottom. The field is 16 bits wide in the lump, so
      // the root's 199999 is found there as 3391, which is why the check below masks it.
      n->x = i;
      NodeChild& deep = side ? n->l : n->r;
      NodeChild& leaf = side ? n->r : n->l;
      leaf.subsec = sub;
      if (prev)
        deep.node = prev;
      else
        deep.subsec = sub;
      prev = n;
    }
    PutNodes(lev, "NODES", 0, 1, prev);
    const vt::Bytes out = Normal("NODES");
    ASSERT_EQ(out.size(), 32u * kDepth);
    // The deepest node comes first, the root last.
    EXPECT_EQ(vt::GetU16(out, 0), 0);
    EXPECT_EQ(vt::GetU16(out, 32 * (kDepth - 1)), (kDepth - 1) & 0xFFFF);
    EXPECT_EQ(prev->index, kDepth - 1);
    // The root's deep child is the node written just before it, number 199998, too large for 16
    // bits, hence the version 5 form. The field is at byte 24 for the right side and 28 for the
    // left.
    EXPECT_EQ(vt::GetU32(out, 32 * (kDepth - 1) + (side ? 28 : 24)),
              static_cast<uint32_t>(kDepth - 2));
  }
}

// Limit marks of each writer at the edges of its limits.
TEST_F(LevelSaveTest, LimitMarks) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    const char* what;
    int count;
    int soft, hard;
  };
  Vertex* v0 = AddVertex(0, 0, 0);
  Vertex* v1 = AddVertex(0, 8, 1);
  Linedef* line = AddLine(v0, v1);
  Sector* sector = NewSector(lev);
  Sidedef* side = NewSidedef(lev);
  side->sector = sector;
  line->right_side = side;
  // Grows an array to `count` records by repeating its first record.
  auto grow = [&](const char* what, int count) {
    // Adds up to the wanted count and never removes, which is why cases on one array must come in
    // growing order. "segs" and "glsegs" share an array, as do the subsector names and the two
    // names for GL vertices.
    const std::string w = what;
    if (w == "segs" || w == "glsegs") {
      while (lev.num_segs < count) AddSeg(v0, v1, line, 0, lev.num_segs);
      // The writers go by this total when they judge their limits, so it must follow the array.
      lev.num_complete_seg = count;
    } else if (w == "sectors") {
      while (lev.num_sectors < count) NewSector(lev);
    } else if (w == "sidedefs") {
      while (lev.num_sidedefs < count) NewSidedef(lev)->sector = sector;
    } else if (w == "linedefs") {
      while (lev.num_linedefs < count) AddLine(v0, v1);
    } else if (w == "vertexes") {
      while (lev.num_normal_vert < count)
        AddVertex(1, 1, lev.num_normal_vert++);
    } else if (w == "glvert" || w == "v2vert") {
      while (lev.num_gl_vert < count)
        AddVertex(1, 1, GL_VERTEX_BIT | lev.num_gl_vert++);
    } else {
      // All added subsectors point at the same first seg. That is enough for the writers, which
      // need a seg to read the first number from but don't walk the list here.
      Seg* seg = lev.segs[0];
      while (lev.num_subsecs < count) AddSubsec({})->seg_list = seg;
    }
  };
  auto run = [&lev](const char* what) {
    const std::string w = what;
    if (w == "segs") PutSegs(lev);
    if (w == "glsegs") PutGLSegs(lev);
    if (w == "sectors") PutSectors(lev);
    if (w == "sidedefs") PutSidedefs(lev);
    if (w == "linedefs") {
      // Both linedef forms run for one case, so the marks expected hold for the two together.
      PutLinedefs(lev);
      PutLinedefsHexen(lev);
    }
    if (w == "vertexes") PutVertices(lev, "VERTEXES", 0);
    if (w == "glvert") PutVertices(lev, "GL_VERT", 1);
    if (w == "v2vert") PutV2Vertices(lev, 1);
    if (w == "ssectors") PutSubsecs(lev, "SSECTORS", 0);
    if (w == "glssect") PutSubsecs(lev, "GL_SSECT", 1);
    if (w == "v3ssect") PutV3Subsecs(lev, 0);
    if (w == "v5ssect") PutV3Subsecs(lev, 1);
  };
  // The two vertices made above already have numbers 0 and 1; counting them here lets grow go on
  // from 2.
  lev.num_normal_vert = 2;
  AddSeg(v0, v1, line, 0, 0);
  lev.num_complete_seg = 1;
  // Cases on the same array come in growing counts.
  const Case kCases[] = {
      {"segs", 32767, 0, 0},
      {"glsegs", 32767, 0, 0},
      {"segs", 32768, LIMIT_SEGS, 0},
      {"glsegs", 32768, LIMIT_GL_SEGS, 0},
      {"segs", 65534, LIMIT_SEGS, 0},
      {"glsegs", 65534, LIMIT_GL_SEGS, 0},
      {"segs", 65535, 0, LIMIT_SEGS},
      {"sectors", 32767, 0, 0},
      {"sectors", 32768, LIMIT_SECTORS, 0},
      {"sectors", 65535, 0, LIMIT_SECTORS},
      {"sidedefs", 65534, LIMIT_SIDEDEFS, 0},
      {"sidedefs", 65535, 0, LIMIT_SIDEDEFS},
      {"linedefs", 32768, LIMIT_LINEDEFS, 0},
      {"linedefs", 65535, 0, LIMIT_LINEDEFS},
      {"vertexes", 32767, 0, 0},
      {"vertexes", 32768, LIMIT_VERTEXES, 0},
      {"vertexes", 65535, 0, LIMIT_VERTEXES},
      {"glvert", 32767, 0, 0},
      {"v2vert", 32768, LIMIT_GL_VERT, 0},
      {"glvert", 65535, LIMIT_GL_VERT, 0},
      {"ssectors", 32767, 0, 0},
      {"v3ssect", 32767, 0, 0},
      {"ssectors", 32768, 0, LIMIT_SSECTORS},
      {"glssect", 32768, 0, LIMIT_GL_SSECT},
      {"v3ssect", 32768, 0, LIMIT_GL_SSECT},
      {"v5ssect", 32768, 0, 0},
  };
  // Above 32767 most of these lumps get a soft mark, and above 65534 a hard one in its place. GL
  // vertices stay soft even at 65535. Subsectors are hard from 32768 on, in the plain and version
  // 3 forms, and have no such mark in version 5.
  for (const Case& c : kCases) {
    grow(c.what, c.count);
    ClearMarks();
    run(c.what);
    EXPECT_EQ(Rec()->soft_failures, c.soft) << c.what << " " << c.count;
    EXPECT_EQ(Rec()->hard_failures, c.hard) << c.what << " " << c.count;
  }
  // For GL segs the count of 65535 is no mark but an internal error, so this case stands apart
  // from the table.
  grow("glsegs", 65535);
  EXPECT_EQ(ErrorOf([&] { PutGLSegs(lev); }),
            Internal("PutGLSegs with 65535 (> 65534) segs"));
}

TEST_F(LevelSaveTest, NodeCountLimit) {
  LevelContext& lev = vt::CurrentLevel();
  Subsec* sub = NewSubsec(lev);
  // One count on the limit and one past it. The chain is rebuilt for each, with every node holding
  // the same subsector on its left.
  for (int count : {32767, 32768}) {
    FreeNodes(lev);
    Node* prev = nullptr;
    for (int i = 0; i < count; i++) {
      Node* n = NewNode(lev);
      n->l.subsec = sub;
      if (prev)
        n->r.node = prev;
      else
        n->r.subsec = sub;
      prev = n;
    }
    // A tree of 32768 nodes gets the hard mark in the 16-bit form alone; version 5 has 32-bit
    // children and must leave the marks at 0.
    for (int do_v5 : {0, 1}) {
      ClearMarks();
      PutNodes(lev, "NODES", 0, do_v5, prev);
      EXPECT_EQ(Rec()->hard_failures, count > 32767 && !do_v5 ? LIMIT_NODES : 0)
          << count << " " << do_v5;
    }
  }
}

// ---- Compressed extended nodes ----

vt::Bytes Inflate(const vt::Bytes& in) {
  // Unpacks one whole zlib stream. It must end exactly where the input ends: the checks after the
  // loop catch both a stream cut short and bytes left over behind it.
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  vt::Bytes out;
  int result = Z_OK;
  // Runs until inflate returns something other than Z_OK. Truncated input yields Z_BUF_ERROR once
  // no progress can be made, so the loop ends there and doesn't spin.
  while (result == Z_OK) {
    uint8_t buf[4096];
    zs.next_out = buf;
    zs.avail_out = sizeof(buf);
    result = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof(buf) - zs.avail_out));
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the stream";
  inflateEnd(&zs);
  return out;
}

TEST_F(LevelSaveTest, CompressedNodesReadBackExactly) {
  LevelContext& lev = vt::CurrentLevel();
  BuildSquare(true);
  AddVertex(-1.5, 0.00001, GL_VERTEX_BIT | 0);
  lev.num_gl_vert = 1;
  // Drop the minisegs and renumber, as the finishing does before saving.
  int n = 0;
  for (int s = 0; s < lev.num_subsecs; s++) {
    // Points at the link that leads to the current seg, so a seg can be taken out at the head or
    // in the middle alike. Numbers are given to the segs that stay, 0 to 3 here, and each
    // subsector is left with a count of 2.
    Seg** link = &lev.subsecs[s]->seg_list;
    int count = 0;
    while (*link) {
      if (!(*link)->linedef) {
        (*link)->index = SEG_DROPPED;
        *link = (*link)->next;
      } else {
        (*link)->index = n++;
        count++;
        link = &(*link)->next;
      }
    }
    lev.subsecs[s]->seg_count = count;
  }
  lev.num_complete_seg = n;
  // SaveZDFormat does not sort by itself: it reports an error if a seg's place in the array and
  // its number disagree. SegCompare puts the dropped minisegs behind the four that stay.
  std::qsort(lev.segs, lev.num_segs, sizeof(Seg*), SegCompare);
  Node* root = NewNode(lev);
  root->x = 64;
  root->y = 64;
  root->dx = -64;
  root->dy = -64;
  root->r.subsec = lev.subsecs[0];
  root->l.subsec = lev.subsecs[1];
  root->r.bounds = {0, 0, 64, 64};
  root->l.bounds = {1, 2, 3, 4};
  // Old contents of SEGS and SSECTORS must go.
  AppendLevelLump(CreateLevelLump(lev, "SEGS"), "junk", 4);
  AppendLevelLump(CreateLevelLump(lev, "SSECTORS"), "junk", 4);

  SaveZDFormat(lev, root);

  EXPECT_EQ(FindLevelLump(lev, "SEGS")->length, 0);
  EXPECT_EQ(FindLevelLump(lev, "SSECTORS")->length, 0);
  const vt::Bytes nodes_lump = Normal("NODES");
  ASSERT_GT(nodes_lump.size(), 4u);
  EXPECT_EQ(Head4(nodes_lump), "ZNOD");
  const vt::Bytes z =
      Inflate(vt::Bytes(nodes_lump.begin() + 4, nodes_lump.end()));
  // In order: two vertex counts, one added vertex of 8 bytes, the subsector count and two seg
  // counts, the seg count and four segs of 11 bytes, the node count and one node of 32 bytes. That
  // makes 112.
  ASSERT_EQ(z.size(), 8u + 8 * 1 + 4 + 4 * 2 + 4 + 11 * 4 + 4 + 32 * 1);

  size_t at = 0;
  // Each reader moves the shared position on before it returns, so the checks below have to stay
  // in the order of the data. The last one confirms that nothing is left over.
  auto u32 = [&] {
    at += 4;
    return vt::GetU32(z, at - 4);
  };
  auto u16 = [&] {
    at += 2;
    return vt::GetU16(z, at - 2);
  };
  auto s16 = [&] {
    at += 2;
    return vt::GetS16(z, at - 2);
  };
  EXPECT_EQ(u32(), 4u);  // normal vertices
  EXPECT_EQ(u32(), 1u);  // added vertices
  EXPECT_EQ(u32(), 0xFFFE8000u);
  EXPECT_EQ(u32(), 0u);
  EXPECT_EQ(u32(), 2u);  // subsectors
  EXPECT_EQ(u32(), 2u);
  EXPECT_EQ(u32(), 2u);
  EXPECT_EQ(u32(), 4u);  // segs
  // A seg here is two 32-bit vertex numbers, a 16-bit linedef and one byte for the side, without
  // angle or offset.
  const int kSegs[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(u32(), static_cast<uint32_t>(kSegs[i][0])) << i;
    EXPECT_EQ(u32(), static_cast<uint32_t>(kSegs[i][1])) << i;
    EXPECT_EQ(u16(), i);    // linedef
    EXPECT_EQ(z[at++], 0);  // side
  }
  EXPECT_EQ(u32(), 1u);  // nodes
  EXPECT_EQ(s16(), 64);
  EXPECT_EQ(s16(), 64);
  EXPECT_EQ(s16(), -64);
  EXPECT_EQ(s16(), -64);
  // Boxes are written as maxy, miny, minx, maxx. The left box, set as 1, 2, 3, 4 for minx, miny,
  // maxx, maxy, therefore comes out as 4, 2, 1, 3.
  const int kBoxes[8] = {64, 0, 0, 64, 4, 2, 1, 3};
  for (int b : kBoxes) EXPECT_EQ(s16(), b);
  EXPECT_EQ(u32(), 0x80000000u);
  EXPECT_EQ(u32(), 0x80000001u);
  EXPECT_EQ(at, z.size());
}

// Compressed on a worker, the lump is the same once it has been waited for.
TEST_F(LevelSaveTest, CompressedNodesBesideTheCallerMatch) {
  LevelContext& lev = vt::CurrentLevel();
  BuildSquare();
  SaveZDFormat(lev, nullptr);
  // The reference, made without a pool or a side task, so the lump is complete when the call
  // returns.
  const vt::Bytes alone = Normal("NODES");
  ThreadPool pool(2);
  lev.pool = &pool;
  SideTask compress;
  SaveZDFormat(lev, nullptr, &compress);
  // With a task passed in, the lump may still be in the making when SaveZDFormat returns. It must
  // be waited for before the lump is read and before the pool is taken from the level.
  compress.Wait();
  lev.pool = nullptr;
  EXPECT_EQ(Normal("NODES"), alone);
  EXPECT_EQ(Head4(alone), "ZNOD");
}

TEST_F(LevelSaveTest, CompressedNodesOfEmptyTree) {
  LevelContext& lev = vt::CurrentLevel();
  BuildSquare();
  SaveZDFormat(lev, nullptr);
  const vt::Bytes nodes_lump = Normal("NODES");
  const vt::Bytes z =
      Inflate(vt::Bytes(nodes_lump.begin() + 4, nodes_lump.end()));
  // The sum without added vertices and nodes is 68 bytes. Even with no node the count of nodes is
  // there, as the four zero bytes at the end.
  ASSERT_EQ(z.size(), 8u + 4 + 4 + 4 + 11 * 4 + 4);
  EXPECT_EQ(vt::GetU32(z, 0), 4u);
  EXPECT_EQ(vt::GetU32(z, 4), 0u);  // no added vertices: 8 bytes
  EXPECT_EQ(vt::Bytes(z.end() - 4, z.end()), vt::Bytes(4, 0));
}

TEST_F(LevelSaveTest, CompressedNodesConsistencyChecks) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    const char* what;
    void (*spoil)(LevelContext& lev);
    const char* error;
  };
  const Case kCases[] = {
      {"array order",
       [](LevelContext& lev) { std::swap(lev.segs[0], lev.segs[1]); },
       "PutZSegs: seg index mismatch (0 != 1)\n"},
      {"seg number", [](LevelContext& lev) { lev.segs[1]->index = 9; },
       "PutZSubsecs: seg index mismatch in sub 0 (1 != 9)\n"},
      {"seg count", [](LevelContext& lev) { lev.subsecs[0]->seg_count = 3; },
       "PutZSubsecs: miscounted segs in sub 0 (4 != 3)\n"},
      {"total", [](LevelContext& lev) { lev.num_complete_seg = 5; },
       "PutZSubsecs miscounted segs (4 != 5)"},
      {"vertices", [](LevelContext& lev) { lev.num_gl_vert = 1; },
       "PutZVertices miscounted (0 != 1)"},
      {"nodes", [](LevelContext& lev) { NewNode(lev); },
       "PutZNodes miscounted (0 != 1)"},
  };
  // Every case spoils a fresh square in one respect. Subsectors are checked before the array of
  // segs, so swapped array places pass the first check, as the lists are still right, and fail in
  // PutZSegs, while a wrong number is caught earlier, in PutZSubsecs.
  for (const Case& c : kCases) {
    Open();
    BuildSquare();
    c.spoil(lev);
    EXPECT_EQ(ErrorOf([&] { SaveZDFormat(lev, nullptr); }), Internal(c.error))
        << c.what;
  }
  // A root with a side missing.
  Open();
  BuildSquare();
  Node* root = NewNode(lev);
  // Only the right side is filled in. As the sole node it has number 0 in the message.
  root->r.subsec = lev.subsecs[0];
  static Node* held;
  held = root;
  EXPECT_EQ(ErrorOf([&] { SaveZDFormat(lev, held); }),
            Internal("Bad left child in V5 node 0"));
}

// What SaveZDFormat compresses once the GL lumps have sorted the segs and
// the tree has been rounded off (unless `rounded`: done already) and
// normalised.
vt::Bytes RecordsAfterPasses(LevelContext& lev, Node* root, bool rounded) {
  // The order matters: sorting comes first, then rounding, which may add vertices and drop segs,
  // then normalising, which leaves the numbering that SaveZDFormat checks. All of it changes the
  // level, so records gathered ahead must be taken before this is called. The four header bytes
  // are cut off before inflating.
  SortSegs(lev);
  if (!rounded) RoundOffBspTree(lev);
  NormaliseBspTree(lev);
  SaveZDFormat(lev, root);
  const vt::Bytes lump = LumpBytes(FindLevelLump(lev, "NODES"));
  return Inflate(vt::Bytes(lump.begin() + 4, lump.end()));
}

TEST_F(LevelSaveTest, RecordsGatheredAheadMatchThoseAfterRounding) {
  LevelContext& lev = vt::CurrentLevel();
  Node* root = BuildLengthened();
  std::shared_ptr<std::vector<uint8_t>> ahead =
      GatherZDRecordsAhead(lev, root, false);
  ASSERT_TRUE(ahead);
  // Read after the gathering and before the passes. The passes add the one new vertex, so the
  // records gathered ahead must already have foreseen it, though the level still counted one
  // fewer.
  const int normal_before = lev.num_normal_vert;
  const vt::Bytes after = RecordsAfterPasses(lev, root, false);
  EXPECT_EQ(lev.num_normal_vert, normal_before + 1) << "no seg lengthened";
  EXPECT_EQ(vt::GetU32(after, 0), static_cast<uint32_t>(normal_before + 1));
  // Of the twelve segs four are left: the lengthened one, two in the second subsector after its
  // collapsed real seg goes, and one in the third. The minisegs are all gone.
  EXPECT_EQ(lev.num_complete_seg, 4) << "segs kept";
  EXPECT_EQ(*ahead, after);
}

// Walked in chunks on workers, the lengthened segs' new vertices still take
// their numbers in subsector order; seg numbers that break off at a chunk's
// start are found though each chunk's own run on.
TEST_F(LevelSaveTest, RecordsGatheredAheadInChunks) {
  LevelContext& lev = vt::CurrentLevel();
  ThreadPool pool(3);
  constexpr int kSubsecs = 3000;
  for (bool spoil : {false, true}) {
    Open();
    lev.num_normal_vert = 0;
    int n = 0;
    Node* root = nullptr;
    for (int k = 0; k < kSubsecs; k++) {
      // Puts the subsectors 20 units apart, from -30000 to 29980, so all coordinates fit in 16
      // bits and no two 8-unit lines touch.
      const double x = 20.0 * k - 30000;
      Vertex* v = AddVertex(x, 0, lev.num_normal_vert++);
      Vertex* w = AddVertex(x + 8, 0, lev.num_normal_vert++);
      Linedef* line = AddLine(v, w);
      Subsec* sub = nullptr;
      // In each third subsector the real seg ends at a point that rounds back to its start, so it
      // has to be lengthened and takes a new vertex. That happens 1000 times, spread over the
      // whole range.
      if (k % 3 == 0) {
        Vertex* a = SplitVertex(x + 0.3, 0.2);
        Vertex* b = SplitVertex(x + 0.1, 0.45);
        sub = AddSubsec({AddSeg(v, a, line, 0, n),
                         AddSeg(a, b, nullptr, 0, n + 1),
                         AddSeg(b, v, nullptr, 0, n + 2)});
      } else {
        // Far enough from both ends of the line that nothing here collapses, so these subsectors
        // take no new vertex.
        Vertex* c = SplitVertex(x + 4, 3.5);
        sub = AddSubsec({AddSeg(v, w, line, 0, n),
                         AddSeg(w, c, nullptr, 0, n + 1),
                         AddSeg(c, v, nullptr, 0, n + 2)});
      }
      n += 3;
      // Each new node has its own subsector on the right and the tree so far on the left, a chain
      // 3000 deep. The first node has subsector 0 on both sides.
      Node* node = NewNode(lev);
      node->x = k;
      node->r.subsec = sub;
      if (root) {
        node->l.node = root;
      } else {
        node->l.subsec = sub;
      }
      root = node;
    }
    lev.num_complete_seg = n;
    if (spoil) {
      // Shifts the numbers of 1024 subsectors by one. Within the range they still follow each
      // other; the breaks are at its borders, where subsector 1024 starts at 3073 after a seg
      // numbered 3071. A check inside each chunk alone would miss this.
      for (int i = 1024; i < 2048; i++) {
        for (Seg* seg = lev.subsecs[i]->seg_list; seg; seg = seg->next) {
          seg->index++;
        }
      }
    }
    lev.pool = &pool;
    std::shared_ptr<std::vector<uint8_t>> ahead =
        GatherZDRecordsAhead(lev, root, false);
    // The workers serve the gathering alone; the passes it is compared with run without them.
    lev.pool = nullptr;
    if (spoil) {
      EXPECT_FALSE(ahead);
      continue;
    }
    ASSERT_TRUE(ahead);
    const int normal_before = lev.num_normal_vert;
    EXPECT_EQ(*ahead, RecordsAfterPasses(lev, root, false));
    EXPECT_EQ(lev.num_normal_vert, normal_before + kSubsecs / 3);
  }
}

// With workers the records reach the compression in pieces while they are
// gathered, and begin again when a seg is lengthened: the lump is the one
// made without workers.
TEST_F(LevelSaveTest, CompressedAheadOnWorkersMatchesInTurn) {
  LevelContext& lev = vt::CurrentLevel();
  for (bool lengthened : {false, true}) {
    vt::Bytes nodes[2];
    // Slot 0 of nodes gets the lump made without workers and slot 1 the one made with two. The
    // records are rebuilt for each, since a save changes them.
    for (int workers : {0, 2}) {
      Open();
      // Makes the save choose the compressed form for NODES; without it this small level would get
      // the classic lumps.
      lev.force_v5 = 1;
      Node* root = nullptr;
      if (lengthened) {
        root = BuildLengthened();
      } else {
        BuildSquare(true);
        root = NewNode(lev);
        root->r.subsec = lev.subsecs[0];
        root->l.subsec = lev.subsecs[1];
      }
      // SaveLevel writes BLOCKMAP when it writes the normal lumps, so the blockmap is set up
      // before it. Levels saved for GL alone go without this step.
      InitBlockmap(lev);
      // The pool object exists in both runs but is attached just when there are workers; a null
      // pool is how the level is told to work in turn.
      ThreadPool pool(workers);
      lev.pool = workers ? &pool : nullptr;
      {
        SideTask compress;
        SaveLevel(lev, root, &compress);
        compress.Wait();
      }
      lev.pool = nullptr;
      nodes[workers ? 1 : 0] = Normal("NODES");
    }
    EXPECT_EQ(Head4(nodes[0]), "ZNOD") << lengthened;
    EXPECT_EQ(nodes[1], nodes[0]) << lengthened;
  }
}

// A failure of the GL lumps while the records are compressed ahead is the
// one reported, with workers or without.
TEST_F(LevelSaveTest, FailureBesideTheAheadCompressionIsReported) {
  LevelContext& lev = vt::CurrentLevel();
  for (int workers : {0, 2}) {
    Open();
    lev.force_v5 = 1;
    BuildSquare(true);
    Node* root = NewNode(lev);
    root->r.subsec = lev.subsecs[0];
    root->l.subsec = lev.subsecs[1];
    // A seg outside every subsector, numbered as if it were in one.
    AddSeg(lev.vertices[0], lev.vertices[2], lev.linedefs[0], 0, 0);
    // The stray seg repeats number 0, so nothing is wrong with its number as such. The fault shows
    // in the count: seven segs would be written where num_complete_seg, set by BuildSquare, says
    // six.
    InitBlockmap(lev);
    ThreadPool pool(workers);
    lev.pool = workers ? &pool : nullptr;
    std::string error;
    {
      // The block ends the life of the task before the pool is detached from the level and
      // destroyed, also when the save has failed.
      SideTask compress;
      error = ErrorOf([&] { SaveLevel(lev, root, &compress); });
    }
    lev.pool = nullptr;
    EXPECT_EQ(error, Internal("PutGLSegs miscounted (7 != 6)")) << workers;
  }
}

// Pieces the compression has taken already go when the records begin
// again; a feed closed unusable leaves the lump as it was.
TEST(ZDRecordFeedTest, RestartDropsPiecesTakenAlready) {
  // A pattern that shifts every 300 bytes: it compresses, but is long and varied enough that lost,
  // repeated or misplaced pieces would change the stream.
  vt::Bytes records(100000);
  for (size_t i = 0; i < records.size(); i++) {
    records[i] = static_cast<uint8_t>(i * 7 + i / 300);
  }
  // The whole block compressed in one call. The feed has to yield the very same bytes though it
  // gets the data in pieces, so compressBound is used for room and the vector then cut to the real
  // size.
  vt::Bytes expected(compressBound(records.size()));
  uLongf size = expected.size();
  ASSERT_EQ(compress2(expected.data(), &size, records.data(), records.size(),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  expected.resize(size);
  for (bool usable : {true, false}) {
    Lump* lump = NewLump(UtilStrDup("NODES"));
    AppendLevelLump(lump, "ZNOD", 4);
    ZDRecordFeed feed;
    std::thread compress([&feed, lump] { CompressZDFeed(&feed, lump); });
    // A false start of 5000 bytes. The loop after it waits until the compression has taken the
    // piece, so Restart has to undo work already done and not merely empty a queue.
    feed.Add(vt::Bytes(5000, 9));
    while (feed.waiting() > 0) std::this_thread::yield();
    feed.Restart();
    feed.Add(vt::Bytes(records.begin(), records.begin() + 30000));
    feed.Add(vt::Bytes(records.begin() + 30000, records.end()));
    // Tells the compressing thread that no more will come, which lets the join below return. The
    // flag decides whether the result goes into the lump at all.
    feed.Close(usable);
    compress.join();
    const vt::Bytes lump_bytes = LumpBytes(lump);
    ASSERT_GE(lump_bytes.size(), 4u);
    EXPECT_EQ(Head4(lump_bytes), "ZNOD");
    if (usable) {
      EXPECT_EQ(vt::Bytes(lump_bytes.begin() + 4, lump_bytes.end()), expected);
    } else {
      // The header was there before the compression began, and it alone remains: an unusable feed
      // adds nothing.
      EXPECT_EQ(lump_bytes.size(), 4u);
    }
    FreeLump(lump);
  }
}

// Where the later passes would fail, or where a node reached twice would
// be numbered anew, nothing is gathered ahead: the save then goes the way
// it always went.
TEST_F(LevelSaveTest, NothingGatheredAheadFromAnUnexpectedTree) {
  LevelContext& lev = vt::CurrentLevel();
  // Each case damages a sound tree. The flag passes_fail tells whether the ordinary way fails on
  // it too; gathering ahead has to decline either way, so that the ordinary way decides what
  // happens.
  struct Case {
    const char* what;
    void (*spoil)(LevelContext& lev, Node* root);
    bool passes_fail;
  };
  const Case kCases[] = {
      {"numbers out of list order",
       [](LevelContext& lev, Node*) {
         std::swap(lev.subsecs[0]->seg_list->index,
                   lev.subsecs[0]->seg_list->next->index);
       },
       true},
      {"no real seg",
       [](LevelContext& lev, Node*) {
         for (Seg* seg = lev.subsecs[1]->seg_list; seg; seg = seg->next)
           seg->linedef = nullptr;
       },
       true},
      {"child missing",
       [](LevelContext&, Node* root) { root->l.subsec = nullptr; }, true},
      {"node reached twice",
       [](LevelContext& lev, Node* root) {
         // Both sides of the root lead to this node. A walk meets it twice and the root once,
         // three visits, and the spare node below brings the count of nodes to three as well. So
         // the count alone can't reveal it.
         Node* low = NewNode(lev);
         NewNode(lev);  // unreached: the count still matches the walk
         low->r.subsec = lev.subsecs[0];
         low->l.subsec = lev.subsecs[1];
         root->r.node = root->l.node = low;
         root->r.subsec = root->l.subsec = nullptr;
       },
       false},
  };
  for (const Case& c : kCases) {
    Open();
    BuildSquare(true);
    Node* root = NewNode(lev);
    root->r.subsec = lev.subsecs[0];
    root->l.subsec = lev.subsecs[1];
    c.spoil(lev, root);
    // Asked first, since the passes below change the level. A null result means that nothing was
    // gathered.
    EXPECT_FALSE(GatherZDRecordsAhead(lev, root, false)) << c.what;
    const std::string error =
        ErrorOf([&] { RecordsAfterPasses(lev, root, false); });
    EXPECT_EQ(!error.empty(), c.passes_fail) << c.what << ": " << error;
  }
}

// ---- The whole save ----

TEST_F(LevelSaveTest, ResultingFormsByVersionAndTrigger) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    int gl_version;
    Trigger trigger;
    const char* gl_vert;  // header of GL_VERT, "" for the version 1 form
    int v5;               // GL_SEGS, GL_SSECT and GL_NODES of version 5
    int v3;               // GL_SEGS and GL_SSECT of version 3
  };
  // Version 1 keeps GL_VERT without a header even when the other GL lumps go to version 5. Version
  // 3 holds out against many vertices or segs, its numbers being 32 bits wide, and gives way to
  // version 5 just for the nodes, whose children it stores in 16 bits.
  const Case kCases[] = {
      {1, NO_TRIGGER, "", 0, 0},     {1, VERTEX_TEST, "", 1, 0},
      {1, SEG_TEST, "", 1, 0},       {1, NODE_TEST, "", 1, 0},
      {2, NO_TRIGGER, "gNd2", 0, 0}, {2, VERTEX_TEST, "gNd5", 1, 0},
      {2, SEG_TEST, "gNd5", 1, 0},   {2, NODE_TEST, "gNd5", 1, 0},
      {3, NO_TRIGGER, "gNd2", 0, 1}, {3, VERTEX_TEST, "gNd2", 0, 1},
      {3, SEG_TEST, "gNd2", 0, 1},   {3, NODE_TEST, "gNd5", 1, 0},
      {5, NO_TRIGGER, "gNd5", 1, 0}, {5, VERTEX_TEST, "gNd5", 1, 0},
      {5, SEG_TEST, "gNd5", 1, 0},   {5, NODE_TEST, "gNd5", 1, 0},
  };
  // The marks recorded for each Trigger, in the order of that enum. They depend on the records and
  // not on the version asked for, so even a level forced to version 3 or 5 must show them.
  const int kSwitch[] = {0, LIMIT_VERTEXES | LIMIT_GL_SEGS,
                         LIMIT_GL_SSECT | LIMIT_GL_SEGS, LIMIT_GL_NODES};
  for (const Case& c : kCases) {
    const std::string label =
        std::to_string(c.gl_version) + "/" + std::to_string(c.trigger);
    Open();
    host_.info.gl_version = c.gl_version;
    lev.force_v3 = c.gl_version == 3;
    lev.force_v5 = c.gl_version == 5;
    // The returned root must be the one passed to SaveLevel: it is null for all but NODE_TEST, and
    // then no node may exist either.
    Node* root = BuildForSave(c.trigger);
    InitBlockmap(lev);
    SaveLevel(lev, root);

    EXPECT_EQ(Rec()->v5_switches, kSwitch[c.trigger]) << label;
    const vt::Bytes vert = GL("GL_VERT");
    if (*c.gl_vert) {
      EXPECT_EQ(Head4(vert), c.gl_vert) << label;
    } else {
      EXPECT_TRUE(vert.empty()) << label;  // no GL vertex, no header
    }
    const vt::Bytes gsegs = GL("GL_SEGS");
    const vt::Bytes gssect = GL("GL_SSECT");
    const vt::Bytes gnodes = GL("GL_NODES");
    // Four real segs; one subsector; the nodes of the trigger.
    const size_t node_count = static_cast<size_t>(lev.num_nodes);
    // The number of nodes is 0 except for NODE_TEST, where it is 32768. Dropped segs must not show
    // in any size, so four segs are expected even when the level holds 65535.
    if (c.v5) {
      EXPECT_EQ(gsegs.size(), 4u * 16) << label;
      EXPECT_EQ(gssect.size(), 8u) << label;
      EXPECT_EQ(gnodes.size(), 32 * node_count) << label;
    } else if (c.v3) {
      EXPECT_EQ(Head4(gsegs), "gNd3") << label;
      EXPECT_EQ(gsegs.size(), 4u + 4 * 16) << label;
      EXPECT_EQ(Head4(gssect), "gNd3") << label;
      EXPECT_EQ(gssect.size(), 4u + 8) << label;
      EXPECT_EQ(gnodes.size(), 28 * node_count) << label;
    } else {
      EXPECT_EQ(gsegs.size(), 4u * 10) << label;
      EXPECT_EQ(gssect.size(), 4u) << label;
      EXPECT_EQ(gnodes.size(), 28 * node_count) << label;
    }
    // GL_PVS has to exist though it is empty, so the pointer is checked and not the bytes.
    ASSERT_NE(GLLump("GL_PVS"), nullptr) << label;
    EXPECT_EQ(GLLump("GL_PVS")->length, 0) << label;

    const vt::Bytes nodes_lump = Normal("NODES");
    // The normal lumps follow the GL ones: when those are of version 5, NODES is compressed and
    // SEGS and SSECTORS are emptied but still there. Version 3 leaves them in the classic form.
    if (c.v5) {
      EXPECT_EQ(Head4(nodes_lump), "ZNOD") << label;
      EXPECT_EQ(FindLevelLump(lev, "SEGS")->length, 0) << label;
      EXPECT_EQ(FindLevelLump(lev, "SSECTORS")->length, 0) << label;
    } else {
      EXPECT_EQ(nodes_lump.size(), 28 * node_count) << label;
      EXPECT_EQ(Normal("SEGS").size(), 4u * 12) << label;
      EXPECT_EQ(Normal("SSECTORS").size(), 4u) << label;
    }
    // VERTEXES holds 4 bytes for every normal vertex in each form, including the filler vertices
    // of VERTEX_TEST.
    EXPECT_EQ(Normal("VERTEXES").size(), 4u * lev.num_normal_vert) << label;
    EXPECT_EQ(Normal("LINEDEFS").size(), 4u * 14) << label;
    EXPECT_NE(FindLevelLump(lev, "BLOCKMAP"), nullptr) << label;
    EXPECT_NE(FindLevelLump(lev, "REJECT"), nullptr) << label;
  }
}

TEST_F(LevelSaveTest, GLOnlyLevelsTouchNoMapLump) {
  LevelContext& lev = vt::CurrentLevel();
  lev.doing_normal = 0;
  BuildSquare();
  // The names are compared in list order, so a lump added, removed or moved among the map's own
  // would show.
  std::vector<std::string> before;
  for (const Lump* l = Rec()->children; l; l = l->next)
    before.push_back(l->name);
  SaveLevel(lev, nullptr);
  std::vector<std::string> after;
  for (const Lump* l = Rec()->children; l; l = l->next)
    after.push_back(l->name);
  EXPECT_EQ(before, after);
  std::vector<std::string> gl;
  for (const Lump* l = lev.gl_marker->level->children; l; l = l->next) {
    gl.push_back(l->name);
  }
  // Sorted because this test asks which lumps exist, not in what order they were made. All five
  // must be there even with a null root, which leaves GL_NODES empty.
  std::sort(gl.begin(), gl.end());
  EXPECT_EQ(gl, (std::vector<std::string>{"GL_NODES", "GL_PVS", "GL_SEGS",
                                          "GL_SSECT", "GL_VERT"}));
}

TEST_F(LevelSaveTest, NoRejectKeepsTheInputReject) {
  LevelContext& lev = vt::CurrentLevel();
  const vt::Bytes old_reject = {0xA5, 0x5A, 0x01};
  struct Case {
    int no_reject;
    bool has_reject;
    bool kept;
  };
  // The input's REJECT stays in a single case: the option is set and there is one to keep. With
  // the option but no such lump in the input a new one is still made.
  const Case kCases[] = {
      {1, true, true}, {0, true, false}, {1, false, false}, {0, false, false}};
  for (const Case& c : kCases) {
    Open(c.has_reject ? old_reject : vt::Bytes{});
    host_.info.no_reject = c.no_reject;
    BuildSquare();
    InitBlockmap(lev);
    SaveLevel(lev, nullptr);
    const Lump* reject = FindLevelLump(lev, "REJECT");
    ASSERT_NE(reject, nullptr) << c.no_reject << c.has_reject;
    if (c.kept) {
      EXPECT_EQ(LumpBytes(reject), old_reject);
    } else {
      // A table for one sector needs one bit, for the sector against itself, and so takes one
      // byte, with no bit set.
      EXPECT_EQ(LumpBytes(reject), vt::Bytes{0}) << c.no_reject << c.has_reject;
    }
  }
}

}  // namespace

// ---- Built levels: the normal lumps agree with the GL lumps ----

namespace {

// A room with a smaller room inside and a slanted pillar. The shapes force the tree to split
// walls, which later tests demand when they expect added vertices and minisegs.
vt::MapBuilder RoomsMap() {
  vt::MapBuilder map;
  int outer = map.Sector();
  int inner = map.Sector({32, 96});
  map.Room({{0, 0}, {0, 768}, {1024, 768}, {1024, 0}}, outer);
  map.Inner({{128, 128}, {128, 320}, {384, 320}, {384, 128}}, inner, outer);
  map.Pillar({{600, 400}, {700, 420}, {650, 560}}, outer);
  map.Thing(64, 64);
  return map;
}

// RoomsMap and `rooms - 1` rooms more, of slanted sides, each with a pillar.
vt::MapBuilder ManyRoomsMap(int rooms) {
  // The further rooms stand 20 to a row. They are at most 290 wide at steps of 301 and reach at
  // most 530 up at steps of 600, starting right of the first room at 1100, so none overlap. The
  // remainders by 9 and 11 vary the slopes.
  vt::MapBuilder map = RoomsMap();
  for (int i = 1; i < rooms; i++) {
    const int x = 1100 + 301 * (i % 20);
    const int y = 600 * (i / 20);
    const int s = map.Sector();
    map.Room({{x, y + 7 * (i % 9)},
              {x + 37, y + 500 + 3 * (i % 11)},
              {x + 290, y + 480},
              {x + 250, y}},
             s);
    map.Pillar({{x + 100, y + 200}, {x + 120, y + 260}, {x + 170, y + 230}}, s);
  }
  return map;
}

// Gives access to one saved level by lump name. A lump that isn't there throws, so it can't be
// taken for an empty one. The references point into out and last as long as this object.
struct BuiltLevel {
  vt::ParsedWad out;
  const vt::Bytes& Lump(const char* name) const {
    const vt::ParsedLump* l = out.LevelLump("MAP01", name);
    if (!l) throw std::runtime_error(std::string("no lump ") + name);
    return l->data;
  }
  const vt::Bytes& GL(const char* name) const {
    const vt::ParsedLump* l = out.LevelLump("GL_MAP01", name);
    if (!l) throw std::runtime_error(std::string("no GL lump ") + name);
    return l->data;
  }
};

// Goes the whole way: writes the map to a temporary directory, runs the program there and parses
// its output. A failed run shows its own messages through the status check.
BuiltLevel Build(const std::vector<std::string>& options, bool hexen) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WadBuilder wad;
  RoomsMap().AddTo(wad, "MAP01", hexen);
  vt::WriteFile(dir + "/in.wad", wad.Bytes());
  std::vector<std::string> args = options;
  args.insert(args.end(), {"in.wad", "-o", "out.wad"});
  const vt::RunResult run = vt::RunVorna(args, dir);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  BuiltLevel built{vt::ParseWad(vt::ReadFile(dir + "/out.wad"))};
  return built;
}

TEST(LevelSaveBuiltTest, ClassicNodesMatchGLNodes) {
  for (const char* version : {"-v1", "-v2", "-v3"}) {
    // Version 3 is paired with the Hexen form of the map, so that form of the input gets a run
    // through the classic nodes too.
    const BuiltLevel b = Build({version}, std::string(version) == "-v3");
    const vt::Bytes& nodes_lump = b.Lump("NODES");
    ASSERT_GT(nodes_lump.size(), 28u) << version;
    // The same tree, numbered the same way, in both node lumps.
    EXPECT_EQ(nodes_lump, b.GL("GL_NODES")) << version;
    const vt::Bytes& ssect = b.Lump("SSECTORS");
    const vt::Bytes& gl_ssect = b.GL("GL_SSECT");
    // Version 3 entries hold two 32-bit numbers behind a 4-byte header, the older ones two 16-bit
    // numbers with none. Dividing by these sizes gives the number of subsectors, which must be the
    // same in both lumps although their segs differ.
    const size_t gl_head = std::string(version) == "-v3" ? 4 : 0;
    const size_t gl_entry = std::string(version) == "-v3" ? 8 : 4;
    ASSERT_EQ(ssect.size() / 4, (gl_ssect.size() - gl_head) / gl_entry);
    // Each subsector's segs follow the previous one's, covering SEGS.
    int next = 0;
    for (size_t at = 0; at < ssect.size(); at += 4) {
      EXPECT_EQ(vt::GetU16(ssect, at + 2), next) << version << " " << at;
      next += vt::GetU16(ssect, at);
    }
    // Having started at 0 with each subsector beginning where the last one ended, the sum must
    // come out at the number of 12-byte entries in SEGS: no seg is skipped, shared or left over.
    EXPECT_EQ(static_cast<size_t>(next) * 12, b.Lump("SEGS").size()) << version;
  }
}

TEST(LevelSaveBuiltTest, CompressedNodesMatchGLNodes) {
  for (bool hexen : {false, true}) {
    const BuiltLevel b = Build({"-v5"}, hexen);
    EXPECT_TRUE(b.Lump("SEGS").empty());
    EXPECT_TRUE(b.Lump("SSECTORS").empty());
    const vt::Bytes& nodes_lump = b.Lump("NODES");
    ASSERT_EQ(Head4(nodes_lump), "ZNOD");
    const vt::Bytes z =
        Inflate(vt::Bytes(nodes_lump.begin() + 4, nodes_lump.end()));
    const vt::Bytes& gl_vert = b.GL("GL_VERT");
    ASSERT_EQ(Head4(gl_vert), "gNd5");

    size_t at = 0;
    const uint32_t normal = vt::GetU32(z, at);
    const uint32_t added = vt::GetU32(z, at + 4);
    // VERTEXES takes 4 bytes per vertex and the count in NODES must cover all of them, including
    // those added for the normal segs.
    EXPECT_EQ(normal * 4, b.Lump("VERTEXES").size()) << hexen;
    EXPECT_GT(added, 0u) << "the map should split some segs";
    // The sizes have to agree before the bytes are compared, as the next step reads that many
    // bytes from z. Past its header GL_VERT holds the same 8-byte fixed-point pairs.
    ASSERT_EQ(added * 8, gl_vert.size() - 4) << hexen;
    EXPECT_TRUE(std::equal(gl_vert.begin() + 4, gl_vert.end(), z.begin() + 8))
        << hexen;
    at = 8 + 8 * added;

    const uint32_t subsec_count = vt::GetU32(z, at);
    // GL_SSECT stores a count and a first seg in 8 bytes, while the compressed form has just the
    // 4-byte count; the first seg follows from the sum of the counts before it.
    EXPECT_EQ(subsec_count * 8, b.GL("GL_SSECT").size()) << hexen;
    at += 4;
    uint32_t seg_sum = 0;
    for (uint32_t i = 0; i < subsec_count; i++, at += 4) {
      seg_sum += vt::GetU32(z, at);
    }
    const uint32_t seg_count = vt::GetU32(z, at);
    EXPECT_EQ(seg_sum, seg_count) << hexen;
    at += 4;
    const size_t line_count = b.Lump("LINEDEFS").size() / (hexen ? 16 : 14);
    for (uint32_t i = 0; i < seg_count; i++, at += 11) {
      // Seg ends refer to normal vertices alone, so their numbers stay below that count even
      // though the lump lists added vertices too.
      EXPECT_LT(vt::GetU32(z, at), normal);
      EXPECT_LT(vt::GetU32(z, at + 4), normal);
      EXPECT_LT(static_cast<size_t>(vt::GetU16(z, at + 8)), line_count);
      EXPECT_LE(z.at(at + 10), 1);
    }
    const uint32_t node_count = vt::GetU32(z, at);
    at += 4;
    ASSERT_GT(node_count, 0u);
    // Nothing may follow the nodes. At 32 bytes each they have the layout of version 5, which is
    // why they can be compared with GL_NODES byte for byte.
    ASSERT_EQ(z.size(), at + 32 * node_count) << hexen;
    EXPECT_EQ(vt::Bytes(z.begin() + at, z.end()), b.GL("GL_NODES")) << hexen;
  }
}

// On built levels, with minisegs and split vertices.
TEST(LevelSaveAheadTest, RecordsGatheredAheadMatchOnBuiltLevels) {
  // The largest is walked in several chunks, side by side on workers.
  for (int gl_version : {2, 1}) {
    for (int rooms : {1, 6, 800}) {
      vt::ScopedHost host;
      host.info.gl_version = gl_version;
      host.UseTestLevel();
      LevelContext& lev = host.Level();
      ThreadPool pool(3);
      // The small maps run without a pool and so cover the walk in turn; the large one is the case
      // for workers.
      if (rooms > 6) lev.pool = &pool;
      vt::MapBuilder map = ManyRoomsMap(rooms);
      vt::LoadMapRecords(map);
      const int loaded = lev.num_vertices;
      vt::TreeResult tree = vt::BuildTree();
      ASSERT_EQ(tree.result, RESULT_OK);
      // For version 1 the tree is rounded and its subsectors closed again before the save, in that
      // order. The flag tells both the gathering and the passes not to round a second time.
      const bool rounded = gl_version == 1;
      if (rounded) {
        RoundOffBspTree(lev);
        CloseRoundedSubsecs(lev);
      }
      int minisegs = 0;
      for (int i = 0; i < lev.num_subsecs; i++) {
        for (const Seg* seg = lev.subsecs[i]->seg_list; seg; seg = seg->next) {
          if (!seg->linedef) minisegs++;
        }
      }
      // These checks keep the comparison worth something: a map without minisegs or split vertices
      // would agree too easily. For the large map the count of subsectors makes sure that there
      // are several chunks.
      EXPECT_GT(minisegs, 0) << gl_version << " " << rooms;
      EXPECT_GT(lev.num_vertices, loaded) << "no split vertex";
      if (rooms > 6) {
        EXPECT_GT(lev.num_subsecs, 2048);
      }
      std::shared_ptr<std::vector<uint8_t>> ahead =
          GatherZDRecordsAhead(lev, tree.root_node, rounded);
      ASSERT_TRUE(ahead) << gl_version << " " << rooms;
      // The gathered records were copied out above, so it does no harm that the passes now change
      // the level they came from. The pool stays attached here, unlike in the chunk test with
      // hand-made segs.
      EXPECT_EQ(*ahead, RecordsAfterPasses(lev, tree.root_node, rounded))
          << gl_version << " " << rooms;
      lev.pool = nullptr;
    }
  }
}

}  // namespace

namespace {

// Adds a view of the GL lumps by order of creation, which shows how far a failed save had come.
class LumpsInTurnTest : public LevelSaveTest {
 protected:
  std::vector<std::string> GLNames() {
    std::vector<std::string> names;
    const Lump* marker = lev.gl_marker ? lev.gl_marker : Rec()->gl_marker;
    if (!marker) return names;
    for (const Lump* l = marker->level->children; l; l = l->next) {
      names.push_back(l->name);
    }
    // The newest lump comes first in the list.
    std::reverse(names.begin(), names.end());
    return names;
  }
};

// The segs go in order of their numbers; equal numbers (the dropped segs'
// mark, or numbers given twice) keep their order, as a stable sort keeps it.
TEST_F(LumpsInTurnTest, SegsPutInOrderAsAStableSortWould) {
  // Any number larger than the real ones acts as a mark here; D + 1 checks that two different
  // marks are still put in order between themselves.
  const int D = SEG_DROPPED;
  const std::vector<std::vector<int>> kCases = {
      {0, 1, 2, 3, 4},        {4, 3, 2, 1, 0}, {2, D, 0, D, 1, D, 3},
      {D, D, 1, 0},           {5, 0, 9, 2},  // numbers with gaps
      {1, 0, 1, 0, 2},                       // numbers given twice
      {3, D + 1, 0, D, 2, 1},                // two marks past the numbers
      {0, D, 1, D, 2},                       // in order already
  };
  for (const auto& keys : kCases) {
    Open();
    // A bare seg is enough, as the sort looks at the number and needs neither vertices nor a
    // linedef.
    for (int key : keys) {
      Seg* seg = NewSeg(lev);
      seg->index = key;
    }
    // Copied before SortSegs, which reorders the level's own array. Pointers are compared and not
    // numbers, so two segs of equal number that changed places would be noticed.
    std::vector<Seg*> expected(lev.segs, lev.segs + lev.num_segs);
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const Seg* a, const Seg* b) { return a->index < b->index; });
    SortSegs(lev);
    EXPECT_EQ(std::vector<Seg*>(lev.segs, lev.segs + lev.num_segs), expected)
        << ::testing::PrintToString(keys);
  }
}

// The records of the GL lumps are made side by side, but a failure is
// reported as the lumps made in turn would report it: the first lump's,
// with the lumps before it created, whichever maker ended first.
TEST_F(LumpsInTurnTest, FirstFailureInTurnIsReportedBesideWorkers) {
  // The values are bits, so that several faults can be set together. They stand in the order the
  // lumps are made, and the lowest one set is the failure that must be reported.
  enum Fault { VERT = 1, SEG = 2, SSECT = 4, NODE = 8 };
  struct Case {
    int faults;
    bool v3;
    std::string error;
    // The failing lump is itself in the list: it has been created by the time its contents turn
    // out bad. The lumps after it must not be there, even if their makers had finished.
    std::vector<std::string> created;
  };
  const std::vector<std::string> to_ssect = {"GL_VERT", "GL_SEGS", "GL_SSECT"};
  const std::vector<std::string> to_nodes = {"GL_VERT", "GL_SEGS", "GL_SSECT",
                                             "GL_NODES"};
  const Case kCases[] = {
      {SSECT | NODE, true, Internal("Subsector 1 has no segs"), to_ssect},
      {SSECT | NODE, false, Internal("Subsector 1 has no segs"), to_ssect},
      {NODE, true, Internal("Bad left child in node 0"), to_nodes},
      {VERT | SEG | SSECT | NODE,
       true,
       Internal("PutV2Vertices miscounted (0 != 1)"),
       {"GL_VERT"}},
      {SEG | SSECT | NODE, true, "", {"GL_VERT", "GL_SEGS"}},
  };
  for (const Case& k : kCases) {
    for (int workers : {0, 1, 3}) {
      // With workers the outcome could hang on which maker ends first, so each case runs eight
      // times there. In turn one run says it all.
      for (int run = 0; run < (workers ? 8 : 1); run++) {
        Open();
        // Leaves out the map's own lumps, so the error can come from the GL lumps alone.
        lev.doing_normal = 0;
        lev.force_v3 = k.v3;
        BuildSquare(true);
        Node* root = NewNode(lev);
        root->r.subsec = lev.subsecs[0];
        if (!(k.faults & NODE)) root->l.subsec = lev.subsecs[1];
        if (k.faults & VERT) lev.num_gl_vert = 1;
        // Clears the list but leaves the seg count, so it is the lack of a first seg that the
        // writer trips over.
        if (k.faults & SSECT) lev.subsecs[1]->seg_list = nullptr;
        Seg* stray = nullptr;
        if (k.faults & SEG) {
          stray = AddSeg(lev.vertices[0], lev.vertices[2], nullptr, 0, -1);
        }
        std::string expected = k.error;
        // An empty text stands for the message that holds the stray seg's address, which is not
        // known until the seg has been made in this run.
        if (expected.empty()) {
          char text[64];
          std::snprintf(text, sizeof(text),
                        "Seg %p never reached a subsector !",
                        static_cast<void*>(stray));
          expected = Internal(text);
        }
        ThreadPool pool(workers);
        lev.pool = workers ? &pool : nullptr;
        const std::string error = ErrorOf([&] { SaveLevel(lev, root); });
        lev.pool = nullptr;
        EXPECT_EQ(error, expected) << k.faults << " " << workers;
        EXPECT_EQ(GLNames(), k.created) << k.faults << " " << workers;
      }
    }
  }
}

// Made side by side, the lumps of a built level are those made in turn,
// created in the same order, and leave the tree numbered the same.
TEST(LumpsInTurnBuiltTest, SameLumpsBesideWorkers) {
  // What a save leaves behind: the lumps with their names in list order, and the numbers given to
  // nodes and segs. Slot 0 is filled without workers and slot 1 with three.
  struct Saved {
    std::vector<std::pair<std::string, vt::Bytes>> lumps;
    std::vector<int> node_index;
    std::vector<int> seg_index;
  };
  for (int gl_version : {1, 2, 3, 5}) {
    Saved saved[2];
    for (int workers : {0, 3}) {
      vt::ScopedHost host;
      host.info.gl_version = gl_version;
      host.UseTestLevel();
      LevelContext& lev = host.Level();
      vt::MapBuilder map = ManyRoomsMap(500);
      vt::LoadMapRecords(map);
      lev.force_v3 = gl_version == 3;
      lev.force_v5 = gl_version == 5;
      InitBlockmap(lev);
      // The subsectors' finishing goes through the workers too.
      ThreadPool pool(workers);
      lev.pool = workers ? &pool : nullptr;
      vt::TreeResult tree = vt::BuildTree();
      ASSERT_EQ(tree.result, RESULT_OK);
      // Makes sure that the map is large enough for the workers to have something to share out.
      if (workers) {
        EXPECT_GT(lev.num_subsecs, 1100);
      }
      {
        SideTask compress;
        SaveLevel(lev, tree.root_node, &compress);
        // The wait comes before any lump is read and before the pool is detached, since the
        // compression of NODES may outlast SaveLevel.
        compress.Wait();
      }
      lev.pool = nullptr;
      Saved& s = saved[workers ? 1 : 0];
      // Taken in list order and not sorted, so lumps made in another order would count as a
      // difference. The prefix on the GL names further down keeps the two groups apart.
      for (const Lump* l = lev.lump->level->children; l; l = l->next) {
        s.lumps.emplace_back(l->name, LumpBytes(l));
      }
      ASSERT_TRUE(lev.gl_marker);
      for (const Lump* l = lev.gl_marker->level->children; l; l = l->next) {
        s.lumps.emplace_back(std::string("GL ") + l->name, LumpBytes(l));
      }
      for (int i = 0; i < lev.num_nodes; i++) {
        s.node_index.push_back(lev.nodes[i]->index);
      }
      for (int i = 0; i < lev.num_segs; i++) {
        s.seg_index.push_back(lev.segs[i]->index);
      }
    }
    // Two empty results would be equal as well, so the sizes are checked before the comparisons
    // are trusted.
    ASSERT_GT(saved[0].lumps.size(), 10u) << gl_version;
    ASSERT_GT(saved[0].node_index.size(), 1100u) << gl_version;
    EXPECT_EQ(saved[1].lumps, saved[0].lumps) << gl_version;
    EXPECT_EQ(saved[1].node_index, saved[0].node_index) << gl_version;
    EXPECT_EQ(saved[1].seg_index, saved[0].seg_index) << gl_version;
  }
}

}  // namespace
