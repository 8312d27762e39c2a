/* vorna_host: a minimal host of the Vorna library in C, shaped like the
 * node-building step of a level editor.  It builds the WAD named on its
 * command line, shows the progress through its own callbacks, and can
 * cancel the build after a number of ticks.
 *
 *   vorna_host [-cancel N] [-log PREFIX] [vorna options] input.wad -o out.wad
 *
 * Everything after its own options goes to the library's argument parser,
 * so the output is byte for byte what `vorna` writes with the same options.
 * Messages go to standard output, progress lines to standard error.  With
 * -log, the host writes the same text to PREFIX.out and PREFIX.err too: the
 * library itself writes to neither stream, so a test can compare them.
 *
 * Cancelling: the ticker callback counts the ticks while the nodes are
 * being built (the build display is open) and sets BuildComms.cancelled
 * after N of them, as a Cancel button would; VornaBuildNodes then returns
 * RESULT_CANCELLED and leaves no output behind.  With several threads
 * (-threads), the levels are built on worker threads, but the ticker is
 * still called on this thread, at least every 50 ms while it waits for
 * them, so cancelling works the same way.
 *
 * Build it against the installed library:
 *   cc -std=c99 vorna_host.c $(pkg-config --cflags --libs vorna) -o vorna_host
 *
 * Exit status: 0 built, 1 bad arguments, 2 the build failed, 3 cancelled,
 * 4 a fatal error inside the library.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorna/vorna.h>

enum { MESSAGE_SIZE = 4096, PROGRESS_STEP = 10 };

static BuildComms comms;
static long ticks;
static long cancel_after = -1; /* -1: never */
static FILE *log_out;
static FILE *log_err;

/* The progress display: which kind is open and the bar that shows the
   whole task (bar 2 while building, bar 1 while reading or writing). */
static int display_kind;
static int main_bar;
static int main_limit;
static int shown_percent;

static void Emit(FILE *stream, FILE *log, const char *text) {
  fputs(text, stream);
  fflush(stream);
  if (log) {
    fputs(text, log);
    fflush(log);
  }
}

static void Progressf(const char *fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Emit(stderr, log_err, text);
}

static void HostPrintMsg(const char *fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Emit(stdout, log_out, text);
}

/* Must not return.  exit() runs the library's exit hook, which removes an
   output still being written. */
static void HostFatalError(const char *fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Progressf("vorna_host: fatal error: %s\n", text);
  exit(4);
}

static void HostTicker(void) {
  if (display_kind != DISPLAY_BUILD) return;
  ticks++;
  if (cancel_after >= 0 && ticks >= cancel_after) comms.cancelled = 1;
}

static bool HostDisplayOpen(int kind) {
  display_kind = kind;
  main_bar = kind == DISPLAY_BUILD ? 2 : 1;
  main_limit = 0;
  shown_percent = -1;
  return true;
}

static void HostDisplaySetTitle(const char *title) {
  Progressf("== %s\n", title);
}

static void HostDisplaySetBarLimit(int bar, int limit) {
  if (bar == main_bar) main_limit = limit;
}

static void HostDisplaySetBar(int bar, int count) {
  int percent;
  if (bar != main_bar || main_limit <= 0) return;
  percent = (int)((long long)count * 100 / main_limit);
  percent -= percent % PROGRESS_STEP;
  if (percent == shown_percent) return;
  shown_percent = percent;
  Progressf("   %3d%%\n", percent);
}

static void HostDisplaySetBarText(int bar, const char *text) {
  Progressf("   bar %d: %s\n", bar, text);
}

static void HostDisplayClose(void) {
  if (display_kind) Progressf("== done\n");
  display_kind = 0;
}

static const BuildFuncs host_funcs = {
    HostFatalError,         HostPrintMsg,        HostTicker,
    HostDisplayOpen,        HostDisplaySetTitle, HostDisplaySetBar,
    HostDisplaySetBarLimit, HostDisplaySetBarText, HostDisplayClose};

static FILE *OpenLog(const char *prefix, const char *suffix) {
  char name[MESSAGE_SIZE];
  FILE *f;
  snprintf(name, sizeof name, "%s%s", prefix, suffix);
  f = fopen(name, "w");
  if (!f) {
    fprintf(stderr, "vorna_host: cannot write %s\n", name);
    exit(1);
  }
  return f;
}

static int Fail(int status, const char *what) {
  Progressf("vorna_host: %s: %s\n", what,
            comms.message ? comms.message : "(no message)");
  return status;
}

int main(int argc, char **argv) {
  BuildInfo info = default_buildinfo;
  int first = 1;
  int result;

  comms = default_buildcomms;
  while (first + 1 < argc) {
    if (strcmp(argv[first], "-cancel") == 0) {
      cancel_after = strtol(argv[first + 1], NULL, 10);
    } else if (strcmp(argv[first], "-log") == 0) {
      log_out = OpenLog(argv[first + 1], ".out");
      log_err = OpenLog(argv[first + 1], ".err");
    } else {
      break;
    }
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr,
            "Usage: vorna_host [-cancel N] [-log PREFIX] [vorna options] "
            "input.wad -o output.wad\n");
    return 1;
  }

  if (VornaParseArgs(&info, &comms, (const char **)(argv + first),
                     argc - first) != RESULT_OK) {
    return Fail(1, "bad arguments");
  }
  if (VornaCheckInfo(&info, &comms) != RESULT_OK) {
    return Fail(1, "bad arguments");
  }

  result = VornaBuildNodes(&info, &host_funcs, &comms);
  if (result == RESULT_CANCELLED) {
    Progressf("vorna_host: cancelled after %ld build ticks\n", ticks);
  } else if (result != RESULT_OK) {
    Fail(2, "build failed");
  } else {
    Progressf("vorna_host: built %s (%d serious, %d minor warnings)\n",
              info.output_file, comms.serious_warnings, comms.minor_warnings);
  }

  VornaFree(info.input_file);
  VornaFree(info.output_file);
  VornaFree(info.report_file);
  VornaFree(comms.message);
  VornaFree(comms.report);
  if (log_out) fclose(log_out);
  if (log_err) fclose(log_err);
  if (result == RESULT_CANCELLED) return 3;
  return result == RESULT_OK ? 0 : 2;
}
