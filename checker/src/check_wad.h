// Checking whole files: every level of a WAD, with GL sections from the WAD
// itself or from a separate GWA file.
#pragma once

#include <string>
#include <vector>

#include "problems.h"
#include "wad_file.h"

struct LevelResult {
  std::string name;
  std::vector<std::string> forms;  // node forms found, e.g. "classic", "GL v5"
  Problems problems;
  size_t sample_points = 0;  // points tested through each node tree
  size_t sight_points = 0;   // points and lines of the REJECT sight sampler
  size_t sight_lines = 0;
};

struct CheckOptions {
  // How many sight lines to sample between the sector pairs marked in
  // REJECT, as a multiple of the default budget; 0 samples none.
  size_t sight_effort = 1;
};

struct CheckResult {
  Problems file_problems;  // faults that belong to no single level
  std::vector<LevelResult> levels;
  bool Passed() const;
};

// Number of sample points tested per level and node tree.
constexpr size_t kSamplePoints = 256;

void CheckLevel(const WadLevel& level, LevelResult* result, const CheckOptions& options = {});

// `gwa` may be null. Both files must already be read.
CheckResult CheckWadFiles(const WadFile& wad, const WadFile* gwa,
                          const CheckOptions& options = {});
