/*
 * Prints a build's messages and a percentage on the console and, when a report was asked for,
 * gathers the run's outcome into one JSON document. The library reaches the output functions
 * through cmdline_funcs. Around the builds, TextReportBegin comes first, TextTakeBuild follows
 * each successful build, and TextReportFinish ends the run. TextFatalError ends it early instead,
 * taking what the failed build left. Both endings write the document through WriteRunReport, and
 * the state they share sits in the variables of this namespace.
 */
#include "display.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// The document's own version: raised when a field changes meaning or goes.
constexpr int RUN_REPORT_FORMAT = 1;
constexpr int FATAL_STATUS = 5;
constexpr int HARD_STATUS = 3;
constexpr int SOFT_STATUS = 2;

FILE* message_stream = nullptr;  // standard output unless moved
int disable_progress = 0;
int curr_disp = 0;  // kind of the open display, 0 when none was opened
int progress_target = 0;
// The percentage last drawn; -1 matches no real one, so the first update is drawn even at 0%.
int progress_shown = -1;

// Sixteen spaces, then sixteen backspaces back to where they began.
void ClearProgress() {
  std::fputs("                \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b", stderr);
}

// The run as the build report tells it.
struct RunReport {
  bool active = false;
  std::string file;
  // Borrowed, not owned: TextFatalError reads it, so it must stay valid until the run ends.
  const BuildComms* comms = nullptr;
  Json arguments = Json::array();
  int strict = STRICT_NONE;
  Json builds = Json::array();
  bool writing = false;  // a failure while writing must not write again
};
RunReport run_report;
// The LIMITS_ bits of the builds taken so far, ORed together, so a later clean build can't clear
// an earlier failure.
int run_limit_failures = 0;

void TakeReport(const char* text) {
  if (!run_report.active || !text) return;
  run_report.builds.push_back(Json::parse(text));
}

std::string Trimmed(const std::string& s) {
  const char* blank = " \t\r\n";
  const size_t first = s.find_first_not_of(blank);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

const char* StrictName(int strict) {
  if (strict == STRICT_SOFT) return "soft";
  if (strict == STRICT_HARD) return "hard";
  return "none";
}

// False when the document could not be written whole.
bool WriteRunReport(int status, const std::string* error) {
  run_report.writing = true;
  Json doc;
  doc["report_format"] = RUN_REPORT_FORMAT;
  doc["program"] = {{"name", "vorna"}, {"version", VORNA_VERSION}};
  doc["arguments"] = run_report.arguments;
  doc["strict"] = StrictName(run_report.strict);
  doc["exit_status"] = status;
  // With no error the field is still present, as a JSON null.
  doc["error"] = error ? Json(Trimmed(*error)) : Json();
  doc["limit_failures"] = {{"soft", (run_limit_failures & LIMITS_SOFT) != 0},
                           {"hard", (run_limit_failures & LIMITS_HARD) != 0},
                           {"v5", (run_limit_failures & LIMITS_V5) != 0}};
  doc["builds"] = run_report.builds;
  // Arguments and file names may hold bytes that aren't UTF-8; by default dump throws on them,
  // while replace puts a substitute character there.
  const std::string text =
      doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

  const bool to_stdout = run_report.file == "-";
  FILE* fp = to_stdout ? stdout : std::fopen(run_report.file.c_str(), "wb");
  if (!fp) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  // A buffered write may fail only when flushed or closed, so that result counts too. It stands
  // left of ok so that it runs even after a short write.
  ok = (to_stdout ? std::fflush(fp) : std::fclose(fp)) == 0 && ok;
  return ok;
}

void ReportWriteFailed() {
  std::fprintf(stderr, "Error: Cannot write report file %s\n",
               run_report.file.c_str());
}

}  // namespace

const BuildFuncs cmdline_funcs = {
    TextFatalError,         TextPrintMsg,          TextTicker,
    TextDisplayOpen,        TextDisplaySetTitle,   TextDisplaySetBar,
    TextDisplaySetBarLimit, TextDisplaySetBarText, TextDisplayClose};

void TextStartup() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  message_stream = stdout;
}

void TextShutdown() {}

void TextDisableProgress() { disable_progress = 1; }

void TextMessagesToStderr() { message_stream = stderr; }

void TextPrintMsg(const char* fmt, ...) {
  FILE* out = message_stream ? message_stream : stdout;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  std::fflush(out);
}

void TextFatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf only measures the text and uses up its argument list, so the second needs
  // an untouched one.
  va_list copy;
  va_copy(copy, ap);
  const int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // One more byte for the terminating null; a negative size, meaning a formatting error, leaves
  // room for just that.
  std::vector<char> text(static_cast<size_t>(size > 0 ? size : 0) + 1);
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  va_end(ap);
  std::fputs(text.data(), stderr);
  if (run_report.active && !run_report.writing) {
    // The build that failed left its report, and its limit failures so far,
    // in the host's records.
    if (run_report.comms) {
      run_limit_failures |= run_report.comms->limit_failures;
      TakeReport(run_report.comms->report);
    }
    const std::string error(text.data());
    if (!WriteRunReport(FATAL_STATUS, &error)) ReportWriteFailed();
  }
  std::exit(FATAL_STATUS);
}

void TextReportBegin(const char* file, const BuildComms* comms, int argc,
                     const char* const* args, int strict) {
  run_report = RunReport{};
  run_report.active = true;
  run_report.file = file;
  run_report.comms = comms;
  run_report.strict = strict;
  for (int i = 0; i < argc; i++) run_report.arguments.push_back(args[i]);
}

void TextTakeBuild(BuildComms* comms) {
  run_limit_failures |= comms->limit_failures;
  TakeReport(comms->report);
  VornaFree(comms->report);
  // Cleared so that a later fatal error doesn't read the freed text or add this build twice.
  comms->report = nullptr;
}

int StrictExitStatus(int strict, int limit_failures) {
  if (strict == STRICT_NONE) return 0;
  // Hard failures are tested first, so hard and soft together give 3 under either setting. Under
  // STRICT_HARD, soft failures alone fall through to 0.
  if (limit_failures & LIMITS_HARD) return HARD_STATUS;
  if (strict == STRICT_SOFT && (limit_failures & (LIMITS_SOFT | LIMITS_V5))) {
    return SOFT_STATUS;
  }
  return 0;
}

int TextRunStatus(int strict) {
  return StrictExitStatus(strict, run_limit_failures);
}

int TextReportFinish(int status) {
  if (!run_report.active) return status;
  if (WriteRunReport(status, nullptr)) return status;
  ReportWriteFailed();
  return FATAL_STATUS;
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
  // Forgets the old percentage, so a new limit redraws even if the number is the same.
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
  int perc =
      static_cast<int>(static_cast<long long>(count) * 100 / progress_target);
  // Redraws only on a change: with a target of 200, counts 50 and 51 both give 25, and the second
  // prints nothing.
  if (perc == progress_shown) return;
  if (perc == 0) {
    ClearProgress();
  } else {
    // Eight characters, then eight backspaces, so the next percentage overwrites this one in
    // place.
    std::fprintf(stderr, "--%3d%%--\b\b\b\b\b\b\b\b", perc);
  }
  progress_shown = perc;
}

void TextDisplayClose() {
  if (curr_disp != 0 && !disable_progress) ClearProgress();
}
