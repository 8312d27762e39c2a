// The compressed extended nodes: a NODES lump that begins with "ZNOD" and
// holds a zlib stream of vertices, subsectors, segs and nodes.
#ifndef VORNA_BUILDER_ZNODES_H_
#define VORNA_BUILDER_ZNODES_H_

#include "level.h"
#include "threads.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "bytes.h"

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
// The NODES lump with its magic, and nothing more yet.
Lump* BeginZDLump(LevelContext& lev);
// Compresses the `size` bytes at `data`, which `owner` keeps, into `lump`
// on `compress` (at once without it).
void CompressZDRecords(ThreadPool* pool, Lump* lump,
                       std::shared_ptr<const void> owner, const uint8_t* data,
                       size_t size, SideTask* compress);

#endif  // VORNA_BUILDER_ZNODES_H_
