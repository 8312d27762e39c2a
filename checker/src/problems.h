// Collected findings of one level (or of a whole file).
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

struct Problems {
  // Past this many stored messages of one kind only the count grows, so a
  // hostile level with millions of faults stays cheap to report.
  static constexpr size_t kMaxStored = 2000;

  std::vector<std::string> failures;
  std::vector<std::string> warnings;
  size_t failure_count = 0;
  size_t warning_count = 0;

  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Merge(const Problems& other);
  bool Failed() const { return failure_count > 0; }
};
