/*
 * Tests the sampled search for pairs of sectors that a REJECT table hides although they see each
 * other, along with the exact sight computation it is held against. Small maps with known answers
 * check the grid and ExactSectorSight first; exact tables are then spoiled one pair at a time to
 * see that CheckRejectSight notices. The later tests take the same question through whole WADs,
 * the checker program and, where VORNA_BIN is defined, the builder's own output. Throughout, a set
 * bit means "not seen", with the looking sector as the row and the sector looked at as the column.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "check_wad.h"
#include "exact_reject.h"
#include "reject_sight.h"
#include "sight.h"
#include "sight_maps.h"
#include "test_wad.h"
#include "wad_file.h"

namespace {

using sightmaps::SightMap;

std::string PairName(const SightMap& m, int a, int b) {
  return m.name + ": " + m.sectors[a] + m.sectors[b];
}

// Bits are numbered row by row and fill each byte from its lowest bit. With n = 3, hiding 2 from 0
// is bit 2 (0x04) and hiding 0 from 2 is bit 6 (0x40), together the 0x44 used further down. The
// table must already have its full size.
void SetBit(std::vector<uint8_t>* reject, size_t n, size_t from, size_t to) {
  size_t k = from * n + to;
  (*reject)[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
}

// One failure to a line; an empty string means there were none, which lets a test compare and
// print in one step.
std::string Failures(const Problems& problems) {
  std::string text;
  for (const std::string& f : problems.failures) text += f + "\n";
  return text;
}

TEST(SightTest, WallsBlockOnlyWhereTheLinePassesThroughThem) {
  struct Case {
    const char* name;
    Point p, q;
    bool clear;
  };
  // A straight wall in two linedefs joined at (64,0), a corner at (160,0)
  // turning down, and a window: a two-sided line from (0,64) to (64,64).
  SightMap m;
  m.map.num_sectors = 1;
  m.Wall(0, 0, 64, 0, 0);
  m.Wall(64, 0, 128, 0, 0);
  m.Wall(160, 0, 160, -64, 0);
  m.Opening(0, 64, 64, 64, 0, 0);
  // Touching a wall's end point does not block a line, but passing between two walls that continue
  // each other does. The slanted line from (54,10) to (74,-10) crosses at (64,0), where two
  // linedefs meet, and is blocked; the one from (118,10) to (138,-10) only touches the free end at
  // (128,0) and is clear.
  const Case cases[] = {
      {"through the middle of a wall", {32, 10}, {32, -10}, false},
      {"through the joint of a straight wall", {64, 10}, {64, -10}, false},
      {"through the joint at a slant", {54, 10}, {74, -10}, false},
      {"along the wall", {-10, 0}, {140, 0}, true},
      {"grazing the free end of the wall", {118, 10}, {138, -10}, true},
      {"grazing the corner", {150, 10}, {170, -10}, true},
      {"just missing the end", {128.01, 10}, {128.01, -10}, true},
      {"through the window", {32, 80}, {32, 10}, true},
      {"stopping short of the wall", {32, 10}, {32, 0.5}, true},
  };
  SightGrid grid(m.map);
  for (const Case& c : cases) {
    // Sight must not depend on which end looks, so every case is tried in both directions.
    EXPECT_EQ(grid.Clear(c.p, c.q), c.clear) << c.name;
    EXPECT_EQ(grid.Clear(c.q, c.p), c.clear) << c.name << ", reversed";
  }
}

// Two of the points outside lie between rooms, so comparing with the map's outer box would not be
// enough to pass.
TEST(SightTest, InsideMapTellsRoomsFromTheVoid) {
  SightMap m = sightmaps::Windows();
  SightGrid grid(m.map);
  EXPECT_TRUE(grid.InsideMap({64, 64}));     // room A
  EXPECT_TRUE(grid.InsideMap({160, 64}));    // the window
  EXPECT_FALSE(grid.InsideMap({160, 100}));  // the solid wall around it
  EXPECT_FALSE(grid.InsideMap({-50, 64}));   // outside the map
  EXPECT_FALSE(grid.InsideMap({250, 160}));  // between B and C, beside W2
}

TEST(ExactRejectTest, MatchesHandWorkedMaps) {
  for (const SightMap& m : sightmaps::AllMaps()) {
    // One entry for each ordered pair: entry a * n + b tells whether a sees b. The size is
    // asserted before anything is indexed.
    std::vector<bool> seen = ExactSectorSight(m.map, m.set);
    int n = m.map.num_sectors;
    ASSERT_EQ(seen.size(), static_cast<size_t>(n * n)) << m.name;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        EXPECT_EQ(seen[a * n + b], m.ShouldSee(a, b)) << PairName(m, a, b);
  }
}

TEST(ExactRejectTest, RejectBytesMarkExactlyTheUnseenPairs) {
  SightMap m = sightmaps::Windows();
  std::vector<uint8_t> reject = ExactRejectFor(m.map, m.set);
  // The map has five sectors, so the table needs 25 bits and (25 + 7) / 8 = 4 bytes. Bit 7, for
  // example, stands for sector 1 looking at sector 2.
  size_t n = 5;
  ASSERT_EQ(reject.size(), (n * n + 7) / 8);
  for (size_t k = 0; k < n * n; ++k)
    EXPECT_EQ((reject[k / 8] >> (k % 8)) & 1, m.ShouldSee(k / n, k % n) ? 0 : 1)
        << k;
  // The seven bits left over in the last byte belong to no pair and must stay zero.
  for (size_t k = n * n; k < reject.size() * 8; ++k)
    EXPECT_EQ((reject[k / 8] >> (k % 8)) & 1, 0);
}

// Guards against false alarms. The counts must be above zero, so that an empty failure list comes
// from lines really tried and not from a check that had nothing to do.
TEST(RejectSightTest, TheExactRejectPasses) {
  for (const SightMap& m : sightmaps::AllMaps()) {
    Problems problems;
    RejectSightCount count = CheckRejectSight(
        ExactRejectFor(m.map, m.set).data(), m.map, m.set, 7, 1, &problems);
    EXPECT_EQ(Failures(problems), "") << m.name;
    EXPECT_GT(count.points, 0u) << m.name;
    EXPECT_GT(count.lines, 0u) << m.name;
  }
}

// Each pair that sees, marked one way or both ways on top of the exact
// reject, must be caught.
TEST(RejectSightTest, EveryWronglyHiddenPairIsFound) {
  for (const SightMap& m : sightmaps::AllMaps()) {
    size_t n = static_cast<size_t>(m.map.num_sectors);
    std::vector<uint8_t> exact = ExactRejectFor(m.map, m.set);
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) {
        if (!m.ShouldSee(a, b)) continue;
        for (bool both : {false, true}) {
          // Starts again from the exact table each time, so that only the one wrong pair can lead
          // to the expected message.
          std::vector<uint8_t> reject = exact;
          SetBit(&reject, n, a, b);
          if (both) SetBit(&reject, n, b, a);
          Problems problems;
          CheckRejectSight(reject.data(), m.map, m.set, 7, 1, &problems);
          // The wording depends on the case. A mark both ways names the lower sector first,
          // whichever of the two was a. One way, the bit in row a and column b hides b from a, so
          // b comes first: a = 0 and b = 2 expects "hides sector 2 from sector 0 one way".
          char expected[80];
          if (a == b)
            snprintf(expected, sizeof expected, "hides sector %zu from itself",
                     a);
          else if (both)
            snprintf(expected, sizeof expected,
                     "hides sectors %zu and %zu from each other",
                     std::min(a, b), std::max(a, b));
          else
            snprintf(expected, sizeof expected,
                     "hides sector %zu from sector %zu one way", b, a);
          EXPECT_NE(Failures(problems).find(expected), std::string::npos)
              << PairName(m, a, b) << (both ? " both ways" : " one way")
              << ", got:\n"
              << Failures(problems);
        }
      }
  }
}

// The simple reject of a level with a self-referencing sector (each sector
// group joined by two-sided lines between different sectors) hides the
// sector from the room it is drawn in.
TEST(RejectSightTest, GroupRejectFailsASelfReferencingSector) {
  SightMap m = sightmaps::SelfReferencing();
  // Every sector is a group of its own, so all pairs of different sectors are marked, which makes
  // the first byte 0xEE.
  const int group[3] = {0, 1, 2};  // S joins no other sector
  std::vector<uint8_t> reject(2, 0);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      if (group[a] != group[b]) SetBit(&reject, 3, a, b);
  Problems problems;
  CheckRejectSight(reject.data(), m.map, m.set, 1, 1, &problems);
  // Six bits are set, but only the pair 0 and 1 may be reported, and once for both directions;
  // hiding sector 2 is correct.
  EXPECT_EQ(problems.failure_count, 1u) << Failures(problems);
  EXPECT_NE(
      Failures(problems).find("REJECT hides sectors 0 and 1 from each other"),
      std::string::npos)
      << Failures(problems);
}

// Three rooms in a row, 0 | 1 | 2, joined by two-sided lines: every room
// sees every other, but no linedef joins 0 and 2.
testwad::Level ThreeRooms() {
  testwad::Level level;
  // The vertices run clockwise around the outline from (0,0), so the outer walls drawn from one to
  // the next have the rooms on their right side.
  level.vertices = {{0, 0},    {0, 64},  {64, 64}, {128, 64},
                    {192, 64}, {192, 0}, {128, 0}, {64, 0}};
  level.lines = {{0, 1, 1, 0, 0xFFFF}, {1, 2, 1, 1, 0xFFFF},
                 {2, 3, 1, 2, 0xFFFF}, {3, 4, 1, 3, 0xFFFF},
                 {4, 5, 1, 4, 0xFFFF}, {5, 6, 1, 5, 0xFFFF},
                 {6, 7, 1, 6, 0xFFFF}, {7, 0, 1, 7, 0xFFFF},
                 {2, 7, 4, 8, 9},      {3, 6, 4, 10, 11}};
  level.side_sectors = {0, 0, 1, 2, 2, 2, 1, 0, 0, 1, 1, 2};
  level.num_sectors = 3;
  // Four segs to a room. An opening gives a seg to both of its rooms, the second with its vertices
  // swapped and side 1.
  level.segs = {{0, 1, 0, 0}, {1, 2, 1, 0}, {2, 7, 8, 0}, {7, 0, 7, 0},
                {2, 3, 2, 0}, {3, 6, 9, 0}, {6, 7, 6, 0}, {7, 2, 8, 1},
                {3, 4, 3, 0}, {4, 5, 4, 0}, {5, 6, 5, 0}, {6, 3, 9, 1}};
  level.subsectors = {{4, 0}, {4, 4}, {4, 8}};
  // Node 1, the last, is the root: it splits at x = 128 with room 2 on its right, and its left
  // child is node 0, which splits rooms 0 and 1 at x = 64. Each box lists top, bottom, left and
  // right.
  level.nodes = {{64,
                  0,
                  0,
                  64,
                  {{64, 0, 64, 128}, {64, 0, 0, 64}},
                  {testwad::SUB | 1, testwad::SUB | 0}},
                 {128,
                  0,
                  0,
                  64,
                  {{64, 0, 128, 192}, {64, 0, 0, 128}},
                  {testwad::SUB | 2, 0}}};
  return level;
}

CheckResult CheckBytes(const testwad::Bytes& reject,
                       const CheckOptions& options = {}) {
  std::vector<testwad::Lump> lumps = testwad::LevelLumps(
      ThreeRooms(), testwad::Normal::CLASSIC, testwad::GL::NONE);
  testwad::FindLump(&lumps, "REJECT")->second = reject;
  WadFile wad;
  std::string error;
  EXPECT_TRUE(ReadWadBytes(testwad::BuildWad(lumps), "rooms.wad", &wad, &error))
      << error;
  return CheckWadFiles(wad, nullptr, options);
}

TEST(RejectSightTest, LevelCheckSamplesTheMarkedPairs) {
  struct Case {
    const char* name;
    testwad::Bytes reject;
    const char* reason;  // nullptr: the level passes
  };
  // Three sectors need 9 bits, so 2 bytes. The hidden pair is always 0 and 2, which share no
  // linedef: the sight line is then the only thing that can give the mark away, and exactly one
  // failure is expected.
  const Case cases[] = {
      {"nothing marked", {0x00, 0x00}, nullptr},
      {"the end rooms hidden both ways",
       {0x44, 0x00},
       "REJECT hides sectors 0 and 2 from each other, but the sight line"},
      {"room 2 hidden from room 0",
       {0x04, 0x00},
       "REJECT hides sector 2 from sector 0 one way"},
      {"a byte too many",
       {0x00, 0x00, 0x00},
       "REJECT is 3 bytes, 3 sectors need 2"},
      {"a byte too few", {0x00}, "REJECT is 1 bytes, 3 sectors need 2"},
  };
  for (const Case& c : cases) {
    CheckResult result = CheckBytes(c.reject);
    ASSERT_EQ(result.levels.size(), 1u);
    std::string failures = Failures(result.levels[0].problems);
    if (c.reason == nullptr) {
      EXPECT_EQ(failures, "") << c.name;
      EXPECT_EQ(result.levels[0].sight_lines, 0u)
          << c.name;  // nothing to look for
    } else {
      EXPECT_NE(failures.find(c.reason), std::string::npos)
          << c.name << ", got:\n"
          << failures;
      EXPECT_EQ(result.levels[0].problems.failure_count, 1u) << c.name << ":\n"
                                                             << failures;
    }
  }
  // An effort of 0 turns the sampling off. The table that failed above now passes, which shows
  // that no other check notices this pair.
  CheckOptions no_sight;
  no_sight.sight_effort = 0;
  EXPECT_TRUE(CheckBytes({0x44, 0x00}, no_sight).Passed());
}

TEST(ExactRejectTest, ReadsALevelOfAWad) {
  std::vector<testwad::Lump> lumps = testwad::LevelLumps(
      ThreeRooms(), testwad::Normal::CLASSIC, testwad::GL::NONE);
  WadFile wad;
  std::string error;
  ASSERT_TRUE(ReadWadBytes(testwad::BuildWad(lumps), "rooms.wad", &wad, &error))
      << error;
  std::vector<WadLevel> levels;
  Problems file_problems;
  GroupLevels(wad, &levels, &file_problems);
  ASSERT_EQ(levels.size(), 1u);
  std::vector<uint8_t> reject;
  ASSERT_TRUE(ExactRejectForLevel(levels[0], &reject, &error)) << error;
  // All three rooms see each other, so no bit is set.
  EXPECT_EQ(reject, std::vector<uint8_t>({0, 0}));

  // Without nodes and segs the sight cannot be computed; the call must return false with an error
  // that names the level.
  testwad::FindLump(&lumps, "NODES")->second.clear();
  testwad::FindLump(&lumps, "SEGS")->second.clear();
  ASSERT_TRUE(ReadWadBytes(testwad::BuildWad(lumps), "rooms.wad", &wad, &error))
      << error;
  // Emptied first, so that levels[0] is sure to come from the second WAD.
  levels.clear();
  GroupLevels(wad, &levels, &file_problems);
  EXPECT_FALSE(ExactRejectForLevel(levels[0], &reject, &error));
  EXPECT_NE(error.find("MAP01"), std::string::npos) << error;
}

TEST(RejectSightTest, SightOptionsOfTheProgram) {
  std::string dir = testing::TempDir();
  std::vector<testwad::Lump> lumps = testwad::LevelLumps(
      ThreeRooms(), testwad::Normal::CLASSIC, testwad::GL::NONE);
  testwad::FindLump(&lumps, "REJECT")->second = {0x44, 0x00};
  std::string path = dir + "/hidden_rooms.wad";
  testwad::Bytes bytes = testwad::BuildWad(lumps);
  // The temporary stream is closed at the end of this statement, before any command opens the
  // file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto run = [&](const std::string& options) {
    std::string command = std::string(VORNA_CHECK_BIN) + " -q " + options +
                          " " + path + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Sampling is on by default. It is switched off with -nosight, while "-sight 0" is refused as a
  // wrong option. In the last run -sight has no number of its own, so the WAD's path follows it,
  // which is refused as well.
  EXPECT_EQ(run(""), 1);
  EXPECT_EQ(run("-sight 8"), 1);
  EXPECT_EQ(run("-nosight"), 0);
  EXPECT_EQ(run("-sight 0"), 2);
  EXPECT_EQ(run("-sight"), 2);
  // gtest's temporary directory is shared and not cleared by this test, so the file is removed by
  // hand.
  std::remove(path.c_str());
}

#ifdef VORNA_BIN
// freedoom1 E1M6 holds sector 390, drawn inside other sectors with all its
// lines having it on both sides. A simple reject that groups sectors by
// their two-sided lines alone hides it from every other sector, though it
// lies in plain view; the builder's joins it to the sectors its subsectors
// meet, and the level passes.
TEST(RejectSightTest, SimpleRejectOfFreedoomE1M6Passes) {
  const char* iwad_path = "/usr/share/games/doom/freedoom1.wad";
  if (access(iwad_path, R_OK) != 0) GTEST_SKIP() << "no " << iwad_path;
  WadFile iwad;
  std::string error;
  ASSERT_TRUE(ReadWadFile(iwad_path, &iwad, &error)) << error;
  std::vector<WadLevel> levels;
  Problems file_problems;
  GroupLevels(iwad, &levels, &file_problems);
  std::vector<testwad::Lump> lumps;
  // Puts the one level into a WAD of its own, with an empty marker lump in front of the map's
  // lumps.
  for (const WadLevel& level : levels) {
    if (level.map.name != "E1M6") continue;
    lumps.push_back({"E1M6", {}});
    for (const auto& [name, index] : level.map.lumps) {
      const WadLump& lump = iwad.lumps[index];
      const uint8_t* data = iwad.bytes.data() + lump.offset;
      lumps.push_back({name, testwad::Bytes(data, data + lump.length)});
    }
  }
  ASSERT_FALSE(lumps.empty());

  testwad::TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const std::string& dir = temp.path;
  {
    testwad::Bytes bytes = testwad::BuildWad(lumps);
    std::ofstream(dir + "/in.wad", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The simple reject (all one group here: nothing hidden) and the
  // line-of-sight one, which hides most pairs.
  for (const char* options : {"-normal", "-normal -fullreject"}) {
    std::string command = std::string(VORNA_BIN) + " -q " + options + " " +
                          dir + "/in.wad -o " + dir +
                          "/out.wad >/dev/null 2>&1";
    int status = std::system(command.c_str());
    WadFile out;
    bool read = ReadWadFile(dir + "/out.wad", &out, &error);
    // Both rounds write to the same out.wad. A failed second run would leave the first round's
    // file to be read, so the exit status is checked before the contents are trusted.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    ASSERT_TRUE(read) << error;
    CheckOptions more;
    more.sight_effort = 4;
    CheckResult result = CheckWadFiles(out, nullptr, more);
    ASSERT_EQ(result.levels.size(), 1u);
    EXPECT_EQ(Failures(result.levels[0].problems), "") << options;
    // Only the line-of-sight table is sure to hide pairs, so only there must lines have been
    // sampled; the simple one hides nothing in this level and may give none.
    if (std::string(options).find("full") != std::string::npos) {
      EXPECT_GT(result.levels[0].sight_lines, 0u) << options;
    }
  }
}
#endif

}  // namespace
