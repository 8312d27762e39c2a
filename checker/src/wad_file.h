// Reading a WAD file's header and directory and grouping the directory into
// levels and GL sections. Nothing here trusts the file: every offset and
// length is checked against the file size.
#ifndef VORNA_CHECKER_SRC_WAD_FILE_H_
#define VORNA_CHECKER_SRC_WAD_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "problems.h"

struct WadLump {
  std::string name;
  int64_t offset = 0;
  int64_t length = 0;
  bool inside = true;  // data lies wholly inside the file
};

struct WadFile {
  std::string path;
  std::vector<uint8_t> bytes;
  bool is_iwad = false;
  std::vector<WadLump> lumps;
};

// The map lumps of one level, or the GL lumps of one GL section, as indices
// into WadFile::lumps (-1 when absent).
struct LevelLumps {
  std::string name;
  const WadFile* wad = nullptr;
  int marker = -1;
  std::vector<std::pair<std::string, int>> lumps;  // in directory order

  int Find(const std::string& lump_name) const;
};

struct WadLevel {
  LevelLumps map;
  std::vector<LevelLumps> gl;  // GL sections found for this level
};

// Returns false and fills *error when the file cannot be used at all.
bool ReadWadFile(const std::string& path, WadFile* wad, std::string* error);
bool ReadWadBytes(std::vector<uint8_t> bytes, const std::string& path,
                  WadFile* wad, std::string* error);

// Groups the directory of `wad` into levels; problems that belong to no level
// (lumps outside the file, alignment) go to `file_problems`.
void GroupLevels(const WadFile& wad, std::vector<WadLevel>* levels,
                 Problems* file_problems);

// Attaches the GL sections of `gwa` (a WAD with GL markers only, or the main
// WAD itself) to the matching levels. GL sections without a level are
// reported in `file_problems`.
void AttachGLSections(const WadFile& gwa, std::vector<WadLevel>* levels,
                      Problems* file_problems);

// Checks lump order within a level and its GL sections.
void CheckLevelStructure(const WadLevel& level, Problems* problems);

// Data of a lump (empty when absent or outside the file).
struct LumpData {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool present = false;
};
LumpData GetLump(const LevelLumps& lumps, const std::string& name);

extern const char* const LEVEL_LUMP_NAMES[12];
extern const char* const GL_LUMP_NAMES[5];

#endif  // VORNA_CHECKER_SRC_WAD_FILE_H_
