#pragma once
// A fixed-capacity unsigned big integer for exact decimal scaling of extended
// values: powers of five, shifts, comparison and a division whose quotient is
// known to be small. No heap; the words live in the object.
//
//   BigUnsigned a(3);
//   a.multiplyByPowerOfFive(2);        // 75
//   a.shiftLeft(1);                    // 150
//   BigUnsigned r = a;
//   r.divide(BigUnsigned(7)) == 21     // r is now the remainder 3
//
// The capacity (kMaxBits) covers every product and quotient of an extended
// significand with a power of ten inside the extended range. Every operation
// checks it, in every build: a result that would not fit throws EOverflow
// before anything is written past the words, as does a quotient or low128()
// too large for its type; a negative count throws EInvalidOp and a zero
// divisor EZeroDivide (app/number/exceptions.h). After a throw the value is
// unspecified; the object stays usable and can be assigned.
//   BigUnsigned big(1);
//   big.shiftLeft(BigUnsigned::kMaxBits - 1);  // fits: the top bit of the last word
//   big.shiftLeft(1);                           // throws EOverflow
//   big.multiply(2);                            // throws EOverflow

#include <cstddef>
#include <cstdint>
#include <span>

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
  // Returns floor(*this / divisor) and leaves the remainder in *this. The
  // quotient must be below 2^127 (the caller knows its size); a larger one
  // throws EOverflow and leaves *this as it was.
  UInt128 divide(const BigUnsigned& divisor);

  [[nodiscard]] int bitLength() const;
  [[nodiscard]] bool isZero() const { return m_size == 0; }
  // The value, which must be below 2^128.
  [[nodiscard]] UInt128 low128() const;
  // The words, least significant first, with no zero word at the top.
  [[nodiscard]] std::span<const std::uint64_t> words() const { return {m_words, static_cast<std::size_t>(m_size)}; }

  // Negative, zero or positive as a < b, a == b, a > b.
  friend int compare(const BigUnsigned& a, const BigUnsigned& b);

 private:
  void trim();
  // Throws EOverflow unless `words` words fit.
  static void ensureCapacity(int words);
  // *this -= other * factor * 2^(64 * wordOffset); the result must not be negative.
  void subtractProduct(const BigUnsigned& other, std::uint64_t factor, int wordOffset);
  // The leading 64 bits: the value lies in [top, top + 1) * 2^scale.
  std::uint64_t leadingBits(int& scale) const;

  std::uint64_t m_words[kMaxWords];  // least significant first; only [0, m_size) is meaningful
  int m_size;                        // no zero word at the top
};

}  // namespace tavelo::detail
