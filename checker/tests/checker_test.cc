/*
 * Tests the checker on small WADs built in memory, from level fixtures to lumps to bytes, and at
 * the end on files given to the checker program. Correct levels must pass in each listed node
 * form, and levels with one deliberate edit must fail with the expected text. An edit is made
 * either on the Level, before the lumps are built, or on the finished lumps, for faults that only
 * the stored bytes can hold. Most tests go through Check, which parses the bytes and runs
 * CheckWadFiles, and compare the failures joined into one string.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

#include "check_wad.h"
#include "test_wad.h"
#include "wad_file.h"

namespace {

using testwad::GL;
using testwad::Level;
using testwad::Lump;
using testwad::Normal;

// Without `gwa_lumps` the checker gets a null second file, and any GL sections come from the main
// WAD. A failed parse is recorded but does not stop the helper.
CheckResult Check(const std::vector<Lump>& lumps,
                  const std::vector<Lump>* gwa_lumps = nullptr) {
  WadFile wad, gwa;
  std::string error;
  EXPECT_TRUE(ReadWadBytes(testwad::BuildWad(lumps), "test.wad", &wad, &error))
      << error;
  if (gwa_lumps != nullptr) {
    EXPECT_TRUE(
        ReadWadBytes(testwad::BuildWad(*gwa_lumps), "test.gwa", &gwa, &error))
        << error;
  }
  return CheckWadFiles(wad, gwa_lumps ? &gwa : nullptr);
}

// Joins file and level failures, one per line. Comparing this with an empty string, rather than
// testing a flag, makes a broken test print the reasons.
std::string AllFailures(const CheckResult& result) {
  std::string text;
  for (const std::string& f : result.file_problems.failures) text += f + "\n";
  for (const LevelResult& level : result.levels)
    for (const std::string& f : level.problems.failures) text += f + "\n";
  return text;
}

// Shows the forms of the first level only, in the order the checker lists them, as in
// "[classic][GL v2]". at(0) throws when no level was found, so callers should know there is one.
std::string Forms(const CheckResult& result) {
  std::string text;
  for (const std::string& form : result.levels.at(0).forms)
    text += "[" + form + "]";
  return text;
}

// A named function, so that it fits the plain function pointer `fixture` of the case tables.
Level HexenTwoRooms() {
  Level level = testwad::TwoRooms();
  level.hexen = true;
  return level;
}

// `fixture` is a function rather than a Level, so each case builds its own fresh copy. `forms` is
// the exact text that Forms must give.
struct GoodCase {
  const char* name;
  Level (*fixture)();
  Normal normal;
  GL gl;
  const char* forms;
};

TEST(CheckerTest, CorrectLevelsPassInEveryNodeForm) {
  const GoodCase cases[] = {
      {"square, classic", testwad::SquareRoom, Normal::CLASSIC, GL::NONE,
       "[classic]"},
      {"square, GL v2", testwad::SquareRoom, Normal::CLASSIC, GL::V2,
       "[classic][GL v2]"},
      {"two rooms, GL v1", testwad::TwoRooms, Normal::CLASSIC, GL::V1,
       "[classic][GL v1]"},
      {"two rooms, GL v2", testwad::TwoRooms, Normal::CLASSIC, GL::V2,
       "[classic][GL v2]"},
      {"two rooms, GL v3", testwad::TwoRooms, Normal::CLASSIC, GL::V3,
       "[classic][GL v3]"},
      {"two rooms, ZNOD, GL v5", testwad::TwoRooms, Normal::ZNOD, GL::V5,
       "[ZNOD][GL v5]"},
      {"two rooms, Hexen", HexenTwoRooms, Normal::CLASSIC, GL::V2,
       "[classic][GL v2]"},
      {"L-shaped, GL v1", testwad::LShapedRoom, Normal::CLASSIC, GL::V1,
       "[classic][GL v1]"},
      {"L-shaped, GL v2", testwad::LShapedRoom, Normal::CLASSIC, GL::V2,
       "[classic][GL v2]"},
      {"L-shaped, ZNOD, GL v5", testwad::LShapedRoom, Normal::ZNOD, GL::V5,
       "[ZNOD][GL v5]"},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    CheckResult result =
        Check(testwad::LevelLumps(c.fixture(), c.normal, c.gl));
    // Must be an ASSERT: the lines below index the first level.
    ASSERT_EQ(result.levels.size(), 1u);
    EXPECT_EQ(AllFailures(result), "");
    EXPECT_TRUE(result.Passed());
    EXPECT_EQ(Forms(result), c.forms);
    // Guards against an empty pass, where the level has no failures because hardly any points were
    // sampled.
    EXPECT_GT(result.levels[0].sample_points, 100u);
  }
}

TEST(CheckerTest, GLSectionsFromASeparateGwaFile) {
  Level level = testwad::TwoRooms();
  // Built from the same Level as the map lumps below, so both files describe the same geometry.
  std::vector<Lump> gwa = testwad::GLSection(level, GL::V5);
  CheckResult result =
      Check(testwad::LevelLumps(level, Normal::CLASSIC, GL::NONE), &gwa);
  EXPECT_EQ(AllFailures(result), "");
  EXPECT_EQ(Forms(result), "[classic][GL v5 (GWA)]");

  // Entry 0 is the section's marker; its GL lumps stay as they are. The name after GL_ is now
  // MAP07, which matches no level, so the section is reported as a file problem.
  gwa[0].first = "GL_MAP07";  // a section for a level that does not exist
  result = Check(testwad::LevelLumps(level, Normal::CLASSIC, GL::NONE), &gwa);
  EXPECT_NE(AllFailures(result).find("belongs to no level"), std::string::npos);
}

// `edit_level` changes the Level before any lump is made, so the fault reaches every form built
// from it; `edit_lumps` changes the finished bytes. Either may be null. Each entry of `reasons`
// must occur somewhere in the failures, and further failures are allowed.
struct BadCase {
  const char* name;
  Level (*fixture)();
  Normal normal;
  GL gl;
  std::function<void(Level*)> edit_level;
  std::function<void(std::vector<Lump>*)> edit_lumps;
  std::vector<const char*> reasons;
};

void SetU16(std::vector<Lump>* lumps, const char* name, size_t at,
            uint16_t value) {
  testwad::Bytes& b = testwad::FindLump(lumps, name)->second;
  b.at(at) = static_cast<uint8_t>(value);
  b.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

TEST(CheckerTest, EachCorruptionFailsWithItsReason) {
  using testwad::SUB;
  // A seg record takes 12 bytes in the SEGS edits below: byte 4 of seg 0 holds its angle, where
  // 0x6000 reads as 24576, and byte 2 * 12 + 10 = 34 is the offset field of seg 2. In the last
  // case NODES and SECTORS change places, so NODES (rank 6) comes after SECTORS (rank 7); the four
  // lumps that identify the marker stay put, so the level is still found.
  const BadCase cases[] = {
      {"seg names a missing vertex",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->segs[0].v2 = 50; },
       nullptr,
       {"names missing vertex 0 or 50"}},
      {"GL v5 seg names a missing GL vertex",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::V5,
       [](Level* l) { l->segs[1].v2 = testwad::SPLIT_BASE + 5; },
       nullptr,
       {"GL seg 1 names missing vertex"}},
      {"seg off its linedef",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->segs[2].v2 = 3; },
       nullptr,
       {"seg 2 (32,64)-(128,64) is not on linedef 1"}},
      {"seg angle wrong",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) { SetU16(l, "SEGS", 0 * 12 + 4, 0x6000); },
       {"seg 0 has angle 24576"}},
      {"seg offset wrong",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) { SetU16(l, "SEGS", 2 * 12 + 10, 40); },
       {"seg 2 has offset 40"}},
      {"subsector skips a seg",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->subsectors[1].second = 6; },
       nullptr,
       {"subsector 1 starts at seg 6, expected 5"}},
      {"node child out of range",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->nodes[0].child[1] = SUB | 7; },
       nullptr,
       {"node 0 left child names missing subsector 7",
        "1 subsectors are not reached"}},
      {"subsector reached twice",
       testwad::TwoRooms,
       Normal::ZNOD,
       GL::NONE,
       [](Level* l) { l->nodes[0].child[1] = SUB | 0; },
       nullptr,
       {"subsector 0 is reached twice"}},
      {"node reached twice",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::V2,
       [](Level* l) {
         // Both children are 0 without the SUB flag, so both name node 0. The new node is last and
         // therefore the root, and the walk meets node 0 from each side. Both node forms are built
         // from this Level, so both must report it.
         l->nodes.push_back({64, 64, 0, -64, {}, {0, 0}});
       },
       nullptr,
       {"classic node 0 is reached twice", "GL v2 node 0 is reached twice"}},
      {"children swapped",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::V3,
       [](Level* l) { std::swap(l->nodes[0].child[0], l->nodes[0].child[1]); },
       nullptr,
       {"classic seg 0 (subsector 0) is 64.00 units on the wrong side of node "
        "0",
        "GL v3 seg 0 (subsector 0)", "lands in subsector"}},
      {"node box too small",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->nodes[0].box[1][3] = 100; },
       nullptr,
       {"node 0 left box (64,0)-(100,64) does not hold its segs"}},
      {"no nodes but two subsectors",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->nodes.clear(); },
       nullptr,
       {"has no nodes but 2 subsectors"}},
      {"unclosed GL subsector",
       testwad::SquareRoom,
       Normal::CLASSIC,
       GL::V2,
       [](Level* l) { std::swap(l->segs[0], l->segs[2]); },
       nullptr,
       {"GL v2 subsector 0 is not closed"}},
      {"GL subsector bent inwards",
       testwad::TwoRooms,
       Normal::ZNOD,
       GL::V2,
       [](Level* l) {
         // The split vertex moves from (32,64) to (32,60), which dents the top edge of the first
         // room. The dent is a triangle of 64 * 4 / 2 = 128, so the subsector covers 64 * 64 - 128
         // = 3968.
         l->splits[0] = {32, 60};
       },
       nullptr,
       {"GL v2 subsector 0 is not convex",
        "subsectors of sector 0 cover 3968.00"}},
      {"miniseg partnered with a real seg",
       testwad::LShapedRoom,
       Normal::CLASSIC,
       GL::V5,
       [](Level* l) {
         // The two segs name each other, so the test for naming back is satisfied and only the
         // comparison of their end points can fail.
         l->segs[3].partner = 8;
         l->segs[8].partner = 3;
       },
       nullptr,
       {"seg 3: its partner 8 does not run between the same two points"}},
      {"Hexen linedef names a missing sidedef",
       HexenTwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       [](Level* l) { l->lines[6].left = 20; },
       nullptr,
       {"linedef 6 names missing sidedef 20 (of 8)"}},
      {"partner does not name the seg back",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::V2,
       [](Level* l) { l->segs[3].partner = 4; },
       nullptr,
       {"seg 3: its partner 4 does not name it back"}},
      {"blockmap misses a line",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) { SetU16(l, "BLOCKMAP", 12 * 2, 5); },
       {"linedef 6 is missing from the block of its start"}},
      {"reject bit between joined sectors",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) {
         // The reject table has one bit per pair of sectors, at row * sectors + column. For 2
         // sectors bit 0 * 2 + 1 = 1, value 0x02, hides sector 1 from sector 0.
         testwad::FindLump(l, "REJECT")->second = {0x02};
       },
       {"REJECT hides sectors 0 and 1 from each other, but linedef 6 joins "
        "them"}},
      {"reject too short",
       testwad::TwoRooms,
       Normal::CLASSIC,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) {
         // Two sectors need 2 * 2 = 4 bits, which rounds up to 1 byte.
         testwad::FindLump(l, "REJECT")->second.clear();
       },
       {"REJECT is 0 bytes, 2 sectors need 1"}},
      {"ZNOD stream truncated",
       testwad::TwoRooms,
       Normal::ZNOD,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) {
         // The first 30 bytes still hold the ZNOD signature and the start of the compressed data,
         // so the form is recognised and the failure comes from unpacking.
         testwad::FindLump(l, "NODES")->second.resize(30);
       },
       {"ZNOD: the zlib stream is truncated"}},
      {"level lumps out of order",
       testwad::SquareRoom,
       Normal::CLASSIC,
       GL::NONE,
       nullptr,
       [](std::vector<Lump>* l) { std::swap((*l)[7], (*l)[8]); },
       {"lump NODES of MAP01 is out of order"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Level level = c.fixture();
    // Calling an empty std::function throws, hence the test before each edit. The order matters
    // too: the level edit must come before LevelLumps, and the lump edit after it.
    if (c.edit_level) c.edit_level(&level);
    std::vector<Lump> lumps = testwad::LevelLumps(level, c.normal, c.gl);
    if (c.edit_lumps) c.edit_lumps(&lumps);
    CheckResult result = Check(lumps);
    EXPECT_FALSE(result.Passed());
    std::string failures = AllFailures(result);
    for (const char* reason : c.reasons)
      EXPECT_NE(failures.find(reason), std::string::npos)
          << "expected \"" << reason << "\" in:\n"
          << failures;
  }
}

TEST(CheckerTest, LumpOutsideTheFileFailsTheLevel) {
  // One level without GL lumps gives 11 directory entries: the marker at 0 and ten lumps, with
  // BLOCKMAP last at 10.
  testwad::Bytes wad = testwad::BuildWad(
      testwad::LevelLumps(testwad::SquareRoom(), Normal::CLASSIC, GL::NONE));
  // The directory is last; entry 10 (BLOCKMAP) gets a length past the end.
  size_t entry = wad.size() - 16 * (11 - 10);
  // Bytes 4 to 7 of an entry hold the length, low byte first. 0x7F in the third makes it at least
  // 0x7F0000, over 8 million, far past the end of this small file, yet still positive.
  wad[entry + 6] = 0x7F;
  WadFile file;
  std::string error;
  // The read must succeed although the lump's range is bad: only the directory itself has to fit,
  // and the lump is reported by the level check.
  ASSERT_TRUE(ReadWadBytes(wad, "test.wad", &file, &error));
  CheckResult result = CheckWadFiles(file, nullptr);
  EXPECT_NE(
      AllFailures(result).find("lump BLOCKMAP of MAP01 lies outside the file"),
      std::string::npos);
}

TEST(CheckerTest, UnusableFilesAreRefused) {
  // Each case gets past the tests before its own. The first has 5 bytes of the 12 a header needs;
  // the second has all 12 but a wrong first letter; the third has a good header, but one entry at
  // offset 12 would need 28 bytes.
  const std::pair<const char*, testwad::Bytes> cases[] = {
      {"short", {'P', 'W', 'A', 'D', 0}},
      {"bad magic", {'J', 'W', 'A', 'D', 0, 0, 0, 0, 12, 0, 0, 0}},
      {"directory past the end", {'I', 'W', 'A', 'D', 1, 0, 0, 0, 12, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    WadFile file;
    std::string error;
    EXPECT_FALSE(ReadWadBytes(bytes, name, &file, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

// Runs the program through the shell with its output thrown away, so only the exit status counts.
// A run that does not exit normally, such as one ended by a signal, gives -1, which matches none
// of the expected values.
int RunChecker(const std::string& args) {
  std::string command =
      std::string(VORNA_CHECK_BIN) + " -q " + args + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed ASSERT leaves only this helper, not the test that called it, and needs a void function.
void WriteFile(const std::string& path, const testwad::Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

TEST(CheckerTest, ExitStatusTellsPassFailAndUnusable) {
  testwad::TempDir temp;
  const std::string& dir = temp.path;
  Level good = testwad::TwoRooms();
  Level bad = good;
  // Two subsectors without a node to reach them: the file can still be read, but its level must
  // fail, which is status 1 and not 2.
  bad.nodes.clear();
  WriteFile(dir + "/good.wad", testwad::BuildWad(testwad::LevelLumps(
                                   good, Normal::CLASSIC, GL::NONE)));
  WriteFile(dir + "/bad.wad", testwad::BuildWad(testwad::LevelLumps(
                                  bad, Normal::CLASSIC, GL::NONE)));
  WriteFile(dir + "/good.gwa",
            testwad::BuildWad(testwad::GLSection(good, GL::V2)));
  // Exactly 12 bytes, so the text passes the length test and is refused for its magic.
  WriteFile(dir + "/text.wad",
            {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  // Status 0 means that all levels passed, 1 that the check found failures, and 2 that a file
  // could not be used, whether it is not a WAD or cannot be opened.
  EXPECT_EQ(RunChecker(dir + "/good.wad"), 0);
  EXPECT_EQ(RunChecker(dir + "/good.wad " + dir + "/good.gwa"), 0);
  EXPECT_EQ(RunChecker(dir + "/bad.wad"), 1);
  EXPECT_EQ(RunChecker(dir + "/text.wad"), 2);
  EXPECT_EQ(RunChecker(dir + "/no-such-file.wad"), 2);
}

}  // namespace
