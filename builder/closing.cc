#include "closing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "seg.h"
#include "split.h"
#include "subsec.h"
#include "superblock.h"
#include "threads.h"
#include "util.h"
#include "walltip.h"

namespace {

// Ends this close are one point: no miniseg is made between them.
constexpr double JOIN_EPSILON = 1.0 / 1024;
// A seg end this close to an edge of the outline lies on that edge.
constexpr double ON_EDGE_EPSILON = 1.0 / 64;
// A ring that turns left by more than this at a corner is bent; a gentler
// turn is rounding, which a seg split on a partition always shows.
constexpr double BEND_EPSILON = 1.0 / 128;
// A point this close to the line through its neighbours adds no corner.
constexpr double STRAIGHT_EPSILON = 1.0 / 4096;
// The width of the cells in which vertices are looked up for sharing.
constexpr double SNAP_CELL = 1.0 / 64;
// Subsectors whose rings one call of the parallel loop looks at.
constexpr int SOUND_CHUNK = 1024;

struct Point {
  double x, y;
};

Point At(const Vertex* v) { return Point{v->x, v->y}; }

double Distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Distance of p from the line through `a` towards `b`, positive on its right.
double RightOf(Point a, Point b, Point p) {
  double dx = b.x - a.x, dy = b.y - a.y;
  return ((p.x - a.x) * dy - (p.y - a.y) * dx) / std::hypot(dx, dy);
}

// Whether the segs of `sub`, in their order, form one closed ring that
// never turns left: a gap is any difference of the ends, as the build's
// own check counts it.
bool RingIsSound(const Subsec* sub) {
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    const Seg* next = seg->next ? seg->next : sub->seg_list;
    if (seg->end->x != next->start->x || seg->end->y != next->start->y)
      return false;
    if (RightOf(At(seg->start), At(seg->end), At(next->end)) < -BEND_EPSILON)
      return false;
  }
  return true;
}

// Drops repeated points and points on the straight line between their
// neighbours, so every point left is a corner.
std::vector<Point> TidyOutline(std::vector<Point> pts) {
  bool changed = true;
  while (changed && pts.size() >= 2) {
    changed = false;
    size_t n = pts.size();
    for (size_t i = 0; i < n && pts.size() >= 2; i++) {
      Point prev = pts[(i + n - 1) % n], cur = pts[i], next = pts[(i + 1) % n];
      bool repeated = Distance(prev, cur) < JOIN_EPSILON;
      bool straight = false;
      if (!repeated && n >= 3 && Distance(prev, next) >= JOIN_EPSILON) {
        double dx = next.x - prev.x, dy = next.y - prev.y;
        double along = ((cur.x - prev.x) * dx + (cur.y - prev.y) * dy) /
                       (dx * dx + dy * dy);
        straight = along > 0 && along < 1 &&
                   std::fabs(RightOf(prev, next, cur)) < STRAIGHT_EPSILON;
      }
      if (repeated || straight) {
        pts.erase(pts.begin() + static_cast<long>(i));
        changed = true;
        break;
      }
    }
  }
  if (pts.size() < 2) pts.clear();
  return pts;
}

// The part of a clockwise outline on the right of the line through (x, y)
// towards (x + dx, y + dy), or on its left when `keep_left`.
std::vector<Point> ClipOutline(const std::vector<Point>& pts, double x,
                               double y, double dx, double dy, bool keep_left) {
  size_t n = pts.size();
  if (n == 0) return pts;
  Point a{x, y}, b{x + dx, y + dy};
  std::vector<double> d(n);
  for (size_t i = 0; i < n; i++)
    d[i] = keep_left ? -RightOf(a, b, pts[i]) : RightOf(a, b, pts[i]);
  std::vector<Point> out;
  for (size_t i = 0; i < n; i++) {
    size_t j = (i + 1) % n;
    bool in_i = d[i] >= 0, in_j = d[j] >= 0;
    if (in_i) out.push_back(pts[i]);
    if (in_i != in_j) {
      double t = std::clamp(d[i] / (d[i] - d[j]), 0.0, 1.0);
      out.push_back(Point{pts[i].x + t * (pts[j].x - pts[i].x),
                          pts[i].y + t * (pts[j].y - pts[i].y)});
    }
  }
  return TidyOutline(std::move(out));
}

// The smallest convex outline around the real segs of `sub`, clockwise:
// for a leaf whose region is too thin to measure.
std::vector<Point> HullOutline(const Subsec* sub) {
  std::vector<Point> pts;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    if (!seg->linedef) continue;
    pts.push_back(At(seg->start));
    pts.push_back(At(seg->end));
  }
  std::sort(pts.begin(), pts.end(), [](Point a, Point b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  auto cross = [](Point o, Point a, Point b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  // Monotone chain with right turns only, which runs clockwise.
  std::vector<Point> hull;
  for (int pass = 0; pass < 2; pass++) {
    size_t floor = hull.size();
    for (Point p : pts) {
      while (hull.size() >= floor + 2 &&
             cross(hull[hull.size() - 2], hull.back(), p) >= 0) {
        hull.pop_back();
      }
      hull.push_back(p);
    }
    hull.pop_back();
    std::reverse(pts.begin(), pts.end());
  }
  return TidyOutline(std::move(hull));
}

// The vertices that seg ends already use, so that a new corner at the same
// spot becomes the same vertex.
class VertexCells {
 public:
  void Add(Vertex* v) { cells_[Cell(v->x, v->y)].push_back(v); }
  Vertex* Find(Point p) const {
    auto [cx, cy] = Cell(p.x, p.y);
    Vertex* best = nullptr;
    double best_dist = JOIN_EPSILON;
    for (long long i = cx - 1; i <= cx + 1; i++) {
      for (long long j = cy - 1; j <= cy + 1; j++) {
        auto it = cells_.find({i, j});
        if (it == cells_.end()) continue;
        for (Vertex* v : it->second) {
          double dist = Distance(p, At(v));
          if (dist < best_dist) {
            best_dist = dist;
            best = v;
          }
        }
      }
    }
    return best;
  }

 private:
  static std::pair<long long, long long> Cell(double x, double y) {
    return {static_cast<long long>(std::floor(x / SNAP_CELL)),
            static_cast<long long>(std::floor(y / SNAP_CELL))};
  }
  std::map<std::pair<long long, long long>, std::vector<Vertex*>> cells_;
};

// One piece of a new ring: a seg the subsector has, or (seg null) a new
// miniseg between two points, each an existing vertex or a corner.
struct RingPiece {
  Seg* seg;
  Point a, b;
  Vertex* va;
  Vertex* vb;
};

struct PlacedSeg {
  Seg* seg;
  double from, to;  // distances along the outline from its first point
};

class Outline {
 public:
  explicit Outline(std::vector<Point> pts) : pts_(std::move(pts)) {
    along_.push_back(0);
    for (size_t k = 0; k < pts_.size(); k++) {
      along_.push_back(along_.back() +
                       Distance(pts_[k], pts_[(k + 1) % pts_.size()]));
    }
  }
  bool Empty() const { return pts_.size() < 2; }
  double Total() const { return along_.back(); }
  size_t Corners() const { return pts_.size(); }
  Point Corner(size_t k) const { return pts_[k % pts_.size()]; }
  double CornerAlong(size_t k) const {
    return along_[k % pts_.size()] + (k >= pts_.size() ? Total() : 0);
  }

  // Where `seg` lies along the outline, running clockwise on one edge.
  bool Place(Seg* seg, PlacedSeg* out) const {
    Point s = At(seg->start), e = At(seg->end);
    double best = ON_EDGE_EPSILON;
    bool found = false;
    for (size_t k = 0; k < pts_.size(); k++) {
      Point a = pts_[k], b = pts_[(k + 1) % pts_.size()];
      double len = Distance(a, b);
      if (len <= 0) continue;
      double off =
          std::max(std::fabs(RightOf(a, b, s)), std::fabs(RightOf(a, b, e)));
      if (off > best) continue;
      double ts = ((s.x - a.x) * (b.x - a.x) + (s.y - a.y) * (b.y - a.y)) / len;
      double te = ((e.x - a.x) * (b.x - a.x) + (e.y - a.y) * (b.y - a.y)) / len;
      if (ts < -ON_EDGE_EPSILON || te > len + ON_EDGE_EPSILON) continue;
      double from = along_[k] + std::clamp(ts, 0.0, len);
      double to = along_[k] + std::clamp(te, 0.0, len);
      if (to <= from) continue;
      best = off;
      *out = PlacedSeg{seg, from, to};
      found = true;
    }
    return found;
  }

 private:
  std::vector<Point> pts_;
  std::vector<double> along_;
};

// The ring of `sub` around `outline`: its segs in clockwise order with new
// minisegs in the gaps; minisegs that are off the outline, run against it
// or overlap another seg go to `dropped`.  False when a real seg is off the
// outline, or the result would turn left.
bool PlanRing(const Subsec* sub, const Outline& outline,
              std::vector<RingPiece>* ring, std::vector<Seg*>* dropped) {
  if (outline.Empty()) return false;
  std::vector<PlacedSeg> placed;
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
    PlacedSeg p;
    if (outline.Place(seg, &p)) {
      placed.push_back(p);
    } else if (seg->linedef) {
      return false;
    } else {
      dropped->push_back(seg);
    }
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const PlacedSeg& a, const PlacedSeg& b) {
                     return a.from != b.from ? a.from < b.from : a.to < b.to;
                   });

  const double total = outline.Total();
  for (size_t i = 0; placed.size() > 1 && i < placed.size();) {
    size_t j = (i + 1) % placed.size();
    double next_from = placed[j].from + (j == 0 ? total : 0);
    if (next_from >= placed[i].to - JOIN_EPSILON) {
      i++;
      continue;
    }
    // Real segs of lines that overlap both stay: the ring runs back along
    // the line between them.
    if (placed[i].seg->linedef && placed[j].seg->linedef) {
      i++;
      continue;
    }
    size_t victim = placed[j].seg->linedef ? i : j;
    dropped->push_back(placed[victim].seg);
    placed.erase(placed.begin() + static_cast<long>(victim));
    i = 0;
  }
  if (placed.empty()) return false;

  ring->clear();
  for (size_t i = 0; i < placed.size(); i++) {
    const PlacedSeg& cur = placed[i];
    size_t j = (i + 1) % placed.size();
    const PlacedSeg& next = placed[j];
    ring->push_back(RingPiece{cur.seg, At(cur.seg->start), At(cur.seg->end),
                              cur.seg->start, cur.seg->end});
    Point end = At(cur.seg->end), start = At(next.seg->start);
    if (cur.seg->end == next.seg->start || Distance(end, start) < JOIN_EPSILON)
      continue;
    double limit = next.from + (j == 0 ? total : 0);
    Point from = end;
    Vertex* from_v = cur.seg->end;
    for (size_t k = 0; k < 2 * outline.Corners(); k++) {
      double at = outline.CornerAlong(k);
      if (at <= cur.to + JOIN_EPSILON || at >= limit - JOIN_EPSILON) continue;
      Point c = outline.Corner(k);
      if (Distance(c, from) < JOIN_EPSILON || Distance(c, start) < JOIN_EPSILON)
        continue;
      ring->push_back(RingPiece{nullptr, from, c, from_v, nullptr});
      from = c;
      from_v = nullptr;
    }
    ring->push_back(RingPiece{nullptr, from, start, from_v, next.seg->start});
  }

  for (size_t i = 0; i < ring->size(); i++) {
    const RingPiece& cur = (*ring)[i];
    const RingPiece& next = (*ring)[(i + 1) % ring->size()];
    if (RightOf(cur.a, cur.b, next.b) < -BEND_EPSILON) return false;
  }
  return true;
}

// A partition this long is written with halved deltas, as the build
// writes its own.
constexpr double LONG_NODE_LENGTH = 30000;

// How a seg lies against the line of `part`: 0 along it, 1 on its right,
// -1 on its left, 2 across it (a and b receive the distances of its ends),
// as the division of a set in the build judges it.
int SegAgainst(const Seg* part, const Seg* seg, double* a, double* b) {
  *a = *b = 0;
  if (seg->source_line != part->source_line) {
    *a = PerpDist(part, seg->psx, seg->psy);
    *b = PerpDist(part, seg->pex, seg->pey);
  }
  if (std::fabs(*a) <= DIST_EPSILON && std::fabs(*b) <= DIST_EPSILON) return 0;
  if (*a > -DIST_EPSILON && *b > -DIST_EPSILON) return 1;
  if (*a < DIST_EPSILON && *b < DIST_EPSILON) return -1;
  return 2;
}

void ListSegs(const Subsec* sub, std::vector<Seg*>* segs) {
  segs->clear();
  for (Seg* seg = sub->seg_list; seg; seg = seg->next) segs->push_back(seg);
}

void SetSubsecSegs(Subsec* sub, const std::vector<Seg*>& segs) {
  sub->seg_list = nullptr;
  Seg** link = &sub->seg_list;
  double sum_x = 0, sum_y = 0;
  for (Seg* seg : segs) {
    *link = seg;
    link = &seg->next;
    sum_x += seg->start->x + seg->end->x;
    sum_y += seg->start->y + seg->end->y;
  }
  *link = nullptr;
  sub->seg_count = static_cast<int>(segs.size());
  if (!segs.empty()) {
    sub->mid_x = sum_x / (2.0 * static_cast<double>(segs.size()));
    sub->mid_y = sum_y / (2.0 * static_cast<double>(segs.size()));
  }
}

// Moves the first of the fittest segs to the front, keeping the cyclic order.
void PutHeadFirst(std::vector<Seg*>* segs) {
  auto best = segs->begin();
  for (auto it = segs->begin(); it != segs->end(); ++it) {
    if (FirstSegScore(*it) > FirstSegScore(*best)) best = it;
  }
  std::rotate(segs->begin(), best, segs->end());
}

// Segs in clockwise order round the middle of their subsector, the fittest
// first: the order for a subsector no outline fits.
void OrderByAngle(Subsec* sub) {
  std::vector<Seg*> segs;
  ListSegs(sub, &segs);
  auto key = [sub](const Seg* seg) {
    return UtilComputeAngle(seg->start->x - sub->mid_x,
                            seg->start->y - sub->mid_y);
  };
  std::stable_sort(
      segs.begin(), segs.end(),
      [&key](const Seg* a, const Seg* b) { return key(a) > key(b); });
  PutHeadFirst(&segs);
  SetSubsecSegs(sub, segs);
}

// Numbers the segs of every subsector in order, as the finishing of the
// subsectors does.
void RenumberSegs(LevelContext& lev) {
  lev.num_complete_seg = 0;
  for (int i = 0; i < lev.num_subsecs; i++) {
    Subsec* sub = lev.subsecs[i];
    sub->seg_count = 0;
    for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
      seg->index = lev.num_complete_seg++;
      sub->seg_count++;
    }
  }
}

void SubsecBox(const Subsec* sub, BBox* box) {
  box->minx = box->miny = INT_MAX;
  box->maxx = box->maxy = INT_MIN;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    for (const Vertex* v : {seg->start, seg->end}) {
      box->minx = std::min(box->minx, static_cast<int>(std::floor(v->x)));
      box->miny = std::min(box->miny, static_cast<int>(std::floor(v->y)));
      box->maxx = std::max(box->maxx, static_cast<int>(std::ceil(v->x)));
      box->maxy = std::max(box->maxy, static_cast<int>(std::ceil(v->y)));
    }
  }
}

void GrowBox(BBox* box, const BBox& add) {
  box->minx = std::min(box->minx, add.minx);
  box->miny = std::min(box->miny, add.miny);
  box->maxx = std::max(box->maxx, add.maxx);
  box->maxy = std::max(box->maxy, add.maxy);
}

class SubsecCloser {
 public:
  explicit SubsecCloser(LevelContext& lev) : lev_(lev) {}

  int Run(Node** root_node_io, Subsec** root_subsec_io) {
    std::vector<bool> unsound(lev_.num_subsecs, false);
    if (!FindUnsound(&unsound)) return 0;
    int divided = DivideCrossedSubsecs(root_node_io, root_subsec_io, &unsound);
    Node* root_node = *root_node_io;

    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    bool first = true;
    for (int i = 0; i < lev_.num_subsecs; i++) {
      for (Seg* seg = lev_.subsecs[i]->seg_list; seg; seg = seg->next) {
        for (Vertex* v : {seg->start, seg->end}) {
          if (first || v->x < minx) minx = v->x;
          if (first || v->x > maxx) maxx = v->x;
          if (first || v->y < miny) miny = v->y;
          if (first || v->y > maxy) maxy = v->y;
          first = false;
          cells_.Add(v);
        }
      }
    }
    // The map's extent bounds a leaf that no line closes.
    std::vector<Point> box = {
        {minx, miny}, {minx, maxy}, {maxx, maxy}, {maxx, miny}};

    int reshaped = 0;
    if (!root_node) {
      if (lev_.num_subsecs == 1 && Reshape(lev_.subsecs[0], box)) {
        unsound[0] = false;
        reshaped++;
      }
    } else {
      // Every node reached, with the place of its parent here and the side
      // it is on; the work list holds places here and regions.
      struct Reached {
        Node* node;
        long parent;
        int side;
      };
      std::vector<Reached> reached;
      std::vector<std::pair<long, std::vector<Point>>> todo;
      reached.push_back(Reached{root_node, -1, 0});
      todo.emplace_back(0, TidyOutline(box));
      while (!todo.empty()) {
        auto [at, region] = std::move(todo.back());
        todo.pop_back();
        Node* node = reached[at].node;
        for (int side = 0; side < 2; side++) {
          const NodeChild& child = side == 0 ? node->r : node->l;
          std::vector<Point> part = ClipOutline(region, node->x, node->y,
                                                node->dx, node->dy, side == 1);
          if (child.node) {
            reached.push_back(Reached{child.node, at, side});
            todo.emplace_back(static_cast<long>(reached.size()) - 1,
                              std::move(part));
            continue;
          }
          if (!child.subsec || !unsound[child.subsec->index] ||
              !Reshape(child.subsec, std::move(part))) {
            continue;
          }
          unsound[child.subsec->index] = false;
          reshaped++;
          // The boxes above hold the new segs, so that a GL port that skips
          // a box out of view does not skip a part of the subsector in view.
          BBox box_of;
          SubsecBox(child.subsec, &box_of);
          for (long up = at, up_side = side; up >= 0;
               up_side = reached[up].side, up = reached[up].parent) {
            Node* n = reached[up].node;
            GrowBox(up_side == 0 ? &n->r.bounds : &n->l.bounds, box_of);
          }
        }
      }
    }
    for (Subsec* sub : ordered_later_) {
      if (!planned_.count(sub)) OrderByAngle(sub);
    }
    if (reshaped == 0 && divided == 0) return 0;

    PairNewMinisegs();
    RenumberSegs(lev_);
    return reshaped + divided;
  }

 private:
  // Marks the subsectors whose rings are not sound; false when none is.
  // Each ring is looked at alone, side by side where the level has workers.
  bool FindUnsound(std::vector<bool>* unsound) {
    const int n = lev_.num_subsecs;
    std::vector<char> bad(static_cast<size_t>(n), 0);
    ForEachInChunks(lev_.pool, n, SOUND_CHUNK, [this, &bad](int i) {
      bad[static_cast<size_t>(i)] = !RingIsSound(lev_.subsecs[i]);
    });
    bool any = false;
    for (int i = 0; i < n; i++) {
      (*unsound)[static_cast<size_t>(i)] = bad[static_cast<size_t>(i)] != 0;
      any = any || bad[static_cast<size_t>(i)];
    }
    return any;
  }

  // A leaf whose set holds a real seg that another real seg's line cuts in
  // two is no convex region (lines of the map cross there), and no ring can
  // close it: it is divided by that line, as the build divides a set, and
  // its parts again until each is convex.  The parts are left for the
  // outlines to order.  Returns the number of nodes added.
  int DivideCrossedSubsecs(Node** root_node, Subsec** root_subsec,
                           std::vector<bool>* unsound) {
    struct Leaf {
      Node* parent;
      int side;
      Subsec* sub;
    };
    std::vector<Leaf> todo;
    if (*root_subsec) todo.push_back(Leaf{nullptr, 0, *root_subsec});
    std::vector<Node*> nodes;
    if (*root_node) nodes.push_back(*root_node);
    while (!nodes.empty()) {
      Node* node = nodes.back();
      nodes.pop_back();
      for (int side = 1; side >= 0; side--) {
        const NodeChild& child = side == 0 ? node->r : node->l;
        if (child.node) nodes.push_back(child.node);
        if (child.subsec && (*unsound)[child.subsec->index]) {
          todo.push_back(Leaf{node, side, child.subsec});
        }
      }
    }

    if (todo.empty()) return 0;
    for (int i = 0; i < lev_.num_subsecs; i++) {
      for (Seg* seg = lev_.subsecs[i]->seg_list; seg; seg = seg->next) {
        owners_[seg] = lev_.subsecs[i];
      }
    }

    int added = 0;
    std::vector<Seg*> segs;
    while (!todo.empty()) {
      Leaf leaf = todo.back();
      todo.pop_back();
      ListSegs(leaf.sub, &segs);
      Seg* part = DividingPartition(segs, leaf.sub);
      if (!part) continue;

      std::vector<Seg*> right, left;
      for (Seg* seg : segs) {
        double a, b;
        int where = SegAgainst(part, seg, &a, &b);
        if (where == 0) {
          (part->pdx * seg->pdx + part->pdy * seg->pdy < 0 ? left : right)
              .push_back(seg);
        } else if (where == 1) {
          right.push_back(seg);
        } else if (where == -1) {
          left.push_back(seg);
        } else {
          Seg* piece = SplitSeg(seg, part, a, b);
          (a < 0 ? left : right).push_back(seg);
          (a < 0 ? right : left).push_back(piece);
        }
      }

      Subsec* other = NewSubsec(lev_);
      other->index = lev_.num_subsecs - 1;
      unsound->push_back(true);
      (*unsound)[leaf.sub->index] = true;
      PutHeadFirst(&right);
      PutHeadFirst(&left);
      SetSubsecSegs(leaf.sub, right);
      SetSubsecSegs(other, left);
      for (Seg* seg : left) owners_[seg] = other;
      ordered_later_.push_back(leaf.sub);
      ordered_later_.push_back(other);

      Node* node = NewNode(lev_);
      const Linedef* line = part->linedef;
      const Vertex* from = part->side == 0 ? line->start : line->end;
      const Vertex* to = part->side == 0 ? line->end : line->start;
      node->x = static_cast<int>(from->x);
      node->y = static_cast<int>(from->y);
      node->dx = static_cast<int>(to->x - node->x);
      node->dy = static_cast<int>(to->y - node->y);
      node->too_long = part->p_length >= LONG_NODE_LENGTH ? 1 : 0;
      node->r.subsec = leaf.sub;
      node->l.subsec = other;
      SubsecBox(leaf.sub, &node->r.bounds);
      SubsecBox(other, &node->l.bounds);
      if (!leaf.parent) {
        *root_node = node;
        *root_subsec = nullptr;
      } else {
        NodeChild& child = leaf.side == 0 ? leaf.parent->r : leaf.parent->l;
        child.subsec = nullptr;
        child.node = node;
      }
      todo.push_back(Leaf{node, 1, other});
      todo.push_back(Leaf{node, 0, leaf.sub});
      added++;
    }
    return added;
  }

  // The first real seg of `segs` whose line has another real seg on its
  // left or cuts one in two, where the cut touches no polyobject line and
  // no seg whose partner is in the same leaf.  A leaf the build made has
  // none on a left; a part of a divided leaf may.
  Seg* DividingPartition(const std::vector<Seg*>& segs,
                         const Subsec* sub) const {
    for (Seg* part : segs) {
      if (!part->linedef) continue;
      bool divides = false, allowed = true;
      for (Seg* seg : segs) {
        if (seg == part) continue;
        double a, b;
        int where = SegAgainst(part, seg, &a, &b);
        bool back =
            where == 0 && part->pdx * seg->pdx + part->pdy * seg->pdy < 0;
        if (seg->linedef && (where == -1 || where == 2 || back)) divides = true;
        if (where == 2 && ((seg->linedef && seg->linedef->avoid_split) ||
                           (seg->partner && Owner(seg->partner) == sub))) {
          allowed = false;
        }
      }
      if (divides && allowed) return part;
    }
    return nullptr;
  }

  Subsec* Owner(Seg* seg) const {
    auto it = owners_.find(seg);
    return it == owners_.end() ? nullptr : it->second;
  }

  // Cuts `seg` where the line of `part` crosses it, with its partner, as the
  // division in the build cuts a seg; returns the new piece from the cut
  // to the old end.  The partner's new piece goes before it in the ring
  // that holds it, which stays closed.
  Seg* SplitSeg(Seg* seg, const Seg* part, double a, double b) {
    double x, y;
    SplitPoint(seg, part, a, b, &x, &y);
    Vertex* v = NewVertexFromSplitSeg(lev_, seg, x, y);
    Subsec* owner = Owner(seg);

    Seg* piece = NewSeg(lev_);
    *piece = *seg;
    piece->next = nullptr;
    seg->end = v;
    RecomputeSeg(seg);
    piece->start = v;
    RecomputeSeg(piece);
    owners_[piece] = owner;

    if (Seg* p = seg->partner) {
      Seg* np = NewSeg(lev_);
      *np = *p;
      piece->partner = np;
      np->partner = piece;
      p->start = v;
      RecomputeSeg(p);
      np->end = v;
      RecomputeSeg(np);
      Subsec* ring = Owner(p);
      owners_[np] = ring;
      np->next = p;
      if (ring) {
        for (Seg** link = &ring->seg_list; *link; link = &(*link)->next) {
          if (*link == p) {
            *link = np;
            break;
          }
        }
        ring->seg_count++;
      }
    }
    return piece;
  }

  bool Reshape(Subsec* sub, std::vector<Point> region) {
    Sector* sector = nullptr;
    for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
      if (!seg->linedef) continue;
      if (!sector) sector = seg->sector;
      region =
          ClipOutline(region, seg->psx, seg->psy, seg->pdx, seg->pdy, false);
    }
    std::vector<RingPiece> ring;
    std::vector<Seg*> dropped;
    if (!PlanRing(sub, Outline(std::move(region)), &ring, &dropped)) {
      dropped.clear();
      if (!PlanRing(sub, Outline(HullOutline(sub)), &ring, &dropped))
        return false;
    }
    planned_.insert(sub);

    // The segs keep the first seg they had, whose sector the engines take
    // for the subsector's.
    Seg* head = sub->seg_list;
    size_t start = 0;
    for (size_t i = 0; i < ring.size(); i++) {
      if (ring[i].seg == head) start = i;
    }
    std::rotate(ring.begin(), ring.begin() + static_cast<long>(start),
                ring.end());

    bool same = dropped.empty();
    Seg* old = sub->seg_list;
    for (const RingPiece& piece : ring) {
      same = same && piece.seg && piece.seg == old;
      old = old ? old->next : nullptr;
    }
    if (same && !old) return false;

    for (Seg* seg : dropped) {
      if (seg->partner) {
        seg->partner->partner = nullptr;
        unpaired_.push_back(seg->partner);
      }
      seg->partner = nullptr;
      seg->index = SEG_DROPPED;
      seg->degenerate = 1;
      seg->next = nullptr;
    }

    Seg** link = &sub->seg_list;
    for (RingPiece& piece : ring) {
      Seg* seg = piece.seg;
      if (!seg) {
        Vertex* a = piece.va ? piece.va : CornerVertex(piece.a);
        Vertex* b = piece.vb ? piece.vb : CornerVertex(piece.b);
        // Two vertices at one spot: the ring is joined there already.
        if (a->x == b->x && a->y == b->y) continue;
        seg = NewSeg(lev_);
        seg->start = a;
        seg->end = b;
        seg->sector = sector;
        seg->index = -1;
        RecomputeSeg(seg);
        unpaired_.push_back(seg);
      }
      *link = seg;
      link = &seg->next;
    }
    *link = nullptr;
    return true;
  }

  Vertex* CornerVertex(Point p) {
    if (Vertex* v = cells_.Find(p)) return v;
    Vertex* v = NewVertex(lev_);
    v->x = p.x;
    v->y = p.y;
    v->ref_count = 1;
    v->index = lev_.num_gl_vert | GL_VERTEX_BIT;
    lev_.num_gl_vert++;
    cells_.Add(v);
    return v;
  }

  // A new miniseg and one running back between the same two vertices on the
  // other side of the line become partners, as the two halves of a miniseg
  // pair are.
  void PairNewMinisegs() {
    std::map<std::pair<const Vertex*, const Vertex*>, std::vector<Seg*>>
        by_ends;
    for (Seg* seg : unpaired_) {
      if (seg->index == SEG_DROPPED || seg->partner) continue;
      auto back = by_ends.find({seg->end, seg->start});
      if (back != by_ends.end() && !back->second.empty()) {
        Seg* other = back->second.back();
        back->second.pop_back();
        seg->partner = other;
        other->partner = seg;
      } else {
        by_ends[{seg->start, seg->end}].push_back(seg);
      }
    }
  }

  LevelContext& lev_;
  VertexCells cells_;
  std::vector<Seg*> unpaired_;
  std::unordered_map<Seg*, Subsec*> owners_;
  // Subsectors that a division left in no order, and those given a ring.
  std::vector<Subsec*> ordered_later_;
  std::set<const Subsec*> planned_;
};

}  // namespace

void CloseRoundedSubsecs(LevelContext& lev) {
  bool changed = false;
  for (int i = 0; i < lev.num_segs; i++) {
    Seg* seg = lev.segs[i];
    if (seg->index != SEG_DROPPED && seg->partner &&
        seg->partner->index == SEG_DROPPED) {
      seg->partner = nullptr;
      changed = true;
    }
  }
  auto apart = [](const Vertex* a, const Vertex* b) {
    return RoundToInt(a->x) != RoundToInt(b->x) ||
           RoundToInt(a->y) != RoundToInt(b->y);
  };
  for (int i = 0; i < lev.num_subsecs; i++) {
    Subsec* sub = lev.subsecs[i];
    Sector* sector = nullptr;
    for (Seg* seg = sub->seg_list; seg && !sector; seg = seg->next) {
      if (seg->linedef) sector = seg->sector;
    }
    for (Seg* seg = sub->seg_list; seg; seg = seg->next) {
      Seg* next = seg->next ? seg->next : sub->seg_list;
      if (!apart(seg->end, next->start)) continue;
      Seg* bridge = NewSeg(lev);
      bridge->start = seg->end;
      bridge->end = next->start;
      bridge->sector = sector;
      RecomputeSeg(bridge);
      bridge->next = seg->next;
      seg->next = bridge;
      seg = bridge;
      changed = true;
    }
  }
  if (changed) RenumberSegs(lev);
}

int CloseOpenSubsecs(LevelContext& lev, Node** root_node,
                     Subsec** root_subsec) {
  SubsecCloser closer(lev);
  return closer.Run(root_node, root_subsec);
}
