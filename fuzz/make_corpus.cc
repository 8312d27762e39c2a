// Writes the seed corpus of the fuzz targets: a few tiny valid WADs made
// from map tables, and a few argument lines.
//   make_corpus <corpus dir>   (writes <dir>/{args,wad,build}/...)
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stress_maps.h"
#include "wad_builder.h"

namespace {

using vt::Bytes;
using vt::MapBuilder;
using vt::WadBuilder;

// A square room with a thing.
MapBuilder Room() {
  MapBuilder m;
  int s = m.Sector();
  m.Room({{0, 0}, {256, 0}, {256, 256}, {0, 256}}, s);
  m.Thing(64, 64);
  return m;
}

// A room with a pillar and an inner sector: splits, minisegs, two sectors.
MapBuilder Rooms() {
  MapBuilder m;
  int outer = m.Sector();
  int inner = m.Sector({16, 100});
  m.Room({{0, 0}, {512, 0}, {512, 384}, {0, 384}}, outer);
  m.Pillar({{64, 64}, {128, 64}, {96, 128}}, outer);
  m.Inner({{256, 128}, {384, 128}, {384, 256}, {256, 256}}, inner, outer);
  m.Thing(32, 32);
  return m;
}

// A Hexen map with polyobject lines (the pillar's walls as start lines),
// an anchor, a spawn point inside the inner sector (found by the fall-back
// search) and one next to a wall (found by the direct search).
MapBuilder HexenPoly() {
  MapBuilder m = Rooms();
  for (size_t i = 4; i < 7; i++) {
    m.lines[i].type = 1;
    m.lines[i].args[0] = 1;
  }
  m.Thing(96, 96, 3000);    // anchor
  m.Thing(300, 200, 3001);  // spawn point in the inner sector
  m.Thing(505, 40, 3002);   // crushing spawn point by the east wall
  return m;
}

void Put(const std::string& path, const Bytes& b) {
  vt::WriteFile(path, b);
  std::printf("%s: %zu bytes\n", path.c_str(), b.size());
}

Bytes WithOptions(int opts, const Bytes& wad) {
  Bytes b{static_cast<uint8_t>(opts)};
  b.insert(b.end(), wad.begin(), wad.end());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void QuietPrint(const char*, ...) {}
[[noreturn]] void QuietFatal(const char* fmt, ...) {
  std::fprintf(stderr, "fatal error while making the corpus: %s\n", fmt);
  std::exit(1);
}
void NoTick() {}
bool Open(int) { return true; }
void Title(const char*) {}
void Bar(int, int) {}
void Text2(int, const char*) {}
void Close() {}
const BuildFuncs kFuncs = {QuietFatal, QuietPrint, NoTick, Open, Title,
                           Bar,        Bar,        Text2,  Close};

// The WAD after a normal build: it holds nodes (for -fast, which needs more
// than 5 sectors and 100 linedefs) and GL lumps (dropped on reading).
Bytes Built(const Bytes& wad, const std::string& dir) {
  std::string in = dir + "/.in.wad", out = dir + "/.out.wad";
  vt::WriteFile(in, wad);
  BuildInfo info = default_buildinfo;
  BuildComms comms = default_buildcomms;
  info.quiet = 1;
  info.force_normal = 1;
  info.input_file = VornaStrDup(in.c_str());
  info.output_file = VornaStrDup(out.c_str());
  if (VornaCheckInfo(&info, &comms) != RESULT_OK ||
      VornaBuildNodes(&info, &kFuncs, &comms) != RESULT_OK) {
    std::fprintf(stderr, "build failed: %s\n",
                 comms.message ? comms.message : "");
    std::exit(1);
  }
  Bytes built = vt::ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  VornaFree(info.input_file);
  VornaFree(info.output_file);
  VornaFree(comms.message);
  return built;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <dir>\n");
    return 2;
  }
  std::string dir = argv[1];
  for (const char* sub : {"", "/args", "/wad", "/build"}) {
    mkdir((dir + sub).c_str(), 0755);
  }

  WadBuilder one;
  Room().AddTo(one, "MAP01");
  WadBuilder two("IWAD");
  Room().AddTo(two, "E1M1");
  Rooms().AddTo(two, "E1M2");
  two.Lump("ENDOOM", Bytes(8, 7));
  WadBuilder hexen;
  HexenPoly().AddTo(hexen, "MAP01", true);
  // Old GL lumps, a duplicate lump and a stray map lump exercise grouping.
  WadBuilder odd;
  Room().AddTo(odd, "MAP02");
  odd.Lump("THINGS", vt::Things({{1, 1}}));
  odd.Lump("GL_MAP02").Lump("GL_VERT", Bytes(8, 0)).Lump("GL_SEGS");
  odd.Lump("BLOCKMAP", Bytes(8, 0)).Lump("GL_FOO");

  WadBuilder grid;
  stress::SectorGrid(8, 7).AddTo(grid, "MAP03");
  Bytes with_nodes = Built(grid.Bytes(), dir);

  Put(dir + "/wad/room.wad", one.Bytes());
  Put(dir + "/wad/with_nodes.wad", with_nodes);
  Put(dir + "/wad/two_levels.wad", two.Bytes());
  Put(dir + "/wad/hexen.wad", hexen.Bytes());
  Put(dir + "/wad/grouping.wad", odd.Bytes());

  // Option byte: bits 0-1 GL version (1,2,3,5), bit 2 -normal, bit 3 -fast,
  // bit 4 -packsides, bit 5 -noprune, bit 6 -hexen, bit 7 GWA output.
  Put(dir + "/build/room_v2_normal.bin", WithOptions(0x05, one.Bytes()));
  Put(dir + "/build/room_v5.bin", WithOptions(0x03, one.Bytes()));
  Put(dir + "/build/two_v1_gwa.bin", WithOptions(0x80, two.Bytes()));
  Put(dir + "/build/two_v3_pack.bin", WithOptions(0x16, two.Bytes()));
  Put(dir + "/build/hexen_v2.bin", WithOptions(0x05, hexen.Bytes()));
  Put(dir + "/build/grouping_v5_normal.bin", WithOptions(0x07, odd.Bytes()));
  Put(dir + "/build/with_nodes_fast.bin", WithOptions(0x09, with_nodes));
  Put(dir + "/build/with_nodes_fast_v5.bin", WithOptions(0x0b, with_nodes));

  Put(dir + "/args/plain", Text("in.wad"));
  Put(dir + "/args/output", Text("in.wad\n-o\nout.wad\n-v5\n-normal"));
  Put(dir + "/args/options",
      Text("in.wad\n--FACTOR\n32\n-maxblock\n999\n-noprune\n-packsides\n-q"));
  Put(dir + "/args/several", Text("a.wad\nb.wad\nc.GWA\n-fresh\n--"));
  Put(dir + "/args/gwa", Text("map.wad\n-o\nMAP.WAD\n-forcegwa\n-v4"));
  return 0;
}
