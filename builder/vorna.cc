#include "vorna.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "build_report.h"
#include "driver.h"
#include "system.h"
#include "util.h"
#include "wad.h"
#include "wad_read.h"

const BuildInfo default_buildinfo = {nullptr,
                                     nullptr,
                                     nullptr,
                                     11,  // factor
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     2,  // gl_version
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     44000,  // block_limit
                                     0,
                                     0,
                                     0,  // threads: one per core
                                     OPTIMISE_NONE,
                                     0,
                                     nullptr,
                                     STRICT_NONE};
const BuildComms default_buildcomms = {nullptr, 0, 0, 0, 0, 0, 0, nullptr};

namespace {

// Messages that need formatting are formatted into a buffer of this size
// before they are stored; a long argument is cut short rather than
// overrunning it.
constexpr size_t MESSAGE_BUF_SIZE = 1024;

constexpr int EXTRA_FILES_STEP = 10;

enum OptionKind {
  OPT_OUTPUT,
  OPT_FACTOR,
  OPT_MAXBLOCK,
  OPT_FLAG,
  OPT_IGNORED,
  OPT_THREADS,
  OPT_OPTIMISE,
  OPT_REPORT,
  OPT_STRICT
};

// Most threads a build uses, whatever it is asked for.
constexpr int MAX_THREADS = 256;

struct OptionDef {
  const char* name;
  OptionKind kind;
  int BuildInfo::*field;  // for OPT_FLAG
};

// In the order in which a name is tried; the v-digit form is tried between
// "factor" and "maxblock".
constexpr OptionDef OPTIONS_BEFORE_V[] = {
    {"o", OPT_OUTPUT, nullptr},
    {"factor", OPT_FACTOR, nullptr},
};
constexpr OptionDef OPTIONS_AFTER_V[] = {
    {"maxblock", OPT_MAXBLOCK, nullptr},
    {"quiet", OPT_FLAG, &BuildInfo::quiet},
    {"fast", OPT_FLAG, &BuildInfo::fast},
    {"noreject", OPT_FLAG, &BuildInfo::no_reject},
    {"noprog", OPT_FLAG, &BuildInfo::no_progress},
    {"warn", OPT_FLAG, &BuildInfo::mini_warnings},
    {"packsides", OPT_FLAG, &BuildInfo::pack_sides},
    {"normal", OPT_FLAG, &BuildInfo::force_normal},
    {"loadall", OPT_FLAG, &BuildInfo::load_all},
    {"nonormal", OPT_FLAG, &BuildInfo::no_normal},
    {"forcegwa", OPT_FLAG, &BuildInfo::gwa_mode},
    {"keepsect", OPT_FLAG, &BuildInfo::keep_sect},
    {"noprune", OPT_FLAG, &BuildInfo::no_prune},
    {"noprogress", OPT_FLAG, &BuildInfo::no_progress},
    {"q", OPT_FLAG, &BuildInfo::quiet},
    {"pack", OPT_FLAG, &BuildInfo::pack_sides},
    {"keepsec", OPT_FLAG, &BuildInfo::keep_sect},
    {"keepsectors", OPT_FLAG, &BuildInfo::keep_sect},
    {"fresh", OPT_IGNORED, nullptr},
    {"keepdummy", OPT_IGNORED, nullptr},
    {"forcenormal", OPT_FLAG, &BuildInfo::force_normal},
    {"hexen", OPT_FLAG, &BuildInfo::force_hexen},
    // Extensions: names that no earlier option matches.
    {"threads", OPT_THREADS, nullptr},
    {"optimise", OPT_OPTIMISE, nullptr},
    {"optimize", OPT_OPTIMISE, nullptr},
    {"fullreject", OPT_FLAG, &BuildInfo::full_reject},
    {"report", OPT_REPORT, nullptr},
    {"strict", OPT_STRICT, nullptr},
};

struct NamedValue {
  const char* name;
  int value;
};
constexpr NamedValue OPTIMISE_VALUES[] = {{"segs", OPTIMISE_SEGS},
                                          {"depth", OPTIMISE_DEPTH}};
constexpr NamedValue STRICT_VALUES[] = {{"soft", STRICT_SOFT},
                                        {"hard", STRICT_HARD}};

// The value of `text` in `table` (ignoring case), or -1.
template <size_t N>
int FindNamedValue(const NamedValue (&table)[N], const char* text) {
  for (const NamedValue& v : table) {
    if (UtilStrCaseCmp(text, v.name) == 0) return v.value;
  }
  return -1;
}

// A whole decimal number in 0..MAX_THREADS, or -1.
int ParseThreads(const char* text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end || errno || value < 0 || value > MAX_THREADS) {
    return -1;
  }
  return static_cast<int>(value);
}

const OptionDef* FindOption(const OptionDef* table, size_t count,
                            const char* name) {
  for (size_t i = 0; i < count; i++) {
    if (UtilStrCaseCmp(name, table[i].name) == 0) return &table[i];
  }
  return nullptr;
}

int FailArgs(BuildComms* comms, const char* text) {
  SetErrorMsg(comms, text);
  return RESULT_BAD_ARGS;
}

// Decimal as by strtol; a value beyond the range of an int is held at the
// nearest end so that it fails the range check instead of wrapping into it.
int ParseNumber(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void AppendExtraFile(BuildInfo* info, const char* name) {
  int count = 0;
  while (info->extra_files && info->extra_files[count]) count++;
  // Room for the new name and the terminator, in whole steps.
  int slots =
      (count + 2 + EXTRA_FILES_STEP - 1) / EXTRA_FILES_STEP * EXTRA_FILES_STEP;
  auto** list = static_cast<const char**>(UtilRealloc(
      info->extra_files, static_cast<int>(slots * sizeof(const char*))));
  list[count] = VornaStrDup(name);
  list[count + 1] = nullptr;
  info->extra_files = list;
}

// The name made absolute, with links, "." and ".." resolved as far as the
// path exists and the rest normalised by its spelling.
std::string NormalPath(const char* name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(name, ec);
  if (ec) return name;
  std::filesystem::path q = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : q).string();
}

// Two names for one file.  When both exist, they are one file exactly when
// they reach the same device and inode: "./a.wad", links, and a file system
// that folds case all show up there, while two files whose names differ
// only in case stay two.  A name that does not exist yet is the same as
// another only when both spell the same path.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  const bool has_a = stat(a, &sa) == 0;
  const bool has_b = stat(b, &sb) == 0;
  if (has_a && has_b) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  if (has_a || has_b) return false;
  return NormalPath(a) == NormalPath(b);
}

int FixInfo(BuildComms* comms, const char* text) {
  SetErrorMsg(comms, text);
  return RESULT_BAD_INFO_FIXED;
}

}  // namespace

int VornaParseArgs(BuildInfo* info, BuildComms* comms, const char** argv,
                   int argc) {
  std::array<char, MESSAGE_BUF_SIZE> vorna_message_buf;
  SetErrorMsg(comms, nullptr);

  bool got_output = false;
  int num_inputs = 0;

  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];

    if (arg[0] != '-') {
      if (got_output) {
        return FailArgs(comms, "Input filenames must precede the -o option");
      }
      if (CheckExtension(arg, "gwa")) {
        return FailArgs(comms,
                        "Input file cannot be GWA (contains nothing to build)");
      }
      if (num_inputs == 0) {
        VornaFree(info->input_file);
        info->input_file = VornaStrDup(arg);
      } else {
        AppendExtraFile(info, arg);
      }
      num_inputs++;
      continue;
    }

    const char* name = arg + 1;
    if (name[0] == '-') name++;

    const OptionDef* opt =
        FindOption(OPTIONS_BEFORE_V, std::size(OPTIONS_BEFORE_V), name);
    if (!opt && (name[0] == 'v' || name[0] == 'V') && name[1] >= '0' &&
        name[1] <= '9') {
      info->gl_version = name[1] - '0';
      continue;
    }
    if (!opt) {
      opt = FindOption(OPTIONS_AFTER_V, std::size(OPTIONS_AFTER_V), name);
    }
    if (!opt) {
      std::snprintf(vorna_message_buf.data(), vorna_message_buf.size(),
                    "Unknown option: %s", arg);
      return FailArgs(comms, vorna_message_buf.data());
    }

    switch (opt->kind) {
      case OPT_OUTPUT:
        if (got_output) {
          return FailArgs(comms, "The -o option cannot be used more than once");
        }
        if (num_inputs > 1) {
          return FailArgs(comms, "Cannot use -o with multiple input files.");
        }
        if (i + 1 >= argc || argv[i + 1][0] == '-') {
          return FailArgs(comms, "Missing filename for the -o option");
        }
        VornaFree(info->output_file);
        info->output_file = VornaStrDup(argv[++i]);
        got_output = true;
        break;
      case OPT_FACTOR:
        if (i + 1 >= argc) return FailArgs(comms, "Missing factor value");
        info->factor = ParseNumber(argv[++i]);
        break;
      case OPT_MAXBLOCK:
        if (i + 1 >= argc) return FailArgs(comms, "Missing maxblock value");
        info->block_limit = ParseNumber(argv[++i]);
        break;
      case OPT_FLAG:
        info->*(opt->field) = 1;
        break;
      case OPT_IGNORED:
        break;
      case OPT_THREADS: {
        if (i + 1 >= argc) return FailArgs(comms, "Missing threads value");
        int threads = ParseThreads(argv[++i]);
        if (threads < 0) {
          std::snprintf(vorna_message_buf.data(), vorna_message_buf.size(),
                        "Bad threads value: %s (0 to %d)", argv[i],
                        MAX_THREADS);
          return FailArgs(comms, vorna_message_buf.data());
        }
        info->threads = threads;
        break;
      }
      case OPT_OPTIMISE:
      case OPT_STRICT: {
        const bool optimise = opt->kind == OPT_OPTIMISE;
        if (i + 1 >= argc) {
          return FailArgs(comms, optimise ? "Missing optimise value"
                                          : "Missing strict value");
        }
        int value = optimise ? FindNamedValue(OPTIMISE_VALUES, argv[++i])
                             : FindNamedValue(STRICT_VALUES, argv[++i]);
        if (value < 0) {
          std::snprintf(vorna_message_buf.data(), vorna_message_buf.size(),
                        optimise ? "Bad optimise value: %s (segs or depth)"
                                 : "Bad strict value: %s (soft or hard)",
                        argv[i]);
          return FailArgs(comms, vorna_message_buf.data());
        }
        (optimise ? info->optimise : info->strict) = value;
        break;
      }
      case OPT_REPORT:
        if (i + 1 >= argc) return FailArgs(comms, "Missing report filename");
        VornaFree(info->report_file);
        info->report_file = VornaStrDup(argv[++i]);
        break;
    }
  }

  return RESULT_OK;
}

int VornaCheckInfo(BuildInfo* info, BuildComms* comms) {
  SetErrorMsg(comms, nullptr);

  info->missing_output = 0;
  info->same_filenames = 0;

  if (!info->input_file || !info->input_file[0]) {
    SetErrorMsg(comms, "Missing input filename !");
    return RESULT_BAD_ARGS;
  }
  if (CheckExtension(info->input_file, "gwa")) {
    SetErrorMsg(comms, "Input file cannot be GWA (contains nothing to build)");
    return RESULT_BAD_ARGS;
  }

  if (info->output_file && info->output_file[0]) {
    if (CheckExtension(info->output_file, "gwa")) info->gwa_mode = 1;
  } else {
    VornaFree(info->output_file);
    info->output_file = ReplaceExtension(info->input_file, "gwa");
    info->gwa_mode = 1;
    info->missing_output = 1;
  }

  // Opening a FIFO to write waits for a reader, and a directory or socket
  // can never take the file; a character device (/dev/null) is written in
  // place, and a disk's block device is never a WAD file's place.
  if (const char* kind = NotRegularFileKind(info->output_file, true)) {
    SetErrorMsg(comms,
                StringPrintf("Cannot write output WAD file %s : %s, not a "
                             "regular file",
                             info->output_file, kind)
                    .c_str());
    return RESULT_BAD_ARGS;
  }

  if (SameFile(info->input_file, info->output_file)) {
    info->load_all = 1;
    info->same_filenames = 1;
    // A GWA file holds only the GL lumps: written over its own input it
    // would throw away the very levels it was built from.
    if (info->gwa_mode) {
      SetErrorMsg(comms, "Cannot write a GWA file over its own input file");
      return RESULT_BAD_ARGS;
    }
  }

  if (info->no_prune && info->pack_sides) {
    info->pack_sides = 0;
    return FixInfo(comms, "-noprune and -packsides cannot be used together");
  }
  if (info->gwa_mode && info->force_normal) {
    info->force_normal = 0;
    return FixInfo(comms,
                   "-forcenormal used, but GWA files don't have normal nodes");
  }
  if (info->no_normal && info->force_normal) {
    info->force_normal = 0;
    return FixInfo(comms, "-forcenormal and -nonormal cannot be used together");
  }
  if (info->factor < 1 || info->factor > 32) {
    info->factor = 11;
    return FixInfo(comms, "Bad factor value !");
  }
  if (info->gl_version < 1 || info->gl_version > 5) {
    info->gl_version = 2;
    return FixInfo(comms, "Bad GL-Nodes version number !");
  }
  if (info->gl_version == 4) {
    info->gl_version = 5;
    return FixInfo(comms, "V4 GL-Nodes is not supported");
  }
  if (info->block_limit < 1000 || info->block_limit > 64000) {
    info->block_limit = 44000;
    return FixInfo(comms, "Bad blocklimit value !");
  }
  return RESULT_OK;
}

namespace {

// Hands the report of `b`, when one was asked for, to the host's records.
void FinishReport(BuildContext& b, int result, const char* fatal) {
  if (!b.report) return;
  BuildComms* comms = b.host.comms;
  std::string text =
      BuildReportJson(*b.report, *b.host.info, *comms, result, fatal);
  VornaFree(comms->report);
  comms->report = VornaStrDup(text.c_str());
}

}  // namespace

int VornaBuildNodes(BuildInfo* info, const BuildFuncs* funcs,
                    BuildComms* comms) {
  VornaFree(comms->report);
  comms->report = nullptr;
  BuildFailure failure;
  {
    BuildContext b;
    b.host = Host{info, funcs, comms, nullptr, nullptr};
    // Working storage in standard containers reports exhaustion by
    // throwing; no exception may leave the library, and running out of
    // memory is a fatal error like any failed UtilCalloc.
    try {
      if (info->report_file) {
        b.report = std::make_unique<BuildReport>();
        b.host.warnings = &b.report->warnings;
      }
      const int result = RunBuild(b);
      FinishReport(b, result, nullptr);
      return result;
    } catch (BuildFailure& f) {
      failure = f;
    } catch (const std::bad_alloc&) {
      failure = MakeFatalFailure("Out of memory");
    }
    // The host's fatal_error does not return: the report is complete
    // before it is called.
    try {
      FinishReport(b, RESULT_OK, failure.what());
    } catch (const std::bad_alloc&) {
      VornaFree(comms->report);
      comms->report = nullptr;
    }
    // Leaving the block releases the build: its files are closed and an
    // unfinished output is removed before the host hears of the failure.
  }
  Host host{info, funcs, comms, nullptr, nullptr};
  ReportBuildFailure(host, failure);
}

const char* VornaStrDup(const char* s) { return s ? UtilStrDup(s) : nullptr; }

void VornaFree(const char* s) {
  if (s) UtilFree(const_cast<char*>(s));
}
