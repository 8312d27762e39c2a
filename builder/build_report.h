// The JSON build report (-report): what the driver notes of each level as it
// is built, the build-wide part, and the document made of them at the end.
// Nothing here is kept when no report was asked for: the driver passes null
// records, and every hook does nothing with null.
#ifndef VORNA_BUILDER_BUILD_REPORT_H_
#define VORNA_BUILDER_BUILD_REPORT_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "level.h"
#include "system.h"
#include "wad.h"

struct Node;

// One level as the report describes it.  It lives with the level while the
// level is built (on a worker thread, perhaps) and is moved into the
// build's report when the level is taken back in directory order.
struct LevelReport {
  std::string name;
  // The input counts are set: the level's lumps were read.
  bool loaded = false;
  // The level was built and saved; everything below is set.
  bool built = false;

  bool hexen = false;
  int things = 0, vertices = 0, linedefs = 0, sidedefs = 0, sectors = 0;
  bool had_reject = false;

  bool normal_built = false;
  int gl_version = 0;
  bool raised_to_v5 = false;
  int segs = 0;  // classic segs, when the normal nodes were built
  int gl_segs = 0, minisegs = 0, subsectors = 0, nodes = 0;
  int normal_vertices = 0, gl_vertices = 0;
  bool has_tree = false;  // more than one subsector: the heights below
  int left_height = 0, right_height = 0;
  int block_w = 0, block_h = 0, blockmap_bytes = 0;
  int blockmap_compression = -1;  // percent, -1 when the lump is empty
  bool reject_written = false;
  int reject_bytes = -1;  // -1 when the level has no REJECT lump
  int soft_failures = 0, hard_failures = 0, v5_switches = 0;

  std::vector<CapturedWarning> warnings;
  std::chrono::steady_clock::time_point began{};
  double seconds = 0;
};

// The build-wide part: the levels in directory order and the warnings
// given outside any level.
struct BuildReport {
  std::vector<std::unique_ptr<LevelReport>> levels;
  std::vector<CapturedWarning> warnings;
  std::chrono::steady_clock::time_point began =
      std::chrono::steady_clock::now();
};

// A new record for `level`; null when `report` is null.
std::unique_ptr<LevelReport> NewLevelReport(const BuildReport* report,
                                            const Lump* level);
// Appends `record` (when both are there) and returns it.
LevelReport* AddLevelReport(BuildReport* report,
                            std::unique_ptr<LevelReport> record);

// While alive, the warnings given on `host` go to `record` (when not null).
class LevelWarningScope {
 public:
  LevelWarningScope(Host& host, LevelReport* record);
  ~LevelWarningScope();
  LevelWarningScope(const LevelWarningScope&) = delete;
  LevelWarningScope& operator=(const LevelWarningScope&) = delete;

 private:
  Host& host_;
  std::vector<CapturedWarning>* saved_;
};

// Before the level is loaded: its format and input counts, its clock.
void NoteLevelStart(LevelContext& lev, LevelReport* record);
// After the level is saved: what was built and written, its limits.
void NoteLevelBuilt(LevelContext& lev, Node* root, LevelReport* record);

// The LIMITS_ bits of a level's marks.
int LimitFailureBits(const Level* level);

// The report as one JSON object (UTF-8).  `result` is the build's result
// code, `fatal` the text of a fatal failure or null.
std::string BuildReportJson(const BuildReport& report, const BuildInfo& info,
                            const BuildComms& comms, int result,
                            const char* fatal);

#endif  // VORNA_BUILDER_BUILD_REPORT_H_
