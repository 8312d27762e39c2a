#include "display.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// To be completed.
const BuildFuncs cmdline_funcs = {
    TextFatalError,          TextPrintMsg,           TextTicker,
    TextDisplayOpen,         TextDisplaySetTitle,    TextDisplaySetBar,
    TextDisplaySetBarLimit,  TextDisplaySetBarText,  TextDisplayClose};

void TextStartup() {}
void TextShutdown() {}
void TextDisableProgress() {}
void TextPrintMsg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
}
void TextFatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::exit(5);
}
void TextTicker() {}
bool TextDisplayOpen(int) { return true; }
void TextDisplaySetTitle(const char*) {}
void TextDisplaySetBar(int, int) {}
void TextDisplaySetBarLimit(int, int) {}
void TextDisplaySetBarText(int, const char*) {}
void TextDisplayClose() {}
