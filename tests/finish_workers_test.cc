// The finishing of the subsectors (their clockwise order, numbering and
// checks, and the search for rings to close) on the level's workers: the
// same order, numbers and messages as on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "closing.h"
#include "level.h"
#include "subsec.h"
#include "threads.h"
#include "tree_check.h"
#include "wad_builder.h"

namespace {

struct Finished {
  std::vector<std::string> messages;
  std::vector<std::vector<int>> indexes;
  std::vector<int> counts;
  int total = 0;
  int closed = 0;
};

// Square subsectors in a row, listed out of clockwise order; every 97th
// has a gap, every 131st a seg facing another sector, so that the warnings
// come from many chunks of the loops.
Finished Finish(int workers, int subsecs) {
  vt::ScopedHost host;
  host.info.mini_warnings = 1;
  LevelContext& lev = host.Level();
  ThreadPool pool(workers);
  lev.pool = workers ? &pool : nullptr;
  Sector* a = NewSector(lev);
  a->index = 0;
  Sector* b = NewSector(lev);
  b->index = 1;
  for (int i = 0; i < subsecs; i++) {
    const double x = 100.0 * i;
    const double gap = i % 97 == 5 ? 0.5 : 0;
    const double corners[4][2] = {{x, 0}, {x, 64}, {x + 64, 64}, {x + 64, 0}};
    Subsec* sub = NewSubsec(lev);
    sub->index = i;
    sub->mid_x = x + 32;
    sub->mid_y = 32;
    Seg** link = &sub->seg_list;
    for (int k : {2, 0, 3, 1}) {
      Vertex* start = vt::MakeVertex(corners[k][0], corners[k][1]);
      const int e = (k + 1) % 4;
      Vertex* end =
          vt::MakeVertex(corners[e][0] + (k == 3 ? gap : 0), corners[e][1]);
      Sector* s = (i % 131 == 7 && k == 0) ? b : a;
      Seg* seg = vt::MakeSeg(start, end, vt::MakeLine(start, end, s), 0, s);
      *link = seg;
      link = &seg->next;
    }
  }
  vt::ScopedHost::Messages().clear();
  lev.num_complete_seg = 0;
  ClockwiseBspTree(lev);
  Finished f;
  f.messages = vt::ScopedHost::Messages();
  for (int i = 0; i < lev.num_subsecs; i++) {
    std::vector<int> list;
    for (const Seg* seg = lev.subsecs[i]->seg_list; seg; seg = seg->next) {
      list.push_back(seg->index);
    }
    f.indexes.push_back(list);
    f.counts.push_back(lev.subsecs[i]->seg_count);
  }
  f.total = lev.num_complete_seg;
  Node* root = nullptr;
  Subsec* root_subsec = nullptr;
  f.closed = CloseOpenSubsecs(lev, &root, &root_subsec);
  lev.pool = nullptr;
  return f;
}

TEST(FinishWorkersTest, SameOrderNumbersAndMessagesOnWorkers) {
  const int n = 3000;
  const Finished one = Finish(0, n);
  int gaps = 0, mixed = 0;
  for (int i = 0; i < n; i++) {
    if (i % 97 == 5) gaps++;
    if (i % 131 == 7) mixed++;
  }
  ASSERT_EQ(static_cast<int>(one.messages.size()), gaps + mixed);
  EXPECT_EQ(one.messages.front(),
            "Warning: Subsector #5 near (532.0,32.0) is not closed "
            "(1 gaps, 4 segs)\n");
  EXPECT_EQ(one.total, 4 * n);
  EXPECT_EQ(one.indexes[1], (std::vector<int>{4, 5, 6, 7}));
  for (int workers : {1, 3}) {
    const Finished many = Finish(workers, n);
    EXPECT_EQ(many.messages, one.messages) << workers;
    EXPECT_EQ(many.indexes, one.indexes) << workers;
    EXPECT_EQ(many.counts, one.counts) << workers;
    EXPECT_EQ(many.total, one.total) << workers;
    EXPECT_EQ(many.closed, one.closed) << workers;
  }
}

// The rounding and the dropping of the minisegs, subsector by subsector:
// every 211th subsector has a real seg that rounds to a point, lengthened
// with a new vertex, and those given in `bare` have minisegs alone.
struct Rounded {
  std::vector<std::vector<int>> indexes;
  std::vector<std::pair<int, double>> new_ends;
  int normal_vert = 0;
  int total = 0;
  std::string error;
};

Rounded Round(int workers, int subsecs, const std::vector<int>& bare) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  lev.doing_normal = 1;
  ThreadPool pool(workers);
  lev.pool = workers ? &pool : nullptr;
  Sector* sector = NewSector(lev);
  auto seg = [&](double x1, double y1, double x2, double y2, bool real) {
    Vertex* a = vt::MakeVertex(x1, y1);
    Vertex* b = vt::MakeVertex(x2, y2);
    return vt::MakeSeg(a, b, real ? vt::MakeLine(a, b, sector) : nullptr, 0,
                       sector);
  };
  for (int i = 0; i < subsecs; i++) {
    const double x = 100.0 * i;
    Subsec* sub = NewSubsec(lev);
    sub->index = i;
    std::vector<Seg*> list;
    if (i % 211 == 3) {
      list = {seg(x, 0, x + 0.2, 0, true), seg(x + 0.2, 0, x + 0.1, 0.3, false),
              seg(x + 0.1, 0.3, x, 0, false)};
    } else {
      const bool real = std::find(bare.begin(), bare.end(), i) == bare.end();
      list = {seg(x, 0, x, 64, real), seg(x, 64, x + 64, 0, false),
              seg(x + 64, 0, x, 0, real)};
    }
    for (size_t k = 0; k + 1 < list.size(); k++) list[k]->next = list[k + 1];
    sub->seg_list = list[0];
  }
  lev.num_normal_vert = lev.num_vertices;
  Rounded r;
  try {
    RoundOffBspTree(lev);
    for (int i = 0; i < lev.num_subsecs; i++) {
      const Seg* first = lev.subsecs[i]->seg_list;
      if (i % 211 == 3)
        r.new_ends.emplace_back(first->end->index, first->end->x);
    }
    NormaliseBspTree(lev);
  } catch (const vt::FatalCaught& e) {
    r.error = e.what();
  }
  for (int i = 0; i < lev.num_subsecs; i++) {
    std::vector<int> list;
    for (const Seg* s = lev.subsecs[i]->seg_list; s; s = s->next) {
      list.push_back(s->index);
    }
    r.indexes.push_back(list);
  }
  r.normal_vert = lev.num_normal_vert;
  r.total = lev.num_complete_seg;
  lev.pool = nullptr;
  return r;
}

TEST(FinishWorkersTest, RoundingAndDroppingOnWorkersAsInTurn) {
  const int n = 3000;
  const Rounded one = Round(0, n, {});
  ASSERT_EQ(one.error, "");
  int tiny = 0;
  for (int i = 0; i < n; i++) tiny += i % 211 == 3;
  ASSERT_EQ(static_cast<int>(one.new_ends.size()), tiny);
  // The new vertices come in the order of their subsectors.
  for (int k = 0; k < tiny; k++) {
    EXPECT_EQ(one.new_ends[static_cast<size_t>(k)].first, 6 * n + k) << k;
  }
  EXPECT_EQ(one.normal_vert, 6 * n + tiny);
  // Two real segs each, one for the lengthened subsectors.
  EXPECT_EQ(one.total, 2 * n - tiny);
  EXPECT_EQ(one.indexes[1], (std::vector<int>{2, 3}));
  for (int workers : {1, 3}) {
    const Rounded many = Round(workers, n, {});
    EXPECT_EQ(many.error, "") << workers;
    EXPECT_EQ(many.new_ends, one.new_ends) << workers;
    EXPECT_EQ(many.indexes, one.indexes) << workers;
    EXPECT_EQ(many.normal_vert, one.normal_vert) << workers;
    EXPECT_EQ(many.total, one.total) << workers;
  }
}

// The first subsector in turn that the rounding fails on is the one
// reported, and the lengthening before it has happened.
TEST(FinishWorkersTest, FirstRoundingFailureInTurnOnWorkers) {
  for (int workers : {0, 3}) {
    for (int run = 0; run < (workers ? 5 : 1); run++) {
      const Rounded r = Round(workers, 3000, {2500, 1500, 2900});
      EXPECT_EQ(r.error,
                "\nINTERNAL ERROR: *** Subsector 1500 rounded off with NO "
                "real segs ***\n\n")
          << workers;
      EXPECT_EQ(r.normal_vert, 6 * 3000 + 8) << workers;
    }
  }
}

}  // namespace
