// vorna-check: checks the levels of a built WAD (and its GWA file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check_wad.h"
#include "html_report.h"

namespace {

// The caller picks the stream: help that was asked for goes to stdout, while a refused command
// line gets the same text on stderr.
void PrintUsage(FILE* out) {
  fprintf(
      out,
      "Usage: vorna-check [-q | -v] [-nosight | -sight N] [-html report.html]\n"
      "                   file.wad [file.gwa]\n"
      "  -q               print the summary line only\n"
      "  -v               print every problem and warning of every level\n"
      "  -nosight         try no sight lines between sectors marked in REJECT\n"
      "  -sight N         try N times the default number of them (1 to 64)\n"
      "  -html <file>     also write a page that draws every level and its "
      "problems\n"
      "  -version         print the version\n"
      "Exit status: 0 all levels pass, 1 a level fails, 2 unusable input.\n");
}

// Lists the stored texts, failures before warnings, each line starting with `indent`.
void PrintProblems(const Problems& problems, const char* indent) {
  for (const std::string& text : problems.failures)
    printf("%sfail: %s\n", indent, text.c_str());
  // failure_count also counts failures whose text was not kept, so the difference is what the list
  // leaves out: 12 counted with 10 stored prints "2 more".
  if (problems.failure_count > problems.failures.size())
    printf("%s(%zu more failures not stored)\n", indent,
           problems.failure_count - problems.failures.size());
  for (const std::string& text : problems.warnings)
    printf("%swarn: %s\n", indent, text.c_str());
}

// One line per level with its name, node forms and verdict; `verbose` adds the sight figures and
// the full problem list below it.
void PrintLevel(const LevelResult& level, bool verbose) {
  std::string forms;
  for (const std::string& form : level.forms) {
    if (!forms.empty()) forms += ", ";
    forms += form;
  }
  // The widths are minimums, so a longer list of forms is printed whole and only pushes the
  // verdict to the right.
  printf("%-8s %-28s ", level.name.c_str(),
         forms.empty() ? "-" : forms.c_str());
  const Problems& p = level.problems;
  if (!p.Failed()) {
    printf("PASS");
    if (p.warning_count > 0) printf(" (%zu warnings)", p.warning_count);
    printf("\n");
  } else {
    // The first fault of each kind tells more than three of one kind.
    printf("FAIL: %s\n", Headline(p).c_str());
  }
  if (verbose) {
    printf("    %zu sample points; REJECT sight lines: %zu from %zu points\n",
           level.sample_points, level.sight_lines, level.sight_points);
    PrintProblems(p, "    ");
  }
}

// What the command line asks for.
struct Args {
  bool quiet = false, verbose = false;
  // Null means no page was asked for; main also derives keep_geometry from it.
  const char* html_path = nullptr;
  CheckOptions options;
  // The WAD comes first, then the optional GWA file; the pointers are those of argv.
  const char* files[2] = {nullptr, nullptr};
  int num_files = 0;
};

// The value of -sight at argv[i]: a number from 1 to 64, or 0 for none.
size_t ReadSightEffort(int argc, char** argv, int i) {
  // Stays null when the option is the last argument, which the test below turns into 0 like any
  // other bad value.
  char* end = nullptr;
  long effort = i < argc ? strtol(argv[i], &end, 10) : 0;
  // Anything left after the digits is refused, so "12x" gives 0. An empty argument parses as 0 and
  // fails the lower limit.
  if (end == nullptr || *end != 0 || effort < 1 || effort > 64) return 0;
  return static_cast<size_t>(effort);
}

// Prints the reason and the usage; the exit status for a refused command
// line.
int Refuse(const std::string& reason) {
  fprintf(stderr, "vorna-check: %s\n", reason.c_str());
  PrintUsage(stderr);
  return 2;
}

// Reads the command line into *args. Returns -1 to go on, or the exit status
// when there is nothing more to do (help, version, a refused command line).
int ParseArgs(int argc, char** argv, Args* args) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-q") == 0) {
      args->quiet = true;
    } else if (strcmp(arg, "-v") == 0) {
      args->verbose = true;
    } else if (strcmp(arg, "-nosight") == 0) {
      args->options.sight_effort = 0;
    } else if (strcmp(arg, "-sight") == 0) {
      // Steps onto the value even when there is none; ReadSightEffort compares the index with argc
      // before it reads.
      args->options.sight_effort = ReadSightEffort(argc, argv, ++i);
      // Zero is also what -nosight stores, so a bad value must stop here or it would quietly turn
      // the sight lines off.
      if (args->options.sight_effort == 0) {
        fprintf(stderr, "vorna-check: -sight takes a number from 1 to 64\n");
        return 2;
      }
    } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    } else if (strcmp(arg, "-version") == 0 || strcmp(arg, "--version") == 0) {
      printf("vorna-check %s\n", VORNA_CHECK_VERSION);
      return 0;
    } else if (strcmp(arg, "-html") == 0 || strcmp(arg, "--html") == 0) {
      // Tested before the index moves, so that the null pointer ending argv is never taken as a
      // file name.
      if (i + 1 >= argc) return Refuse(std::string(arg) + " needs a file name");
      args->html_path = argv[++i];
    } else if (arg[0] == '-' && arg[1] != 0) {
      // A lone "-" does not come here; it counts as a file name.
      return Refuse(std::string("unknown option ") + arg);
    } else if (args->num_files < 2) {
      args->files[args->num_files++] = arg;
    } else {
      return Refuse("too many files");
    }
  }
  if (args->num_files == 0) {
    PrintUsage(stderr);
    return 2;
  }
  // Done after the loop so that -q wins over -v in whichever order they were given.
  if (args->quiet) args->verbose = false;
  return -1;
}

// Faults of the file's structure; its warnings alone take one line each
// unless `verbose`.
void PrintFileProblems(const char* path, const Problems& fp, bool verbose) {
  if (fp.Failed() || (verbose && fp.warning_count > 0)) {
    printf("%s: %s\n", path, fp.Failed() ? "FAIL" : "warnings");
    PrintProblems(fp, "    ");
  } else if (fp.warning_count > 0) {
    for (const std::string& text : fp.warnings)
      printf("warning: %s\n", text.c_str());
  }
}

void PrintSummary(const char* path, const CheckResult& result) {
  // Warnings about the file itself count in the total, but `failed` counts levels only; a broken
  // file structure is told at the end of the line.
  size_t failed = 0, warnings = result.file_problems.warning_count;
  for (const LevelResult& level : result.levels) {
    if (level.problems.Failed()) ++failed;
    warnings += level.problems.warning_count;
  }
  printf("%s: %zu levels, %zu passed, %zu failed, %zu warnings%s\n", path,
         result.levels.size(), result.levels.size() - failed, failed, warnings,
         result.file_problems.Failed() ? "; file structure FAILED" : "");
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  int status = ParseArgs(argc, argv, &args);
  // Zero is a finished run such as -version, so only a negative status goes on to the check.
  if (status >= 0) return status;

  WadFile wad, gwa;
  std::string error;
  if (!ReadWadFile(args.files[0], &wad, &error) ||
      (args.num_files == 2 && !ReadWadFile(args.files[1], &gwa, &error))) {
    fprintf(stderr, "vorna-check: %s\n", error.c_str());
    return 2;
  }
  // Has to be set before the check, which receives the options and produces the result the page is
  // drawn from.
  args.options.keep_geometry = args.html_path != nullptr;
  CheckResult result =
      CheckWadFiles(wad, args.num_files == 2 ? &gwa : nullptr, args.options);

  if (!args.quiet) {
    PrintFileProblems(args.files[0], result.file_problems, args.verbose);
    for (const LevelResult& level : result.levels)
      PrintLevel(level, args.verbose);
  }
  // Printed under -q as well, and before the page is written, so a failed write does not lose the
  // summary.
  PrintSummary(args.files[0], result);
  if (args.html_path != nullptr &&
      !WriteHtmlReport(args.html_path, args.files[0], result, &error)) {
    // A page that cannot be written gives status 2 even when all levels pass.
    fprintf(stderr, "vorna-check: %s\n", error.c_str());
    return 2;
  }
  return result.Passed() ? 0 : 1;
}
