#include "blockmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "level.h"
#include "system.h"
#include "util.h"
#include "wad.h"

int block_x = 0, block_y = 0;
int block_w = 0, block_h = 0;
int block_count = 0;
int block_mid_x = 0, block_mid_y = 0;

namespace {

constexpr int BLOCK_SIZE = 128;
constexpr uint16_t BLOCK_HASH_START = 0x1234;
constexpr int MAX_LUMP_WORDS = 65535;
constexpr int DUP_NOT_WRITTEN = -1;

// The lines of one block.  The count lives in the vector rather than in a
// 16-bit word, so a block crossed by more than 65532 lines cannot wrap it.
struct BlockList {
  uint16_t hash = BLOCK_HASH_START;
  std::vector<uint16_t> lines;  // already in the lump's byte order
};

// The grid as InitBlockmap left it, before any truncation.
int init_x = 0, init_y = 0, init_w = 0, init_h = 0;

// Per level while PutBlockmap runs.  An empty list stands for a block
// without lines.
std::vector<BlockList> block_lines;
std::vector<int> block_ptrs;
std::vector<int> block_dups;
int block_compression = 0;
int block_overflowed = 0;

void TruncateBlockmap() {
  while (block_w * block_h > cur_info->block_limit) {
    // A grid too small to shrink any further cannot meet the limit.
    if (block_w / 8 == 0 && block_h / 8 == 0) break;
    block_w -= block_w / 8;
    block_h -= block_h / 8;
  }
  block_count = block_w * block_h;
  PrintMiniWarn("Blockmap TOO LARGE!  Truncated to %dx%d blocks\n", block_w,
                block_h);
  MarkSoftFailure(LIMIT_BMAP_TRUNC);

  block_x = block_mid_x - block_w * 64;
  block_y = block_mid_y - block_h * 64;
}

void BlockAdd(int block, int line) {
  if (block < 0 || block >= block_count) {
    InternalError("BlockAdd: bad block number %d", block);
  }
  BlockList& cur = block_lines[block];
  cur.hash = static_cast<uint16_t>(((cur.hash << 4) | (cur.hash >> 12)) ^ line);
  cur.lines.push_back(Endian_U16(static_cast<uint16_t>(line)));
}

void CreateBlockmap() {
  block_lines.assign(block_count, {});
  Ticker();

  for (int i = 0; i < num_linedefs; i++) {
    const Linedef* line = lev_linedefs[i];
    if (line->is_zero_length) continue;

    int x1 = static_cast<int>(line->start->x);
    int y1 = static_cast<int>(line->start->y);
    int x2 = static_cast<int>(line->end->x);
    int y2 = static_cast<int>(line->end->y);

    int bx1 = (std::min(x1, x2) - block_x) / BLOCK_SIZE;
    int by1 = (std::min(y1, y2) - block_y) / BLOCK_SIZE;
    int bx2 = (std::max(x1, x2) - block_x) / BLOCK_SIZE;
    int by2 = (std::max(y1, y2) - block_y) / BLOCK_SIZE;

    bx1 = std::max(bx1, 0);
    by1 = std::max(by1, 0);
    bx2 = std::min(bx2, block_w - 1);
    by2 = std::min(by2, block_h - 1);
    if (bx2 < bx1 || by2 < by1) continue;

    // A line within one row or one column crosses every block of its span.
    if (by1 == by2) {
      for (int bx = bx1; bx <= bx2; bx++) BlockAdd(by1 * block_w + bx, line->index);
      continue;
    }
    if (bx1 == bx2) {
      for (int by = by1; by <= by2; by++) BlockAdd(by * block_w + bx1, line->index);
      continue;
    }
    for (int by = by1; by <= by2; by++) {
      for (int bx = bx1; bx <= bx2; bx++) {
        int minx = block_x + bx * BLOCK_SIZE;
        int miny = block_y + by * BLOCK_SIZE;
        int maxx = minx + BLOCK_SIZE - 1;
        int maxy = miny + BLOCK_SIZE - 1;
        if (CheckLinedefInsideBox(minx, miny, maxx, maxy, x1, y1, x2, y2)) {
          BlockAdd(by * block_w + bx, line->index);
        }
      }
    }
  }
}

int BlockCompare(int a, int b) {
  const BlockList& A = block_lines[a];
  const BlockList& B = block_lines[b];
  if (a == b || (A.lines.empty() && B.lines.empty())) return 0;
  if (A.lines.empty()) return -1;
  if (B.lines.empty()) return 1;
  int count_a = static_cast<int>(A.lines.size());
  int count_b = static_cast<int>(B.lines.size());
  if (count_a != count_b) return count_a - count_b;
  if (A.hash != B.hash) return A.hash - B.hash;
  int cmp = std::memcmp(A.lines.data(), B.lines.data(), count_a * sizeof(uint16_t));
  return (cmp < 0) ? -1 : (cmp > 0) ? 1 : 0;
}

void CompressBlockmap() {
  block_ptrs.assign(block_count, 0);
  block_dups.resize(block_count);
  Ticker();

  for (int i = 0; i < block_count; i++) block_dups[i] = i;
  // Equal lists are interchangeable, but the block number as the last key
  // keeps the sort's result the same everywhere.
  std::sort(block_dups.begin(), block_dups.end(), [](int a, int b) {
    int cmp = BlockCompare(a, b);
    return cmp != 0 ? cmp < 0 : a < b;
  });

  Ticker();
  int cur_offset = block_count + 6;
  int64_t orig_size = block_count + 4;

  for (int i = 0; i < block_count; i++) {
    int blk = block_dups[i];
    std::vector<uint16_t>& list = block_lines[blk].lines;
    int count = static_cast<int>(list.size());
    if (count == 0) {
      block_ptrs[blk] = block_count + 4;
      block_dups[i] = DUP_NOT_WRITTEN;
      orig_size += 2;
      continue;
    }
    orig_size += count + 2;
    // The equal list further on is written at this same offset.
    if (i + 1 < block_count && BlockCompare(blk, block_dups[i + 1]) == 0) {
      block_ptrs[blk] = cur_offset;
      block_dups[i] = DUP_NOT_WRITTEN;
      std::vector<uint16_t>().swap(list);
      continue;
    }
    block_ptrs[blk] = cur_offset;
    // Past the lump's limit the offsets are no longer needed: stop counting
    // before the running sum could wrap.
    if (cur_offset > MAX_LUMP_WORDS) continue;
    cur_offset += count + 2;
  }

  if (cur_offset > MAX_LUMP_WORDS) {
    block_overflowed = 1;
    MarkSoftFailure(LIMIT_BLOCKMAP);
    return;
  }
  int64_t saved = (orig_size - cur_offset) * 100 / orig_size;
  block_compression = saved < 0 ? 0 : static_cast<int>(saved);
}

void PutWord(std::vector<uint8_t>& out, int value) {
  uint16_t word = Endian_U16(static_cast<uint16_t>(value));
  uint8_t bytes[2];
  std::memcpy(bytes, &word, 2);
  out.push_back(bytes[0]);
  out.push_back(bytes[1]);
}

void WriteBlockmap(Lump* lump) {
  std::vector<uint8_t> out;
  PutWord(out, block_x);
  PutWord(out, block_y);
  PutWord(out, block_w);
  PutWord(out, block_h);

  for (int i = 0; i < block_count; i++) {
    if (block_ptrs[i] == 0) InternalError("WriteBlockmap: offset %d not set.", i);
    PutWord(out, block_ptrs[i]);
  }

  PutWord(out, 0x0000);
  PutWord(out, 0xFFFF);

  for (int i = 0; i < block_count; i++) {
    int blk = block_dups[i];
    if (blk == DUP_NOT_WRITTEN) continue;
    const std::vector<uint16_t>& list = block_lines[blk].lines;
    if (list.empty()) InternalError("WriteBlockmap: block %d is NULL !", i);

    PutWord(out, 0x0000);
    // The stored line numbers are already in the lump's byte order.
    size_t at = out.size();
    out.resize(at + list.size() * sizeof(uint16_t));
    std::memcpy(out.data() + at, list.data(), list.size() * sizeof(uint16_t));
    PutWord(out, 0xFFFF);
  }

  AppendLevelLump(lump, out.data(), static_cast<int>(out.size()));
}

void FreeBlockmap() {
  std::vector<BlockList>().swap(block_lines);
  std::vector<int>().swap(block_ptrs);
  std::vector<int>().swap(block_dups);
}

}  // namespace

// ---- Grid ----

void InitBlockmap() {
  int min_x = 32767, min_y = 32767;
  int max_x = -32768, max_y = -32768;
  int mid_x_sum = 0, mid_y_sum = 0;
  bool any_line = false;

  for (int i = 0; i < num_linedefs; i++) {
    const Linedef* line = lev_linedefs[i];
    if (line->is_zero_length) continue;

    int lx = static_cast<int>(std::floor(std::min(line->start->x, line->end->x)));
    int ly = static_cast<int>(std::floor(std::min(line->start->y, line->end->y)));
    int hx = static_cast<int>(std::ceil(std::max(line->start->x, line->end->x)));
    int hy = static_cast<int>(std::ceil(std::max(line->start->y, line->end->y)));

    min_x = std::min(min_x, lx);
    min_y = std::min(min_y, ly);
    max_x = std::max(max_x, hx);
    max_y = std::max(max_y, hy);

    mid_x_sum += (lx + hx) / 32;
    mid_y_sum += (ly + hy) / 32;
    any_line = true;
  }

  // Without a line of some length the grid would have a negative size: the
  // level gets one empty block at the origin instead.
  if (!any_line) min_x = min_y = max_x = max_y = 0;

  block_mid_x = 0;
  block_mid_y = 0;
  if (num_linedefs > 0) {
    block_mid_x = (mid_x_sum / num_linedefs) * 16;
    block_mid_y = (mid_y_sum / num_linedefs) * 16;
  }

  PrintVerbose("Map goes from (%d,%d) to (%d,%d)\n", min_x, min_y, max_x,
               max_y);

  block_x = min_x - (min_x & 0x7);
  block_y = min_y - (min_y & 0x7);

  block_w = ((max_x - block_x) / BLOCK_SIZE) + 1;
  block_h = ((max_y - block_y) / BLOCK_SIZE) + 1;
  block_count = block_w * block_h;

  init_x = block_x;
  init_y = block_y;
  init_w = block_w;
  init_h = block_h;
}

void GetBlockmapBounds(int* x, int* y, int* w, int* h) {
  *x = init_x;
  *y = init_y;
  *w = init_w;
  *h = init_h;
}

int CheckLinedefInsideBox(int xmin, int ymin, int xmax, int ymax, int x1,
                          int y1, int x2, int y2) {
  // Each move puts P1 on an edge line between itself and P2, so the point
  // only ever advances toward P2 and the loop ends.
  int count = 2;
  for (;;) {
    if (y1 > ymax) {
      if (y2 > ymax) return 0;
      x1 += static_cast<int>((static_cast<double>(x2) - x1) *
                             (static_cast<double>(ymax) - y1) /
                             (static_cast<double>(y2) - y1));
      y1 = ymax;
      count = 2;
      continue;
    }
    if (y1 < ymin) {
      if (y2 < ymin) return 0;
      x1 += static_cast<int>((static_cast<double>(x2) - x1) *
                             (static_cast<double>(ymin) - y1) /
                             (static_cast<double>(y2) - y1));
      y1 = ymin;
      count = 2;
      continue;
    }
    if (x1 > xmax) {
      if (x2 > xmax) return 0;
      y1 += static_cast<int>((static_cast<double>(y2) - y1) *
                             (static_cast<double>(xmax) - x1) /
                             (static_cast<double>(x2) - x1));
      x1 = xmax;
      count = 2;
      continue;
    }
    if (x1 < xmin) {
      if (x2 < xmin) return 0;
      y1 += static_cast<int>((static_cast<double>(y2) - y1) *
                             (static_cast<double>(xmin) - x1) /
                             (static_cast<double>(x2) - x1));
      x1 = xmin;
      count = 2;
      continue;
    }

    // P1 is inside the box.
    if (--count == 0) return 1;
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
}

// ---- Lump ----

void PutBlockmap() {
  block_overflowed = 0;
  block_compression = 0;

  if (block_count > cur_info->block_limit) TruncateBlockmap();

  CreateBlockmap();
  CompressBlockmap();

  Lump* lump = CreateLevelLump("BLOCKMAP");
  if (block_overflowed) {
    PrintVerbose("Blockmap overflowed (lump will be empty)\n");
  } else {
    WriteBlockmap(lump);
    PrintVerbose("Completed blockmap building (compression: %d%%)\n",
                 block_compression);
  }
  FreeBlockmap();
}
