// Whole trees built from generated maps, each checked by the tree checker.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "blockmap.h"
#include "blockmap_grid.h"
#include "level.h"
#include "level_load.h"
#include "node.h"
#include "seg.h"
#include "system.h"
#include "tree_check.h"
#include "util.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"

namespace {

using vt::MapBuilder;
using vt::VertexDef;

std::vector<VertexDef> Box(int x1, int y1, int x2, int y2) {
  return {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
}

std::vector<VertexDef> Circle(int cx, int cy, int r, int sides) {
  std::vector<VertexDef> pts;
  for (int i = 0; i < sides; i++) {
    double t = 2 * M_PI * i / sides;
    pts.push_back({cx + static_cast<int>(std::lround(r * std::cos(t))),
                   cy + static_cast<int>(std::lround(r * std::sin(t)))});
  }
  return pts;
}

MapBuilder ConvexRoom() {
  MapBuilder m;
  m.Room(Box(0, 0, 256, 192), m.Sector());
  return m;
}

MapBuilder RoomWithPillar() {
  MapBuilder m;
  int s = m.Sector();
  m.Room(Box(0, 0, 512, 512), s);
  m.Pillar(Box(192, 192, 320, 288), s);
  return m;
}

// A corridor of steps: each step its own sector, joined by two-sided lines.
MapBuilder Stairs() {
  MapBuilder m;
  const int steps = 6;
  std::vector<int> sec;
  for (int i = 0; i < steps; i++) {
    vt::SectorDef def;
    def.floor = 8 * i;
    sec.push_back(m.Sector(def));
  }
  for (int i = 0; i < steps; i++) {
    int x1 = 64 * i, x2 = 64 * (i + 1);
    m.Wall(x2, 0, x1, 0, sec[i]);      // bottom, sector above it (right side)
    m.Wall(x1, 128, x2, 128, sec[i]);  // top
    if (i == 0) m.Wall(x1, 0, x1, 128, sec[i]);
    if (i == steps - 1) m.Wall(x2, 128, x2, 0, sec[i]);
    if (i > 0) m.TwoSided(x1, 128, x1, 0, sec[i - 1], sec[i]);
  }
  return m;
}

MapBuilder ManySidedCircle() {
  MapBuilder m;
  m.Room(Circle(0, 0, 2000, 96), m.Sector());
  return m;
}

// Two rooms of different sectors, joined through a gap by two-sided lines.
MapBuilder TwoRooms() {
  MapBuilder m;
  int a = m.Sector(), b = m.Sector();
  // Room a: (0,0)-(256,256); room b: (256,64)-(512,192); the shared wall
  // x = 256 is two-sided from y 64 to 192.
  m.Wall(0, 0, 0, 256, a);
  m.Wall(0, 256, 256, 256, a);
  m.Wall(256, 256, 256, 192, a);
  m.TwoSided(256, 192, 256, 128, a, b);
  m.TwoSided(256, 128, 256, 64, a, b);
  m.Wall(256, 64, 256, 0, a);
  m.Wall(256, 0, 0, 0, a);
  m.Wall(256, 192, 512, 192, b);
  m.Wall(512, 192, 512, 64, b);
  m.Wall(512, 64, 256, 64, b);
  return m;
}

// A polyobject-like box whose lines partitions should not cut.
MapBuilder AvoidSplitBox() {
  MapBuilder m;
  int outer = m.Sector();
  vt::SectorDef def;
  def.tag = 0;
  int inner = m.Sector(def);
  m.Room(Box(0, 0, 1024, 768), outer);
  size_t first = m.lines.size();
  m.Inner(Box(400, 300, 560, 420), inner, outer);
  for (size_t i = first; i < m.lines.size(); i++) m.lines[i].tag = 950;
  // Lines outside the box that would invite partitions through it.
  m.Pillar(Box(100, 340, 160, 380), outer);
  m.Pillar(Box(800, 340, 860, 380), outer);
  m.Pillar(Box(460, 600, 500, 660), outer);
  return m;
}

// A corridor wound into a spiral of `turns` turns, `per_turn` lines per turn
// on each wall.
MapBuilder Spiral(int turns, int per_turn) {
  MapBuilder m;
  const double r0 = 128, pitch = 64, width = 32;
  int n = turns * per_turn;
  std::vector<VertexDef> outer, inner;
  for (int k = 0; k <= n; k++) {
    double t = 2 * M_PI * k / per_turn;
    double r = r0 + pitch * k / per_turn;
    inner.push_back({static_cast<int>(std::lround(r * std::cos(t))),
                     static_cast<int>(std::lround(r * std::sin(t)))});
    outer.push_back({static_cast<int>(std::lround((r + width) * std::cos(t))),
                     static_cast<int>(std::lround((r + width) * std::sin(t)))});
  }
  std::vector<VertexDef> ring(outer.begin(), outer.end());
  ring.insert(ring.end(), inner.rbegin(), inner.rend());
  m.Room(ring, m.Sector());
  return m;
}

// Square rings `gap` units apart, each its own sector: far out they leave
// long thin subsectors whose seg starts line up with the middle point.
MapBuilder NestedRings(int rings, int gap) {
  MapBuilder m;
  std::vector<int> sec;
  for (int i = 0; i < rings; i++) sec.push_back(m.Sector());
  for (int i = 0; i < rings; i++) {
    int r = gap * (i + 1);
    if (i == rings - 1) {
      m.Room(Box(-r, -r, r, r), sec[i]);
    } else {
      m.Inner(Box(-r, -r, r, r), sec[i], sec[i + 1]);
    }
  }
  return m;
}

struct MapCase {
  const char* name;
  std::function<MapBuilder()> make;
  int min_subsecs;
};

class BspMapsTest : public testing::TestWithParam<MapCase> {};

TEST_P(BspMapsTest, TreeIsSound) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  vt::LoadMapRecords(GetParam().make());
  vt::BarRecorder bars;
  vt::TreeResult tree = vt::BuildTree();
  ASSERT_EQ(tree.result, RESULT_OK);
  EXPECT_GE(lev.num_subsecs, GetParam().min_subsecs);
  auto problems = vt::CheckTree(tree);
  EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
  EXPECT_EQ(ComputeBspHeight(tree.root_node), vt::TreeDepth(tree));
  // The level bar ends exactly at its limit, whatever the tree's shape.
  EXPECT_EQ(vt::BarRecorder::Last(1), 1000);
  EXPECT_EQ(vt::BarRecorder::Max(1), 1000);
  EXPECT_EQ(host.comms.build_pos, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, BspMapsTest,
    testing::Values(MapCase{"ConvexRoom", ConvexRoom, 1},
                    MapCase{"RoomWithPillar", RoomWithPillar, 4},
                    MapCase{"Stairs", Stairs, 6},
                    MapCase{"ManySidedCircle", ManySidedCircle, 1},
                    MapCase{"TwoRooms", TwoRooms, 2},
                    MapCase{"AvoidSplitBox", AvoidSplitBox, 5},
                    MapCase{"Spiral", [] { return Spiral(8, 32); }, 20},
                    MapCase{"NestedThinRings",
                            [] { return NestedRings(200, 10); }, 200}),
    [](const testing::TestParamInfo<MapCase>& info) {
      return info.param.name;
    });

TEST(BspMapsTest, ConvexRoomIsOneSubsectorWithoutNode) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  vt::LoadMapRecords(ConvexRoom());
  vt::TreeResult tree = vt::BuildTree();
  ASSERT_EQ(tree.result, RESULT_OK);
  EXPECT_EQ(tree.root_node, nullptr);
  ASSERT_NE(tree.root_subsec, nullptr);
  EXPECT_EQ(lev.num_nodes, 0);
  EXPECT_EQ(lev.num_subsecs, 1);
  EXPECT_EQ(tree.root_subsec->seg_count, 4);
  EXPECT_EQ(ComputeBspHeight(tree.root_node), 1);
}

TEST(BspMapsTest, AvoidSplitLinesStayWhole) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  MapBuilder map = AvoidSplitBox();
  vt::LoadMapRecords(map);
  vt::TreeResult tree = vt::BuildTree();
  ASSERT_EQ(tree.result, RESULT_OK);
  ASSERT_TRUE(vt::CheckTree(tree).empty());
  int guarded = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (!seg->linedef || !seg->linedef->avoid_split) continue;
    guarded++;
    EXPECT_EQ(seg->start, seg->side ? seg->linedef->end : seg->linedef->start)
        << "line " << seg->linedef->index;
    EXPECT_EQ(seg->end, seg->side ? seg->linedef->start : seg->linedef->end)
        << "line " << seg->linedef->index;
  }
  EXPECT_EQ(guarded, 8);
}

// Zero-length lines and an overlapping duplicate (marked the way overlap
// detection marks it) stay in the level but get no segs; a second duplicate
// that nothing marked is built as it is.
TEST(BspMapsTest, ZeroLengthAndOverlappingLinesLeftIn) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  MapBuilder map;
  int s = map.Sector();
  map.Room(Box(0, 0, 384, 256), s);
  map.Pillar(Box(128, 96, 192, 160), s);
  map.Wall(300, 200, 300, 200, s);  // zero length, both ends one vertex
  int dup = static_cast<int>(map.lines.size());
  map.Wall(128, 160, 128, 96, s);  // the pillar's west wall once more
  vt::LoadMapRecords(map);
  lev.linedefs[dup]->overlaps = lev.linedefs[0];
  ASSERT_TRUE(lev.linedefs[dup - 1]->is_zero_length);

  vt::TreeResult tree = vt::BuildTree();
  ASSERT_EQ(tree.result, RESULT_OK);
  for (int i = 0; i < lev.num_segs; i++) {
    if (!lev.segs[i]->linedef) continue;
    EXPECT_NE(lev.segs[i]->linedef->index, dup);
    EXPECT_NE(lev.segs[i]->linedef->index, dup - 1);
  }
  auto problems = vt::CheckTree(tree);
  EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
}

// Colinear walls that partly cover one another (which overlap detection,
// matching whole lines only, leaves alone) still give a sound tree, and a
// closed one: the ring runs back along the doubled stretch, so only the
// areas and the strict convexity suffer from it.
TEST(BspMapsTest, PartlyOverlappingWallsStillBuild) {
  vt::ScopedHost host;
  MapBuilder map;
  int s = map.Sector();
  map.Wall(0, 0, 0, 256, s);
  map.Wall(0, 256, 384, 256, s);
  map.Wall(384, 256, 384, 0, s);
  map.Wall(384, 0, 100, 0, s);
  map.Wall(256, 0, 0, 0, s);
  map.Pillar(Box(128, 96, 192, 160), s);
  vt::LoadMapRecords(map);
  vt::TreeResult tree = vt::BuildTree();
  ASSERT_EQ(tree.result, RESULT_OK);
  vt::CheckOptions loose;
  loose.convex = false;
  loose.sector_areas = false;
  auto problems = vt::CheckTree(tree, loose);
  EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
}

// A ring between a many-sided room and a pillar just inside it: every
// partition peels one slice off, so the tree is about as deep as it is wide.
MapBuilder Ring(int sides, int r_in, int r_out) {
  MapBuilder m;
  int s = m.Sector();
  m.Room(Circle(0, 0, r_out, sides), s);
  m.Pillar(Circle(0, 0, r_in, sides), s);
  return m;
}

struct DeepCase {
  const char* name;
  std::function<MapBuilder()> make;
  int min_height;
};

class BspDeepTest : public testing::TestWithParam<DeepCase> {};

// The build must not need stack in proportion to the tree's depth: run it on
// a thread whose stack is far too small for a frame per tree level.
TEST_P(BspDeepTest, BuildsOnSmallStack) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  vt::LoadMapRecords(GetParam().make());

  struct Job {
    vt::TreeResult tree;
    std::string error;
  } job;
  auto run = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    try {
      j->tree = vt::BuildTree();
    } catch (const std::exception& e) {
      j->error = e.what();
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  ASSERT_EQ(job.error, "");
  ASSERT_EQ(job.tree.result, RESULT_OK);
  int height = vt::TreeDepth(job.tree);
  std::printf("%s: %d lines, %d nodes, %d subsectors, height %d\n",
              GetParam().name, lev.num_linedefs, lev.num_nodes, lev.num_subsecs,
              height);
  EXPECT_GE(height, GetParam().min_height);
  EXPECT_EQ(ComputeBspHeight(job.tree.root_node), height);
  auto problems = vt::CheckTree(job.tree);
  EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
}

INSTANTIATE_TEST_SUITE_P(
    Deep, BspDeepTest,
    testing::Values(DeepCase{"Spiral5000", [] { return Spiral(40, 64); }, 40},
                    DeepCase{"Ring", [] { return Ring(1000, 20000, 20040); },
                             500}),
    [](const testing::TestParamInfo<DeepCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace

namespace {

// The levels of a real WAD, read and loaded by the program's own units:
// every tree must hold the geometric invariants, every subsector closed.
// Areas are left out, since real maps carry unclosed sectors and stray
// lines.
TEST(BspMapsTest, Freedoom2Levels) {
  const char* path = "/usr/share/games/doom/freedoom2.wad";
  if (!UtilFileExists(path)) GTEST_SKIP() << path << " is not installed";
  vt::ScopedHost host;
  host.info.input_file = path;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path), RESULT_OK);
  int levels = 0;
  while (host.NextLevel()) {
    LevelContext& lev = host.Level();
    std::string name = GetLevelName(lev);
    LoadLevel(lev);
    InitBlockmap(lev);  // the root superblock follows the grid
    vt::TreeResult tree = vt::BuildTree();
    ASSERT_EQ(tree.result, RESULT_OK) << name;
    vt::CheckOptions loose;
    loose.sector_areas = false;
    auto problems = vt::CheckTree(tree, loose);
    EXPECT_TRUE(problems.empty()) << name << "\n" << vt::JoinProblems(problems);
    FreeLevel(lev);
    levels++;
  }
  EXPECT_EQ(levels, 32);
}

}  // namespace
