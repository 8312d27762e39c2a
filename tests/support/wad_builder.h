// Test support: WAD files and maps built in memory from tables, a parser for
// WAD output, a recording host, and a runner for the vorna program.
#ifndef VORNA_TESTS_SUPPORT_WAD_BUILDER_H_
#define VORNA_TESTS_SUPPORT_WAD_BUILDER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "level.h"
#include "system.h"
#include "util.h"
#include "vorna.h"
#include "wad.h"
#include "wad_write.h"

namespace vt {

using Bytes = std::vector<uint8_t>;

// Little-endian appenders.
void PutU8(Bytes& b, int v);
void PutU16(Bytes& b, int v);
void PutU32(Bytes& b, uint32_t v);
void PutName(Bytes& b, const std::string& name);  // 8 bytes, NUL padded
int GetU16(const Bytes& b, size_t at);
int GetS16(const Bytes& b, size_t at);
uint32_t GetU32(const Bytes& b, size_t at);
int32_t GetS32(const Bytes& b, size_t at);

// WadBuilder("PWAD").Lump("MAP01").Lump("THINGS", Things({...})).Bytes()
class WadBuilder {
 public:
  explicit WadBuilder(std::string magic = "PWAD") : magic_(std::move(magic)) {}
  WadBuilder& Lump(const std::string& name, const vt::Bytes& data = {});
  // Lays out header, lump data (unaligned, in order) and the directory.
  vt::Bytes Bytes() const;

 private:
  std::string magic_;
  std::vector<std::pair<std::string, vt::Bytes>> lumps_;
};

// Map lump encoders, Doom layout unless named Hexen.
struct VertexDef {
  int x, y;
};
struct SectorDef {
  int floor = 0, ceiling = 128;
  std::string floor_tex = "FLOOR4_8", ceiling_tex = "CEIL3_5";
  int light = 160, special = 0, tag = 0;
};
struct SideDef {
  int sector;
  int x_offset = 0, y_offset = 0;
  std::string upper = "-", lower = "-", middle = "STARTAN3";
};
struct LineDef {
  int v1, v2;
  int flags = 1;  // impassable
  int type = 0, tag = 0;
  int right = 0, left = 0xFFFF;
  int args[5] = {0, 0, 0, 0, 0};  // Hexen layout only
};
struct ThingDef {
  int x, y, angle = 0, type = 1, flags = 7;
};

Bytes Vertexes(const std::vector<VertexDef>& v);
Bytes Sectors(const std::vector<SectorDef>& s);
Bytes Sidedefs(const std::vector<SideDef>& s);
Bytes Linedefs(const std::vector<LineDef>& l);
Bytes LinedefsHexen(const std::vector<LineDef>& l);
Bytes Things(const std::vector<ThingDef>& t);
Bytes ThingsHexen(const std::vector<ThingDef>& t);

// Builds a map from rooms and lines.  Vertices at the same spot are shared.
class MapBuilder {
 public:
  int Sector(const SectorDef& def = {});
  int Vertex(int x, int y);
  // A one-sided line facing `sector` on its right side.
  void Wall(int x1, int y1, int x2, int y2, int sector);
  // A two-sided line: `front` on its right, `back` on its left.
  void TwoSided(int x1, int y1, int x2, int y2, int front, int back);
  // A closed room of one-sided walls around `pts` (either winding).
  void Room(const std::vector<VertexDef>& pts, int sector);
  // A solid pillar inside a sector: one-sided walls facing outward.
  void Pillar(const std::vector<VertexDef>& pts, int outer_sector);
  // A sector inside another, joined by two-sided lines.
  void Inner(const std::vector<VertexDef>& pts, int inner, int outer);
  void Thing(int x, int y, int type = 1) {
    things.push_back({x, y, 0, type, 7});
  }
  // Adds the marker and the map lumps to `wad` (Hexen layout when `hexen`,
  // which also adds an empty BEHAVIOR lump).
  void AddTo(WadBuilder& wad, const std::string& level,
             bool hexen = false) const;

  std::vector<VertexDef> vertices;
  std::vector<SectorDef> sectors;
  std::vector<SideDef> sides;
  std::vector<LineDef> lines;
  std::vector<ThingDef> things;

 private:
  std::map<std::pair<int, int>, int> vertex_at_;
};

// A parsed WAD file (for checking output).
struct ParsedLump {
  std::string name;
  uint32_t offset = 0;
  Bytes data;
};
struct ParsedWad {
  std::string magic;
  uint32_t dir_offset = 0;
  std::vector<ParsedLump> lumps;
  std::vector<std::string> Names() const;
  // The first lump of that name at or after position `from`, or null.
  const ParsedLump* Find(const std::string& name, size_t from = 0) const;
  // The lump `name` of level `level` (searching after the marker), or null.
  const ParsedLump* LevelLump(const std::string& level,
                              const std::string& name) const;
};
// Throws std::runtime_error on a malformed file.
ParsedWad ParseWad(const Bytes& file);

// Files.  A fresh directory under $TMPDIR (or /tmp); the caller removes it.
std::string MakeTempDir();
// A fresh directory under $TMPDIR (or /tmp) that removes itself, with
// everything in it, when the test is done with it.
class TempDir {
 public:
  TempDir() : path_(MakeTempDir()) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);

// A library host that records every message.  fatal_error throws
// FatalCaught, the same exception a unit function called directly throws
// for a fatal error.  A ScopedHost holds a WAD directory and a level for
// unit functions to work on; the newest one alive is Current().
using FatalCaught = BuildFailure;
class ScopedHost {
 public:
  ScopedHost();
  ~ScopedHost();
  BuildInfo info;
  BuildComms comms;
  Host host;
  Wad wad{};
  WadWriter out;
  static const BuildFuncs funcs;
  // The level unit functions work on: made on first use for the current
  // level of `wad` (none: records made by tests only).
  LevelContext& Level();
  // Starts the level afresh, for the current level of `wad`.
  void ResetLevel();
  // As the driver moves on: the level's GL marker goes into the directory,
  // and the next level of `wad` becomes the level, its map lumps read; false
  // when none is left.
  bool NextLevel();
  // The first half of NextLevel: the level's GL marker into the directory.
  void FinishLevel();
  // Gives the level a marker lump `name` in `wad`, made current there, so
  // that lumps can be created and limits marked.
  Lump* UseTestLevel(const char* name = "MAP01");
  static ScopedHost* Current();
  // Every print_msg text, one entry per call.
  static std::vector<std::string>& Messages();
  static std::string AllMessages();
  // Whether some message contains `text`.
  static bool Said(const std::string& text);
  // Optional hook called from the ticker callback.
  static void (*on_tick)();

 private:
  std::unique_ptr<LevelContext> level_;
  ScopedHost* outer_;
};
// The level of ScopedHost::Current().
LevelContext& CurrentLevel();
// The text of the fatal error that `fn` ends in, or "" when it returns.
std::string FatalText(const std::function<void()>& fn);

// Runs the built vorna program with `args` in directory `cwd`.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};
RunResult RunVorna(const std::vector<std::string>& args,
                   const std::string& cwd = ".");

}  // namespace vt

#endif  // VORNA_TESTS_SUPPORT_WAD_BUILDER_H_
