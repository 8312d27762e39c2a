#include "driver.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "blockmap_grid.h"
#include "bytes.h"
#include "level_load.h"
#include "node.h"
#include "report.h"
#include "save.h"
#include "seg.h"
#include "split.h"
#include "subsec.h"
#include "superblock.h"
#include "threads.h"
#include "util.h"
#include "wad_read.h"

namespace {

constexpr int FILE_CAPTION_SIZE = 256;
// Bar 2 moves this far for each level.
constexpr int FILE_POS_PER_LEVEL = 10;
// Levels built ahead of the one being written, beyond one per thread.
constexpr int EXTRA_LEVELS_AHEAD = 1;
// The map lumps of the levels being built at once stay within this many
// times those of the largest level: a level's working memory grows with
// its map, and side by side the levels must not need much more than the
// largest one alone.
constexpr int64_t LEVEL_WEIGHT_BUDGET = 2;
// How often the host's ticker is called while the levels are built away
// from its thread.
constexpr auto TICK_INTERVAL = std::chrono::milliseconds(50);

// The bytes of a level's map lumps.
int64_t LevelWeight(const Lump* level) {
  int64_t weight = 0;
  for (const Lump* c = level->level->children; c; c = c->next) {
    weight += c->length;
  }
  return weight;
}

// One level built on a worker: everything it said, and how it ended.
struct LevelJob {
  Lump* level = nullptr;
  BuildComms comms{};
  MessageLog log;
  Host host;
  int result = RESULT_OK;
  bool failed = false;
  BuildFailure failure;
  Lump* gl_marker = nullptr;
  bool done = false;
};

// Puts a built level's GL marker into the directory and lets the output
// move past the level.
void FinishLevel(BuildContext& b, Lump* level, Lump* gl_marker) {
  if (gl_marker) LinkGLMarker(b.wad, level, gl_marker);
  level->level->flags |= LEVEL_BUILT;
}

// The level loop on the calling thread alone.
int BuildLevelsInTurn(BuildContext& b) {
  Host& host = b.host;
  BuildComms* comms = host.comms;
  int result = RESULT_OK;
  while (FindNextLevel(b.wad)) {
    if (comms->cancelled) return RESULT_CANCELLED;
    Lump* level = b.wad.current_level;
    result = LoadLevelLumps(host, b.wad, level);
    if (result != RESULT_OK) return result;
    LevelContext lev(host, level);
    lev.pool = b.pool.get();
    result = BuildOneLevel(lev);
    Lump* gl_marker = lev.gl_marker;
    lev.gl_marker = nullptr;
    if (result != RESULT_OK) {
      if (gl_marker) LinkGLMarker(b.wad, level, gl_marker);
      return result;
    }
    FinishLevel(b, level, gl_marker);
    comms->file_pos += FILE_POS_PER_LEVEL;
    DisplaySetBar(host, 2, comms->file_pos);
    result = WriteReadyLumps(host, b.wad, b.out, host.info->output_file);
    if (result != RESULT_OK) return result;
  }
  return result;
}

// The level loop with the levels built side by side on the workers.  The
// calling thread reads each level's lumps before handing it out, and takes
// the levels back in directory order: it replays what each said, puts its
// lumps into the output and lets the next one start.
int BuildLevelsTogether(BuildContext& b) {
  Host& host = b.host;
  BuildComms* comms = host.comms;
  std::vector<Lump*> levels;
  std::vector<int64_t> weights;
  int64_t budget = 0;
  while (FindNextLevel(b.wad)) {
    levels.push_back(b.wad.current_level);
    weights.push_back(LevelWeight(b.wad.current_level));
    budget = std::max(budget, LEVEL_WEIGHT_BUDGET * weights.back());
  }
  const int count = static_cast<int>(levels.size());
  int64_t in_flight = 0;  // the weight of the levels handed out, not written

  std::vector<std::unique_ptr<LevelJob>> jobs(static_cast<size_t>(count));
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<int> cancel{comms->cancelled};
  const int ahead = b.pool->workers() + EXTRA_LEVELS_AHEAD;
  int dispatched = 0;
  int read_failed_at = count;
  int read_result = RESULT_OK;
  std::string read_message;

  auto dispatch = [&](int k) {
    auto job = std::make_unique<LevelJob>();
    job->level = levels[static_cast<size_t>(k)];
    // Bar 1 stands where the level before left it until this level resets
    // it; bar 2 stands where the levels before bring it.
    job->comms.build_pos = KEEP_POS;
    job->comms.file_pos = FILE_POS_PER_LEVEL * k;
    job->host = Host{host.info, nullptr, &job->comms, &job->log, &cancel};
    LevelJob* j = job.get();
    jobs[static_cast<size_t>(k)] = std::move(job);
    b.pool->Submit([&, j] {
      {
        LevelContext lev(j->host, j->level);
        lev.pool = b.pool.get();
        try {
          j->result = BuildOneLevel(lev);
        } catch (const BuildFailure& f) {
          j->failed = true;
          j->failure = f;
        } catch (const std::bad_alloc&) {
          j->failed = true;
          j->failure = MakeFatalFailure("Out of memory");
        }
        j->gl_marker = lev.gl_marker;
        lev.gl_marker = nullptr;
      }
      // Each worker's allocator keeps what its last level freed; given back
      // at once, the levels side by side need little more than one alone.
#ifdef __GLIBC__
      malloc_trim(0);
#endif
      std::lock_guard<std::mutex> guard(lock);
      j->done = true;
      finished.notify_all();
    });
  };

  // Every level handed out must be back before the directory it works on
  // can change, whatever way the loop ends.
  auto wait_for_all = [&] {
    cancel.store(1);
    std::unique_lock<std::mutex> guard(lock);
    for (int k = 0; k < dispatched; k++) {
      LevelJob* j = jobs[static_cast<size_t>(k)].get();
      if (j) finished.wait(guard, [j] { return j->done; });
    }
  };

  int result = RESULT_OK;
  try {
  for (int k = 0; k < count; k++) {
    while (dispatched < count && dispatched < read_failed_at &&
           dispatched - k < ahead &&
           (dispatched == k ||
            in_flight + weights[static_cast<size_t>(dispatched)] <= budget)) {
      Lump* level = levels[static_cast<size_t>(dispatched)];
      int r = LoadLevelLumps(host, b.wad, level);
      if (r != RESULT_OK) {
        read_failed_at = dispatched;
        read_result = r;
        read_message = comms->message ? comms->message : "";
        break;
      }
      in_flight += weights[static_cast<size_t>(dispatched)];
      dispatch(dispatched++);
    }
    if (comms->cancelled) {
      result = RESULT_CANCELLED;
      break;
    }
    if (k == read_failed_at) {
      SetErrorMsg(comms, read_message.c_str());
      result = read_result;
      break;
    }
    LevelJob* j = jobs[static_cast<size_t>(k)].get();
    {
      std::unique_lock<std::mutex> guard(lock);
      while (!j->done) {
        guard.unlock();
        Ticker(host);
        cancel.store(comms->cancelled);
        guard.lock();
        finished.wait_for(guard, TICK_INTERVAL, [j] { return j->done; });
      }
    }
    ReplayLog(host, j->log);
    cancel.store(comms->cancelled);
    if (j->failed) throw j->failure;
    Lump* level = levels[static_cast<size_t>(k)];
    if (j->result != RESULT_OK) {
      if (j->gl_marker) LinkGLMarker(b.wad, level, j->gl_marker);
      j->gl_marker = nullptr;
      result = j->result;
      break;
    }
    FinishLevel(b, level, j->gl_marker);
    j->gl_marker = nullptr;
    jobs[static_cast<size_t>(k)].reset();
    in_flight -= weights[static_cast<size_t>(k)];
    comms->file_pos += FILE_POS_PER_LEVEL;
    DisplaySetBar(host, 2, comms->file_pos);
    result = WriteReadyLumps(host, b.wad, b.out, host.info->output_file);
    if (result != RESULT_OK) break;
  }
  } catch (...) {
    wait_for_all();
    for (auto& job : jobs) {
      if (job && job->gl_marker) FreeLump(job->gl_marker);
    }
    throw;
  }
  wait_for_all();
  for (auto& job : jobs) {
    if (job && job->gl_marker) FreeLump(job->gl_marker);
  }
  b.wad.current_level = nullptr;
  return result;
}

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

  int result = BuildNodes(lev, seg_list, &tree->root_node, &tree->root_subsec,
                          0, stale_root);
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

  BeginOutput(host, b.wad, b.out, info->output_file);

  DisplayOpen(host, DISPLAY_BUILD);
  DisplaySetTitle(host, "Vorna Build Progress");
  DisplaySetBarText(host, 2, caption.data());
  DisplaySetBarLimit(host, 2, FILE_POS_PER_LEVEL * CountLevels(b.wad));
  DisplaySetBar(host, 2, 0);
  comms->file_pos = 0;

  const int threads = ThreadCount(info->threads);
  if (threads > 1) b.pool = std::make_unique<ThreadPool>(threads);
  if (b.pool && CountLevels(b.wad) > 1) {
    result = BuildLevelsTogether(b);
  } else {
    result = BuildLevelsInTurn(b);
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
