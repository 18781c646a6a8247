#pragma once
// Unit U_BUFFER: the item buffer's unit record.

#include <tavelo/errors/error_record.h>

namespace tavelo::buffer {

// The unit record every TOBuffer record is initialized from.
extern errors::TError VGBufferUnitErr;

// The unit's start-up step: PErrInit with an empty note and "U_BUFFER", once.
void BufferUnitInitialization();

}  // namespace tavelo::buffer
