// Record numbers sorted by integer keys, for the checks run over a whole
// level as it is loaded.  The order is the one any sort gives whose
// ordering compares the keys and then the record numbers, so a faster way
// to reach it changes nothing.
#ifndef VORNA_BUILDER_KEY_SORT_H_
#define VORNA_BUILDER_KEY_SORT_H_

#include <vector>

// The numbers 0 .. n - 1 ordered by their keys, and equal keys by number.
// Record k's key is keys[k * fields] .. keys[k * fields + fields - 1],
// compared in that order.
std::vector<int> OrderByKeys(const std::vector<int>& keys, int fields);

#endif  // VORNA_BUILDER_KEY_SORT_H_
