#!/usr/bin/env python3
"""Writes a PWAD with one level (MAP01) that has very many sectors, for
timing the line-of-sight REJECT: a grid of square rooms, each its own
sector, joined by two-sided lines, with a square pillar in every
`--pillar-every`-th room (0: none) so that some lines of sight are cut.

  sector_grid.py --rooms C R [--pillar-every K] -o OUT.wad

Every line side of a room uses the room's one sidedef, so that 46,000
sectors still fit the 16-bit sidedef numbers.  Prints the counts written.
"""
import argparse
import struct
import sys

CELL = 64
PILLAR = 16


def build(cols, rows, pillar_every):
    vertices, index, lines = [], {}, []

    def vertex(x, y):
        if (x, y) not in index:
            index[(x, y)] = len(vertices)
            vertices.append((x, y))
        return index[(x, y)]

    def sector(i, j):
        return j * cols + i

    def line(a, b, front, back):
        # front on the right of a->b, back on its left (None: a wall).
        if back is None:
            lines.append((a, b, 1, front, 0xFFFF))
        else:
            lines.append((a, b, 4, front, back))

    for j in range(rows):
        for i in range(cols + 1):
            a, b = vertex(i * CELL, j * CELL), vertex(i * CELL, (j + 1) * CELL)
            if i == 0:
                line(a, b, sector(0, j), None)
            elif i == cols:
                line(b, a, sector(cols - 1, j), None)
            else:
                line(a, b, sector(i, j), sector(i - 1, j))
    for j in range(rows + 1):
        for i in range(cols):
            a, b = vertex((i + 1) * CELL, j * CELL), vertex(i * CELL, j * CELL)
            if j == 0:
                line(a, b, sector(i, 0), None)
            elif j == rows:
                line(b, a, sector(i, rows - 1), None)
            else:
                line(a, b, sector(i, j), sector(i, j - 1))
    if pillar_every > 0:
        for k in range(0, cols * rows, pillar_every):
            i, j = k % cols, k // cols
            lo = CELL // 2 - PILLAR // 2
            x, y = i * CELL + lo, j * CELL + lo
            # Anticlockwise, so that the room (outside) is on the right.
            pts = [vertex(x, y), vertex(x + PILLAR, y), vertex(x + PILLAR, y + PILLAR),
                   vertex(x, y + PILLAR)]
            for m in range(4):
                line(pts[m], pts[(m + 1) % 4], sector(i, j), None)
    return vertices, lines


def name8(s):
    return s.encode("ascii").ljust(8, b"\0")


def write_wad(path, cols, rows, vertices, lines):
    count = cols * rows
    things = struct.pack("<hhhhh", CELL // 4, CELL // 4, 0, 1, 7)
    linedefs = b"".join(struct.pack("<HHHHHHH", a, b, flags, 0, 0, r, l)
                        for a, b, flags, r, l in lines)
    sidedefs = b"".join(struct.pack("<hh", 0, 0) + name8("-") + name8("-")
                        + name8("STARTAN3") + struct.pack("<H", s) for s in range(count))
    verts = b"".join(struct.pack("<hh", x, y) for x, y in vertices)
    sectors = b"".join(struct.pack("<hh", 0, 128) + name8("FLOOR4_8") + name8("CEIL3_5")
                       + struct.pack("<hhh", 160, 0, 0) for _ in range(count))
    lumps = [("MAP01", b""), ("THINGS", things), ("LINEDEFS", linedefs),
             ("SIDEDEFS", sidedefs), ("VERTEXES", verts), ("SECTORS", sectors)]
    body, entries = bytearray(), []
    for name, data in lumps:
        entries.append((12 + len(body), len(data), name))
        body += data + b"\0" * ((-len(data)) % 4)
    out = bytearray(b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(body))) + body
    for ofs, size, name in entries:
        out += struct.pack("<ii", ofs, size) + name8(name)
    with open(path, "wb") as f:
        f.write(out)


def main(argv):
    p = argparse.ArgumentParser(description="Write a level of very many sectors.")
    p.add_argument("--rooms", type=int, nargs=2, required=True, metavar=("C", "R"))
    p.add_argument("--pillar-every", type=int, default=0)
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args(argv)
    cols, rows = a.rooms
    if cols < 1 or rows < 1 or max(cols, rows) * CELL > 32767 or cols * rows >= 0xFFFF:
        p.error("rooms out of range")
    vertices, lines = build(cols, rows, a.pillar_every)
    if len(vertices) > 0xFFFF:
        p.error(f"{len(vertices)} vertices do not fit 16-bit numbers")
    write_wad(a.output, cols, rows, vertices, lines)
    print(f"{a.output}: {cols * rows} sectors, {len(lines)} lines, {len(vertices)} vertices")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
