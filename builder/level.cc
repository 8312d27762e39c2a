#include "level.h"

#include "util.h"

namespace {

constexpr int ALLOC_BLKNUM = 1024;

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

Level* LevelRecord(LevelContext& lev, const char* who) {
  if (!lev.lump) InternalError("%s: no current level", who);
  return lev.lump->level;
}

}  // namespace

LevelContext::LevelContext(Host& host_in, Lump* lump_in)
    : host(host_in), info(*host_in.info), lump(lump_in) {}

LevelContext::~LevelContext() {
  FreeLevel(*this);
  for (SuperBlock* block : all_supers) UtilFree(block);
  for (Intersection* cut : all_cuts) UtilFree(cut);
  if (gl_marker) FreeLump(gl_marker);
}

Vertex* NewVertex(LevelContext& lev) {
  return AppendRecord(lev.vertices, lev.num_vertices);
}
Linedef* NewLinedef(LevelContext& lev) {
  return AppendRecord(lev.linedefs, lev.num_linedefs);
}
Sidedef* NewSidedef(LevelContext& lev) {
  return AppendRecord(lev.sidedefs, lev.num_sidedefs);
}
Sector* NewSector(LevelContext& lev) {
  return AppendRecord(lev.sectors, lev.num_sectors);
}
Thing* NewThing(LevelContext& lev) {
  return AppendRecord(lev.things, lev.num_things);
}
Seg* NewSeg(LevelContext& lev) { return AppendRecord(lev.segs, lev.num_segs); }
Subsec* NewSubsec(LevelContext& lev) {
  return AppendRecord(lev.subsecs, lev.num_subsecs);
}
Node* NewNode(LevelContext& lev) {
  return AppendRecord(lev.nodes, lev.num_nodes);
}
Node* NewStaleNode(LevelContext& lev) {
  return AppendRecord(lev.stale_nodes, lev.num_stale_nodes);
}
WallTip* NewWallTip(LevelContext& lev) {
  return AppendRecord(lev.wall_tips, lev.num_wall_tips);
}

Vertex* LookupVertex(LevelContext& lev, int index) {
  return LookupRecord(lev.vertices, lev.num_vertices, index, "vertex");
}
Linedef* LookupLinedef(LevelContext& lev, int index) {
  return LookupRecord(lev.linedefs, lev.num_linedefs, index, "linedef");
}
Sidedef* LookupSidedef(LevelContext& lev, int index) {
  return LookupRecord(lev.sidedefs, lev.num_sidedefs, index, "sidedef");
}
Sector* LookupSector(LevelContext& lev, int index) {
  return LookupRecord(lev.sectors, lev.num_sectors, index, "sector");
}
Thing* LookupThing(LevelContext& lev, int index) {
  return LookupRecord(lev.things, lev.num_things, index, "thing");
}
Seg* LookupSeg(LevelContext& lev, int index) {
  return LookupRecord(lev.segs, lev.num_segs, index, "seg");
}
Subsec* LookupSubsec(LevelContext& lev, int index) {
  return LookupRecord(lev.subsecs, lev.num_subsecs, index, "subsector");
}
Node* LookupNode(LevelContext& lev, int index) {
  return LookupRecord(lev.nodes, lev.num_nodes, index, "node");
}
Node* LookupStaleNode(LevelContext& lev, int index) {
  return LookupRecord(lev.stale_nodes, lev.num_stale_nodes, index,
                      "stale_node");
}

void FreeVertices(LevelContext& lev) {
  FreeRecords(lev.vertices, lev.num_vertices);
}
void FreeLinedefs(LevelContext& lev) {
  FreeRecords(lev.linedefs, lev.num_linedefs);
}
void FreeSidedefs(LevelContext& lev) {
  FreeRecords(lev.sidedefs, lev.num_sidedefs);
}
void FreeSectors(LevelContext& lev) {
  FreeRecords(lev.sectors, lev.num_sectors);
}
void FreeThings(LevelContext& lev) { FreeRecords(lev.things, lev.num_things); }
void FreeSegs(LevelContext& lev) { FreeRecords(lev.segs, lev.num_segs); }
void FreeSubsecs(LevelContext& lev) {
  FreeRecords(lev.subsecs, lev.num_subsecs);
}
void FreeNodes(LevelContext& lev) { FreeRecords(lev.nodes, lev.num_nodes); }
void FreeStaleNodes(LevelContext& lev) {
  FreeRecords(lev.stale_nodes, lev.num_stale_nodes);
}
void FreeWallTips(LevelContext& lev) {
  FreeRecords(lev.wall_tips, lev.num_wall_tips);
}

void FreeLevel(LevelContext& lev) {
  FreeVertices(lev);
  FreeSidedefs(lev);
  FreeLinedefs(lev);
  FreeSectors(lev);
  FreeThings(lev);
  FreeSegs(lev);
  FreeSubsecs(lev);
  FreeNodes(lev);
  FreeStaleNodes(lev);
  FreeWallTips(lev);
}

const char* GetLevelName(const LevelContext& lev) {
  if (!lev.lump) InternalError("GetLevelName: no current level");
  return lev.lump->name;
}

Lump* FindLevelLump(const LevelContext& lev, const char* name) {
  if (!lev.lump) return nullptr;
  return FindChildLump(lev.lump->level, name);
}

Lump* CreateLevelLump(LevelContext& lev, const char* name) {
  return CreateLumpIn(LevelRecord(lev, "CreateLevelLump"), name);
}

Lump* CreateGLLump(LevelContext& lev, const char* name) {
  LevelRecord(lev, "CreateGLLump");
  if (!lev.gl_marker) lev.gl_marker = NewGLMarker(lev.lump);
  return CreateLumpIn(lev.gl_marker->level, name);
}

void MarkSoftFailure(LevelContext& lev, int bits) {
  MarkSoftFailure(LevelRecord(lev, "MarkSoftFailure"), bits);
}

void MarkHardFailure(LevelContext& lev, int bits) {
  MarkHardFailure(LevelRecord(lev, "MarkHardFailure"), bits);
}

void MarkV5Switch(LevelContext& lev, int bits) {
  MarkV5Switch(LevelRecord(lev, "MarkV5Switch"), bits);
}
