/*
 * Keeps the directory as two layers of doubly linked lists: top-level lumps between dir_head and
 * dir_tail, and below a marker lump a Level whose children are its own lumps. Top lumps are
 * appended at the tail, while new children go to the front and are put in order by SortLumps
 * before writing. A GL marker is a top lump of its own behind its level, and the level walk and
 * the weights pass over it. FindNextLevel moves current_level, which FindLevelLump and
 * GetLevelName then read.
 */
#include "wad.h"

#include <climits>
#include <cstring>
#include <string>

#include "util.h"

// The order matters: the first four names are the run that FindLevels looks for behind a marker,
// and SortLumps arranges a level's lumps in this order for writing.
const char* const level_lumps[12] = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR", "SCRIPTS"};
const char* const gl_lumps[5] = {"GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES",
                                 "GL_PVS"};

namespace {

constexpr int LUMP_GROW_STEP = 256;

// Only the last path component can hold the extension: a dot in a folder
// name must never send the output (or a deletion) to another folder.
size_t BaseStart(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

bool CheckLevelName(const Wad& wad, const char* name) {
  return std::strlen(name) <= MAX_LEVEL_NAME && IsLevelNameListed(wad, name);
}

bool IsLevelNameListed(const Wad& wad, const char* name) {
  for (int i = 0; i < wad.num_level_names; i++) {
    if (std::strcmp(wad.level_names[i], name) == 0) return true;
  }
  return false;
}

void PushFrontChild(Level* level, Lump* lump) {
  lump->prev = nullptr;
  lump->next = level->children;
  if (level->children) level->children->prev = lump;
  level->children = lump;
}

bool CheckLevelLumpName(const char* name) {
  for (const char* l : level_lumps) {
    if (std::strcmp(name, l) == 0) return true;
  }
  return false;
}

Level* NewLevel(int flags) {
  Level* level = static_cast<Level*>(UtilCalloc(sizeof(Level)));
  level->flags = flags;
  return level;
}

// Takes ownership of `name`, which FreeLump releases with UtilFree, so callers pass a fresh copy.
// The fields not set here rely on UtilCalloc returning zeroed memory.
Lump* NewLump(char* name) {
  Lump* lump = static_cast<Lump*>(UtilCalloc(sizeof(Lump)));
  lump->name = name;
  lump->in_offset = -1;
  lump->out_offset = -1;
  return lump;
}

// Does not unlink the lump, so the caller must have detached it or be dropping the whole list. The
// level's gl_marker is left alone because that marker is a directory entry freed in its own turn.
void FreeLump(Lump* lump) {
  if (lump->level) {
    Lump* c = lump->level->children;
    while (c) {
      Lump* next = c->next;
      FreeLump(c);
      c = next;
    }
    UtilFree(lump->level);
  }
  if (lump->data) UtilFree(lump->data);
  if (lump->name) UtilFree(lump->name);
  UtilFree(lump);
}

Lump* FindChildLump(const Level* level, const char* name) {
  for (Lump* l = level->children; l; l = l->next) {
    if (std::strcmp(l->name, name) == 0) return l;
  }
  return nullptr;
}

Lump* FindLevelLump(const Wad& wad, const char* name) {
  if (!wad.current_level) return nullptr;
  return FindChildLump(wad.current_level->level, name);
}

// Looks at top lumps and children alike. With mask LUMP_SKIP and value 0 it counts the lumps that
// go to the output.
int CountLumpTypes(const Wad& wad, int mask, int value) {
  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if ((l->flags & mask) == value) count++;
    if (!l->level) continue;
    for (Lump* c = l->level->children; c; c = c->next) {
      if ((c->flags & mask) == value) count++;
    }
  }
  return count;
}

bool IsNormalLevel(const Lump* lump) {
  return lump->level && !(lump->level->flags & LEVEL_GL_MARKER);
}

bool IsGLLumpName(const char* name) {
  for (const char* gl : gl_lumps) {
    if (std::strcmp(name, gl) == 0) return true;
  }
  return false;
}

int CountLevels(const Wad& wad) {
  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (IsNormalLevel(l)) count++;
  }
  return count;
}

int64_t LevelWeight(const Lump* level) {
  int64_t weight = 0;
  for (const Lump* c = level->level->children; c; c = c->next) {
    weight += c->length;
  }
  return weight;
}

int64_t LevelsWeight(const Wad& wad) {
  int64_t weight = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (IsNormalLevel(l)) weight += LevelWeight(l);
  }
  return weight;
}

// At the end of the directory current_level becomes null, so a further call starts again from the
// first level.
bool FindNextLevel(Wad& wad) {
  Lump* l = wad.current_level ? wad.current_level->next : wad.dir_head;
  while (l && !IsNormalLevel(l)) l = l->next;
  wad.current_level = l;
  return l != nullptr;
}

const char* GetLevelName(const Wad& wad) {
  if (!wad.current_level) InternalError("GetLevelName: no current level");
  return wad.current_level->name;
}

// A lump with a length but no data in memory counts as zero too, so its bytes must be loaded
// before the answer says anything about them.
bool CheckLevelLumpZero(const Lump* lump) {
  if (lump->length <= 0 || !lump->data) return true;
  for (int i = 0; i < lump->length; i++) {
    if (lump->data[i]) return false;
  }
  return true;
}

void AppendTopLump(Wad& wad, Lump* lump) {
  lump->next = nullptr;
  lump->prev = wad.dir_tail;
  if (wad.dir_tail) {
    wad.dir_tail->next = lump;
  } else {
    wad.dir_head = lump;
  }
  wad.dir_tail = lump;
}

Lump* CreateLumpIn(Level* level, const char* name) {
  Lump* lump = FindChildLump(level, name);
  if (lump) {
    // The lump keeps its place in the list and its flags; only its contents go. With length 0, the
    // next AppendLevelLump allocates afresh.
    if (lump->data) UtilFree(lump->data);
    lump->data = nullptr;
    lump->length = 0;
    lump->spare = 0;
    return lump;
  }
  lump = NewLump(UtilStrDup(name));
  PushFrontChild(level, lump);
  return lump;
}

// A level name of the full 5 characters gives "GL_MAP01" for MAP01, exactly the 8 bytes a
// directory entry has for a name.
Lump* NewGLMarker(const Lump* level_lump) {
  Lump* marker =
      NewLump(UtilStrDup(StringPrintf("GL_%s", level_lump->name).c_str()));
  marker->level = NewLevel(LEVEL_GL_MARKER);
  return marker;
}

void LinkGLMarker(Wad& wad, Lump* level_lump, Lump* marker) {
  marker->prev = level_lump;
  marker->next = level_lump->next;
  if (level_lump->next) {
    level_lump->next->prev = marker;
  } else {
    // A level at the end of the directory hands the tail to its marker, or later appends would cut
    // the marker off.
    wad.dir_tail = marker;
  }
  level_lump->next = marker;
  level_lump->level->gl_marker = marker;
}

void AppendLevelLump(Lump* lump, const void* data, int length) {
  if (length < 0) InternalError("AppendLevelLump: bad length %d", length);
  if (length == 0) return;

  if (lump->length == 0) {
    if (lump->data) UtilFree(lump->data);
    int size = length > LUMP_GROW_STEP ? length : LUMP_GROW_STEP;
    lump->data = static_cast<uint8_t*>(UtilCalloc(size));
    lump->spare = size;
  } else if (lump->spare < length) {
    // Capacity is counted from the used length, not the old allocation. Appending 100 bytes
    // allocates 256 and leaves 156 spare; 200 more do not fit, so the buffer becomes 100 + 256 =
    // 356 bytes, leaving 56 spare.
    int grow = length > LUMP_GROW_STEP ? length : LUMP_GROW_STEP;
    if (lump->length > INT_MAX - grow) {
      FatalError("Lump %s is too large", lump->name);
    }
    lump->data =
        static_cast<uint8_t*>(UtilRealloc(lump->data, lump->length + grow));
    lump->spare = grow;
  }
  std::memcpy(lump->data + lump->length, data, static_cast<size_t>(length));
  lump->length += length;
  lump->spare -= length;
}

// Goes through the names backwards and moves each match to the front, so the first name ends up
// first and lumps not named follow in their old order. No tail is updated, so this suits child
// lists, not the top-level directory.
void SortLumps(Lump** list, const char* const* names, int count) {
  for (int i = count - 1; i >= 0; i--) {
    Lump* l = *list;
    while (l && std::strcmp(l->name, names[i]) != 0) l = l->next;
    if (!l || l == *list) continue;
    l->prev->next = l->next;
    if (l->next) l->next->prev = l->prev;
    l->prev = nullptr;
    l->next = *list;
    (*list)->prev = l;
    *list = l;
  }
}

void FreeDirectory(Wad& wad) {
  Lump* l = wad.dir_head;
  while (l) {
    Lump* next = l->next;
    FreeLump(l);
    l = next;
  }
  for (int i = 0; i < wad.num_level_names; i++) UtilFree(wad.level_names[i]);
  if (wad.level_names) UtilFree(wad.level_names);
  FILE* in_file = wad.in_file;
  const char* in_name = wad.in_name;
  wad = Wad{};
  wad.in_file = in_file;
  wad.in_name = in_name;
}

bool CheckExtension(const char* name, const char* ext) {
  std::string s(name);
  std::string tail = std::string(".") + ext;
  size_t base = BaseStart(s);
  // For "gwa" the tail is 4 characters long, so "a.gwa" can match but ".gwa" cannot.
  if (s.size() - base <= tail.size()) return false;  // nothing before the dot
  return UtilStrCaseCmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

char* ReplaceExtension(const char* name, const char* ext) {
  std::string s(name);
  size_t dot = s.rfind('.');
  // A dot before the last component is left alone: "maps.d/one" becomes "maps.d/one.gwa", while
  // "one.wad" becomes "one.gwa".
  if (dot != std::string::npos && dot >= BaseStart(s)) s.resize(dot);
  s += '.';
  s += ext;
  return UtilStrDup(s.c_str());
}
