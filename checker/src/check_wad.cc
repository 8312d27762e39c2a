#include "check_wad.h"

#include "geometry.h"
#include "lump_checks.h"
#include "map_data.h"
#include "node_checks.h"
#include "node_forms.h"

namespace {

void CheckNormalNodes(const WadLevel& level, const MapLevel& map,
                      const std::vector<SamplePoint>& points, LevelResult* result) {
  Problems* problems = &result->problems;
  LumpData nodes = GetLump(level.map, "NODES");
  if (!nodes.present) return;  // reported with the level's lumps
  NodeSet set;
  bool readable;
  if (IsExtendedNodes(nodes.data, nodes.size)) {
    readable = ReadExtendedNodes(nodes.data, nodes.size, map, &set, problems);
    for (const char* name : {"SEGS", "SSECTORS"})
      if (GetLump(level.map, name).size > 0)
        problems->Warn("%s is not empty beside extended nodes", name);
  } else {
    if (nodes.size == 0 && GetLump(level.map, "SEGS").size == 0) {
      problems->Fail("no normal nodes (NODES and SEGS are empty)");
      result->forms.push_back("none");
      return;
    }
    readable = ReadClassicNodes(level.map, map, &set, problems);
  }
  result->forms.push_back(set.form);
  if (!readable) return;
  if (CheckNodeSet(map, set, problems)) CheckPointLocation(map, set, points, problems);
  if (result->geometry) result->geometry->node_sets.push_back(std::move(set));
}

void CheckGLNodes(const LevelLumps& section, const WadLevel& level, const MapLevel& map,
                  const std::vector<SectorShape>& shapes,
                  const std::vector<SamplePoint>& points, LevelResult* result) {
  Problems* problems = &result->problems;
  NodeSet set;
  bool readable = ReadGLNodes(section, map, &set, problems);
  result->forms.push_back(section.wad == level.map.wad ? set.form : set.form + " (GWA)");
  if (!readable) return;
  if (CheckNodeSet(map, set, problems)) {
    CheckGLSubsectors(map, set, shapes, problems);
    CheckPointLocation(map, set, points, problems);
  }
  if (result->geometry) result->geometry->node_sets.push_back(std::move(set));
}

}  // namespace

bool CheckResult::Passed() const {
  if (file_problems.Failed()) return false;
  for (const LevelResult& level : levels)
    if (level.problems.Failed()) return false;
  return true;
}

void CheckLevel(const WadLevel& level, LevelResult* result, bool keep_geometry) {
  result->name = level.map.name;
  Problems* problems = &result->problems;
  CheckLevelStructure(level, problems);
  MapLevel map;
  if (!LoadMap(level.map, &map, problems)) return;
  if (keep_geometry) result->geometry = std::make_shared<LevelGeometry>();
  std::vector<SectorShape> shapes = ComputeSectorShapes(map);
  std::vector<SamplePoint> points =
      PickSamplePoints(map, shapes, SeedFromName(level.map.name), kSamplePoints);
  result->sample_points = points.size();
  CheckNormalNodes(level, map, points, result);
  for (const LevelLumps& section : level.gl)
    CheckGLNodes(section, level, map, shapes, points, result);
  CheckBlockmap(GetLump(level.map, "BLOCKMAP"), map, problems);
  CheckReject(GetLump(level.map, "REJECT"), map, problems);
  if (result->geometry) {
    result->geometry->map = std::move(map);
    result->geometry->blockmap = GetLump(level.map, "BLOCKMAP");
    result->geometry->reject = GetLump(level.map, "REJECT");
  }
}

CheckResult CheckWadFiles(const WadFile& wad, const WadFile* gwa, bool keep_geometry) {
  CheckResult result;
  std::vector<WadLevel> levels;
  GroupLevels(wad, &levels, &result.file_problems);
  AttachGLSections(wad, &levels, &result.file_problems);
  if (gwa != nullptr) {
    std::vector<WadLevel> none;
    GroupLevels(*gwa, &none, &result.file_problems);
    if (!none.empty())
      result.file_problems.Warn("%s holds map lumps of its own (%zu levels), not checked",
                                gwa->path.c_str(), none.size());
    AttachGLSections(*gwa, &levels, &result.file_problems);
  }
  if (levels.empty()) result.file_problems.Fail("%s holds no levels", wad.path.c_str());
  for (const WadLevel& level : levels) {
    result.levels.emplace_back();
    CheckLevel(level, &result.levels.back(), keep_geometry);
  }
  return result;
}
