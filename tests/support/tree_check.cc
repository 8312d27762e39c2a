/*
 * Builds small levels in the current LevelContext, runs the node builder on them and checks the
 * tree that comes back. Records go in either one at a time through the Make functions or as a
 * whole map through LoadMapRecords; BuildTree then returns the roots, which CheckTree walks
 * together with the level's own arrays. Problems are gathered as lines of text rather than
 * stopping at the first, except where going on would loop or mislead. BarRecorder stands apart: it
 * swaps one entry of the current host's function table to log progress bar calls.
 */
#include "tree_check.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "blockmap_grid.h"
#include "driver.h"
#include "level.h"
#include "node.h"
#include "seg.h"
#include "split.h"
#include "superblock.h"
#include "system.h"
#include "walltip.h"

namespace vt {

namespace {

// A point may sit this far on the wrong side of a line: the builder treats
// anything within 1/128 of a line as on it.
constexpr double SIDE_TOLERANCE = 1.0 / 64;
// Split points are interpolated; they lie on their linedef up to rounding.
constexpr double ON_LINE_TOLERANCE = 1e-6;
// Relative to 1 plus twice the sector's area, so that tiny sectors still get some slack. A 64 by
// 64 sector has a doubled area of 8192 and may be off by 0.001 * 8193, about 8.2 square units.
constexpr double AREA_TOLERANCE = 1e-3;

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this position. With it the compiler checks the arguments against the format string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut to 511 characters, as vsnprintf stops at the buffer's size and still
// terminates the string.
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

std::string SegName(const Seg* seg) {
  return Format("seg %d (%g,%g)->(%g,%g)%s", seg->index, seg->start->x,
                seg->start->y, seg->end->x, seg->end->y,
                seg->linedef ? "" : " mini");
}

// Signed distance of (x, y) from the directed line through (x1, y1) and
// (x2, y2): positive on the right.
double SideOf(double x1, double y1, double x2, double y2, double x, double y) {
  // The two line points must differ, since their distance is the divisor. For the line
  // (0,0)->(0,64) the point (10,5) gives (10 * 64 - 5 * 0) / 64 = 10: ten units to the right of a
  // line running north.
  double dx = x2 - x1, dy = y2 - y1;
  double len = std::sqrt(dx * dx + dy * dy);
  return ((x - x1) * dy - (y - y1) * dx) / len;
}

// Each side of the tree in walk order: the subsectors under a child.
void CollectSubsecs(const Node* node, const Subsec* subsec,
                    std::vector<const Subsec*>* out) {
  // An explicit stack instead of recursion, so that a very deep tree does not use up the call
  // stack.
  std::vector<const Node*> todo;
  if (subsec) out->push_back(subsec);
  if (node) todo.push_back(node);
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    for (const NodeChild* child : {&n->r, &n->l}) {
      if (child->subsec) out->push_back(child->subsec);
      if (child->node) todo.push_back(child->node);
    }
  }
}

// Checks one subsector's seg list as a polygon. The list is first copied into a vector, so that
// the later steps can look at neighbours and pairs by index.
void CheckSubsecRing(const Subsec* sub, const CheckOptions& options,
                     std::vector<std::string>* problems) {
  LevelContext& lev = vt::CurrentLevel();
  std::vector<const Seg*> ring;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    ring.push_back(seg);
    // A list without a loop cannot hold more segs than the level has, so passing that count proves
    // a repeat and ends a walk that would otherwise not stop.
    if (ring.size() > static_cast<size_t>(lev.num_segs)) {
      problems->push_back(Format("subsector %d: seg list loops", sub->index));
      return;
    }
  }
  if (ring.empty()) {
    problems->push_back(Format("subsector %d: no segs", sub->index));
    return;
  }
  if (static_cast<int>(ring.size()) != sub->seg_count) {
    problems->push_back(Format("subsector %d: seg_count %d but %zu segs",
                               sub->index, sub->seg_count, ring.size()));
  }

  // The modulo compares the last seg's end with the first seg's start, which closes the ring.
  // Coordinates are compared exactly, and not the vertex pointers, so two vertices at the same
  // place count as joined.
  if (options.closed) {
    for (size_t i = 0; i < ring.size(); i++) {
      const Seg* a = ring[i];
      const Seg* b = ring[(i + 1) % ring.size()];
      if (a->end->x != b->start->x || a->end->y != b->start->y) {
        problems->push_back(Format("subsector %d: gap after %s", sub->index,
                                   SegName(a).c_str()));
      }
    }
  }

  // Convex and clockwise: every end point lies on the right of (or on)
  // every seg's line.
  for (const Seg* edge : options.convex ? ring : std::vector<const Seg*>{}) {
    for (const Seg* other : ring) {
      for (const Vertex* v : {other->start, other->end}) {
        double d = SideOf(edge->start->x, edge->start->y, edge->end->x,
                          edge->end->y, v->x, v->y);
        // Negative is left of the edge, the outside of a clockwise ring. Each seg is tested
        // against every end point in the ring, its own included, which gives about zero.
        if (d < -SIDE_TOLERANCE) {
          problems->push_back(Format("subsector %d: (%g,%g) lies %g left of %s",
                                     sub->index, v->x, v->y, -d,
                                     SegName(edge).c_str()));
        }
      }
    }
  }
}

// Checks a seg against its partner and, if it has one, against its linedef. It needs nothing from
// the tree, so CheckTree can run it while walking the seg lists.
void CheckSeg(const Seg* seg, std::vector<std::string>* problems) {
  if (const Seg* p = seg->partner) {
    if (p->partner != seg) {
      problems->push_back(SegName(seg) + ": partner is not mutual");
    }
    // Partners cover the same stretch in opposite directions, so one's start has to be the other's
    // end, to the exact coordinate.
    if (p->start->x != seg->end->x || p->start->y != seg->end->y ||
        p->end->x != seg->start->x || p->end->y != seg->start->y) {
      problems->push_back(SegName(seg) +
                          ": partner is not reversed: " + SegName(p));
    }
  }
  const Linedef* line = seg->linedef;
  // A mini seg comes from no linedef, so there is no line, side or sector to compare it with.
  if (!line) return;

  double lx1 = line->start->x, ly1 = line->start->y;
  double lx2 = line->end->x, ly2 = line->end->y;
  double len = std::hypot(lx2 - lx1, ly2 - ly1);
  for (const Vertex* v : {seg->start, seg->end}) {
    double off = SideOf(lx1, ly1, lx2, ly2, v->x, v->y);
    // Distance from the line's start to the vertex, measured along the line; it has to lie between
    // 0 and len. On the line (0,0)->(128,0) the vertex (32,0) gives 32 * 128 / 128 = 32.
    double along =
        ((v->x - lx1) * (lx2 - lx1) + (v->y - ly1) * (ly2 - ly1)) / len;
    if (std::fabs(off) > ON_LINE_TOLERANCE || along < -ON_LINE_TOLERANCE ||
        along > len + ON_LINE_TOLERANCE) {
      problems->push_back(
          Format("%s: not on linedef #%d", SegName(seg).c_str(), line->index));
    }
  }
  double dot = (seg->end->x - seg->start->x) * (lx2 - lx1) +
               (seg->end->y - seg->start->y) * (ly2 - ly1);
  // A side 0 seg runs the same way as its linedef (positive dot product) and a side 1 seg runs
  // against it. A seg of no length has a dot product of 0 and is reported on side 0.
  if ((seg->side == 0) != (dot > 0)) {
    problems->push_back(Format("%s: runs the wrong way for side %d",
                               SegName(seg).c_str(), seg->side));
  }
  const Sidedef* side = seg->side ? line->left_side : line->right_side;
  if (!side || side->sector != seg->sector) {
    problems->push_back(SegName(seg) + ": sector differs from its sidedef's");
  }
}

// Tests everything below one child against the node's partition line and that child's bounding
// box. All subsectors of the subtree are gathered, not just the nearest ones, so a seg is tested
// again at each node above it.
void CheckNodeSide(const Node* node, const NodeChild& child, bool right,
                   std::vector<std::string>* problems) {
  std::vector<const Subsec*> subs;
  CollectSubsecs(child.node, child.subsec, &subs);
  const BBox& box = child.bounds;
  double x1 = node->x, y1 = node->y;
  double x2 = node->x + node->dx, y2 = node->y + node->dy;

  for (const Subsec* sub : subs) {
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
      for (const Vertex* v : {seg->start, seg->end}) {
        double d = SideOf(x1, y1, x2, y2, v->x, v->y);
        // The partition's right half takes distances down to minus the tolerance and the left half
        // up to plus it, so points on the line are accepted for both children.
        if (right ? d < -SIDE_TOLERANCE : d > SIDE_TOLERANCE) {
          problems->push_back(Format(
              "node (%d,%d,%d,%d): %s of the %s side lies %g on the other side",
              node->x, node->y, node->dx, node->dy, SegName(seg).c_str(),
              right ? "right" : "left", std::fabs(d)));
        }
        // The box has no tolerance. Its edges are whole numbers, so around a split vertex they
        // must have been rounded outward: one at x 10.5 needs a maxx of at least 11.
        if (v->x < box.minx || v->x > box.maxx || v->y < box.miny ||
            v->y > box.maxy) {
          problems->push_back(Format(
              "node (%d,%d,%d,%d): %s outside the %s box (%d,%d)-(%d,%d)",
              node->x, node->y, node->dx, node->dy, SegName(seg).c_str(),
              right ? "right" : "left", box.minx, box.miny, box.maxx,
              box.maxy));
        }
      }
    }
  }
}

// Twice the area enclosed by directed edges that keep the region on their
// right (clockwise): the negated shoelace sum.
double RightArea2(double x1, double y1, double x2, double y2) {
  // The clockwise square (0,0), (0,64), (64,64), (64,0) sums to 0 + 4096 + 4096 + 0 = 8192, twice
  // its area of 4096.
  return -(x1 * y2 - x2 * y1);
}

// Computes each sector's area twice, once from its linedefs and once from the segs of its
// subsectors, and compares the two. Lost, doubled or misassigned pieces of a sector show up as a
// difference, even when every subsector looks right by itself.
void CheckSectorAreas(const std::vector<const Subsec*>& subs,
                      std::vector<std::string>* problems) {
  LevelContext& lev = vt::CurrentLevel();
  std::map<const Sector*, double> sector_area, subsec_area;
  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    double x1 = line->start->x, y1 = line->start->y;
    double x2 = line->end->x, y2 = line->end->y;
    // A line marked as overlapping is left out, so that its stretch is not added twice to the
    // linedef sum.
    if (line->is_zero_length || line->overlaps) continue;
    if (line->right_side && line->right_side->sector) {
      sector_area[line->right_side->sector] += RightArea2(x1, y1, x2, y2);
    }
    // The left side takes the line reversed, which puts that sector on the right as well. A line
    // with the same sector on both sides adds two opposite amounts and cancels out.
    if (line->left_side && line->left_side->sector) {
      sector_area[line->left_side->sector] += RightArea2(x2, y2, x1, y1);
    }
  }
  for (const Subsec* sub : subs) {
    const Sector* sector = nullptr;
    double area = 0;
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
      // Mini segs add to the area, as the outline is not closed without them, but only a seg with
      // a linedef can name the sector. A subsector made of mini segs alone is booked under the
      // null sector, which the comparison below does not look up, so its real sector comes out
      // short.
      if (!sector && seg->linedef) sector = seg->sector;
      area +=
          RightArea2(seg->start->x, seg->start->y, seg->end->x, seg->end->y);
    }
    subsec_area[sector] += area;
  }
  for (const auto& [sector, area2] : sector_area) {
    double got = subsec_area.count(sector) ? subsec_area[sector] : 0;
    // Both sums are doubled areas, hence the division by 2. A sector without any subsector has a
    // cover of 0 and is reported once its area exceeds the tolerance.
    if (std::fabs(got - area2) / 2 > AREA_TOLERANCE * (1 + std::fabs(area2))) {
      problems->push_back(
          Format("sector %d: area %g but its subsectors cover %g",
                 sector ? sector->index : -1, area2 / 2, got / 2));
    }
  }
}

}  // namespace

// The index relies on NewVertex having already counted the new vertex in num_vertices.
Vertex* MakeVertex(double x, double y) {
  LevelContext& lev = vt::CurrentLevel();
  ::Vertex* v = NewVertex(lev);
  v->x = x;
  v->y = y;
  v->index = lev.num_vertices - 1;
  return v;
}

// A null left sector makes the line one-sided. Without with_right there is no right sidedef at
// all, whereas a null right sector with it gives a sidedef that has no sector.
Linedef* MakeLine(Vertex* start, Vertex* end, Sector* right, Sector* left,
                  bool with_right) {
  LevelContext& lev = vt::CurrentLevel();
  Linedef* line = NewLinedef(lev);
  line->start = start;
  line->end = end;
  if (with_right) {
    line->right_side = NewSidedef(lev);
    line->right_side->sector = right;
    line->right_side->index = lev.num_sidedefs - 1;
  }
  if (left) {
    line->left_side = NewSidedef(lev);
    line->left_side->sector = left;
    line->left_side->index = lev.num_sidedefs - 1;
    line->is_two_sided = 1;
  }
  line->index = lev.num_linedefs - 1;
  return line;
}

// A null line makes a mini seg. The index of -1 marks the seg as not yet numbered.
Seg* MakeSeg(Vertex* start, Vertex* end, Linedef* line, int side,
             Sector* sector) {
  LevelContext& lev = vt::CurrentLevel();
  Seg* seg = NewSeg(lev);
  seg->start = start;
  seg->end = end;
  seg->linedef = line;
  seg->source_line = line;
  seg->side = side;
  seg->sector = sector;
  seg->index = -1;
  // Has to follow the assignment of both ends, from which the seg's derived values are recomputed.
  RecomputeSeg(seg);
  return seg;
}

SuperBlock* MakeBlock(int x1, int y1, int x2, int y2) {
  LevelContext& lev = vt::CurrentLevel();
  SuperBlock* block = NewSuperBlock(lev);
  block->x1 = x1;
  block->y1 = y1;
  block->x2 = x2;
  block->y2 = y2;
  return block;
}

// Fills the level straight from a MapBuilder, without a WAD in between. The order matters:
// sidedefs look up sectors, and linedefs look up vertices and sidedefs, by index, so those must
// exist first.
void LoadMapRecords(const MapBuilder& map, bool doing_normal) {
  LevelContext& lev = vt::CurrentLevel();
  for (size_t i = 0; i < map.sectors.size(); i++) {
    const SectorDef& def = map.sectors[i];
    ::Sector* sector = NewSector(lev);
    sector->index = static_cast<int>(i);
    sector->floor_height = def.floor;
    sector->ceiling_height = def.ceiling;
    sector->light_level = def.light;
    sector->special = def.special;
    sector->tag = def.tag;
    sector->allows_coalesce = (def.tag >= 900 && def.tag <= 999) ? 1 : 0;
  }
  for (size_t i = 0; i < map.vertices.size(); i++) {
    ::Vertex* v = NewVertex(lev);
    v->x = map.vertices[i].x;
    v->y = map.vertices[i].y;
    v->index = static_cast<int>(i);
  }
  for (size_t i = 0; i < map.sides.size(); i++) {
    Sidedef* side = NewSidedef(lev);
    int s = map.sides[i].sector;
    // Both a negative number and 0xFFFF stand for no sector; such a sidedef also raises no
    // reference count.
    side->sector = (s < 0 || s == 0xFFFF) ? nullptr : LookupSector(lev, s);
    if (side->sector) side->sector->ref_count++;
    side->index = static_cast<int>(i);
  }
  for (size_t i = 0; i < map.lines.size(); i++) {
    const LineDef& def = map.lines[i];
    Linedef* line = NewLinedef(lev);
    line->start = LookupVertex(lev, def.v1);
    line->end = LookupVertex(lev, def.v2);
    line->start->ref_count++;
    line->end->ref_count++;
    line->is_zero_length =
        (std::fabs(line->start->x - line->end->x) < 1.0 / 128 &&
         std::fabs(line->start->y - line->end->y) < 1.0 / 128);
    line->flags = def.flags;
    line->line_type = def.type;
    line->tag = def.tag;
    // Taken from the flag bit and not from the presence of a left sidedef, so a map can have the
    // two disagree. MakeLine instead sets it along with the left side.
    line->is_two_sided = (def.flags & 4) ? 1 : 0;
    line->avoid_split = (def.tag >= 900 && def.tag <= 999) ? 1 : 0;
    line->right_side =
        def.right == 0xFFFF ? nullptr : LookupSidedef(lev, def.right);
    line->left_side =
        def.left == 0xFFFF ? nullptr : LookupSidedef(lev, def.left);
    line->index = static_cast<int>(i);
  }
  // At this point the level holds only the map's own vertices, so the whole count is normal and
  // the GL count starts at zero.
  lev.num_normal_vert = lev.num_vertices;
  lev.num_gl_vert = 0;
  lev.num_complete_seg = 0;
  lev.doing_normal = doing_normal ? 1 : 0;

  // Both steps work on the finished level, so they come after all records and counts are in place.
  CalculateWallTips(lev);
  InitBlockmap(lev);
}

// Hands back the builder's result code and the roots without judging them. Only the cut and
// superblock quick-alloc lists are freed; the nodes, subsectors and segs stay in the level, where
// CheckTree needs them.
TreeResult BuildTree() {
  LevelContext& lev = CurrentLevel();
  TreeResult tree;
  LevelTree built;
  tree.result = BuildLevelTree(lev, &built);
  tree.root_node = built.root_node;
  tree.root_subsec = built.root_subsec;
  FreeQuickAllocCuts(lev);
  FreeQuickAllocSupers(lev);
  return tree;
}

// Works in two passes: first down from the root, to check shape, sides and boxes, then over the
// level's subsector array, to check rings, segs and numbering. Comparing the counts of both ties
// the tree to the level. An empty result means that no problem was found.
std::vector<std::string> CheckTree(const TreeResult& tree,
                                   const CheckOptions& options) {
  LevelContext& lev = vt::CurrentLevel();
  std::vector<std::string> problems;
  // The test is true when both pointers are set or neither is. Without a single clear root there
  // is nothing to walk, so the check ends here.
  if ((tree.root_node != nullptr) == (tree.root_subsec != nullptr)) {
    problems.push_back("the root is not exactly one of node and subsector");
    return problems;
  }

  // Shape: every node child is exactly one of node and subsector, and every
  // subsector of the level is reached exactly once.
  std::vector<const Node*> todo;
  std::set<const Subsec*> reached;
  int nodes_seen = 0;
  if (tree.root_subsec) reached.insert(tree.root_subsec);
  if (tree.root_node) todo.push_back(tree.root_node);
  while (!todo.empty()) {
    const Node* node = todo.back();
    todo.pop_back();
    // In a cycle the walk would never run out of nodes; going past the level's node count stops
    // it.
    if (++nodes_seen > lev.num_nodes) {
      problems.push_back("the tree has more nodes than the level (a cycle?)");
      return problems;
    }
    for (const NodeChild* child : {&node->r, &node->l}) {
      if ((child->node != nullptr) == (child->subsec != nullptr)) {
        problems.push_back(
            Format("node (%d,%d,%d,%d): a child is not exactly "
                   "one of node and subsector",
                   node->x, node->y, node->dx, node->dy));
        continue;
      }
      if (child->node) todo.push_back(child->node);
      // insert reports false in second when the subsector was already in the set, which means two
      // children lead to it.
      if (child->subsec && !reached.insert(child->subsec).second) {
        problems.push_back(
            Format("subsector %d reached twice", child->subsec->index));
      }
    }
    CheckNodeSide(node, node->r, true, &problems);
    CheckNodeSide(node, node->l, false, &problems);
  }
  if (nodes_seen != lev.num_nodes) {
    problems.push_back(Format("%d nodes in the tree, %d in the level",
                              nodes_seen, lev.num_nodes));
  }
  if (static_cast<int>(reached.size()) != lev.num_subsecs) {
    problems.push_back(Format("%zu subsectors in the tree, %d in the level",
                              reached.size(), lev.num_subsecs));
  }

  std::vector<const Subsec*> subs;
  std::set<const Seg*> in_subsecs;
  int next_index = 0;
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    if (sub->index != i) {
      problems.push_back(Format("subsector at %d has index %d", i, sub->index));
    }
    subs.push_back(sub);
    CheckSubsecRing(sub, options, &problems);
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
      // Ends the whole check, as the seg numbers expected after a shared seg would be off and
      // would bury the real fault in follow-on messages. It also stops this walk on a seg list
      // that loops.
      if (!in_subsecs.insert(seg).second) {
        problems.push_back(SegName(seg) + ": in two subsectors");
        return problems;
      }
      // Segs are numbered from 0 without gaps, in subsector order: if subsector 0 has four segs, 0
      // to 3, the first of subsector 1 must be 4. The message subtracts 1 because the comparison
      // has already advanced the counter.
      if (seg->index != next_index++) {
        problems.push_back(Format("%s: expected number %d",
                                  SegName(seg).c_str(), next_index - 1));
      }
      CheckSeg(seg, &problems);
    }
  }
  for (int i = 0; i < lev.num_segs; i++) {
    // Segs marked as dropped are not expected in any subsector.
    if (lev.segs[i]->index == SEG_DROPPED) continue;
    if (!in_subsecs.count(lev.segs[i])) {
      problems.push_back(SegName(lev.segs[i]) + ": in no subsector");
    }
  }
  if (options.sector_areas) CheckSectorAreas(subs, &problems);
  return problems;
}

// Counts levels including the subsectors: a lone subsector has depth 1, a single node with two
// subsectors 2. That is why the root node starts at 2, one more than its own level, to cover the
// leaves below it.
int TreeDepth(const TreeResult& tree) {
  int depth = 1;
  std::vector<std::pair<const Node*, int>> todo;
  if (tree.root_node) todo.emplace_back(tree.root_node, 2);
  while (!todo.empty()) {
    auto [node, d] = todo.back();
    todo.pop_back();
    if (d > depth) depth = d;
    for (const NodeChild* child : {&node->r, &node->l}) {
      if (child->node) todo.emplace_back(child->node, d + 1);
    }
  }
  return depth;
}

namespace {
// Kept outside the class because the host's callback is a plain function that gets no pointer to a
// recorder. The log is therefore shared by all recorders, and creating a new one clears it.
std::vector<std::pair<int, int>> bar_calls;
void RecordBar(int bar, int count) { bar_calls.emplace_back(bar, count); }
}  // namespace

// Copies the host's whole function table and replaces just the bar entry, so the other callbacks
// behave as before. A ScopedHost must be current, and it points into this object until the
// destructor runs.
BarRecorder::BarRecorder()
    : funcs_(*ScopedHost::Current()->host.funcs),
      saved_(ScopedHost::Current()->host.funcs) {
  bar_calls.clear();
  funcs_.display_set_bar = RecordBar;
  ScopedHost::Current()->host.funcs = &funcs_;
}

// Must run while the same ScopedHost is still current, since the saved table is put back into
// whichever host is current now.
BarRecorder::~BarRecorder() { ScopedHost::Current()->host.funcs = saved_; }

std::vector<std::pair<int, int>>& BarRecorder::Calls() { return bar_calls; }

// Gives -1 when the bar was never set, which keeps that case apart from a bar set to 0.
int BarRecorder::Last(int bar) {
  int last = -1;
  for (auto [b, count] : bar_calls) {
    if (b == bar) last = count;
  }
  return last;
}

int BarRecorder::Max(int bar) {
  int most = -1;
  for (auto [b, count] : bar_calls) {
    if (b == bar && count > most) most = count;
  }
  return most;
}

// Shows at most 40 problems, one per line: with 45 of them, 40 are printed and then "... and 5
// more". No problems give an empty string.
std::string JoinProblems(const std::vector<std::string>& problems) {
  std::string all;
  size_t shown = 0;
  for (const auto& p : problems) {
    if (++shown > 40) {
      all += Format("... and %zu more\n", problems.size() - 40);
      break;
    }
    all += p + "\n";
  }
  return all;
}

}  // namespace vt
