#pragma once
// Real48: the six-byte real in which every rate is stored.
//
// Byte 0 is the exponent (bias 129, 0 = the value zero); bytes 1..5 hold the 39
// fraction bits, least significant first; bit 7 of byte 5 is the sign. A value
// carries 40 significant bits, from 2^-128 to (2 - 2^-39) * 2^126.
//
//   Real48ToExtended({83 3A 58 FF E7 51})  == 6.55956999999762047…
//   ExtendedToReal48(6.55957L, dest)        -> dest = 83 3A 58 FF E7 51
//   ExtendedToReal48(1E39L, dest)           -> throws EOverflow, dest unchanged

#include <array>
#include <cstdint>
#include <type_traits>

#include "app/number/extended.h"

namespace tavelo {

struct Real48 {
  std::array<std::uint8_t, 6> bytes{};

  friend bool operator==(const Real48&, const Real48&) = default;
};

static_assert(sizeof(Real48) == 6, "a Real48 is stored as exactly six bytes");
static_assert(std::is_trivially_copyable_v<Real48>, "a Real48 is copied as raw bytes");
static_assert(std::has_unique_object_representations_v<Real48>, "a Real48 has no padding");

// Widening: exact, never fails. Any pattern with byte 0 = 0 reads as +0.
Extended Real48ToExtended(const Real48& value);

// Narrowing: keeps the top 40 significand bits and adds one when the 41st is
// set (halfway goes away from zero; lower bits are not looked at). Magnitudes
// that end below 2^-128 give six zero bytes. Above the range (infinities and NaN
// included) throws EOverflow and leaves `dest` as it was.
void ExtendedToReal48(Extended value, Real48& dest);

// The same, returning the result.
Real48 NarrowToReal48(Extended value);

}  // namespace tavelo
