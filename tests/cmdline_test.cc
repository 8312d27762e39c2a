// The vorna program as a user runs it: texts, exit statuses and the error
// lines of every step that can fail before or during a build.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wad_builder.h"

namespace {

const std::string kBanner = "\n**** Vorna Node Builder 2.15-TEST ****\n\n";

const std::string kUsage =
    "Usage: vorna [options] input.wad ... [ -o output.wad ]\n"
    "\n"
    "General Options:\n"
    "  -q               Quieter output, no level statistics\n"
    "  -fast            Reuse original nodes to build faster\n"
    "  -factor  <nnn>   Changes the cost assigned to SEG splits\n"
    "  -noreject        Don't clobber the reject map\n"
    "  -noprog          Don't show progress indicator\n"
    "  -warn            Show extra warning messages\n"
    "  -packsides       Pack sidedefs (remove duplicates)\n"
    "  -normal          Forces the normal nodes to be recomputed\n"
    "\n"
    "Rarely Useful:\n"
    "  -v1 .. -v5       Version of GL-Nodes to use (1,2,3 or 5)\n"
    "  -loadall         Loads all data from source wad (don't copy)\n"
    "  -nonormal        Don't add (if missing) the normal nodes\n"
    "  -forcegwa        Forces the output file to be GWA style\n"
    "  -keepsect        Don't remove unused sectors\n"
    "  -noprune         Don't remove anything which is unused\n"
    "  -maxblock <nnn>  Sets the BLOCKMAP truncation limit\n"
    // The options beyond the original list come after it, under a heading of
    // their own, so the lines above stay as they were.
    "\n"
    "Vorna Extensions:\n"
    "  -threads <n>     Threads to use (default: one per core)\n"
    "  -optimise <what> Better trees, slower: segs or depth\n"
    "  -fullreject      Line-of-sight REJECT (marks far more pairs)\n"
    "  -report <file>   Write a JSON build report (- for stdout)\n"
    "  -strict <class>  Exit 2 (soft) or 3 (hard) on limit failures\n"
    "  -version         Print the version and exit\n";

const std::string kAboutEnd =
    "\nUsage: vorna [options] input.wad ... [ -o output.wad ]\n"
    "\n"
    "For a list of the available options, type: vorna -help\n";

std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// A directory with a few files that exist (their contents do not matter to
// the checks made before a build).
class CmdlineTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"in.wad", "a.wad", "b.wad"}) {
      vt::WriteFile(dir_ + "/" + name, vt::Bytes{'P', 'W', 'A', 'D'});
      files_.push_back(dir_ + "/" + name);
    }
  }
  void AddFile(const std::string& name, const vt::Bytes& data) {
    vt::WriteFile(dir_ + "/" + name, data);
    files_.push_back(dir_ + "/" + name);
  }
  vt::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  std::vector<std::string> files_;
};

TEST_F(CmdlineTest, NoArgumentsPrintsAbout) {
  vt::RunResult r = vt::RunVorna({}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  ASSERT_GT(r.out.size(), kBanner.size() + kAboutEnd.size());
  EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(r.out.substr(r.out.size() - kAboutEnd.size()), kAboutEnd);
  EXPECT_NE(r.out.find("\nCredits should go to :-\n"), std::string::npos);
}

TEST_F(CmdlineTest, HelpWords) {
  for (const char* word : {"-h", "/?", "-help", "--help", "-HELP", "--HELP"}) {
    // Only the first argument is looked at; what follows does not matter.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{word},
          std::vector<std::string>{word, "in.wad", "-bogus"}}) {
      vt::RunResult r = vt::RunVorna(args, dir_);
      EXPECT_EQ(r.status, 1) << Join(args);
      EXPECT_EQ(r.out, kBanner + kUsage) << Join(args);
      EXPECT_EQ(r.err, "") << Join(args);
    }
  }
}

// Every failure before a build: the banner on standard output, one error
// line on standard error, status 5.
TEST_F(CmdlineTest, ErrorsBeforeBuilding) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{"-Help"}, "Error: Unknown option: -Help\n"},
      {{"in.wad", "-h"}, "Error: Unknown option: -h\n"},
      {{"in.wad", "--HELP"}, "Error: Unknown option: --HELP\n"},
      {{"in.wad", "-o"}, "Error: Missing filename for the -o option\n"},
      {{"a.wad", "b.wad", "-o", "c.wad"},
       "Error: Cannot use -o with multiple input files.\n"},
      {{"in.gwa"},
       "Error: Input file cannot be GWA (contains nothing to build)\n"},
      {{"in.wad", "out.wad"},
       "Error: Cannot find WAD file out.wad (Maybe you forgot -o)\n"},
      {{"missing.wad", "a.wad"}, "Error: Cannot find WAD file missing.wad\n"},
      {{"missing.wad", "none.wad"},
       "Error: Cannot find WAD file missing.wad\n"},
      {{"a.wad", "b.wad", "gone.wad"},
       "Error: Cannot find WAD file gone.wad\n"},
      {{"a.wad", "gone1.wad", "gone2.wad"},
       "Error: Cannot find WAD file gone1.wad\n"},
      {{"in.wad", "-v4"}, "Error: V4 GL-Nodes is not supported\n"},
      {{"in.wad", "-factor", "0"}, "Error: Bad factor value !\n"},
      {{"in.wad", "-maxblock", "64001"}, "Error: Bad blocklimit value !\n"},
      {{"in.wad", "-noprune", "-packsides"},
       "Error: -noprune and -packsides cannot be used together\n"},
      {{"in.wad", "-normal"},
       "Error: -forcenormal used, but GWA files don't have normal nodes\n"},
      {{"-q"}, "Error: Missing input filename !\n"},
  };
  for (const auto& c : kCases) {
    vt::RunResult r = vt::RunVorna(c.args, dir_);
    EXPECT_EQ(r.status, 5) << Join(c.args);
    EXPECT_EQ(r.err, c.err) << Join(c.args);
    EXPECT_EQ(r.out, kBanner) << Join(c.args);
  }
}

TEST_F(CmdlineTest, VeryLongUnknownOption) {
  std::string arg = "-" + std::string(3000, 'z');
  vt::RunResult r = vt::RunVorna({arg}, dir_);
  EXPECT_EQ(r.status, 5);
  std::string full = "Unknown option: " + arg;
  EXPECT_EQ(r.err, "Error: " + full.substr(0, 1023) + "\n");
}

// Failures that the build reports: the input cannot be opened, is no WAD,
// or holds no level.
TEST_F(CmdlineTest, BuildFailures) {
  AddFile("notwad.wad", vt::Bytes{'J', 'U', 'N', 'K', 0, 0, 0, 0, 12, 0, 0, 0});
  AddFile("nolevels.wad", vt::WadBuilder("PWAD")
                              .Lump("PLAYPAL", vt::Bytes(16, 0))
                              .Lump("DEMO1", vt::Bytes{1, 2, 3})
                              .Bytes());
  struct Case {
    std::vector<std::string> args;
    std::string err_start;  // the system's error text may follow
  };
  const Case kCases[] = {
      {{"missing.wad"},
       "Error: Cannot open WAD file missing.wad : No such file or directory\n"},
      {{"notwad.wad", "-noprog"},
       "Error: notwad.wad does not appear to be a wad file"},
      {{"nolevels.wad", "-noprog"}, "Error: No levels found in wad !\n"},
  };
  for (const auto& c : kCases) {
    vt::RunResult r = vt::RunVorna(c.args, dir_);
    EXPECT_EQ(r.status, 5) << Join(c.args);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start)
        << Join(c.args) << " gave " << r.err;
    EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner) << Join(c.args);
  }
  // The derived output name is announced before the input is read.
  vt::RunResult r = vt::RunVorna({"missing.wad"}, dir_);
  EXPECT_NE(r.out.find("* No output file specified. Using: missing.gwa\n\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
