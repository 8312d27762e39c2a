// Byte order and the little-endian fields of WAD data: reading one field at
// a time from lump bytes, and a buffer that lump writers fill field by field.
#ifndef VORNA_BUILDER_BYTES_H_
#define VORNA_BUILDER_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Checks that the processor stores words in one of the two usual orders.
void InitEndian();

// Whether the processor stores the most significant byte first, decided by
// looking at a stored word; the compiler folds it to a constant, so that the
// field helpers below cost a store each where they are used.
inline bool CpuBigEndian() {
  const unsigned char bytes[4] = {0x70, 0x71, 0x72, 0x73};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value == 0x70717273u;
}

// The same call converts from file order to host order and back.
inline uint16_t Endian_U16(uint16_t x) {
  if (!CpuBigEndian()) return x;
  return static_cast<uint16_t>((x >> 8) | (x << 8));
}

inline uint32_t Endian_U32(uint32_t x) {
  if (!CpuBigEndian()) return x;
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

int ReadU8(const uint8_t* p);
int ReadU16(const uint8_t* p);
int ReadS16(const uint8_t* p);
int32_t ReadS32(const uint8_t* p);

inline void WriteU32(uint8_t* p, uint32_t v) {
  v = Endian_U32(v);
  std::memcpy(p, &v, 4);
}

// A field written at `p`, which moves past it.
inline void PutU16(uint8_t*& p, int v) {
  const uint16_t x = Endian_U16(static_cast<uint16_t>(v));
  std::memcpy(p, &x, 2);
  p += 2;
}

inline void PutU32(uint8_t*& p, uint32_t v) {
  WriteU32(p, v);
  p += 4;
}

// Lump bytes gathered in memory, each field in file order.
class ByteWriter {
 public:
  void U8(int v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U16(int v);
  void U32(uint32_t v);
  void Raw(const void* data, size_t length);

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

#endif  // VORNA_BUILDER_BYTES_H_
