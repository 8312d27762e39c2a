// The same input and options give the same output bytes: two in-process
// builds of one input, with the heap laid out differently in between, write
// identical files, for every node format and the main options.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stress_maps.h"

#include "wad_builder.h"

namespace {

using vt::Bytes;

Bytes BuildInProcess(const std::string& in, const std::string& out,
                     const std::vector<std::string>& args) {
  std::remove(out.c_str());
  vt::ScopedHost host;
  std::vector<std::string> all = {in, "-o", out, "-q"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const auto& a : all) argv.push_back(a.c_str());
  EXPECT_EQ(VornaParseArgs(&host.info, &host.comms, argv.data(),
                           static_cast<int>(argv.size())),
            RESULT_OK);
  EXPECT_EQ(VornaCheckInfo(&host.info, &host.comms), RESULT_OK);
  int result = VornaBuildNodes(&host.info, &vt::ScopedHost::funcs, &host.comms);
  EXPECT_EQ(result, RESULT_OK)
      << (host.comms.message ? host.comms.message : "");
  VornaFree(host.info.input_file);
  VornaFree(host.info.output_file);
  host.info.input_file = host.info.output_file = nullptr;
  return result == RESULT_OK ? vt::ReadFile(out) : Bytes();
}

// Blocks of assorted sizes kept alive across a build, so that records of
// the next build land at other addresses (an order that depends on
// pointers shows up as different bytes).
std::vector<std::unique_ptr<char[]>> ShakeHeap(unsigned seed) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 300; i++) {
    seed = seed * 1103515245u + 12345u;
    blocks.emplace_back(new char[16 + (seed >> 16) % 4000]);
  }
  return blocks;
}

Bytes MixedWad() {
  vt::WadBuilder w;
  stress::SectorGrid(8, 7).AddTo(w, "MAP01");  // enough for -fast
  stress::Spiral(300).AddTo(w, "MAP02");
  stress::Pillars(40).AddTo(w, "MAP03");
  vt::MapBuilder hexen = stress::SectorGrid(4, 4);
  hexen.Thing(100, 100, 3000);
  hexen.AddTo(w, "MAP04", true);
  return w.Bytes();
}

TEST(DeterminismTest, TwoBuildsWriteTheSameBytes) {
  const std::vector<std::vector<std::string>> option_sets = {
      {},
      {"-v1"},
      {"-v3"},
      {"-v5"},
      {"-normal"},
      {"-v5", "-normal"},
      {"-packsides", "-normal"},
      {"-noprune", "-normal"},
      {"-factor", "1", "-normal"},
      {"-maxblock", "1000", "-normal"},
  };
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  const std::string in = dir + "/in.wad";
  vt::WriteFile(in, MixedWad());
  for (const auto& opts : option_sets) {
    std::string label;
    for (const auto& o : opts) label += o + " ";
    Bytes first = BuildInProcess(in, dir + "/a.wad", opts);
    auto held = ShakeHeap(static_cast<unsigned>(first.size()));
    Bytes second = BuildInProcess(in, dir + "/b.wad", opts);
    ASSERT_FALSE(first.empty()) << label;
    EXPECT_TRUE(first == second) << "options: " << label;
  }
  // -fast reuses the input's nodes: build on the output of a normal build.
  Bytes with_nodes = BuildInProcess(in, dir + "/n.wad", {"-normal"});
  ASSERT_FALSE(with_nodes.empty());
  Bytes fast1 = BuildInProcess(dir + "/n.wad", dir + "/f1.wad", {"-fast"});
  auto held = ShakeHeap(7);
  Bytes fast2 = BuildInProcess(dir + "/n.wad", dir + "/f2.wad", {"-fast"});
  EXPECT_TRUE(fast1 == fast2) << "-fast";
  for (const char* f :
       {"/in.wad", "/a.wad", "/b.wad", "/n.wad", "/f1.wad", "/f2.wad"}) {
    std::remove((dir + f).c_str());
  }
}

// State left over from one build must not change the next: the same IWAD
// built twice in one process gives the same bytes.
TEST(DeterminismTest, IwadTwiceInOneProcess) {
  const std::string iwad = "/usr/share/games/doom/freedoom2.wad";
  if (std::FILE* f = std::fopen(iwad.c_str(), "rb")) {
    std::fclose(f);
  } else {
    GTEST_SKIP() << iwad << " is not installed";
  }
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  Bytes first = BuildInProcess(iwad, dir + "/a.wad", {"-normal", "-v5"});
  auto held = ShakeHeap(11);
  Bytes second = BuildInProcess(iwad, dir + "/b.wad", {"-normal", "-v5"});
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second);
}

// The program and the library agree: the same build through the command
// line writes the bytes the in-process build wrote.
TEST(DeterminismTest, ProgramMatchesLibrary) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  vt::WriteFile(dir + "/in.wad", MixedWad());
  Bytes lib =
      BuildInProcess(dir + "/in.wad", dir + "/lib.wad", {"-v5", "-normal"});
  vt::RunResult r = vt::RunVorna(
      {"-q", "-noprog", "-v5", "-normal", "in.wad", "-o", "prog.wad"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lib == vt::ReadFile(dir + "/prog.wad"));
}

}  // namespace
