/*
 * Converts between the six-byte Real48 and extended by moving fields. Widening sets the integer
 * bit, puts the 39 fraction bits at the top of the significand and shifts the exponent. Narrowing
 * drops the low 24 significand bits with a one-bit round, then shifts the exponent back and packs
 * the bytes.
 */
#include "app/number/real48.h"

#include "app/number/exceptions.h"

namespace tavelo {
namespace {

// Real48 byte 129 and extended exponent 16383 both mean 2^0, so adding 16254 maps one to the
// other.
constexpr int kExponentShift = 16383 - 129;  // extended bias minus Real48 bias

}  // namespace

Extended Real48ToExtended(const Real48& value) {
  const auto& b = value.bytes;
  if (b[0] == 0) return 0.0L;
  const std::uint64_t fraction = (std::uint64_t{b[5] & 0x7Fu} << 32) | (std::uint64_t{b[4]} << 24) |
                                 (std::uint64_t{b[3]} << 16) | (std::uint64_t{b[2]} << 8) | std::uint64_t{b[1]};
  ExtendedBits bits{};
  bits.significand = (std::uint64_t{1} << 63) | (fraction << 24);
  bits.exponent = static_cast<std::uint16_t>(b[0] + kExponentShift);
  bits.negative = (b[5] & 0x80) != 0;
  return extendedFromBits(bits);
}

void ExtendedToReal48(Extended value, Real48& dest) {
  const ExtendedBits bits = extendedBits(value);
  std::uint64_t kept = bits.significand >> 24;  // integer bit and 39 fraction bits
  int exponent = static_cast<int>(bits.exponent) - kExponentShift;
  // Bit 23 is the first dropped bit. The sign is kept apart, so adding one here rounds halfway
  // away from zero.
  if (((bits.significand >> 23) & 1) != 0) {
    ++kept;
    if ((kept >> 40) != 0) {  // carried out of 40 bits: 1.000… one binade up
      kept >>= 1;
      ++exponent;
    }
  }
  // Byte 0 equal to 0 means zero, so anything that lands below 2^-128 becomes six zero bytes.
  if (exponent <= 0) {
    dest = Real48{};
    return;
  }
  if (exponent > 255) throw EOverflow();
  const std::uint64_t fraction = kept & ((std::uint64_t{1} << 39) - 1);
  Real48 result;
  result.bytes[0] = static_cast<std::uint8_t>(exponent);
  result.bytes[1] = static_cast<std::uint8_t>(fraction);
  result.bytes[2] = static_cast<std::uint8_t>(fraction >> 8);
  result.bytes[3] = static_cast<std::uint8_t>(fraction >> 16);
  result.bytes[4] = static_cast<std::uint8_t>(fraction >> 24);
  result.bytes[5] = static_cast<std::uint8_t>(((fraction >> 32) & 0x7F) | (bits.negative ? 0x80 : 0));
  dest = result;
}

Real48 NarrowToReal48(Extended value) {
  Real48 result;
  ExtendedToReal48(value, result);
  return result;
}

}  // namespace tavelo
