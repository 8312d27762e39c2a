// Builds on several threads: a build whose levels are built side by side
// says exactly what a build on one thread says, callback for callback, and
// two builds running at once in one process each write what they write
// alone.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "stress_maps.h"
#include "vorna.h"
#include "wad_builder.h"

namespace {

using vt::Bytes;

// Every callback of the build on this thread, with the counters the host
// sees at that moment.
thread_local std::vector<std::string> calls;
thread_local BuildComms* watched = nullptr;

std::string Counters() {
  if (!watched) return "";
  char buf[96];
  std::snprintf(buf, sizeof(buf), " [%d %d %d %d]", watched->serious_warnings,
                watched->minor_warnings, watched->build_pos, watched->file_pos);
  return buf;
}

void Add(const std::string& call) { calls.push_back(call + Counters()); }

std::string Format(const char* fmt, va_list ap) {
  char buf[2048];
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  return buf;
}

void LogFatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = Format(fmt, ap);
  va_end(ap);
  throw vt::FatalCaught(text);
}
void LogPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Add("print " + Format(fmt, ap));
  va_end(ap);
}
void LogTicker() {}
// When set, the display's opening cuts the input to this size: the
// directory has been read by then, and no level yet.
thread_local const char* cut_path = nullptr;
thread_local uintmax_t cut_size = 0;
bool LogOpen(int kind) {
  Add("open " + std::to_string(kind));
  if (cut_path) std::filesystem::resize_file(cut_path, cut_size);
  return true;
}
void LogTitle(const char* t) { Add(std::string("title ") + t); }
void LogBar(int bar, int count) {
  Add("bar " + std::to_string(bar) + " " + std::to_string(count));
}
void LogLimit(int bar, int limit) {
  Add("limit " + std::to_string(bar) + " " + std::to_string(limit));
}
void LogText(int bar, const char* t) {
  Add("text " + std::to_string(bar) + " " + t);
}
void LogClose() { Add("close"); }

const BuildFuncs kLogFuncs = {LogFatal, LogPrint, LogTicker, LogOpen, LogTitle,
                              LogBar,   LogLimit, LogText,   LogClose};

struct Outcome {
  int result = -1;
  std::string message;
  Bytes output;
  std::vector<std::string> calls;
};

Outcome Build(const std::string& in, const std::string& out, int threads,
              bool warn) {
  Outcome o;
  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  info.input_file = VornaStrDup(in.c_str());
  info.output_file = VornaStrDup(out.c_str());
  info.force_normal = 1;
  info.mini_warnings = warn ? 1 : 0;
  info.threads = threads;
  calls.clear();
  watched = &comms;
  if (VornaCheckInfo(&info, &comms) == RESULT_OK) {
    o.result = VornaBuildNodes(&info, &kLogFuncs, &comms);
  }
  watched = nullptr;
  // The output's name, the one thing that differs between the builds
  // compared, is taken out of what they said.
  for (std::string& call : calls) {
    for (size_t at; (at = call.find(out)) != std::string::npos;) {
      call.replace(at, out.size(), "OUT");
    }
  }
  o.calls = calls;
  if (comms.message) o.message = comms.message;
  if (std::filesystem::exists(out)) o.output = vt::ReadFile(out);
  VornaFree(info.input_file);
  VornaFree(info.output_file);
  VornaFree(comms.message);
  return o;
}

// Levels of different sizes and kinds, some with warnings (an unclosed
// sector, a sidedef without sector), so that the replay has counters to
// move.
Bytes ManyLevels(int seed) {
  vt::WadBuilder w;
  for (int i = 0; i < 9; i++) {
    char name[8];
    std::snprintf(name, sizeof(name), "MAP%02d", i + 1);
    vt::MapBuilder map;
    switch ((i + seed) % 4) {
      case 0:
        map = stress::SectorGrid(4 + i, 3 + seed);
        break;
      case 1:
        map = stress::Spiral(60 + 20 * i);
        break;
      case 2:
        map = stress::Pillars(10 + 3 * i);
        break;
      default: {
        int s = map.Sector();
        map.Room({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, s);
        map.Wall(64, 64, 128, 64, s);  // a stray wall: minisegs meet no tip
        map.Thing(32, 32);
        break;
      }
    }
    map.AddTo(w, name);
  }
  w.Lump("ENDOOM", Bytes(4000, 1));
  return w.Bytes();
}

TEST(ConcurrencyTest, SideBySideLevelsSayWhatOneThreadSays) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string in = dir + "/in.wad";
  vt::WriteFile(in, ManyLevels(0));
  for (bool warn : {false, true}) {
    Outcome one = Build(in, dir + "/one.wad", 1, warn);
    ASSERT_EQ(one.result, RESULT_OK);
    for (int threads : {2, 3, 8}) {
      Outcome many = Build(in, dir + "/many.wad", threads, warn);
      ASSERT_EQ(many.result, RESULT_OK) << threads;
      EXPECT_EQ(many.output, one.output) << threads << " threads";
      ASSERT_EQ(many.calls.size(), one.calls.size()) << threads << " threads";
      for (size_t i = 0; i < one.calls.size(); i++) {
        ASSERT_EQ(many.calls[i], one.calls[i])
            << threads << " threads, call " << i;
      }
    }
  }
}

// The file offset of the first lump with data after the marker `level`.
size_t FirstLumpOf(const Bytes& wad, const char* level) {
  auto u32 = [&wad](size_t at) {
    return static_cast<size_t>(wad[at] | wad[at + 1] << 8 | wad[at + 2] << 16 |
                               wad[at + 3] << 24);
  };
  const size_t count = u32(4);
  const size_t dir = u32(8);
  bool after = false;
  for (size_t i = 0; i < count; i++) {
    const size_t e = dir + 16 * i;
    const std::string name(
        reinterpret_cast<const char*>(&wad[e + 8]),
        strnlen(reinterpret_cast<const char*>(&wad[e + 8]), 8));
    if (after && u32(e + 4) > 0) return u32(e);
    if (name == level) after = true;
  }
  return 0;
}

// The largest level, last in the file, cannot be read.  Built side by side
// it is read first of all, yet the build ends as on one thread: the levels
// before it are built and said in turn, then the read error that names it.
TEST(ConcurrencyTest, UnreadableLargestLevelEndsTheBuildInTurn) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  const std::string in = dir + "/in.wad";
  vt::WadBuilder w;
  stress::SectorGrid(4, 3).AddTo(w, "MAP01");
  stress::Pillars(12).AddTo(w, "MAP02");
  stress::SectorGrid(5, 4).AddTo(w, "MAP03");
  stress::Spiral(400).AddTo(w, "MAP04");
  w.Lump("ENDOOM", Bytes(4000, 1));
  const Bytes file = w.Bytes();
  const size_t cut = FirstLumpOf(file, "MAP04");
  ASSERT_GT(cut, 0u);
  auto build = [&](int threads) {
    vt::WriteFile(in, file);
    cut_path = in.c_str();
    cut_size = cut + 1;
    Outcome o = Build(in, dir + "/out.wad", threads, false);
    cut_path = nullptr;
    std::filesystem::remove(dir + "/out.wad");
    return o;
  };
  Outcome one = build(1);
  EXPECT_EQ(one.result, RESULT_READ_ERROR);
  EXPECT_NE(one.message.find("in MAP04 of"), std::string::npos) << one.message;
  int built = 0;
  for (const std::string& call : one.calls) {
    if (call.rfind("text 1 Building normal and GL nodes on MAP0", 0) == 0) {
      built++;
    }
  }
  EXPECT_EQ(built, 3);
  for (int threads : {2, 3, 8}) {
    Outcome many = build(threads);
    EXPECT_EQ(many.result, one.result) << threads << " threads";
    EXPECT_EQ(many.message, one.message) << threads << " threads";
    EXPECT_EQ(many.output, one.output) << threads << " threads";
    EXPECT_EQ(many.calls, one.calls) << threads << " threads";
  }
}

// Two hosts, each on a thread of its own, build two different WADs at the
// same time; each result is byte for byte that of the same build alone.
TEST(ConcurrencyTest, TwoBuildsInOneProcess) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string in[2] = {dir + "/a.wad", dir + "/b.wad"};
  vt::WriteFile(in[0], ManyLevels(1));
  vt::WriteFile(in[1], ManyLevels(2));
  Outcome alone[2];
  for (int i = 0; i < 2; i++) {
    alone[i] =
        Build(in[i], dir + "/alone" + std::to_string(i) + ".wad", 2, true);
    ASSERT_EQ(alone[i].result, RESULT_OK);
  }
  for (int round = 0; round < 3; round++) {
    Outcome together[2];
    std::thread builds[2];
    for (int i = 0; i < 2; i++) {
      builds[i] = std::thread([&, i] {
        together[i] = Build(
            in[i], dir + "/together" + std::to_string(i) + ".wad", 2, true);
      });
    }
    for (std::thread& t : builds) t.join();
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(together[i].result, RESULT_OK) << i;
      EXPECT_EQ(together[i].output, alone[i].output) << i;
      EXPECT_EQ(together[i].calls, alone[i].calls) << i;
    }
  }
}

}  // namespace
