// libFuzzer target: any bytes as a shared header and a sequence of operations
// on a buffer subscribed to it (see hostile_header_driver.h). Built with
// -DTAVELO_BUILD_FUZZ=ON by clang; run as
//   build-fuzz/tests/lib/buffer/buffer_header_fuzz -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/buffer/u_buffer.h"
#include "tests/lib/buffer/hostile_header_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool unitReady = (tavelo::buffer::BufferUnitInitialization(), true);
  (void)unitReady;
  const std::string failure = tavelo::buffer::testing::driveHostileHeader({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
