#!/usr/bin/env python3
"""The quality of the trees that the builder makes, beside the input's own
nodes and the peer's, as Markdown tables.

  quality.py [options] [WAD ...]

Default inputs: the three freedoom IWADs.  Every input is built by each
builder row below (each build of a whole WAD is timed), and the output's
node lumps are read back.  Rows:

  vorna -normal                    the default tree
  vorna -normal -optimise segs     n/a while the option is unknown
  vorna -normal -optimise depth    n/a while the option is unknown
  shipped                          the input's own lumps, unbuilt
  zdbsp                            the peer (Debian package zdbsp), classic
  zdbsp -g                         the peer's GL-friendly build

Options:
  -V PATH    the builder (default $VORNA, then build/vorna)
  -n         no peer rows
  -L         also one table per level
  -k DIR     keep the built WADs in DIR

Columns, totals over the levels of a WAD:
  segs, ssectors, nodes   entries of the classic SEGS, SSECTORS and NODES
                          lumps (or of the compressed or extended NODES lump)
                          of the normal (not GL) tree
  split lines             linedefs with more than one classic seg on one side
  zero segs               classic segs whose two ends are the same point, at
                          the precision of the lump (integer VERTEXES, or the
                          16.16 vertices of extended nodes)
  GL segs, minisegs       GL_SEGS entries (GL versions 1, 2, 3, 5, or the
                          extended GL forms in NODES or SSECTORS), and those
                          with no linedef (0xFFFF)
  mean depth              over all subsectors of the classic tree, the number
                          of nodes from the root down to the subsector (a
                          level of one subsector and no node has depth 0);
                          subsectors of every level are pooled
  max depth               the deepest subsector, with its level
  time                    wall seconds of the build of the whole WAD
"GL" columns are "-" where the WAD has no GL nodes; classic columns are
"-" where it has no classic nodes.

Only the standard library is used.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wadtool  # noqa: E402

DOOM = "/usr/share/games/doom"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Level:
    def __init__(self):
        self.segs = self.ssectors = self.nodes = None
        self.split_lines = self.zero_segs = None
        self.depth_sum = self.depth_max = None
        self.gl_segs = self.minisegs = None


def vertex_list(lev):
    data = lev.get("VERTEXES", b"")
    return [struct.unpack_from("<hh", data, 4 * i) for i in range(len(data) // 4)]


def tree_depths(nodes, num_ssectors, leaf_flag):
    """nodes: [(right, left)] with leaf_flag marking a subsector child.
    Returns (sum of leaf depths, max depth)."""
    if not nodes:
        return 0, 0
    total = deepest = 0
    stack = [(len(nodes) - 1, 1)]
    steps = 0
    while stack:
        n, d = stack.pop()
        steps += 1
        if steps > 4 * (len(nodes) + num_ssectors) + 8:
            raise wadtool.WadError("the node tree has a cycle")
        for child in nodes[n]:
            if child & leaf_flag:
                total += d
                deepest = max(deepest, d)
            elif child < len(nodes):
                stack.append((child, d + 1))
            else:
                raise wadtool.WadError(f"node child {child} out of range")
    return total, deepest


def classic_figures(out, segs, ssectors, nodes, leaf_flag, points):
    """segs: [(v1, v2, line, side)]; points: vertex index -> (x, y)."""
    out.segs, out.ssectors, out.nodes = len(segs), ssectors, len(nodes)
    per_side = {}
    zero = 0
    for v1, v2, line, side in segs:
        per_side[(line, side)] = per_side.get((line, side), 0) + 1
        if points(v1) == points(v2):
            zero += 1
    out.split_lines = len({line for (line, side), n in per_side.items() if n > 1})
    out.zero_segs = zero
    out.depth_sum, out.depth_max = tree_depths(nodes, ssectors, leaf_flag)


def read_classic(out, lev):
    verts = vertex_list(lev)
    data = lev.get("NODES", b"")
    if data[:4] in (b"ZNOD", b"XNOD"):
        body = zlib.decompress(data[4:]) if data[:4] == b"ZNOD" else data[4:]
        pos = 0

        def take(fmt):
            nonlocal pos
            vals = struct.unpack_from(fmt, body, pos)
            pos += struct.calcsize(fmt)
            return vals

        org, new = take("<II")
        extra = [(x / 65536.0, y / 65536.0) for x, y in
                 (take("<ii") for _ in range(new))]
        (nsub,) = take("<I")
        take(f"<{nsub}I")
        (nseg,) = take("<I")
        segs = []
        for _ in range(nseg):
            v1, v2, line, side = take("<IIHB")
            segs.append((v1, v2, line, side))
        (nnode,) = take("<I")
        nodes = []
        for _ in range(nnode):
            take("<12h")
            nodes.append(take("<II"))
        whole = [(float(x), float(y)) for x, y in verts[:org]] + extra
        classic_figures(out, segs, nsub, nodes, 0x80000000, lambda v: whole[v])
        return
    if data[:4] in GL_TAGS:
        return  # GL nodes in the NODES lump: counted by read_gl_in_nodes
    if "NODES" not in lev or "SEGS" not in lev:
        return
    raw = lev["SEGS"]
    segs = [struct.unpack_from("<HHhHHh", raw, 12 * i) for i in range(len(raw) // 12)]
    segs = [(s[0], s[1], s[3], s[4]) for s in segs]
    nodes = [struct.unpack_from("<HH", data, 28 * i + 24) for i in range(len(data) // 28)]
    pts = [(float(x), float(y)) for x, y in verts]
    classic_figures(out, segs, len(lev.get("SSECTORS", b"")) // 4, nodes, 0x8000,
                    lambda v: pts[v])


def read_gl(out, lev):
    kind = wadtool.gl_kind(lev)
    if kind == "none":
        return
    segs = lev.get("GL_SEGS", b"")
    if kind in ("v1", "v2"):
        lines = [struct.unpack_from("<H", segs, 10 * i + 4)[0] for i in range(len(segs) // 10)]
    else:
        start = 4 if kind == "v3" else 0
        lines = [struct.unpack_from("<H", segs, start + 16 * i + 8)[0]
                 for i in range((len(segs) - start) // 16)]
    out.gl_segs = len(lines)
    out.minisegs = sum(1 for line in lines if line == 0xFFFF)


GL_TAGS = (b"XGLN", b"ZGLN", b"XGL2", b"ZGL2", b"XGL3", b"ZGL3")


def read_gl_in_nodes(out, lev):
    """Extended GL nodes, stored in the NODES lump or (beside extended normal
    nodes) in the SSECTORS lump."""
    data = lev.get("NODES", b"")
    if data[:4] not in GL_TAGS:
        data = lev.get("SSECTORS", b"")
    tag = data[:4]
    if tag not in GL_TAGS:
        return
    body = zlib.decompress(data[4:]) if tag[:1] == b"Z" else data[4:]
    org, new = struct.unpack_from("<II", body, 0)
    pos = 8 + 8 * new
    (nsub,) = struct.unpack_from("<I", body, pos)
    pos += 4 + 4 * nsub
    (nseg,) = struct.unpack_from("<I", body, pos)
    pos += 4
    wide = tag[1:] != b"GLN"
    size = 13 if wide else 11
    none = 0xFFFFFFFF if wide else 0xFFFF
    mini = 0
    for i in range(nseg):
        line = struct.unpack_from("<I" if wide else "<H", body, pos + size * i + 8)[0]
        mini += line == none
    out.gl_segs, out.minisegs = nseg, mini


def read_levels(path):
    _, lumps = wadtool.read_wad(path)
    levels = {}
    for name, lev in wadtool.group_levels(lumps).items():
        if "_marker" not in lev:
            continue
        out = Level()
        try:
            read_classic(out, lev)
            read_gl(out, lev)
            read_gl_in_nodes(out, lev)
        except (struct.error, zlib.error, IndexError) as e:
            raise wadtool.WadError(f"{path}: level {name}: unreadable nodes ({e})")
        levels[name] = out
    return levels


def run(cmd, log):
    start = time.monotonic()
    with open(log, "wb") as f:
        status = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL).returncode
    return status, time.monotonic() - start


def build_rows(wad, vorna, peer, work):
    """Returns [(label, levels or None, seconds or None, note)]."""
    rows = []
    base = os.path.join(work, os.path.basename(wad)[:-4])

    def vorna_row(label, extra, tag):
        out = f"{base}.{tag}.wad"
        status, secs = run([vorna, "-noprog", "-normal", *extra, wad, "-o", out], out + ".log")
        if status != 0:
            with open(out + ".log", "rb") as f:
                text = f.read().decode("latin-1")
            note = "n/a" if "Unknown option" in text else f"failed (status {status})"
            rows.append((label, None, None, note))
        else:
            rows.append((label, read_levels(out), secs, ""))

    vorna_row("vorna -normal", [], "vorna")
    vorna_row("vorna -normal -optimise segs", ["-optimise", "segs"], "vsegs")
    vorna_row("vorna -normal -optimise depth", ["-optimise", "depth"], "vdepth")
    rows.append(("shipped", read_levels(wad), None, ""))
    if peer:
        for label, extra, tag in (("zdbsp", [], "peer"), ("zdbsp -g", ["-g"], "peerg")):
            out = f"{base}.{tag}.wad"
            status, secs = run(["zdbsp", *extra, "-o", out, wad], out + ".log")
            if status != 0:
                rows.append((label, None, None, f"failed (status {status})"))
            else:
                rows.append((label, read_levels(out), secs, ""))
    return rows


def total(levels, field):
    vals = [getattr(lev, field) for lev in levels.values()]
    if not vals or any(v is None for v in vals):
        return None
    return sum(vals)


def fmt(n):
    return "-" if n is None else f"{n:,}"


def table_row(label, levels, secs, note):
    if levels is None:
        return f"| {label} |" + " n/a |" * 10 if note == "n/a" else \
            f"| {label} | {note} |" + " |" * 9
    cols = [fmt(total(levels, f)) for f in
            ("segs", "ssectors", "nodes", "split_lines", "zero_segs", "gl_segs", "minisegs")]
    depth_sum = total(levels, "depth_sum")
    subs = total(levels, "ssectors")
    if depth_sum is None or not subs:
        cols += ["-", "-"]
    else:
        deepest = max(levels, key=lambda n: levels[n].depth_max)
        cols += [f"{depth_sum / subs:.2f}", f"{levels[deepest].depth_max} ({deepest})"]
    cols.append("-" if secs is None else f"{secs:.2f}")
    return f"| {label} | " + " | ".join(cols) + " |"


HEAD = ("| build | segs | ssectors | nodes | split lines | zero segs | GL segs"
        " | minisegs | mean depth | max depth | time s |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|")


def main(argv):
    vorna = os.environ.get("VORNA") or os.path.join(ROOT, "build", "vorna")
    peer = True
    per_level = False
    keep = None
    wads = []
    args = list(argv[1:])
    while args:
        a = args.pop(0)
        if a == "-V" and args:
            vorna = args.pop(0)
        elif a == "-n":
            peer = False
        elif a == "-L":
            per_level = True
        elif a == "-k" and args:
            keep = args.pop(0)
        elif a.startswith("-"):
            sys.stderr.write(__doc__)
            return 2
        else:
            wads.append(a)
    if not wads:
        wads = [os.path.join(DOOM, n) for n in ("freedoom1.wad", "freedoom2.wad", "freedm.wad")]
    vorna = shutil.which(vorna) or vorna
    if not os.access(vorna, os.X_OK):
        sys.stderr.write(f"quality: no builder {vorna}\n")
        return 2
    if peer and not shutil.which("zdbsp"):
        sys.stderr.write("quality: zdbsp not installed, no peer rows\n")
        peer = False
    work = tempfile.mkdtemp(prefix="quality.", dir=os.environ.get("TMPDIR", "/tmp"))
    if keep:
        os.makedirs(keep, exist_ok=True)
    all_rows = {}
    try:
        for wad in wads:
            wad = os.path.abspath(wad)
            rows = build_rows(wad, os.path.abspath(vorna), peer, work)
            name = os.path.basename(wad)
            print(f"### {name}\n\n{HEAD}")
            for row in rows:
                print(table_row(*row))
            print()
            if per_level:
                levels = rows[0][1] or rows[3][1]
                for lev in levels:
                    print(f"#### {name} {lev}\n\n{HEAD}")
                    for label, lv, _, note in rows:
                        sub = None if lv is None else {lev: lv[lev]}
                        print(table_row(label, sub, None, note))
                    print()
            for label, levels, secs, note in rows:
                entry = all_rows.setdefault(label, [{}, 0.0, note])
                if levels is None:
                    entry[0] = None
                elif entry[0] is not None:
                    entry[0].update({f"{name}:{k}": v for k, v in levels.items()})
                    entry[1] += secs or 0
            if keep:
                for f in os.listdir(work):
                    shutil.copy(os.path.join(work, f), keep)
            for f in os.listdir(work):
                os.remove(os.path.join(work, f))
        if len(wads) > 1:
            print(f"### all {len(wads)} inputs\n\n{HEAD}")
            for label, (levels, secs, note) in all_rows.items():
                print(table_row(label, levels, secs if label != "shipped" else None, note))
            print()
    except wadtool.WadError as e:
        sys.stderr.write(f"quality: {e}\n")
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
