// Writes the sample PWAD that `make run` builds: two small Doom-format
// levels made in code, so the sample can always be regenerated.
//
//   MAP01: a room with a square pillar and a raised inner sector.
//   MAP02: a flight of stairs climbing to a landing.
//
// Usage: make_sample OUTPUT.wad
#include <cstdio>
#include <exception>
#include <string>

#include "wad_builder.h"

namespace {

constexpr int PLAYER1_START = 1;
constexpr int DEATHMATCH_START = 11;
constexpr int STIMPACK = 2011;
constexpr int SHOTGUN = 2001;

void AddRoomWithPillar(vt::WadBuilder& wad) {
  vt::MapBuilder map;
  int room = map.Sector({0, 160});
  vt::SectorDef raised_def;
  raised_def.floor = 32;
  raised_def.ceiling = 160;
  raised_def.floor_tex = "FLAT14";
  raised_def.light = 200;
  int raised = map.Sector(raised_def);

  map.Room({{0, 0}, {1024, 0}, {1024, 768}, {0, 768}}, room);
  map.Pillar({{256, 256}, {384, 256}, {384, 384}, {256, 384}}, room);
  map.Inner({{640, 320}, {832, 320}, {896, 448}, {832, 576}, {640, 576}},
            raised, room);

  map.Thing(96, 96, PLAYER1_START);
  map.Thing(928, 96, DEATHMATCH_START);
  map.Thing(736, 448, STIMPACK);
  map.Thing(160, 640, SHOTGUN);
  map.AddTo(wad, "MAP01");
}

void AddStairs(vt::WadBuilder& wad) {
  constexpr int STEPS = 6;
  constexpr int STEP_DEPTH = 64;
  constexpr int STEP_RISE = 16;
  constexpr int WIDTH = 256;
  constexpr int LANDING_DEPTH = 320;

  vt::MapBuilder map;
  int sector[STEPS + 1];
  for (int i = 0; i <= STEPS; i++) {
    vt::SectorDef def;
    def.floor = i * STEP_RISE;
    def.ceiling = 256;
    def.light = 144 + 16 * (i % 4);
    if (i == STEPS) def.floor_tex = "FLAT5_4";
    sector[i] = map.Sector(def);
  }

  // Each step (and the landing last) spans [x1, x2] across the full width.
  // Walls keep the interior on their right; risers are two-sided lines with
  // the lower step in front.
  for (int i = 0; i <= STEPS; i++) {
    int x1 = i * STEP_DEPTH;
    int x2 = (i == STEPS) ? x1 + LANDING_DEPTH : x1 + STEP_DEPTH;
    map.Wall(x2, 0, x1, 0, sector[i]);
    map.Wall(x1, WIDTH, x2, WIDTH, sector[i]);
    if (i == 0) map.Wall(x1, 0, x1, WIDTH, sector[i]);
    if (i == STEPS) {
      map.Wall(x2, WIDTH, x2, 0, sector[i]);
    } else {
      map.TwoSided(x2, WIDTH, x2, 0, sector[i], sector[i + 1]);
    }
  }

  map.Thing(32, 128, PLAYER1_START);
  map.Thing(STEPS * STEP_DEPTH + 160, 128, STIMPACK);
  map.AddTo(wad, "MAP02");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: make_sample OUTPUT.wad\n");
    return 2;
  }
  try {
    vt::WadBuilder wad("PWAD");
    AddRoomWithPillar(wad);
    AddStairs(wad);
    vt::WriteFile(argv[1], wad.Bytes());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample: %s\n", e.what());
    return 1;
  }
  std::printf("Wrote %s\n", argv[1]);
  return 0;
}
