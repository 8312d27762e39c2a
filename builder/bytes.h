// Byte order and the little-endian fields of WAD data: reading one field at
// a time from lump bytes, and a buffer that lump writers fill field by field.
#ifndef VORNA_BUILDER_BYTES_H_
#define VORNA_BUILDER_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// Checks that the processor stores words in one of the two usual orders.
void InitEndian();
// The same call converts from file order to host order and back.
uint16_t Endian_U16(uint16_t x);
uint32_t Endian_U32(uint32_t x);

int ReadU8(const uint8_t* p);
int ReadU16(const uint8_t* p);
int ReadS16(const uint8_t* p);
int32_t ReadS32(const uint8_t* p);
void WriteU32(uint8_t* p, uint32_t v);
// A field written at `p`, which moves past it.
void PutU16(uint8_t*& p, int v);
void PutU32(uint8_t*& p, uint32_t v);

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
