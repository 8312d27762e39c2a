/*
 * Builds small levels record by record and checks what pruning and overlap detection make of them:
 * the records that survive, their order, numbers and reference counts, and the messages printed.
 * The Add helpers append to whatever level vt::CurrentLevel() returns, so each test makes a
 * vt::ScopedHost before it adds records. They also keep the counts that the prune functions rely
 * on, so a test that changes a link by hand must move the counts with it. Fatal errors arrive as
 * vt::FatalCaught, whose text is compared whole.
 */
#include "analyze.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "level.h"
#include "system.h"
#include "wad_builder.h"

namespace {

// Records made directly, with the reference counts loading would give.
Vertex* AddVertex(double x, double y) {
  LevelContext& lev = vt::CurrentLevel();
  Vertex* v = NewVertex(lev);
  v->x = x;
  v->y = y;
  // The new record is already counted, so its number is the count less one, which is also its
  // place in the array.
  v->index = lev.num_vertices - 1;
  return v;
}

Sector* AddSector() {
  LevelContext& lev = vt::CurrentLevel();
  Sector* s = NewSector(lev);
  s->index = lev.num_sectors - 1;
  return s;
}

// Takes a reference on the sector but leaves the sidedef's own count to AddLine, so a side put on
// no line stays unused. The middle name may have at most eight characters: "STARTAN3" fills the
// field and leaves no terminator.
Sidedef* AddSide(Sector* sector, int x_offset = 0,
                 const char* middle = "STARTAN3") {
  LevelContext& lev = vt::CurrentLevel();
  Sidedef* s = NewSidedef(lev);
  s->sector = sector;
  s->x_offset = x_offset;
  // Shorter names are padded with zeros, so equal names are equal in all eight bytes.
  std::memset(s->upper_texture, 0, 8);
  std::memset(s->lower_texture, 0, 8);
  std::memset(s->middle_texture, 0, 8);
  s->upper_texture[0] = s->lower_texture[0] = '-';
  std::memcpy(s->middle_texture, middle, std::strlen(middle));
  s->index = lev.num_sidedefs - 1;
  if (sector) sector->ref_count++;
  return s;
}

// Counts one reference for each vertex end and each side present. A line is zero-length when its
// ends differ by less than 1/128 on both axes, so two separate vertices at one spot qualify.
Linedef* AddLine(Vertex* a, Vertex* b, Sidedef* right, Sidedef* left = nullptr,
                 int type = 0) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* l = NewLinedef(lev);
  l->start = a;
  l->end = b;
  l->right_side = right;
  l->left_side = left;
  l->line_type = type;
  l->is_zero_length =
      (std::abs(a->x - b->x) < 1.0 / 128 && std::abs(a->y - b->y) < 1.0 / 128);
  l->index = lev.num_linedefs - 1;
  a->ref_count++;
  b->ref_count++;
  for (Sidedef* s : {right, left}) {
    if (!s) continue;
    s->ref_count++;
    // Sidedefs on a special line are kept out of merging; the SPECIAL case below depends on this
    // mark.
    if (type > 0) s->on_special_line = 1;
  }
  return l;
}

// The order matters. Duplicates are marked before anything is removed, lines go before vertices
// because a dropped zero-length line releases its ends, and sidedefs go before sectors because a
// removed side gives back its sector, which may then be unused.
void PruneAll() {
  LevelContext& lev = vt::CurrentLevel();
  DetectDuplicateVertices(lev);
  if (lev.info.pack_sides) DetectDuplicateSidedefs(lev);
  PruneLinedefs(lev);
  PruneVertices(lev);
  PruneSidedefs(lev);
  PruneSectors(lev);
}

// After a removal the survivors must be renumbered without gaps, so that a record's index is its
// place in the array.
template <typename T>
void ExpectDense(T** array, int count) {
  for (int i = 0; i < count; i++) EXPECT_EQ(array[i]->index, i);
}

}  // namespace

TEST(PruneTest, DuplicateVerticesMergeIntoOne) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* sec = AddSector();
  Vertex* a = AddVertex(0, 0);
  Vertex* b = AddVertex(64, 0);
  Vertex* c = AddVertex(64, 0);
  Vertex* d = AddVertex(64, 64);
  Linedef* l1 = AddLine(a, b, AddSide(sec));
  Linedef* l2 = AddLine(c, d, AddSide(sec));

  PruneAll();

  EXPECT_EQ(lev.num_vertices, 3);
  EXPECT_EQ(l1->end, b);
  EXPECT_EQ(l2->start, b);
  // One reference from the end of l1 and one from the start of l2, which moved over from c.
  EXPECT_EQ(b->ref_count, 2);
  EXPECT_EQ(lev.num_normal_vert, 3);
  ExpectDense(lev.vertices, lev.num_vertices);
  EXPECT_EQ(vt::ScopedHost::AllMessages(), "Pruned 1 duplicate vertices\n");
}

// Positions are compared as whole numbers cut toward zero: 64.9 matches 64, and -0.5 and 0.5 both
// become 0, where rounding down would part them. The last pair lies 4e9 apart, more than a 32-bit
// int holds, so a comparison by plain subtraction would overflow.
TEST(PruneTest, VertexPositionsCompareTruncated) {
  struct Case {
    double x1, y1, x2, y2;
    bool same;
  };
  const Case kCases[] = {
      {64, 0, 64, 0, true},     {64, 0, 64, 1, false},
      {64, 0, 65, 0, false},    {64.9, 0, 64, 0.5, true},
      {-0.5, 0, 0.5, 0, true},  {-1, -7, -1, -7, true},
      {-1, -7, -1, -8, false},  {-2e9, 5, -2e9 - 0.5, 5.9, true},
      {2e9, 0, -2e9, 0, false},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    Vertex* a = AddVertex(c.x1, c.y1);
    Vertex* b = AddVertex(c.x2, c.y2);
    DetectDuplicateVertices(lev);
    EXPECT_EQ(a->duplicate_of, nullptr);
    EXPECT_EQ(b->duplicate_of, c.same ? a : nullptr)
        << c.x1 << "," << c.y1 << " vs " << c.x2 << "," << c.y2;
  }
}

TEST(PruneTest, LowestNumberOfAGroupSurvives) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* sec = AddSector();
  // Numbers 1, 3 and 4 share a spot; others lie on either side in the sort.
  std::vector<Vertex*> v = {AddVertex(100, 0), AddVertex(5, 5), AddVertex(0, 9),
                            AddVertex(5, 5), AddVertex(5, 5)};
  // The lines use the highest number of the group first, so the survivor is seen to depend on
  // vertex numbers and not on the order of use.
  AddLine(v[4], v[0], AddSide(sec));
  AddLine(v[3], v[2], AddSide(sec));
  AddLine(v[1], v[0], AddSide(sec));

  DetectDuplicateVertices(lev);
  EXPECT_EQ(v[1]->duplicate_of, nullptr);
  EXPECT_EQ(v[3]->duplicate_of, v[1]);
  EXPECT_EQ(v[4]->duplicate_of, v[1]);

  PruneLinedefs(lev);
  PruneVertices(lev);
  ASSERT_EQ(lev.num_vertices, 3);
  EXPECT_EQ(lev.vertices[1], v[1]);
  // Three lines used numbers 4, 3 and 1; all three references now rest on number 1.
  EXPECT_EQ(v[1]->ref_count, 3);
  EXPECT_EQ(v[1]->index, 1);
  EXPECT_EQ(lev.vertices[2], v[2]);
  EXPECT_EQ(v[2]->index, 2);
}

TEST(PruneTest, DuplicatesFoundBeyondSixteenBitNumbers) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  constexpr int kCount = 70000;
  // Fills 70 rows of 1000 distinct points, with number i at (i % 1000, i / 1000).
  for (int i = 0; i < kCount; i++) AddVertex(i % 1000, i / 1000);
  Vertex* last = AddVertex(999, 69);  // the same spot as number 69999
  DetectDuplicateVertices(lev);
  EXPECT_EQ(last->duplicate_of, lev.vertices[kCount - 1]);
  // Exactly one mark also rules out false matches: number 70000 cut to sixteen bits would read as
  // 4464, another vertex.
  int marked = 0;
  for (int i = 0; i < lev.num_vertices; i++)
    marked += lev.vertices[i]->duplicate_of != nullptr;
  EXPECT_EQ(marked, 1);
}

TEST(PruneTest, UnusedVertexAndZeroLengthLine) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* sec = AddSector();
  Vertex* a = AddVertex(0, 0);
  AddVertex(500, 500);  // used by nothing
  Vertex* b = AddVertex(64, 0);
  Vertex* z1 = AddVertex(32, 32);
  Vertex* z2 = AddVertex(32, 32);
  Linedef* keep1 = AddLine(a, b, AddSide(sec));
  Sidedef* zero_side = AddSide(sec);
  AddLine(z1, z2, zero_side);
  Linedef* keep2 = AddLine(b, a, AddSide(sec));

  // Duplicate detection is left out on purpose of the count: z1 and z2 stay separate, lose their
  // references with the zero-length line, and make three unused vertices together with the one at
  // (500, 500).
  PruneLinedefs(lev);
  PruneVertices(lev);
  PruneSidedefs(lev);
  PruneSectors(lev);

  ASSERT_EQ(lev.num_linedefs, 2);
  EXPECT_EQ(lev.linedefs[0], keep1);
  EXPECT_EQ(lev.linedefs[1], keep2);
  ExpectDense(lev.linedefs, lev.num_linedefs);
  ASSERT_EQ(lev.num_vertices, 2);
  EXPECT_EQ(lev.vertices[0], a);
  EXPECT_EQ(lev.vertices[1], b);
  ExpectDense(lev.vertices, lev.num_vertices);
  // The removed line's sidedef keeps its reference.
  EXPECT_EQ(lev.num_sidedefs, 3);
  EXPECT_EQ(lev.sidedefs[1], zero_side);
  ExpectDense(lev.sidedefs, lev.num_sidedefs);
  EXPECT_EQ(vt::ScopedHost::AllMessages(),
            "Pruned 1 zero-length linedefs\n"
            "Pruned 3 unused vertices (this is normal if the nodes were built "
            "before)\n");
}

// Vertex c is merged into b while the one at (9, 9) was never used, so four vertices become two
// and each loss is counted under its own message.
TEST(PruneTest, UnusedAndDuplicateVerticesReportedApart) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* sec = AddSector();
  Vertex* a = AddVertex(0, 0);
  Vertex* b = AddVertex(64, 0);
  AddVertex(9, 9);
  Vertex* c = AddVertex(64, 0);
  AddLine(a, b, AddSide(sec));
  AddLine(c, a, AddSide(sec));
  DetectDuplicateVertices(lev);
  PruneLinedefs(lev);
  PruneVertices(lev);
  EXPECT_EQ(lev.num_vertices, 2);
  EXPECT_EQ(vt::ScopedHost::AllMessages(),
            "Pruned 1 unused vertices (this is normal if the nodes were built "
            "before)\n"
            "Pruned 1 duplicate vertices\n");
}

// Starts from two equal sidedefs and changes one property per case. A difference in any of them
// must prevent the merge, while two missing sectors count as equal.
TEST(PruneTest, PackedSidedefsMergeOnlyWhenEqual) {
  enum Change {
    NONE,
    SECTOR,
    NULL_SECTORS,
    X_OFFSET,
    Y_OFFSET,
    UPPER,
    LOWER,
    MIDDLE,
    SPECIAL
  };
  struct Case {
    Change change;
    bool merged;
  };
  const Case kCases[] = {
      {NONE, true},      {NULL_SECTORS, true}, {SECTOR, false},
      {X_OFFSET, false}, {Y_OFFSET, false},    {UPPER, false},
      {LOWER, false},    {MIDDLE, false},      {SPECIAL, false}};
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    host.info.pack_sides = 1;
    Sector* s0 = AddSector();
    Sector* s1 = AddSector();
    Vertex* a = AddVertex(0, 0);
    Vertex* b = AddVertex(64, 0);
    Vertex* d = AddVertex(64, 64);
    Sidedef* first = AddSide(s0);
    Sidedef* second = AddSide(s0);
    switch (c.change) {
      case SECTOR:
        // The reference moves with the pointer, or the sector counts would no longer match the
        // sides.
        s0->ref_count--;
        second->sector = s1;
        s1->ref_count++;
        break;
      case NULL_SECTORS:
        // Both sides had counted s0, so both references are returned before the pointers are
        // cleared.
        s0->ref_count -= 2;
        first->sector = second->sector = nullptr;
        AddLine(d, a, AddSide(s0));  // keeps a sector in the level
        break;
      case X_OFFSET:
        second->x_offset = 1;
        break;
      case Y_OFFSET:
        second->y_offset = -1;
        break;
      case UPPER:
        second->upper_texture[1] = 'A';
        break;
      case LOWER:
        second->lower_texture[0] = 'B';
        break;
      case MIDDLE:
        // Changes only the last of the eight bytes, so a comparison that stops early would wrongly
        // merge the two.
        second->middle_texture[7] = 'C';
        break;
      default:
        break;
    }
    AddLine(a, b, first);
    AddLine(b, d, second, nullptr, c.change == SPECIAL ? 11 : 0);

    PruneAll();

    // NULL_SECTORS has a third side, so a merge leaves 3 - 1 = 2; NONE leaves 2 - 1 = 1, and the
    // unmerged cases keep 2.
    int expect_sides = (c.change == NULL_SECTORS ? 3 : 2) - (c.merged ? 1 : 0);
    EXPECT_EQ(lev.num_sidedefs, expect_sides) << c.change;
    EXPECT_EQ(lev.linedefs[1]->right_side == first, c.merged) << c.change;
    // Looks for this one message, because s1 is unused in most cases and its removal is reported
    // too.
    EXPECT_EQ(vt::ScopedHost::Said("Pruned 1 duplicate sidedefs\n"), c.merged)
        << c.change;
    if (c.merged) {
      EXPECT_EQ(first->ref_count, 2);
      if (c.change == NONE) {
        EXPECT_EQ(s0->ref_count, 1) << "the merged side gave back its sector";
      }
    }
    ExpectDense(lev.sidedefs, lev.num_sidedefs);
  }
}

// By texture name the special side falls between the two equal pairs. Skipping it must not stop
// the later AAAA and ZZZZ sides from finding their first copies.
TEST(PruneTest, SpecialSidedefDoesNotSeparateEqualOnes) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  host.info.pack_sides = 1;
  Sector* sec = AddSector();
  Sidedef* a = AddSide(sec, 0, "AAAA");
  Sidedef* special = AddSide(sec, 0, "MMMM");
  Sidedef* b = AddSide(sec, 0, "ZZZZ");
  Sidedef* a2 = AddSide(sec, 0, "AAAA");
  Sidedef* b2 = AddSide(sec, 0, "ZZZZ");
  special->on_special_line = 1;
  DetectDuplicateSidedefs(lev);
  EXPECT_EQ(a->duplicate_of, nullptr);
  EXPECT_EQ(a2->duplicate_of, a);
  EXPECT_EQ(b->duplicate_of, nullptr);
  EXPECT_EQ(b2->duplicate_of, b);
  EXPECT_EQ(special->duplicate_of, nullptr);
}

TEST(PruneTest, UnusedSectorRemovedAndSectorsRenumbered) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* s0 = AddSector();
  AddSector();  // faced by nothing
  Sector* s2 = AddSector();
  Vertex* a = AddVertex(0, 0);
  Vertex* b = AddVertex(64, 0);
  AddLine(a, b, AddSide(s0), AddSide(s2));
  PruneAll();
  ASSERT_EQ(lev.num_sectors, 2);
  EXPECT_EQ(lev.sectors[0], s0);
  // s2 moves from number 2 to number 1 when the unused sector before it goes.
  EXPECT_EQ(lev.sectors[1], s2);
  ExpectDense(lev.sectors, lev.num_sectors);
  EXPECT_EQ(vt::ScopedHost::AllMessages(), "Pruned 1 unused sectors\n");
}

TEST(PruneTest, UnusedSidedefGivesBackItsSector) {
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  Sector* s0 = AddSector();
  Sector* s1 = AddSector();
  Vertex* a = AddVertex(0, 0);
  Vertex* b = AddVertex(64, 0);
  AddLine(a, b, AddSide(s0));
  AddSide(s1);  // on no line: s1 is then faced by nothing
  // Removing the loose side takes s1 from one reference to none in time for the sector pass, which
  // is why both messages appear in this order.
  PruneAll();
  EXPECT_EQ(lev.num_sidedefs, 1);
  EXPECT_EQ(lev.num_sectors, 1);
  EXPECT_EQ(lev.sectors[0], s0);
  EXPECT_EQ(vt::ScopedHost::AllMessages(),
            "Pruned 1 unused sidedefs\nPruned 1 unused sectors\n");
}

// Zero means unused, but a count below zero means the bookkeeping is broken and must stop the run.
// The bad record is added after the good ones, so the number in the text is 2 for the vertex and 1
// for the others.
TEST(PruneTest, NegativeCountsAreInternalErrors) {
  struct Case {
    int kind;
    const char* text;
  };
  const Case kCases[] = {
      {0, "\nINTERNAL ERROR: *** Vertex 2 ref_count is -1 ***\n\n"},
      {1, "\nINTERNAL ERROR: *** Sidedef 1 ref_count is -1 ***\n\n"},
      {2, "\nINTERNAL ERROR: *** Sector 1 ref_count is -1 ***\n\n"},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    Sector* sec = AddSector();
    Vertex* a = AddVertex(0, 0);
    Vertex* b = AddVertex(64, 0);
    AddLine(a, b, AddSide(sec));
    if (c.kind == 0) AddVertex(1, 1)->ref_count = -1;
    if (c.kind == 1) AddSide(nullptr)->ref_count = -1;
    if (c.kind == 2) AddSector()->ref_count = -1;
    try {
      PruneAll();
      // Reached only if pruning returns normally, so a missing error fails the test.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const vt::FatalCaught& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(PruneTest, NothingLeftIsFatal) {
  struct Case {
    void (*prune)(LevelContext&);
    const char* text;
  };
  const Case kCases[] = {
      {PruneLinedefs, "\nError: *** Couldn't find any Linedefs ***\n\n"},
      {PruneVertices, "\nError: *** Couldn't find any Vertices ***\n\n"},
      {PruneSidedefs, "\nError: *** Couldn't find any Sidedefs ***\n\n"},
      {PruneSectors, "\nError: *** Couldn't find any Sectors ***\n\n"},
  };
  // Each prune function runs alone on a fresh level, so the error can come only from the kind of
  // record it handles.
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    // One of each record, all unreferenced, and a zero-length line.
    Vertex* a = AddVertex(3, 3);
    Linedef* l = NewLinedef(lev);
    l->start = l->end = a;
    l->is_zero_length = 1;
    a->ref_count = 2;
    AddSide(AddSector());
    // AddSide took a reference on the sector, which would keep it alive.
    lev.sectors[0]->ref_count = 0;
    lev.vertices[0]->ref_count = 0;
    try {
      c.prune(lev);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const vt::FatalCaught& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// Two lines overlap when their ends lie at the same positions, in either direction. The later line
// points to the lowest-numbered one, not to its neighbour: three alike give -1, 0, 0 and a count
// of 2. The last case spans 80000 units in x, beyond a sixteen-bit range, and its two pairs differ
// only by 5 against 6 in y.
TEST(OverlapTest, LinesWithTheSameEndsOverlap) {
  struct Case {
    std::vector<std::vector<int>> lines;  // x1, y1, x2, y2
    std::vector<int> overlaps;            // -1: none, else the line it lies on
    int count;
  };
  const Case kCases[] = {
      {{{0, 0, 64, 64}, {0, 0, 64, 64}}, {-1, 0}, 1},
      {{{64, 64, 0, 0}, {0, 0, 64, 64}}, {-1, 0}, 1},
      {{{0, 0, 64, 0}, {0, 0, 0, 64}}, {-1, -1}, 0},
      {{{0, 0, 64, 64}, {0, 0, 64, 64}, {64, 64, 0, 0}}, {-1, 0, 0}, 2},
      // A third line from the same lower end does not hide the overlap.
      {{{0, 0, 64, 64}, {0, 0, 64, 0}, {64, 64, 0, 0}}, {-1, -1, 0}, 1},
      {{{0, 0, 64, 64}, {0, 0, 64, 65}, {64, 64, 0, 0}}, {-1, -1, 0}, 1},
      {{{10, 0, 10, 50}, {10, 50, 10, 0}, {9, 0, 9, 50}}, {-1, 0, -1}, 1},
      // Ends too far apart for the narrow keys.
      {{{-40000, 0, 40000, 5},
        {40000, 5, -40000, 0},
        {-40000, 0, 40000, 6},
        {40000, 6, -40000, 0}},
       {-1, 0, -1, 2},
       2},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    Sector* sec = AddSector();
    for (const auto& l : c.lines) {
      // Every line gets vertices of its own, so a match must come from coordinates and not from
      // shared pointers. C++ does not fix which AddVertex call runs first, so nothing here may
      // rely on vertex numbers.
      AddLine(AddVertex(l[0], l[1]), AddVertex(l[2], l[3]), AddSide(sec));
    }
    DetectOverlappingLines(lev);
    for (size_t i = 0; i < c.lines.size(); i++) {
      Linedef* expect =
          c.overlaps[i] < 0 ? nullptr : lev.linedefs[c.overlaps[i]];
      EXPECT_EQ(lev.linedefs[i]->overlaps, expect) << "case with line " << i;
    }
    // With no overlap nothing is printed at all, not a count of zero.
    std::string msg = c.count ? "Detected " + std::to_string(c.count) +
                                    " overlapped linedefs\n"
                              : "";
    EXPECT_EQ(vt::ScopedHost::AllMessages(), msg);
  }
}
