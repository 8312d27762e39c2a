#!/usr/bin/env python3
"""How much of each level's REJECT matrix is marked.

  reject_stats.py [--markdown] WAD
        one line per level: sectors, REJECT bytes, the pairs (row, column)
        whose bit is set ("row can never see column"), and that as a share
        of all sectors x sectors pairs; then the totals
  reject_stats.py --fill-ones IN.wad OUT.wad
        copy IN to OUT (a PWAD) with every bit of every level's REJECT set:
        no monster ever sees the player (for proving that a play test can
        tell a blind monster)

A REJECT whose size is not ceil(sectors^2 / 8) bytes is flagged; bits past
the matrix in its last byte are not counted.  Only the standard library is
used.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wadtool  # noqa: E402

SECTOR_SIZE = 26
BIT_COUNTS = bytes(bin(i).count("1") for i in range(256))


def marked_bits(reject, n):
    """Number of set bits among the first n*n bits of reject."""
    bits = n * n
    whole = min(len(reject), bits // 8)
    count = sum(reject[:whole].translate(BIT_COUNTS))
    if whole < len(reject) and bits % 8:
        count += BIT_COUNTS[reject[whole] & ((1 << (bits % 8)) - 1)]
    return count


def level_stats(lev):
    n = len(lev.get("SECTORS", b"")) // SECTOR_SIZE
    reject = lev.get("REJECT")
    need = (n * n + 7) // 8
    if reject is None:
        return n, None, 0, "no REJECT"
    note = "" if len(reject) == need else f"size {len(reject)}, needs {need}"
    return n, len(reject), marked_bits(reject, n), note


def cmd_stats(path, markdown):
    _, lumps = wadtool.read_wad(path)
    levels = wadtool.group_levels(lumps)
    rows = []
    all_pairs = all_marked = 0
    for name, lev in levels.items():
        if "_marker" not in lev:
            continue
        n, size, marked, note = level_stats(lev)
        share = 100.0 * marked / (n * n) if n else 0.0
        rows.append((name, n, "-" if size is None else size, marked, share, note))
        all_pairs += n * n
        all_marked += marked
    total_share = 100.0 * all_marked / all_pairs if all_pairs else 0.0
    if markdown:
        print("| level | sectors | REJECT bytes | marked pairs | marked |")
        print("|---|---:|---:|---:|---:|")
        for name, n, size, marked, share, note in rows:
            extra = f" ({note})" if note else ""
            print(f"| {name} | {n} | {size} | {marked} | {share:.2f}%{extra} |")
        print(f"| all | | | {all_marked} | {total_share:.2f}% |")
    else:
        print(f"{'level':8} {'sectors':>7} {'bytes':>8} {'marked':>10} {'share':>8}")
        for name, n, size, marked, share, note in rows:
            print(f"{name:8} {n:7} {size!s:>8} {marked:10} {share:7.2f}%  {note}".rstrip())
        print(f"{'all':8} {'':7} {'':>8} {all_marked:10} {total_share:7.2f}%")
    return 0


def cmd_fill(src, dst):
    def fill(name, lev):
        n = len(lev.get("SECTORS", b"")) // SECTOR_SIZE
        if "REJECT" not in lev:
            return {}
        return {"REJECT": b"\xff" * ((n * n + 7) // 8)}
    wadtool.rewrite_levels(src, dst, fill)
    return 0


def main(argv):
    try:
        if len(argv) == 3 and argv[0] == "--fill-ones":
            return cmd_fill(argv[1], argv[2])
        if len(argv) == 2 and argv[0] == "--markdown":
            return cmd_stats(argv[1], True)
        if len(argv) == 1 and not argv[0].startswith("-"):
            return cmd_stats(argv[0], False)
    except wadtool.WadError as e:
        print(f"reject_stats: {e}", file=sys.stderr)
        return 2
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
