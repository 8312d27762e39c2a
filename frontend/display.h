// The text-console host: messages on standard output (standard error when
// the build report goes to standard output), fatal errors and the progress
// percentage on standard error; the run's build report and exit status.
#ifndef VORNA_FRONTEND_DISPLAY_H_
#define VORNA_FRONTEND_DISPLAY_H_

#include "vorna.h"

extern const BuildFuncs cmdline_funcs;

void TextStartup();
void TextShutdown();
void TextDisableProgress();
// From here on the messages go to standard error.
void TextMessagesToStderr();

// -report: the run's document is written to `file` ("-": standard output)
// at the end, or by TextFatalError before it exits.  Each build's part is
// taken from `comms`, which the host keeps for the whole run; `args` are
// the program's arguments, for the document.
void TextReportBegin(const char* file, const BuildComms* comms, int argc,
                     const char* const* args, int strict);
// After a build: its limit failures count towards the exit status, and its
// report (comms->report) joins the document and is freed.
void TextTakeBuild(BuildComms* comms);
// The exit status of a run whose builds all succeeded, by -strict and the
// limit failures of every build taken: 3 when a hard limit failed under
// -strict hard or soft, 2 under -strict soft when only soft limits failed
// or a level needs version 5, else 0.
int TextRunStatus(int strict);
int StrictExitStatus(int strict, int limit_failures);
// Writes the document with `status`; returns `status`, or 5 after an error
// message when the report cannot be written.
int TextReportFinish(int status);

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
