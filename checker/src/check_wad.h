// Checking whole files: every level of a WAD, with GL sections from the WAD
// itself or from a separate GWA file.
#ifndef VORNA_CHECKER_SRC_CHECK_WAD_H_
#define VORNA_CHECKER_SRC_CHECK_WAD_H_

#include <memory>
#include <string>
#include <vector>

#include "map_data.h"
#include "node_forms.h"
#include "problems.h"
#include "wad_file.h"

// What a picture of a level needs, kept when asked for.
struct LevelGeometry {
  MapLevel map;
  std::vector<NodeSet> node_sets;  // those that could be read: normal, then GL
  LumpData blockmap, reject;  // point into the WadFile, which must outlive them
};

struct LevelResult {
  std::string name;
  std::vector<std::string> forms;  // node forms found, e.g. "classic", "GL v5"
  Problems problems;
  size_t sample_points = 0;  // points tested through each node tree
  std::shared_ptr<LevelGeometry> geometry;  // null unless asked for
  size_t sight_points = 0;  // points and lines of the REJECT sight sampler
  size_t sight_lines = 0;
};

struct CheckOptions {
  // How many sight lines to sample between the sector pairs marked in
  // REJECT, as a multiple of the default budget; 0 samples none.
  size_t sight_effort = 1;
  // Every level's result keeps its map and node sets (for the HTML view).
  bool keep_geometry = false;
};

struct CheckResult {
  Problems file_problems;  // faults that belong to no single level
  std::vector<LevelResult> levels;
  bool Passed() const;
};

// Number of sample points tested per level and node tree.
constexpr size_t SAMPLE_POINTS = 256;

void CheckLevel(const WadLevel& level, LevelResult* result,
                const CheckOptions& options = {});

// `gwa` may be null. Both files must already be read.
CheckResult CheckWadFiles(const WadFile& wad, const WadFile* gwa,
                          const CheckOptions& options = {});

#endif  // VORNA_CHECKER_SRC_CHECK_WAD_H_
