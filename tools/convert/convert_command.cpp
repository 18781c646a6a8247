#include "tools/convert/convert_command.h"

#include <poll.h>
#include <unistd.h>

#include <getopt.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "app/number/error_description.h"
#include "app/number/exact_amount.h"
#include "app/number/exceptions.h"
#include "app/number/number_text.h"
#include "platform/cp1252.h"
#include "platform/decimal_separator.h"
#include "platform/sys_io_internal.h"
#include "tools/common/long_options.h"
#include "tools/common/whole_number.h"
#include "tools/convert/amount_text.h"
#include "tools/convert/currency_codes.h"
#include "tools/convert/terminal_text.h"

#ifndef TAVELO_VERSION
#define TAVELO_VERSION "0"
#endif

namespace tavelo::convert {
namespace {

constexpr std::string_view kProgram = "tavelo-convert";
constexpr std::string_view kOwnCode = "OWN";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Progress is reported every this many lines.
constexpr std::size_t kProgressStep = 65536;
// Output is written in pieces of this size (and whenever the input waits).
constexpr std::size_t kOutputBuffer = 64 * 1024;
// Input is read in pieces of this size.
constexpr std::size_t kReadChunk = 64 * 1024;
// Rates hold at most this many significant digits (the exact arithmetic's).
constexpr int kRateDigits = 14;

// What the command line asked for.
struct Request {
  bool help = false;
  bool version = false;
  bool list = false;
  bool json = false;
  bool dot = false;
  bool header = false;
  int decimals = kDefaultDecimals;
  bool csv = false;
  std::size_t csvColumn = 0;  // from 1; 0 with a column name
  std::string csvName;        // the header of the column, with --header
  std::optional<char> delimiter;
  std::optional<char> decimalMark;
  std::optional<std::string> rate;
  std::vector<std::string> operands;
};

struct UsageError {
  std::string message;  // Windows-1252
};

// A currency resolved for this run: the table's, or the one of --rate.
struct Resolved {
  std::string code;
  RateDecimal rate;
};

std::string quotedText(std::string_view utf8) { return "'" + shownText(utf8) + "'"; }

// 0 to 12 written with digits only.
std::optional<int> decimalsFrom(std::string_view text) { return tools::wholeNumber(text, 0, kMaxDecimals, 2); }

// A column number of up to 7 digits (0 is refused by the caller, with its own
// message); nullopt when the text is not digits.
std::optional<std::size_t> columnFrom(std::string_view text) {
  return tools::wholeNumber<std::size_t>(text, 0, 9'999'999, 7);
}

std::optional<char> delimiterFrom(std::string_view text) {
  if (text == "," || text == ";" || text == "|" || text == "\t") return text[0];
  if (text == "tab" || text == "\\t") return '\t';
  return std::nullopt;
}

std::string delimiterName(char delimiter) { return delimiter == '\t' ? "tab" : std::string("'") + delimiter + "'"; }

// An argument that starts with "-" is an option, unless a digit or a decimal
// mark follows the "-": then it is a negative amount. "-" alone is an operand.
bool looksLikeOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const char next = arg[1];
  return !((next >= '0' && next <= '9') || next == '.' || next == ',');
}

enum OptionId : int {
  kHelp = 1,
  kVersion,
  kList,
  kJson,
  kDot,
  kHeader,
  kDecimals,
  kCsv,
  kDelimiter,
  kDecimalMark,
  kRate,
};

constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"list", no_argument, nullptr, kList},
    {"json", no_argument, nullptr, kJson},
    {"dot", no_argument, nullptr, kDot},
    {"header", no_argument, nullptr, kHeader},
    {"decimals", required_argument, nullptr, kDecimals},
    {"csv", required_argument, nullptr, kCsv},
    {"delimiter", required_argument, nullptr, kDelimiter},
    {"decimal-mark", required_argument, nullptr, kDecimalMark},
    {"rate", required_argument, nullptr, kRate},
    {nullptr, 0, nullptr, 0},
};

// What an option needs, for the line that says it is missing.
std::string_view valueNeeded(int id) {
  switch (id) {
    case kDecimals:
      return "a number from 0 to 12";
    case kCsv:
      return "a column number or, with --header, a name";
    case kDelimiter:
      return "',', ';', tab or '|'";
    case kDecimalMark:
      return "'.' or ','";
    default:
      return "a rate (units per euro)";
  }
}

bool amountOrOperand(std::string_view word) { return !looksLikeOption(word); }

std::variant<Request, UsageError> parseArguments(const std::vector<std::string>& args) {
  Request request;
  // getopt_long reads a C argument vector: copies of the arguments, after a
  // program name.
  std::vector<std::string> words{"tavelo-convert"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  tools::LongOptions options(static_cast<int>(words.size()), argv.data(), kOptions, true, &amountOrOperand);
  for (tools::LongOptions::Step step = options.next(); step.kind != tools::LongOptions::Step::Kind::End;
       step = options.next()) {
    using Kind = tools::LongOptions::Step::Kind;
    if (step.kind == Kind::Operand) {
      request.operands.emplace_back(step.word);
      continue;
    }
    if (step.kind == Kind::Unknown) return UsageError{"unknown option " + quotedText(step.word)};
    if (step.kind == Kind::MissingValue) {
      const std::string_view word = step.word.substr(0, step.word.find('='));
      return UsageError{std::string(word) + " needs " + std::string(valueNeeded(step.id))};
    }
    const std::string value = step.value != nullptr ? step.value : "";
    switch (step.id) {
      case kHelp:
        request.help = true;
        break;
      case kVersion:
        request.version = true;
        break;
      case kList:
        request.list = true;
        break;
      case kJson:
        request.json = true;
        break;
      case kDot:
        request.dot = true;
        break;
      case kHeader:
        request.header = true;
        break;
      case kDecimals: {
        const std::optional<int> parsed = decimalsFrom(value);
        if (!parsed) return UsageError{"--decimals takes a number from 0 to 12, not " + quotedText(value)};
        request.decimals = *parsed;
        break;
      }
      case kCsv:
        request.csv = true;
        if (const std::optional<std::size_t> number = columnFrom(value)) {
          if (*number == 0) return UsageError{"--csv counts columns from 1, not " + quotedText(value)};
          request.csvColumn = *number;
        } else if (value.empty()) {
          return UsageError{"--csv needs a column number or, with --header, a name"};
        } else {
          request.csvName = value;
        }
        break;
      case kDelimiter:
        request.delimiter = delimiterFrom(value);
        if (!request.delimiter) return UsageError{"--delimiter takes ',', ';', tab or '|', not " + quotedText(value)};
        break;
      case kDecimalMark:
        if (value != "." && value != ",")
          return UsageError{"--decimal-mark takes '.' or ',', not " + quotedText(value)};
        request.decimalMark = value[0];
        break;
      default:
        request.rate = value;
        break;
    }
  }
  if (request.header && !request.csv) return UsageError{"--header goes with --csv"};
  if (request.delimiter && !request.csv) return UsageError{"--delimiter goes with --csv"};
  if (!request.csvName.empty() && !request.header) {
    return UsageError{"--csv " + quotedText(request.csvName) + ": a column is named only with --header"};
  }
  if (request.json && !request.list) return UsageError{"--json goes with --list"};
  return request;
}

char outputSeparator(const Request& request) { return request.dot ? '.' : platform::decimalSeparator(); }

// The decimal mark amounts are read with, and whether it is the only one.
char readingMark(const Request& request) { return request.decimalMark.value_or(platform::decimalSeparator()); }

// A rate decimal as written: digits, "." and digits, no exponent.
std::string rateDecimalText(const RateDecimal& rate) {
  std::string digits = std::to_string(rate.digits);
  if (rate.scale <= 0) return digits + std::string(static_cast<std::size_t>(-rate.scale), '0');
  const auto scale = static_cast<std::size_t>(rate.scale);
  if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  digits.insert(digits.size() - scale, ".");
  return digits;
}

std::string rateAsWritten(const Currency& currency) {
  if (!currency.position) return std::string(currency.rate);
  return rateDecimalText(RateDecimalOf(currencyRate(currency)));
}

std::string listText(const Request& request) {
  if (request.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Currency& currency : kCurrencies) {
      nlohmann::ordered_json entry;
      entry["code"] = std::string(currency.code);
      entry["label"] = platform::cp1252ToUtf8(currencyLabel(currency));
      entry["rate"] = rateAsWritten(currency);
      if (currency.year != 0) {
        entry["year"] = currency.year;
      } else {
        entry["year"] = nullptr;
      }
      list.push_back(std::move(entry));
    }
    return list.dump(2) + "\n";
  }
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

// A rate read by the amount rule, as the decimal it is written as.
std::variant<RateDecimal, std::string> rateFrom(std::string_view text, const Request& request) {
  const auto read = readAmount(text, readingMark(request), request.decimalMark.has_value());
  if (const auto* refusal = std::get_if<AmountRefusal>(&read)) {
    return "--rate takes a positive amount; " + quotedText(text) + " is not an amount: " + shownText(refusal->reason);
  }
  const std::string& amount = std::get<std::string>(read);
  RateDecimal rate;
  std::size_t pos = 0;
  if (amount[pos] == '-' || amount[pos] == '+') ++pos;
  const bool negative = amount[0] == '-';
  int digitCount = 0;
  std::int64_t scale = 0;
  bool fraction = false;
  for (; pos < amount.size() && amount[pos] != 'E' && amount[pos] != 'e'; ++pos) {
    if (amount[pos] == '.') {
      fraction = true;
      continue;
    }
    const auto digit = static_cast<std::uint64_t>(amount[pos] - '0');
    if (digitCount == 0 && digit == 0) {
      if (fraction) ++scale;
      continue;  // a leading zero
    }
    if (++digitCount > kRateDigits + 4) {
      if (!fraction) --scale;  // digits beyond are only checked to be zeros below
      if (digit != 0) return "the rate " + quotedText(text) + " has more than 14 significant digits";
      continue;
    }
    rate.digits = rate.digits * 10 + digit;
    if (fraction) ++scale;
  }
  if (pos < amount.size()) {
    std::int64_t exponent = 0;
    bool negativeExponent = false;
    std::size_t e = pos + 1;
    if (amount[e] == '-' || amount[e] == '+') negativeExponent = amount[e++] == '-';
    for (; e < amount.size(); ++e) {
      exponent = exponent * 10 + (amount[e] - '0');
      if (exponent > 100) return "the rate " + quotedText(text) + " is out of range";
    }
    scale += negativeExponent ? exponent : -exponent;
  }
  if (negative || rate.digits == 0) return "--rate takes a positive amount, not " + quotedText(text);
  while (rate.digits % 10 == 0) {
    rate.digits /= 10;
    --scale;
  }
  if (rate.digits >= 100000000000000ULL) return "the rate " + quotedText(text) + " has more than 14 significant digits";
  if (scale < -18 || scale > 30) return "the rate " + quotedText(text) + " is out of range";
  rate.scale = static_cast<int>(scale);
  if (!TryParseReal(rateDecimalText(rate), '.', rate.value)) return "the rate " + quotedText(text) + " is out of range";
  return rate;
}

// A name on the command line: a known currency, or OWN when --rate gave one.
std::optional<Resolved> resolve(std::string_view name, const std::optional<RateDecimal>& own) {
  if (own && name.size() == kOwnCode.size()) {
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && (name[i] & ~0x20) == kOwnCode[i];
    if (same) return Resolved{std::string(kOwnCode), *own};
  }
  if (const std::optional<Currency> currency = findCurrency(name)) {
    return Resolved{std::string(currency->code), RateDecimalOf(currencyRate(*currency))};
  }
  return std::nullopt;
}

// Converts amounts with the rates fixed once for the run. A result or the
// message (Windows-1252) saying why the text is not one.
class Converter {
 public:
  Converter(const Resolved& from, const Resolved& to, const Request& request)
      : m_numerator(to.rate),
        m_denominator(from.rate),
        m_decimals(request.decimals),
        m_separator(outputSeparator(request)),
        m_mark(readingMark(request)),
        m_forced(request.decimalMark.has_value()) {}

  // True with the result in `out`; false with the message in `out`.
  bool convert(std::string_view text, std::string& out) const {
    const auto read = readAmount(text, m_mark, m_forced);
    if (const auto* refusal = std::get_if<AmountRefusal>(&read)) {
      out = quotedText(text) + " is not an amount: " + shownText(refusal->reason);
      return false;
    }
    try {
      out = ConvertedAmountText(std::get<std::string>(read), m_numerator, m_denominator, m_decimals, '.');
    } catch (const EConvertError&) {
      out = quotedText(text) + " is not an amount: it is out of range";
      return false;
    } catch (...) {
      out = errorReportText(describeCurrentException());
      return false;
    }
    if (m_separator != '.') {
      for (char& c : out) {
        if (c == '.') c = m_separator;
      }
    }
    return true;
  }

 private:
  RateDecimal m_numerator;
  RateDecimal m_denominator;
  int m_decimals;
  char m_separator;
  char m_mark;
  bool m_forced;
};

// Standard output in pieces; the first write error is kept and ends the run.
class Output {
 public:
  explicit Output(int fd) : m_fd(fd), m_buffer(new char[kOutputBuffer]) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() = default;

  void write(std::string_view text) {
    if (m_error != 0) return;
    if (m_used + text.size() > kOutputBuffer) {
      flush();
      if (text.size() > kOutputBuffer) {
        if (const auto written = platform::sys::writeAll(m_fd, text.data(), text.size()); !written) {
          m_error = written.error().code;
        }
        return;
      }
    }
    std::memcpy(m_buffer.get() + m_used, text.data(), text.size());
    m_used += text.size();
  }
  void write(char c) { write(std::string_view(&c, 1)); }

  void flush() {
    if (m_used == 0 || m_error != 0) return;
    if (const auto written = platform::sys::writeAll(m_fd, m_buffer.get(), m_used); !written) {
      m_error = written.error().code;
    }
    m_used = 0;
  }
  [[nodiscard]] bool pending() const { return m_used != 0; }
  [[nodiscard]] int error() const { return m_error; }

 private:
  int m_fd;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_used = 0;
  int m_error = 0;
};

// Lines of standard input, one at a time, from a buffer of fixed size. Before
// each read that could wait, `beforeWaiting` is called (to flush the output).
class LineReader {
 public:
  enum class Got { Line, TooLong, End, Error };

  LineReader(int fd, std::function<void()> beforeWaiting)
      : m_fd(fd), m_buffer(new char[kCapacity]), m_beforeWaiting(std::move(beforeWaiting)) {}

  // The next line without its line end ("\n", "\r\n", or "" at the end of
  // the input). TooLong: a line of more than kMaxLine bytes, read past.
  Got next(std::string_view& line, std::string_view& lineEnd) {
    bool skipping = false;
    for (;;) {
      const char* begin = m_buffer.get() + m_start;
      const auto* newline = static_cast<const char*>(std::memchr(begin + m_scanned, '\n', m_end - m_start - m_scanned));
      if (newline != nullptr) {
        std::size_t length = static_cast<std::size_t>(newline - begin);
        m_start += length + 1;
        m_scanned = 0;
        ++m_lines;
        if (skipping) return Got::TooLong;
        lineEnd = "\n";
        if (length > 0 && begin[length - 1] == '\r') {
          --length;
          lineEnd = "\r\n";
        }
        if (length > kMaxLine) return Got::TooLong;
        line = std::string_view(begin, length);
        return Got::Line;
      }
      if (m_end - m_start > kMaxLine + 1) {
        skipping = true;  // what is held so far goes; the rest of the line is read past
        m_start = m_end = m_scanned = 0;
      } else {
        m_scanned = m_end - m_start;
      }
      if (m_eof) {
        if (skipping || m_start != m_end) ++m_lines;
        if (skipping) {
          m_start = m_end = m_scanned = 0;
          return Got::TooLong;
        }
        if (m_start == m_end) return Got::End;
        line = std::string_view(begin, m_end - m_start);
        lineEnd = {};
        m_start = m_end;
        m_scanned = 0;
        return Got::Line;
      }
      if (!fill()) return Got::Error;
    }
  }

  [[nodiscard]] std::size_t bytesRead() const { return m_bytesRead; }
  [[nodiscard]] std::size_t lineNumber() const { return m_lines; }  // of the line returned last
  [[nodiscard]] int error() const { return m_error; }

  // A UTF-8 byte order mark at the very start is taken off; true when there was one.
  bool takeByteOrderMark() {
    while (m_end < kByteOrderMark.size() && !m_eof) {
      if (!fill()) return false;
    }
    if (std::string_view(m_buffer.get(), m_end).starts_with(kByteOrderMark)) {
      m_start = kByteOrderMark.size();
      return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kCapacity = kMaxLine + 2 + kReadChunk;

  bool fill() {
    if (m_start > 0) {
      std::memmove(m_buffer.get(), m_buffer.get() + m_start, m_end - m_start);
      m_end -= m_start;
      m_start = 0;
    }
    if (m_beforeWaiting) m_beforeWaiting();
    const ssize_t got =
        platform::sys::retryOnEintr([&] { return ::read(m_fd, m_buffer.get() + m_end, kCapacity - m_end); });
    if (got < 0) {
      m_error = errno;
      return false;
    }
    if (got == 0) m_eof = true;
    m_end += static_cast<std::size_t>(got);
    m_bytesRead += static_cast<std::size_t>(got);
    return true;
  }

  int m_fd;
  std::unique_ptr<char[]> m_buffer;
  std::function<void()> m_beforeWaiting;
  std::size_t m_start = 0;
  std::size_t m_end = 0;
  std::size_t m_scanned = 0;  // bytes after m_start known to hold no "\n"
  std::size_t m_bytesRead = 0;
  std::size_t m_lines = 0;
  bool m_eof = false;
  int m_error = 0;
};

// True when standard input has nothing to read right now.
bool inputWouldWait(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return platform::sys::retryOnEintr([&] { return ::poll(&entry, 1, 0); }) == 0;
}

// A loop, not find_first_not_of: that searches its set with memchr for
// every character of every line.
bool isBlank(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// One run over standard input: the reader, the output, the messages, the status.
class Run {
 public:
  Run(const Streams& streams, const Converter& converter)
      : m_streams(streams), m_converter(converter), m_output(streams.out), m_reader(streams.in, [this] {
          if (m_output.pending() && inputWouldWait(m_streams.in)) m_output.flush();
        }) {}

  void report(std::string_view message) {
    if (m_streams.error) m_streams.error(std::string(kProgram) + ": " + std::string(message) + "\n");
  }
  void reportLine(std::size_t line, std::string_view message) {
    m_status = 1;
    report("line " + std::to_string(line) + ": " + std::string(message));
  }
  void tooLong(std::size_t line) { reportLine(line, "longer than " + std::to_string(kMaxLine) + " bytes, skipped"); }
  void progress() {
    if (m_streams.progress && m_reader.lineNumber() % kProgressStep == 0) m_streams.progress(m_reader.bytesRead());
  }

  // The status at the end: the output flushed, read and write errors said.
  int finish() {
    m_output.flush();
    if (m_reader.error() != 0) {
      report(std::string("cannot read standard input: ") + std::strerror(m_reader.error()));
      return 1;
    }
    if (m_output.error() != 0) {
      report(std::string("cannot write the results: ") + std::strerror(m_output.error()));
      return 1;
    }
    return m_status;
  }

  // Amounts one per line; one result line for each, a blank line for a blank one.
  int lines() {
    if (m_reader.takeByteOrderMark()) m_output.write(kByteOrderMark);
    std::string_view line;
    std::string_view lineEnd;
    std::string result;
    for (;;) {
      const LineReader::Got got = m_reader.next(line, lineEnd);
      if (got == LineReader::Got::End || got == LineReader::Got::Error) break;
      if (got == LineReader::Got::TooLong) {
        tooLong(m_reader.lineNumber());
      } else if (!isBlank(line)) {
        if (m_converter.convert(line, result)) {
          m_output.write(result);
        } else {
          reportLine(m_reader.lineNumber(), result);
        }
      }
      m_output.write('\n');
      if (m_output.error() != 0) break;
      progress();
    }
    return finish();
  }

  int csv(const Request& request, const std::string& toCode);

 private:
  const Streams& m_streams;
  const Converter& m_converter;
  Output m_output;
  LineReader m_reader;
  int m_status = 0;
};

// Reads the fields of a CSV record as its lines come: a quote opens a quoted
// field only at the start of a field; inside one, "" is a quote and a lone
// quote closes it. One field (`wanted`, from 0) is kept, unquoted.
class RecordScan {
 public:
  RecordScan(char delimiter, std::size_t wanted) : m_delimiter(delimiter), m_wanted(wanted) {}

  void feed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (m_quoted) {
        if (c != '"') {
          keep(c);
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          keep('"');
          ++i;
        } else {
          m_quoted = false;
        }
      } else if (c == m_delimiter) {
        ++m_fields;
        m_atFieldStart = true;
        continue;
      } else if (c == '"' && m_atFieldStart) {
        m_quoted = true;
      } else {
        keep(c);
      }
      m_atFieldStart = false;
    }
  }

  [[nodiscard]] bool quoteOpen() const { return m_quoted; }
  [[nodiscard]] std::size_t fields() const { return m_fields; }
  [[nodiscard]] const std::string& wanted() const { return m_value; }

 private:
  void keep(char c) {
    if (m_fields - 1 == m_wanted) m_value += c;
  }

  char m_delimiter;
  std::size_t m_wanted;
  std::size_t m_fields = 1;
  bool m_quoted = false;
  bool m_atFieldStart = true;
  std::string m_value;
};

// The fields of one record, unquoted (the header's).
std::vector<std::string> recordFields(std::string_view record, char delimiter) {
  std::vector<std::string> fields;
  for (std::size_t i = 0;; ++i) {
    RecordScan scan(delimiter, i);
    scan.feed(record);
    if (i >= scan.fields()) break;
    fields.push_back(scan.wanted());
  }
  return fields;
}

// The delimiter of a first line: "," when it has a comma outside quotes
// that is not between two digits (there it may be a decimal comma, as in
// "Dupont;100,50"); else ";", tab or "|", the first of them it has outside
// quotes; else ",".
char detectDelimiter(std::string_view line) {
  bool seen[4] = {false, false, false, false};  // , ; tab |
  bool quoted = false;
  bool atFieldStart = true;
  const auto digitAt = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') quoted = false;  // "" opens again at once: nothing is missed
      continue;
    }
    if (c == '"' && atFieldStart) {
      quoted = true;
      continue;
    }
    const std::size_t which = c == ',' ? 0 : c == ';' ? 1 : c == '\t' ? 2 : c == '|' ? 3 : 4;
    atFieldStart = which < 4;  // a quote may open a field after any of them
    if (which == 0 && i > 0 && digitAt(i - 1) && digitAt(i + 1)) continue;
    if (which < 4) seen[which] = true;
  }
  if (seen[0]) return ',';
  if (seen[1]) return ';';
  if (seen[2]) return '\t';
  if (seen[3]) return '|';
  return ',';
}

// A value as a field: quoted when it holds the delimiter, a quote or a line end.
void writeField(Output& output, std::string_view value, char delimiter) {
  bool plain = true;
  for (const char c : value) plain = plain && c != delimiter && c != '"' && c != '\r' && c != '\n';
  if (plain) {
    output.write(value);
    return;
  }
  output.write('"');
  for (const char c : value) {
    if (c == '"') output.write('"');
    output.write(c);
  }
  output.write('"');
}

// Every record written back as it came, with the converted amount of the
// column as a last field.
int Run::csv(const Request& request, const std::string& toCode) {
  std::string held;  // what waits to be written: a byte order mark, leading blank lines
  if (m_reader.takeByteOrderMark()) held += kByteOrderMark;
  std::optional<char> delimiter = request.delimiter;
  std::size_t column = request.csvColumn;  // from 1; 0 until known
  std::size_t expectedFields = 0;          // the first record's
  std::string record;                      // a record that spans lines, while its quote is open
  std::string result;
  std::string_view line;
  std::string_view lineEnd;
  for (;;) {
    const LineReader::Got got = m_reader.next(line, lineEnd);
    if (got == LineReader::Got::End || got == LineReader::Got::Error) break;
    const std::size_t firstLine = m_reader.lineNumber();
    if (got == LineReader::Got::TooLong) {
      tooLong(firstLine);
      m_output.write('\n');
      continue;
    }
    if (isBlank(line)) {
      const std::string_view end = lineEnd.empty() ? std::string_view("\n") : lineEnd;
      if (expectedFields == 0 && held.size() < kMaxLine) {
        held += line;
        held += end;
      } else {
        m_output.write(line);
        m_output.write(end);
      }
      continue;
    }

    if (!delimiter) {
      delimiter = detectDelimiter(line);
      if (*delimiter != ',') {
        report("the fields are separated by " + delimiterName(*delimiter) + " (--delimiter chooses another)");
      }
    }
    // The record, over as many lines as its quotes take.
    RecordScan scan(*delimiter, column == 0 ? 0 : column - 1);
    scan.feed(line);
    std::string_view text = line;
    bool unterminated = false;
    if (scan.quoteOpen()) {
      record.assign(line);
      std::string_view previousEnd = lineEnd;
      while (scan.quoteOpen()) {
        const LineReader::Got more = previousEnd.empty() ? LineReader::Got::End : m_reader.next(line, lineEnd);
        if (more != LineReader::Got::Line || record.size() + previousEnd.size() + line.size() > kMaxLine) {
          unterminated = true;
          if (more == LineReader::Got::Line) {
            record += previousEnd;  // written back as it came
            record += line;
          } else if (more == LineReader::Got::TooLong) {
            tooLong(m_reader.lineNumber());
          }
          break;
        }
        record += previousEnd;
        scan.feed(previousEnd);
        record += line;
        scan.feed(line);
        previousEnd = lineEnd;
      }
      text = record;
    }
    const std::string_view end = lineEnd.empty() ? std::string_view("\n") : lineEnd;

    if (expectedFields == 0) {
      // The first record: the number of fields, and the column checked
      // before anything is written.
      expectedFields = scan.fields();
      if (column == 0) {
        const std::vector<std::string> names = recordFields(text, *delimiter);
        for (std::size_t i = 0; i < names.size() && column == 0; ++i) {
          if (names[i] == request.csvName) column = i + 1;
        }
        if (column == 0) {
          report("no column is headed " + quotedText(request.csvName));
          return 2;
        }
      }
      if (column > expectedFields) {
        report("no column " + std::to_string(column) + ": the first record has " + std::to_string(expectedFields) +
               (expectedFields == 1 ? " field" : " fields"));
        return 2;
      }
      m_output.write(held);
      held.clear();
      held.shrink_to_fit();
      if (request.header && !unterminated) {
        m_output.write(text);
        m_output.write(*delimiter);
        writeField(m_output, toCode, *delimiter);
        m_output.write(end);
        continue;
      }
      if (request.csvColumn == 0) {
        // Named by the header but the header is the record that failed: read again.
        scan = RecordScan(*delimiter, column - 1);
        scan.feed(text);
      }
    }

    m_output.write(text);
    m_output.write(*delimiter);
    if (unterminated) {
      reportLine(firstLine, "the quote opened on this line is not closed");
    } else if (scan.fields() != expectedFields) {
      reportLine(firstLine, std::to_string(scan.fields()) + (scan.fields() == 1 ? " field" : " fields") +
                                " where the first record has " + std::to_string(expectedFields));
    } else if (m_converter.convert(scan.wanted(), result)) {
      writeField(m_output, result, *delimiter);
    } else {
      reportLine(firstLine, result);
    }
    m_output.write(end);
    if (m_output.error() != 0) break;
    progress();
  }
  m_output.write(held);
  return finish();
}

int usageError(const Streams& streams, const std::string& message) {
  if (streams.error) streams.error(std::string(kProgram) + ": " + message + "\n" + usageText());
  return 2;
}

int writeText(const Streams& streams, std::string_view text) {
  if (const auto written = platform::sys::writeAll(streams.out, text.data(), text.size()); !written) {
    if (streams.error) {
      streams.error(std::string(kProgram) + ": cannot write the results: " + std::strerror(written.error().code) +
                    "\n");
    }
    return 1;
  }
  return 0;
}

int convertRequest(const Request& request, const Streams& streams) {
  std::optional<RateDecimal> own;
  if (request.rate) {
    auto rate = rateFrom(*request.rate, request);
    if (const auto* message = std::get_if<std::string>(&rate)) return usageError(streams, *message);
    own = std::get<RateDecimal>(rate);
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
  if (operands.empty() || operands.size() > 2) return usageError(streams, "give [AMOUNT] FROM and, if you like, TO");
  if (request.csv && amount) return usageError(streams, "--csv reads the amounts from standard input");
  const std::optional<Resolved> from = resolve(operands[0], own);
  if (!from) return usageError(streams, "unknown currency " + quotedText(operands[0]));
  std::optional<Resolved> to = Resolved{"EUR", kOneRate};
  if (operands.size() == 2) {
    to = resolve(operands[1], own);
    if (!to) return usageError(streams, "unknown currency " + quotedText(operands[1]));
  }

  const Converter converter(*from, *to, request);
  if (amount) {
    std::string result;
    if (!converter.convert(*amount, result)) {
      if (streams.error) streams.error(std::string(kProgram) + ": " + result + "\n");
      return 1;
    }
    return writeText(streams, result + "\n");
  }
  Run run(streams, converter);
  return request.csv ? run.csv(request, to->code) : run.lines();
}

int runRequest(const std::vector<std::string>& args, const Streams& streams) {
  const auto parsed = parseArguments(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) return usageError(streams, error->message);
  const Request& request = std::get<Request>(parsed);
  if (request.help) return writeText(streams, usageText());
  if (request.version) return writeText(streams, std::string(kProgram) + " " + TAVELO_VERSION + "\n");
  if (request.list) {
    if (!request.operands.empty()) return usageError(streams, "--list takes no amount or currency");
    return writeText(streams, listText(request));
  }
  return convertRequest(request, streams);
}

}  // namespace

std::string usageText() {
  std::string text =
      "Usage: tavelo-convert [OPTIONS] [AMOUNT] FROM [TO]\n"
      "       tavelo-convert --list [--json]\n"
      "Converts AMOUNT from the currency FROM to the currency TO (the euro when\n"
      "left out), exactly, rounded half away from zero, as the Tavelo window does.\n"
      "Without AMOUNT, or with -, converts standard input line by line as it\n"
      "comes, one result per line (a blank line stays blank), each written at once\n"
      "when the input pauses; a line longer than 65536 bytes is an error.\n"
      "\n"
      "An amount means one number, or it is refused: the last \".\" or \",\" is the\n"
      "decimal mark; before it, \",\" \".\" space, no-break space or \"'\" group digits\n"
      "by three (1,000.50  1.000,50  1 000,50  1'000.50). A lone mark followed by\n"
      "exactly three digits (1,000) is read as the locale's decimal mark only when\n"
      "it is that mark, and refused as ambiguous otherwise.\n"
      "\n"
      "  --decimals N        N decimals, 0 to 12 (default 2)\n"
      "  --decimal-mark M    read \".\" or \",\" as the only decimal mark\n"
      "  --dot               write \".\" as the decimal mark whatever the locale's\n"
      "  --rate R            a currency of one's own at R units per euro, named OWN;\n"
      "                      R is a positive amount, used as written\n"
      "  --csv COLUMN        read CSV from standard input; write each record back\n"
      "                      with the converted amount of COLUMN (from 1) as a last\n"
      "                      field; with --header, COLUMN may be a header's name\n"
      "  --header            with --csv: the first record is a header, kept\n"
      "  --delimiter C       with --csv: fields separated by C: , ; tab |\n"
      "                      (default: from the first record, \",\" unless it has\n"
      "                      only \";\", tab or \"|\" outside quotes)\n"
      "  --list              every currency: code, label, rate per euro, year replaced\n"
      "  --json              with --list: as JSON (code, label, rate as written, year)\n"
      "  --help              this text\n"
      "  --version           the version\n"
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

int runConvert(const std::vector<std::string>& args, const Streams& streams) noexcept {
  try {
    return runRequest(args, streams);
  } catch (const std::bad_alloc&) {
    try {
      if (streams.error) streams.error(std::string(kProgram) + ": out of memory\n");
    } catch (...) {
      // nothing more can be said
    }
  } catch (...) {
    try {
      if (streams.error) {
        streams.error(std::string(kProgram) + ": " + errorReportText(describeCurrentException()) + "\n");
      }
    } catch (...) {
      // nothing more can be said
    }
  }
  return 1;
}

}  // namespace tavelo::convert
