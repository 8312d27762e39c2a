// The whole-program fuzz target: the vorna program as a user runs it, on
// files written from the fuzz data, with a command line chosen by the
// header bytes of prog_input.h.  Built with afl-clang-fast++ for AFL++.
//
// The program ends with exit() on every error, so each run happens in a
// forked child that calls the program's own main (frontend/main.cc, renamed
// at compile time), in a private directory.  AFL++'s coverage map is shared
// memory, which the child inherits, so the child's coverage guides the
// fuzzer.  This process watches the child and aborts (which AFL++ records
// as a crash) when the run:
//   - ends on a signal: a crash, an abort, a sanitizer report;
//   - runs past the time limit or the memory limit;
//   - exits with a status other than 1 for the help and about texts, or
//     other than 0 or 5 for everything else, or 0 where the command line
//     is one the program must refuse, or 5 without a message;
//   - prints an INTERNAL ERROR;
//   - changes an input file other than one built in place, deletes a file
//     (other than the stale GWA file a build in place removes), or leaves a
//     file that is no output (a temporary file);
//   - writes an output that is not a valid WAD (tests/support/output_check.h),
//   or ends
//     with status 0 without writing every output;
//   - with F_TWICE, gives other files, messages or status when run again.
//
//   prog_fuzzer [-show] FILE...   runs each input
//   prog_fuzzer                   under afl-fuzz: inputs from shared memory
//                                 (persistent mode), else one from stdin
//
// -show prints the command line and the outcome of each run.  Environment:
// VORNA_PROG_TIMEOUT (seconds, default 10), VORNA_PROG_RSS_MB (default
// 2048), VORNA_PROG_KEEP=1 keeps the private directory of a finding.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include "output_check.h"
#include "prog_input.h"

// frontend/main.cc's main, renamed by the build.
int VornaProgramMain(int argc, char** argv);

using Bytes = std::vector<uint8_t>;

namespace {

bool show = false;

// ---- Files ----

struct FileState {
  enum Kind { REGULAR, DIRECTORY, LINK, OTHER } kind = REGULAR;
  Bytes data;  // the content of a regular file, the target of a link
  bool operator==(const FileState& o) const {
    return kind == o.kind && data == o.data;
  }
  bool operator!=(const FileState& o) const { return !(*this == o); }
};
using DirState = std::map<std::string, FileState>;

bool ReadFile(const std::string& path, Bytes* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
    out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

[[noreturn]] void Broken(const std::string& what) {
  // A broken fuzzing environment, not a finding of the program; still an
  // abort, so that it is never mistaken for a pass.
  std::fprintf(stderr, "prog_fuzzer: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::abort();
}

void WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f ||
      (!data.empty() &&
       std::fwrite(data.data(), 1, data.size(), f) != data.size()) ||
      std::fclose(f) != 0) {
    Broken("cannot write " + path);
  }
}

DirState Snapshot(const std::string& dir) {
  DirState state;
  DIR* d = opendir(dir.c_str());
  if (!d) Broken("cannot list " + dir);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    FileState fs;
    if (S_ISREG(st.st_mode)) {
      if (!ReadFile(path, &fs.data)) Broken("cannot read " + path);
    } else if (S_ISDIR(st.st_mode)) {
      fs.kind = FileState::DIRECTORY;
    } else if (S_ISLNK(st.st_mode)) {
      fs.kind = FileState::LINK;
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof(target));
      if (n > 0) fs.data.assign(target, target + n);
    } else {
      fs.kind = FileState::OTHER;
    }
    state[name] = fs;
  }
  closedir(d);
  return state;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void MakeFiles(const std::string& dir, const DirState& files) {
  if (mkdir(dir.c_str(), 0777) != 0) Broken("cannot make " + dir);
  for (const auto& [name, fs] : files) {
    std::string path = dir + "/" + name;
    switch (fs.kind) {
      case FileState::REGULAR:
        WriteFile(path, fs.data);
        break;
      case FileState::DIRECTORY:
        if (mkdir(path.c_str(), 0777) != 0) Broken("cannot make " + path);
        break;
      case FileState::LINK:
        if (symlink(std::string(fs.data.begin(), fs.data.end()).c_str(),
                    path.c_str()) != 0) {
          Broken("cannot link " + path);
        }
        break;
      case FileState::OTHER:
        break;
    }
  }
}

// ---- The command line and what it must do ----

struct Plan {
  std::vector<std::string> args;  // without the program name
  DirState files;                 // the files before the run
  // Names in the run directory of every output the run writes, with
  // whether it is a GWA file.
  std::map<std::string, bool> outputs;
  bool help = false;          // exit status 1, nothing touched
  std::string must_fail;      // why the program must refuse (status 5)
  bool normal_built = false;  // the first output's normal nodes are all new
  bool reject_built = false;
  bool force_hexen = false;  // -hexen: Hexen linedefs with or without BEHAVIOR
  std::string must_delete;   // the stale GWA file a build in place removes
};

std::string Upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The value as the program reads it: decimal by strtol, held at the ends of
// an int.
long ReadNumber(const std::string& text) {
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > 2147483647L) v = 2147483647L;
  if (v < -2147483647L - 1) v = -2147483647L - 1;
  return v;
}

// Mostly valid values; a few spellings and edges the parser must get right.
std::string FactorText(uint8_t b) {
  static const char* const ODD[32] = {
      "0",    "33",          "40",         "-1",
      "100",  "2147483648",  "x",          "",
      "11x",  " 5",          "+7",         "0x10",
      "32",   "1",           "-0",         "99999999999999999999",
      "1e1",  "007",         "\t9",        "33 ",
      "64",   "-2147483649", "16",         "5.5",
      "0032", "-32",         "4294967297", "+",
      "-",    "12",          "31",         "255"};
  if (b < 0xE0) return std::to_string(1 + b % 32);
  return ODD[b & 31];
}

std::string MaxblockText(uint16_t v) {
  static const char* const ODD[16] = {
      "999",   "64001", "0",           "-5",     "1000", "64000",
      "x",     "",      "99999999999", "44000x", "1e4",  " 2000",
      "+3000", "65536", "-64000",      "032000"};
  if (v <= 63000) return std::to_string(1000 + v);
  return ODD[v & 15];
}

Plan MakePlan(const prog::Case& c, const Bytes& wad,
              const std::string& run_dir) {
  using namespace prog;
  Plan p;
  const uint32_t f = c.flags;
  auto spell = [&](const std::string& name, const std::string& alias) {
    switch (c.spelling) {
      case S_DOUBLE:
        return "--" + name;
      case S_UPPER:
        return "-" + Upper(name);
      case S_ALIAS:
        return "-" + (alias.empty() ? name : alias);
      default:
        return "-" + name;
    }
  };

  // Files.
  const std::string in = (f & F_NO_EXTENSION) ? "in" : "in.wad";
  const std::string stale = "in.gwa";  // the GWA name of the input
  bool split = false;
  for (int i = 0; i < c.num_extra; i++) split |= c.extra[i] == E_REST;
  size_t cut = split ? c.split % (wad.size() + 1) : wad.size();
  Bytes first(wad.begin(), wad.begin() + cut),
      rest(wad.begin() + cut, wad.end());
  p.files[in].data = first;

  std::vector<std::string> names{(f & F_ABSOLUTE) ? run_dir + "/" + in : in};
  std::vector<std::string> extra_outputs;
  bool bad_extra = false;
  for (int i = 0; i < c.num_extra; i++) {
    std::string n = std::to_string(i + 1);
    switch (c.extra[i]) {
      case E_REST:
        names.push_back("rest" + n + ".wad");
        p.files[names.back()].data = rest;
        break;
      case E_COPY:
        names.push_back("copy" + n + ".wad");
        p.files[names.back()].data = first;
        break;
      case E_MISSING:
        names.push_back("absent" + n + ".wad");
        bad_extra = true;
        break;
      case E_GWA:
        names.push_back("other" + n + ".gwa");
        p.files[names.back()].data = first;
        bad_extra = true;
        break;
    }
    extra_outputs.push_back(names.back().substr(0, names.back().rfind('.')) +
                            ".gwa");
  }

  // The first output: its argument, the file it lands in, whether that file
  // is the input itself.
  std::string out_arg, out_file;
  bool same = false;  // the program must take it for its input
  switch (c.output) {
    case O_NONE:
      out_file = stale;
      break;
    case O_WAD:
      out_arg = out_file = "out.wad";
      break;
    case O_GWA:
      out_arg = out_file = "out.gwa";
      break;
    case O_SAME:
      out_arg = out_file = in;
      same = true;
      break;
    case O_SAME_PATH:
      out_arg = "./" + in;
      out_file = in;
      same = true;
      break;
    case O_LINK:
      out_arg = "link.wad";
      out_file = in;
      same = true;
      p.files["link.wad"].kind = FileState::LINK;
      p.files["link.wad"].data.assign(in.begin(), in.end());
      break;
    case O_SAME_CASE:
      out_arg = out_file = Upper(in);
      same = !(f & F_ABSOLUTE);  // equal names, ignoring case
      break;
    case O_NO_DIR:
      out_arg = "nodir/out.wad";
      break;
  }
  const bool gwa = c.output == O_NONE || c.output == O_GWA ||
                   (f & F_FORCEGWA) || c.num_extra > 0;
  const bool out_is_input = out_file == in;
  if (f & F_STALE_GWA) {
    const std::string old = "stale GWA file\n";
    p.files[stale].data.assign(old.begin(), old.end());
    if (c.output == O_SAME || c.output == O_SAME_PATH) p.must_delete = stale;
  }
  bool out_dir = false;
  if (!out_file.empty() && !out_is_input) {
    if (f & F_OUTPUT_IS_DIR) {
      p.files[out_file] = FileState{FileState::DIRECTORY, {}};
      out_dir = true;
    } else if (f & F_OUTPUT_EXISTS) {
      const std::string old = "old output\n";
      p.files[out_file].data.assign(old.begin(), old.end());
    }
  }
  if (!out_file.empty()) p.outputs[out_file] = gwa;
  for (const std::string& name : extra_outputs) p.outputs[name] = true;
  p.normal_built = (f & F_NORMAL) && !gwa;
  p.reject_built = !(f & F_NOREJECT);
  p.force_hexen = f & F_HEXEN;

  // The command line.
  std::vector<std::string> opts;
  if (f & F_QUIET) opts.push_back(spell("q", "quiet"));
  if (f & F_FAST) opts.push_back(spell("fast", ""));
  std::string factor = FactorText(c.factor),
              maxblock = MaxblockText(c.maxblock);
  if (f & F_FACTOR) {
    opts.push_back(spell("factor", ""));
    opts.push_back(factor);
  }
  if (f & F_NOREJECT) opts.push_back(spell("noreject", ""));
  if (f & F_NOPROG) opts.push_back(spell("noprog", "noprogress"));
  if (f & F_WARN) opts.push_back(spell("warn", ""));
  if (f & F_PACKSIDES) opts.push_back(spell("packsides", "pack"));
  if (f & F_NORMAL) opts.push_back(spell("normal", "forcenormal"));
  if (f & F_LOADALL) opts.push_back(spell("loadall", ""));
  if (f & F_NONORMAL) opts.push_back(spell("nonormal", ""));
  if (f & F_FORCEGWA) opts.push_back(spell("forcegwa", ""));
  if (f & F_KEEPSECT)
    opts.push_back(
        spell("keepsect", (c.choice & 1) ? "keepsectors" : "keepsec"));
  if (f & F_NOPRUNE) opts.push_back(spell("noprune", ""));
  if (f & F_MAXBLOCK) {
    opts.push_back(spell("maxblock", ""));
    opts.push_back(maxblock);
  }
  if (f & F_HEXEN) opts.push_back(spell("hexen", ""));
  if (f & F_IGNORED)
    opts.push_back(spell((c.choice & 2) ? "keepdummy" : "fresh", ""));
  static const char* const VERSION_NAMES[8] = {"",   "v1", "v2", "v3",
                                               "v5", "v4", "v9", "v5x"};
  if (c.version != V_NONE) opts.push_back(spell(VERSION_NAMES[c.version], ""));
  if (f & F_UNKNOWN_OPTION) opts.push_back(spell("bogus", ""));

  if (!(f & F_OPTIONS_LAST)) p.args = opts;
  p.args.insert(p.args.end(), names.begin(), names.end());
  if (f & F_OPTIONS_LAST) p.args.insert(p.args.end(), opts.begin(), opts.end());
  if (!out_arg.empty()) {
    p.args.push_back("-o");
    p.args.push_back(out_arg);
  }
  if (f & F_MISSING_VALUE) {
    static const char* const LAST[3] = {"-factor", "-maxblock", "-o"};
    p.args.push_back(LAST[(c.choice >> 2) % 3]);
  }

  static const char* const FIRST_WORDS[8] = {
      "/?", "-h", "-help", "--help", "-HELP", "--HELP", "-Help", "--h"};
  if (f & F_NO_ARGS) {
    p.args.clear();
    p.help = true;
  } else if (f & F_HELP) {
    int w = (c.choice >> 4) & 7;
    p.args.insert(p.args.begin(), FIRST_WORDS[w]);
    if (w < 6)
      p.help = true;
    else
      p.must_fail = "a first word that only looks like help";
  }

  // What the program must refuse, whatever the WAD holds.
  auto refuse = [&](bool cond, const char* why) {
    if (cond && p.must_fail.empty()) p.must_fail = why;
  };
  auto bad_number = [](const std::string& text, long lo, long hi) {
    long v = ReadNumber(text);
    return v < lo || v > hi;
  };
  refuse(f & F_UNKNOWN_OPTION, "an unknown option");
  refuse(f & F_MISSING_VALUE, "an option without its value");
  refuse(c.version == V_4 || c.version == V_9,
         "an unsupported GL-Nodes version");
  refuse((f & F_FACTOR) && bad_number(factor, 1, 32), "a factor out of range");
  refuse((f & F_MAXBLOCK) && bad_number(maxblock, 1000, 64000),
         "a maxblock out of range");
  refuse(c.num_extra > 0 && !out_arg.empty(), "-o with several inputs");
  refuse(bad_extra, "a missing or GWA input");
  refuse((f & F_NOPRUNE) && (f & F_PACKSIDES), "-noprune with -packsides");
  refuse((f & F_NORMAL) && gwa, "-normal for a GWA output");
  refuse((f & F_NORMAL) && (f & F_NONORMAL), "-normal with -nonormal");
  refuse(same && gwa, "a GWA output over its own input");
  refuse(c.output == O_NO_DIR, "an output in a missing directory");
  refuse(out_dir, "an output that is a directory");
  return p;
}

// ---- A run ----

struct Outcome {
  bool timed_out = false, too_big = false;
  int status = 0;  // from waitpid
  Bytes out, err;
  DirState after;
};

long RssMb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/statm", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

Outcome Execute(const Plan& plan, const std::string& priv,
                const std::string& run_dir) {
  RemoveTree(run_dir);
  MakeFiles(run_dir, plan.files);
  const std::string out_log = priv + "/stdout", err_log = priv + "/stderr";

  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);
  std::fflush(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) Broken("fork");
  if (pid == 0) {
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(99);
    if (chdir(run_dir.c_str()) != 0) _exit(98);
    int o = open(out_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = open(err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0) _exit(97);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    close(n);
    close(o);
    close(e);
    std::vector<char*> argv;
    static char program[] = "vorna";
    argv.push_back(program);
    for (const std::string& a : plan.args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::exit(VornaProgramMain(static_cast<int>(argv.size() - 1), argv.data()));
  }

  Outcome r;
  const long limit_ms = EnvNumber("VORNA_PROG_TIMEOUT", 10) * 1000;
  const long rss_mb = EnvNumber("VORNA_PROG_RSS_MB", 2048);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int st;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      r.status = st;
      break;
    }
    if (w < 0 && errno != EINTR) Broken("waitpid");
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - start.tv_sec) * 1000 +
              (now.tv_nsec - start.tv_nsec) / 1000000;
    bool late = ms > limit_ms, big = RssMb(pid) > rss_mb;
    if (late || big) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      r.timed_out = late;
      r.too_big = big && !late;
      r.status = st;
      break;
    }
    timespec slice{0, 50 * 1000000};
    sigtimedwait(&chld, nullptr, &slice);
  }
  sigprocmask(SIG_UNBLOCK, &chld, nullptr);
  ReadFile(out_log, &r.out);
  ReadFile(err_log, &r.err);
  r.after = Snapshot(run_dir);
  return r;
}

// ---- Judging a run ----

std::string CommandLine(const Plan& plan) {
  std::string s = "vorna";
  for (const std::string& a : plan.args) s += " '" + a + "'";
  return s;
}

std::string Tail(const Bytes& b, size_t n) {
  size_t from = b.size() > n ? b.size() - n : 0;
  return std::string(b.begin() + from, b.end());
}

bool Contains(const Bytes& b, const char* text) {
  std::string s(b.begin(), b.end());
  return s.find(text) != std::string::npos;
}

std::string Judge(const Plan& plan, const Outcome& r) {
  if (r.timed_out) return "the run did not end within the time limit";
  if (r.too_big) return "the run went past the memory limit";
  if (WIFSIGNALED(r.status)) {
    return std::string("the run ended on signal ") +
           strsignal(WTERMSIG(r.status));
  }
  if (!WIFEXITED(r.status)) return "the run ended strangely";
  const int code = WEXITSTATUS(r.status);
  if (plan.help) {
    if (code != 1)
      return "exit status " + std::to_string(code) +
             " for the help or about text";
    if (r.after != plan.files)
      return "the help or about text touched the files";
    return "";
  }
  if (code != 0 && code != 5) return "exit status " + std::to_string(code);
  if (code == 0 && !plan.must_fail.empty())
    return "exit status 0 for " + plan.must_fail;
  if (code == 5 && r.err.empty()) return "exit status 5 without a message";
  if (Contains(r.err, "INTERNAL ERROR") || Contains(r.out, "INTERNAL ERROR")) {
    return "an internal error";
  }
  if (!plan.must_fail.empty() && r.after != plan.files) {
    return "a refused command line touched the files";
  }

  // Every file before the run: unchanged, or an output rewritten, or the
  // stale GWA file of a build in place, removed.
  for (const auto& [name, before] : plan.files) {
    auto it = r.after.find(name);
    if (it == r.after.end()) {
      if (name == plan.must_delete && code == 0) continue;
      return "the run removed " + name;
    }
    if (it->second != before && !plan.outputs.count(name)) {
      return "the run changed " + name;
    }
  }
  if (code == 0 && !plan.must_delete.empty() &&
      r.after.count(plan.must_delete)) {
    return "a build in place left the stale " + plan.must_delete;
  }
  for (const auto& [name, now] : r.after) {
    if (!plan.files.count(name) && !plan.outputs.count(name))
      return "the run left " + name;
  }
  // Each output written (new or changed) is a valid WAD; after status 0 each
  // one exists and, where -normal rebuilt them, its normal nodes hold up.
  for (const auto& [name, is_gwa] : plan.outputs) {
    auto it = r.after.find(name);
    auto before = plan.files.find(name);
    if (it == r.after.end()) {
      if (code == 0) return "status 0 but no output " + name;
      continue;
    }
    if (it->second.kind != FileState::REGULAR) {
      if (code == 0) return "status 0 but " + name + " is no file";
      continue;
    }
    bool written = before == plan.files.end() || before->second != it->second;
    if (!written && code != 0) continue;
    const Bytes& data = it->second.data;
    bool full = code == 0 && !is_gwa && plan.normal_built;
    std::string why = outcheck::CheckOutputWad(
        data.data(), data.size(), full, plan.reject_built, plan.force_hexen);
    if (!why.empty()) return "bad output " + name + ": " + why;
    if (code == 0 && is_gwa &&
        (data.size() < 4 || std::memcmp(data.data(), "PWAD", 4) != 0)) {
      return "the GWA output " + name + " is no PWAD";
    }
  }
  return "";
}

[[noreturn]] void Finding(const std::string& why, const Plan& plan,
                          const Outcome& r, const std::string& priv) {
  std::fprintf(
      stderr,
      "prog_fuzzer: FINDING: %s\n  command: %s\n  exit: %s %d\n"
      "--- stdout (end) ---\n%s\n--- stderr (end) ---\n%s\n",
      why.c_str(), CommandLine(plan).c_str(),
      WIFSIGNALED(r.status) ? "signal" : "status",
      WIFSIGNALED(r.status) ? WTERMSIG(r.status) : WEXITSTATUS(r.status),
      Tail(r.out, 1500).c_str(), Tail(r.err, 3000).c_str());
  if (std::getenv("VORNA_PROG_KEEP")) {
    std::fprintf(stderr, "  files kept in %s\n", priv.c_str());
  } else {
    RemoveTree(priv);
  }
  std::abort();
}

void RunOne(const Bytes& data) {
  const prog::Case c = prog::Decode(data.data(), data.size());
  const size_t skip =
      data.size() < prog::HEADER_SIZE ? data.size() : prog::HEADER_SIZE;
  const Bytes wad(data.begin() + skip, data.end());

  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base && *base ? base : "/tmp") + "/vorna_prog_XXXXXX";
  if (!mkdtemp(tmpl.data())) Broken("mkdtemp");
  const std::string priv = tmpl, run_dir = priv + "/run";

  const Plan plan = MakePlan(c, wad, run_dir);
  Outcome r = Execute(plan, priv, run_dir);
  if (show) {
    std::fprintf(
        stderr, "%s\n  -> %s %d%s%s\n", CommandLine(plan).c_str(),
        WIFSIGNALED(r.status) ? "signal" : "status",
        WIFSIGNALED(r.status) ? WTERMSIG(r.status) : WEXITSTATUS(r.status),
        plan.must_fail.empty() ? "" : ", must fail: ", plan.must_fail.c_str());
  }
  std::string why = Judge(plan, r);
  if (!why.empty()) Finding(why, plan, r, priv);
  if (c.flags & prog::F_TWICE) {
    Outcome again = Execute(plan, priv, run_dir);
    if (again.status != r.status)
      why = "a second run ended otherwise";
    else if (again.out != r.out)
      why = "a second run printed other messages";
    else if (again.after != r.after)
      why = "a second run wrote other bytes";
    if (!why.empty()) Finding(why, plan, again, priv);
  }
  RemoveTree(priv);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // What this process freed waits in the sanitizer's quarantine; drained,
  // it does not grow the memory every later fork copies.
  __sanitizer_purge_allocator();
#endif
#endif
}

}  // namespace

// Every report of the sanitizers ends the child with an abort, so that it
// shows as a signal; a leak at exit is no fault of a program that exits.
extern "C" const char* __asan_default_options() {
  return "abort_on_error=1:detect_leaks=0:max_allocation_size_mb=1024:"
         "allocator_may_return_null=0";
}
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

#ifdef __AFL_FUZZ_TESTCASE_LEN
__AFL_FUZZ_INIT();
#endif

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-show") == 0) {
    show = true;
    first = 2;
  }
  for (int i = first; i < argc; i++) {
    Bytes data;
    if (!ReadFile(argv[i], &data))
      Broken(std::string("cannot read ") + argv[i]);
    if (show) std::fprintf(stderr, "%s:\n", argv[i]);
    RunOne(data);
  }
  if (first < argc) return 0;
#ifdef __AFL_FUZZ_TESTCASE_LEN
  // Under AFL++, many inputs per process (the program itself still runs in
  // a new child each time), each from shared memory or standard input.
  __AFL_INIT();
  const unsigned char* buf = __AFL_FUZZ_TESTCASE_BUF;
  while (__AFL_LOOP(10000)) {
    size_t len = __AFL_FUZZ_TESTCASE_LEN;
    RunOne(Bytes(buf, buf + len));
  }
#else
  Bytes data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), stdin)) > 0)
    data.insert(data.end(), buf, buf + n);
  RunOne(data);
#endif
  return 0;
}
