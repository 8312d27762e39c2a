// The public header seen from C: the records have the same layout as in C++,
// and the entry points and default records link with C names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "capi/layout.h"
#include "vorna.h"

namespace {

template <typename T>
struct Align {
  char c;
  T r;
};

#define VORNA_FIELD(record, field) \
  {#record "." #field, offsetof(record, field), sizeof(record::field)},
#define VORNA_RECORD(record) \
  {#record, offsetof(Align<record>, r), sizeof(record)},

const VornaFieldLayout kCxxLayout[] = {
#include "capi/layout.inc"
    VORNA_RECORD(BuildInfo) VORNA_RECORD(BuildFuncs)
        VORNA_RECORD(BuildComms){nullptr, 0, 0}};

TEST(CApiTest, RecordsHaveTheSameLayoutInC) {
  size_t n = 0;
  for (; kCxxLayout[n].name; n++) {
    const VornaFieldLayout& cxx = kCxxLayout[n];
    const VornaFieldLayout& c = vorna_c_layout[n];
    ASSERT_NE(c.name, nullptr) << cxx.name;
    EXPECT_STREQ(c.name, cxx.name);
    EXPECT_EQ(c.offset, cxx.offset) << cxx.name;
    EXPECT_EQ(c.size, cxx.size) << cxx.name;
  }
  EXPECT_EQ(vorna_c_layout[n].name, nullptr);
}

// The field list covers every field of each record, in order: each field
// starts where the one before ends (its scalar type aligned to its size),
// and the last one ends the record.
TEST(CApiTest, FieldListIsComplete) {
  std::map<std::string, std::pair<size_t, size_t>> records;  // size, align
  for (const VornaFieldLayout* f = kCxxLayout; f->name; f++) {
    if (!std::strchr(f->name, '.')) records[f->name] = {f->size, f->offset};
  }
  std::map<std::string, size_t> ends;
  for (const VornaFieldLayout* f = kCxxLayout; f->name; f++) {
    const std::string name = f->name;
    if (name.find('.') == std::string::npos) continue;
    size_t& end = ends[name.substr(0, name.find('.'))];
    EXPECT_EQ(f->offset, (end + f->size - 1) / f->size * f->size)
        << name << " does not follow the field before it";
    end = f->offset + f->size;
  }
  ASSERT_EQ(ends.size(), records.size());
  for (const auto& [record, end] : ends) {
    const auto [size, align] = records[record];
    EXPECT_EQ((end + align - 1) / align * align, size)
        << record << " has fields missing at its end";
  }
}

TEST(CApiTest, EntryPointsLinkFromC) {
  EXPECT_EQ(VornaCDefaultFactor(), default_buildinfo.factor);
  const char* copy = VornaCStrDup("MAP01");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "MAP01");
  VornaFree(copy);
  EXPECT_EQ(VornaCStrDup(nullptr), nullptr);
}

}  // namespace
