/*
 * Tests how the walls around a vertex become a sorted list of tips, how that list tells which
 * sector lies in a given direction, and how new vertices are placed and numbered. Small helpers
 * add vertices, sidedefs and walls to the current level, so a ScopedHost must exist before they
 * are called. The tip tests build their linedefs first, then run CalculateWallTips, and then read
 * the lists directly or through VertexCheckOpen. The vertex tests set the level's counters and
 * flags by hand and call the vertex makers themselves. A case that builds its own geometry gets
 * its own host, so no tips or counts carry over.
 */
#include "analyze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "level.h"
#include "system.h"
#include "wad_builder.h"
#include "walltip.h"

namespace {

constexpr double kPi = 3.141592653589793;

Vertex* AddVertex(double x, double y) {
  LevelContext& lev = vt::CurrentLevel();
  Vertex* v = NewVertex(lev);
  v->x = x;
  v->y = y;
  return v;
}

// A null sector yields no sidedef at all, which is how callers make a one-sided wall with void on
// that side.
Sidedef* SideOf(Sector* sector) {
  LevelContext& lev = vt::CurrentLevel();
  if (!sector) return nullptr;
  Sidedef* side = NewSidedef(lev);
  side->sector = sector;
  return side;
}

// A linedef leaving `from` at `degrees`, with `left` on its left side and
// `right` on its right side.
Linedef* AddWall(Vertex* from, double degrees, Sector* left, Sector* right) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* line = NewLinedef(lev);
  line->start = from;
  // Each wall gets a far vertex of its own, 100 units away, so the tip at that end does not land
  // in the list of `from`. The sine and cosine leave tiny rounding errors, which is why angles
  // built this way are compared with a margin.
  line->end = AddVertex(from->x + 100 * std::cos(degrees * kPi / 180),
                        from->y + 100 * std::sin(degrees * kPi / 180));
  line->right_side = SideOf(right);
  line->left_side = SideOf(left);
  return line;
}

// Collects the angles in list order and checks on the way that every back link names the tip just
// visited. A wrong link fails the test but does not stop the walk.
std::vector<double> TipAngles(const Vertex* v) {
  std::vector<double> angles;
  const WallTip* prev = nullptr;
  for (const WallTip* tip = v->tip_list; tip; tip = tip->next) {
    EXPECT_EQ(tip->prev, prev);
    angles.push_back(tip->angle);
    prev = tip;
  }
  return angles;
}

// The size check must come first and must be an ASSERT: it leaves this helper before the loop
// could index past the shorter list. It does not end the calling test.
void ExpectAngles(const Vertex* v, const std::vector<double>& want) {
  std::vector<double> got = TipAngles(v);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

}  // namespace

TEST(WallTipTest, TipsSortByAngleWithTolerance) {
  struct Case {
    std::vector<double> added, order;
  };
  // The expected orders place the tolerance between 0.0005 and 0.001. In the first row 9.9995 is
  // 0.0005 below 10 and so goes after it, but it is 0.001 below 10.0005 and stays ahead of that.
  // Tips this close therefore depend on the order the walls were added, as the second and third
  // rows show.
  const Case kCases[] = {
      // Within the tolerance below a tip means after it.
      {{10, 5, 10.0005, 9.9995}, {5, 10, 9.9995, 10.0005}},
      {{10, 10.0005}, {10, 10.0005}},
      {{10.0005, 10}, {10.0005, 10}},
      {{10, 9.998}, {9.998, 10}},
      {{350, 0, 180, 90, 270}, {0, 90, 180, 270, 350}},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    Vertex* v = AddVertex(0, 0);
    for (double a : c.added) AddWall(v, a, nullptr, nullptr);
    CalculateWallTips(lev);
    ExpectAngles(v, c.order);
  }
}

TEST(WallTipTest, BothEndsGetTipsWithTheirSectors) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* front = NewSector(lev);
  Sector* back = NewSector(lev);
  Vertex* a = AddVertex(0, 0);
  Vertex* b = AddVertex(100, 0);
  Linedef* line = NewLinedef(lev);
  line->start = a;
  line->end = b;
  line->right_side = SideOf(front);
  line->left_side = SideOf(back);
  // A zero-length line (kept when pruning is off) points straight down.
  Vertex* z1 = AddVertex(50, 50);
  Vertex* z2 = AddVertex(50, 50);
  Linedef* zero = NewLinedef(lev);
  zero->start = z1;
  zero->end = z2;
  zero->right_side = SideOf(front);

  CalculateWallTips(lev);

  ASSERT_NE(a->tip_list, nullptr);
  // The line runs east, so its start sees it at 0 degrees with the line's own left and right. Its
  // end looks back along it at 180 degrees, and there the two sectors change places.
  EXPECT_DOUBLE_EQ(a->tip_list->angle, 0);
  EXPECT_EQ(a->tip_list->left_sector, back);
  EXPECT_EQ(a->tip_list->right_sector, front);
  ASSERT_NE(b->tip_list, nullptr);
  EXPECT_DOUBLE_EQ(b->tip_list->angle, 180);
  EXPECT_EQ(b->tip_list->left_sector, front);
  EXPECT_EQ(b->tip_list->right_sector, back);
  for (Vertex* z : {z1, z2}) {
    ASSERT_NE(z->tip_list, nullptr);
    EXPECT_DOUBLE_EQ(z->tip_list->angle, 270);
  }
  // Two tips for each of the two lines; the zero-length one counts like the other.
  EXPECT_EQ(lev.num_wall_tips, 4);
}

TEST(WallTipTest, CheckOpenFindsTheSectorInADirection) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* s1 = NewSector(lev);
  Sector* s2 = NewSector(lev);
  Sector* s3 = NewSector(lev);
  Vertex* v = AddVertex(0, 0);
  AddWall(v, 0, s1, s2);
  AddWall(v, 90, s3, s1);
  Vertex* w = AddVertex(1000, 0);
  AddWall(w, 180, nullptr, s1);
  CalculateWallTips(lev);

  // A result of 0 has two causes, told apart by the sectors. Along a wall, within the tolerance,
  // they are that wall's own two sides, as for v at 90. In the void both are null, as for w at
  // 270, which lies past the wall at 180 whose left side is empty. Between walls both are the
  // sector there: 45 lies left of the wall at 0 and right of the wall at 90, which is s1 either
  // way.
  struct Case {
    Vertex* vertex;
    double degrees;
    int open;
    Sector* left;
    Sector* right;
  };
  const Case kCases[] = {
      {v, 45, 1, s1, s1},
      {v, 180, 1, s3, s3},  // past the last wall: its left side
      {v, 0.0005, 0, s1, s2},
      {v, 90, 0, s3, s1},
      {v, 359.9995, 1, s3, s3},  // no wrap-around onto the 0 degree wall
      {w, 90, 1, s1, s1},
      {w, 270, 0, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    // Start from a real sector, so that the void case passes only if the call itself writes null.
    Sector* left = s2;
    Sector* right = s2;
    double dx = std::cos(c.degrees * kPi / 180),
           dy = std::sin(c.degrees * kPi / 180);
    EXPECT_EQ(VertexCheckOpen(c.vertex, dx, dy, &left, &right), c.open)
        << c.degrees;
    EXPECT_EQ(left, c.left) << c.degrees;
    EXPECT_EQ(right, c.right) << c.degrees;
  }
}

// Lines of a level kept unpruned may each use their own copy of a vertex:
// here the corner of a room, one wall leaving each copy.  Asked from either
// copy, the corner must know both walls.
// Whole and fractional positions, near and far apart, are matched alike.
TEST(WallTipTest, CopiesOfAVertexShareTheirTips) {
  // The last place has a coordinate of 2.5e9, beyond the range of a signed 32-bit integer, so
  // matching must not depend on positions fitting in one.
  const std::vector<std::vector<double>> kPlaces = {
      {0, 0}, {0.5, 0.25}, {-70000, 3}, {-3, 2.5e9}};
  for (const auto& place : kPlaces) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    Sector* room = NewSector(lev);
    // Another place first, far away, so that the two copies are not
    // neighbours in the order of the lines.
    AddWall(AddVertex(-place[0], 9), 0, room, nullptr);
    Vertex* a = AddVertex(place[0], place[1]);
    AddWall(AddVertex(7, -place[1]), 45, room, nullptr);
    Vertex* b = AddVertex(place[0], place[1]);
    AddWall(a, 0, room, nullptr);   // east, the room on its left (north)
    AddWall(b, 90, nullptr, room);  // north, the room on its right (east)
    CalculateWallTips(lev);
    // The first copy stands for the place and has no link itself; the later one points to it.
    EXPECT_EQ(a->duplicate_of, nullptr);
    EXPECT_EQ(b->duplicate_of, a);

    struct Case {
      double degrees;
      int open;
      Sector* sector;
    };
    // The 180 degree case shows the sharing when asked from `a`. With only its own wall at 0, that
    // direction would be past the last wall, on its left, and come out as open room. The wall at
    // 90, which leaves `b`, has void on its left and closes it.
    const Case kCases[] = {{45, 1, room}, {180, 0, nullptr}, {270, 0, nullptr}};
    for (Vertex* v : {a, b}) {
      for (const auto& c : kCases) {
        Sector* left = room;
        Sector* right = room;
        double dx = std::cos(c.degrees * kPi / 180),
               dy = std::sin(c.degrees * kPi / 180);
        EXPECT_EQ(VertexCheckOpen(v, dx, dy, &left, &right), c.open)
            << (v == a ? "first copy " : "second copy ") << c.degrees << " at "
            << place[0] << "," << place[1];
        EXPECT_EQ(left, c.sector) << c.degrees;
      }
    }
  }
}

// Told that every place has one vertex, the tips skip the linking of
// copies and come out as they do with it.
TEST(WallTipTest, DistinctPlacesGiveTheSameTips) {
  std::vector<std::vector<double>> tips[2];
  for (int distinct : {0, 1}) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    Sector* room = NewSector(lev);
    Sector* hall = NewSector(lev);
    std::vector<Vertex*> corners;
    for (int i = 0; i < 12; i++) corners.push_back(AddVertex(i * 64, i % 3));
    for (int i = 0; i < 12; i++) {
      Linedef* line = NewLinedef(lev);
      line->start = corners[i];
      // As 5 and 12 have no common factor, the ends visit every corner once, so each corner starts
      // one line and ends another and gets two tips. No line ends where it starts, since 5i + 1
      // never equals i modulo 12.
      line->end = corners[(i * 5 + 1) % 12];
      line->right_side = SideOf(i % 2 ? room : hall);
      line->left_side = SideOf(i % 3 ? nullptr : room);
    }
    CalculateWallTips(lev, distinct != 0);
    for (Vertex* v : corners) {
      std::vector<double> here;
      for (const WallTip* t = v->tip_list; t; t = t->next) {
        here.push_back(t->angle);
        // The two runs have separate levels, so sector pointers cannot be compared between them.
        // Each becomes a number instead: 1 for the room, 2 for another sector, 0 for none.
        here.push_back(t->left_sector == room ? 1 : t->left_sector ? 2 : 0);
        here.push_back(t->right_sector == room ? 1 : t->right_sector ? 2 : 0);
      }
      EXPECT_FALSE(here.empty());
      tips[distinct].push_back(here);
    }
  }
  EXPECT_EQ(tips[0], tips[1]);
}

TEST(WallTipTest, CheckOpenWithoutTipsIsInternalError) {
  vt::ScopedHost host;
  Vertex* v = AddVertex(0, 0);
  // The message prints the index with the flag bit still in it: 1073741831 is 7 + 1073741824.
  v->index = 7 | GL_VERTEX_BIT;
  Sector* left;
  Sector* right;
  try {
    VertexCheckOpen(v, 1, 0, &left, &right);
    ADD_FAILURE() << "no error";
  } catch (const vt::FatalCaught& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nINTERNAL ERROR: *** Vertex 1073741831 has no tips ! ***\n\n");
  }
}

TEST(NewVertexTest, SplitVerticesNumberedPerOutput) {
  struct Case {
    int gl_version, doing_normal;
    bool gl_numbered, has_copy;
  };
  // Only version 1 with normal output takes a plain number. From version 2 on, normal output gives
  // the vertex a GL number and adds a copy with a normal number; without normal output there is a
  // GL number and no copy.
  const Case kCases[] = {
      {1, 1, false, false}, {1, 0, true, false}, {2, 1, true, true},
      {3, 1, true, true},   {5, 1, true, true},  {2, 0, true, false},
      {5, 0, true, false},
  };
  for (const auto& c : kCases) {
    for (bool with_partner : {false, true}) {
      vt::ScopedHost host;
      LevelContext& lev = host.Level();
      host.info.gl_version = c.gl_version;
      lev.doing_normal = c.doing_normal;
      lev.num_normal_vert = 10;
      lev.num_gl_vert = 3;
      Sector* mine = NewSector(lev);
      Sector* theirs = NewSector(lev);
      Seg* seg = NewSeg(lev);
      Seg* partner = NewSeg(lev);
      seg->sector = mine;
      // The seg heads due north, so the two tips of the new vertex belong at 90 and 270.
      seg->pdx = 0;
      seg->pdy = 50;
      partner->sector = theirs;
      if (with_partner) seg->partner = partner;
      Sector* other = with_partner ? theirs : nullptr;

      Vertex* v = NewVertexFromSplitSeg(lev, seg, 4.5, 20.25);
      std::string where = "version " + std::to_string(c.gl_version) +
                          " normal " + std::to_string(c.doing_normal) +
                          " partner " + std::to_string(with_partner);

      EXPECT_EQ(v->x, 4.5);
      EXPECT_EQ(v->y, 20.25);
      // Two references for the seg that is split, and two more when a partner is split with it.
      EXPECT_EQ(v->ref_count, with_partner ? 4 : 2) << where;
      EXPECT_EQ(v->index, c.gl_numbered ? (3 | GL_VERTEX_BIT) : 10) << where;
      EXPECT_EQ(lev.num_gl_vert, c.gl_numbered ? 4 : 3) << where;
      // The normal counter stays put only when the vertex is GL-numbered and has no copy;
      // otherwise either the vertex or its copy takes number 10.
      EXPECT_EQ(lev.num_normal_vert, (c.gl_numbered && !c.has_copy) ? 10 : 11)
          << where;
      ASSERT_EQ(v->normal_copy != nullptr, c.has_copy) << where;
      if (c.has_copy) {
        const Vertex* copy = v->normal_copy;
        EXPECT_EQ(copy->index, 10) << where;
        EXPECT_EQ(copy->x, 4.5);
        EXPECT_EQ(copy->y, 20.25);
        EXPECT_EQ(copy->ref_count, v->ref_count);
        EXPECT_EQ(copy->tip_list, nullptr);
      }
      EXPECT_EQ(lev.num_vertices, c.has_copy ? 2 : 1);

      // Backwards along the seg (270): the seg's sector on the left; ahead
      // (90) the other way round.
      ExpectAngles(v, {90, 270});
      EXPECT_EQ(v->tip_list->left_sector, other) << where;
      EXPECT_EQ(v->tip_list->right_sector, mine) << where;
      EXPECT_EQ(v->tip_list->next->left_sector, mine) << where;
      EXPECT_EQ(v->tip_list->next->right_sector, other) << where;
    }
  }
}

// Each expected point lies a whole number of unit steps from the start toward the end, at the
// first step where a rounded coordinate differs from the start's. From (9.5, 19.5), which rounds
// to (10, 20), one diagonal step gives about (10.21, 20.21), still (10, 20); the second gives
// (10.91, 20.91), which rounds to (11, 21).
TEST(NewVertexTest, DegenerateStepsTowardTheEnd) {
  struct Case {
    double sx, sy, ex, ey;
    double x, y;  // expected result
  };
  const double step = 1 / std::sqrt(2.0);
  const Case kCases[] = {
      {10.4, 20, 11.4, 20, 11.4, 20},
      {9.5, 19.5, 12.5, 22.5, 9.5 + 2 * step, 19.5 + 2 * step},
      // Halves round away from zero, so the mirror image takes two steps
      // too.
      {-9.5, -19.5, -12.5, -22.5, -9.5 - 2 * step, -19.5 - 2 * step},
      // 0.5 rounds to 1 and -0.5 to -1: one step.
      {0.5, 0, -3, 0, -0.5, 0},
      {2.5, 7, 2, 7, 1.5, 7},
      {-2.4, 0, -30, 0, -3.4, 0},
      {3, 3, 3, -10, 3, 2},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    Vertex* start = NewVertex(lev);
    start->x = c.sx;
    start->y = c.sy;
    // An unusual count, so the check below shows that the new vertex takes its count from the
    // start vertex.
    start->ref_count = 6;
    Vertex* end = NewVertex(lev);
    end->x = c.ex;
    end->y = c.ey;
    lev.doing_normal = 1;
    Vertex* v = NewVertexDegenerate(lev, start, end);
    EXPECT_NEAR(v->x, c.x, 1e-9) << c.sx << "," << c.sy;
    EXPECT_NEAR(v->y, c.y, 1e-9) << c.sx << "," << c.sy;
    EXPECT_EQ(v->ref_count, 6);
    EXPECT_EQ(v->tip_list, nullptr);
    EXPECT_EQ(v->normal_copy, nullptr);
  }
}

// Here doing_normal alone picks the counter, unlike for split vertices: with version 5 and normal
// output the index is a plain 8 and the GL counter stays at 2.
TEST(NewVertexTest, DegenerateNumberingIgnoresVersion) {
  for (int version : {1, 2, 5}) {
    for (int normal : {0, 1}) {
      vt::ScopedHost host;
      LevelContext& lev = host.Level();
      host.info.gl_version = version;
      lev.doing_normal = normal;
      lev.num_normal_vert = 8;
      lev.num_gl_vert = 2;
      Vertex* a = NewVertex(lev);
      Vertex* b = NewVertex(lev);
      // Gives the pair some length; the call refuses two vertices at the same position.
      b->x = 5;
      Vertex* v = NewVertexDegenerate(lev, a, b);
      EXPECT_EQ(v->index, normal ? 8 : (2 | GL_VERTEX_BIT))
          << version << " " << normal;
      EXPECT_EQ(lev.num_normal_vert, normal ? 9 : 8);
      EXPECT_EQ(lev.num_gl_vert, normal ? 2 : 3);
    }
  }
}

TEST(NewVertexTest, DegenerateWithoutLengthIsInternalError) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Vertex* a = NewVertex(lev);
  // Two separate vertices at one position leave no direction to step in, so the call must raise
  // the error instead of returning a vertex.
  a->x = a->y = 4;
  Vertex* b = NewVertex(lev);
  b->x = b->y = 4;
  try {
    NewVertexDegenerate(lev, a, b);
    ADD_FAILURE() << "no error";
  } catch (const vt::FatalCaught& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nINTERNAL ERROR: *** NewVertexDegenerate: bad delta ! ***\n\n");
  }
}
