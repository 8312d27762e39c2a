#include "display.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int disable_progress = 0;
int curr_disp = 0;  // kind of the open display, 0 when none was opened
int progress_target = 0;
int progress_shown = -1;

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

void TextDisableProgress() { disable_progress = 1; }

void TextPrintMsg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

void TextFatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::exit(5);
}

void TextTicker() {}

bool TextDisplayOpen(int kind) {
  TextDisplayClose();
  if (kind != DISPLAY_BUILD && kind != DISPLAY_FILE) {
    curr_disp = 0;
    return false;
  }
  curr_disp = kind;
  progress_target = 0;
  return true;
}

void TextDisplaySetTitle(const char*) {}

void TextDisplaySetBarText(int, const char*) {}

void TextDisplaySetBarLimit(int bar, int limit) {
  if (curr_disp == 0 || disable_progress || bar != 1) return;
  progress_target = limit;
  progress_shown = -1;
}

void TextDisplaySetBar(int bar, int count) {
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
}

void TextDisplayClose() {
  if (curr_disp != 0 && !disable_progress) ClearProgress();
}
