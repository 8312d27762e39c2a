#include "lump_checks.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "bytes.h"

namespace {

// A BLOCKMAP read into its grid and the sorted linedef list of each block.
struct Blockmap {
  int x0 = 0, y0 = 0;
  size_t cols = 0, rows = 0;
  std::vector<int> block_list;  // per block: index into lists, -1 for none
  std::vector<std::vector<uint16_t>> lists;
};

uint16_t Word(const LumpData& lump, size_t i) {
  return ReadU16(lump.data + i * 2);
}

// The header; false, and reported, when the lump holds no usable grid.
bool ReadBlockmapHeader(const LumpData& lump, Blockmap* bm,
                        Problems* problems) {
  if (lump.size == 0) {
    problems->Warn("BLOCKMAP is empty (engines have to build their own)");
    return false;
  }
  if (lump.size < 8 || lump.size % 2 != 0) {
    problems->Fail("BLOCKMAP length %zu is too short or odd", lump.size);
    return false;
  }
  size_t words = lump.size / 2;
  bm->x0 = ReadS16(lump.data);
  bm->y0 = ReadS16(lump.data + 2);
  bm->cols = Word(lump, 2);
  bm->rows = Word(lump, 3);
  size_t blocks = bm->cols * bm->rows;
  if (blocks == 0) {
    problems->Fail("BLOCKMAP grid is %zu x %zu blocks", bm->cols, bm->rows);
    return false;
  }
  if (4 + blocks > words) {
    problems->Fail(
        "BLOCKMAP offsets of %zu x %zu blocks run past the lump (%zu words)",
        bm->cols, bm->rows, words);
    return false;
  }
  return true;
}

// The list at word `offset`: a leading 0, linedef numbers, 0xFFFF.
std::vector<uint16_t> ReadBlockList(const LumpData& lump, size_t offset,
                                    const MapLevel& map,
                                    FaultCounter* bad_lists,
                                    Problems* problems) {
  size_t words = lump.size / 2;
  std::vector<uint16_t> list;
  size_t i = offset;
  if (Word(lump, i) != 0) {
    if (bad_lists->Next())
      problems->Fail("BLOCKMAP list at word %zu does not start with 0", offset);
  } else {
    ++i;
  }
  bool ended = false;
  for (; i < words; ++i) {
    uint16_t line = Word(lump, i);
    if (line == 0xFFFF) {
      ended = true;
      break;
    }
    if (line >= map.lines.size()) {
      if (bad_lists->Next())
        problems->Fail("BLOCKMAP list at word %zu names missing linedef %u",
                       offset, line);
      continue;
    }
    list.push_back(line);
  }
  if (!ended && bad_lists->Next())
    problems->Fail("BLOCKMAP list at word %zu has no end marker", offset);
  std::sort(list.begin(), list.end());
  return list;
}

// Lists are often shared between blocks, so each offset is read once.
void ReadBlockLists(const LumpData& lump, const MapLevel& map, Blockmap* bm,
                    FaultCounter* bad_offsets, FaultCounter* bad_lists,
                    Problems* problems) {
  size_t words = lump.size / 2, blocks = bm->cols * bm->rows;
  std::unordered_map<size_t, int> list_at;
  bm->block_list.assign(blocks, -1);
  for (size_t b = 0; b < blocks; ++b) {
    size_t offset = Word(lump, 4 + b);
    if (offset >= words || offset < 4 + blocks) {
      if (bad_offsets->Next())
        problems->Fail(
            "BLOCKMAP block %zu points at word %zu, outside the lists", b,
            offset);
      continue;
    }
    auto found = list_at.find(offset);
    if (found != list_at.end()) {
      bm->block_list[b] = found->second;
      continue;
    }
    list_at[offset] = bm->block_list[b] = static_cast<int>(bm->lists.size());
    bm->lists.push_back(ReadBlockList(lump, offset, map, bad_lists, problems));
  }
}

// Whether the block of p lists the linedef. A point within a unit of a block
// edge may be claimed by either block: builders differ on where a line
// touching an edge belongs. *in_grid tells whether any such block exists.
bool ListedNear(const Blockmap& bm, Point p, size_t line, bool* in_grid) {
  bool listed = false;
  *in_grid = false;
  for (double ox : {-1.0, 1.0})
    for (double oy : {-1.0, 1.0}) {
      double col = std::floor((p.x + ox - bm.x0) / 128);
      double row = std::floor((p.y + oy - bm.y0) / 128);
      if (col < 0 || row < 0 || col >= bm.cols || row >= bm.rows) continue;
      *in_grid = true;
      int list = bm.block_list[static_cast<size_t>(row) * bm.cols +
                               static_cast<size_t>(col)];
      if (list >= 0 &&
          std::binary_search(bm.lists[list].begin(), bm.lists[list].end(),
                             static_cast<uint16_t>(line)))
        listed = true;
    }
  return listed;
}

// Every linedef must be listed in the blocks of its ends and its middle.
void CheckLinePoints(const MapLevel& map, const Blockmap& bm,
                     Problems* problems) {
  FaultCounter missing{problems, "BLOCKMAP: linedef points missing"};
  size_t outside = 0;
  for (size_t l = 0; l < map.lines.size(); ++l) {
    Point a = map.vertices[map.lines[l].v1], b = map.vertices[map.lines[l].v2];
    if (a.x == b.x && a.y == b.y) continue;  // zero-length lines block nothing
    Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const char* names[3] = {"start", "end", "middle"};
    Point points[3] = {a, b, mid};
    for (int k = 0; k < 3; ++k) {
      bool in_grid;
      bool listed = ListedNear(bm, points[k], l, &in_grid);
      if (!in_grid) {
        ++outside;
      } else if (!listed && missing.Next()) {
        // The original engine reads each list's leading 0 as linedef 0, later
        // engines skip it; a list must name linedef 0 itself to work in both.
        problems->At(Place::Point(points[k].x, points[k].y))
            .Fail(
                "BLOCKMAP: linedef %zu is missing from the block of its %s "
                "(%.1f,%.1f)%s",
                l, names[k], points[k].x, points[k].y,
                l == 0 ? " (only the leading 0 of the list names it)" : "");
      }
    }
  }
  if (outside > 0)
    problems->Warn("BLOCKMAP grid does not reach %zu linedef points", outside);
}

}  // namespace

void CheckBlockmap(const LumpData& lump, const MapLevel& map,
                   Problems* problems) {
  if (!lump.present) return;  // reported with the level's lumps
  Blockmap bm;
  if (!ReadBlockmapHeader(lump, &bm, problems)) return;
  FaultCounter bad_offsets{problems, "BLOCKMAP: bad block offsets"};
  FaultCounter bad_lists{problems, "BLOCKMAP: bad block lists"};
  ReadBlockLists(lump, map, &bm, &bad_offsets, &bad_lists, problems);
  CheckLinePoints(map, bm, problems);
}

bool CheckReject(const LumpData& lump, const MapLevel& map,
                 Problems* problems) {
  if (!lump.present) return false;  // reported with the level's lumps
  size_t n = static_cast<size_t>(map.num_sectors);
  size_t needed = (n * n + 7) / 8;
  // Engines read past a short matrix into other memory, and a longer one
  // belongs to another sector count.
  if (lump.size != needed) {
    problems->Fail("REJECT is %zu bytes, %zu sectors need %zu", lump.size, n,
                   needed);
    if (lump.size < needed) return false;
  }
  auto bit = [&](size_t row, size_t col) {
    size_t k = row * n + col;
    return (lump.data[k / 8] >> (k % 8)) & 1;
  };
  FaultCounter bad{problems, "REJECT: joining linedefs with bits set"};
  for (size_t l = 0; l < map.lines.size(); ++l) {
    const MapLine& line = map.lines[l];
    if (!(line.flags & LINE_TWO_SIDED) || line.right < 0 || line.left < 0)
      continue;
    int a = map.SideSector(l, 0), b = map.SideSector(l, 1);
    if (a < 0 || b < 0 || a == b) continue;
    if ((bit(a, b) || bit(b, a)) && bad.Next()) {
      Point p0 = map.vertices[line.v1], p1 = map.vertices[line.v2];
      problems->At(Place::Line(p0.x, p0.y, p1.x, p1.y))
          .Fail(
              "REJECT hides sectors %d and %d from each other, but linedef %zu "
              "joins them",
              a, b, l);
    }
  }
  return true;
}
