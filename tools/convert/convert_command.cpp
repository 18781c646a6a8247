#include "tools/convert/convert_command.h"

#include <cstdio>
#include <optional>
#include <variant>

#include "app/core/conversions.h"
#include "app/core/globale.h"
#include "app/core/number_text.h"
#include "app/core/real48.h"
#include "app/entry/error_description.h"
#include "platform/decimal_separator.h"

#ifndef TAVELO_VERSION
#define TAVELO_VERSION "0"
#endif

namespace tavelo::convert {
namespace {

constexpr std::string_view kProgram = "tavelo-convert";

Real48 rateOf(const Currency& currency) {
  // The euro is one euro per euro: 1 is exact in six bytes, and dividing by it
  // changes nothing.
  return currency.position ? kDeviseDefinitions[*currency.position].taux : NarrowToReal48(1.0L);
}

// What the command line asked for.
struct Request {
  bool help = false;
  bool version = false;
  bool list = false;
  int decimals = kDefaultDecimals;
  std::vector<std::string> operands;
};

struct UsageError {
  std::string message;
};

// 0 to 12 written with digits only.
std::optional<int> decimalsFrom(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxDecimals) return std::nullopt;
  return value;
}

// An argument that starts with "-" is an option, unless a digit or the decimal
// symbol follows the "-": then it is a negative amount.
bool looksLikeOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const char next = arg[1];
  return !((next >= '0' && next <= '9') || next == platform::decimalSeparator());
}

std::variant<Request, UsageError> parseArguments(const std::vector<std::string>& args) {
  Request request;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || !looksLikeOption(arg)) {
      request.operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      request.help = true;
    } else if (arg == "--version") {
      request.version = true;
    } else if (arg == "--list") {
      request.list = true;
    } else if (arg == "--decimals" || arg.rfind("--decimals=", 0) == 0) {
      std::string value;
      if (arg == "--decimals") {
        if (i + 1 == args.size()) return UsageError{"--decimals needs a number from 0 to 12"};
        value = args[++i];
      } else {
        value = arg.substr(std::string_view("--decimals=").size());
      }
      const std::optional<int> decimals = decimalsFrom(value);
      if (!decimals) return UsageError{"--decimals takes a number from 0 to 12, not '" + value + "'"};
      request.decimals = *decimals;
    } else {
      return UsageError{"unknown option '" + arg + "'"};
    }
  }
  return request;
}

std::string listText() {
  std::string text;
  for (const Currency& currency : kCurrencies) {
    char line[96];
    std::snprintf(line, sizeof line, "%.*s  %-17.*s  %10s\n", static_cast<int>(currency.code.size()),
                  currency.code.data(), static_cast<int>(currencyLabel(currency).size()),
                  currencyLabel(currency).data(), FixedText(Real48ToExtended(rateOf(currency)), 7, 5).c_str());
    text += line;
  }
  return text;
}

Outcome usageError(const std::string& message) {
  return {2, {}, std::string(kProgram) + ": " + message + "\n" + usageText()};
}

Outcome convertRequest(const Request& request) {
  if (request.operands.size() < 2 || request.operands.size() > 3) {
    return usageError(request.operands.empty() ? "no amount given" : "give AMOUNT FROM and, if you like, TO");
  }
  const std::vector<std::string>& operands = request.operands;
  const std::optional<Currency> from = findCurrency(operands[1]);
  if (!from) return usageError("unknown currency '" + operands[1] + "'");
  std::optional<Currency> to = kCurrencies.back();  // the euro
  if (operands.size() == 3) {
    to = findCurrency(operands[2]);
    if (!to) return usageError("unknown currency '" + operands[2] + "'");
  }
  try {
    return {0, convertAmount(operands[0], *from, *to, request.decimals) + "\n", {}};
  } catch (...) {
    // The window's error report, with its full stop.
    const entry::ErrorDescription error = entry::describeCurrentException();
    return {1, {}, std::string(kProgram) + ": " + entry::errorReportText(error) + "\n"};
  }
}

}  // namespace

std::string usageText() {
  std::string codes;
  for (const Currency& currency : kCurrencies) codes += " " + std::string(currency.code);
  return "Usage: tavelo-convert [--decimals N] AMOUNT FROM [TO]\n"
         "       tavelo-convert --list\n"
         "Converts AMOUNT from the currency FROM to the currency TO (the euro when\n"
         "left out), with N decimals (0 to 12, default 2), as the Tavelo window does.\n"
         "Currencies:" + codes + ",\n"
         "or the labels that --list shows, in any letter case.\n";
}

std::string convertAmount(std::string_view amount, const Currency& from, const Currency& to, int decimals) {
  // The window's procedures do nothing on an empty field; here an amount that
  // does not parse always fails with the window's message.
  (void)ParseReal(amount);
  TSettings settings{};
  TEuroFields fields{};
  fields.SpinEdArrondi = std::to_string(decimals);
  if (!from.position && to.position) {
    // From the euro: the euro field typed into, the main currency's field read.
    settings.FFTaux = rateOf(to);
    fields.EdEuros = std::string(amount);
    EdEurosKeyUp(fields, settings);
    return fields.EdFrancs;
  }
  settings.FFTaux = rateOf(from);
  fields.EdFrancs = std::string(amount);
  if (!to.position) {
    EdFrancsKeyUp(fields, settings);
    return fields.EdEuros;
  }
  // Through the euro, as the destination field does.
  settings.DevDestTaux = rateOf(to);
  EdFrancsKeyUp(fields, settings);
  return fields.EdDevDest;
}

Outcome runConvert(const std::vector<std::string>& args) {
  const auto parsed = parseArguments(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) return usageError(error->message);
  const Request& request = std::get<Request>(parsed);
  if (request.help) return {0, usageText(), {}};
  if (request.version) return {0, std::string(kProgram) + " " + TAVELO_VERSION + "\n", {}};
  if (request.list) {
    if (!request.operands.empty()) return usageError("--list takes no amount or currency");
    return {0, listText(), {}};
  }
  return convertRequest(request);
}

}  // namespace tavelo::convert
