/*
 * Defines the unit record and initializes it once, however often start-up is called.
 */
#include "lib/buffer/u_buffer.h"

namespace tavelo::buffer {

errors::TError VGBufferUnitErr{};

void BufferUnitInitialization() {
  static int initCount = 0;  // the unit's guard
  // Repeated calls return here, leaving the record untouched.
  if (initCount++ != 0) return;
  errors::PErrInit(&VGBufferUnitErr, "", "U_BUFFER");
}

}  // namespace tavelo::buffer
