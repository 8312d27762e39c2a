// The compressed lump stream: zlib deflate output appended to a lump as it
// is produced.  One stream per ZStream record.
#ifndef VORNA_BUILDER_ZSTREAM_H_
#define VORNA_BUILDER_ZSTREAM_H_

#include <zlib.h>

#include <array>
#include <cstdint>

#include "wad.h"

constexpr int ZOUT_BUFFER_SIZE = 1024;

struct ZStream {
  Lump* zout_lump = nullptr;  // null when no stream is open
  z_stream zout_stream{};
  std::array<uint8_t, ZOUT_BUFFER_SIZE> zout_buffer{};

  ZStream() = default;
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  // Ends a stream left open by a failure.
  ~ZStream();
};

void ZLibBeginLump(ZStream& z, Lump* lump);
void ZLibAppendLump(ZStream& z, const void* data, int length);
void ZLibFinishLump(ZStream& z);

#endif  // VORNA_BUILDER_ZSTREAM_H_
