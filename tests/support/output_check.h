// Structural checks of a written WAD, for the fuzzers and the tests: the
// file layout, and for levels whose normal nodes were built, that every
// number in LINEDEFS, SEGS, SSECTORS, NODES, BLOCKMAP and REJECT refers to
// something that exists and that the nodes form one tree.  Returns an empty
// string when every check holds, else the first failure.
#ifndef VORNA_FUZZ_OUTPUT_CHECK_H_
#define VORNA_FUZZ_OUTPUT_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace outcheck {

struct Entry {
  std::string name;
  uint32_t offset, length;
};

inline uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int U16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Counts above this may have wrapped in the 16-bit formats (the level is
// then in the problem report); such levels are not checked.
constexpr size_t MAX_CHECKED = 32767;

inline std::string CheckLevel(const uint8_t* file,
                              const std::vector<Entry>& dir, size_t marker,
                              bool reject_built, bool force_hexen = false) {
  auto find = [&](const char* name) -> const Entry* {
    for (size_t i = marker + 1; i < dir.size() && i < marker + 13; i++) {
      if (dir[i].name == name) return &dir[i];
    }
    return nullptr;
  };
  const std::string level = dir[marker].name;
  const Entry *lines = find("LINEDEFS"), *sides = find("SIDEDEFS"),
              *verts = find("VERTEXES"), *segs = find("SEGS"),
              *ssecs = find("SSECTORS"), *nodes = find("NODES"),
              *secs = find("SECTORS"), *blockmap = find("BLOCKMAP"),
              *reject = find("REJECT");
  if (!lines || !sides || !verts || !secs) return level + ": map lump missing";
  if (!segs || !ssecs || !nodes || !blockmap)
    return level + ": node lump missing";
  // Compressed extended nodes hold everything in NODES and leave SEGS and
  // SSECTORS empty.  (A plain NODES lump may begin with the bytes "ZNOD"
  // too: a first partition at x 20058, y 17487.)
  if (nodes->length >= 4 && std::memcmp(file + nodes->offset, "ZNOD", 4) == 0 &&
      segs->length == 0 && ssecs->length == 0) {
    return "";
  }
  const bool hexen = force_hexen || find("BEHAVIOR") != nullptr;
  const size_t line_size = hexen ? 16 : 14;
  const size_t nv = verts->length / 4, nl = lines->length / line_size,
               nsd = sides->length / 30, nsec = secs->length / 26,
               nseg = segs->length / 12, nss = ssecs->length / 4,
               nn = nodes->length / 28;
  for (size_t n : {nv, nl, nsd, nsec, nseg, nss, nn}) {
    if (n > MAX_CHECKED) return "";
  }
  auto fail = [&](const std::string& what, size_t i) {
    return level + ": " + what + " #" + std::to_string(i);
  };
  for (size_t i = 0; i < nsd; i++) {
    int sector = U16(file + sides->offset + 30 * i + 28);
    if (sector != 0xFFFF && static_cast<size_t>(sector) >= nsec)
      return fail("sidedef sector", i);
  }
  for (size_t i = 0; i < nl; i++) {
    const uint8_t* p = file + lines->offset + line_size * i;
    if (static_cast<size_t>(U16(p)) >= nv ||
        static_cast<size_t>(U16(p + 2)) >= nv) {
      return fail("linedef vertex", i);
    }
    for (int s = 0; s < 2; s++) {
      int side = U16(p + line_size - 4 + 2 * s);
      if (side != 0xFFFF && static_cast<size_t>(side) >= nsd)
        return fail("linedef sidedef", i);
    }
  }
  for (size_t i = 0; i < nseg; i++) {
    const uint8_t* p = file + segs->offset + 12 * i;
    if (static_cast<size_t>(U16(p)) >= nv ||
        static_cast<size_t>(U16(p + 2)) >= nv) {
      return fail("seg vertex", i);
    }
    if (static_cast<size_t>(U16(p + 6)) >= nl) return fail("seg linedef", i);
    if (U16(p + 8) > 1) return fail("seg side", i);
  }
  if (nss == 0) return level + ": no subsector";
  for (size_t i = 0; i < nss; i++) {
    const uint8_t* p = file + ssecs->offset + 4 * i;
    size_t count = U16(p), first = U16(p + 2);
    if (count == 0 || first + count > nseg)
      return fail("subsector seg range", i);
  }
  // One tree: from the root (the last node) every node and every
  // subsector is reached exactly once.
  if (nn == 0) {
    if (nss != 1) return level + ": several subsectors but no node";
  } else {
    std::vector<int> node_seen(nn, 0), ss_seen(nss, 0);
    std::vector<size_t> todo{nn - 1};
    while (!todo.empty()) {
      size_t i = todo.back();
      todo.pop_back();
      if (node_seen[i]++) return fail("node reached twice", i);
      for (int c = 0; c < 2; c++) {
        size_t child = static_cast<size_t>(
            U16(file + nodes->offset + 28 * i + 24 + 2 * c));
        if (child & 0x8000) {
          child &= 0x7FFF;
          if (child >= nss) return fail("node subsector child", i);
          if (ss_seen[child]++) return fail("subsector reached twice", child);
        } else {
          if (child >= nn) return fail("node child", i);
          todo.push_back(child);
        }
      }
    }
    for (size_t i = 0; i < nn; i++)
      if (!node_seen[i]) return fail("node not in the tree", i);
    for (size_t i = 0; i < nss; i++)
      if (!ss_seen[i]) return fail("subsector not in the tree", i);
  }
  // BLOCKMAP: an empty lump marks an overflow; otherwise every block list
  // lies inside the lump, starts with 0, holds linedef numbers and ends
  // with 0xFFFF.
  if (blockmap->length > 0) {
    const uint8_t* b = file + blockmap->offset;
    size_t words = blockmap->length / 2;
    if (words < 4) return level + ": BLOCKMAP header short";
    size_t cols = U16(b + 4), rows = U16(b + 6);
    if (4 + cols * rows > words)
      return level + ": BLOCKMAP offsets past the lump";
    for (size_t k = 0; k < cols * rows; k++) {
      size_t at = U16(b + 8 + 2 * k);
      if (at >= words || U16(b + 2 * at) != 0)
        return fail("blockmap list start", k);
      for (at++;; at++) {
        if (at >= words) return fail("blockmap list unterminated", k);
        int v = U16(b + 2 * at);
        if (v == 0xFFFF) break;
        if (static_cast<size_t>(v) >= nl) return fail("blockmap linedef", k);
      }
    }
  }
  if (reject_built) {
    if (!reject) return level + ": REJECT missing";
    if (reject->length != (nsec * nsec + 7) / 8) return level + ": REJECT size";
  }
  return "";
}

// `normal_built`: every level's normal nodes were built by this run (so the
// map lumps were rewritten); `reject_built`: and a REJECT lump was made;
// `force_hexen`: the build treated every level as Hexen format (-hexen), so
// a level without a BEHAVIOR lump has Hexen linedefs too.
inline std::string CheckOutputWad(const uint8_t* file, size_t size,
                                  bool normal_built, bool reject_built,
                                  bool force_hexen = false) {
  if (size < 12) return "shorter than a header";
  if (std::memcmp(file, "IWAD", 4) != 0 && std::memcmp(file, "PWAD", 4) != 0)
    return "bad magic";
  uint32_t count = U32(file + 4), dir_at = U32(file + 8);
  if (dir_at % 4) return "directory not aligned";
  if (static_cast<uint64_t>(dir_at) + 16ull * count != size)
    return "directory does not end the file";
  std::vector<Entry> dir;
  uint64_t expect = 12;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = file + dir_at + 16 * static_cast<size_t>(i);
    Entry entry{std::string(reinterpret_cast<const char*>(e + 8),
                            strnlen(reinterpret_cast<const char*>(e + 8), 8)),
                U32(e), U32(e + 4)};
    if (entry.offset != expect)
      return "lump " + entry.name + " not where the layout puts it";
    expect += (entry.length + 3ull) & ~3ull;
    dir.push_back(entry);
  }
  if (expect != dir_at) return "lump data does not end at the directory";
  if (!normal_built) return "";
  for (size_t i = 0; i + 4 < dir.size(); i++) {
    // Only names of up to 5 characters are levels; a longer one was left
    // as it came.
    if (dir[i].name.size() <= 5 && dir[i + 1].name == "THINGS" &&
        dir[i + 2].name == "LINEDEFS" && dir[i + 3].name == "SIDEDEFS" &&
        dir[i + 4].name == "VERTEXES") {
      std::string why = CheckLevel(file, dir, i, reject_built, force_hexen);
      if (!why.empty()) return why;
    }
  }
  return "";
}

}  // namespace outcheck

#endif  // VORNA_FUZZ_OUTPUT_CHECK_H_
