// The records of one level: map records as loaded, the wall tips of every
// vertex, and the BSP records (segs, subsectors, nodes, superblocks).
//
// Every record is created zero-filled; records refer to each other by
// pointer, never by array position.
#ifndef VORNA_BUILDER_STRUCTS_H_
#define VORNA_BUILDER_STRUCTS_H_

#include <cstdint>

struct Sector;
struct WallTip;
struct SuperBlock;

// Vertex.index carries this bit for vertices numbered only for the GL lumps.
constexpr int GL_VERTEX_BIT = 1 << 30;

// A seg removed from every subsector; larger than any real seg number, so
// such segs sort after all numbered ones.
constexpr int SEG_DROPPED = 0x1000000;

struct Vertex {
  double x, y;
  int index;
  int ref_count;
  Vertex* duplicate_of;
  WallTip* tip_list;
  Vertex* normal_copy;
};

struct Sidedef {
  Sector* sector;
  int x_offset;
  int y_offset;
  uint8_t upper_texture[8];
  uint8_t lower_texture[8];
  uint8_t middle_texture[8];
  int index;
  int ref_count;
  Sidedef* duplicate_of;
  int on_special_line;
};

struct Linedef {
  Vertex* start;
  Vertex* end;
  Sidedef* right_side;
  Sidedef* left_side;
  uint8_t is_two_sided;
  uint8_t avoid_split;
  uint8_t is_zero_length;
  int flags;
  int line_type;
  int tag;
  int args[5];
  Linedef* overlaps;
  int index;
};

struct Sector {
  int index;
  uint8_t allows_coalesce;
  int has_polyobject;
  int ref_count;
  int floor_height;
  int ceiling_height;
  uint8_t floor_texture[8];
  uint8_t ceiling_texture[8];
  int light_level;
  int special;
  int tag;
  int reject_group;
  Sector* reject_next;
  Sector* reject_prev;
};

struct Thing {
  int x, y;
  int type;
  int flags;
  int index;
};

// One wall leaving a vertex.  left_sector lies on the side of increasing
// angle, right_sector on the side of decreasing angle; null is the void.
struct WallTip {
  WallTip* next;
  WallTip* prev;
  double angle;
  Sector* left_sector;
  Sector* right_sector;
};

// One directed edge of a future subsector: a piece of a linedef side, or a
// miniseg (no linedef) along a partition line.
struct Seg {
  // What the partition search reads of every seg of every set comes first,
  // within as few cache lines as will hold it.
  Seg* next;

  // Precomputed from start and end by RecomputeSeg.
  double psx, psy;
  double pex, pey;
  double pdx, pdy;
  double p_length;
  double p_perp;

  Linedef* linedef;
  Linedef* source_line;

  // The seg's place in the table of the last partition search that held
  // it, so that the search of a later set can tell which segs it shares
  // with that one.
  int search_slot;
  int side;  // 0 along the linedef's right side, 1 along its left side

  Vertex* start;
  Vertex* end;
  Seg* partner;
  SuperBlock* block;
  Sector* sector;
  int index;  // -1 until numbered into a subsector, or SEG_DROPPED
  int degenerate;

  double p_angle;
  double p_para;
};

struct Subsec {
  Seg* seg_list;
  int seg_count;
  int index;
  double mid_x, mid_y;
};

struct BBox {
  int minx, miny;
  int maxx, maxy;
};

struct Node;

struct NodeChild {
  Node* node;
  Subsec* subsec;
  BBox bounds;
};

struct Node {
  int x, y;
  int dx, dy;
  NodeChild r;  // right side: positive perpendicular distance
  NodeChild l;
  int index;
  int too_long;
};

// The blockmap grid of a level: 128-unit blocks from an origin.
struct BlockGrid {
  int block_x, block_y;
  int block_w, block_h;
  int block_count;
  int block_mid_x, block_mid_y;
  // The grid as InitBlockmap left it, before any truncation.
  int init_x, init_y, init_w, init_h;
};

struct SuperBlock {
  SuperBlock* parent;
  int x1, y1;
  int x2, y2;
  SuperBlock* children[2];
  int real_count;  // real segs here and in every block below
  int mini_count;  // minisegs here and in every block below
  Seg* segs;
  // Some seg here or below may lie outside its block's box, or deeper
  // than where it was filed (a seg shortened by its partner's split).
  bool dirty;
  // `limits` is the bounding box of every seg here and below while
  // limits_known; filing a seg anywhere below clears it.
  bool limits_known;
  BBox limits;
};

// A point where a partition line meets the segs it divides, with what lies
// just before and just after it along the line.
struct Intersection {
  Intersection* next;
  Intersection* prev;
  Vertex* vertex;
  double along_dist;
  int open_before;
  Sector* before_left;
  Sector* before_right;
  int open_after;
  Sector* after_left;
  Sector* after_right;
};

#endif  // VORNA_BUILDER_STRUCTS_H_
