// A program with its own lib/ and platform/ headers beside the library's
// <tavelo/...> ones: each include finds the header it names.
#include <cstdio>

#include <tavelo/errors/error_record.h>
#include <tavelo/errors/trace.h>
#include <tavelo/messaging/gest_msg.h>
#include <tavelo/platform/unique_fd.h>

#include "lib/errors/error_record.h"
#include "platform/sys_io.h"
#include "tavelo_export.h"

int main() {
  tavelo::errors::TError record;
  tavelo::errors::PErrInit(&record, "", "CONSUMER");
  const unsigned length = tavelo::errors::FErrEnter(&record, "Main");
  consumer::TError own;
  std::printf("%u %d %d\n", length, own.own, consumer::closeFile("x"));
  return 0;
}
