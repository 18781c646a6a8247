/*
 * Checks conversion in both directions between the six-byte Real48 format and Extended. Widening
 * is exact, and it reads any pattern whose exponent byte is zero as +0. Narrowing rounds on the
 * first dropped significand bit alone and flushes results below the smallest normal to zero. Above
 * the range it throws EOverflow and leaves the destination untouched. A random round trip and the
 * currency table's rates tie the two directions together.
 */
#include "app/number/real48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "app/core/currency_table.h"
#include "app/number/exceptions.h"

namespace tavelo {
namespace {

// Bytes go in storage order. Byte 0 is the exponent, with 0x81 giving 1.0, and the top bit of byte
// 5 is the sign, as the cases below show.
Real48 bytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5) {
  return Real48{{b0, b1, b2, b3, b4, b5}};
}

// An extended value from sign, unbiased exponent and 64-bit significand.
Extended make(bool negative, int exponent, std::uint64_t significand) {
  // 16383 is the extended-precision exponent bias. The significand carries its integer bit
  // explicitly, so normal values set kTop.
  return extendedFromBits({significand, static_cast<std::uint16_t>(exponent + 16383), negative});
}

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
// Real48 keeps 40 significand bits: the integer bit and 39 fraction bits. That leaves 24 dropped
// bits, and bit 23 is the highest of them.
constexpr std::uint64_t kBit41 = std::uint64_t{1} << 23;  // first dropped bit

TEST(Real48, WideningIsExact) {
  // 83 3A 58 FF E7 51 is exactly 6.559569999997620470821857452392578125.
  const Extended widened = Real48ToExtended(bytes(0x83, 0x3A, 0x58, 0xFF, 0xE7, 0x51));
  EXPECT_EQ(widened, 6.559569999997620470821857452392578125L);
  EXPECT_EQ(extendedBits(widened).significand & 0xFFFFFF, 0u) << "24 zero bits below the fraction";
  EXPECT_EQ(Real48ToExtended(bytes(0x81, 0, 0, 0, 0, 0x80)), -1.0L);
  // Exponent byte 1 is the smallest normal: a value is 1.f times 2 to the power (byte 0 - 129).
  EXPECT_EQ(Real48ToExtended(bytes(0x01, 0, 0, 0, 0, 0)), std::ldexp(1.0L, -128));
  EXPECT_EQ(Real48ToExtended(bytes(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F)), std::ldexp(2.0L - std::ldexp(1.0L, -39), 126));
}

TEST(Real48, AnyPatternWithExponentZeroReadsAsPlusZero) {
  for (const Real48& r :
       {bytes(0, 0, 0, 0, 0, 0), bytes(0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), bytes(0, 1, 2, 3, 4, 0x80)}) {
    const Extended value = Real48ToExtended(r);
    EXPECT_EQ(value, 0.0L);
    EXPECT_FALSE(std::signbit(value));
  }
}

struct NarrowCase {
  const char* name;
  Extended value;
  Real48 expected;
};

class Narrowing : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(Narrowing, RoundsOnTheFortyFirstBitAlone) {
  // The destination is filled with nines so that any byte the narrowing leaves unwritten shows up
  // in the comparison.
  Real48 dest = bytes(9, 9, 9, 9, 9, 9);
  ExtendedToReal48(GetParam().value, dest);
  EXPECT_EQ(dest, GetParam().expected);
}

// Worked cases: an all-ones significand at exponent 0 rounds to 2.0, so the exponent byte moves
// from 0x81 to 0x82. 2^-129 is half the smallest value but narrows to zero, while a value just
// under 2^-128 rounds up to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Narrowing,
    ::testing::Values(
        NarrowCase{"nominalFrancRate", 6.55957L, bytes(0x83, 0x3A, 0x58, 0xFF, 0xE7, 0x51)},
        NarrowCase{"fifteenDigitFrancRate", 6.55956999999762L, bytes(0x83, 0x3A, 0x58, 0xFF, 0xE7, 0x51)},
        NarrowCase{"halfwayRoundsUp", make(false, 0, kTop | kBit41), bytes(0x81, 1, 0, 0, 0, 0)},
        NarrowCase{"halfwayNegativeRoundsUpInMagnitude", make(true, 0, kTop | kBit41), bytes(0x81, 1, 0, 0, 0, 0x80)},
        NarrowCase{"lowerBitsAreNotLookedAt", make(false, 0, kTop | (kBit41 - 1)), bytes(0x81, 0, 0, 0, 0, 0)},
        NarrowCase{"carryGoesUpOneBinade", make(false, 0, ~std::uint64_t{0}), bytes(0x82, 0, 0, 0, 0, 0)},
        NarrowCase{"zero", 0.0L, bytes(0, 0, 0, 0, 0, 0)},
        NarrowCase{"negativeZeroDropsTheSign", -0.0L, bytes(0, 0, 0, 0, 0, 0)},
        NarrowCase{"subnormal", std::numeric_limits<Extended>::denorm_min(), bytes(0, 0, 0, 0, 0, 0)},
        NarrowCase{"smallest", std::ldexp(1.0L, -128), bytes(1, 0, 0, 0, 0, 0)},
        NarrowCase{"belowSmallestRoundsUpToIt", make(false, -129, ~std::uint64_t{0}), bytes(1, 0, 0, 0, 0, 0)},
        NarrowCase{"belowSmallestRoundsToZero", make(true, -129, kTop), bytes(0, 0, 0, 0, 0, 0)},
        NarrowCase{"largest", std::ldexp(2.0L - std::ldexp(1.0L, -39), 126), bytes(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F)},
        NarrowCase{"oneE38", 1E38L, bytes(0xFF, 0xB5, 0x50, 0x99, 0x76, 0x16)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Real48, NarrowingAboveTheRangeRaisesOverflowAndKeepsTheDestination) {
  const Real48 before = bytes(0x83, 0x3A, 0x58, 0xFF, 0xE7, 0x51);
  // 2^127 is just above the largest value. Exponent 126 with an all-ones significand rounds up to
  // 2^127, so it overflows too.
  for (const Extended value : {1E39L, -1E39L, std::ldexp(1.0L, 127), make(false, 126, ~std::uint64_t{0}),
                               std::numeric_limits<Extended>::infinity(), std::numeric_limits<Extended>::quiet_NaN()}) {
    Real48 dest = before;
    try {
      ExtendedToReal48(value, dest);
      ADD_FAILURE() << "no overflow for " << static_cast<double>(value);
    } catch (const EOverflow& e) {
      EXPECT_STREQ(e.what(), "Floating point overflow");
    }
    EXPECT_EQ(dest, before);
  }
}

TEST(Real48, NarrowingAfterWideningGivesEveryPatternBack) {
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 200000; ++i) {
    Real48 pattern;
    const std::uint64_t r = random();
    for (int k = 0; k < 6; ++k) pattern.bytes[k] = static_cast<std::uint8_t>(r >> (8 * k));
    const Real48 back = NarrowToReal48(Real48ToExtended(pattern));
    // A zero exponent byte widens to +0 whatever the other bytes hold, so narrowing gives back the
    // all-zero pattern, not the one drawn.
    if (pattern.bytes[0] == 0) {
      EXPECT_EQ(back, Real48{});
    } else {
      ASSERT_EQ(back, pattern) << "pattern " << i;
    }
  }
}

TEST(Real48, EveryTableRateIsTheNearestRealToItsNominalRate) {
  const Extended nominal[] = {6.55957L, 40.3399L, 1.95583L, 166.386L, 0.787564L, 1936.27L,
                              40.3399L, 2.20371L, 13.7603L, 200.482L, 5.94573L};
  for (std::size_t i = 0; i < kDeviseCount; ++i) {
    const Real48 taux = kDeviseDefinitions[i].taux;
    EXPECT_EQ(NarrowToReal48(nominal[i]), taux) << i;
    EXPECT_EQ(NarrowToReal48(Real48ToExtended(taux)), taux) << i;
    // Its neighbours one unit in the last place away are farther from the nominal rate.
    const Extended ulp = std::ldexp(1.0L, taux.bytes[0] - 129 - 39);
    const Extended distance = std::fabs(Real48ToExtended(taux) - nominal[i]);
    EXPECT_LE(distance, ulp / 2) << i;
  }
}

}  // namespace
}  // namespace tavelo
