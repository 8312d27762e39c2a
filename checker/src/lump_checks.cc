#include "lump_checks.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "bytes.h"

void CheckBlockmap(const LumpData& lump, const MapLevel& map,
                   Problems* problems) {
  if (!lump.present) return;  // reported with the level's lumps
  if (lump.size == 0) {
    problems->Warn("BLOCKMAP is empty (engines have to build their own)");
    return;
  }
  if (lump.size < 8 || lump.size % 2 != 0) {
    problems->Fail("BLOCKMAP length %zu is too short or odd", lump.size);
    return;
  }
  size_t words = lump.size / 2;
  auto word = [&](size_t i) { return ReadU16(lump.data + i * 2); };
  int x0 = ReadS16(lump.data), y0 = ReadS16(lump.data + 2);
  size_t cols = word(2), rows = word(3), blocks = cols * rows;
  if (blocks == 0) {
    problems->Fail("BLOCKMAP grid is %zu x %zu blocks", cols, rows);
    return;
  }
  if (4 + blocks > words) {
    problems->Fail(
        "BLOCKMAP offsets of %zu x %zu blocks run past the lump (%zu words)",
        cols, rows, words);
    return;
  }

  // Lists are often shared between blocks, so each offset is read once.
  std::unordered_map<size_t, int> list_at;
  std::vector<std::vector<uint16_t>> lists;
  std::vector<int> block_list(blocks, -1);
  FaultCounter bad_offsets{problems, "BLOCKMAP: bad block offsets"};
  FaultCounter bad_lists{problems, "BLOCKMAP: bad block lists"};
  for (size_t b = 0; b < blocks; ++b) {
    size_t offset = word(4 + b);
    if (offset >= words || offset < 4 + blocks) {
      if (bad_offsets.Next())
        problems->Fail(
            "BLOCKMAP block %zu points at word %zu, outside the lists", b,
            offset);
      continue;
    }
    auto found = list_at.find(offset);
    if (found != list_at.end()) {
      block_list[b] = found->second;
      continue;
    }
    std::vector<uint16_t> list;
    size_t i = offset;
    if (word(i) != 0) {
      if (bad_lists.Next())
        problems->Fail("BLOCKMAP list at word %zu does not start with 0",
                       offset);
    } else {
      ++i;
    }
    bool ended = false;
    for (; i < words; ++i) {
      uint16_t line = word(i);
      if (line == 0xFFFF) {
        ended = true;
        break;
      }
      if (line >= map.lines.size()) {
        if (bad_lists.Next())
          problems->Fail("BLOCKMAP list at word %zu names missing linedef %u",
                         offset, line);
        continue;
      }
      list.push_back(line);
    }
    if (!ended && bad_lists.Next())
      problems->Fail("BLOCKMAP list at word %zu has no end marker", offset);
    std::sort(list.begin(), list.end());
    list_at[offset] = static_cast<int>(lists.size());
    block_list[b] = static_cast<int>(lists.size());
    lists.push_back(std::move(list));
  }

  FaultCounter missing{problems, "BLOCKMAP: linedef points missing"};
  size_t outside = 0;
  for (size_t l = 0; l < map.lines.size(); ++l) {
    Point a = map.vertices[map.lines[l].v1], b = map.vertices[map.lines[l].v2];
    if (a.x == b.x && a.y == b.y) continue;  // zero-length lines block nothing
    Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const char* names[3] = {"start", "end", "middle"};
    Point points[3] = {a, b, mid};
    for (int k = 0; k < 3; ++k) {
      // A point within a unit of a block edge may be claimed by either
      // block: builders differ on where a line touching an edge belongs.
      bool in_grid = false, listed = false;
      for (double ox : {-1.0, 1.0})
        for (double oy : {-1.0, 1.0}) {
          double col = std::floor((points[k].x + ox - x0) / 128);
          double row = std::floor((points[k].y + oy - y0) / 128);
          if (col < 0 || row < 0 || col >= cols || row >= rows) continue;
          in_grid = true;
          int list = block_list[static_cast<size_t>(row) * cols +
                                static_cast<size_t>(col)];
          if (list >= 0 &&
              std::binary_search(lists[list].begin(), lists[list].end(),
                                 static_cast<uint16_t>(l)))
            listed = true;
        }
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
