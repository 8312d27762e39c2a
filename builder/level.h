// One level being built: the build options and host it reports to, its
// place in the WAD directory, and its records (map records as loaded, wall
// tips, BSP records) with the counters that number them.  Every stage of a
// level's build receives this record.
#ifndef VORNA_BUILDER_LEVEL_H_
#define VORNA_BUILDER_LEVEL_H_

#include <cstddef>
#include <vector>

#include "report.h"
#include "structs.h"
#include "system.h"
#include "wad.h"

class ThreadPool;

// Records of one kind, zeroed, carved from chunks that grow as the level
// does: a big level makes hundreds of thousands of them, and one allocation
// each cost more than building its tree's lower levels.  A record lives
// until its pool is cleared.
class RecordPool {
 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool() { Clear(); }

  void* Take(size_t size);
  void Clear();

 private:
  // Zeroed by the allocator, which need not touch pages not yet used.
  std::vector<void*> chunks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

struct LevelContext {
  Host& host;
  const BuildInfo& info;
  // The level's marker lump in the directory: its name and map lumps.  Null
  // only for records made by tests.
  Lump* lump;
  // The GL marker made by CreateGLLump; the driver puts it into the
  // directory when the level is done.
  Lump* gl_marker = nullptr;
  // The build's worker threads for loops within the level, or null.
  ThreadPool* pool = nullptr;
  // The map lumps of every level of the WAD being built, this one's
  // included, in bytes (0 when unknown): the optimiser's time is bounded
  // over the whole WAD.
  int64_t wad_weight = 0;

  Vertex** vertices = nullptr;
  Linedef** linedefs = nullptr;
  Sidedef** sidedefs = nullptr;
  Sector** sectors = nullptr;
  Thing** things = nullptr;
  Seg** segs = nullptr;
  Subsec** subsecs = nullptr;
  Node** nodes = nullptr;
  Node** stale_nodes = nullptr;
  WallTip** wall_tips = nullptr;

  // Where the records above live, kind by kind.
  RecordPool vertex_pool, linedef_pool, sidedef_pool, sector_pool, thing_pool,
      seg_pool, subsec_pool, node_pool, stale_node_pool, wall_tip_pool;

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

  // Next free numbers of the two vertex numberings, and of the segs placed
  // in subsectors.
  int num_normal_vert = 0;
  int num_gl_vert = 0;
  int num_complete_seg = 0;

  int doing_normal = 0;
  int doing_hexen = 0;
  int force_v3 = 0;
  int force_v5 = 0;

  BlockGrid block{};

  // Released superblocks (linked through children[0]) and intersections
  // (linked through next), reused within the level; and every one made, so
  // that none outlives the level whatever way its build ends.
  SuperBlock* quick_alloc_supers = nullptr;
  Intersection* quick_alloc_cuts = nullptr;
  std::vector<SuperBlock*> all_supers;
  std::vector<Intersection*> all_cuts;

  LevelContext(Host& host, Lump* lump);
  LevelContext(const LevelContext&) = delete;
  LevelContext& operator=(const LevelContext&) = delete;
  // Frees whatever the level still holds, also after a failure.
  ~LevelContext();
};

Vertex* NewVertex(LevelContext& lev);
Linedef* NewLinedef(LevelContext& lev);
Sidedef* NewSidedef(LevelContext& lev);
Sector* NewSector(LevelContext& lev);
Thing* NewThing(LevelContext& lev);
Seg* NewSeg(LevelContext& lev);
Subsec* NewSubsec(LevelContext& lev);
Node* NewNode(LevelContext& lev);
Node* NewStaleNode(LevelContext& lev);
WallTip* NewWallTip(LevelContext& lev);

Vertex* LookupVertex(LevelContext& lev, int index);
Linedef* LookupLinedef(LevelContext& lev, int index);
Sidedef* LookupSidedef(LevelContext& lev, int index);
Sector* LookupSector(LevelContext& lev, int index);
Thing* LookupThing(LevelContext& lev, int index);
Seg* LookupSeg(LevelContext& lev, int index);
Subsec* LookupSubsec(LevelContext& lev, int index);
Node* LookupNode(LevelContext& lev, int index);
Node* LookupStaleNode(LevelContext& lev, int index);

void FreeVertices(LevelContext& lev);
void FreeLinedefs(LevelContext& lev);
void FreeSidedefs(LevelContext& lev);
void FreeSectors(LevelContext& lev);
void FreeThings(LevelContext& lev);
void FreeSegs(LevelContext& lev);
void FreeSubsecs(LevelContext& lev);
void FreeNodes(LevelContext& lev);
void FreeStaleNodes(LevelContext& lev);
void FreeWallTips(LevelContext& lev);
void FreeLevel(LevelContext& lev);

// The level's place in the directory.
const char* GetLevelName(const LevelContext& lev);
Lump* FindLevelLump(const LevelContext& lev, const char* name);
Lump* CreateLevelLump(LevelContext& lev, const char* name);
Lump* CreateGLLump(LevelContext& lev, const char* name);

// Limits this level's lumps overflowed, for the problem report.
void MarkSoftFailure(LevelContext& lev, int bits);
void MarkHardFailure(LevelContext& lev, int bits);
void MarkV5Switch(LevelContext& lev, int bits);

#endif  // VORNA_BUILDER_LEVEL_H_
