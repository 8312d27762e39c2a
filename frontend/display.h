// The text-console host: messages on standard output, fatal errors and the
// progress percentage on standard error.
#ifndef VORNA_FRONTEND_DISPLAY_H_
#define VORNA_FRONTEND_DISPLAY_H_

#include "vorna.h"

extern const BuildFuncs cmdline_funcs;

void TextStartup();
void TextShutdown();
void TextDisableProgress();

void TextPrintMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void TextFatalError(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
void TextTicker();
bool TextDisplayOpen(int kind);
void TextDisplaySetTitle(const char* title);
void TextDisplaySetBar(int bar, int count);
void TextDisplaySetBarLimit(int bar, int limit);
void TextDisplaySetBarText(int bar, const char* text);
void TextDisplayClose();

#endif  // VORNA_FRONTEND_DISPLAY_H_
