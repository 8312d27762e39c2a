// The vorna program: banner, help and about texts, the existence checks of
// the named WAD files, and one build per input file.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "vorna.h"

namespace {

BuildInfo info;
BuildComms comms;

// How many entries of info.extra_files have been taken up as the input.
int file_index = 0;

constexpr const char* USAGE_TEXT =
    "Usage: vorna [options] input.wad ... [ -o output.wad ]\n"
    "\n"
    "General Options:\n"
    "  -q               Quieter output, no level statistics\n"
    "  -fast            Reuse original nodes to build faster\n"
    "  -factor  <nnn>   Changes the cost assigned to SEG splits\n"
    "  -noreject        Don't clobber the reject map\n"
    "  -noprog          Don't show progress indicator\n"
    "  -warn            Show extra warning messages\n"
    "  -packsides       Pack sidedefs (remove duplicates)\n"
    "  -normal          Forces the normal nodes to be recomputed\n"
    "\n"
    "Rarely Useful:\n"
    "  -v1 .. -v5       Version of GL-Nodes to use (1,2,3 or 5)\n"
    "  -loadall         Loads all data from source wad (don't copy)\n"
    "  -nonormal        Don't add (if missing) the normal nodes\n"
    "  -forcegwa        Forces the output file to be GWA style\n"
    "  -keepsect        Don't remove unused sectors\n"
    "  -noprune         Don't remove anything which is unused\n"
    "  -maxblock <nnn>  Sets the BLOCKMAP truncation limit\n"
    "\n"
    "Vorna Extensions:\n"
    "  -threads <n>     Threads to use (default: one per core)\n"
    "  -optimise <what> Better trees, slower: segs or depth\n"
    "  -fullreject      Line-of-sight REJECT (marks far more pairs)\n"
    "  -report <file>   Write a JSON build report (- for stdout)\n"
    "  -strict <class>  Exit 2 (soft) or 3 (hard) on limit failures\n"
    "  -version         Print the version and exit\n";

constexpr const char* ABOUT_TEXT =
    "This GL node builder grew out of an earlier BSP node builder, which\n"
    "was itself created from the basic theory in an earlier level editor's "
    "source.\n"
    "\n"
    "Credits should go to :-\n"
    "  the developer who fixed up the Hexen support, for that work\n"
    "  a fellow developer, for a great deal of help\n"
    "  the author of the earlier BSP node builder, for creating it\n"
    "  the authors of the unofficial description of the map formats, for it\n"
    "  the author of the earlier level editor, for the editor and the first "
    "idea\n"
    "  everyone who helped with the earlier BSP node builder\n"
    "\n"
    "This program is free software, distributed WITHOUT ANY WARRANTY, not "
    "even\n"
    "of fitness for a particular purpose.  The terms under which it may be "
    "used,\n"
    "copied and changed are given in the documentation that comes with it.\n"
    "\n"
    "Usage: vorna [options] input.wad ... [ -o output.wad ]\n"
    "\n"
    "For a list of the available options, type: vorna -help\n";

// -version and --version, in any case, as the first argument.
bool IsVersionWord(const char* arg) {
  if (arg[0] != '-') return false;
  const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
  return strcasecmp(name, "version") == 0;
}

enum FileState { FILE_MISSING, FILE_REGULAR, FILE_OTHER };

// The type is looked at before anything is opened: opening a FIFO for
// reading waits for a writer, and a device may do anything when opened.  A
// regular file must also open for reading (else it counts as missing, as
// it always has); the open cannot wait, should the name be replaced in
// between, and what it opened is checked again.
FileState InputFileState(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return FILE_MISSING;
  if (!S_ISREG(st.st_mode)) return FILE_OTHER;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FILE_MISSING;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular ? FILE_REGULAR : FILE_OTHER;
}

bool FileExists(const char* name) {
  return InputFileState(name) != FILE_MISSING;
}

const char* FileKindText(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return "a special file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "a special file";
}

void CheckInputFile(const char* name) {
  switch (InputFileState(name)) {
    case FILE_MISSING:
      TextFatalError("Error: Cannot find WAD file %s\n", name);
    case FILE_OTHER:
      TextFatalError(
          "Error: Cannot read WAD file %s : %s, not a regular file\n", name,
          FileKindText(name));
    case FILE_REGULAR:
      break;
  }
}

// Only these exact spellings, and only as the first argument, ask for help;
// every other form goes to the option parser.
bool IsHelpWord(const char* arg) {
  static const char* const HELP_WORDS[] = {"/?",     "-h",    "-help",
                                           "--help", "-HELP", "--HELP"};
  for (const char* word : HELP_WORDS) {
    if (std::strcmp(arg, word) == 0) return true;
  }
  return false;
}

// With several inputs, a missing one is reported before anything is built.
void CheckFilesExist() {
  if (!info.extra_files) return;
  if (info.input_file && info.extra_files[0] && !info.extra_files[1] &&
      FileExists(info.input_file) && !FileExists(info.extra_files[0])) {
    TextFatalError("Error: Cannot find WAD file %s (Maybe you forgot -o)\n",
                   info.extra_files[0]);
  }
  if (!info.input_file) TextFatalError("Error: Cannot find WAD file \n");
  CheckInputFile(info.input_file);
  for (const char** name = info.extra_files; *name; name++) {
    CheckInputFile(*name);
  }
}

// A build ended by a signal must not leave its half-written output behind.
void OnTerminatingSignal(int sig) {
  VornaRemovePartialOutput();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The signals that end the program by default and that a user, a terminal,
// a closed pipe or a CPU-time limit commonly send.  One ignored when the
// program starts (as nohup ignores SIGHUP, and a shell SIGINT for a
// background job) stays ignored.  A file-size limit is not a reason to end
// at once: with SIGXFSZ ignored the write fails (EFBIG) and the build ends
// through its own error path, which removes what it wrote.
void InstallSignalCleanup() {
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU};
  for (int sig : kSignals) {
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) {
      continue;
    }
    std::signal(sig, OnTerminatingSignal);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && IsVersionWord(argv[1])) {
    std::printf("vorna %s\n", VORNA_VERSION);
    return 0;
  }

  TextStartup();
  InstallSignalCleanup();

  const char* const kBanner =
      "\n**** Vorna Node Builder " VORNA_VERSION " ****\n\n";

  if (argc <= 1) {
    TextPrintMsg("%s", kBanner);
    TextPrintMsg("%s", ABOUT_TEXT);
    TextShutdown();
    std::exit(1);
  }

  if (IsHelpWord(argv[1])) {
    TextPrintMsg("%s", kBanner);
    TextPrintMsg("%s", USAGE_TEXT);
    TextShutdown();
    std::exit(1);
  }

  info = default_buildinfo;
  comms = default_buildcomms;

  // Parsed before the banner is printed, which goes where the messages go.
  const bool parsed =
      VornaParseArgs(&info, &comms, const_cast<const char**>(argv + 1),
                     argc - 1) == RESULT_OK;
  if (parsed && info.report_file) {
    if (std::strcmp(info.report_file, "-") == 0) TextMessagesToStderr();
    TextReportBegin(info.report_file, &comms, argc - 1, argv + 1, info.strict);
  }
  TextPrintMsg("%s", kBanner);
  if (!parsed) {
    TextFatalError("Error: %s\n", comms.message
                                      ? comms.message
                                      : "(Unknown error when parsing args)");
  }

  CheckFilesExist();

  for (;;) {
    if (VornaCheckInfo(&info, &comms) != RESULT_OK) {
      TextFatalError("Error: %s\n", comms.message
                                        ? comms.message
                                        : "(Unknown error when checking args)");
    }

    if (info.no_progress) TextDisableProgress();

    if (VornaBuildNodes(&info, &cmdline_funcs, &comms) != RESULT_OK) {
      TextFatalError("Error: %s\n", comms.message
                                        ? comms.message
                                        : "(Unknown error during build)");
    }
    TextTakeBuild(&comms);

    if (!info.extra_files || !info.extra_files[file_index]) {
      const int status = TextReportFinish(TextRunStatus(info.strict));
      TextShutdown();
      return status;
    }

    TextPrintMsg(
        "\n------------------------------------------------------------\n\n");

    VornaFree(info.input_file);
    VornaFree(info.output_file);
    info.input_file = VornaStrDup(info.extra_files[file_index]);
    info.output_file = nullptr;
    file_index++;
  }
}
