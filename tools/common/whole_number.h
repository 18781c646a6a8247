#pragma once
// A whole number as a command line writes it: decimal digits only, the whole
// text, within [min, max] and at most `maxDigits` digits long (the digits cap
// refuses a run of leading zeros that no one writes by hand).
//
//   wholeNumber<unsigned>("12", 0, 12)   -> 12
//   wholeNumber<unsigned>("13", 0, 12)   -> nullopt (out of range)
//   "", "+1", "-1", " 1", "1 ", "1x", "0x1", "99999999999999999999" -> nullopt

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

namespace tavelo::tools {

template <std::integral T>
constexpr std::optional<T> wholeNumber(std::string_view text, T min, T max, std::size_t maxDigits) noexcept {
  // from_chars takes a '-' for a signed T; the command line never writes one.
  if (text.empty() || text.size() > maxDigits || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace tavelo::tools
