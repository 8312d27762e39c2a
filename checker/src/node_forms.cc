/*
 * Turns the node lumps of a level, stored in a classic, extended or GL layout, into one NodeSet of
 * vertices, segs, subsectors and nodes. Each of the three readers at the end picks the entry
 * sizes, fills in the vertices first, because seg vertex numbers are resolved against them, and
 * then passes the other lumps or sections to shared helpers. A bad lump size, header or section
 * makes a reader return false. A bad reference inside a seg does not: it is reported and clears
 * segs_usable on the set, so a caller has to look at both results.
 */
#include "node_forms.h"

#include <zlib.h>

#include <cstring>

#include "bytes.h"

namespace {

// A decompressed node stream larger than this is treated as hostile.
constexpr size_t MAX_INFLATED = size_t(1) << 30;

struct VertexRefs {
  // Also the index of the first added vertex, since NodeSet::vertices holds the map's vertices
  // first and the added ones right after them.
  size_t normal = 0;  // number of map vertices
  size_t added = 0;   // number of added (GL or extended) vertices
};

// Maps a raw seg vertex number to an index into NodeSet::vertices.
// `added_bit` marks an added vertex (0 when the form numbers them after the
// map's vertices instead).
bool ResolveVertex(uint32_t raw, uint32_t added_bit, const VertexRefs& refs,
                   uint32_t* out) {
  // With a marking bit the added vertices count from 0. For added_bit 0x8000, 100 normal and 10
  // added vertices, raw 0x8003 gives k = 3 and index 103, while 0x800A gives k = 10 and is
  // refused.
  if (added_bit != 0 && (raw & added_bit)) {
    uint32_t k = raw & ~added_bit;
    if (k >= refs.added) return false;
    *out = static_cast<uint32_t>(refs.normal + k);
    return true;
  }
  // Without a marking bit one range covers both kinds, so with 100 normal and 10 added vertices 0
  // to 109 pass unchanged. With a marking bit, a number that lacks it may only name a map vertex,
  // here 0 to 99.
  if (raw >= refs.normal + (added_bit == 0 ? refs.added : 0)) return false;
  *out = raw;
  return true;
}

// Partition and boxes: the first 24 bytes of both node entry sizes.
void ReadNodeHead(const uint8_t* p, NodeEntry* n) {
  n->x = ReadS16(p);
  n->y = ReadS16(p + 2);
  n->dx = ReadS16(p + 4);
  n->dy = ReadS16(p + 6);
  // Each box takes 8 bytes after the 8 bytes of the partition: value k = 2 of child 1 is read at 8
  // + 8 + 4 = 20.
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) n->box[c][k] = ReadS16(p + 8 + c * 8 + k * 2);
}

void ReadNode28(const uint8_t* p, NodeEntry* n) {
  ReadNodeHead(p, n);
  for (int c = 0; c < 2; ++c) {
    // The top bit tells a subsector from a node and the other 15 bits are the index: 0x8005 is
    // subsector 5, 0x0005 is node 5. The index is not range-checked here.
    uint16_t raw = ReadU16(p + 24 + c * 2);
    n->child_is_subsector[c] = (raw & 0x8000) != 0;
    n->child[c] = raw & 0x7FFF;
  }
}

void ReadNode32(const uint8_t* p, NodeEntry* n) {
  ReadNodeHead(p, n);
  for (int c = 0; c < 2; ++c) {
    // Same scheme as the 28-byte entry with bit 31 as the mark, which leaves 31 bits for the
    // index.
    uint32_t raw = ReadU32(p + 24 + c * 4);
    n->child_is_subsector[c] = (raw & 0x80000000u) != 0;
    n->child[c] = raw & 0x7FFFFFFFu;
  }
}

bool CheckEntrySize(const char* lump, size_t size, size_t header, size_t entry,
                    Problems* problems) {
  // The header test must come first, since the sizes are unsigned and size - header would wrap for
  // a shorter lump. With no header and 12-byte entries, 36 bytes pass and 40 fail. An empty lump
  // passes when there is no header.
  if (size < header || (size - header) % entry != 0) {
    problems->Fail("%s length %zu is not %zu + a multiple of %zu", lump, size,
                   header, entry);
    return false;
  }
  return true;
}

// Common validation of one seg's linedef and side.
bool CheckSegLine(const char* form, size_t index, const NodeSeg& seg,
                  const MapLevel& map, Problems* problems, FaultCounter* bad) {
  // A negative linedef means the seg lies on no line, and it passes. The sign test also has to
  // precede the cast, which would turn -1 into a huge index.
  if (seg.linedef >= 0 &&
      static_cast<size_t>(seg.linedef) >= map.lines.size()) {
    // Next() only decides whether the message is printed; the seg is refused either way.
    if (bad->Next())
      problems->Fail("%s seg %zu names missing linedef %d", form, index,
                     seg.linedef);
    return false;
  }
  // The side is checked for segs without a linedef too.
  if (seg.side != 0 && seg.side != 1) {
    if (bad->Next())
      problems->Fail("%s seg %zu has side %d", form, index, seg.side);
    return false;
  }
  return true;
}

// What every seg of one list is checked against.
struct SegChecks {
  const char* form;  // names the list in messages
  // The map, set, problems and counter are borrowed, so they must outlive this struct.
  const MapLevel& map;
  VertexRefs refs;
  uint32_t added_bit;  // see ResolveVertex
  NodeSet* set;
  Problems* problems;
  FaultCounter* bad;
};

void ReportMissingVertex(const SegChecks& c, size_t index, uint32_t v1,
                         uint32_t v2) {
  // Forms that mark an added vertex by a bit are told in hexadecimal.
  if (c.added_bit != 0)
    c.problems->Fail(
        "%s seg %zu names missing vertex 0x%X or 0x%X (%zu normal, %zu GL)",
        c.form, index, v1, v2, c.refs.normal, c.refs.added);
  else
    c.problems->Fail("%s seg %zu names missing vertex %u or %u (of %zu)",
                     c.form, index, v1, v2, c.refs.normal + c.refs.added);
}

// Resolves the seg's raw vertex numbers, checks its linedef and side, and
// adds it; a fault makes the set unusable for the geometric checks.
void AddSeg(const SegChecks& c, size_t index, uint32_t v1, uint32_t v2,
            NodeSeg seg) {
  // The second vertex is not resolved when the first one fails, so the report names both raw
  // numbers without saying which is missing.
  if (!ResolveVertex(v1, c.added_bit, c.refs, &seg.v1) ||
      !ResolveVertex(v2, c.added_bit, c.refs, &seg.v2)) {
    if (c.bad->Next()) ReportMissingVertex(c, index, v1, v2);
    c.set->segs_usable = false;
  }
  // Runs even after a vertex fault, so one seg can be counted as bad twice.
  if (!CheckSegLine(c.form, index, seg, c.map, c.problems, c.bad))
    c.set->segs_usable = false;
  // Faulty segs are added as well. This keeps a seg's index equal to its position in the lump,
  // which subsector ranges, partner numbers and messages all rely on.
  c.set->segs.push_back(seg);
}

// Subsector entries of 4 bytes (16-bit count, then first seg) or 8 bytes.
void ReadSubsectorEntries(const uint8_t* data, size_t size, size_t start,
                          size_t entry, NodeSet* set) {
  // A partial entry at the end is skipped, so this is safe to run on a lump whose size was already
  // reported as bad.
  for (size_t i = start; i + entry <= size; i += entry) {
    const uint8_t* p = data + i;
    if (entry == 4)
      set->subsectors.push_back({ReadU16(p + 2), ReadU16(p)});
    else
      set->subsectors.push_back({ReadU32(p + 4), ReadU32(p)});
  }
}

// Node entries of 28 or 32 bytes.
void ReadNodeEntries(const uint8_t* data, size_t size, size_t entry,
                     NodeSet* set) {
  for (size_t i = 0; i + entry <= size; i += entry) {
    NodeEntry n;
    if (entry == 28)
      ReadNode28(data + i, &n);
    else
      ReadNode32(data + i, &n);
    set->nodes.push_back(n);
  }
}

bool InflateStream(const uint8_t* data, size_t size,
                   std::vector<uint8_t>* out) {
  z_stream z;
  // zlib reads the allocator and input fields during inflateInit; zeroed, they select its default
  // allocators and say that no input is present yet.
  memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    // Z_STREAM_END has to pass here, because the call that ends the stream can also deliver the
    // last bytes.
    if (status != Z_OK && status != Z_STREAM_END) break;
    // Only the filled part of the buffer is kept: with avail_out at 60000, 5536 bytes are
    // appended.
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
    // A stream still running at this point leaves the loop with Z_OK, which the final return
    // counts as a failure.
    if (out->size() > MAX_INFLATED) break;
    // Input is used up and the buffer was not filled, so nothing more can come and the stream is
    // cut short. A full buffer may mean that output is still pending, so then the loop goes on.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  // Every way out of the loop passes here, so zlib's state is released on failure too.
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

// False, and reported, when the stream holds fewer than `count` entries of
// `entry` bytes.
bool SectionFits(const ByteCursor& in, uint32_t count, size_t entry,
                 const char* form, const char* section, const char* items,
                 Problems* problems) {
  // Testing the whole section up front lets the reading loops go without a check per entry, and a
  // huge count fails before anything is stored for it.
  if (in.Has(size_t(count) * entry)) return true;
  problems->Fail("%s: %s section truncated (%u %s)", form, section, count,
                 items);
  return false;
}

// The map's vertices, then the added ones of an extended stream.
bool ReadExtendedVertices(ByteCursor* in, const char* form, const MapLevel& map,
                          NodeSet* set, Problems* problems) {
  uint32_t num_orig = in->U32();
  uint32_t num_new = in->U32();
  // Seg vertex numbers continue from the map's vertices into the added ones, so a different
  // original count would shift every added vertex.
  if (!in->overrun && num_orig != map.vertices.size()) {
    problems->Fail("%s: %u original vertices but VERTEXES has %zu", form,
                   num_orig, map.vertices.size());
    return false;
  }
  if (!SectionFits(*in, num_new, 8, form, "vertex", "added vertices", problems))
    return false;
  set->vertices = map.vertices;
  for (uint32_t i = 0; i < num_new; ++i) {
    // 16.16 fixed point: a raw 98304 becomes 1.5. x is read before y because the declarators are
    // evaluated in order.
    double x = in->S32() / 65536.0, y = in->S32() / 65536.0;
    set->vertices.push_back({x, y});
  }
  return true;
}

// Extended subsectors hold only their seg counts: each starts where the one
// before it ends.
bool ReadExtendedSubsectors(ByteCursor* in, const char* form, NodeSet* set,
                            Problems* problems) {
  uint32_t num_subs = in->U32();
  if (!SectionFits(*in, num_subs, 4, form, "subsector", "subsectors", problems))
    return false;
  // Seg counts 4, 3 and 5 give first segs 0, 4 and 7.
  uint64_t running = 0;
  for (uint32_t i = 0; i < num_subs; ++i) {
    uint32_t count = in->U32();
    set->subsectors.push_back({static_cast<uint32_t>(running), count});
    running += count;
  }
  return true;
}

bool ReadExtendedSegs(ByteCursor* in, const SegChecks& checks) {
  uint32_t num_segs = in->U32();
  // An entry is 4 + 4 + 2 + 1 = 11 bytes: two vertices, linedef and side, without padding.
  if (!SectionFits(*in, num_segs, 11, checks.form, "seg", "segs",
                   checks.problems))
    return false;
  for (uint32_t i = 0; i < num_segs; ++i) {
    NodeSeg seg;
    uint32_t v1 = in->U32(), v2 = in->U32();
    seg.linedef = in->U16();
    seg.side = in->U8();
    AddSeg(checks, i, v1, v2, seg);
  }
  return true;
}

bool ReadExtendedTree(ByteCursor* in, const char* form, NodeSet* set,
                      Problems* problems) {
  uint32_t num_nodes = in->U32();
  if (!SectionFits(*in, num_nodes, 32, form, "node", "nodes", problems))
    return false;
  size_t bytes = size_t(num_nodes) * 32;
  ReadNodeEntries(in->Take(bytes), bytes, 32, set);
  // Leftover bytes only warn, since all sections have been read in full by then.
  if (in->pos != in->size)
    problems->Warn("%s: %zu bytes after the node section", form,
                   in->size - in->pos);
  return true;
}

bool HasMagic(const LumpData& lump, const char* magic) {
  return lump.size >= 4 && memcmp(lump.data, magic, 4) == 0;
}

// The GL_VERT version from its header: 1 (none), 2 or 5; 0, and reported,
// for a header of another version.
int GLVertexVersion(const LumpData& vert, Problems* problems) {
  if (HasMagic(vert, "gNd2")) return 2;
  if (HasMagic(vert, "gNd5")) return 5;
  if (vert.size >= 4 && memcmp(vert.data, "gNd", 3) == 0) {
    problems->Fail("GL_VERT has the unsupported header \"gNd%c\"",
                   vert.data[3]);
    return 0;
  }
  return 1;
}

// Seg, subsector and node layouts: v1/v2 (10/4/28 bytes), v3 (headers
// "gNd3", 16/8/28 bytes) or v5 (16/8/32 bytes, no headers).
struct GLLayout {
  enum Kind { V1_V2, V3, V5 } kind;
  // The same header size is used for both lumps, so they must agree on having one.
  size_t seg_header;  // of GL_SEGS and GL_SSECT
  size_t seg_entry;
  size_t ss_entry;
  size_t node_entry;
  uint32_t added_bit;  // marks an added vertex in a seg
};

GLLayout MakeGLLayout(GLLayout::Kind kind) {
  if (kind == GLLayout::V1_V2) return {kind, 0, 10, 4, 28, 0x8000u};
  if (kind == GLLayout::V3) return {kind, 4, 16, 8, 28, 0x40000000u};
  return {kind, 0, 16, 8, 32, 0x80000000u};
}

// Whether the subsectors' seg counts, read as entries of `ss_entry` bytes,
// add up to the number of segs of `seg_entry` bytes.
bool SegCountsAddUp(const LumpData& ssect, size_t ss_entry,
                    const LumpData& segs, size_t seg_entry) {
  // Both remainders must be zero, or the comparison of whole entries below would ignore stray
  // bytes.
  if (ssect.size % ss_entry != 0 || segs.size % seg_entry != 0) return false;
  uint64_t total = 0;
  for (size_t i = 0; i + ss_entry <= ssect.size; i += ss_entry)
    total += ss_entry == 4 ? ReadU16(ssect.data + i) : ReadU32(ssect.data + i);
  return total == segs.size / seg_entry;
}

// Version 5 has no seg header, so without a v5 GL_VERT only the sizes tell
// it from versions 1 and 2.
GLLayout ChooseGLLayout(int vert_version, const LumpData& segs,
                        const LumpData& ssect, const LumpData& nodes) {
  if (HasMagic(segs, "gNd3")) return MakeGLLayout(GLLayout::V3);
  if (vert_version == 5) return MakeGLLayout(GLLayout::V5);
  // Each guess needs two signs: the node lump divides evenly and the seg counts match. A node lump
  // of 224 bytes is 8 entries of 28 or 7 of 32, so its size alone cannot decide.
  bool fits16 = nodes.size % 28 == 0 && SegCountsAddUp(ssect, 4, segs, 10);
  bool fits5 = nodes.size % 32 == 0 && SegCountsAddUp(ssect, 8, segs, 16);
  // Version 5 is chosen only when it alone fits. If both fit, as with empty lumps, or neither
  // does, the older layout is used.
  return MakeGLLayout((!fits16 && fits5) ? GLLayout::V5 : GLLayout::V1_V2);
}

const char* GLFormName(GLLayout::Kind kind, int vert_version) {
  if (kind == GLLayout::V1_V2) return vert_version == 1 ? "GL v1" : "GL v2";
  if (kind == GLLayout::V3) return "GL v3";
  return vert_version == 5 ? "GL v5" : "GL v5 (v1 GL_VERT)";
}

// The map's vertices, then GL_VERT's: whole units in version 1, 16.16 fixed
// point behind a 4-byte header in the others.
void ReadGLVertices(const LumpData& vert, int vert_version, const MapLevel& map,
                    NodeSet* set) {
  set->vertices = map.vertices;
  if (vert_version == 1) {
    for (size_t i = 0; i + 4 <= vert.size; i += 4)
      set->vertices.push_back(
          {static_cast<double>(ReadS16(vert.data + i)),
           static_cast<double>(ReadS16(vert.data + i + 2))});
  } else {
    // Starts at 4 to step over the header.
    for (size_t i = 4; i + 8 <= vert.size; i += 8)
      set->vertices.push_back({ReadS32(vert.data + i) / 65536.0,
                               ReadS32(vert.data + i + 4) / 65536.0});
  }
}

// One GL seg's fields; its raw vertex numbers go to *v1 and *v2.
NodeSeg ReadGLSeg(const uint8_t* p, GLLayout::Kind kind, uint32_t* v1,
                  uint32_t* v2) {
  NodeSeg seg;
  uint16_t line;
  if (kind == GLLayout::V1_V2) {
    *v1 = ReadU16(p);
    *v2 = ReadU16(p + 2);
    line = ReadU16(p + 4);
    seg.side = ReadU16(p + 6);
    uint16_t partner = ReadU16(p + 8);
    seg.partner = partner == 0xFFFF ? -1 : partner;
  } else {
    *v1 = ReadU32(p);
    *v2 = ReadU32(p + 4);
    line = ReadU16(p + 8);
    seg.side = ReadU16(p + 10);
    uint32_t partner = ReadU32(p + 12);
    // The cast comes before the choice: mixed with an unsigned 32-bit value, -1 would turn into
    // 4294967295 and look like a real partner.
    seg.partner = partner == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(partner);
  }
  seg.linedef = line == 0xFFFF ? -1 : line;
  return seg;
}

void ReadGLSegs(const LumpData& segs, const GLLayout& layout,
                const MapLevel& map, NodeSet* set, Problems* problems) {
  FaultCounter bad{problems, "bad seg references"};
  // The added count is the difference of the two sizes, so ReadGLVertices must have filled the set
  // before this runs.
  VertexRefs refs{map.vertices.size(),
                  set->vertices.size() - map.vertices.size()};
  SegChecks checks{"GL", map, refs, layout.added_bit, set, problems, &bad};
  size_t num_segs = segs.size >= layout.seg_header
                        ? (segs.size - layout.seg_header) / layout.seg_entry
                        : 0;
  for (size_t i = 0; i < num_segs; ++i) {
    uint32_t v1, v2;
    NodeSeg seg =
        ReadGLSeg(segs.data + layout.seg_header + i * layout.seg_entry,
                  layout.kind, &v1, &v2);
    AddSeg(checks, i, v1, v2, seg);
    // Compared with the full count, not with the segs read so far, because a partner may come
    // later in the lump. The signed comparison lets -1, no partner, pass.
    if (seg.partner >= static_cast<int64_t>(num_segs)) {
      if (bad.Next())
        problems->Fail("GL seg %zu names missing partner %lld", i,
                       static_cast<long long>(seg.partner));
      set->segs_usable = false;
    }
  }
}

}  // namespace

bool IsExtendedNodes(const uint8_t* data, size_t size) {
  return size >= 4 &&
         (memcmp(data, "ZNOD", 4) == 0 || memcmp(data, "XNOD", 4) == 0);
}

bool ReadClassicNodes(const LevelLumps& lumps, const MapLevel& map,
                      NodeSet* set, Problems* problems) {
  set->form = "classic";
  set->vertices = map.vertices;
  LumpData segs = GetLump(lumps, "SEGS");
  LumpData ssectors = GetLump(lumps, "SSECTORS");
  LumpData nodes = GetLump(lumps, "NODES");
  // Every lump is checked, so that each bad size is reported.
  bool ok = CheckEntrySize("SEGS", segs.size, 0, 12, problems);
  // The call stands left of && so that an earlier failure cannot skip it.
  ok = CheckEntrySize("SSECTORS", ssectors.size, 0, 4, problems) && ok;
  ok = CheckEntrySize("NODES", nodes.size, 0, 28, problems) && ok;
  FaultCounter bad{problems, "bad seg references"};
  // No added vertices and no marking bit: each seg vertex must be one of the map's own.
  SegChecks checks{"SEGS",   map, {map.vertices.size(), 0}, 0, set,
                   problems, &bad};
  for (size_t i = 0; i + 12 <= segs.size; i += 12) {
    const uint8_t* p = segs.data + i;
    NodeSeg seg;
    uint16_t v1 = ReadU16(p), v2 = ReadU16(p + 2);
    seg.has_angle = true;
    seg.angle = ReadU16(p + 4);
    seg.linedef = ReadU16(p + 6);
    seg.side = ReadU16(p + 8);
    seg.offset = ReadU16(p + 10);
    AddSeg(checks, i / 12, v1, v2, seg);
  }
  ReadSubsectorEntries(ssectors.data, ssectors.size, 0, 4, set);
  ReadNodeEntries(nodes.data, nodes.size, 28, set);
  // Reports lump sizes only; bad seg references show in segs_usable.
  return ok;
}

bool ReadExtendedNodes(const uint8_t* data, size_t size, const MapLevel& map,
                       NodeSet* set, Problems* problems) {
  // Expects data that IsExtendedNodes has accepted: the first 4 bytes are read, and 4 is
  // subtracted from the size, without another check.
  bool compressed = memcmp(data, "ZNOD", 4) == 0;
  set->form = compressed ? "ZNOD" : "XNOD";
  std::vector<uint8_t> plain;
  if (compressed) {
    if (!InflateStream(data + 4, size - 4, &plain)) {
      problems->Fail("ZNOD: the zlib stream is truncated or corrupt");
      return false;
    }
  } else {
    plain.assign(data + 4, data + size);
  }
  // Points into set->form, which must therefore stay unchanged until the reading is done.
  const char* form = set->form.c_str();
  ByteCursor in{plain.data(), plain.size()};
  // The order is that of the stream, as each section starts where the one before it ended. A
  // failure part way leaves the set partly filled.
  if (!ReadExtendedVertices(&in, form, map, set, problems) ||
      !ReadExtendedSubsectors(&in, form, set, problems))
    return false;
  FaultCounter bad{problems, "bad seg references"};
  VertexRefs refs{map.vertices.size(),
                  set->vertices.size() - map.vertices.size()};
  SegChecks checks{form, map, refs, 0, set, problems, &bad};
  return ReadExtendedSegs(&in, checks) &&
         ReadExtendedTree(&in, form, set, problems);
}

bool ReadGLNodes(const LevelLumps& section, const MapLevel& map, NodeSet* set,
                 Problems* problems) {
  set->gl = true;
  LumpData vert = GetLump(section, "GL_VERT");
  LumpData segs = GetLump(section, "GL_SEGS");
  LumpData ssect = GetLump(section, "GL_SSECT");
  LumpData nodes = GetLump(section, "GL_NODES");
  int vert_version = GLVertexVersion(vert, problems);
  if (vert_version == 0) return false;
  GLLayout layout = ChooseGLLayout(vert_version, segs, ssect, nodes);
  // The layout was chosen from GL_SEGS alone, and its 4-byte header is about to be skipped in
  // GL_SSECT as well.
  if (layout.kind == GLLayout::V3 && !HasMagic(ssect, "gNd3")) {
    problems->Fail("GL_SEGS has the v3 header but GL_SSECT does not");
    return false;
  }
  set->form = GLFormName(layout.kind, vert_version);
  bool ok = CheckEntrySize("GL_VERT", vert.size, vert_version == 1 ? 0 : 4,
                           vert_version == 1 ? 4 : 8, problems);
  ok = CheckEntrySize("GL_SEGS", segs.size, layout.seg_header, layout.seg_entry,
                      problems) &&
       ok;
  ok = CheckEntrySize("GL_SSECT", ssect.size, layout.seg_header,
                      layout.ss_entry, problems) &&
       ok;
  ok = CheckEntrySize("GL_NODES", nodes.size, 0, layout.node_entry, problems) &&
       ok;
  // Version 1 stores added vertices in whole units, so their positions are only approximate.
  set->rounded = vert_version == 1;
  ReadGLVertices(vert, vert_version, map, set);
  ReadGLSegs(segs, layout, map, set, problems);
  ReadSubsectorEntries(ssect.data, ssect.size, layout.seg_header,
                       layout.ss_entry, set);
  ReadNodeEntries(nodes.data, nodes.size, layout.node_entry, set);
  return ok;
}
