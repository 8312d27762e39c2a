// The build driver as a host sees it: the order of its display calls and
// messages, the outcomes of a build, cancelling, and building in place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "system.h"
#include "vorna.h"
#include "wad_builder.h"

namespace {

// ---- A host that records every callback ----

struct Event {
  std::string kind;  // "open", "title", "text", "limit", "bar", "close"
  // Zero for events that belong to no bar, such as "open" or "close".
  int bar = 0;
  // The display kind for "open", the new limit for "limit", the position for "bar"; unused by the
  // rest.
  int value = 0;
  std::string text;
};

// The callbacks are plain functions with no context argument, so what they record has to live in
// globals. SetUp empties both lists, and a test that builds twice clears whatever it wants to look
// at afresh.
std::vector<Event> events;
std::vector<std::string> messages;
// When set, the host cancels the build as bar 2 reaches this position.
int cancel_at_file_pos = -1;
// Gives RecBar a way to the counters and flags of the running build. It points into the fixture,
// so it is set in SetUp and reset in TearDown.
BuildComms* host_comms = nullptr;

// Text beyond 4095 characters is cut, still terminated; every message compared here is far
// shorter.
std::string Format(const char* fmt, va_list ap) {
  char buf[4096];
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  return buf;
}

// Throws instead of returning, so a fatal error unwinds out of the build rather than ending the
// test program. The text is formatted and the argument list ended before the throw.
void RecFatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = Format(fmt, ap);
  va_end(ap);
  throw vt::FatalCaught(text);
}
void RecPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  messages.push_back(Format(fmt, ap));
  va_end(ap);
}
void RecTicker() {}
bool RecOpen(int kind) {
  events.push_back({"open", 0, kind, ""});
  // Refuses any other kind, and the attempt is recorded either way.
  return kind == DISPLAY_BUILD || kind == DISPLAY_FILE;
}
void RecTitle(const char* t) { events.push_back({"title", 0, 0, t}); }
void RecBar(int bar, int pos) {
  events.push_back({"bar", bar, pos, ""});
  // The match is exact, so the position must be one that bar 2 really reports. Setting the flag
  // only asks for the cancel; the build notices it after this callback returns.
  if (bar == 2 && pos == cancel_at_file_pos && host_comms) {
    host_comms->cancelled = 1;
  }
}
void RecLimit(int bar, int limit) {
  events.push_back({"limit", bar, limit, ""});
}
void RecText(int bar, const char* t) { events.push_back({"text", bar, 0, t}); }
void RecClose() { events.push_back({"close", 0, 0, ""}); }

const BuildFuncs kRecordingFuncs = {RecFatal, RecPrint, RecTicker,
                                    RecOpen,  RecTitle, RecBar,
                                    RecLimit, RecText,  RecClose};

// Joined without separators, so that a search can match text that was printed in several calls.
std::string AllMessages() {
  std::string all;
  for (const auto& m : messages) all += m;
  return all;
}

bool Said(const std::string& text) {
  return AllMessages().find(text) != std::string::npos;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A square room: one convex subsector, no node.
void AddBox(vt::WadBuilder& wad, const std::string& level) {
  vt::MapBuilder map;
  int s = map.Sector();
  // Four walls on four corners, which is where the 4 SEGS and 4 VERTEXES expected in
  // MessagesOfABuild come from.
  map.Room({{0, 0}, {256, 0}, {256, 256}, {0, 256}}, s);
  map.Thing(64, 64);
  map.AddTo(wad, level);
}

// A room with a pillar: needs partitions.
void AddPillarRoom(vt::WadBuilder& wad, const std::string& level) {
  vt::MapBuilder map;
  int s = map.Sector();
  map.Room({{0, 0}, {512, 0}, {512, 512}, {0, 512}}, s);
  // The hole in the middle makes the open area non-convex, so it cannot be a single subsector.
  map.Pillar({{192, 192}, {320, 192}, {320, 320}, {192, 320}}, s);
  map.Thing(64, 64);
  map.AddTo(wad, level);
}

class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    messages.clear();
    cancel_at_file_pos = -1;
    info_ = default_buildinfo;
    comms_ = default_buildcomms;
    host_comms = &comms_;
  }
  // The fixture owns the two names and the message, including an output name filled in during the
  // build.
  void TearDown() override {
    VornaFree(info_.input_file);
    VornaFree(info_.output_file);
    VornaFree(comms_.message);
    host_comms = nullptr;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // MAP01 needs nodes and MAP02 needs none, so one input covers both cases. With two levels, bar 2
  // runs from 0 to 20.
  std::string WriteTwoLevels(const std::string& name) {
    vt::WadBuilder wad("PWAD");
    AddPillarRoom(wad, "MAP01");
    AddBox(wad, "MAP02");
    vt::WriteFile(Path(name), wad.Bytes());
    return Path(name);
  }
  // Names the files, checks the record, runs the build with the recorder.
  int Build(const std::string& in, const std::string& out) {
    // A test may build several times, so the names left by the previous call are released before
    // they are replaced.
    VornaFree(info_.input_file);
    VornaFree(info_.output_file);
    info_.input_file = VornaStrDup(in.c_str());
    // An empty `out` becomes a null name, which asks for the output name to be derived from the
    // input.
    info_.output_file = out.empty() ? nullptr : VornaStrDup(out.c_str());
    int check = VornaCheckInfo(&info_, &comms_);
    // An ASSERT cannot be used in a function that returns a value, so a failed check is reported
    // and the build is still tried.
    EXPECT_EQ(check, RESULT_OK) << (comms_.message ? comms_.message : "");
    return VornaBuildNodes(&info_, &kRecordingFuncs, &comms_);
  }
  std::string Message() const { return comms_.message ? comms_.message : ""; }

  vt::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  const std::string dir_ = tmp_.path();
  BuildInfo info_;
  BuildComms comms_;
};

// Calls VornaBuildNodes directly, without VornaCheckInfo, so the driver itself has to refuse null
// and empty names.
TEST_F(DriverTest, MissingNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {nullptr, "out.wad"}, {"in.wad", nullptr}, {"", "out.wad"},
      {"in.wad", ""},       {nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    BuildInfo info = default_buildinfo;
    info.input_file = c.in;
    info.output_file = c.out;
    BuildComms comms = default_buildcomms;
    // Leftovers as from an earlier build; the checks below show that they are reset even when the
    // build is refused at once.
    comms.cancelled = 1;
    comms.serious_warnings = 3;
    messages.clear();
    events.clear();
    EXPECT_EQ(VornaBuildNodes(&info, &kRecordingFuncs, &comms),
              RESULT_BAD_ARGS);
    ASSERT_NE(comms.message, nullptr);
    EXPECT_STREQ(comms.message, "INTERNAL ERROR: Missing in/out filename !");
    EXPECT_EQ(comms.cancelled, 0);
    EXPECT_EQ(comms.serious_warnings, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(events.empty());
    // This record is local, so TearDown does not free its message.
    VornaFree(comms.message);
  }
}

TEST_F(DriverTest, ProgressProtocol) {
  std::string in = WriteTwoLevels("two.wad");
  ASSERT_EQ(Build(in, Path("out.wad")), RESULT_OK) << Message();

  // Three phases, each opened with its title and closed.
  std::vector<std::string> phases;
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind == "open") {
      // Guards the look at the next event, which must be the title.
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1].kind, "title");
      // Kind and title in one string, for example "1 Vorna Build Progress", so that one comparison
      // checks both along with the order of the phases.
      phases.push_back(std::to_string(events[i].value) + " " +
                       events[i + 1].text);
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"2 Vorna Reading Wad",
                                              "1 Vorna Build Progress",
                                              "2 Vorna Writing Wad"}));
  int closes = 0;
  for (const auto& e : events) closes += e.kind == "close";
  EXPECT_EQ(closes, 3);

  // The build phase alone: from its open to the next close.
  size_t start = 0;
  while (!(events[start].kind == "open" && events[start].value == 1)) start++;
  size_t end = start;
  while (events[end].kind != "close") end++;
  // The fixed opening is open, title, text, limit and bar, at start to start + 4; at least one
  // more event must follow before the close.
  ASSERT_GE(end - start, 6u);
  EXPECT_EQ(events[start + 2].kind, "text");
  EXPECT_EQ(events[start + 2].bar, 2);
  EXPECT_EQ(events[start + 2].text, "File: " + in);
  EXPECT_EQ(events[start + 3].kind, "limit");
  EXPECT_EQ(events[start + 3].bar, 2);
  // Ten steps for each of the two levels.
  EXPECT_EQ(events[start + 3].value, 20);
  EXPECT_EQ(events[start + 4].kind, "bar");
  EXPECT_EQ(events[start + 4].bar, 2);
  EXPECT_EQ(events[start + 4].value, 0);

  int bar1_limits = 0;
  int last_bar2 = 0;
  std::vector<int> level_ends;  // bar 2 positions that follow a bar 1 reset
  // Indexed by bar number, 1 or 2; element 0 is not used. Starting at zero means that a bar moved
  // above 0 before its limit is set fails the check below.
  int limit[3] = {0, 0, 0};
  for (size_t i = start; i < end; i++) {
    const Event& e = events[i];
    if (e.kind == "limit") {
      limit[e.bar] = e.value;
      if (e.bar == 1) {
        EXPECT_EQ(e.value, 1000);
        bar1_limits++;
        // Each level starts from bar 1 at zero.
        ASSERT_LT(i + 1, end);
        EXPECT_EQ(events[i + 1].kind, "bar");
        EXPECT_EQ(events[i + 1].bar, 1);
        EXPECT_EQ(events[i + 1].value, 0);
      }
    }
    if (e.kind == "bar") {
      EXPECT_LE(e.value, limit[e.bar]) << "bar " << e.bar << " past its limit";
      if (e.bar == 2) {
        // Only bar 2 must never go back: it spans the whole file, while bar 1 returns to zero with
        // each level.
        EXPECT_GE(e.value, last_bar2) << "bar 2 went back";
        last_bar2 = e.value;
        // Keeps the multiples of ten: 10 is the end of MAP01 and 20 the end of MAP02, while a
        // position such as 13 is skipped.
        if (e.value % 10 == 0 && e.value > 0) level_ends.push_back(e.value);
      }
    }
  }
  EXPECT_EQ(bar1_limits, 2);
  EXPECT_EQ(last_bar2, 20);
  // Fatal if it fails, since back() must not be called on an empty vector.
  ASSERT_FALSE(level_ends.empty());
  EXPECT_EQ(level_ends.back(), 20);
  // Searches for 10 instead of comparing the whole list, so a position reported more than once
  // does no harm.
  EXPECT_NE(std::find(level_ends.begin(), level_ends.end(), 10),
            level_ends.end());
}

TEST_F(DriverTest, MessagesOfABuild) {
  std::string in = WriteTwoLevels("two.wad");
  // Set before the build so that the message below has a known number to show.
  info_.factor = 7;
  ASSERT_EQ(Build(in, Path("out.wad")), RESULT_OK) << Message();
  std::string all = AllMessages();
  EXPECT_NE(all.find("\nCreating nodes using tunable factor of 7\n"),
            std::string::npos);
  EXPECT_FALSE(Said("* No output file specified"));
  EXPECT_FALSE(Said("* Output file is same as input file"));
  // MAP01 needs nodes, MAP02 is one subsector: one heights line only.
  size_t first = all.find("Heights of left and right subtrees = (");
  EXPECT_NE(first, std::string::npos);
  // Searching from one past the first match finds a second line if there is one.
  EXPECT_EQ(all.find("Heights of left and right subtrees", first + 1),
            std::string::npos);
  EXPECT_TRUE(Said("Built 0 NODES, 1 SSECTORS, 4 SEGS, 4 VERTEXES\n")) << all;
  // The totals close the build, before the problem report.
  size_t totals =
      all.find("\nTotal serious warnings: 0\nTotal minor warnings: 0\n");
  EXPECT_NE(totals, std::string::npos) << all;
  EXPECT_GT(all.find("All levels were built successfully."), totals);

  // The output holds both levels, MAP02 included although it has no node.
  vt::ParsedWad out = vt::ParseWad(vt::ReadFile(Path("out.wad")));
  for (const char* level : {"MAP01", "MAP02"}) {
    EXPECT_NE(out.LevelLump(level, "SSECTORS"), nullptr) << level;
    EXPECT_NE(out.LevelLump(level, "BLOCKMAP"), nullptr) << level;
  }
}

TEST_F(DriverTest, QuietKeepsTotalsOnly) {
  std::string in = WriteTwoLevels("two.wad");
  info_.quiet = 1;
  ASSERT_EQ(Build(in, Path("out.wad")), RESULT_OK) << Message();
  EXPECT_FALSE(Said("Creating nodes using tunable factor"));
  // Matches the "Built ... NODES, ... SSECTORS" statistics line whatever its numbers are.
  EXPECT_FALSE(Said("NODES,"));
  EXPECT_FALSE(Said("Heights of left and right subtrees"));
  EXPECT_TRUE(Said("Total serious warnings: 0\n"));
  EXPECT_TRUE(Said("Total minor warnings: 0\n"));
  EXPECT_TRUE(Said("All levels were built successfully."));
}

TEST_F(DriverTest, NoOutputNameGivesGwa) {
  std::string in = WriteTwoLevels("two.wad");
  ASSERT_EQ(Build(in, ""), RESULT_OK) << Message();
  EXPECT_TRUE(
      Said("* No output file specified. Using: " + Path("two.gwa") + "\n\n"));
  EXPECT_FALSE(Said("* Output file is same as input file"));
  vt::ParsedWad gwa = vt::ParseWad(vt::ReadFile(Path("two.gwa")));
  // The derived file holds the GL markers, and the search for LINEDEFS over the whole file shows
  // that no map data was copied into it.
  EXPECT_NE(gwa.Find("GL_MAP01"), nullptr);
  EXPECT_NE(gwa.Find("GL_MAP02"), nullptr);
  EXPECT_EQ(gwa.Find("LINEDEFS"), nullptr);
}

TEST_F(DriverTest, NoLevels) {
  vt::WriteFile(
      Path("empty.wad"),
      vt::WadBuilder("PWAD").Lump("PLAYPAL", vt::Bytes(8, 0)).Bytes());
  // The input is a well-formed WAD whose one lump belongs to no level, so the build stops before
  // anything is written or totalled.
  EXPECT_EQ(Build(Path("empty.wad"), Path("out.wad")), RESULT_UNKNOWN);
  EXPECT_EQ(Message(), "No levels found in wad !");
  EXPECT_FALSE(Exists(Path("out.wad")));
  EXPECT_FALSE(Said("Total serious warnings"));
}

TEST_F(DriverTest, UnreadableInput) {
  EXPECT_EQ(Build(Path("none.wad"), Path("out.wad")), RESULT_READ_ERROR);
  // rfind with position 0 tests for a prefix; the system's own error text follows the colon and is
  // left unchecked.
  EXPECT_EQ(
      Message().rfind("Cannot open WAD file " + Path("none.wad") + " : ", 0),
      0u)
      << Message();
  EXPECT_FALSE(Said("Total serious warnings"));
}

// The output cannot be created: the build fails, but the totals and the
// problem report are still printed.
TEST_F(DriverTest, WriteFailureStillReports) {
  std::string in = WriteTwoLevels("two.wad");
  // The missing directory only matters when the output is opened, after the levels have been
  // built, so there are totals to print.
  EXPECT_EQ(Build(in, Path("no/such/dir/out.wad")), RESULT_WRITE_ERROR);
  EXPECT_FALSE(Message().empty());
  EXPECT_TRUE(Said("Total serious warnings: 0\n"));
  EXPECT_TRUE(Said("Total minor warnings: 0\n"));
}

// Cancelled once the first level is done: nothing is written and no totals
// are printed; the flag is cleared by the next build.
TEST_F(DriverTest, CancelBeforeSecondLevel) {
  std::string in = WriteTwoLevels("two.wad");
  // Position 10 of 20 is the end of MAP01, so RecBar raises the flag between the two levels.
  cancel_at_file_pos = 10;
  EXPECT_EQ(Build(in, Path("out.wad")), RESULT_CANCELLED);
  // Cancelling is the host's own wish, not an error, so it leaves no message.
  EXPECT_EQ(comms_.message, nullptr);
  EXPECT_FALSE(Exists(Path("out.wad")));
  EXPECT_FALSE(Said("Total serious warnings"));
  int bar1_limits = 0;
  for (const auto& e : events)
    bar1_limits += e.kind == "limit" && e.bar == 1 && e.value == 1000;
  // The limit of 1000 on bar 1 is set once as each level starts, so counting those events counts
  // the levels begun.
  EXPECT_EQ(bar1_limits, 1) << "the second level was not loaded";
  // Even a cancelled build closes the display it opened.
  EXPECT_EQ(events.back().kind, "close");

  // comms_ is passed on as the cancelled build left it; only the trigger is switched off, or the
  // second build would be cancelled at the same place.
  cancel_at_file_pos = -1;
  messages.clear();
  EXPECT_EQ(Build(in, Path("out.wad")), RESULT_OK) << Message();
  EXPECT_TRUE(Exists(Path("out.wad")));
}

// Building a WAD in place: the notice, and a stale GWA file of the same base
// name removed, however the output names the input.
TEST_F(DriverTest, BuildInPlace) {
  // Needed for the name "sub/../in.wad", which the system resolves only if "sub" exists.
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  struct Case {
    std::string input, output;
  };
  const Case kCases[] = {
      {Path("in.wad"), Path("in.wad")},
      {Path("in.wad"), Path("sub/../in.wad")},
      {Path("in.wad"), Path("./in.wad")},
  };
  for (const auto& c : kCases) {
    // Each round starts from a fresh input, since the previous build has replaced it with its
    // output.
    WriteTwoLevels("in.wad");
    // Just a 12-byte header with no lumps: the file only has to exist to be seen removed.
    vt::WriteFile(Path("in.gwa"),
                  vt::Bytes{'P', 'W', 'A', 'D', 0, 0, 0, 0, 12, 0, 0, 0});
    messages.clear();
    ASSERT_EQ(Build(c.input, c.output), RESULT_OK)
        << c.output << ": " << Message();
    // The test sets neither this nor load_all. In the last two cases the names differ as strings,
    // so the match must come from the files they lead to.
    EXPECT_EQ(info_.same_filenames, 1) << c.output;
    EXPECT_EQ(info_.load_all, 1) << c.output;
    EXPECT_TRUE(Said("* Output file is same as input file. Using -loadall\n\n"))
        << c.output;
    EXPECT_FALSE(Exists(Path("in.gwa"))) << c.output;
    vt::ParsedWad out = vt::ParseWad(vt::ReadFile(Path("in.wad")));
    EXPECT_NE(out.LevelLump("MAP01", "NODES"), nullptr) << c.output;
    EXPECT_NE(out.LevelLump("MAP02", "SSECTORS"), nullptr) << c.output;
  }
}

// A symbolic link as output: the input is read whole first, so writing
// through the link does not clobber what is still to be read.
TEST_F(DriverTest, BuildThroughSymlink) {
  WriteTwoLevels("in.wad");
  // The link's target is relative to the link's own directory, so it leads to in.wad whatever the
  // working directory is.
  ASSERT_EQ(symlink("in.wad", Path("link.wad").c_str()), 0);
  ASSERT_EQ(Build(Path("in.wad"), Path("link.wad")), RESULT_OK) << Message();
  EXPECT_TRUE(Said("* Output file is same as input file. Using -loadall\n\n"));
  vt::ParsedWad out = vt::ParseWad(vt::ReadFile(Path("in.wad")));
  EXPECT_NE(out.LevelLump("MAP01", "NODES"), nullptr);
  // MAP02 has no nodes, so this asks for the presence of the lump, not for contents.
  EXPECT_NE(out.LevelLump("MAP02", "NODES"), nullptr);
}

// A long input path: the file caption is cut short, the build goes on.
TEST_F(DriverTest, LongNameCaptionIsCut) {
  // File systems commonly limit one name to 255 bytes, so the long path is made of two nested
  // directories, the outer one created first.
  std::string sub = std::string(200, 'd');
  ASSERT_EQ(mkdir(Path(sub).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path(sub + "/" + sub).c_str(), 0755), 0);
  std::string in = WriteTwoLevels(sub + "/" + sub + "/m.wad");
  ASSERT_GT(in.size(), 400u);
  ASSERT_EQ(Build(in, Path("out.wad")), RESULT_OK) << Message();
  std::string caption;
  for (const auto& e : events) {
    if (e.kind == "text" && e.bar == 2) caption = e.text;
  }
  // The cut counts the "File: " prefix: 6 characters of it leave room for the first 249 of the
  // path.
  EXPECT_EQ(caption, ("File: " + in).substr(0, 255));
}

TEST_F(DriverTest, SameInputSameBytes) {
  std::string in = WriteTwoLevels("two.wad");
  ASSERT_EQ(Build(in, Path("a.wad")), RESULT_OK) << Message();
  ASSERT_EQ(Build(in, Path("b.wad")), RESULT_OK) << Message();
  EXPECT_EQ(vt::ReadFile(Path("a.wad")), vt::ReadFile(Path("b.wad")));
}

// ---- The whole program ----

TEST_F(DriverTest, SeveralInputsEachGetAGwa) {
  WriteTwoLevels("a.wad");
  WriteTwoLevels("b.wad");
  // The names are relative to dir_, the directory the program runs in, and the derived names
  // announced below are relative too.
  vt::RunResult r = vt::RunVorna({"a.wad", "b.wad", "-noprog"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string sep =
      "\n------------------------------------------------------------\n\n";
  size_t at = r.out.find(sep);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Two inputs give one separator: it stands between builds and does not follow the last.
  EXPECT_EQ(r.out.find(sep, at + 1), std::string::npos);
  EXPECT_LT(r.out.find("Using: a.gwa"), at);
  EXPECT_GT(r.out.find("Using: b.gwa"), at);
  // A missing text gives npos, which is also greater than `at`, so its presence is checked
  // separately.
  EXPECT_NE(r.out.find("Using: b.gwa"), std::string::npos);
  for (const char* gwa : {"a.gwa", "b.gwa"}) {
    vt::ParsedWad w = vt::ParseWad(vt::ReadFile(Path(gwa)));
    EXPECT_NE(w.Find("GL_MAP01"), nullptr) << gwa;
  }
}

// The console indicator: every phase starts from a cleared indicator and is
// erased at its end, so standard error ends with the erasing sequence.
TEST_F(DriverTest, ConsoleProgressOnStderr) {
  WriteTwoLevels("a.wad");
  vt::RunResult r = vt::RunVorna({"a.wad", "-o", "out.wad"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  // Sixteen blanks overwrite the indicator and sixteen backspaces bring the cursor back to where
  // it began.
  const std::string clear = std::string(16, ' ') + std::string(16, '\b');
  // Makes sure the two substr calls below have enough bytes to compare.
  ASSERT_GE(r.err.size(), clear.size());
  EXPECT_EQ(r.err.substr(0, clear.size()), clear);
  EXPECT_EQ(r.err.substr(r.err.size() - clear.size()), clear);
  // The eight characters of "--100%--" are followed by eight backspaces, so the next drawing lands
  // on top of them.
  EXPECT_NE(r.err.find("--100%--\b\b\b\b\b\b\b\b"), std::string::npos);
  // Standard error carries the progress bytes here, so it cannot be compared with an empty string
  // as in the -noprog run above.
  EXPECT_EQ(r.err.find("Error"), std::string::npos);
}

}  // namespace
