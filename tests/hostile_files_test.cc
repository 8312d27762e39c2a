// Files that are not what their names suggest, and signals: two names for
// one file and one spelling for two, inputs and outputs that are no regular
// file, a stale GWA file that may not be one, the signals that end a build
// (nothing may be left beside the target), a level whose every line splits
// every other (the display keeps moving and SIGINT ends it at once), and a
// level saved with empty node lumps.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "wad_builder.h"

namespace {

namespace fs = std::filesystem;

using vt::TempDir;

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Every name in the directory, sorted, in one string.
std::string Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return Join(names);
}

// One square room, and `megabytes` of other lumps so that writing the
// output takes a while.
vt::Bytes LevelAndBulk(int megabytes) {
  vt::MapBuilder m;
  int s = m.Sector();
  m.Room({{0, 0}, {128, 0}, {128, 128}, {0, 128}}, s);
  m.Thing(32, 32);
  vt::WadBuilder w;
  m.AddTo(w, "MAP01");
  for (int i = 0; i < megabytes; i++) {
    w.Lump("BULK" + std::to_string(i),
           vt::Bytes(1 << 20, static_cast<uint8_t>(i)));
  }
  return w.Bytes();
}

vt::Bytes SmallLevelWad() { return LevelAndBulk(0); }

// A square hall crossed by `lines` two-sided lines, chords of a circle
// whose ends lie about half a turn apart: most pairs cross, so every
// partition splits most other lines and the segs grow with the square of
// the line count (the map of tools/crossing_lines.py, with other random
// numbers).
vt::Bytes CrossingLinesWad(int lines) {
  vt::MapBuilder m;
  int s = m.Sector();
  const int r = 12000, half = r + 512;
  m.Room({{-half, -half}, {half, -half}, {half, half}, {-half, half}}, s);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xFFFF) / 65536.0;
  };
  const double kPi = 3.141592653589793;
  for (int i = 0; i < lines; i++) {
    double a = next() * 2 * kPi;
    double b = a + kPi + (next() - 0.5) * 1.2;
    m.TwoSided(static_cast<int>(std::lround(r * std::cos(a))),
               static_cast<int>(std::lround(r * std::sin(a))),
               static_cast<int>(std::lround(r * std::cos(b))),
               static_cast<int>(std::lround(r * std::sin(b))), s, s);
  }
  m.Thing(-half + 64, -half + 64);
  vt::WadBuilder w;
  m.AddTo(w, "MAP01");
  return w.Bytes();
}

bool CaseFolds(const TempDir& dir) {
  vt::WriteFile(dir.File("fold_probe"), {});
  struct stat st;
  bool folds = stat(dir.File("FOLD_PROBE").c_str(), &st) == 0;
  std::remove(dir.File("fold_probe").c_str());
  return folds;
}

// ---- Builds through the library ----

struct LibBuild {
  int result = -1;  // VornaBuildNodes's, when VornaCheckInfo passed
  std::string message;
  int same_filenames = -1;
  std::string said;  // every message of the build
};

LibBuild BuildWithLibrary(const std::vector<std::string>& args) {
  LibBuild b;
  vt::ScopedHost host;
  vt::ScopedHost::Messages().clear();
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  host.info.quiet = 1;
  if (VornaParseArgs(&host.info, &host.comms, argv.data(),
                     static_cast<int>(argv.size())) != RESULT_OK) {
    b.message = host.comms.message ? host.comms.message : "";
    return b;
  }
  int check = VornaCheckInfo(&host.info, &host.comms);
  b.same_filenames = host.info.same_filenames;
  if (check == RESULT_OK) {
    b.result = VornaBuildNodes(&host.info, &vt::ScopedHost::funcs, &host.comms);
  }
  if (host.comms.message) b.message = host.comms.message;
  b.said = vt::ScopedHost::AllMessages();
  VornaFree(host.info.input_file);
  VornaFree(host.info.output_file);
  host.info.input_file = host.info.output_file = nullptr;
  return b;
}

// Two files whose names differ only in case are two files: building one
// into the other is no in-place build, deletes no GWA file and may write a
// GWA file.  (Found as "Output file is same as input file" followed by
// "Deleted GWA file : MAP.gwa", a file the user never named.)
TEST(SameFileTest, NamesDifferingInCaseAreTwoFiles) {
  TempDir dir;
  if (CaseFolds(dir)) GTEST_SKIP() << "the file system folds case";
  const vt::Bytes level = SmallLevelWad();
  const vt::Bytes gwa_bytes = {'P', 'W', 'A', 'D', 0, 0, 0, 0, 12, 0, 0, 0};
  vt::WriteFile(dir.File("map.wad"), level);
  vt::WriteFile(dir.File("MAP.wad"), level);
  vt::WriteFile(dir.File("MAP.gwa"), gwa_bytes);

  LibBuild b =
      BuildWithLibrary({dir.File("map.wad"), "-o", dir.File("MAP.wad")});
  ASSERT_EQ(b.result, RESULT_OK) << b.message;
  EXPECT_EQ(b.same_filenames, 0);
  EXPECT_EQ(b.said.find("same as input"), std::string::npos) << b.said;
  EXPECT_EQ(b.said.find("Deleted GWA file"), std::string::npos) << b.said;
  EXPECT_EQ(vt::ReadFile(dir.File("MAP.gwa")), gwa_bytes);
  EXPECT_EQ(vt::ReadFile(dir.File("map.wad")), level);
  EXPECT_NE(vt::ParseWad(vt::ReadFile(dir.File("MAP.wad")))
                .LevelLump("MAP01", "NODES"),
            nullptr);

  // A GWA file into the other name is no GWA file over its own input.
  b = BuildWithLibrary(
      {"-forcegwa", dir.File("map.wad"), "-o", dir.File("MAP.WAD")});
  ASSERT_EQ(b.result, RESULT_OK) << b.message;
  EXPECT_EQ(vt::ReadFile(dir.File("map.wad")), level);
  vt::ParsedWad gwa = vt::ParseWad(vt::ReadFile(dir.File("MAP.WAD")));
  EXPECT_NE(gwa.Find("GL_MAP01"), nullptr);
  EXPECT_EQ(gwa.Find("LINEDEFS"), nullptr);
}

// Names of files that do not exist yet are compared as paths, made absolute
// and normalised; their spelling in case counts.
TEST(SameFileTest, NamesNotYetExistingComparedAsPaths) {
  TempDir dir;
  if (CaseFolds(dir)) GTEST_SKIP() << "the file system folds case";
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  struct Case {
    std::string input, output;
    int same;
  };
  const Case kCases[] = {
      {dir.File("new.wad"), dir.File("new.wad"), 1},
      {dir.File("new.wad"), dir.File("./new.wad"), 1},
      {dir.File("new.wad"), dir.File("sub/../new.wad"), 1},
      {dir.File("new.wad"), dir.File("nosuch/../new.wad"), 1},
      {dir.File("new.wad"), dir.path() + "//new.wad", 1},
      {dir.File("new.wad"), dir.File("NEW.wad"), 0},
      {dir.File("new.wad"), dir.File("sub/new.wad"), 0},
  };
  for (const auto& c : kCases) {
    vt::ScopedHost host;
    host.info.input_file = VornaStrDup(c.input.c_str());
    host.info.output_file = VornaStrDup(c.output.c_str());
    EXPECT_EQ(VornaCheckInfo(&host.info, &host.comms), RESULT_OK) << c.output;
    EXPECT_EQ(host.info.same_filenames, c.same) << c.output;
    VornaFree(host.info.input_file);
    VornaFree(host.info.output_file);
    host.info.input_file = host.info.output_file = nullptr;
  }
}

// After an in-place build only a file that can be nothing but the stale GWA
// file is deleted: a regular file of that name, itself.
TEST(SameFileTest, OnlyAStaleGwaFileIsDeleted) {
  TempDir dir;
  const vt::Bytes level = SmallLevelWad();
  const vt::Bytes other = {'k', 'e', 'e', 'p'};
  struct Case {
    const char* what;
    void (*make)(const TempDir&);
    bool deleted;
  };
  const Case kCases[] = {
      {"a regular file",
       [](const TempDir& d) {
         vt::WriteFile(d.File("in.gwa"), {'P', 'W', 'A', 'D'});
       },
       true},
      {"an empty directory",
       [](const TempDir& d) {
         ASSERT_EQ(mkdir(d.File("in.gwa").c_str(), 0755), 0);
       },
       false},
      {"a link to another file",
       [](const TempDir& d) {
         vt::WriteFile(d.File("other.dat"), {'k', 'e', 'e', 'p'});
         ASSERT_EQ(symlink("other.dat", d.File("in.gwa").c_str()), 0);
       },
       false},
      {"a FIFO",
       [](const TempDir& d) {
         ASSERT_EQ(mkfifo(d.File("in.gwa").c_str(), 0644), 0);
       },
       false},
  };
  for (const auto& c : kCases) {
    fs::remove_all(dir.File("in.gwa"));
    std::remove(dir.File("other.dat").c_str());
    vt::WriteFile(dir.File("in.wad"), level);
    c.make(dir);
    LibBuild b =
        BuildWithLibrary({dir.File("in.wad"), "-o", dir.File("./in.wad")});
    ASSERT_EQ(b.result, RESULT_OK) << c.what << ": " << b.message;
    EXPECT_EQ(b.same_filenames, 1) << c.what;
    struct stat st;
    bool exists = lstat(dir.File("in.gwa").c_str(), &st) == 0;
    EXPECT_EQ(exists, !c.deleted) << c.what;
    EXPECT_EQ(b.said.find("Deleted GWA file : " + dir.File("./in.gwa")) !=
                  std::string::npos,
              c.deleted)
        << c.what << ": " << b.said;
    if (fs::exists(dir.File("other.dat"))) {
      EXPECT_EQ(vt::ReadFile(dir.File("other.dat")), other);
    }
  }
}

// ---- The program, run as a child ----

struct RunResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string out, err;
};

struct RunOptions {
  long long file_size_limit = 0;  // RLIMIT_FSIZE in bytes, 0 for none
};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The signals the program's tests send, as a user at a terminal has them:
// not ignored, not blocked, no core files.
void ResetChildSignals() {
  for (int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ}) {
    signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

[[noreturn]] void ExecVorna(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VORNA_BIN));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VORNA_BIN, argv.data());
  _exit(127);
}

// Starts the program in `cwd`, standard output and error to files.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd,
            const std::string& out, const std::string& err,
            const RunOptions& opt = {}) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  ResetChildSignals();
  if (opt.file_size_limit > 0) {
    rlimit lim{static_cast<rlim_t>(opt.file_size_limit),
               static_cast<rlim_t>(opt.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  if (chdir(cwd.c_str()) != 0) _exit(126);
  int in = open("/dev/null", O_RDONLY);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || o < 0 || e < 0) _exit(126);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  ExecVorna(args);
}

// Waits at most `limit` seconds; a child still running then is killed and
// -1 returned.  Otherwise the exit status, or 128 + the signal.
int WaitAtMost(pid_t pid, double limit) {
  const double end = Now() + limit;
  int raw = 0;
  for (;;) {
    pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) break;
    if (Now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    usleep(2000);
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -2;
}

std::string Slurp(const std::string& path) {
  vt::Bytes b = vt::ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Runs the program to its end, or for at most `limit` seconds.
RunResult RunFor(const std::vector<std::string>& args, const TempDir& dir,
                 double limit, const RunOptions& opt = {}) {
  TempDir logs;
  RunResult r;
  pid_t pid = Start(args, dir.path(), logs.File("out"), logs.File("err"), opt);
  r.status = WaitAtMost(pid, limit);
  r.out = Slurp(logs.File("out"));
  r.err = Slurp(logs.File("err"));
  return r;
}

// Inputs and outputs that are no regular file are refused before they are
// opened for reading, with a message naming the file, status 5.  (Found as a
// FIFO input that blocked for ever in the existence check's open, with no
// message.)  A character device output is written in place.
TEST(NotRegularFileTest, RefusedWithoutWaiting) {
  TempDir dir;
  vt::WriteFile(dir.File("in.wad"), SmallLevelWad());
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.File("in2.gwa").c_str(), 0644), 0);
  vt::WriteFile(dir.File("in2.wad"), SmallLevelWad());
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("fifo", dir.File("fifolink").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir.File("sock");
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole of standard error
  };
  const std::string in = "Error: Cannot read WAD file ";
  const std::string out = "Error: Cannot write output WAD file ";
  const Case kCases[] = {
      {{"fifo", "-o", "x.wad"}, in + "fifo : a FIFO, not a regular file\n"},
      {{"fifolink", "-o", "x.wad"},
       in + "fifolink : a FIFO, not a regular file\n"},
      {{"in.wad", "fifo"}, in + "fifo : a FIFO, not a regular file\n"},
      {{"fifo", "in.wad"}, in + "fifo : a FIFO, not a regular file\n"},
      {{"dir", "-o", "x.wad"}, in + "dir : a directory, not a regular file\n"},
      {{"sock", "-o", "x.wad"}, in + "sock : a socket, not a regular file\n"},
      {{"/dev/null", "-o", "x.wad"},
       in + "/dev/null : a character device, not a regular file\n"},
      {{"in.wad", "-o", "fifo"}, out + "fifo : a FIFO, not a regular file\n"},
      {{"in.wad", "-o", "fifolink"},
       out + "fifolink : a FIFO, not a regular file\n"},
      {{"in.wad", "-o", "dir"},
       out + "dir : a directory, not a regular file\n"},
      {{"in.wad", "-o", "sock"}, out + "sock : a socket, not a regular file\n"},
      // The GWA name derived from the input.
      {{"in2.wad"}, out + "in2.gwa : a FIFO, not a regular file\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"-noprog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunFor(args, dir, 20);
    EXPECT_EQ(r.status, 5) << Join(c.args) << (r.status == -1 ? " (hung)" : "");
    EXPECT_EQ(r.err, c.error) << Join(c.args);
    // Refused before anything was read or built.
    EXPECT_EQ(r.out.find("Opened"), std::string::npos) << Join(c.args);
    EXPECT_FALSE(fs::exists(dir.File("x.wad"))) << Join(c.args);
    EXPECT_FALSE(fs::exists(dir.File("in.gwa"))) << Join(c.args);
  }
  close(sock);

  RunResult r = RunFor({"-noprog", "in.wad", "-o", "/dev/null"}, dir, 20);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Sends `sig` as soon as a temporary file appears in `dir`, and returns how
// the program ended (the temporary file existed when the signal was sent
// unless the status is 0).
int SignalDuringWrite(const TempDir& dir, int sig) {
  TempDir logs;
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return -3;
  inotify_add_watch(watch, dir.path().c_str(), IN_CREATE);
  pid_t pid = Start({"-noprog", "-q", "in.wad", "-o", "out.wad"}, dir.path(),
                    logs.File("out"), logs.File("err"));
  const double end = Now() + 30;
  bool sent = false;
  while (!sent && Now() < end) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      alignas(inotify_event) char buf[4096];
      ssize_t n = read(watch, buf, sizeof(buf));
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        if (e->len && std::strstr(e->name, ".tmp")) {
          kill(pid, sig);
          sent = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    int raw;
    if (!sent && waitpid(pid, &raw, WNOHANG) == pid) {
      close(watch);
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
  }
  close(watch);
  if (!sent) kill(pid, SIGKILL);
  return WaitAtMost(pid, 20);
}

// Every signal that commonly ends a build ends it with nothing left beside
// the target: the temporary file is removed, the target not written.
// (Found as SIGQUIT, SIGXCPU and SIGPIPE leaving `vorna-XXXXXX.tmp`, and as
// any of them leaving it when it came just after the file was made.)
TEST(SignalTest, NothingLeftBehind) {
  TempDir dir;
  vt::WriteFile(dir.File("in.wad"), LevelAndBulk(32));
  struct Case {
    const char* name;
    int sig;
  };
  const Case kCases[] = {
      {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
      {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}, {"SIGXCPU", SIGXCPU},
  };
  for (const auto& c : kCases) {
    int status = 0;
    // A run that finished before the signal proves nothing: try again.
    for (int attempt = 0; attempt < 3 && status == 0; attempt++) {
      std::remove(dir.File("out.wad").c_str());
      status = SignalDuringWrite(dir, c.sig);
    }
    EXPECT_EQ(status, 128 + c.sig) << c.name;
    EXPECT_EQ(Names(dir), "in.wad") << c.name;
  }
}

// A file-size limit makes the write fail (EFBIG) instead of killing the
// program: a clear error, status 5, nothing left.  (Found as SIGXFSZ
// killing it and leaving an 8 MB temporary file.)
TEST(SignalTest, FileSizeLimitIsAWriteError) {
  TempDir dir;
  vt::WriteFile(dir.File("in.wad"), LevelAndBulk(4));
  RunOptions opt;
  opt.file_size_limit = 1 << 20;
  RunResult r =
      RunFor({"-noprog", "-q", "in.wad", "-o", "out.wad"}, dir, 60, opt);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("out.wad"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
  EXPECT_EQ(Names(dir), "in.wad");
}

// A signal that was ignored when the program started stays ignored, as
// nohup and a shell's background jobs expect.
TEST(SignalTest, IgnoredAtStartStaysIgnored) {
  TempDir dir;
  vt::WriteFile(dir.File("in.wad"), CrossingLinesWad(300));
  pid_t pid = fork();
  if (pid == 0) {
    ResetChildSignals();
    signal(SIGHUP, SIG_IGN);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    ExecVorna({"-noprog", "in.wad", "-o", "out.wad"});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int raw;
  EXPECT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "SIGHUP ended the build";
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitAtMost(pid, 10), 128 + SIGTERM);
  EXPECT_EQ(Names(dir), "in.wad");
}

// ---- A level whose every line splits every other ----

// Lines enough that the build lasts several seconds.
constexpr int CROSSING_LINES = 400;

// SIGINT ends such a build at once, and leaves nothing behind.
TEST(CostlyLevelTest, InterruptEndsAtOnce) {
  TempDir dir;
  vt::WriteFile(dir.File("in.wad"), CrossingLinesWad(CROSSING_LINES));
  TempDir logs;
  pid_t pid = Start({"in.wad", "-o", "out.wad"}, dir.path(), logs.File("out"),
                    logs.File("err"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int raw;
  ASSERT_EQ(waitpid(pid, &raw, WNOHANG), 0)
      << "the build ended within a second: the level is too small to show "
         "anything";
  kill(pid, SIGINT);
  double t0 = Now();
  int status = WaitAtMost(pid, 10);
  double took = Now() - t0;
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(Names(dir), "in.wad");
}

// ---- Found while making the maps above ----

// A level whose node lumps are present but empty, as a map editor saves a
// level it did not build, gets the nodes it would get without them.  (Found
// as "Trouble reading lump `SEGS' of in.wad : the file ends before the lump
// does", and, when the input was long enough, as SEGS, SSECTORS and NODES
// copied from the input's bytes in place of the built ones.)
TEST(EmptyNodeLumpsTest, BuiltAsWithoutThem) {
  TempDir dir;
  vt::MapBuilder m;
  int s = m.Sector();
  m.Room({{0, 0}, {256, 0}, {256, 256}, {0, 256}}, s);
  m.Pillar({{96, 96}, {160, 96}, {160, 160}, {96, 160}}, s);
  m.Thing(32, 32);
  auto level = [&m](bool empty_nodes) {
    vt::WadBuilder w;
    w.Lump("MAP01")
        .Lump("THINGS", vt::Things(m.things))
        .Lump("LINEDEFS", vt::Linedefs(m.lines))
        .Lump("SIDEDEFS", vt::Sidedefs(m.sides))
        .Lump("VERTEXES", vt::Vertexes(m.vertices));
    if (empty_nodes) w.Lump("SEGS").Lump("SSECTORS").Lump("NODES");
    w.Lump("SECTORS", vt::Sectors(m.sectors));
    return w.Bytes();
  };
  vt::WriteFile(dir.File("plain.wad"), level(false));
  vt::WriteFile(dir.File("empty.wad"), level(true));
  for (const char* extra : {"-q", "-loadall"}) {
    for (const char* name : {"plain", "empty"}) {
      LibBuild b =
          BuildWithLibrary({extra, dir.File(std::string(name) + ".wad"), "-o",
                            dir.File(std::string(name) + "_out.wad")});
      ASSERT_EQ(b.result, RESULT_OK)
          << extra << " " << name << ": " << b.message;
    }
    vt::ParsedWad plain = vt::ParseWad(vt::ReadFile(dir.File("plain_out.wad")));
    vt::ParsedWad empty = vt::ParseWad(vt::ReadFile(dir.File("empty_out.wad")));
    for (const char* lump : {"SEGS", "SSECTORS", "NODES", "GL_SEGS"}) {
      const vt::ParsedLump* want =
          lump[0] == 'G' ? plain.Find(lump) : plain.LevelLump("MAP01", lump);
      const vt::ParsedLump* got =
          lump[0] == 'G' ? empty.Find(lump) : empty.LevelLump("MAP01", lump);
      ASSERT_NE(want, nullptr) << extra << " " << lump;
      ASSERT_NE(got, nullptr) << extra << " " << lump;
      EXPECT_GT(want->data.size(), 0u) << extra << " " << lump;
      EXPECT_EQ(got->data, want->data) << extra << " " << lump;
    }
  }
}

}  // namespace
