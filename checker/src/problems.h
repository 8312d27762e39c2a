// Collected findings of one level (or of a whole file).
#ifndef VORNA_CHECKER_SRC_PROBLEMS_H_
#define VORNA_CHECKER_SRC_PROBLEMS_H_

#include <cstdarg>
#include <string>
#include <vector>

// Where on the map a finding lies, so that a picture can point at it.
struct Place {
  enum Kind { NONE, POINT, LINE, BOX };
  Kind kind = NONE;
  double x0 = 0, y0 = 0, x1 = 0,
         y1 = 0;  // the point, the line's ends, the box's corners

  static Place Point(double x, double y) { return {POINT, x, y, x, y}; }
  static Place Line(double ax, double ay, double bx, double by) {
    return {LINE, ax, ay, bx, by};
  }
  static Place Box(double x0, double y0, double x1, double y1) {
    return {BOX, x0, y0, x1, y1};
  }
};

struct Problems {
  // Past this many stored messages of one kind only the count grows, so a
  // hostile level with millions of faults stays cheap to report.
  static constexpr size_t MAX_STORED = 2000;

  std::vector<std::string> failures;
  std::vector<bool> headline;  // per stored failure: first of its kind
  std::vector<std::string> warnings;
  std::vector<Place> failure_places;  // per stored failure and warning
  std::vector<Place> warning_places;
  size_t failure_count = 0;
  size_t warning_count = 0;

  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Merge(const Problems& other);
  bool Failed() const { return failure_count > 0; }

  // Gives the place of the next Fail() or Warn().
  Problems& At(const Place& where) {
    place = where;
    return *this;
  }
  Place place;

  // Set just before a Fail() that repeats a kind already reported.
  bool repeat = false;
};

// The one-line reason a level fails: the first fault of up to three kinds,
// then how many faults that leaves untold.
std::string Headline(const Problems& problems);

// Counts the faults of one kind: the first few are told in detail, the
// rest only in a closing total.
struct FaultCounter {
  static constexpr size_t SHOWN = 3;
  Problems* problems;
  const char* what;
  size_t count = 0;

  // True when the caller should report this fault in detail (right away).
  bool Next() {
    bool show = count < SHOWN;
    if (show) problems->repeat = count > 0;
    ++count;
    return show;
  }
  ~FaultCounter() {
    if (count > SHOWN) {
      problems->repeat = true;
      problems->Fail("%s: %zu in all", what, count);
    }
  }
};

#endif  // VORNA_CHECKER_SRC_PROBLEMS_H_
