/*
 * Formats failure text and throws it, wraps the C allocator, and supplies string, rounding and
 * angle helpers. The allocators turn a refused request into FatalError, and the string copies are
 * built on UtilCalloc, so their callers need no null check. Failure text is formatted first, then
 * set into its frame by StringPrintf.
 */
#include "util.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A message longer than this is cut short; the frame is added after it.
constexpr size_t MESSAGE_SIZE = 1024;

[[noreturn]] void ThrowFailure(const char* frame, const char* fmt, va_list ap) {
  std::array<char, MESSAGE_SIZE> text;
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  throw BuildFailure(StringPrintf(frame, text.data()));
}

}  // namespace

// The text goes in as an argument, so a % in it stays literal.
BuildFailure MakeFatalFailure(const char* text) {
  return BuildFailure(StringPrintf("\nError: *** %s ***\n\n", text));
}

void FatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ThrowFailure("\nError: *** %s ***\n\n", fmt, ap);
}

void InternalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ThrowFailure("\nINTERNAL ERROR: *** %s ***\n\n", fmt, ap);
}

// A negative size is a miscounted length: refuse it rather than hand out a
// block that its caller would overrun.
void* UtilCalloc(int size) {
  if (size < 0) FatalError("Out of memory (cannot allocate %d bytes)", size);
  // Zero bytes becomes one, so a null result can only mean failure.
  void* p = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
  if (!p) FatalError("Out of memory (cannot allocate %d bytes)", size);
  return p;
}

void* UtilRealloc(void* ptr, int size) {
  if (size < 0) FatalError("Out of memory (cannot reallocate %d bytes)", size);
  // Asking realloc for zero bytes could free the block and return null.
  void* p = std::realloc(ptr, size > 0 ? static_cast<size_t>(size) : 1);
  if (!p) FatalError("Out of memory (cannot reallocate %d bytes)", size);
  return p;
}

void UtilFree(void* ptr) {
  if (!ptr) InternalError("Trying to free a NULL pointer");
  std::free(ptr);
}

char* UtilStrDup(const char* s) {
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(UtilCalloc(static_cast<int>(len + 1)));
  // The terminator is already there, since UtilCalloc zeroes the block.
  std::memcpy(copy, s, len);
  return copy;
}

// Reads at most n bytes, so s needs no terminator within them.
char* UtilStrNDup(const char* s, int n) {
  int len = 0;
  while (len < n && s[len]) len++;
  char* copy = static_cast<char*>(UtilCalloc(len + 1));
  std::memcpy(copy, s, static_cast<size_t>(len));
  return copy;
}

int UtilStrCaseCmp(const char* a, const char* b) {
  for (;; a++, b++) {
    // toupper is undefined for negative values, hence the unsigned char.
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
}

std::string StringPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // Measuring uses up ap; the second pass needs its own copy.
  va_copy(ap2, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  if (len > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap2);
  va_end(ap2);
  return text;
}

// Smears the top bit of n - 1 downwards: 5 gives 4, 6, 7, then 8, while 8 stays 8.
int UtilRoundPOW2(int n) {
  if (n <= 2) return n;
  n--;
  int tmp = n >> 1;
  while (tmp) {
    n |= tmp;
    tmp >>= 1;
  }
  return n + 1;
}

double UtilComputeAngle(double dx, double dy) {
  // A zero vector gives 270.
  if (dx == 0) return (dy > 0) ? 90.0 : 270.0;
  double angle = std::atan2(dy, dx) * 180.0 / 3.141592653589793;
  if (angle < 0) angle += 360.0;
  return angle;
}

int RoundToInt(double v) {
  // The cast truncates towards zero: -2.5 becomes -3.0, then -3.
  return (v < 0) ? static_cast<int>(v - 0.5) : static_cast<int>(v + 0.5);
}

bool UtilFileExists(const char* name) {
  // A file that cannot be opened for reading counts as absent.
  FILE* fp = std::fopen(name, "rb");
  if (!fp) return false;
  std::fclose(fp);
  return true;
}
