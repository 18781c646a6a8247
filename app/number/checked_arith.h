#pragma once
// Amount arithmetic with the floating-point errors raised as exceptions.
//
// Invalid operation, division by zero and overflow throw EInvalidOp, EZeroDivide
// and EOverflow; underflow and inexact results stay silent. The conditions are
// decided from the operands and the result, not from the FPU's status flags, so
// no optimisation can fold or reorder the check away.
//
//   CheckedDivide(100, 0)     -> throws EZeroDivide
//   CheckedDivide(0, 0)       -> throws EInvalidOp
//   CheckedMultiply(1E4000L, 1E4000L) -> throws EOverflow

#include "app/number/extended.h"

namespace tavelo {

Extended CheckedDivide(Extended dividend, Extended divisor);
Extended CheckedMultiply(Extended left, Extended right);

}  // namespace tavelo
