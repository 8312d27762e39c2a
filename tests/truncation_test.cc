// Every prefix of a few small valid WADs gives a clear error or a valid
// output: never a crash, a hang or a sanitizer report.  The WADs are laid out
// twice, with the directory last (the usual layout: a prefix loses the
// directory) and with the directory first (a prefix loses lump data, so the
// level loader sees short lumps).
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wad_builder.h"

namespace {

using vt::Bytes;

// A square room with a pillar and an inner sector.
vt::MapBuilder TwoSectorRoom(int size) {
  vt::MapBuilder m;
  int outer = m.Sector();
  int inner = m.Sector({24, 96});
  m.Room({{0, 0}, {size, 0}, {size, size}, {0, size}}, outer);
  m.Pillar({{32, 32}, {96, 32}, {64, 96}}, outer);
  m.Inner({{size / 2, size / 2}, {size - 32, size / 2}, {size - 32, size - 32}},
          inner, outer);
  m.Thing(16, 16);
  return m;
}

Bytes DoomWad() {
  vt::WadBuilder w("IWAD");
  TwoSectorRoom(256).AddTo(w, "E1M1");
  w.Lump("DEMO1", Bytes(5, 1));
  TwoSectorRoom(384).AddTo(w, "E1M2");
  return w.Bytes();
}

Bytes HexenWad() {
  vt::WadBuilder w;
  vt::MapBuilder m = TwoSectorRoom(320);
  m.Thing(200, 200, 3000);
  m.AddTo(w, "MAP01", true);
  TwoSectorRoom(256).AddTo(w, "MAP02", true);
  return w.Bytes();
}

// The same lumps with the directory straight after the header.
Bytes DirectoryFirst(const Bytes& wad) {
  vt::ParsedWad parsed = vt::ParseWad(wad);
  Bytes out(wad.begin(), wad.begin() + 4);
  vt::PutU32(out, static_cast<uint32_t>(parsed.lumps.size()));
  vt::PutU32(out, 12);
  uint32_t at = 12 + 16 * static_cast<uint32_t>(parsed.lumps.size());
  for (const auto& l : parsed.lumps) {
    vt::PutU32(out, at);
    vt::PutU32(out, static_cast<uint32_t>(l.data.size()));
    vt::PutName(out, l.name);
    at += static_cast<uint32_t>(l.data.size());
  }
  for (const auto& l : parsed.lumps)
    out.insert(out.end(), l.data.begin(), l.data.end());
  return out;
}

enum class Outcome { kBuilt, kResultError, kFatal };

struct Tally {
  int built = 0, result_error = 0, fatal = 0;
};

// Builds `input` in-process into `dir`; checks that the outcome is clear.
Outcome BuildOnce(const std::string& dir, const Bytes& input, int gl_version,
                  bool normal, std::string* why) {
  const std::string in = dir + "/in.wad", out = dir + "/out.wad";
  vt::WriteFile(in, input);
  std::remove(out.c_str());
  Outcome outcome;
  {
    vt::ScopedHost host;
    host.info.quiet = 1;
    host.info.gl_version = gl_version;
    host.info.force_normal = normal;
    host.info.input_file = VornaStrDup(in.c_str());
    host.info.output_file = VornaStrDup(out.c_str());
    try {
      int result =
          VornaBuildNodes(&host.info, &vt::ScopedHost::funcs, &host.comms);
      if (result == RESULT_OK) {
        outcome = Outcome::kBuilt;
      } else {
        outcome = Outcome::kResultError;
        *why = host.comms.message ? host.comms.message : "";
      }
    } catch (const vt::FatalCaught& e) {
      outcome = Outcome::kFatal;
      *why = e.what();
    }
    VornaFree(host.info.input_file);
    VornaFree(host.info.output_file);
    host.info.input_file = host.info.output_file = nullptr;
    // A fatal error leaves the pools and the directory behind.
  }
  if (vt::ReadFile(in) != input) *why = "the input was changed";
  if (outcome == Outcome::kBuilt) {
    try {
      vt::ParseWad(vt::ReadFile(out));
    } catch (const std::exception& e) {
      *why = std::string("the output is not a WAD: ") + e.what();
    }
  }
  return outcome;
}

// A prefix of a directory-first WAD whose directory entries are cut to the
// bytes that remain: the loader then sees every lump at every shorter
// length, down to empty.
Bytes ClippedPrefix(const Bytes& dir_first, size_t len) {
  Bytes b(dir_first.begin(), dir_first.begin() + static_cast<long>(len));
  uint32_t count = vt::GetU32(dir_first, 4);
  if (len < 12 + 16 * static_cast<size_t>(count)) return b;
  for (uint32_t i = 0; i < count; i++) {
    size_t at = 12 + 16 * static_cast<size_t>(i);
    uint32_t off = vt::GetU32(b, at), length = vt::GetU32(b, at + 4);
    uint32_t keep = off >= len ? 0
                               : std::min<uint32_t>(
                                     length, static_cast<uint32_t>(len) - off);
    for (int k = 0; k < 4; k++)
      b[at + 4 + k] = static_cast<uint8_t>(keep >> (8 * k));
  }
  return b;
}

enum class Layout { kDirectoryLast, kDirectoryFirst, kClipped };

struct Fixture {
  const char* name;
  Bytes (*make)();
  Layout layout;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class TruncationTest : public testing::TestWithParam<Fixture> {};

TEST_P(TruncationTest, EveryPrefixBuildsOrFailsClearly) {
  Bytes full = GetParam().make();
  if (GetParam().layout != Layout::kDirectoryLast) full = DirectoryFirst(full);
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  Tally tally;
  for (size_t len = 0; len <= full.size(); len++) {
    Bytes prefix =
        GetParam().layout == Layout::kClipped
            ? ClippedPrefix(full, len)
            : Bytes(full.begin(), full.begin() + static_cast<long>(len));
    // Alternate the node formats so the sweep covers the writers as well.
    int gl = (len % 4 == 3) ? 5 : static_cast<int>(len % 4) + 1;
    std::string why;
    Outcome o = BuildOnce(dir, prefix, gl, len % 2 == 1, &why);
    switch (o) {
      case Outcome::kBuilt:
        tally.built++;
        EXPECT_TRUE(why.empty()) << "prefix " << len << ": " << why;
        break;
      case Outcome::kResultError:
        tally.result_error++;
        EXPECT_FALSE(why.empty())
            << "prefix " << len << " failed without a message";
        break;
      case Outcome::kFatal:
        tally.fatal++;
        EXPECT_NE(why.find("***"), std::string::npos)
            << "prefix " << len << ": fatal text " << why;
        break;
    }
    if (HasFailure()) break;
  }
  // The whole file builds; a file shorter than its header cannot.
  EXPECT_GE(tally.built, 1);
  EXPECT_GE(tally.result_error, 12);
  RecordProperty("built", tally.built);
  RecordProperty("result_error", tally.result_error);
  RecordProperty("fatal", tally.fatal);
  std::printf("%s: %zu prefixes: %d built, %d result errors, %d fatal\n",
              GetParam().name, full.size() + 1, tally.built, tally.result_error,
              tally.fatal);
}

TEST_P(TruncationTest, FullFileBuilds) {
  Bytes full = GetParam().make();
  if (GetParam().layout != Layout::kDirectoryLast) full = DirectoryFirst(full);
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string why;
  for (int gl : {1, 2, 3, 5}) {
    EXPECT_EQ(BuildOnce(dir, full, gl, true, &why), Outcome::kBuilt)
        << "GL version " << gl << ": " << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wads, TruncationTest,
    testing::Values(Fixture{"doom_dir_last", DoomWad, Layout::kDirectoryLast},
                    Fixture{"doom_dir_first", DoomWad, Layout::kDirectoryFirst},
                    Fixture{"doom_clipped", DoomWad, Layout::kClipped},
                    Fixture{"hexen_dir_last", HexenWad, Layout::kDirectoryLast},
                    Fixture{"hexen_dir_first", HexenWad,
                            Layout::kDirectoryFirst},
                    Fixture{"hexen_clipped", HexenWad, Layout::kClipped}),
    [](const testing::TestParamInfo<Fixture>& i) {
      return std::string(i.param.name);
    });

// The program itself, on a sample of prefixes built in place: a status of 0
// or 5, never a signal; a failed build leaves its input as it was.
TEST(TruncationProgramTest, SampledPrefixesInPlace) {
  Bytes full = DirectoryFirst(DoomWad());
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  int runs = 0;
  for (size_t len = 0; len <= full.size(); len += 89) {
    Bytes prefix(full.begin(), full.begin() + static_cast<long>(len));
    vt::WriteFile(dir + "/p.wad", prefix);
    vt::RunResult r =
        vt::RunVorna({"-q", "-noprog", "p.wad", "-o", "p.wad"}, dir);
    runs++;
    ASSERT_TRUE(r.status == 0 || r.status == 5)
        << "prefix " << len << ": status " << r.status << "\n"
        << r.err;
    if (r.status == 5) {
      EXPECT_NE(r.err.find("rror"), std::string::npos)
          << "prefix " << len << ": " << r.err;
      EXPECT_EQ(vt::ReadFile(dir + "/p.wad"), prefix) << "prefix " << len;
    } else {
      EXPECT_NO_THROW(vt::ParseWad(vt::ReadFile(dir + "/p.wad")))
          << "prefix " << len;
    }
    std::remove((dir + "/p.wad").c_str());
    std::remove((dir + "/p.gwa").c_str());
  }
  EXPECT_GT(runs, 10);
}

}  // namespace
