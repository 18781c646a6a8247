/*
 * Turns the exception being handled into a kind and a Windows-1252 message, and builds report
 * texts from that pair.
 */
#include "app/number/error_description.h"

#include <exception>
#include <new>

#include "app/number/exceptions.h"
#include "platform/cp1252.h"

namespace tavelo {

ErrorDescription describeCurrentException() {
  try {
    // Rethrows the handled exception so the clauses below can sort it, the most specific first.
    throw;
  } catch (const Exception& error) {
    return {error.kindName(), error.message()};
  } catch (const std::bad_alloc&) {
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::exception& error) {
    return {"Exception", platform::utf8ToCp1252(error.what())};
  } catch (...) {
    return {"Exception", "Unknown error"};
  }
}

std::string errorReportText(const ErrorDescription& error) { return reportText(error.message); }

std::string fatalReportText(const ErrorDescription& error, std::string_view programFile) {
  return "Exception " + error.kind + " in module " + std::string(programFile) + ".\n" + reportText(error.message);
}

}  // namespace tavelo
