// The fast partition search against the plain one: on generated maps every
// set of the tree, and on generated seg sets of every kind, the same seg
// must win.  VORNA_SEARCH_CASES scales the number of generated inputs (the
// default keeps the test short; tools/search_diff.sh runs many more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "level.h"
#include "partition.h"
#include "seg.h"
#include "split.h"
#include "superblock.h"
#include "threads.h"
#include "tree_check.h"
#include "wad_builder.h"

namespace {

int CaseCount(int fallback) {
  const char* env = std::getenv("VORNA_SEARCH_CASES");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : fallback;
}

struct Comparison {
  int sets = 0;
  int differ = 0;
  std::string first;  // the first difference
};

// Unlinks the segs of a set that is finished, as making its subsector does,
// so that a later split of a partner does not count into a released block.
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

std::string Describe(const Seg* seg) {
  if (!seg) return "none";
  std::ostringstream out;
  out << "(" << seg->psx << "," << seg->psy << ")->(" << seg->pex << ","
      << seg->pey << ")";
  return out.str();
}

// Divides the set under `root` down to convex sets in the order the tree
// build uses (each left half before its right half, the search state handed
// on), asking both searches at every set.  The plain choice is followed.
void DivideAll(LevelContext& lev, SuperBlock* root, Comparison* cmp) {
  SearchState state;
  std::vector<std::pair<SuperBlock*, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [block, depth] = todo.back();
    todo.pop_back();
    Node* stale = nullptr;
    int opposite = 0;
    Seg* plain = PickNodePlain(lev, block, depth, &stale, &opposite);
    Seg* fast = PickNode(lev, block, depth, &stale, &opposite, &state);
    cmp->sets++;
    if (plain != fast) {
      if (cmp->differ++ == 0) {
        std::ostringstream out;
        out << "set of " << block->real_count << "+" << block->mini_count
            << " segs at depth " << depth << ": plain " << Describe(plain)
            << ", fast " << Describe(fast);
        cmp->first = out.str();
      }
    }
    if (!plain) {
      ReleaseSet(lev, block);
      continue;
    }
    SuperBlock* lefts = NewSuperBlockLike(lev, block);
    SuperBlock* rights = NewSuperBlockLike(lev, block);
    CutList cuts;
    SeparateSegs(lev, block, plain, lefts, rights, &cuts);
    AddMinisegs(lev, plain, lefts, rights, &cuts);
    state.Divided(block, lefts, rights);
    FreeSuper(lev, block);
    todo.push_back({rights, depth + 1});
    todo.push_back({lefts, depth + 1});
  }
}

using vt::MapBuilder;
using vt::VertexDef;
using Rng = std::mt19937;

int Uniform(Rng& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}
double Real(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

std::vector<VertexDef> Polygon(double cx, double cy, double r, int sides,
                               double turn) {
  std::vector<VertexDef> pts;
  for (int i = 0; i < sides; i++) {
    double t = turn + 2 * M_PI * i / sides;
    VertexDef v{static_cast<int>(std::lround(cx + r * std::cos(t))),
                static_cast<int>(std::lround(cy + r * std::sin(t)))};
    if (pts.empty() || v.x != pts.back().x || v.y != pts.back().y)
      pts.push_back(v);
  }
  if (pts.size() > 1 && pts.front().x == pts.back().x &&
      pts.front().y == pts.back().y) {
    pts.pop_back();
  }
  return pts;
}

// A room holding pillars and inner sectors of random shapes and turns.
MapBuilder RoomsMap(Rng& rng) {
  MapBuilder map;
  int outer = map.Sector();
  int size = Uniform(rng, 512, 8000);
  map.Room({{0, 0}, {0, size}, {size, size}, {size, 0}}, outer);
  int count = Uniform(rng, 2, 40);
  for (int i = 0; i < count; i++) {
    double r = Real(rng, 8, size / 10.0);
    double cx = Real(rng, r + 4, size - r - 4);
    double cy = Real(rng, r + 4, size - r - 4);
    auto pts = Polygon(cx, cy, r, Uniform(rng, 3, 12), Real(rng, 0, 2 * M_PI));
    if (pts.size() < 3) continue;
    if (Uniform(rng, 0, 1)) {
      map.Pillar(pts, outer);
    } else {
      map.Inner(pts, map.Sector(), outer);
    }
  }
  return map;
}

// Rooms in a grid joined by two-sided lines, the corners moved a little.
MapBuilder GridMap(Rng& rng, int most = 9) {
  MapBuilder map;
  int w = Uniform(rng, 2, most), h = Uniform(rng, 2, most);
  int cell = Uniform(rng, 48, 700);
  int jitter = Uniform(rng, 0, cell / 5);
  std::vector<std::vector<VertexDef>> at(w + 1, std::vector<VertexDef>(h + 1));
  for (int i = 0; i <= w; i++) {
    for (int j = 0; j <= h; j++) {
      bool edge = i == 0 || j == 0 || i == w || j == h;
      int dx = edge ? 0 : Uniform(rng, -jitter, jitter);
      int dy = edge ? 0 : Uniform(rng, -jitter, jitter);
      at[i][j] = {i * cell + dx, j * cell + dy};
    }
  }
  std::vector<std::vector<int>> sector(w, std::vector<int>(h));
  for (int i = 0; i < w; i++) {
    for (int j = 0; j < h; j++) sector[i][j] = map.Sector();
  }
  auto edge = [&](VertexDef a, VertexDef b, int right, int left) {
    if (left < 0) {
      map.Wall(a.x, a.y, b.x, b.y, right);
    } else {
      map.TwoSided(a.x, a.y, b.x, b.y, right, left);
    }
  };
  for (int i = 0; i < w; i++) {
    for (int j = 0; j <= h; j++) {
      // Horizontal edge from (i, j) to (i + 1, j): the cell above is on the
      // left going east.
      int below = j > 0 ? sector[i][j - 1] : -1;
      int above = j < h ? sector[i][j] : -1;
      if (below < 0) {
        edge(at[i + 1][j], at[i][j], above, -1);
      } else {
        edge(at[i][j], at[i + 1][j], below, above);
      }
    }
  }
  for (int i = 0; i <= w; i++) {
    for (int j = 0; j < h; j++) {
      int west = i > 0 ? sector[i - 1][j] : -1;
      int east = i < w ? sector[i][j] : -1;
      if (west < 0) {
        edge(at[i][j], at[i][j + 1], east, -1);
      } else {
        edge(at[i][j + 1], at[i][j], west, east);
      }
    }
  }
  for (int i = 0; i < w; i++) {
    for (int j = 0; j < h; j++) {
      if (Uniform(rng, 0, 2) != 0) continue;
      double cx = (i + 0.5) * cell, cy = (j + 0.5) * cell;
      auto pts = Polygon(cx, cy, cell / 6.0, 8, Real(rng, 0, M_PI));
      if (pts.size() >= 3) map.Pillar(pts, sector[i][j]);
    }
  }
  return map;
}

// Walls fanning out from near one point at small angles to each other, and
// near-parallel walls a unit or less apart along most of their length.
MapBuilder FanMap(Rng& rng) {
  MapBuilder map;
  int outer = map.Sector();
  int size = Uniform(rng, 2000, 30000);
  map.Room({{0, 0}, {0, size}, {size, size}, {size, 0}}, outer);
  int count = Uniform(rng, 5, 60);
  double cx = Real(rng, 1, size / 4.0), cy = Real(rng, 1, size / 4.0);
  double angle = Real(rng, 0, M_PI / 2);
  double step = Real(rng, 0.0005, 0.05);
  for (int i = 0; i < count; i++) {
    double t = angle + i * step;
    double r0 = Real(rng, 0, 64), r1 = Real(rng, size / 4.0, size / 1.5);
    int x1 = static_cast<int>(cx + r0 * std::cos(t)),
        y1 = static_cast<int>(cy + r0 * std::sin(t));
    int x2 = static_cast<int>(cx + r1 * std::cos(t)),
        y2 = static_cast<int>(cy + r1 * std::sin(t));
    if (x2 <= 0 || y2 <= 0 || x2 >= size || y2 >= size) continue;
    if (Uniform(rng, 0, 1)) {
      map.Wall(x1, y1, x2, y2, outer);
    } else {
      map.TwoSided(x1, y1, x2, y2, outer, outer);
    }
  }
  int slivers = Uniform(rng, 0, 20);
  for (int i = 0; i < slivers; i++) {
    int y = Uniform(rng, 1, size - 40);
    int x = Uniform(rng, 1, size / 2);
    int len = Uniform(rng, 100, size - x - 1);
    map.TwoSided(x, y, x + len, y + Uniform(rng, 0, 3), outer, outer);
    map.TwoSided(x + Uniform(rng, 0, 2), y + 1, x + len, y + Uniform(rng, 1, 4),
                 outer, outer);
  }
  return map;
}

// Nested rings of two-sided lines: the tree is a comb, every set nearly its
// parent.
MapBuilder RingsMap(Rng& rng) {
  MapBuilder map;
  int outer = map.Sector();
  int sides = Uniform(rng, 6, 40);
  int gap = Uniform(rng, 3, 40);
  int radius = gap * Uniform(rng, 4, 25) + 2 * gap + 16;
  double c = radius + 16;
  map.Room(Polygon(c, c, radius + 8, sides, 0), outer);
  int prev = outer;
  double turn = Real(rng, 0, 0.2);
  for (int r = radius; r > gap * 2 && r > 16; r -= gap) {
    int inner = map.Sector();
    auto pts = Polygon(c, c, r, sides, turn * (r % 7));
    if (pts.size() < 3) break;
    map.Inner(pts, inner, prev);
    prev = inner;
  }
  return map;
}

// A few very long lines across a large room with pillars.
MapBuilder LongMap(Rng& rng) {
  MapBuilder map;
  int outer = map.Sector();
  int size = Uniform(rng, 20000, 32000);
  map.Room({{-size / 2, -size / 2},
            {-size / 2, size / 2},
            {size / 2, size / 2},
            {size / 2, -size / 2}},
           outer);
  int count = Uniform(rng, 1, 8);
  for (int i = 0; i < count; i++) {
    int x1 = Uniform(rng, -size / 2 + 1, -size / 4),
        y1 = Uniform(rng, -size / 2 + 1, size / 2 - 1);
    int x2 = Uniform(rng, size / 4, size / 2 - 1),
        y2 = Uniform(rng, -size / 2 + 1, size / 2 - 1);
    map.TwoSided(x1, y1, x2, y2, outer, outer);
  }
  int pillars = Uniform(rng, 2, 30);
  for (int i = 0; i < pillars; i++) {
    double r = Real(rng, 16, 400);
    auto pts = Polygon(Real(rng, -size / 2.5, size / 2.5),
                       Real(rng, -size / 2.5, size / 2.5), r,
                       Uniform(rng, 3, 9), Real(rng, 0, M_PI));
    if (pts.size() >= 3) map.Pillar(pts, outer);
  }
  return map;
}

MapBuilder AnyMap(Rng& rng, int kind) {
  MapBuilder map;
  switch (kind % 5) {
    case 0:
      map = RoomsMap(rng);
      break;
    case 1:
      map = GridMap(rng);
      break;
    case 2:
      map = FanMap(rng);
      break;
    case 3:
      map = RingsMap(rng);
      break;
    default:
      map = LongMap(rng);
      break;
  }
  // Lines that partitions should not split, in some maps.
  int avoid = Uniform(rng, 0, 3);
  for (auto& line : map.lines) {
    if (avoid && Uniform(rng, 0, 9) < avoid)
      line.tag = 900 + Uniform(rng, 0, 99);
  }
  return map;
}

Comparison CompareMap(const MapBuilder& map, int factor,
                      ThreadPool* pool = nullptr) {
  vt::ScopedHost host;
  host.info.factor = factor;
  LevelContext& lev = host.Level();
  lev.pool = pool;
  vt::LoadMapRecords(map);
  Comparison cmp;
  SuperBlock* root = CreateSegs(lev);
  DivideAll(lev, root, &cmp);
  FreeQuickAllocSupers(lev);
  FreeQuickAllocCuts(lev);
  return cmp;
}

TEST(SearchTest, SameTreeOnGeneratedMaps) {
  const int maps = CaseCount(40);
  Rng rng(20240611);
  int sets = 0;
  for (int i = 0; i < maps; i++) {
    MapBuilder map = AnyMap(rng, i);
    int factor = Uniform(rng, 1, 32);
    Comparison cmp = CompareMap(map, factor);
    if (std::getenv("VORNA_SEARCH_VERBOSE")) {
      std::printf("map %d kind %d lines %zu sets %d\n", i, i % 5,
                  map.lines.size(), cmp.sets);
    }
    sets += cmp.sets;
    EXPECT_EQ(cmp.differ, 0) << "map " << i << " (kind " << i % 5 << ", factor "
                             << factor << "): " << cmp.first;
  }
  EXPECT_GT(sets, 20 * maps);
}

TEST(SearchTest, SameTreeWithEveryFactor) {
  Rng rng(7);
  const int kinds = CaseCount(5) >= 5 ? 5 : CaseCount(5);
  for (int kind = 0; kind < kinds; kind++) {
    MapBuilder map = AnyMap(rng, kind);
    for (int factor = 1; factor <= 32; factor++) {
      Comparison cmp = CompareMap(map, factor);
      EXPECT_EQ(cmp.differ, 0)
          << "kind " << kind << ", factor " << factor << ": " << cmp.first;
    }
  }
}

// What the host saw of one search: bar calls as bar * 100000 + count, ticks
// as -1; the host cancels at its `cancel_at`-th bar call.
struct HostTrace {
  static std::vector<int> events;
  static int cancel_at;
  static int bar_calls;
  static void Bar(int bar, int count) {
    events.push_back(bar * 100000 + count);
    if (++bar_calls == cancel_at)
      vt::ScopedHost::Current()->comms.cancelled = 1;
  }
  static void Tick() { events.push_back(-1); }
};
std::vector<int> HostTrace::events;
int HostTrace::cancel_at = 0;
int HostTrace::bar_calls = 0;

// The progress units, ticks and cancel checks of the fast search are those
// of the plain one: the same calls in the same order, and a cancel raised in
// any of them ends both searches at the same call.
TEST(SearchTest, SameProgressAndCancel) {
  Rng rng(17);
  int compared = 0;
  for (int m = 0; m < 4; m++) {
    MapBuilder map = (m % 2) ? GridMap(rng) : RoomsMap(rng);
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    vt::LoadMapRecords(map);
    SuperBlock* root = CreateSegs(lev);
    BuildFuncs funcs = *host.host.funcs;
    funcs.display_set_bar = HostTrace::Bar;
    funcs.ticker = HostTrace::Tick;
    const BuildFuncs* saved = host.host.funcs;
    host.host.funcs = &funcs;
    for (int depth : {0, 1, 3, 6, 7}) {
      auto run = [&](bool plain, int cancel_at, Seg** chosen) {
        HostTrace::events.clear();
        HostTrace::cancel_at = cancel_at;
        HostTrace::bar_calls = 0;
        host.comms.cancelled = 0;
        host.comms.build_pos = 0;
        Node* stale = nullptr;
        int opposite = 0;
        *chosen = plain ? PickNodePlain(lev, root, depth, &stale, &opposite)
                        : PickNode(lev, root, depth, &stale, &opposite);
        return HostTrace::events;
      };
      Seg* plain_seg;
      Seg* fast_seg;
      std::vector<int> plain = run(true, 0, &plain_seg);
      EXPECT_EQ(run(false, 0, &fast_seg), plain)
          << "map " << m << " depth " << depth;
      EXPECT_EQ(fast_seg, plain_seg);
      int calls = HostTrace::bar_calls;
      for (int at : {1, 2, 3, calls / 2, calls - 1, calls}) {
        if (at < 1 || at > calls) continue;
        std::vector<int> plain_cut = run(true, at, &plain_seg);
        EXPECT_EQ(run(false, at, &fast_seg), plain_cut)
            << "map " << m << " depth " << depth << " cancelled at call " << at;
        EXPECT_EQ(fast_seg, plain_seg);
        compared++;
      }
    }
    host.host.funcs = saved;
    host.comms.cancelled = 0;
    FreeSuper(lev, root);
    FreeQuickAllocSupers(lev);
  }
  EXPECT_GT(compared, 40);
}

// Large sets are priced on the worker threads in chunks.
TEST(SearchTest, SameTreeOnWorkerThreads) {
  ThreadPool pool(3);
  Rng rng(31);
  const int maps = std::max(2, CaseCount(40) / 10);
  int large = 0;
  for (int i = 0; i < maps; i++) {
    // Grids big enough for sets past the threads' threshold.
    MapBuilder map = GridMap(rng, 16);
    if (map.lines.size() >= 300) large++;
    int factor = Uniform(rng, 1, 32);
    Comparison cmp = CompareMap(map, factor, &pool);
    EXPECT_EQ(cmp.differ, 0)
        << "map " << i << ", factor " << factor << ": " << cmp.first;
  }
  EXPECT_GT(large, 0);
}

// A seg set that no level would make: segs outside their block (sometimes),
// minisegs without a source line, pieces of one linedef off its line, ends a
// fraction of a unit from other lines.  Returns null when it holds no real
// seg.
SuperBlock* RandomSegSet(Rng& rng, LevelContext& lev) {
  int half = Uniform(rng, 64, 4096);
  bool sourceless = Uniform(rng, 0, 3) == 0;
  SuperBlock* block = vt::MakeBlock(-half, -half, half, half);
  std::vector<Linedef*> lines;
  int count = Uniform(rng, 1, 300);
  // Past 1, some segs lie outside the block.
  double reach =
      half * (Uniform(rng, 0, 3) ? Real(rng, 0.3, 0.98) : Real(rng, 1, 1.3));
  double grid = Uniform(rng, 0, 2) ? 1.0 : 1.0 / 64;
  auto coord = [&](double lo, double hi) {
    return std::round(Real(rng, lo, hi) / grid) * grid;
  };
  auto any_line = [&]() {
    return lines[Uniform(rng, 0, static_cast<int>(lines.size()) - 1)];
  };
  for (int i = 0; i < count; i++) {
    double x1 = coord(-reach, reach), y1 = coord(-reach, reach);
    double x2, y2;
    switch (Uniform(rng, 0, 3)) {
      case 0:  // axis-parallel
        x2 = Uniform(rng, 0, 1) ? x1 : coord(-reach, reach);
        y2 = (x2 == x1) ? coord(-reach, reach) : y1;
        break;
      case 1:  // short
        x2 = x1 + coord(-8, 8);
        y2 = y1 + coord(-8, 8);
        break;
      case 2:  // near an earlier seg's line, a fraction of a unit off
        if (!lines.empty()) {
          const Linedef* l = any_line();
          double t = Real(rng, -0.5, 1.5), u = Real(rng, -0.5, 1.5);
          double off = Real(rng, -4.5, 4.5) / 64;
          x1 = l->start->x + t * (l->end->x - l->start->x) + off;
          y1 = l->start->y + t * (l->end->y - l->start->y) - off;
          x2 = l->start->x + u * (l->end->x - l->start->x) + off;
          y2 = l->start->y + u * (l->end->y - l->start->y);
          break;
        }
        [[fallthrough]];
      default:
        x2 = coord(-reach, reach);
        y2 = coord(-reach, reach);
        break;
    }
    if (std::fabs(x2 - x1) < 1.0 / 64 && std::fabs(y2 - y1) < 1.0 / 64)
      continue;
    Vertex* a = vt::MakeVertex(x1, y1);
    Vertex* b = vt::MakeVertex(x2, y2);
    int what = Uniform(rng, 0, 9);
    if (what < 6 || lines.empty()) {
      Linedef* line = vt::MakeLine(a, b, nullptr);
      line->avoid_split = Uniform(rng, 0, 7) == 0;
      lines.push_back(line);
      Seg* seg = vt::MakeSeg(a, b, line);
      AddSegToSuper(lev, block, seg);
      if (Uniform(rng, 0, 2) == 0) {
        Seg* back = vt::MakeSeg(b, a, line, 1);
        seg->partner = back;
        back->partner = seg;
        AddSegToSuper(lev, block, back);
      }
    } else if (what < 8) {
      // A miniseg along some linedef's line, or with none.
      Seg* mini = vt::MakeSeg(a, b);
      if (!sourceless || what == 6) mini->source_line = any_line();
      AddSegToSuper(lev, block, mini);
    } else {
      // A piece of an earlier linedef, possibly far off its line.
      AddSegToSuper(lev, block, vt::MakeSeg(a, b, any_line()));
    }
  }
  if (block->real_count == 0) {
    FreeSuper(lev, block);
    return nullptr;
  }
  return block;
}

// Segs whose ends lie at, or a rounding error from, the distances where a
// seg's price changes (on the line, DIST_EPSILON, IFFY_LEN) from one line.
SuperBlock* ThresholdSegSet(Rng& rng, LevelContext& lev) {
  SuperBlock* block = vt::MakeBlock(-4096, -4096, 4096, 4096);
  double dx, dy;
  switch (Uniform(rng, 0, 2)) {
    case 0:
      dx = 0;
      dy = Uniform(rng, 0, 1) ? Uniform(rng, 1, 900) : -Uniform(rng, 1, 900);
      break;
    case 1:
      dy = 0;
      dx = Uniform(rng, 0, 1) ? Uniform(rng, 1, 900) : -Uniform(rng, 1, 900);
      break;
    default:
      dx = Uniform(rng, -900, 900);
      dy = Uniform(rng, -900, 900);
      break;
  }
  if (dx == 0 && dy == 0) dx = 1;
  double x0 = Uniform(rng, -1000, 1000), y0 = Uniform(rng, -1000, 1000);
  Vertex* a = vt::MakeVertex(x0, y0);
  Vertex* b = vt::MakeVertex(x0 + dx, y0 + dy);
  Linedef* line = vt::MakeLine(a, b, nullptr);
  AddSegToSuper(lev, block, vt::MakeSeg(a, b, line));
  const double len = std::sqrt(dx * dx + dy * dy);
  const double nx = dy / len, ny = -dx / len;  // towards the right side
  const double e = 1.0 / 128;
  const double marks[] = {0, e, 4, 4 - 1e-10, e * (1 + 1e-10), 1.5, 10, 300};
  int count = Uniform(rng, 2, 60);
  for (int i = 0; i < count; i++) {
    double ends[2][2];
    for (auto& end : ends) {
      double d = marks[Uniform(rng, 0, 7)];
      d *= 1 + Uniform(rng, -2, 2) * 1e-15;
      if (Uniform(rng, 0, 1)) d = -d;
      double t = Real(rng, -3, 3);
      end[0] = x0 + t * dx + d * nx;
      end[1] = y0 + t * dy + d * ny;
    }
    if (std::fabs(ends[0][0] - ends[1][0]) < 1e-6 &&
        std::fabs(ends[0][1] - ends[1][1]) < 1e-6)
      continue;
    Vertex* p = vt::MakeVertex(ends[0][0], ends[0][1]);
    Vertex* q = vt::MakeVertex(ends[1][0], ends[1][1]);
    Linedef* l = vt::MakeLine(p, q, nullptr);
    l->avoid_split = Uniform(rng, 0, 3) == 0;
    AddSegToSuper(lev, block,
                  vt::MakeSeg(p, q, Uniform(rng, 0, 4) ? l : nullptr));
  }
  return block;
}

TEST(SearchTest, SameChoiceOnGeneratedSegSets) {
  const int sets = CaseCount(40) * 10;
  Rng rng(99);
  int differ = 0;
  for (int n = 0; n < sets; n++) {
    vt::ScopedHost host;
    host.info.factor = Uniform(rng, 1, 32);
    LevelContext& lev = host.Level();
    SuperBlock* block =
        (n % 3 == 2) ? ThresholdSegSet(rng, lev) : RandomSegSet(rng, lev);
    if (!block) continue;
    int depth = Uniform(rng, 0, 9);
    Node* stale = nullptr;
    int opposite = 0;
    Seg* plain = PickNodePlain(lev, block, depth, &stale, &opposite);
    Seg* fast = PickNode(lev, block, depth, &stale, &opposite);
    if (plain != fast) {
      differ++;
      ADD_FAILURE() << "set " << n << ": plain " << Describe(plain) << ", fast "
                    << Describe(fast);
    }
    FreeSuper(lev, block);
    FreeQuickAllocSupers(lev);
  }
  EXPECT_EQ(differ, 0);
}

// Every candidate's price, exact or as a bound, against the plain
// evaluation: the exact price is the same, and no bound is above it.
TEST(SearchTest, SamePriceOfEveryCandidate) {
  const int sets = CaseCount(40) * 5;
  Rng rng(5);
  int checked = 0;
  for (int n = 0; n < sets; n++) {
    vt::ScopedHost host;
    host.info.factor = Uniform(rng, 1, 32);
    LevelContext& lev = host.Level();
    SuperBlock* block =
        (n % 2) ? ThresholdSegSet(rng, lev) : RandomSegSet(rng, lev);
    if (!block) continue;
    SegTable table;
    std::vector<int> scratch[2], open;
    FillSegTable(block, lev.info.factor, lev.linedefs, lev.num_linedefs, &table,
                 &scratch[0]);
    if (table.quick) FillSpreads(&table, &scratch[1]);
    for (size_t j = 0; j < table.cands.size(); j++) {
      Seg* seg = table.segs[table.cands[j]];
      PartitionCost plain = EvalPartition(lev, block, seg, INT64_MAX);
      CandLine line = MakeCandLine(table, table.cands[j]);
      Tally tally;
      long work = 0;
      ASSERT_TRUE(PriceCandidate(table, line, lev.info.factor, INT64_MAX,
                                 &tally, &open, &work));
      ASSERT_EQ(FinalCost(tally, line), plain)
          << "set " << n << " candidate " << j;
      // The walk without a table gives up where the plain one does.
      for (PartitionCost limit :
           {INT64_MAX, plain, plain - 1, plain / 2, PartitionCost{0}}) {
        ASSERT_EQ(PriceOnBlocks(block, seg, lev.info.factor, limit),
                  EvalPartition(lev, block, seg, limit))
            << "set " << n << " candidate " << j << " limit " << limit;
      }
      checked++;
      if (plain < 0) continue;
      // Given up at its own price, kept just above it.
      EXPECT_FALSE(PriceCandidate(table, line, lev.info.factor, plain, &tally,
                                  &open, &work));
      EXPECT_LE(LowerBound(tally, line), plain);
      EXPECT_TRUE(PriceCandidate(table, line, lev.info.factor, plain + 1,
                                 &tally, &open, &work));
      if (table.quick && line.diag == 0) {
        // What the quick bound leaves open covers any difference in how it
        // and the exact tally place the segs.
        Tally q = QuickTally(table, static_cast<int>(j), line);
        EXPECT_LE(std::abs((q.real_left - q.real_right) -
                           (tally.real_left - tally.real_right)),
                  q.rem_real)
            << "set " << n << " candidate " << j;
        EXPECT_LE(std::abs((q.mini_left - q.mini_right) -
                           (tally.mini_left - tally.mini_right)),
                  q.rem_mini)
            << "set " << n << " candidate " << j;
        EXPECT_LE(LowerBound(q, line), plain)
            << "set " << n << " candidate " << j;
      }
    }
    FreeSuper(lev, block);
    FreeQuickAllocSupers(lev);
  }
  EXPECT_GT(checked, sets * 10);
}

// The table of a half, made with its parent's table at hand, against the
// same table made from nothing: the rows taken over from the parent (every
// seg the division left as it was) and the rows filled anew (split segs,
// minisegs) must give one table.
TEST(SearchTest, HalfTableFromParentMatchesFreshTable) {
  const int maps = CaseCount(40) / 2 + 5;
  Rng rng(11);
  long taken = 0, filled = 0;
  for (int m = 0; m < maps; m++) {
    vt::ScopedHost host;
    host.info.factor = Uniform(rng, 1, 32);
    LevelContext& lev = host.Level();
    vt::LoadMapRecords(AnyMap(rng, m));
    std::vector<SuperBlock*> todo{CreateSegs(lev)};
    std::vector<int> scratch;
    SegTable parent, from_parent, fresh;
    while (!todo.empty()) {
      SuperBlock* block = todo.back();
      todo.pop_back();
      FillSegTable(block, lev.info.factor, lev.linedefs, lev.num_linedefs,
                   &parent, &scratch);
      Node* stale = nullptr;
      int opposite = 0;
      Seg* part = PickNodePlain(lev, block, 3, &stale, &opposite);
      if (!part) {
        ReleaseSet(lev, block);
        continue;
      }
      SuperBlock* halves[2] = {NewSuperBlockLike(lev, block),
                               NewSuperBlockLike(lev, block)};
      CutList cuts;
      SeparateSegs(lev, block, part, halves[0], halves[1], &cuts);
      AddMinisegs(lev, part, halves[0], halves[1], &cuts);
      FreeSuper(lev, block);
      for (SuperBlock* half : halves) {
        FillSegTable(half, lev.info.factor, lev.linedefs, lev.num_linedefs,
                     &from_parent, &scratch, &parent);
        FillSegTable(half, lev.info.factor, lev.linedefs, lev.num_linedefs,
                     &fresh, &scratch);
        const SegTable& a = from_parent;
        const SegTable& b = fresh;
        ASSERT_EQ(a.segs, b.segs);
        for (size_t i = 0; i < a.segs.size(); i++) {
          const int k = a.prev_row[i];
          if (k < 0) {
            filled++;
            continue;
          }
          taken++;
          ASSERT_EQ(parent.segs[static_cast<size_t>(k)], a.segs[i]);
        }
        EXPECT_EQ(a.sx, b.sx);
        EXPECT_EQ(a.sy, b.sy);
        EXPECT_EQ(a.ex, b.ex);
        EXPECT_EQ(a.ey, b.ey);
        EXPECT_EQ(a.dx, b.dx);
        EXPECT_EQ(a.dy, b.dy);
        EXPECT_EQ(a.perp, b.perp);
        EXPECT_EQ(a.len, b.len);
        EXPECT_EQ(a.src, b.src);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.line_id, b.line_id);
        EXPECT_EQ(a.count_weight, b.count_weight);
        EXPECT_EQ(a.split_cost, b.split_cost);
        EXPECT_EQ(a.end_cost, b.end_cost);
        EXPECT_EQ(a.cands, b.cands);
        EXPECT_EQ(a.cand_of, b.cand_of);
        EXPECT_EQ(a.numbered, b.numbered);
        if (a.numbered) {
          EXPECT_EQ(a.same_real, b.same_real);
          EXPECT_EQ(a.same_mini, b.same_mini);
        }
        EXPECT_EQ(a.contained, b.contained);
        EXPECT_EQ(a.quick, b.quick);
        EXPECT_EQ(a.int_x, b.int_x);
        EXPECT_EQ(a.int_y, b.int_y);
        ASSERT_EQ(a.blocks.size(), b.blocks.size());
        for (size_t k = 0; k < a.blocks.size(); k++) {
          EXPECT_EQ(a.blocks[k].begin, b.blocks[k].begin);
          EXPECT_EQ(a.blocks[k].end, b.blocks[k].end);
          EXPECT_EQ(a.blocks[k].skip, b.blocks[k].skip);
        }
        todo.push_back(half);
      }
    }
    FreeQuickAllocSupers(lev);
    FreeQuickAllocCuts(lev);
  }
  // Both kinds of row were met: most segs go to a half unchanged, and the
  // divisions split some.
  EXPECT_GT(taken, filled);
  EXPECT_GT(filled, 0);
}

}  // namespace
