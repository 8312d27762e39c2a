/*
 * Builds small levels as two matching descriptions, map lines with their sides and a node tree
 * with its segs, plus the list of sector pairs expected to see each other. The builder methods
 * append to the shared vectors and return the new index, which later calls take as input. So a
 * wall has to exist before the leaf that names it, and both children before their node, which
 * leaves the root as the last node. ShouldSee then answers from the expected pairs alone, without
 * looking at the geometry.
 */
#include "sight_maps.h"

namespace sightmaps {

// Reuses a point only when both coordinates are exactly equal, so lines that meet must be given
// identical numbers. New points go into both vertex lists, which keeps one index valid for lines
// and segs alike; adding to just one list would shift every later reference.
int SightMap::Vertex(double x, double y) {
  for (size_t i = 0; i < map.vertices.size(); ++i)
    if (map.vertices[i].x == x && map.vertices[i].y == y)
      return static_cast<int>(i);
  map.vertices.push_back({x, y});
  set.vertices.push_back({x, y});
  return static_cast<int>(map.vertices.size() - 1);
}

int SightMap::Wall(double x1, double y1, double x2, double y2, int sector) {
  MapLine line;
  line.v1 = Vertex(x1, y1);
  line.v2 = Vertex(x2, y2);
  line.flags = 1;  // impassable, one-sided
  // The side index is taken before the push, so it is the index of the entry about to be added.
  line.right = static_cast<int>(map.side_sector.size());
  map.side_sector.push_back(sector);
  map.lines.push_back(line);
  return static_cast<int>(map.lines.size() - 1);
}

int SightMap::Opening(double x1, double y1, double x2, double y2, int right,
                      int left, bool see_through) {
  MapLine line;
  line.v1 = Vertex(x1, y1);
  line.v2 = Vertex(x2, y2);
  // A closed opening still gets both of its sides and sectors; only the flag tells it from an open
  // one.
  line.flags = see_through ? LINE_TWO_SIDED : 0;
  line.right = static_cast<int>(map.side_sector.size());
  map.side_sector.push_back(right);
  line.left = static_cast<int>(map.side_sector.size());
  map.side_sector.push_back(left);
  map.lines.push_back(line);
  return static_cast<int>(map.lines.size() - 1);
}

Child SightMap::Leaf(int line, int side, double x1, double y1, double x2,
                     double y2) {
  NodeSeg seg;
  seg.v1 = Vertex(x1, y1);
  seg.v2 = Vertex(x2, y2);
  seg.linedef = line;
  seg.side = side;
  // The subsector is {first seg, count}, and must be pushed before the seg so that segs.size() is
  // still the index of that seg.
  set.subsectors.push_back({static_cast<uint32_t>(set.segs.size()), 1});
  set.segs.push_back(seg);
  return {static_cast<uint32_t>(set.subsectors.size() - 1), true};
}

Child SightMap::Node(double x, double y, double dx, double dy, Child right,
                     Child left) {
  NodeEntry node;
  node.x = x;
  node.y = y;
  node.dx = dx;
  node.dy = dy;
  // Slot 0 is the right side of the partition direction: with (dx,dy) = (0,1) that is the larger
  // x, with (1,0) the smaller y.
  node.child[0] = right.index;
  node.child_is_subsector[0] = right.leaf;
  node.child[1] = left.index;
  node.child_is_subsector[1] = left.leaf;
  set.nodes.push_back(node);
  return {static_cast<uint32_t>(set.nodes.size() - 1), false};
}

// Pairs count in either order, so "AB" also answers for (B, A). The indices must be valid
// positions in `sectors`.
bool SightMap::ShouldSee(int a, int b) const {
  if (a == b) return true;
  for (const std::string& pair : visible)
    if ((pair[0] == sectors[a] && pair[1] == sectors[b]) ||
        (pair[1] == sectors[a] && pair[0] == sectors[b]))
      return true;
  return false;
}

SightMap Windows(bool window_open) {
  SightMap m;
  m.name = window_open ? "windows" : "windows, first one closed";
  m.sectors = "AWBVC";  // V is the second passage, W2
  // The enum order has to follow the letters in `sectors`, since ShouldSee turns an index into a
  // letter by position.
  enum { A, W, B, V, C };
  m.map.num_sectors = 5;
  // Room A, (0,0)-(128,128).
  int a_left = m.Wall(0, 0, 0, 128, A);
  m.Wall(0, 128, 128, 128, A);
  m.Wall(128, 128, 128, 72, A);
  int a_w = m.Opening(128, 72, 128, 56, A, W, window_open);
  m.Wall(128, 56, 128, 0, A);
  m.Wall(128, 0, 0, 0, A);
  // The window W, x 128..192, y 56..72.
  int w_top = m.Wall(128, 72, 192, 72, W);
  m.Opening(192, 72, 192, 56, W, B);
  m.Wall(192, 56, 128, 56, W);
  // Room B, (192,0)-(320,128), with the passage W2 at x 300..316 in its top.
  m.Wall(192, 0, 192, 56, B);
  m.Wall(192, 72, 192, 128, B);
  m.Wall(192, 128, 300, 128, B);
  m.Opening(300, 128, 316, 128, B, V);
  m.Wall(316, 128, 320, 128, B);
  int b_right = m.Wall(320, 128, 320, 0, B);
  m.Wall(320, 0, 192, 0, B);
  // W2, y 128..192.
  int v_left = m.Wall(300, 128, 300, 192, V);
  m.Opening(300, 192, 316, 192, V, C);
  m.Wall(316, 192, 316, 128, V);
  // Room C, (192,192)-(320,320).
  int c_left = m.Wall(192, 192, 192, 320, C);
  m.Wall(192, 320, 320, 320, C);
  m.Wall(320, 320, 320, 192, C);
  m.Wall(320, 192, 316, 192, C);
  m.Wall(300, 192, 192, 192, C);
  (void)a_w;

  Child leaf_a = m.Leaf(a_left, 0, 0, 0, 0, 128);
  Child leaf_w = m.Leaf(w_top, 0, 128, 72, 192, 72);
  Child leaf_b = m.Leaf(b_right, 0, 320, 128, 320, 0);
  Child leaf_v = m.Leaf(v_left, 0, 300, 128, 300, 192);
  Child leaf_c = m.Leaf(c_left, 0, 192, 192, 192, 320);
  // The tree is built from the leaves up. From the root, x = 128 cuts off A, x = 192 cuts off W,
  // then y = 128 and y = 192 separate B, V and C.
  Child upper = m.Node(0, 192, 1, 0, leaf_v, leaf_c);
  Child right = m.Node(0, 128, 1, 0, leaf_b, upper);
  Child middle = m.Node(192, 0, 0, 1, right, leaf_w);
  m.Node(128, 0, 0, 1, middle, leaf_a);
  // The steepest view out of A runs from (128,56) to (192,72), a slope of 1/4, and reaches only y
  // = 104 at B's far wall x = 320. It never gets to V's entrance at y = 128, so AV and AC are
  // absent. Closing the window removes just the pairs with A.
  if (window_open)
    m.visible = {"AW", "AB", "WB", "WV", "BV", "BC", "VC"};
  else
    m.visible = {"WB", "WV", "BV", "BC", "VC"};
  return m;
}

SightMap LCorridor() {
  SightMap m;
  m.name = "L-shaped corridor";
  m.sectors = "AHBC";
  enum { A, H, B, C };
  m.map.num_sectors = 4;
  // The long arm, y 0..64: A at x 0..64, H at x 64..256.
  int a_left = m.Wall(0, 0, 0, 64, A);
  m.Wall(0, 64, 64, 64, A);
  m.Opening(64, 64, 64, 0, A, H);
  m.Wall(64, 0, 0, 0, A);
  m.Wall(64, 64, 192, 64, H);
  m.Opening(192, 64, 256, 64, H, B);
  m.Wall(256, 64, 256, 0, H);
  int h_bottom = m.Wall(256, 0, 64, 0, H);
  // The short arm, x 192..256: B at y 64..128, C at y 128..320.
  int b_left = m.Wall(192, 64, 192, 128, B);
  m.Opening(192, 128, 256, 128, B, C);
  m.Wall(256, 128, 256, 64, B);
  int c_left = m.Wall(192, 128, 192, 320, C);
  m.Wall(192, 320, 256, 320, C);
  m.Wall(256, 320, 256, 128, C);

  Child leaf_a = m.Leaf(a_left, 0, 0, 0, 0, 64);
  Child leaf_h = m.Leaf(h_bottom, 0, 256, 0, 64, 0);
  Child leaf_b = m.Leaf(b_left, 0, 192, 64, 192, 128);
  Child leaf_c = m.Leaf(c_left, 0, 192, 128, 192, 320);
  Child arm = m.Node(0, 128, 1, 0, leaf_b, leaf_c);
  Child rest = m.Node(0, 64, 1, 0, leaf_h, arm);
  m.Node(64, 0, 0, 1, rest, leaf_a);
  // A's best view past the corner (192,64) starts at (64,0), with slope 1/2, and meets x = 256 at
  // y = 96. That is inside B but short of C at y = 128, so AC is left out.
  m.visible = {"AH", "AB", "HB", "HC", "BC"};
  return m;
}

SightMap SelfReferencing() {
  SightMap m;
  m.name = "self-referencing sector";
  m.sectors = "RSX";
  enum { R, S, X };
  m.map.num_sectors = 3;
  int r_left = m.Wall(0, 0, 0, 256, R);
  int r_top = m.Wall(0, 256, 256, 256, R);
  int r_right = m.Wall(256, 256, 256, 0, R);
  int r_bottom = m.Wall(256, 0, 0, 0, R);
  // With S on both sides, no line joins R to S, so the lines alone do not show that the two touch.
  // Only the node tree places S inside R.
  int s_left = m.Opening(96, 96, 96, 160, S, S);
  m.Opening(96, 160, 160, 160, S, S);
  m.Opening(160, 160, 160, 96, S, S);
  m.Opening(160, 96, 96, 96, S, S);
  int x_left = m.Wall(512, 0, 512, 64, X);
  m.Wall(512, 64, 576, 64, X);
  m.Wall(576, 64, 576, 0, X);
  m.Wall(576, 0, 512, 0, X);

  Child leaf_x = m.Leaf(x_left, 0, 512, 0, 512, 64);
  Child leaf_left = m.Leaf(r_left, 0, 0, 0, 0, 256);
  Child leaf_right = m.Leaf(r_right, 0, 256, 256, 256, 0);
  Child leaf_bottom = m.Leaf(r_bottom, 0, 160, 0, 96, 0);
  Child leaf_s = m.Leaf(s_left, 0, 96, 96, 96, 160);
  Child leaf_top = m.Leaf(r_top, 0, 96, 256, 160, 256);
  // R is cut into four leaves around S: x = 96 and x = 160 take off the left and right strips,
  // then y = 96 and y = 160 split the middle column into bottom, S and top. The root at x = 384
  // keeps X apart.
  Child middle = m.Node(0, 160, 1, 0, leaf_s, leaf_top);
  Child column = m.Node(0, 96, 1, 0, leaf_bottom, middle);
  Child east = m.Node(160, 0, 0, 1, leaf_right, column);
  Child room = m.Node(96, 0, 0, 1, east, leaf_left);
  m.Node(384, 0, 0, 1, leaf_x, room);
  m.visible = {"RS"};
  return m;
}

std::vector<SightMap> AllMaps() {
  return {Windows(true), Windows(false), LCorridor(), SelfReferencing()};
}

}  // namespace sightmaps
