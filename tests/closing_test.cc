// GL subsectors of maps whose lines disagree with each other.  Each fixture
// shows one kind of fault: built without the closing pass its tree has open
// or bent subsectors, and with it every subsector is a closed convex ring,
// in the tree and in every GL version written.
#include "closing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "node.h"
#include "polyobj.h"
#include "seg.h"
#include "subsec.h"
#include "superblock.h"
#include "tree_check.h"
#include "wad_builder.h"

namespace {

std::vector<vt::VertexDef> Box(int x1, int y1, int x2, int y2) {
  return {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
}

// A room whose bottom wall has a gap to the void, with a pillar that the
// partitions run past into the gap.
vt::MapBuilder UnclosedSector() {
  vt::MapBuilder m;
  int room = m.Sector();
  int side = m.Sector();
  m.Wall(0, 0, 0, 512, room);
  m.Wall(0, 512, 512, 512, room);
  m.Wall(512, 512, 512, 0, room);
  m.Wall(512, 0, 320, 0, room);
  m.Wall(192, 0, 0, 0, room);
  m.Room(Box(640, 0, 896, 256), side);
  m.Pillar(Box(192, 192, 320, 320), room);
  m.Thing(64, 64);
  return m;
}

// A square pillar of which only three sides were drawn: the room runs on
// into the pillar through the missing side.
vt::MapBuilder PillarMissingASide() {
  vt::MapBuilder m;
  int room = m.Sector();
  m.Room(Box(0, 0, 512, 512), room);
  m.Wall(192, 192, 320, 192, room);
  m.Wall(320, 192, 320, 320, room);
  m.Wall(320, 320, 192, 320, room);
  m.Thing(64, 64);
  return m;
}

// Two rooms drawn over each other: their walls cross.
vt::MapBuilder OverlappingSectors() {
  vt::MapBuilder m;
  int a = m.Sector();
  vt::SectorDef raised;
  raised.floor = 32;
  int b = m.Sector(raised);
  m.Room(Box(0, 0, 384, 384), a);
  m.Room(Box(256, 128, 640, 256), b);
  m.Thing(64, 64);
  return m;
}

// A sector whose lines have it on both sides (deep water), drawn across
// the room's outer wall so that half of it lies in the void.
vt::MapBuilder SelfReferencingSector() {
  vt::MapBuilder m;
  int room = m.Sector();
  vt::SectorDef water;
  water.floor = -16;
  int pool = m.Sector(water);
  m.Room(Box(0, 0, 512, 512), room);
  m.Inner(Box(384, 128, 640, 384), pool, pool);
  m.Thing(64, 64);
  return m;
}

// An inner sector whose outer sides name the wrong sector: one a sector
// far away, one none at all (a line left one-sided).
vt::MapBuilder SidesNameTheWrongSector() {
  vt::MapBuilder m;
  int room = m.Sector();
  vt::SectorDef step;
  step.floor = 24;
  int inner = m.Sector(step);
  int far = m.Sector();
  m.Room(Box(0, 0, 512, 512), room);
  m.Room(Box(1024, 0, 1280, 256), far);
  m.TwoSided(128, 128, 128, 384, inner, far);
  m.Wall(128, 384, 384, 384, inner);
  m.TwoSided(384, 384, 384, 128, inner, room);
  m.TwoSided(384, 128, 128, 128, inner, room);
  m.Thing(64, 64);
  return m;
}

// A Hexen map: a polyobject whose spawn spot lies in the room with the gap
// in its wall (so that room is the polyobject's sector, whose lines are
// never split), and the box that holds the polyobject's lines.
vt::MapBuilder HexenPolyobjectInUnclosedSector() {
  vt::MapBuilder m = UnclosedSector();
  int hold = m.Sector();
  m.Room(Box(1024, 0, 1280, 256), hold);
  size_t first = m.lines.size();
  m.Pillar(Box(1120, 96, 1184, 160), hold);
  m.lines[first].type = 1;  // Polyobj_StartLine of polyobject 1
  m.lines[first].args[0] = 1;
  m.things.push_back({1152, 128, 1, 3000, 7});  // its anchor
  m.things.push_back({256, 400, 1, 3001, 7});   // its spawn spot
  return m;
}

struct Fixture {
  const char* name;
  std::function<vt::MapBuilder()> make;
  bool hexen;
  // The checker's area sums (over the sectors whose lines close) cannot
  // hold where sectors overlap or a sector's sides outline no area of its
  // own: only then may they fail.
  bool areas_hold;
};

const Fixture kFixtures[] = {
    {"UnclosedSector", UnclosedSector, false, true},
    {"PillarMissingASide", PillarMissingASide, false, true},
    {"OverlappingSectors", OverlappingSectors, false, false},
    {"SelfReferencingSector", SelfReferencingSector, false, false},
    {"SidesNameTheWrongSector", SidesNameTheWrongSector, false, false},
    {"HexenPolyobjectInUnclosedSector", HexenPolyobjectInUnclosedSector, true,
     true},
};

// The tree stage as the driver runs it, with the closing pass apart.
struct Built {
  Node* root_node = nullptr;
  Subsec* root_subsec = nullptr;
  vt::TreeResult Tree() const {
    vt::TreeResult t;
    t.result = RESULT_OK;
    t.root_node = root_node;
    t.root_subsec = root_subsec;
    return t;
  }
};

Built BuildWithoutClosing() {
  LevelContext& lev = vt::CurrentLevel();
  Built b;
  SuperBlock* segs = CreateSegs(lev);
  EXPECT_EQ(BuildNodes(lev, segs, &b.root_node, &b.root_subsec, 0, nullptr),
            RESULT_OK);
  FreeSuper(lev, segs);
  ClockwiseBspTree(lev);
  return b;
}

int CountNodes(const Node* root) {
  int n = 0;
  std::vector<const Node*> todo;
  if (root) todo.push_back(root);
  while (!todo.empty()) {
    const Node* node = todo.back();
    todo.pop_back();
    n++;
    for (const NodeChild* c : {&node->r, &node->l}) {
      if (c->node) todo.push_back(c->node);
    }
  }
  return n;
}

TEST(ClosingTest, EveryFixtureShowsItsFaultAndEndsClosed) {
  vt::CheckOptions rings;
  rings.sector_areas = false;
  for (const Fixture& f : kFixtures) {
    for (bool normal : {true, false}) {
      SCOPED_TRACE(std::string(f.name) +
                   (normal ? " with normal nodes" : " GL only"));
      vt::ScopedHost host;
      host.info.mini_warnings = 1;
      LevelContext& lev = host.Level();
      vt::MapBuilder map = f.make();
      vt::LoadMapRecords(map, normal);
      if (f.hexen) {
        for (const vt::ThingDef& t : map.things) {
          Thing* thing = NewThing(lev);
          thing->x = t.x;
          thing->y = t.y;
          thing->type = t.type;
          thing->index = lev.num_things - 1;
        }
        DetectPolyobjSectors(lev);
      }
      Built b = BuildWithoutClosing();
      EXPECT_FALSE(vt::CheckTree(b.Tree(), rings).empty())
          << "the fixture shows no fault";
      std::string said = vt::ScopedHost::AllMessages();
      int nodes = CountNodes(b.root_node);
      int segs_before = lev.num_segs;

      EXPECT_GT(CloseOpenSubsecs(lev, &b.root_node, &b.root_subsec), 0);
      auto problems = vt::CheckTree(b.Tree(), rings);
      EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
      EXPECT_EQ(vt::ScopedHost::AllMessages(), said)
          << "the closing pass printed";
      EXPECT_GE(CountNodes(b.root_node), nodes);
      EXPECT_GT(lev.num_segs, segs_before);
      FreeLevel(lev);
    }
  }
}

// In the pillar with a missing side, a leaf holds a wall that the line of
// another of its walls cuts in two: no ring can hold both, and the leaf is
// divided by that line.  A map without faults keeps its tree and segs.
TEST(ClosingTest, CrossedLeafIsDividedAndSoundMapIsLeftAlone) {
  for (bool faulty : {true, false}) {
    SCOPED_TRACE(faulty ? "pillar missing a side" : "whole pillar");
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    vt::MapBuilder map = PillarMissingASide();
    if (!faulty) map.Wall(192, 320, 192, 192, 0);
    vt::LoadMapRecords(map);
    Built b = BuildWithoutClosing();
    int nodes = lev.num_nodes, segs = lev.num_segs, subsecs = lev.num_subsecs;
    std::vector<int> numbers;
    for (int i = 0; i < lev.num_segs; i++)
      numbers.push_back(lev.segs[i]->index);

    int changed = CloseOpenSubsecs(lev, &b.root_node, &b.root_subsec);
    if (faulty) {
      EXPECT_GT(changed, 0);
      EXPECT_EQ(lev.num_nodes, nodes + 1);
      EXPECT_EQ(CountNodes(b.root_node), lev.num_nodes);
      EXPECT_EQ(lev.num_subsecs, subsecs + 1);
    } else {
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(lev.num_nodes, nodes);
      EXPECT_EQ(lev.num_segs, segs);
      for (int i = 0; i < lev.num_segs; i++)
        EXPECT_EQ(lev.segs[i]->index, numbers[i]) << i;
    }
    // The sides of the open pillar outline no area.
    vt::CheckOptions options;
    options.sector_areas = !faulty;
    auto problems = vt::CheckTree(b.Tree(), options);
    EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
    FreeLevel(lev);
  }
}

// Rounding to whole units can part two ends that met (10.4 and 10.6) and
// drop a seg's partner: a miniseg then spans the gap and the partner goes.
TEST(ClosingTest, RoundedRingsAreClosedAgain) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* sector = NewSector(lev);
  Vertex* a = vt::MakeVertex(0, 0);
  Vertex* b = vt::MakeVertex(0, 10.4);
  Vertex* b2 = vt::MakeVertex(0, 10.6);
  Vertex* c = vt::MakeVertex(10, 10);
  Linedef* line = vt::MakeLine(a, b, sector);
  Seg* s1 = vt::MakeSeg(a, b, line, 0, sector);
  Seg* s2 = vt::MakeSeg(b2, c, nullptr, 0, sector);
  Seg* s3 = vt::MakeSeg(c, a, nullptr, 0, sector);
  Seg* gone = vt::MakeSeg(c, a, nullptr, 0, sector);
  s3->partner = gone;
  gone->partner = s3;
  gone->index = SEG_DROPPED;
  gone->degenerate = 1;
  Subsec* sub = NewSubsec(lev);
  s1->next = s2;
  s2->next = s3;
  s3->next = nullptr;
  sub->seg_list = s1;

  CloseRoundedSubsecs(lev);
  std::vector<Seg*> ring;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) ring.push_back(seg);
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring[1]->start, b);
  EXPECT_EQ(ring[1]->end, b2);
  EXPECT_EQ(ring[1]->linedef, nullptr);
  EXPECT_EQ(ring[1]->sector, sector);
  EXPECT_EQ(s3->partner, nullptr);
  EXPECT_EQ(sub->seg_count, 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(ring[i]->index, i);
  EXPECT_EQ(lev.num_complete_seg, 4);

  // Nothing to mend: nothing changes.
  Vertex* d = vt::MakeVertex(0, 10.45);
  ring[1]->end = d;
  s2->start = d;
  RecomputeSeg(ring[1]);
  RecomputeSeg(s2);
  int count = lev.num_segs;
  CloseRoundedSubsecs(lev);
  EXPECT_EQ(lev.num_segs, count);
}

#ifdef VORNA_CHECK_BIN

// The checker's verdict on every level of `file`: its failure lines, by
// level, and the node forms it found.
struct LevelVerdict {
  std::string forms;
  std::vector<std::string> failures;
};

std::map<std::string, LevelVerdict> CheckLevels(const std::string& file) {
  std::string cmd = std::string(VORNA_CHECK_BIN) + " -v " + file + " 2>&1";
  std::map<std::string, LevelVerdict> levels;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return levels;
  char buf[4096];
  std::string current;
  while (std::fgets(buf, sizeof(buf), pipe)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("    fail: ", 0) == 0) {
      levels[current].failures.push_back(line.substr(10));
    } else if (!line.empty() && line[0] != ' ' &&
               (line.find(" PASS") != std::string::npos ||
                line.find(" FAIL") != std::string::npos)) {
      current = line.substr(0, line.find(' '));
      levels[current].forms = line.substr(9, 28);
    }
  }
  pclose(pipe);
  return levels;
}

bool IsAreaSum(const std::string& failure) {
  return failure.find("the subsectors of sector") != std::string::npos ||
         failure.find("sectors whose GL subsectors do not add up") !=
             std::string::npos;
}

TEST(ClosingTest, CheckerPassesEveryGLVersionOfTheFixtures) {
  vt::TempDir temp;
  const std::string& dir = temp.path();
  vt::WadBuilder wad;
  std::vector<std::string> names;
  for (const Fixture& f : kFixtures) {
    names.push_back("MAP0" + std::to_string(names.size() + 1));
    f.make().AddTo(wad, names.back(), f.hexen);
  }
  vt::WriteFile(dir + "/in.wad", wad.Bytes());

  for (const char* form : {"-v1", "-v2", "-v3", "-v5"}) {
    vt::RunResult r = vt::RunVorna(
        {"-noprog", "-normal", form, "in.wad", "-o", "out.wad"}, dir);
    ASSERT_EQ(r.status, 0) << form << "\n" << r.out << r.err;
    std::map<std::string, LevelVerdict> levels = CheckLevels(dir + "/out.wad");
    for (size_t i = 0; i < names.size(); i++) {
      SCOPED_TRACE(std::string(kFixtures[i].name) + " " + form);
      ASSERT_TRUE(levels.count(names[i])) << "not checked";
      const LevelVerdict& v = levels[names[i]];
      EXPECT_NE(v.forms.find(std::string("GL v") + (form + 2)),
                std::string::npos)
          << v.forms;
      for (const std::string& failure : v.failures) {
        EXPECT_TRUE(!kFixtures[i].areas_hold && IsAreaSum(failure)) << failure;
      }
    }
  }
}

#endif  // VORNA_CHECK_BIN

}  // namespace
