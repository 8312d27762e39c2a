// The build driver: the per-level sequence of stages (load, segs and node
// tree, subsector finishing, save) with its release step, and the whole
// build of one input file that walks its levels and writes the output.
// Tests, benchmarks and fuzzers call these, so they run what ships.
#ifndef VORNA_BUILDER_DRIVER_H_
#define VORNA_BUILDER_DRIVER_H_

#include <memory>

#include "build_report.h"
#include "level.h"
#include "system.h"
#include "threads.h"
#include "wad.h"
#include "wad_write.h"

// The working state of one build.
struct BuildContext {
  Host host;
  Wad wad{};
  WadWriter out;
  // The worker threads, when the build uses more than one.
  std::unique_ptr<ThreadPool> pool;
  // What the build report needs, when one was asked for.
  std::unique_ptr<BuildReport> report;
  // The map lumps of every level of the input, in bytes.
  int64_t levels_weight = 0;

  BuildContext() = default;
  BuildContext(const BuildContext&) = delete;
  BuildContext& operator=(const BuildContext&) = delete;
  ~BuildContext();
};

struct LevelTree {
  Node* root_node = nullptr;  // null when the level is one subsector
  Subsec* root_subsec = nullptr;
};

// The segs and the node tree of a loaded level whose blockmap grid is set,
// and, when the tree is complete, its finished subsectors.  Returns
// RESULT_OK or RESULT_CANCELLED.
int BuildLevelTree(LevelContext& lev, LevelTree* tree);
// Loads, builds, saves and releases the level, noting it in `record` when
// that is given; returns RESULT_OK or RESULT_CANCELLED.
int BuildOneLevel(LevelContext& lev, LevelReport* record = nullptr);
// Drops everything the level holds.
void ReleaseLevel(LevelContext& lev);

// A whole build with the host records set in `b.host`: reads the input,
// builds every level, writes the output, prints the totals and the report.
// With more than one thread the levels are built side by side, and what
// each says reaches the host in the order a build on one thread says it.
int RunBuild(BuildContext& b);

#endif  // VORNA_BUILDER_DRIVER_H_
