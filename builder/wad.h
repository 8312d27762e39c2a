// The WAD directory in memory: reading the input, grouping it into levels,
// creating the lumps a build produces, writing the output (full WAD or GWA),
// the compressed lump stream and the end-of-run problem report.
#ifndef VORNA_BUILDER_WAD_H_
#define VORNA_BUILDER_WAD_H_

#include <cstdint>

// Lump flags.
constexpr int LUMP_COPY = 0x4;    // copied from the input at write time
constexpr int LUMP_SKIP = 0x8;    // left out of the output
constexpr int LUMP_LOAD = 0x100;  // to be read into memory

// Level flags.
constexpr int LEVEL_GL_MARKER = 0x2;

// Limit bits for the problem report.
constexpr int LIMIT_VERTEXES = 0x1;
constexpr int LIMIT_SECTORS = 0x2;
constexpr int LIMIT_SIDEDEFS = 0x4;
constexpr int LIMIT_LINEDEFS = 0x8;
constexpr int LIMIT_SEGS = 0x10;
constexpr int LIMIT_SSECTORS = 0x20;
constexpr int LIMIT_NODES = 0x40;
constexpr int LIMIT_GL_VERT = 0x100;
constexpr int LIMIT_GL_SEGS = 0x200;
constexpr int LIMIT_GL_SSECT = 0x400;
constexpr int LIMIT_GL_NODES = 0x800;
constexpr int LIMIT_BAD_SIDE = 0x1000;
constexpr int LIMIT_BMAP_TRUNC = 0x2000;
constexpr int LIMIT_BLOCKMAP = 0x4000;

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

struct Wad {
  int kind;  // 0 = IWAD, 1 = PWAD
  int num_entries;
  int dir_start;
  Lump* dir_head;
  Lump* dir_tail;
  Lump* current_level;
  char** level_names;
  int num_level_names;
};

extern Wad wad;

extern const char* const level_lumps[12];
extern const char* const gl_lumps[5];

// Reading.  RESULT_OK, or RESULT_READ_ERROR with the message set when the
// file cannot be opened, is no WAD, or its directory points outside it.
int ReadWadFile(const char* name);
bool CheckLevelName(const char* name);
bool CheckLevelLumpName(const char* name);
Level* NewLevel(int flags);
Lump* NewLump(char* name);
void FreeLump(Lump* lump);
Lump* FindLevelLump(const char* name);
void ReadLumpData(Lump* lump);
int CountLumpTypes(int mask, int value);
int CountLevels();
bool FindNextLevel();
const char* GetLevelName();
bool CheckLevelLumpZero(Lump* lump);

// File names.  Only the last path component holds an extension.
bool CheckExtension(const char* name, const char* ext);
char* ReplaceExtension(const char* name, const char* ext);

// Writing.
Lump* CreateLevelLump(const char* name);
Lump* CreateGLLump(const char* name);
Lump* CreateGLMarker(Lump* level);
void AppendLevelLump(Lump* lump, const void* data, int length);
void SortLumps(Lump** list, const char* const* names, int count);
// Writes the output beside `name` and renames it into place once every byte
// is on disk; RESULT_WRITE_ERROR (message set, `name` untouched) otherwise.
int WriteWadFile(const char* name);
void DeleteGwaFile(const char* name);
// Closes the files, removes an unfinished output, ends an open compressed
// stream and frees the directory.  Safe at any time, also twice.
void CloseWads();

// Compressed lump stream: one stream at a time.
void ZLibBeginLump(Lump* lump);
void ZLibAppendLump(const void* data, int length);
void ZLibFinishLump();

// Problem report.
void MarkSoftFailure(int bits);
void MarkHardFailure(int bits);
void MarkV5Switch(int bits);
void ReportFailedLevels();

#endif  // VORNA_BUILDER_WAD_H_
