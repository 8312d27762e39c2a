/*
 * Streams bytes through zlib into a lump in fixed-size chunks. A stream is begun, fed any number
 * of times and then finished. The lump pointer doubles as the open flag, so calls out of order
 * reach InternalError.
 */
#include "zstream.h"

#include <cstring>

#include "util.h"

ZStream::~ZStream() {
  if (zout_lump) deflateEnd(&zout_stream);
}

void ZLibBeginLump(ZStream& z, Lump* lump) {
  if (z.zout_lump) InternalError("ZLibBeginLump: a stream is already open");
  z.zout_lump = lump;
  std::memset(&z.zout_stream, 0, sizeof(z.zout_stream));
  z.zout_stream.zalloc = Z_NULL;
  z.zout_stream.zfree = Z_NULL;
  z.zout_stream.opaque = Z_NULL;
  if (deflateInit(&z.zout_stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    // The destructor takes a set pointer to mean live deflate state, so it is cleared before the
    // failure is reported.
    z.zout_lump = nullptr;
    FatalError("Trouble setting up zlib compression");
  }
  z.zout_stream.next_out = z.zout_buffer.data();
  z.zout_stream.avail_out = ZOUT_BUFFER_SIZE;
}

namespace {

void FlushZoutBuffer(ZStream& z) {
  AppendLevelLump(z.zout_lump, z.zout_buffer.data(), ZOUT_BUFFER_SIZE);
  z.zout_stream.next_out = z.zout_buffer.data();
  z.zout_stream.avail_out = ZOUT_BUFFER_SIZE;
}

}  // namespace

void ZLibAppendLump(ZStream& z, const void* data, int length) {
  if (length == 0) return;
  if (!z.zout_lump) InternalError("ZLibAppendLump: no stream is open");

  z.zout_stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.zout_stream.avail_in = static_cast<uInt>(length);
  while (z.zout_stream.avail_in > 0) {
    if (deflate(&z.zout_stream, Z_NO_FLUSH) != Z_OK) {
      FatalError("Trouble compressing %d bytes (zlib)\n", length);
    }
    // Emptying the buffer the moment it fills gives every deflate call output room; without room
    // it could return Z_BUF_ERROR, which counts as failure here.
    if (z.zout_stream.avail_out == 0) FlushZoutBuffer(z);
  }
}

void ZLibFinishLump(ZStream& z) {
  if (!z.zout_lump) InternalError("ZLibFinishLump: no stream is open");

  z.zout_stream.next_in = Z_NULL;
  z.zout_stream.avail_in = 0;
  for (;;) {
    int result = deflate(&z.zout_stream, Z_FINISH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) FatalError("Trouble finishing compression (zlib)\n");
    if (z.zout_stream.avail_out == 0) FlushZoutBuffer(z);
  }
  // The last chunk is usually partial: with 1000 of 1024 bytes still free, 24 are appended.
  int used = ZOUT_BUFFER_SIZE - static_cast<int>(z.zout_stream.avail_out);
  if (used > 0) AppendLevelLump(z.zout_lump, z.zout_buffer.data(), used);
  deflateEnd(&z.zout_stream);
  z.zout_lump = nullptr;
}
