#include "wad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system.h"
#include "util.h"

Wad wad;

const char* const level_lumps[12] = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR", "SCRIPTS"};
const char* const gl_lumps[5] = {"GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES",
                                 "GL_PVS"};

namespace {

constexpr int WAD_HEADER_SIZE = 12;
constexpr int DIR_ENTRY_SIZE = 16;
constexpr int LUMP_NAME_SIZE = 8;
constexpr int MAX_LEVEL_NAME = 5;
constexpr int LEVEL_NAMES_STEP = 20;
constexpr int LUMP_GROW_STEP = 256;
constexpr int ZOUT_BUFFER_SIZE = 1024;

FILE* in_file = nullptr;
FILE* out_file = nullptr;

// The output is written to a temporary file beside the target and renamed
// over it only once complete, so a failed or interrupted build never
// destroys the target (which may be the input itself).  The name is kept
// here so that CloseWads and the exit hook can remove a leftover.
std::string temp_name;
// The same name for a signal handler, which may touch nothing but these.
char signal_temp_name[4096];
volatile sig_atomic_t signal_temp_set = 0;
bool exit_hook_registered = false;

// Bytes written to the output so far, as laid out (a failed write still
// advances it, so one failure does not turn every later lump into a
// consistency warning).
int64_t out_pos = 0;
bool write_failed = false;
int write_errno = 0;

constexpr std::array<uint8_t, 4> align_filler = {0, 0, 0, 0};

Lump* zout_lump = nullptr;
z_stream zout_stream;
std::array<uint8_t, ZOUT_BUFFER_SIZE> zout_buffer;

std::string FormatText(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));

std::string FormatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  if (len > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap2);
  va_end(ap2);
  return text;
}

int ReadErrorResult(const std::string& text) {
  SetErrorMsg(text.c_str());
  CloseWads();
  return RESULT_READ_ERROR;
}

int32_t GetS32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(Endian_U32(v));
}

void PutU32(uint8_t* p, uint32_t v) {
  v = Endian_U32(v);
  std::memcpy(p, &v, 4);
}

void AppendTopLump(Lump* lump) {
  lump->next = nullptr;
  lump->prev = wad.dir_tail;
  if (wad.dir_tail) {
    wad.dir_tail->next = lump;
  } else {
    wad.dir_head = lump;
  }
  wad.dir_tail = lump;
}

void PushFrontChild(Level* level, Lump* lump) {
  lump->prev = nullptr;
  lump->next = level->children;
  if (level->children) level->children->prev = lump;
  level->children = lump;
}

Lump* FindChild(Level* level, const char* name) {
  for (Lump* l = level->children; l; l = l->next) {
    if (std::strcmp(l->name, name) == 0) return l;
  }
  return nullptr;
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

bool IsLevelNameListed(const char* name) {
  for (int i = 0; i < wad.num_level_names; i++) {
    if (std::strcmp(wad.level_names[i], name) == 0) return true;
  }
  return false;
}

void AddLevelName(const char* name) {
  if (wad.num_level_names % LEVEL_NAMES_STEP == 0) {
    int slots = wad.num_level_names + LEVEL_NAMES_STEP;
    wad.level_names = static_cast<char**>(UtilRealloc(
        wad.level_names, slots * static_cast<int>(sizeof(char*))));
  }
  wad.level_names[wad.num_level_names++] = UtilStrDup(name);
}

// A level marker is followed by the four lumps that every map has, in this
// exact order.
void FindLevels() {
  for (Lump* l = wad.dir_head; l; l = l->next) {
    Lump* n = l->next;
    bool is_level = true;
    for (int i = 0; i < 4; i++, n = n->next) {
      if (!n || std::strcmp(n->name, level_lumps[i]) != 0) {
        is_level = false;
        break;
      }
    }
    if (!is_level) continue;
    if (std::strlen(l->name) > MAX_LEVEL_NAME) {
      PrintWarn("Bad level name `%s' in wad (too long)\n", l->name);
    } else if (IsLevelNameListed(l->name)) {
      PrintWarn("Level name `%s' found twice in wad\n", l->name);
    } else {
      AddLevelName(l->name);
    }
  }
}

void GroupLumps() {
  Lump* rest = wad.dir_head;
  wad.dir_head = wad.dir_tail = nullptr;
  wad.current_level = nullptr;
  const int keep_flag = cur_info->load_all ? LUMP_LOAD : LUMP_COPY;

  while (rest) {
    Lump* lump = rest;
    rest = rest->next;
    lump->next = lump->prev = nullptr;
    Ticker();

    // GL nodes of an earlier build are dropped: they are rebuilt.
    if (std::strncmp(lump->name, "GL_", 3) == 0 &&
        (IsGLLumpName(lump->name) || CheckLevelName(lump->name + 3))) {
      FreeLump(lump);
      wad.num_entries--;
      continue;
    }
    if (cur_info->gwa_mode) lump->flags |= LUMP_SKIP;

    if (CheckLevelName(lump->name)) {
      lump->flags |= keep_flag;
      lump->level = NewLevel(0);
      wad.current_level = lump;
      AppendTopLump(lump);
      continue;
    }
    if (wad.current_level && CheckLevelLumpName(lump->name)) {
      if (FindLevelLump(lump->name)) {
        PrintWarn("Duplicate entry `%s' ignored in %s\n", lump->name,
                  wad.current_level->name);
        FreeLump(lump);
        wad.num_entries--;
        continue;
      }
      lump->flags |= LUMP_LOAD;
      PushFrontChild(wad.current_level->level, lump);
      continue;
    }
    wad.current_level = nullptr;
    if (CheckLevelLumpName(lump->name)) {
      PrintWarn("Level lump `%s' found outside any level\n", lump->name);
    }
    lump->flags |= keep_flag;
    AppendTopLump(lump);
  }
}

void LoadLumps(const char* name) {
  cur_funcs->display_open(DISPLAY_FILE);
  cur_funcs->display_set_title("Vorna Reading Wad");
  cur_funcs->display_set_bar_text(1, FormatText("Reading: %s", name).c_str());
  cur_funcs->display_set_bar_limit(1, CountLumpTypes(LUMP_LOAD, LUMP_LOAD));
  cur_funcs->display_set_bar(1, 0);
  cur_comms->file_pos = 0;

  // The level being walked is made current so that a short read names the
  // lump's own level.
  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    count++;
    wad.current_level = nullptr;
    if (l->flags & LUMP_LOAD) ReadLumpData(l);
    if (!IsNormalLevel(l)) continue;
    wad.current_level = l;
    for (Lump* c = l->level->children; c; c = c->next) {
      count++;
      if (c->flags & LUMP_LOAD) ReadLumpData(c);
    }
  }
  wad.current_level = nullptr;
  if (count != wad.num_entries) {
    InternalError("Read directory count consistency failure (%d,%d)", count,
                  wad.num_entries);
  }
  cur_funcs->display_close();
}

void ForgetTempName() {
  signal_temp_set = 0;
  temp_name.clear();
}

void RemoveTempFile() {
  if (temp_name.empty()) return;
  std::remove(temp_name.c_str());
  ForgetTempName();
}

// A fatal error ends the process through the host; the half-written
// temporary file must not outlive it.
void RemoveTempFileAtExit() {
  if (!temp_name.empty()) unlink(temp_name.c_str());
}

}  // namespace

// ---- Reading ----

int ReadWadFile(const char* name) {
  CloseWads();  // a directory left from an earlier build

  in_file = std::fopen(name, "rb");
  if (!in_file) {
    return ReadErrorResult(
        FormatText("Cannot open WAD file %s : %s", name, std::strerror(errno)));
  }

  std::array<uint8_t, WAD_HEADER_SIZE> header;
  errno = 0;
  if (std::fread(header.data(), header.size(), 1, in_file) != 1) {
    const char* why = std::ferror(in_file) && errno ? std::strerror(errno)
                                                    : "file is too short";
    return ReadErrorResult(
        FormatText("Trouble reading wad header for %s : %s", name, why));
  }
  if ((header[0] != 'I' && header[0] != 'P') ||
      std::memcmp(header.data() + 1, "WAD", 3) != 0) {
    return ReadErrorResult(
        FormatText("%s does not appear to be a wad file : bad magic", name));
  }

  wad.kind = header[0] == 'I' ? 0 : 1;
  wad.num_entries = GetS32(header.data() + 4);
  wad.dir_start = GetS32(header.data() + 8);
  wad.current_level = nullptr;
  wad.level_names = nullptr;
  wad.num_level_names = 0;
  wad.dir_head = wad.dir_tail = nullptr;

  PrintMsg("Opened %cWAD file : %s\n", header[0], name);
  PrintVerbose("Reading %d dir entries at 0x%X\n", wad.num_entries,
               wad.dir_start);

  // Nothing read from the directory may reach past the file's end: this
  // also bounds every allocation by the file's size.
  struct stat st;
  if (fstat(fileno(in_file), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ReadErrorResult(
        FormatText("Cannot read WAD file %s : not a regular file", name));
  }
  const int64_t file_size = st.st_size;
  if (wad.num_entries < 0) {
    return ReadErrorResult(
        FormatText("Bad wad directory in %s : negative entry count (%d)", name,
                   wad.num_entries));
  }
  if (wad.num_entries > 0 &&
      (wad.dir_start < 0 ||
       wad.dir_start + int64_t{DIR_ENTRY_SIZE} * wad.num_entries > file_size)) {
    return ReadErrorResult(FormatText(
        "Trouble reading wad directory of %s : %d entries at offset %d run "
        "past the end of the file",
        name, wad.num_entries, wad.dir_start));
  }

  if (wad.num_entries > 0 && std::fseek(in_file, wad.dir_start, SEEK_SET) != 0)
    FatalError("Trouble reading wad directory");
  for (int i = 0; i < wad.num_entries; i++) {
    Ticker();
    std::array<uint8_t, DIR_ENTRY_SIZE> entry;
    if (std::fread(entry.data(), entry.size(), 1, in_file) != 1)
      FatalError("Trouble reading wad directory");
    Lump* lump = NewLump(UtilStrNDup(
        reinterpret_cast<const char*>(entry.data() + 8), LUMP_NAME_SIZE));
    lump->in_offset = GetS32(entry.data());
    lump->length = GetS32(entry.data() + 4);
    AppendTopLump(lump);

    // A lump of length 0 may carry any offset, as markers often do.
    if (lump->length < 0) {
      return ReadErrorResult(
          FormatText("Lump `%s' (#%d) in %s has a negative length (%d)",
                     lump->name, i, name, lump->length));
    }
    if (lump->length > 0 &&
        (lump->in_offset < 0 ||
         int64_t{lump->in_offset} + lump->length > file_size)) {
      return ReadErrorResult(FormatText("Lump `%s' (#%d) runs past the end of %s",
                                        lump->name, i, name));
    }
  }

  FindLevels();
  GroupLumps();
  LoadLumps(name);

  wad.current_level = nullptr;
  return RESULT_OK;
}

bool CheckLevelName(const char* name) {
  return std::strlen(name) <= MAX_LEVEL_NAME && IsLevelNameListed(name);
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

Lump* NewLump(char* name) {
  Lump* lump = static_cast<Lump*>(UtilCalloc(sizeof(Lump)));
  lump->name = name;
  lump->in_offset = -1;
  lump->out_offset = -1;
  return lump;
}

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

Lump* FindLevelLump(const char* name) {
  if (!wad.current_level) return nullptr;
  return FindChild(wad.current_level->level, name);
}

void ReadLumpData(Lump* lump) {
  cur_comms->file_pos++;
  cur_funcs->display_set_bar(1, cur_comms->file_pos);
  Ticker();
  if (lump->length <= 0) return;

  lump->data = static_cast<uint8_t*>(UtilCalloc(lump->length));
  size_t got = 0;
  if (in_file && std::fseek(in_file, lump->in_offset, SEEK_SET) == 0) {
    got = std::fread(lump->data, 1, static_cast<size_t>(lump->length), in_file);
  }
  if (got != static_cast<size_t>(lump->length)) {
    if (wad.current_level) {
      PrintWarn("Trouble reading lump `%s' in %s\n", lump->name,
                wad.current_level->name);
    } else {
      PrintWarn("Trouble reading lump `%s'\n", lump->name);
    }
  }
  lump->flags &= ~LUMP_LOAD;
}

int CountLumpTypes(int mask, int value) {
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

int CountLevels() {
  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (IsNormalLevel(l)) count++;
  }
  return count;
}

bool FindNextLevel() {
  Lump* l = wad.current_level ? wad.current_level->next : wad.dir_head;
  while (l && !IsNormalLevel(l)) l = l->next;
  wad.current_level = l;
  return l != nullptr;
}

const char* GetLevelName() {
  if (!wad.current_level) InternalError("GetLevelName: no current level");
  return wad.current_level->name;
}

bool CheckLevelLumpZero(Lump* lump) {
  if (lump->length <= 0 || !lump->data) return true;
  for (int i = 0; i < lump->length; i++) {
    if (lump->data[i]) return false;
  }
  return true;
}

// ---- File names ----

namespace {

// Only the last path component can hold the extension: a dot in a folder
// name must never send the output (or a deletion) to another folder.
size_t BaseStart(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

bool CheckExtension(const char* name, const char* ext) {
  std::string s(name);
  std::string tail = std::string(".") + ext;
  size_t base = BaseStart(s);
  if (s.size() - base <= tail.size()) return false;  // nothing before the dot
  return UtilStrCaseCmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

char* ReplaceExtension(const char* name, const char* ext) {
  std::string s(name);
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && dot >= BaseStart(s)) s.resize(dot);
  s += '.';
  s += ext;
  return UtilStrDup(s.c_str());
}

// ---- Lump creation ----

namespace {

Lump* CreateLumpIn(Level* level, const char* name) {
  Lump* lump = FindChild(level, name);
  if (lump) {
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

}  // namespace

Lump* CreateLevelLump(const char* name) {
  if (!wad.current_level) InternalError("CreateLevelLump: no current level");
  return CreateLumpIn(wad.current_level->level, name);
}

Lump* CreateGLLump(const char* name) {
  if (!wad.current_level) InternalError("CreateGLLump: no current level");
  Lump* marker = wad.current_level->level->gl_marker;
  if (!marker) marker = CreateGLMarker(wad.current_level);
  return CreateLumpIn(marker->level, name);
}

Lump* CreateGLMarker(Lump* level) {
  Lump* marker =
      NewLump(UtilStrDup(FormatText("GL_%s", level->name).c_str()));
  marker->level = NewLevel(LEVEL_GL_MARKER);

  marker->prev = level;
  marker->next = level->next;
  if (level->next) {
    level->next->prev = marker;
  } else {
    wad.dir_tail = marker;
  }
  level->next = marker;

  level->level->gl_marker = marker;
  return marker;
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

// ---- Writing ----

namespace {

void NoteWriteFailure() {
  if (!write_failed) write_errno = errno;
  write_failed = true;
}

bool WriteBytes(const void* data, size_t size) {
  out_pos += static_cast<int64_t>(size);
  errno = 0;
  if (std::fwrite(data, 1, size, out_file) == size) return true;
  NoteWriteFailure();
  return false;
}

// Sorts each level's lumps into output order and gives every lump that is
// written its place.  Returns false when the file would not fit the
// 32-bit offsets of the format.
bool LayOutLumps() {
  int64_t offset = WAD_HEADER_SIZE;
  wad.num_entries = 0;
  auto place = [&offset](Lump* l) {
    l->out_offset = static_cast<int>(offset);
    wad.num_entries++;
    offset += (int64_t{l->length} + 3) & ~int64_t{3};
    return offset <= INT_MAX;
  };
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (l->flags & LUMP_SKIP) continue;
    if (!place(l)) return false;
    if (!l->level) continue;
    if (l->level->flags & LEVEL_GL_MARKER) {
      SortLumps(&l->level->children, gl_lumps, 5);
    } else {
      SortLumps(&l->level->children, level_lumps, 12);
    }
    for (Lump* c = l->level->children; c; c = c->next) {
      if (c->flags & LUMP_SKIP) continue;
      if (!place(c)) return false;
    }
  }
  wad.dir_start = static_cast<int>(offset);
  return true;
}

void WriteLumpData(Lump* lump) {
  cur_comms->file_pos++;
  cur_funcs->display_set_bar(1, cur_comms->file_pos);
  Ticker();

  if (out_pos != lump->out_offset) {
    PrintWarn("Consistency failure writing %s (%08X, %08X\n", lump->name,
              static_cast<unsigned>(out_pos),
              static_cast<unsigned>(lump->out_offset));
  }
  if (lump->length > 0) {
    if (lump->flags & LUMP_COPY) {
      if (lump->data) UtilFree(lump->data);
      lump->data = static_cast<uint8_t*>(UtilCalloc(lump->length));
      size_t got = 0;
      if (in_file && std::fseek(in_file, lump->in_offset, SEEK_SET) == 0) {
        got = std::fread(lump->data, 1, static_cast<size_t>(lump->length),
                         in_file);
      }
      if (got != static_cast<size_t>(lump->length)) {
        PrintWarn("Trouble reading lump %s to copy\n", lump->name);
      }
    }
    // Written data is released, so a directory can be written only once.
    if (!lump->data) InternalError("Lump %s has no data to write", lump->name);
    if (!WriteBytes(lump->data, static_cast<size_t>(lump->length))) {
      PrintWarn("Trouble writing lump %s\n", lump->name);
    }
    int pad = ((lump->length + 3) & ~3) - lump->length;
    if (pad > 0) WriteBytes(align_filler.data(), static_cast<size_t>(pad));
  }
  if (lump->data) UtilFree(lump->data);
  lump->data = nullptr;
}

void WriteDirEntry(Lump* lump) {
  Ticker();
  std::array<uint8_t, DIR_ENTRY_SIZE> entry{};
  PutU32(entry.data(), static_cast<uint32_t>(lump->out_offset));
  PutU32(entry.data() + 4, static_cast<uint32_t>(lump->length));
  std::memcpy(entry.data() + 8, lump->name,
              strnlen(lump->name, LUMP_NAME_SIZE));
  if (!WriteBytes(entry.data(), entry.size())) {
    PrintWarn("Trouble writing wad directory\n");
  }
}

// Calls `fn` for every lump that is written, in output order.
template <typename Fn>
int WalkOutputLumps(Fn fn) {
  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (l->flags & LUMP_SKIP) continue;
    fn(l);
    count++;
    if (!l->level) continue;
    for (Lump* c = l->level->children; c; c = c->next) {
      if (c->flags & LUMP_SKIP) continue;
      fn(c);
      count++;
    }
  }
  return count;
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens the output.  An existing regular file (or a missing one) is
// replaced through a temporary file; anything else, such as a device, is
// written in place since renaming over it would replace the device node.
// On success `final_name` is the file the temporary one is renamed to, or
// empty when the target is written in place.
bool OpenOutput(const char* name, std::string* final_name) {
  std::string target(name);
  struct stat st;
  bool exists = lstat(name, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, not the link.
    char* real = realpath(name, nullptr);
    if (real) {
      target = real;
      std::free(real);
      exists = stat(target.c_str(), &st) == 0;
    } else {
      exists = false;
    }
  }
  if (exists && !S_ISREG(st.st_mode)) {
    out_file = std::fopen(name, "wb");
    final_name->clear();
    return out_file != nullptr;
  }

  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  std::string tmpl = target + ".tmpXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return false;
  temp_name = buf.data();
  if (temp_name.size() < sizeof(signal_temp_name)) {
    std::memcpy(signal_temp_name, temp_name.c_str(), temp_name.size() + 1);
    signal_temp_set = 1;
  }
  if (!exit_hook_registered) {
    std::atexit(RemoveTempFileAtExit);
    exit_hook_registered = true;
  }
  if (fchmod(fd, mode) != 0 || !(out_file = fdopen(fd, "wb"))) {
    int saved = errno;
    close(fd);
    RemoveTempFile();
    errno = saved;
    return false;
  }
  *final_name = target;
  return true;
}

// Flushes and closes the output and, for a temporary file, puts it in the
// target's place.  Returns the error text, or empty on success.
std::string FinishOutput(const char* name, const std::string& final_name) {
  errno = 0;
  if (std::fflush(out_file) != 0) NoteWriteFailure();
  if (!final_name.empty() && fsync(fileno(out_file)) != 0) NoteWriteFailure();
  if (std::fclose(out_file) != 0) NoteWriteFailure();
  out_file = nullptr;

  if (write_failed) {
    RemoveTempFile();
    return FormatText("Trouble writing output WAD file %s : %s", name,
                      write_errno ? std::strerror(write_errno)
                                  : "not every byte was written");
  }
  if (final_name.empty()) return "";

  if (std::rename(temp_name.c_str(), final_name.c_str()) != 0) {
    std::string text =
        FormatText("Cannot replace %s : %s", name, std::strerror(errno));
    RemoveTempFile();
    return text;
  }
  ForgetTempName();

  // Make the rename itself durable; the data already is.
  int dir = open(ParentDir(final_name).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return "";
}

}  // namespace

int WriteWadFile(const char* name) {
  PrintMsg("\n");
  PrintMsg("Saving WAD as %s\n", name);

  if (cur_info->gwa_mode) wad.kind = 1;

  if (!LayOutLumps()) {
    SetErrorMsg(FormatText("Output WAD file %s would be too large", name)
                    .c_str());
    return RESULT_WRITE_ERROR;
  }

  out_pos = 0;
  write_failed = false;
  write_errno = 0;
  std::string final_name;
  if (!OpenOutput(name, &final_name)) {
    SetErrorMsg(
        FormatText("Cannot open output WAD file: %s", std::strerror(errno))
            .c_str());
    return RESULT_WRITE_ERROR;
  }

  std::array<uint8_t, WAD_HEADER_SIZE> header;
  std::memcpy(header.data(), wad.kind == 0 ? "IWAD" : "PWAD", 4);
  PutU32(header.data() + 4, static_cast<uint32_t>(wad.num_entries));
  PutU32(header.data() + 8, static_cast<uint32_t>(wad.dir_start));
  if (!WriteBytes(header.data(), header.size())) {
    PrintWarn("Trouble writing wad header\n");
  }

  cur_funcs->display_open(DISPLAY_FILE);
  cur_funcs->display_set_title("Vorna Writing Wad");
  cur_funcs->display_set_bar_text(1, FormatText("Writing: %s", name).c_str());
  cur_funcs->display_set_bar_limit(1, CountLumpTypes(LUMP_SKIP, 0));
  cur_funcs->display_set_bar(1, 0);
  cur_comms->file_pos = 0;

  int lumps_written = WalkOutputLumps(WriteLumpData);
  if (std::fflush(out_file) != 0) NoteWriteFailure();
  cur_funcs->display_close();

  if (out_pos != wad.dir_start) {
    PrintWarn("Consistency failure writing lump directory (%08X,%08X)\n",
              static_cast<unsigned>(out_pos),
              static_cast<unsigned>(wad.dir_start));
  }

  int entries_written = WalkOutputLumps(WriteDirEntry);
  if (std::fflush(out_file) != 0) NoteWriteFailure();

  if (wad.num_entries != lumps_written || entries_written != lumps_written) {
    InternalError("Write directory count consistency failure (%d,%d,%d)",
                  lumps_written, entries_written, wad.num_entries);
  }

  std::string error = FinishOutput(name, final_name);
  if (!error.empty()) {
    SetErrorMsg(error.c_str());
    return RESULT_WRITE_ERROR;
  }
  return RESULT_OK;
}

void DeleteGwaFile(const char* name) {
  char* gwa = ReplaceExtension(name, "gwa");
  if (std::remove(gwa) == 0) PrintMsg("Deleted GWA file : %s\n", gwa);
  UtilFree(gwa);
}

void CloseWads() {
  if (in_file) std::fclose(in_file);
  in_file = nullptr;
  if (out_file) std::fclose(out_file);
  out_file = nullptr;
  RemoveTempFile();

  if (zout_lump) deflateEnd(&zout_stream);
  zout_lump = nullptr;

  Lump* l = wad.dir_head;
  while (l) {
    Lump* next = l->next;
    FreeLump(l);
    l = next;
  }
  for (int i = 0; i < wad.num_level_names; i++) UtilFree(wad.level_names[i]);
  if (wad.level_names) UtilFree(wad.level_names);
  wad = Wad{};
}

// ---- Compressed lump stream ----

void ZLibBeginLump(Lump* lump) {
  if (zout_lump) InternalError("ZLibBeginLump: a stream is already open");
  zout_lump = lump;
  std::memset(&zout_stream, 0, sizeof(zout_stream));
  zout_stream.zalloc = Z_NULL;
  zout_stream.zfree = Z_NULL;
  zout_stream.opaque = Z_NULL;
  if (deflateInit(&zout_stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    zout_lump = nullptr;
    FatalError("Trouble setting up zlib compression");
  }
  zout_stream.next_out = zout_buffer.data();
  zout_stream.avail_out = ZOUT_BUFFER_SIZE;
}

namespace {

void FlushZoutBuffer() {
  AppendLevelLump(zout_lump, zout_buffer.data(), ZOUT_BUFFER_SIZE);
  zout_stream.next_out = zout_buffer.data();
  zout_stream.avail_out = ZOUT_BUFFER_SIZE;
}

}  // namespace

void ZLibAppendLump(const void* data, int length) {
  if (length == 0) return;
  if (!zout_lump) InternalError("ZLibAppendLump: no stream is open");

  zout_stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zout_stream.avail_in = static_cast<uInt>(length);
  while (zout_stream.avail_in > 0) {
    if (deflate(&zout_stream, Z_NO_FLUSH) != Z_OK) {
      FatalError("Trouble compressing %d bytes (zlib)\n", length);
    }
    if (zout_stream.avail_out == 0) FlushZoutBuffer();
  }
}

void ZLibFinishLump() {
  if (!zout_lump) InternalError("ZLibFinishLump: no stream is open");

  zout_stream.next_in = Z_NULL;
  zout_stream.avail_in = 0;
  for (;;) {
    int result = deflate(&zout_stream, Z_FINISH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) FatalError("Trouble finishing compression (zlib)\n");
    if (zout_stream.avail_out == 0) FlushZoutBuffer();
  }
  int used = ZOUT_BUFFER_SIZE - static_cast<int>(zout_stream.avail_out);
  if (used > 0) AppendLevelLump(zout_lump, zout_buffer.data(), used);
  deflateEnd(&zout_stream);
  zout_lump = nullptr;
}

// ---- Problem report ----

namespace {

Level* CurrentLevelRecord(const char* who) {
  if (!wad.current_level) InternalError("%s: no current level", who);
  return wad.current_level->level;
}

void ReportOneOverflow(Lump* level, int bit, bool hard) {
  const char* phrase =
      hard ? "overflowed the absolute limit" : "overflowed the original limit";
  PrintMsg("%-6s : ", level->name);
  switch (bit) {
    case LIMIT_VERTEXES: PrintMsg("Number of Vertices %s.\n", phrase); break;
    case LIMIT_SECTORS: PrintMsg("Number of Sectors %s.\n", phrase); break;
    case LIMIT_SIDEDEFS: PrintMsg("Number of Sidedefs %s\n", phrase); break;
    case LIMIT_LINEDEFS: PrintMsg("Number of Linedefs\n"); break;
    case LIMIT_SEGS: PrintMsg("Number of Segs %s.\n", phrase); break;
    case LIMIT_SSECTORS: PrintMsg("Number of Subsectors %s.\n", phrase); break;
    case LIMIT_NODES: PrintMsg("Number of Nodes %s.\n", phrase); break;
    case LIMIT_GL_VERT: PrintMsg("Number of GL vertices %s.\n", phrase); break;
    case LIMIT_GL_SEGS: PrintMsg("Number of GL segs %s.\n", phrase); break;
    case LIMIT_GL_SSECT:
      PrintMsg("Number of GL subsectors %s.\n", phrase);
      break;
    case LIMIT_GL_NODES: PrintMsg("Number of GL nodes %s.\n", phrase); break;
    case LIMIT_BAD_SIDE:
      PrintMsg("One or more linedefs has a bad sidedef.\n");
      break;
    case LIMIT_BMAP_TRUNC:
      PrintMsg("Blockmap area was too big - truncated.\n");
      break;
    case LIMIT_BLOCKMAP: PrintMsg("Blockmap lump %s.\n", phrase); break;
    default: InternalError("UNKNOWN LIMIT BIT: 0x%06x", bit);
  }
}

void ReportOverflows(bool hard) {
  if (hard) {
    PrintMsg(
        "ERRORS.  The following levels failed to be built, and won't\n"
        "work in any Doom port (and may even crash it).\n\n");
  } else {
    PrintMsg(
        "POTENTIAL FAILURES.  The following levels should work in a\n"
        "modern Doom port, but may fail (or even crash) in older ports.\n\n");
  }
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (!IsNormalLevel(l)) continue;
    int bits = hard ? l->level->hard_failures : l->level->soft_failures;
    for (int bit = 0x100000; bit; bit >>= 1) {
      if (bits & bit) ReportOneOverflow(l, bit, hard);
    }
  }
}

void ReportV5Switches() {
  PrintMsg(
      "V5 FORMAT UPGRADES.  The following levels require a Doom port\n"
      "which supports V5 GL-Nodes, otherwise they will fail (or crash).\n\n");
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (!IsNormalLevel(l)) continue;
    int bits = l->level->v5_switches;
    if (bits & LIMIT_VERTEXES) {
      PrintMsg("%-6s : Number of Vertices overflowed the limit.\n", l->name);
    }
    if (bits & LIMIT_GL_SSECT) {
      PrintMsg("%-6s : Number of GL segs overflowed the limit.\n", l->name);
    }
    // Every level under the heading gets a line, also one switched for its
    // node count alone.
    if ((bits & LIMIT_GL_NODES) && !(bits & (LIMIT_VERTEXES | LIMIT_GL_SSECT))) {
      PrintMsg("%-6s : Number of GL nodes overflowed the limit.\n", l->name);
    }
  }
}

}  // namespace

void MarkSoftFailure(int bits) {
  CurrentLevelRecord("MarkSoftFailure")->soft_failures |= bits;
}

void MarkHardFailure(int bits) {
  CurrentLevelRecord("MarkHardFailure")->hard_failures |= bits;
}

void MarkV5Switch(int bits) {
  CurrentLevelRecord("MarkV5Switch")->v5_switches |= bits;
}

void ReportFailedLevels() {
  int soft = 0, hard = 0, v5 = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (!IsNormalLevel(l)) continue;
    if (l->level->soft_failures) soft++;
    if (l->level->hard_failures) hard++;
    if (l->level->v5_switches) v5++;
  }

  PrintMsg("\n");
  if (soft == 0 && hard == 0 && v5 == 0) {
    PrintMsg("All levels were built successfully.\n");
    return;
  }
  PrintMsg("*** Problem Report ***\n\n");
  if (soft > 0) ReportOverflows(false);
  if (v5 > 0) {
    if (soft > 0) PrintMsg("\n");
    ReportV5Switches();
  }
  if (hard > 0) {
    if (soft > 0 || v5 > 0) PrintMsg("\n");
    ReportOverflows(true);
  }
  PrintMsg("\nEnd of problem report.\n");
}

void VornaRemovePartialOutput() {
  if (signal_temp_set) unlink(signal_temp_name);
}
