#pragma once
// getopt_long, one word at a time, for the programs' command lines. What
// getopt_long would take beyond the long names written out in full is refused
// as an unknown option: an abbreviation ("--dec" for "--decimals"), and
// getopt's own messages are never printed (each program words its answers).
//
//   argv: prog --items 5 --log=a.LOG x -- y
//   next() -> {Option, 'i', "5"}, {Option, 'l', "a.LOG"}, {Operand, "x"},
//             {Operand, "y"} (with endMarker; "--" is an unknown word without), {End}

#include <getopt.h>

#include <span>
#include <string_view>

namespace tavelo::tools {

class LongOptions {
 public:
  struct Step {
    enum class Kind { Option, Operand, Unknown, MissingValue, End };
    Kind kind = Kind::End;
    int id = 0;                   // the option's val, for Option and MissingValue
    const char* value = nullptr;  // its value, for Option (nullptr when it takes none)
    std::string_view word;        // the word of argv read
  };

  // `options` ends with a zero entry, as getopt_long wants. `isOperand` tells
  // an operand from an option word (a negative amount is an operand to some).
  // With `endMarker`, "--" ends the options; without, it is an unknown word.
  LongOptions(int argc, char** argv, std::span<const option> options, bool endMarker,
              bool (*isOperand)(std::string_view) = &plainOperand) noexcept
      : m_argc(argc), m_argv(argv), m_options(options), m_endMarker(endMarker), m_isOperand(isOperand) {}

  // "-" alone and words not starting with '-'.
  static bool plainOperand(std::string_view word) noexcept { return word.size() < 2 || word.front() != '-'; }

  Step next() noexcept {
    if (m_at >= m_argc) return {};
    const std::string_view word = m_argv[m_at];
    if (m_optionsEnded || m_isOperand(word)) {
      ++m_at;
      return {Step::Kind::Operand, 0, nullptr, word};
    }
    if (word == "--") {
      ++m_at;
      if (!m_endMarker) {
        m_at = m_argc;
        return {Step::Kind::Unknown, 0, nullptr, word};
      }
      m_optionsEnded = true;
      return next();
    }
    // The first call starts getopt afresh (0); each later one at the next word.
    optind = m_at == 1 ? 0 : m_at;
    opterr = 0;
    int index = -1;
    // '+': stop at operands (told apart above); ':': a missing value is ':'.
    const int id = ::getopt_long(m_argc, m_argv, "+:", m_options.data(), &index);
    const int read = optind;
    m_at = read > m_at ? read : m_at + 1;
    if (id == ':') {
      for (const option& known : m_options) {
        if (known.name != nullptr && known.val == optopt && writtenOut(word, known.name)) {
          return {Step::Kind::MissingValue, optopt, nullptr, word};
        }
      }
      m_at = m_argc;
      return {Step::Kind::Unknown, 0, nullptr, word};
    }
    if (id == '?' || id == -1 || index < 0 || !writtenOut(word, m_options[static_cast<std::size_t>(index)].name)) {
      m_at = m_argc;  // nothing after an unknown word is read
      return {Step::Kind::Unknown, 0, nullptr, word};
    }
    return {Step::Kind::Option, id, optarg, word};
  }

 private:
  // "--name" or "--name=...", never a shorter start of it.
  static bool writtenOut(std::string_view word, std::string_view name) noexcept {
    if (!word.starts_with("--")) return false;
    word.remove_prefix(2);
    const std::size_t equals = word.find('=');
    return word.substr(0, equals) == name;
  }

  int m_argc;
  char** m_argv;
  std::span<const option> m_options;
  bool m_endMarker;
  bool (*m_isOperand)(std::string_view);
  int m_at = 1;
  bool m_optionsEnded = false;
};

}  // namespace tavelo::tools
