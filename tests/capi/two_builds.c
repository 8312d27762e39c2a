/* Two builds at once in one process, each on a thread of its own with its
 * own records; built against the installed library by tests/install_test.sh.
 *
 *   two_builds THREADS IN1 OUT1 LOG1 IN2 OUT2 LOG2
 *
 * The callbacks carry no context, so each finds its build through
 * thread-local storage; a callback made on any other thread (or with no
 * build current) is counted as an error.  Each build's messages go to its
 * log file.  Exit status 0 when both builds succeeded and every callback
 * came on the thread of its build.
 */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorna/vorna.h>

enum { MESSAGE_SIZE = 4096 };

typedef struct Build {
  const char *input;
  const char *output;
  const char *log_name;
  int threads;
  FILE *log;
  pthread_t thread;
  BuildComms comms;
  int result;
  long callbacks;
  long ticks;
} Build;

static _Thread_local Build *current;
static pthread_mutex_t errors_lock = PTHREAD_MUTEX_INITIALIZER;
static long stray_callbacks;

/* The build whose thread this is, or null (and an error) for any other. */
static Build *Current(void) {
  Build *b = current;
  if (!b) {
    pthread_mutex_lock(&errors_lock);
    stray_callbacks++;
    pthread_mutex_unlock(&errors_lock);
    return NULL;
  }
  b->callbacks++;
  return b;
}

static void OnFatalError(const char *fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "two_builds: fatal error: %s\n", text);
  exit(4);
}

static void OnPrintMsg(const char *fmt, ...) {
  Build *b = Current();
  va_list ap;
  if (!b) return;
  va_start(ap, fmt);
  vfprintf(b->log, fmt, ap);
  va_end(ap);
}

static void OnTicker(void) {
  Build *b = Current();
  if (b) b->ticks++;
}

static bool OnDisplayOpen(int kind) {
  (void)kind;
  return Current() != NULL;
}

static void OnDisplaySetTitle(const char *title) {
  (void)title;
  Current();
}

static void OnDisplaySetBar(int bar, int count) {
  (void)bar;
  (void)count;
  Current();
}

static void OnDisplaySetBarText(int bar, const char *text) {
  (void)bar;
  (void)text;
  Current();
}

static void OnDisplayClose(void) { Current(); }

static const BuildFuncs funcs = {
    OnFatalError,      OnPrintMsg,      OnTicker,
    OnDisplayOpen,     OnDisplaySetTitle, OnDisplaySetBar,
    OnDisplaySetBar,   OnDisplaySetBarText, OnDisplayClose};

static void *RunBuild(void *arg) {
  Build *b = arg;
  BuildInfo info = default_buildinfo;
  current = b;
  b->comms = default_buildcomms;
  info.input_file = VornaStrDup(b->input);
  info.output_file = VornaStrDup(b->output);
  info.threads = b->threads;
  b->result = VornaCheckInfo(&info, &b->comms);
  if (b->result == RESULT_OK) b->result = VornaBuildNodes(&info, &funcs, &b->comms);
  if (b->result != RESULT_OK) {
    fprintf(stderr, "two_builds: %s: result %d: %s\n", b->input, b->result,
            b->comms.message ? b->comms.message : "(no message)");
  }
  VornaFree(info.input_file);
  VornaFree(info.output_file);
  VornaFree(b->comms.message);
  current = NULL;
  return NULL;
}

int main(int argc, char **argv) {
  Build builds[2];
  int i, status = 0;
  if (argc != 8) {
    fprintf(stderr, "Usage: two_builds THREADS IN1 OUT1 LOG1 IN2 OUT2 LOG2\n");
    return 1;
  }
  memset(builds, 0, sizeof builds);
  for (i = 0; i < 2; i++) {
    Build *b = &builds[i];
    b->threads = atoi(argv[1]);
    b->input = argv[2 + 3 * i];
    b->output = argv[3 + 3 * i];
    b->log_name = argv[4 + 3 * i];
    b->log = fopen(b->log_name, "w");
    if (!b->log) {
      fprintf(stderr, "two_builds: cannot write %s\n", b->log_name);
      return 1;
    }
  }
  for (i = 0; i < 2; i++) {
    if (pthread_create(&builds[i].thread, NULL, RunBuild, &builds[i]) != 0) {
      fprintf(stderr, "two_builds: cannot start a thread\n");
      return 1;
    }
  }
  for (i = 0; i < 2; i++) pthread_join(builds[i].thread, NULL);
  for (i = 0; i < 2; i++) {
    Build *b = &builds[i];
    fclose(b->log);
    printf("%s: result %d, %ld callbacks, %ld ticks\n", b->input, b->result,
           b->callbacks, b->ticks);
    if (b->result != RESULT_OK || b->callbacks == 0 || b->ticks == 0) status = 1;
  }
  if (stray_callbacks) {
    printf("%ld callbacks on a thread with no build of its own\n",
           stray_callbacks);
    status = 1;
  }
  return status;
}
