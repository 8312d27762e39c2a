/*
 * Builds small levels in memory, some broken on purpose, and checks how they are drawn, where
 * their problems are placed on the map and what the HTML page holds. Level fixtures become lumps,
 * lumps become WAD bytes, and the bytes go either through CheckBytes in this process or through a
 * file to the checker program. Edits to a raw lump therefore belong between LevelLumps and
 * BuildWad. The page is tested first as text, then as a screenshot and console log from headless
 * Chromium. The browser tests skip themselves where Chromium or the freedoom WAD they need is
 * absent.
 */
#include "html_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "check_wad.h"
#include "map_picture.h"
#include "test_wad.h"
#include "wad_file.h"

namespace {

using testwad::GL;
using testwad::Level;
using testwad::Lump;
using testwad::Normal;

using testwad::TempDir;

// Binary mode matters because the PNG screenshot is read through here as well as text. A file that
// cannot be opened gives an empty string, so a missing output shows up as a failed comparison or
// search in the caller.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is flushed and closed on return, so a command started next reads the complete file.
void WriteBytes(const std::string& path, const testwad::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// std::system returns a wait status, not an exit code, so it has to be unpacked. A shell that did
// not exit normally gives -1, which no real exit status (0 to 255) can be confused with.
int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// keep_geometry is set because the picture tests read the level's geometry out of the result. A
// parse error is reported with EXPECT, since gtest's ASSERT macros need a function that returns
// void. The caller owns the WadFile and keeps it alive beside the result.
CheckResult CheckBytes(const testwad::Bytes& bytes, WadFile* wad) {
  std::string error;
  EXPECT_TRUE(ReadWadBytes(bytes, "test.wad", wad, &error)) << error;
  CheckOptions options;
  options.keep_geometry = true;
  return CheckWadFiles(*wad, nullptr, options);
}

// Only the children trade places. The partition and the two boxes stay as they were, so each
// room's segs end up on the wrong side of node 0, which the checker reports as "64.00 units on the
// wrong side".
Level SwappedChildren() {
  Level level = testwad::TwoRooms();
  std::swap(level.nodes[0].child[0], level.nodes[0].child[1]);
  return level;
}

// The shoelace sum. For the clockwise square (0,0), (0,64), (64,64), (64,0) the four terms are 0,
// -4096, -4096 and 0, so twice is -8192 and the result 4096. A polygon wound the other way comes
// out negative and fails the comparisons, so the winding is tested too. An empty polygon gives
// zero.
double Area(const std::vector<Point>& poly) {
  double twice = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    // The modulo joins the last corner back to the first, closing the polygon.
    Point a = poly[i], b = poly[(i + 1) % poly.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return -twice / 2;  // clockwise polygons come out positive
}

struct PictureCase {
  const char* name;
  Level (*fixture)();
  std::vector<double> areas;  // per subsector
  // Expected split points in the order the picture lists them; they are compared exactly, while
  // the areas may differ by 1e-6.
  std::vector<std::pair<double, double>> splits;
};

// Each level is built with classic and GL nodes together, so its geometry has two node sets
// describing the same rooms. Both pictures must agree with one table of expected values, which
// ties the polygons derived from classic partitions to those of the GL nodes.
TEST(MapPictureTest, ClassicPolygonsFromThePartitionsMatchTheGLPolygons) {
  const PictureCase cases[] = {
      {"square room", testwad::SquareRoom, {4096}, {}},
      {"two rooms", testwad::TwoRooms, {4096, 4096}, {{32, 64}}},
      {"L-shaped room", testwad::LShapedRoom, {8192, 4096}, {{64, 0}}},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    WadFile wad;
    CheckResult result = CheckBytes(testwad::BuildWad(testwad::LevelLumps(
                                        c.fixture(), Normal::CLASSIC, GL::V2)),
                                    &wad);
    ASSERT_TRUE(result.Passed());
    const LevelGeometry& geometry = *result.levels.at(0).geometry;
    // Set 0 is the classic one and set 1 the GL one. The count is asserted first because both are
    // indexed right below.
    ASSERT_EQ(geometry.node_sets.size(), 2u);
    LevelPicture classic = DrawNodeSet(geometry.map, geometry.node_sets[0]);
    LevelPicture gl = DrawNodeSet(geometry.map, geometry.node_sets[1]);
    EXPECT_TRUE(classic.derived);
    EXPECT_FALSE(gl.derived);
    for (const LevelPicture* picture : {&classic, &gl}) {
      ASSERT_EQ(picture->subsectors.size(), c.areas.size());
      for (size_t s = 0; s < c.areas.size(); ++s) {
        EXPECT_NEAR(Area(picture->subsectors[s]), c.areas[s], 1e-6)
            << "subsector " << s;
        // A lone subsector has no node above it and sits at depth 0; two subsectors hang from one
        // root node at depth 1. A fixture with more than one node would need its depths listed in
        // the table.
        EXPECT_EQ(picture->depth[s], c.areas.size() == 1 ? 0 : 1);
      }
      ASSERT_EQ(picture->split_points.size(), c.splits.size());
      for (size_t k = 0; k < c.splits.size(); ++k) {
        EXPECT_EQ(picture->split_points[k].x, c.splits[k].first);
        EXPECT_EQ(picture->split_points[k].y, c.splits[k].second);
      }
    }
  }
}

// The L-shaped room has a single partition along x = 64, and its drawn line must be cut to the
// region it divides instead of stopping at the seg it came from.
TEST(MapPictureTest, PartitionLinesSpanTheirRegion) {
  WadFile wad;
  CheckResult result =
      CheckBytes(testwad::BuildWad(testwad::LevelLumps(
                     testwad::LShapedRoom(), Normal::CLASSIC, GL::NONE)),
                 &wad);
  const LevelGeometry& geometry = *result.levels.at(0).geometry;
  LevelPicture picture = DrawNodeSet(geometry.map, geometry.node_sets.at(0));
  ASSERT_EQ(picture.partitions.size(), 1u);
  const PartitionLine& line = picture.partitions[0];
  // Levels count from the root, which is 0.
  EXPECT_EQ(line.level, 0);
  // The root's region is the map's box with a margin of 32 units.
  EXPECT_NEAR(line.a.x, 64, 1e-9);
  EXPECT_NEAR(line.b.x, 64, 1e-9);
  // The room runs from y = 0 to y = 128, so with the margin the line reaches from -32 to 160.
  // Taking the larger and the smaller end keeps the check independent of the line's direction.
  EXPECT_NEAR(std::max(line.a.y, line.b.y), 160, 1e-9);
  EXPECT_NEAR(std::min(line.a.y, line.b.y), -32, 1e-9);
}

// A picture must still come out of a level that failed its check, since that is when a report is
// most needed.
TEST(MapPictureTest, BrokenTreesLeaveUnreachedSubsectorsEmpty) {
  Level level = testwad::TwoRooms();
  // The level has subsectors 0 and 1 only, so this child points at one that does not exist and
  // nothing leads to subsector 1 any more.
  level.nodes[0].child[1] = testwad::SUB | 7;
  WadFile wad;
  CheckResult result = CheckBytes(
      testwad::BuildWad(testwad::LevelLumps(level, Normal::CLASSIC, GL::NONE)),
      &wad);
  EXPECT_FALSE(result.Passed());
  const LevelGeometry& geometry = *result.levels.at(0).geometry;
  LevelPicture picture = DrawNodeSet(geometry.map, geometry.node_sets.at(0));
  // There is an entry for every subsector, reached or not. A depth of -1 together with an empty
  // polygon marks one the walk from the root never came to.
  ASSERT_EQ(picture.depth.size(), 2u);
  EXPECT_EQ(picture.depth[0], 1);
  EXPECT_EQ(picture.depth[1], -1);
  EXPECT_NEAR(Area(picture.subsectors[0]), 4096, 1e-6);
  EXPECT_TRUE(picture.subsectors[1].empty());
}

// One way to break the two-room level. edit_level changes the fixture before its lumps are built,
// edit_lumps changes the finished bytes; an edit given as nullptr becomes an empty std::function
// and is skipped.
struct PlaceCase {
  const char* name;
  std::function<void(Level*)> edit_level;
  std::function<void(std::vector<Lump>*)> edit_lumps;
  const char* failure;  // a part of the failure's text
  // Compared exactly and field by field, so for a line the order of its two ends counts.
  Place place;
};

// Overwrites one byte and never changes the lump's size. at() throws for an offset past the end,
// so a case with a wrong offset fails instead of writing elsewhere.
void SetByte(std::vector<Lump>* lumps, const char* name, size_t at,
             uint8_t value) {
  testwad::FindLump(lumps, name)->second.at(at) = value;
}

TEST(ProblemPlaceTest, FailuresPointAtTheirPlaceOnTheMap) {
  // Index 3 of a node box is its right edge: set to 100, the box no longer covers its room, which
  // reaches x = 128, and the marked place is the shrunken box itself. The missing subsector is
  // marked by the whole box of its room. SetByte's offset for BLOCKMAP counts bytes, so 12 * 2 is
  // the low byte of the lump's 16-bit word 12.
  const PlaceCase cases[] = {
      {"seg off its linedef", [](Level* l) { l->segs[2].v2 = 3; }, nullptr,
       "seg 2 (32,64)-(128,64) is not on linedef 1",
       Place::Line(32, 64, 128, 64)},
      {"node box too small", [](Level* l) { l->nodes[0].box[1][3] = 100; },
       nullptr, "node 0 left box", Place::Box(64, 0, 100, 64)},
      {"seg on the wrong side",
       [](Level* l) { std::swap(l->nodes[0].child[0], l->nodes[0].child[1]); },
       nullptr, "classic seg 0 (subsector 0) is 64.00 units on the wrong side",
       Place::Line(0, 0, 0, 64)},
      {"missing subsector",
       [](Level* l) { l->nodes[0].child[1] = testwad::SUB | 7; }, nullptr,
       "1 subsectors are not reached", Place::Box(64, 0, 128, 64)},
      {"blockmap misses a line", nullptr,
       [](std::vector<Lump>* l) { SetByte(l, "BLOCKMAP", 12 * 2, 5); },
       "linedef 6 is missing from the block of its start",
       Place::Point(64, 64)},
      {"reject bit between joined sectors", nullptr,
       [](std::vector<Lump>* l) {
         // Bit 1 alone is set: with two sectors that is row 0, column 1, so sector 0 is said not
         // to see sector 1. Linedef 6 lies between them, hence the contradiction.
         testwad::FindLump(l, "REJECT")->second = {0x02};
       },
       "but linedef 6 joins them", Place::Line(64, 64, 64, 0)},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Level level = testwad::TwoRooms();
    if (c.edit_level) c.edit_level(&level);
    std::vector<Lump> lumps =
        testwad::LevelLumps(level, Normal::CLASSIC, GL::NONE);
    if (c.edit_lumps) c.edit_lumps(&lumps);
    WadFile wad;
    CheckResult result = CheckBytes(testwad::BuildWad(lumps), &wad);
    const Problems& problems = result.levels.at(0).problems;
    // failure_places runs parallel to failures: entry i of one belongs to entry i of the other.
    // The loop below indexes both with one counter, so the sizes must agree.
    ASSERT_EQ(problems.failure_places.size(), problems.failures.size());
    // One edit may cause several failures. Those without the expected text are passed over, each
    // one with it must have the right place, and there has to be at least one.
    bool found = false;
    for (size_t i = 0; i < problems.failures.size(); ++i) {
      if (problems.failures[i].find(c.failure) == std::string::npos) continue;
      found = true;
      const Place& p = problems.failure_places[i];
      EXPECT_EQ(p.kind, c.place.kind) << problems.failures[i];
      EXPECT_EQ(p.x0, c.place.x0);
      EXPECT_EQ(p.y0, c.place.y0);
      EXPECT_EQ(p.x1, c.place.x1);
      EXPECT_EQ(p.y1, c.place.y1);
    }
    EXPECT_TRUE(found) << "no failure with \"" << c.failure << "\"";
  }
}

// The sight line a REJECT fault names, read back from its text.
bool SightLineInText(const std::string& text, Place* line) {
  // sscanf matches only from where it starts, so the phrase is located first and the scan begins
  // there.
  size_t at = text.find("the sight line (");
  *line = Place();
  // The line is overwritten even when the text holds no sight line, so callers may use it only
  // after a true result.
  line->kind = Place::LINE;
  return at != std::string::npos &&
         sscanf(text.c_str() + at, "the sight line (%lf,%lf)-(%lf,%lf)",
                &line->x0, &line->y0, &line->x1, &line->y1) == 4;
}

// The sampled sight line is marked on the map from end to end, the page's
// data carrying the same line, each end in the sector the text gives it.
TEST(ProblemPlaceTest, RejectSightLinesAreMarkedBetweenTheirSectors) {
  struct Case {
    const char* name;
    // The REJECT lump's first byte. With two sectors, bit from * 2 + to hides sector "to" from
    // sector "from": 0x02 is 0 to 1, 0x04 is 1 to 0, 0x06 is both and 0x01 is sector 0 to itself.
    uint8_t reject;
    const char* failure;
    int sectors[2];  // of the line's two ends; in two rooms, x > 64 is 1
  };
  const Case cases[] = {
      {"hidden both ways",
       0x06,
       "REJECT hides sectors 0 and 1 from each other",
       {0, 1}},
      // The looker's end comes first.
      {"hidden one way",
       0x02,
       "REJECT hides sector 1 from sector 0 one way",
       {0, 1}},
      {"hidden one way, back",
       0x04,
       "REJECT hides sector 0 from sector 1 one way",
       {1, 0}},
      {"hidden from itself", 0x01, "REJECT hides sector 0 from itself", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Lump> lumps =
        testwad::LevelLumps(testwad::TwoRooms(), Normal::CLASSIC, GL::NONE);
    testwad::FindLump(&lumps, "REJECT")->second = {c.reject};
    WadFile wad;
    CheckResult result = CheckBytes(testwad::BuildWad(lumps), &wad);
    const Problems& problems = result.levels.at(0).problems;
    ASSERT_EQ(problems.failure_places.size(), problems.failures.size());
    // Where a linedef joins the two sectors, that is reported too.
    size_t found = problems.failures.size();
    Place line;
    // The prefix alone is not enough, because the failure about a joining linedef can begin with
    // the same words; the match must also contain a sight line. found keeps its starting value,
    // the number of failures, if nothing fits.
    for (size_t i = 0; i < problems.failures.size(); ++i)
      if (problems.failures[i].rfind(c.failure, 0) == 0 &&
          SightLineInText(problems.failures[i], &line))
        found = i;
    ASSERT_LT(found, problems.failures.size())
        << "no \"" << c.failure << "\" with a sight line";
    const std::string& text = problems.failures[found];
    // Read again because the loop went on after its match, and a later call to SightLineInText may
    // have reset the line.
    ASSERT_TRUE(SightLineInText(text, &line));
    const Place& place = problems.failure_places[found];
    EXPECT_EQ(place.kind, Place::LINE);
    // The text rounds to hundredths.
    EXPECT_NEAR(place.x0, line.x0, 0.005);
    EXPECT_NEAR(place.y0, line.y0, 0.005);
    EXPECT_NEAR(place.x1, line.x1, 0.005);
    EXPECT_NEAR(place.y1, line.y1, 0.005);
    const Point ends[2] = {{place.x0, place.y0}, {place.x1, place.y1}};
    for (int k = 0; k < 2; ++k) {
      // Sector 1 is the half with x above 64, so this compares the side the end lies on with the
      // sector the table expects. For "hidden one way, back" the first end must have x > 64 and
      // the second must not.
      EXPECT_EQ(ends[k].x > 64, c.sectors[k] == 1)
          << "end " << k << ": " << text;
      // The bounds are strict: an end on an outer wall would not be inside a room.
      EXPECT_GT(ends[k].x, 0);
      EXPECT_LT(ends[k].x, 128);
      EXPECT_GT(ends[k].y, 0);
      EXPECT_LT(ends[k].y, 64);
    }

    // In the page: the problem with its text (which names the sectors), a
    // line (kind 2) and the line's ends.
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string error, path = dir.path + "/report.html";
    ASSERT_TRUE(WriteHtmlReport(path, "test", result, &error)) << error;
    std::string page = ReadText(path);
    // The start of the problem's entry in the page's data, up to its kind. The failure text is
    // used as it stands, which works only while these messages hold no character that the page
    // escapes.
    std::string entry = "[\"f\",\"" + text + "\",2,";
    size_t at = page.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    Place marked;
    ASSERT_EQ(sscanf(page.c_str() + at + entry.size(), "%lf,%lf,%lf,%lf]",
                     &marked.x0, &marked.y0, &marked.x1, &marked.y1),
              4)
        << page.substr(at, 200);
    EXPECT_NEAR(marked.x0, line.x0, 0.0051);
    EXPECT_NEAR(marked.y0, line.y0, 0.0051);
    EXPECT_NEAR(marked.x1, line.x1, 0.0051);
    EXPECT_NEAR(marked.y1, line.y1, 0.0051);
  }
}

// Two levels, the second with a broken node, as one WAD.
testwad::Bytes GoodAndBadLevels() {
  // MAP01 is good and comes first, so it is level 0 of a result or page and the broken MAP02 is
  // level 1.
  std::vector<Lump> lumps =
      testwad::LevelLumps(testwad::TwoRooms(), Normal::CLASSIC, GL::V2);
  Level bad = SwappedChildren();
  bad.name = "MAP02";
  // The second level's lumps are appended in one run, so they stay behind their own level marker.
  for (Lump& lump : testwad::LevelLumps(bad, Normal::CLASSIC, GL::V2))
    lumps.push_back(lump);
  return testwad::BuildWad(lumps);
}

TEST(HtmlReportTest, PageIsSelfContainedAndCarriesEveryLevel) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  WadFile wad;
  CheckResult result = CheckBytes(GoodAndBadLevels(), &wad);
  ASSERT_EQ(result.levels.size(), 2u);
  std::string error, path = dir.path + "/report.html";
  ASSERT_TRUE(WriteHtmlReport(path, "a <test> & \"wad\"", result, &error))
      << error;
  std::string page = ReadText(path);
  // The mark stands for the place of the data and must not be left over in a written page.
  EXPECT_EQ(page.find(REPORT_DATA_MARK), std::string::npos);
  // Each level has a JSON element of its own, with ids counting from 0 in the order of the WAD.
  EXPECT_NE(page.find("<script type=\"application/json\" id=\"level-0\">"),
            std::string::npos);
  EXPECT_NE(page.find("<script type=\"application/json\" id=\"level-1\">"),
            std::string::npos);
  EXPECT_NE(page.find("is 64.00 units on the wrong side of node 0"),
            std::string::npos);
  // The title is data, escaped so that it cannot end its script element.
  EXPECT_EQ(page.find("<test>"), std::string::npos);
  EXPECT_NE(page.find("a \\u003ctest\\u003e \\u0026 \\u0022wad\\u0022"),
            std::string::npos);
  // Nothing is fetched: no external scripts, styles, fonts or images.
  for (const char* outside :
       {"<script src", "<link", "url(", "@import", "<img", "@font-face"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // Steps through every "http" in the page. The one string allowed is the SVG namespace, 26
  // characters long, which is an identifier and not something a browser loads.
  for (size_t at = page.find("http"); at != std::string::npos;
       at = page.find("http", at + 1))
    EXPECT_EQ(page.compare(at, 26, "http://www.w3.org/2000/svg"), 0)
        << page.substr(at, 40);

  // A directory that does not exist makes the write fail, which must come back as false with a
  // message.
  EXPECT_FALSE(WriteHtmlReport(dir.path + "/no/such/dir/report.html", "x",
                               result, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

// Runs the installed program instead of calling its functions, since option parsing and exit
// status exist only there. As used here, 0 means success, 1 that a level failed its check and 2
// that the options or the output file were at fault.
TEST(HtmlReportTest, VersionAndHtmlOptions) {
  TempDir dir;
  std::string out = dir.path + "/out.txt";
  for (const char* option : {"--version", "-version"}) {
    EXPECT_EQ(
        RunCommand(std::string(VORNA_CHECK_BIN) + " " + option + " >" + out), 0)
        << option;
    // Compares the whole output, so an extra line would fail as well as a wrong version.
    EXPECT_EQ(ReadText(out),
              std::string("vorna-check ") + VORNA_CHECK_VERSION + "\n")
        << option;
  }
  EXPECT_EQ(RunCommand(std::string(VORNA_CHECK_BIN) + " -h >" + out), 0);
  EXPECT_NE(ReadText(out).find("-version"), std::string::npos);
  EXPECT_NE(ReadText(out).find("-html <file>"), std::string::npos);

  WriteBytes(dir.path + "/two.wad", GoodAndBadLevels());
  std::string html = dir.path + "/two.html";
  // The page comes beside the usual output and exit status.
  EXPECT_EQ(RunCommand(std::string(VORNA_CHECK_BIN) + " -html " + html + " " +
                       dir.path + "/two.wad >" + out),
            1);
  EXPECT_NE(ReadText(out).find("2 levels, 1 passed, 1 failed"),
            std::string::npos);
  EXPECT_NE(ReadText(html).find("id=\"level-1\""), std::string::npos);
  // The option is last on the line and has no file name after it.
  EXPECT_EQ(RunCommand(std::string(VORNA_CHECK_BIN) + " " + dir.path +
                       "/two.wad -html 2>/dev/null"),
            2);
  // The WAD also holds a broken level, so the status shows that a page which cannot be written (2)
  // outranks a failed check (1).
  EXPECT_EQ(RunCommand(std::string(VORNA_CHECK_BIN) + " -html " + dir.path +
                       "/none/x.html " + dir.path + "/two.wad >/dev/null 2>&1"),
            2);
}

// ---- in a real browser

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// PNG stores its numbers with the highest byte first: 00 00 05 00 is 1280. The bytes are widened
// to unsigned before the shift, because a plain uint8_t is promoted to int and 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
         (uint32_t(p[2]) << 8) | p[3];
}

// 8-bit RGB or RGBA, not interlaced: what the browser writes.
bool DecodePng(const std::string& png, Image* image) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());
  if (png.size() < 8 || memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) != 0)
    return false;
  // These starting values match no accepted format, so a file without a header chunk is refused by
  // the check after the loop.
  int depth = 0, colour = -1, interlace = -1;
  std::vector<uint8_t> packed;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes besides the
  // data. A chunk that claims to reach past the end of the file ends the decoding.
  for (size_t pos = 8; pos + 12 <= png.size();) {
    uint32_t length = ReadBigEndian32(bytes + pos);
    if (pos + 12 + length > png.size()) return false;
    std::string type(png, pos + 4, 4);
    const uint8_t* data = bytes + pos + 8;
    if (type == "IHDR" && length >= 13) {
      image->width = static_cast<int>(ReadBigEndian32(data));
      image->height = static_cast<int>(ReadBigEndian32(data + 4));
      depth = data[8];
      colour = data[9];
      interlace = data[12];
    } else if (type == "IDAT") {
      // The image is one zlib stream that may be cut anywhere between IDAT chunks, so the pieces
      // are joined before unpacking.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + length;
  }
  if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6))
    return false;
  size_t channels = colour == 2 ? 3 : 4, stride = image->width * channels;
  // Every row has one filter byte in front of its pixels. At 1280x900 in RGB the stride is 3840
  // and the buffer 3841 * 900 = 3456900 bytes.
  std::vector<uint8_t> raw((stride + 1) * image->height);
  uLongf size = raw.size();
  // size goes in as the buffer's capacity and comes back as the number of bytes written, so a
  // stream that is too short is refused too.
  if (uncompress(raw.data(), &size, packed.data(), packed.size()) != Z_OK ||
      size != raw.size())
    return false;
  image->rgb.resize(size_t(image->width) * image->height * 3);
  // Rows are restored in place from the top down and each row from left to right, because the
  // filters refer to bytes already restored.
  for (int y = 0; y < image->height; ++y) {
    uint8_t filter = raw[y * (stride + 1)];
    uint8_t* row = &raw[y * (stride + 1) + 1];
    const uint8_t* above = y > 0 ? row - (stride + 1) : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // The same channel in the pixel to the left (a), above (b) and above left (c). Neighbours
      // outside the image count as 0.
      int a = i >= channels ? row[i - channels] : 0;
      int b = above ? above[i] : 0;
      int c = above && i >= channels ? above[i - channels] : 0;
      int add = 0;
      // The PNG row filters: left, up, average and Paeth. Filter 0 stores the bytes unchanged and
      // falls to the default.
      switch (filter) {
        case 1:
          add = a;
          break;
        case 2:
          add = b;
          break;
        case 3:
          add = (a + b) / 2;
          break;
        case 4: {
          // Paeth takes the neighbour closest to a + b - c, with ties going to a, then b. For a =
          // 10, b = 20, c = 12 the target is 18, the distances are 8, 2 and 6, and b is added. The
          // target can be negative or above 255, so it is worked out in int.
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
              pc = std::abs(p - c);
          add = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          break;
      }
      // The sum wraps at 256, as the format requires: 250 + 10 becomes 4.
      row[i] = static_cast<uint8_t>(row[i] + add);
    }
    // Only the first three channels are kept, which drops the alpha of an RGBA image.
    for (int x = 0; x < image->width; ++x)
      for (int k = 0; k < 3; ++k)
        image->rgb[(size_t(y) * image->width + x) * 3 + k] =
            row[x * channels + k];
  }
  return true;
}

// Searches PATH in its order and returns the first executable found, or an empty string, on which
// the browser tests skip. Empty PATH entries are passed over.
std::string FindChromium() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string file = dir + "/" + name;
      if (!dir.empty() && access(file.c_str(), X_OK) == 0) return file;
    }
  return "";
}

struct Screenshot {
  Image image;
  std::vector<std::string> console;  // the page's console messages
};

// Opens the page at `level` in headless Chromium and keeps its picture and
// its console messages.
void OpenInBrowser(const std::string& chromium, const std::string& dir,
                   const std::string& html, const std::string& level,
                   Screenshot* shot) {
  std::string png = dir + "/shot.png", log = dir + "/chromium.log";
  // Its settings and caches stay in the test's directory too.
  std::string home = dir + "/home";
  // The time limit turns a hanging browser into a failed status. Chromium will not run its sandbox
  // as root, hence the switch for that user. The window size must stay in step with the area
  // CountMapPixels reads, and logging to stderr is what brings the console messages into the log.
  // Most paths go in unquoted, so the directory's name must hold no spaces or shell characters.
  std::string command =
      "HOME=" + home + " XDG_CONFIG_HOME=" + home + " XDG_CACHE_HOME=" + home +
      " timeout 120 " + chromium + " --headless --disable-gpu" +
      (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + dir +
      "/profile --no-first-run --hide-scrollbars --window-size=1280,900"
      " --enable-logging=stderr --v=0 --screenshot=" +
      png + " 'file://" + html + "#" + level + "' >" + log + " 2>&1 </dev/null";
  ASSERT_EQ(RunCommand(command), 0) << ReadText(log);
  ASSERT_TRUE(DecodePng(ReadText(png), &shot->image))
      << "no screenshot: " << ReadText(log);
  std::stringstream lines(ReadText(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find(":CONSOLE") != std::string::npos)
      shot->console.push_back(line);
}

struct Pixels {
  size_t drawn = 0;   // not the map's background
  size_t marked = 0;  // the red of a problem's mark
};

// A part of the map pane that neither the controls, the legend, the side
// panel nor the summary ever cover at 1280x900.
Pixels CountMapPixels(const Image& image) {
  // The area is at most 850 by 560, or 476000 pixels, and is clipped to the image. The background
  // is (20,22,27), and a pixel counts as drawn when its three differences add up to more than 30.
  // A marked red such as (220,60,60) differs by 271, so marked pixels are counted among the drawn
  // ones too.
  Pixels count;
  for (int y = 300; y < 860 && y < image.height; ++y)
    for (int x = 10; x < 860 && x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
      if (std::abs(p[0] - 0x14) + std::abs(p[1] - 0x16) +
              std::abs(p[2] - 0x1b) >
          30)
        ++count.drawn;
      if (p[0] > 200 && p[1] < 90 && p[2] < 90) ++count.marked;
    }
  return count;
}

// The one message the page logs once the level is drawn, e.g.
// "vorna-check: drew MAP01: 7 lines, 2 subsectors, 3 problems marked;
// view (-4.1,-27.5)-(132.1,91.5); ...".
struct DrawnLog {
  std::string level;
  // -1 means that no message was read, which differs from a level logged with zero of something.
  long lines = -1, subsectors = -1, marked = -1;
  double view[4] = {};  // the map's extent in the pane
};

// Any other console message is an error, so a script failure that the browser logs fails the test
// even if the picture looks right.
DrawnLog ParseConsole(const Screenshot& shot) {
  DrawnLog drawn;
  for (const std::string& line : shot.console) {
    size_t at = line.find("vorna-check: drew ");
    EXPECT_NE(at, std::string::npos) << "unexpected console message: " << line;
    if (at == std::string::npos) continue;
    // Room for the 15 characters the scan accepts and the closing zero.
    char name[16] = {};
    EXPECT_EQ(
        sscanf(line.c_str() + at,
               "vorna-check: drew %15[^:]: %ld lines, %ld subsectors, %ld "
               "problems marked; "
               "view (%lf,%lf)-(%lf,%lf)",
               name, &drawn.lines, &drawn.subsectors, &drawn.marked,
               &drawn.view[0], &drawn.view[1], &drawn.view[2], &drawn.view[3]),
        8)
        << line;
    drawn.level = name;
  }
  return drawn;
}

struct BrowserCase {
  const char* name;
  Level (*fixture)();
  int reject;          // the REJECT lump's one byte; -1 keeps it clear
  const char* anchor;  // what the page is opened at
  // Whether the level has problems; this also decides the exit status the program must give.
  bool marks;
  double centre_x, centre_y;  // of the view; NAN: the first problem's middle
};

TEST(HtmlBrowserTest, SmallLevelsAreDrawnWithTheirProblemsMarked) {
  std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const BrowserCase cases[] = {
      {"two rooms", testwad::TwoRooms, -1, "MAP01", false, 64, 32},
      // Its first problem is seg 0, from (0,0) to (0,64): opened at it, the
      // page zooms to it.
      {"two rooms, children swapped", SwappedChildren, -1, "MAP01/1", true, 0,
       32},
      // Its one problem is a sight line in sector 0, which hides itself.
      {"two rooms, a sector hidden from itself", testwad::TwoRooms, 0x01,
       "MAP01/1", true, NAN, NAN},
  };
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<Lump> lumps =
        testwad::LevelLumps(c.fixture(), Normal::CLASSIC, GL::V2);
    if (c.reject >= 0)
      testwad::FindLump(&lumps, "REJECT")->second = {uint8_t(c.reject)};
    testwad::Bytes bytes = testwad::BuildWad(lumps);
    // The same bytes go to the program as a file and through CheckBytes here, so the number of
    // marks in the page can be held against the places this process found.
    WriteBytes(dir.path + "/test.wad", bytes);
    // What the page must mark: every problem with a place.
    WadFile wad;
    CheckResult result = CheckBytes(bytes, &wad);
    const Problems& problems = result.levels.at(0).problems;
    // Counts failures and warnings alike but leaves out those without a place, which the page
    // cannot mark.
    long placed = 0;
    for (const std::vector<Place>* places :
         {&problems.failure_places, &problems.warning_places})
      for (const Place& place : *places) placed += place.kind != Place::NONE;
    double centre_x = c.centre_x, centre_y = c.centre_y;
    // The ends of a sampled sight line are not known beforehand, so the expected centre is taken
    // from the result.
    if (std::isnan(centre_x)) {
      ASSERT_FALSE(problems.failure_places.empty());
      const Place& first = problems.failure_places[0];
      EXPECT_EQ(first.kind, Place::LINE) << problems.failures[0];
      centre_x = (first.x0 + first.x1) / 2;
      centre_y = (first.y0 + first.y1) / 2;
    }

    std::string html = dir.path + "/test.html";
    EXPECT_EQ(RunCommand(std::string(VORNA_CHECK_BIN) + " -q -html " + html +
                         " " + dir.path + "/test.wad >/dev/null"),
              c.marks ? 1 : 0);
    Screenshot shot;
    OpenInBrowser(chromium, dir.path, html, c.anchor, &shot);
    DrawnLog drawn = ParseConsole(shot);
    EXPECT_EQ(drawn.level, "MAP01");
    EXPECT_EQ(drawn.lines, 7);
    EXPECT_EQ(drawn.subsectors, 2);
    // The view's middle may be one unit off. A view of (-4.1,-27.5)-(132.1,91.5), for instance,
    // has its centre at (64,32), the middle of the two rooms.
    EXPECT_NEAR((drawn.view[0] + drawn.view[2]) / 2, centre_x, 1);
    EXPECT_NEAR((drawn.view[1] + drawn.view[3]) / 2, centre_y, 1);
    Pixels pixels = CountMapPixels(shot.image);
    // The level fills about a third of the sampled area.
    EXPECT_GT(pixels.drawn, 50000u);
    EXPECT_EQ(drawn.marked, placed);
    if (c.marks) {
      EXPECT_GT(placed, 0);
      EXPECT_GT(pixels.marked, 200u);
    } else {
      EXPECT_EQ(placed, 0);
      EXPECT_EQ(pixels.marked, 0u);
    }
  }
}

// The largest freedoom level with the nodes it ships with: classic nodes
// only, so the page derives the subsectors from the partitions.
TEST(HtmlBrowserTest, LargeFreedoomLevelIsDrawn) {
  std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const char* iwad_path = "/usr/share/games/doom/freedoom2.wad";
  if (access(iwad_path, R_OK) != 0)
    GTEST_SKIP() << iwad_path << " is not installed";
  WadFile iwad;
  std::string error;
  ASSERT_TRUE(ReadWadFile(iwad_path, &iwad, &error)) << error;
  std::vector<WadLevel> levels;
  Problems ignored;
  GroupLevels(iwad, &levels, &ignored);
  std::vector<Lump> lumps;
  // Copies the one level into a WAD of its own: an empty marker lump, then the lumps listed for
  // the map, each cut from the big file by offset and length.
  for (const WadLevel& level : levels) {
    if (level.map.name != "MAP12") continue;
    lumps.push_back({"MAP12", {}});
    for (const auto& [name, index] : level.map.lumps) {
      const WadLump& lump = iwad.lumps[index];
      const uint8_t* data = iwad.bytes.data() + lump.offset;
      lumps.push_back({name, testwad::Bytes(data, data + lump.length)});
    }
  }
  ASSERT_FALSE(lumps.empty()) << "no MAP12 in " << iwad_path;

  TempDir dir;
  WriteBytes(dir.path + "/map12.wad", testwad::BuildWad(lumps));
  std::string html = dir.path + "/map12.html";
  // Status 0: the level must pass, so further down no problem may be marked.
  EXPECT_EQ(RunCommand(std::string(VORNA_CHECK_BIN) + " -q -html " + html +
                       " " + dir.path + "/map12.wad >/dev/null"),
            0);
  Screenshot shot;
  OpenInBrowser(chromium, dir.path, html, "MAP12", &shot);
  DrawnLog drawn = ParseConsole(shot);
  EXPECT_EQ(drawn.level, "MAP12");
  // Lower bounds only, enough to show that a level of this size was drawn as a whole.
  EXPECT_GT(drawn.lines, 10000);
  EXPECT_GT(drawn.subsectors, 5000);
  EXPECT_EQ(drawn.marked, 0);
  Pixels pixels = CountMapPixels(shot.image);
  EXPECT_GT(pixels.drawn, 100000u);
  EXPECT_EQ(pixels.marked, 0u);
}

}  // namespace
