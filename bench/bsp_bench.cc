// Time and memory of building the BSP tree: generated maps of 1,000 to
// 50,000 lines, and the levels of freedoom2.wad when the WAD can be read.
// The partition search is also timed on its own, the fast one beside the
// plain one it must agree with: on the whole set of each level, and over
// every set of the tree of the grid levels.
//
//   vorna_bench [--benchmark_filter=...] [wad file]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "blockmap_grid.h"
#include "bytes.h"
#include "driver.h"
#include "level.h"
#include "level_load.h"
#include "partition.h"
#include "seg.h"
#include "split.h"
#include "superblock.h"
#include "system.h"
#include "vorna.h"
#include "wad.h"
#include "wad_read.h"
#include "walltip.h"

namespace {

constexpr const char* FREEDOOM2 = "/usr/share/games/doom/freedoom2.wad";

void QuietFatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::exit(5);
}
void QuietPrint(const char*, ...) {}
void QuietTicker() {}
bool QuietOpen(int) { return true; }
void QuietTitle(const char*) {}
void QuietBar(int, int) {}
void QuietText(int, const char*) {}
void QuietClose() {}

const BuildFuncs quiet_funcs = {QuietFatal, QuietPrint, QuietTicker,
                                QuietOpen,  QuietTitle, QuietBar,
                                QuietBar,   QuietText,  QuietClose};
BuildInfo bench_info;
BuildComms bench_comms;
Host bench_host;
Wad bench_wad{};

void UseQuietHost() {
  bench_info = default_buildinfo;
  bench_info.quiet = 1;
  bench_comms = default_buildcomms;
  bench_host = Host{&bench_info, &quiet_funcs, &bench_comms, nullptr, nullptr};
  InitEndian();
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A room holding a grid of square pillars: 4 lines per pillar.
void MakeGridLevel(LevelContext& lev, int lines) {
  Sector* sector = NewSector(lev);
  int pillars = (lines - 4) / 4;
  int side = 1;
  while (side * side < pillars) side++;
  const int pitch = 128, size = 48;
  int extent = side * pitch + 64;

  std::map<std::pair<double, double>, Vertex*> at;
  auto vertex = [&](double x, double y) {
    Vertex*& v = at[{x, y}];
    if (!v) {
      v = NewVertex(lev);
      v->x = x, v->y = y, v->index = lev.num_vertices - 1;
    }
    return v;
  };
  auto wall = [&](double x1, double y1, double x2, double y2) {
    Vertex* a = vertex(x1, y1);
    Vertex* b = vertex(x2, y2);
    Sidedef* s = NewSidedef(lev);
    s->sector = sector;
    s->index = lev.num_sidedefs - 1;
    Linedef* l = NewLinedef(lev);
    l->start = a, l->end = b, l->right_side = s;
    l->index = lev.num_linedefs - 1;
  };
  // Clockwise outer walls face in; anticlockwise pillars face out.
  wall(0, 0, 0, extent);
  wall(0, extent, extent, extent);
  wall(extent, extent, extent, 0);
  wall(extent, 0, 0, 0);
  for (int i = 0; i < pillars; i++) {
    // Stagger rows so that lines do not all share a few long partitions.
    double x = 64 + (i % side) * pitch + ((i / side) % 2) * 32;
    double y = 64 + (i / side) * pitch + (i % 3) * 8;
    wall(x, y, x + size, y);
    wall(x + size, y, x + size, y + size);
    wall(x + size, y + size, x, y + size);
    wall(x, y + size, x, y);
  }
  lev.num_normal_vert = lev.num_vertices;
  lev.num_gl_vert = 0;
  lev.num_complete_seg = 0;
  lev.doing_normal = 1;
}

// One tree build of the level's records by the driver's tree stage, timed
// by the caller.  Loading computes the wall tips itself; generated levels
// need them here.
int BuildCurrentTree(LevelContext& lev, bool with_tips) {
  if (with_tips) CalculateWallTips(lev);
  InitBlockmap(lev);
  LevelTree tree;
  return BuildLevelTree(lev, &tree);
}

void BM_GridLevel(benchmark::State& state) {
  UseQuietHost();
  int lines = static_cast<int>(state.range(0));
  int segs_made = 0, nodes_made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LevelContext lev(bench_host, nullptr);
    MakeGridLevel(lev, lines);
    state.ResumeTiming();
    if (BuildCurrentTree(lev, true) != RESULT_OK) {
      state.SkipWithError("build failed");
    }
    state.PauseTiming();
    segs_made = lev.num_segs;
    nodes_made = lev.num_nodes;
    ReleaseLevel(lev);
    state.ResumeTiming();
  }
  state.counters["segs"] = segs_made;
  state.counters["nodes"] = nodes_made;
  state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
}
BENCHMARK(BM_GridLevel)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

// Unlinks the segs of a finished set, as making its subsector does.
void ReleaseSet(LevelContext& lev, SuperBlock* block) {
  std::vector<SuperBlock*> todo{block};
  while (!todo.empty()) {
    SuperBlock* b = todo.back();
    todo.pop_back();
    for (Seg* seg = b->segs; seg; seg = seg->next) seg->block = nullptr;
    for (SuperBlock* child : b->children) {
      if (child) todo.push_back(child);
    }
  }
  FreeSuper(lev, block);
}

// Divides the set under `root` down to convex sets in the tree build's
// order, choosing each partition with one search or the other; returns the
// number of sets searched and adds the seconds spent searching to *search.
int DivideTree(LevelContext& lev, SuperBlock* root, bool plain,
               double* search) {
  SearchState state;
  std::vector<std::pair<SuperBlock*, int>> todo{{root, 0}};
  int sets = 0;
  while (!todo.empty()) {
    auto [block, depth] = todo.back();
    todo.pop_back();
    Node* stale = nullptr;
    int opposite = 0;
    auto start = std::chrono::steady_clock::now();
    Seg* part = plain ? PickNodePlain(lev, block, depth, &stale, &opposite)
                      : PickNode(lev, block, depth, &stale, &opposite, &state);
    *search +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    sets++;
    if (!part) {
      ReleaseSet(lev, block);
      continue;
    }
    SuperBlock* lefts = NewSuperBlockLike(lev, block);
    SuperBlock* rights = NewSuperBlockLike(lev, block);
    CutList cuts;
    SeparateSegs(lev, block, part, lefts, rights, &cuts);
    AddMinisegs(lev, part, lefts, rights, &cuts);
    state.Divided(block, lefts, rights);
    FreeSuper(lev, block);
    todo.push_back({rights, depth + 1});
    todo.push_back({lefts, depth + 1});
  }
  return sets;
}

void BM_GridTreeSearch(benchmark::State& state, bool plain) {
  UseQuietHost();
  int lines = static_cast<int>(state.range(0));
  int sets = 0;
  double search = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LevelContext lev(bench_host, nullptr);
    MakeGridLevel(lev, lines);
    CalculateWallTips(lev);
    InitBlockmap(lev);
    SuperBlock* root = CreateSegs(lev);
    state.ResumeTiming();
    sets = DivideTree(lev, root, plain, &search);
    state.PauseTiming();
    FreeQuickAllocCuts(lev);
    ReleaseLevel(lev);
    state.ResumeTiming();
  }
  state.counters["sets"] = sets;
  state.counters["search_ms"] =
      benchmark::Counter(1000 * search, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_GridTreeSearch, fast, false)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GridTreeSearch, plain, true)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// The levels of a real WAD, when the WAD reading and level loading units
// are present and the file exists.
std::vector<Lump*> wad_levels;

void BM_WadLevel(benchmark::State& state, Lump* level) {
  int nodes_made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LevelContext lev(bench_host, level);
    LoadLevel(lev);
    state.ResumeTiming();
    if (BuildCurrentTree(lev, false) != RESULT_OK) {
      state.SkipWithError("build failed");
    }
    state.PauseTiming();
    nodes_made = lev.num_nodes;
    ReleaseLevel(lev);
    state.ResumeTiming();
  }
  state.counters["nodes"] = nodes_made;
  state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
}

// One search of a level's whole seg set.
void BM_WadRootSearch(benchmark::State& state, Lump* level, bool plain) {
  LevelContext lev(bench_host, level);
  LoadLevel(lev);
  InitBlockmap(lev);
  SuperBlock* root = CreateSegs(lev);
  for (auto _ : state) {
    Node* stale = nullptr;
    int opposite = 0;
    Seg* part = plain ? PickNodePlain(lev, root, 0, &stale, &opposite)
                      : PickNode(lev, root, 0, &stale, &opposite);
    benchmark::DoNotOptimize(part);
  }
  state.counters["segs"] = root->real_count + root->mini_count;
  FreeSuper(lev, root);
  ReleaseLevel(lev);
}

// Every set of a level's tree, divided with one search or the other.
void BM_WadTreeSearch(benchmark::State& state, Lump* level, bool plain) {
  int sets = 0;
  double search = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LevelContext lev(bench_host, level);
    LoadLevel(lev);
    InitBlockmap(lev);
    SuperBlock* root = CreateSegs(lev);
    state.ResumeTiming();
    sets = DivideTree(lev, root, plain, &search);
    state.PauseTiming();
    FreeQuickAllocCuts(lev);
    ReleaseLevel(lev);
    state.ResumeTiming();
  }
  state.counters["sets"] = sets;
  state.counters["search_ms"] =
      benchmark::Counter(1000 * search, benchmark::Counter::kAvgIterations);
}

void RegisterWadLevels(const char* path) {
  UseQuietHost();
  bench_info.input_file = path;
  if (ReadWadFile(bench_host, bench_wad, path) != RESULT_OK) {
    std::fprintf(stderr, "%s: not read, its levels are skipped\n", path);
    return;
  }
  // The reader leaves a level's lumps unread until its level is built.
  while (FindNextLevel(bench_wad)) {
    if (LoadLevelLumps(bench_host, bench_wad, bench_wad.current_level) !=
        RESULT_OK) {
      std::fprintf(stderr, "%s: level lumps not read\n", path);
      return;
    }
    wad_levels.push_back(bench_wad.current_level);
  }
  for (Lump* level : wad_levels) {
    std::string name = std::string("BM_WadLevel/") + level->name;
    benchmark::RegisterBenchmark(name.c_str(), BM_WadLevel, level)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (bool plain : {false, true}) {
      std::string search = std::string("BM_WadRootSearch/") +
                           (plain ? "plain/" : "fast/") + level->name;
      benchmark::RegisterBenchmark(search.c_str(), BM_WadRootSearch, level,
                                   plain)
          ->Unit(benchmark::kMillisecond);
      std::string tree = std::string("BM_WadTreeSearch/") +
                         (plain ? "plain/" : "fast/") + level->name;
      benchmark::RegisterBenchmark(tree.c_str(), BM_WadTreeSearch, level, plain)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* path = argc > 1 ? argv[1] : FREEDOOM2;
  FILE* f = std::fopen(path, "rb");
  if (f) {
    std::fclose(f);
    RegisterWadLevels(path);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("peak memory (ru_maxrss): %ld kB\n", PeakRssKb());
  return 0;
}
