// The records of the current level, loading them from the map lumps and
// writing the built level back as normal, GL and compressed node lumps.
#ifndef VORNA_BUILDER_LEVEL_H_
#define VORNA_BUILDER_LEVEL_H_

#include "structs.h"

extern Vertex** lev_vertices;
extern Linedef** lev_linedefs;
extern Sidedef** lev_sidedefs;
extern Sector** lev_sectors;
extern Thing** lev_things;
extern Seg** segs;
extern Subsec** subsecs;
extern Node** nodes;
extern Node** stale_nodes;
extern WallTip** wall_tips;

extern int num_vertices;
extern int num_linedefs;
extern int num_sidedefs;
extern int num_sectors;
extern int num_things;
extern int num_segs;
extern int num_subsecs;
extern int num_nodes;
extern int num_stale_nodes;
extern int num_wall_tips;

extern int num_normal_vert;
extern int num_gl_vert;
extern int num_complete_seg;

extern int lev_doing_normal;
extern int lev_doing_hexen;
extern int lev_force_v3;
extern int lev_force_v5;

extern int node_cur_index;

Vertex* NewVertex();
Linedef* NewLinedef();
Sidedef* NewSidedef();
Sector* NewSector();
Thing* NewThing();
Seg* NewSeg();
Subsec* NewSubsec();
Node* NewNode();
Node* NewStaleNode();
WallTip* NewWallTip();

Vertex* LookupVertex(int index);
Linedef* LookupLinedef(int index);
Sidedef* LookupSidedef(int index);
Sector* LookupSector(int index);
Thing* LookupThing(int index);
Seg* LookupSeg(int index);
Subsec* LookupSubsec(int index);
Node* LookupNode(int index);
Node* LookupStaleNode(int index);

void FreeVertices();
void FreeLinedefs();
void FreeSidedefs();
void FreeSectors();
void FreeThings();
void FreeSegs();
void FreeSubsecs();
void FreeNodes();
void FreeStaleNodes();
void FreeWallTips();
void FreeLevel();

// Loading.
void LoadLevel();
bool CheckForNormalNodes();
void GetVertices();
void GetSectors();
void GetSidedefs();
void GetLinedefs();
void GetLinedefsHexen();
void GetThings();
void GetThingsHexen();
void GetStaleNodes();

// Saving.
void SaveLevel(Node* root_node);
int SegCompare(const void* p1, const void* p2);
void PutVertices(const char* name, int do_gl);
void PutSectors();
void PutSidedefs();
void PutLinedefs();
void PutLinedefsHexen();
void PutSegs();
void PutSubsecs(const char* name, int do_gl);
void PutNodes(const char* name, int do_gl, int do_v5, Node* root);

// GL node lumps.
void PutV2Vertices(int do_v5);
void PutGLSegs();
void PutV3Segs(int do_v5);
void PutV3Subsecs(int do_v5);

// Compressed extended nodes.
void SaveZDFormat(Node* root_node);

#endif  // VORNA_BUILDER_LEVEL_H_
