/*
 * Moves integers between host order and the little-endian order of WAD data; memcpy lets the
 * readers take unaligned fields, and ByteWriter converts each field before appending it.
 */
#include "bytes.h"

#include <cstring>

#include "util.h"

void InitEndian() {
  const unsigned char bytes[4] = {0x70, 0x71, 0x72, 0x73};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if (value != 0x70717273u && value != 0x73727170u) {
    FatalError("Sanity check failed: weird endianness (0x%08x)", value);
  }
}

int ReadU8(const uint8_t* p) { return *p; }

int ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return Endian_U16(v);
}

int ReadS16(const uint8_t* p) {
  // The cast through int16_t restores the sign: 0xFFFF becomes -1, not 65535.
  return static_cast<int16_t>(static_cast<uint16_t>(ReadU16(p)));
}

int32_t ReadS32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(Endian_U32(v));
}

void ByteWriter::U16(int v) {
  // Keeps the low 16 bits, so -1 is stored as 0xFFFF.
  const uint16_t x = Endian_U16(static_cast<uint16_t>(v));
  Raw(&x, 2);
}

void ByteWriter::U32(uint32_t v) {
  const uint32_t x = Endian_U32(v);
  Raw(&x, 4);
}

void ByteWriter::Raw(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + length);
}
