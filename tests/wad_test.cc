/*
 * Checks how a WAD is read into a tree of lumps, changed in memory and written out again, and what
 * is left on disk when a step fails. Most tests lay out bytes with WadBuilder, save them through
 * Put, read them with ReadWadFile into host.wad, step through levels with NextLevel, and write
 * with WriteWadFile. The result is then parsed afresh from disk, so that it does not depend on the
 * state in memory. Failure tests compare the result code, the exact message and the files left in
 * the folder. Some of them break the input or stop the build from the on_tick hook, which shares
 * its settings with the test through variables at file scope.
 */
#include "wad.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "level.h"
#include "system.h"
#include "util.h"
#include "wad_builder.h"
#include "wad_read.h"
#include "wad_write.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::ScopedHost;
using vt::WadBuilder;

// Byte i is first + i modulo 256, so Fill(300, 11) wraps to 0 at index 245. Different starting
// values let a test notice data that ended up in the wrong lump.
Bytes Fill(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// rfind with position 0 can match only at the start, so this keeps the messages that begin with
// the warning prefix.
std::vector<std::string> Warnings() {
  std::vector<std::string> w;
  for (const auto& m : ScopedHost::Messages()) {
    if (m.rfind("Warning: ", 0) == 0) w.push_back(m);
  }
  return w;
}

// Walks the top-level chain alone. The lumps a level owns hang from its marker's level->children
// and do not show up here, which is how tests tell grouped lumps from loose ones.
std::vector<std::string> TopNames() {
  std::vector<std::string> names;
  for (Lump* l = ScopedHost::Current()->wad.dir_head; l; l = l->next) {
    names.push_back(l->name);
  }
  return names;
}

// The marker must be that of a level: its level pointer is followed without a check.
std::vector<std::string> ChildNames(const Lump* marker) {
  std::vector<std::string> names;
  for (Lump* l = marker->level->children; l; l = l->next)
    names.push_back(l->name);
  return names;
}

// Gives the first match in directory order, or null if there is none. Lumps inside a level are not
// searched.
Lump* TopLump(const std::string& name) {
  for (Lump* l = ScopedHost::Current()->wad.dir_head; l; l = l->next) {
    if (name == l->name) return l;
  }
  return nullptr;
}

// The four lumps that make a marker a level, with some content each.
WadBuilder& AddMap(WadBuilder& w, const std::string& name) {
  // The order matters: THINGS, LINEDEFS, SIDEDEFS, VERTEXES must follow the marker directly for it
  // to count as a level. The data comes to 10 + 14 + 30 + 8 = 62 bytes, a sum on which offsets in
  // several tests rest.
  return w.Lump(name)
      .Lump("THINGS", Fill(10, 1))
      .Lump("LINEDEFS", Fill(14, 2))
      .Lump("SIDEDEFS", Fill(30, 3))
      .Lump("VERTEXES", Fill(8, 4));
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted before they are compared with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a temporary folder of its own. Tests can therefore compare the whole folder
// listing and catch a leftover temporary file.
class WadTest : public testing::Test {
 protected:
  std::string Put(const std::string& file, const Bytes& bytes) {
    std::string path = dir_ + "/" + file;
    vt::WriteFile(path, bytes);
    return path;
  }

  // Must stay ahead of dir_: members are initialised in the order they are declared, and dir_
  // takes its value from tmp_.
  vt::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// ---- Reading ----

TEST_F(WadTest, LevelOwnsItsMapLumpsAndEndsAtAnotherLump) {
  // DEMO1 is not a map lump, so it ends the level and becomes a top-level lump beside MAP01.
  WadBuilder w;
  AddMap(w, "MAP01")
      .Lump("SEGS", Fill(12, 5))
      .Lump("SSECTORS", Fill(4, 6))
      .Lump("NODES", Fill(28, 7))
      .Lump("SECTORS", Fill(26, 8))
      .Lump("REJECT", Fill(1, 9))
      .Lump("BLOCKMAP", Fill(9, 10))
      .Lump("DEMO1", Fill(3, 11));
  std::string path = Put("in.wad", w.Bytes());
  ScopedHost host;
  LevelContext& lev = host.Level();
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);

  EXPECT_EQ(ScopedHost::Messages().at(0), "Opened PWAD file : " + path + "\n");
  // The builder packs lumps without padding: 12 bytes of header, 62 from AddMap, and 12 + 4 + 28 +
  // 26 + 1 + 9 + 3 = 83 from the rest put the directory at 157, or 0x9D. The 12 entries are the
  // marker, its ten map lumps and DEMO1.
  EXPECT_EQ(ScopedHost::Messages().at(1), "Reading 12 dir entries at 0x9D\n");
  EXPECT_EQ(TopNames(), (std::vector<std::string>{"MAP01", "DEMO1"}));
  EXPECT_EQ(CountLevels(host.wad), 1);
  EXPECT_EQ(host.wad.num_entries, 12);
  // Reading selects no level; one becomes current through NextLevel below.
  EXPECT_EQ(host.wad.current_level, nullptr);

  Lump* map = TopLump("MAP01");
  // Held newest first until the output sorts them.
  EXPECT_EQ(ChildNames(map),
            (std::vector<std::string>{"BLOCKMAP", "REJECT", "SECTORS", "NODES",
                                      "SSECTORS", "SEGS", "VERTEXES",
                                      "SIDEDEFS", "LINEDEFS", "THINGS"}));
  // Without load_all, top-level lumps are marked for copying and their data stays in the input
  // file until the output is written. That is why DEMO1 has no data here.
  EXPECT_EQ(map->flags, LUMP_COPY);
  EXPECT_EQ(TopLump("DEMO1")->flags, LUMP_COPY);
  EXPECT_EQ(TopLump("DEMO1")->data, nullptr);

  ASSERT_TRUE(host.NextLevel());
  EXPECT_STREQ(GetLevelName(lev), "MAP01");
  Lump* nodes = FindLevelLump(lev, "NODES");
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(nodes->flags, 0);  // loaded, so no longer marked for loading
  EXPECT_EQ(Bytes(nodes->data, nodes->data + nodes->length), Fill(28, 7));
  EXPECT_EQ(FindLevelLump(lev, "BEHAVIOR"), nullptr);
  EXPECT_FALSE(host.NextLevel());
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(WadTest, LoadAllReadsEveryLump) {
  WadBuilder w;
  AddMap(w, "E1M1").Lump("PLAYPAL", Fill(6, 1));
  std::string path = Put("in.wad", w.Bytes());
  ScopedHost host;
  // Must be set before ReadWadFile, which decides while reading whether a lump is loaded or marked
  // for copying.
  host.info.load_all = 1;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  Lump* pal = TopLump("PLAYPAL");
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(pal->flags, 0);
  EXPECT_EQ(Bytes(pal->data, pal->data + pal->length), Fill(6, 1));
  // A marker of length 0 is left unread and keeps its mark.
  EXPECT_EQ(TopLump("E1M1")->flags, LUMP_LOAD);
  EXPECT_EQ(TopLump("E1M1")->data, nullptr);
}

// Each row gives a directory and the grouping expected from it. The data is filler, as grouping
// goes by name and order. A refused or misplaced map lump stays at the top level with a warning,
// while a duplicate or an old GL lump is left out.
TEST_F(WadTest, DirectoryGroupingCases) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> lumps;  // name, length
    Names top;
    int levels;
    // Counts the entries that are kept, not those in the file. The row with old GL nodes has 12
    // lumps in its file and keeps 6: the marker, its four map lumps and GL_FOO.
    int entries;
    Names warnings;
  };
  const Case kCases[] = {
      {"map lumps out of order make no level",
       {{"MAP01", 0},
        {"THINGS", 4},
        {"SIDEDEFS", 4},
        {"LINEDEFS", 4},
        {"VERTEXES", 4}},
       {"MAP01", "THINGS", "SIDEDEFS", "LINEDEFS", "VERTEXES"},
       0,
       5,
       {"Warning: Level lump `THINGS' found outside any level\n",
        "Warning: Level lump `SIDEDEFS' found outside any level\n",
        "Warning: Level lump `LINEDEFS' found outside any level\n",
        "Warning: Level lump `VERTEXES' found outside any level\n"}},
      {"a level name of six characters is refused",
       {{"MAP01X", 0},
        {"THINGS", 4},
        {"LINEDEFS", 4},
        {"SIDEDEFS", 4},
        {"VERTEXES", 4}},
       {"MAP01X", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES"},
       0,
       5,
       {"Warning: Bad level name `MAP01X' in wad (too long)\n",
        "Warning: Level lump `THINGS' found outside any level\n",
        "Warning: Level lump `LINEDEFS' found outside any level\n",
        "Warning: Level lump `SIDEDEFS' found outside any level\n",
        "Warning: Level lump `VERTEXES' found outside any level\n"}},
      {"a level name twice: one warning, two levels",
       {{"MAP01", 0},
        {"THINGS", 4},
        {"LINEDEFS", 4},
        {"SIDEDEFS", 4},
        {"VERTEXES", 4},
        {"MAP01", 0},
        {"THINGS", 4},
        {"LINEDEFS", 4},
        {"SIDEDEFS", 4},
        {"VERTEXES", 4}},
       {"MAP01", "MAP01"},
       2,
       10,
       {"Warning: Level name `MAP01' found twice in wad\n"}},
      {"a second THINGS is dropped",
       {{"MAP01", 0},
        {"THINGS", 4},
        {"LINEDEFS", 4},
        {"SIDEDEFS", 4},
        {"VERTEXES", 4},
        {"THINGS", 6}},
       {"MAP01"},
       1,
       5,
       {"Warning: Duplicate entry `THINGS' ignored in MAP01\n"}},
      {"GL nodes of an earlier build are dropped, GL_FOO is kept",
       {{"MAP01", 0},
        {"THINGS", 4},
        {"LINEDEFS", 4},
        {"SIDEDEFS", 4},
        {"VERTEXES", 4},
        {"GL_MAP01", 0},
        {"GL_VERT", 8},
        {"GL_SEGS", 10},
        {"GL_SSECT", 4},
        {"GL_NODES", 28},
        {"GL_PVS", 0},
        {"GL_FOO", 3}},
       {"MAP01", "GL_FOO"},
       1,
       6,
       {}},
      {"GL lumps inside a level are dropped without ending it",
       {{"MAP01", 0},
        {"THINGS", 4},
        {"LINEDEFS", 4},
        {"SIDEDEFS", 4},
        {"VERTEXES", 4},
        {"GL_VERT", 8},
        {"SECTORS", 26}},
       {"MAP01"},
       1,
       6,
       {}},
      {"an empty directory", {}, {}, 0, 0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WadBuilder w;
    // Raised for each lump, so that neighbours differ in content.
    uint8_t seed = 1;
    for (const auto& [name, length] : c.lumps)
      w.Lump(name, Fill(length, seed++));
    std::string path = Put("in.wad", w.Bytes());
    // Made anew for each row, so no lumps, level names, warnings or counts carry over from the row
    // before.
    ScopedHost host;
    ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
    EXPECT_EQ(TopNames(), c.top);
    EXPECT_EQ(CountLevels(host.wad), c.levels);
    EXPECT_EQ(host.wad.num_entries, c.entries);
    EXPECT_EQ(Warnings(), c.warnings);
    // Each of these warnings counts as a serious one, so the counter must equal the number
    // printed.
    EXPECT_EQ(host.comms.serious_warnings, static_cast<int>(c.warnings.size()));
  }
}

TEST_F(WadTest, DuplicateKeepsTheFirstLump) {
  WadBuilder w;
  AddMap(w, "MAP01").Lump("THINGS", Fill(6, 99));
  std::string path = Put("in.wad", w.Bytes());
  ScopedHost host;
  LevelContext& lev = host.Level();
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  ASSERT_TRUE(host.NextLevel());
  Lump* things = FindLevelLump(lev, "THINGS");
  // The two lumps differ in length and content: ten bytes from 1 are the first THINGS, and six
  // bytes from 99 would be the second.
  EXPECT_EQ(Bytes(things->data, things->data + things->length), Fill(10, 1));
}

// Bytes of a valid file with one field patched.
Bytes Patched(Bytes b, size_t at, uint32_t value) {
  // Writes the value low byte first, as WAD fields are stored. b is a copy, so the caller's bytes
  // stay whole, and at() throws if a row points outside the file.
  for (int i = 0; i < 4; i++)
    b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
  return b;
}

TEST_F(WadTest, BadFilesFailWithAReadError) {
  WadBuilder w;
  w.Lump("DATA", Fill(20, 1)).Lump("MARK");
  const Bytes good = w.Bytes();
  // The header holds the entry count at byte 4 and the directory offset at byte 8. Each 16-byte
  // entry holds offset, length and name, in that order. Here DATA fills bytes 12 to 31, the
  // directory starts at 32, and the file is 32 + 2 * 16 = 64 bytes long.
  const uint32_t dir = vt::GetU32(good, 8);  // entries at dir and dir + 16
  Bytes jwad = good, iwax = good;
  jwad[0] = 'J';
  iwax[3] = 'X';

  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;  // "%s" stands for the path
  };
  // Rows sit close to the limits. Three entries at 32 would end at 80 in a file of 64 bytes. A
  // DATA length of 64 - 12 + 1 = 53 ends at 65, one byte too far. An offset of 0x7FFFFFF0 plus 32
  // bytes of directory exceeds a signed 32-bit int, so a sum of that width could not be used to
  // refuse it.
  const Case kCases[] = {
      {"JWAD", jwad, "%s does not appear to be a wad file : bad magic"},
      {"IWAX", iwax, "%s does not appear to be a wad file : bad magic"},
      {"short header", Bytes{'P', 'W', 'A', 'D', 1},
       "Trouble reading wad header for %s : file is too short"},
      {"negative entry count", Patched(good, 4, 0xFFFFFFFF),
       "Bad wad directory in %s : negative entry count (-1)"},
      {"directory past the end", Patched(good, 4, 3),
       "Trouble reading wad directory of %s : 3 entries at offset 32 run past "
       "the end of the file"},
      {"directory offset past the end", Patched(good, 8, 0x7FFFFFF0),
       "Trouble reading wad directory of %s : 2 entries at offset 2147483632 "
       "run past the end of the file"},
      {"negative directory offset", Patched(good, 8, 0xFFFFFFF0),
       "Trouble reading wad directory of %s : 2 entries at offset -16 run past "
       "the end of the file"},
      {"lump data past the end",
       Patched(good, dir + 4, static_cast<uint32_t>(good.size() - 12 + 1)),
       "Lump `DATA' (#0) runs past the end of %s"},
      {"lump offset past the end", Patched(good, dir, 0x7FFFFFFF),
       "Lump `DATA' (#0) runs past the end of %s"},
      {"negative lump offset", Patched(good, dir, 0xFFFFFFFE),
       "Lump `DATA' (#0) runs past the end of %s"},
      {"negative lump length", Patched(good, dir + 16 + 4, 0x80000000),
       "Lump `MARK' (#1) in %s has a negative length (-2147483648)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string path = Put("bad.wad", c.bytes);
    ScopedHost host;
    EXPECT_EQ(ReadWadFile(host.host, host.wad, path.c_str()),
              RESULT_READ_ERROR);
    std::string expected = c.message;
    // Each message in the table needs one "%s": without it find would give npos, and replace would
    // throw.
    expected.replace(expected.find("%s"), 2, path);
    ASSERT_NE(host.comms.message, nullptr);
    EXPECT_EQ(std::string(host.comms.message), expected);
    EXPECT_EQ(host.wad.dir_head, nullptr);  // nothing is kept of a bad file
  }

  // A file that cannot be opened gives the same result code as a damaged one, with the system's
  // own reason in the message.
  ScopedHost host;
  std::string missing = dir_ + "/none.wad";
  EXPECT_EQ(ReadWadFile(host.host, host.wad, missing.c_str()),
            RESULT_READ_ERROR);
  EXPECT_EQ(std::string(host.comms.message),
            "Cannot open WAD file " + missing + " : No such file or directory");
}

TEST_F(WadTest, EmptyLumpMayCarryAnyOffset) {
  WadBuilder w;
  w.Lump("DATA", Fill(20, 1)).Lump("MARK").Lump("MARK2");
  Bytes b = w.Bytes();
  uint32_t dir = vt::GetU32(b, 8);
  // The offset is the first field of an entry, so these patches hit MARK and MARK2. A lump of
  // length 0 has no data to lie outside the file; the same 0x7FFFFFFF is refused above for DATA,
  // which has 20 bytes.
  b = Patched(Patched(b, dir + 16, 0x7FFFFFFF), dir + 32, 0xFFFFFFFF);
  std::string path = Put("in.wad", b);
  ScopedHost host;
  EXPECT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  EXPECT_EQ(TopNames(), (std::vector<std::string>{"DATA", "MARK", "MARK2"}));
}

TEST_F(WadTest, CloseWadsIsSafeAnyTimeAndReadingStartsAfresh) {
  ScopedHost host;
  // Closing twice before anything was read, and twice again after a read, must do no harm, since
  // closing leaves an empty state behind.
  CloseInput(host.wad);
  CloseInput(host.wad);
  WadBuilder a, b;
  AddMap(a, "MAP01");
  AddMap(b, "E1M1").Lump("E1M2");
  std::string pa = Put("a.wad", a.Bytes()), pb = Put("b.wad", b.Bytes());
  ASSERT_EQ(ReadWadFile(host.host, host.wad, pa.c_str()), RESULT_OK);
  CloseInput(host.wad);
  CloseInput(host.wad);
  EXPECT_EQ(host.wad.dir_head, nullptr);
  // The table of level names must go together with the lumps. Otherwise MAP01 would still pass as
  // a level name while the second file is read.
  EXPECT_EQ(host.wad.num_level_names, 0);
  ASSERT_EQ(ReadWadFile(host.host, host.wad, pb.c_str()), RESULT_OK);
  EXPECT_EQ(TopNames(), (std::vector<std::string>{"E1M1", "E1M2"}));
  // MAP01 of the first file is no longer a level name.
  EXPECT_FALSE(CheckLevelName(host.wad, "MAP01"));
  EXPECT_TRUE(CheckLevelName(host.wad, "E1M1"));
}

// The list changes while it is walked: the first GL lump made for a level puts a GL_ marker
// straight after it. The walk must pass that marker, and CountLevels must leave it out, or
// GL_MAP01 would be built as a level itself.
TEST_F(WadTest, FindNextLevelStepsOverGLMarkers) {
  WadBuilder w;
  AddMap(w, "MAP01");
  AddMap(w, "MAP02");
  std::string path = Put("in.wad", w.Bytes());
  ScopedHost host;
  LevelContext& lev = host.Level();
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  std::vector<std::string> visited;
  while (host.NextLevel()) {
    visited.push_back(GetLevelName(lev));
    CreateGLLump(lev, "GL_VERT");
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"MAP01", "MAP02"}));
  EXPECT_EQ(TopNames(), (std::vector<std::string>{"MAP01", "GL_MAP01", "MAP02",
                                                  "GL_MAP02"}));
  EXPECT_EQ(CountLevels(host.wad), 2);
  // The marker of MAP02 was inserted behind the last lump, so the tail has to move with it.
  EXPECT_EQ(host.wad.dir_tail, TopLump("GL_MAP02"));
  // The loop ran until no level was left, so none is current now. Asking for its name is a fatal
  // error and does not return an empty or stale name.
  EXPECT_NE(vt::FatalText([&] {
              GetLevelName(lev);
            }).find("GetLevelName: no current level"),
            std::string::npos);
}

TEST_F(WadTest, LevelLumpZero) {
  Lump lump{};
  uint8_t zeros[4] = {0, 0, 0, 0}, some[4] = {0, 0, 1, 0};
  struct Case {
    uint8_t* data;
    int length;
    bool zero;
  };
  // Just the first length bytes count: the 1 at index 2 makes the lump non-zero at length 4 but
  // not at length 2. A length of 0 or less counts as zero, and the first row does so with null
  // data.
  const Case kCases[] = {{nullptr, 0, true},
                         {zeros, 4, true},
                         {some, 4, false},
                         {some, 2, true},
                         {some, -1, true}};
  for (const auto& c : kCases) {
    lump.data = c.data;
    lump.length = c.length;
    EXPECT_EQ(CheckLevelLumpZero(&lump), c.zero) << c.length;
  }
}

// ---- Lump creation ----

TEST_F(WadTest, AppendGrowsInSteps) {
  // Ten bytes open a block of 256 and leave 246 spare. The next 300 do not fit, and the lump then
  // ends exactly at 310 with nothing spare. One more byte opens another step of 256 and leaves
  // 255.
  ScopedHost host;
  // The lump is given a heap copy of the name, which the test does not free by itself; FreeLump at
  // the end disposes of the lump.
  Lump* lump = NewLump(UtilStrDup("TEST"));
  AppendLevelLump(lump, Fill(10, 1).data(), 10);
  EXPECT_EQ(lump->length, 10);
  EXPECT_EQ(lump->spare, 246);
  AppendLevelLump(lump, Fill(300, 11).data(), 300);
  EXPECT_EQ(lump->length, 310);
  EXPECT_EQ(lump->spare, 0);
  AppendLevelLump(lump, Fill(1, 7).data(), 1);
  EXPECT_EQ(lump->spare, 255);
  // Null data is allowed with a count of 0 and changes nothing.
  AppendLevelLump(lump, nullptr, 0);
  EXPECT_EQ(lump->length, 311);
  Bytes want = Fill(10, 1);
  // The comparison covers both points where the block grew, so bytes lost or moved there would
  // show.
  for (uint8_t x : Fill(300, 11)) want.push_back(x);
  want.push_back(7);
  EXPECT_EQ(Bytes(lump->data, lump->data + lump->length), want);

  Lump* big = NewLump(UtilStrDup("BIG"));
  AppendLevelLump(big, Fill(1000, 0).data(), 1000);
  // An append larger than the step gets just the room it needs.
  EXPECT_EQ(big->spare, 0);
  FreeLump(lump);
  FreeLump(big);
}

TEST_F(WadTest, CreateLevelLumpReplacesInPlace) {
  WadBuilder w;
  AddMap(w, "MAP01").Lump("SECTORS", Fill(26, 9));
  std::string path = Put("in.wad", w.Bytes());
  ScopedHost host;
  LevelContext& lev = host.Level();
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  ASSERT_TRUE(host.NextLevel());
  Lump* before = FindLevelLump(lev, "LINEDEFS");
  std::vector<std::string> order = ChildNames(host.wad.current_level);
  Lump* again = CreateLevelLump(lev, "LINEDEFS");
  // An existing lump is emptied and handed back as the same object in the same place, so pointers
  // to it and the order of the list stay valid. Its old data is gone: take what is needed before
  // calling this.
  EXPECT_EQ(again, before);
  EXPECT_EQ(again->length, 0);
  EXPECT_EQ(again->data, nullptr);
  EXPECT_EQ(ChildNames(host.wad.current_level), order);
  Lump* fresh = CreateLevelLump(lev, "SEGS");
  // A name the level does not have yet goes to the head of the children, the same newest-first
  // order that reading leaves.
  EXPECT_EQ(host.wad.current_level->level->children, fresh);
  // -1 marks a lump with no place in the input file, as opposed to one whose data can be read from
  // there.
  EXPECT_EQ(fresh->in_offset, -1);
}

TEST_F(WadTest, SortLumpsPutsTableNamesFirst) {
  ScopedHost host;
  Lump* list = nullptr;
  // Each lump goes in at the head, so the list ends up in the reverse of this order.
  for (const char* n : {"B", "NODES", "A", "THINGS", "SEGS", "NODES"}) {
    Lump* l = NewLump(UtilStrDup(n));
    l->next = list;
    if (list) list->prev = l;
    list = l;
  }
  // list: NODES SEGS THINGS A NODES B
  SortLumps(&list, level_lumps, 12);
  std::vector<std::string> names;
  Lump* prev = nullptr;
  for (Lump* l = list; l; l = l->next) {
    names.push_back(l->name);
    // Sorting relinks the list in both directions, so the backward links are followed as well. Of
    // two lumps called NODES, one moves to its table position and the other stays between A and B,
    // where names without a table place keep their order.
    EXPECT_EQ(l->prev, prev);
    prev = l;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"THINGS", "SEGS", "NODES", "A",
                                             "NODES", "B"}));
  while (list) {
    // The link has to be taken before FreeLump, as the lump may not be read afterwards.
    Lump* next = list->next;
    FreeLump(list);
    list = next;
  }
}

// ---- Writing ----

TEST_F(WadTest, RoundTripKeepsDirectoryAndAlignsData) {
  WadBuilder w("IWAD");
  w.Lump("FIVE", Fill(5, 1)).Lump("EMPTY").Lump("EIGHT", Fill(8, 2));
  AddMap(w, "E1M1").Lump("SECTORS", Fill(26, 3)).Lump("LAST", Fill(3, 4));
  Bytes input = w.Bytes();
  std::string in = Put("in.wad", input), out = dir_ + "/out.wad";
  ScopedHost host;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  // The tests that write a result out call this after the last level and before WriteWadFile.
  host.FinishLevel();
  ASSERT_EQ(WriteWadFile(host.host, host.wad, host.out, out.c_str()),
            RESULT_OK);
  EXPECT_TRUE(Warnings().empty());
  // The line may come with or without an empty line before it; both are accepted.
  EXPECT_TRUE(ScopedHost::Said("\nSaving WAD as " + out + "\n") ||
              ScopedHost::Said("Saving WAD as " + out + "\n"));

  vt::ParsedWad src = vt::ParseWad(input);
  Bytes bytes = vt::ReadFile(out);
  vt::ParsedWad got = vt::ParseWad(bytes);
  EXPECT_EQ(got.magic, "IWAD");
  // Must hold before the loop, which uses one index for both lump lists.
  ASSERT_EQ(got.Names(), src.Names());
  uint32_t offset = 12;
  for (size_t i = 0; i < got.lumps.size(); i++) {
    SCOPED_TRACE(got.lumps[i].name);
    EXPECT_EQ(got.lumps[i].data, src.lumps[i].data);
    EXPECT_EQ(got.lumps[i].offset, offset);
    // Rounds the size up to a multiple of 4: 5 bytes give (5 + 3) & ~3 = 8. The padding must be
    // zero bytes, and the directory keeps the true length of 5.
    uint32_t padded = (got.lumps[i].data.size() + 3) & ~3u;
    for (uint32_t k = got.lumps[i].data.size(); k < padded; k++) {
      EXPECT_EQ(bytes.at(offset + k), 0);
    }
    offset += padded;
  }
  EXPECT_EQ(got.Find("FIVE")->offset, 12u);
  EXPECT_EQ(got.Find("EMPTY")->offset, 20u);  // 5 bytes + 3 of padding
  EXPECT_EQ(got.Find("EIGHT")->offset, 20u);
  // The directory follows the last padded lump and closes the file, so the size is that offset
  // plus 16 bytes for each lump.
  EXPECT_EQ(got.dir_offset, offset);
  EXPECT_EQ(bytes.size(), offset + 16 * got.lumps.size());
}

TEST_F(WadTest, CreatedLumpsAreWrittenInLevelOrder) {
  WadBuilder w;
  AddMap(w, "MAP01").Lump("SECTORS", Fill(26, 3));
  AddMap(w, "MAP02");
  std::string in = Put("in.wad", w.Bytes()), out = dir_ + "/out.wad";
  ScopedHost host;
  LevelContext& lev = host.Level();
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  ASSERT_TRUE(host.NextLevel());
  // Made in an order that differs from the output on purpose. Each lump holds its own name as
  // data, so the check on SEGS shows that content moved along with its lump. GL_PVS and GL_VERT
  // below are swapped for the same reason.
  for (const char* n : {"BLOCKMAP", "NODES", "SEGS"}) {
    Lump* l = CreateLevelLump(lev, n);
    AppendLevelLump(l, n, static_cast<int>(std::strlen(n)));
  }
  AppendLevelLump(CreateGLLump(lev, "GL_PVS"), "P", 1);
  CreateGLLump(lev, "GL_VERT");
  host.FinishLevel();
  ASSERT_EQ(WriteWadFile(host.host, host.wad, host.out, out.c_str()),
            RESULT_OK);

  vt::ParsedWad got = vt::ParseWad(vt::ReadFile(out));
  EXPECT_EQ(got.Names(),
            (std::vector<std::string>{
                "MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                "NODES", "SECTORS", "BLOCKMAP", "GL_MAP01", "GL_VERT", "GL_PVS",
                "MAP02", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES"}));
  Bytes segs = got.Find("SEGS")->data;
  EXPECT_EQ(std::string(segs.begin(), segs.end()), "SEGS");
  EXPECT_EQ(got.Find("GL_PVS")->data, Bytes{'P'});
  // A lump that was created but never filled is still written, as an entry of length 0.
  EXPECT_EQ(got.Find("GL_VERT")->data.size(), 0u);
  EXPECT_EQ(got.Find("THINGS")->data, Fill(10, 1));
}

TEST_F(WadTest, GwaHoldsOnlyTheGLLumps) {
  WadBuilder w("IWAD");
  w.Lump("PLAYPAL", Fill(9, 1));
  AddMap(w, "MAP01");
  AddMap(w, "MAP02").Lump("ENDOOM", Fill(4, 2));
  std::string in = Put("in.wad", w.Bytes()), out = dir_ + "/in.gwa";
  ScopedHost host;
  LevelContext& lev = host.Level();
  // In this mode the output holds the GL markers and their lumps and leaves out the rest: PLAYPAL,
  // ENDOOM and both levels with their map lumps. The header says PWAD even though the input is an
  // IWAD.
  host.info.gwa_mode = 1;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  while (host.NextLevel()) {
    for (const char* n :
         {"GL_SSECT", "GL_PVS", "GL_VERT", "GL_NODES", "GL_SEGS"}) {
      // Writes the first three characters of the name, "GL_", into each lump. The lumps are made
      // out of order and must come out as GL_VERT, GL_SEGS, GL_SSECT, GL_NODES, GL_PVS.
      AppendLevelLump(CreateGLLump(lev, n), n, 3);
    }
    // A normal lump goes with its skipped level.
    AppendLevelLump(CreateLevelLump(lev, "NODES"), "N", 1);
  }
  host.FinishLevel();
  ASSERT_EQ(WriteWadFile(host.host, host.wad, host.out, out.c_str()),
            RESULT_OK);
  vt::ParsedWad got = vt::ParseWad(vt::ReadFile(out));
  EXPECT_EQ(got.magic, "PWAD");
  EXPECT_EQ(got.Names(), (std::vector<std::string>{
                             "GL_MAP01", "GL_VERT", "GL_SEGS", "GL_SSECT",
                             "GL_NODES", "GL_PVS", "GL_MAP02", "GL_VERT",
                             "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"}));
  Bytes segs = got.Find("GL_SEGS")->data;
  EXPECT_EQ(std::string(segs.begin(), segs.end()), "GL_");
}

TEST_F(WadTest, InPlaceRebuildReplacesTheInput) {
  WadBuilder w;
  AddMap(w, "MAP01").Lump("MUSIC", Fill(7, 5));
  std::string path = Put("same.wad", w.Bytes());
  ScopedHost host;
  LevelContext& lev = host.Level();
  // Input and output are the same path here. With load_all, MUSIC is already in memory before the
  // file it came from is replaced.
  host.info.load_all = 1;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  ASSERT_TRUE(host.NextLevel());
  AppendLevelLump(CreateLevelLump(lev, "NODES"), "NODE", 4);
  host.FinishLevel();
  ASSERT_EQ(WriteWadFile(host.host, host.wad, host.out, path.c_str()),
            RESULT_OK);
  vt::ParsedWad got = vt::ParseWad(vt::ReadFile(path));
  EXPECT_EQ(got.Names(),
            (std::vector<std::string>{"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS",
                                      "VERTEXES", "NODES", "MUSIC"}));
  EXPECT_EQ(got.Find("MUSIC")->data, Fill(7, 5));
  // The new file must have taken the old one's name, with no temporary file left beside it.
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"same.wad"}));
}

TEST_F(WadTest, ReplacedTargetKeepsItsLinkAndMode) {
  WadBuilder w;
  AddMap(w, "MAP01");
  std::string in = Put("in.wad", w.Bytes());
  std::string real = Put("real.wad", Fill(10, 1));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write |
                            fs::perms::group_read);
  std::string link = dir_ + "/link.wad";
  // The link target is relative, so it is resolved from the folder that holds the link. The output
  // must go through to real.wad: replacing the path as given would turn the link into a plain file
  // and leave real.wad with its old bytes.
  fs::create_symlink("real.wad", link);
  ScopedHost host;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  host.FinishLevel();
  ASSERT_EQ(WriteWadFile(host.host, host.wad, host.out, link.c_str()),
            RESULT_OK);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(vt::ParseWad(vt::ReadFile(real)).Names(),
            vt::ParseWad(vt::ReadFile(in)).Names());
  // The mode 0640 set above must carry over to the new content, rather than the default of a newly
  // created file.
  EXPECT_EQ(
      fs::status(real).permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Files(dir_),
            (std::vector<std::string>{"in.wad", "link.wad", "real.wad"}));
}

TEST_F(WadTest, WriteProgressCountsEveryLump) {
  // The test host with its display calls recorded.
  static std::vector<std::string> calls;
  calls.clear();
  // The entries are positional and must match the order of the fields in BuildFuncs. The table is
  // static so that the pointer kept in host.funcs stays valid. The first two callbacks are the
  // test host's own, so messages and fatal errors still work as in the other tests.
  static const BuildFuncs kFuncs = {
      ScopedHost::funcs.fatal_error,
      ScopedHost::funcs.print_msg,
      [] {},
      [](int kind) {
        calls.push_back("open " + std::to_string(kind));
        // Tells the caller that the display was opened, so the calls that follow are made and
        // recorded.
        return true;
      },
      [](const char* t) { calls.push_back(std::string("title ") + t); },
      [](int bar, int pos) {
        calls.push_back("bar " + std::to_string(bar) + " " +
                        std::to_string(pos));
      },
      [](int bar, int limit) {
        calls.push_back("limit " + std::to_string(bar) + " " +
                        std::to_string(limit));
      },
      [](int bar, const char* t) {
        calls.push_back("text " + std::to_string(bar) + " " + t);
      },
      [] { calls.push_back("close"); }};
  WadBuilder w;
  w.Lump("A", Fill(3, 1));
  AddMap(w, "MAP01");
  std::string in = Put("in.wad", w.Bytes()), out = dir_ + "/out.wad";
  ScopedHost host;
  host.host.funcs = &kFuncs;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  // The read counts to 4, which matches the number of MAP01's map lumps. The write below counts to
  // 6, which is each lump in the file: A, the marker and its four map lumps.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "open 2", "title Vorna Reading Wad",
                       "text 1 Reading: " + in, "limit 1 4", "bar 1 0",
                       "bar 1 1", "bar 1 2", "bar 1 3", "bar 1 4", "close"}));
  // Drops the calls of the read, so that the next comparison sees those of the write alone.
  calls.clear();
  host.FinishLevel();
  ASSERT_EQ(WriteWadFile(host.host, host.wad, host.out, out.c_str()),
            RESULT_OK);
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "open 2", "title Vorna Writing Wad", "text 1 Writing: " + out,
                "limit 1 6", "bar 1 0", "bar 1 1", "bar 1 2", "bar 1 3",
                "bar 1 4", "bar 1 5", "bar 1 6", "close"}));
  EXPECT_EQ(host.comms.file_pos, 6);
}

// ---- A failed write never harms the target ----

TEST_F(WadTest, OutputInMissingFolderIsAWriteError) {
  WadBuilder w;
  AddMap(w, "MAP01");
  std::string in = Put("in.wad", w.Bytes());
  std::string out = dir_ + "/no/such/out.wad";
  ScopedHost host;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  host.FinishLevel();
  EXPECT_EQ(WriteWadFile(host.host, host.wad, host.out, out.c_str()),
            RESULT_WRITE_ERROR);
  EXPECT_EQ(std::string(host.comms.message),
            "Cannot open output WAD file: No such file or directory");
  // The missing folders are not created, and nothing is left elsewhere in the test's folder.
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"in.wad"}));
}

namespace {
// Settings for the on_tick hooks, which capture nothing and so cannot hold them. Set them before
// the work that ticks begins.
int truncate_at_tick = 0;
std::string truncate_path;
off_t truncate_size = 0;
}  // namespace

// A lump copied from an input that shrank meanwhile fails the whole build
// with a read error naming it; the target keeps its old bytes and nothing
// is left beside it.  (Today's build copies such lumps while it goes.)
TEST_F(WadTest, CopiedLumpThatCannotBeReadFailsTheBuild) {
  vt::MapBuilder map;
  int s = map.Sector();
  map.Room({{0, 0}, {0, 128}, {128, 128}, {128, 0}}, s);
  map.Thing(64, 64);
  WadBuilder w;
  map.AddTo(w, "MAP01");
  // The last lump before the directory. It belongs to no level, so it is not loaded but copied
  // from the input when the output is written.
  w.Lump("DATA", Bytes(10000, 7));
  const Bytes file = w.Bytes();
  std::string in = Put("in.wad", file);
  std::string out = Put("out.wad", Fill(64, 9));
  ScopedHost host;
  host.info.input_file = VornaStrDup(in.c_str());
  host.info.output_file = VornaStrDup(out.c_str());
  host.info.force_normal = 1;
  ASSERT_EQ(VornaCheckInfo(&host.info, &host.comms), RESULT_OK);
  truncate_path = in;
  // Takes 208 + 5000 = 5208 bytes off the end: the directory, and about half of the 10000 bytes of
  // DATA. MAP01 lies before the cut and stays whole.
  truncate_size = static_cast<off_t>(file.size() - 16 * 13 - 5000);
  ScopedHost::on_tick = [] {
    // Waits for this message so that the directory has been read before the file is cut; any
    // earlier and the read itself would fail. Later ticks set the same size again, which changes
    // nothing.
    if (ScopedHost::Said("Building normal and GL nodes on MAP01")) {
      fs::resize_file(truncate_path, truncate_size);
    }
  };
  EXPECT_EQ(VornaBuildNodes(&host.info, &ScopedHost::funcs, &host.comms),
            RESULT_READ_ERROR);
  ASSERT_NE(host.comms.message, nullptr);
  EXPECT_EQ(std::string(host.comms.message),
            "Trouble reading lump `DATA' of " + in +
                " : the file ends before the lump does");
  // The target still holds the 64 bytes it started with, so the failed build has not touched it
  // although levels had been under way.
  EXPECT_EQ(vt::ReadFile(out), Fill(64, 9));
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"in.wad", "out.wad"}));
  VornaFree(host.info.input_file);
  VornaFree(host.info.output_file);
  // Cleared after the strings are freed, so that host.info holds no dangling pointers when the
  // host goes away.
  host.info.input_file = host.info.output_file = nullptr;
}

// The temporary output has a name of its own in the target's folder, so a
// target whose name is as long as the file system allows can be written.
TEST_F(WadTest, LongestTargetNamesCanBeWritten) {
  WadBuilder w;
  AddMap(w, "MAP01");
  std::string in = Put("in.wad", w.Bytes());
  // 255 bytes is the usual Linux limit for one file name. At that length a temporary name made by
  // adding a suffix to the target's would be refused.
  for (size_t len : {246, 250, 255}) {
    std::string name = std::string(len - 4, 'n') + ".wad";
    ScopedHost host;
    ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
    host.FinishLevel();
    std::string out = dir_ + "/" + name;
    EXPECT_EQ(WriteWadFile(host.host, host.wad, host.out, out.c_str()),
              RESULT_OK)
        << len << ": " << (host.comms.message ? host.comms.message : "");
    EXPECT_TRUE(fs::exists(out)) << len;
    // Removed in each round, so that the listing at the end can show leftovers of any of the three
    // lengths.
    fs::remove(out);
  }
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"in.wad"}));
}

// An output that would outgrow the format's 32-bit offsets is refused as
// soon as that is known, not after every level is built.
TEST_F(WadTest, OutputPastTheOffsetLimitIsRefusedAtOnce) {
  WadBuilder w;
  AddMap(w, "MAP01");
  std::string in = Put("in.wad", w.Bytes());
  std::string out = dir_ + "/out.wad";
  ScopedHost host;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  // BeginOutput, WriteReadyLumps and CloseOutput are called one by one here, because the position
  // has to be changed between the steps. WriteWadFile leaves no room for that.
  BeginOutput(host.host, host.wad, host.out, out.c_str());
  ASSERT_TRUE(host.out.streaming);
  host.out.out_pos = INT_MAX - 16;  // as if 2 GB were written already
  ASSERT_TRUE(host.NextLevel());
  // Sets the mark by hand in place of a real build, so that the level counts as ready. Its 62
  // bytes cannot fit in the 16 left below INT_MAX.
  host.wad.current_level->level->flags |= LEVEL_BUILT;
  EXPECT_EQ(WriteReadyLumps(host.host, host.wad, host.out, out.c_str()),
            RESULT_WRITE_ERROR);
  EXPECT_EQ(std::string(host.comms.message),
            "Output WAD file " + out + " would be too large");
  // Closing an unfinished output also removes its temporary file, as the listing below confirms.
  CloseOutput(host.out);
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"in.wad"}));
}

TEST_F(WadTest, FullDeviceIsAWriteError) {
  WadBuilder w;
  AddMap(w, "MAP01");
  std::string in = Put("in.wad", w.Bytes());
  ScopedHost host;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, in.c_str()), RESULT_OK);
  host.FinishLevel();
  // On Linux this device accepts an open but fails each write with "No space left on device",
  // which gives a disk-full error without filling a disk.
  EXPECT_EQ(WriteWadFile(host.host, host.wad, host.out, "/dev/full"),
            RESULT_WRITE_ERROR);
  EXPECT_EQ(
      std::string(host.comms.message),
      "Trouble writing output WAD file /dev/full : No space left on device");
}

// Runs `body` in a child process and returns its exit status.
template <typename Fn>
int InChild(Fn body) {
  // Flushed before the fork, as the child would otherwise inherit text still in the buffers and
  // could print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // Reached when the body returns instead of exiting; 100 then tells the parent so. _exit skips
    // the exit handlers and buffers the child shares with the test program.
    _exit(100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus the signal number, as shells do, so a crash cannot be
  // taken for a status of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(WadTest, FileSizeLimitLeavesTargetUntouched) {
  WadBuilder w;
  AddMap(w, "MAP01").Lump("BIG", Fill(50000, 3));
  std::string in = Put("in.wad", w.Bytes());
  const Bytes old_target = Fill(100, 42);
  std::string out = Put("out.wad", old_target);

  int status = InChild([&] {
    // The limit of 20000 bytes lies below the 50000 of BIG, so the write fails partway through
    // that lump. It is set in the child because lowering it would affect the later tests as well.
    rlimit lim{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &lim);
    // By default this signal ends the process. When it is ignored, the write returns the error
    // "File too large", which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    ScopedHost host;
    if (ReadWadFile(host.host, host.wad, in.c_str()) != RESULT_OK) _exit(101);
    int result = WriteWadFile(host.host, host.wad, host.out, out.c_str());
    bool warned = ScopedHost::Said("Warning: Trouble writing lump BIG\n");
    bool said = host.comms.message && std::string(host.comms.message) ==
                                          "Trouble writing output WAD file " +
                                              out + " : File too large";
    // Checks made in the child would not reach the parent's test report, so the outcome travels as
    // a status: 0 is the expected failure, 101 a failed read, 102 anything else.
    _exit(result == RESULT_WRITE_ERROR && warned && said ? 0 : 102);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vt::ReadFile(out), old_target);
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"in.wad", "out.wad"}));
}

namespace {
// Shared with the hooks below for the same reason as the truncation settings. A forked child works
// on its own copy, so what it counts does not reach the parent.
int ticks = 0;
int fatal_at_tick = 0;
bool exit_instead = false;
}  // namespace

TEST_F(WadTest, FatalErrorWhileWritingLeavesTargetUntouched) {
  WadBuilder w;
  AddMap(w, "MAP01").Lump("MORE", Fill(300, 3));
  std::string in = Put("in.wad", w.Bytes());
  const Bytes old_target = Fill(64, 9);
  std::string out = Put("out.wad", old_target);

  // Through the test host's throwing fatal_error: closing the output cleans
  // up.
  for (bool exits : {false, true}) {
    SCOPED_TRACE(exits ? "host exits" : "host throws");
    // Set before the fork, so that the child inherits it.
    exit_instead = exits;
    int status = InChild([&] {
      ScopedHost host;
      if (ReadWadFile(host.host, host.wad, in.c_str()) != RESULT_OK) _exit(101);
      // Counted from 0 after the read, and the hook is set after it too, so the third tick falls
      // in the write.
      ticks = 0;
      fatal_at_tick = 3;  // inside the data pass
      ScopedHost::on_tick = [] {
        if (++ticks != fatal_at_tick) return;
        // std::exit does not unwind the stack, so destructors of locals such as host do not run.
        // The temporary output must be gone all the same, which the listing below checks.
        if (exit_instead) std::exit(5);  // as the console host does
        FatalError("stop here");
      };
      try {
        WriteWadFile(host.host, host.wad, host.out, out.c_str());
      } catch (const vt::FatalCaught&) {
        // FatalError left WriteWadFile by an exception, so its output is still open. The caller
        // has to close it, and that removes the temporary file.
        CloseOutput(host.out);
        _exit(7);
      }
      _exit(102);
    });
    EXPECT_EQ(status, exits ? 5 : 7);
    EXPECT_EQ(vt::ReadFile(out), old_target);
    EXPECT_EQ(Files(dir_), (std::vector<std::string>{"in.wad", "out.wad"}));
  }
}

// An input that shrinks while it is read fails the build, whichever lump
// the shortfall hits: a lump kept in memory (-loadall) or a level's map
// lump, read when the level is built.  The message names the lump (and its
// level) and the input.
TEST_F(WadTest, ShortReadsFailTheBuild) {
  struct Case {
    const char* what;
    int load_all;
    // 2 * 12 + 1 = 25 in the first row, where 12 is the number of lumps in the file. A 0 never
    // matches, as the hook raises the count before it compares.
    int truncate_at_tick;  // 0: after reading, before the level is read
    const char* message;
  };
  WadBuilder w;
  AddMap(w, "MAP01");
  // The padding keeps the data out of the read buffer that holds the
  // directory.
  AddMap(w, "MAP02").Lump("ENDOOM", Fill(4, 7)).Lump("PAD", Bytes(10000));
  const Bytes file = w.Bytes();
  // All but 5 bytes of MAP01's LINEDEFS go, and everything after.
  const off_t keep = 12 + 10 + 5;
  const Case kCases[] = {
      {"kept in memory", 1, 2 * 12 + 1,
       "Trouble reading lump `ENDOOM' of %s : the file ends before the lump "
       "does"},
      {"a level's map lump", 0, 0,
       "Trouble reading lump `LINEDEFS' in MAP01 of %s : the file ends "
       "before the lump does"},
  };
  for (const Case& c : kCases) {
    // Written again for each row, because the row before cut it short.
    std::string in = Put("in.wad", file);
    ScopedHost host;
    host.info.load_all = c.load_all;
    ticks = 0;
    truncate_at_tick = c.truncate_at_tick;
    truncate_path = in;
    truncate_size = keep;
    ScopedHost::on_tick = [] {
      if (++ticks == truncate_at_tick)
        fs::resize_file(truncate_path, truncate_size);
    };
    int result = ReadWadFile(host.host, host.wad, in.c_str());
    // Here the directory is read from the whole file, and the cut comes afterwards. FindNextLevel
    // then selects MAP01, and LoadLevelLumps is the call that must fail.
    if (c.truncate_at_tick == 0) {
      ASSERT_EQ(result, RESULT_OK) << c.what;
      fs::resize_file(in, keep);
      ASSERT_TRUE(FindNextLevel(host.wad));
      result = LoadLevelLumps(host.host, host.wad, host.wad.current_level);
    }
    EXPECT_EQ(result, RESULT_READ_ERROR) << c.what;
    ASSERT_NE(host.comms.message, nullptr) << c.what;
    char expected[512];
    std::snprintf(expected, sizeof(expected), c.message, in.c_str());
    EXPECT_EQ(std::string(host.comms.message), expected) << c.what;
    // A short read is reported once, as the error of the build, and not also as a warning.
    EXPECT_TRUE(Warnings().empty()) << c.what;
  }
}

// ---- File names ----

TEST(WadNameTest, CheckExtension) {
  // Case is ignored and just the last extension counts, so "x.gwa.wad" does not match. There must
  // be a name before the dot, and a dot in a folder name is not an extension.
  const std::pair<const char*, bool> kCases[] = {
      {"x.gwa", true},      {"X.GWA", true},     {"maps/x.Gwa", true},
      {".gwa", false},      {"gwa", false},      {"xgwa", false},
      {"dir.gwa/x", false}, {"dir/.gwa", false}, {"x.gwa.wad", false},
      {"", false}};
  for (auto [name, gwa] : kCases)
    EXPECT_EQ(CheckExtension(name, "gwa"), gwa) << name;
}

TEST(WadNameTest, ReplaceExtension) {
  ScopedHost host;
  // Swaps what follows the last dot of the file name, or adds an extension if there is none. The
  // dots in "maps.v2/" and "./" belong to folders and stay. The long name shows that the result is
  // not bound to a fixed buffer.
  const std::pair<std::string, std::string> kCases[] = {
      {"e1.wad", "e1.gwa"},
      {"e1", "e1.gwa"},
      {"maps.v2/e1", "maps.v2/e1.gwa"},
      {"maps.v2/e1.wad", "maps.v2/e1.gwa"},
      {"a.b.wad", "a.b.gwa"},
      {"./e1", "./e1.gwa"},
      {std::string(5000, 'x') + ".wad", std::string(5000, 'x') + ".gwa"}};
  for (const auto& [in, out] : kCases) {
    char* got = ReplaceExtension(in.c_str(), "gwa");
    EXPECT_EQ(std::string(got), out) << in;
    // The result is a new string that the caller has to free.
    UtilFree(got);
  }
}

TEST_F(WadTest, DeleteGwaFile) {
  ScopedHost host;
  std::string wad_name = dir_ + "/map.wad";
  std::string gwa = Put("map.gwa", Fill(4, 1));
  // Takes the name of the WAD and works out the .gwa name from it. The WAD itself does not have to
  // exist: map.wad is never created here.
  DeleteGwaFile(host.host, wad_name.c_str());
  EXPECT_EQ(ScopedHost::Messages(),
            (std::vector<std::string>{"Deleted GWA file : " + gwa + "\n"}));
  EXPECT_FALSE(fs::exists(gwa));

  ScopedHost::Messages().clear();
  // With the file already gone this does nothing and prints nothing.
  DeleteGwaFile(host.host, wad_name.c_str());
  EXPECT_TRUE(ScopedHost::Messages().empty());

  // A dot in a folder name never reaches outside the file's own folder.
  fs::create_directory(dir_ + "/maps.v2");
  // Cutting the path at its very last dot would turn maps.v2/e1 into maps.gwa, which is this file.
  // The right name is maps.v2/e1.gwa, and as that does not exist nothing is deleted or reported.
  std::string outside = Put("maps.gwa", Fill(4, 1));
  std::string inner = dir_ + "/maps.v2/e1";
  DeleteGwaFile(host.host, inner.c_str());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(ScopedHost::Messages().empty());
}

}  // namespace
