#!/usr/bin/env python3
"""Writes a PWAD with one big level (MAP01) for benchmarks: a grid of square
rooms joined by two-sided lines, each room with an octagonal pillar turned by
a seeded angle, so that partitions cross at every slope.

  bigmap.py --lines N [--seed S] [--name MAP01] -o OUT.wad

N is the wanted number of linedefs (1,000 to 50,000 are sensible; the grid is
the smallest square one with at least N lines).  The level has no nodes,
blockmap or reject: a node builder makes them.  Prints the counts written.
"""
import argparse
import math
import random
import struct
import sys

CELL = 256            # room size in map units
PILLAR_SIDES = 8
MAX_SIDEDEFS = 65535  # 0xFFFF means "no sidedef"
MAX_VERTICES = 65536


def room_count_for(lines):
    n = 1
    while 10 * n * n + 2 * n < lines:
        n += 1
    return n


def build(n, seed):
    rng = random.Random(seed)
    vertices = []
    vindex = {}

    def vertex(x, y):
        key = (x, y)
        if key not in vindex:
            vindex[key] = len(vertices)
            vertices.append(key)
        return vindex[key]

    sidedefs = []
    linedefs = []

    def side(sector, mid):
        sidedefs.append((sector, mid))
        return len(sidedefs) - 1

    def sector_of(i, j):
        return j * n + i

    def line(a, b, front, back):
        # front is the sector on the right of a->b, back the one on its left.
        if back is None:
            linedefs.append((a, b, 1, side(front, "STARTAN3"), 0xFFFF))
        else:
            linedefs.append((a, b, 4, side(front, "-"), side(back, "-")))

    # Grid edges.  A line running up (+y) has +x on its right; one running
    # left (-x) has +y on its right.
    for j in range(n):
        for i in range(n + 1):
            a, b = vertex(i * CELL, j * CELL), vertex(i * CELL, (j + 1) * CELL)
            if i == 0:
                line(a, b, sector_of(0, j), None)
            elif i == n:
                line(b, a, sector_of(n - 1, j), None)
            else:
                line(a, b, sector_of(i, j), sector_of(i - 1, j))
    for j in range(n + 1):
        for i in range(n):
            a, b = vertex((i + 1) * CELL, j * CELL), vertex(i * CELL, j * CELL)
            if j == 0:
                line(a, b, sector_of(i, 0), None)
            elif j == n:
                line(b, a, sector_of(i, n - 1), None)
            else:
                line(a, b, sector_of(i, j), sector_of(i, j - 1))

    # Pillars: anticlockwise, so that the room (outside) is on the right.
    for j in range(n):
        for i in range(n):
            cx, cy = i * CELL + CELL // 2, j * CELL + CELL // 2
            radius = rng.randint(40, 80)
            turn = rng.random() * 2 * math.pi / PILLAR_SIDES
            pts = []
            for k in range(PILLAR_SIDES):
                ang = turn + 2 * math.pi * k / PILLAR_SIDES
                pts.append(vertex(cx + round(radius * math.cos(ang)),
                                  cy + round(radius * math.sin(ang))))
            for k in range(PILLAR_SIDES):
                line(pts[k], pts[(k + 1) % PILLAR_SIDES], sector_of(i, j), None)
    return vertices, linedefs, sidedefs


def name8(s):
    return s.encode("ascii").ljust(8, b"\0")


def write_wad(path, level, n, vertices, linedefs, sidedefs):
    things = struct.pack("<hhhhh", 32, 32, 0, 1, 7)   # player 1 start
    lines = b"".join(struct.pack("<HHHHHHH", a, b, flags, 0, 0, r, l)
                     for a, b, flags, r, l in linedefs)
    sides = b"".join(struct.pack("<hh", 0, 0) + name8("-" if mid == "-" else "STARTAN3")
                     + name8("-") + name8(mid) + struct.pack("<H", sec)
                     for sec, mid in sidedefs)
    verts = b"".join(struct.pack("<hh", x, y) for x, y in vertices)
    sectors = b"".join(struct.pack("<hh", 0, 128) + name8("FLOOR4_8") + name8("CEIL3_5")
                       + struct.pack("<hhh", 160, 0, 0) for _ in range(n * n))
    lumps = [(level, b""), ("THINGS", things), ("LINEDEFS", lines),
             ("SIDEDEFS", sides), ("VERTEXES", verts), ("SECTORS", sectors)]
    body = bytearray()
    entries = []
    for name, data in lumps:
        entries.append((12 + len(body), len(data), name))
        body += data + b"\0" * ((-len(data)) % 4)
    out = bytearray(b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(body)))
    out += body
    for ofs, size, name in entries:
        out += struct.pack("<ii", ofs, size) + name8(name)
    with open(path, "wb") as f:
        f.write(out)


def main(argv):
    p = argparse.ArgumentParser(description="Write a big grid-of-rooms level.")
    p.add_argument("--lines", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--name", default="MAP01")
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args(argv)
    if a.lines < 1:
        p.error("--lines must be positive")
    n = room_count_for(a.lines)
    if n * CELL > 32767:
        p.error("too many lines for 16-bit coordinates")
    vertices, linedefs, sidedefs = build(n, a.seed)
    if len(sidedefs) >= MAX_SIDEDEFS or len(vertices) > MAX_VERTICES:
        p.error(f"{len(sidedefs)} sidedefs / {len(vertices)} vertices do not "
                "fit the Doom layout")
    write_wad(a.output, a.name.upper(), n, vertices, linedefs, sidedefs)
    print(f"{a.output}: {n}x{n} rooms, {len(linedefs)} linedefs, "
          f"{len(sidedefs)} sidedefs, {len(vertices)} vertices, {n * n} sectors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
