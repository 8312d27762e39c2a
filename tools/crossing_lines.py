#!/usr/bin/env python3
"""Writes a PWAD with one level (MAP01) whose every line crosses most
others: a square room crossed by N two-sided lines, chords of a circle
whose ends lie about half a turn apart.  Each partition splits most of the
other lines, so the segs grow with the square of N; see "What grows with
what" in the README.

  crossing_lines.py N OUT.wad [--seed S]

The level has no nodes, blockmap or reject lumps: a node builder makes
them.
"""
import argparse
import math
import random
import struct


def build(n, seed):
    rng = random.Random(seed)
    r = 12000
    h = r + 512
    verts, lines = [], []

    def vertex(x, y):
        verts.append((x, y))
        return len(verts) - 1

    corners = [vertex(-h, -h), vertex(-h, h), vertex(h, h), vertex(h, -h)]
    for i in range(4):  # one-sided walls, the room on their right
        lines.append((corners[i], corners[(i + 1) % 4], 1, i, 0xFFFF))
    for i in range(n):
        a = rng.uniform(0, 2 * math.pi)
        b = a + math.pi + rng.uniform(-0.6, 0.6)
        p = vertex(round(r * math.cos(a)), round(r * math.sin(a)))
        q = vertex(round(r * math.cos(b)), round(r * math.sin(b)))
        lines.append((p, q, 4, 4 + 2 * i, 5 + 2 * i))  # two-sided
    sides = 4 + 2 * n
    return [
        (b'MAP01', b''),
        (b'THINGS', struct.pack('<hhhhh', 0, -h + 64, 0, 1, 7)),
        (b'LINEDEFS', b''.join(struct.pack('<HHHHHHH', a, b, f, 0, 0, s1, s2)
                               for a, b, f, s1, s2 in lines)),
        (b'SIDEDEFS', struct.pack('<hh8s8s8sH', 0, 0, b'-', b'-', b'-', 0) * sides),
        (b'VERTEXES', b''.join(struct.pack('<hh', x, y) for x, y in verts)),
        (b'SECTORS', struct.pack('<hh8s8shhh', 0, 128, b'FLOOR4_8', b'CEIL3_5',
                                 160, 0, 0)),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('lines', type=int)
    ap.add_argument('out')
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()
    lumps = build(args.lines, args.seed)
    body, entries, pos = b'', [], 12
    for name, data in lumps:
        entries.append(struct.pack('<ii8s', pos, len(data), name))
        body += data
        pos += len(data)
    with open(args.out, 'wb') as f:
        f.write(b'PWAD' + struct.pack('<ii', len(lumps), pos) + body +
                b''.join(entries))


if __name__ == '__main__':
    main()
