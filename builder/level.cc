#include "level.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyze.h"
#include "blockmap.h"
#include "node.h"
#include "reject.h"
#include "system.h"
#include "util.h"
#include "wad.h"

Vertex** lev_vertices = nullptr;
Linedef** lev_linedefs = nullptr;
Sidedef** lev_sidedefs = nullptr;
Sector** lev_sectors = nullptr;
Thing** lev_things = nullptr;
Seg** segs = nullptr;
Subsec** subsecs = nullptr;
Node** nodes = nullptr;
Node** stale_nodes = nullptr;
WallTip** wall_tips = nullptr;

int num_vertices = 0;
int num_linedefs = 0;
int num_sidedefs = 0;
int num_sectors = 0;
int num_things = 0;
int num_segs = 0;
int num_subsecs = 0;
int num_nodes = 0;
int num_stale_nodes = 0;
int num_wall_tips = 0;

int num_normal_vert = 0;
int num_gl_vert = 0;
int num_complete_seg = 0;

int lev_doing_normal = 0;
int lev_doing_hexen = 0;
int lev_force_v3 = 0;
int lev_force_v5 = 0;

int node_cur_index = 0;

namespace {

constexpr int ALLOC_BLKNUM = 1024;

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
constexpr uint32_t NO_INDEX_32 = 0xFFFFFFFFu;
constexpr int CHILD_IS_SUBSEC_16 = 0x8000;
constexpr uint32_t CHILD_IS_SUBSEC_32 = 0x80000000u;
constexpr int GL_VERTEX_MARK_16 = 0x8000;
constexpr uint32_t GL_VERTEX_MARK_V5 = 0x80000000u;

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

constexpr int SOFT_LIMIT = 32767;
constexpr int HARD_LIMIT = 65534;

constexpr char lev_v2_magic[4] = {'g', 'N', 'd', '2'};
constexpr char lev_v3_magic[4] = {'g', 'N', 'd', '3'};
constexpr char lev_v5_magic[4] = {'g', 'N', 'd', '5'};
constexpr char lev_ZD_magic[4] = {'Z', 'N', 'O', 'D'};

template <typename T>
T* AppendRecord(T**& array, int& count) {
  if (count % ALLOC_BLKNUM == 0) {
    array = static_cast<T**>(UtilRealloc(
        array, static_cast<int>((count + ALLOC_BLKNUM) * sizeof(T*))));
  }
  T* rec = static_cast<T*>(UtilCalloc(static_cast<int>(sizeof(T))));
  array[count++] = rec;
  return rec;
}

template <typename T>
T* LookupRecord(T** array, int count, int index, const char* kind) {
  if (index < 0 || index >= count) {
    FatalError("No such %s number #%d", kind, index);
  }
  return array[index];
}

template <typename T>
void FreeRecords(T**& array, int& count) {
  for (int i = 0; i < count; i++) UtilFree(array[i]);
  if (array) UtilFree(array);
  array = nullptr;
  count = 0;
}

}  // namespace

Vertex* NewVertex() { return AppendRecord(lev_vertices, num_vertices); }
Linedef* NewLinedef() { return AppendRecord(lev_linedefs, num_linedefs); }
Sidedef* NewSidedef() { return AppendRecord(lev_sidedefs, num_sidedefs); }
Sector* NewSector() { return AppendRecord(lev_sectors, num_sectors); }
Thing* NewThing() { return AppendRecord(lev_things, num_things); }
Seg* NewSeg() { return AppendRecord(segs, num_segs); }
Subsec* NewSubsec() { return AppendRecord(subsecs, num_subsecs); }
Node* NewNode() { return AppendRecord(nodes, num_nodes); }
Node* NewStaleNode() { return AppendRecord(stale_nodes, num_stale_nodes); }
WallTip* NewWallTip() { return AppendRecord(wall_tips, num_wall_tips); }

Vertex* LookupVertex(int index) {
  return LookupRecord(lev_vertices, num_vertices, index, "vertex");
}
Linedef* LookupLinedef(int index) {
  return LookupRecord(lev_linedefs, num_linedefs, index, "linedef");
}
Sidedef* LookupSidedef(int index) {
  return LookupRecord(lev_sidedefs, num_sidedefs, index, "sidedef");
}
Sector* LookupSector(int index) {
  return LookupRecord(lev_sectors, num_sectors, index, "sector");
}
Thing* LookupThing(int index) {
  return LookupRecord(lev_things, num_things, index, "thing");
}
Seg* LookupSeg(int index) { return LookupRecord(segs, num_segs, index, "seg"); }
Subsec* LookupSubsec(int index) {
  return LookupRecord(subsecs, num_subsecs, index, "subsector");
}
Node* LookupNode(int index) {
  return LookupRecord(nodes, num_nodes, index, "node");
}
Node* LookupStaleNode(int index) {
  return LookupRecord(stale_nodes, num_stale_nodes, index, "stale_node");
}

void FreeVertices() { FreeRecords(lev_vertices, num_vertices); }
void FreeLinedefs() { FreeRecords(lev_linedefs, num_linedefs); }
void FreeSidedefs() { FreeRecords(lev_sidedefs, num_sidedefs); }
void FreeSectors() { FreeRecords(lev_sectors, num_sectors); }
void FreeThings() { FreeRecords(lev_things, num_things); }
void FreeSegs() { FreeRecords(segs, num_segs); }
void FreeSubsecs() { FreeRecords(subsecs, num_subsecs); }
void FreeNodes() { FreeRecords(nodes, num_nodes); }
void FreeStaleNodes() { FreeRecords(stale_nodes, num_stale_nodes); }
void FreeWallTips() { FreeRecords(wall_tips, num_wall_tips); }

void FreeLevel() {
  FreeVertices();
  FreeSidedefs();
  FreeLinedefs();
  FreeSectors();
  FreeThings();
  FreeSegs();
  FreeSubsecs();
  FreeNodes();
  FreeStaleNodes();
  FreeWallTips();
}

// ---------------------------------------------------------------- Loading

namespace {

int ReadU8(const uint8_t* p) { return *p; }

int ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return Endian_U16(v);
}

int ReadS16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(ReadU16(p)));
}

void ReadName(uint8_t* dest, const uint8_t* p) { std::memcpy(dest, p, 8); }

// The whole entries of a map lump; a trailing part entry is ignored.
struct LumpEntries {
  const uint8_t* data = nullptr;
  int count = 0;
  const uint8_t* Entry(int i, int size) const { return data + i * size; }
};

LumpEntries FindEntries(const char* name, int size) {
  LumpEntries entries;
  const Lump* lump = FindLevelLump(name);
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
Sidedef* ResolveSidedef(int num) {
  if (num == NO_INDEX_16) return nullptr;
  if (num >= num_sidedefs && (num & 0x8000)) return nullptr;
  return LookupSidedef(num);
}

void AttachSidedef(Sidedef* side, const Linedef* line) {
  if (!side) return;
  side->ref_count++;
  if (line->line_type > 0) side->on_special_line = 1;
}

Linedef* NewLinedefBetween(int start_num, int end_num) {
  Vertex* start = LookupVertex(start_num);
  Vertex* end = LookupVertex(end_num);
  start->ref_count++;
  end->ref_count++;
  Linedef* line = NewLinedef();
  line->start = start;
  line->end = end;
  line->is_zero_length = std::fabs(start->x - end->x) < ZERO_LENGTH_EPSILON &&
                         std::fabs(start->y - end->y) < ZERO_LENGTH_EPSILON;
  return line;
}

}  // namespace

bool CheckForNormalNodes() {
  if (!FindLevelLump("NODES")) return false;
  Lump* seg_lump = FindLevelLump("SEGS");
  if (!seg_lump || seg_lump->length == 0 || CheckLevelLumpZero(seg_lump)) {
    return false;
  }
  Lump* ssect_lump = FindLevelLump("SSECTORS");
  if (!ssect_lump || ssect_lump->length == 0 ||
      CheckLevelLumpZero(ssect_lump)) {
    return false;
  }
  return true;
}

void GetVertices() {
  const LumpEntries raw = FindEntries("VERTEXES", RAW_VERTEX_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Vertices");
  Ticker();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_VERTEX_SIZE);
    Vertex* vert = NewVertex();
    vert->x = ReadS16(p);
    vert->y = ReadS16(p + 2);
    vert->index = i;
  }
  num_gl_vert = 0;
  num_complete_seg = 0;
  num_normal_vert = num_vertices;
}

void GetSectors() {
  const LumpEntries raw = FindEntries("SECTORS", RAW_SECTOR_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Sectors");
  Ticker();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_SECTOR_SIZE);
    Sector* sector = NewSector();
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

void GetSidedefs() {
  const LumpEntries raw = FindEntries("SIDEDEFS", RAW_SIDEDEF_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Sidedefs");
  Ticker();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_SIDEDEF_SIZE);
    const int sector_num = ReadU16(p + 28);
    Sector* sector =
        sector_num == NO_INDEX_16 ? nullptr : LookupSector(sector_num);
    if (sector) sector->ref_count++;
    Sidedef* side = NewSidedef();
    side->sector = sector;
    side->x_offset = ReadS16(p);
    side->y_offset = ReadS16(p + 2);
    ReadName(side->upper_texture, p + 4);
    ReadName(side->lower_texture, p + 12);
    ReadName(side->middle_texture, p + 20);
    side->index = i;
  }
}

namespace {

// Right side first, then left, each counted and marked when found.
void AttachSides(Linedef* line, int right_num, int left_num) {
  line->right_side = ResolveSidedef(right_num);
  line->left_side = ResolveSidedef(left_num);
  AttachSidedef(line->right_side, line);
  AttachSidedef(line->left_side, line);
}

}  // namespace

void GetLinedefs() {
  const LumpEntries raw = FindEntries("LINEDEFS", RAW_LINEDEF_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Linedefs");
  Ticker();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_LINEDEF_SIZE);
    Linedef* line = NewLinedefBetween(ReadU16(p), ReadU16(p + 2));
    line->flags = ReadU16(p + 4);
    line->line_type = ReadU16(p + 6);
    line->tag = ReadS16(p + 8);
    line->is_two_sided = (line->flags & 4) ? 1 : 0;
    line->avoid_split = IsSpecialTag(line->tag) ? 1 : 0;
    AttachSides(line, ReadU16(p + 10), ReadU16(p + 12));
    line->index = i;
  }
}

void GetLinedefsHexen() {
  const LumpEntries raw = FindEntries("LINEDEFS", RAW_HEXEN_LINEDEF_SIZE);
  if (raw.count == 0) FatalError("Couldn't find any Linedefs");
  Ticker();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_HEXEN_LINEDEF_SIZE);
    Linedef* line = NewLinedefBetween(ReadU16(p), ReadU16(p + 2));
    line->flags = ReadU16(p + 4);
    line->line_type = ReadU8(p + 6);
    for (int a = 0; a < 5; a++) line->args[a] = ReadU8(p + 7 + a);
    line->tag = 0;
    line->is_two_sided = (line->flags & 4) ? 1 : 0;
    AttachSides(line, ReadU16(p + 12), ReadU16(p + 14));
    line->index = i;
  }
}

namespace {

// Where the fields the builder needs sit in one THINGS entry.
struct ThingLayout {
  int size;
  int x, y, type, flags;
};

void ReadThings(const ThingLayout& layout) {
  const LumpEntries raw = FindEntries("THINGS", layout.size);
  if (raw.count == 0) {
    PrintWarn("Couldn't find any Things\n");
    return;
  }
  Ticker();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, layout.size);
    Thing* thing = NewThing();
    thing->x = ReadS16(p + layout.x);
    thing->y = ReadS16(p + layout.y);
    thing->type = ReadU16(p + layout.type);
    thing->flags = ReadU16(p + layout.flags);
    thing->index = i;
  }
}

}  // namespace

void GetThings() { ReadThings({RAW_THING_SIZE, 0, 2, 6, 8}); }

void GetThingsHexen() { ReadThings({RAW_HEXEN_THING_SIZE, 2, 4, 10, 12}); }

void GetStaleNodes() {
  const LumpEntries raw = FindEntries("NODES", RAW_NODE_SIZE);
  if (raw.count < MIN_STALE_NODES) return;
  Ticker();
  // All first, so that a child may name a later node.
  for (int i = 0; i < raw.count; i++) NewStaleNode();
  for (int i = 0; i < raw.count; i++) {
    const uint8_t* p = raw.Entry(i, RAW_NODE_SIZE);
    Node* node = LookupStaleNode(i);
    node->x = ReadS16(p);
    node->y = ReadS16(p + 2);
    node->dx = ReadS16(p + 4);
    node->dy = ReadS16(p + 6);
    const int right = ReadU16(p + 24);
    const int left = ReadU16(p + 26);
    if (!(right & CHILD_IS_SUBSEC_16)) node->r.node = LookupStaleNode(right);
    if (!(left & CHILD_IS_SUBSEC_16)) node->l.node = LookupStaleNode(left);
    node->index = i;
  }
}

void LoadLevel() {
  const char* level_name = GetLevelName();
  const bool normal_exists = CheckForNormalNodes();

  lev_doing_normal =
      !cur_info->gwa_mode &&
      (cur_info->force_normal || (!cur_info->no_normal && !normal_exists));
  lev_doing_hexen = FindLevelLump("BEHAVIOR") != nullptr;
  lev_force_v3 = cur_info->gl_version == 3;
  lev_force_v5 = cur_info->gl_version == 5;

  std::string message = lev_doing_normal ? "Building normal and GL nodes on "
                                         : "Building GL nodes on ";
  message += level_name;
  if (lev_doing_hexen) message += " (Hexen)";

  // Forcing the layouts does not make the level a Hexen one in its caption.
  if (cur_info->force_hexen) lev_doing_hexen = 1;

  cur_funcs->display_set_bar_text(1, message.c_str());
  PrintVerbose("\n\n");
  PrintMsg("%s\n", message.c_str());
  PrintVerbose("\n");

  GetVertices();
  GetSectors();
  GetSidedefs();
  if (lev_doing_hexen) {
    GetLinedefsHexen();
    GetThingsHexen();
  } else {
    GetLinedefs();
    GetThings();
  }

  PrintVerbose(
      "Loaded %d vertices, %d sectors, %d sides, %d lines, %d things\n",
      num_vertices, num_sectors, num_sidedefs, num_linedefs, num_things);

  if (cur_info->fast && !lev_doing_normal && normal_exists &&
      num_sectors > FAST_MIN_SECTORS && num_linedefs > FAST_MIN_LINEDEFS) {
    PrintVerbose("Using original nodes to speed things up\n");
    GetStaleNodes();
  }

  if (lev_doing_normal && !cur_info->no_prune) {
    DetectDuplicateVertices();
    if (cur_info->pack_sides) DetectDuplicateSidedefs();
    PruneLinedefs();
    PruneVertices();
    PruneSidedefs();
    if (!cur_info->keep_sect) PruneSectors();
  }

  CalculateWallTips();
  if (lev_doing_hexen) DetectPolyobjSectors();
  DetectOverlappingLines();
}

// ----------------------------------------------------------------- Saving

namespace {

// Lump bytes gathered in memory and handed to the lump in one append.
class LumpWriter {
 public:
  void U8(int v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U16(int v) {
    const uint16_t x = Endian_U16(static_cast<uint16_t>(v));
    Raw(&x, 2);
  }
  void U32(uint32_t v) {
    const uint32_t x = Endian_U32(v);
    Raw(&x, 4);
  }
  void Raw(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
  }
  void FlushTo(Lump* lump) {
    if (!bytes_.empty()) {
      AppendLevelLump(lump, bytes_.data(), static_cast<int>(bytes_.size()));
    }
    bytes_.clear();
  }
  void FlushToStream() {
    if (!bytes_.empty()) {
      ZLibAppendLump(bytes_.data(), static_cast<int>(bytes_.size()));
    }
    bytes_.clear();
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The compressed stream takes each field as it comes.
void ZAppendU8(int v) {
  const uint8_t x = static_cast<uint8_t>(v);
  ZLibAppendLump(&x, 1);
}
void ZAppendU16(int v) {
  const uint16_t x = Endian_U16(static_cast<uint16_t>(v));
  ZLibAppendLump(&x, 2);
}
void ZAppendU32(uint32_t v) {
  const uint32_t x = Endian_U32(v);
  ZLibAppendLump(&x, 4);
}

Lump* CreateLump(const char* name, int do_gl) {
  return do_gl ? CreateGLLump(name) : CreateLevelLump(name);
}

// Halves away from zero, as the subsector round-off does.
int RoundToInt(double v) {
  return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

// 16.16 fixed point, truncated toward zero.
uint32_t FixedPoint(double v) {
  return static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0));
}

bool IsGLVertex(const Vertex* v) { return (v->index & GL_VERTEX_BIT) != 0; }

int VertexRef16(const Vertex* v) {
  if (IsGLVertex(v)) return (v->index & ~GL_VERTEX_BIT) | GL_VERTEX_MARK_16;
  return v->index;
}

uint32_t VertexRef32(const Vertex* v, int do_v5) {
  const uint32_t index = static_cast<uint32_t>(v->index);
  if (do_v5 && IsGLVertex(v)) {
    return (index & ~static_cast<uint32_t>(GL_VERTEX_BIT)) | GL_VERTEX_MARK_V5;
  }
  return index;
}

int SideIndex16(const Sidedef* side) {
  return side ? side->index : NO_INDEX_16;
}

void CheckLimits(int count, int bit) {
  if (count > HARD_LIMIT) {
    MarkHardFailure(bit);
  } else if (count > SOFT_LIMIT) {
    MarkSoftFailure(bit);
  }
}

// Every seg writer wants the segs in output order, dropped segs last.  A seg
// that never reached a subsector has no place in that order; it is caught
// here even when the sort would never compare it (a level of one seg).
void SortSegs() {
  for (int i = 0; i < num_segs; i++) {
    if (segs[i]->index < 0) {
      InternalError("Seg %p never reached a subsector !",
                    static_cast<void*>(segs[i]));
    }
  }
  if (num_segs > 1) std::qsort(segs, num_segs, sizeof(Seg*), SegCompare);
}

int SegAngle(const Seg* seg) {
  const long double angle =
      static_cast<long double>(seg->p_angle) * 65536.0L / 360.0L;
  return static_cast<int>(angle);
}

int SegOffset(const Seg* seg) {
  const Vertex* from = seg->side ? seg->linedef->end : seg->linedef->start;
  const double dx = seg->start->x - from->x;
  const double dy = seg->start->y - from->y;
  return static_cast<int>(std::ceil(std::sqrt(dx * dx + dy * dy)));
}

int FirstSegIndex(const Subsec* sub) {
  if (!sub->seg_list) InternalError("Subsector %d has no segs", sub->index);
  return sub->seg_list->index;
}

// Visits every node under `root` after its right subtree and then its left
// subtree, so the root comes last.  An explicit stack keeps trees thousands
// of levels deep (spiral maps) off the call stack.
template <typename Visit>
void WalkNodeTree(Node* root, Visit visit) {
  struct Frame {
    Node* node;
    int stage;  // 0: right subtree next, 1: left subtree next, 2: the node
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    Node* node = stack[top].node;
    if (stack[top].stage == 0) {
      stack[top].stage = 1;
      if (node->r.node) stack.push_back({node->r.node, 0});
    } else if (stack[top].stage == 1) {
      stack[top].stage = 2;
      if (node->l.node) stack.push_back({node->l.node, 0});
    } else {
      stack.pop_back();
      visit(node);
    }
  }
}

void PutNodeBox(LumpWriter& w, const BBox& box) {
  w.U16(box.maxy);
  w.U16(box.miny);
  w.U16(box.minx);
  w.U16(box.maxx);
}

// The partition and both boxes: the first 24 bytes of every node entry.
void PutNodeHead(LumpWriter& w, const Node* node) {
  w.U16(node->x);
  w.U16(node->y);
  w.U16(node->too_long ? node->dx / 2 : node->dx);
  w.U16(node->too_long ? node->dy / 2 : node->dy);
  PutNodeBox(w, node->r.bounds);
  PutNodeBox(w, node->l.bounds);
}

int NodeChild16(const NodeChild& child, const Node* node, const char* side) {
  if (child.node) return child.node->index;
  if (child.subsec) return child.subsec->index | CHILD_IS_SUBSEC_16;
  InternalError("Bad %s child in node %d", side, node->index);
}

uint32_t NodeChild32(const NodeChild& child, const Node* node,
                     const char* side) {
  if (child.node) return static_cast<uint32_t>(child.node->index);
  if (child.subsec) {
    return static_cast<uint32_t>(child.subsec->index) | CHILD_IS_SUBSEC_32;
  }
  InternalError("Bad %s child in V5 node %d", side, node->index);
}

void NumberNode(Node* node) { node->index = node_cur_index++; }

void PutOneNode(LumpWriter& w, Node* node) {
  NumberNode(node);
  PutNodeHead(w, node);
  w.U16(NodeChild16(node->r, node, "right"));
  w.U16(NodeChild16(node->l, node, "left"));
}

void PutOneV5Node(LumpWriter& w, Node* node) {
  NumberNode(node);
  PutNodeHead(w, node);
  w.U32(NodeChild32(node->r, node, "right"));
  w.U32(NodeChild32(node->l, node, "left"));
}

}  // namespace

int SegCompare(const void* p1, const void* p2) {
  const Seg* a = *static_cast<Seg* const*>(p1);
  const Seg* b = *static_cast<Seg* const*>(p2);
  if (a->index < 0) {
    InternalError("Seg %p never reached a subsector !",
                  static_cast<const void*>(a));
  }
  if (b->index < 0) {
    InternalError("Seg %p never reached a subsector !",
                  static_cast<const void*>(b));
  }
  return a->index - b->index;
}

void PutVertices(const char* name, int do_gl) {
  Lump* lump = CreateLump(name, do_gl);
  Ticker();
  LumpWriter w;
  int count = 0;
  for (int i = 0; i < num_vertices; i++) {
    const Vertex* vert = lev_vertices[i];
    if (IsGLVertex(vert) != (do_gl != 0)) continue;
    w.U16(RoundToInt(vert->x));
    w.U16(RoundToInt(vert->y));
    count++;
  }
  w.FlushTo(lump);
  const int expected = do_gl ? num_gl_vert : num_normal_vert;
  if (count != expected) {
    InternalError("PutVertices miscounted (%d != %d)", count, expected);
  }
  if (!do_gl && count > HARD_LIMIT) {
    MarkHardFailure(LIMIT_VERTEXES);
  } else if (count > SOFT_LIMIT) {
    MarkSoftFailure(do_gl ? LIMIT_GL_VERT : LIMIT_VERTEXES);
  }
}

void PutSectors() {
  Lump* lump = CreateLevelLump("SECTORS");
  Ticker();
  LumpWriter w;
  for (int i = 0; i < num_sectors; i++) {
    const Sector* sector = lev_sectors[i];
    w.U16(sector->floor_height);
    w.U16(sector->ceiling_height);
    w.Raw(sector->floor_texture, 8);
    w.Raw(sector->ceiling_texture, 8);
    w.U16(sector->light_level);
    w.U16(sector->special);
    w.U16(sector->tag);
  }
  w.FlushTo(lump);
  CheckLimits(num_sectors, LIMIT_SECTORS);
}

void PutSidedefs() {
  Lump* lump = CreateLevelLump("SIDEDEFS");
  Ticker();
  LumpWriter w;
  for (int i = 0; i < num_sidedefs; i++) {
    const Sidedef* side = lev_sidedefs[i];
    w.U16(side->x_offset);
    w.U16(side->y_offset);
    w.Raw(side->upper_texture, 8);
    w.Raw(side->lower_texture, 8);
    w.Raw(side->middle_texture, 8);
    w.U16(side->sector ? side->sector->index : NO_INDEX_16);
  }
  w.FlushTo(lump);
  CheckLimits(num_sidedefs, LIMIT_SIDEDEFS);
}

void PutLinedefs() {
  Lump* lump = CreateLevelLump("LINEDEFS");
  Ticker();
  LumpWriter w;
  for (int i = 0; i < num_linedefs; i++) {
    const Linedef* line = lev_linedefs[i];
    w.U16(line->start->index);
    w.U16(line->end->index);
    w.U16(line->flags);
    w.U16(line->line_type);
    w.U16(line->tag);
    w.U16(SideIndex16(line->right_side));
    w.U16(SideIndex16(line->left_side));
  }
  w.FlushTo(lump);
  CheckLimits(num_linedefs, LIMIT_LINEDEFS);
}

void PutLinedefsHexen() {
  Lump* lump = CreateLevelLump("LINEDEFS");
  Ticker();
  LumpWriter w;
  for (int i = 0; i < num_linedefs; i++) {
    const Linedef* line = lev_linedefs[i];
    w.U16(line->start->index);
    w.U16(line->end->index);
    w.U16(line->flags);
    w.U8(line->line_type);
    for (int a = 0; a < 5; a++) w.U8(line->args[a]);
    w.U16(SideIndex16(line->right_side));
    w.U16(SideIndex16(line->left_side));
  }
  w.FlushTo(lump);
  CheckLimits(num_linedefs, LIMIT_LINEDEFS);
}

void PutSegs() {
  Lump* lump = CreateLevelLump("SEGS");
  Ticker();
  SortSegs();
  LumpWriter w;
  int count = 0;
  for (int i = 0; i < num_segs; i++) {
    const Seg* seg = segs[i];
    if (!seg->linedef || seg->degenerate) continue;
    w.U16(seg->start->index);
    w.U16(seg->end->index);
    w.U16(SegAngle(seg));
    w.U16(seg->linedef->index);
    w.U16(seg->side);
    w.U16(SegOffset(seg));
    count++;
  }
  w.FlushTo(lump);
  if (count != num_complete_seg) {
    InternalError("PutSegs miscounted (%d != %d)", count, num_complete_seg);
  }
  CheckLimits(count, LIMIT_SEGS);
}

void PutSubsecs(const char* name, int do_gl) {
  Lump* lump = CreateLump(name, do_gl);
  Ticker();
  LumpWriter w;
  for (int i = 0; i < num_subsecs; i++) {
    const Subsec* sub = subsecs[i];
    w.U16(sub->seg_count);
    w.U16(FirstSegIndex(sub));
  }
  w.FlushTo(lump);
  if (num_subsecs > SOFT_LIMIT) {
    MarkHardFailure(do_gl ? LIMIT_GL_SSECT : LIMIT_SSECTORS);
  }
}

void PutNodes(const char* name, int do_gl, int do_v5, Node* root) {
  Lump* lump = CreateLump(name, do_gl);
  Ticker();
  LumpWriter w;
  node_cur_index = 0;
  if (root) {
    WalkNodeTree(root, [&w, do_v5](Node* node) {
      if (do_v5) {
        PutOneV5Node(w, node);
      } else {
        PutOneNode(w, node);
      }
    });
  }
  w.FlushTo(lump);
  if (node_cur_index != num_nodes) {
    InternalError("PutNodes miscounted (%d != %d)", node_cur_index, num_nodes);
  }
  if (!do_v5 && num_nodes > SOFT_LIMIT) MarkHardFailure(LIMIT_NODES);
}

// ---------------------------------------------------------- GL node lumps

void PutV2Vertices(int do_v5) {
  Lump* lump = CreateGLLump("GL_VERT");
  Ticker();
  LumpWriter w;
  w.Raw(do_v5 ? lev_v5_magic : lev_v2_magic, 4);
  int count = 0;
  for (int i = 0; i < num_vertices; i++) {
    const Vertex* vert = lev_vertices[i];
    if (!IsGLVertex(vert)) continue;
    w.U32(FixedPoint(vert->x));
    w.U32(FixedPoint(vert->y));
    count++;
  }
  w.FlushTo(lump);
  if (count != num_gl_vert) {
    InternalError("PutV2Vertices miscounted (%d != %d)", count, num_gl_vert);
  }
  if (count > SOFT_LIMIT) MarkSoftFailure(LIMIT_GL_VERT);
}

void PutGLSegs() {
  Lump* lump = CreateGLLump("GL_SEGS");
  Ticker();
  SortSegs();
  LumpWriter w;
  int count = 0;
  for (int i = 0; i < num_segs; i++) {
    const Seg* seg = segs[i];
    if (seg->degenerate) continue;
    w.U16(VertexRef16(seg->start));
    w.U16(VertexRef16(seg->end));
    w.U16(seg->linedef ? seg->linedef->index : NO_INDEX_16);
    w.U16(seg->side);
    w.U16(seg->partner ? seg->partner->index : NO_INDEX_16);
    count++;
  }
  w.FlushTo(lump);
  if (count != num_complete_seg) {
    InternalError("PutGLSegs miscounted (%d != %d)", count, num_complete_seg);
  }
  if (count > HARD_LIMIT) {
    InternalError("PutGLSegs with %d (> 65534) segs", count);
  }
  if (count > SOFT_LIMIT) MarkSoftFailure(LIMIT_GL_SEGS);
}

void PutV3Segs(int do_v5) {
  Lump* lump = CreateGLLump("GL_SEGS");
  Ticker();
  LumpWriter w;
  if (!do_v5) w.Raw(lev_v3_magic, 4);
  SortSegs();
  int count = 0;
  for (int i = 0; i < num_segs; i++) {
    const Seg* seg = segs[i];
    if (seg->degenerate) continue;
    w.U32(VertexRef32(seg->start, do_v5));
    w.U32(VertexRef32(seg->end, do_v5));
    w.U16(seg->linedef ? seg->linedef->index : NO_INDEX_16);
    w.U16(seg->side);
    w.U32(seg->partner ? static_cast<uint32_t>(seg->partner->index)
                       : NO_INDEX_32);
    count++;
  }
  w.FlushTo(lump);
  if (count != num_complete_seg) {
    InternalError("PutGLSegs miscounted (%d != %d)", count, num_complete_seg);
  }
}

void PutV3Subsecs(int do_v5) {
  Lump* lump = CreateGLLump("GL_SSECT");
  Ticker();
  LumpWriter w;
  if (!do_v5) w.Raw(lev_v3_magic, 4);
  for (int i = 0; i < num_subsecs; i++) {
    const Subsec* sub = subsecs[i];
    w.U32(static_cast<uint32_t>(sub->seg_count));
    w.U32(static_cast<uint32_t>(FirstSegIndex(sub)));
  }
  w.FlushTo(lump);
  if (!do_v5 && num_subsecs > SOFT_LIMIT) MarkHardFailure(LIMIT_GL_SSECT);
}

// ----------------------------------------------- Compressed extended nodes

namespace {

void PutZVertices() {
  ZAppendU32(static_cast<uint32_t>(num_normal_vert));
  ZAppendU32(static_cast<uint32_t>(num_gl_vert));
  Ticker();
  int count = 0;
  for (int i = 0; i < num_vertices; i++) {
    const Vertex* vert = lev_vertices[i];
    if (!IsGLVertex(vert)) continue;
    ZAppendU32(FixedPoint(vert->x));
    ZAppendU32(FixedPoint(vert->y));
    count++;
  }
  if (count != num_gl_vert) {
    InternalError("PutZVertices miscounted (%d != %d)", count, num_gl_vert);
  }
}

void PutZSubsecs() {
  ZAppendU32(static_cast<uint32_t>(num_subsecs));
  Ticker();
  int cur_seg_index = 0;
  for (int i = 0; i < num_subsecs; i++) {
    const Subsec* sub = subsecs[i];
    ZAppendU32(static_cast<uint32_t>(sub->seg_count));
    int count = 0;
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
      if (!seg->linedef || seg->degenerate) continue;
      if (seg->index != cur_seg_index) {
        InternalError("PutZSubsecs: seg index mismatch in sub %d (%d != %d)\n",
                      i, cur_seg_index, seg->index);
      }
      count++;
      cur_seg_index++;
    }
    if (count != sub->seg_count) {
      InternalError("PutZSubsecs: miscounted segs in sub %d (%d != %d)\n", i,
                    count, sub->seg_count);
    }
  }
  if (cur_seg_index != num_complete_seg) {
    InternalError("PutZSubsecs miscounted segs (%d != %d)", cur_seg_index,
                  num_complete_seg);
  }
}

void PutZSegs() {
  ZAppendU32(static_cast<uint32_t>(num_complete_seg));
  Ticker();
  int count = 0;
  for (int i = 0; i < num_segs; i++) {
    const Seg* seg = segs[i];
    if (!seg->linedef || seg->degenerate) continue;
    if (seg->index != count) {
      InternalError("PutZSegs: seg index mismatch (%d != %d)\n", count,
                    seg->index);
    }
    ZAppendU32(static_cast<uint32_t>(seg->start->index));
    ZAppendU32(static_cast<uint32_t>(seg->end->index));
    ZAppendU16(seg->linedef->index);
    ZAppendU8(seg->side);
    count++;
  }
  if (count != num_complete_seg) {
    InternalError("PutZSegs miscounted (%d != %d)", count, num_complete_seg);
  }
}

// One node entry of the stream, after its subtrees.
void PutOneZNode(Node* node) {
  LumpWriter w;
  PutOneV5Node(w, node);
  w.FlushToStream();
}

void PutZNodes(Node* root) {
  ZAppendU32(static_cast<uint32_t>(num_nodes));
  Ticker();
  node_cur_index = 0;
  if (root) WalkNodeTree(root, PutOneZNode);
  if (node_cur_index != num_nodes) {
    InternalError("PutZNodes miscounted (%d != %d)", node_cur_index, num_nodes);
  }
}

}  // namespace

void SaveZDFormat(Node* root_node) {
  CreateLevelLump("SEGS");
  CreateLevelLump("SSECTORS");
  Lump* lump = CreateLevelLump("NODES");
  AppendLevelLump(lump, lev_ZD_magic, 4);
  ZLibBeginLump(lump);
  PutZVertices();
  PutZSubsecs();
  PutZSegs();
  PutZNodes(root_node);
  ZLibFinishLump();
}

// ------------------------------------------------------------ The sequence

void SaveLevel(Node* root_node) {
  const int gl_version = cur_info->gl_version;

  // Version 1 GL lumps hold integer coordinates.
  if (gl_version == 1) RoundOffBspTree();

  if (num_normal_vert > SOFT_LIMIT || num_gl_vert > SOFT_LIMIT) {
    if (gl_version <= 2) lev_force_v5 = 1;
    MarkV5Switch(LIMIT_VERTEXES | LIMIT_GL_SEGS);
  }
  if (num_segs > HARD_LIMIT) {
    if (gl_version <= 2) lev_force_v5 = 1;
    MarkV5Switch(LIMIT_GL_SSECT | LIMIT_GL_SEGS);
  }
  if (num_nodes > SOFT_LIMIT) {
    lev_force_v5 = 1;
    MarkV5Switch(LIMIT_GL_NODES);
  }

  if (gl_version == 1) {
    PutVertices("GL_VERT", 1);
  } else {
    PutV2Vertices(lev_force_v5);
  }
  if (lev_force_v3 || lev_force_v5) {
    PutV3Segs(lev_force_v5);
    PutV3Subsecs(lev_force_v5);
  } else {
    PutGLSegs();
    PutSubsecs("GL_SSECT", 1);
  }
  PutNodes("GL_NODES", 1, lev_force_v5, root_node);
  CreateGLLump("GL_PVS");

  if (!lev_doing_normal) return;

  if (gl_version != 1) RoundOffBspTree();
  NormaliseBspTree();

  PutVertices("VERTEXES", 0);
  PutSectors();
  PutSidedefs();
  if (lev_doing_hexen) {
    PutLinedefsHexen();
  } else {
    PutLinedefs();
  }

  if (lev_force_v5) {
    SaveZDFormat(root_node);
  } else {
    PutSegs();
    PutSubsecs("SSECTORS", 0);
    PutNodes("NODES", 0, 0, root_node);
  }

  PutBlockmap();
  if (!cur_info->no_reject || !FindLevelLump("REJECT")) PutReject();
}
