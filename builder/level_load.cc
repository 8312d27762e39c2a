#include "level_load.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "analyze.h"
#include "bytes.h"
#include "polyobj.h"
#include "threads.h"
#include "util.h"
#include "walltip.h"

namespace {

// Entry sizes of the map lumps.
constexpr int RAW_VERTEX_SIZE = 4;
constexpr int RAW_SECTOR_SIZE = 26;
constexpr int RAW_SIDEDEF_SIZE = 30;
constexpr int RAW_LINEDEF_SIZE = 14;
constexpr int RAW_HEXEN_LINEDEF_SIZE = 16;
constexpr int RAW_THING_SIZE = 10;
constexpr int RAW_HEXEN_THING_SIZE = 20;
constexpr int RAW_NODE_SIZE = 28;

constexpr int NO_INDEX_16 = 0xFFFF;
constexpr int CHILD_IS_SUBSEC_16 = 0x8000;

// Both coordinate differences below this make a linedef zero-length.
constexpr double ZERO_LENGTH_EPSILON = 1.0 / 128;

// The tag range that protects a line from splitting, or lets a sector share
// subsectors with others.
constexpr int SPECIAL_TAG_MIN = 900;
constexpr int SPECIAL_TAG_MAX = 999;

// Old nodes are only worth reusing on levels bigger than this.
constexpr int FAST_MIN_SECTORS = 5;
constexpr int FAST_MIN_LINEDEFS = 100;
constexpr int MIN_STALE_NODES = 5;

void ReadName(uint8_t* dest, const uint8_t* p) { std::memcpy(dest, p, 8); }

// The whole entries of a map lump; a trailing part entry is ignored.
struct LumpEntries {
  const uint8_t* data = nullptr;
  int count = 0;
  const uint8_t* Entry(int i, int size) const { return data + i * size; }
};

LumpEntries FindEntries(const LevelContext& lev, const char* name, int size) {
  LumpEntries entries;
  const Lump* lump = FindLevelLump(lev, name);
  if (lump && lump->data && lump->length >= size) {
    entries.data = lump->data;
    entries.count = lump->length / size;
  }
  return entries;
}

bool IsSpecialTag(int tag) {
  return tag >= SPECIAL_TAG_MIN && tag <= SPECIAL_TAG_MAX;
}

// 0xFFFF means no sidedef; so does any number past the last sidedef with
// bit 15 set, which read as a signed field is negative.
Sidedef* ResolveSidedef(LevelContext& lev, int num) {
  if (num == NO_INDEX_16) return nullptr;
  if (num >= lev.num_sidedefs && (num & 0x8000)) return nullptr;
  return LookupSidedef(lev, num);
}

void AttachSidedef(Sidedef* side, const Linedef* line) {
  if (!side) return;
  side->ref_count++;
  if (line->line_type > 0) side->on_special_line = 1;
}

// Right side first, then left, each counted and marked when found.
void AttachSides(LevelContext& lev, Linedef* line, int right_num,
                 int left_num) {
  line->right_side = ResolveSidedef(lev, right_num);
  line->left_side = ResolveSidedef(lev, left_num);
  AttachSidedef(line->right_side, line);
  AttachSidedef(line->left_side, line);
}

Linedef* NewLinedefBetween(LevelContext& lev, int start_num, int end_num) {
  Vertex* start = LookupVertex(lev, start_num);
  Vertex* end = LookupVertex(lev, end_num);
  start->ref_count++;
  end->ref_count++;
  Linedef* line = NewLinedef(lev);
  line->start = start;
  line->end = end;
  line->is_zero_length = std::fabs(start->x - end->x) < ZERO_LENGTH_EPSILON &&
                         std::fabs(start->y - end->y) < ZERO_LENGTH_EPSILON;
  return line;
}

// Where the fields the builder needs sit in one THINGS entry.
struct ThingLayout {
  int size;
  int x, y, type, flags;
};

void ReadThings(LevelContext& lev, const ThingLayout& layout) {
  const LumpEntries raw = FindEntries(lev, "THINGS", layout.size);
  if (raw.count == 0) {
    PrintWarn(lev.host, "Couldn't find any Things\n");
    return;
  }
  Ticker(lev.host);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, layout.size);
    Thing* thing = NewThing(lev);
    thing->x = ReadS16(p + layout.x);
    thing->y = ReadS16(p + layout.y);
    thing->type = ReadU16(p + layout.type);
    thing->flags = ReadU16(p + layout.flags);
    thing->index = i;
  }
}

}  // namespace

bool CheckForNormalNodes(const LevelContext& lev) {
  if (!FindLevelLump(lev, "NODES")) return false;
  const Lump* seg_lump = FindLevelLump(lev, "SEGS");
  if (!seg_lump || seg_lump->length == 0 || CheckLevelLumpZero(seg_lump)) {
    return false;
  }
  const Lump* ssect_lump = FindLevelLump(lev, "SSECTORS");
  if (!ssect_lump || ssect_lump->length == 0 ||
      CheckLevelLumpZero(ssect_lump)) {
    return false;
  }
  return true;
}

void GetVertices(LevelContext& lev) {
  const LumpEntries raw = FindEntries(lev, "VERTEXES", RAW_VERTEX_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Vertices");
  Ticker(lev.host);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_VERTEX_SIZE);
    Vertex* vert = NewVertex(lev);
    vert->x = ReadS16(p);
    vert->y = ReadS16(p + 2);
    vert->index = i;
  }
  lev.num_gl_vert = 0;
  lev.num_complete_seg = 0;
  lev.num_normal_vert = lev.num_vertices;
}

void GetSectors(LevelContext& lev) {
  const LumpEntries raw = FindEntries(lev, "SECTORS", RAW_SECTOR_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Sectors");
  Ticker(lev.host);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_SECTOR_SIZE);
    Sector* sector = NewSector(lev);
    sector->floor_height = ReadS16(p);
    sector->ceiling_height = ReadS16(p + 2);
    ReadName(sector->floor_texture, p + 4);
    ReadName(sector->ceiling_texture, p + 12);
    sector->light_level = ReadU16(p + 20);
    sector->special = ReadU16(p + 22);
    sector->tag = ReadS16(p + 24);
    sector->allows_coalesce = IsSpecialTag(sector->tag) ? 1 : 0;
    sector->index = i;
    sector->ref_count = 0;
  }
}

void GetSidedefs(LevelContext& lev) {
  const LumpEntries raw = FindEntries(lev, "SIDEDEFS", RAW_SIDEDEF_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Sidedefs");
  Ticker(lev.host);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_SIDEDEF_SIZE);
    const int sector_num = ReadU16(p + 28);
    Sector* sector =
        sector_num == NO_INDEX_16 ? nullptr : LookupSector(lev, sector_num);
    if (sector) sector->ref_count++;
    Sidedef* side = NewSidedef(lev);
    side->sector = sector;
    side->x_offset = ReadS16(p);
    side->y_offset = ReadS16(p + 2);
    ReadName(side->upper_texture, p + 4);
    ReadName(side->lower_texture, p + 12);
    ReadName(side->middle_texture, p + 20);
    side->index = i;
  }
}

void GetLinedefs(LevelContext& lev) {
  const LumpEntries raw = FindEntries(lev, "LINEDEFS", RAW_LINEDEF_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Linedefs");
  Ticker(lev.host);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_LINEDEF_SIZE);
    Linedef* line = NewLinedefBetween(lev, ReadU16(p), ReadU16(p + 2));
    line->flags = ReadU16(p + 4);
    line->line_type = ReadU16(p + 6);
    line->tag = ReadS16(p + 8);
    line->is_two_sided = (line->flags & 4) ? 1 : 0;
    line->avoid_split = IsSpecialTag(line->tag) ? 1 : 0;
    AttachSides(lev, line, ReadU16(p + 10), ReadU16(p + 12));
    line->index = i;
  }
}

void GetLinedefsHexen(LevelContext& lev) {
  const LumpEntries raw = FindEntries(lev, "LINEDEFS", RAW_HEXEN_LINEDEF_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Linedefs");
  Ticker(lev.host);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_HEXEN_LINEDEF_SIZE);
    Linedef* line = NewLinedefBetween(lev, ReadU16(p), ReadU16(p + 2));
    line->flags = ReadU16(p + 4);
    line->line_type = ReadU8(p + 6);
    for (int a = 0; a < 5; a++) line->args[a] = ReadU8(p + 7 + a);
    line->tag = 0;
    line->is_two_sided = (line->flags & 4) ? 1 : 0;
    AttachSides(lev, line, ReadU16(p + 12), ReadU16(p + 14));
    line->index = i;
  }
}

void GetThings(LevelContext& lev) {
  ReadThings(lev, {RAW_THING_SIZE, 0, 2, 6, 8});
}

void GetThingsHexen(LevelContext& lev) {
  ReadThings(lev, {RAW_HEXEN_THING_SIZE, 2, 4, 10, 12});
}

void GetStaleNodes(LevelContext& lev) {
  const LumpEntries raw = FindEntries(lev, "NODES", RAW_NODE_SIZE);
  if (raw.count < MIN_STALE_NODES) return;
  Ticker(lev.host);
  // All first, so that a child may name a later node.
  for (int i = 0; i < raw.count; i++) NewStaleNode(lev);
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_NODE_SIZE);
    Node* node = LookupStaleNode(lev, i);
    node->x = ReadS16(p);
    node->y = ReadS16(p + 2);
    node->dx = ReadS16(p + 4);
    node->dy = ReadS16(p + 6);
    const int right = ReadU16(p + 24);
    const int left = ReadU16(p + 26);
    if (!(right & CHILD_IS_SUBSEC_16)) {
      node->r.node = LookupStaleNode(lev, right);
    }
    if (!(left & CHILD_IS_SUBSEC_16)) node->l.node = LookupStaleNode(lev, left);
    node->index = i;
  }
}

void LoadLevel(LevelContext& lev) {
  const BuildInfo& info = lev.info;
  const char* level_name = GetLevelName(lev);
  const bool normal_exists = CheckForNormalNodes(lev);

  // The line-of-sight reject is worked out from the tree's subsectors, so
  // it comes with normal nodes of that tree.
  lev.doing_normal =
      !info.gwa_mode &&
      (info.force_normal ||
       (!info.no_normal && (info.full_reject || !normal_exists)));
  lev.doing_hexen = FindLevelLump(lev, "BEHAVIOR") != nullptr;
  lev.force_v3 = info.gl_version == 3;
  lev.force_v5 = info.gl_version == 5;

  std::string message = lev.doing_normal ? "Building normal and GL nodes on "
                                         : "Building GL nodes on ";
  message += level_name;
  if (lev.doing_hexen) message += " (Hexen)";

  // Forcing the layouts does not make the level a Hexen one in its caption.
  if (info.force_hexen) lev.doing_hexen = 1;

  DisplaySetBarText(lev.host, 1, message.c_str());
  PrintVerbose(lev.host, "\n\n");
  PrintMsg(lev.host, "%s\n", message.c_str());
  PrintVerbose(lev.host, "\n");

  GetVertices(lev);
  // Duplicate vertices are found from the vertices alone, beside the
  // reading of the other records.
  const bool prune = lev.doing_normal && !info.no_prune;
  SideTask duplicates;
  if (prune) duplicates.Start(lev.pool, [&lev] { FindDuplicateVertices(lev); });
  GetSectors(lev);
  GetSidedefs(lev);
  if (lev.doing_hexen) {
    GetLinedefsHexen(lev);
    GetThingsHexen(lev);
  } else {
    GetLinedefs(lev);
    GetThings(lev);
  }

  PrintVerbose(
      lev.host,
      "Loaded %d vertices, %d sectors, %d sides, %d lines, %d things\n",
      lev.num_vertices, lev.num_sectors, lev.num_sidedefs, lev.num_linedefs,
      lev.num_things);

  if (info.fast && !lev.doing_normal && normal_exists &&
      lev.num_sectors > FAST_MIN_SECTORS &&
      lev.num_linedefs > FAST_MIN_LINEDEFS) {
    PrintVerbose(lev.host, "Using original nodes to speed things up\n");
    GetStaleNodes(lev);
  }

  if (prune) {
    Ticker(lev.host);
    duplicates.Wait();
    if (info.pack_sides) DetectDuplicateSidedefs(lev);
    PruneLinedefs(lev);
    PruneVertices(lev);
    PruneSidedefs(lev);
    if (!info.keep_sect) PruneSectors(lev);
  }

  // Overlapping lines are found from the lines' ends beside the wall tips,
  // which change only the vertices' links and tips.
  int overlapped = 0;
  SideTask overlaps;
  overlaps.Start(lev.pool, [&lev, &overlapped] {
    overlapped = FindOverlappingLines(lev);
  });
  // Pruning leaves one vertex at each place the lines use: loaded
  // positions are whole numbers, so equal truncated positions are equal.
  CalculateWallTips(lev, prune);
  if (lev.doing_hexen) DetectPolyobjSectors(lev);
  Ticker(lev.host);
  overlaps.Wait();
  NoteOverlappingLines(lev, overlapped);
}
