// The finishing of the subsectors (their clockwise order, numbering and
// checks, and the search for rings to close) on the level's workers: the
// same order, numbers and messages as on one thread.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
