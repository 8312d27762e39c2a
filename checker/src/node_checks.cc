/*
 * Checks one node set against its map: segs against their linedefs, subsectors against the seg
 * list, and the tree against both. CheckNodeSet comes first, and its true result means that the
 * segs, subsectors and tree links can be followed; CheckGLSubsectors and CheckPointLocation index
 * them without range checks of their own. The tree walk records the parent of every node and
 * subsector it reaches, and the partition check climbs those links from each seg to the root. For
 * GL sets the subsector outlines are measured and added up per sector, to be compared with the
 * sector's own area. Failures go to Problems, with a FaultCounter for each kind limiting how many
 * are told in detail.
 */
#include "node_checks.h"

#include <algorithm>
#include <cmath>

#include "sight.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// GL seg ends closer than this are one point.
constexpr double JOIN = 1.0 / 1024;

bool IsSelfReferencing(const MapLevel& map, const SectorShape& shape) {
  // Without this a sector with no sides would pass the loop below and count as self-referencing.
  if (shape.sides.empty()) return false;
  for (const auto& [line, side] : shape.sides) {
    if (map.SideSector(line, 0) != map.SideSector(line, 1)) return false;
  }
  return true;
}

// Tolerances: rounded forms hold seg ends rounded to whole units, which
// moves a point by up to half a unit in x and y, 0.71 units in all.
constexpr double ROUND_SHIFT = 0.7072;
// For rounded sets the 1.0 leaves room above the 0.71 units that rounding alone can move an end.
double LineTolerance(const NodeSet& set) { return set.rounded ? 1.0 : 0.1; }
double SideTolerance(const NodeSet& set) { return set.rounded ? 1.0 : 0.25; }

const char* Label(const NodeSet& set) { return set.form.c_str(); }
const char* ChildName(int c) { return c == 0 ? "right" : "left"; }

// Returns an empty place for a seg or vertex number out of range, so a message can be written
// about a damaged set too.
Place SegPlace(const NodeSet& set, uint64_t k) {
  if (k >= set.segs.size()) return {};
  const NodeSeg& seg = set.segs[k];
  if (seg.v1 >= set.vertices.size() || seg.v2 >= set.vertices.size()) return {};
  Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
  return Place::Line(a.x, a.y, b.x, b.y);
}

Place BoxPlace(const Bounds& box) {
  if (box.Empty()) return {};
  return Place::Box(box.min_x, box.min_y, box.max_x, box.max_y);
}

// The box around a subsector's segs, when they can be trusted.
Place SubsectorPlace(const NodeSet& set, size_t s) {
  if (!set.segs_usable || s >= set.subsectors.size()) return {};
  const NodeSubsector& sub = set.subsectors[s];
  Bounds box;
  // The sum is taken in 64 bits, as a large `first` plus `count` could wrap in 32. The second
  // limit matters because this also places subsectors whose seg range has just been found wrong.
  for (uint64_t k = sub.first;
       k < uint64_t(sub.first) + sub.count && k < set.segs.size(); ++k)
    for (uint32_t v : {set.segs[k].v1, set.segs[k].v2})
      box.Add(set.vertices[v]);
  return BoxPlace(box);
}

Place PartitionPlace(const NodeSet& set, size_t n) {
  if (n >= set.nodes.size()) return {};
  const NodeEntry& node = set.nodes[n];
  return Place::Line(node.x, node.y, node.x + node.dx, node.y + node.dy);
}

Place SectorPlace(const MapLevel& map, const SectorShape& shape) {
  Bounds box;
  for (const auto& side : shape.sides)
    for (uint32_t v : {map.lines[side.first].v1, map.lines[side.first].v2})
      box.Add(map.vertices[v]);
  return BoxPlace(box);
}

// The tolerance holds for x and y separately, so two points may be up to 1.41 times as far apart
// diagonally.
bool SameSpot(Point a, Point b, double tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

// Direction of a vector in 1/65536ths of a turn, anticlockwise from +x.
double TurnUnits(double dx, double dy) {
  double degrees = std::atan2(dy, dx) * 180 / PI;
  // atan2 gives -180 to 180 degrees. Straight down is -90, which becomes 270 and then 49152 units.
  if (degrees < 0) degrees += 360;
  return degrees * 65536 / 360;
}

double AngleDifference(uint16_t stored, double dx, double dy) {
  double diff = std::fmod(std::fabs(stored - TurnUnits(dx, dy)), 65536.0);
  // Takes the shorter way round the circle: a stored 65530 against a direction of 4 differs by
  // 65526, which is really 10.
  return std::min(diff, 65536 - diff);
}

// The kinds of seg faults, each told in detail only a few times.
struct SegFaults {
  // CheckSegs fills these by position, so the order here must match its list of headings.
  FaultCounter zero, off, direction, no_side, angle, offset;
};

// Both ends within `tol` of the line p0-p1 (of length `len`) and its extent.
bool EndsOnLine(Point a, Point b, Point p0, Point p1, double len, double tol) {
  double ldx = p1.x - p0.x, ldy = p1.y - p0.y;
  bool on_line = true;
  for (Point p : {a, b}) {
    double along = ((p.x - p0.x) * ldx + (p.y - p0.y) * ldy) / len;
    if (std::fabs(PerpDistance(p0, p1, p)) > tol || along < -tol ||
        along > len + tol)
      on_line = false;
  }
  return on_line;
}

// The angle and offset a classic seg carries, against its linedef p0-p1.
void CheckSegAngleAndOffset(const NodeSet& set, size_t i, Point p0, Point p1,
                            SegFaults* faults, Problems* problems) {
  const char* form = Label(set);
  const NodeSeg& seg = set.segs[i];
  Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
  double ldx = p1.x - p0.x, ldy = p1.y - p0.y;
  // Builders derive the angle either from the linedef or from the seg's
  // own (rounded) ends; both are accepted.
  double dir_x = seg.side == 0 ? ldx : -ldx, dir_y = seg.side == 0 ? ldy : -ldy;
  double along_line = AngleDifference(seg.angle, dir_x, dir_y);
  double along_seg = AngleDifference(seg.angle, b.x - a.x, b.y - a.y);
  // Two degrees are allowed, about 364 units, against whichever direction is closer. Next() stands
  // last here and in the other conditions so that it runs only once a fault is found.
  if (std::min(along_line, along_seg) > 2 * 65536 / 360.0 &&
      faults->angle.Next())
    problems->At(SegPlace(set, i))
        .Fail("%s seg %zu has angle %u, its linedef %d runs at %.0f", form, i,
              seg.angle, seg.linedef, TurnUnits(dir_x, dir_y));
  // Offsets are measured from where the seg's own side begins. On a linedef from (0,0) to (100,0),
  // a left seg starting at (60,0) has offset 40.
  Point from = seg.side == 0 ? p0 : p1;
  double distance = std::hypot(a.x - from.x, a.y - from.y);
  // Compared modulo 65536, so a start 65540 units away matches a stored offset of 4.
  double delta = std::fmod(std::fabs(seg.offset - distance), 65536.0);
  delta = std::min(delta, 65536 - delta);
  if (delta > 2.0 && faults->offset.Next())
    problems->At(SegPlace(set, i))
        .Fail(
            "%s seg %zu has offset %u, its start is %.1f from the %s of "
            "linedef %d",
            form, i, seg.offset, distance, seg.side == 0 ? "start" : "end",
            seg.linedef);
}

// The tests run from the basic to the detailed, and most faults end the check because the later
// tests would only repeat them. The seg's vertex and linedef numbers must be valid already, which
// is why CheckNodeSet asks for segs_usable first.
void CheckSeg(const MapLevel& map, const NodeSet& set, size_t i,
              SegFaults* faults, Problems* problems) {
  const char* form = Label(set);
  const NodeSeg& seg = set.segs[i];
  Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
  if (a.x == b.x && a.y == b.y) {
    if (faults->zero.Next())
      problems->At(Place::Point(a.x, a.y))
          .Fail("%s seg %zu has both ends at (%g,%g)", form, i, a.x, a.y);
    return;
  }
  // Minisegs follow no linedef, so there is nothing more to compare.
  if (seg.linedef < 0) return;
  const MapLine& line = map.lines[seg.linedef];
  Point p0 = map.vertices[line.v1], p1 = map.vertices[line.v2];
  double ldx = p1.x - p0.x, ldy = p1.y - p0.y;
  double len = std::sqrt(ldx * ldx + ldy * ldy);
  // This fault does not end the check, since the linedef still gives a line to measure against.
  if ((seg.side == 0 ? line.right : line.left) < 0 && faults->no_side.Next())
    problems->At(SegPlace(set, i))
        .Fail(
            "%s seg %zu runs along side %d of linedef %d, which has no "
            "sidedef",
            form, i, seg.side, seg.linedef);
  // Must come before EndsOnLine, which divides by the length.
  if (len == 0) {
    if (faults->off.Next())
      problems->At(SegPlace(set, i))
          .Fail("%s seg %zu lies on zero-length linedef %d", form, i,
                seg.linedef);
    return;
  }
  if (!EndsOnLine(a, b, p0, p1, len, LineTolerance(set))) {
    if (faults->off.Next())
      problems->At(SegPlace(set, i))
          .Fail(
              "%s seg %zu (%g,%g)-(%g,%g) is not on linedef %d "
              "(%g,%g)-(%g,%g)",
              form, i, a.x, a.y, b.x, b.y, seg.linedef, p0.x, p0.y, p1.x, p1.y);
    return;
  }
  // Positive when the seg runs the same way as its linedef, as a seg on side 0 must. For a linedef
  // (0,0)-(64,0), a seg (64,0)-(0,0) gives -4096 and so has to claim side 1.
  double dot = (b.x - a.x) * ldx + (b.y - a.y) * ldy;
  if ((seg.side == 0) != (dot > 0)) {
    if (faults->direction.Next())
      problems->At(SegPlace(set, i))
          .Fail("%s seg %zu runs %s linedef %d but claims side %d", form, i,
                dot > 0 ? "along" : "against", seg.linedef, seg.side);
    return;
  }
  // Only now is the seg known to lie on its linedef and run the right way, which the expected
  // angle and offset assume.
  if (seg.has_angle) CheckSegAngleAndOffset(set, i, p0, p1, faults, problems);
}

void CheckSegs(const MapLevel& map, const NodeSet& set, Problems* problems) {
  SegFaults faults{{problems, "segs with both ends at one point"},
                   {problems, "segs off their linedefs"},
                   {problems, "segs running against their side"},
                   {problems, "segs on a missing sidedef"},
                   {problems, "segs with a wrong angle"},
                   {problems, "segs with a wrong offset"}};
  for (size_t i = 0; i < set.segs.size(); ++i)
    CheckSeg(map, set, i, &faults, problems);
}

// The subsectors must split the seg list into consecutive runs with no gap or overlap: counts of 3
// and 4 need starts of 0 and 3 and a list of 7 segs. A true result therefore also proves that
// every subsector's range lies inside the list.
bool CheckSubsectorCover(const NodeSet& set, Problems* problems) {
  const char* form = Label(set);
  FaultCounter bad{problems, "subsectors out of seg order"};
  uint64_t running = 0;
  for (size_t i = 0; i < set.subsectors.size(); ++i) {
    const NodeSubsector& sub = set.subsectors[i];
    if (sub.count == 0) {
      if (bad.Next()) problems->Fail("%s subsector %zu has no segs", form, i);
    } else if (sub.first != running) {
      if (bad.Next())
        problems->At(SubsectorPlace(set, i))
            .Fail("%s subsector %zu starts at seg %u, expected %llu", form, i,
                  sub.first, static_cast<unsigned long long>(running));
    }
    // Advances by the count even after a bad start, so later subsectors are still measured against
    // the sum of the counts before them.
    running += sub.count;
  }
  if (running != set.segs.size()) {
    // Raised directly because this message is always printed, yet it must make the result false.
    ++bad.count;
    problems->Fail("%s subsectors hold %llu segs, there are %zu", form,
                   static_cast<unsigned long long>(running), set.segs.size());
  }
  return bad.count == 0;
}

struct TreeLinks {
  // For each node and subsector: the node above it and which side (0 right,
  // 1 left); -1 for the root or for anything not reached.
  std::vector<int64_t> node_parent, sub_parent;
  std::vector<int> node_side, sub_side;
};

// A walk down the tree from the root that links every child to its parent
// the first time it is reached.
struct TreeWalk {
  const NodeSet& set;
  TreeLinks* links;
  Problems* problems;
  FaultCounter* bad;
  // Their sizes double as the limits for child numbers in LinkChild.
  std::vector<char> node_seen, sub_seen;
  // Nodes linked but not yet visited. Keeping them here rather than recursing means a very deep
  // tree does not use up the call stack.
  std::vector<size_t> stack;

  void Visit(size_t n);
  void LinkChild(size_t n, int c);
};

void TreeWalk::Visit(size_t n) {
  const NodeEntry& node = set.nodes[n];
  if (node.dx == 0 && node.dy == 0 && bad->Next())
    problems->At(Place::Point(node.x, node.y))
        .Fail("%s node %zu has a zero-length partition", Label(set), n);
  for (int c = 0; c < 2; ++c) LinkChild(n, c);
}

// Gives child c of node n its parent, unless the child does not exist or was reached before.
void TreeWalk::LinkChild(size_t n, int c) {
  bool leaf = set.nodes[n].child_is_subsector[c];
  uint32_t k = set.nodes[n].child[c];
  const char* kind = leaf ? "subsector" : "node";
  std::vector<char>& seen = leaf ? sub_seen : node_seen;
  if (k >= seen.size()) {
    if (bad->Next())
      problems->At(PartitionPlace(set, n))
          .Fail("%s node %zu %s child names missing %s %u", Label(set), n,
                ChildName(c), kind, k);
  } else if (seen[k]++) {
    // The first parent is kept and the child is not pushed again, so the walk ends even when links
    // form a loop.
    if (bad->Next())
      problems->At(leaf ? SubsectorPlace(set, k) : PartitionPlace(set, k))
          .Fail("%s %s %u is reached twice (again from node %zu)", Label(set),
                kind, k, n);
  } else {
    (leaf ? links->sub_parent : links->node_parent)[k] =
        static_cast<int64_t>(n);
    (leaf ? links->sub_side : links->node_side)[k] = c;
    if (!leaf) stack.push_back(k);
  }
}

// Nodes (or subsectors) the walk did not reach, told with the first of them.
void ReportUnreached(const NodeSet& set, const std::vector<char>& seen,
                     bool nodes, FaultCounter* bad, Problems* problems) {
  size_t lost = std::count(seen.begin(), seen.end(), 0);
  if (lost == 0) return;
  // Counts as one fault however many entries are lost, since a single message covers them all.
  ++bad->count;
  size_t first = std::find(seen.begin(), seen.end(), 0) - seen.begin();
  problems->At(nodes ? PartitionPlace(set, first) : SubsectorPlace(set, first))
      .Fail("%s: %zu %s are not reached from the root (first: %zu)", Label(set),
            lost, nodes ? "nodes" : "subsectors", first);
}

// The root is the last node. When this returns true, each node and subsector was reached exactly
// once, so climbing the parent links from any of them ends at the root.
bool CheckTree(const NodeSet& set, TreeLinks* links, Problems* problems) {
  size_t num_nodes = set.nodes.size(), num_subs = set.subsectors.size();
  // A map that was never split has one subsector and no tree. The links stay empty then, and
  // CheckNodeSet skips the partition check.
  if (num_nodes == 0) {
    if (num_subs != 1) {
      problems->Fail("%s has no nodes but %zu subsectors", Label(set),
                     num_subs);
      return false;
    }
    return true;
  }
  FaultCounter bad{problems, "faults in the node tree"};
  links->node_parent.assign(num_nodes, -1);
  links->node_side.assign(num_nodes, 0);
  links->sub_parent.assign(num_subs, -1);
  links->sub_side.assign(num_subs, 0);
  TreeWalk walk{set,
                links,
                problems,
                &bad,
                std::vector<char>(num_nodes, 0),
                std::vector<char>(num_subs, 0),
                {num_nodes - 1}};
  // Marking the root as reached makes a link back to it a fault, and its parent stays -1, which is
  // what ends each climb.
  walk.node_seen[num_nodes - 1] = 1;
  while (!walk.stack.empty()) {
    size_t n = walk.stack.back();
    walk.stack.pop_back();
    walk.Visit(n);
  }
  ReportUnreached(set, walk.node_seen, true, &bad, problems);
  ReportUnreached(set, walk.sub_seen, false, &bad, problems);
  return bad.count == 0;
}

// Every end of the seg on the right side of each partition above its
// subsector, growing the box of each child the seg lies under.
void CheckSegSides(const NodeSet& set, const TreeLinks& links, size_t s,
                   uint64_t k, std::vector<Bounds>* boxes,
                   FaultCounter* wrong_side, Problems* problems) {
  double tol = SideTolerance(set);
  const NodeSeg& seg = set.segs[k];
  Point ends[2] = {set.vertices[seg.v1], set.vertices[seg.v2]};
  // Starts at the node directly above the subsector and climbs until the root's parent, -1.
  int64_t n = links.sub_parent[s];
  int c = links.sub_side[s];
  while (n >= 0) {
    const NodeEntry& node = set.nodes[n];
    Point a{node.x, node.y}, b{node.x + node.dx, node.y + node.dy};
    for (Point p : ends) {
      double d = PerpDistance(a, b, p);
      // Positive distances lie on the right. A right child's seg may thus reach `tol` units to the
      // left of the partition, and a left child's as far to the right.
      if ((c == 0 ? d < -tol : d > tol) && wrong_side->Next())
        problems->At(SegPlace(set, k))
            .Fail(
                "%s seg %llu (subsector %zu) is %.2f units on the wrong "
                "side of "
                "node %lld (%s child)",
                Label(set), static_cast<unsigned long long>(k), s, std::fabs(d),
                static_cast<long long>(n), ChildName(c));
      (*boxes)[n * 2 + c].Add(p);
    }
    // The side must be read before n moves up, as it says on which side of its parent the current
    // node hangs.
    c = links.node_side[n];
    n = links.node_parent[n];
  }
}

// Each child's stored box must hold its segs, with a unit of slack.
void CheckNodeBoxes(const NodeSet& set, const std::vector<Bounds>& boxes,
                    Problems* problems) {
  FaultCounter bad_box{problems, "node boxes not holding their segs"};
  for (size_t n = 0; n < set.nodes.size(); ++n)
    for (int c = 0; c < 2; ++c) {
      const Bounds& box = boxes[n * 2 + c];
      if (box.Empty()) continue;
      const int* stored = set.nodes[n].box[c];  // top, bottom, left, right
      // Each edge may be passed by one unit: a stored right edge of 128 accepts segs up to x =
      // 129.
      if ((box.min_x < stored[2] - 1 || box.max_x > stored[3] + 1 ||
           box.min_y < stored[1] - 1 || box.max_y > stored[0] + 1) &&
          bad_box.Next())
        problems->At(Place::Box(stored[2], stored[1], stored[3], stored[0]))
            .Fail(
                "%s node %zu %s box (%d,%d)-(%d,%d) does not hold its segs "
                "(%.1f,%.1f)-(%.1f,%.1f)",
                Label(set), n, ChildName(c), stored[2], stored[1], stored[3],
                stored[0], box.min_x, box.min_y, box.max_x, box.max_y);
    }
}

void CheckPartitions(const NodeSet& set, const TreeLinks& links,
                     Problems* problems) {
  // Two boxes per node, the right child's at n * 2 and the left child's at n * 2 + 1. They are
  // complete only after every seg has climbed the tree, so the stored boxes are compared last.
  std::vector<Bounds> boxes(set.nodes.size() * 2);
  FaultCounter wrong_side{problems, "segs on the wrong side of a partition"};
  for (size_t s = 0; s < set.subsectors.size(); ++s) {
    const NodeSubsector& sub = set.subsectors[s];
    for (uint64_t k = sub.first; k < uint64_t(sub.first) + sub.count; ++k)
      CheckSegSides(set, links, s, k, &boxes, &wrong_side, problems);
  }
  CheckNodeBoxes(set, boxes, problems);
}

int SegSector(const MapLevel& map, const NodeSeg& seg) {
  return seg.linedef < 0 ? -1 : map.SideSector(seg.linedef, seg.side);
}

// Tests each seg that names a partner, so a bad pair may be told once from either side. The
// partner number itself must already be in range.
void CheckPartners(const NodeSet& set, FaultCounter* bad_partner,
                   Problems* problems) {
  for (size_t i = 0; i < set.segs.size(); ++i) {
    const NodeSeg& seg = set.segs[i];
    if (seg.partner < 0) continue;
    const NodeSeg& other = set.segs[seg.partner];
    const char* fault = nullptr;
    // Only the first fault that applies is told. Two minisegs agree on their linedef of -1, and
    // their sides are then not compared.
    if (other.partner != static_cast<int64_t>(i))
      fault = "does not name it back";
    else if (!SameSpot(set.vertices[seg.v1], set.vertices[other.v2], JOIN) ||
             !SameSpot(set.vertices[seg.v2], set.vertices[other.v1], JOIN))
      fault = "does not run between the same two points reversed";
    else if (seg.linedef != other.linedef ||
             (seg.linedef >= 0 && seg.side == other.side))
      fault = "is not the other side of the same linedef";
    if (fault && bad_partner->Next())
      problems->At(SegPlace(set, i))
          .Fail("%s seg %zu: its partner %lld %s", Label(set), i,
                static_cast<long long>(seg.partner), fault);
  }
}

// The outline of one GL subsector, its segs taken in order.
struct Outline {
  size_t gaps = 0;  // seg ends not meeting the next seg's start
  // Negative for a clockwise outline, which is the direction wanted here.
  double twice_area = 0;
  double perimeter = 0;
  bool turns_left = false;
};

// Whether the turn a-b-d goes left, beyond what rounding can explain.
bool TurnsLeft(Point a, Point b, Point d, const NodeSet& set, double tol) {
  // Exact ends need no allowance for the length of the segs: d may lie up to `tol` units left of
  // the line a-b.
  if (!set.rounded) return PerpDistance(a, b, d) < -tol;
  // Rounded ends move each corner by up to ROUND_SHIFT, which can turn
  // a short seg's direction a lot.  Moving the three corners of a right
  // turn by r changes its cross product by at most
  // 2r(|ab| + |bd|) + 4r², so only a left turn beyond that is a fault.
  double cross = (b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x);
  // Two segs of length 4 give a bound of about 13.3, so a square left turn, with a cross product
  // of 16, is still a fault while a slight one is put down to rounding.
  double bound = 2 * ROUND_SHIFT *
                     (std::hypot(b.x - a.x, b.y - a.y) +
                      std::hypot(d.x - b.x, d.y - b.y)) +
                 4 * ROUND_SHIFT * ROUND_SHIFT;
  return cross > bound;
}

Outline MeasureOutline(const NodeSet& set, const NodeSubsector& sub,
                       double tol) {
  Outline outline;
  size_t n = sub.count;
  for (size_t k = 0; k < n; ++k) {
    const NodeSeg& seg = set.segs[sub.first + k];
    // The remainder brings the last seg back to the first, so the closing corner is tested like
    // the others.
    const NodeSeg& next = set.segs[sub.first + (k + 1) % n];
    Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
    Point c = set.vertices[next.v1], d = set.vertices[next.v2];
    if (!SameSpot(b, c, JOIN)) ++outline.gaps;
    // The shoelace sum. The clockwise triangle (0,0), (0,4), (4,0) adds up to -16, for an area of
    // 8.
    outline.twice_area += a.x * b.y - b.x * a.y;
    // With two segs the next one leads back to where this one began, so there is no corner to
    // judge.
    if (n >= 3 && TurnsLeft(a, b, d, set, tol)) outline.turns_left = true;
    outline.perimeter += std::hypot(b.x - a.x, b.y - a.y);
  }
  return outline;
}

// Per sector: what its GL subsectors add up to.
struct SectorCover {
  // Area and total outline length per sector. The length includes minisegs, because their rounded
  // ends shift area as well.
  std::vector<double> covered, seg_length;
  std::vector<Point> inner_point;  // the middle of its first subsector
  std::vector<bool> has_inner_point;
  std::vector<bool> self_referencing;  // counted in its host's cover instead

  explicit SectorCover(size_t n)
      : covered(n, 0),
        seg_length(n, 0),
        inner_point(n),
        has_inner_point(n, false),
        self_referencing(n, false) {}
};

// The sector of a GL subsector: that of its first seg on a linedef side
// with a sector; -1 when none has one.
int SubsectorSector(const MapLevel& map, const NodeSet& set,
                    const NodeSubsector& sub) {
  int sector = -1;
  for (size_t k = 0; k < sub.count && sector < 0; ++k) {
    const NodeSeg& seg = set.segs[sub.first + k];
    if (seg.linedef >= 0) sector = SegSector(map, seg);
  }
  return sector;
}

// Adds one subsector to its sector's totals and, for the sector's first, keeps the mean of its
// corners, which lies inside any convex outline.
void AddToCover(const NodeSet& set, const NodeSubsector& sub, int sector,
                double area, double perimeter, SectorCover* cover) {
  size_t n = sub.count;
  cover->covered[sector] += area;
  cover->seg_length[sector] += perimeter;
  if (cover->has_inner_point[sector] || n == 0) return;
  Point mid{0, 0};
  for (size_t k = 0; k < n; ++k) {
    // In a closed outline each corner is the start of exactly one seg, so the starts alone give
    // every corner once.
    Point a = set.vertices[set.segs[sub.first + k].v1];
    mid.x += a.x / n;
    mid.y += a.y / n;
  }
  cover->inner_point[sector] = mid;
  cover->has_inner_point[sector] = true;
}

struct SubsectorFaults {
  FaultCounter open, concave, no_real;
};

// Returns false when the subsector is not closed.
bool CheckGLSubsector(const MapLevel& map, const NodeSet& set, size_t s,
                      SubsectorFaults* faults, SectorCover* cover,
                      Problems* problems) {
  const char* form = Label(set);
  // For exact forms this also serves as the area tolerance further down.
  double tol = set.rounded ? 1.0 : 0.05;
  const NodeSubsector& sub = set.subsectors[s];
  size_t n = sub.count;
  int sector = SubsectorSector(map, set, sub);
  bool has_real = false;
  for (size_t k = 0; k < n; ++k)
    has_real |= set.segs[sub.first + k].linedef >= 0;
  if (!has_real && faults->no_real.Next())
    problems->At(SubsectorPlace(set, s))
        .Fail("%s subsector %zu has no real seg", form, s);

  Outline outline = MeasureOutline(set, sub, tol);
  // An open outline has no area to speak of, so nothing is added to the sector, and the caller
  // drops the area comparison for the whole set.
  if (outline.gaps > 0) {
    if (faults->open.Next())
      problems->At(SubsectorPlace(set, s))
          .Fail("%s subsector %zu is not closed (%zu gaps in %zu segs)", form,
                s, outline.gaps, n);
    return false;
  }
  // The sign is turned so that a clockwise subsector has a positive area.
  double area = -outline.twice_area / 2;
  double area_tol = set.rounded ? ROUND_SHIFT * outline.perimeter : tol;
  // Both faults share one counter and one message; when both apply the message says anticlockwise.
  if ((outline.turns_left || area < -area_tol) && faults->concave.Next())
    problems->At(SubsectorPlace(set, s))
        .Fail("%s subsector %zu is %s", form, s,
              area < -area_tol ? "anticlockwise"
                               : "not convex (a seg turns left)");
  // A faulty outline is added as well, and an anticlockwise one lowers its sector's total.
  if (sector >= 0) AddToCover(set, sub, sector, area, outline.perimeter, cover);
  return true;
}

// A sector all of whose lines have it on both sides (a mapping trick for
// deep water and the like) outlines no area of its own: the region its
// subsectors cover belongs to the sector around it.
void MoveSelfReferencingCover(const MapLevel& map,
                              const std::vector<SectorShape>& shapes,
                              SectorCover* cover) {
  for (size_t s = 0; s < shapes.size(); ++s) {
    if (!IsSelfReferencing(map, shapes[s]) || !cover->has_inner_point[s])
      continue;
    int host = -1;
    for (size_t h = 0; h < shapes.size(); ++h) {
      // Another self-referencing sector cannot be the host, since it has no area of its own to
      // compare with.
      if (h == s || !shapes[h].closed || IsSelfReferencing(map, shapes[h]))
        continue;
      if (!PointInSector(map, shapes[h], cover->inner_point[s])) continue;
      // Of the sectors around the point the smallest wins: inside a room of 1000 units² that lies
      // within one of 9000, the cover goes to the room.
      if (host < 0 || std::fabs(shapes[h].area) < std::fabs(shapes[host].area))
        host = static_cast<int>(h);
    }
    // Without a host the cover stays where it is and the sector is not marked, so its own area is
    // compared if its shape is closed.
    if (host < 0) continue;
    cover->covered[host] += cover->covered[s];
    // The length moves with the area because the slack for rounded forms is worked out from it.
    cover->seg_length[host] += cover->seg_length[s];
    cover->self_referencing[s] = true;
  }
}

void CheckSectorAreas(const MapLevel& map, const NodeSet& set,
                      const std::vector<SectorShape>& shapes,
                      const SectorCover& cover, Problems* problems) {
  FaultCounter bad_area{problems, "sectors whose GL subsectors do not add up"};
  for (size_t s = 0; s < shapes.size(); ++s) {
    // A sector whose outline does not close has no reliable area, and a moved one is already
    // counted in its host.
    if (!shapes[s].closed || cover.self_referencing[s]) continue;
    // Rounded forms move every corner by up to ROUND_SHIFT, which changes a
    // subsector's area by at most that distance times its perimeter.
    double slack = 0.5 + 1e-6 * std::fabs(shapes[s].area) +
                   (set.rounded ? ROUND_SHIFT * cover.seg_length[s] : 0.0);
    // For an exact form, a sector of 10000 units² gets a slack of 0.51. In a rounded form, 400
    // units of seg length allow about 283 more.
    if (std::fabs(cover.covered[s] - shapes[s].area) > slack && bad_area.Next())
      problems->At(SectorPlace(map, shapes[s]))
          .Fail(
              "%s: the subsectors of sector %zu cover %.2f units², the sector "
              "has %.2f",
              Label(set), s, cover.covered[s], shapes[s].area);
  }
}

}  // namespace

// The three parts report independently, so a broken tree does not hide bad segs. Segs that are
// merely misplaced are reported but do not make the result false, which speaks only of whether the
// structure can be followed.
bool CheckNodeSet(const MapLevel& map, const NodeSet& set, Problems* problems) {
  if (set.segs_usable) CheckSegs(map, set, problems);
  bool cover_ok = CheckSubsectorCover(set, problems);
  TreeLinks links;
  bool tree_ok = CheckTree(set, &links, problems);
  // Climbing the tree needs all of this: sound vertex numbers, subsector ranges inside the seg
  // list, and a parent link for every node.
  if (set.segs_usable && cover_ok && tree_ok && !set.nodes.empty())
    CheckPartitions(set, links, problems);
  return set.segs_usable && cover_ok && tree_ok;
}

void CheckGLSubsectors(const MapLevel& map, const NodeSet& set,
                       const std::vector<SectorShape>& shapes,
                       Problems* problems) {
  FaultCounter bad_partner{problems, "GL segs with a bad partner"};
  CheckPartners(set, &bad_partner, problems);
  SubsectorFaults faults{{problems, "GL subsectors not closed"},
                         {problems, "GL subsectors not convex and clockwise"},
                         {problems, "GL subsectors without a real seg"}};
  SectorCover cover(shapes.size());
  bool all_closed = true;
  for (size_t s = 0; s < set.subsectors.size(); ++s)
    if (!CheckGLSubsector(map, set, s, &faults, &cover, problems))
      all_closed = false;
  // One open subsector leaves its sector's total short, and comparing areas would then blame the
  // sector for a fault already told.
  if (!all_closed) return;
  // Has to run before the comparison, or a host would seem to lack the area its self-referencing
  // sectors cover.
  MoveSelfReferencingCover(map, shapes, &cover);
  CheckSectorAreas(map, set, shapes, cover, problems);
}

// Looks each sample point up through the tree, as a game would, and expects the subsector it lands
// in to have a seg facing the point's sector.
void CheckPointLocation(const MapLevel& map, const NodeSet& set,
                        const std::vector<SamplePoint>& points,
                        Problems* problems) {
  const char* form = Label(set);
  FaultCounter lost{problems, "sample points located in the wrong sector"};
  for (const SamplePoint& point : points) {
    int64_t s = LocateLeaf(set, point.at);
    bool found = false;
    // The first sector found in the subsector, kept only for the message; it stays -1 when no leaf
    // was found.
    int other = -1;
    if (s >= 0) {
      const NodeSubsector& sub = set.subsectors[s];
      for (uint32_t k = 0; k < sub.count; ++k) {
        int sector = SegSector(map, set.segs[sub.first + k]);
        // One matching seg is enough, because the segs of a subsector may face different sectors,
        // for instance around a self-referencing one.
        if (sector == point.sector) found = true;
        if (sector >= 0 && other < 0) other = sector;
      }
    }
    if (!found && lost.Next())
      problems->At(Place::Point(point.at.x, point.at.y))
          .Fail(
              "%s: point (%.2f,%.2f) in sector %d lands in subsector %lld "
              "(sector %d)",
              form, point.at.x, point.at.y, point.sector,
              static_cast<long long>(s), other);
  }
}
