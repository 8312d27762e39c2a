/*
 * Checks the small helpers the build rests on: rounding, angles, string and memory helpers, file
 * lookup, message printing, error text and byte order. Several tests walk a table of inputs and
 * expected results, and print the failing row. Tests that print or may hit a fatal error make a
 * ScopedHost first: its fatal error hook throws vt::FatalCaught, and its message list records what
 * was printed. The table rows that print are plain function pointers without captures, so they
 * reach the live host through ScopedHost::Current().
 */
#include "util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "system.h"
#include "wad_builder.h"

// Rounds up to the next power of two and leaves exact powers alone: 5 gives 8, while 1024 stays
// 1024. Zero stays zero. The last row, 1 << 30, is the largest power of two that a 32-bit int can
// hold.
TEST(UtilTest, RoundPow2) {
  const std::pair<int, int> kCases[] = {{0, 0},
                                        {1, 1},
                                        {2, 2},
                                        {3, 4},
                                        {4, 4},
                                        {5, 8},
                                        {1000, 1024},
                                        {1024, 1024},
                                        {1025, 2048},
                                        {65535, 65536},
                                        {1 << 30, 1 << 30}};
  for (auto [in, out] : kCases) EXPECT_EQ(UtilRoundPOW2(in), out) << in;
}

// Angles are in degrees, counter-clockwise from the positive x axis. The zero vector has no
// direction and gives 270, the same as straight down. The rows with dx of 0 or -0.0 pin the
// vertical cases, where dy / dx cannot be used.
TEST(UtilTest, ComputeAngle) {
  struct Case {
    double dx, dy, angle;
  };
  const Case kCases[] = {{1, 0, 0},       {0, 1, 90},     {-1, 0, 180},
                         {0, -1, 270},    {0, 0, 270},    {1, -1, 315},
                         {1, 1, 45},      {-1, 1, 135},   {-1, -1, 225},
                         {0, 1e-300, 90}, {-0.0, -5, 270}};
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(UtilComputeAngle(c.dx, c.dy), c.angle)
        << c.dx << "," << c.dy;
  }
  // Never 360 itself: a tiny negative angle stays below it.
  double a = UtilComputeAngle(1, -1e-12);
  // -1e-12 radians is about -5.7e-11 degrees. Added to 360 that is still a distinct double, since
  // doubles just below 360 lie about 5.7e-14 apart.
  EXPECT_LT(a, 360.0);
  EXPECT_GT(a, 359.999);
}

TEST(UtilTest, StrCaseCmp) {
  struct Case {
    const char* a;
    const char* b;
    // Just the sign of the result is compared: the loop folds r to -1, 0 or 1, so the difference
    // of -32 between '[' and '{' counts as -1.
    int sign;
  };
  const Case kCases[] = {
      {"map.wad", "MAP.WAD", 0}, {"abc", "abd", -1},
      {"abd", "ABC", 1},         {"", "", 0},
      {"ab", "abc", -1},         {"abc", "ab", 1},
      {"a_b", "A_B", 0},         {"[", "{", -1},  // '[' < '{' after upper case
  };
  for (const auto& c : kCases) {
    int r = UtilStrCaseCmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // The difference is that of the upper-case characters.
  EXPECT_EQ(UtilStrCaseCmp("abc", "abd"), 'C' - 'D');
  // The end of the shorter string takes part as a zero character, so the result is 'X' - 0 = 88.
  EXPECT_EQ(UtilStrCaseCmp("x", ""), 'X');
}

TEST(UtilTest, StrDupAndNDup) {
  vt::ScopedHost host;
  char* dup = UtilStrDup("GL_VERT");
  EXPECT_STREQ(dup, "GL_VERT");
  UtilFree(dup);

  struct Case {
    const char* bytes;
    int n;
    std::string want;
  };
  // Lump names in a WAD fill eight bytes and have no terminator when they use them all. The copy
  // must therefore stop at n or at the first NUL, whichever comes first, and add a terminator of
  // its own. VERTEXES tests the full width; early_nul gives "A" although more letters follow.
  const char vertexes[8] = {'V', 'E', 'R', 'T', 'E', 'X', 'E', 'S'};
  const char map01[8] = {'M', 'A', 'P', '0', '1', 0, 0, 0};
  const char early_nul[8] = {'A', 0, 'B', 'C', 0, 0, 0, 0};
  const Case kCases[] = {
      {vertexes, 8, "VERTEXES"}, {map01, 8, "MAP01"}, {vertexes, 3, "VER"},
      {early_nul, 8, "A"},       {vertexes, 0, ""},
  };
  for (const auto& c : kCases) {
    char* s = UtilStrNDup(c.bytes, c.n);
    EXPECT_EQ(std::string(s), c.want);
    EXPECT_EQ(std::strlen(s), c.want.size());
    UtilFree(s);
  }
}

TEST(UtilTest, AllocationIsZeroFilled) {
  vt::ScopedHost host;
  auto* p = static_cast<unsigned char*>(UtilCalloc(4096));
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
  p[0] = 7;
  // The block may move as it grows, so p takes the returned address. The byte set to 7 must
  // survive the growth from 4096 bytes to 1 << 20.
  p = static_cast<unsigned char*>(UtilRealloc(p, 1 << 20));
  EXPECT_EQ(p[0], 7);
  UtilFree(p);
}

// Each bad call must end in the fatal error hook, so a plain return is itself a failure. In the
// last row the outer UtilFree is not reached; if it were handed null, the text would be that of
// the first row instead.
TEST(UtilTest, FailuresGoThroughFatalError) {
  struct Case {
    void (*call)();
    const char* text;
  };
  const Case kCases[] = {
      {[] { UtilFree(nullptr); },
       "\nINTERNAL ERROR: *** Trying to free a NULL pointer ***\n\n"},
      {[] { UtilCalloc(-8); },
       "\nError: *** Out of memory (cannot allocate -8 bytes) ***\n\n"},
      {[] { UtilFree(UtilRealloc(nullptr, -1)); },
       "\nError: *** Out of memory (cannot reallocate -1 bytes) ***\n\n"},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    try {
      c.call();
      ADD_FAILURE() << "no fatal error for " << c.text;
    } catch (const vt::FatalCaught& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(UtilTest, FileExists) {
  vt::TempDir tmp;
  const std::string dir = tmp.path();
  std::string file = dir + "/x.wad";
  vt::WriteFile(file, vt::Bytes{1, 2, 3});
  EXPECT_TRUE(UtilFileExists(file.c_str()));
  EXPECT_FALSE(UtilFileExists((dir + "/none.wad").c_str()));
  std::remove(file.c_str());
  // Asked again after the removal, since the answer must follow the disk and not an earlier
  // lookup.
  EXPECT_FALSE(UtilFileExists(file.c_str()));
}

// ---- Messages ----

TEST(SystemTest, MessageFormsAndCounters) {
  struct Case {
    // quiet silences PrintVerbose but neither PrintMsg nor the warnings. mini decides whether
    // PrintMiniWarn prints, while its counter goes up either way.
    int quiet, mini;
    void (*call)();
    const char* printed;  // null: nothing printed
    int minor, serious;
  };
  const Case kCases[] = {
      {0, 0,
       [] { PrintMsg(vt::ScopedHost::Current()->host, "Level %s\n", "MAP01"); },
       "Level MAP01\n", 0, 0},
      {1, 0,
       [] { PrintMsg(vt::ScopedHost::Current()->host, "Level %s\n", "MAP01"); },
       "Level MAP01\n", 0, 0},
      {0, 0,
       [] { PrintVerbose(vt::ScopedHost::Current()->host, "Built %d\n", 3); },
       "Built 3\n", 0, 0},
      {1, 0,
       [] { PrintVerbose(vt::ScopedHost::Current()->host, "Built %d\n", 3); },
       nullptr, 0, 0},
      {0, 0,
       [] { PrintWarn(vt::ScopedHost::Current()->host, "Bad %s\n", "line"); },
       "Warning: Bad line\n", 0, 1},
      {1, 0,
       [] { PrintWarn(vt::ScopedHost::Current()->host, "Bad %s\n", "line"); },
       "Warning: Bad line\n", 0, 1},
      {0, 0,
       [] { PrintMiniWarn(vt::ScopedHost::Current()->host, "Odd %d\n", 9); },
       nullptr, 1, 0},
      {0, 1,
       [] { PrintMiniWarn(vt::ScopedHost::Current()->host, "Odd %d\n", 9); },
       "Warning: Odd 9\n", 1, 0},
      {1, 1,
       [] { PrintMiniWarn(vt::ScopedHost::Current()->host, "Odd %d\n", 9); },
       "Warning: Odd 9\n", 1, 0},
  };
  for (const auto& c : kCases) {
    // A new host for each row starts with no messages and both counters at zero, so two calls give
    // exactly twice the row's figures.
    vt::ScopedHost host;
    host.info.quiet = c.quiet;
    host.info.mini_warnings = c.mini;
    c.call();
    c.call();  // twice: the counters add up
    const auto& msgs = vt::ScopedHost::Messages();
    if (c.printed) {
      ASSERT_EQ(msgs.size(), 2u) << c.printed;
      EXPECT_EQ(msgs[0], c.printed);
      EXPECT_EQ(msgs[1], c.printed);
    } else {
      EXPECT_TRUE(msgs.empty()) << msgs.size();
    }
    EXPECT_EQ(host.comms.minor_warnings, 2 * c.minor);
    EXPECT_EQ(host.comms.serious_warnings, 2 * c.serious);
  }
}

// Both forms wrap the formatted text in the same stars and differ in the leading words. A newline
// at the end of the format is kept, so in the last row the closing stars land on a line of their
// own.
TEST(SystemTest, FatalAndInternalFraming) {
  struct Case {
    void (*call)();
    const char* text;
  };
  const Case kCases[] = {
      {[] { FatalError("Bad lump %s", "NODES"); },
       "\nError: *** Bad lump NODES ***\n\n"},
      {[] { InternalError("Count %d", 7); },
       "\nINTERNAL ERROR: *** Count 7 ***\n\n"},
      {[] { FatalError("Trouble compressing %d bytes (zlib)\n", 5); },
       "\nError: *** Trouble compressing 5 bytes (zlib)\n ***\n\n"},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    try {
      c.call();
      ADD_FAILURE() << "returned: " << c.text;
    } catch (const vt::FatalCaught& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// A message longer than the buffer is cut at 1023 characters.
TEST(SystemTest, LongMessageIsCut) {
  // The cut applies to the formatted text: "File: " takes 6 of the 1023 characters and leaves 1017
  // for the name. The "Warning: " prefix is not counted, so the second message is 9 + 1023 = 1032
  // characters long.
  vt::ScopedHost host;
  LevelContext& lev = host.Level();
  std::string name(5000, 'n');
  PrintMsg(lev.host, "File: %s", name.c_str());
  ASSERT_EQ(vt::ScopedHost::Messages().size(), 1u);
  EXPECT_EQ(vt::ScopedHost::Messages()[0], ("File: " + name).substr(0, 1023));
  PrintWarn(lev.host, "%s", name.c_str());
  EXPECT_EQ(vt::ScopedHost::Messages()[1], "Warning: " + name.substr(0, 1023));
}

// A null text clears the record and is harmless when nothing is set. A new text replaces the one
// before it.
TEST(SystemTest, SetErrorMsg) {
  vt::ScopedHost host;
  SetErrorMsg(&host.comms, nullptr);
  EXPECT_EQ(host.comms.message, nullptr);
  SetErrorMsg(&host.comms, "first");
  ASSERT_NE(host.comms.message, nullptr);
  EXPECT_STREQ(host.comms.message, "first");
  char text[] = "second";
  SetErrorMsg(&host.comms, text);
  text[0] = 'X';  // the record keeps its own copy
  EXPECT_STREQ(host.comms.message, "second");
  SetErrorMsg(&host.comms, nullptr);
  EXPECT_EQ(host.comms.message, nullptr);
}

TEST(SystemTest, LittleEndianHostKeepsValues) {
  InitEndian();
  // In file order the low byte comes first, so the first two bytes read as 0x1234 and all four as
  // 0x56781234. memcpy loads them without any demand on alignment.
  const uint8_t bytes[4] = {0x34, 0x12, 0x78, 0x56};
  uint16_t u16;
  uint32_t u32;
  std::memcpy(&u16, bytes, 2);
  std::memcpy(&u32, bytes, 4);
  // Read from little-endian file order, whatever the host's order.
  EXPECT_EQ(Endian_U16(u16), 0x1234);
  EXPECT_EQ(Endian_U32(u32), 0x56781234u);
  // Converting twice gives the value back.
  EXPECT_EQ(Endian_U16(Endian_U16(0xBEEF)), 0xBEEF);
  EXPECT_EQ(Endian_U32(Endian_U32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(SystemTest, TickerCallsHostWhenThereIsOne) {
  // Static, so that the hook below can count without capturing anything. It is set to 0 separately
  // because a static keeps its value if the test runs again in the same process.
  static int ticks;
  ticks = 0;
  {
    vt::ScopedHost host;
    LevelContext& lev = host.Level();
    vt::ScopedHost::on_tick = [] { ticks++; };
    Ticker(lev.host);
    Ticker(lev.host);
  }
  EXPECT_EQ(ticks, 2);
  Host none;
  Ticker(none);  // no host: nothing to call, and no crash
  EXPECT_EQ(ticks, 2);
}
