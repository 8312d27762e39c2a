// Hostile input and resource bounds: replays of every kept fuzz finding,
// headers that claim more than the file holds, very deep node trees, and a
// reject matrix larger than an int can index.
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_options.h"
#include "level.h"
#include "output_check.h"
#include "reject.h"
#include "stress_maps.h"

#include "system.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORNA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNA_UNDER_ASAN 1
#endif
#endif

namespace {

using vt::Bytes;

struct BuildOutcome {
  int result = -1;   // a RESULT_ code, or -1 after a fatal error
  std::string text;  // the message or the fatal text
};

// One build through VornaBuildNodes with a recording host; a fatal error is
// caught and the library reset.
BuildOutcome Build(const std::string& in, const std::string& out,
                   void (*set)(BuildInfo*) = nullptr) {
  BuildOutcome o;
  vt::ScopedHost host;
  host.info.quiet = 1;
  if (set) set(&host.info);
  host.info.input_file = VornaStrDup(in.c_str());
  host.info.output_file = VornaStrDup(out.c_str());
  if (VornaCheckInfo(&host.info, &host.comms) != RESULT_OK) {
    o.text = "bad options";
  } else {
    try {
      o.result =
          VornaBuildNodes(&host.info, &vt::ScopedHost::funcs, &host.comms);
      if (host.comms.message) o.text = host.comms.message;
    } catch (const vt::FatalCaught& e) {
      o.result = -1;
      o.text = e.what();
    }
  }
  VornaFree(host.info.input_file);
  VornaFree(host.info.output_file);
  host.info.input_file = host.info.output_file = nullptr;

  return o;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A WAD holding one square room.
Bytes SmallLevelWad() {
  vt::MapBuilder m;
  int s = m.Sector();
  m.Room({{0, 0}, {128, 0}, {128, 128}, {0, 128}}, s);
  m.Thing(32, 32);
  vt::WadBuilder w;
  m.AddTo(w, "MAP01");
  return w.Bytes();
}

// ---- Replays of the fuzz findings (fuzz/regressions/<target>/) ----

// As the build fuzzer reads its input: an option byte, then the WAD.
// Each replay runs the inputs kept for one fuzz target and returns how many.
int ReplayBuildInputs() {
  int replayed = 0;
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  for (const std::string& file :
       FilesIn(VORNA_SOURCE_DIR "/fuzz/regressions/build")) {
    replayed++;
    Bytes data = vt::ReadFile(file);
    if (data.empty()) continue;
    Bytes wad(data.begin() + 1, data.end());
    vt::WriteFile(dir + "/in.wad", wad);
    static uint8_t opts;
    opts = data[0];
    std::string out = dir + (((opts >> 7) & 1) ? "/out.gwa" : "/out.wad");
    BuildOutcome o = Build(dir + "/in.wad", out, [](BuildInfo* info) {
      fuzzopts::Apply(opts, info);
    });
    EXPECT_FALSE(o.result > 0 && o.text.empty())
        << file << ": result " << o.result;
    EXPECT_FALSE(o.result < 0 && o.text.find("***") == std::string::npos)
        << file << ": " << o.text;
    EXPECT_EQ(vt::ReadFile(dir + "/in.wad"), wad) << file;
    if (o.result == RESULT_OK) {
      Bytes written = vt::ReadFile(out);
      EXPECT_EQ(outcheck::CheckOutputWad(
                    written.data(), written.size(),
                    ((opts >> 2) & 1) && !fuzzopts::WritesGwa(opts), true,
                    (opts >> 6) & 1),
                "")
          << file;
    }
    std::remove(out.c_str());
  }
  return replayed;
}

int ReplayWadInputs() {
  int replayed = 0;
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  for (const std::string& file :
       FilesIn(VORNA_SOURCE_DIR "/fuzz/regressions/wad")) {
    replayed++;
    vt::WriteFile(dir + "/in.wad", vt::ReadFile(file));
    for (int load_all = 0; load_all <= 1; load_all++) {
      vt::ScopedHost host;
      host.info.load_all = load_all;
      host.info.gwa_mode = load_all;
      try {
        int result =
            ReadWadFile(host.host, host.wad, (dir + "/in.wad").c_str());
        if (result == RESULT_OK) {
          int levels = 0;
          while (FindNextLevel(host.wad)) levels++;
          EXPECT_EQ(levels, CountLevels(host.wad)) << file;
        } else {
          EXPECT_EQ(result, RESULT_READ_ERROR) << file;
          EXPECT_NE(host.comms.message, nullptr) << file;
        }
      } catch (const vt::FatalCaught& e) {
        EXPECT_NE(std::string(e.what()).find("***"), std::string::npos) << file;
      }
    }
  }
  return replayed;
}

int ReplayArgumentLines() {
  int replayed = 0;
  for (const std::string& file :
       FilesIn(VORNA_SOURCE_DIR "/fuzz/regressions/args")) {
    replayed++;
    Bytes data = vt::ReadFile(file);
    std::vector<std::string> args(1);
    for (uint8_t c : data) {
      if (c == '\n' || c == 0)
        args.emplace_back();
      else
        args.back().push_back(static_cast<char>(c));
    }
    if (data.empty()) args.clear();
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    BuildInfo info = default_buildinfo;
    BuildComms comms = default_buildcomms;
    int result = VornaParseArgs(&info, &comms, argv.data(),
                                static_cast<int>(argv.size()));
    if (result == RESULT_OK) result = VornaCheckInfo(&info, &comms);
    EXPECT_TRUE(result == RESULT_OK || comms.message) << file;
    VornaFree(comms.message);
    VornaFree(info.input_file);
    VornaFree(info.output_file);
    if (info.extra_files) {
      for (const char** p = info.extra_files; *p; p++) VornaFree(*p);
      VornaFree(reinterpret_cast<const char*>(info.extra_files));
    }
  }
  return replayed;
}

// Every input kept in fuzz/regressions/ ends clearly through the real entry
// points, and a build that succeeds writes a well-formed file.
TEST(FuzzRegressionTest, KeptInputsEndClearly) {
  int replayed =
      ReplayBuildInputs() + ReplayWadInputs() + ReplayArgumentLines();
  EXPECT_GT(replayed, 0) << "no input found under " VORNA_SOURCE_DIR
                            "/fuzz/regressions";
}

// Found by the build fuzzer: a level whose linedefs are all zero-length
// ends in a fatal error after its segs were started; the library must come
// back clean (under LeakSanitizer, nothing of it may be lost) and build the
// next file normally.
TEST(FuzzRegressionTest, LevelWithoutUsableLinedefsThenAGoodBuild) {
  vt::MapBuilder m;
  int s = m.Sector();
  int v = m.Vertex(64, 64);
  m.vertices.push_back({64, 64});  // a second vertex on the same spot
  for (int i = 0; i < 3; i++) {
    m.sides.push_back({s});
    vt::LineDef line{v, static_cast<int>(m.vertices.size()) - 1};
    line.right = static_cast<int>(m.sides.size()) - 1;
    m.lines.push_back(line);
  }
  m.Thing(64, 64);
  vt::WadBuilder w;
  m.AddTo(w, "MAP07");
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WriteFile(dir + "/bad.wad", w.Bytes());
  vt::WriteFile(dir + "/good.wad", SmallLevelWad());
  for (bool normal : {false, true}) {
    static bool force;
    force = normal;
    // Without pruning the zero-length lines reach seg creation.
    BuildOutcome bad =
        Build(dir + "/bad.wad", dir + "/out.wad", [](BuildInfo* info) {
          info->force_normal = force;
          info->no_prune = 1;
        });
    EXPECT_EQ(bad.result, -1);
    EXPECT_NE(bad.text.find("Level MAP07 has no usable linedefs"),
              std::string::npos)
        << bad.text;
    BuildOutcome good =
        Build(dir + "/good.wad", dir + "/out.wad",
              [](BuildInfo* info) { info->force_normal = force; });
    EXPECT_EQ(good.result, RESULT_OK) << good.text;
    Bytes out = vt::ReadFile(dir + "/out.wad");
    EXPECT_EQ(outcheck::CheckOutputWad(out.data(), out.size(), normal, true),
              "");
  }
}

// ---- Claims larger than the file ----

// A one-level WAD whose directory entry `entry` (0 = MAP01) gets the given
// offset and length, or whose header gets the given count and offset.
struct HeaderCase {
  const char* what;
  int entry;       // directory entry to change, or -1 for the header
  int64_t offset;  // new offset (entry) or directory offset (header)
  int64_t value;   // new length (entry) or entry count (header)
};

Bytes WithClaim(const HeaderCase& c) {
  Bytes b = SmallLevelWad();
  auto put32 = [&b](size_t at, int64_t v) {
    for (int i = 0; i < 4; i++)
      b[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  };
  if (c.entry < 0) {
    put32(4, c.value);
    if (c.offset != -2) put32(8, c.offset);  // -2 keeps the real directory
  } else {
    size_t dir = vt::GetU32(b, 8) + 16 * static_cast<size_t>(c.entry);
    if (c.offset >= 0 || c.offset < -1) put32(dir, c.offset);
    put32(dir + 4, c.value);
  }
  return b;
}

const HeaderCase kClaims[] = {
    {"entry count near 2^31", -1, 12, 0x7FFFFFFF},
    {"entry count -1", -1, 12, -1},
    {"entry count 2^28 with the real directory", -1, -2, 0x10000000},
    {"directory offset past the end", -1, 0x7FFFFFF0, 5},
    {"directory offset negative", -1, -16, 5},
    {"VERTEXES length near 2^31", 4, -1, 0x7FFFFFF0},
    {"VERTEXES length negative", 4, -1, -100},
    {"VERTEXES offset past the end", 4, 0x7FFFFF00, 64},
    {"LINEDEFS offset plus length overflows", 2, 0x7FFFFFF0, 0x100},
    {"THINGS offset negative", 1, -64, 20},
    {"marker length near 2^31", 0, -1, 0x7FFFFFF0},
};

// Builds in a child process whose address space is limited, so an
// allocation sized from a claim rather than from the file shows up as an
// out-of-memory error.  The builds run on one thread: the stacks and
// allocator arenas of many reserve address space the limit would count. Returns
// the child's report: "ok", "result N: text", "fatal: text", or the way it
// died.
std::string BuildLimited(
    const std::string& dir, const Bytes& wad, size_t limit_mb,
    void (*set)(BuildInfo*) = [](BuildInfo* info) {
      info->force_normal = 1;
      info->threads = 1;
    }) {
  vt::WriteFile(dir + "/in.wad", wad);
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rlimit lim{limit_mb << 20, limit_mb << 20};
    setrlimit(RLIMIT_AS, &lim);
    std::string report;
    try {
      BuildOutcome o = Build(dir + "/in.wad", dir + "/out.wad", set);
      report = o.result == RESULT_OK ? "ok"
               : o.result < 0
                   ? "fatal: " + o.text
                   : "result " + std::to_string(o.result) + ": " + o.text;
    } catch (const std::exception& e) {
      // Nothing but the host's FatalCaught may leave the library.
      report = std::string("exception escaped the library: ") + e.what();
    }
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

TEST(HostileHeaderTest, ClaimsBeyondTheFileEndClearlyWithinMemory) {
#ifdef VORNA_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs an unlimited address space; "
                  "the fuzzers' -malloc_limit_mb covers this there";
#endif
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  for (const HeaderCase& c : kClaims) {
    Bytes wad = WithClaim(c);
    std::string report = BuildLimited(dir, wad, 256);
    EXPECT_EQ(report.find("Out of memory"), std::string::npos)
        << c.what << ": " << report;
    EXPECT_EQ(report.find("killed"), std::string::npos)
        << c.what << ": " << report;
    EXPECT_FALSE(report.empty()) << c.what;
    EXPECT_EQ(vt::ReadFile(dir + "/in.wad"), wad) << c.what;
    std::printf("%-42s -> %s\n", c.what, report.substr(0, 110).c_str());
    std::remove((dir + "/out.wad").c_str());
  }
}

// Found by running a big level with little memory: the reject matrix (and
// other working storage) lives in standard containers, whose exhaustion
// escaped the library as std::bad_alloc and ended the program with
// SIGABRT.  It must be the fatal out-of-memory error.
TEST(HostileHeaderTest, OutOfMemoryInWorkingStorageIsAFatalError) {
#ifdef VORNA_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs an unlimited address space";
#endif
  vt::MapBuilder m;
  int s = m.Sector();
  m.Room({{0, 0}, {256, 0}, {256, 256}, {0, 256}}, s);
  m.Thing(64, 64);
  for (int i = 0; i < 46341; i++) m.Sector();  // a 268 MB reject matrix
  vt::WadBuilder w;
  m.AddTo(w, "MAP01");
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string report = BuildLimited(dir, w.Bytes(), 160, [](BuildInfo* info) {
    info->force_normal = 1;
    info->keep_sect = 1;
    info->threads = 1;
  });
  EXPECT_EQ(report.rfind("fatal: ", 0), 0u) << report;
  EXPECT_NE(report.find("Out of memory"), std::string::npos) << report;
}

// A WAD that lists one map under many level names, every entry pointing at
// the same bytes: small on disk, large once built.
Bytes SharedMapWad(const vt::MapBuilder& map, int levels) {
  vt::WadBuilder one;
  map.AddTo(one, "MAP01");
  vt::ParsedWad parsed = vt::ParseWad(one.Bytes());
  Bytes out = {'P', 'W', 'A', 'D'};
  vt::PutU32(out, 0);
  vt::PutU32(out, 0);
  std::vector<std::pair<uint32_t, uint32_t>> places;
  for (const auto& lump : parsed.lumps) {
    places.emplace_back(static_cast<uint32_t>(out.size()),
                        static_cast<uint32_t>(lump.data.size()));
    out.insert(out.end(), lump.data.begin(), lump.data.end());
  }
  const uint32_t dir = static_cast<uint32_t>(out.size());
  int entries = 0;
  for (int level = 0; level < levels; level++) {
    char name[9];
    std::snprintf(name, sizeof(name), "MAP%02d", level % 100);
    if (level >= 100) std::snprintf(name, sizeof(name), "L%04d", level);
    for (size_t i = 0; i < parsed.lumps.size(); i++) {
      vt::PutU32(out, places[i].first);
      vt::PutU32(out, places[i].second);
      vt::PutName(out, i == 0 ? std::string(name) : parsed.lumps[i].name);
      entries++;
    }
  }
  for (int i = 0; i < 4; i++)
    out[4 + i] = static_cast<uint8_t>(entries >> (8 * i));
  for (int i = 0; i < 4; i++) out[8 + i] = static_cast<uint8_t>(dir >> (8 * i));
  return out;
}

// Every built level is written out and released before the next one is
// built, so memory holds one level, not all of them: 120 levels of 2 MB of
// REJECT each fit in an address space far smaller than their sum.  (On one
// thread: the stacks and allocator arenas of many reserve address space
// beyond this limit, though they use little of it.)
TEST(ResourceTest, ManyLevelsSharingOneMapFitInOneLevelsMemory) {
#ifdef VORNA_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs an unlimited address space";
#endif
  vt::MapBuilder m;
  int s = m.Sector();
  m.Room({{0, 0}, {256, 0}, {256, 256}, {0, 256}}, s);
  m.Thing(64, 64);
  for (int i = 0; i < 4000; i++) m.Sector();
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string report =
      BuildLimited(dir, SharedMapWad(m, 120), 160, [](BuildInfo* info) {
        info->force_normal = 1;
        info->keep_sect = 1;
        info->threads = 1;
      });
  EXPECT_EQ(report, "ok");
  vt::ParsedWad out = vt::ParseWad(vt::ReadFile(dir + "/out.wad"));
  const vt::ParsedLump* reject = out.LevelLump("L0119", "REJECT");
  ASSERT_NE(reject, nullptr);
  EXPECT_EQ(reject->data.size(), (4001u * 4001u + 7) / 8);
}

// ---- Deep trees and large levels ----

// Height of the tree in a NODES lump (root last; bit 15 marks a subsector).
int TreeHeight(const Bytes& lump) {
  int count = static_cast<int>(lump.size() / 28);
  if (count == 0) return 0;
  std::vector<int> height(static_cast<size_t>(count), 0);
  // Children come before their parents in the lump.
  for (int i = 0; i < count; i++) {
    int h = 0;
    for (int side = 0; side < 2; side++) {
      int child = vt::GetU16(lump, static_cast<size_t>(i) * 28 + 24 + 2 * side);
      if (!(child & 0x8000) && child < i)
        h = std::max(h, height[static_cast<size_t>(child)]);
    }
    height[static_cast<size_t>(i)] = h + 1;
  }
  return height[static_cast<size_t>(count) - 1];
}

struct ThreadBuild {
  std::string in, out;
  BuildOutcome outcome;
};

void* RunThreadBuild(void* arg) {
  auto* job = static_cast<ThreadBuild*>(arg);
  job->outcome =
      Build(job->in, job->out, [](BuildInfo* info) { info->force_normal = 1; });
  return nullptr;
}

// A convex column of walls facing outward: no wall divides the others, so
// every partition peels off one wall and the tree is about as deep as the
// column has sides.  The build runs on a thread with the usual 8 MiB
// main-thread stack, painted first so the depth reached can be reported.
TEST(ResourceTest, DeepTreeBuildsOnAnOrdinaryStack) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WadBuilder w;
  stress::Column(1200).AddTo(w, "MAP01");
  ThreadBuild job{dir + "/in.wad", dir + "/out.wad", {}};
  vt::WriteFile(job.in, w.Bytes());
  constexpr size_t kStack = 8u << 20;
  std::vector<uint8_t> stack(kStack, 0xA5);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), kStack);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, RunThreadBuild, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  size_t untouched = 0;
  while (untouched < kStack && stack[untouched] == 0xA5) untouched++;
  ASSERT_EQ(job.outcome.result, RESULT_OK) << job.outcome.text;
  vt::ParsedWad out = vt::ParseWad(vt::ReadFile(job.out));
  const vt::ParsedLump* nodes = out.LevelLump("MAP01", "NODES");
  ASSERT_NE(nodes, nullptr);
  int height = TreeHeight(nodes->data);
  std::printf(
      "column of 1200 walls: %zu nodes, tree height %d, stack used %zu KiB\n",
      nodes->data.size() / 28, height, (kStack - untouched) >> 10);
  // The map is only a stress test if its tree is deep.
  EXPECT_GT(height, 800);
}

// More than 46340 sectors: N*N no longer fits in an int, the lump is still
// (N*N+7)/8 bytes and the last bits are in place.
TEST(ResourceTest, RejectOfMoreThan46340Sectors) {
  constexpr int N = 46345;
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WriteFile(dir + "/in.wad", SmallLevelWad());
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  host.info.quiet = 1;
  ASSERT_EQ(ReadWadFile(host.host, host.wad, (dir + "/in.wad").c_str()),
            RESULT_OK);
  ASSERT_TRUE(host.NextLevel());
  for (int i = 0; i < N; i++) NewSector(lev)->index = i;
  // Join the last two sectors; every other pair stays apart.
  Sidedef* a = NewSidedef(lev);
  a->sector = LookupSector(lev, N - 2);
  Sidedef* b = NewSidedef(lev);
  b->sector = LookupSector(lev, N - 1);
  Linedef* line = NewLinedef(lev);
  line->right_side = a;
  line->left_side = b;
  line->is_two_sided = 1;
  PutReject(lev);
  Lump* lump = FindLevelLump(lev, "REJECT");
  ASSERT_NE(lump, nullptr);
  const int64_t bits = static_cast<int64_t>(N) * N;
  ASSERT_EQ(lump->length, (bits + 7) / 8);
  auto bit = [lump](int64_t k) { return (lump->data[k / 8] >> (k % 8)) & 1; };
  EXPECT_EQ(bit(int64_t{N - 1} * N + (N - 2)), 0);  // joined pair
  EXPECT_EQ(bit(int64_t{N - 2} * N + (N - 1)), 0);
  EXPECT_EQ(bit(int64_t{N - 1} * N + (N - 1)), 0);  // diagonal
  EXPECT_EQ(bit(int64_t{N - 1} * N + 0), 1);
  EXPECT_EQ(bit(int64_t{0} * N + (N - 1)), 1);
  EXPECT_EQ(bit(int64_t{N - 3} * N + (N - 1)), 1);
  EXPECT_EQ(bit(bits - 3), 1);  // (N-1, N-3)
  EXPECT_EQ(bit(bits - 2), 0);  // (N-1, N-2), the joined pair again
  FreeLevel(lev);
  CloseInput(host.wad);
}

// ---- Names longer than any buffer ----

TEST(HostileNameTest, LongNamesGiveBoundedMessages) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string missing =
      dir + "/" + std::string(200, 'm') + "/" + std::string(200, 'n') + ".wad";
  BuildOutcome o = Build(missing, dir + "/out.wad");
  EXPECT_EQ(o.result, RESULT_READ_ERROR);
  EXPECT_EQ(o.text.rfind("Cannot open WAD file ", 0), 0u) << o.text;

  std::string long_opt = "-" + std::string(5000, 'x');
  const char* argv[] = {"in.wad", long_opt.c_str()};
  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  EXPECT_EQ(VornaParseArgs(&info, &comms, argv, 2), RESULT_BAD_ARGS);
  ASSERT_NE(comms.message, nullptr);
  EXPECT_EQ(std::string(comms.message).rfind("Unknown option: -xxx", 0), 0u);
  EXPECT_LT(std::strlen(comms.message), 1024u);
  VornaFree(comms.message);
  VornaFree(info.input_file);
}

}  // namespace
