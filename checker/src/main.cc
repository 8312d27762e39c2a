// vorna-check: checks the levels of a built WAD (and its GWA file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check_wad.h"
#include "html_report.h"

namespace {

constexpr size_t REASONS_SHOWN = 3;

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

void PrintProblems(const Problems& problems, const char* indent) {
  for (const std::string& text : problems.failures)
    printf("%sfail: %s\n", indent, text.c_str());
  if (problems.failure_count > problems.failures.size())
    printf("%s(%zu more failures not stored)\n", indent,
           problems.failure_count - problems.failures.size());
  for (const std::string& text : problems.warnings)
    printf("%swarn: %s\n", indent, text.c_str());
}

void PrintLevel(const LevelResult& level, bool verbose) {
  std::string forms;
  for (const std::string& form : level.forms) {
    if (!forms.empty()) forms += ", ";
    forms += form;
  }
  printf("%-8s %-28s ", level.name.c_str(),
         forms.empty() ? "-" : forms.c_str());
  const Problems& p = level.problems;
  if (!p.Failed()) {
    printf("PASS");
    if (p.warning_count > 0) printf(" (%zu warnings)", p.warning_count);
    printf("\n");
  } else {
    // The first fault of each kind tells more than three of one kind.
    printf("FAIL:");
    size_t shown = 0;
    for (size_t i = 0; i < p.failures.size() && shown < REASONS_SHOWN; ++i)
      if (p.headline[i])
        printf("%s %s", shown++ ? ";" : "", p.failures[i].c_str());
    if (p.failure_count > shown)
      printf(" (+%zu more)", p.failure_count - shown);
    printf("\n");
  }
  if (verbose) {
    printf("    %zu sample points; REJECT sight lines: %zu from %zu points\n",
           level.sample_points, level.sight_lines, level.sight_points);
    PrintProblems(p, "    ");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quiet = false, verbose = false;
  const char* html_path = nullptr;
  CheckOptions options;
  const char* files[2] = {nullptr, nullptr};
  int num_files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-q") == 0) {
      quiet = true;
    } else if (strcmp(arg, "-v") == 0) {
      verbose = true;
    } else if (strcmp(arg, "-nosight") == 0) {
      options.sight_effort = 0;
    } else if (strcmp(arg, "-sight") == 0) {
      char* end = nullptr;
      long effort = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : 0;
      if (end == nullptr || *end != 0 || effort < 1 || effort > 64) {
        fprintf(stderr, "vorna-check: -sight takes a number from 1 to 64\n");
        return 2;
      }
      options.sight_effort = static_cast<size_t>(effort);
      ++i;
    } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    } else if (strcmp(arg, "-version") == 0 || strcmp(arg, "--version") == 0) {
      printf("vorna-check %s\n", VORNA_CHECK_VERSION);
      return 0;
    } else if (strcmp(arg, "-html") == 0 || strcmp(arg, "--html") == 0) {
      if (i + 1 >= argc) {
        fprintf(stderr, "vorna-check: %s needs a file name\n", arg);
        PrintUsage(stderr);
        return 2;
      }
      html_path = argv[++i];
    } else if (arg[0] == '-' && arg[1] != 0) {
      fprintf(stderr, "vorna-check: unknown option %s\n", arg);
      PrintUsage(stderr);
      return 2;
    } else if (num_files < 2) {
      files[num_files++] = arg;
    } else {
      fprintf(stderr, "vorna-check: too many files\n");
      PrintUsage(stderr);
      return 2;
    }
  }
  if (num_files == 0) {
    PrintUsage(stderr);
    return 2;
  }
  if (quiet) verbose = false;

  WadFile wad, gwa;
  std::string error;
  if (!ReadWadFile(files[0], &wad, &error) ||
      (num_files == 2 && !ReadWadFile(files[1], &gwa, &error))) {
    fprintf(stderr, "vorna-check: %s\n", error.c_str());
    return 2;
  }
  options.keep_geometry = html_path != nullptr;
  CheckResult result =
      CheckWadFiles(wad, num_files == 2 ? &gwa : nullptr, options);

  size_t failed = 0, warnings = result.file_problems.warning_count;
  for (const LevelResult& level : result.levels) {
    if (level.problems.Failed()) ++failed;
    warnings += level.problems.warning_count;
  }
  if (!quiet) {
    const Problems& fp = result.file_problems;
    if (fp.Failed() || (verbose && fp.warning_count > 0)) {
      printf("%s: %s\n", files[0], fp.Failed() ? "FAIL" : "warnings");
      PrintProblems(fp, "    ");
    } else if (fp.warning_count > 0) {
      for (const std::string& text : fp.warnings)
        printf("warning: %s\n", text.c_str());
    }
    for (const LevelResult& level : result.levels) PrintLevel(level, verbose);
  }
  printf("%s: %zu levels, %zu passed, %zu failed, %zu warnings%s\n", files[0],
         result.levels.size(), result.levels.size() - failed, failed, warnings,
         result.file_problems.Failed() ? "; file structure FAILED" : "");
  if (html_path != nullptr &&
      !WriteHtmlReport(html_path, files[0], result, &error)) {
    fprintf(stderr, "vorna-check: %s\n", error.c_str());
    return 2;
  }
  return result.Passed() ? 0 : 1;
}
