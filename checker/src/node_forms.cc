#include "node_forms.h"

#include <zlib.h>

#include <cstring>

#include "bytes.h"

namespace {

// A decompressed node stream larger than this is treated as hostile.
constexpr size_t MAX_INFLATED = size_t(1) << 30;

struct VertexRefs {
  size_t normal = 0;  // number of map vertices
  size_t added = 0;   // number of added (GL or extended) vertices
};

// Maps a raw seg vertex number to an index into NodeSet::vertices.
// `added_bit` marks an added vertex (0 when the form numbers them after the
// map's vertices instead).
bool ResolveVertex(uint32_t raw, uint32_t added_bit, const VertexRefs& refs,
                   uint32_t* out) {
  if (added_bit != 0 && (raw & added_bit)) {
    uint32_t k = raw & ~added_bit;
    if (k >= refs.added) return false;
    *out = static_cast<uint32_t>(refs.normal + k);
    return true;
  }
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
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) n->box[c][k] = ReadS16(p + 8 + c * 8 + k * 2);
}

void ReadNode28(const uint8_t* p, NodeEntry* n) {
  ReadNodeHead(p, n);
  for (int c = 0; c < 2; ++c) {
    uint16_t raw = ReadU16(p + 24 + c * 2);
    n->child_is_subsector[c] = (raw & 0x8000) != 0;
    n->child[c] = raw & 0x7FFF;
  }
}

void ReadNode32(const uint8_t* p, NodeEntry* n) {
  ReadNodeHead(p, n);
  for (int c = 0; c < 2; ++c) {
    uint32_t raw = ReadU32(p + 24 + c * 4);
    n->child_is_subsector[c] = (raw & 0x80000000u) != 0;
    n->child[c] = raw & 0x7FFFFFFFu;
  }
}

bool CheckEntrySize(const char* lump, size_t size, size_t header, size_t entry,
                    Problems* problems) {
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
  if (seg.linedef >= 0 &&
      static_cast<size_t>(seg.linedef) >= map.lines.size()) {
    if (bad->Next())
      problems->Fail("%s seg %zu names missing linedef %d", form, index,
                     seg.linedef);
    return false;
  }
  if (seg.side != 0 && seg.side != 1) {
    if (bad->Next())
      problems->Fail("%s seg %zu has side %d", form, index, seg.side);
    return false;
  }
  return true;
}

bool InflateStream(const uint8_t* data, size_t size,
                   std::vector<uint8_t>* out) {
  z_stream z;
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
    if (status != Z_OK && status != Z_STREAM_END) break;
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (out->size() > MAX_INFLATED) break;
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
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
  bool ok = CheckEntrySize("SEGS", segs.size, 0, 12, problems) &
            CheckEntrySize("SSECTORS", ssectors.size, 0, 4, problems) &
            CheckEntrySize("NODES", nodes.size, 0, 28, problems);
  VertexRefs refs{map.vertices.size(), 0};
  FaultCounter bad{problems, "bad seg references"};
  for (size_t i = 0; i + 12 <= segs.size; i += 12) {
    const uint8_t* p = segs.data + i;
    NodeSeg seg;
    uint16_t v1 = ReadU16(p), v2 = ReadU16(p + 2);
    seg.has_angle = true;
    seg.angle = ReadU16(p + 4);
    seg.linedef = ReadU16(p + 6);
    seg.side = ReadU16(p + 8);
    seg.offset = ReadU16(p + 10);
    size_t index = i / 12;
    if (!ResolveVertex(v1, 0, refs, &seg.v1) ||
        !ResolveVertex(v2, 0, refs, &seg.v2)) {
      if (bad.Next())
        problems->Fail("SEGS seg %zu names missing vertex %u or %u (of %zu)",
                       index, v1, v2, map.vertices.size());
      set->segs_usable = false;
    }
    if (!CheckSegLine("SEGS", index, seg, map, problems, &bad))
      set->segs_usable = false;
    set->segs.push_back(seg);
  }
  for (size_t i = 0; i + 4 <= ssectors.size; i += 4)
    set->subsectors.push_back(
        {ReadU16(ssectors.data + i + 2), ReadU16(ssectors.data + i)});
  for (size_t i = 0; i + 28 <= nodes.size; i += 28) {
    NodeEntry n;
    ReadNode28(nodes.data + i, &n);
    set->nodes.push_back(n);
  }
  return ok;
}

bool ReadExtendedNodes(const uint8_t* data, size_t size, const MapLevel& map,
                       NodeSet* set, Problems* problems) {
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
  const char* form = set->form.c_str();
  ByteCursor in{plain.data(), plain.size()};

  uint32_t num_orig = in.U32();
  uint32_t num_new = in.U32();
  if (!in.overrun && num_orig != map.vertices.size()) {
    problems->Fail("%s: %u original vertices but VERTEXES has %zu", form,
                   num_orig, map.vertices.size());
    return false;
  }
  if (!in.Has(size_t(num_new) * 8)) {
    problems->Fail("%s: vertex section truncated (%u added vertices)", form,
                   num_new);
    return false;
  }
  set->vertices = map.vertices;
  for (uint32_t i = 0; i < num_new; ++i) {
    double x = in.S32() / 65536.0, y = in.S32() / 65536.0;
    set->vertices.push_back({x, y});
  }

  uint32_t num_subs = in.U32();
  if (!in.Has(size_t(num_subs) * 4)) {
    problems->Fail("%s: subsector section truncated (%u subsectors)", form,
                   num_subs);
    return false;
  }
  uint64_t running = 0;
  for (uint32_t i = 0; i < num_subs; ++i) {
    uint32_t count = in.U32();
    set->subsectors.push_back({static_cast<uint32_t>(running), count});
    running += count;
  }

  uint32_t num_segs = in.U32();
  if (!in.Has(size_t(num_segs) * 11)) {
    problems->Fail("%s: seg section truncated (%u segs)", form, num_segs);
    return false;
  }
  VertexRefs refs{map.vertices.size(), num_new};
  FaultCounter bad{problems, "bad seg references"};
  for (uint32_t i = 0; i < num_segs; ++i) {
    NodeSeg seg;
    uint32_t v1 = in.U32(), v2 = in.U32();
    seg.linedef = in.U16();
    seg.side = in.U8();
    if (!ResolveVertex(v1, 0, refs, &seg.v1) ||
        !ResolveVertex(v2, 0, refs, &seg.v2)) {
      if (bad.Next())
        problems->Fail("%s seg %u names missing vertex %u or %u (of %zu)", form,
                       i, v1, v2, set->vertices.size());
      set->segs_usable = false;
    }
    if (!CheckSegLine(form, i, seg, map, problems, &bad))
      set->segs_usable = false;
    set->segs.push_back(seg);
  }

  uint32_t num_nodes = in.U32();
  if (!in.Has(size_t(num_nodes) * 32)) {
    problems->Fail("%s: node section truncated (%u nodes)", form, num_nodes);
    return false;
  }
  for (uint32_t i = 0; i < num_nodes; ++i) {
    NodeEntry n;
    ReadNode32(in.Take(32), &n);
    set->nodes.push_back(n);
  }
  if (in.pos != in.size)
    problems->Warn("%s: %zu bytes after the node section", form,
                   in.size - in.pos);
  return true;
}

bool ReadGLNodes(const LevelLumps& section, const MapLevel& map, NodeSet* set,
                 Problems* problems) {
  set->gl = true;
  LumpData vert = GetLump(section, "GL_VERT");
  LumpData segs = GetLump(section, "GL_SEGS");
  LumpData ssect = GetLump(section, "GL_SSECT");
  LumpData nodes = GetLump(section, "GL_NODES");
  auto has_magic = [](const LumpData& lump, const char* magic) {
    return lump.size >= 4 && memcmp(lump.data, magic, 4) == 0;
  };

  size_t vert_header = 0;
  int vert_version = 1;
  if (has_magic(vert, "gNd2")) {
    vert_header = 4;
    vert_version = 2;
  } else if (has_magic(vert, "gNd5")) {
    vert_header = 4;
    vert_version = 5;
  } else if (vert.size >= 4 && memcmp(vert.data, "gNd", 3) == 0) {
    problems->Fail("GL_VERT has the unsupported header \"gNd%c\"",
                   vert.data[3]);
    return false;
  }

  // Seg, subsector and node layouts: v1/v2 (10/4/28 bytes), v3 (headers
  // "gNd3", 16/8/28 bytes) or v5 (16/8/32 bytes, no headers).
  enum class Layout { k16Bit, V3, V5 } layout;
  if (has_magic(segs, "gNd3")) {
    layout = Layout::V3;
  } else if (vert_version == 5) {
    layout = Layout::V5;
  } else {
    auto sums_to = [&](size_t ss_entry, size_t seg_entry) {
      if (ssect.size % ss_entry != 0 || segs.size % seg_entry != 0)
        return false;
      uint64_t total = 0;
      for (size_t i = 0; i + ss_entry <= ssect.size; i += ss_entry)
        total +=
            ss_entry == 4 ? ReadU16(ssect.data + i) : ReadU32(ssect.data + i);
      return total == segs.size / seg_entry;
    };
    bool fits16 = nodes.size % 28 == 0 && sums_to(4, 10);
    bool fits5 = nodes.size % 32 == 0 && sums_to(8, 16);
    layout = (!fits16 && fits5) ? Layout::V5 : Layout::k16Bit;
  }
  size_t seg_header = layout == Layout::V3 ? 4 : 0;
  size_t seg_entry = layout == Layout::k16Bit ? 10 : 16;
  size_t ss_entry = layout == Layout::k16Bit ? 4 : 8;
  size_t node_entry = layout == Layout::V5 ? 32 : 28;
  if (layout == Layout::V3 && !has_magic(ssect, "gNd3")) {
    problems->Fail("GL_SEGS has the v3 header but GL_SSECT does not");
    return false;
  }
  switch (layout) {
    case Layout::k16Bit:
      set->form = vert_version == 1 ? "GL v1" : "GL v2";
      break;
    case Layout::V3:
      set->form = "GL v3";
      break;
    case Layout::V5:
      set->form = vert_version == 5 ? "GL v5" : "GL v5 (v1 GL_VERT)";
      break;
  }

  bool ok =
      CheckEntrySize("GL_VERT", vert.size, vert_header,
                     vert_version == 1 ? 4 : 8, problems) &
      CheckEntrySize("GL_SEGS", segs.size, seg_header, seg_entry, problems) &
      CheckEntrySize("GL_SSECT", ssect.size, seg_header, ss_entry, problems) &
      CheckEntrySize("GL_NODES", nodes.size, 0, node_entry, problems);

  set->vertices = map.vertices;
  set->rounded = vert_version == 1;
  if (vert_version == 1) {
    for (size_t i = 0; i + 4 <= vert.size; i += 4)
      set->vertices.push_back(
          {static_cast<double>(ReadS16(vert.data + i)),
           static_cast<double>(ReadS16(vert.data + i + 2))});
  } else {
    for (size_t i = vert_header; i + 8 <= vert.size; i += 8)
      set->vertices.push_back({ReadS32(vert.data + i) / 65536.0,
                               ReadS32(vert.data + i + 4) / 65536.0});
  }
  VertexRefs refs{map.vertices.size(),
                  set->vertices.size() - map.vertices.size()};
  uint32_t added_bit = layout == Layout::k16Bit ? 0x8000u
                       : layout == Layout::V3   ? 0x40000000u
                                                : 0x80000000u;
  FaultCounter bad{problems, "bad seg references"};
  size_t num_segs =
      segs.size >= seg_header ? (segs.size - seg_header) / seg_entry : 0;
  for (size_t i = 0; i < num_segs; ++i) {
    const uint8_t* p = segs.data + seg_header + i * seg_entry;
    NodeSeg seg;
    uint32_t v1, v2;
    uint16_t line;
    if (layout == Layout::k16Bit) {
      v1 = ReadU16(p);
      v2 = ReadU16(p + 2);
      line = ReadU16(p + 4);
      seg.side = ReadU16(p + 6);
      uint16_t partner = ReadU16(p + 8);
      seg.partner = partner == 0xFFFF ? -1 : partner;
    } else {
      v1 = ReadU32(p);
      v2 = ReadU32(p + 4);
      line = ReadU16(p + 8);
      seg.side = ReadU16(p + 10);
      uint32_t partner = ReadU32(p + 12);
      seg.partner = partner == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(partner);
    }
    seg.linedef = line == 0xFFFF ? -1 : line;
    if (!ResolveVertex(v1, added_bit, refs, &seg.v1) ||
        !ResolveVertex(v2, added_bit, refs, &seg.v2)) {
      if (bad.Next())
        problems->Fail(
            "GL seg %zu names missing vertex 0x%X or 0x%X (%zu normal, %zu GL)",
            i, v1, v2, refs.normal, refs.added);
      set->segs_usable = false;
    }
    if (!CheckSegLine("GL", i, seg, map, problems, &bad))
      set->segs_usable = false;
    if (seg.partner >= static_cast<int64_t>(num_segs)) {
      if (bad.Next())
        problems->Fail("GL seg %zu names missing partner %lld", i,
                       static_cast<long long>(seg.partner));
      set->segs_usable = false;
    }
    set->segs.push_back(seg);
  }

  for (size_t i = seg_header; i + ss_entry <= ssect.size; i += ss_entry) {
    const uint8_t* p = ssect.data + i;
    if (ss_entry == 4)
      set->subsectors.push_back({ReadU16(p + 2), ReadU16(p)});
    else
      set->subsectors.push_back({ReadU32(p + 4), ReadU32(p)});
  }
  for (size_t i = 0; i + node_entry <= nodes.size; i += node_entry) {
    NodeEntry n;
    if (node_entry == 28)
      ReadNode28(nodes.data + i, &n);
    else
      ReadNode32(nodes.data + i, &n);
    set->nodes.push_back(n);
  }
  return ok;
}
