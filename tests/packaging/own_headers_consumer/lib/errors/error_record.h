// The consumer's own header, named as one of the library's.
#pragma once

namespace consumer {
struct TError {
  int own = 7;
};
}  // namespace consumer
