#include "vorna.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "blockmap.h"
#include "level.h"
#include "node.h"
#include "seg.h"
#include "structs.h"
#include "system.h"
#include "util.h"
#include "wad.h"

const BuildInfo default_buildinfo = {
    nullptr, nullptr, nullptr,
    11,       // factor
    0, 0, 0, 0, 0, 0, 0,
    2,        // gl_version
    0, 0, 0, 0, 0, 0,
    44000,    // block_limit
    0, 0};
const BuildComms default_buildcomms = {nullptr, 0, 0, 0, 0, 0};

namespace {

// Messages that need formatting before they are stored; a long argument is
// cut short rather than overrunning it.
std::array<char, 1024> vorna_message_buf;

constexpr int EXTRA_FILES_STEP = 10;
constexpr int FILE_CAPTION_SIZE = 256;

enum OptionKind {
  OPT_OUTPUT,
  OPT_FACTOR,
  OPT_MAXBLOCK,
  OPT_FLAG,
  OPT_IGNORED
};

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
};

const OptionDef* FindOption(const OptionDef* table, size_t count,
                            const char* name) {
  for (size_t i = 0; i < count; i++) {
    if (UtilStrCaseCmp(name, table[i].name) == 0) return &table[i];
  }
  return nullptr;
}

int FailArgs(const char* text) {
  SetErrorMsg(text);
  cur_comms = nullptr;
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
  int slots = (count + 2 + EXTRA_FILES_STEP - 1) / EXTRA_FILES_STEP *
              EXTRA_FILES_STEP;
  auto** list = static_cast<const char**>(UtilRealloc(
      info->extra_files, static_cast<int>(slots * sizeof(const char*))));
  list[count] = VornaStrDup(name);
  list[count + 1] = nullptr;
  info->extra_files = list;
}

// Two names for one file: equal ignoring case, or (when both exist) the same
// device and inode, which catches "./a.wad", absolute paths and links.
bool SameFile(const char* a, const char* b) {
  if (UtilStrCaseCmp(a, b) == 0) return true;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int FixInfo(const char* text) {
  SetErrorMsg(text);
  return RESULT_BAD_INFO_FIXED;
}

// Loads, builds, saves and frees the current level; returns the result of
// the node building (cancelled or OK).
int BuildOneLevel() {
  cur_funcs->display_set_bar_limit(1, 1000);
  cur_funcs->display_set_bar(1, 0);
  cur_comms->build_pos = 0;

  LoadLevel();
  InitBlockmap();
  SuperBlock* seg_list = CreateSegs();

  // The last stale node is the root of the input's node tree.
  Node* stale_root =
      num_stale_nodes > 0 ? LookupStaleNode(num_stale_nodes - 1) : nullptr;

  Node* root_node = nullptr;
  Subsec* root_sub = nullptr;
  int result = BuildNodes(seg_list, &root_node, &root_sub, 0, stale_root);
  FreeSuper(seg_list);

  if (result == RESULT_OK) {
    ClockwiseBspTree();
    PrintVerbose("Built %d NODES, %d SSECTORS, %d SEGS, %d VERTEXES\n",
                 num_nodes, num_subsecs, num_segs,
                 num_normal_vert + num_gl_vert);
    if (root_node) {
      PrintVerbose("Heights of left and right subtrees = (%d,%d)\n",
                   ComputeBspHeight(root_node->l.node),
                   ComputeBspHeight(root_node->r.node));
    }
    SaveLevel(root_node);
  }

  FreeLevel();
  FreeQuickAllocCuts();
  FreeQuickAllocSupers();
  return result;
}

// The host's records are current only while a build runs, on every way out.
int LeaveBuild(int result) {
  cur_info = nullptr;
  cur_comms = nullptr;
  cur_funcs = nullptr;
  return result;
}

}  // namespace

int VornaParseArgs(BuildInfo* info, BuildComms* comms, const char** argv,
                   int argc) {
  cur_comms = comms;
  SetErrorMsg(nullptr);

  bool got_output = false;
  int num_inputs = 0;

  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];

    if (arg[0] != '-') {
      if (got_output) {
        return FailArgs("Input filenames must precede the -o option");
      }
      if (CheckExtension(arg, "gwa")) {
        return FailArgs("Input file cannot be GWA (contains nothing to build)");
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

    const OptionDef* opt = FindOption(
        OPTIONS_BEFORE_V, std::size(OPTIONS_BEFORE_V), name);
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
      return FailArgs(vorna_message_buf.data());
    }

    switch (opt->kind) {
      case OPT_OUTPUT:
        if (got_output) {
          return FailArgs("The -o option cannot be used more than once");
        }
        if (num_inputs > 1) {
          return FailArgs("Cannot use -o with multiple input files.");
        }
        if (i + 1 >= argc || argv[i + 1][0] == '-') {
          return FailArgs("Missing filename for the -o option");
        }
        VornaFree(info->output_file);
        info->output_file = VornaStrDup(argv[++i]);
        got_output = true;
        break;
      case OPT_FACTOR:
        if (i + 1 >= argc) return FailArgs("Missing factor value");
        info->factor = ParseNumber(argv[++i]);
        break;
      case OPT_MAXBLOCK:
        if (i + 1 >= argc) return FailArgs("Missing maxblock value");
        info->block_limit = ParseNumber(argv[++i]);
        break;
      case OPT_FLAG:
        info->*(opt->field) = 1;
        break;
      case OPT_IGNORED:
        break;
    }
  }

  cur_comms = nullptr;
  return RESULT_OK;
}

int VornaCheckInfo(BuildInfo* info, BuildComms* comms) {
  cur_comms = comms;
  SetErrorMsg(nullptr);

  info->missing_output = 0;
  info->same_filenames = 0;

  if (!info->input_file || !info->input_file[0]) {
    SetErrorMsg("Missing input filename !");
    return RESULT_BAD_ARGS;
  }
  if (CheckExtension(info->input_file, "gwa")) {
    SetErrorMsg("Input file cannot be GWA (contains nothing to build)");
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

  if (SameFile(info->input_file, info->output_file)) {
    info->load_all = 1;
    info->same_filenames = 1;
    // A GWA file holds only the GL lumps: written over its own input it
    // would throw away the very levels it was built from.
    if (info->gwa_mode) {
      SetErrorMsg("Cannot write a GWA file over its own input file");
      return RESULT_BAD_ARGS;
    }
  }

  if (info->no_prune && info->pack_sides) {
    info->pack_sides = 0;
    return FixInfo("-noprune and -packsides cannot be used together");
  }
  if (info->gwa_mode && info->force_normal) {
    info->force_normal = 0;
    return FixInfo("-forcenormal used, but GWA files don't have normal nodes");
  }
  if (info->no_normal && info->force_normal) {
    info->force_normal = 0;
    return FixInfo("-forcenormal and -nonormal cannot be used together");
  }
  if (info->factor < 1 || info->factor > 32) {
    info->factor = 11;
    return FixInfo("Bad factor value !");
  }
  if (info->gl_version < 1 || info->gl_version > 5) {
    info->gl_version = 2;
    return FixInfo("Bad GL-Nodes version number !");
  }
  if (info->gl_version == 4) {
    info->gl_version = 5;
    return FixInfo("V4 GL-Nodes is not supported");
  }
  if (info->block_limit < 1000 || info->block_limit > 64000) {
    info->block_limit = 44000;
    return FixInfo("Bad blocklimit value !");
  }
  return RESULT_OK;
}

namespace {

int RunBuild(BuildInfo* info, const BuildFuncs* funcs, BuildComms* comms) {
  cur_info = info;
  cur_funcs = funcs;
  cur_comms = comms;
  comms->cancelled = 0;
  comms->minor_warnings = 0;
  comms->serious_warnings = 0;

  if (!info->input_file || !info->input_file[0] || !info->output_file ||
      !info->output_file[0]) {
    SetErrorMsg("INTERNAL ERROR: Missing in/out filename !");
    return LeaveBuild(RESULT_BAD_ARGS);
  }

  InitDebug();
  InitEndian();

  if (info->missing_output) {
    PrintMsg("* No output file specified. Using: %s\n\n", info->output_file);
  } else if (info->same_filenames) {
    PrintMsg("* Output file is same as input file. Using -loadall\n\n");
  }

  int result = ReadWadFile(info->input_file);
  if (result != RESULT_OK) {
    TermDebug();
    return LeaveBuild(result);
  }

  if (CountLevels() == 0) {
    CloseWads();
    TermDebug();
    SetErrorMsg("No levels found in wad !");
    return LeaveBuild(RESULT_UNKNOWN);
  }

  PrintMsg("\n");
  PrintVerbose("Creating nodes using tunable factor of %d\n", info->factor);

  char caption[FILE_CAPTION_SIZE];
  std::snprintf(caption, sizeof(caption), "File: %s", info->input_file);

  funcs->display_open(DISPLAY_BUILD);
  funcs->display_set_title("Vorna Build Progress");
  funcs->display_set_bar_text(2, caption);
  funcs->display_set_bar_limit(2, 10 * CountLevels());
  funcs->display_set_bar(2, 0);
  comms->file_pos = 0;

  while (FindNextLevel()) {
    if (comms->cancelled) {
      result = RESULT_CANCELLED;
      break;
    }
    result = BuildOneLevel();
    if (result != RESULT_OK) break;
    comms->file_pos += 10;
    funcs->display_set_bar(2, comms->file_pos);
  }

  funcs->display_close();

  if (result == RESULT_OK) {
    result = WriteWadFile(info->output_file);
    if (result == RESULT_OK && info->same_filenames) {
      DeleteGwaFile(info->output_file);
    }
    PrintMsg("\n");
    PrintMsg("Total serious warnings: %d\n", comms->serious_warnings);
    PrintMsg("Total minor warnings: %d\n", comms->minor_warnings);
    ReportFailedLevels();
  }

  CloseWads();
  TermDebug();
  return LeaveBuild(result);
}

}  // namespace

int VornaBuildNodes(BuildInfo* info, const BuildFuncs* funcs,
                    BuildComms* comms) {
  // Working storage in standard containers reports exhaustion by throwing;
  // no exception may leave the library, and running out of memory is a
  // fatal error like any failed UtilCalloc.
  try {
    return RunBuild(info, funcs, comms);
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory");
  }
}

const char* VornaStrDup(const char* s) { return s ? UtilStrDup(s) : nullptr; }

void VornaFree(const char* s) {
  if (s) UtilFree(const_cast<char*>(s));
}
