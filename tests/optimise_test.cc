// The opt-in search for better trees: sound trees, never worse than the
// default build for their objective, the same bytes for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "blockmap_grid.h"
#include "driver.h"
#include "level.h"
#include "level_load.h"
#include "node.h"
#include "optimise.h"
#include "run_checker.h"
#include "seg.h"
#include "stress_maps.h"
#include "subsec.h"
#include "superblock.h"
#include "tree_check.h"
#include "util.h"
#include "vorna.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"

namespace {

// A hall of square pillars turned by 30 degrees: their lines cross each
// other's, so the choice of partitions decides how many segs are split.
vt::MapBuilder TurnedPillars(int rows, bool skip_middle = false) {
  vt::MapBuilder m;
  int s = m.Sector();
  const double c = std::cos(M_PI / 6), si = std::sin(M_PI / 6);
  int half = rows * 96 / 2 + 96;
  m.Room({{-half, -half}, {half, -half}, {half, half}, {-half, half}}, s);
  for (int row = 0; row < rows; row++) {
    for (int col = 0; col < rows; col++) {
      if (skip_middle && row == rows / 2 && col == rows / 2) continue;
      double cx = -rows * 48 + 48 + col * 96, cy = -rows * 48 + 48 + row * 96;
      std::vector<vt::VertexDef> pts;
      for (auto [dx, dy] :
           {std::pair{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}) {
        pts.push_back({static_cast<int>(std::lround(cx + dx * c - dy * si)),
                       static_cast<int>(std::lround(cy + dx * si + dy * c))});
      }
      m.Pillar(pts, s);
    }
  }
  m.Thing(-half + 16, -half + 16);
  return m;
}

// A box whose lines carry a special tag, so that no partition may cut
// them, in the middle of pillars whose lines run through it: the most even
// cuts of the hall cross it.
vt::MapBuilder TaggedBoxAmidPillars() {
  vt::MapBuilder m = TurnedPillars(5, true);  // pillars 96 apart, 28 wide
  int inner = m.Sector();
  size_t first = m.lines.size();
  m.Inner({{-30, -30}, {30, -30}, {30, 30}, {-30, 30}}, inner, 0);
  for (size_t i = first; i < m.lines.size(); i++) m.lines[i].tag = 950;
  return m;
}

struct Shape {
  int segs = 0;  // real segs in subsectors
  int subsecs = 0;
  double mean_depth = 0;
  int max_depth = 0;
};

Shape ShapeOf(const vt::TreeResult& tree) {
  LevelContext& lev = vt::CurrentLevel();
  Shape shape;
  shape.subsecs = lev.num_subsecs;
  for (int i = 0; i < lev.num_subsecs; i++) {
    for (const Seg* seg = lev.subsecs[i]->seg_list; seg; seg = seg->next) {
      shape.segs += seg->linedef != nullptr;
    }
  }
  long sum = 0;
  std::vector<std::pair<const Node*, int>> todo;
  if (tree.root_node) todo.emplace_back(tree.root_node, 1);
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    for (const NodeChild* child : {&node->l, &node->r}) {
      if (child->node) {
        todo.emplace_back(child->node, depth + 1);
      } else {
        sum += depth;
        shape.max_depth = std::max(shape.max_depth, depth);
      }
    }
  }
  shape.mean_depth = static_cast<double>(sum) / shape.subsecs;
  return shape;
}

// Builds `map` with the objective (OPTIMISE_NONE: the default build) and
// checks the tree; returns its shape.
Shape Build(const vt::MapBuilder& map, int objective,
            std::vector<std::string>* problems, int threads = 2) {
  vt::ScopedHost host;
  host.info.optimise = objective;
  host.info.threads = threads;
  vt::LoadMapRecords(map);
  vt::TreeResult tree = vt::BuildTree();
  EXPECT_EQ(tree.result, RESULT_OK);
  *problems = vt::CheckTree(tree);
  return ShapeOf(tree);
}

struct MapCase {
  const char* name;
  std::function<vt::MapBuilder()> make;
};

class OptimiseTest : public testing::TestWithParam<MapCase> {};

TEST_P(OptimiseTest, SoundAndNeverWorseThanTheDefault) {
  const vt::MapBuilder map = GetParam().make();
  std::vector<std::string> problems;
  Shape plain = Build(map, OPTIMISE_NONE, &problems);
  ASSERT_TRUE(problems.empty()) << vt::JoinProblems(problems);

  Shape segs = Build(map, OPTIMISE_SEGS, &problems);
  EXPECT_TRUE(problems.empty()) << "segs: " << vt::JoinProblems(problems);
  EXPECT_LE(segs.segs, plain.segs);

  Shape depth = Build(map, OPTIMISE_DEPTH, &problems);
  EXPECT_TRUE(problems.empty()) << "depth: " << vt::JoinProblems(problems);
  EXPECT_LE(depth.segs, plain.segs);
  EXPECT_LE(depth.mean_depth, plain.mean_depth);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, OptimiseTest,
    testing::Values(MapCase{"TurnedPillars", [] { return TurnedPillars(6); }},
                    MapCase{"SectorGrid",
                            [] { return stress::SectorGrid(8, 6); }},
                    MapCase{"Spiral", [] { return stress::Spiral(240); }},
                    MapCase{"Column", [] { return stress::Column(48); }},
                    MapCase{"TaggedBox", TaggedBoxAmidPillars}),
    [](const testing::TestParamInfo<MapCase>& info) {
      return info.param.name;
    });

// Where partitions cross many lines, the seg search finds fewer segs, and
// a convex column (each line of which peels one wall off) stops being a
// comb when the depth search may cut across it.
TEST(OptimiseTest, EachObjectiveImproves) {
  std::vector<std::string> problems;
  const vt::MapBuilder pillars = TurnedPillars(6);
  Shape plain = Build(pillars, OPTIMISE_NONE, &problems);
  Shape segs = Build(pillars, OPTIMISE_SEGS, &problems);
  EXPECT_LT(segs.segs, plain.segs * 95 / 100)
      << plain.segs << " -> " << segs.segs;

  const vt::MapBuilder column = stress::Column(48);
  plain = Build(column, OPTIMISE_NONE, &problems);
  Shape depth = Build(column, OPTIMISE_DEPTH, &problems);
  EXPECT_GE(plain.max_depth, 40);
  // Cuts across the column split its walls; the default's segs bound them.
  EXPECT_LE(depth.max_depth, plain.max_depth * 3 / 5)
      << plain.max_depth << " -> " << depth.max_depth;
  EXPECT_LE(depth.segs, plain.segs);
  EXPECT_TRUE(problems.empty()) << vt::JoinProblems(problems);
}

TEST(OptimiseTest, LinesThatMustNotBeSplitStayWhole) {
  for (int objective : {OPTIMISE_SEGS, OPTIMISE_DEPTH}) {
    vt::ScopedHost host;
    host.info.optimise = objective;
    LevelContext& lev = host.Level();
    vt::LoadMapRecords(TaggedBoxAmidPillars());
    vt::TreeResult tree = vt::BuildTree();
    ASSERT_EQ(tree.result, RESULT_OK);
    int tagged_segs = 0, tagged_sides = 0;
    for (int i = 0; i < lev.num_linedefs; i++) {
      if (lev.linedefs[i]->avoid_split) tagged_sides += 2;
    }
    for (int i = 0; i < lev.num_subsecs; i++) {
      for (const Seg* seg = lev.subsecs[i]->seg_list; seg; seg = seg->next) {
        tagged_segs += seg->linedef && seg->linedef->avoid_split;
      }
    }
    ASSERT_GT(tagged_sides, 0);
    EXPECT_EQ(tagged_segs, tagged_sides) << objective;
  }
}

// Every partition line and every subsector's segs, in the tree's order.
std::vector<double> TreeRecords(const Node* root, const Subsec* root_sub) {
  std::vector<double> out;
  std::function<void(const Node*, const Subsec*)> walk =
      [&](const Node* node, const Subsec* sub) {
        if (!node) {
          for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
            out.insert(out.end(), {seg->start->x, seg->start->y, seg->end->x,
                                   seg->end->y});
            out.push_back(seg->linedef ? seg->linedef->index : -1);
          }
          out.push_back(-1e9);
          return;
        }
        for (int v : {node->x, node->y, node->dx, node->dy}) out.push_back(v);
        walk(node->l.node, node->l.subsec);
        walk(node->r.node, node->r.subsec);
      };
  walk(root, root_sub);
  return out;
}

struct Built {
  std::vector<double> records;
  bool said_too_long = false;
};

// Builds `map` as the driver does, the search given `per_default` times the
// default tree's work (OPTIMISE_NONE: the default build).
Built BuildWithAllowance(const vt::MapBuilder& map, int objective,
                         int64_t per_default, int threads = 2) {
  vt::ScopedHost host;
  host.info.optimise = objective;
  host.info.threads = threads;
  LevelContext& lev = host.Level();
  vt::LoadMapRecords(map);
  SuperBlock* segs = CreateSegs(lev);
  Node* node = nullptr;
  Subsec* sub = nullptr;
  OptimiseParams params;
  params.segs_work_per_default = per_default;
  params.depth_work_per_default = per_default;
  params.deep_comb_work_per_default = per_default;
  params.deep_branch_work_per_default = per_default;
  params.level_work_floor = 0;
  int result = objective == OPTIMISE_NONE
                   ? BuildNodes(lev, segs, &node, &sub, 0, nullptr)
                   : BuildOptimisedNodes(lev, segs, &node, &sub, params);
  FreeSuper(lev, segs);
  EXPECT_EQ(result, RESULT_OK);
  ClockwiseBspTree(lev);
  Built built;
  built.records = TreeRecords(node, sub);
  built.said_too_long = vt::ScopedHost::Said(
      "Optimiser: searching this level would take too long; it keeps the "
      "default tree");
  return built;
}

// A search that may spend nothing keeps the default tree and says so; the
// same comb with the usual allowance gets a tree of its own, silently.
TEST(OptimiseTest, SpentAllowanceKeepsTheDefaultTree) {
  const vt::MapBuilder column = stress::Column(48);
  const Built plain = BuildWithAllowance(column, OPTIMISE_NONE, 0);
  ASSERT_FALSE(plain.records.empty());
  for (int objective : {OPTIMISE_SEGS, OPTIMISE_DEPTH}) {
    Built starved = BuildWithAllowance(column, objective, 0);
    EXPECT_TRUE(starved.said_too_long) << objective;
    EXPECT_TRUE(starved.records == plain.records) << objective;
    Built searched = BuildWithAllowance(
        column, objective, OptimiseParams{}.depth_work_per_default);
    EXPECT_FALSE(searched.said_too_long) << objective;
    EXPECT_FALSE(searched.records == plain.records) << objective;
  }
}

// An allowance that runs out part way through the search ends it at the
// same choice whatever the number of threads that run the tries.  (For
// depth the comb's tree then differs from the one the full allowance gets;
// for segs the tries of its root are enough.)
TEST(OptimiseTest, AllowanceRunsOutAtTheSamePointForAnyThreadCount) {
  const vt::MapBuilder column = stress::Column(48);
  for (int objective : {OPTIMISE_SEGS, OPTIMISE_DEPTH}) {
    const Built full = BuildWithAllowance(column, objective, 100);
    bool cut_short = false;
    for (int64_t per_default : {1, 2, 3}) {
      const Built one = BuildWithAllowance(column, objective, per_default, 1);
      const Built four = BuildWithAllowance(column, objective, per_default, 4);
      EXPECT_TRUE(one.records == four.records)
          << objective << " " << per_default;
      if (!one.said_too_long && one.records != full.records) cut_short = true;
    }
    if (objective == OPTIMISE_DEPTH) {
      EXPECT_TRUE(cut_short);
    }
  }
}

// The classic tree of one level of a real WAD, built with the units the
// driver uses: its segs and the nodes above its deepest subsector.  The
// level is searched as part of the whole WAD, or as if it were alone in it.
struct ClassicTree {
  int segs = 0;
  int depth = 0;
};
bool BuildRealLevel(const char* path, const std::string& level, int objective,
                    bool alone, ClassicTree* tree) {
  vt::ScopedHost host;
  host.info.input_file = path;
  host.info.threads = 2;
  host.info.optimise = objective;
  if (ReadWadFile(host.host, host.wad, path) != RESULT_OK) return false;
  bool found = false;
  while (!found && host.NextLevel()) {
    found = GetLevelName(host.Level()) == level;
  }
  if (!found) return false;
  LevelContext& lev = host.Level();
  lev.wad_weight = alone ? LevelWeight(lev.lump) : LevelsWeight(host.wad);
  LoadLevel(lev);
  InitBlockmap(lev);
  LevelTree built;
  EXPECT_EQ(BuildLevelTree(lev, &built), RESULT_OK);
  RoundOffBspTree(lev);
  NormaliseBspTree(lev);
  tree->segs = lev.num_segs;
  tree->depth = built.root_node ? ComputeBspHeight(built.root_node) - 1 : 0;
  ReleaseLevel(lev);
  return true;
}

// A real level whose default tree is shallow but for one comb (three rings
// of short two-sided lines).  In its WAD, whose other levels leave room in
// the time of the whole build, the depth objective takes the comb apart with
// at most the default tree's segs; alone, it keeps the usual allowance.
TEST(OptimiseTest, DepthTakesTheCombOfARealLevelApart) {
  const char* path = "/usr/share/games/doom/freedoom1.wad";
  if (!UtilFileExists(path)) GTEST_SKIP() << path << " is not installed";
  ClassicTree plain, deep, alone;
  ASSERT_TRUE(BuildRealLevel(path, "E3M7", OPTIMISE_NONE, false, &plain));
  ASSERT_TRUE(BuildRealLevel(path, "E3M7", OPTIMISE_DEPTH, false, &deep));
  ASSERT_TRUE(BuildRealLevel(path, "E3M7", OPTIMISE_DEPTH, true, &alone));
  EXPECT_GT(plain.depth, 60);
  EXPECT_LE(deep.depth, 30);
  EXPECT_GT(deep.segs, 0);
  EXPECT_LE(deep.segs, plain.segs);
  EXPECT_LE(alone.segs, plain.segs);
  EXPECT_GT(alone.depth, deep.depth);
}

#ifdef VORNA_CHECK_BIN
// The whole program: the same bytes for any number of threads, and output
// the checker passes in every form.
TEST(OptimiseTest, SameBytesForAnyThreadCountAndCheckerPasses) {
  vt::TempDir dir;
  vt::WadBuilder wad;
  TurnedPillars(5).AddTo(wad, "MAP01");
  stress::Column(40).AddTo(wad, "MAP02");
  stress::SectorGrid(5, 5).AddTo(wad, "MAP03");
  vt::WriteFile(dir.path() + "/in.wad", wad.Bytes());
  for (const char* objective : {"segs", "depth"}) {
    for (const char* form : {"-v1", "-v2", "-v5"}) {
      vt::Bytes first;
      for (const char* threads : {"1", "3"}) {
        vt::RunResult r =
            vt::RunVorna({"-noprog", "-normal", form, "-threads", threads,
                          "-optimise", objective, "in.wad", "-o", "out.wad"},
                         dir.path());
        ASSERT_EQ(r.status, 0) << objective << form << "\n" << r.out << r.err;
        vt::Bytes out = vt::ReadFile(dir.path() + "/out.wad");
        if (first.empty()) {
          first = out;
          EXPECT_EQ(vt::RunChecker(dir.path() + "/out.wad"), 0)
              << objective << form;
        } else {
          EXPECT_TRUE(out == first)
              << objective << form << " differs with " << threads << " threads";
        }
      }
    }
  }
}
#endif

}  // namespace
