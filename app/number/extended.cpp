#include "app/number/extended.h"

#include <cstring>

namespace tavelo {

// x87 extended in memory (little-endian): 8 bytes significand, then 2 bytes of
// sign and exponent; the rest of sizeof(long double) is padding.
ExtendedBits extendedBits(Extended value) {
  unsigned char raw[sizeof(Extended)];
  std::memcpy(raw, &value, sizeof raw);
  ExtendedBits bits{};
  std::memcpy(&bits.significand, raw, 8);
  std::uint16_t signExponent = 0;
  std::memcpy(&signExponent, raw + 8, 2);
  bits.exponent = static_cast<std::uint16_t>(signExponent & 0x7FFF);
  bits.negative = (signExponent & 0x8000) != 0;
  return bits;
}

Extended extendedFromBits(const ExtendedBits& bits) {
  unsigned char raw[sizeof(Extended)] = {};
  std::memcpy(raw, &bits.significand, 8);
  const auto signExponent = static_cast<std::uint16_t>((bits.exponent & 0x7FFF) | (bits.negative ? 0x8000 : 0));
  std::memcpy(raw + 8, &signExponent, 2);
  Extended value;
  std::memcpy(&value, raw, sizeof raw);
  return value;
}

}  // namespace tavelo
