#include "znodes.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "bytes.h"
#include "lumps.h"
#include "util.h"
#include "zstream.h"

namespace {

constexpr char lev_ZD_magic[4] = {'Z', 'N', 'O', 'D'};

void PutZVertices(LevelContext& lev, ByteWriter& z) {
  z.U32(static_cast<uint32_t>(lev.num_normal_vert));
  z.U32(static_cast<uint32_t>(lev.num_gl_vert));
  Ticker(lev.host);
  int count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    const Vertex* vert = lev.vertices[i];
    if (!IsGLVertex(vert)) continue;
    z.U32(FixedPoint(vert->x));
    z.U32(FixedPoint(vert->y));
    count++;
  }
  if (count != lev.num_gl_vert) {
    InternalError("PutZVertices miscounted (%d != %d)", count, lev.num_gl_vert);
  }
}

void PutZSubsecs(LevelContext& lev, ByteWriter& z) {
  z.U32(static_cast<uint32_t>(lev.num_subsecs));
  Ticker(lev.host);
  int cur_seg_index = 0;
  for (int i = 0; i < lev.num_subsecs; i++) {
    const Subsec* sub = lev.subsecs[i];
    z.U32(static_cast<uint32_t>(sub->seg_count));
    int count = 0;
    for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
      if (!seg->linedef || seg->degenerate) continue;
      if (seg->index != cur_seg_index) {
        InternalError("PutZSubsecs: seg index mismatch in sub %d (%d != %d)\n",
                      i, cur_seg_index, seg->index);
      }
      count++;
      cur_seg_index++;
    }
    if (count != sub->seg_count) {
      InternalError("PutZSubsecs: miscounted segs in sub %d (%d != %d)\n", i,
                    count, sub->seg_count);
    }
  }
  if (cur_seg_index != lev.num_complete_seg) {
    InternalError("PutZSubsecs miscounted segs (%d != %d)", cur_seg_index,
                  lev.num_complete_seg);
  }
}

void PutZSegs(LevelContext& lev, ByteWriter& z) {
  z.U32(static_cast<uint32_t>(lev.num_complete_seg));
  Ticker(lev.host);
  int count = 0;
  for (int i = 0; i < lev.num_segs; i++) {
    const Seg* seg = lev.segs[i];
    if (!seg->linedef || seg->degenerate) continue;
    if (seg->index != count) {
      InternalError("PutZSegs: seg index mismatch (%d != %d)\n", count,
                    seg->index);
    }
    z.U32(static_cast<uint32_t>(seg->start->index));
    z.U32(static_cast<uint32_t>(seg->end->index));
    z.U16(seg->linedef->index);
    z.U8(seg->side);
    count++;
  }
  if (count != lev.num_complete_seg) {
    InternalError("PutZSegs miscounted (%d != %d)", count,
                  lev.num_complete_seg);
  }
}

// One node entry of the stream, after its subtrees.
void PutZNodes(LevelContext& lev, ByteWriter& z, Node* root) {
  z.U32(static_cast<uint32_t>(lev.num_nodes));
  Ticker(lev.host);
  int next_index = 0;
  if (root) {
    WalkNodeTree(root, [&z, &next_index](Node* node) {
      PutOneV5Node(z, node, &next_index);
    });
  }
  if (next_index != lev.num_nodes) {
    InternalError("PutZNodes miscounted (%d != %d)", next_index, lev.num_nodes);
  }
}

// One seg of the normal tree as the ahead gathering finds it.
struct AheadSeg {
  uint32_t start, end;  // end: the number among the new vertices, if added
  int linedef;
  int side;
  bool added;  // lengthened: its end is a new vertex
};

bool RoundsToOnePoint(const Vertex* a, const Vertex* b) {
  return RoundToInt(a->x) == RoundToInt(b->x) &&
         RoundToInt(a->y) == RoundToInt(b->y);
}

// The segs that RoundOffSubsec and then NormaliseBspTree keep of `sub`,
// appended to `out` in list order, with the ends they will have; false
// where either pass, or the GL numbering the seg order rests on, would not
// hold.  `next_seg` is the GL number the first seg must have, `added` the
// count of new vertices before the next lengthened seg's.
bool AheadSubsecSegs(const Subsec* sub, bool rounded, int* next_seg,
                     uint32_t* added, std::vector<uint8_t>* degen,
                     std::vector<AheadSeg>* out) {
  if (!sub->seg_list) return false;
  auto normal_end = [rounded](const Vertex* v) {
    return !rounded && v->normal_copy ? v->normal_copy : v;
  };
  degen->clear();
  int real_total = 0;
  const Seg* last_real_degen = nullptr;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next) {
    // Written in lev.segs order sorted by these numbers, the kept segs come
    // in list order only when the numbers follow the lists; and a seg
    // marked degenerate already would be skipped by every writer.
    if (seg->index != (*next_seg)++ || seg->degenerate) return false;
    const bool point = !rounded && RoundsToOnePoint(normal_end(seg->start),
                                                    normal_end(seg->end));
    degen->push_back(point);
    if (point) {
      if (seg->linedef) last_real_degen = seg;
    } else if (seg->linedef) {
      real_total++;
    }
  }
  const Seg* lengthened = nullptr;
  if (real_total == 0) {
    if (!last_real_degen) return false;
    const Vertex* s = normal_end(last_real_degen->start);
    const Vertex* e = normal_end(last_real_degen->end);
    const double dx = e->x - s->x;
    const double dy = e->y - s->y;
    if (std::sqrt(dx * dx + dy * dy) == 0) return false;
    lengthened = last_real_degen;
  }
  const size_t first = out->size();
  size_t k = 0;
  for (const Seg* seg = sub->seg_list; seg; seg = seg->next, k++) {
    if (!seg->linedef || ((*degen)[k] && seg != lengthened)) continue;
    const uint32_t end =
        seg == lengthened ? (*added)++
                          : static_cast<uint32_t>(normal_end(seg->end)->index);
    out->push_back({static_cast<uint32_t>(normal_end(seg->start)->index), end,
                    seg->linedef->index, seg->side, seg == lengthened});
  }
  return out->size() > first;
}

// The node entries of the tree under `root` as PutZNodes writes them, into
// `p`; false where that walk would fail or meet a node twice (it would
// number it anew).
bool AheadNodes(const Node* root, int num_nodes, uint8_t* p) {
  struct Frame {
    const Node* node;
    int stage;  // as in WalkNodeTree
    uint32_t child[2];
  };
  std::vector<Frame> stack;
  std::vector<const Node*> seen;
  seen.reserve(static_cast<size_t>(std::max(num_nodes, 0)));
  uint32_t next = 0;
  if (root) stack.push_back({root, 0, {0, 0}});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Node* node = top.node;
    if (top.stage == 0) {
      top.stage = 1;
      if (node->r.node) stack.push_back({node->r.node, 0, {0, 0}});
      continue;
    }
    if (top.stage == 1) {
      top.stage = 2;
      if (node->l.node) stack.push_back({node->l.node, 0, {0, 0}});
      continue;
    }
    uint32_t child[2] = {top.child[0], top.child[1]};
    stack.pop_back();
    const NodeChild* sides[2] = {&node->r, &node->l};
    for (int k = 0; k < 2; k++) {
      if (sides[k]->node) continue;
      if (!sides[k]->subsec) return false;
      child[k] =
          static_cast<uint32_t>(sides[k]->subsec->index) | CHILD_IS_SUBSEC_32;
    }
    if (static_cast<int>(next) >= num_nodes) return false;
    const uint32_t index = next++;
    seen.push_back(node);
    uint8_t* entry = p + static_cast<size_t>(index) * V5_NODE_ENTRY_SIZE;
    PutNodeHead(entry, node);
    entry += NODE_HEAD_SIZE;
    PutU32(entry, child[0]);
    PutU32(entry, child[1]);
    if (!stack.empty()) stack.back().child[stack.back().stage - 1] = index;
  }
  if (static_cast<int>(next) != num_nodes) return false;
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// Gathered ahead, the records go out in pieces of about this many bytes,
// so that the compression can start on the first ones.
constexpr size_t RECORD_PIECE_BYTES = 64 * 1024;
// Subsectors walked by one call of the parallel loop.
constexpr int AHEAD_CHUNK = 1024;

void Append32(std::vector<uint8_t>* piece, uint32_t v) {
  piece->resize(piece->size() + 4);
  WriteU32(piece->data() + piece->size() - 4, v);
}

class WholeRecords : public ZDRecordSink {
 public:
  void Add(std::vector<uint8_t>&& piece) override {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  void Restart() override { bytes.clear(); }
  std::vector<uint8_t> bytes;
};

// The header's count of normal vertices is taken to be the level's before
// the rounding: it grows only by a seg lengthened, and then the records
// begin again.
bool GatherAhead(const LevelContext& lev, const Node* root, bool rounded,
                 ZDRecordSink* sink) {
  int gl_count = 0;
  for (int i = 0; i < lev.num_vertices; i++) {
    if (IsGLVertex(lev.vertices[i])) gl_count++;
  }
  if (gl_count != lev.num_gl_vert) return false;
  auto vertex_piece = [&lev, gl_count](uint32_t normal) {
    std::vector<uint8_t> piece(8 + 8 * static_cast<size_t>(gl_count));
    uint8_t* p = piece.data();
    PutU32(p, normal);
    PutU32(p, static_cast<uint32_t>(lev.num_gl_vert));
    for (int i = 0; i < lev.num_vertices; i++) {
      const Vertex* vert = lev.vertices[i];
      if (!IsGLVertex(vert)) continue;
      PutU32(p, FixedPoint(vert->x));
      PutU32(p, FixedPoint(vert->y));
    }
    return piece;
  };
  const uint32_t guess = static_cast<uint32_t>(lev.num_normal_vert);
  sink->Add(vertex_piece(guess));

  // The subsectors are walked in chunks, side by side where the level has
  // workers; each chunk's seg numbers must carry on from the last one's.
  struct Chunk {
    bool ok = false;
    int first_seg = 0;
    int end_seg = 0;
    uint32_t added = 0;
    std::vector<AheadSeg> segs;
  };
  const int num_subsecs = lev.num_subsecs;
  const int chunk_count = (num_subsecs + AHEAD_CHUNK - 1) / AHEAD_CHUNK;
  std::vector<Chunk> chunks(static_cast<size_t>(chunk_count));
  std::vector<uint32_t> sub_counts(static_cast<size_t>(num_subsecs));
  auto walk = [&lev, rounded, num_subsecs, &chunks, &sub_counts](int c) {
    Chunk& chunk = chunks[static_cast<size_t>(c)];
    const int end = std::min(num_subsecs, (c + 1) * AHEAD_CHUNK);
    const Seg* first = lev.subsecs[c * AHEAD_CHUNK]->seg_list;
    chunk.first_seg = first ? first->index : 0;
    chunk.end_seg = chunk.first_seg;
    std::vector<uint8_t> degen;
    for (int i = c * AHEAD_CHUNK; i < end; i++) {
      const size_t before = chunk.segs.size();
      if (!AheadSubsecSegs(lev.subsecs[i], rounded, &chunk.end_seg,
                           &chunk.added, &degen, &chunk.segs)) {
        return;
      }
      sub_counts[static_cast<size_t>(i)] =
          static_cast<uint32_t>(chunk.segs.size() - before);
    }
    chunk.ok = true;
  };
  ForEach(lev.pool, chunk_count, walk);
  int next_seg = 0;
  uint32_t next_normal = guess;
  size_t seg_total = 0;
  for (Chunk& chunk : chunks) {
    if (!chunk.ok || chunk.first_seg != next_seg) return false;
    next_seg = chunk.end_seg;
    // From the chunk's count of new vertices to the first one's number.
    const uint32_t base = next_normal;
    next_normal += chunk.added;
    chunk.added = base;
    seg_total += chunk.segs.size();
  }
  if (next_seg != lev.num_complete_seg) return false;
  if (next_normal != guess) {
    sink->Restart();
    sink->Add(vertex_piece(next_normal));
  }

  std::vector<uint8_t> piece;
  Append32(&piece, static_cast<uint32_t>(num_subsecs));
  for (uint32_t count : sub_counts) Append32(&piece, count);
  Append32(&piece, static_cast<uint32_t>(seg_total));
  for (const Chunk& chunk : chunks) {
    const size_t at = piece.size();
    piece.resize(at + 11 * chunk.segs.size());
    uint8_t* p = piece.data() + at;
    for (const AheadSeg& seg : chunk.segs) {
      PutU32(p, seg.start);
      PutU32(p, seg.added ? chunk.added + seg.end : seg.end);
      PutU16(p, seg.linedef);
      *p++ = static_cast<uint8_t>(seg.side);
    }
    if (piece.size() >= RECORD_PIECE_BYTES) {
      sink->Add(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) sink->Add(std::move(piece));

  std::vector<uint8_t> nodes(
      4 + V5_NODE_ENTRY_SIZE * static_cast<size_t>(std::max(lev.num_nodes, 0)));
  WriteU32(nodes.data(), static_cast<uint32_t>(lev.num_nodes));
  if (!AheadNodes(root, lev.num_nodes, nodes.data() + 4)) return false;
  sink->Add(std::move(nodes));
  return true;
}

}  // namespace

void ZDRecordFeed::Add(std::vector<uint8_t>&& piece) {
  std::lock_guard<std::mutex> guard(lock_);
  pieces_.push_back(std::move(piece));
  ready_.notify_one();
}

void ZDRecordFeed::Restart() {
  std::lock_guard<std::mutex> guard(lock_);
  pieces_.clear();
  restart_ = true;
}

void ZDRecordFeed::Close(bool usable) {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  usable_ = usable;
  ready_.notify_one();
}

bool ZDRecordFeed::Next(std::vector<uint8_t>* piece, bool* restart) {
  std::unique_lock<std::mutex> guard(lock_);
  ready_.wait(guard, [this] { return closed_ || !pieces_.empty(); });
  *restart = restart_;
  restart_ = false;
  if (pieces_.empty()) return false;
  *piece = std::move(pieces_.front());
  pieces_.pop_front();
  return true;
}

bool ZDRecordFeed::usable() {
  std::lock_guard<std::mutex> guard(lock_);
  return usable_;
}

size_t ZDRecordFeed::waiting() {
  std::lock_guard<std::mutex> guard(lock_);
  return pieces_.size();
}

void CompressZDFeed(ZDRecordFeed* feed, Lump* lump) {
  std::unique_ptr<Lump, void (*)(Lump*)> out(nullptr, FreeLump);
  std::unique_ptr<ZStream> z;
  auto begin = [&out, &z] {
    z.reset();
    out.reset(NewLump(UtilStrDup("NODES")));
    z = std::make_unique<ZStream>();
    ZLibBeginLump(*z, out.get());
  };
  begin();
  std::vector<uint8_t> piece;
  bool restart = false;
  while (feed->Next(&piece, &restart)) {
    if (restart) begin();
    ZLibAppendLump(*z, piece.data(), static_cast<int>(piece.size()));
  }
  if (!feed->usable()) return;
  if (restart) begin();
  ZLibFinishLump(*z);
  AppendLevelLump(lump, out->data, out->length);
}

std::shared_ptr<std::vector<uint8_t>> GatherZDRecordsAhead(
    const LevelContext& lev, const Node* root, bool rounded) {
  WholeRecords whole;
  if (!GatherAhead(lev, root, rounded, &whole)) return nullptr;
  return std::make_shared<std::vector<uint8_t>>(std::move(whole.bytes));
}

bool CompressZDAhead(const LevelContext& lev, const Node* root, bool rounded,
                     Lump* lump, SideTask* compress) {
  if (!compress || !lev.pool || lev.pool->workers() == 0) {
    std::shared_ptr<std::vector<uint8_t>> records =
        GatherZDRecordsAhead(lev, root, rounded);
    if (!records) return false;
    CompressZDRecords(lev.pool, lump, records, records->data(), records->size(),
                      compress);
    return true;
  }
  // The compression waits for pieces: it may only start where a worker
  // takes it up, or where it is waited for after the feed is closed.
  auto feed = std::make_shared<ZDRecordFeed>();
  compress->Start(lev.pool, [feed, lump] { CompressZDFeed(feed.get(), lump); });
  bool usable = false;
  try {
    usable = GatherAhead(lev, root, rounded, feed.get());
  } catch (...) {
    feed->Close(false);
    throw;
  }
  feed->Close(usable);
  return usable;
}

Lump* BeginZDLump(LevelContext& lev) {
  Lump* lump = CreateLevelLump(lev, "NODES");
  AppendLevelLump(lump, lev_ZD_magic, 4);
  return lump;
}

void CompressZDRecords(ThreadPool* pool, Lump* lump,
                       std::shared_ptr<const void> owner, const uint8_t* data,
                       size_t size, SideTask* compress) {
  auto fn = [lump, owner, data, size] {
    ZStream z;
    ZLibBeginLump(z, lump);
    ZLibAppendLump(z, data, static_cast<int>(size));
    ZLibFinishLump(z);
  };
  if (compress) {
    compress->Start(pool, fn);
  } else {
    fn();
  }
}

void SaveZDFormat(LevelContext& lev, Node* root_node, SideTask* compress,
                  bool compressed_ahead) {
  CreateLevelLump(lev, "SEGS");
  CreateLevelLump(lev, "SSECTORS");
  if (compressed_ahead) {
    // The host is ticked as the four record writers below would tick it.
    for (int i = 0; i < 4; i++) Ticker(lev.host);
    return;
  }
  Lump* lump = BeginZDLump(lev);
  // The records are gathered first: the compression, most of the time,
  // then needs nothing of the level and may run beside what follows.
  auto records = std::make_shared<ByteWriter>();
  PutZVertices(lev, *records);
  PutZSubsecs(lev, *records);
  PutZSegs(lev, *records);
  PutZNodes(lev, *records, root_node);
  CompressZDRecords(lev.pool, lump, records, records->data(), records->size(),
                    compress);
}
