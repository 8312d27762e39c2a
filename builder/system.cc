/*
 * Formats what the build has to say and passes it to the host's callbacks, or keeps it as events
 * when the Host carries a log. ReplayLog later makes the kept callbacks on another Host, in the
 * order they were recorded. Warnings take a second path as well: a copy goes straight into the
 * host's list, if it has one, and a counter in comms goes up whether or not anything is printed.
 */
#include "system.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t MESSAGE_SIZE = 1024;

// Stored as a plain int in HostEvent; ReplayLog needs a case for each kind, as an unmatched one
// passes without any callback.
enum EventKind {
  EVENT_MSG,
  EVENT_WARN,
  EVENT_MINI_SHOWN,
  EVENT_MINI_HIDDEN,
  EVENT_OPEN,
  EVENT_TITLE,
  EVENT_BAR,
  EVENT_BAR_LIMIT,
  EVENT_BAR_TEXT,
  EVENT_CLOSE
};

// The positions are copied at the moment of the call, so the replay can move the host's progress
// along between callbacks. A null text is stored as an empty string.
void Record(Host& host, int kind, int bar, int value, const char* text) {
  host.log->events.push_back({kind, bar, value, host.comms->build_pos,
                              host.comms->file_pos, text ? text : ""});
}

using MessageText = std::array<char, MESSAGE_SIZE>;

// Longer text is cut to 1023 characters, with the last byte kept for the terminator.
void Format(MessageText& text, const char* fmt, va_list ap) {
  std::vsnprintf(text.data(), text.size(), fmt, ap);
}

// `outer` frames the message as print_msg receives it.
void Emit(Host& host, int kind, const char* outer, const MessageText& text) {
  // The frame isn't recorded; ReplayLog chooses it again from the kind, so the two must agree.
  if (host.log) {
    Record(host, kind, 0, 0, text.data());
  } else {
    host.funcs->print_msg(outer, text.data());
  }
}

void Capture(Host& host, bool serious, const MessageText& text) {
  // Drops every line end at the tail but none inside: "a\nb\n\n" is kept as "a\nb".
  std::string kept(text.data());
  while (!kept.empty() && kept.back() == '\n') kept.pop_back();
  host.warnings->push_back({serious, std::move(kept)});
}

}  // namespace

void PrintMsg(Host& host, const char* fmt, ...) {
  MessageText text;
  va_list ap;
  va_start(ap, fmt);
  Format(text, fmt, ap);
  va_end(ap);
  Emit(host, EVENT_MSG, "%s", text);
}

void PrintVerbose(Host& host, const char* fmt, ...) {
  if (host.info->quiet) return;
  MessageText text;
  va_list ap;
  va_start(ap, fmt);
  Format(text, fmt, ap);
  va_end(ap);
  Emit(host, EVENT_MSG, "%s", text);
}

void PrintWarn(Host& host, const char* fmt, ...) {
  MessageText text;
  va_list ap;
  va_start(ap, fmt);
  Format(text, fmt, ap);
  va_end(ap);
  Emit(host, EVENT_WARN, "Warning: %s", text);
  // Kept at once even when logging. ReplayLog doesn't capture, so a replayed warning isn't listed
  // twice.
  if (host.warnings) Capture(host, true, text);
  host.comms->serious_warnings++;
}

// A minor warning is formatted only when it is shown or kept.
void PrintMiniWarn(Host& host, const char* fmt, ...) {
  const bool shown = host.info->mini_warnings != 0;
  if (shown || host.warnings) {
    MessageText text;
    va_list ap;
    va_start(ap, fmt);
    Format(text, fmt, ap);
    va_end(ap);
    if (shown) Emit(host, EVENT_MINI_SHOWN, "Warning: %s", text);
    if (host.warnings) Capture(host, false, text);
  }
  // A hidden warning still leaves an event without text, since the replay raises the host's
  // minor_warnings from events alone.
  if (!shown && host.log) Record(host, EVENT_MINI_HIDDEN, 0, 0, nullptr);
  host.comms->minor_warnings++;
}

// The message is an owned copy. The old one is freed before `text` is read, so `text` must not
// point into it.
void SetErrorMsg(BuildComms* comms, const char* text) {
  if (comms->message) UtilFree(const_cast<char*>(comms->message));
  comms->message = text ? UtilStrDup(text) : nullptr;
}

void ReportBuildFailure(Host& host, const BuildFailure& failure) {
  // Passed through "%s" so that a percent sign in the failure's text isn't taken as a format.
  host.funcs->fatal_error("%s", failure.what());
  std::abort();  // the host's fatal_error must not return
}

void InitDebug() {}
void TermDebug() {}
void PrintDebug(const char*, ...) {}

// Ticks are not recorded: under a log they are dropped, and the replay makes none.
void Ticker(Host& host) {
  if (!host.log && host.funcs && host.funcs->ticker) host.funcs->ticker();
}

bool Cancelled(const Host& host) {
  // Relaxed order is enough, as the flag is read for itself and no other data is taken to be ready
  // because of it.
  if (host.cancel) return host.cancel->load(std::memory_order_relaxed) != 0;
  return host.comms->cancelled != 0;
}

void DisplayOpen(Host& host, int kind) {
  if (host.log) {
    // The display kind travels in the event's value field, where the replay reads it back.
    Record(host, EVENT_OPEN, 0, kind, nullptr);
  } else {
    host.funcs->display_open(kind);
  }
}

void DisplaySetTitle(Host& host, const char* title) {
  if (host.log) {
    Record(host, EVENT_TITLE, 0, 0, title);
  } else {
    host.funcs->display_set_title(title);
  }
}

void DisplaySetBar(Host& host, int bar, int count) {
  if (host.log) {
    Record(host, EVENT_BAR, bar, count, nullptr);
  } else {
    host.funcs->display_set_bar(bar, count);
  }
}

void DisplaySetBarLimit(Host& host, int bar, int limit) {
  if (host.log) {
    Record(host, EVENT_BAR_LIMIT, bar, limit, nullptr);
  } else {
    host.funcs->display_set_bar_limit(bar, limit);
  }
}

void DisplaySetBarText(Host& host, int bar, const char* text) {
  if (host.log) {
    Record(host, EVENT_BAR_TEXT, bar, 0, text);
  } else {
    host.funcs->display_set_bar_text(bar, text);
  }
}

void DisplayClose(Host& host) {
  if (host.log) {
    Record(host, EVENT_CLOSE, 0, 0, nullptr);
  } else {
    host.funcs->display_close();
  }
}

void ReplayLog(Host& to, const MessageLog& log) {
  const BuildFuncs* f = to.funcs;
  BuildComms* comms = to.comms;
  for (const HostEvent& e : log.events) {
    // Positions move before the callback is made, so a host that reads its comms inside the
    // callback sees the progress that belongs to it.
    if (e.build_pos != KEEP_POS) comms->build_pos = e.build_pos;
    if (e.file_pos != KEEP_POS) comms->file_pos = e.file_pos;
    switch (e.kind) {
      case EVENT_MSG:
        f->print_msg("%s", e.text.c_str());
        break;
      case EVENT_WARN:
        f->print_msg("Warning: %s", e.text.c_str());
        comms->serious_warnings++;
        break;
      case EVENT_MINI_SHOWN:
        f->print_msg("Warning: %s", e.text.c_str());
        comms->minor_warnings++;
        break;
      case EVENT_MINI_HIDDEN:
        comms->minor_warnings++;
        break;
      case EVENT_OPEN:
        f->display_open(e.value);
        break;
      case EVENT_TITLE:
        f->display_set_title(e.text.c_str());
        break;
      case EVENT_BAR:
        f->display_set_bar(e.bar, e.value);
        break;
      case EVENT_BAR_LIMIT:
        f->display_set_bar_limit(e.bar, e.value);
        break;
      case EVENT_BAR_TEXT:
        f->display_set_bar_text(e.bar, e.text.c_str());
        break;
      case EVENT_CLOSE:
        f->display_close();
        break;
    }
  }
}
