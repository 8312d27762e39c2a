/*
 * Test maps are collected as tables, encoded into lump bytes and laid out as an in-memory WAD; the
 * parser reads such bytes back so that tests can inspect them. The host half gives library code a
 * set of callbacks that record messages and turn fatal errors into exceptions, along with a WAD
 * directory and a lazily made level. Hosts nest: each one remembers the host it replaced, while
 * the message log and tick hook are shared statics that a new host resets. The last part runs the
 * built program through the shell and collects its status and output.
 */
#include "wad_builder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <system_error>

#include "bytes.h"
#include "level.h"
#include "system.h"
#include "wad.h"
#include "wad_read.h"

namespace vt {

void PutU8(Bytes& b, int v) { b.push_back(static_cast<uint8_t>(v)); }
// Takes signed and unsigned fields alike, since only the low 16 bits are kept: -32 becomes E0 FF,
// which GetS16 reads back as -32 and GetU16 as 65504.
void PutU16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A name of eight or more characters fills the field with no terminating NUL, and the rest is
// dropped.
void PutName(Bytes& b, const std::string& name) {
  for (size_t i = 0; i < 8; i++) {
    b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  }
}
// The at() calls make a read past the end throw std::out_of_range, so a truncated lump fails the
// test instead of reading stray memory.
int GetU16(const Bytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
int GetS16(const Bytes& b, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(GetU16(b, at)));
}
uint32_t GetU32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) |
         (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) |
         (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
int32_t GetS32(const Bytes& b, size_t at) {
  return static_cast<int32_t>(GetU32(b, at));
}

WadBuilder& WadBuilder::Lump(const std::string& name, const vt::Bytes& data) {
  lumps_.emplace_back(name, data);
  return *this;
}

// The directory offset goes into the header before any data is written, so the sizes are summed
// first. A single lump of 5 bytes puts the directory at 12 + 5 = 17. An empty lump, such as a
// level marker, gets the offset at which the next lump's data starts.
Bytes WadBuilder::Bytes() const {
  vt::Bytes out;
  // The header needs four characters here; at() throws when the magic is shorter, and further
  // characters are ignored.
  for (size_t i = 0; i < 4; i++)
    out.push_back(static_cast<uint8_t>(magic_.at(i)));
  size_t data_size = 0;
  for (const auto& [name, data] : lumps_) data_size += data.size();
  PutU32(out, static_cast<uint32_t>(lumps_.size()));
  PutU32(out, static_cast<uint32_t>(12 + data_size));
  std::vector<uint32_t> offsets;
  for (const auto& [name, data] : lumps_) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  for (size_t i = 0; i < lumps_.size(); i++) {
    PutU32(out, offsets[i]);
    PutU32(out, static_cast<uint32_t>(lumps_[i].second.size()));
    PutName(out, lumps_[i].first);
  }
  return out;
}

Bytes Vertexes(const std::vector<VertexDef>& v) {
  Bytes b;
  for (const auto& e : v) {
    PutU16(b, e.x);
    PutU16(b, e.y);
  }
  return b;
}

Bytes Sectors(const std::vector<SectorDef>& s) {
  Bytes b;
  for (const auto& e : s) {
    PutU16(b, e.floor);
    PutU16(b, e.ceiling);
    PutName(b, e.floor_tex);
    PutName(b, e.ceiling_tex);
    PutU16(b, e.light);
    PutU16(b, e.special);
    PutU16(b, e.tag);
  }
  return b;
}

Bytes Sidedefs(const std::vector<SideDef>& s) {
  Bytes b;
  for (const auto& e : s) {
    PutU16(b, e.x_offset);
    PutU16(b, e.y_offset);
    PutName(b, e.upper);
    PutName(b, e.lower);
    PutName(b, e.middle);
    PutU16(b, e.sector);
  }
  return b;
}

// Each record takes 14 bytes. An absent left side is the default 0xFFFF, written like any other
// index.
Bytes Linedefs(const std::vector<LineDef>& l) {
  Bytes b;
  for (const auto& e : l) {
    PutU16(b, e.v1);
    PutU16(b, e.v2);
    PutU16(b, e.flags);
    PutU16(b, e.type);
    PutU16(b, e.tag);
    PutU16(b, e.right);
    PutU16(b, e.left);
  }
  return b;
}

// Each record takes 16 bytes: the type shrinks to one byte, so only its low 8 bits survive, and
// the five args take the place of the tag, which is not written.
Bytes LinedefsHexen(const std::vector<LineDef>& l) {
  Bytes b;
  for (const auto& e : l) {
    PutU16(b, e.v1);
    PutU16(b, e.v2);
    PutU16(b, e.flags);
    PutU8(b, e.type);
    for (int a : e.args) PutU8(b, a);
    PutU16(b, e.right);
    PutU16(b, e.left);
  }
  return b;
}

Bytes Things(const std::vector<ThingDef>& t) {
  Bytes b;
  for (const auto& e : t) {
    PutU16(b, e.x);
    PutU16(b, e.y);
    PutU16(b, e.angle);
    PutU16(b, e.type);
    PutU16(b, e.flags);
  }
  return b;
}

// Each record takes 20 bytes, against 10 in the Doom layout; the fields that ThingDef lacks are
// written as zero.
Bytes ThingsHexen(const std::vector<ThingDef>& t) {
  Bytes b;
  for (const auto& e : t) {
    PutU16(b, 0);  // tid
    PutU16(b, e.x);
    PutU16(b, e.y);
    PutU16(b, 0);  // z
    PutU16(b, e.angle);
    PutU16(b, e.type);
    PutU16(b, e.flags);
    for (int i = 0; i < 6; i++) PutU8(b, 0);  // special and args
  }
  return b;
}

int MapBuilder::Sector(const SectorDef& def) {
  sectors.push_back(def);
  return static_cast<int>(sectors.size()) - 1;
}

// Sharing works through vertex_at_, so a vertex pushed straight into `vertices` is not found here
// and the same spot would get a second index.
int MapBuilder::Vertex(int x, int y) {
  auto it = vertex_at_.find({x, y});
  if (it != vertex_at_.end()) return it->second;
  vertices.push_back({x, y});
  int n = static_cast<int>(vertices.size()) - 1;
  vertex_at_[{x, y}] = n;
  return n;
}

void MapBuilder::Wall(int x1, int y1, int x2, int y2, int sector) {
  // Braced initialisers run left to right, so the start vertex is numbered before the end vertex
  // when both are new.
  LineDef line{Vertex(x1, y1), Vertex(x2, y2)};
  sides.push_back({sector});
  line.right = static_cast<int>(sides.size()) - 1;
  lines.push_back(line);
}

void MapBuilder::TwoSided(int x1, int y1, int x2, int y2, int front, int back) {
  LineDef line{Vertex(x1, y1), Vertex(x2, y2)};
  // Replaces the default flags of 1 rather than adding to them, so the line is two-sided and not
  // impassable.
  line.flags = 4;
  sides.push_back({front, 0, 0, "STARTAN3", "STARTAN3", "-"});
  line.right = static_cast<int>(sides.size()) - 1;
  sides.push_back({back, 0, 0, "STARTAN3", "STARTAN3", "-"});
  line.left = static_cast<int>(sides.size()) - 1;
  lines.push_back(line);
}

namespace {

// Twice the signed area: positive for an anticlockwise polygon.
long long SignedArea2(const std::vector<VertexDef>& pts) {
  // Shoelace sum over the closed ring, the modulo joining the last point to the first. The square
  // (0,0), (0,64), (64,64), (64,0) gives 0 - 4096 - 4096 + 0 = -8192: clockwise, with an area of
  // 4096. The products are widened first so that large coordinates cannot overflow int.
  long long sum = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % pts.size()];
    sum +=
        static_cast<long long>(a.x) * b.y - static_cast<long long>(b.x) * a.y;
  }
  return sum;
}

// Reversing keeps the same ring but starts it at the last point, so the numbering of new vertices
// and lines depends on the winding the caller used. A zero area counts as anticlockwise.
std::vector<VertexDef> Oriented(std::vector<VertexDef> pts, bool clockwise) {
  bool is_clockwise = SignedArea2(pts) < 0;
  if (is_clockwise != clockwise) {
    std::vector<VertexDef> rev(pts.rbegin(), pts.rend());
    return rev;
  }
  return pts;
}

}  // namespace

// With y upward, walking clockwise keeps the interior on the right.
void MapBuilder::Room(const std::vector<VertexDef>& pts, int sector) {
  auto p = Oriented(pts, true);
  for (size_t i = 0; i < p.size(); i++) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    Wall(a.x, a.y, b.x, b.y, sector);
  }
}

// Anticlockwise order puts the solid inside on each wall's left, so the right sides face the
// surrounding sector.
void MapBuilder::Pillar(const std::vector<VertexDef>& pts, int outer_sector) {
  auto p = Oriented(pts, false);
  for (size_t i = 0; i < p.size(); i++) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    Wall(a.x, a.y, b.x, b.y, outer_sector);
  }
}

void MapBuilder::Inner(const std::vector<VertexDef>& pts, int inner,
                       int outer) {
  auto p = Oriented(pts, true);
  for (size_t i = 0; i < p.size(); i++) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    TwoSided(a.x, a.y, b.x, b.y, inner, outer);
  }
}

void MapBuilder::AddTo(WadBuilder& wad, const std::string& level,
                       bool hexen) const {
  wad.Lump(level);
  wad.Lump("THINGS", hexen ? ThingsHexen(things) : Things(things));
  wad.Lump("LINEDEFS", hexen ? LinedefsHexen(lines) : Linedefs(lines));
  wad.Lump("SIDEDEFS", Sidedefs(sides));
  wad.Lump("VERTEXES", Vertexes(vertices));
  wad.Lump("SECTORS", Sectors(sectors));
  if (hexen)
    wad.Lump("BEHAVIOR", Bytes{'A', 'C', 'S', 0, 8, 0, 0, 0, 0, 0, 0, 0});
}

std::vector<std::string> ParsedWad::Names() const {
  std::vector<std::string> names;
  for (const auto& l : lumps) names.push_back(l.name);
  return names;
}

// The result points into `lumps`, so it is good only while this ParsedWad lives and its list is
// unchanged.
const ParsedLump* ParsedWad::Find(const std::string& name, size_t from) const {
  for (size_t i = from; i < lumps.size(); i++) {
    if (lumps[i].name == name) return &lumps[i];
  }
  return nullptr;
}

// Only the first marker named `level` is searched; a miss there returns null without trying a
// later marker of the same name.
const ParsedLump* ParsedWad::LevelLump(const std::string& level,
                                       const std::string& name) const {
  for (size_t i = 0; i < lumps.size(); i++) {
    if (lumps[i].name != level) continue;
    for (size_t j = i + 1; j < lumps.size(); j++) {
      if (lumps[j].name == name) return &lumps[j];
      // Stop at the next level marker of either kind.
      if (j + 1 < lumps.size() && lumps[j + 1].name == "THINGS" &&
          lumps[j].name != level && lumps[j].name.rfind("GL_", 0) != 0) {
        break;
      }
    }
    return nullptr;
  }
  return nullptr;
}

ParsedWad ParseWad(const Bytes& file) {
  if (file.size() < 12) throw std::runtime_error("WAD shorter than its header");
  ParsedWad wad;
  wad.magic.assign(file.begin(), file.begin() + 4);
  uint32_t count = GetU32(file, 4);
  wad.dir_offset = GetU32(file, 8);
  // Summed in 64 bits, because a bad offset or count could wrap a 32-bit sum and pass the check.
  // The loop below relies on this check when it indexes directory entries directly.
  if (static_cast<uint64_t>(wad.dir_offset) + 16ull * count > file.size()) {
    throw std::runtime_error("directory runs past the end of the WAD");
  }
  for (uint32_t i = 0; i < count; i++) {
    size_t at = wad.dir_offset + 16 * i;
    ParsedLump lump;
    lump.offset = GetU32(file, at);
    uint32_t length = GetU32(file, at + 4);
    // Stops at the first NUL or after eight characters, as a full-length name has no terminator.
    for (size_t k = 0; k < 8 && file[at + 8 + k]; k++) {
      lump.name.push_back(static_cast<char>(file[at + 8 + k]));
    }
    if (static_cast<uint64_t>(lump.offset) + length > file.size()) {
      throw std::runtime_error("lump " + lump.name + " runs past the end");
    }
    lump.data.assign(file.begin() + lump.offset,
                     file.begin() + lump.offset + length);
    wad.lumps.push_back(std::move(lump));
  }
  return wad;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/vorna_test_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. An empty
  // TMPDIR counts as unset.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  return name.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()),
          static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// ---- Recording host ----

namespace {

// Shared by all hosts: constructing a nested ScopedHost also wipes the messages of the outer one.
std::vector<std::string> recorded;

std::string Format(const char* fmt, va_list ap) {
  // Longer texts are cut to 4095 characters.
  char buf[4096];
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  return buf;
}

void HostFatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = Format(fmt, ap);
  va_end(ap);
  // Recorded before the throw, so Said() finds fatal texts as well as printed ones.
  recorded.push_back(text);
  throw FatalCaught(text);
}

void HostPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  recorded.push_back(Format(fmt, ap));
  va_end(ap);
}

void HostTicker() {
  if (ScopedHost::on_tick) ScopedHost::on_tick();
}
bool HostOpen(int kind) { return kind == 1 || kind == 2; }
void HostTitle(const char*) {}
void HostBar(int, int) {}
void HostLimit(int, int) {}
void HostText(int, const char*) {}
void HostClose() {}

}  // namespace

// Positional, so the order must match the members of BuildFuncs.
const BuildFuncs ScopedHost::funcs = {HostFatal, HostPrint, HostTicker,
                                      HostOpen,  HostTitle, HostBar,
                                      HostLimit, HostText,  HostClose};
void (*ScopedHost::on_tick)() = nullptr;

namespace {
ScopedHost* current_host = nullptr;
}  // namespace

// `host` points at this object's own info and comms, so changes a test makes to them are seen
// through it.
ScopedHost::ScopedHost()
    : info(default_buildinfo), comms(default_buildcomms), outer_(current_host) {
  recorded.clear();
  on_tick = nullptr;
  host = Host{&info, &funcs, &comms, nullptr, nullptr};
  current_host = this;
  InitEndian();
}

ScopedHost::~ScopedHost() {
  // The level can point at lumps of `wad`, so it goes before the input is closed. Left to member
  // destruction, it would outlive CloseInput.
  level_.reset();
  CloseInput(wad);
  if (comms.message) VornaFree(comms.message);
  current_host = outer_;
  on_tick = nullptr;
}

// Later changes to wad.current_level do not reach a level that already exists; ResetLevel is
// needed for that.
LevelContext& ScopedHost::Level() {
  if (!level_) level_ = std::make_unique<LevelContext>(host, wad.current_level);
  return *level_;
}

// In place, so that references to the level stay good across a reset.
void ScopedHost::ResetLevel() {
  if (!level_) return;
  LevelContext* lev = level_.get();
  lev->~LevelContext();
  new (lev) LevelContext(host, wad.current_level);
}

void ScopedHost::FinishLevel() {
  LevelContext& lev = Level();
  if (lev.gl_marker && lev.lump) {
    LinkGLMarker(wad, lev.lump, lev.gl_marker);
    // Cleared so that a second call, such as NextLevel after an explicit FinishLevel, does not
    // link the marker twice.
    lev.gl_marker = nullptr;
  }
}

// The old level is finished before the search moves on, and the new lumps are read before
// ResetLevel builds a context for them. A failed read throws with the old context still in place.
// When no level is left the context is still reset.
bool ScopedHost::NextLevel() {
  FinishLevel();
  bool found = FindNextLevel(wad);
  if (found && LoadLevelLumps(host, wad, wad.current_level) != RESULT_OK) {
    throw FatalCaught(comms.message ? comms.message : "level not read");
  }
  ResetLevel();
  return found;
}

Lump* ScopedHost::UseTestLevel(const char* name) {
  Lump* marker = NewLump(UtilStrDup(name));
  marker->level = NewLevel(0);
  AppendTopLump(wad, marker);
  wad.current_level = marker;
  // Set explicitly, because Level() may return a context made earlier for another lump or for
  // none.
  Level().lump = marker;
  return marker;
}

ScopedHost* ScopedHost::Current() { return current_host; }

// Needs a live ScopedHost, as Current() is null without one.
LevelContext& CurrentLevel() { return ScopedHost::Current()->Level(); }

// Other exception types pass through to the test.
std::string FatalText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FatalCaught& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string>& ScopedHost::Messages() { return recorded; }

// Messages are joined without separators, so Said() can also match text that spans two calls.
std::string ScopedHost::AllMessages() {
  std::string all;
  for (const auto& m : recorded) all += m;
  return all;
}

bool ScopedHost::Said(const std::string& text) {
  return AllMessages().find(text) != std::string::npos;
}

// ---- Running the program ----

namespace {

// Inside single quotes the shell treats everything literally except the quote itself, which is
// written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace

RunResult RunVorna(const std::vector<std::string>& args,
                   const std::string& cwd) {
  TempDir tmp;
  const std::string& dir = tmp.path();
  std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  std::string cmd = "cd " + ShellQuote(cwd) + " && " + ShellQuote(VORNA_BIN);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  // Input comes from /dev/null so that the program cannot wait on a terminal. The redirections
  // belong to the program alone: if cd fails, the output files are never created and ReadFile
  // throws.
  cmd += " </dev/null >" + ShellQuote(out_path) + " 2>" + ShellQuote(err_path);
  int raw = std::system(cmd.c_str());
  RunResult r;
  // Death by signal 11 gives 128 + 11 = 139. The status stays -1 when system() itself fails.
  if (raw != -1 && WIFEXITED(raw))
    r.status = WEXITSTATUS(raw);
  else if (raw != -1 && WIFSIGNALED(raw))
    r.status = 128 + WTERMSIG(raw);
  Bytes o = ReadFile(out_path), e = ReadFile(err_path);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

}  // namespace vt
