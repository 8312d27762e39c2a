/*
 * These tests write small wad files to a temporary directory, run the level loader on them, and
 * compare the resulting records, messages and captions with values worked out by hand. Builder
 * helpers put lumps together, either from a whole map or lump by lump, so that a single lump can
 * be damaged or cut short. The fixture reads the file, moves to its first level and runs the
 * loader, letting a fatal stop escape or turning it into text. Options in the host's info must be
 * set before a load and carry over to later loads of the same test. The level reference that a
 * test takes at its start is used again after each reload, but records from an earlier load must
 * not be.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "level.h"
#include "level_load.h"
#include "system.h"
#include "threads.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"

namespace {

using Extra = std::vector<std::pair<std::string, vt::Bytes>>;

// Global because the caption hook is a plain function with no fixture to write into. SetUp and
// Open both empty it, so a check sees the captions of the latest load only.
std::vector<std::string> captions;

void RecordCaption(int bar, const char* text) {
  captions.push_back(std::to_string(bar) + ":" + text);
}

// A square room of 4 one-sided walls with one thing.
vt::MapBuilder SquareRoom() {
  vt::MapBuilder map;
  int s = map.Sector();
  // The corners run clockwise with y pointing up, which puts the inside of the room on the right
  // of each wall, the side where a one-sided wall has its sidedef.
  map.Room({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, s);
  map.Thing(128, 128);
  return map;
}

vt::Bytes MapWad(const vt::MapBuilder& map, const Extra& extra = {},
                 bool hexen = false) {
  vt::WadBuilder wad;
  map.AddTo(wad, "MAP01", hexen);
  // Extra lumps follow the map's own directly, so SEGS, SSECTORS and NODES given here are taken as
  // belonging to MAP01.
  for (const auto& [name, data] : extra) wad.Lump(name, data);
  return wad.Bytes();
}

// A level given lump by lump, in the order that marks a level.
vt::Bytes RawWad(const vt::Bytes& things, const vt::Bytes& linedefs,
                 const vt::Bytes& sidedefs, const vt::Bytes& vertexes,
                 const vt::Bytes& sectors, const Extra& extra = {}) {
  vt::WadBuilder wad;
  // Nothing is checked here: a lump may be empty, cut short or refer to records that do not exist.
  // An empty argument still writes the lump, with length zero.
  wad.Lump("MAP01")
      .Lump("THINGS", things)
      .Lump("LINEDEFS", linedefs)
      .Lump("SIDEDEFS", sidedefs)
      .Lump("VERTEXES", vertexes)
      .Lump("SECTORS", sectors);
  for (const auto& [name, data] : extra) wad.Lump(name, data);
  return wad.Bytes();
}

// Appends filler that is one byte short of a whole record wherever the tests test rounding, for
// example 3 bytes after 4-byte vertices or 13 after 14-byte linedefs. A record count rounded up
// would show as one record too many. The lump is taken by value, so the caller's copy stays as it
// was.
vt::Bytes WithTail(vt::Bytes b, size_t extra_bytes) {
  b.resize(b.size() + extra_bytes, 0x5A);
  return b;
}

// Nodes lumps that count as existing normal nodes.
Extra RealNodes() {
  // SEGS and SSECTORS must hold something other than zeros to count, as the zero-filled cases of
  // BuildDecisions show, while the contents of NODES may be all zero.
  return {{"SEGS", vt::Bytes(12, 1)},
          {"SSECTORS", vt::Bytes(4, 1)},
          {"NODES", vt::Bytes(28, 0)}};
}

// Texture names fill 8 bytes and have a terminator only when shorter. "FLOORNAM" uses all 8, so
// reading it as an ordinary C string would run on into the next field.
std::string Name8(const uint8_t* raw) {
  return std::string(reinterpret_cast<const char*>(raw),
                     strnlen(reinterpret_cast<const char*>(raw), 8));
}

class LevelLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table is copied before the caption hook is replaced, so the change stays within this
    // fixture and does not touch the shared one.
    funcs_ = vt::ScopedHost::funcs;
    funcs_.display_set_bar_text = RecordCaption;
    host_.host.funcs = &funcs_;
    captions.clear();
    // Pruning would drop records and renumber the rest. With it off, record i of a lump stays
    // record i of the level, which most expectations here index by. Tests of pruning switch it
    // back on themselves.
    host_.info.no_prune = 1;
  }

  // Makes the first level of `file` current, dropping any earlier one.
  void Open(const vt::Bytes& file) {
    // Order matters: the old level goes while its wad is still open, and the wad is closed before
    // the same path is overwritten and read into the same host_.wad. Clearing the messages lets a
    // test check that a line was not said in this load. The ASSERT macros return without a value,
    // so this helper has to be void.
    host_.ResetLevel();
    CloseInput(host_.wad);
    vt::ScopedHost::Messages().clear();
    const std::string path = dir_ + "/in.wad";
    vt::WriteFile(path, file);
    ASSERT_EQ(ReadWadFile(host_.host, host_.wad, path.c_str()), RESULT_OK);
    ASSERT_TRUE(host_.NextLevel());
    captions.clear();  // only the level's own caption is of interest
  }

  void Load(const vt::Bytes& file) {
    Open(file);
    // A fatal stop is thrown as an exception and not caught here, so googletest reports it as a
    // failure of the test. Use LoadError where a stop is expected.
    LoadLevel(host_.Level());
  }

  // The fatal text of loading `file`, or "" when it loads.
  std::string LoadError(const vt::Bytes& file) {
    Open(file);
    try {
      LoadLevel(host_.Level());
    } catch (const vt::FatalCaught& e) {
      // The level may be half built at this point. It is left as it is, and the ResetLevel in the
      // next Open drops it.
      return e.what();
    }
    return "";
  }

  vt::ScopedHost host_;
  BuildFuncs funcs_;
  vt::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are built in order of
  // declaration.
  const std::string dir_ = tmp_.path();
};

// Puts the 16-bit limits in each kind of field to pin down its sign. Coordinates, heights, offsets
// and tags come back as -32768 or 32767, while light, specials, flags and types come back as
// 65535. Every lump also has an incomplete record at its end that must not be counted.
TEST_F(LevelLoadTest, DoomLayoutsAtFieldExtremes) {
  LevelContext& lev = vt::CurrentLevel();
  vt::Bytes vertexes =
      WithTail(vt::Vertexes({{-32768, 32767}, {32767, -32768}, {0, 0}}), 3);
  vt::Bytes sectors = WithTail(
      vt::Sectors({{-32768, 32767, "FLOORNAM", "CEIL", 65535, 65535, -32768},
                   {0, 128, "F", "C", 0, 0, 32767}}),
      25);
  vt::Bytes sidedefs =
      WithTail(vt::Sidedefs({{0, -32768, 32767, "UPPERTEX", "LOWER", "MID"},
                             {0xFFFF, 32767, -32768, "-", "-", "-"}}),
               29);
  // Flags of 65535 include the two-sided bit, value 4, and the type is not zero, so this line
  // counts as both two-sided and special. The next one has neither, and its 0xFFFF means no left
  // side.
  vt::LineDef line{0, 1, 65535, 65535, -32768, 0, 1};
  vt::LineDef plain{1, 2, 0, 0, 0, 1, 0xFFFF};
  vt::Bytes linedefs = WithTail(vt::Linedefs({line, plain}), 13);
  vt::Bytes things =
      WithTail(vt::Things({{-32768, 32767, 90, 65535, 65535}}), 9);
  Load(RawWad(things, linedefs, sidedefs, vertexes, sectors));

  ASSERT_EQ(lev.num_vertices, 3);
  EXPECT_EQ(lev.vertices[0]->x, -32768.0);
  EXPECT_EQ(lev.vertices[0]->y, 32767.0);
  EXPECT_EQ(lev.vertices[1]->x, 32767.0);
  EXPECT_EQ(lev.vertices[1]->y, -32768.0);
  EXPECT_EQ(lev.vertices[2]->index, 2);
  // Loading creates no GL vertices or segs, so all three vertices are normal ones.
  EXPECT_EQ(lev.num_normal_vert, 3);
  EXPECT_EQ(lev.num_gl_vert, 0);
  EXPECT_EQ(lev.num_complete_seg, 0);

  ASSERT_EQ(lev.num_sectors, 2);
  const Sector* sec = lev.sectors[0];
  EXPECT_EQ(sec->floor_height, -32768);
  EXPECT_EQ(sec->ceiling_height, 32767);
  EXPECT_EQ(Name8(sec->floor_texture), "FLOORNAM");
  EXPECT_EQ(Name8(sec->ceiling_texture), "CEIL");
  EXPECT_EQ(sec->light_level, 65535);
  EXPECT_EQ(sec->special, 65535);
  EXPECT_EQ(sec->tag, -32768);
  EXPECT_EQ(sec->ref_count, 1);  // the second sidedef faces no sector
  EXPECT_EQ(lev.sectors[1]->tag, 32767);
  EXPECT_EQ(lev.sectors[1]->index, 1);

  ASSERT_EQ(lev.num_sidedefs, 2);
  const Sidedef* side = lev.sidedefs[0];
  EXPECT_EQ(side->sector, lev.sectors[0]);
  EXPECT_EQ(side->x_offset, -32768);
  EXPECT_EQ(side->y_offset, 32767);
  EXPECT_EQ(Name8(side->upper_texture), "UPPERTEX");
  EXPECT_EQ(Name8(side->lower_texture), "LOWER");
  EXPECT_EQ(Name8(side->middle_texture), "MID");
  EXPECT_EQ(lev.sidedefs[1]->sector, nullptr);
  EXPECT_EQ(lev.sidedefs[1]->x_offset, 32767);
  // Sidedef 0 is used by the special line, sidedef 1 by both lines.
  EXPECT_EQ(side->ref_count, 1);
  EXPECT_EQ(lev.sidedefs[1]->ref_count, 2);
  EXPECT_EQ(side->on_special_line, 1);
  // One special line is enough: the plain line that also uses this sidedef does not clear the
  // mark.
  EXPECT_EQ(lev.sidedefs[1]->on_special_line, 1);

  ASSERT_EQ(lev.num_linedefs, 2);
  const Linedef* ld = lev.linedefs[0];
  EXPECT_EQ(ld->start, lev.vertices[0]);
  EXPECT_EQ(ld->end, lev.vertices[1]);
  EXPECT_EQ(ld->flags, 65535);
  EXPECT_EQ(ld->is_two_sided, 1);
  EXPECT_EQ(ld->line_type, 65535);
  EXPECT_EQ(ld->tag, -32768);
  EXPECT_EQ(ld->avoid_split, 0);
  EXPECT_EQ(ld->right_side, lev.sidedefs[0]);
  EXPECT_EQ(ld->left_side, lev.sidedefs[1]);
  EXPECT_EQ(lev.linedefs[1]->is_two_sided, 0);
  EXPECT_EQ(lev.linedefs[1]->left_side, nullptr);
  EXPECT_EQ(lev.linedefs[1]->index, 1);
  EXPECT_EQ(lev.vertices[1]->ref_count, 2);
  EXPECT_EQ(lev.vertices[2]->ref_count, 1);

  ASSERT_EQ(lev.num_things, 1);
  EXPECT_EQ(lev.things[0]->x, -32768);
  EXPECT_EQ(lev.things[0]->y, 32767);
  EXPECT_EQ(lev.things[0]->type, 65535);
  EXPECT_EQ(lev.things[0]->flags, 65535);

  EXPECT_TRUE(vt::ScopedHost::Said(
      "Loaded 3 vertices, 2 sectors, 2 sides, 2 lines, 1 things\n"));
}

TEST_F(LevelLoadTest, HexenLayouts) {
  LevelContext& lev = vt::CurrentLevel();
  vt::LineDef line{0, 1, 0x8004, 255, 0, 0, 0xFFFF, {0, 1, 127, 128, 255}};
  vt::LineDef tagged{1, 2, 0, 0, 0, 0, 0xFFFF, {0, 0, 0, 0, 0}};
  vt::WadBuilder wad;
  // The BEHAVIOR lump at the end is what makes the loader choose the Hexen layouts, as no option
  // is set here. Without it the same bytes would be read with the shorter Doom records.
  wad.Lump("MAP01")
      .Lump("THINGS",
            WithTail(vt::ThingsHexen({{-32768, 32767, 0, 65535, 65535},
                                      {5, -5, 0, 3001, 0}}),
                     19))
      .Lump("LINEDEFS", WithTail(vt::LinedefsHexen({line, tagged}), 15))
      .Lump("SIDEDEFS", vt::Sidedefs({{0}}))
      .Lump("VERTEXES", vt::Vertexes({{0, 0}, {64, 0}, {64, 64}}))
      .Lump("SECTORS", vt::Sectors({{}}))
      .Lump("BEHAVIOR", vt::Bytes(16, 0));
  Load(wad.Bytes());

  EXPECT_EQ(lev.doing_hexen, 1);
  ASSERT_EQ(lev.num_linedefs, 2);
  const Linedef* ld = lev.linedefs[0];
  EXPECT_EQ(ld->flags, 0x8004);
  // Two-sidedness follows the flag bit 4 in 0x8004, not the presence of a left side, which this
  // line lacks.
  EXPECT_EQ(ld->is_two_sided, 1);
  EXPECT_EQ(ld->line_type, 255);
  // Arguments are unsigned bytes: read as signed, 128 and 255 would turn into -128 and -1.
  const int kArgs[5] = {0, 1, 127, 128, 255};
  for (int a = 0; a < 5; a++) EXPECT_EQ(ld->args[a], kArgs[a]) << a;
  // Hexen linedefs have no tag. Where a Doom linedef keeps it, this record has the arguments 1 and
  // 127, which would read as 1 + 127 * 256 = 32513.
  EXPECT_EQ(ld->tag, 0);
  EXPECT_EQ(ld->right_side, lev.sidedefs[0]);
  EXPECT_EQ(ld->left_side, nullptr);
  EXPECT_EQ(lev.sidedefs[0]->on_special_line, 1);

  ASSERT_EQ(lev.num_things, 2);
  EXPECT_EQ(lev.things[0]->x, -32768);
  EXPECT_EQ(lev.things[0]->y, 32767);
  EXPECT_EQ(lev.things[0]->type, 65535);
  EXPECT_EQ(lev.things[0]->flags, 65535);
  EXPECT_EQ(lev.things[1]->x, 5);
  EXPECT_EQ(lev.things[1]->y, -5);
  EXPECT_EQ(lev.things[1]->type, 3001);
  EXPECT_EQ(lev.things[1]->index, 1);
  EXPECT_TRUE(
      vt::ScopedHost::Said("Building normal and GL nodes on MAP01 (Hexen)\n"));
}

TEST_F(LevelLoadTest, SidedefNumberRule) {
  LevelContext& lev = vt::CurrentLevel();
  // 400 sidedefs; the left side of the only line carries the number.
  struct Case {
    int number;
    int side;  // expected sidedef position, -1 for none
    const char* fatal;
  };
  // Numbers below the count of 400 name a sidedef, so 399 is the last good one and 400 is fatal. A
  // number past the count that is negative as a signed 16-bit value means no side: 40000 reads as
  // -25536. The count comes first, since LargeLevelLoads expects sidedef 39999 to be found in a
  // level of 40000. The side value of the fatal cases is not looked at.
  const Case kCases[] = {
      {0xFFFF, -1, nullptr},
      {40000, -1, nullptr},
      {32768, -1, nullptr},
      {399, 399, nullptr},
      {0, 0, nullptr},
      {500, 0, "No such sidedef number #500"},
      {400, 0, "No such sidedef number #400"},
  };
  std::vector<vt::SideDef> sides(400, vt::SideDef{0});
  for (const Case& c : kCases) {
    vt::LineDef line{0, 1, 4, 0, 0, 0, c.number};
    vt::Bytes file = RawWad({}, vt::Linedefs({line}), vt::Sidedefs(sides),
                            vt::Vertexes({{0, 0}, {64, 0}}), vt::Sectors({{}}));
    const std::string error = LoadError(file);
    if (c.fatal) {
      EXPECT_NE(error.find(c.fatal), std::string::npos) << c.number << error;
      continue;
    }
    // Stops here if the load failed, because linedefs[0] below may then not exist.
    ASSERT_EQ(error, "") << c.number;
    const Sidedef* left = lev.linedefs[0]->left_side;
    if (c.side < 0) {
      EXPECT_EQ(left, nullptr) << c.number;
    } else {
      EXPECT_EQ(left, lev.sidedefs[c.side]) << c.number;
    }
  }
}

TEST_F(LevelLoadTest, SpecialTagRanges) {
  LevelContext& lev = vt::CurrentLevel();
  // Tags 900 to 999, both ends included, set avoid_split on a linedef and allows_coalesce on a
  // sector. The value -950 shows that the sign is not dropped before the range is tested.
  const std::pair<int, int> kCases[] = {
      {899, 0}, {900, 1}, {950, 1}, {999, 1}, {1000, 0}, {-950, 0}, {0, 0}};
  std::vector<vt::LineDef> lines;
  std::vector<vt::SectorDef> sectors;
  for (auto [tag, set] : kCases) {
    (void)set;
    lines.push_back({0, 1, 1, 0, tag, 0, 0xFFFF});
    vt::SectorDef sector;
    sector.tag = tag;
    sectors.push_back(sector);
  }
  Load(RawWad({}, vt::Linedefs(lines), vt::Sidedefs({{0}}),
              vt::Vertexes({{0, 0}, {64, 0}}), vt::Sectors(sectors)));
  ASSERT_EQ(lev.num_linedefs, static_cast<int>(std::size(kCases)));
  // Case, linedef and sector share the number i, since the loop above adds one of each per case
  // and the loader keeps their order.
  for (size_t i = 0; i < std::size(kCases); i++) {
    EXPECT_EQ(lev.linedefs[i]->avoid_split, kCases[i].second)
        << kCases[i].first;
    EXPECT_EQ(lev.sectors[i]->allows_coalesce, kCases[i].second)
        << kCases[i].first;
  }
}

TEST_F(LevelLoadTest, ZeroLengthAndReferenceCounts) {
  LevelContext& lev = vt::CurrentLevel();
  // Vertices 0 and 2 coincide; line 1 starts and ends at vertex 1.
  vt::Bytes file =
      RawWad({},
             vt::Linedefs({{0, 2, 1, 0, 0, 0, 0xFFFF},
                           {1, 1, 1, 0, 0, 0, 0xFFFF},
                           {0, 1, 1, 0, 0, 0, 0xFFFF}}),
             vt::Sidedefs({{0}}), vt::Vertexes({{8, 8}, {9, 8}, {8, 8}}),
             vt::Sectors({{}}));
  Load(file);
  ASSERT_EQ(lev.num_linedefs, 3);
  EXPECT_EQ(lev.linedefs[0]->is_zero_length, 1);
  EXPECT_EQ(lev.linedefs[1]->is_zero_length, 1);
  EXPECT_EQ(lev.linedefs[2]->is_zero_length, 0);
  EXPECT_EQ(lev.vertices[0]->ref_count, 2);
  EXPECT_EQ(lev.vertices[1]->ref_count, 3);
  EXPECT_EQ(lev.vertices[2]->ref_count, 1);
  EXPECT_EQ(lev.sidedefs[0]->ref_count, 3);
  EXPECT_EQ(lev.sidedefs[0]->on_special_line, 0);
  // A sector counts the sidedefs that face it, not the lines behind them, so three lines sharing
  // one sidedef give 1.
  EXPECT_EQ(lev.sectors[0]->ref_count, 1);
}

TEST_F(LevelLoadTest, BadLumpsAreFatal) {
  LevelContext& lev = vt::CurrentLevel();
  const vt::Bytes things = vt::Things({{1, 1}});
  const vt::Bytes lines = vt::Linedefs({{0, 1, 1, 0, 0, 0, 0xFFFF}});
  const vt::Bytes sides = vt::Sidedefs({{0}});
  const vt::Bytes verts = vt::Vertexes({{0, 0}, {64, 0}});
  const vt::Bytes sectors = vt::Sectors({{}});
  struct Case {
    const char* what;
    vt::Bytes file;
    const char* fatal;
  };
  // Each case spoils one lump and keeps the others good, so only one message can be the cause. A
  // lump one byte short of a record holds none and is treated like an empty one. Vertex number
  // 65535 has no special meaning, unlike the same value for a sidedef.
  const Case kCases[] = {
      {"vertexes of 3 bytes",
       RawWad(things, lines, sides, vt::Bytes(3, 1), sectors),
       "Couldn't find any Vertices"},
      {"no sectors", RawWad(things, lines, sides, verts, {}),
       "Couldn't find any Sectors"},
      {"sidedefs short",
       RawWad(things, lines, vt::Bytes(29, 1), verts, sectors),
       "Couldn't find any Sidedefs"},
      {"linedefs short",
       RawWad(things, vt::Bytes(13, 1), sides, verts, sectors),
       "Couldn't find any Linedefs"},
      {"start vertex",
       RawWad(things, vt::Linedefs({{7, 1}}), sides, verts, sectors),
       "No such vertex number #7"},
      {"end vertex",
       RawWad(things, vt::Linedefs({{0, 65535}}), sides, verts, sectors),
       "No such vertex number #65535"},
      {"sector", RawWad(things, lines, vt::Sidedefs({{3}}), verts, sectors),
       "No such sector number #3"},
  };
  for (const Case& c : kCases) {
    const std::string error = LoadError(c.file);
    // The closing stars are part of the search, so "#7" cannot match a longer number such as #71.
    EXPECT_NE(error.find(std::string("*** ") + c.fatal + " ***"),
              std::string::npos)
        << c.what << ": " << error;
  }
  // A 7-byte vertex lump holds one whole vertex.
  EXPECT_EQ(LoadError(RawWad(things, vt::Linedefs({{0, 0}}), sides,
                             WithTail(vt::Vertexes({{3, 4}}), 3), sectors)),
            "");
  // 7 / 4 gives one vertex and 3 bytes left over. The linedef above uses vertex 0 for both ends,
  // so that single vertex is enough for the load to succeed.
  EXPECT_EQ(lev.num_vertices, 1);
}

TEST_F(LevelLoadTest, MissingThingsIsAWarning) {
  LevelContext& lev = vt::CurrentLevel();
  vt::MapBuilder map = SquareRoom();
  map.things.clear();
  Load(MapWad(map));
  EXPECT_EQ(lev.num_things, 0);
  EXPECT_EQ(lev.num_linedefs, 4);
  // A level without things still loads, unlike one without vertices, sectors, sidedefs or
  // linedefs, and is only counted as a serious warning.
  EXPECT_EQ(host_.comms.serious_warnings, 1);
  EXPECT_TRUE(vt::ScopedHost::Said("Warning: Couldn't find any Things\n"));
}

TEST_F(LevelLoadTest, BuildDecisions) {
  LevelContext& lev = vt::CurrentLevel();
  enum NodesKind { NONE, REAL, ZERO_SEGS, ZERO_SSECTORS, NO_NODES_LUMP };
  struct Case {
    int gwa_mode, force_normal, no_normal;
    NodesKind nodes;
    int doing_normal;
  };
  // The options rank in this order. In gwa_mode normal nodes are not built, even when forced.
  // Otherwise force_normal builds them, even over no_normal and existing nodes. Otherwise
  // no_normal prevents it. With no option set, they are built unless the level already has real
  // ones, which needs a NODES lump and SEGS and SSECTORS that are not all zeros.
  const Case kCases[] = {
      {0, 0, 0, NONE, 1},          {0, 0, 0, REAL, 0},
      {0, 0, 0, ZERO_SEGS, 1},     {0, 0, 0, ZERO_SSECTORS, 1},
      {0, 0, 0, NO_NODES_LUMP, 1}, {0, 1, 0, REAL, 1},
      {0, 0, 1, NONE, 0},          {0, 1, 1, REAL, 1},
      {1, 1, 0, NONE, 0},          {1, 0, 0, NONE, 0},
  };
  for (const Case& c : kCases) {
    Extra extra;
    switch (c.nodes) {
      case NONE:
        break;
      case REAL:
        extra = RealNodes();
        break;
      case ZERO_SEGS:
        extra = {{"SEGS", vt::Bytes(12, 0)},
                 {"SSECTORS", vt::Bytes(4, 1)},
                 {"NODES", {}}};
        break;
      case ZERO_SSECTORS:
        extra = {{"SEGS", vt::Bytes(12, 1)},
                 {"SSECTORS", vt::Bytes(4, 0)},
                 {"NODES", vt::Bytes(28, 1)}};
        break;
      case NO_NODES_LUMP:
        extra = {{"SEGS", vt::Bytes(12, 1)}, {"SSECTORS", vt::Bytes(4, 1)}};
        break;
    }
    // All three options are set on every pass because the values of the previous case would
    // otherwise remain.
    host_.info.gwa_mode = c.gwa_mode;
    host_.info.force_normal = c.force_normal;
    host_.info.no_normal = c.no_normal;
    Load(MapWad(SquareRoom(), extra));
    const std::string label =
        std::to_string(c.gwa_mode) + std::to_string(c.force_normal) +
        std::to_string(c.no_normal) + "/" + std::to_string(c.nodes);
    EXPECT_EQ(lev.doing_normal, c.doing_normal) << label;
    // This question depends on the lumps alone, so real nodes are reported even in the cases where
    // force_normal builds new ones.
    EXPECT_EQ(CheckForNormalNodes(lev), c.nodes == REAL) << label;
    const std::string message = c.doing_normal
                                    ? "Building normal and GL nodes on MAP01"
                                    : "Building GL nodes on MAP01";
    EXPECT_TRUE(vt::ScopedHost::Said(message + "\n")) << label;
    // Comparing the whole list also checks that exactly one caption was set, on bar 1 and without
    // the newline that the message has.
    EXPECT_EQ(captions, std::vector<std::string>{"1:" + message}) << label;
  }
}

TEST_F(LevelLoadTest, GLVersionFlags) {
  LevelContext& lev = vt::CurrentLevel();
  // Each row is the GL version asked for, then the expected force_v3 and force_v5. Only 3 and 5
  // set a flag, and version 5 does not set the v3 flag as well.
  const int kVersions[][3] = {{1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {5, 0, 1}};
  for (const auto& v : kVersions) {
    host_.info.gl_version = v[0];
    Load(MapWad(SquareRoom()));
    EXPECT_EQ(lev.force_v3, v[1]) << v[0];
    EXPECT_EQ(lev.force_v5, v[2]) << v[0];
  }
}

TEST_F(LevelLoadTest, ForcedHexenLayoutsKeepThePlainCaption) {
  LevelContext& lev = vt::CurrentLevel();
  vt::MapBuilder map = SquareRoom();
  // Hexen-layout lumps without a BEHAVIOR lump.
  vt::WadBuilder wad;
  wad.Lump("MAP01")
      .Lump("THINGS", vt::ThingsHexen(map.things))
      .Lump("LINEDEFS", vt::LinedefsHexen(map.lines))
      .Lump("SIDEDEFS", vt::Sidedefs(map.sides))
      .Lump("VERTEXES", vt::Vertexes(map.vertices))
      .Lump("SECTORS", vt::Sectors(map.sectors));
  host_.info.force_hexen = 1;
  Load(wad.Bytes());
  EXPECT_EQ(lev.doing_hexen, 1);
  EXPECT_EQ(lev.num_linedefs, 4);  // 16-byte entries: 64 bytes
  // This count is what tells the layouts apart: 20 bytes would be two 10-byte Doom things. The 64
  // linedef bytes give 4 either way, as 64 / 14 also rounds down to 4.
  ASSERT_EQ(lev.num_things, 1);    // one 20-byte entry
  EXPECT_EQ(lev.things[0]->x, 128);
  EXPECT_EQ(lev.things[0]->y, 128);
  EXPECT_TRUE(vt::ScopedHost::Said("Building normal and GL nodes on MAP01\n"));
  // The suffix goes with the BEHAVIOR lump, not with the layout in use, so forcing the layout does
  // not bring it out.
  EXPECT_FALSE(vt::ScopedHost::Said("(Hexen)"));
  EXPECT_EQ(captions, std::vector<std::string>{
                          "1:Building normal and GL nodes on MAP01"});
}

TEST_F(LevelLoadTest, QuietKeepsOnlyTheLevelLine) {
  host_.info.quiet = 1;
  Load(MapWad(SquareRoom()));
  EXPECT_EQ(vt::ScopedHost::AllMessages().find("Loaded "), std::string::npos);
  EXPECT_TRUE(vt::ScopedHost::Said("Building normal and GL nodes on MAP01\n"));
  // The same level is loaded again with the option off, which shows that the missing line was due
  // to quiet and not to the level.
  host_.info.quiet = 0;
  Load(MapWad(SquareRoom()));
  EXPECT_TRUE(vt::ScopedHost::Said(
      "Loaded 4 vertices, 1 sectors, 4 sides, 4 lines, 1 things\n"));
}

// A level of `sectors` sectors and `lines` linedefs (a chain of walls, each
// sector used by one sidedef) with `node_count` input nodes chained through
// their right children.
vt::Bytes FastModeWad(int sectors, int lines, int node_count,
                      int bad_child = -1) {
  std::vector<vt::VertexDef> verts;
  for (int i = 0; i <= lines; i++) verts.push_back({i * 16, (i % 2) * 16});
  std::vector<vt::SideDef> sides;
  std::vector<vt::LineDef> defs;
  for (int i = 0; i < lines; i++) {
    // Sidedefs go round the sectors in turn: with 6 sectors and 101 lines, sector 0 gets numbers
    // 0, 6 and so on up to 96. Each line has a sidedef of its own, numbered like the line.
    sides.push_back({i % sectors});
    defs.push_back({i, i + 1, 1, 0, 0, i, 0xFFFF});
  }
  vt::Bytes nodes;
  for (int i = 0; i < node_count; i++) {
    vt::PutU16(nodes, i);        // x
    vt::PutU16(nodes, -i);       // y
    vt::PutU16(nodes, 100 + i);  // dx
    vt::PutU16(nodes, -1);       // dy
    // Two bounding boxes of four values each. With the four values before and the two children
    // after, a node is 14 values, or 28 bytes.
    for (int b = 0; b < 8; b++) vt::PutU16(nodes, 0);
    // The high bit marks a child as a subsector, otherwise it is a node number. Node 0 ends the
    // chain with a subsector, and node i points back to node i - 1.
    vt::PutU16(nodes, i == 0 ? 0x8000 : i - 1);
    // The bad child lacks the high bit and lies past the end, so it is looked up as a node and not
    // found: with 6 nodes it is number 10. The default of -1 matches no node.
    vt::PutU16(nodes, i == bad_child ? node_count + 4 : 0x8000 | i);
  }
  Extra extra = {{"SEGS", vt::Bytes(12, 1)},
                 {"SSECTORS", vt::Bytes(4, 1)},
                 {"NODES", WithTail(nodes, 27)}};
  return RawWad({}, vt::Linedefs(defs), vt::Sidedefs(sides),
                vt::Vertexes(verts),
                vt::Sectors(std::vector<vt::SectorDef>(sectors)), extra);
}

TEST_F(LevelLoadTest, FastModeUsesOldNodesOnlyOnBigLevels) {
  LevelContext& lev = vt::CurrentLevel();
  struct Case {
    int fast, force_normal, sectors, lines, node_count, stale;
  };
  // The first case is the smallest that passes, with 6 sectors, 101 lines and 5 nodes. Each of the
  // others changes one thing: a sector, line or node fewer, fast switched off, or force_normal
  // switched on.
  const Case kCases[] = {
      {1, 0, 6, 101, 5, 5}, {1, 0, 5, 101, 5, 0}, {1, 0, 6, 100, 5, 0},
      {0, 0, 6, 101, 5, 0}, {1, 1, 6, 101, 5, 0}, {1, 0, 6, 101, 4, 0},
  };
  for (const Case& c : kCases) {
    host_.info.fast = c.fast;
    host_.info.force_normal = c.force_normal;
    Load(FastModeWad(c.sectors, c.lines, c.node_count));
    const std::string label =
        std::to_string(c.fast) + std::to_string(c.force_normal) + "/" +
        std::to_string(c.sectors) + "/" + std::to_string(c.lines) + "/" +
        std::to_string(c.node_count);
    EXPECT_EQ(lev.num_stale_nodes, c.stale) << label;
    // The message does not depend on the number of nodes: with 4 nodes it is still said, though
    // none are kept.
    EXPECT_EQ(vt::ScopedHost::Said("Using original nodes to speed things up\n"),
              c.sectors > 5 && c.lines > 100 && c.fast && !c.force_normal)
        << label;
  }
}

TEST_F(LevelLoadTest, StaleNodesKeepPartitionsAndNodeChildren) {
  LevelContext& lev = vt::CurrentLevel();
  host_.info.fast = 1;
  Load(FastModeWad(6, 101, 6));
  ASSERT_EQ(lev.num_stale_nodes, 6);
  for (int i = 0; i < 6; i++) {
    const Node* node = lev.stale_nodes[i];
    EXPECT_EQ(node->x, i);
    EXPECT_EQ(node->y, -i);
    EXPECT_EQ(node->dx, 100 + i);
    EXPECT_EQ(node->dy, -1);
    EXPECT_EQ(node->index, i);
    // Only children that are nodes are linked. Node 0's right child and every left child are
    // subsectors in the file, and those links are left null.
    EXPECT_EQ(node->r.node, i == 0 ? nullptr : lev.stale_nodes[i - 1]) << i;
    EXPECT_EQ(node->l.node, nullptr) << i;
    EXPECT_EQ(node->r.subsec, nullptr);
    EXPECT_EQ(node->too_long, 0);
  }
  EXPECT_EQ(LoadError(FastModeWad(6, 101, 6, 2)),
            "\nError: *** No such stale_node number #10 ***\n\n");
}

TEST_F(LevelLoadTest, LargeLevelLoads) {
  LevelContext& lev = vt::CurrentLevel();
  // Tens of thousands of records: every one read and linked.
  const int kLines = 40000;
  vt::Bytes file = FastModeWad(300, kLines, 0);
  Load(file);
  EXPECT_EQ(lev.num_linedefs, kLines);
  // Along the chain x grows by 16 and leaves the 16-bit range at vertex 2048, so places in the
  // lump repeat. The full count therefore depends on pruning being off, as SetUp leaves it.
  EXPECT_EQ(lev.num_vertices, kLines + 1);
  EXPECT_EQ(lev.linedefs[kLines - 1]->right_side, lev.sidedefs[kLines - 1]);
  EXPECT_EQ(lev.linedefs[kLines - 1]->end, lev.vertices[kLines]);
}

// What loading leaves in a level, by record numbers: every vertex with its
// place, copy and tips, every linedef with its ends and the line it lies
// on, and what was said.
std::vector<std::string> LoadedState(LevelContext& lev) {
  // Two loads put their records at different addresses, so links are written as record numbers,
  // with "-" for null, to make the states comparable.
  auto number = [](const auto* rec) {
    return rec ? std::to_string(rec->index) : std::string("-");
  };
  std::vector<std::string> state = vt::ScopedHost::Messages();
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* v = lev.vertices[i];
    std::string text = "v" + number(v) + " " + std::to_string(v->x) + "," +
                       std::to_string(v->y) + " of " + number(v->duplicate_of) +
                       " refs " + std::to_string(v->ref_count) + ":";
    // Tips are written in list order, so two levels with the same tips in a different order do not
    // compare equal.
    for (const WallTip* t = v->tip_list; t; t = t->next) {
      text += " " + std::to_string(t->angle) + "/" + number(t->left_sector) +
              "/" + number(t->right_sector);
    }
    state.push_back(text);
  }
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* l = lev.linedefs[i];
    state.push_back("l" + number(l) + " " + number(l->start) + "-" +
                    number(l->end) + " on " + number(l->overlaps));
  }
  return state;
}

// Rooms side by side, each wall with its own two vertices, so that every
// corner has copies and every wall between two rooms lies on another.
vt::Bytes CopiedCornersWad(int rooms) {
  std::vector<vt::VertexDef> verts;
  std::vector<vt::SideDef> sides;
  std::vector<vt::LineDef> lines;
  for (int r = 0; r < rooms; r++) {
    // Rooms are laid out 50 to a row: room 73 is at column 23 of row 1, which puts its corner at
    // (1472, 64).
    const int x = (r % 50) * 64, y = (r / 50) * 64;
    // The first corner is repeated at the end so that wall k can run from corner k to corner k + 1
    // for the last wall too.
    const int corner[5][2] = {
        {x, y}, {x, y + 64}, {x + 64, y + 64}, {x + 64, y}, {x, y}};
    for (int k = 0; k < 4; k++) {
      const int v = static_cast<int>(verts.size());
      verts.push_back({corner[k][0], corner[k][1]});
      verts.push_back({corner[k + 1][0], corner[k + 1][1]});
      // Rooms next to each other differ by 1 or 50, neither a multiple of 9, so they face
      // different sectors and a tip naming the wrong neighbour would show.
      sides.push_back({r % 9});
      lines.push_back(
          {v, v + 1, 1, 0, 0, static_cast<int>(sides.size()) - 1, 0xFFFF});
    }
  }
  return RawWad(vt::Things({{32, 32}}), vt::Linedefs(lines),
                vt::Sidedefs(sides), vt::Vertexes(verts),
                vt::Sectors(std::vector<vt::SectorDef>(9)));
}

// Loading with worker threads leaves the level as the calling thread alone
// does, pruned or not, with the same messages.
TEST_F(LevelLoadTest, WorkersLeaveTheSameLevel) {
  // 6000 lines on a grid of 50 x 30 rooms: 1470 + 1450 walls between two
  // rooms, 51 x 31 places for 12000 vertices.
  const vt::Bytes file = CopiedCornersWad(1500);
  ThreadPool pool(3);
  for (int prune : {0, 1}) {
    host_.info.no_prune = !prune;
    std::vector<std::string> states[2];
    for (int workers : {0, 1}) {
      Open(file);
      LevelContext& lev = host_.Level();
      // Must come after Open, which replaces the level. It is cleared again after the load because
      // the pool is local to this test and is destroyed before the fixture.
      lev.pool = workers ? &pool : nullptr;
      LoadLevel(lev);
      lev.pool = nullptr;
      states[workers] = LoadedState(lev);
      ASSERT_EQ(lev.num_linedefs, 6000);
      // 49 x 30 walls between rooms in a row and 50 x 29 between rows make 2920. Overlapped lines
      // are only marked, so the count above stays 6000 even with pruning.
      EXPECT_TRUE(vt::ScopedHost::Said("Detected 2920 overlapped linedefs\n"))
          << prune;
      // 12000 vertices on 51 x 31 = 1581 places leave 10419 copies to prune.
      EXPECT_EQ(vt::ScopedHost::Said("Pruned 10419 duplicate vertices\n"),
                prune != 0);
    }
    EXPECT_EQ(states[0], states[1]) << prune;
  }
}

}  // namespace

namespace {

// Every truncation of every map lump, and every byte of the linedef and
// sidedef lumps set to 0xFF in turn, with and without pruning: the level
// loads, or stops with one of the loader's fatal messages.
TEST_F(LevelLoadTest, DamagedLumpsNeverCrash) {
  vt::MapBuilder map = SquareRoom();
  int inner = map.Sector();
  map.Inner({{64, 64}, {64, 128}, {128, 128}, {128, 64}}, inner, 0);
  const vt::Bytes lumps[5] = {
      vt::Things(map.things), vt::Linedefs(map.lines), vt::Sidedefs(map.sides),
      vt::Vertexes(map.vertices), vt::Sectors(map.sectors)};
  // Either outcome is accepted, a clean load or a known message. Any other exception is not caught
  // by LoadError and fails the test.
  auto try_load = [&](const vt::Bytes(&l)[5], const std::string& label) {
    const std::string error = LoadError(RawWad(l[0], l[1], l[2], l[3], l[4]));
    if (error.empty()) return;
    EXPECT_TRUE(error.find("*** No such ") != std::string::npos ||
                error.find("*** Couldn't find any ") != std::string::npos)
        << label << ": " << error;
  };
  for (int prune : {0, 1}) {
    host_.info.no_prune = !prune;
    for (int which = 0; which < 5; which++) {
      // Cuts fall both inside records and between them. An incomplete record is lost, so later
      // lumps may then refer to a number that no longer exists.
      for (size_t len = 0; len < lumps[which].size(); len++) {
        vt::Bytes cut[5] = {lumps[0], lumps[1], lumps[2], lumps[3], lumps[4]};
        cut[which].resize(len);
        try_load(cut, std::to_string(which) + " cut to " + std::to_string(len));
      }
    }
    // These two lumps hold the numbers of other records, so a changed byte can break a link: a
    // start vertex 1, stored as 01 00, becomes 255 when its first byte is set. Copying the lumps
    // afresh each time keeps the damage to one byte.
    for (int which : {1, 2}) {
      for (size_t at = 0; at < lumps[which].size(); at++) {
        vt::Bytes bad[5] = {lumps[0], lumps[1], lumps[2], lumps[3], lumps[4]};
        bad[which][at] = 0xFF;
        try_load(bad, std::to_string(which) + " byte " + std::to_string(at));
      }
    }
  }
}

}  // namespace
