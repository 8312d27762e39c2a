#include "util.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system.h"

// A negative size is a miscounted length: refuse it rather than hand out a
// block that its caller would overrun.
void* UtilCalloc(int size) {
  if (size < 0) FatalError("Out of memory (cannot allocate %d bytes)", size);
  void* p = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
  if (!p) FatalError("Out of memory (cannot allocate %d bytes)", size);
  return p;
}

void* UtilRealloc(void* ptr, int size) {
  if (size < 0) FatalError("Out of memory (cannot reallocate %d bytes)", size);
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
  std::memcpy(copy, s, len);
  return copy;
}

char* UtilStrNDup(const char* s, int n) {
  int len = 0;
  while (len < n && s[len]) len++;
  char* copy = static_cast<char*>(UtilCalloc(len + 1));
  std::memcpy(copy, s, static_cast<size_t>(len));
  return copy;
}

int UtilStrCaseCmp(const char* a, const char* b) {
  for (;; a++, b++) {
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
}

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
  if (dx == 0) return (dy > 0) ? 90.0 : 270.0;
  double angle = std::atan2(dy, dx) * 180.0 / 3.141592653589793;
  if (angle < 0) angle += 360.0;
  return angle;
}

bool UtilFileExists(const char* name) {
  FILE* fp = std::fopen(name, "rb");
  if (!fp) return false;
  std::fclose(fp);
  return true;
}
