// Fatal failures, memory, strings and numbers: the helpers every other unit
// uses.  Nothing here reaches the host: a fatal failure is thrown as a
// BuildFailure, which the entry point that runs the build hands to the
// host's fatal_error once the build's own state has been released.
#ifndef VORNA_BUILDER_UTIL_H_
#define VORNA_BUILDER_UTIL_H_

#include <stdexcept>
#include <string>

// A fatal or internal error on its way to the host: what() is the whole
// message as fatal_error receives it, frame and line ends included.
struct BuildFailure : std::runtime_error {
  BuildFailure() : std::runtime_error("") {}
  explicit BuildFailure(const std::string& text) : std::runtime_error(text) {}
};

// The failure FatalError would throw for `text`.
BuildFailure MakeFatalFailure(const char* text);

[[noreturn]] void FatalError(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
[[noreturn]] void InternalError(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));

// Allocation never returns null: a failure is fatal.
void* UtilCalloc(int size);
void* UtilRealloc(void* ptr, int size);
void UtilFree(void* ptr);

char* UtilStrDup(const char* s);
char* UtilStrNDup(const char* s, int n);
int UtilStrCaseCmp(const char* a, const char* b);
// printf into a std::string, of any length.
std::string StringPrintf(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));

int UtilRoundPOW2(int n);
double UtilComputeAngle(double dx, double dy);
// Halves away from zero: how every integer coordinate of the output is
// rounded.
int RoundToInt(double v);
bool UtilFileExists(const char* name);

#endif  // VORNA_BUILDER_UTIL_H_
