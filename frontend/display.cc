#include "display.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

int disable_progress = 0;
int curr_disp = 0;  // kind of the open display, 0 when none was opened
int progress_target = 0;
int progress_shown = -1;

// On a terminal, a percentage that has stood still for a quarter of a
// second gets a turning last character, four times a second, from a thread
// of its own: a level whose every line splits every other stays for
// minutes at one percentage, and long phases (sorting, compressing,
// freeing) show none at all.  Standard error that is not a terminal gets
// only the percentages, the same bytes however fast the machine.
constexpr long long HEARTBEAT_NS = 250000000;
bool display_open = false;  // between TextDisplayOpen and TextDisplayClose
long long last_drawn_ns = 0;
unsigned heartbeat_turn = 0;
bool heartbeat_started = false;

// Everything drawn or printed goes through this lock, so the turning
// character never lands inside a message.  Never destroyed: the thread may
// still run while the program exits.
std::recursive_mutex& DrawLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void DrawHeartbeat() {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  if (!display_open || disable_progress || progress_target <= 0 ||
      progress_shown < 0 || NowNs() - last_drawn_ns < HEARTBEAT_NS ||
      !isatty(STDERR_FILENO)) {
    return;
  }
  static const char TURN[] = {'|', '/', '-', '\\'};
  std::fprintf(stderr, "--%3d%%-%c\b\b\b\b\b\b\b\b", progress_shown,
               TURN[heartbeat_turn++ % 4]);
  last_drawn_ns = NowNs();
}

// Signals go to the builder's thread, never to this one.
void StartHeartbeat() {
  if (heartbeat_started || !isatty(STDERR_FILENO)) return;
  heartbeat_started = true;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread([] {
    for (;;) {
      usleep(HEARTBEAT_NS / 1000);
      DrawHeartbeat();
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Sixteen spaces, then sixteen backspaces back to where they began.
void ClearProgress() {
  std::fputs("                \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b", stderr);
}

}  // namespace

const BuildFuncs cmdline_funcs = {
    TextFatalError,          TextPrintMsg,           TextTicker,
    TextDisplayOpen,         TextDisplaySetTitle,    TextDisplaySetBar,
    TextDisplaySetBarLimit,  TextDisplaySetBarText,  TextDisplayClose};

void TextStartup() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

void TextShutdown() {}

void TextDisableProgress() {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  disable_progress = 1;
}

void TextPrintMsg(const char* fmt, ...) {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

void TextFatalError(const char* fmt, ...) {
  DrawLock().lock();  // held to the end: nothing is drawn after the error
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::exit(5);
}

void TextTicker() {}

bool TextDisplayOpen(int kind) {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  TextDisplayClose();
  if (kind != DISPLAY_BUILD && kind != DISPLAY_FILE) {
    curr_disp = 0;
    return false;
  }
  curr_disp = kind;
  progress_target = 0;
  display_open = true;
  if (!disable_progress) StartHeartbeat();
  return true;
}

void TextDisplaySetTitle(const char*) {}

void TextDisplaySetBarText(int, const char*) {}

void TextDisplaySetBarLimit(int bar, int limit) {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  if (curr_disp == 0 || disable_progress || bar != 1) return;
  progress_target = limit;
  progress_shown = -1;
}

void TextDisplaySetBar(int bar, int count) {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  if (curr_disp == 0 || disable_progress || progress_target <= 0 || bar != 1) {
    return;
  }
  if (count > progress_target) {
    TextFatalError("\nINTERNAL ERROR: Progress went past target !\n\n");
  }
  // In 64 bits: a large target times 100 would overflow an int.
  int perc = static_cast<int>(static_cast<long long>(count) * 100 /
                              progress_target);
  if (perc == progress_shown) return;
  if (perc == 0) {
    ClearProgress();
  } else {
    std::fprintf(stderr, "--%3d%%--\b\b\b\b\b\b\b\b", perc);
  }
  progress_shown = perc;
  last_drawn_ns = NowNs();
}

void TextDisplayClose() {
  std::lock_guard<std::recursive_mutex> guard(DrawLock());
  if (curr_disp != 0 && !disable_progress) ClearProgress();
  display_open = false;
}
