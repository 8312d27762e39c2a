#!/usr/bin/env python3
"""Writes a PWAD of generated levels that are hard on a node builder's
arithmetic: slivers, near-parallel walls, lines a fraction of a unit apart.

  stress_wad.py OUT.wad

Levels (MAP01 on), each one sector or a few, with a player start:
  thin rings     concentric polygons one unit apart, the ring its own sector
  spiral         a corridor wound about 12 times
  fan            many two-sided lines from one vertex, a few units apart at
                 the far end: wedge sectors a fraction of a degree wide
  strips         parallel slanted lines whose perpendicular distance is a
                 fraction of a unit (0.03 to 0.5), each strip a sector
  comb           long nearly parallel walls meeting at shared vertices, with
                 pillars that make partitions cross the slivers near their
                 tips
  long line      two sectors split by a two-sided line 34,000 units long,
                 with pillars, so that a piece of it shorter than the whole
                 becomes a partition
  duplicates     an L-shaped room whose lines each use their own copy of
                 their start vertex

Only the standard library is used.
"""
import math
import struct
import sys

import wadtool


class Map:
    def __init__(self, share=True):
        self.vertices = []
        self.at = {}
        self.sectors = []
        self.sides = []
        self.lines = []
        self.things = []
        self.share = share

    def sector(self, floor=0, ceil=128, light=160):
        self.sectors.append((floor, ceil, light))
        return len(self.sectors) - 1

    def vertex(self, x, y):
        x, y = int(round(x)), int(round(y))
        if self.share and (x, y) in self.at:
            return self.at[(x, y)]
        self.vertices.append((x, y))
        self.at[(x, y)] = len(self.vertices) - 1
        return len(self.vertices) - 1

    def side(self, sector, mid="STARTAN3"):
        self.sides.append((sector, mid))
        return len(self.sides) - 1

    def line(self, a, b, front, back=None):
        """A line between vertex numbers a and b, front sector on its right."""
        if back is None:
            self.lines.append((a, b, 1, self.side(front), 0xFFFF))
        else:
            self.lines.append((a, b, 4, self.side(front, "-"), self.side(back, "-")))

    def wall(self, p, q, front, back=None):
        self.line(self.vertex(*p), self.vertex(*q), front, back)

    def loop(self, pts, front, back=None):
        """Lines around pts in order; front on the right of each."""
        for i in range(len(pts)):
            self.wall(pts[i], pts[(i + 1) % len(pts)], front, back)

    def room(self, pts, s):
        """A room of one-sided walls around pts, given anticlockwise."""
        self.loop(list(reversed(pts)), s)

    def pillar(self, pts, s):
        """A solid pillar, pts anticlockwise, walls facing out into s."""
        self.loop(pts, s)

    def thing(self, x, y, kind=1):
        self.things.append((int(x), int(y), 0, kind, 7))

    def lumps(self, name):
        def name8(s):
            return s.encode().ljust(8, b"\0")[:8]
        things = b"".join(struct.pack("<hhhhh", *t) for t in self.things)
        lines = b"".join(struct.pack("<HHHHHHH", a, b, f, 0, 0, r, l)
                         for a, b, f, r, l in self.lines)
        sides = b"".join(struct.pack("<hh8s8s8sH", 0, 0, name8("-"), name8("-"), name8(m), s)
                         for s, m in self.sides)
        verts = b"".join(struct.pack("<hh", x, y) for x, y in self.vertices)
        secs = b"".join(struct.pack("<hh8s8shhh", f, c, name8("FLOOR4_8"), name8("CEIL3_5"), li, 0, 0)
                        for f, c, li in self.sectors)
        return [(name, b""), ("THINGS", things), ("LINEDEFS", lines), ("SIDEDEFS", sides),
                ("VERTEXES", verts), ("SECTORS", secs)]


def polygon(n, r, cx=0.0, cy=0.0, phase=0.0):
    return [(cx + r * math.cos(phase + 2 * math.pi * i / n),
             cy + r * math.sin(phase + 2 * math.pi * i / n)) for i in range(n)]


def thin_rings():
    m = Map()
    out = m.sector()
    m.room([(-2048, -2048), (2048, -2048), (2048, 2048), (-2048, 2048)], out)
    # Each ring is one unit wide; the polygons have 40 to 72 sides so the
    # rounded corners make walls at many angles.
    for k, (n, r) in enumerate([(72, 1300), (56, 700), (40, 300)]):
        ring = m.sector(floor=8 * (k + 1))
        inner = m.sector(floor=-8 * (k + 1))
        a = polygon(n, r)
        b = polygon(n, r + 1.4)
        # Outer polygon: ring inside, room outside; inner polygon: ring
        # outside, the inner sector inside.
        m.loop(list(reversed(b)), ring, out)
        m.loop(a, ring, inner)
        # The next (smaller) ring lies inside this one's inner sector.
        out = inner
    m.thing(-1900, -1900)
    return m


def spiral():
    m = Map()
    s = m.sector()
    b = 96.0 / (2 * math.pi)
    a = 64.0
    inner, outer = [], []
    t = 0.0
    while t < 2 * math.pi * 12:
        r = a + b * t
        inner.append((r * math.cos(t), r * math.sin(t)))
        outer.append(((r + 48) * math.cos(t), (r + 48) * math.sin(t)))
        t += 40.0 / r
    poly = inner + list(reversed(outer))
    # Drop points that round onto their neighbour.
    pts = []
    for p in poly:
        q = (int(round(p[0])), int(round(p[1])))
        if not pts or pts[-1] != q:
            pts.append(q)
    if pts[0] == pts[-1]:
        pts.pop()
    # The polygon runs inner outward then outer inward: anticlockwise or not,
    # pick the winding by its area.
    area = sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1]
               for i in range(len(pts)))
    if area > 0:
        m.room(pts, s)
    else:
        m.room(list(reversed(pts)), s)
    m.thing(inner[0][0] + 20, inner[0][1] + 4)
    return m


def fan():
    m = Map()
    room = m.sector()
    # Wedges from the apex (0, 0) to x = 3000, their far ends 1 to 5 units
    # apart: angles of 0.02 to 0.1 degrees.
    ys = [0]
    step = [1, 2, 3, 5, 1, 1, 2, 4]
    for i in range(24):
        ys.append(ys[-1] + step[i % len(step)])
    top = ys[-1]
    wedges = [m.sector(floor=(i % 4) * 8) for i in range(len(ys) - 1)]
    apex = m.vertex(0, 0)
    far = [m.vertex(3000, y) for y in ys]
    for i in range(1, len(ys) - 1):
        m.line(far[i], apex, wedges[i], wedges[i - 1])
    # Bottom and top walls of the fan and its far end.
    m.line(far[0], apex, wedges[0])
    m.line(apex, far[-1], wedges[-1])
    for i in range(len(ys) - 1):
        m.line(far[i + 1], far[i], wedges[i], room)
    # The room beyond the far end (its west wall is the fan's far end there),
    # with pillars so that partitions cross the wedges near the apex.
    m.wall((3000, -600), (3000, 0), room)
    m.wall((3000, top), (3000, top + 600), room)
    m.wall((3000, top + 600), (4000, top + 600), room)
    m.wall((4000, top + 600), (4000, -600), room)
    m.wall((4000, -600), (3000, -600), room)
    for px in range(3100, 3900, 200):
        for py in (-400, top + 300):
            m.pillar([(px, py), (px + 37, py + 11), (px + 23, py + 61)], room)
    m.thing(3500, top // 2)
    return m


def strips():
    m = Map()
    room = m.sector()
    # Slanted strips: direction (4000, 7) shifted sideways by an integer
    # number of units along x, so that their perpendicular width is a
    # fraction of a unit.
    dx, dy = 4000, 7
    x0 = 0
    shifts = [20, 40, 60, 100, 200, 300]  # widths shift * 7 / 4000.6
    xs = [x0]
    for s in shifts:
        xs.append(xs[-1] + s)
    strip_secs = [m.sector(floor=8 * (i % 3)) for i in range(len(shifts))]
    for i in range(len(xs)):
        a = m.vertex(xs[i], 0)
        b = m.vertex(xs[i] + dx, dy)
        # Points to +x of a line from a to b lie on its right.
        if i == 0:
            m.line(a, b, strip_secs[0], room)
        elif i == len(xs) - 1:
            m.line(b, a, strip_secs[-1], room)
        else:
            m.line(a, b, strip_secs[i], strip_secs[i - 1])
    # Ends of the strips.
    for i in range(len(shifts)):
        m.wall((xs[i + 1], 0), (xs[i], 0), strip_secs[i], room)
        m.wall((xs[i] + dx, dy), (xs[i + 1] + dx, dy), strip_secs[i], room)
    w = xs[-1] + dx
    m.room([(-500, -500), (w + 500, -500), (w + 500, 500), (-500, 500)], room)
    for px in range(200, w, 450):
        m.pillar([(px, -300), (px + 40, -290), (px + 13, -250)], room)
        m.pillar([(px, 200), (px + 40, 210), (px + 13, 260)], room)
    m.thing(-400, -400)
    return m


def comb():
    m = Map()
    room = m.sector()
    other = m.sector(floor=16)
    # Pairs of walls from shared vertices at small angles: sliver sectors of
    # `other` between lines of `room`.
    m.room([(-200, -200), (5200, -200), (5200, 2200), (-200, 2200)], room)
    for k in range(6):
        y = 200 + 300 * k
        x = 200 + 150 * k
        apex = (x, y)
        a = (x + 1500 + 97 * k, y + 431 + k)
        b = (x + 1500 + 97 * k, y + 431 + k + 1 + (k % 3))
        # A thin triangle of `other` with its tip at the apex, walked
        # clockwise so that it lies on the right.
        m.loop([apex, b, a], other, room)
    # Pillars above and below the triangles and beyond their far ends.
    for px in range(300, 5000, 350):
        for py in (-150, 2140):
            m.pillar([(px, py), (px + 29, py + 7), (px + 11, py + 43)], room)
    for py in range(0, 2000, 270):
        m.pillar([(4800, py), (4829, py + 7), (4811, py + 43)], room)
    m.thing(-100, -100)
    return m


def long_line():
    m = Map()
    top = m.sector()
    bottom = m.sector(floor=16)
    x1, x2 = -17000, 17000
    m.wall((x2, 0), (x1, 0), top, bottom)
    m.wall((x1, 0), (x1, 512), top)
    m.wall((x1, 512), (x2, 512), top)
    m.wall((x2, 512), (x2, 0), top)
    m.wall((x2, 0), (x2, -512), bottom)
    m.wall((x2, -512), (x1, -512), bottom)
    m.wall((x1, -512), (x1, 0), bottom)
    for px in range(-15000, 15001, 1500):
        m.pillar([(px, 200), (px + 64, 200), (px + 64, 264), (px, 264)], top)
    m.thing(-16900, 100)
    return m


def duplicates():
    m = Map(share=False)
    s = m.sector()
    pts = [(0, 0), (512, 0), (512, 256), (256, 256), (256, 512), (0, 512)]
    # Walls anticlockwise need the room on their right: walk clockwise.
    pts = list(reversed(pts))
    starts = [m.vertex(*p) for p in pts]
    ends = [m.vertex(*p) for p in pts]
    for i in range(len(pts)):
        m.line(starts[i], ends[(i + 1) % len(pts)], s)
    m.thing(64, 64)
    return m


LEVELS = [thin_rings, spiral, fan, strips, comb, long_line, duplicates]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    lumps = []
    for i, make in enumerate(LEVELS):
        lumps += make().lumps("MAP%02d" % (i + 1))
    wadtool.write_pwad(argv[1], lumps)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
