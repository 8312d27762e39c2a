// The build report (-report) and the exit status of -strict: the document
// the program writes, checked against docs/report.schema.json every time,
// against the lumps it wrote and the statistics it printed, and on builds
// that fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "display.h"
#include "wad_builder.h"

namespace {

using Json = nlohmann::json;

// Runs the schema check on `paths` at once (a Python start is the most of
// its cost); fails the test with what it said unless all pass.
void ExpectValidReports(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string cmd =
      std::string("python3 ") + VORNA_SOURCE_DIR + "/tools/check_report.py";
  for (const std::string& p : paths) cmd += " '" + p + "'";
  cmd += " 2>&1";
  std::string said;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p) << "cannot run " << cmd;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;)
    said.append(buf, n);
  int raw = pclose(p);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
      << "reports fail the schema:\n"
      << said;
}

// Every report a test reads is kept and checked against the schema when
// the test ends.
class BuildReportTest : public ::testing::Test {
 protected:
  void TearDown() override { ExpectValidReports(checked_); }

  void Write(const std::string& name, const vt::WadBuilder& wad) {
    vt::WriteFile(dir_ + "/" + name, wad.Bytes());
  }
  vt::RunResult Run(const std::vector<std::string>& args) {
    return vt::RunVorna(args, dir_);
  }
  Json Report(const std::string& name = "r.json") {
    vt::Bytes bytes = vt::ReadFile(dir_ + "/" + name);
    const std::string kept =
        dir_ + "/checked-" + std::to_string(checked_.size()) + "-" + name;
    vt::WriteFile(kept, bytes);
    checked_.push_back(kept);
    return Json::parse(bytes.begin(), bytes.end());
  }
  vt::Bytes Output(const std::string& name = "out.wad") {
    return vt::ReadFile(dir_ + "/" + name);
  }

  vt::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  std::vector<std::string> checked_;
};

// A room with a pillar: a tree of several subsectors, nothing overflowed.
vt::MapBuilder PillarRoom() {
  vt::MapBuilder m;
  int room = m.Sector();
  m.Room({{0, 0}, {0, 768}, {1024, 768}, {1024, 0}}, room);
  m.Pillar({{300, 300}, {300, 420}, {460, 420}, {460, 300}}, room);
  m.Pillar({{600, 100}, {640, 200}, {720, 120}}, room);
  m.Thing(64, 64);
  return m;
}

// One wall's sidedef names no sector: a soft limit (a bad sidedef).
vt::MapBuilder BadSidedefRoom() {
  vt::MapBuilder m = PillarRoom();
  m.sides[0].sector = 0xFFFF;
  return m;
}

// A room holding 256 short two-sided lines, each drawn 128 times over with
// sidedefs of its own: 65535 sidedefs, past what any engine reads (a hard
// limit), and more linedefs than older engines read.  The copies overlap,
// so the tree is that of 256 lines and the build is quick.
vt::MapBuilder TooManySidedefs() {
  vt::MapBuilder m;
  int room = m.Sector();
  m.Room({{0, 0}, {0, 1152}, {1152, 1152}, {1152, 0}}, room);
  auto at = [](int i) {
    return vt::VertexDef{64 + (i % 16) * 64, 64 + (i / 16) * 64};
  };
  // 4 walls, 32765 two-sided copies and a one-sided one: 65535 sidedefs,
  // numbered up to 65534, the highest a linedef can name.
  for (int i = 0; i < 32765; i++) {
    vt::VertexDef p = at(i % 256);
    m.TwoSided(p.x, p.y, p.x + 16, p.y, room, room);
  }
  m.Wall(at(0).x, at(0).y, at(0).x + 16, at(0).y, room);
  m.Thing(32, 32);
  return m;
}

const Json* FindLimit(const Json& level, const std::string& name,
                      const std::string& cls) {
  for (const Json& l : level["limits"]) {
    if (l["name"] == name && l["class"] == cls) return &l;
  }
  return nullptr;
}

TEST(StrictStatusTest, ByClassAndLimitFailures) {
  struct Case {
    int strict, failures, status;
  };
  const Case kCases[] = {
      {STRICT_NONE, LIMITS_HARD | LIMITS_SOFT | LIMITS_V5, 0},
      {STRICT_HARD, 0, 0},
      {STRICT_HARD, LIMITS_SOFT | LIMITS_V5, 0},
      {STRICT_HARD, LIMITS_HARD, 3},
      {STRICT_SOFT, 0, 0},
      {STRICT_SOFT, LIMITS_SOFT, 2},
      {STRICT_SOFT, LIMITS_V5, 2},
      {STRICT_SOFT, LIMITS_HARD, 3},
      {STRICT_SOFT, LIMITS_HARD | LIMITS_SOFT, 3},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(StrictExitStatus(c.strict, c.failures), c.status)
        << "strict " << c.strict << " failures " << c.failures;
  }
}

// The acceptance case: a hard limit named in the report; -strict decides
// the exit status alone, the output and the messages stay the same.
TEST_F(BuildReportTest, HardLimitFailsOnlyUnderStrict) {
  vt::WadBuilder wad;
  TooManySidedefs().AddTo(wad, "MAP01");
  Write("big.wad", wad);

  struct Case {
    std::vector<std::string> strict;
    int status;
    const char* name;
  };
  const Case kCases[] = {{{}, 0, "none"},
                         {{"-strict", "hard"}, 3, "hard"},
                         {{"-strict", "soft"}, 3, "soft"}};
  std::string first_out;
  vt::Bytes first_wad;
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-noprog", "-report", "r.json"};
    args.insert(args.end(), c.strict.begin(), c.strict.end());
    args.insert(args.end(), {"big.wad", "-o", "out.wad"});
    vt::RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (first_out.empty()) {
      first_out = r.out;
      first_wad = Output();
      EXPECT_NE(
          r.out.find(
              "MAP01  : Number of Sidedefs overflowed the absolute limit"),
          std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.out, first_out) << c.name;
      EXPECT_EQ(Output(), first_wad) << c.name;
    }

    Json doc = Report();
    EXPECT_EQ(doc["exit_status"], c.status) << c.name;
    EXPECT_EQ(doc["strict"], c.name);
    EXPECT_EQ(doc["limit_failures"]["hard"], true);
    ASSERT_EQ(doc["builds"].size(), 1u);
    const Json& build = doc["builds"][0];
    EXPECT_EQ(build["result"], "ok");
    ASSERT_EQ(build["levels"].size(), 1u);
    const Json& level = build["levels"][0];
    EXPECT_EQ(level["input"]["sidedefs"], 65535);
    EXPECT_EQ(level["input"]["linedefs"], 32770);
    EXPECT_TRUE(FindLimit(level, "SIDEDEFS", "hard")) << level["limits"];
    EXPECT_TRUE(FindLimit(level, "LINEDEFS", "soft")) << level["limits"];
    EXPECT_EQ(build["totals"]["levels_with_hard_failures"], 1);
  }
}

TEST_F(BuildReportTest, SoftLimitFailsOnlyUnderStrictSoft) {
  vt::WadBuilder wad;
  BadSidedefRoom().AddTo(wad, "MAP01");
  Write("in.wad", wad);
  const std::pair<const char*, int> kCases[] = {{"hard", 0}, {"soft", 2}};
  for (const auto& [strict, status] : kCases) {
    vt::RunResult r = Run({"-noprog", "-report", "r.json", "-strict", strict,
                           "in.wad", "-o", "out.wad"});
    EXPECT_EQ(r.status, status) << strict << "\n" << r.out << r.err;
    Json doc = Report();
    EXPECT_EQ(doc["exit_status"], status);
    const Json& level = doc["builds"][0]["levels"][0];
    EXPECT_TRUE(FindLimit(level, "BAD_SIDEDEF", "soft")) << level["limits"];
    EXPECT_EQ(level["warnings"][0]["class"], "serious");
    EXPECT_NE(
        level["warnings"][0]["text"].get<std::string>().find("Bad sidedef"),
        std::string::npos);
    EXPECT_EQ(doc["limit_failures"],
              Json({{"soft", true}, {"hard", false}, {"v5", false}}));
  }
}

// Unused vertices count where the map lumps are kept as they are (a GWA
// file): past 32767 the level goes to version 5, which -strict soft fails
// and -strict hard lets pass.
TEST_F(BuildReportTest, VersionFiveCountsUnderStrictSoft) {
  vt::MapBuilder m = PillarRoom();
  for (int i = 0; i < 32768; i++)
    m.vertices.push_back({i % 1000, 2000 + i / 1000});
  vt::WadBuilder wad;
  m.AddTo(wad, "MAP01");
  Write("in.wad", wad);
  const std::pair<const char*, int> kCases[] = {{"hard", 0}, {"soft", 2}};
  for (const auto& [strict, status] : kCases) {
    vt::RunResult r = Run({"-noprog", "-report", "r.json", "-strict", strict,
                           "in.wad", "-o", "out.gwa"});
    EXPECT_EQ(r.status, status) << strict << "\n" << r.out << r.err;
    Json doc = Report();
    const Json& level = doc["builds"][0]["levels"][0];
    EXPECT_EQ(level["normal_nodes"], "none");
    EXPECT_EQ(level["gl_version"], 5);
    EXPECT_EQ(level["raised_to_v5"], true);
    EXPECT_EQ(level["v5_reasons"], Json::array({"vertices"}));
    EXPECT_TRUE(FindLimit(level, "VERTEXES", "v5")) << level["limits"];
    EXPECT_EQ(level["output"]["normal_vertices"], m.vertices.size());
    EXPECT_EQ(doc["limit_failures"],
              Json({{"soft", false}, {"hard", false}, {"v5", true}}));
  }
}

// The figures of each level are those of the lumps written and of the
// statistics printed, in every GL version.
TEST_F(BuildReportTest, FiguresMatchTheOutputAndTheStatistics) {
  vt::WadBuilder wad;
  PillarRoom().AddTo(wad, "MAP01");
  Write("in.wad", wad);
  for (const char* version : {"-v1", "-v2", "-v3", "-v5"}) {
    SCOPED_TRACE(version);
    vt::RunResult r = Run({"-noprog", "-normal", version, "-report", "r.json",
                           "in.wad", "-o", "out.wad"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Json doc = Report();
    const Json& level = doc["builds"][0]["levels"][0];
    const int v = version[2] - '0';
    EXPECT_EQ(level["gl_version"], v);
    EXPECT_EQ(level["raised_to_v5"], false);
    EXPECT_EQ(level["normal_nodes"], "built");
    EXPECT_EQ(level["format"], "doom");

    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex("Loaded (\\d+) vertices, (\\d+) sectors, (\\d+) sides, "
                   "(\\d+) lines, (\\d+) things")));
    const Json& in = level["input"];
    EXPECT_EQ(in["vertices"], std::stoi(m[1]));
    EXPECT_EQ(in["sectors"], std::stoi(m[2]));
    EXPECT_EQ(in["sidedefs"], std::stoi(m[3]));
    EXPECT_EQ(in["linedefs"], std::stoi(m[4]));
    EXPECT_EQ(in["things"], std::stoi(m[5]));

    const Json& out = level["output"];
    ASSERT_TRUE(
        std::regex_search(r.out, m,
                          std::regex("Built (\\d+) NODES, (\\d+) SSECTORS, "
                                     "(\\d+) SEGS, (\\d+) VERTEXES")));
    EXPECT_EQ(out["nodes"], std::stoi(m[1]));
    EXPECT_EQ(out["subsectors"], std::stoi(m[2]));
    EXPECT_EQ(out["normal_vertices"].get<int>() + out["gl_vertices"].get<int>(),
              std::stoi(m[4]));
    ASSERT_TRUE(std::regex_search(
        r.out, m, std::regex("subtrees = \\((\\d+),(\\d+)\\)")));
    EXPECT_EQ(level["tree_heights"]["left"], std::stoi(m[1]));
    EXPECT_EQ(level["tree_heights"]["right"], std::stoi(m[2]));
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex("compression: (\\d+)%")));
    EXPECT_EQ(level["blockmap"]["compression"], std::stoi(m[1]));

    vt::ParsedWad wad_out = vt::ParseWad(Output());
    const vt::ParsedLump* gl_segs = wad_out.LevelLump("GL_MAP01", "GL_SEGS");
    ASSERT_TRUE(gl_segs);
    const size_t size = v >= 3 ? 16 : 10, at = v >= 3 ? 8 : 4;
    const size_t skip = v == 3 ? 4 : 0;
    const size_t count = (gl_segs->data.size() - skip) / size;
    int minisegs = 0;
    for (size_t i = 0; i < count; i++) {
      if (vt::GetU16(gl_segs->data, skip + i * size + at) == 0xFFFF) minisegs++;
    }
    EXPECT_EQ(out["gl_segs"], count);
    EXPECT_EQ(out["minisegs"], minisegs);
    EXPECT_GT(minisegs, 0);
    const vt::ParsedLump* segs = wad_out.LevelLump("MAP01", "SEGS");
    ASSERT_TRUE(segs);
    if (v != 5) {
      EXPECT_EQ(out["segs"], segs->data.size() / 12);
    }
    EXPECT_EQ(level["blockmap"]["bytes"],
              wad_out.LevelLump("MAP01", "BLOCKMAP")->data.size());
    EXPECT_EQ(level["reject"]["written"], true);
    EXPECT_EQ(level["reject"]["bytes"],
              wad_out.LevelLump("MAP01", "REJECT")->data.size());
    EXPECT_EQ(level["limits"], Json::array());
  }
}

// Minor warnings are listed whether or not -warn shows them, each with the
// text -warn prints.
TEST_F(BuildReportTest, MinorWarningsListedEvenWhenNotShown) {
  vt::MapBuilder m = PillarRoom();
  m.Sector();
  m.sides[1].sector = 1;  // a wall of the room faces another sector
  vt::WadBuilder wad;
  m.AddTo(wad, "MAP01");
  Write("in.wad", wad);

  vt::RunResult shown = Run({"-noprog", "-warn", "in.wad", "-o", "out.wad"});
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  std::vector<std::string> printed;
  std::regex line("Warning: ([^\n]*)\n");
  for (std::sregex_iterator i(shown.out.begin(), shown.out.end(), line), e;
       i != e; ++i) {
    printed.push_back((*i)[1]);
  }
  ASSERT_FALSE(printed.empty()) << shown.out;

  vt::RunResult quiet =
      Run({"-noprog", "-report", "r.json", "in.wad", "-o", "out.wad"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("Warning:"), std::string::npos) << quiet.out;
  Json doc = Report();
  std::vector<std::string> listed;
  int minor = 0;
  for (const Json& w : doc["builds"][0]["levels"][0]["warnings"]) {
    listed.push_back(w["text"]);
    if (w["class"] == "minor") minor++;
  }
  EXPECT_EQ(listed, printed);
  EXPECT_GT(minor, 0);
  EXPECT_EQ(doc["builds"][0]["totals"]["minor_warnings"], minor);
}

// A report file changes nothing the program says or writes; "-" puts the
// report on standard output and the messages on standard error.
TEST_F(BuildReportTest, ConsoleOutputUnchangedAndDashMovesMessages) {
  vt::WadBuilder wad;
  PillarRoom().AddTo(wad, "MAP01");
  PillarRoom().AddTo(wad, "MAP02");
  Write("in.wad", wad);

  vt::RunResult plain = Run({"in.wad", "-o", "out.wad"});
  ASSERT_EQ(plain.status, 0);
  const vt::Bytes plain_wad = Output();
  vt::RunResult to_file = Run({"-report", "r.json", "in.wad", "-o", "out.wad"});
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.out, plain.out);
  EXPECT_EQ(to_file.err, plain.err);
  EXPECT_EQ(Output(), plain_wad);
  EXPECT_EQ(Report()["builds"][0]["levels"].size(), 2u);

  vt::RunResult quiet_plain = Run({"-noprog", "in.wad", "-o", "out.wad"});
  vt::RunResult dash =
      Run({"-noprog", "-report", "-", "in.wad", "-o", "out.wad"});
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.err, quiet_plain.out);
  EXPECT_EQ(Output(), plain_wad);
  vt::WriteFile(dir_ + "/dash.json",
                vt::Bytes(dash.out.begin(), dash.out.end()));
  Json doc = Report("dash.json");
  EXPECT_EQ(doc["arguments"],
            Json({"-noprog", "-report", "-", "in.wad", "-o", "out.wad"}));
  EXPECT_EQ(doc["builds"][0]["options"]["report"], "-");
}

// A fatal error inside a level: the report is still written, with the
// levels before it complete and the failing one named; on one thread and
// with the levels built side by side.
TEST_F(BuildReportTest, FatalErrorInALevel) {
  vt::MapBuilder broken;
  int sector = broken.Sector();
  broken.Room({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, sector);
  for (vt::LineDef& l : broken.lines) l.right = 0xFFFF;
  vt::WadBuilder wad;
  PillarRoom().AddTo(wad, "MAP01");
  broken.AddTo(wad, "MAP02");
  PillarRoom().AddTo(wad, "MAP03");
  Write("in.wad", wad);

  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    vt::RunResult r = Run({"-noprog", "-threads", threads, "-report", "r.json",
                           "in.wad", "-o", "out.wad"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "\nError: *** Couldn't find any Sidedefs ***\n\n");
    Json doc = Report();
    EXPECT_EQ(doc["exit_status"], 5);
    // The message does not name the level; the report does.
    EXPECT_EQ(doc["error"], "Error: *** Couldn't find any Sidedefs ***");
    const Json& build = doc["builds"][0];
    EXPECT_EQ(build["result"], "fatal");
    EXPECT_EQ(build["error"]["level"], "MAP02");
    ASSERT_EQ(build["levels"].size(), 2u);
    EXPECT_EQ(build["levels"][0]["completed"], true);
    const Json& failed = build["levels"][1];
    EXPECT_EQ(failed["name"], "MAP02");
    EXPECT_EQ(failed["completed"], false);
    EXPECT_EQ(failed["warnings"],
              Json::array({{{"class", "serious"},
                            {"text", "Couldn't find any Things"}}}));
    EXPECT_EQ(build["totals"]["levels_built"], 1);
  }
}

// Errors that come back as result codes: a lump past the end of the input
// (before any level), an output that cannot be written.
TEST_F(BuildReportTest, ReadAndWriteErrors) {
  vt::WadBuilder wad;
  PillarRoom().AddTo(wad, "MAP01");
  vt::Bytes bytes = wad.Bytes();
  // The directory's last entry (SECTORS) gets an offset past the end.
  const size_t entries = vt::GetU32(bytes, 4);
  const size_t last = vt::GetU32(bytes, 8) + 16 * (entries - 1);
  const uint32_t beyond = static_cast<uint32_t>(bytes.size() + 100);
  for (int i = 0; i < 4; i++) bytes[last + i] = (beyond >> (8 * i)) & 0xFF;
  vt::WriteFile(dir_ + "/in.wad", bytes);

  vt::RunResult r =
      Run({"-noprog", "-report", "r.json", "in.wad", "-o", "out.wad"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  Json doc = Report();
  const Json& build = doc["builds"][0];
  EXPECT_EQ(build["result"], "read_error");
  EXPECT_EQ(build["error"]["message"],
            "Lump `SECTORS' (#5) runs past the end of in.wad");
  EXPECT_EQ(build["error"]["level"], nullptr);
  EXPECT_EQ(build["levels"], Json::array());
  EXPECT_EQ(doc["error"],
            "Error: " + build["error"]["message"].get<std::string>());

  PillarRoom().AddTo(wad, "MAP02");
  Write("in.wad", wad);
  r = Run({"-noprog", "-report", "r.json", "in.wad", "-o", "no/such/out.wad"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  doc = Report();
  EXPECT_EQ(doc["builds"][0]["result"], "write_error");
  EXPECT_EQ(doc["builds"][0]["error"]["level"], nullptr);
}

// Several inputs: one document, one build each in order; -strict looks at
// all of them.
TEST_F(BuildReportTest, SeveralInputsOneDocument) {
  vt::WadBuilder a, b;
  PillarRoom().AddTo(a, "MAP01");
  BadSidedefRoom().AddTo(b, "E1M1");
  Write("a.wad", a);
  Write("b.wad", b);
  vt::RunResult r = Run(
      {"-noprog", "-report", "r.json", "-strict", "soft", "a.wad", "b.wad"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  Json doc = Report();
  ASSERT_EQ(doc["builds"].size(), 2u);
  EXPECT_EQ(doc["builds"][0]["input"], "a.wad");
  EXPECT_EQ(doc["builds"][0]["output"]["file"], "a.gwa");
  EXPECT_EQ(doc["builds"][0]["output"]["form"], "gwa");
  EXPECT_EQ(doc["builds"][0]["totals"]["limit_failures"]["soft"], false);
  EXPECT_EQ(doc["builds"][1]["input"], "b.wad");
  EXPECT_EQ(doc["builds"][1]["levels"][0]["name"], "E1M1");
  EXPECT_EQ(doc["builds"][1]["levels"][0]["normal_nodes"], "none");
  EXPECT_EQ(doc["builds"][1]["totals"]["limit_failures"]["soft"], true);
  EXPECT_EQ(doc["limit_failures"]["soft"], true);

  // A missing second input stops the run before anything is built; the
  // report says why.
  r = Run({"-noprog", "-report", "r.json", "a.wad", "missing.wad"});
  EXPECT_EQ(r.status, 5);
  doc = Report();
  EXPECT_EQ(doc["builds"], Json::array());
  EXPECT_NE(doc["error"].get<std::string>().find("missing.wad"),
            std::string::npos);
}

TEST_F(BuildReportTest, UnwritableReportFailsTheRun) {
  vt::WadBuilder wad;
  PillarRoom().AddTo(wad, "MAP01");
  Write("in.wad", wad);
  vt::RunResult r = Run(
      {"-noprog", "-report", "no/such/dir/r.json", "in.wad", "-o", "out.wad"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "Error: Cannot write report file no/such/dir/r.json\n");
}

}  // namespace
