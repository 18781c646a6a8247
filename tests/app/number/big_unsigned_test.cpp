// BigUnsigned against GMP: every operation on random and edge values gives
// GMP's exact result, and every result past the capacity is refused with an
// exception instead of a write past the words.
#include "app/number/big_unsigned.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "app/number/exceptions.h"

namespace tavelo::detail {
namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

mpz_class toMpz(const BigUnsigned& value) {
  mpz_class result;
  const auto words = value.words();
  // Most significant word first, 64 bits at a time.
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    result <<= 64;
    result += mpz_class(std::to_string(*it));
  }
  return result;
}

mpz_class toMpz(UInt128 value) {
  return (mpz_class(std::to_string(static_cast<std::uint64_t>(value >> 64))) << 64) +
         mpz_class(std::to_string(static_cast<std::uint64_t>(value)));
}

mpz_class toMpz(std::uint64_t value) { return mpz_class(std::to_string(value)); }

mpz_class powerOfFive(int exponent) {
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 5, static_cast<unsigned long>(exponent));
  return power;
}

// A value of about `bits` bits built from random words (through multiply and
// add, which the GMP mirror checks step by step), with runs of all-ones and
// zero words to exercise carries and borrows.
struct Pair {
  BigUnsigned big{0};
  mpz_class exact{0};
};

Pair randomValue(std::mt19937_64& random, int bits) {
  Pair pair;
  for (int done = 0; done < bits; done += 64) {
    std::uint64_t word = random();
    switch (random() % 4) {
      case 0:
        word = kAllOnes;
        break;
      case 1:
        word = 0;
        break;
      default:
        break;
    }
    pair.big.shiftLeft(64);
    pair.big.add(word);
    pair.exact = (pair.exact << 64) + toMpz(word);
    EXPECT_EQ(toMpz(pair.big), pair.exact);
  }
  return pair;
}

TEST(BigUnsignedTest, RandomOperationsMatchGmp) {
  std::mt19937_64 random(20261217);
  for (int round = 0; round < 400; ++round) {
    const int bits = 1 + static_cast<int>(random() % 3000);
    Pair a = randomValue(random, bits);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << a.exact.get_str(16));

    const std::uint64_t factor = random() >> (random() % 64);
    a.big.multiply(factor);
    a.exact *= toMpz(factor);
    ASSERT_EQ(toMpz(a.big), a.exact) << "multiply by " << factor;

    const std::uint64_t addend = random() % 3 == 0 ? kAllOnes : random();
    a.big.add(addend);
    a.exact += toMpz(addend);
    ASSERT_EQ(toMpz(a.big), a.exact) << "add " << addend;

    const int five = static_cast<int>(random() % 200);
    a.big.multiplyByPowerOfFive(five);
    a.exact *= powerOfFive(five);
    ASSERT_EQ(toMpz(a.big), a.exact) << "times 5^" << five;

    const int left = static_cast<int>(random() % 700);
    a.big.shiftLeft(left);
    a.exact <<= left;
    ASSERT_EQ(toMpz(a.big), a.exact) << "shift left " << left;
    ASSERT_EQ(a.big.bitLength(), static_cast<int>(mpz_sizeinbase(a.exact.get_mpz_t(), 2)) * (a.exact != 0));

    const int right = static_cast<int>(random() % 700);
    const mpz_class lost = a.exact - ((a.exact >> right) << right);
    ASSERT_EQ(a.big.shiftRight(right), lost != 0) << "shift right " << right;
    a.exact >>= right;
    ASSERT_EQ(toMpz(a.big), a.exact) << "shift right " << right;

    // A divisor that leaves a quotient below 2^127, as the callers guarantee.
    const int divisorBits = std::max(1, a.big.bitLength() - static_cast<int>(random() % 127));
    const Pair divisor = randomValue(random, divisorBits);
    if (divisor.big.isZero()) continue;
    const mpz_class quotient = a.exact / divisor.exact;
    if (quotient >= (mpz_class(1) << 127)) continue;
    const int order = compare(a.big, divisor.big);
    EXPECT_EQ(order < 0, a.exact < divisor.exact);
    EXPECT_EQ(order == 0, a.exact == divisor.exact);
    ASSERT_EQ(toMpz(a.big.divide(divisor.big)), quotient);
    ASSERT_EQ(toMpz(a.big), a.exact % divisor.exact) << "remainder";
    if (a.big.bitLength() <= 128) {
      EXPECT_EQ(toMpz(a.big.low128()), toMpz(a.big));
    }
  }
}

TEST(BigUnsignedTest, ValuesAtTheCapacityAreExact) {
  // The largest value: kMaxBits ones, made by shifts and adds.
  BigUnsigned big(kAllOnes);
  for (int i = 1; i < BigUnsigned::kMaxWords; ++i) {
    big.shiftLeft(64);
    big.add(kAllOnes);
  }
  const mpz_class largest = (mpz_class(1) << BigUnsigned::kMaxBits) - 1;
  EXPECT_EQ(toMpz(big), largest);
  EXPECT_EQ(big.bitLength(), BigUnsigned::kMaxBits);

  // The top bit reached by one shift of a full last word's worth of bits.
  BigUnsigned top(1);
  top.shiftLeft(BigUnsigned::kMaxBits - 1);
  EXPECT_EQ(toMpz(top), mpz_class(1) << (BigUnsigned::kMaxBits - 1));
  // The largest power of five that fits, multiplied up in steps.
  int five = 0;
  while (mpz_sizeinbase(powerOfFive(five + 1).get_mpz_t(), 2) <= BigUnsigned::kMaxBits) ++five;
  BigUnsigned power(1);
  power.multiplyByPowerOfFive(five);
  EXPECT_EQ(toMpz(power), powerOfFive(five));

  // A quotient just below 2^127 is accepted; 2^127 itself is not.
  BigUnsigned dividend(1);
  dividend.shiftLeft(127);
  BigUnsigned below = dividend;
  EXPECT_EQ(toMpz(below.divide(BigUnsigned(2))), mpz_class(1) << 126);
  EXPECT_THROW(dividend.divide(BigUnsigned(1)), EOverflow);
  EXPECT_EQ(toMpz(dividend), mpz_class(1) << 127) << "a refused division leaves the value";
}

// Each operation that would need a word past the capacity, from a value that
// fills it, is refused; the object keeps at most its capacity of words.
TEST(BigUnsignedTest, PastTheCapacityThrowsInsteadOfWriting) {
  struct Case {
    const char* name;
    void (*act)(BigUnsigned&);
  };
  static constexpr Case kCases[] = {
      {"multiply carries out", [](BigUnsigned& v) { v.multiply(2); }},
      {"add carries out", [](BigUnsigned& v) { v.add(1); }},
      {"power of five", [](BigUnsigned& v) { v.multiplyByPowerOfFive(1); }},
      {"shift left by one bit", [](BigUnsigned& v) { v.shiftLeft(1); }},
      {"shift left by a word", [](BigUnsigned& v) { v.shiftLeft(64); }},
      {"shift left by a huge count", [](BigUnsigned& v) { v.shiftLeft(2'000'000'000); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BigUnsigned full(kAllOnes);
    for (int i = 1; i < BigUnsigned::kMaxWords; ++i) {
      full.shiftLeft(64);
      full.add(kAllOnes);
    }
    EXPECT_THROW(c.act(full), EOverflow);
    EXPECT_LE(full.words().size(), static_cast<std::size_t>(BigUnsigned::kMaxWords));
  }
}

TEST(BigUnsignedTest, MisuseThrowsTheConvertersErrors) {
  BigUnsigned value(12345);
  EXPECT_THROW(value.shiftLeft(-1), EInvalidOp);
  EXPECT_THROW(value.shiftRight(-1), EInvalidOp);
  EXPECT_THROW(value.multiplyByPowerOfFive(-1), EInvalidOp);
  EXPECT_THROW(value.divide(BigUnsigned(0)), EZeroDivide);
  BigUnsigned wide(1);
  wide.shiftLeft(128);
  EXPECT_THROW(static_cast<void>(wide.low128()), EOverflow);
  EXPECT_EQ(toMpz(value), toMpz(std::uint64_t{12345})) << "refused calls leave the value";
}

}  // namespace
}  // namespace tavelo::detail
