// The vorna program: banner, help and about texts, the existence checks of
// the named WAD files, and one build per input file.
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
    "was itself created from the basic theory in an earlier level editor's source.\n"
    "\n"
    "Credits should go to :-\n"
    "  the developer who fixed up the Hexen support, for that work\n"
    "  a fellow developer, for a great deal of help\n"
    "  the author of the earlier BSP node builder, for creating it\n"
    "  the authors of the unofficial description of the map formats, for it\n"
    "  the author of the earlier level editor, for the editor and the first idea\n"
    "  everyone who helped with the earlier BSP node builder\n"
    "\n"
    "This program is free software, distributed WITHOUT ANY WARRANTY, not even\n"
    "of fitness for a particular purpose.  The terms under which it may be used,\n"
    "copied and changed are given in the documentation that comes with it.\n"
    "\n"
    "Usage: vorna [options] input.wad ... [ -o output.wad ]\n"
    "\n"
    "For a list of the available options, type: vorna -help\n";

bool FileExists(const char* name) {
  FILE* fp = std::fopen(name, "rb");
  if (!fp) return false;
  std::fclose(fp);
  return true;
}

// Only these exact spellings, and only as the first argument, ask for help;
// every other form goes to the option parser.
bool IsHelpWord(const char* arg) {
  static const char* const HELP_WORDS[] = {"/?",    "-h",     "-help",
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
  if (!info.input_file || !FileExists(info.input_file)) {
    TextFatalError("Error: Cannot find WAD file %s\n",
                   info.input_file ? info.input_file : "");
  }
  for (const char** name = info.extra_files; *name; name++) {
    if (!FileExists(*name)) {
      TextFatalError("Error: Cannot find WAD file %s\n", *name);
    }
  }
}

// An interrupted build must not leave its half-written output behind.
void OnTerminatingSignal(int sig) {
  VornaRemovePartialOutput();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallSignalCleanup() {
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : kSignals) std::signal(sig, OnTerminatingSignal);
}

}  // namespace

int main(int argc, char** argv) {
  TextStartup();
  InstallSignalCleanup();

  TextPrintMsg("\n**** Vorna Node Builder " VORNA_VERSION " ****\n\n");

  if (argc <= 1) {
    TextPrintMsg("%s", ABOUT_TEXT);
    TextShutdown();
    std::exit(1);
  }

  if (IsHelpWord(argv[1])) {
    TextPrintMsg("%s", USAGE_TEXT);
    TextShutdown();
    std::exit(1);
  }

  info = default_buildinfo;
  comms = default_buildcomms;

  if (VornaParseArgs(&info, &comms, const_cast<const char**>(argv + 1),
                     argc - 1) != RESULT_OK) {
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

    if (!info.extra_files || !info.extra_files[file_index]) {
      TextShutdown();
      return 0;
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
