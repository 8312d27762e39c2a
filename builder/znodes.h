// The compressed extended nodes: a NODES lump that begins with "ZNOD" and
// holds a zlib stream of vertices, subsectors, segs and nodes.
#ifndef VORNA_BUILDER_ZNODES_H_
#define VORNA_BUILDER_ZNODES_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "level.h"
#include "threads.h"

// With `compress`, the stream is compressed there, beside the caller's
// work; the lump is complete once it has been waited for.  With
// `compressed_ahead`, the NODES lump has been begun by BeginZDLump and
// CompressZDRecords already, and only the emptied SEGS and SSECTORS remain.
void SaveZDFormat(LevelContext& lev, Node* root_node,
                  SideTask* compress = nullptr, bool compressed_ahead = false);

// The records SaveZDFormat compresses, as they will be once the tree has
// been rounded off (unless `rounded`: that has been done) and normalised and
// the GL lumps have put the segs in order, taken from the tree as it stands
// and changing nothing, so that the GL lumps may be written meanwhile.  Null
// where the tree is not as those passes and SaveZDFormat expect; they then
// run and report it as ever.
std::shared_ptr<std::vector<uint8_t>> GatherZDRecordsAhead(
    const LevelContext& lev, const Node* root, bool rounded);
// The records gathered as GatherZDRecordsAhead does and compressed into
// `lump` (begun by BeginZDLump) on `compress`: handed to the compression
// in pieces as they are gathered where the level's pool has workers, all at
// once otherwise.  False, with the lump left to SaveZDFormat, where nothing
// could be gathered ahead.
bool CompressZDAhead(const LevelContext& lev, const Node* root, bool rounded,
                     Lump* lump, SideTask* compress);

// Where the ahead gathering puts the records, in order.
class ZDRecordSink {
 public:
  virtual ~ZDRecordSink() = default;
  virtual void Add(std::vector<uint8_t>&& piece) = 0;
  // What was added is void: the records begin again.
  virtual void Restart() = 0;
};

// The records passed in pieces from the thread that gathers them to the one
// that compresses them.
class ZDRecordFeed : public ZDRecordSink {
 public:
  void Add(std::vector<uint8_t>&& piece) override;
  void Restart() override;
  // No piece follows; `usable`: the records are complete.
  void Close(bool usable);
  // The next piece, waited for; false at the end.  `restart` is set when
  // the pieces taken before are void.
  bool Next(std::vector<uint8_t>* piece, bool* restart);
  bool usable();
  // Pieces added and not yet taken.
  size_t waiting();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::vector<uint8_t>> pieces_;
  bool restart_ = false;
  bool closed_ = false;
  bool usable_ = false;
};

// Compresses what `feed` hands out into `lump` once the feed is closed
// usable, and leaves `lump` alone otherwise; until then in a lump of its
// own, so that pieces made void leave no trace.
void CompressZDFeed(ZDRecordFeed* feed, Lump* lump);

// The NODES lump with its magic, and nothing more yet.
Lump* BeginZDLump(LevelContext& lev);
// Compresses the `size` bytes at `data`, which `owner` keeps, into `lump`
// on `compress` (at once without it).
void CompressZDRecords(ThreadPool* pool, Lump* lump,
                       std::shared_ptr<const void> owner, const uint8_t* data,
                       size_t size, SideTask* compress);

#endif  // VORNA_BUILDER_ZNODES_H_
