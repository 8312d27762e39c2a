// The geometry of a partition line (distances from it, the side a point or
// a box lies on) and the superblocks: the quadtree of boxes that holds a
// seg set with the count of its real segs and minisegs.
#ifndef VORNA_BUILDER_SUPERBLOCK_H_
#define VORNA_BUILDER_SUPERBLOCK_H_

#include "level.h"
#include "structs.h"

// A point this close to a line lies on it.
constexpr double DIST_EPSILON = 1.0 / 128;
// A seg end nearer to a partition than this makes a dear near miss.
constexpr double IFFY_LEN = 4.0;
constexpr int SUPER_BLOCK_LEAF_SIZE = 256;
// Boxes are tested with this margin, so that a seg in a box decided as
// lying on one side is also too far from the line to be a near miss.
constexpr double BOX_MARGIN = 6.0;

// Perpendicular distance of (x, y) from the line of `part`, positive on its
// right; and distance along it from its start.
double PerpDist(const Seg* part, double x, double y);
double AlongDist(const Seg* part, double x, double y);
// -1 left, +1 right, 0 on the line.
int PointOnLineSide(const Seg* part, double x, double y);
// The side the whole of `block` (with a margin) lies on, or 0 when the line
// may cross it.
int BoxOnLineSide(const SuperBlock* block, const Seg* part);

SuperBlock* NewSuperBlock(LevelContext& lev);
// A new empty block with the bounds of `like` (a half of a divided set).
SuperBlock* NewSuperBlockLike(LevelContext& lev, const SuperBlock* like);
// Releases `block` and every block below it for reuse.
void FreeSuper(LevelContext& lev, SuperBlock* block);
// Frees every superblock the level made.  Only when none is in use.
void FreeQuickAllocSupers(LevelContext& lev);
void AddSegToSuper(LevelContext& lev, SuperBlock* block, Seg* seg);
// Counts a seg that splitting added to the block holding its partner, whose
// blocks then hold a seg that may now belong deeper.
void SplitSegInSuper(SuperBlock* block, Seg* seg);

#endif  // VORNA_BUILDER_SUPERBLOCK_H_
