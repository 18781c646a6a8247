#pragma once
// Extended: the 80-bit extended-precision format of all amount and rate arithmetic.
//
// On x86-64 with g++, long double is the x87 format itself: 64-bit significand
// with an explicit integer bit, 15-bit exponent (bias 16383), rounding to nearest
// even at 64 bits.

#include <cstdint>
#include <limits>

namespace tavelo {

using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64,
              "amounts need the x87 extended format: a 64-bit significand");
static_assert(std::numeric_limits<Extended>::max_exponent == 16384,
              "amounts need the x87 extended format: a 15-bit exponent");
static_assert(std::numeric_limits<Extended>::has_denorm == std::denorm_present,
              "the x87 extended format has subnormals");

// The raw fields of an extended value.
struct ExtendedBits {
  std::uint64_t significand;  // integer bit included (bit 63)
  std::uint16_t exponent;     // biased, 0..32767
  bool negative;
};

ExtendedBits extendedBits(Extended value);
Extended extendedFromBits(const ExtendedBits& bits);

}  // namespace tavelo
