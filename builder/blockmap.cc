/*
 * Builds the BLOCKMAP lump from the grid in lev.block, which has to be set up before PutBlockmap
 * is called. The grid is first shrunk if it exceeds the limit, then each block collects the
 * numbers of the lines that cross it. CompressBlockmap sorts the blocks so that equal lists meet,
 * and gives every block an offset; WriteBlockmap must then emit the lists in that same order.
 * BlockmapWork carries the lists, offsets and order between the steps. If the offsets outgrow 16
 * bits, the lump is created but left unfilled.
 */
#include "blockmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blockmap_grid.h"
#include "bytes.h"
#include "lumps.h"
#include "util.h"

namespace {

// Width and height of a block in map units. The grid set-up uses the same value, and the two must
// agree.
constexpr int BLOCK_SIZE = 128;
constexpr uint16_t BLOCK_HASH_START = 0x1234;
// Offsets are written as 16-bit words, so 65535 is the largest that fits.
constexpr int MAX_LUMP_WORDS = 65535;
constexpr int DUP_NOT_WRITTEN = -1;

// The lines of one block.  The count lives in the vector rather than in a
// 16-bit word, so a block crossed by more than 65532 lines cannot wrap it.
struct BlockList {
  uint16_t hash = BLOCK_HASH_START;
  std::vector<uint16_t> lines;  // already in the lump's byte order
};

// The lump being made.  An empty list stands for a block without lines.
struct BlockmapWork {
  std::vector<BlockList> block_lines;
  // Indexed by block number: the offset of the block's list, in 16-bit words from the start of the
  // lump.
  std::vector<int> block_ptrs;
  // Indexed by sorted position, not by block: the block whose list is written at that turn, or
  // DUP_NOT_WRITTEN.
  std::vector<int> block_dups;
  int block_compression = 0;
  int block_overflowed = 0;
};

// Takes an eighth off each side per round until the grid fits. With a limit of 10000, 300x40
// (12000 blocks) becomes 263x35 (9205). A side below 8 stays as it is.
void TruncateBlockmap(LevelContext& lev) {
  while (lev.block.block_w * lev.block.block_h > lev.info.block_limit) {
    // A grid too small to shrink any further cannot meet the limit.
    if (lev.block.block_w / 8 == 0 && lev.block.block_h / 8 == 0) break;
    lev.block.block_w -= lev.block.block_w / 8;
    lev.block.block_h -= lev.block.block_h / 8;
  }
  lev.block.block_count = lev.block.block_w * lev.block.block_h;
  PrintMiniWarn(lev.host, "Blockmap TOO LARGE!  Truncated to %dx%d blocks\n",
                lev.block.block_w, lev.block.block_h);
  MarkSoftFailure(lev, LIMIT_BMAP_TRUNC);

  // Centres the smaller grid on the middle of the map; 64 is half a block. With a middle of 1024
  // and 10 columns, the grid starts at 1024 - 640 = 384.
  lev.block.block_x = lev.block.block_mid_x - lev.block.block_w * 64;
  lev.block.block_y = lev.block.block_mid_y - lev.block.block_h * 64;
}

void BlockAdd(LevelContext& lev, BlockmapWork& bm, int block, int line) {
  if (block < 0 || block >= lev.block.block_count) {
    InternalError("BlockAdd: bad block number %d", block);
  }
  BlockList& cur = bm.block_lines[block];
  cur.hash = static_cast<uint16_t>(((cur.hash << 4) | (cur.hash >> 12)) ^ line);
  cur.lines.push_back(Endian_U16(static_cast<uint16_t>(line)));
}

// Lines are added in linedef order and at most once per block, so blocks crossed by the same lines
// end up with identical lists, which CompressBlockmap depends on.
void CreateBlockmap(LevelContext& lev, BlockmapWork& bm) {
  bm.block_lines.assign(lev.block.block_count, {});
  Ticker(lev.host);

  for (int i = 0; i < lev.num_linedefs; i++) {
    const Linedef* line = lev.linedefs[i];
    if (line->is_zero_length) continue;

    int x1 = static_cast<int>(line->start->x);
    int y1 = static_cast<int>(line->start->y);
    int x2 = static_cast<int>(line->end->x);
    int y2 = static_cast<int>(line->end->y);

    int bx1 = (std::min(x1, x2) - lev.block.block_x) / BLOCK_SIZE;
    int by1 = (std::min(y1, y2) - lev.block.block_y) / BLOCK_SIZE;
    int bx2 = (std::max(x1, x2) - lev.block.block_x) / BLOCK_SIZE;
    int by2 = (std::max(y1, y2) - lev.block.block_y) / BLOCK_SIZE;

    // After truncation a line may reach outside the grid. A span wholly past the right edge turns
    // empty and is skipped: with 10 columns, 12 to 14 becomes 12 to 9.
    bx1 = std::max(bx1, 0);
    by1 = std::max(by1, 0);
    bx2 = std::min(bx2, lev.block.block_w - 1);
    by2 = std::min(by2, lev.block.block_h - 1);
    if (bx2 < bx1 || by2 < by1) continue;

    // A line within one row or one column crosses every block of its span.
    if (by1 == by2) {
      for (int bx = bx1; bx <= bx2; bx++)
        BlockAdd(lev, bm, by1 * lev.block.block_w + bx, line->index);
      continue;
    }
    if (bx1 == bx2) {
      for (int by = by1; by <= by2; by++)
        BlockAdd(lev, bm, by * lev.block.block_w + bx1, line->index);
      continue;
    }
    for (int by = by1; by <= by2; by++) {
      for (int bx = bx1; bx <= bx2; bx++) {
        // The box limits are inclusive, hence the - 1: with the grid at 0, column 1 covers 128 to
        // 255 and shares no coordinate with column 2.
        int minx = lev.block.block_x + bx * BLOCK_SIZE;
        int miny = lev.block.block_y + by * BLOCK_SIZE;
        int maxx = minx + BLOCK_SIZE - 1;
        int maxy = miny + BLOCK_SIZE - 1;
        if (CheckLinedefInsideBox(minx, miny, maxx, maxy, x1, y1, x2, y2)) {
          BlockAdd(lev, bm, by * lev.block.block_w + bx, line->index);
        }
      }
    }
  }
}

// Orders empty lists first, then by length, hash and content. The cheap keys come first, and the
// bytes decide in the end because different lists can share a hash.
int BlockCompare(const BlockmapWork& bm, int a, int b) {
  const BlockList& A = bm.block_lines[a];
  const BlockList& B = bm.block_lines[b];
  if (a == b || (A.lines.empty() && B.lines.empty())) return 0;
  if (A.lines.empty()) return -1;
  if (B.lines.empty()) return 1;
  int count_a = static_cast<int>(A.lines.size());
  int count_b = static_cast<int>(B.lines.size());
  if (count_a != count_b) return count_a - count_b;
  if (A.hash != B.hash) return A.hash - B.hash;
  int cmp =
      std::memcmp(A.lines.data(), B.lines.data(), count_a * sizeof(uint16_t));
  return (cmp < 0) ? -1 : (cmp > 0) ? 1 : 0;
}

void CompressBlockmap(LevelContext& lev, BlockmapWork& bm) {
  bm.block_ptrs.assign(lev.block.block_count, 0);
  bm.block_dups.resize(lev.block.block_count);
  Ticker(lev.host);

  for (int i = 0; i < lev.block.block_count; i++) bm.block_dups[i] = i;
  // Equal lists are interchangeable, but the block number as the last key
  // keeps the sort's result the same everywhere.
  std::sort(bm.block_dups.begin(), bm.block_dups.end(), [&bm](int a, int b) {
    int cmp = BlockCompare(bm, a, b);
    return cmp != 0 ? cmp < 0 : a < b;
  });

  Ticker(lev.host);
  // Four header words, one offset per block and the two words of the shared empty list come first.
  // With 100 blocks the empty list sits at 104 and the first real list at 106.
  int cur_offset = lev.block.block_count + 6;
  int64_t orig_size = lev.block.block_count + 4;

  for (int i = 0; i < lev.block.block_count; i++) {
    int blk = bm.block_dups[i];
    std::vector<uint16_t>& list = bm.block_lines[blk].lines;
    int count = static_cast<int>(list.size());
    if (count == 0) {
      bm.block_ptrs[blk] = lev.block.block_count + 4;
      bm.block_dups[i] = DUP_NOT_WRITTEN;
      orig_size += 2;
      continue;
    }
    orig_size += count + 2;
    // The equal list further on is written at this same offset.
    if (i + 1 < lev.block.block_count &&
        BlockCompare(bm, blk, bm.block_dups[i + 1]) == 0) {
      // cur_offset stays put, so the last block of an equal run is the one written there. If 3, 7
      // and 9 are equal, 3 and 7 free their lists and 9 is written for all three.
      bm.block_ptrs[blk] = cur_offset;
      bm.block_dups[i] = DUP_NOT_WRITTEN;
      std::vector<uint16_t>().swap(list);
      continue;
    }
    bm.block_ptrs[blk] = cur_offset;
    // Past the lump's limit the offsets are no longer needed: stop counting
    // before the running sum could wrap.
    if (cur_offset > MAX_LUMP_WORDS) continue;
    cur_offset += count + 2;
  }

  if (cur_offset > MAX_LUMP_WORDS) {
    bm.block_overflowed = 1;
    MarkSoftFailure(lev, LIMIT_BLOCKMAP);
    return;
  }
  // A size of 1500 words against 2000 unshared gives 25. The result can be negative, since the
  // shared empty list is counted even when no block uses it.
  int64_t saved = (orig_size - cur_offset) * 100 / orig_size;
  bm.block_compression = saved < 0 ? 0 : static_cast<int>(saved);
}

void WriteBlockmap(LevelContext& lev, BlockmapWork& bm, Lump* lump) {
  ByteWriter out;
  out.U16(lev.block.block_x);
  out.U16(lev.block.block_y);
  out.U16(lev.block.block_w);
  out.U16(lev.block.block_h);

  for (int i = 0; i < lev.block.block_count; i++) {
    // A real offset is at least block_count + 4, so 0 can only mean that none was assigned.
    if (bm.block_ptrs[i] == 0)
      InternalError("WriteBlockmap: offset %d not set.", i);
    out.U16(bm.block_ptrs[i]);
  }

  out.U16(0x0000);
  out.U16(0xFFFF);

  // Goes by sorted position, the order in which the offsets were handed out; going by block number
  // would put lists where no offset points.
  for (int i = 0; i < lev.block.block_count; i++) {
    int blk = bm.block_dups[i];
    if (blk == DUP_NOT_WRITTEN) continue;
    const std::vector<uint16_t>& list = bm.block_lines[blk].lines;
    if (list.empty()) InternalError("WriteBlockmap: block %d is NULL !", i);

    out.U16(0x0000);
    // The stored line numbers are already in the lump's byte order.
    out.Raw(list.data(), list.size() * sizeof(uint16_t));
    out.U16(0xFFFF);
  }

  FlushToLump(out, lump);
}

void FreeBlockmap(BlockmapWork& bm) {
  std::vector<BlockList>().swap(bm.block_lines);
  std::vector<int>().swap(bm.block_ptrs);
  std::vector<int>().swap(bm.block_dups);
}

}  // namespace

void PutBlockmap(LevelContext& lev) {
  BlockmapWork bm;

  if (lev.block.block_count > lev.info.block_limit) TruncateBlockmap(lev);

  CreateBlockmap(lev, bm);
  CompressBlockmap(lev, bm);

  Lump* lump = CreateLevelLump(lev, "BLOCKMAP");
  if (bm.block_overflowed) {
    PrintVerbose(lev.host, "Blockmap overflowed (lump will be empty)\n");
  } else {
    WriteBlockmap(lev, bm, lump);
    PrintVerbose(lev.host, "Completed blockmap building (compression: %d%%)\n",
                 bm.block_compression);
  }
  FreeBlockmap(bm);
}
