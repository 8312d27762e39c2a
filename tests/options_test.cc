// Option parsing and checking: the option table, the rules of "-o" and of
// input names, and every check and repair of a BuildInfo.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "system.h"
#include "vorna.h"
#include "wad_builder.h"

namespace {

// Owns a BuildInfo filled from the defaults, and its strings.
struct InfoHolder {
  // The record is copied by value, so a test can change it without touching the shared defaults.
  // The string pointers in those defaults are null, so the destructor never frees anything that
  // belongs to them.
  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  InfoHolder() = default;
  // A copy would hold the same raw string pointers, and both destructors would then free them.
  InfoHolder(const InfoHolder&) = delete;
  // Frees whatever strings the record holds at the end of the test. A test that puts a name in by
  // hand must therefore make it with VornaStrDup; a string literal would end up in VornaFree.
  ~InfoHolder() {
    VornaFree(info.input_file);
    VornaFree(info.output_file);
    VornaFree(info.report_file);
    // The list is null when there are no extra names, otherwise an array ended by a null pointer.
    // The strings go first because the loop still reads the array.
    if (info.extra_files) {
      for (const char** p = info.extra_files; *p; p++) VornaFree(*p);
      std::free(info.extra_files);
    }
    VornaFree(comms.message);
  }
  // Runs the parser on a plain list of arguments. There is no program name in front, so element 0
  // is already the first real argument. The pointers in argv refer to the strings in args, which
  // die on return, so the names that tests read from the record afterwards have to be copies.
  int Parse(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return VornaParseArgs(&info, &comms, argv.data(),
                          static_cast<int>(argv.size()));
  }
  // A null message and an empty one look alike here. Tests that must know the message is really
  // gone read comms.message itself.
  std::string Message() const { return comms.message ? comms.message : ""; }
};

// Turns a C string into something gtest compares by content rather than by address. Null gets a
// visible text of its own, so it differs from an empty string and can be compared with an expected
// null.
std::string Str(const char* s) { return s ? s : "(null)"; }

// Every number and flag of two records, by name, so a failure says which.
void ExpectSameSettings(const BuildInfo& got, const BuildInfo& want,
                        const std::string& where) {
  struct Field {
    const char* name;
    int BuildInfo::*member;
  };
  // The pointers to members let one loop read the same field from both records. The table is kept
  // by hand: an int field added to BuildInfo goes unchecked until it is listed here too. File
  // names are not covered, so callers compare those themselves.
  static const Field kFields[] = {
      {"factor", &BuildInfo::factor},
      {"no_reject", &BuildInfo::no_reject},
      {"no_progress", &BuildInfo::no_progress},
      {"quiet", &BuildInfo::quiet},
      {"mini_warnings", &BuildInfo::mini_warnings},
      {"force_hexen", &BuildInfo::force_hexen},
      {"pack_sides", &BuildInfo::pack_sides},
      {"fast", &BuildInfo::fast},
      {"gl_version", &BuildInfo::gl_version},
      {"load_all", &BuildInfo::load_all},
      {"no_normal", &BuildInfo::no_normal},
      {"force_normal", &BuildInfo::force_normal},
      {"gwa_mode", &BuildInfo::gwa_mode},
      {"keep_sect", &BuildInfo::keep_sect},
      {"no_prune", &BuildInfo::no_prune},
      {"block_limit", &BuildInfo::block_limit},
      {"missing_output", &BuildInfo::missing_output},
      {"same_filenames", &BuildInfo::same_filenames},
  };
  for (const auto& f : kFields) {
    // EXPECT rather than ASSERT, so one run reports all the fields that differ.
    EXPECT_EQ(got.*f.member, want.*f.member) << f.name << " after " << where;
  }
}

// Builds the label for failure messages, for example "-factor 5" from two arguments. Nothing is
// quoted, so it is for reading only.
std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(OptionsTest, Defaults) {
  const BuildInfo& d = default_buildinfo;
  EXPECT_EQ(d.input_file, nullptr);
  EXPECT_EQ(d.output_file, nullptr);
  EXPECT_EQ(d.extra_files, nullptr);
  // Value initialisation zeroes the whole record, so only the three settings with a non-zero
  // default need setting. If another listed field gains a non-zero default, the comparison below
  // names it.
  BuildInfo zero{};
  zero.factor = 11;
  zero.gl_version = 2;
  zero.block_limit = 44000;
  ExpectSameSettings(d, zero, "defaults");
  EXPECT_EQ(default_buildcomms.message, nullptr);
  EXPECT_EQ(default_buildcomms.cancelled, 0);
  EXPECT_EQ(default_buildcomms.minor_warnings, 0);
  EXPECT_EQ(default_buildcomms.serious_warnings, 0);
  EXPECT_EQ(default_buildcomms.build_pos, 0);
  EXPECT_EQ(default_buildcomms.file_pos, 0);
}

// Each accepted option changes exactly its own field and nothing else.
TEST(OptionsTest, EveryOptionSetsItsField) {
  // The change is applied to a copy of the defaults, which gives the full record expected after
  // parsing args.
  struct Case {
    std::vector<std::string> args;
    std::function<void(BuildInfo&)> change;
  };
  // Options match in either case and with one or two dashes. After "-v" only the first digit
  // counts, so "-v25" gives 2. Values are not range checked here: "-v0" and a factor of 0 or -3
  // parse well and are left to VornaCheckInfo. The argument after "-factor" is taken as its value
  // even when it starts with a dash. 4294967307 is 2^32 + 11, so wrapping to 32 bits would give
  // 11, the default factor, and a huge value would pass for a good one.
  const Case kCases[] = {
      {{"-q"}, [](BuildInfo& i) { i.quiet = 1; }},
      {{"-quiet"}, [](BuildInfo& i) { i.quiet = 1; }},
      {{"--QUIET"}, [](BuildInfo& i) { i.quiet = 1; }},
      {{"-fast"}, [](BuildInfo& i) { i.fast = 1; }},
      {{"-noreject"}, [](BuildInfo& i) { i.no_reject = 1; }},
      {{"-noprog"}, [](BuildInfo& i) { i.no_progress = 1; }},
      {{"-NoProgress"}, [](BuildInfo& i) { i.no_progress = 1; }},
      {{"-warn"}, [](BuildInfo& i) { i.mini_warnings = 1; }},
      {{"--warn"}, [](BuildInfo& i) { i.mini_warnings = 1; }},
      {{"-packsides"}, [](BuildInfo& i) { i.pack_sides = 1; }},
      {{"-pack"}, [](BuildInfo& i) { i.pack_sides = 1; }},
      {{"-normal"}, [](BuildInfo& i) { i.force_normal = 1; }},
      {{"-forcenormal"}, [](BuildInfo& i) { i.force_normal = 1; }},
      {{"-loadall"}, [](BuildInfo& i) { i.load_all = 1; }},
      {{"-nonormal"}, [](BuildInfo& i) { i.no_normal = 1; }},
      {{"-forcegwa"}, [](BuildInfo& i) { i.gwa_mode = 1; }},
      {{"-keepsect"}, [](BuildInfo& i) { i.keep_sect = 1; }},
      {{"-keepsec"}, [](BuildInfo& i) { i.keep_sect = 1; }},
      {{"-keepsectors"}, [](BuildInfo& i) { i.keep_sect = 1; }},
      {{"-noprune"}, [](BuildInfo& i) { i.no_prune = 1; }},
      {{"-hexen"}, [](BuildInfo& i) { i.force_hexen = 1; }},
      {{"-fresh", "-keepdummy"}, [](BuildInfo&) {}},
      {{"-v1"}, [](BuildInfo& i) { i.gl_version = 1; }},
      {{"-V5"}, [](BuildInfo& i) { i.gl_version = 5; }},
      {{"-v25"}, [](BuildInfo& i) { i.gl_version = 2; }},
      {{"-v0"}, [](BuildInfo& i) { i.gl_version = 0; }},
      {{"--v9"}, [](BuildInfo& i) { i.gl_version = 9; }},
      {{"-factor", "5"}, [](BuildInfo& i) { i.factor = 5; }},
      {{"-FACTOR", "abc"}, [](BuildInfo& i) { i.factor = 0; }},
      {{"-factor", "-3"}, [](BuildInfo& i) { i.factor = -3; }},
      {{"-factor", "12x"}, [](BuildInfo& i) { i.factor = 12; }},
      // Far beyond an int: held at the end of the range, not wrapped.
      {{"-factor", "4294967307"}, [](BuildInfo& i) { i.factor = INT_MAX; }},
      {{"-factor", "-4294967307"}, [](BuildInfo& i) { i.factor = INT_MIN; }},
      {{"-maxblock", "2000"}, [](BuildInfo& i) { i.block_limit = 2000; }},
      {{"-factor", "3", "-factor", "7"}, [](BuildInfo& i) { i.factor = 7; }},
      {{"-q", "-fast", "-v3"},
       [](BuildInfo& i) {
         i.quiet = 1;
         i.fast = 1;
         i.gl_version = 3;
       }},
  };
  for (const auto& c : kCases) {
    // A new holder for each case, so no setting carries over from the case before.
    InfoHolder h;
    ASSERT_EQ(h.Parse(c.args), RESULT_OK)
        << Join(c.args) << ": " << h.Message();
    BuildInfo want = default_buildinfo;
    c.change(want);
    ExpectSameSettings(h.info, want, Join(c.args));
    // The settings table has no file names, so they are checked here. This also shows that a value
    // such as the "5" after "-factor" is not taken for an input name.
    EXPECT_EQ(h.info.input_file, nullptr) << Join(c.args);
    EXPECT_EQ(h.info.output_file, nullptr) << Join(c.args);
  }
}

TEST(OptionsTest, FileNames) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* output;
    std::vector<std::string> extra;
  };
  std::vector<std::string> many = {"f0.wad"};
  std::vector<std::string> many_extra;
  // Makes f1.wad to f24.wad. With f0.wad in front the parser sees 25 names: the first becomes the
  // input and the other 24 must come back as extras in the same order.
  for (int n = 1; n < 25; n++) {
    many.push_back("f" + std::to_string(n) + ".wad");
    many_extra.push_back(many.back());
  }
  // Options may stand before, between and after the names. An empty list, or "-o" without any
  // input, still parses; the missing input is reported later by VornaCheckInfo.
  const Case kCases[] = {
      {{}, nullptr, nullptr, {}},
      {{"in.wad"}, "in.wad", nullptr, {}},
      {{"in.wad", "-o", "out.wad"}, "in.wad", "out.wad", {}},
      {{"-q", "in.wad", "-fast", "-o", "out.wad", "-warn"},
       "in.wad",
       "out.wad",
       {}},
      {{"-o", "out.wad"}, nullptr, "out.wad", {}},
      {{"a.wad", "b.wad"}, "a.wad", nullptr, {"b.wad"}},
      {{"a.wad", "-q", "b.wad", "c.wad"}, "a.wad", nullptr, {"b.wad", "c.wad"}},
      // More names than one growth step of the list holds.
      {many, "f0.wad", nullptr, many_extra},
  };
  for (const auto& c : kCases) {
    InfoHolder h;
    ASSERT_EQ(h.Parse(c.args), RESULT_OK)
        << Join(c.args) << ": " << h.Message();
    EXPECT_EQ(Str(h.info.input_file), Str(c.input)) << Join(c.args);
    EXPECT_EQ(Str(h.info.output_file), Str(c.output)) << Join(c.args);
    std::vector<std::string> extra;
    if (h.info.extra_files) {
      for (const char** p = h.info.extra_files; *p; p++) extra.push_back(*p);
    }
    EXPECT_EQ(extra, c.extra) << Join(c.args);
    // Without extra names the pointer itself must stay null; an allocated list holding only its
    // terminator would fail here.
    EXPECT_EQ(h.info.extra_files == nullptr, c.extra.empty()) << Join(c.args);
  }
}

// A new input or output name replaces an old one that the host put there.
TEST(OptionsTest, ReplacesExistingNames) {
  InfoHolder h;
  // These stand for names a host has set before parsing. They are heap copies because names in the
  // record are released with VornaFree.
  h.info.input_file = VornaStrDup("old_in.wad");
  h.info.output_file = VornaStrDup("old_out.wad");
  ASSERT_EQ(h.Parse({"new.wad", "-o", "new_out.wad"}), RESULT_OK);
  EXPECT_STREQ(h.info.input_file, "new.wad");
  EXPECT_STREQ(h.info.output_file, "new_out.wad");
}

TEST(OptionsTest, ParseFailures) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Several cases fix which complaint wins. With two inputs, a bare "-o" is refused for the inputs
  // before its missing name is noticed, and a second "-o" is refused as a repeat even with no name
  // after it. Parsing stops at the first bad argument, so "-nosuch" hides the "-o" behind it. At
  // most two dashes are stripped, which makes "---q" unknown, and "-ofile" is not read as "-o"
  // with a name attached. The message quotes the argument as typed, capitals and dashes included.
  const Case kCases[] = {
      {{"a.wad", "b.wad", "-o", "c.wad"},
       "Cannot use -o with multiple input files."},
      {{"a.wad", "b.wad", "-o"}, "Cannot use -o with multiple input files."},
      {{"-o", "c.wad", "a.wad"}, "Input filenames must precede the -o option"},
      {{"in.wad", "-o", "out.wad", "more.wad"},
       "Input filenames must precede the -o option"},
      {{"in.wad", "-o", "-q"}, "Missing filename for the -o option"},
      {{"in.wad", "-o"}, "Missing filename for the -o option"},
      {{"in.wad", "-o", "x.wad", "-o", "y.wad"},
       "The -o option cannot be used more than once"},
      {{"in.wad", "-o", "x.wad", "-o"},
       "The -o option cannot be used more than once"},
      {{"in.wad", "-factor"}, "Missing factor value"},
      {{"in.wad", "-maxblock"}, "Missing maxblock value"},
      {{"-"}, "Unknown option: -"},
      {{"--"}, "Unknown option: --"},
      {{"---q"}, "Unknown option: ---q"},
      {{"-vx"}, "Unknown option: -vx"},
      {{"-Help"}, "Unknown option: -Help"},
      {{"in.wad", "-nosuch", "-o"}, "Unknown option: -nosuch"},
      {{"-ofile"}, "Unknown option: -ofile"},
      {{"in.gwa"}, "Input file cannot be GWA (contains nothing to build)"},
      {{"a.wad", "IN.GwA"},
       "Input file cannot be GWA (contains nothing to build)"},
  };
  for (const auto& c : kCases) {
    InfoHolder h;
    EXPECT_EQ(h.Parse(c.args), RESULT_BAD_ARGS) << Join(c.args);
    EXPECT_EQ(h.Message(), c.message) << Join(c.args);
  }
}

// An earlier failure's text is cleared when parsing starts again.
TEST(OptionsTest, ParseClearsOldMessage) {
  InfoHolder h;
  ASSERT_EQ(h.Parse({"-bad"}), RESULT_BAD_ARGS);
  ASSERT_EQ(h.Parse({"in.wad"}), RESULT_OK);
  // Reads the pointer directly, since Message() would also return an empty string for a message
  // that is empty but still allocated.
  EXPECT_EQ(h.comms.message, nullptr);
}

TEST(OptionsTest, UnknownOptionLongerThanMessageBuffer) {
  // The fixed text takes 16 characters and the dashes 2. A length of 1000 gives 1018 characters,
  // which fit whole, while 1010 gives 1028, which must be cut.
  for (size_t len : {1000u, 1010u, 1024u, 5000u, 100000u}) {
    std::string arg = "--" + std::string(len, 'x');
    InfoHolder h;
    ASSERT_EQ(h.Parse({arg}), RESULT_BAD_ARGS) << len;
    std::string full = "Unknown option: " + arg;
    std::string msg = h.Message();
    // A long message is cut to its first 1023 characters, what a buffer of 1024 holds beside the
    // terminator. The beginning is kept, so the text still says what went wrong.
    EXPECT_EQ(msg, full.substr(0, std::min<size_t>(full.size(), 1023))) << len;
  }
}

// Argument vectors through parsing and checking.
TEST(OptionsTest, CheckInfo) {
  // Here result and message belong to VornaCheckInfo; parsing has to succeed in all cases. A null
  // message means the check must leave none.
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* message;
    const char* output;                      // the output name after checking
    std::function<void(BuildInfo&)> change;  // from the parsed record
  };
  // The limits are tested on both sides: a factor of 1 or 32 passes and 0 or 33 does not, and a
  // block limit of 1000 or 64000 passes while 999 and 64001 do not. Bad values return to their
  // defaults, except that version 4 becomes 5. The order of the checks matters too, because only
  // one offence is reported: the clash of "-noprune" and "-packsides" comes before the version and
  // the block limit, and the factor comes before the block limit.
  const Case kCases[] = {
      {{},
       RESULT_BAD_ARGS,
       "Missing input filename !",
       nullptr,
       [](BuildInfo&) {}},
      {{"-o", "out.wad"},
       RESULT_BAD_ARGS,
       "Missing input filename !",
       "out.wad",
       [](BuildInfo&) {}},
      {{"in.wad"},
       RESULT_OK,
       nullptr,
       "in.gwa",
       [](BuildInfo& i) {
         // With no "-o" the output name is the input name with its extension changed to gwa. That
         // name switches GWA mode on, and missing_output records that the user gave no name.
         i.gwa_mode = 1;
         i.missing_output = 1;
       }},
      {{"maps/e1m1.wad"},
       RESULT_OK,
       nullptr,
       "maps/e1m1.gwa",
       [](BuildInfo& i) {
         // Only the extension changes; the directory part of the input name is kept.
         i.gwa_mode = 1;
         i.missing_output = 1;
       }},
      {{"in.wad", "-o", "out.wad"},
       RESULT_OK,
       nullptr,
       "out.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "out.wad", "-forcegwa"},
       RESULT_OK,
       nullptr,
       "out.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "out.GWA"},
       RESULT_OK,
       nullptr,
       "out.GWA",
       [](BuildInfo& i) { i.gwa_mode = 1; }},
      // Names of files that do not exist are compared as normalised paths.
      {{"map.wad", "-o", "./map.wad"},
       RESULT_OK,
       nullptr,
       "./map.wad",
       [](BuildInfo& i) {
         // An output that is the input itself sets load_all together with same_filenames, though
         // the user asked for neither.
         i.load_all = 1;
         i.same_filenames = 1;
       }},
      {{"MAP.WAD", "-o", "map.wad"},
       RESULT_OK,
       nullptr,
       "map.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-noprune", "-packsides"},
       RESULT_BAD_INFO_FIXED,
       "-noprune and -packsides cannot be used together",
       "in.gwa",
       [](BuildInfo& i) {
         // Of the two clashing options pack_sides gives way and no_prune stays. The output name is
         // derived in the same call, so a repair does not leave the rest of the record unfinished.
         i.pack_sides = 0;
         i.gwa_mode = 1;
         i.missing_output = 1;
       }},
      {{"in.wad", "-forcegwa", "-normal", "-o", "out.wad"},
       RESULT_BAD_INFO_FIXED,
       "-forcenormal used, but GWA files don't have normal nodes",
       "out.wad",
       [](BuildInfo& i) { i.force_normal = 0; }},
      // The derived GWA output counts as GWA mode too.
      {{"in.wad", "-normal"},
       RESULT_BAD_INFO_FIXED,
       "-forcenormal used, but GWA files don't have normal nodes",
       "in.gwa",
       [](BuildInfo& i) {
         // Nobody typed "-forcegwa" here. The clash exists only once the derived name has set
         // gwa_mode, so the name must be worked out before this test is made.
         i.force_normal = 0;
         i.gwa_mode = 1;
         i.missing_output = 1;
       }},
      {{"in.wad", "-nonormal", "-normal", "-o", "out.wad"},
       RESULT_BAD_INFO_FIXED,
       "-forcenormal and -nonormal cannot be used together",
       "out.wad",
       [](BuildInfo& i) { i.force_normal = 0; }},
      {{"in.wad", "-o", "o.wad", "-factor", "abc"},
       RESULT_BAD_INFO_FIXED,
       "Bad factor value !",
       "o.wad",
       [](BuildInfo& i) { i.factor = 11; }},
      {{"in.wad", "-o", "o.wad", "-factor", "0"},
       RESULT_BAD_INFO_FIXED,
       "Bad factor value !",
       "o.wad",
       [](BuildInfo& i) { i.factor = 11; }},
      {{"in.wad", "-o", "o.wad", "-factor", "33"},
       RESULT_BAD_INFO_FIXED,
       "Bad factor value !",
       "o.wad",
       [](BuildInfo& i) { i.factor = 11; }},
      {{"in.wad", "-o", "o.wad", "-factor", "4294967307"},
       RESULT_BAD_INFO_FIXED,
       "Bad factor value !",
       "o.wad",
       [](BuildInfo& i) { i.factor = 11; }},
      {{"in.wad", "-o", "o.wad", "-factor", "1"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "o.wad", "-factor", "32"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "o.wad", "-v0"},
       RESULT_BAD_INFO_FIXED,
       "Bad GL-Nodes version number !",
       "o.wad",
       [](BuildInfo& i) { i.gl_version = 2; }},
      {{"in.wad", "-o", "o.wad", "-v6"},
       RESULT_BAD_INFO_FIXED,
       "Bad GL-Nodes version number !",
       "o.wad",
       [](BuildInfo& i) { i.gl_version = 2; }},
      {{"in.wad", "-o", "o.wad", "-v4"},
       RESULT_BAD_INFO_FIXED,
       "V4 GL-Nodes is not supported",
       "o.wad",
       [](BuildInfo& i) { i.gl_version = 5; }},
      {{"in.wad", "-o", "o.wad", "-v1"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "o.wad", "-v3"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "o.wad", "-v5"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "o.wad", "-maxblock", "999"},
       RESULT_BAD_INFO_FIXED,
       "Bad blocklimit value !",
       "o.wad",
       [](BuildInfo& i) { i.block_limit = 44000; }},
      {{"in.wad", "-o", "o.wad", "-maxblock", "64001"},
       RESULT_BAD_INFO_FIXED,
       "Bad blocklimit value !",
       "o.wad",
       [](BuildInfo& i) { i.block_limit = 44000; }},
      {{"in.wad", "-o", "o.wad", "-maxblock", "1000"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      {{"in.wad", "-o", "o.wad", "-maxblock", "64000"},
       RESULT_OK,
       nullptr,
       "o.wad",
       [](BuildInfo&) {}},
      // Only the first offence is reported and repaired.
      {{"in.wad", "-o", "o.wad", "-factor", "0", "-maxblock", "5"},
       RESULT_BAD_INFO_FIXED,
       "Bad factor value !",
       "o.wad",
       [](BuildInfo& i) { i.factor = 11; }},
      {{"in.wad", "-o", "o.wad", "-v4", "-maxblock", "5", "-noprune", "-pack"},
       RESULT_BAD_INFO_FIXED,
       "-noprune and -packsides cannot be used together",
       "o.wad",
       [](BuildInfo& i) { i.pack_sides = 0; }},
  };
  for (const auto& c : kCases) {
    InfoHolder h;
    ASSERT_EQ(h.Parse(c.args), RESULT_OK)
        << Join(c.args) << ": " << h.Message();
    // Taken after parsing and before the check, so each change lists only what VornaCheckInfo
    // does. The name pointers in this copy may go stale when the check replaces the output name,
    // so only its numbers and flags are compared.
    BuildInfo want = h.info;
    c.change(want);
    EXPECT_EQ(VornaCheckInfo(&h.info, &h.comms), c.result) << Join(c.args);
    // Going through Str makes a null message equal only to an expected null, so a successful check
    // may not leave even an empty text behind.
    EXPECT_EQ(Str(h.comms.message), Str(c.message)) << Join(c.args);
    EXPECT_EQ(Str(h.info.output_file), Str(c.output)) << Join(c.args);
    ExpectSameSettings(h.info, want, Join(c.args));
  }
}

TEST(OptionsTest, CheckInfoDirectValues) {
  // A host may put any name in the record, a GWA input included.
  InfoHolder gwa;
  // Set directly, because the parser refuses such a name itself and the check would never see it.
  gwa.info.input_file = VornaStrDup("in.gwa");
  EXPECT_EQ(VornaCheckInfo(&gwa.info, &gwa.comms), RESULT_BAD_ARGS);
  EXPECT_EQ(gwa.Message(),
            "Input file cannot be GWA (contains nothing to build)");

  InfoHolder empty;
  empty.info.input_file = VornaStrDup("");
  EXPECT_EQ(VornaCheckInfo(&empty.info, &empty.comms), RESULT_BAD_ARGS);
  EXPECT_EQ(empty.Message(), "Missing input filename !");

  // An empty output name is derived like a missing one; stale outputs of an
  // earlier check are cleared.
  InfoHolder derived;
  // The name has no extension to replace, so ".gwa" is simply added and "e1" becomes "e1.gwa".
  derived.info.input_file = VornaStrDup("e1");
  derived.info.output_file = VornaStrDup("");
  derived.info.same_filenames = 1;
  EXPECT_EQ(VornaCheckInfo(&derived.info, &derived.comms), RESULT_OK);
  EXPECT_STREQ(derived.info.output_file, "e1.gwa");
  EXPECT_EQ(derived.info.missing_output, 1);
  EXPECT_EQ(derived.info.same_filenames, 0);

  InfoHolder stale;
  stale.info.input_file = VornaStrDup("a.wad");
  stale.info.output_file = VornaStrDup("b.wad");
  // Both flags are results of the check, not settings. They start out wrong here to show that the
  // check works them out afresh and does not merely switch them on.
  stale.info.missing_output = 1;
  stale.info.same_filenames = 1;
  EXPECT_EQ(VornaCheckInfo(&stale.info, &stale.comms), RESULT_OK);
  EXPECT_EQ(stale.info.missing_output, 0);
  EXPECT_EQ(stale.info.same_filenames, 0);
}

// A repaired value stays repaired, so a second check passes.
TEST(OptionsTest, RepairThenCheckAgain) {
  InfoHolder h;
  // Two faults at once: the clashing pair, and a factor above the limit of 32. Parsing accepts
  // both.
  ASSERT_EQ(h.Parse({"in.wad", "-noprune", "-packsides", "-factor", "99"}),
            RESULT_OK);
  EXPECT_EQ(VornaCheckInfo(&h.info, &h.comms), RESULT_BAD_INFO_FIXED);
  EXPECT_EQ(h.Message(), "-noprune and -packsides cannot be used together");
  // One call repairs one fault, so the second call gets past the pair and reaches the factor,
  // which goes from 99 to 11. A host that wants a clean record has to repeat the check until it
  // returns RESULT_OK.
  EXPECT_EQ(VornaCheckInfo(&h.info, &h.comms), RESULT_BAD_INFO_FIXED);
  EXPECT_EQ(h.Message(), "Bad factor value !");
  EXPECT_EQ(VornaCheckInfo(&h.info, &h.comms), RESULT_OK);
  // A check that passes also clears the text left by the one before it.
  EXPECT_EQ(h.comms.message, nullptr);
  EXPECT_EQ(h.info.pack_sides, 0);
  EXPECT_EQ(h.info.no_prune, 1);
  EXPECT_EQ(h.info.factor, 11);
}

// Restores the working directory on the way out.
struct ScopedChdir {
  std::string old;
  explicit ScopedChdir(const std::string& dir) {
    char buf[4096];
    // If the old directory cannot be read, "." makes the later change back a step that stays in
    // place.
    old = getcwd(buf, sizeof(buf)) ? buf : ".";
    // EXPECT is needed here and in the destructor, because gtest's ASSERT macros return from the
    // function and cannot be used in either.
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ScopedChdir() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

// Input and output that are one file under two names count as the same.
TEST(OptionsTest, SameFileByIdentity) {
  // Declared before in_dir, so it is destroyed after it: the process has left the temporary
  // directory by the time tmp goes away.
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  ScopedChdir in_dir(dir);
  vt::WriteFile("a.wad", vt::Bytes{'P', 'W', 'A', 'D'});
  // Has the same bytes as a.wad but is a file of its own, so comparing contents would give the
  // wrong answer.
  vt::WriteFile("copy.wad", vt::Bytes{'P', 'W', 'A', 'D'});
  ASSERT_EQ(mkdir("sub", 0755), 0);
  // A hard link has another name but shares the inode, so no comparison of paths could find the
  // match. The symbolic links below must be followed to reach the same file.
  ASSERT_EQ(link("a.wad", "hard.wad"), 0);
  ASSERT_EQ(symlink("a.wad", "soft.wad"), 0);
  // A relative link target is resolved from the directory that holds the link, so this one needs
  // the "../" to reach a.wad.
  ASSERT_EQ(symlink("../a.wad", "sub/up.wad"), 0);

  // The value of same is also what load_all must become, since the check sets the two together.
  struct Case {
    std::string output;
    int same;
  };
  const Case kCases[] = {
      {"a.wad", 1},        {"./a.wad", 1},  {dir + "/a.wad", 1},
      {"sub/../a.wad", 1}, {"hard.wad", 1}, {"soft.wad", 1},
      {"sub/up.wad", 1},   {"copy.wad", 0},  // equal bytes, different file
      {"missing.wad", 0},                    // does not exist yet
  };
  for (const auto& c : kCases) {
    InfoHolder h;
    ASSERT_EQ(h.Parse({"a.wad", "-o", c.output}), RESULT_OK) << c.output;
    EXPECT_EQ(VornaCheckInfo(&h.info, &h.comms), RESULT_OK) << c.output;
    EXPECT_EQ(h.info.same_filenames, c.same) << c.output;
    EXPECT_EQ(h.info.load_all, c.same) << c.output;
    EXPECT_EQ(h.info.missing_output, 0) << c.output;
  }
  // A GWA file written over its own input would lose the levels.
  ASSERT_EQ(symlink("a.wad", "soft.gwa"), 0);
  // GWA mode is reached in two ways, by the option and by the output's extension. Both must end in
  // RESULT_BAD_ARGS, a refusal and not a repair. The first pair matches by path, the second only
  // through the link.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"a.wad", "-o", "./a.wad", "-forcegwa"},
        std::vector<std::string>{"a.wad", "-o", "soft.gwa"}}) {
    InfoHolder g;
    ASSERT_EQ(g.Parse(args), RESULT_OK) << Join(args);
    EXPECT_EQ(VornaCheckInfo(&g.info, &g.comms), RESULT_BAD_ARGS) << Join(args);
    EXPECT_EQ(g.Message(), "Cannot write a GWA file over its own input file");
  }
  // Removes the link itself and not the a.wad it points to, which the last check still needs.
  std::remove("soft.gwa");

  // The same holds with the roles turned round: a link as the input.
  InfoHolder h;
  // Neither name is a.wad: one is a symbolic link to it and the other a hard link. They match only
  // if both sides are resolved to the underlying file.
  ASSERT_EQ(h.Parse({"soft.wad", "-o", dir + "/hard.wad"}), RESULT_OK);
  EXPECT_EQ(VornaCheckInfo(&h.info, &h.comms), RESULT_OK);
  EXPECT_EQ(h.info.same_filenames, 1);
}

}  // namespace
