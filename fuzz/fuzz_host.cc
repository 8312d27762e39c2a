#include "fuzz_host.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

// The library formats every message itself; formatting again here still
// reads each argument, so a bad vararg shows up under the sanitizers.
void FuzzPrint(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
}

[[noreturn]] void FuzzFatalError(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  throw FuzzFatal{};
}

void FuzzTicker() {}
bool FuzzOpen(int kind) {
  return kind == DISPLAY_BUILD || kind == DISPLAY_FILE;
}
void FuzzTitle(const char*) {}

// The console host treats a position past its bar's limit as an internal
// error; so does this one.
int bar_limit[3];
void FuzzLimit(int bar, int limit) {
  if (bar >= 1 && bar <= 2) bar_limit[bar] = limit;
}
void FuzzBar(int bar, int pos) {
  if (bar >= 1 && bar <= 2 && bar_limit[bar] > 0 && pos > bar_limit[bar]) {
    std::fprintf(stderr, "progress bar %d went past its limit (%d > %d)\n", bar,
                 pos, bar_limit[bar]);
    std::abort();
  }
}
void FuzzText(int, const char*) {}
void FuzzClose() {}

}  // namespace

const BuildFuncs quiet_funcs = {FuzzFatalError, FuzzPrint, FuzzTicker,
                                FuzzOpen,       FuzzTitle, FuzzBar,
                                FuzzLimit,      FuzzText,  FuzzClose};

const std::string& WorkDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base && *base ? base : "/tmp") + "/vorna_fuzz_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return tmpl;
  }();
  return dir;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

void ClearWorkDir() {
  DIR* d = opendir(WorkDir().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unlink((WorkDir() + "/" + name).c_str());
  }
  closedir(d);
}

}  // namespace fuzz
