#include "bytes.h"

#include <cstring>

#include "util.h"

namespace {

// Whether the processor stores the most significant byte first; decided by
// looking at a stored word, like InitEndian does.
bool BigEndian() {
  const unsigned char bytes[4] = {0x70, 0x71, 0x72, 0x73};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value == 0x70717273u;
}

const bool cpu_big_endian = BigEndian();

}  // namespace

void InitEndian() {
  const unsigned char bytes[4] = {0x70, 0x71, 0x72, 0x73};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if (value != 0x70717273u && value != 0x73727170u) {
    FatalError("Sanity check failed: weird endianness (0x%08x)", value);
  }
}

uint16_t Endian_U16(uint16_t x) {
  if (!cpu_big_endian) return x;
  return static_cast<uint16_t>((x >> 8) | (x << 8));
}

uint32_t Endian_U32(uint32_t x) {
  if (!cpu_big_endian) return x;
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

int ReadU8(const uint8_t* p) { return *p; }

int ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return Endian_U16(v);
}

int ReadS16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(ReadU16(p)));
}

int32_t ReadS32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(Endian_U32(v));
}

void WriteU32(uint8_t* p, uint32_t v) {
  v = Endian_U32(v);
  std::memcpy(p, &v, 4);
}

void PutU16(uint8_t*& p, int v) {
  const uint16_t x = Endian_U16(static_cast<uint16_t>(v));
  std::memcpy(p, &x, 2);
  p += 2;
}

void PutU32(uint8_t*& p, uint32_t v) {
  WriteU32(p, v);
  p += 4;
}

void ByteWriter::U16(int v) {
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
