// The WAD directory in memory: the records of its lumps and levels, the
// grouping of a level's lumps, lump creation and filling, and the level
// walk.  Reading (wad_read), writing (wad_write) and the problem report
// (report) build on it.
#ifndef VORNA_BUILDER_WAD_H_
#define VORNA_BUILDER_WAD_H_

#include <cstdint>
#include <cstdio>

// Lump flags.
constexpr int LUMP_COPY = 0x4;    // copied from the input at write time
constexpr int LUMP_SKIP = 0x8;    // left out of the output
constexpr int LUMP_LOAD = 0x100;  // to be read into memory
// Set on a lump whose data could not be written, for the warning the
// writing phase prints.
constexpr int LUMP_WRITE_FAILED = 0x200;

// Level names are at most this long.
constexpr int MAX_LEVEL_NAME = 5;

// Level flags.
constexpr int LEVEL_GL_MARKER = 0x2;
// The level is built: its lumps, and its GL marker's, are final.
constexpr int LEVEL_BUILT = 0x4;

struct Level;

struct Lump {
  Lump* next;
  Lump* prev;
  char* name;
  int in_offset;   // -1 for a lump created by the build
  int out_offset;  // -1 until the output is laid out
  int length;
  int spare;  // free capacity at the end of data
  int flags;
  uint8_t* data;
  Level* level;  // set for a level marker (normal level or GL marker)
};

struct Level {
  int flags;
  Lump* children;
  Lump* gl_marker;  // not owned
  int soft_failures;
  int hard_failures;
  int v5_switches;
};

// The open input and its directory.
struct Wad {
  int kind;  // 0 = IWAD, 1 = PWAD
  int num_entries;
  int dir_start;
  Lump* dir_head;
  Lump* dir_tail;
  Lump* current_level;
  char** level_names;
  int num_level_names;
  FILE* in_file;
  const char* in_name;  // the input's name, for messages; not owned
};

extern const char* const level_lumps[12];
extern const char* const gl_lumps[5];

bool CheckLevelName(const Wad& wad, const char* name);
bool IsLevelNameListed(const Wad& wad, const char* name);
bool CheckLevelLumpName(const char* name);
Level* NewLevel(int flags);
Lump* NewLump(char* name);
void FreeLump(Lump* lump);
// The lump of that name among the children of `level`, or null.
Lump* FindChildLump(const Level* level, const char* name);
// The lump of that name among the current level's children, or null.
Lump* FindLevelLump(const Wad& wad, const char* name);
int CountLumpTypes(const Wad& wad, int mask, int value);
int CountLevels(const Wad& wad);
// The bytes of the map lumps of the level whose marker is `level`, and of
// every level of the WAD.
int64_t LevelWeight(const Lump* level);
int64_t LevelsWeight(const Wad& wad);
bool FindNextLevel(Wad& wad);
const char* GetLevelName(const Wad& wad);
bool CheckLevelLumpZero(const Lump* lump);
bool IsNormalLevel(const Lump* lump);
bool IsGLLumpName(const char* name);
void AppendTopLump(Wad& wad, Lump* lump);
// Puts `lump` at the front of the level's lumps.
void PushFrontChild(Level* level, Lump* lump);

// A lump of that name in `level`, emptied when it exists already.
Lump* CreateLumpIn(Level* level, const char* name);
// The GL marker lump of `level_lump`, not yet in any list.
Lump* NewGLMarker(const Lump* level_lump);
// Puts `marker` into the directory directly behind its level.
void LinkGLMarker(Wad& wad, Lump* level_lump, Lump* marker);
void AppendLevelLump(Lump* lump, const void* data, int length);
void SortLumps(Lump** list, const char* const* names, int count);

// Frees every lump of the directory and forgets it; the input file and its
// name are left as they are.
void FreeDirectory(Wad& wad);

// File names.  Only the last path component holds an extension.
bool CheckExtension(const char* name, const char* ext);
char* ReplaceExtension(const char* name, const char* ext);

#endif  // VORNA_BUILDER_WAD_H_
