#!/usr/bin/env python3
"""Small WAD helper for the engine tests.

  wadtool.py levels FILE.wad              level names, one a line, in order
  wadtool.py extract IN.wad OUT.wad LEV.. copy levels (marker and map lumps)
                                          into a new PWAD
  wadtool.py inspect FILE.wad [LEV..]     one line per level:
        NAME nodes=<normal|znod|empty|none> nodes_bytes=N ssectors=N segs=N
             gl=<none|v1|v2|v3|v5> blockmap_bytes=N linedefs=N
  wadtool.py znod IN.wad OUT.wad          rewrite every level's 16-bit normal
                                          nodes as compressed "ZNOD" nodes
  wadtool.py mangle IN.wad OUT.wad LEV HOW
                                          damage one level, to prove that the
                                          engine tests catch it; HOW is one of
                                          empty-nodes, bad-child, no-nodes

Only the standard library is used.  Every offset read from the file is
checked against the file size, so a damaged WAD ends with a message and
status 2 instead of a traceback.
"""
import re
import struct
import sys
import zlib

# Lumps that belong to a level marker, in any order.
MAP_LUMPS = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS",
    "NODES", "SECTORS", "REJECT", "BLOCKMAP", "BEHAVIOR", "SCRIPTS",
}
GL_LUMPS = {"GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"}
LEVEL_NAME = re.compile(r"^(E\dM\d|MAP\d\d)$")


class WadError(Exception):
    pass


def read_wad(path):
    """Returns (kind, [(name, bytes)]) for every directory entry."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise WadError(f"{path}: {e.strerror}")
    if len(data) < 12:
        raise WadError(f"{path}: too short for a WAD header")
    kind = data[0:4]
    if kind not in (b"IWAD", b"PWAD"):
        raise WadError(f"{path}: not a WAD (header {kind!r})")
    count, dir_ofs = struct.unpack_from("<ii", data, 4)
    if count < 0 or dir_ofs < 0 or dir_ofs + 16 * count > len(data):
        raise WadError(f"{path}: directory outside the file")
    lumps = []
    for i in range(count):
        ofs, size, raw = struct.unpack_from("<ii8s", data, dir_ofs + 16 * i)
        name = raw.split(b"\0", 1)[0].decode("latin-1").upper()
        if size < 0 or ofs < 0 or (size > 0 and ofs + size > len(data)):
            raise WadError(f"{path}: lump {name} outside the file")
        lumps.append((name, data[ofs:ofs + size]))
    return kind.decode(), lumps


def group_levels(lumps):
    """Returns {level name: {lump name: bytes}} in directory order.

    A level is a marker followed by map lumps; its GL section is a marker
    "GL_<name>" followed by GL lumps.
    """
    levels = {}
    i = 0
    while i < len(lumps):
        name = lumps[i][0]
        j = i + 1
        if name.startswith("GL_") and name not in GL_LUMPS:
            owner = name[3:]
            while j < len(lumps) and lumps[j][0] in GL_LUMPS:
                levels.setdefault(owner, {})[lumps[j][0]] = lumps[j][1]
                j += 1
        elif j < len(lumps) and lumps[j][0] in MAP_LUMPS:
            entry = levels.setdefault(name, {})
            entry["_marker"] = lumps[i][1]
            entry["_first"] = i
            while j < len(lumps) and lumps[j][0] in MAP_LUMPS:
                entry[lumps[j][0]] = lumps[j][1]
                j += 1
        i = j
    return {k: v for k, v in levels.items() if "_marker" in v or
            any(g in v for g in GL_LUMPS)}


def write_pwad(path, lumps):
    body = bytearray()
    entries = []
    ofs = 12
    for name, data in lumps:
        entries.append((ofs, len(data), name))
        body += data
        ofs += len(data)
        pad = (-len(data)) % 4
        body += b"\0" * pad
        ofs += pad
    out = bytearray(b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(body)))
    out += body
    for o, s, n in entries:
        out += struct.pack("<ii8s", o, s, n.encode("latin-1"))
    with open(path, "wb") as f:
        f.write(out)


def nodes_kind(level):
    nodes = level.get("NODES")
    if nodes is None:
        return "none"
    if nodes[:4] == b"ZNOD":
        return "znod"
    if len(nodes) == 0:
        return "empty"
    return "normal"


def gl_kind(level):
    vert = level.get("GL_VERT")
    if vert is None:
        return "none"
    if vert[:4] == b"gNd5":
        return "v5"
    if vert[:4] == b"gNd2":
        segs = level.get("GL_SEGS", b"")
        return "v3" if segs[:4] == b"gNd3" else "v2"
    return "v1"


def rewrite_levels(src, dst, change):
    """Copies src to dst as a PWAD, letting change(name, level) return a
    {lump: bytes or None} map of replaced (None: dropped) map lumps."""
    _, lumps = read_wad(src)
    levels = group_levels(lumps)
    out = []
    i = 0
    while i < len(lumps):
        name, data = lumps[i]
        lev = levels.get(name)
        if lev is not None and lev.get("_first") == i:
            new = change(name, lev)
            out.append((name, data))
            i += 1
            while i < len(lumps) and lumps[i][0] in MAP_LUMPS:
                lname, ldata = lumps[i]
                ldata = new.get(lname, ldata)
                if ldata is not None:
                    out.append((lname, ldata))
                i += 1
            continue
        out.append((name, data))
        i += 1
    write_pwad(dst, out)


def to_znod(name, lev):
    """Normal nodes to the compressed extended form: the same tree, with
    32-bit counts and references.  Seg angles and offsets are not stored."""
    if nodes_kind(lev) != "normal":
        raise WadError(f"{name}: has no 16-bit normal nodes to convert")
    segs, ssecs, nodes = lev["SEGS"], lev["SSECTORS"], lev["NODES"]
    body = bytearray(struct.pack("<II", len(lev.get("VERTEXES", b"")) // 4, 0))
    body += struct.pack("<I", len(ssecs) // 4)
    expect = 0
    for k in range(len(ssecs) // 4):
        count, first = struct.unpack_from("<HH", ssecs, 4 * k)
        if first != expect:
            raise WadError(f"{name}: subsector {k} segs not in order")
        body += struct.pack("<I", count)
        expect += count
    body += struct.pack("<I", len(segs) // 12)
    for k in range(len(segs) // 12):
        v1, v2, _, line, side, _ = struct.unpack_from("<HHhHHh", segs, 12 * k)
        body += struct.pack("<IIHB", v1, v2, line, side)
    body += struct.pack("<I", len(nodes) // 28)
    for k in range(len(nodes) // 28):
        f = struct.unpack_from("<12H", nodes, 28 * k)
        body += struct.pack("<12H", *f[:12])
        for child in struct.unpack_from("<HH", nodes, 28 * k + 24):
            if child & 0x8000:
                child = (child & 0x7FFF) | 0x80000000
            body += struct.pack("<I", child)
    return {"SEGS": b"", "SSECTORS": b"", "NODES": b"ZNOD" + zlib.compress(bytes(body))}


def mangle(how):
    def change(name, lev):
        if name != mangle.level:
            return {}
        if how == "empty-nodes":
            return {"NODES": b""}
        if how == "no-nodes":
            return {"NODES": None}
        if how == "bad-child":
            # Point the root's right child at a subsector that does not exist.
            nodes = bytearray(lev["NODES"])
            if len(nodes) < 28:
                raise WadError(f"{name}: no node to damage")
            bad = 0x8000 | min(0x7FFF, len(lev["SSECTORS"]) // 4 + 100)
            struct.pack_into("<H", nodes, len(nodes) - 4, bad)
            return {"NODES": bytes(nodes)}
        raise WadError(f"unknown damage {how}")
    return change


def cmd_levels(args):
    _, lumps = read_wad(args[0])
    for name, lev in group_levels(lumps).items():
        if "_marker" in lev:
            print(name)


def cmd_extract(args):
    src, dst, wanted = args[0], args[1], [a.upper() for a in args[2:]]
    _, lumps = read_wad(src)
    out = []
    found = set()
    i = 0
    while i < len(lumps):
        name = lumps[i][0]
        if name in wanted and i + 1 < len(lumps) and lumps[i + 1][0] in MAP_LUMPS:
            found.add(name)
            out.append(lumps[i])
            i += 1
            while i < len(lumps) and lumps[i][0] in MAP_LUMPS:
                out.append(lumps[i])
                i += 1
            continue
        i += 1
    missing = [w for w in wanted if w not in found]
    if missing:
        raise WadError(f"{src}: no level {' '.join(missing)}")
    write_pwad(dst, out)


def cmd_inspect(args):
    _, lumps = read_wad(args[0])
    levels = group_levels(lumps)
    # A GWA file has GL sections only; they are listed with nodes=none.
    names = [a.upper() for a in args[1:]] or list(levels)
    for name in names:
        lev = levels.get(name)
        if lev is None:
            raise WadError(f"{args[0]}: no level {name}")
        line_size = 16 if "BEHAVIOR" in lev else 14
        print(f"{name} nodes={nodes_kind(lev)}"
              f" nodes_bytes={len(lev.get('NODES', b''))}"
              f" ssectors={len(lev.get('SSECTORS', b'')) // 4}"
              f" segs={len(lev.get('SEGS', b'')) // 12}"
              f" gl={gl_kind(lev)}"
              f" blockmap_bytes={len(lev.get('BLOCKMAP', b''))}"
              f" linedefs={len(lev.get('LINEDEFS', b'')) // line_size}")


def cmd_znod(args):
    rewrite_levels(args[0], args[1], to_znod)


def cmd_mangle(args):
    mangle.level = args[2].upper()
    _, lumps = read_wad(args[0])
    if mangle.level not in group_levels(lumps):
        raise WadError(f"{args[0]}: no level {mangle.level}")
    rewrite_levels(args[0], args[1], mangle(args[3]))


def main(argv):
    cmds = {"levels": (cmd_levels, 1), "extract": (cmd_extract, 3),
            "inspect": (cmd_inspect, 1), "znod": (cmd_znod, 2),
            "mangle": (cmd_mangle, 4)}
    if len(argv) < 2 or argv[1] not in cmds or len(argv) - 2 < cmds[argv[1]][1]:
        sys.stderr.write(__doc__)
        return 2
    try:
        cmds[argv[1]][0](argv[2:])
    except WadError as e:
        sys.stderr.write(f"wadtool: {e}\n")
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except BrokenPipeError:
        sys.exit(1)
