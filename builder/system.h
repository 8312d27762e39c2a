// The host as the library sees it during a build: its three records, the
// messages and warnings that go out through its callbacks, the progress
// display, the cancel flag, and the replay of what a level said while it was
// built away from the host's thread.
#ifndef VORNA_BUILDER_SYSTEM_H_
#define VORNA_BUILDER_SYSTEM_H_

#include <atomic>
#include <string>
#include <vector>

#include "util.h"
#include "vorna.h"

// One callback that a level built on a worker thread would have made.
struct HostEvent {
  int kind;
  int bar;
  int value;
  int build_pos;  // the level's progress positions at that moment, or
  int file_pos;   // KEEP_POS where the level had not set them yet
  std::string text;
};

// A progress position the replay leaves as the host has it.
constexpr int KEEP_POS = -1;

// Everything a level said, in order, for replay on the host's thread.
struct MessageLog {
  std::vector<HostEvent> events;
};

// A warning as the build report keeps it: its class and its text, without
// the "Warning: " before it and the line end after it.
struct CapturedWarning {
  bool serious;
  std::string text;
};

struct Host {
  const BuildInfo* info = nullptr;
  const BuildFuncs* funcs = nullptr;
  BuildComms* comms = nullptr;
  // Set while a level is built on a worker thread: callbacks are kept here
  // instead of being made, and `comms` is the level's own copy.
  MessageLog* log = nullptr;
  // The host's cancel flag as the build's own thread last saw it; read by
  // workers, which must not touch the host's records.
  const std::atomic<int>* cancel = nullptr;
  // When set, every warning is also kept here, minor ones too when they are
  // not shown.
  std::vector<CapturedWarning>* warnings = nullptr;
};

void PrintMsg(Host& host, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void PrintVerbose(Host& host, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void PrintWarn(Host& host, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void PrintMiniWarn(Host& host, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Replaces comms->message by a copy of `text` (null clears it).
void SetErrorMsg(BuildComms* comms, const char* text);

// Hands a fatal failure to the host's fatal_error, which does not return.
[[noreturn]] void ReportBuildFailure(Host& host, const BuildFailure& failure);

void InitDebug();
void TermDebug();
void PrintDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Calls the host's ticker, when there is a host and it is on this thread.
void Ticker(Host& host);
bool Cancelled(const Host& host);

void DisplayOpen(Host& host, int kind);
void DisplaySetTitle(Host& host, const char* title);
void DisplaySetBar(Host& host, int bar, int count);
void DisplaySetBarLimit(Host& host, int bar, int limit);
void DisplaySetBarText(Host& host, int bar, const char* text);
void DisplayClose(Host& host);

// Makes every callback of `log` on `to`, in order, with the counters and
// progress positions moved along as the level moved them.
void ReplayLog(Host& to, const MessageLog& log);

#endif  // VORNA_BUILDER_SYSTEM_H_
