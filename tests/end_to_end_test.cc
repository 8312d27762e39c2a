// The program's output, checked by the independent checker program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "run_checker.h"
#include "wad_builder.h"

#ifdef VORNA_CHECK_BIN

namespace {

// A room holding a sector whose lines all have it on both sides, as maps
// use for deep water: its subsectors cover part of the room's area.
vt::MapBuilder RoomWithSelfReferencingSector() {
  vt::MapBuilder m;
  int room = m.Sector();
  vt::SectorDef water;
  water.floor = -16;
  int pool = m.Sector(water);
  m.Room({{0, 0}, {0, 512}, {512, 512}, {512, 0}}, room);
  m.Inner({{128, 128}, {128, 320}, {384, 320}, {384, 128}}, pool, pool);
  m.Thing(64, 64);
  return m;
}

// Three rooms in a row of which the first and last see only the middle:
// a corridor holding a long pillar, with a door at its lower left to room
// 0 and one at its upper right to room 2.
vt::MapBuilder CorridorWithPillar() {
  vt::MapBuilder m;
  int a = m.Sector(), b = m.Sector(), c = m.Sector();
  m.Wall(0, 0, 0, 64, a);
  m.TwoSided(0, 64, 64, 64, a, b);
  m.Wall(64, 64, 64, 0, a);
  m.Wall(64, 0, 0, 0, a);
  m.Wall(0, 64, 0, 128, b);
  m.Wall(0, 128, 256, 128, b);
  m.TwoSided(256, 128, 320, 128, b, c);
  m.Wall(320, 128, 320, 64, b);
  m.Wall(320, 64, 64, 64, b);
  m.Wall(256, 128, 256, 192, c);
  m.Wall(256, 192, 320, 192, c);
  m.Wall(320, 192, 320, 128, c);
  m.Pillar({{80, 72}, {80, 120}, {240, 120}, {240, 72}}, b);
  m.Thing(32, 32);
  return m;
}

// The pool room, and a closed room of its own beside it.
vt::MapBuilder PoolRoomAndAnother() {
  vt::MapBuilder m = RoomWithSelfReferencingSector();
  int other = m.Sector();
  m.Room({{1024, 0}, {1024, 256}, {1280, 256}, {1280, 0}}, other);
  return m;
}

TEST(EndToEndTest, RejectOfSmallLevels) {
  struct Case {
    const char* name;
    vt::MapBuilder (*map)();
    const char* option;
    vt::Bytes reject;
  };
  // Sector i hidden from sector j is bit i * n + j.
  const Case cases[] = {
      // The pool's subsectors meet the room's where no linedef lies, so
      // the two share a group; the room apart is hidden from both.
      {"pool, simple", PoolRoomAndAnother, nullptr, {0xE4, 0x00}},
      {"pool, line of sight", PoolRoomAndAnother, "-fullreject", {0xE4, 0x00}},
      // One group: the simple reject marks nothing, the line-of-sight one
      // hides the end rooms from each other.
      {"corridor, simple", CorridorWithPillar, nullptr, {0x00, 0x00}},
      {"corridor, line of sight",
       CorridorWithPillar,
       "-fullreject",
       {0x44, 0x00}},
  };
  for (const Case& c : cases) {
    vt::TempDir dir;
    vt::WadBuilder wad;
    c.map().AddTo(wad, "MAP01");
    vt::WriteFile(dir.File("in.wad"), wad.Bytes());
    std::vector<std::string> args = {"-noprog", "-q", "-normal"};
    if (c.option) args.push_back(c.option);
    args.insert(args.end(), {"in.wad", "-o", "out.wad"});
    vt::RunResult r = vt::RunVorna(args, dir.path());
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    vt::ParsedWad out = vt::ParseWad(vt::ReadFile(dir.File("out.wad")));
    const vt::ParsedLump* reject = out.LevelLump("MAP01", "REJECT");
    ASSERT_NE(reject, nullptr) << c.name;
    EXPECT_EQ(reject->data, c.reject) << c.name;
    EXPECT_EQ(vt::RunChecker("-sight 8 " + dir.File("out.wad")), 0) << c.name;
  }
}

// A level that has normal nodes already gets new ones with -fullreject,
// whose subsectors the reject is worked out from; -noreject keeps the
// level's own REJECT, and says that it does.
TEST(EndToEndTest, FullRejectOnALevelWithNodes) {
  vt::TempDir dir;
  vt::WadBuilder wad;
  CorridorWithPillar().AddTo(wad, "MAP01");
  vt::WriteFile(dir.File("in.wad"), wad.Bytes());
  auto reject_of = [&](const std::string& file) {
    vt::ParsedWad out = vt::ParseWad(vt::ReadFile(dir.File(file)));
    const vt::ParsedLump* lump = out.LevelLump("MAP01", "REJECT");
    return lump ? lump->data : vt::Bytes{0xFF};
  };
  vt::RunResult r = vt::RunVorna(
      {"-noprog", "-normal", "in.wad", "-o", "nodes.wad"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(reject_of("nodes.wad"), (vt::Bytes{0x00, 0x00}));

  r = vt::RunVorna({"-noprog", "nodes.wad", "-o", "kept.wad"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Building GL nodes on MAP01"), std::string::npos)
      << r.out;
  r = vt::RunVorna({"-noprog", "-fullreject", "nodes.wad", "-o", "full.wad"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Building normal and GL nodes on MAP01"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(reject_of("full.wad"), (vt::Bytes{0x44, 0x00}));
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;

  r = vt::RunVorna(
      {"-noprog", "-fullreject", "-noreject", "nodes.wad", "-o", "own.wad"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(reject_of("own.wad"), (vt::Bytes{0x00, 0x00}));
  EXPECT_NE((r.out + r.err)
                .find("Warning: -noreject keeps the levels' own "
                      "REJECT lumps"),
            std::string::npos)
      << r.out << r.err;
}

TEST(EndToEndTest, EveryOutputFormPassesTheChecker) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WadBuilder wad;
  RoomWithSelfReferencingSector().AddTo(wad, "MAP01");
  vt::WriteFile(dir + "/in.wad", wad.Bytes());

  const char* kForms[] = {"-v1", "-v2", "-v3", "-v5"};
  for (const char* form : kForms) {
    vt::RunResult r = vt::RunVorna(
        {"-noprog", "-normal", form, "in.wad", "-o", "out.wad"}, dir);
    ASSERT_EQ(r.status, 0) << form << "\n" << r.out << r.err;
    // The pool's subsectors are the room's for sight, so the reject hides
    // neither from the other and the checker's sight lines agree.
    EXPECT_EQ(vt::RunChecker(dir + "/out.wad"), 0) << form;
  }
  vt::RunResult r = vt::RunVorna(
      {"-noprog", "-normal", "-fullreject", "in.wad", "-o", "out.wad"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(vt::RunChecker("-sight 8 " + dir + "/out.wad"), 0);
}

vt::Bytes Inflate(const vt::Bytes& in) {
  vt::Bytes out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  uint8_t buf[65536];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof(buf) - zs.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// A grid of square cells joined by two-sided lines, all of one sector and
// sharing three sidedefs: 128 x 128 cells give more than 65534 segs, which
// no 16-bit seg number can hold.
vt::MapBuilder CellGrid(int cells) {
  vt::MapBuilder m;
  m.Sector();
  m.sides = {{0},
             {0, 0, 0, "STARTAN3", "STARTAN3", "-"},
             {0, 0, 0, "STARTAN3", "STARTAN3", "-"}};
  const int size = 64;
  auto line = [&](int x1, int y1, int x2, int y2, bool wall) {
    vt::LineDef l{m.Vertex(x1, y1), m.Vertex(x2, y2)};
    if (wall) {
      l.right = 0;
    } else {
      l.flags = 4;
      l.right = 1;
      l.left = 2;
    }
    m.lines.push_back(l);
  };
  for (int i = 0; i <= cells; i++) {
    for (int j = 0; j < cells; j++) {
      int a = i * size, b1 = j * size, b2 = (j + 1) * size;
      bool edge = i == 0 || i == cells;
      // The room lies on the right of each outer wall.
      line(a, i == cells ? b2 : b1, a, i == cells ? b1 : b2, edge);
      line(i == 0 ? b2 : b1, a, i == 0 ? b1 : b2, a, edge);
    }
  }
  m.Thing(32, 32);
  return m;
}

// The seg count forces version 5: GL lumps of version 5 and ZNOD nodes,
// each section consistent with the GL lumps, the level named in the report.
TEST(EndToEndTest, TooManySegsSwitchToVersionFive) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WadBuilder wad;
  CellGrid(128).AddTo(wad, "MAP01");
  vt::WriteFile(dir + "/in.wad", wad.Bytes());
  vt::RunResult r = vt::RunVorna({"-noprog", "in.wad", "-o", "out.wad"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("V5 FORMAT UPGRADES."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MAP01  : Number of GL segs overflowed the limit.\n"),
            std::string::npos)
      << r.out;

  vt::ParsedWad out = vt::ParseWad(vt::ReadFile(dir + "/out.wad"));
  auto lump = [&](const char* level, const char* name) -> const vt::Bytes& {
    const vt::ParsedLump* l = out.LevelLump(level, name);
    if (!l) throw std::runtime_error(name);
    return l->data;
  };
  EXPECT_TRUE(lump("MAP01", "SEGS").empty());
  EXPECT_TRUE(lump("MAP01", "SSECTORS").empty());
  const vt::Bytes& nodes = lump("MAP01", "NODES");
  ASSERT_GT(nodes.size(), 4u);
  ASSERT_EQ(std::string(nodes.begin(), nodes.begin() + 4), "ZNOD");
  const vt::Bytes z = Inflate(vt::Bytes(nodes.begin() + 4, nodes.end()));
  const vt::Bytes& gl_vert = lump("GL_MAP01", "GL_VERT");
  ASSERT_EQ(std::string(gl_vert.begin(), gl_vert.begin() + 4), "gNd5");

  size_t at = 0;
  EXPECT_EQ(vt::GetU32(z, 0) * 4, lump("MAP01", "VERTEXES").size());
  uint32_t added = vt::GetU32(z, 4);
  EXPECT_EQ(added * 8, gl_vert.size() - 4);
  at = 8 + 8 * static_cast<size_t>(added);
  uint32_t subsecs = vt::GetU32(z, at);
  EXPECT_EQ(subsecs * 8, lump("GL_MAP01", "GL_SSECT").size());
  at += 4;
  uint64_t seg_sum = 0;
  for (uint32_t i = 0; i < subsecs; i++, at += 4) seg_sum += vt::GetU32(z, at);
  uint32_t seg_count = vt::GetU32(z, at);
  EXPECT_EQ(seg_sum, seg_count);
  EXPECT_GT(seg_count, 65534u);
  at += 4;
  for (uint32_t i = 0; i < seg_count; i++, at += 11) {
    ASSERT_LT(vt::GetU32(z, at), vt::GetU32(z, 0)) << "seg " << i;
    ASSERT_LT(vt::GetU32(z, at + 4), vt::GetU32(z, 0)) << "seg " << i;
  }
  uint32_t node_count = vt::GetU32(z, at);
  at += 4;
  EXPECT_EQ(node_count * 32, lump("GL_MAP01", "GL_NODES").size());
  EXPECT_EQ(at + 32 * static_cast<size_t>(node_count), z.size());
  // The compressed node entries are the GL node entries.
  const vt::Bytes& gl_nodes = lump("GL_MAP01", "GL_NODES");
  EXPECT_TRUE(std::equal(gl_nodes.begin(), gl_nodes.end(), z.begin() + at));

  EXPECT_EQ(vt::RunChecker(dir + "/out.wad"), 0);
}

bool SaysUnclosed(const std::string& out) {
  return out.find("unclosed") != std::string::npos ||
         out.find("not closed") != std::string::npos;
}

// An L-shaped room whose six lines each use their own copy of their start
// vertex, as editors may leave a map: every corner is two vertices.
vt::MapBuilder RoomWithCopiedCorners() {
  vt::MapBuilder m;
  int s = m.Sector();
  // Clockwise, so that the room lies on the right of each line.
  const vt::VertexDef corners[] = {{0, 512},   {256, 512}, {256, 256},
                                   {512, 256}, {512, 0},   {0, 0}};
  const int n = 6;
  for (int copy = 0; copy < 2; copy++) {
    for (const auto& c : corners) m.vertices.push_back(c);
  }
  for (int i = 0; i < n; i++) {
    m.sides.push_back({s});
    vt::LineDef line{i, n + (i + 1) % n};
    line.right = i;
    m.lines.push_back(line);
  }
  m.Thing(64, 64);
  return m;
}

// Without pruning the copies stay apart, in the default mode (the level's
// normal nodes are kept and only GL nodes are built) and with -normal
// -noprune; the GL subsectors must close all the same.
TEST(EndToEndTest, CopiedVerticesStillCloseTheGLSubsectors) {
  vt::TempDir dir;
  vt::WadBuilder wad;
  RoomWithCopiedCorners().AddTo(wad, "MAP01");
  vt::WriteFile(dir.path() + "/in.wad", wad.Bytes());

  vt::RunResult r = vt::RunVorna(
      {"-noprog", "-warn", "-normal", "-noprune", "in.wad", "-o", "nodes.wad"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(SaysUnclosed(r.out)) << r.out;
  EXPECT_EQ(vt::RunChecker(dir.path() + "/nodes.wad"), 0);

  // nodes.wad has normal nodes now: the default mode keeps them.
  r = vt::RunVorna({"-noprog", "-warn", "nodes.wad", "-o", "out.wad"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(SaysUnclosed(r.out)) << r.out;
  EXPECT_EQ(vt::RunChecker(dir.path() + "/out.wad"), 0);
}

// Two sectors split by a two-sided line 34,000 units long, with pillars
// along one side so that the first partition cuts the line and a piece of
// it, shorter than the whole, divides a half later.  The node still carries
// the whole linedef's delta, which does not fit in 16 bits.
vt::MapBuilder SectorsSplitByAVeryLongLine() {
  vt::MapBuilder m;
  int top = m.Sector();
  vt::SectorDef low;
  low.floor = 16;
  int bottom = m.Sector(low);
  const int x1 = -17000, x2 = 17000;
  m.TwoSided(x2, 0, x1, 0, top, bottom);
  m.Wall(x1, 0, x1, 512, top);
  m.Wall(x1, 512, x2, 512, top);
  m.Wall(x2, 512, x2, 0, top);
  m.Wall(x2, 0, x2, -512, bottom);
  m.Wall(x2, -512, x1, -512, bottom);
  m.Wall(x1, -512, x1, 0, bottom);
  for (int x = -15000; x <= 15000; x += 1500) {
    m.Pillar({{x, 200}, {x + 64, 200}, {x + 64, 264}, {x, 264}}, top);
  }
  m.Thing(x1 + 100, 100);
  return m;
}

TEST(EndToEndTest, VeryLongLinedefKeepsItsDirectionInTheNodes) {
  vt::TempDir dir;
  vt::WadBuilder wad;
  SectorsSplitByAVeryLongLine().AddTo(wad, "MAP01");
  vt::WriteFile(dir.path() + "/in.wad", wad.Bytes());
  const char* kForms[] = {"-v1", "-v2", "-v3", "-v5"};
  for (const char* form : kForms) {
    vt::RunResult r =
        vt::RunVorna({"-noprog", form, "in.wad", "-o", "out.wad"}, dir.path());
    ASSERT_EQ(r.status, 0) << form << "\n" << r.out << r.err;
    EXPECT_EQ(vt::RunChecker(dir.path() + "/out.wad"), 0) << form;
  }
}

}  // namespace

#endif  // VORNA_CHECK_BIN
