/*
 * Holds an unsigned integer as up to kMaxWords 64-bit words, least significant first. m_size
 * counts the used words, and trim() keeps the top word non-zero, so zero is m_size 0 and compare
 * can order by size first. Each mutator works in place and ends with trim() wherever the top words
 * can become zero. divide lines the divisor up with shiftLeft, then takes one quotient bit per
 * round using compare and subtract, halving the divisor with shiftRight. Capacity limits and
 * preconditions are checked only by assert.
 */
#include "app/core/big_unsigned.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace tavelo::detail {
namespace {

constexpr int kLargestPowerOfFiveIn64Bits = 27;  // 5^27 = 7450580596923828125 < 2^63

// Evaluated at compile time for kStep; callers pass at most 27, so the product never wraps.
constexpr std::uint64_t powerOfFive(int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 5;
  return value;
}

}  // namespace

// A zero value gets m_size 0, and m_words[0] is still written. Like every word from m_size up,
// that word then carries no meaning.
BigUnsigned::BigUnsigned(std::uint64_t value) : m_size(value != 0 ? 1 : 0) { m_words[0] = value; }

void BigUnsigned::trim() {
  while (m_size > 0 && m_words[m_size - 1] == 0) --m_size;
}

void BigUnsigned::multiply(std::uint64_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < m_size; ++i) {
    // Cannot overflow: (2^64-1)^2 + (2^64-1) = 2^128 - 2^64.
    const UInt128 product = UInt128{m_words[i]} * factor + carry;
    m_words[i] = static_cast<std::uint64_t>(product);
    carry = static_cast<std::uint64_t>(product >> 64);
  }
  if (carry != 0) {
    assert(m_size < kMaxWords);
    m_words[m_size++] = carry;
  }
  // A zero factor turns every word to 0, and trim then brings m_size down to 0.
  trim();  // factor 0
}

void BigUnsigned::multiplyByPowerOfFive(int exponent) {
  assert(exponent >= 0);
  constexpr std::uint64_t kStep = powerOfFive(kLargestPowerOfFiveIn64Bits);
  // Exponent 30 gives one multiply by 5^27, then one by 5^3 = 125.
  for (; exponent >= kLargestPowerOfFiveIn64Bits; exponent -= kLargestPowerOfFiveIn64Bits) {
    multiply(kStep);
  }
  if (exponent > 0) multiply(powerOfFive(exponent));
}

void BigUnsigned::shiftLeft(int bits) {
  assert(bits >= 0);
  if (m_size == 0 || bits == 0) return;
  const int wordShift = bits / 64;
  const int bitShift = bits % 64;
  const int newSize = m_size + wordShift + 1;
  assert(newSize <= kMaxWords);
  m_words[newSize - 1] = 0;
  // Runs top down so each source word is read before a lower index overwrites it. For value 1
  // shifted by 64, the word lands in m_words[1], m_words[0] is zeroed, and newSize 3 trims to 2.
  for (int i = m_size - 1; i >= 0; --i) {
    const std::uint64_t word = m_words[i];
    if (bitShift != 0) m_words[i + wordShift + 1] |= word >> (64 - bitShift);
    m_words[i + wordShift] = word << bitShift;
  }
  std::fill(m_words, m_words + wordShift, std::uint64_t{0});
  m_size = newSize;
  trim();
}

bool BigUnsigned::shiftRight(int bits) {
  assert(bits >= 0);
  if (m_size == 0 || bits == 0) return false;
  const int wordShift = bits / 64;
  const int bitShift = bits % 64;
  if (wordShift >= m_size) {
    m_size = 0;
    return true;  // the value was not zero
  }
  bool lost = false;
  for (int i = 0; i < wordShift; ++i) lost = lost || m_words[i] != 0;
  // Checks the bits below bitShift in the lowest kept word. Value 5 shifted by 1 drops its low 1,
  // so lost is true and 2 remains.
  if (bitShift != 0) lost = lost || (m_words[wordShift] << (64 - bitShift)) != 0;
  const int newSize = m_size - wordShift;
  for (int i = 0; i < newSize; ++i) {
    std::uint64_t word = m_words[i + wordShift] >> bitShift;
    if (bitShift != 0 && i + wordShift + 1 < m_size) word |= m_words[i + wordShift + 1] << (64 - bitShift);
    m_words[i] = word;
  }
  m_size = newSize;
  trim();
  return lost;
}

void BigUnsigned::subtract(const BigUnsigned& other) {
  assert(compare(*this, other) >= 0);
  std::uint64_t borrow = 0;
  for (int i = 0; i < m_size; ++i) {
    const std::uint64_t subtrahend = i < other.m_size ? other.m_words[i] : 0;
    const std::uint64_t word = m_words[i];
    const std::uint64_t difference = word - subtrahend - borrow;
    // A borrow also passes on when the words are equal and a borrow came in: 0 - 0 - 1 wraps to
    // all ones with borrow 1.
    borrow = (word < subtrahend || (word == subtrahend && borrow != 0)) ? 1 : 0;
    m_words[i] = difference;
    // Past other's words with no borrow left, the remaining words are unchanged.
    if (i >= other.m_size && borrow == 0) break;
  }
  trim();
}

UInt128 BigUnsigned::divide(BigUnsigned divisor) {
  assert(!divisor.isZero());
  // Restoring division on the few quotient bits only: line the divisor up with
  // the dividend, then subtract it and halve it once per quotient bit.
  const int shift = std::max(0, bitLength() - divisor.bitLength());
  // The quotient has at most shift + 1 bits, so it stays below 2^127.
  assert(shift < 127);
  divisor.shiftLeft(shift);
  UInt128 quotient = 0;
  // For 150 / 7, shift 5 makes the divisor 224. The rounds give the bits 0,1,0,1,0,1, so the
  // quotient is 21 and the remainder 3.
  for (int i = shift; i >= 0; --i) {
    quotient <<= 1;
    if (compare(*this, divisor) >= 0) {
      subtract(divisor);
      quotient |= 1;
    }
    // Each halving drops only zeros put there by shiftLeft, so the divisor returns exactly to its
    // original value and the lost flag is not needed.
    if (i > 0) divisor.shiftRight(1);
  }
  return quotient;
}

int BigUnsigned::bitLength() const {
  if (m_size == 0) return 0;
  // Two words with top word 1 give 64 + 1 = 65.
  return (m_size - 1) * 64 + static_cast<int>(std::bit_width(m_words[m_size - 1]));
}

UInt128 BigUnsigned::low128() const {
  assert(m_size <= 2);
  UInt128 value = 0;
  if (m_size > 1) value = UInt128{m_words[1]} << 64;
  if (m_size > 0) value |= m_words[0];
  return value;
}

int compare(const BigUnsigned& a, const BigUnsigned& b) {
  // Valid because trim leaves no zero top word, so more words always means a larger value.
  if (a.m_size != b.m_size) return a.m_size < b.m_size ? -1 : 1;
  for (int i = a.m_size - 1; i >= 0; --i) {
    if (a.m_words[i] != b.m_words[i]) return a.m_words[i] < b.m_words[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace tavelo::detail
