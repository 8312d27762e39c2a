#include "map_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry.h"

namespace {

using Polygon = std::vector<Point>;

// Points this close to a line count as on it.
constexpr double ON_LINE = 1.0 / 4096;
// Room around the map for the regions of the outermost leaves.
constexpr double MARGIN = 32;

// Distance of p from the line through `at` along (dx, dy), positive on the
// right: the side the engine sends to a node's right child.
double SideOf(Point at, double dx, double dy, double length, Point p) {
  return ((p.x - at.x) * dy - (p.y - at.y) * dx) / length;
}

// The part of a convex polygon on the right (sign 1) or left (sign -1) of a
// line; a line of no length cuts nothing.
Polygon ClipPolygon(const Polygon& poly, Point at, double dx, double dy,
                    int sign) {
  double length = std::hypot(dx, dy);
  if (length == 0 || poly.empty()) return poly;
  size_t n = poly.size();
  std::vector<double> d(n);
  for (size_t i = 0; i < n; ++i)
    d[i] = sign * SideOf(at, dx, dy, length, poly[i]);
  Polygon out;
  for (size_t i = 0; i < n; ++i) {
    Point p = poly[i], q = poly[(i + 1) % n];
    double dp = d[i], dq = d[(i + 1) % n];
    if (dp >= -ON_LINE) out.push_back(p);
    if ((dp > ON_LINE && dq < -ON_LINE) || (dp < -ON_LINE && dq > ON_LINE)) {
      double t = dp / (dp - dq);
      out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  if (out.size() < 3) out.clear();
  return out;
}

// The stretch of a line inside a convex polygon.
bool LineInRegion(const Polygon& poly, Point at, double dx, double dy,
                  PartitionLine* line) {
  double length = std::hypot(dx, dy);
  if (length == 0 || poly.size() < 3) return false;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  auto take = [&](Point p) {
    double t = ((p.x - at.x) * dx + (p.y - at.y) * dy) / (length * length);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  };
  size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    Point p = poly[i], q = poly[(i + 1) % n];
    double dp = SideOf(at, dx, dy, length, p),
           dq = SideOf(at, dx, dy, length, q);
    if (std::fabs(dp) <= ON_LINE) take(p);
    if ((dp > ON_LINE && dq < -ON_LINE) || (dp < -ON_LINE && dq > ON_LINE)) {
      double t = dp / (dp - dq);
      take({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  if (!(hi > lo)) return false;
  line->a = {at.x + lo * dx, at.y + lo * dy};
  line->b = {at.x + hi * dx, at.y + hi * dy};
  return true;
}

bool SegsOfSubsectorValid(const NodeSet& set, const NodeSubsector& sub) {
  return set.segs_usable && sub.count > 0 &&
         uint64_t(sub.first) + sub.count <= set.segs.size();
}

// A leaf's region cut down to the right of each of its segs' lines. The
// linedef gives the exact line where the seg's own ends are rounded.
Polygon CutBySegs(const MapLevel& map, const NodeSet& set,
                  const NodeSubsector& sub, Polygon region) {
  for (uint64_t k = sub.first;
       k < uint64_t(sub.first) + sub.count && !region.empty(); ++k) {
    const NodeSeg& seg = set.segs[k];
    Point a = set.vertices[seg.v1], b = set.vertices[seg.v2];
    if (seg.linedef >= 0) {
      const MapLine& line = map.lines[seg.linedef];
      a = map.vertices[seg.side == 0 ? line.v1 : line.v2];
      b = map.vertices[seg.side == 0 ? line.v2 : line.v1];
    }
    region = ClipPolygon(region, a, b.x - a.x, b.y - a.y, 1);
  }
  return region;
}

// Walks the tree from the root, splitting the map's box at every partition.
// Each node and leaf is visited once whatever the links say.
void SplitRegions(const NodeSet& set, const Polygon& box,
                  std::vector<Polygon>* leaves, LevelPicture* picture) {
  size_t num_nodes = set.nodes.size(), num_subs = set.subsectors.size();
  if (num_nodes == 0) {
    if (num_subs > 0) {
      (*leaves)[0] = box;
      picture->depth[0] = 0;
    }
    return;
  }
  struct Item {
    size_t node;
    Polygon region;
    int depth;
  };
  std::vector<char> seen(num_nodes, 0);
  std::vector<Item> stack;
  stack.push_back({num_nodes - 1, box, 0});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (seen[item.node]++) continue;
    const NodeEntry& node = set.nodes[item.node];
    Point at{node.x, node.y};
    PartitionLine line;
    line.level = item.depth;
    if (item.depth < PARTITION_LEVELS &&
        LineInRegion(item.region, at, node.dx, node.dy, &line))
      picture->partitions.push_back(line);
    for (int c = 0; c < 2; ++c) {
      Polygon part =
          ClipPolygon(item.region, at, node.dx, node.dy, c == 0 ? 1 : -1);
      uint32_t k = node.child[c];
      if (node.child_is_subsector[c]) {
        if (k < num_subs && picture->depth[k] < 0) {
          picture->depth[k] = item.depth + 1;
          (*leaves)[k] = std::move(part);
        }
      } else if (k < num_nodes && !seen[k]) {
        stack.push_back({k, std::move(part), item.depth + 1});
      }
    }
  }
}

void FindSplitPoints(const MapLevel& map, const NodeSet& set,
                     LevelPicture* picture) {
  if (!set.segs_usable) return;
  std::vector<std::pair<double, double>> line_ends;
  for (const MapLine& line : map.lines)
    for (uint32_t v : {line.v1, line.v2})
      line_ends.emplace_back(map.vertices[v].x, map.vertices[v].y);
  std::sort(line_ends.begin(), line_ends.end());
  std::vector<std::pair<double, double>> splits;
  for (const NodeSeg& seg : set.segs)
    for (uint32_t v : {seg.v1, seg.v2}) {
      std::pair<double, double> p{set.vertices[v].x, set.vertices[v].y};
      if (!std::binary_search(line_ends.begin(), line_ends.end(), p))
        splits.push_back(p);
    }
  std::sort(splits.begin(), splits.end());
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
  for (const auto& [x, y] : splits) picture->split_points.push_back({x, y});
}

// The box of the map and the set's segs, with room around it, clockwise
// like every subsector; empty when there is nothing to draw.
Polygon MapRegion(const MapLevel& map, const NodeSet& set) {
  Bounds box = LineEndBounds(map);
  if (set.segs_usable)
    for (const NodeSeg& seg : set.segs) {
      box.Add(set.vertices[seg.v1]);
      box.Add(set.vertices[seg.v2]);
    }
  if (box.Empty()) return {};
  box.min_x -= MARGIN;
  box.min_y -= MARGIN;
  box.max_x += MARGIN;
  box.max_y += MARGIN;
  return {{box.min_x, box.max_y},
          {box.max_x, box.max_y},
          {box.max_x, box.min_y},
          {box.min_x, box.min_y}};
}

void FindDepthFigures(LevelPicture* picture) {
  size_t reached = 0;
  double total = 0;
  for (int d : picture->depth) {
    if (d < 0) continue;
    ++reached;
    total += d;
    picture->max_depth = std::max(picture->max_depth, d);
  }
  picture->mean_depth = reached > 0 ? total / reached : 0;
}

}  // namespace

LevelPicture DrawNodeSet(const MapLevel& map, const NodeSet& set) {
  LevelPicture picture;
  size_t num_subs = set.subsectors.size();
  picture.subsectors.resize(num_subs);
  picture.depth.assign(num_subs, -1);
  picture.derived = !set.gl;
  Polygon box = MapRegion(map, set);
  if (box.empty()) return picture;

  std::vector<Polygon> leaves(num_subs);
  SplitRegions(set, box, &leaves, &picture);
  for (size_t s = 0; s < num_subs; ++s) {
    const NodeSubsector& sub = set.subsectors[s];
    bool segs_valid = SegsOfSubsectorValid(set, sub);
    if (set.gl && segs_valid) {
      for (uint32_t k = 0; k < sub.count; ++k)
        picture.subsectors[s].push_back(
            set.vertices[set.segs[sub.first + k].v1]);
    } else if (segs_valid) {
      picture.subsectors[s] = CutBySegs(map, set, sub, std::move(leaves[s]));
    } else {
      picture.subsectors[s] = std::move(leaves[s]);
    }
  }
  FindDepthFigures(&picture);
  for (const NodeSeg& seg : set.segs) picture.minisegs += seg.linedef < 0;
  FindSplitPoints(map, set, &picture);
  return picture;
}
