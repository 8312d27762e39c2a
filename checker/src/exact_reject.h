// The exact sight relation between the sectors of a small level, as a
// reference for tests of a REJECT builder.
//
// Two sectors see each other when some straight segment from a point of one
// to a point of the other crosses no blocking linedef (see BlocksSight;
// heights are ignored). A point belongs to the sector of the subsector the
// node tree puts it in, as in the engine, and must lie inside the map.
// Grazing a corner or running along a wall counts as seeing.
//
// Method: if some segment sees, it can be moved, keeping it clear and its
// ends in the two sectors, until it rests on two vertices; so it suffices to
// try the line through every pair of vertices (linedef ends and seg ends),
// and beside each the four lines that pass just to either side of the two
// vertices. Each line is cut at its blocking crossings; all sectors met
// within one clear stretch see each other.
//
// Limits: small maps only. The cost is about V² · (L + S) for V vertices, L
// linedefs and S subsectors: a few hundred vertices take seconds, a real
// level of thousands takes hours. Sight lines that exist only exactly
// through vertices (of zero width) count as seeing, so the result may call a
// pair visible that an engine, working in fixed point, never lets see.
#ifndef VORNA_CHECKER_SRC_EXACT_REJECT_H_
#define VORNA_CHECKER_SRC_EXACT_REJECT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "map_data.h"
#include "node_forms.h"
#include "wad_file.h"

// n × n flags, row-major, n = map.num_sectors: true where the sectors see
// each other (symmetric; the diagonal is true for a sector with any area).
// `set` must be a tree that passed CheckNodeSet.
std::vector<bool> ExactSectorSight(const MapLevel& map, const NodeSet& set);

// The REJECT matrix (ceil(n²/8) bytes) marking exactly the pairs that
// ExactSectorSight finds out of sight: a correct REJECT sets no bit that
// this one leaves clear.
std::vector<uint8_t> ExactRejectFor(const MapLevel& map, const NodeSet& set);

// The same for one level of a WAD, read with the checker's own readers
// (normal nodes, or the first GL section when those are unusable). Returns
// false and fills *error when the level or its nodes cannot be used.
bool ExactRejectForLevel(const WadLevel& level, std::vector<uint8_t>* reject,
                         std::string* error);

#endif  // VORNA_CHECKER_SRC_EXACT_REJECT_H_
