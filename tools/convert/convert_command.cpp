#include "tools/convert/convert_command.h"

#include <cstdio>
#include <optional>
#include <variant>

#include "app/number/error_description.h"
#include "app/number/exact_amount.h"
#include "app/number/exceptions.h"
#include "app/number/number_text.h"
#include "platform/decimal_separator.h"
#include "tools/convert/terminal_text.h"

#ifndef TAVELO_VERSION
#define TAVELO_VERSION "0"
#endif

namespace tavelo::convert {
namespace {

constexpr std::string_view kProgram = "tavelo-convert";
constexpr std::string_view kOwnCode = "OWN";
// Progress is reported every this many lines.
constexpr std::size_t kProgressStep = 65536;

// What the command line asked for.
struct Request {
  bool help = false;
  bool version = false;
  bool list = false;
  bool dot = false;
  bool header = false;
  int decimals = kDefaultDecimals;
  std::size_t csvColumn = 0;  // 0: not CSV
  std::optional<std::string> rate;
  std::vector<std::string> operands;
};

struct UsageError {
  std::string message;
};

// A currency resolved for this run: the table's, or the one of --rate.
struct Resolved {
  std::string code;
  Real48 rate;
};

bool isMark(char c) { return c == '.' || c == ','; }

// Either decimal mark, as the window's keys type either: both become ".".
std::string withPoint(std::string_view text) {
  std::string normalised(text);
  for (char& c : normalised) {
    if (c == ',') c = '.';
  }
  return normalised;
}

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

// A column number from 1 to 1,000,000.
std::optional<std::size_t> columnFrom(std::string_view text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value == 0 || value > 1000000) return std::nullopt;
  return value;
}

// An argument that starts with "-" is an option, unless a digit or a decimal
// mark follows the "-": then it is a negative amount. "-" alone is an operand.
bool looksLikeOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const char next = arg[1];
  return !((next >= '0' && next <= '9') || isMark(next));
}

// "--name VALUE" or "--name=VALUE": the value, or nullopt when arg is not it.
std::optional<std::variant<std::string, UsageError>> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                                                 std::string_view name, std::string_view needs) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 == args.size()) return UsageError{std::string(name) + " needs " + std::string(needs)};
    return args[++i];
  }
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::variant<Request, UsageError> parseArguments(const std::vector<std::string>& args) {
  Request request;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || !looksLikeOption(arg)) {
      request.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      request.help = true;
    } else if (arg == "--version") {
      request.version = true;
    } else if (arg == "--list") {
      request.list = true;
    } else if (arg == "--dot") {
      request.dot = true;
    } else if (arg == "--header") {
      request.header = true;
    } else if (auto decimals = optionValue(args, i, "--decimals", "a number from 0 to 12")) {
      if (auto* error = std::get_if<UsageError>(&*decimals)) return *error;
      const std::string& value = std::get<std::string>(*decimals);
      const std::optional<int> parsed = decimalsFrom(value);
      if (!parsed) return UsageError{"--decimals takes a number from 0 to 12, not '" + escapeControls(value) + "'"};
      request.decimals = *parsed;
    } else if (auto column = optionValue(args, i, "--csv", "a column number")) {
      if (auto* error = std::get_if<UsageError>(&*column)) return *error;
      const std::string& value = std::get<std::string>(*column);
      const std::optional<std::size_t> parsed = columnFrom(value);
      if (!parsed) return UsageError{"--csv takes a column number from 1, not '" + escapeControls(value) + "'"};
      request.csvColumn = *parsed;
    } else if (auto rate = optionValue(args, i, "--rate", "a rate (units per euro)")) {
      if (auto* error = std::get_if<UsageError>(&*rate)) return *error;
      request.rate = std::get<std::string>(*rate);
    } else {
      return UsageError{"unknown option '" + escapeControls(arg) + "'"};
    }
  }
  return request;
}

Outcome usageError(const std::string& message) {
  return {2, {}, std::string(kProgram) + ": " + message + "\n" + usageText()};
}

char outputSeparator(const Request& request) { return request.dot ? '.' : platform::decimalSeparator(); }

std::string listText(const Request& request) {
  std::string text;
  for (const Currency& currency : kCurrencies) {
    const std::string rate = RateText(currencyRate(currency), outputSeparator(request));
    const std::string year = currency.year != 0 ? std::to_string(currency.year) : "-";
    char line[128];
    std::snprintf(line, sizeof line, "%.*s  %-17.*s  %10s  %s\n", static_cast<int>(currency.code.size()),
                  currency.code.data(), static_cast<int>(currencyLabel(currency).size()),
                  currencyLabel(currency).data(), rate.c_str(), year.c_str());
    text += line;
  }
  return text;
}

// A name on the command line: a known currency, or OWN when --rate gave one.
std::optional<Resolved> resolve(std::string_view name, const std::optional<Real48>& own) {
  if (own && name.size() == kOwnCode.size()) {
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && (name[i] & ~0x20) == kOwnCode[i];
    if (same) return Resolved{std::string(kOwnCode), *own};
  }
  if (const std::optional<Currency> currency = findCurrency(name)) {
    return Resolved{std::string(currency->code), currencyRate(*currency)};
  }
  return std::nullopt;
}

// The message for the error being handled, quoting `amount` escaped.
std::string conversionMessage(std::string_view amount) {
  try {
    throw;
  } catch (const EConvertError&) {
    return "'" + escapeControls(amount) + "' is not a valid floating point value.";
  } catch (...) {
    return errorReportText(describeCurrentException());
  }
}

// Converts amounts with the rates fixed once for the run.
class Converter {
 public:
  Converter(const Resolved& from, const Resolved& to, int decimals, char separator)
      : m_numerator(RateDecimalOf(to.rate)),
        m_denominator(RateDecimalOf(from.rate)),
        m_decimals(decimals),
        m_separator(separator) {}

  [[nodiscard]] std::string convert(std::string_view amount) const {
    std::string text;
    try {
      text = ConvertedAmountText(withPoint(amount), m_numerator, m_denominator, m_decimals, '.');
    } catch (const EConvertError&) {
      throw EConvertError::invalidFloat(amount);  // the amount as given
    }
    if (m_separator != '.') {
      for (char& c : text) {
        if (c == '.') c = m_separator;
      }
    }
    return text;
  }

 private:
  RateDecimal m_numerator;
  RateDecimal m_denominator;
  int m_decimals;
  char m_separator;
};

// One line or record gone wrong: its message, the converter goes on.
void reportLine(Outcome& outcome, std::size_t line, const std::string& message) {
  outcome.status = 1;
  outcome.err += std::string(kProgram) + ": line " + std::to_string(line) + ": " + message + "\n";
}

// Amounts one per line ("\n" or "\r\n"); one result line for each, in order.
Outcome convertLines(const Converter& converter, std::string_view text, const Input& input) {
  Outcome outcome;
  outcome.out.reserve(text.size() + text.size() / 2);
  std::size_t pos = 0;
  std::size_t line = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view amount = text.substr(pos, end - pos);
    if (!amount.empty() && amount.back() == '\r') amount.remove_suffix(1);
    ++line;
    try {
      outcome.out += converter.convert(amount);
    } catch (...) {
      reportLine(outcome, line, conversionMessage(fromTerminal(amount)));
    }
    outcome.out += '\n';
    pos = next;
    if (input.progress && line % kProgressStep == 0) input.progress(pos, text.size());
  }
  return outcome;
}

// One CSV record (RFC 4180): its fields unquoted, where it ends.
struct CsvRecord {
  std::string_view raw;      // the record's bytes without its line end
  std::string_view lineEnd;  // "\r\n", "\n" or "" at the end of the input
  std::vector<std::string> fields;
  std::size_t lines = 1;  // the lines it spans
};

CsvRecord readRecord(std::string_view text, std::size_t& pos) {
  CsvRecord record;
  const std::size_t start = pos;
  std::string field;
  bool quoted = false;
  while (pos < text.size()) {
    const char c = text[pos];
    if (quoted) {
      if (c == '"') {
        if (pos + 1 < text.size() && text[pos + 1] == '"') {
          field += '"';
          ++pos;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++record.lines;
        field += c;
      }
      ++pos;
    } else if (c == '"') {
      quoted = true;
      ++pos;
    } else if (c == ',') {
      record.fields.push_back(std::move(field));
      field.clear();
      ++pos;
    } else if (c == '\n' || (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')) {
      const std::size_t endLength = c == '\n' ? 1 : 2;
      record.raw = text.substr(start, pos - start);
      record.lineEnd = text.substr(pos, endLength);
      pos += endLength;
      record.fields.push_back(std::move(field));
      return record;
    } else {
      field += c;
      ++pos;
    }
  }
  record.raw = text.substr(start, pos - start);
  record.fields.push_back(std::move(field));
  return record;
}

// A field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line end.
std::string csvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Every record written back as it came, with the converted amount of column
// `column` appended as the last field.
Outcome convertCsv(const Converter& converter, std::string_view text, const Request& request, const Input& input,
                   const std::string& toCode) {
  Outcome outcome;
  outcome.out.reserve(text.size() + text.size() / 2);
  std::size_t pos = 0;
  std::size_t line = 1;
  std::size_t records = 0;
  while (pos < text.size()) {
    const CsvRecord record = readRecord(text, pos);
    outcome.out += record.raw;
    outcome.out += ',';
    if (request.header && records == 0) {
      outcome.out += toCode;
    } else if (record.fields.size() < request.csvColumn) {
      reportLine(outcome, line, "no column " + std::to_string(request.csvColumn));
    } else {
      const std::string& amount = record.fields[request.csvColumn - 1];
      try {
        outcome.out += csvField(converter.convert(amount));
      } catch (...) {
        reportLine(outcome, line, conversionMessage(fromTerminal(amount)));
      }
    }
    outcome.out += record.lineEnd.empty() ? std::string_view("\n") : record.lineEnd;
    line += record.lines;
    ++records;
    if (input.progress && records % kProgressStep == 0) input.progress(pos, text.size());
  }
  return outcome;
}

Outcome convertRequest(const Request& request, const Input& input) {
  std::optional<Real48> own;
  if (request.rate) {
    Extended value = 0;
    if (!TryParseReal(withPoint(*request.rate), '.', value)) {
      return usageError("--rate takes a number, not '" + escapeControls(*request.rate) + "'");
    }
    try {
      own = NarrowToReal48(value);
    } catch (const Exception&) {
      return usageError("the rate " + escapeControls(*request.rate) + " is out of range");
    }
  }

  // [AMOUNT|-] FROM [TO]: the first operand is the amount unless it names a
  // currency; without an amount (or with "-") the amounts come from standard input.
  std::vector<std::string> operands = request.operands;
  std::optional<std::string> amount;
  const bool firstIsCurrency = !operands.empty() && resolve(operands[0], own).has_value();
  if (!operands.empty() && (operands.size() == 3 || !firstIsCurrency)) {
    amount = operands[0];
    operands.erase(operands.begin());
  }
  if (amount == "-") amount.reset();
  if (operands.empty() || operands.size() > 2) return usageError("give [AMOUNT] FROM and, if you like, TO");
  if (request.csvColumn != 0 && amount) return usageError("--csv reads the amounts from standard input");
  const std::optional<Resolved> from = resolve(operands[0], own);
  if (!from) return usageError("unknown currency '" + escapeControls(operands[0]) + "'");
  std::optional<Resolved> to = Resolved{"EUR", NarrowToReal48(1.0L)};
  if (operands.size() == 2) {
    to = resolve(operands[1], own);
    if (!to) return usageError("unknown currency '" + escapeControls(operands[1]) + "'");
  }

  const Converter converter(*from, *to, request.decimals, outputSeparator(request));
  if (amount) {
    try {
      return {0, converter.convert(*amount) + "\n", {}};
    } catch (...) {
      return {1, {}, std::string(kProgram) + ": " + conversionMessage(*amount) + "\n"};
    }
  }
  const std::string text = input.readAll ? input.readAll() : std::string();
  if (request.csvColumn != 0) return convertCsv(converter, text, request, input, to->code);
  return convertLines(converter, text, input);
}

}  // namespace

std::string usageText() {
  std::string text =
      "Usage: tavelo-convert [OPTIONS] [AMOUNT] FROM [TO]\n"
      "       tavelo-convert --list\n"
      "Converts AMOUNT from the currency FROM to the currency TO (the euro when\n"
      "left out), exactly, rounded half away from zero, as the Tavelo window does.\n"
      "Without AMOUNT, or with -, converts the amounts of standard input, one per\n"
      "line, one result per line. Amounts take \".\" or \",\" as the decimal mark.\n"
      "\n"
      "  --decimals N   N decimals, 0 to 12 (default 2)\n"
      "  --dot          write \".\" as the decimal mark whatever the locale's\n"
      "  --rate R       a currency of one's own at R units per euro, named OWN\n"
      "  --csv COLUMN   read CSV from standard input; write each record back with\n"
      "                 the converted amount of COLUMN (from 1) as a last field\n"
      "  --header       with --csv: the first record is a header, kept\n"
      "  --list         every currency: code, label, rate per euro, year replaced\n"
      "  --help         this text\n"
      "  --version      the version\n"
      "\n"
      "Currencies:";
  // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) on "literal" + string.
  for (const Currency& currency : kCurrencies) {
    text += ' ';
    text += currency.code;
  }
  text += ",\nor the labels that --list shows, in any letter case.\n";
  return text;
}

Outcome runConvert(const std::vector<std::string>& args, const Input& input) {
  const auto parsed = parseArguments(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) return usageError(error->message);
  const Request& request = std::get<Request>(parsed);
  if (request.help) return {0, usageText(), {}};
  if (request.version) return {0, std::string(kProgram) + " " + TAVELO_VERSION + "\n", {}};
  if (request.list) {
    if (!request.operands.empty()) return usageError("--list takes no amount or currency");
    return {0, listText(request), {}};
  }
  return convertRequest(request, input);
}

}  // namespace tavelo::convert
