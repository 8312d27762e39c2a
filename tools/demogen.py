#!/usr/bin/env python3
"""Writes a seeded, deterministic demo for one level.

  demogen.py [--format v19|mbf21] [--seed N] [--tics N] [--skill N]
             (--level E1M1|MAP01 | --episode N --map N) -o TD01.lmp
  demogen.py [--seed N] [--tics N] [--skill N] --batch DIR LEVEL...
             writes DIR/v19/LEVEL/TD01.lmp and DIR/mbf21/LEVEL/TD01.lmp

v19 is the Doom v1.9 format (13-byte header, 4-byte tic commands, one-byte
turn); mbf21 is the MBF21 format (version 221, 5-byte tic commands with a
16-bit turn).  Both formats get the same movement for the same seed: the
16-bit turn of an MBF21 tic is the one-byte v1.9 turn shifted up by 8.

The player walks, runs, turns, strafes and presses use in segments of a few
to a few dozen tics.  Monsters are off so that the player lives to the end.
Name the file after no level (TD01.lmp, not MAP01.lmp): engines also load a
demo file as a lump named after its base name.
"""
import argparse
import os
import random
import re
import struct
import sys

DEMO_END = 0x80
BT_USE = 0x02

# MBF21 compatibility flags for complevel 21, in header order.
MBF21_COMP_FLAGS = bytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1,
                          0, 0, 0, 0, 0, 1, 1, 0, 1])


def v19_header(skill, episode, mapnum):
    return bytes([109, skill, episode, mapnum,
                  0,   # deathmatch
                  0,   # respawn
                  0,   # fast
                  1,   # nomonsters
                  0,   # console player
                  1, 0, 0, 0])


def mbf21_header(skill, episode, mapnum, seed):
    h = bytearray([221, 0x1D]) + b"MBF" + bytes([0xE6, 0])
    h += bytes([skill, episode, mapnum, 0, 0])      # deathmatch, console player
    h += bytes([1, 0, 1, 0, 0, 1])  # remember, recoil, bobbing, respawn, fast, nomonsters
    h += struct.pack(">I", seed & 0xFFFFFFFF)
    h += bytes([1, 0])              # infighting, dogs
    h += struct.pack(">H", 128)     # friend distance
    h += bytes([0, 1, 1, 0, 1, 0])  # backing, hazards, friction, help, dog jump, monkeys
    h += bytes([len(MBF21_COMP_FLAGS)]) + MBF21_COMP_FLAGS
    h += bytes([1] + [0] * 31)
    return bytes(h)


def make_tics(seed, count):
    """Returns count tuples (forward, side, turn, buttons).

    forward and side are signed and never -128 (0x80 in the first byte of a
    tic would end the demo); turn is a signed step of 256 angle units.
    """
    rng = random.Random(seed)
    tics = []
    while len(tics) < count:
        kind = rng.choice(("walk", "walk", "run", "turn", "strafe", "use"))
        length = rng.randint(4, 35)
        if kind == "use":
            length = 1
        fwd = {"walk": 25, "run": 50, "turn": 0, "strafe": 0, "use": 0}[kind]
        if kind in ("walk", "run") and rng.random() < 0.2:
            fwd = -fwd
        side = rng.choice((-40, -24, 24, 40)) if kind == "strafe" else 0
        turn = rng.choice((-6, -3, 3, 6)) if kind == "turn" else 0
        if kind == "walk" and rng.random() < 0.3:
            turn = rng.choice((-2, 2))
        buttons = BT_USE if kind == "use" else 0
        for _ in range(min(length, count - len(tics))):
            tics.append((fwd, side, turn, buttons))
    return tics


def encode(fmt, tics):
    out = bytearray()
    for fwd, side, turn, buttons in tics:
        if fmt == "v19":
            out += struct.pack("<bbBB", fwd, side, turn & 0xFF, buttons)
        else:
            out += struct.pack("<bbhB", fwd, side, turn * 256, buttons)
    out.append(DEMO_END)
    return bytes(out)


def parse_level(name):
    m = re.fullmatch(r"E(\d)M(\d)", name, re.I)
    if m:
        return int(m.group(1)), int(m.group(2))
    m = re.fullmatch(r"MAP(\d\d)", name, re.I)
    if m:
        return 1, int(m.group(1))
    raise ValueError(f"not a level name: {name}")


def main(argv):
    p = argparse.ArgumentParser(description="Write a seeded demo.")
    p.add_argument("--format", choices=("v19", "mbf21"), default="v19")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--tics", type=int, default=700)
    p.add_argument("--skill", type=int, default=2, help="0..4 (2 = HMP)")
    p.add_argument("--level", help="E1M1 or MAP01 style name")
    p.add_argument("--episode", type=int)
    p.add_argument("--map", type=int)
    p.add_argument("-o", "--output")
    p.add_argument("--batch", metavar="DIR")
    p.add_argument("levels", nargs="*", help="levels for --batch")
    a = p.parse_args(argv)
    if a.tics < 1 or not 0 <= a.skill <= 4:
        p.error("--tics must be at least 1 and --skill 0..4")
    if a.batch:
        if not a.levels:
            p.error("--batch needs levels")
        for level in a.levels:
            try:
                episode, mapnum = parse_level(level)
            except ValueError as e:
                p.error(str(e))
            tics = make_tics(a.seed, a.tics)
            for fmt in ("v19", "mbf21"):
                d = os.path.join(a.batch, fmt, level.upper())
                os.makedirs(d, exist_ok=True)
                header = (v19_header(a.skill, episode, mapnum) if fmt == "v19"
                          else mbf21_header(a.skill, episode, mapnum, a.seed))
                with open(os.path.join(d, "TD01.lmp"), "wb") as f:
                    f.write(header + encode(fmt, tics))
        return 0
    if not a.output or a.levels:
        p.error("give -o OUTPUT (and no extra arguments), or --batch")
    if a.level:
        try:
            episode, mapnum = parse_level(a.level)
        except ValueError as e:
            p.error(str(e))
    elif a.episode is not None and a.map is not None:
        episode, mapnum = a.episode, a.map
    else:
        p.error("give --level, or --episode and --map")
    if not (0 <= episode <= 9 and 0 <= mapnum <= 99):
        p.error("episode or map out of range")
    if a.format == "v19":
        header = v19_header(a.skill, episode, mapnum)
    else:
        header = mbf21_header(a.skill, episode, mapnum, a.seed)
    with open(a.output, "wb") as f:
        f.write(header + encode(a.format, make_tics(a.seed, a.tics)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
