/*
 * Runs the checks on each level of a WAD and gathers their findings. Levels are grouped first and
 * GL sections attached to them, then every level is loaded, its node trees are tested against one
 * shared set of sample points, and its BLOCKMAP and REJECT follow. A node tree found usable is
 * handed on to the sight-line check of REJECT. Findings go into the Problems of the level, or of
 * the file where no single level is concerned.
 */
#include "check_wad.h"

#include "geometry.h"
#include "lump_checks.h"
#include "map_data.h"
#include "node_checks.h"
#include "node_forms.h"
#include "reject_sight.h"

namespace {

// Both return true when the nodes are sound enough to walk; *set then holds
// them.
bool CheckNormalNodes(const WadLevel& level, const MapLevel& map,
                      const std::vector<SamplePoint>& points,
                      LevelResult* result, NodeSet* set_out) {
  Problems* problems = &result->problems;
  LumpData nodes = GetLump(level.map, "NODES");
  if (!nodes.present) return false;  // reported with the level's lumps
  NodeSet& set = *set_out;
  bool readable;
  if (IsExtendedNodes(nodes.data, nodes.size)) {
    readable = ReadExtendedNodes(nodes.data, nodes.size, map, &set, problems);
    for (const char* name : {"SEGS", "SSECTORS"})
      if (GetLump(level.map, name).size > 0)
        problems->Warn("%s is not empty beside extended nodes", name);
  } else {
    // Both lumps must be empty to count as no nodes; empty NODES beside filled SEGS still goes to
    // the classic reader.
    if (nodes.size == 0 && GetLump(level.map, "SEGS").size == 0) {
      problems->Fail("no normal nodes (NODES and SEGS are empty)");
      result->forms.push_back("none");
      return false;
    }
    readable = ReadClassicNodes(level.map, map, &set, problems);
  }
  result->forms.push_back(set.form);
  // The point test walks the tree, so it runs only after the set has been read and has passed
  // CheckNodeSet.
  bool usable = readable && CheckNodeSet(map, set, problems);
  if (usable) CheckPointLocation(map, set, points, problems);
  if (result->geometry) result->geometry->node_sets.push_back(set);
  return usable;
}

// Reads and checks one GL section as CheckNormalNodes does the normal nodes, with the sector
// shapes as a further test of its subsectors. The return value tells whether set_out may be
// walked.
bool CheckGLNodes(const LevelLumps& section, const WadLevel& level,
                  const MapLevel& map, const std::vector<SectorShape>& shapes,
                  const std::vector<SamplePoint>& points, LevelResult* result,
                  NodeSet* set_out) {
  Problems* problems = &result->problems;
  NodeSet& set = *set_out;
  bool readable = ReadGLNodes(section, map, &set, problems);
  result->forms.push_back(section.wad == level.map.wad ? set.form
                                                       : set.form + " (GWA)");
  bool usable = readable && CheckNodeSet(map, set, problems);
  if (usable) {
    CheckGLSubsectors(map, set, shapes, problems);
    CheckPointLocation(map, set, points, problems);
  }
  if (result->geometry) result->geometry->node_sets.push_back(set);
  return usable;
}

}  // namespace

bool CheckResult::Passed() const {
  if (file_problems.Failed()) return false;
  // With no levels this loop finds nothing wrong, so a WAD without levels is failed through
  // file_problems in CheckWadFiles.
  for (const LevelResult& level : levels)
    if (level.problems.Failed()) return false;
  return true;
}

void CheckLevel(const WadLevel& level, LevelResult* result,
                const CheckOptions& options) {
  result->name = level.map.name;
  Problems* problems = &result->problems;
  CheckLevelStructure(level, problems);
  MapLevel map;
  // Everything below needs the map, so a level that fails to load keeps its name and the problems
  // found so far, and no geometry.
  if (!LoadMap(level.map, &map, problems)) return;
  if (options.keep_geometry)
    result->geometry = std::make_shared<LevelGeometry>();
  std::vector<SectorShape> shapes = ComputeSectorShapes(map);
  // The seed comes from the level's name, and the points are picked once, so normal and GL trees
  // are tested at the same places.
  std::vector<SamplePoint> points = PickSamplePoints(
      map, shapes, SeedFromName(level.map.name), SAMPLE_POINTS);
  result->sample_points = points.size();
  // The engine looks REJECT up by the sectors its normal nodes put things
  // in, so sight lines walk those; GL nodes stand in when they are unusable.
  NodeSet walk;
  bool walkable = CheckNormalNodes(level, map, points, result, &walk);
  for (const LevelLumps& section : level.gl) {
    NodeSet gl;
    if (CheckGLNodes(section, level, map, shapes, points, result, &gl) &&
        !walkable) {
      walk = std::move(gl);
      walkable = true;
    }
  }
  CheckBlockmap(GetLump(level.map, "BLOCKMAP"), map, problems);
  LumpData reject = GetLump(level.map, "REJECT");
  // CheckReject comes first, so the lump is checked even without a walkable tree or with
  // sight_effort at 0.
  if (CheckReject(reject, map, problems) && walkable &&
      options.sight_effort > 0) {
    // The XOR gives the sight sampler a different seed from the one used for the sample points.
    RejectSightCount count = CheckRejectSight(
        reject.data, map, walk, SeedFromName(level.map.name) ^ 0x5EED,
        options.sight_effort, problems);
    result->sight_points = count.points;
    result->sight_lines = count.lines;
  }
  if (result->geometry) {
    // The map is moved out only here, after the last check that reads it.
    result->geometry->map = std::move(map);
    result->geometry->blockmap = GetLump(level.map, "BLOCKMAP");
    result->geometry->reject = reject;
  }
}

CheckResult CheckWadFiles(const WadFile& wad, const WadFile* gwa,
                          const CheckOptions& options) {
  CheckResult result;
  std::vector<WadLevel> levels;
  GroupLevels(wad, &levels, &result.file_problems);
  AttachGLSections(wad, &levels, &result.file_problems);
  if (gwa != nullptr) {
    // The GWA's own levels are grouped into a separate list that serves only for the warning; its
    // GL sections are attached to the main WAD's levels.
    std::vector<WadLevel> none;
    GroupLevels(*gwa, &none, &result.file_problems);
    if (!none.empty())
      result.file_problems.Warn(
          "%s holds map lumps of its own (%zu levels), not checked",
          gwa->path.c_str(), none.size());
    AttachGLSections(*gwa, &levels, &result.file_problems);
  }
  if (levels.empty())
    result.file_problems.Fail("%s holds no levels", wad.path.c_str());
  for (const WadLevel& level : levels) {
    // The result is added first and filled in place; the reference is taken afresh each round,
    // since growing the vector may move earlier results.
    result.levels.emplace_back();
    CheckLevel(level, &result.levels.back(), options);
  }
  return result;
}
