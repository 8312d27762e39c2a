// The line-of-sight REJECT and the classic engine's sight check, which
// decides the side of a horizontal partition at y = c by comparing the
// looker's x with c: a looker whose x is c, behind the partition, sees a
// target in front of it through every wall of the subsectors behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_checker.h"
#include "wad_builder.h"

namespace {

// Two halves, mirrored across y = 0 and joined only by the two-sided line
// on y = 0 from x = -48 to 48, so that line is the root partition.  The
// south half, from the middle out: a room S (y -160 to 0) on the line, a
// U-shaped corridor K east of x = 48 whose ends open into S and into an end
// room A (y -512 to -400), with solid rock between S and A; the north half
// holds B, K2 and A2 likewise.  A's x runs from -48 to 48 and no other
// horizontal line has a y in that range.
enum { A = 0, K, S, B, K2, A2, NUM_SECTORS };

vt::MapBuilder MirroredRooms() {
  vt::MapBuilder m;
  for (int i = 0; i < NUM_SECTORS; i++) m.Sector();
  for (int half = 0; half < 2; half++) {
    // The south half as drawn; the north one reflected, each line turned
    // round so that its sectors stay on the same sides.
    const int a = half ? A2 : A, k = half ? K2 : K, s = half ? B : S;
    auto wall = [&](int x1, int y1, int x2, int y2, int sector) {
      if (half) {
        m.Wall(x2, -y2, x1, -y1, sector);
      } else {
        m.Wall(x1, y1, x2, y2, sector);
      }
    };
    auto two_sided = [&](int x1, int y1, int x2, int y2, int front, int back) {
      if (half) {
        m.TwoSided(x2, -y2, x1, -y1, front, back);
      } else {
        m.TwoSided(x1, y1, x2, y2, front, back);
      }
    };
    wall(-48, -512, -48, -400, a);
    wall(-48, -400, 48, -400, a);
    wall(48, -400, 48, -448, a);
    two_sided(48, -448, 48, -512, a, k);
    wall(48, -512, -48, -512, a);
    wall(48, -448, 256, -448, k);
    wall(256, -448, 256, -160, k);
    wall(256, -160, 48, -160, k);
    two_sided(48, -160, 48, -80, k, s);
    wall(48, -80, 320, -80, k);
    wall(320, -80, 320, -512, k);
    wall(320, -512, 48, -512, k);
    wall(-48, -160, -48, 0, s);
    wall(48, 0, 48, -80, s);
    wall(48, -160, -48, -160, s);
  }
  m.TwoSided(-48, 0, 48, 0, S, B);
  m.Thing(0, -456);
  return m;
}

int16_t Short(const vt::Bytes& d, size_t at) {
  return static_cast<int16_t>(d[at] | (d[at + 1] << 8));
}

bool Marked(const vt::Bytes& reject, int from, int to) {
  const int bit = from * NUM_SECTORS + to;
  return (reject[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
}

TEST(FullRejectTest, LookersOnAHorizontalPartitionsXSeePastItsBackHalf) {
  vt::TempDir dir;
  vt::WadBuilder wad;
  MirroredRooms().AddTo(wad, "MAP01");
  vt::WriteFile(dir.File("in.wad"), wad.Bytes());
  vt::RunResult r = vt::RunVorna(
      {"-noprog", "-q", "-normal", "-fullreject", "in.wad", "-o", "out.wad"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  vt::ParsedWad out = vt::ParseWad(vt::ReadFile(dir.File("out.wad")));
  const vt::ParsedLump* nodes = out.LevelLump("MAP01", "NODES");
  const vt::ParsedLump* reject = out.LevelLump("MAP01", "REJECT");
  ASSERT_NE(nodes, nullptr);
  ASSERT_NE(reject, nullptr);
  ASSERT_EQ(reject->data.size(), (NUM_SECTORS * NUM_SECTORS + 7) / 8u);
  ASSERT_GE(nodes->data.size(), 28u);
  const size_t root = nodes->data.size() - 28;
  const int y = Short(nodes->data, root + 2), dx = Short(nodes->data, root + 4),
            dy = Short(nodes->data, root + 6);
  ASSERT_TRUE(y == 0 && dy == 0 && dx != 0)
      << "the fixture needs the line on y = 0 as its root partition";

  // Pointing west, the partition has the south behind it: a looker in A at
  // x = 0 is checked against the north half only, and sees B through S and
  // K2 through B.  Pointing east, the same from A2.
  const bool west = dx < 0;
  const int looker = west ? A : A2, room = west ? B : S,
            corridor = west ? K2 : K, far_room = west ? A2 : A;
  for (int target : {room, corridor}) {
    EXPECT_FALSE(Marked(reject->data, looker, target)) << "target " << target;
    EXPECT_FALSE(Marked(reject->data, target, looker)) << "target " << target;
  }
  // Reaching the far end room still takes a line through the walls in
  // front of the partition, and the walls behind it still hide the room
  // beyond the rock from lookers there.
  EXPECT_TRUE(Marked(reject->data, looker, far_room));
  EXPECT_TRUE(Marked(reject->data, far_room, looker));
  const int near_room = west ? S : B;
  EXPECT_TRUE(Marked(reject->data, looker, near_room));
  EXPECT_TRUE(Marked(reject->data, near_room, looker));
  EXPECT_EQ(vt::RunChecker("-sight 8 " + dir.File("out.wad")), 0);
}

}  // namespace
