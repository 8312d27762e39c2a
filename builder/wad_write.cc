#include "wad_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bytes.h"
#include "util.h"
#include "wad_read.h"

namespace {

constexpr int WAD_HEADER_SIZE = 12;
constexpr int DIR_ENTRY_SIZE = 16;
constexpr int LUMP_NAME_SIZE = 8;
// The bytes written between two starts of their writing to the disk.
constexpr int64_t WRITEBACK_STEP = 1 << 20;

constexpr std::array<uint8_t, 4> align_filler = {0, 0, 0, 0};

// The temporary files being written, for a signal handler, which may touch
// nothing but these.  A slot is in use while its flag is set.
constexpr int SIGNAL_SLOTS = 16;
constexpr size_t SIGNAL_NAME_SIZE = 4096;
char signal_temp_names[SIGNAL_SLOTS][SIGNAL_NAME_SIZE];
volatile sig_atomic_t signal_temp_set[SIGNAL_SLOTS];
std::mutex signal_slots_lock;

// The temporary files that exist, for the exit hook: a fatal error ends the
// process through the host, and a half-written file must not outlive it.
std::vector<std::string>* live_temp_names = nullptr;
bool exit_hook_registered = false;

void RemoveTempFilesAtExit() {
  std::lock_guard<std::mutex> guard(signal_slots_lock);
  if (!live_temp_names) return;
  for (const std::string& name : *live_temp_names) unlink(name.c_str());
}

void RememberTempName(WadWriter& out, const std::string& name) {
  out.temp_name = name;
  std::lock_guard<std::mutex> guard(signal_slots_lock);
  if (!live_temp_names) live_temp_names = new std::vector<std::string>();
  live_temp_names->push_back(name);
  if (!exit_hook_registered) {
    std::atexit(RemoveTempFilesAtExit);
    exit_hook_registered = true;
  }
  if (name.size() >= SIGNAL_NAME_SIZE) return;
  for (int i = 0; i < SIGNAL_SLOTS; i++) {
    if (signal_temp_set[i]) continue;
    std::memcpy(signal_temp_names[i], name.c_str(), name.size() + 1);
    signal_temp_set[i] = 1;
    out.signal_slot = i;
    return;
  }
}

void ForgetTempName(WadWriter& out) {
  std::lock_guard<std::mutex> guard(signal_slots_lock);
  if (out.signal_slot >= 0) signal_temp_set[out.signal_slot] = 0;
  out.signal_slot = -1;
  if (live_temp_names) {
    for (size_t i = 0; i < live_temp_names->size(); i++) {
      if ((*live_temp_names)[i] == out.temp_name) {
        live_temp_names->erase(live_temp_names->begin() +
                               static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  out.temp_name.clear();
}

void RemoveTempFile(WadWriter& out) {
  if (out.temp_name.empty()) return;
  std::remove(out.temp_name.c_str());
  ForgetTempName(out);
}

void NoteWriteFailure(WadWriter& out) {
  if (!out.write_failed) out.write_errno = errno;
  out.write_failed = true;
}

bool WriteBytes(WadWriter& out, const void* data, size_t size) {
  out.out_pos += static_cast<int64_t>(size);
  errno = 0;
  if (std::fwrite(data, 1, size, out.out_file) == size) return true;
  NoteWriteFailure(out);
  return false;
}

// Sorts a level's lumps into output order.
void SortLevelLumps(Lump* level_lump) {
  if (level_lump->level->flags & LEVEL_GL_MARKER) {
    SortLumps(&level_lump->level->children, gl_lumps, 5);
  } else {
    SortLumps(&level_lump->level->children, level_lumps, 12);
  }
}

// Sorts each level's lumps into output order and gives every lump that is
// written its place.  Returns false when the file would not fit the
// 32-bit offsets of the format.
bool LayOutLumps(Wad& wad) {
  int64_t offset = WAD_HEADER_SIZE;
  wad.num_entries = 0;
  auto place = [&offset, &wad](Lump* l) {
    l->out_offset = static_cast<int>(offset);
    wad.num_entries++;
    offset += (int64_t{l->length} + 3) & ~int64_t{3};
    return offset <= INT_MAX;
  };
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (l->flags & LUMP_SKIP) continue;
    if (!place(l)) return false;
    if (!l->level) continue;
    SortLevelLumps(l);
    for (Lump* c = l->level->children; c; c = c->next) {
      if (c->flags & LUMP_SKIP) continue;
      if (!place(c)) return false;
    }
  }
  wad.dir_start = static_cast<int>(offset);
  return true;
}

std::string TooLargeText(const char* name) {
  return StringPrintf("Output WAD file %s would be too large", name);
}

// Whether a lump's data is still in the input: one copied at write time, or
// a map lump of a level that was never read.
bool InInput(const Lump* lump) {
  return lump->length > 0 && (lump->flags & (LUMP_COPY | LUMP_LOAD));
}

// Reads a lump that is still in the input; RESULT_READ_ERROR with the
// message set when it cannot be read whole.
int FetchCopiedLump(Host& host, Wad& wad, Lump* lump) {
  if (lump->data) UtilFree(lump->data);
  lump->data = static_cast<uint8_t*>(UtilCalloc(lump->length));
  std::string why;
  if (ReadLumpBytes(wad, lump, lump->data, &why)) return RESULT_OK;
  SetErrorMsg(host.comms,
              StringPrintf("Trouble reading lump `%s' of %s : %s", lump->name,
                           wad.in_name ? wad.in_name : "the input", why.c_str())
                  .c_str());
  return RESULT_READ_ERROR;
}

// Writes a lump's bytes and their padding; a failed write is remembered on
// the lump for the warning of the writing phase.  The data is released.
void PutLumpBytes(WadWriter& out, Lump* lump) {
  if (lump->length > 0) {
    // Written data is released, so a directory can be written only once.
    if (!lump->data) InternalError("Lump %s has no data to write", lump->name);
    if (!WriteBytes(out, lump->data, static_cast<size_t>(lump->length))) {
      lump->flags |= LUMP_WRITE_FAILED;
    }
    int pad = ((lump->length + 3) & ~3) - lump->length;
    if (pad > 0) WriteBytes(out, align_filler.data(), static_cast<size_t>(pad));
  }
  if (lump->data) UtilFree(lump->data);
  lump->data = nullptr;
}

// Hands the bytes written so far to the disk in the background, so that
// the flush before the rename at the end has less left to wait for.  It
// only starts the writing: errors still come from that flush.
void StartWriteback(WadWriter& out) {
  if (out.out_pos - out.writeback_pos < WRITEBACK_STEP) return;
  out.writeback_pos = out.out_pos;
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fileno(out.out_file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// Writes one lump while the build goes on: its place is where the output
// stands.  RESULT_WRITE_ERROR when the format's offsets cannot reach past
// it, RESULT_READ_ERROR when a copied lump cannot be read whole.
int StreamLump(Host& host, Wad& wad, WadWriter& out, Lump* lump,
               const char* name) {
  const int64_t end = out.out_pos + ((int64_t{lump->length} + 3) & ~int64_t{3});
  if (end > INT_MAX) {
    SetErrorMsg(host.comms, TooLargeText(name).c_str());
    return RESULT_WRITE_ERROR;
  }
  lump->out_offset = static_cast<int>(out.out_pos);
  wad.num_entries++;
  if (InInput(lump)) {
    int result = FetchCopiedLump(host, wad, lump);
    if (result != RESULT_OK) return result;
  }
  PutLumpBytes(out, lump);
  StartWriteback(out);
  return RESULT_OK;
}

// Drops the data of a lump that is not written.
void ReleaseLump(Lump* lump) {
  if (lump->data) UtilFree(lump->data);
  lump->data = nullptr;
}

void WriteDirEntry(Host& host, WadWriter& out, const Lump* lump) {
  Ticker(host);
  std::array<uint8_t, DIR_ENTRY_SIZE> entry{};
  WriteU32(entry.data(), static_cast<uint32_t>(lump->out_offset));
  WriteU32(entry.data() + 4, static_cast<uint32_t>(lump->length));
  std::memcpy(entry.data() + 8, lump->name,
              strnlen(lump->name, LUMP_NAME_SIZE));
  if (!WriteBytes(out, entry.data(), entry.size())) {
    PrintWarn(host, "Trouble writing wad directory\n");
  }
}

// Calls `fn` for every lump that is written, in output order, until it
// returns nonzero; returns the count visited, or -1 after a nonzero.
template <typename Fn>
int WalkOutputLumps(Wad& wad, Fn fn) {
  int count = 0;
  for (Lump* l = wad.dir_head; l; l = l->next) {
    if (l->flags & LUMP_SKIP) continue;
    if (fn(l)) return -1;
    count++;
    if (!l->level) continue;
    for (Lump* c = l->level->children; c; c = c->next) {
      if (c->flags & LUMP_SKIP) continue;
      if (fn(c)) return -1;
      count++;
    }
  }
  return count;
}

std::array<uint8_t, WAD_HEADER_SIZE> MakeHeader(const Wad& wad) {
  std::array<uint8_t, WAD_HEADER_SIZE> header;
  std::memcpy(header.data(), wad.kind == 0 ? "IWAD" : "PWAD", 4);
  WriteU32(header.data() + 4, static_cast<uint32_t>(wad.num_entries));
  WriteU32(header.data() + 8, static_cast<uint32_t>(wad.dir_start));
  return header;
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates the temporary file and records its name for the signal handler
// with every signal held back in between: a signal that came after the
// file exists but before its name is known would leave the file behind.
int MakeTempFile(WadWriter& out, char* tmpl, int suffix_length) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int fd = mkstemps(tmpl, suffix_length);
  int saved = errno;
  if (fd >= 0) RememberTempName(out, tmpl);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return fd;
}

// Opens a character device (/dev/null, /dev/full) to be written in place.
// The open never waits, as it would for a FIFO without a reader, and what
// was opened must be a device: a FIFO, directory or socket put in the
// output's place after the options were checked is refused.
FILE* OpenDeviceOutput(const char* name) {
  int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* fp = fdopen(fd, "wb");
  if (!fp) close(fd);
  return fp;
}

// Opens the output.  An existing regular file (or a missing one) is
// replaced through a temporary file; anything else, such as a device, is
// written in place since renaming over it would replace the device node.
// On success `final_name` is the file the temporary one is renamed to, or
// empty when the target is written in place.
bool OpenOutput(WadWriter& out, const char* name, std::string* final_name) {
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
    out.out_file = OpenDeviceOutput(name);
    final_name->clear();
    return out.out_file != nullptr;
  }

  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  // A short name of its own in the target's folder: a name built from the
  // target's could pass the file system's length limit.
  std::string tmpl = ParentDir(target) + "/vorna-XXXXXX.tmp";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = MakeTempFile(out, buf.data(), 4);
  if (fd < 0) return false;
  if (fchmod(fd, mode) != 0 || !(out.out_file = fdopen(fd, "wb"))) {
    int saved = errno;
    close(fd);
    RemoveTempFile(out);
    errno = saved;
    return false;
  }
  *final_name = target;
  return true;
}

// Flushes and closes the output and, for a temporary file, puts it in the
// target's place.  Returns the error text, or empty on success.
std::string FinishOutput(WadWriter& out, const char* name,
                         const std::string& final_name) {
  errno = 0;
  if (std::fflush(out.out_file) != 0) NoteWriteFailure(out);
  if (!final_name.empty() && fsync(fileno(out.out_file)) != 0) {
    NoteWriteFailure(out);
  }
  if (std::fclose(out.out_file) != 0) NoteWriteFailure(out);
  out.out_file = nullptr;

  if (out.write_failed) {
    RemoveTempFile(out);
    return StringPrintf("Trouble writing output WAD file %s : %s", name,
                        out.write_errno ? std::strerror(out.write_errno)
                                        : "not every byte was written");
  }
  if (final_name.empty()) return "";

  if (std::rename(out.temp_name.c_str(), final_name.c_str()) != 0) {
    std::string text =
        StringPrintf("Cannot replace %s : %s", name, std::strerror(errno));
    RemoveTempFile(out);
    return text;
  }
  ForgetTempName(out);

  // Make the rename itself durable; the data already is.
  int dir = open(ParentDir(final_name).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return "";
}

}  // namespace

WadWriter::~WadWriter() { CloseOutput(*this); }

namespace {

// The writing phase as the host sees it: the display over every lump
// written, with the warnings of those that could not be, then the
// directory.  With `write_data` the lumps are written here (the output was
// not streamed); otherwise they are on disk already.
int WritingPhase(Host& host, Wad& wad, WadWriter& out, const char* name,
                 bool write_data) {
  DisplayOpen(host, DISPLAY_FILE);
  DisplaySetTitle(host, "Vorna Writing Wad");
  DisplaySetBarText(host, 1, StringPrintf("Writing: %s", name).c_str());
  DisplaySetBarLimit(host, 1, CountLumpTypes(wad, LUMP_SKIP, 0));
  DisplaySetBar(host, 1, 0);
  host.comms->file_pos = 0;

  int64_t pos = WAD_HEADER_SIZE;
  int result = RESULT_OK;
  int lumps_written = WalkOutputLumps(wad, [&](Lump* l) {
    host.comms->file_pos++;
    DisplaySetBar(host, 1, host.comms->file_pos);
    Ticker(host);
    // Kept as it stands, with its parenthesis unclosed: the message's text.
    if (pos != l->out_offset) {
      PrintWarn(host, "Consistency failure writing %s (%08X, %08X\n", l->name,
                static_cast<unsigned>(pos),
                static_cast<unsigned>(l->out_offset));
    }
    pos += (int64_t{l->length} + 3) & ~int64_t{3};
    if (write_data) {
      if (InInput(l)) {
        result = FetchCopiedLump(host, wad, l);
        if (result != RESULT_OK) return true;
      }
      PutLumpBytes(out, l);
    }
    if (l->flags & LUMP_WRITE_FAILED) {
      PrintWarn(host, "Trouble writing lump %s\n", l->name);
    }
    return false;
  });
  if (result != RESULT_OK) {
    DisplayClose(host);
    return result;
  }
  if (std::fflush(out.out_file) != 0) NoteWriteFailure(out);
  DisplayClose(host);

  if (pos != wad.dir_start) {
    PrintWarn(host, "Consistency failure writing lump directory (%08X,%08X)\n",
              static_cast<unsigned>(pos), static_cast<unsigned>(wad.dir_start));
  }

  int entries_written = WalkOutputLumps(wad, [&](Lump* l) {
    WriteDirEntry(host, out, l);
    return false;
  });
  if (std::fflush(out.out_file) != 0) NoteWriteFailure(out);

  if (wad.num_entries != lumps_written || entries_written != lumps_written) {
    InternalError("Write directory count consistency failure (%d,%d,%d)",
                  lumps_written, entries_written, wad.num_entries);
  }
  return RESULT_OK;
}

// The output written all at the end: a target that is a device, or one that
// could not be opened when the build began.
int WriteAllAtOnce(Host& host, Wad& wad, WadWriter& out, const char* name) {
  if (!LayOutLumps(wad)) {
    SetErrorMsg(host.comms, TooLargeText(name).c_str());
    return RESULT_WRITE_ERROR;
  }

  out.out_pos = 0;
  out.write_failed = false;
  out.write_errno = 0;
  if (!OpenOutput(out, name, &out.final_name)) {
    SetErrorMsg(host.comms, StringPrintf("Cannot open output WAD file: %s",
                                         std::strerror(errno))
                                .c_str());
    return RESULT_WRITE_ERROR;
  }

  const auto header = MakeHeader(wad);
  if (!WriteBytes(out, header.data(), header.size())) {
    PrintWarn(host, "Trouble writing wad header\n");
  }

  return WritingPhase(host, wad, out, name, true);
}

// The end of an output written as the build went: the lumps are on disk, so
// the header can be written first, then the writing phase shows each lump
// (with the warning of any that could not be written), then the directory.
int FinishStreaming(Host& host, Wad& wad, WadWriter& out, const char* name) {
  int result = WriteReadyLumps(host, wad, out, name);
  if (result != RESULT_OK) return result;
  if (out.next_top) InternalError("WriteWadFile: a level is not built");

  wad.dir_start = static_cast<int>(out.out_pos);
  const auto header = MakeHeader(wad);
  bool header_ok = std::fflush(out.out_file) == 0 &&
                   std::fseek(out.out_file, 0, SEEK_SET) == 0 &&
                   std::fwrite(header.data(), 1, header.size(), out.out_file) ==
                       header.size() &&
                   std::fflush(out.out_file) == 0;
  if (!header_ok) {
    NoteWriteFailure(out);
    PrintWarn(host, "Trouble writing wad header\n");
  }
  if (std::fseek(out.out_file, 0, SEEK_END) != 0) NoteWriteFailure(out);

  return WritingPhase(host, wad, out, name, false);
}

}  // namespace

void BeginOutput(Host& host, Wad& wad, WadWriter& out, const char* name) {
  out.streaming = false;
  out.started = false;
  out.next_top = nullptr;
  out.out_pos = 0;
  out.writeback_pos = 0;
  out.write_failed = false;
  out.write_errno = 0;
  wad.num_entries = 0;
  if (host.info->gwa_mode) wad.kind = 1;

  // A device is written in place, all at the end; so is a target that
  // cannot be opened now, whose error comes where the writing begins.
  struct stat st;
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return;
  int saved = errno;
  if (!OpenOutput(out, name, &out.final_name)) {
    errno = saved;
    return;
  }
  if (out.final_name.empty()) {  // a link to a device: written at the end
    std::fclose(out.out_file);
    out.out_file = nullptr;
    return;
  }
  const std::array<uint8_t, WAD_HEADER_SIZE> placeholder{};
  WriteBytes(out, placeholder.data(), placeholder.size());
  out.streaming = true;
}

int WriteReadyLumps(Host& host, Wad& wad, WadWriter& out, const char* name) {
  if (!out.streaming) return RESULT_OK;
  if (!out.started) {
    out.next_top = wad.dir_head;
    out.started = true;
  }
  while (out.next_top) {
    Lump* l = out.next_top;
    if (IsNormalLevel(l) && !(l->level->flags & LEVEL_BUILT)) break;
    if (l->level) SortLevelLumps(l);
    if (l->flags & LUMP_SKIP) {
      ReleaseLump(l);
      if (l->level) {
        for (Lump* c = l->level->children; c; c = c->next) ReleaseLump(c);
      }
    } else {
      int result = StreamLump(host, wad, out, l, name);
      if (result != RESULT_OK) return result;
      if (l->level) {
        for (Lump* c = l->level->children; c; c = c->next) {
          if (c->flags & LUMP_SKIP) {
            ReleaseLump(c);
            continue;
          }
          result = StreamLump(host, wad, out, c, name);
          if (result != RESULT_OK) return result;
        }
      }
    }
    out.next_top = l->next;
  }
  return RESULT_OK;
}

int WriteWadFile(Host& host, Wad& wad, WadWriter& out, const char* name) {
  PrintMsg(host, "\n");
  PrintMsg(host, "Saving WAD as %s\n", name);

  if (host.info->gwa_mode) wad.kind = 1;

  int result = out.streaming ? FinishStreaming(host, wad, out, name)
                             : WriteAllAtOnce(host, wad, out, name);
  if (result != RESULT_OK) {
    CloseOutput(out);
    return result;
  }

  std::string error = FinishOutput(out, name, out.final_name);
  if (!error.empty()) {
    SetErrorMsg(host.comms, error.c_str());
    return RESULT_WRITE_ERROR;
  }
  return RESULT_OK;
}

namespace {

// Only a file that can be nothing but the stale GWA file beside the output
// is deleted: a regular file itself (not a link, a directory, a device),
// and neither the input nor the output under another name.
bool IsStaleGwaFile(const char* gwa, const char* input, const char* output) {
  struct stat g, other;
  if (lstat(gwa, &g) != 0 || !S_ISREG(g.st_mode)) return false;
  for (const char* name : {input, output}) {
    if (name && stat(name, &other) == 0 && other.st_dev == g.st_dev &&
        other.st_ino == g.st_ino) {
      return false;
    }
  }
  return true;
}

}  // namespace

void DeleteGwaFile(Host& host, const char* name) {
  char* gwa = ReplaceExtension(name, "gwa");
  const char* input = host.info ? host.info->input_file : nullptr;
  if (IsStaleGwaFile(gwa, input, name) && std::remove(gwa) == 0) {
    PrintMsg(host, "Deleted GWA file : %s\n", gwa);
  }
  UtilFree(gwa);
}

void CloseOutput(WadWriter& out) {
  if (out.out_file) std::fclose(out.out_file);
  out.out_file = nullptr;
  RemoveTempFile(out);
}

void VornaRemovePartialOutput(void) {
  for (int i = 0; i < SIGNAL_SLOTS; i++) {
    if (signal_temp_set[i]) unlink(signal_temp_names[i]);
  }
}
