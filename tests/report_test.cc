/*
 * Builds a small WAD in memory, writes it to a temporary directory, reads it back and checks the
 * failure report printed for its levels. The tests with expected report text go through one
 * helper, which marks levels with limit bits and returns the messages that the report alone
 * produced. They compare that text exactly, so wording, blank lines and group order are all fixed
 * here. Two further tests cover misuse: a limit bit that has no text, and marking before a level
 * has been entered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "level.h"
#include "report.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"

namespace {

using vt::ScopedHost;

// What to mark on one level. A level without an entry stays unmarked, and a name that matches no
// level in the WAD is silently ignored.
struct Marks {
  std::string level;
  // Bit sets of LIMIT_ values. The cases fill them by position, soft, hard, then V5, so {"MAP02",
  // 0, 0, LIMIT_GL_SEGS} is a V5 mark only. This differs from the printed order, which is soft,
  // V5, hard.
  int soft = 0, hard = 0, v5 = 0;
};

const char kTitle[] = "\n*** Problem Report ***\n\n";
const char kSoft[] =
    "POTENTIAL FAILURES.  The following levels should work in a\n"
    "modern Doom port, but may fail (or even crash) in older ports.\n\n";
const char kHard[] =
    "ERRORS.  The following levels failed to be built, and won't\n"
    "work in any Doom port (and may even crash it).\n\n";
const char kV5[] =
    "V5 FORMAT UPGRADES.  The following levels require a Doom port\n"
    "which supports V5 GL-Nodes, otherwise they will fail (or crash).\n\n";
// The leading newline makes the blank line after the last row. Between two groups the expected
// texts supply that blank line themselves, by ending the earlier group's last row with two
// newlines.
const char kEnd[] = "\nEnd of problem report.\n";

// Reads a WAD with the levels E1M1, MAP01 and MAP02 (in that order), marks
// them as the level builder would, and returns the report's text.
std::string Report(const std::vector<Marks>& marks) {
  vt::WadBuilder w;
  for (const char* name : {"E1M1", "MAP01", "MAP02"}) {
    // In a WAD a level is a marker lump followed by its map lumps, so the name has to come first.
    w.Lump(name)
        .Lump("THINGS")
        .Lump("LINEDEFS")
        .Lump("SIDEDEFS")
        .Lump("VERTEXES");
  }
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string path = dir + "/levels.wad";
  vt::WriteFile(path, w.Bytes());
  ScopedHost host;
  LevelContext& lev = host.Level();
  // EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value. After a
  // failed read the helper therefore carries on.
  EXPECT_EQ(ReadWadFile(host.host, host.wad, path.c_str()), RESULT_OK);
  // The one context serves all levels in turn, so marks land on whichever level NextLevel entered
  // last. This is why the order of the entries in marks has no effect on the report.
  while (host.NextLevel()) {
    // A GL marker behind every level must not disturb the report.
    CreateGLLump(lev, "GL_VERT");
    for (const auto& m : marks) {
      if (m.level != GetLevelName(lev)) continue;
      // Fields left at 0 are passed on as well, and the expected texts rely on a zero mark adding
      // no group to the report.
      MarkSoftFailure(lev, m.soft);
      MarkHardFailure(lev, m.hard);
      MarkV5Switch(lev, m.v5);
    }
  }
  // Drops what reading and marking may have printed, so that the text returned holds the report
  // only.
  ScopedHost::Messages().clear();
  ReportFailedLevels(host.host, host.wad);
  std::string text = ScopedHost::AllMessages();
  // Holds for the cases with hard failures too: reporting them must not raise the warning count.
  EXPECT_EQ(host.comms.serious_warnings, 0);
  return text;
}

TEST(ReportTest, WholeReports) {
  struct Case {
    const char* what;
    std::vector<Marks> marks;
    std::string text;
  };
  // Name and blanks fill seven columns before the colon: "MAP01" gets two blanks, "E1M1" three. V5
  // rows do not map one to one to bits: vertices with GL segs gives the vertices row alone, and
  // adding LIMIT_GL_SSECT brings in the GL segs row as well.
  const Case kCases[] = {
      {"no marks", {}, "\nAll levels were built successfully.\n"},
      {"one soft limit, five-letter name padded by one blank",
       {{"MAP01", LIMIT_SEGS}},
       std::string(kTitle) + kSoft +
           "MAP01  : Number of Segs overflowed the original limit.\n" + kEnd},
      {"four-letter name, highest bit first",
       {{"E1M1", LIMIT_SECTORS | LIMIT_BLOCKMAP}},
       std::string(kTitle) + kSoft +
           "E1M1   : Blockmap lump overflowed the original limit.\n"
           "E1M1   : Number of Sectors overflowed the original limit.\n" +
           kEnd},
      {"soft and hard for the same limit",
       {{"MAP02", LIMIT_NODES, LIMIT_NODES}},
       std::string(kTitle) + kSoft +
           "MAP02  : Number of Nodes overflowed the original limit.\n\n" +
           kHard + "MAP02  : Number of Nodes overflowed the absolute limit.\n" +
           kEnd},
      {"levels in directory order",
       {{"MAP02", LIMIT_VERTEXES}, {"E1M1", LIMIT_GL_VERT}},
       std::string(kTitle) + kSoft +
           "E1M1   : Number of GL vertices overflowed the original limit.\n"
           "MAP02  : Number of Vertices overflowed the original limit.\n" +
           kEnd},
      {"soft on one level and V5 on another: one empty line between",
       {{"MAP01", LIMIT_BAD_SIDE},
        {"MAP02", 0, 0, LIMIT_VERTEXES | LIMIT_GL_SEGS}},
       std::string(kTitle) + kSoft +
           "MAP01  : One or more linedefs has a bad sidedef.\n\n" + kV5 +
           "MAP02  : Number of Vertices overflowed the limit.\n" + kEnd},
      {"V5 alone follows the title directly",
       {{"MAP01", 0, 0, LIMIT_GL_SEGS | LIMIT_GL_SSECT}},
       std::string(kTitle) + kV5 +
           "MAP01  : Number of GL segs overflowed the limit.\n" + kEnd},
      {"V5 for the node count alone has its own line",
       {{"E1M1", 0, 0, LIMIT_GL_NODES}},
       std::string(kTitle) + kV5 +
           "E1M1   : Number of GL nodes overflowed the limit.\n" + kEnd},
      {"V5 for vertices and nodes keeps the vertices line only",
       {{"MAP01", 0, 0, LIMIT_VERTEXES | LIMIT_GL_SEGS | LIMIT_GL_NODES}},
       std::string(kTitle) + kV5 +
           "MAP01  : Number of Vertices overflowed the limit.\n" + kEnd},
      {"V5 for vertices and segs: both lines",
       {{"MAP01", 0, 0, LIMIT_VERTEXES | LIMIT_GL_SEGS | LIMIT_GL_SSECT}},
       std::string(kTitle) + kV5 +
           "MAP01  : Number of Vertices overflowed the limit.\n"
           "MAP01  : Number of GL segs overflowed the limit.\n" +
           kEnd},
      {"V5 and hard without soft",
       {{"MAP01", 0, LIMIT_SSECTORS, LIMIT_GL_NODES}},
       std::string(kTitle) + kV5 +
           "MAP01  : Number of GL nodes overflowed the limit.\n\n" + kHard +
           "MAP01  : Number of Subsectors overflowed the absolute limit.\n" +
           kEnd},
      {"hard linedefs without phrase, sidedefs without full stop",
       {{"MAP01", 0, LIMIT_SIDEDEFS | LIMIT_LINEDEFS}},
       std::string(kTitle) + kHard +
           "MAP01  : Number of Linedefs\n"
           "MAP01  : Number of Sidedefs overflowed the absolute limit\n" +
           kEnd},
      {"all three groups",
       {{"E1M1", LIMIT_BMAP_TRUNC},
        {"MAP01", 0, 0, LIMIT_GL_NODES},
        {"MAP02", 0, LIMIT_GL_SSECT}},
       std::string(kTitle) + kSoft +
           "E1M1   : Blockmap area was too big - truncated.\n\n" + kV5 +
           "MAP01  : Number of GL nodes overflowed the limit.\n\n" + kHard +
           "MAP02  : Number of GL subsectors overflowed the absolute limit.\n" +
           kEnd},
  };
  for (const auto& c : kCases) EXPECT_EQ(Report(c.marks), c.text) << c.what;
}

TEST(ReportTest, EveryLimitText) {
  const std::pair<int, const char*> kCases[] = {
      {LIMIT_VERTEXES, "Number of Vertices overflowed the original limit.\n"},
      {LIMIT_SECTORS, "Number of Sectors overflowed the original limit.\n"},
      {LIMIT_SIDEDEFS, "Number of Sidedefs overflowed the original limit\n"},
      {LIMIT_LINEDEFS, "Number of Linedefs\n"},
      {LIMIT_SEGS, "Number of Segs overflowed the original limit.\n"},
      {LIMIT_SSECTORS, "Number of Subsectors overflowed the original limit.\n"},
      {LIMIT_NODES, "Number of Nodes overflowed the original limit.\n"},
      {LIMIT_GL_VERT, "Number of GL vertices overflowed the original limit.\n"},
      {LIMIT_GL_SEGS, "Number of GL segs overflowed the original limit.\n"},
      {LIMIT_GL_SSECT,
       "Number of GL subsectors overflowed the original limit.\n"},
      {LIMIT_GL_NODES, "Number of GL nodes overflowed the original limit.\n"},
      {LIMIT_BAD_SIDE, "One or more linedefs has a bad sidedef.\n"},
      {LIMIT_BMAP_TRUNC, "Blockmap area was too big - truncated.\n"},
      {LIMIT_BLOCKMAP, "Blockmap lump overflowed the original limit.\n"},
  };
  // One bit at a time, as a soft mark on the same level, so only the row's wording varies.
  for (auto [bit, line] : kCases) {
    EXPECT_EQ(Report({{"MAP01", bit}}),
              std::string(kTitle) + kSoft + "MAP01  : " + line + kEnd)
        << bit;
  }
}

TEST(ReportTest, UnknownBitIsAnInternalError) {
  for (int bit : {0x80, 0x8000, 0x100000}) {
    char expected[64];
    // Six hex digits, zero-padded: 0x80 becomes "0x000080", while 0x100000 already fills the
    // width.
    snprintf(expected, sizeof expected, "UNKNOWN LIMIT BIT: 0x%06x", bit);
    // Searches for the message within the fatal text, so other text may surround it. Report's own
    // result is not used.
    EXPECT_NE(vt::FatalText([&] {
                Report({{"MAP01", 0, bit}});
              }).find(expected),
              std::string::npos)
        << bit;
  }
}

TEST(ReportTest, MarkingNeedsALevel) {
  ScopedHost host;
  LevelContext& lev = host.Level();
  // Level() hands out the context, but NextLevel was not called, so there is no current level to
  // mark.
  EXPECT_THROW(MarkSoftFailure(lev, LIMIT_SEGS), vt::FatalCaught);
  EXPECT_THROW(MarkV5Switch(lev, LIMIT_GL_NODES), vt::FatalCaught);
}

}  // namespace
