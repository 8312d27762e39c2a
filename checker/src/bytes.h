// Little-endian field access, independent of the host's byte order.
#ifndef VORNA_CHECKER_SRC_BYTES_H_
#define VORNA_CHECKER_SRC_BYTES_H_

#include <cstddef>
#include <cstdint>

inline uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t ReadS16(const uint8_t* p) {
  return static_cast<int16_t>(ReadU16(p));
}
inline uint32_t ReadU32(const uint8_t* p) {
  // Each byte is widened before its shift, because a promoted int would overflow with a top byte
  // of 0x80 or more. Bytes 78 56 34 12 (hex) give 0x12345678.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t ReadS32(const uint8_t* p) {
  return static_cast<int32_t>(ReadU32(p));
}

// A bounded cursor: reading past the end sets `overrun` and yields zeros.
struct ByteCursor {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool overrun = false;

  bool Has(size_t n) const {
    // Subtracting avoids the overflow that pos + n could have. If pos were beyond size the
    // difference would wrap to a huge value, hence the last test.
    return !overrun && size - pos >= n && pos <= size;
  }
  // A failed take leaves pos alone but sets overrun for good: with 2 bytes left, Take(4) fails and
  // so does a later Take(2).
  const uint8_t* Take(size_t n) {
    if (!Has(n)) {
      overrun = true;
      return nullptr;
    }
    const uint8_t* p = data + pos;
    pos += n;
    return p;
  }
  uint32_t U32() {
    const uint8_t* p = Take(4);
    return p ? ReadU32(p) : 0;
  }
  int32_t S32() { return static_cast<int32_t>(U32()); }
  uint16_t U16() {
    const uint8_t* p = Take(2);
    return p ? ReadU16(p) : 0;
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  uint8_t U8() {
    const uint8_t* p = Take(1);
    return p ? p[0] : 0;
  }
};

#endif  // VORNA_CHECKER_SRC_BYTES_H_
