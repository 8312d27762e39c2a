#include "util.h"

#include <gtest/gtest.h>

#include "system.h"
#include "wad_builder.h"

TEST(UtilTest, RoundPow2) {
  const std::pair<int, int> kCases[] = {{0, 0},       {1, 1},      {2, 2},
                                        {3, 4},       {4, 4},      {5, 8},
                                        {1000, 1024}, {1024, 1024}, {1025, 2048}};
  for (auto [in, out] : kCases) EXPECT_EQ(UtilRoundPOW2(in), out) << in;
}

TEST(UtilTest, ComputeAngle) {
  struct Case { double dx, dy, angle; };
  const Case kCases[] = {{1, 0, 0},   {0, 1, 90},  {-1, 0, 180},
                         {0, -1, 270}, {0, 0, 270}, {1, -1, 315}};
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(UtilComputeAngle(c.dx, c.dy), c.angle) << c.dx << "," << c.dy;
  }
}
