#include "key_sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

constexpr int WORD_BITS = 64;
constexpr int BYTE_BUCKETS = 256;

int BitWidth(uint64_t v) {
  int bits = 0;
  while (v >> bits) bits++;
  return bits;
}

// Stable: one counting pass per byte of the key, least significant first,
// over the bytes that are not the same in every key.
template <typename Item, typename KeyOf>
void RadixSort(std::vector<Item>& items, KeyOf key_of) {
  const size_t n = items.size();
  if (n < 2) return;
  uint64_t any = 0, all = ~uint64_t{0};
  for (const Item& item : items) {
    any |= key_of(item);
    all &= key_of(item);
  }
  const uint64_t varies = any ^ all;
  std::vector<Item> spare;
  Item* from = items.data();
  Item* to = nullptr;
  for (int shift = 0; shift < WORD_BITS; shift += 8) {
    if (((varies >> shift) & 0xFF) == 0) continue;
    if (!to) {
      spare.resize(n);
      to = spare.data();
    }
    std::array<uint32_t, BYTE_BUCKETS> slot{};
    for (size_t i = 0; i < n; i++) slot[(key_of(from[i]) >> shift) & 0xFF]++;
    uint32_t sum = 0;
    for (uint32_t& s : slot) sum += std::exchange(s, sum);
    for (size_t i = 0; i < n; i++) {
      to[slot[(key_of(from[i]) >> shift) & 0xFF]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::memcpy(items.data(), from, n * sizeof(Item));
}

struct WideItem {
  uint64_t key;
  int index;
};

}  // namespace

// The fields are packed above their least value, as narrow as the widest
// needs, into one word with the record number below them when they fit,
// or into a word of their own; otherwise compared one by one.
std::vector<int> OrderByKeys(const std::vector<int>& keys, int fields) {
  const int count = fields > 0 ? static_cast<int>(keys.size()) / fields : 0;
  std::vector<int> order(count);
  if (count == 0) return order;
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  const int64_t base = *low;
  const int width = BitWidth(static_cast<uint64_t>(int64_t{*high} - base));
  const int index_bits = BitWidth(static_cast<uint64_t>(count - 1));
  auto packed_key = [&](int k) {
    uint64_t key = 0;
    for (int f = 0; f < fields; f++) {
      key = (key << width) | static_cast<uint64_t>(keys[k * fields + f] - base);
    }
    return key;
  };

  if (fields * width + index_bits <= WORD_BITS) {
    std::vector<uint64_t> items(count);
    for (int k = 0; k < count; k++) {
      items[k] = (packed_key(k) << index_bits) | static_cast<uint64_t>(k);
    }
    RadixSort(items, [index_bits](uint64_t v) { return v >> index_bits; });
    const uint64_t mask = (uint64_t{1} << index_bits) - 1;
    for (int k = 0; k < count; k++)
      order[k] = static_cast<int>(items[k] & mask);
  } else if (fields * width <= WORD_BITS) {
    std::vector<WideItem> items(count);
    for (int k = 0; k < count; k++) items[k] = {packed_key(k), k};
    RadixSort(items, [](const WideItem& item) { return item.key; });
    for (int k = 0; k < count; k++) order[k] = items[k].index;
  } else {
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      for (int f = 0; f < fields; f++) {
        const int ka = keys[a * fields + f], kb = keys[b * fields + f];
        if (ka != kb) return ka < kb;
      }
      return a < b;
    });
  }
  return order;
}
