/*
 * Turns a small level description into the bytes of a WAD, so that tests can feed real lumps to a
 * reader. The level constructors at the end supply vertices, split points, segs, subsectors and
 * nodes; LevelLumps encodes them as map lumps, with the chosen form of normal nodes and an
 * optional GL section, and BuildWad packs the result with a directory. Tests can alter a lump
 * through FindLump in between. All encoders share one numbering, in which ids from SPLIT_BASE up
 * mean split points and smaller ones map vertices. TempDir gives a test a directory that is
 * removed with the object.
 */
#include "test_wad.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace testwad {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/vorna-check-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a zero byte. If it
  // fails, `path` stays empty.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) != nullptr) path = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // An empty path means no directory was made, so nothing may be removed. The error_code overload
  // reports a failed removal without throwing from the destructor.
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}
namespace {

// Keeps the low byte only. Put16 and Put32 build on this to write little-endian, so 0x1234 becomes
// 34 12, and wider values are cut to the field size without notice.
void Put8(Bytes* b, uint32_t v) { b->push_back(static_cast<uint8_t>(v)); }
void Put16(Bytes* b, uint32_t v) {
  Put8(b, v);
  Put8(b, v >> 8);
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v);
  Put16(b, v >> 16);
}
void PutMagic(Bytes* b, const char* magic) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(magic[i]));
}
// 16.16 fixed point, cut toward zero: 32.5 becomes 0x00208000. The value has to lie within -32768
// to just under 32768 to fit.
int32_t Fixed(double v) { return static_cast<int32_t>(v * 65536); }

std::pair<double, double> Coords(const Level& level, int id) {
  if (id >= SPLIT_BASE) return level.splits[id - SPLIT_BASE];
  return {level.vertices[id].first, level.vertices[id].second};
}

void PutNode28(Bytes* b, const Node& n) {
  for (int16_t v : {n.x, n.y, n.dx, n.dy}) Put16(b, static_cast<uint16_t>(v));
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) Put16(b, static_cast<uint16_t>(n.box[c][k]));
  // The subsector mark moves from SUB to bit 15, which leaves 15 bits for the index: SUB | 1 is
  // written as 0x8001. The whole record takes 8 + 16 + 4 = 28 bytes.
  for (uint32_t child : n.child)
    Put16(b, (child & SUB) ? (0x8000 | (child & 0x7FFF)) : child);
}

void PutNode32(Bytes* b, const Node& n) {
  for (int16_t v : {n.x, n.y, n.dx, n.dy}) Put16(b, static_cast<uint16_t>(v));
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) Put16(b, static_cast<uint16_t>(n.box[c][k]));
  // Children are written at full width with the SUB mark unchanged, so this record is 32 bytes
  // long and otherwise equal to the one from PutNode28.
  for (uint32_t child : n.child) Put32(b, child);
}

Bytes Blockmap(const Level& level) {
  int min_x = 32767, min_y = 32767, max_x = -32768, max_y = -32768;
  for (auto [x, y] : level.vertices) {
    min_x = std::min<int>(min_x, x);
    max_x = std::max<int>(max_x, x);
    min_y = std::min<int>(min_y, y);
    max_y = std::max<int>(max_y, y);
  }
  // The extra column and row hold lines that lie exactly on the far edge: a level 128 wide gets
  // two columns, and x = 128 falls in the second. The level needs at least one vertex for these
  // extents to make sense.
  int cols = (max_x - min_x) / 128 + 1, rows = (max_y - min_y) / 128 + 1;
  std::vector<std::vector<uint16_t>> blocks(cols * rows);
  for (size_t l = 0; l < level.lines.size(); ++l) {
    auto a = level.vertices[level.lines[l].v1],
         b = level.vertices[level.lines[l].v2];
    int c1 = (std::min(a.first, b.first) - min_x) / 128;
    int c2 = (std::max(a.first, b.first) - min_x) / 128;
    int r1 = (std::min(a.second, b.second) - min_y) / 128;
    int r2 = (std::max(a.second, b.second) - min_y) / 128;
    // A line is listed in every block its bounding box touches, so a diagonal line may also appear
    // in blocks it does not cross.
    for (int r = r1; r <= r2; ++r)
      for (int c = c1; c <= c2; ++c)
        blocks[r * cols + c].push_back(static_cast<uint16_t>(l));
  }
  Bytes b;
  for (int v : {min_x, min_y, cols, rows}) Put16(&b, static_cast<uint16_t>(v));
  // Offsets count 16-bit words from the start of the lump: four header words, then one per block.
  // Each list adds two words for its leading 0 and closing 0xFFFF. TwoRooms has two blocks, so its
  // first list starts at 6 and, holding six lines, puts the second at 14.
  size_t offset = 4 + blocks.size();
  for (const auto& list : blocks) {
    Put16(&b, static_cast<uint16_t>(offset));
    offset += list.size() + 2;
  }
  for (const auto& list : blocks) {
    Put16(&b, 0);
    for (uint16_t line : list) Put16(&b, line);
    Put16(&b, 0xFFFF);
  }
  return b;
}

std::vector<Lump> NormalNodes(const Level& level, Normal normal) {
  Bytes segs, ssectors, nodes;
  size_t num_map = level.vertices.size();
  // Normal nodes hold no minisegs: recount the subsectors without them (a
  // level without minisegs keeps its subsectors as they are, faults and all).
  bool has_minisegs = false;
  for (const Seg& s : level.segs) has_minisegs |= s.line < 0;
  std::vector<std::pair<uint32_t, uint32_t>> real_subsectors = level.subsectors;
  // Number of segs that go into the ZNOD data. After a recount it equals the segs written as long
  // as the subsectors cover each seg once.
  uint32_t running = level.segs.size();
  if (has_minisegs) {
    real_subsectors.clear();
    running = 0;
    for (auto [count, first] : level.subsectors) {
      uint32_t real = 0;
      // The second bound stops at the end of the segs when a subsector claims more than there are.
      // For LShapedRoom, {5, 0} and {4, 5} become {4, 0} and {3, 4}.
      for (uint32_t k = first; k < first + count && k < level.segs.size(); ++k)
        real += level.segs[k].line >= 0;
      real_subsectors.push_back({real, running});
      running += real;
    }
  }
  if (normal == Normal::CLASSIC) {
    for (const Seg& s : level.segs) {
      if (s.line < 0) continue;
      const Line& line = level.lines[s.line];
      // Angle and offset are measured along the line as seen from the seg's side, so side 1 swaps
      // the ends.
      auto from = Coords(level, s.side == 0 ? line.v1 : line.v2);
      auto to = Coords(level, s.side == 0 ? line.v2 : line.v1);
      double degrees =
          std::atan2(to.second - from.second, to.first - from.first) * 180 /
          M_PI;
      // atan2 gives -180 to 180 degrees, and converting a negative double to unsigned is
      // undefined, so the angle is first brought into 0 to 360. A line straight down turns from
      // -90 to 270 and is stored as 49152 of 65536.
      if (degrees < 0) degrees += 360;
      auto start = Coords(level, s.v1);
      double offset =
          std::hypot(start.first - from.first, start.second - from.second);
      for (int id : {s.v1, s.v2})
        Put16(&segs, id >= SPLIT_BASE ? num_map + id - SPLIT_BASE : id);
      Put16(&segs, static_cast<uint32_t>(degrees * 65536 / 360));
      Put16(&segs, s.line);
      Put16(&segs, s.side);
      Put16(&segs, static_cast<uint32_t>(std::ceil(offset)));
    }
    for (auto [count, first] : real_subsectors) {
      Put16(&ssectors, count);
      Put16(&ssectors, first);
    }
    for (const Node& n : level.nodes) PutNode28(&nodes, n);
  } else if (normal == Normal::ZNOD) {
    Bytes plain;
    Put32(&plain, num_map);
    Put32(&plain, level.splits.size());
    for (auto [x, y] : level.splits) {
      Put32(&plain, Fixed(x));
      Put32(&plain, Fixed(y));
    }
    Put32(&plain, real_subsectors.size());
    // Only the counts are stored. Each first seg follows from adding up the counts before it, so
    // the segs must come in subsector order.
    for (auto [count, first] : real_subsectors) Put32(&plain, count);
    Put32(&plain, running);
    for (const Seg& s : level.segs) {
      if (s.line < 0) continue;
      for (int id : {s.v1, s.v2})
        Put32(&plain, id >= SPLIT_BASE ? num_map + id - SPLIT_BASE : id);
      Put16(&plain, s.line);
      Put8(&plain, s.side);
    }
    Put32(&plain, level.nodes.size());
    for (const Node& n : level.nodes) PutNode32(&plain, n);
    // `size` goes in as the buffer's capacity and comes back as the compressed length, hence the
    // resize. The magic stays uncompressed in front, and SEGS and SSECTORS remain empty because
    // everything is in NODES.
    uLongf size = compressBound(plain.size());
    Bytes packed(size);
    compress2(packed.data(), &size, plain.data(), plain.size(), 9);
    packed.resize(size);
    PutMagic(&nodes, "ZNOD");
    nodes.insert(nodes.end(), packed.begin(), packed.end());
  }
  return {{"SEGS", segs}, {"SSECTORS", ssectors}, {"NODES", nodes}};
}

}  // namespace

// Unlike the normal nodes, this keeps minisegs, so subsector ranges and partner indices are
// written as they stand in the level. The form decides the field widths, the magics and the bit
// that marks a split point.
std::vector<Lump> GLSection(const Level& level, GL gl) {
  Bytes vert, segs, ssect, nodes;
  if (gl == GL::V1) {
    for (auto [x, y] : level.splits) {
      // This form has whole map units only, so split points are rounded, while the others keep the
      // fraction in 16.16.
      Put16(&vert, static_cast<uint16_t>(std::lround(x)));
      Put16(&vert, static_cast<uint16_t>(std::lround(y)));
    }
  } else {
    PutMagic(&vert, gl == GL::V5 ? "gNd5" : "gNd2");
    for (auto [x, y] : level.splits) {
      Put32(&vert, Fixed(x));
      Put32(&vert, Fixed(y));
    }
  }
  bool wide = gl == GL::V3 || gl == GL::V5;
  // The bit tells a split point from a map vertex, and the index after it starts at 0 again: split
  // 0 is 0x40000000 in V3 and 0x80000000 in V5.
  uint32_t gl_bit = gl == GL::V3   ? 0x40000000u
                    : gl == GL::V5 ? 0x80000000u
                                   : 0x8000u;
  if (gl == GL::V3) {
    PutMagic(&segs, "gNd3");
    PutMagic(&ssect, "gNd3");
  }
  for (const Seg& s : level.segs) {
    for (int id : {s.v1, s.v2}) {
      uint32_t ref = id >= SPLIT_BASE ? (gl_bit | (id - SPLIT_BASE)) : id;
      wide ? Put32(&segs, ref) : Put16(&segs, ref);
    }
    // A miniseg has no line, and a seg may have no partner; both are written as all ones in the
    // width of the field.
    Put16(&segs, s.line < 0 ? 0xFFFF : s.line);
    Put16(&segs, s.side);
    if (wide)
      Put32(&segs, s.partner < 0 ? 0xFFFFFFFFu : s.partner);
    else
      Put16(&segs, s.partner < 0 ? 0xFFFF : s.partner);
  }
  for (auto [count, first] : level.subsectors) {
    wide ? Put32(&ssect, count) : Put16(&ssect, count);
    wide ? Put32(&ssect, first) : Put16(&ssect, first);
  }
  for (const Node& n : level.nodes)
    gl == GL::V5 ? PutNode32(&nodes, n) : PutNode28(&nodes, n);
  return {{"GL_" + level.name, {}}, {"GL_VERT", vert},   {"GL_SEGS", segs},
          {"GL_SSECT", ssect},      {"GL_NODES", nodes}, {"GL_PVS", {}}};
}

// Lumps come out in the usual map order after the level's name marker, since readers may find them
// by position. The GL section follows the complete map.
std::vector<Lump> LevelLumps(const Level& level, Normal normal, GL gl) {
  Bytes things, linedefs, sidedefs, vertexes, sectors;
  if (level.hexen) Put16(&things, 0);  // thing id
  // The start is at (32,32), which lies inside each of the three rooms built below.
  Put16(&things, 32);
  Put16(&things, 32);
  Put16(&things, 0);
  if (level.hexen) Put16(&things, 0);  // angle, after the height
  Put16(&things, 1);                   // player 1 start
  Put16(&things, 7);
  // Fills the Hexen record up to 20 bytes with a zero special and arguments; the Doom record is
  // complete at 10.
  if (level.hexen) things.resize(20, 0);
  for (const Line& line : level.lines) {
    Put16(&linedefs, line.v1);
    Put16(&linedefs, line.v2);
    Put16(&linedefs, line.flags);
    // Doom: type and tag; Hexen: type byte and five argument bytes.
    linedefs.resize(linedefs.size() + (level.hexen ? 6 : 4), 0);
    Put16(&linedefs, line.right);
    Put16(&linedefs, line.left);
  }
  for (uint16_t sector : level.side_sectors) {
    // The 28 zero bytes stand for the offsets and texture names, which puts the sector in the last
    // two of the 30 bytes.
    sidedefs.resize(sidedefs.size() + 28, 0);
    Put16(&sidedefs, sector);
  }
  for (auto [x, y] : level.vertices) {
    Put16(&vertexes, static_cast<uint16_t>(x));
    Put16(&vertexes, static_cast<uint16_t>(y));
  }
  // Only classic segs look for split points in VERTEXES. ZNOD and the GL lumps carry their own, so
  // there the lump holds just the map vertices.
  if (normal == Normal::CLASSIC)
    for (auto [x, y] : level.splits) {
      Put16(&vertexes, static_cast<uint16_t>(std::lround(x)));
      Put16(&vertexes, static_cast<uint16_t>(std::lround(y)));
    }
  sectors.resize(26 * level.num_sectors, 0);
  // One bit per ordered pair of sectors, rounded up to whole bytes: two sectors need 4 bits, so 1
  // byte. A zero bit rejects no sight line.
  Bytes reject((level.num_sectors * level.num_sectors + 7) / 8, 0);

  std::vector<Lump> lumps = {{level.name, {}},
                             {"THINGS", things},
                             {"LINEDEFS", linedefs},
                             {"SIDEDEFS", sidedefs},
                             {"VERTEXES", vertexes}};
  for (Lump& lump : NormalNodes(level, normal))
    lumps.push_back(std::move(lump));
  lumps.push_back({"SECTORS", sectors});
  lumps.push_back({"REJECT", reject});
  lumps.push_back({"BLOCKMAP", Blockmap(level)});
  if (level.hexen) lumps.push_back({"BEHAVIOR", Bytes(16, 0)});
  if (gl != GL::NONE)
    for (Lump& lump : GLSection(level, gl)) lumps.push_back(std::move(lump));
  return lumps;
}

Bytes BuildWad(const std::vector<Lump>& lumps, bool iwad) {
  Bytes wad;
  PutMagic(&wad, iwad ? "IWAD" : "PWAD");
  Put32(&wad, lumps.size());
  Put32(&wad, 0);  // directory offset, filled in below
  std::vector<uint32_t> offsets;
  for (const Lump& lump : lumps) {
    // The offset is noted before the data and the padding is added after it, so the directory
    // gives the true size: 5 bytes at offset 12 end at 17, and the next lump starts at 20.
    offsets.push_back(wad.size());
    wad.insert(wad.end(), lump.second.begin(), lump.second.end());
    while (wad.size() % 4 != 0) wad.push_back(0);
  }
  uint32_t dir = wad.size();
  for (size_t i = 0; i < lumps.size(); ++i) {
    Put32(&wad, offsets[i]);
    Put32(&wad, lumps[i].second.size());
    char name[8] = {};
    // Names are cut to 8 characters and filled up with zeros; one of exactly 8 has no closing
    // zero.
    memcpy(name, lumps[i].first.data(),
           std::min<size_t>(8, lumps[i].first.size()));
    wad.insert(wad.end(), name, name + 8);
  }
  // The directory's position is known only now, so it is written over the placeholder in bytes 8
  // to 11, low byte first.
  for (int k = 0; k < 4; ++k) wad[8 + k] = static_cast<uint8_t>(dir >> (8 * k));
  return wad;
}

// Returns the first lump of that name, or null. The pointer leads into the vector, so adding or
// removing lumps can invalidate it.
Lump* FindLump(std::vector<Lump>* lumps, const std::string& name) {
  for (Lump& lump : *lumps)
    if (lump.first == name) return &lump;
  return nullptr;
}

Level SquareRoom() {
  Level level;
  level.vertices = {{0, 0}, {0, 64}, {64, 64}, {64, 0}};
  level.lines = {{0, 1, 1, 0, 0xFFFF},
                 {1, 2, 1, 1, 0xFFFF},
                 {2, 3, 1, 2, 0xFFFF},
                 {3, 0, 1, 3, 0xFFFF}};
  level.side_sectors = {0, 0, 0, 0};
  level.num_sectors = 1;
  // The lines run clockwise, which puts the room on their right, and a single subsector holds all
  // four segs, so the level has no nodes.
  level.segs = {{0, 1, 0, 0}, {1, 2, 1, 0}, {2, 3, 2, 0}, {3, 0, 3, 0}};
  level.subsectors = {{4, 0}};
  return level;
}

Level TwoRooms() {
  Level level;
  level.vertices = {{0, 0}, {0, 64}, {64, 64}, {128, 64}, {128, 0}, {64, 0}};
  level.splits = {{32, 64}};
  level.lines = {{0, 1, 1, 0, 0xFFFF}, {1, 2, 1, 1, 0xFFFF},
                 {2, 3, 1, 2, 0xFFFF}, {3, 4, 1, 3, 0xFFFF},
                 {4, 5, 1, 4, 0xFFFF}, {5, 0, 1, 5, 0xFFFF},
                 {2, 5, 4, 6, 7}};
  level.side_sectors = {0, 0, 1, 1, 1, 0, 0, 1};
  level.num_sectors = 2;
  const int split = SPLIT_BASE;
  level.segs = {{0, 1, 0, 0},    {1, split, 1, 0}, {split, 2, 1, 0},
                {2, 5, 6, 0, 5}, {5, 0, 5, 0},     {5, 2, 6, 1, 3},
                {2, 3, 2, 0},    {3, 4, 3, 0},     {4, 5, 4, 0}};
  level.subsectors = {{5, 0}, {4, 5}};
  level.nodes = {
      {64, 64, 0, -64, {{64, 0, 0, 64}, {64, 0, 64, 128}}, {SUB | 0, SUB | 1}}};
  return level;
}

Level LShapedRoom() {
  Level level;
  level.vertices = {{0, 0}, {0, 128}, {64, 128}, {64, 64}, {128, 64}, {128, 0}};
  level.splits = {{64, 0}};
  level.lines = {{0, 1, 1, 0, 0xFFFF}, {1, 2, 1, 1, 0xFFFF},
                 {2, 3, 1, 2, 0xFFFF}, {3, 4, 1, 3, 0xFFFF},
                 {4, 5, 1, 4, 0xFFFF}, {5, 0, 1, 5, 0xFFFF}};
  level.side_sectors = {0, 0, 0, 0, 0, 0};
  level.num_sectors = 1;
  const int split = SPLIT_BASE;
  // The room is concave at (64,64), so a cut down to the split at (64,0) makes two convex parts.
  // Segs 3 and 5 run along that cut in opposite directions as minisegs, with line -1 and each
  // other as partner.
  level.segs = {{0, 1, 0, 0},         {1, 2, 1, 0},     {2, 3, 2, 0},
                {3, split, -1, 0, 5}, {split, 0, 5, 0}, {split, 3, -1, 0, 3},
                {3, 4, 3, 0},         {4, 5, 4, 0},     {5, split, 5, 0}};
  level.subsectors = {{5, 0}, {4, 5}};
  level.nodes = {{64,
                  128,
                  0,
                  -64,
                  {{128, 0, 0, 64}, {64, 0, 64, 128}},
                  {SUB | 0, SUB | 1}}};
  return level;
}

}  // namespace testwad
