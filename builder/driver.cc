#include "driver.h"

#include <array>
#include <cstdio>

#include "blockmap_grid.h"
#include "bytes.h"
#include "level_load.h"
#include "node.h"
#include "optimise.h"
#include "report.h"
#include "save.h"
#include "seg.h"
#include "split.h"
#include "subsec.h"
#include "superblock.h"
#include "wad_read.h"

namespace {

constexpr int FILE_CAPTION_SIZE = 256;
// Bar 2 moves this far for each level.
constexpr int FILE_POS_PER_LEVEL = 10;

}  // namespace

BuildContext::~BuildContext() {
  CloseOutput(out);
  CloseInput(wad);
}

int BuildLevelTree(LevelContext& lev, LevelTree* tree) {
  SuperBlock* seg_list = CreateSegs(lev);

  // The last stale node is the root of the input's node tree.
  Node* stale_root = lev.num_stale_nodes > 0
                         ? LookupStaleNode(lev, lev.num_stale_nodes - 1)
                         : nullptr;

  int result = lev.info.optimise != OPTIMISE_NONE
                   ? BuildOptimisedNodes(lev, seg_list, &tree->root_node,
                                         &tree->root_subsec)
                   : BuildNodes(lev, seg_list, &tree->root_node,
                                &tree->root_subsec, 0, stale_root);
  FreeSuper(lev, seg_list);
  if (result == RESULT_OK) ClockwiseBspTree(lev);
  return result;
}

int BuildOneLevel(LevelContext& lev) {
  DisplaySetBarLimit(lev.host, 1, 1000);
  DisplaySetBar(lev.host, 1, 0);
  lev.host.comms->build_pos = 0;

  LoadLevel(lev);
  InitBlockmap(lev);

  LevelTree tree;
  int result = BuildLevelTree(lev, &tree);
  if (result == RESULT_OK) {
    PrintVerbose(lev.host, "Built %d NODES, %d SSECTORS, %d SEGS, %d VERTEXES\n",
                 lev.num_nodes, lev.num_subsecs, lev.num_segs,
                 lev.num_normal_vert + lev.num_gl_vert);
    if (tree.root_node) {
      PrintVerbose(lev.host, "Heights of left and right subtrees = (%d,%d)\n",
                   ComputeBspHeight(tree.root_node->l.node),
                   ComputeBspHeight(tree.root_node->r.node));
    }
    SaveLevel(lev, tree.root_node);
  }

  ReleaseLevel(lev);
  return result;
}

void ReleaseLevel(LevelContext& lev) {
  FreeLevel(lev);
  FreeQuickAllocCuts(lev);
  FreeQuickAllocSupers(lev);
}

int RunBuild(BuildContext& b) {
  Host& host = b.host;
  const BuildInfo* info = host.info;
  BuildComms* comms = host.comms;
  comms->cancelled = 0;
  comms->minor_warnings = 0;
  comms->serious_warnings = 0;

  if (!info->input_file || !info->input_file[0] || !info->output_file ||
      !info->output_file[0]) {
    SetErrorMsg(comms, "INTERNAL ERROR: Missing in/out filename !");
    return RESULT_BAD_ARGS;
  }

  InitDebug();
  InitEndian();

  if (info->missing_output) {
    PrintMsg(host, "* No output file specified. Using: %s\n\n",
             info->output_file);
  } else if (info->same_filenames) {
    PrintMsg(host, "* Output file is same as input file. Using -loadall\n\n");
  }

  int result = ReadWadFile(host, b.wad, info->input_file);
  if (result != RESULT_OK) {
    TermDebug();
    return result;
  }

  if (CountLevels(b.wad) == 0) {
    CloseInput(b.wad);
    TermDebug();
    SetErrorMsg(comms, "No levels found in wad !");
    return RESULT_UNKNOWN;
  }

  PrintMsg(host, "\n");
  PrintVerbose(host, "Creating nodes using tunable factor of %d\n",
               info->factor);

  std::array<char, FILE_CAPTION_SIZE> caption;
  std::snprintf(caption.data(), caption.size(), "File: %s", info->input_file);

  DisplayOpen(host, DISPLAY_BUILD);
  DisplaySetTitle(host, "Vorna Build Progress");
  DisplaySetBarText(host, 2, caption.data());
  DisplaySetBarLimit(host, 2, FILE_POS_PER_LEVEL * CountLevels(b.wad));
  DisplaySetBar(host, 2, 0);
  comms->file_pos = 0;

  while (FindNextLevel(b.wad)) {
    if (comms->cancelled) {
      result = RESULT_CANCELLED;
      break;
    }
    LevelContext lev(host, b.wad.current_level);
    result = BuildOneLevel(lev);
    if (lev.gl_marker) {
      LinkGLMarker(b.wad, lev.lump, lev.gl_marker);
      lev.gl_marker = nullptr;
    }
    if (result != RESULT_OK) break;
    comms->file_pos += FILE_POS_PER_LEVEL;
    DisplaySetBar(host, 2, comms->file_pos);
  }

  DisplayClose(host);

  if (result == RESULT_OK) {
    result = WriteWadFile(host, b.wad, b.out, info->output_file);
    if (result == RESULT_OK && info->same_filenames) {
      DeleteGwaFile(host, info->output_file);
    }
    PrintMsg(host, "\n");
    PrintMsg(host, "Total serious warnings: %d\n", comms->serious_warnings);
    PrintMsg(host, "Total minor warnings: %d\n", comms->minor_warnings);
    ReportFailedLevels(host, b.wad);
  }

  CloseOutput(b.out);
  CloseInput(b.wad);
  TermDebug();
  return result;
}
