/*
 * Records failures and warnings as formatted messages with their places on the map, and condenses
 * the failures into one line of text. Fail and Warn share Store, which uses up the place left by
 * At; Fail also uses up the repeat flag. Once a list is full, only its count grows.
 */
#include "problems.h"

#include <cstdio>

namespace {

constexpr size_t HEADLINE_KINDS = 3;

void Store(std::vector<std::string>* list, std::vector<Place>* places,
           Place* place, size_t* count, const char* format, va_list args) {
  ++*count;
  // Taken and cleared before the limit is tested, so the place of a dropped message cannot stick
  // to the next one.
  Place where = *place;
  *place = Place();
  if (list->size() >= Problems::MAX_STORED) return;
  char buffer[512];
  vsnprintf(buffer, sizeof buffer, format, args);
  list->emplace_back(buffer);
  places->push_back(where);
}

}  // namespace

void Problems::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Tested before Store appends, so headline gains an entry exactly when failures does.
  if (failures.size() < MAX_STORED) headline.push_back(!repeat);
  Store(&failures, &failure_places, &place, &failure_count, format, args);
  va_end(args);
  repeat = false;
}

void Problems::Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Store(&warnings, &warning_places, &place, &warning_count, format, args);
  va_end(args);
}

void Problems::Merge(const Problems& other) {
  for (size_t i = 0; i < other.failures.size() && failures.size() < MAX_STORED;
       ++i) {
    failures.push_back(other.failures[i]);
    headline.push_back(other.headline[i]);
    failure_places.push_back(other.failure_places[i]);
  }
  for (size_t i = 0; i < other.warnings.size() && warnings.size() < MAX_STORED;
       ++i) {
    warnings.push_back(other.warnings[i]);
    warning_places.push_back(other.warning_places[i]);
  }
  // The counts add in full, including messages that found no room.
  failure_count += other.failure_count;
  warning_count += other.warning_count;
}

std::string Headline(const Problems& problems) {
  std::string text;
  size_t shown = 0;
  for (size_t i = 0; i < problems.failures.size() && shown < HEADLINE_KINDS;
       ++i) {
    if (!problems.headline[i]) continue;
    if (shown++) text += "; ";
    text += problems.failures[i];
  }
  // Ten failures with two shown end in "(+8 more)".
  if (problems.failure_count > shown)
    text += " (+" + std::to_string(problems.failure_count - shown) + " more)";
  return text;
}
