#include "problems.h"

#include <cstdio>

namespace {

void Store(std::vector<std::string>* list, size_t* count, const char* format,
           va_list args) {
  ++*count;
  if (list->size() >= Problems::kMaxStored) return;
  char buffer[512];
  vsnprintf(buffer, sizeof buffer, format, args);
  list->emplace_back(buffer);
}

}  // namespace

void Problems::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (failures.size() < kMaxStored) headline.push_back(!repeat);
  Store(&failures, &failure_count, format, args);
  va_end(args);
  repeat = false;
}

void Problems::Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Store(&warnings, &warning_count, format, args);
  va_end(args);
}

void Problems::Merge(const Problems& other) {
  for (size_t i = 0; i < other.failures.size() && failures.size() < kMaxStored; ++i) {
    failures.push_back(other.failures[i]);
    headline.push_back(other.headline[i]);
  }
  for (const auto& w : other.warnings)
    if (warnings.size() < kMaxStored) warnings.push_back(w);
  failure_count += other.failure_count;
  warning_count += other.warning_count;
}
