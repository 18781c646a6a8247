/*
 * Checks CheckedDivide and CheckedMultiply on Extended. Invalid operations, division by zero and
 * overflow throw an EMathError with a message for each case. Underflow and inexact results return
 * the plain quotient or product. errorOf turns each call into its message, or "" when it returns,
 * so a table of cases is checked in one loop.
 */
#include "app/number/checked_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/number/exceptions.h"

namespace tavelo {
namespace {

constexpr Extended kInf = std::numeric_limits<Extended>::infinity();
constexpr Extended kMax = std::numeric_limits<Extended>::max();

// The message the operation throws, or "" when it returns.
std::string errorOf(const std::function<Extended()>& operation) {
  // Only EMathError is caught; any other exception escapes and fails the test.
  try {
    operation();
    return "";
  } catch (const EMathError& e) {
    return e.what();
  }
}

TEST(CheckedArith, RaisesInvalidOperationDivisionByZeroAndOverflow) {
  struct Case {
    std::function<Extended()> operation;
    std::string error;
  } const cases[] = {
      {[] { return CheckedDivide(100, 0); }, "Floating point division by zero"},
      {[] { return CheckedDivide(-1, 0); }, "Floating point division by zero"},
      {[] { return CheckedDivide(0, 0); }, "Invalid floating point operation"},
      {[] { return CheckedDivide(kInf, kInf); }, "Invalid floating point operation"},
      {[] { return CheckedDivide(kMax, 0.5L); }, "Floating point overflow"},
      {[] { return CheckedMultiply(kMax, 2); }, "Floating point overflow"},
      {[] { return CheckedMultiply(-kMax, kMax); }, "Floating point overflow"},
      {[] { return CheckedMultiply(kInf, 0); }, "Invalid floating point operation"},
      {[] { return CheckedMultiply(std::nanl(""), 1); }, "Invalid floating point operation"},
  };
  // For example, kMax / 0.5 is 2 * kMax, which overflows.
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.operation), c.error);
}

TEST(CheckedArith, UnderflowAndInexactResultsAreSilent) {
  const Extended tiny = std::numeric_limits<Extended>::min();
  // min squared lies far below the smallest subnormal, so it rounds to zero without an error.
  EXPECT_EQ(errorOf([&] { return CheckedMultiply(tiny, tiny); }), "");
  EXPECT_EQ(CheckedMultiply(tiny, tiny), 0.0L);
  // tiny / 3 is subnormal and inexact, yet it does not throw.
  EXPECT_EQ(CheckedDivide(tiny, 3), tiny / 3);
  EXPECT_EQ(CheckedDivide(100, 6.559569999997620470821857452392578125L), 100 / 6.559569999997620470821857452392578125L);
  // Zero over a non-zero divisor is a plain zero, unlike 0 / 0, which throws.
  EXPECT_EQ(CheckedDivide(0, 5), 0.0L);
}

}  // namespace
}  // namespace tavelo
