/*
 * Turns the input file into the two-layer directory of lumps and levels. ReadWadFile checks the
 * header and each entry against the file's size while building one flat list; FindLevels then
 * collects the level names from it, GroupLumps moves map lumps below their markers, and LoadLumps
 * reads the top-level lumps flagged for loading. Map lumps keep LUMP_LOAD until LoadLevelLumps
 * fetches them, so the input must stay open until then. Lump data is read through ReadLumpBytes,
 * and num_entries has to follow each lump that is dropped.
 */
#include "wad_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "bytes.h"
#include "util.h"

namespace {

constexpr int WAD_HEADER_SIZE = 12;
constexpr int DIR_ENTRY_SIZE = 16;
constexpr int LUMP_NAME_SIZE = 8;
constexpr int LEVEL_NAMES_STEP = 20;

const char* FileKindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// Opens the input only when it is a regular file.  The type is looked at
// before the open, since opening a FIFO for reading waits for a writer; the
// open cannot wait either, should the name be replaced in between, and the
// type is checked again on what was opened.  Returns null with `why` set.
FILE* OpenRegularInput(const char* name, std::string* why) {
  // A missing name gives null here as well, so the open below reports the system's reason for it.
  if (const char* kind = NotRegularFileKind(name, false)) {
    *why = StringPrintf("Cannot read WAD file %s : %s, not a regular file",
                        name, kind);
    return nullptr;
  }
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = StringPrintf("Cannot open WAD file %s : %s", name,
                        std::strerror(errno));
    return nullptr;
  }
  // Zeroed so that a failed fstat leaves mode 0, for which FileKindText falls back to "a special
  // file".
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = StringPrintf("Cannot read WAD file %s : %s, not a regular file",
                        name, FileKindText(st.st_mode));
    close(fd);
    return nullptr;
  }
  // Non-blocking mode was wanted for the open alone; the later reads should wait for their data.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* fp = fdopen(fd, "rb");
  if (!fp) {
    *why = StringPrintf("Cannot open WAD file %s : %s", name,
                        std::strerror(errno));
    // Without a FILE nothing else owns the descriptor. The message is built before this close,
    // which could change errno.
    close(fd);
  }
  return fp;
}

// The text is complete before CloseInput runs, so it may quote names of lumps that are freed here.
int ReadErrorResult(Host& host, Wad& wad, const std::string& text) {
  SetErrorMsg(host.comms, text.c_str());
  CloseInput(wad);
  return RESULT_READ_ERROR;
}

void AddLevelName(Wad& wad, const char* name) {
  // The array grows whenever the count reaches a multiple of 20: to 20 slots at count 0, to 40 at
  // count 20. The names are copies of their own, freed by FreeDirectory apart from the lumps.
  if (wad.num_level_names % LEVEL_NAMES_STEP == 0) {
    int slots = wad.num_level_names + LEVEL_NAMES_STEP;
    wad.level_names = static_cast<char**>(
        UtilRealloc(wad.level_names, slots * static_cast<int>(sizeof(char*))));
  }
  wad.level_names[wad.num_level_names++] = UtilStrDup(name);
}

// A level marker is followed by the four lumps that every map has, in this
// exact order.
void FindLevels(Host& host, Wad& wad) {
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
      // A name that is too long stays unlisted, so GroupLumps treats its lump as an ordinary one
      // and the map lumps behind it as lying outside any level.
      PrintWarn(host, "Bad level name `%s' in wad (too long)\n", l->name);
    } else if (IsLevelNameListed(wad, l->name)) {
      // Only the second listing is left out. GroupLumps goes by name, so both lumps still become
      // level markers.
      PrintWarn(host, "Level name `%s' found twice in wad\n", l->name);
    } else {
      AddLevelName(wad, l->name);
    }
  }
}

// Takes the flat list apart and rebuilds it lump by lump. Here current_level means the level that
// map lumps now belong to: a marker sets it, an ordinary lump ends it, and a dropped GL lump
// leaves it unchanged.
void GroupLumps(Host& host, Wad& wad) {
  Lump* rest = wad.dir_head;
  wad.dir_head = wad.dir_tail = nullptr;
  wad.current_level = nullptr;
  // With load_all the other lumps are read now; otherwise they stay in the input and are copied
  // when the output is written.
  const int keep_flag = host.info->load_all ? LUMP_LOAD : LUMP_COPY;

  while (rest) {
    Lump* lump = rest;
    // Step on before the links are cleared; the lump is then detached and can be freed or put into
    // another list.
    rest = rest->next;
    lump->next = lump->prev = nullptr;
    Ticker(host);

    // GL nodes of an earlier build are dropped: they are rebuilt.
    if (std::strncmp(lump->name, "GL_", 3) == 0 &&
        (IsGLLumpName(lump->name) || CheckLevelName(wad, lump->name + 3))) {
      FreeLump(lump);
      // The count must match the lumps that are left, since LoadLumps compares the two.
      wad.num_entries--;
      continue;
    }
    // In this mode the lumps of the input stay out of the output, but they are still grouped and
    // loaded because the build works from them.
    if (host.info->gwa_mode) lump->flags |= LUMP_SKIP;

    if (CheckLevelName(wad, lump->name)) {
      lump->flags |= keep_flag;
      lump->level = NewLevel(0);
      wad.current_level = lump;
      AppendTopLump(wad, lump);
      continue;
    }
    if (wad.current_level && CheckLevelLumpName(lump->name)) {
      if (FindLevelLump(wad, lump->name)) {
        PrintWarn(host, "Duplicate entry `%s' ignored in %s\n", lump->name,
                  wad.current_level->name);
        FreeLump(lump);
        wad.num_entries--;
        continue;
      }
      // Set whatever load_all says. If the level is never built, the flag tells the writer that
      // the bytes are still in the input.
      lump->flags |= LUMP_LOAD;
      PushFrontChild(wad.current_level->level, lump);
      continue;
    }
    // An ordinary lump closes the level, so a map lump further on is reported and kept as a
    // top-level lump.
    wad.current_level = nullptr;
    if (CheckLevelLumpName(lump->name)) {
      PrintWarn(host, "Level lump `%s' found outside any level\n", lump->name);
    }
    lump->flags |= keep_flag;
    AppendTopLump(wad, lump);
  }
}

// Counts a lump on the reading display, as reading it does.
void ShowLumpRead(Host& host) {
  host.comms->file_pos++;
  DisplaySetBar(host, 1, host.comms->file_pos);
  Ticker(host);
}

int LoadLumps(Host& host, Wad& wad, const char* name) {
  DisplayOpen(host, DISPLAY_FILE);
  DisplaySetTitle(host, "Vorna Reading Wad");
  DisplaySetBarText(host, 1, StringPrintf("Reading: %s", name).c_str());
  // Map lumps are included although they are not read here; the loop below counts them through
  // ShowLumpRead, so the bar still reaches its limit.
  DisplaySetBarLimit(host, 1, CountLumpTypes(wad, LUMP_LOAD, LUMP_LOAD));
  DisplaySetBar(host, 1, 0);
  host.comms->file_pos = 0;

  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    count++;
    if (l->flags & LUMP_LOAD) {
      int result = ReadLumpData(host, wad, l, nullptr);
      if (result != RESULT_OK) {
        DisplayClose(host);
        return result;
      }
    }
    if (!IsNormalLevel(l)) continue;
    for (Lump* c = l->level->children; c; c = c->next) {
      count++;
      if (c->flags & LUMP_LOAD) ShowLumpRead(host);
    }
  }
  wad.current_level = nullptr;
  // Every entry must now be either a top lump or a level's child; a difference means that grouping
  // lost or doubled one.
  if (count != wad.num_entries) {
    InternalError("Read directory count consistency failure (%d,%d)", count,
                  wad.num_entries);
  }
  DisplayClose(host);
  return RESULT_OK;
}

}  // namespace

int ReadWadFile(Host& host, Wad& wad, const char* name) {
  CloseInput(wad);  // a directory left from an earlier build

  // The string is borrowed, not copied. LoadLevelLumps still quotes it in its messages, so it must
  // outlive the directory.
  wad.in_name = name;
  std::string why;
  wad.in_file = OpenRegularInput(name, &why);
  if (!wad.in_file) return ReadErrorResult(host, wad, why);

  std::array<uint8_t, WAD_HEADER_SIZE> header;
  // Cleared so that an error from an earlier call is not given as the reason for a short file.
  errno = 0;
  if (std::fread(header.data(), header.size(), 1, wad.in_file) != 1) {
    const char* why = std::ferror(wad.in_file) && errno ? std::strerror(errno)
                                                        : "file is too short";
    return ReadErrorResult(
        host, wad,
        StringPrintf("Trouble reading wad header for %s : %s", name, why));
  }
  if ((header[0] != 'I' && header[0] != 'P') ||
      std::memcmp(header.data() + 1, "WAD", 3) != 0) {
    return ReadErrorResult(
        host, wad,
        StringPrintf("%s does not appear to be a wad file : bad magic", name));
  }

  wad.kind = header[0] == 'I' ? 0 : 1;
  wad.num_entries = ReadS32(header.data() + 4);
  wad.dir_start = ReadS32(header.data() + 8);
  wad.current_level = nullptr;
  wad.level_names = nullptr;
  wad.num_level_names = 0;
  wad.dir_head = wad.dir_tail = nullptr;

  PrintMsg(host, "Opened %cWAD file : %s\n", header[0], name);
  PrintVerbose(host, "Reading %d dir entries at 0x%X\n", wad.num_entries,
               wad.dir_start);

  // Nothing read from the directory may reach past the file's end: this
  // also bounds every allocation by the file's size.
  struct stat st;
  if (fstat(fileno(wad.in_file), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ReadErrorResult(
        host, wad,
        StringPrintf("Cannot read WAD file %s : not a regular file", name));
  }
  const int64_t file_size = st.st_size;
  if (wad.num_entries < 0) {
    return ReadErrorResult(
        host, wad,
        StringPrintf("Bad wad directory in %s : negative entry count (%d)",
                     name, wad.num_entries));
  }
  // The sum is taken in 64 bits: 100,000,000 entries at offset 2,000,000,000 end at 3,600,000,000,
  // which a 32-bit int cannot hold. In a small file, two entries at offset 12 need 12 + 32 = 44
  // bytes.
  if (wad.num_entries > 0 &&
      (wad.dir_start < 0 ||
       wad.dir_start + int64_t{DIR_ENTRY_SIZE} * wad.num_entries > file_size)) {
    return ReadErrorResult(
        host, wad,
        StringPrintf(
            "Trouble reading wad directory of %s : %d entries at offset %d "
            "run past the end of the file",
            name, wad.num_entries, wad.dir_start));
  }

  // An empty directory may give any offset, even a negative one, since the check above passes over
  // it; so no seek is tried.
  if (wad.num_entries > 0 &&
      std::fseek(wad.in_file, wad.dir_start, SEEK_SET) != 0) {
    FatalError("Trouble reading wad directory");
  }
  for (int i = 0; i < wad.num_entries; i++) {
    Ticker(host);
    std::array<uint8_t, DIR_ENTRY_SIZE> entry;
    if (std::fread(entry.data(), entry.size(), 1, wad.in_file) != 1) {
      FatalError("Trouble reading wad directory");
    }
    // A name that fills all 8 bytes has no terminating zero in the file, hence the bounded copy.
    Lump* lump = NewLump(UtilStrNDup(
        reinterpret_cast<const char*>(entry.data() + 8), LUMP_NAME_SIZE));
    lump->in_offset = ReadS32(entry.data());
    lump->length = ReadS32(entry.data() + 4);
    // Linked in before its fields are checked, so that the error returns below free it together
    // with the directory.
    AppendTopLump(wad, lump);

    // A lump of length 0 may carry any offset, as markers often do.
    if (lump->length < 0) {
      return ReadErrorResult(
          host, wad,
          StringPrintf("Lump `%s' (#%d) in %s has a negative length (%d)",
                       lump->name, i, name, lump->length));
    }
    // An offset of 40 with length 10 ends at 50 and is refused in a file of 44 bytes. The check
    // also lets later code allocate by the lump's length.
    if (lump->length > 0 &&
        (lump->in_offset < 0 ||
         int64_t{lump->in_offset} + lump->length > file_size)) {
      return ReadErrorResult(
          host, wad,
          StringPrintf("Lump `%s' (#%d) runs past the end of %s", lump->name, i,
                       name));
    }
  }

  // The order is fixed: grouping needs the level names, and loading needs the flags and child
  // lists that grouping sets.
  FindLevels(host, wad);
  GroupLumps(host, wad);
  int result = LoadLumps(host, wad, name);
  if (result != RESULT_OK) {
    // ReadLumpData sets the message but leaves the input open, so it is closed here.
    CloseInput(wad);
    return result;
  }

  wad.current_level = nullptr;
  return RESULT_OK;
}

// `buf` must hold lump->length bytes. The call moves the position of the shared input file, so
// each read seeks first.
bool ReadLumpBytes(const Wad& wad, const Lump* lump, uint8_t* buf,
                   std::string* why) {
  errno = 0;
  size_t got = 0;
  if (wad.in_file && std::fseek(wad.in_file, lump->in_offset, SEEK_SET) == 0) {
    got = std::fread(buf, 1, static_cast<size_t>(lump->length), wad.in_file);
  }
  // An empty lump succeeds whatever its offset, as 0 bytes are wanted and `got` starts at 0.
  if (got == static_cast<size_t>(lump->length)) return true;
  *why = wad.in_file && std::ferror(wad.in_file) && errno
             ? std::strerror(errno)
             : "the file ends before the lump does";
  // The error mark would otherwise stay on the file and be blamed for a later read that merely
  // came up short.
  if (wad.in_file) std::clearerr(wad.in_file);
  return false;
}

// A lump that cannot be read whole fails the build: a lump written with a
// hole in it would be a corrupt output reported as a success.
int ReadLumpData(Host& host, Wad& wad, Lump* lump, const Lump* level) {
  // Counted before the length test, so empty lumps move the bar too, as its limit expects.
  ShowLumpRead(host);
  if (lump->length <= 0) return RESULT_OK;

  lump->data = static_cast<uint8_t*>(UtilCalloc(lump->length));
  std::string why;
  if (!ReadLumpBytes(wad, lump, lump->data, &why)) {
    std::string where =
        level ? StringPrintf(" in %s", level->name) : std::string();
    SetErrorMsg(
        host.comms,
        StringPrintf("Trouble reading lump `%s'%s of %s : %s", lump->name,
                     where.c_str(), wad.in_name ? wad.in_name : "the input",
                     why.c_str())
            .c_str());
    return RESULT_READ_ERROR;
  }
  // The writer fetches a lump again while this flag is set, which would replace the data now in
  // memory.
  lump->flags &= ~LUMP_LOAD;
  return RESULT_OK;
}

// Leaves the display alone, since LoadLumps has already counted these lumps. A second call skips
// what is loaded, because the flags are gone. On failure the input stays open for the caller to
// close.
int LoadLevelLumps(Host& host, Wad& wad, Lump* level) {
  // In the order of the file: the children are held last lump first.
  Lump* last = level->level->children;
  while (last && last->next) last = last->next;
  // Lumps read as THINGS, LINEDEFS, SIDEDEFS are held as SIDEDEFS, LINEDEFS, THINGS, so going from
  // the last child back through prev restores the file's order.
  for (Lump* c = last; c; c = c->prev) {
    if (!(c->flags & LUMP_LOAD)) continue;
    // Cleared on an empty lump too: one the build fills (empty node lumps
    // of a level never built) holds new data, not bytes of the input.
    c->flags &= ~LUMP_LOAD;
    if (c->length <= 0) continue;
    c->data = static_cast<uint8_t*>(UtilCalloc(c->length));
    std::string why;
    if (!ReadLumpBytes(wad, c, c->data, &why)) {
      SetErrorMsg(
          host.comms,
          StringPrintf("Trouble reading lump `%s' in %s of %s : %s", c->name,
                       level->name, wad.in_name ? wad.in_name : "the input",
                       why.c_str())
              .c_str());
      return RESULT_READ_ERROR;
    }
  }
  return RESULT_OK;
}

const char* NotRegularFileKind(const char* name, bool devices_ok) {
  struct stat st;
  // A name that cannot be examined gives null, the same as a regular file, so null does not prove
  // that the file exists.
  if (stat(name, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (devices_ok && S_ISCHR(st.st_mode)) return nullptr;
  return FileKindText(st.st_mode);
}

void CloseInput(Wad& wad) {
  if (wad.in_file) std::fclose(wad.in_file);
  // Must come before FreeDirectory, which carries in_file over into the emptied record; a second
  // call would otherwise close the same file again.
  wad.in_file = nullptr;
  FreeDirectory(wad);
}
