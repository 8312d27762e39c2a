#include "node_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double PI = 3.14159265358979323846;

// Tolerances: rounded forms hold seg ends rounded to whole units, which can
// move a point up to 0.71 units off its line.
bool IsSelfReferencing(const MapLevel& map, const SectorShape& shape) {
  if (shape.sides.empty()) return false;
  for (const auto& [line, side] : shape.sides) {
    if (map.SideSector(line, 0) != map.SideSector(line, 1)) return false;
  }
  return true;
}

// How far rounding to whole units moves a point: half a unit in x and y.
constexpr double ROUND_SHIFT = 0.7072;
double LineTolerance(const NodeSet& set) { return set.rounded ? 1.0 : 0.1; }
double SideTolerance(const NodeSet& set) { return set.rounded ? 1.0 : 0.25; }

const char* Label(const NodeSet& set) { return set.form.c_str(); }

Place SegPlace(const NodeSet& set, uint64_t k) {
  if (k >= set.segs.size()) return {};
  const NodeSeg& seg = set.segs[k];
  if (seg.v1 >= set.vertices.size() || seg.v2 >= set.vertices.size()) return {};
  Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
  return Place::Line(a.x, a.y, b.x, b.y);
}

// The box around a subsector's segs, when they can be trusted.
Place SubsectorPlace(const NodeSet& set, size_t s) {
  if (!set.segs_usable || s >= set.subsectors.size()) return {};
  const NodeSubsector& sub = set.subsectors[s];
  constexpr double INF = std::numeric_limits<double>::infinity();
  Place box = Place::Box(INF, INF, -INF, -INF);
  for (uint64_t k = sub.first;
       k < uint64_t(sub.first) + sub.count && k < set.segs.size(); ++k)
    for (uint32_t v : {set.segs[k].v1, set.segs[k].v2}) {
      box.x0 = std::min(box.x0, set.vertices[v].x);
      box.y0 = std::min(box.y0, set.vertices[v].y);
      box.x1 = std::max(box.x1, set.vertices[v].x);
      box.y1 = std::max(box.y1, set.vertices[v].y);
    }
  return box.x0 <= box.x1 ? box : Place();
}

Place PartitionPlace(const NodeSet& set, size_t n) {
  if (n >= set.nodes.size()) return {};
  const NodeEntry& node = set.nodes[n];
  return Place::Line(node.x, node.y, node.x + node.dx, node.y + node.dy);
}

Place SectorPlace(const MapLevel& map, const SectorShape& shape) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  Place box = Place::Box(INF, INF, -INF, -INF);
  for (const auto& side : shape.sides)
    for (uint32_t v : {map.lines[side.first].v1, map.lines[side.first].v2}) {
      box.x0 = std::min(box.x0, map.vertices[v].x);
      box.y0 = std::min(box.y0, map.vertices[v].y);
      box.x1 = std::max(box.x1, map.vertices[v].x);
      box.y1 = std::max(box.y1, map.vertices[v].y);
    }
  return box.x0 <= box.x1 ? box : Place();
}

bool SameSpot(Point a, Point b, double tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

// Direction of a vector in 1/65536ths of a turn, anticlockwise from +x.
double TurnUnits(double dx, double dy) {
  double degrees = std::atan2(dy, dx) * 180 / PI;
  if (degrees < 0) degrees += 360;
  return degrees * 65536 / 360;
}

double AngleDifference(uint16_t stored, double dx, double dy) {
  double diff = std::fmod(std::fabs(stored - TurnUnits(dx, dy)), 65536.0);
  return std::min(diff, 65536 - diff);
}

void CheckSegs(const MapLevel& map, const NodeSet& set, Problems* problems) {
  const char* form = Label(set);
  double tol = LineTolerance(set);
  FaultCounter zero{problems, "segs with both ends at one point"};
  FaultCounter off{problems, "segs off their linedefs"};
  FaultCounter direction{problems, "segs running against their side"};
  FaultCounter no_side{problems, "segs on a missing sidedef"};
  FaultCounter angle{problems, "segs with a wrong angle"};
  FaultCounter offset{problems, "segs with a wrong offset"};
  for (size_t i = 0; i < set.segs.size(); ++i) {
    const NodeSeg& seg = set.segs[i];
    Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
    if (a.x == b.x && a.y == b.y) {
      if (zero.Next())
        problems->At(Place::Point(a.x, a.y))
            .Fail("%s seg %zu has both ends at (%g,%g)", form, i, a.x, a.y);
      continue;
    }
    if (seg.linedef < 0) continue;
    const MapLine& line = map.lines[seg.linedef];
    Point p0 = map.vertices[line.v1], p1 = map.vertices[line.v2];
    double ldx = p1.x - p0.x, ldy = p1.y - p0.y;
    double len = std::sqrt(ldx * ldx + ldy * ldy);
    if ((seg.side == 0 ? line.right : line.left) < 0 && no_side.Next())
      problems->At(SegPlace(set, i))
          .Fail(
              "%s seg %zu runs along side %d of linedef %d, which has no "
              "sidedef",
              form, i, seg.side, seg.linedef);
    if (len == 0) {
      if (off.Next())
        problems->At(SegPlace(set, i))
            .Fail("%s seg %zu lies on zero-length linedef %d", form, i,
                  seg.linedef);
      continue;
    }
    bool on_line = true;
    for (Point p : {a, b}) {
      double along = ((p.x - p0.x) * ldx + (p.y - p0.y) * ldy) / len;
      if (std::fabs(PerpDistance(p0, p1, p)) > tol || along < -tol ||
          along > len + tol)
        on_line = false;
    }
    if (!on_line) {
      if (off.Next())
        problems->At(SegPlace(set, i))
            .Fail(
                "%s seg %zu (%g,%g)-(%g,%g) is not on linedef %d "
                "(%g,%g)-(%g,%g)",
                form, i, a.x, a.y, b.x, b.y, seg.linedef, p0.x, p0.y, p1.x,
                p1.y);
      continue;
    }
    double dot = (b.x - a.x) * ldx + (b.y - a.y) * ldy;
    if ((seg.side == 0) != (dot > 0)) {
      if (direction.Next())
        problems->At(SegPlace(set, i))
            .Fail("%s seg %zu runs %s linedef %d but claims side %d", form, i,
                  dot > 0 ? "along" : "against", seg.linedef, seg.side);
      continue;
    }
    if (!seg.has_angle) continue;
    // Builders derive the angle either from the linedef or from the seg's
    // own (rounded) ends; both are accepted.
    double dir_x = seg.side == 0 ? ldx : -ldx,
           dir_y = seg.side == 0 ? ldy : -ldy;
    double along_line = AngleDifference(seg.angle, dir_x, dir_y);
    double along_seg = AngleDifference(seg.angle, b.x - a.x, b.y - a.y);
    if (std::min(along_line, along_seg) > 2 * 65536 / 360.0 && angle.Next())
      problems->At(SegPlace(set, i))
          .Fail("%s seg %zu has angle %u, its linedef %d runs at %.0f", form, i,
                seg.angle, seg.linedef, TurnUnits(dir_x, dir_y));
    Point from = seg.side == 0 ? p0 : p1;
    double distance = std::hypot(a.x - from.x, a.y - from.y);
    double delta = std::fmod(std::fabs(seg.offset - distance), 65536.0);
    delta = std::min(delta, 65536 - delta);
    if (delta > 2.0 && offset.Next())
      problems->At(SegPlace(set, i))
          .Fail(
              "%s seg %zu has offset %u, its start is %.1f from the %s of "
              "linedef %d",
              form, i, seg.offset, distance, seg.side == 0 ? "start" : "end",
              seg.linedef);
  }
}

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
    running += sub.count;
  }
  if (running != set.segs.size()) {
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

bool CheckTree(const NodeSet& set, TreeLinks* links, Problems* problems) {
  const char* form = Label(set);
  size_t num_nodes = set.nodes.size(), num_subs = set.subsectors.size();
  if (num_nodes == 0) {
    if (num_subs != 1) {
      problems->Fail("%s has no nodes but %zu subsectors", form, num_subs);
      return false;
    }
    return true;
  }
  FaultCounter bad{problems, "faults in the node tree"};
  links->node_parent.assign(num_nodes, -1);
  links->node_side.assign(num_nodes, 0);
  links->sub_parent.assign(num_subs, -1);
  links->sub_side.assign(num_subs, 0);
  std::vector<char> node_seen(num_nodes, 0), sub_seen(num_subs, 0);
  std::vector<size_t> stack{num_nodes - 1};
  node_seen[num_nodes - 1] = 1;
  while (!stack.empty()) {
    size_t n = stack.back();
    stack.pop_back();
    const NodeEntry& node = set.nodes[n];
    if (node.dx == 0 && node.dy == 0 && bad.Next())
      problems->At(Place::Point(node.x, node.y))
          .Fail("%s node %zu has a zero-length partition", form, n);
    for (int c = 0; c < 2; ++c) {
      uint32_t k = node.child[c];
      const char* side = c == 0 ? "right" : "left";
      if (node.child_is_subsector[c]) {
        if (k >= num_subs) {
          if (bad.Next())
            problems->At(PartitionPlace(set, n))
                .Fail("%s node %zu %s child names missing subsector %u", form,
                      n, side, k);
        } else if (sub_seen[k]++) {
          if (bad.Next())
            problems->At(SubsectorPlace(set, k))
                .Fail("%s subsector %u is reached twice (again from node %zu)",
                      form, k, n);
        } else {
          links->sub_parent[k] = static_cast<int64_t>(n);
          links->sub_side[k] = c;
        }
      } else if (k >= num_nodes) {
        if (bad.Next())
          problems->At(PartitionPlace(set, n))
              .Fail("%s node %zu %s child names missing node %u", form, n, side,
                    k);
      } else if (node_seen[k]++) {
        if (bad.Next())
          problems->At(PartitionPlace(set, k))
              .Fail("%s node %u is reached twice (again from node %zu)", form,
                    k, n);
      } else {
        links->node_parent[k] = static_cast<int64_t>(n);
        links->node_side[k] = c;
        stack.push_back(k);
      }
    }
  }
  size_t lost_nodes = std::count(node_seen.begin(), node_seen.end(), 0);
  size_t lost_subs = std::count(sub_seen.begin(), sub_seen.end(), 0);
  if (lost_nodes > 0) {
    ++bad.count;
    size_t first =
        std::find(node_seen.begin(), node_seen.end(), 0) - node_seen.begin();
    problems->At(PartitionPlace(set, first))
        .Fail("%s: %zu nodes are not reached from the root (first: %zu)", form,
              lost_nodes, first);
  }
  if (lost_subs > 0) {
    ++bad.count;
    size_t first =
        std::find(sub_seen.begin(), sub_seen.end(), 0) - sub_seen.begin();
    problems->At(SubsectorPlace(set, first))
        .Fail("%s: %zu subsectors are not reached from the root (first: %zu)",
              form, lost_subs, first);
  }
  return bad.count == 0;
}

void CheckPartitions(const NodeSet& set, const TreeLinks& links,
                     Problems* problems) {
  const char* form = Label(set);
  double tol = SideTolerance(set);
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Box {
    double min_x = INF, min_y = INF, max_x = -INF, max_y = -INF;
  };
  std::vector<Box> boxes(set.nodes.size() * 2);
  FaultCounter wrong_side{problems, "segs on the wrong side of a partition"};
  for (size_t s = 0; s < set.subsectors.size(); ++s) {
    const NodeSubsector& sub = set.subsectors[s];
    for (uint64_t k = sub.first; k < uint64_t(sub.first) + sub.count; ++k) {
      const NodeSeg& seg = set.segs[k];
      Point ends[2] = {set.vertices[seg.v1], set.vertices[seg.v2]};
      int64_t n = links.sub_parent[s];
      int c = links.sub_side[s];
      while (n >= 0) {
        const NodeEntry& node = set.nodes[n];
        Point a{node.x, node.y}, b{node.x + node.dx, node.y + node.dy};
        for (Point p : ends) {
          double d = PerpDistance(a, b, p);
          if ((c == 0 ? d < -tol : d > tol) && wrong_side.Next())
            problems->At(SegPlace(set, k))
                .Fail(
                    "%s seg %llu (subsector %zu) is %.2f units on the wrong "
                    "side of "
                    "node %lld (%s child)",
                    form, static_cast<unsigned long long>(k), s, std::fabs(d),
                    static_cast<long long>(n), c == 0 ? "right" : "left");
          Box& box = boxes[n * 2 + c];
          box.min_x = std::min(box.min_x, p.x);
          box.max_x = std::max(box.max_x, p.x);
          box.min_y = std::min(box.min_y, p.y);
          box.max_y = std::max(box.max_y, p.y);
        }
        c = links.node_side[n];
        n = links.node_parent[n];
      }
    }
  }
  FaultCounter bad_box{problems, "node boxes not holding their segs"};
  for (size_t n = 0; n < set.nodes.size(); ++n)
    for (int c = 0; c < 2; ++c) {
      const Box& box = boxes[n * 2 + c];
      if (box.min_x > box.max_x) continue;
      const int* stored = set.nodes[n].box[c];  // top, bottom, left, right
      if ((box.min_x < stored[2] - 1 || box.max_x > stored[3] + 1 ||
           box.min_y < stored[1] - 1 || box.max_y > stored[0] + 1) &&
          bad_box.Next())
        problems->At(Place::Box(stored[2], stored[1], stored[3], stored[0]))
            .Fail(
                "%s node %zu %s box (%d,%d)-(%d,%d) does not hold its segs "
                "(%.1f,%.1f)-(%.1f,%.1f)",
                form, n, c == 0 ? "right" : "left", stored[2], stored[1],
                stored[3], stored[0], box.min_x, box.min_y, box.max_x,
                box.max_y);
    }
}

int SegSector(const MapLevel& map, const NodeSeg& seg) {
  return seg.linedef < 0 ? -1 : map.SideSector(seg.linedef, seg.side);
}

// Index of the subsector the point falls into, or -1.
int64_t LocateSubsector(const NodeSet& set, Point p) {
  if (set.nodes.empty()) return set.subsectors.size() == 1 ? 0 : -1;
  size_t n = set.nodes.size() - 1;
  for (size_t steps = 0; steps <= set.nodes.size(); ++steps) {
    const NodeEntry& node = set.nodes[n];
    // Exactly on the line counts as the left side, as in the engine.
    double d = (p.x - node.x) * node.dy - (p.y - node.y) * node.dx;
    int c = d > 0 ? 0 : 1;
    if (node.child_is_subsector[c])
      return node.child[c] < set.subsectors.size() ? node.child[c] : -1;
    if (node.child[c] >= set.nodes.size()) return -1;
    n = node.child[c];
  }
  return -1;
}

}  // namespace

bool CheckNodeSet(const MapLevel& map, const NodeSet& set, Problems* problems) {
  if (set.segs_usable) CheckSegs(map, set, problems);
  bool cover_ok = CheckSubsectorCover(set, problems);
  TreeLinks links;
  bool tree_ok = CheckTree(set, &links, problems);
  if (set.segs_usable && cover_ok && tree_ok && !set.nodes.empty())
    CheckPartitions(set, links, problems);
  return set.segs_usable && cover_ok && tree_ok;
}

void CheckGLSubsectors(const MapLevel& map, const NodeSet& set,
                       const std::vector<SectorShape>& shapes,
                       Problems* problems) {
  const char* form = Label(set);
  double tol = set.rounded ? 1.0 : 0.05;
  constexpr double JOIN = 1.0 / 1024;  // end points that must coincide
  FaultCounter bad_partner{problems, "GL segs with a bad partner"};
  for (size_t i = 0; i < set.segs.size(); ++i) {
    const NodeSeg& seg = set.segs[i];
    if (seg.partner < 0) continue;
    const NodeSeg& other = set.segs[seg.partner];
    const char* fault = nullptr;
    if (other.partner != static_cast<int64_t>(i))
      fault = "does not name it back";
    else if (!SameSpot(set.vertices[seg.v1], set.vertices[other.v2], JOIN) ||
             !SameSpot(set.vertices[seg.v2], set.vertices[other.v1], JOIN))
      fault = "does not run between the same two points reversed";
    else if (seg.linedef != other.linedef ||
             (seg.linedef >= 0 && seg.side == other.side))
      fault = "is not the other side of the same linedef";
    if (fault && bad_partner.Next())
      problems->At(SegPlace(set, i))
          .Fail("%s seg %zu: its partner %lld %s", form, i,
                static_cast<long long>(seg.partner), fault);
  }

  FaultCounter open{problems, "GL subsectors not closed"};
  FaultCounter concave{problems, "GL subsectors not convex and clockwise"};
  FaultCounter no_real{problems, "GL subsectors without a real seg"};
  std::vector<double> covered(shapes.size(), 0);
  std::vector<size_t> seg_total(shapes.size(), 0);
  std::vector<double> seg_length(shapes.size(), 0);
  std::vector<Point> inner_point(shapes.size());
  std::vector<bool> has_inner_point(shapes.size(), false);
  std::vector<bool> self_referencing(shapes.size(), false);
  bool all_closed = true;
  for (size_t s = 0; s < set.subsectors.size(); ++s) {
    const NodeSubsector& sub = set.subsectors[s];
    size_t n = sub.count;
    int sector = -1;
    for (size_t k = 0; k < n && sector < 0; ++k) {
      const NodeSeg& seg = set.segs[sub.first + k];
      if (seg.linedef >= 0) sector = SegSector(map, seg);
    }
    bool has_real = false;
    for (size_t k = 0; k < n; ++k)
      has_real |= set.segs[sub.first + k].linedef >= 0;
    if (!has_real && no_real.Next())
      problems->At(SubsectorPlace(set, s))
          .Fail("%s subsector %zu has no real seg", form, s);

    size_t gaps = 0;
    double twice_area = 0;
    double perimeter = 0;
    bool turns_left = false;
    for (size_t k = 0; k < n; ++k) {
      const NodeSeg& seg = set.segs[sub.first + k];
      const NodeSeg& next = set.segs[sub.first + (k + 1) % n];
      Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
      Point c = set.vertices[next.v1], d = set.vertices[next.v2];
      if (!SameSpot(b, c, JOIN)) ++gaps;
      twice_area += a.x * b.y - b.x * a.y;
      if (n >= 3) {
        // Rounded ends move each corner by up to ROUND_SHIFT, which can turn
        // a short seg's direction a lot.  Moving the three corners of a right
        // turn by r changes its cross product by at most
        // 2r(|ab| + |bd|) + 4r², so only a left turn beyond that is a fault.
        if (set.rounded) {
          double cross = (b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x);
          double bound = 2 * ROUND_SHIFT *
                             (std::hypot(b.x - a.x, b.y - a.y) +
                              std::hypot(d.x - b.x, d.y - b.y)) +
                         4 * ROUND_SHIFT * ROUND_SHIFT;
          if (cross > bound) turns_left = true;
        } else if (PerpDistance(a, b, d) < -tol) {
          turns_left = true;
        }
      }
      perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    if (gaps > 0) {
      all_closed = false;
      if (open.Next())
        problems->At(SubsectorPlace(set, s))
            .Fail("%s subsector %zu is not closed (%zu gaps in %zu segs)", form,
                  s, gaps, n);
      continue;
    }
    double area = -twice_area / 2;
    double area_tol = set.rounded ? ROUND_SHIFT * perimeter : tol;
    if ((turns_left || area < -area_tol) && concave.Next())
      problems->At(SubsectorPlace(set, s))
          .Fail("%s subsector %zu is %s", form, s,
                area < -area_tol ? "anticlockwise"
                                 : "not convex (a seg turns left)");
    if (sector >= 0) {
      covered[sector] += area;
      seg_total[sector] += n;
      seg_length[sector] += perimeter;
      if (!has_inner_point[sector] && n > 0) {
        Point mid{0, 0};
        for (size_t k = 0; k < n; ++k) {
          Point a = set.vertices[set.segs[sub.first + k].v1];
          mid.x += a.x / n;
          mid.y += a.y / n;
        }
        inner_point[sector] = mid;
        has_inner_point[sector] = true;
      }
    }
  }
  if (!all_closed) return;

  // A sector all of whose lines have it on both sides (a mapping trick for
  // deep water and the like) outlines no area of its own: the region its
  // subsectors cover belongs to the sector around it.
  for (size_t s = 0; s < shapes.size(); ++s) {
    if (!IsSelfReferencing(map, shapes[s]) || !has_inner_point[s]) continue;
    int host = -1;
    for (size_t h = 0; h < shapes.size(); ++h) {
      if (h == s || !shapes[h].closed || IsSelfReferencing(map, shapes[h]))
        continue;
      if (!PointInSector(map, shapes[h], inner_point[s])) continue;
      if (host < 0 || std::fabs(shapes[h].area) < std::fabs(shapes[host].area))
        host = static_cast<int>(h);
    }
    if (host < 0) continue;
    covered[host] += covered[s];
    seg_length[host] += seg_length[s];
    self_referencing[s] = true;
  }

  FaultCounter bad_area{problems, "sectors whose GL subsectors do not add up"};
  for (size_t s = 0; s < shapes.size(); ++s) {
    if (!shapes[s].closed || self_referencing[s]) continue;
    // Rounded forms move every corner by up to ROUND_SHIFT, which changes a
    // subsector's area by at most that distance times its perimeter.
    double slack = 0.5 + 1e-6 * std::fabs(shapes[s].area) +
                   (set.rounded ? ROUND_SHIFT * seg_length[s] : 0.0);
    if (std::fabs(covered[s] - shapes[s].area) > slack && bad_area.Next())
      problems->At(SectorPlace(map, shapes[s]))
          .Fail(
              "%s: the subsectors of sector %zu cover %.2f units², the sector "
              "has %.2f",
              form, s, covered[s], shapes[s].area);
  }
}

void CheckPointLocation(const MapLevel& map, const NodeSet& set,
                        const std::vector<SamplePoint>& points,
                        Problems* problems) {
  const char* form = Label(set);
  FaultCounter lost{problems, "sample points located in the wrong sector"};
  for (const SamplePoint& point : points) {
    int64_t s = LocateSubsector(set, point.at);
    bool found = false;
    int other = -1;
    if (s >= 0) {
      const NodeSubsector& sub = set.subsectors[s];
      for (uint32_t k = 0; k < sub.count; ++k) {
        int sector = SegSector(map, set.segs[sub.first + k]);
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
