// The closing of GL subsectors that the minisegs along the partitions left
// open or bent.  Where a map's lines disagree with each other (a sector that
// is not closed, a pillar short of a side, sides that name the wrong sector,
// sectors that overlap), the wall tips misjudge which stretches of a
// partition run through the inside of the map, and a subsector keeps a gap
// or a miniseg that does not bound it.  Such a subsector is given the
// outline of its leaf instead: the convex region the partitions above it
// leave, cut by the front of each of its real segs.  That region is what
// the classic renderer fills for the leaf, so a GL port draws the same.
#ifndef VORNA_BUILDER_CLOSING_H_
#define VORNA_BUILDER_CLOSING_H_

#include "level.h"

// For every subsector whose segs do not form a closed convex clockwise
// ring: where a real seg's line cuts another real seg of it (lines of the
// map that cross or overlap), the subsector is divided by that line first,
// with a new node in its place; then minisegs along its outline fill the
// stretches no seg covers, and minisegs off the outline leave it.  Real
// segs are only cut, never moved; subsectors that are closed and convex
// stay as they are, and when nothing changes no seg is renumbered.  Prints
// nothing: the warnings of the build stand as they were.  New corners are
// GL vertices; the boxes of the nodes above a reshaped subsector grow to
// hold it.  `root_node` and `root_subsec` are the tree's root (one of them
// null), updated when the lone subsector of a level is divided.  Returns
// the number of subsectors reshaped or divided.
int CloseOpenSubsecs(LevelContext& lev, Node** root_node, Subsec** root_subsec);

// After the ends of every seg have been rounded to whole units (the
// version 1 GL lumps): a subsector that rounding left open, where two ends
// that met now round apart or a seg was lengthened to keep a length, gets
// a miniseg across each gap, and a seg whose partner rounding dropped
// loses that partner.  Nothing changes where every ring still closes.
void CloseRoundedSubsecs(LevelContext& lev);

#endif  // VORNA_BUILDER_CLOSING_H_
