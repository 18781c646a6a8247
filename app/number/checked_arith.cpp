/*
 * Divides and multiplies extended values, deciding each error from the operands and the result: a
 * NaN operand, 0/0, inf/inf and inf*0 throw EInvalidOp, a non-zero value over zero throws
 * EZeroDivide, and an infinite result from finite operands throws EOverflow.
 */
#include "app/number/checked_arith.h"

#include <cmath>

#include "app/number/exceptions.h"

namespace tavelo {

Extended CheckedDivide(Extended dividend, Extended divisor) {
  if (std::isnan(dividend) || std::isnan(divisor)) throw EInvalidOp();
  if (divisor == 0.0L) {
    if (dividend == 0.0L) throw EInvalidOp();
    throw EZeroDivide();
  }
  if (std::isinf(dividend) && std::isinf(divisor)) throw EInvalidOp();
  const Extended quotient = dividend / divisor;
  // An infinite dividend over a finite divisor, e.g. inf/2, stays infinite without an error.
  if (std::isinf(quotient) && !std::isinf(dividend)) throw EOverflow();
  return quotient;
}

Extended CheckedMultiply(Extended left, Extended right) {
  if (std::isnan(left) || std::isnan(right)) throw EInvalidOp();
  if ((std::isinf(left) && right == 0.0L) || (std::isinf(right) && left == 0.0L)) throw EInvalidOp();
  const Extended product = left * right;
  if (std::isinf(product) && !std::isinf(left) && !std::isinf(right)) throw EOverflow();
  return product;
}

}  // namespace tavelo
