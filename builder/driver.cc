#include "driver.h"

// A sanitizer's allocator replaces the C library's, whose trim then walks
// a heap that was never set up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORNA_OWN_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VORNA_OWN_HEAP 0
#endif
#endif
#if !defined(VORNA_OWN_HEAP) && defined(__GLIBC__)
#define VORNA_OWN_HEAP 1
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "blockmap_grid.h"
#include "bytes.h"
#include "closing.h"
#include "level_load.h"
#include "node.h"
#include "optimise.h"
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
// Levels handed out ahead of the one being written, beyond one per thread.
constexpr int EXTRA_LEVELS_AHEAD = 1;
// Levels being built at once, at most: each holds its whole working state,
// while a built level waiting for its turn holds only its lumps.  The
// threads beyond them serve the partition searches of those levels.
constexpr int MAX_LEVELS_BUILDING = 5;
// The map lumps of the levels handed out and not yet written stay within
// this share (in percent) of those of the largest level: a level's working
// memory grows with its map, and side by side the levels must not need
// much more than the largest one alone.
constexpr int64_t LEVEL_WEIGHT_BUDGET_PERCENT = 150;
// ... and within this many bytes at least, when the levels are small.
constexpr int64_t LEVEL_WEIGHT_BUDGET_FLOOR = 2 << 20;
// A built level waiting for its turn counts for this part of its weight.
constexpr int64_t BUILT_WEIGHT_SHARE = 4;
#if VORNA_OWN_HEAP
// The allocator's thresholds for builds on several threads.
constexpr int HEAP_MMAP_THRESHOLD = 64 * 1024;
constexpr int HEAP_TRIM_THRESHOLD = 32 * 1024;
#endif
// How often the host's ticker is called while the levels are built away
// from its thread.
constexpr auto TICK_INTERVAL = std::chrono::milliseconds(50);

// One level built on a worker: everything it said, and how it ended.
struct LevelJob {
  Lump* level = nullptr;
  int64_t weight = 0;
  BuildComms comms{};
  MessageLog log;
  Host host;
  int result = RESULT_OK;
  bool failed = false;
  BuildFailure failure;
  Lump* gl_marker = nullptr;
  std::unique_ptr<LevelReport> record;
  bool done = false;  // under the pipeline's lock
};

// Puts a built level's GL marker into the directory and lets the output
// move past the level.
void FinishLevel(BuildContext& b, Lump* level, Lump* gl_marker) {
  if (gl_marker) LinkGLMarker(b.wad, level, gl_marker);
  level->level->flags |= LEVEL_BUILT;
  b.host.comms->limit_failures |= LimitFailureBits(level->level);
}

// The level loop on the calling thread alone.
int BuildLevelsInTurn(BuildContext& b) {
  Host& host = b.host;
  BuildComms* comms = host.comms;
  int result = RESULT_OK;
  while (FindNextLevel(b.wad)) {
    if (comms->cancelled) return RESULT_CANCELLED;
    Lump* level = b.wad.current_level;
    LevelReport* record =
        AddLevelReport(b.report.get(), NewLevelReport(b.report.get(), level));
    result = LoadLevelLumps(host, b.wad, level);
    if (result != RESULT_OK) return result;
    LevelContext lev(host, level);
    lev.pool = b.pool.get();
    lev.wad_weight = b.levels_weight;
    result = BuildOneLevel(lev, record);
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
class LevelPipeline {
 public:
  explicit LevelPipeline(BuildContext& b) : b_(b), host_(b.host) {
    while (FindNextLevel(b_.wad)) {
      levels_.push_back(b_.wad.current_level);
      weights_.push_back(LevelWeight(b_.wad.current_level));
      if (weights_.back() > weights_[static_cast<size_t>(largest_)]) {
        largest_ = Count() - 1;
      }
      budget_ = std::max(budget_,
                         LEVEL_WEIGHT_BUDGET_PERCENT * weights_.back() / 100);
    }
    budget_ = std::max(budget_, LEVEL_WEIGHT_BUDGET_FLOOR);
    jobs_.resize(levels_.size());
    cancel_.store(host_.comms->cancelled);
    ahead_ = b_.pool->workers() + EXTRA_LEVELS_AHEAD;
  }

  // Every level handed out must be back before the directory it works on
  // can change, whatever way the loop ends.
  ~LevelPipeline() {
    WaitForAll();
    for (auto& job : jobs_) {
      if (job && job->gl_marker) FreeLump(job->gl_marker);
    }
    b_.wad.current_level = nullptr;
  }

  int Run() {
    BuildComms* comms = host_.comms;
    for (int k = 0; k < Count(); k++) {
      HandOut(k);
      if (comms->cancelled) return RESULT_CANCELLED;
      if (k == read_failed_at_) {
        AddLevelReport(
            b_.report.get(),
            NewLevelReport(b_.report.get(), levels_[static_cast<size_t>(k)]));
        SetErrorMsg(comms, read_message_.c_str());
        return read_result_;
      }
      LevelJob* j = jobs_[static_cast<size_t>(k)].get();
      WaitFor(k);
      ReplayLog(host_, j->log);
      cancel_.store(comms->cancelled);
      AddLevelReport(b_.report.get(), std::move(j->record));
      if (j->failed) throw j->failure;
      Lump* level = levels_[static_cast<size_t>(k)];
      Lump* gl_marker = j->gl_marker;
      j->gl_marker = nullptr;
      if (j->result != RESULT_OK) {
        if (gl_marker) LinkGLMarker(b_.wad, level, gl_marker);
        return j->result;
      }
      FinishLevel(b_, level, gl_marker);
      jobs_[static_cast<size_t>(k)].reset();
      in_flight_ -= weights_[static_cast<size_t>(k)];
      comms->file_pos += FILE_POS_PER_LEVEL;
      DisplaySetBar(host_, 2, comms->file_pos);
      int result =
          WriteReadyLumps(host_, b_.wad, b_.out, host_.info->output_file);
      if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
  }

 private:
  int Count() const { return static_cast<int>(levels_.size()); }

  // Hands out levels while level `k` is being waited for, as far as the
  // window, the number of builds at once and the memory budget allow;
  // level k itself always goes.  The largest level goes first of all: the
  // longest build, it would otherwise end long after the others.
  void HandOut(int k) {
    if (!largest_out_) {
      largest_out_ = true;
      if (largest_ > 0) Start(largest_);
    }
    while (dispatched_ < Count() && dispatched_ < read_failed_at_ &&
           dispatched_ - k < ahead_) {
      if (jobs_[static_cast<size_t>(dispatched_)]) {
        dispatched_++;
        continue;
      }
      if (dispatched_ != k &&
          !Fits(weights_[static_cast<size_t>(dispatched_)])) {
        return;
      }
      if (!Start(dispatched_)) return;
      dispatched_++;
    }
  }

  // Reads level `i` and hands it out; false when it cannot be read.
  bool Start(int i) {
    Lump* level = levels_[static_cast<size_t>(i)];
    int r = LoadLevelLumps(host_, b_.wad, level);
    if (r != RESULT_OK) {
      // The first level in directory order that cannot be read ends the
      // build.
      if (i < read_failed_at_) {
        read_failed_at_ = i;
        read_result_ = r;
        read_message_ = host_.comms->message ? host_.comms->message : "";
      }
      return false;
    }
    in_flight_ += weights_[static_cast<size_t>(i)];
    Dispatch(i);
    return true;
  }

  // Whether a level of `weight` may start beside those out: a level being
  // built holds its working state, a built one waiting for its turn only
  // its lumps, a small part of that.
  bool Fits(int64_t weight) {
    std::lock_guard<std::mutex> guard(lock_);
    if (building_ >= MAX_LEVELS_BUILDING) return false;
    const int64_t held = in_flight_ - building_weight_;
    return building_weight_ + held / BUILT_WEIGHT_SHARE + weight <= budget_;
  }

  void Dispatch(int k) {
    auto job = std::make_unique<LevelJob>();
    job->level = levels_[static_cast<size_t>(k)];
    job->weight = weights_[static_cast<size_t>(k)];
    // Bar 1 stands where the level before left it until this level resets
    // it; bar 2 stands where the levels before bring it.
    job->comms.build_pos = KEEP_POS;
    job->comms.file_pos = FILE_POS_PER_LEVEL * k;
    job->host = Host{host_.info, nullptr, &job->comms, &job->log, &cancel_};
    job->record = NewLevelReport(b_.report.get(), job->level);
    LevelJob* j = job.get();
    jobs_[static_cast<size_t>(k)] = std::move(job);
    {
      std::lock_guard<std::mutex> guard(lock_);
      building_++;
      building_weight_ += j->weight;
    }
    b_.pool->Submit([this, j] { Build(j); });
  }

  // On a worker.
  void Build(LevelJob* j) {
    {
      LevelContext lev(j->host, j->level);
      lev.pool = b_.pool.get();
      lev.wad_weight = b_.levels_weight;
      try {
        j->result = BuildOneLevel(lev, j->record.get());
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
#if VORNA_OWN_HEAP
    // Each worker's allocator keeps what its last level freed; given back
    // at once, the levels side by side need little more than one alone.
    malloc_trim(0);
#endif
    std::lock_guard<std::mutex> guard(lock_);
    j->done = true;
    building_--;
    building_weight_ -= j->weight;
    finished_.notify_all();
  }

  // Waits for level `k`, handing out more levels as builds end, ticking the
  // host and passing its cancel flag on.
  void WaitFor(int k) {
    LevelJob* j = jobs_[static_cast<size_t>(k)].get();
    std::unique_lock<std::mutex> guard(lock_);
    while (!j->done) {
      guard.unlock();
      HandOut(k);
      Ticker(host_);
      cancel_.store(host_.comms->cancelled);
      guard.lock();
      if (j->done) break;
      // Woken by any level that ends, so that the next can start.
      finished_.wait_for(guard, TICK_INTERVAL);
    }
  }

  void WaitForAll() {
    cancel_.store(1);
    std::unique_lock<std::mutex> guard(lock_);
    for (auto& job : jobs_) {
      LevelJob* j = job.get();
      if (j) finished_.wait(guard, [j] { return j->done; });
    }
  }

  BuildContext& b_;
  Host& host_;
  std::vector<Lump*> levels_;
  std::vector<int64_t> weights_;
  std::vector<std::unique_ptr<LevelJob>> jobs_;
  int64_t budget_ = 0;
  int64_t in_flight_ = 0;  // the weight of the levels handed out, not written
  int ahead_ = 0;
  int largest_ = 0;  // the first of the levels with the most weight
  bool largest_out_ = false;
  int building_ = 0;             // handed out and not yet built, under lock_
  int64_t building_weight_ = 0;  // their weight, under lock_
  int dispatched_ = 0;
  int read_failed_at_ = INT_MAX;
  int read_result_ = RESULT_OK;
  std::string read_message_;
  std::mutex lock_;
  std::condition_variable finished_;
  std::atomic<int> cancel_{0};
};

int BuildLevelsTogether(BuildContext& b) {
#if VORNA_OWN_HEAP
  // Large blocks straight from the system and little kept at the top of
  // each thread's heap: with levels built on many threads, what each heap
  // keeps back otherwise adds up to more than a level's working memory.
  mallopt(M_MMAP_THRESHOLD, HEAP_MMAP_THRESHOLD);
  mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_THRESHOLD);
  mallopt(M_TOP_PAD, 0);
#endif
  LevelPipeline pipeline(b);
  return pipeline.Run();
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

  int result = lev.info.optimise != OPTIMISE_NONE
                   ? BuildOptimisedNodes(lev, seg_list, &tree->root_node,
                                         &tree->root_subsec)
                   : BuildNodes(lev, seg_list, &tree->root_node,
                                &tree->root_subsec, 0, stale_root);
  FreeSuper(lev, seg_list);
  if (result == RESULT_OK) {
    ClockwiseBspTree(lev);
    CloseOpenSubsecs(lev, &tree->root_node, &tree->root_subsec);
  }
  return result;
}

int BuildOneLevel(LevelContext& lev, LevelReport* record) {
  LevelWarningScope warnings(lev.host, record);
  NoteLevelStart(lev, record);
  DisplaySetBarLimit(lev.host, 1, 1000);
  DisplaySetBar(lev.host, 1, 0);
  lev.host.comms->build_pos = 0;

  LoadLevel(lev);
  InitBlockmap(lev);

  LevelTree tree;
  // The node lump may be compressed on a worker while the rest is saved
  // and the level's records are freed.
  SideTask compress;
  int result = BuildLevelTree(lev, &tree);
  if (result == RESULT_OK) {
    PrintVerbose(lev.host,
                 "Built %d NODES, %d SSECTORS, %d SEGS, %d VERTEXES\n",
                 lev.num_nodes, lev.num_subsecs, lev.num_segs,
                 lev.num_normal_vert + lev.num_gl_vert);
    if (tree.root_node) {
      PrintVerbose(lev.host, "Heights of left and right subtrees = (%d,%d)\n",
                   ComputeBspHeight(tree.root_node->l.node),
                   ComputeBspHeight(tree.root_node->r.node));
    }
    SaveLevel(lev, tree.root_node, &compress);
    NoteLevelBuilt(lev, tree.root_node, record);
  }

  ReleaseLevel(lev);
  compress.Wait();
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
  comms->limit_failures = 0;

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
  if (info->full_reject && info->no_reject) {
    PrintWarn(host,
              "-noreject keeps the levels' own REJECT lumps; -fullreject "
              "builds one only for a level without\n\n");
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

  b.levels_weight = LevelsWeight(b.wad);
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
