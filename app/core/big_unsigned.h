#pragma once
// A fixed-capacity unsigned big integer for exact decimal scaling of extended
// values: powers of five, shifts, comparison, subtraction and a division whose
// quotient is known to be small. No heap; the words live in the object.
//
//   BigUnsigned a(3);
//   a.multiplyByPowerOfFive(2);        // 75
//   a.shiftLeft(1);                    // 150
//   BigUnsigned r = a;
//   r.divide(BigUnsigned(7)) == 21     // r is now the remainder 3
//
// The capacity (kMaxBits) covers every product and quotient of an extended
// significand with a power of ten inside the extended range; going beyond it is
// a programming error (checked by assert).

#include <cstdint>

namespace tavelo::detail {

__extension__ typedef unsigned __int128 UInt128;  // g++ built-in; ISO C++ has no 128-bit type

class BigUnsigned {
 public:
  static constexpr int kMaxWords = 200;
  static constexpr int kMaxBits = kMaxWords * 64;

  explicit BigUnsigned(std::uint64_t value);

  void multiply(std::uint64_t factor);
  void add(std::uint64_t addend);
  void multiplyByPowerOfFive(int exponent);
  void shiftLeft(int bits);
  // Shifts right; true when a non-zero bit was shifted out.
  bool shiftRight(int bits);
  // *this -= other; requires *this >= other.
  void subtract(const BigUnsigned& other);
  // Returns floor(*this / divisor) and leaves the remainder in *this. The
  // quotient must be below 2^127 (the caller knows its size).
  UInt128 divide(const BigUnsigned& divisor);

  [[nodiscard]] int bitLength() const;
  [[nodiscard]] bool isZero() const { return m_size == 0; }
  // The value, which must be below 2^128.
  [[nodiscard]] UInt128 low128() const;

  // Negative, zero or positive as a < b, a == b, a > b.
  friend int compare(const BigUnsigned& a, const BigUnsigned& b);

 private:
  void trim();
  // *this -= other * factor * 2^(64 * wordOffset); the result must not be negative.
  void subtractProduct(const BigUnsigned& other, std::uint64_t factor, int wordOffset);
  // The leading 64 bits: the value lies in [top, top + 1) * 2^scale.
  std::uint64_t leadingBits(int& scale) const;

  std::uint64_t m_words[kMaxWords];  // least significant first; only [0, m_size) is meaningful
  int m_size;                        // no zero word at the top
};

}  // namespace tavelo::detail
