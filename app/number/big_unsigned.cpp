#include "app/number/big_unsigned.h"

#include <algorithm>
#include <bit>

#include "app/number/exceptions.h"

namespace tavelo::detail {
namespace {

constexpr int kLargestPowerOfFiveIn64Bits = 27;  // 5^27 = 7450580596923828125 < 2^63

constexpr std::uint64_t powerOfFive(int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 5;
  return value;
}

}  // namespace

BigUnsigned::BigUnsigned(std::uint64_t value) : m_size(value != 0 ? 1 : 0) { m_words[0] = value; }

void BigUnsigned::ensureCapacity(int words) {
  if (words > kMaxWords) throw EOverflow();
}

void BigUnsigned::trim() {
  while (m_size > 0 && m_words[m_size - 1] == 0) --m_size;
}

void BigUnsigned::multiply(std::uint64_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < m_size; ++i) {
    const UInt128 product = UInt128{m_words[i]} * factor + carry;
    m_words[i] = static_cast<std::uint64_t>(product);
    carry = static_cast<std::uint64_t>(product >> 64);
  }
  if (carry != 0) {
    ensureCapacity(m_size + 1);
    m_words[m_size++] = carry;
  }
  trim();  // factor 0
}

void BigUnsigned::add(std::uint64_t addend) {
  for (int i = 0; i < m_size && addend != 0; ++i) {
    m_words[i] += addend;
    addend = m_words[i] < addend ? 1 : 0;
  }
  if (addend != 0) {
    ensureCapacity(m_size + 1);
    m_words[m_size++] = addend;
  }
}

void BigUnsigned::multiplyByPowerOfFive(int exponent) {
  if (exponent < 0) throw EInvalidOp();
  constexpr std::uint64_t kStep = powerOfFive(kLargestPowerOfFiveIn64Bits);
  for (; exponent >= kLargestPowerOfFiveIn64Bits; exponent -= kLargestPowerOfFiveIn64Bits) {
    multiply(kStep);
  }
  if (exponent > 0) multiply(powerOfFive(exponent));
}

void BigUnsigned::shiftLeft(int bits) {
  if (bits < 0) throw EInvalidOp();
  const int length = bitLength();
  if (length == 0 || bits == 0) return;
  // Compared this way round so that a huge count cannot overflow the sum.
  if (bits > kMaxBits - length) throw EOverflow();
  const int wordShift = bits / 64;
  const int bitShift = bits % 64;
  const int newSize = (length + bits + 63) / 64;  // exact: the top word is not zero
  // From the top down, so that each source word is read before it is overwritten.
  for (int i = newSize - 1; i >= wordShift; --i) {
    const int source = i - wordShift;
    std::uint64_t word = source < m_size ? m_words[source] << bitShift : 0;
    if (bitShift != 0 && source >= 1) word |= m_words[source - 1] >> (64 - bitShift);
    m_words[i] = word;
  }
  std::fill(m_words, m_words + wordShift, std::uint64_t{0});
  m_size = newSize;
}

bool BigUnsigned::shiftRight(int bits) {
  if (bits < 0) throw EInvalidOp();
  if (m_size == 0 || bits == 0) return false;
  const int wordShift = bits / 64;
  const int bitShift = bits % 64;
  if (wordShift >= m_size) {
    m_size = 0;
    return true;  // the value was not zero
  }
  bool lost = false;
  for (int i = 0; i < wordShift; ++i) lost = lost || m_words[i] != 0;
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

void BigUnsigned::subtractProduct(const BigUnsigned& other, std::uint64_t factor, int wordOffset) {
  std::uint64_t carry = 0;   // of the product
  std::uint64_t borrow = 0;  // of the subtraction
  // The caller keeps the result non-negative, so other * 2^(64 * wordOffset)
  // never has more words than *this; checked so a mistake cannot reach past them.
  if (wordOffset < 0 || other.m_size + wordOffset > m_size) throw EInvalidOp();
  int i = wordOffset;
  for (int j = 0; j < other.m_size; ++i, ++j) {
    const UInt128 product = UInt128{other.m_words[j]} * factor + carry;
    carry = static_cast<std::uint64_t>(product >> 64);
    const auto low = static_cast<std::uint64_t>(product);
    const std::uint64_t word = m_words[i];
    m_words[i] = word - low - borrow;
    borrow = (word < low || word - low < borrow) ? 1 : 0;
  }
  for (; carry != 0 || borrow != 0; ++i) {
    if (i >= m_size) throw EInvalidOp();  // the result would be negative
    const std::uint64_t word = m_words[i];
    m_words[i] = word - carry - borrow;
    borrow = (word < carry || word - carry < borrow) ? 1 : 0;
    carry = 0;
  }
  trim();
}

std::uint64_t BigUnsigned::leadingBits(int& scale) const {
  const int length = bitLength();
  if (length <= 64) {
    scale = 0;
    return m_size > 0 ? m_words[0] : 0;
  }
  scale = length - 64;
  const int word = scale / 64;
  const int bit = scale % 64;
  std::uint64_t top = m_words[word] >> bit;
  if (bit != 0) top |= m_words[word + 1] << (64 - bit);
  return top;
}

UInt128 BigUnsigned::divide(const BigUnsigned& divisor) {
  if (divisor.isZero()) throw EZeroDivide();
  // The quotient must be below 2^127: refused before any word changes.
  const int lengthDifference = bitLength() - divisor.bitLength();
  if (lengthDifference >= 128) throw EOverflow();
  if (lengthDifference == 127) {
    BigUnsigned limit = divisor;
    limit.shiftLeft(127);
    if (compare(*this, limit) >= 0) throw EOverflow();
  }
  // Each round takes off a quotient estimated from the leading 64 bits of
  // both numbers, rounded down so that it is never too large: the first round
  // leaves a quotient of about 2^-62 of the whole, the next a few units.
  UInt128 quotient = 0;
  while (compare(*this, divisor) >= 0) {
    int scale = 0;
    int divisorScale = 0;
    const std::uint64_t top = leadingBits(scale);
    const std::uint64_t divisorTop = divisor.leadingBits(divisorScale);
    // this >= top * 2^scale and divisor < (divisorTop + 1) * 2^divisorScale.
    const UInt128 ratio = (UInt128{top} << 64) / (UInt128{divisorTop} + 1);  // times 2^64
    const int shift = scale - divisorScale;                                  // >= 0 while this >= divisor
    // At most 127 after the check above, and then top < divisorTop + 1, so the
    // estimate stays below 2^127; checked again so that no shift can overflow.
    if (shift > 127) throw EOverflow();
    UInt128 estimate = shift >= 64 ? ratio << (shift - 64) : ratio >> (64 - shift);
    if (estimate == 0) estimate = 1;  // this >= divisor: at least one
    subtractProduct(divisor, static_cast<std::uint64_t>(estimate), 0);
    if (estimate >> 64 != 0) subtractProduct(divisor, static_cast<std::uint64_t>(estimate >> 64), 1);
    quotient += estimate;
  }
  return quotient;
}

int BigUnsigned::bitLength() const {
  if (m_size == 0) return 0;
  return (m_size - 1) * 64 + static_cast<int>(std::bit_width(m_words[m_size - 1]));
}

UInt128 BigUnsigned::low128() const {
  if (m_size > 2) throw EOverflow();
  UInt128 value = 0;
  if (m_size > 1) value = UInt128{m_words[1]} << 64;
  if (m_size > 0) value |= m_words[0];
  return value;
}

int compare(const BigUnsigned& a, const BigUnsigned& b) {
  if (a.m_size != b.m_size) return a.m_size < b.m_size ? -1 : 1;
  for (int i = a.m_size - 1; i >= 0; --i) {
    if (a.m_words[i] != b.m_words[i]) return a.m_words[i] < b.m_words[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace tavelo::detail
