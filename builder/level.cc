/*
 * Owns the storage of one level's records and ties the level to its lumps in the WAD directory.
 * Each kind of record has a pointer array, a count and a pool: the New functions carve a zeroed
 * record from the pool and append its address, the Lookup functions check a number against the
 * count, and the Free functions drop all three together. The lump functions go through the level's
 * marker lump, and the GL ones through a second marker made when first needed.
 */
#include "level.h"

#include <algorithm>
#include <cstdlib>

#include "util.h"

namespace {

// Pointer arrays grow by this many entries at a time.
constexpr int ALLOC_BLKNUM = 1024;
// A pool's first chunk is small, for the many small levels; each next one
// doubles, up to the largest.
constexpr size_t POOL_FIRST_CHUNK = 4 * 1024;
constexpr size_t POOL_LARGEST_CHUNK = 512 * 1024;

// The count alone tells when the array is full: it is enlarged at 0, 1024, 2048 and so on, so
// appending record number 1024 first makes room for 2048 pointers. Only the pointer array can
// move; the records stay put, so a Vertex* remains valid where a saved copy of lev.vertices may
// not. No constructor runs: a record starts as zero bytes.
template <typename T>
T* AppendRecord(T**& array, int& count, RecordPool& pool) {
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "records are carved at the chunk's alignment");
  if (count % ALLOC_BLKNUM == 0) {
    array = static_cast<T**>(UtilRealloc(
        array, static_cast<int>((count + ALLOC_BLKNUM) * sizeof(T*))));
  }
  T* rec = static_cast<T*>(pool.Take(sizeof(T)));
  array[count++] = rec;
  return rec;
}

// Numbers read from map lumps come through here, so a linedef naming a vertex past the end stops
// with a fatal error instead of reading outside the array.
template <typename T>
T* LookupRecord(T** array, int count, int index, const char* kind) {
  if (index < 0 || index >= count) {
    FatalError("No such %s number #%d", kind, index);
  }
  return array[index];
}

// Leaves the kind empty and ready for use, so freeing twice does no harm. Pointers to these
// records held by other kinds dangle afterwards.
template <typename T>
void FreeRecords(T**& array, int& count, RecordPool& pool) {
  if (array) UtilFree(array);
  array = nullptr;
  count = 0;
  pool.Clear();
}

// Guards the functions that need a directory entry, since a context may be made with a null lump.
Level* LevelRecord(LevelContext& lev, const char* who) {
  if (!lev.lump) InternalError("%s: no current level", who);
  return lev.lump->level;
}

}  // namespace

void* RecordPool::Take(size_t size) {
  constexpr size_t align = alignof(std::max_align_t);
  // Rounds up so that the next record is aligned too: with an alignment of 16, a size of 40
  // becomes 48.
  size = (size + align - 1) / align * align;
  // An empty pool has capacity 0, so its first request lands here. The unused tail of the previous
  // chunk is given up.
  if (used_ + size > capacity_) {
    size_t chunk = chunks_.empty()
                       ? POOL_FIRST_CHUNK
                       : std::min(capacity_ * 2, POOL_LARGEST_CHUNK);
    // A request larger than the planned chunk gets a chunk of its own size.
    chunk = std::max(chunk, size);
    // Growing the vector first means push_back cannot throw after the calloc and lose the block.
    chunks_.reserve(chunks_.size() + 1);
    void* block = std::calloc(1, chunk);
    if (!block) {
      FatalError("Out of memory (cannot allocate %d bytes)",
                 static_cast<int>(std::min<size_t>(chunk, 0x7fffffff)));
    }
    chunks_.push_back(block);
    used_ = 0;
    capacity_ = chunk;
  }
  void* rec = static_cast<unsigned char*>(chunks_.back()) + used_;
  used_ += size;
  return rec;
}

// Ends the life of every record taken. With the capacity back at 0, the next Take starts again
// from the small first chunk.
void RecordPool::Clear() {
  for (void* block : chunks_) std::free(block);
  chunks_.clear();
  used_ = 0;
  capacity_ = 0;
}

// Both host and info are references, so the host and its BuildInfo must outlive the level, and
// host_in.info must not be null.
LevelContext::LevelContext(Host& host_in, Lump* lump_in)
    : host(host_in), info(*host_in.info), lump(lump_in) {}

LevelContext::~LevelContext() {
  FreeLevel(*this);
  // These lists hold every block and cut made, including those waiting on the quick_alloc lists,
  // which therefore must not be freed separately.
  for (SuperBlock* block : all_supers) UtilFree(block);
  for (Intersection* cut : all_cuts) UtilFree(cut);
  // A marker still set here is freed with the level, so handing it to the directory has to clear
  // the field.
  if (gl_marker) FreeLump(gl_marker);
}

// The New functions do not number the record: its index is 0 until the caller sets it.
Vertex* NewVertex(LevelContext& lev) {
  return AppendRecord(lev.vertices, lev.num_vertices, lev.vertex_pool);
}
Linedef* NewLinedef(LevelContext& lev) {
  return AppendRecord(lev.linedefs, lev.num_linedefs, lev.linedef_pool);
}
Sidedef* NewSidedef(LevelContext& lev) {
  return AppendRecord(lev.sidedefs, lev.num_sidedefs, lev.sidedef_pool);
}
Sector* NewSector(LevelContext& lev) {
  return AppendRecord(lev.sectors, lev.num_sectors, lev.sector_pool);
}
Thing* NewThing(LevelContext& lev) {
  return AppendRecord(lev.things, lev.num_things, lev.thing_pool);
}
Seg* NewSeg(LevelContext& lev) {
  return AppendRecord(lev.segs, lev.num_segs, lev.seg_pool);
}
Subsec* NewSubsec(LevelContext& lev) {
  return AppendRecord(lev.subsecs, lev.num_subsecs, lev.subsec_pool);
}
Node* NewNode(LevelContext& lev) {
  return AppendRecord(lev.nodes, lev.num_nodes, lev.node_pool);
}
// Nodes read from the level's old NODES lump stay apart from the new tree's, so either set can be
// freed alone.
Node* NewStaleNode(LevelContext& lev) {
  return AppendRecord(lev.stale_nodes, lev.num_stale_nodes,
                      lev.stale_node_pool);
}
WallTip* NewWallTip(LevelContext& lev) {
  return AppendRecord(lev.wall_tips, lev.num_wall_tips, lev.wall_tip_pool);
}

// The Lookup functions go by position in the array, not by the record's own index field.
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

// Resets num_vertices but not num_normal_vert or num_gl_vert, which GetVertices sets anew.
void FreeVertices(LevelContext& lev) {
  FreeRecords(lev.vertices, lev.num_vertices, lev.vertex_pool);
}
void FreeLinedefs(LevelContext& lev) {
  FreeRecords(lev.linedefs, lev.num_linedefs, lev.linedef_pool);
}
void FreeSidedefs(LevelContext& lev) {
  FreeRecords(lev.sidedefs, lev.num_sidedefs, lev.sidedef_pool);
}
void FreeSectors(LevelContext& lev) {
  FreeRecords(lev.sectors, lev.num_sectors, lev.sector_pool);
}
void FreeThings(LevelContext& lev) {
  FreeRecords(lev.things, lev.num_things, lev.thing_pool);
}
void FreeSegs(LevelContext& lev) {
  FreeRecords(lev.segs, lev.num_segs, lev.seg_pool);
}
void FreeSubsecs(LevelContext& lev) {
  FreeRecords(lev.subsecs, lev.num_subsecs, lev.subsec_pool);
}
void FreeNodes(LevelContext& lev) {
  FreeRecords(lev.nodes, lev.num_nodes, lev.node_pool);
}
void FreeStaleNodes(LevelContext& lev) {
  FreeRecords(lev.stale_nodes, lev.num_stale_nodes, lev.stale_node_pool);
}
void FreeWallTips(LevelContext& lev) {
  FreeRecords(lev.wall_tips, lev.num_wall_tips, lev.wall_tip_pool);
}

// The order is free, as no step follows a pointer from one record to another. Superblocks,
// intersections and the GL marker are left to the destructor.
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

// Without a marker lump the answer is null, the same as for a lump that is not there.
Lump* FindLevelLump(const LevelContext& lev, const char* name) {
  if (!lev.lump) return nullptr;
  return FindChildLump(lev.lump->level, name);
}

Lump* CreateLevelLump(LevelContext& lev, const char* name) {
  return CreateLumpIn(LevelRecord(lev, "CreateLevelLump"), name);
}

Lump* CreateGLLump(LevelContext& lev, const char* name) {
  // Called for its check alone; the GL lump goes under the GL marker's level.
  LevelRecord(lev, "CreateGLLump");
  // The first GL lump makes the marker and later ones share it, so a level without GL lumps has
  // none.
  if (!lev.gl_marker) lev.gl_marker = NewGLMarker(lev.lump);
  return CreateLumpIn(lev.gl_marker->level, name);
}

// The inner call takes the directory's level record, so it picks another overload and does not
// recurse; the two functions below work alike.
void MarkSoftFailure(LevelContext& lev, int bits) {
  MarkSoftFailure(LevelRecord(lev, "MarkSoftFailure"), bits);
}

void MarkHardFailure(LevelContext& lev, int bits) {
  MarkHardFailure(LevelRecord(lev, "MarkHardFailure"), bits);
}

void MarkV5Switch(LevelContext& lev, int bits) {
  MarkV5Switch(LevelRecord(lev, "MarkV5Switch"), bits);
}
