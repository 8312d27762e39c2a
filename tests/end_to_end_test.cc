// The program's output, checked by the independent checker program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "wad_builder.h"

#ifdef VORNA_CHECK_BIN

namespace {

int RunChecker(const std::string& args) {
  std::string cmd = std::string(VORNA_CHECK_BIN) + " " + args + " >/dev/null 2>&1";
  int raw = std::system(cmd.c_str());
  return (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
}

// A room holding a sector whose lines all have it on both sides, as maps
// use for deep water: its subsectors cover part of the room's area.
vt::MapBuilder RoomWithSelfReferencingSector() {
  vt::MapBuilder m;
  int room = m.Sector();
  vt::SectorDef water;
  water.floor = -16;
  int pool = m.Sector(water);
  m.Room({{0, 0}, {0, 512}, {512, 512}, {512, 0}}, room);
  m.Inner({{128, 128}, {128, 320}, {384, 320}, {384, 128}}, pool, pool);
  m.Thing(64, 64);
  return m;
}

TEST(EndToEndTest, EveryOutputFormPassesTheChecker) {
  std::string dir = vt::MakeTempDir();
  vt::WadBuilder wad;
  RoomWithSelfReferencingSector().AddTo(wad, "MAP01");
  vt::WriteFile(dir + "/in.wad", wad.Bytes());

  const char* kForms[] = {"-v1", "-v2", "-v3", "-v5"};
  for (const char* form : kForms) {
    vt::RunResult r = vt::RunVorna(
        {"-noprog", "-normal", form, "in.wad", "-o", "out.wad"}, dir);
    ASSERT_EQ(r.status, 0) << form << "\n" << r.out << r.err;
    EXPECT_EQ(RunChecker(dir + "/out.wad"), 0) << form;
  }
}

}  // namespace

#endif  // VORNA_CHECK_BIN
