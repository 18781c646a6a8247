#include "app/number/decimal_digits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/number/big_unsigned.h"

namespace tavelo::detail {
namespace {

constexpr std::uint64_t kE17 = 100'000'000'000'000'000;
constexpr std::uint64_t kE18 = 1'000'000'000'000'000'000;

// 10^0 .. 10^27 are exact in extended (5^27 < 2^64); beyond, the power of ten
// has to be rounded, so larger scalings are done in integers.
constexpr int kLargestExactPower = 27;

constexpr std::array<Extended, kLargestExactPower + 1> makePowersOfTen() {
  std::array<Extended, kLargestExactPower + 1> powers{};
  Extended power = 1.0L;
  for (auto& p : powers) {
    p = power;
    power *= 10.0L;  // exact at every step
  }
  return powers;
}
constexpr auto kPowersOfTen = makePowersOfTen();

// Fraction bits kept below the integer when the scaled value is formed exactly:
// enough for the 64-bit rounding (at most 7 fraction bits for values from 10^16)
// plus the integer rounding.
constexpr int kFractionBits = 12;

// |x| = significand * 2^exponent with bit 63 of the significand set (subnormals
// normalised), or significand 0 for zero.
struct Binary {
  std::uint64_t significand;
  int exponent;
};

Binary decompose(Extended x) {
  unsigned char raw[sizeof(Extended)];
  std::memcpy(raw, &x, sizeof raw);
  std::uint64_t significand = 0;
  std::uint16_t signExponent = 0;
  std::memcpy(&significand, raw, 8);
  std::memcpy(&signExponent, raw + 8, 2);
  if (significand == 0) return {0, 0};
  const int biased = signExponent & 0x7FFF;
  // A zero exponent field means the same scale as field 1 (subnormals).
  int exponent = std::max(biased, 1) - 16383 - 63;
  const int lead = std::countl_zero(significand);
  significand <<= lead;
  exponent -= lead;
  return {significand, exponent};
}

// floor(e * log10(2)), exact for |e| <= 16600 (checked against exact powers).
int floorLog10OfPowerOfTwo(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 1292913986) >> 32); }

// The integer nearest to v (ties to even), 0 <= v <= 10^18: adding 2^63 leaves
// one unit in the last place, so the sum's significand is the rounded integer.
std::uint64_t nearestInteger(Extended v) {
  const Extended sum = v + 0x1p63L;
  std::uint64_t significand = 0;
  std::memcpy(&significand, &sum, 8);
  return significand - (std::uint64_t{1} << 63);
}

// floor(v * 2^kFractionBits) with `sticky` for a non-zero rest, rounded to 64
// significant bits and then to an integer, ties to even both times.
std::uint64_t roundTwice(UInt128 scaled, bool sticky) {
  const int length = 128 - (scaled >> 64 != 0 ? std::countl_zero(static_cast<std::uint64_t>(scaled >> 64))
                                              : 64 + std::countl_zero(static_cast<std::uint64_t>(scaled)));
  const int dropped = length - 64;
  if (dropped > 0) {
    const UInt128 unit = UInt128{1} << dropped;
    const UInt128 half = unit >> 1;
    const UInt128 rest = scaled & (unit - 1);
    scaled -= rest;
    if (rest > half || (rest == half && (sticky || (scaled & unit) != 0))) scaled += unit;
  }
  // (dropped <= 0 would mean a value below 2^52, which never reaches here.)
  constexpr UInt128 kHalf = UInt128{1} << (kFractionBits - 1);
  constexpr UInt128 kMask = (UInt128{1} << kFractionBits) - 1;
  auto integer = static_cast<std::uint64_t>(scaled >> kFractionBits);
  const UInt128 fraction = scaled & kMask;
  if (fraction > kHalf || (fraction == kHalf && (integer & 1) != 0)) ++integer;
  return integer;
}

// |x| * 10^k rounded to 64 bits and then to an integer, formed exactly.
std::uint64_t scaleExactly(const Binary& b, int k) {
  BigUnsigned number(b.significand);
  const int twos = b.exponent + k + kFractionBits;
  UInt128 scaled = 0;
  bool sticky = false;
  if (k >= 0) {
    number.multiplyByPowerOfFive(k);
    if (twos >= 0) {
      number.shiftLeft(twos);
    } else {
      sticky = number.shiftRight(-twos);
    }
    scaled = number.low128();
  } else {
    BigUnsigned divisor(1);
    divisor.multiplyByPowerOfFive(-k);
    if (twos >= 0) {
      number.shiftLeft(twos);
    } else {
      divisor.shiftLeft(-twos);
    }
    scaled = number.divide(divisor);
    sticky = !number.isZero();
  }
  return roundTwice(scaled, sticky);
}

// Results above 10^18 only tell that D was too small; this stands for all of them.
constexpr std::uint64_t kTooLarge = kE18 + 1;

// |x| * 10^k rounded to 64 bits, then to an integer; called with 10^k putting
// |x| near [10^16, 10^19).
std::uint64_t scale(const Binary& b, Extended magnitude, int k, bool exactOnly) {
  if (exactOnly || k < -kLargestExactPower || k > kLargestExactPower) return scaleExactly(b, k);
  // One extended operation with an exact operand: rounded once, to 64 bits.
  const Extended v = k >= 0 ? magnitude * kPowersOfTen[k] : magnitude / kPowersOfTen[-k];
  if (v > static_cast<Extended>(kE18)) return kTooLarge;
  return nearestInteger(v);
}

// |x| >= 10^j, decided exactly.
bool atLeastPowerOfTen(const Binary& b, Extended magnitude, int j, bool exactOnly) {
  if (!exactOnly && j >= 0 && j <= kLargestExactPower) return magnitude >= kPowersOfTen[j];
  if (!exactOnly && j < 0 && j >= -kLargestExactPower) {
    // The rounded product decides unless it lands on 1 itself.
    const Extended product = magnitude * kPowersOfTen[-j];
    if (product != 1.0L) return product > 1.0L;
  }
  // significand * 2^exponent >= 2^j * 5^j, with both sides made integers.
  BigUnsigned left(b.significand);
  BigUnsigned right(1);
  if (j < 0) {
    left.multiplyByPowerOfFive(-j);
  } else {
    right.multiplyByPowerOfFive(j);
  }
  const int twos = b.exponent - j;
  if (twos >= 0) {
    left.shiftLeft(twos);
  } else {
    right.shiftLeft(-twos);
  }
  return compare(left, right) >= 0;
}

LeadingDigits leadingOf(const Binary& b, Extended magnitude, bool exactOnly) {
  // 2^(e+63) <= |x| < 2^(e+64) puts D at f + 1 or f + 2.
  const int floorLog = floorLog10OfPowerOfTwo(b.exponent + 63);
  int d = floorLog + 1;
  bool exponentExact = false;
  if (!exactOnly && d >= 0 && d <= kLargestExactPower) {
    if (magnitude >= kPowersOfTen[d]) ++d;
    exponentExact = true;
  } else {
    // An estimate from the leading bits (log2(1 + t) ~ t), wrong at most by one
    // near a power of ten; the checks below put it right.
    const double fraction = static_cast<double>(b.significand >> 11) * 0x1p-52 - 1.0;
    const double log10Estimate = (b.exponent + 63 + fraction) * 0.30102999566398119521;
    d = std::clamp(static_cast<int>(std::floor(log10Estimate)) + 1, floorLog + 1, floorLog + 2);
  }
  // Each correction moves d towards the true D; two always suffice. (The
  // estimates above never exceed D; the downward step keeps this right for any.)
  std::uint64_t digits = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    digits = scale(b, magnitude, 18 - d, exactOnly);
    if (digits > kE18) {
      ++d;  // |x| >= 10^d
    } else if (digits == kE18) {
      // Rounded up to 10^18 (or |x| just reached 10^d: the same digits).
      return {kE17, d + 1};
    } else if (digits < kE17 ||
               (digits == kE17 && !exponentExact && !atLeastPowerOfTen(b, magnitude, d - 1, exactOnly))) {
      --d;  // |x| < 10^(d-1)
    } else {
      return {digits, d};
    }
  }
  return {digits, d};  // not reached
}

// Two ASCII digits for 0..99.
constexpr std::array<char, 200> makeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr auto kDigitPairs = makeDigitPairs();

void writeNine(char* out, std::uint32_t value) {
  out[0] = static_cast<char>('0' + value / 100'000'000);
  value %= 100'000'000;
  for (int i = 7; i >= 1; i -= 2) {
    std::memcpy(out + i, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
}

}  // namespace

LeadingDigits leadingDigits(Extended x) { return leadingOf(decompose(x), std::fabs(x), false); }

LeadingDigits leadingDigitsExact(Extended x) { return leadingOf(decompose(x), std::fabs(x), true); }

DigitString makeDigitString(Extended x, int precision, int decimals) {
  DigitString out;
  const Binary b = decompose(x);
  if (b.significand == 0) return out;
  const LeadingDigits lead = leadingOf(b, std::fabs(x), false);
  const int count = decimals >= kNoDecimalLimit ? precision : std::min(precision, lead.exponent + decimals);
  if (count < 0) return out;  // rounds to zero before the first digit: no sign
  out.negative = std::signbit(x);
  out.exponent = lead.exponent;
  writeNine(out.digits, static_cast<std::uint32_t>(lead.digits / 1'000'000'000));
  writeNine(out.digits + 9, static_cast<std::uint32_t>(lead.digits % 1'000'000'000));
  if (count >= kMaxDigits) {
    out.count = kMaxDigits;
  } else {
    out.count = count;
    // Only the first dropped digit decides.
    if (out.digits[count] >= '5') {
      int i = count - 1;
      while (i >= 0 && out.digits[i] == '9') --i;
      if (i < 0) {
        out.digits[0] = '1';
        out.count = 1;
        ++out.exponent;
      } else {
        ++out.digits[i];
        out.count = i + 1;  // the nines after it became trailing zeros
      }
    }
  }
  while (out.count > 0 && out.digits[out.count - 1] == '0') --out.count;
  return out;
}

}  // namespace tavelo::detail
