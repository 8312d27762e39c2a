#include "key_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>
#include <vector>

namespace {

// The numbers in key order, equal keys by number, the plain way.
std::vector<int> ReferenceOrder(const std::vector<int>& keys, int fields) {
  std::vector<int> order(keys.size() / static_cast<size_t>(fields));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    for (int f = 0; f < fields; f++) {
      if (keys[a * fields + f] != keys[b * fields + f])
        return keys[a * fields + f] < keys[b * fields + f];
    }
    return a < b;
  });
  return order;
}

TEST(KeySortTest, SmallTable) {
  struct Case {
    std::vector<int> keys;
    int fields;
    std::vector<int> order;
  };
  const Case kCases[] = {
      {{}, 2, {}},
      {{7}, 1, {0}},
      {{3, 1, 1, 2, 3, 1, 1, 2}, 2, {1, 3, 0, 2}},
      {{5, 5, 5}, 1, {0, 1, 2}},
      {{2, -1, 2, -3, -4, 9}, 2, {2, 1, 0}},
      {{0, 1, 0, 0, 0, 0}, 3, {1, 0}},
      {{INT_MAX, INT_MIN, 0, INT_MIN}, 1, {1, 3, 2, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(OrderByKeys(c.keys, c.fields), c.order) << c.keys.size();
  }
}

// Narrow keys pack with the record number into one word, wider ones into a
// word of their own, the widest are compared field by field: every way
// must give the plain order, ties included.
TEST(KeySortTest, EveryKeyWidthGivesThePlainOrder) {
  struct Case {
    int count, fields, low, high;
  };
  const Case kCases[] = {
      {5000, 2, 0, 3},           {5000, 2, -300, 300},
      {70000, 2, -9000, 9000},   {3000, 2, INT_MIN, INT_MAX},
      {3000, 1, -5, 1 << 30},    {4000, 4, 0, 40},
      {4000, 4, -32768, 32767},  {4000, 4, -70000, 70000},
      {2000, 3, INT_MIN, -1000}, {1, 4, -1, 1},
  };
  std::mt19937 random(12345);
  for (const auto& c : kCases) {
    std::uniform_int_distribution<int> value(c.low, c.high);
    std::vector<int> keys(static_cast<size_t>(c.count) * c.fields);
    for (int& k : keys) k = value(random);
    // Copies of earlier keys, so that ties are many in every range.
    for (int i = 1; i < c.count; i += 3) {
      const int from = static_cast<int>(random() % i);
      std::copy_n(&keys[from * c.fields], c.fields, &keys[i * c.fields]);
    }
    EXPECT_EQ(OrderByKeys(keys, c.fields), ReferenceOrder(keys, c.fields))
        << c.count << " keys of " << c.fields << " in " << c.low << ".."
        << c.high;
  }
}

}  // namespace
