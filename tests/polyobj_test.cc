#include "analyze.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "level.h"
#include "polyobj.h"
#include "system.h"
#include "wad_builder.h"

namespace {

struct LineSpec {
  double x1, y1, x2, y2;
  int right, left;  // sector numbers, -1 for no sidedef
  int type = 0;
};

// A level made of the given sectors, lines and spawn things.  Every line
// has its own two vertices.
void MakeLevel(int sectors, const std::vector<LineSpec>& lines,
               const std::vector<vt::ThingDef>& things) {
  LevelContext& lev = vt::CurrentLevel();
  for (int i = 0; i < sectors; i++) NewSector(lev)->index = i;
  for (const auto& def : lines) {
    Linedef* line = NewLinedef(lev);
    line->index = lev.num_linedefs - 1;
    line->start = NewVertex(lev);
    line->start->x = def.x1;
    line->start->y = def.y1;
    line->end = NewVertex(lev);
    line->end->x = def.x2;
    line->end->y = def.y2;
    line->line_type = def.type;
    if (def.right >= 0) {
      line->right_side = NewSidedef(lev);
      line->right_side->sector = lev.sectors[def.right];
    }
    if (def.left >= 0) {
      line->left_side = NewSidedef(lev);
      line->left_side->sector = lev.sectors[def.left];
    }
  }
  for (const auto& t : things) {
    Thing* thing = NewThing(lev);
    thing->x = t.x;
    thing->y = t.y;
    thing->type = t.type;
    thing->index = lev.num_things - 1;
  }
}

std::vector<int> MarkedSectors() {
  LevelContext& lev = vt::CurrentLevel();
  std::vector<int> marked;
  for (int i = 0; i < lev.num_sectors; i++) {
    if (lev.sectors[i]->has_polyobject) marked.push_back(i);
  }
  return marked;
}

std::vector<int> AvoidSplitLines() {
  LevelContext& lev = vt::CurrentLevel();
  std::vector<int> lines;
  for (int i = 0; i < lev.num_linedefs; i++) {
    if (lev.linedefs[i]->avoid_split) lines.push_back(i);
  }
  return lines;
}

// A polyobject start line far from everything else, facing nothing.
const LineSpec kPolyLine = {2000, 2000, 2100, 2000, -1, -1, 1};

}  // namespace

TEST(PolyobjTest, DirectSearchMarksBothSidesAndTheirLines) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  // Sectors 0 and 1 meet at x = 100; sector 2 lies elsewhere, sector 3 is
  // beyond sector 1.
  MakeLevel(4,
            {{100, 0, 100, 200, 0, 1},
             {0, 0, 0, 200, 0, -1},
             {200, 200, 200, 0, 1, 3},
             {500, 0, 500, 200, 2, -1},
             kPolyLine},
            {{95, 100, 0, 3001}});
  DetectPolyobjSectors(lev);
  EXPECT_EQ(MarkedSectors(), (std::vector<int>{0, 1}));
  EXPECT_EQ(AvoidSplitLines(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(vt::ScopedHost::AllMessages(), "");
}

TEST(PolyobjTest, FallBackFindsTheFacingSideEastOrWest) {
  struct Case {
    std::vector<LineSpec> lines;
    int thing_x, thing_y;
    std::vector<int> marked;
  };
  // Sector 1 on the left of each line, sector 2 on its right.
  const LineSpec north = {100, 0, 100, 200, 2, 1};
  const LineSpec south = {100, 200, 100, 0, 2, 1};
  const Case kCases[] = {
      {{north}, 50, 100, {1}},
      {{north}, 150, 100, {2}},
      {{south}, 50, 100, {2}},
      {{south}, 150, 100, {1}},
      // The y range is widened a little: an end point at the spawn's y
      // counts.
      {{north}, 50, 200, {1}},
      {{north}, 50, 0, {1}},
      // The nearer wall wins; on equal distance the earlier one stays.
      {{north, {30, 0, 30, 200, 2, 3}}, 50, 100, {2}},
      {{{0, 0, 0, 200, 3, 2}, north}, 50, 100, {3}},
      {{north, {0, 0, 0, 200, 3, 2}}, 50, 100, {1}},
      // A slanted wall crosses the spawn's row at x = 100.
      {{{50, 0, 150, 200, 2, 1}}, 40, 100, {1}},
      // A wall just steeper than 1/128 counts (one within it never does,
      // see the warnings below).
      {{{500, 100, 800, 100.008, 2, 1}}, 60, 100, {1}},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    std::vector<LineSpec> lines = c.lines;
    lines.push_back(kPolyLine);
    MakeLevel(4, lines, {{c.thing_x, c.thing_y, 0, 3001}});
    DetectPolyobjSectors(lev);
    EXPECT_EQ(MarkedSectors(), c.marked) << c.thing_x << "," << c.thing_y;
    EXPECT_EQ(vt::ScopedHost::AllMessages(), "");
  }
}

TEST(PolyobjTest, SpawnTypesAndNumbering) {
  struct Case {
    std::vector<int> types;  // things at (50,100), (150,100), (50,150)
    std::vector<int> marked;
  };
  // A north line at x = 100 with sector 1 west and sector 2 east up to
  // y = 140, then sector 3 on both sides, reached only by the third thing.
  const Case kCases[] = {
      {{3001, 1, 1}, {1}},    {{1, 3002, 1}, {2}},    {{3001, 3002, 1}, {1, 2}},
      {{3001, 9301, 1}, {2}},  // 9301 present: 3001 is no spawn point
      {{9302, 3001, 1}, {1}}, {{3001, 1, 9301}, {3}}, {{1, 1, 1}, {}},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    MakeLevel(4,
              {{100, 0, 100, 140, 2, 1}, {100, 140, 100, 160, 3, 3}, kPolyLine},
              {{50, 100, 0, c.types[0]},
               {150, 100, 0, c.types[1]},
               {50, 150, 0, c.types[2]}});
    DetectPolyobjSectors(lev);
    EXPECT_EQ(MarkedSectors(), c.marked)
        << c.types[0] << " " << c.types[1] << " " << c.types[2];
  }
}

TEST(PolyobjTest, NoPolyobjLineMeansNoPolyobjects) {
  for (int type : {0, 2, 4, 6}) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    MakeLevel(
        2, {{100, 0, 100, 200, 0, 1}, {2000, 2000, 2100, 2000, -1, -1, type}},
        {{95, 100, 0, 3001}, {20, 20, 0, 3001}});
    DetectPolyobjSectors(lev);
    EXPECT_TRUE(MarkedSectors().empty()) << type;
    EXPECT_TRUE(AvoidSplitLines().empty()) << type;
    EXPECT_EQ(vt::ScopedHost::AllMessages(), "") << type;
  }
  for (int type : {1, 5}) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    MakeLevel(
        2, {{100, 0, 100, 200, 0, 1}, {2000, 2000, 2100, 2000, -1, -1, type}},
        {{95, 100, 0, 3001}});
    DetectPolyobjSectors(lev);
    EXPECT_EQ(MarkedSectors(), (std::vector<int>{0, 1})) << type;
  }
}

TEST(PolyobjTest, UnplaceableSpawnsWarn) {
  struct Case {
    std::vector<LineSpec> lines;
    int x, y;
    const char* text;
  };
  const Case kCases[] = {
      {{}, 50, 100, "Warning: Bad polyobj thing at (50,100).\n"},
      {{{500, 100, 800, 100.004, 2, 1}},
       50,
       100,
       "Warning: Bad polyobj thing at (50,100).\n"},
      {{{100, 0, 100, 99, 2, 1}},
       50,
       100,
       "Warning: Bad polyobj thing at (50,100).\n"},
      {{{100, 0, 100, 200, 2, -1}},
       -50,
       100,
       "Warning: Invalid Polyobj thing at (-50,100).\n"},
      {{{100, -200, 100, 0, 2, -1}},
       -50,
       -7,
       "Warning: Invalid Polyobj thing at (-50,-7).\n"},
      {{{100, 0, 100, 200, -1, 1}},
       150,
       100,
       "Warning: Invalid Polyobj thing at (150,100).\n"},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    std::vector<LineSpec> lines = c.lines;
    lines.push_back(kPolyLine);
    MakeLevel(3, lines, {{c.x, c.y, 0, 3001}});
    DetectPolyobjSectors(lev);
    EXPECT_EQ(vt::ScopedHost::AllMessages(), c.text);
    EXPECT_EQ(host.comms.serious_warnings, 1);
    EXPECT_TRUE(MarkedSectors().empty());
  }
}
