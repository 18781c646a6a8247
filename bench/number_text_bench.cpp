// Number texts against their references, on the same values:
//   FixedText(x, 6, 2)   vs snprintf("%.*Lf", 2) and std::to_chars(double, fixed, 2)
//   GeneralText(x)       vs snprintf("%.15Lg")
//   ParseReal(text)      vs strtold
//   EdFrancsKeyUp        one key release with a destination rate, exact path:
//                        two exact quotients rounded once, two texts
//   KeyRelease_Extended  the same key release through extended arithmetic and
//                        FixedText(x, d + 4, d), the path the exact one replaced
//   KeyRelease_LargeAmounts / _LongTexts  the exact path on 14-18 digit amounts
//                        and on 25-digit texts (its big-integer fallback)
// Goals: FixedText, GeneralText and ParseReal at most half their snprintf or
// strtold reference; FixedText within twice std::to_chars of a double; a key
// release under 0.5 microseconds. The "Extreme" rows show the exact integer
// path (values far outside 10^±27), for information.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/conversions.h"
#include "app/core/currency_table.h"
#include "app/core/globale.h"
#include "app/number/checked_arith.h"
#include "app/number/number_text.h"
#include "app/number/real48.h"
#include "platform/decimal_separator.h"

namespace {

using tavelo::Extended;

constexpr std::size_t kValueCount = 256;  // a power of two: the index wraps with a mask

// Amounts as the converter meets them: typed amounts, divided and multiplied by
// the table rates.
std::vector<Extended> amounts() {
  std::vector<Extended> values;
  const char* typed[] = {"100", "1000000", "12.5", "0.99", "37.40", "250", "1999.95", "5", "0.01", "123456"};
  std::size_t i = 0;
  while (values.size() < kValueCount) {
    const Extended amount = std::strtold(typed[i % 10], nullptr) * static_cast<Extended>(1 + i / 10);
    const Extended rate = tavelo::Real48ToExtended(tavelo::kDeviseDefinitions[i % tavelo::kDeviseCount].taux);
    values.push_back((i % 2 == 0) ? amount / rate : amount * rate);
    ++i;
  }
  return values;
}

// Far outside the range of exact powers of ten.
std::vector<Extended> extremes() {
  std::vector<Extended> values;
  for (std::size_t i = 0; values.size() < kValueCount; ++i) {
    const int exponent = static_cast<int>((i * 397) % 9000) - 4500;
    values.push_back(std::strtold(("1.2345678912345e" + std::to_string(exponent)).c_str(), nullptr));
  }
  return values;
}

std::vector<std::string> amountTexts() {
  std::vector<std::string> texts;
  for (const Extended value : amounts()) texts.push_back(tavelo::FixedText(value, 6, 2, '.'));
  return texts;
}

const std::vector<Extended>& amountValues() {
  static const std::vector<Extended> values = amounts();
  return values;
}

const std::vector<Extended>& extremeValues() {
  static const std::vector<Extended> values = extremes();
  return values;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> values = amountTexts();
  return values;
}

struct Separator {
  Separator() { tavelo::platform::setDecimalSeparator('.'); }
} const kSeparator;

void FixedText_Ours(benchmark::State& state) {
  const auto& values = amountValues();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = tavelo::FixedText(values[i++ & (kValueCount - 1)], 6, 2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(FixedText_Ours);

void FixedText_SnprintfLf(benchmark::State& state) {
  const auto& values = amountValues();
  std::size_t i = 0;
  char buffer[64];
  for (auto _ : state) {
    const int length = std::snprintf(buffer, sizeof buffer, "%.*Lf", 2, values[i++ & (kValueCount - 1)]);
    std::string text(buffer, static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(FixedText_SnprintfLf);

void FixedText_ToCharsDouble(benchmark::State& state) {
  const auto& values = amountValues();
  std::size_t i = 0;
  char buffer[64];
  for (auto _ : state) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(values[i++ & (kValueCount - 1)]),
                      std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(FixedText_ToCharsDouble);

void GeneralText_Ours(benchmark::State& state) {
  const auto& values = amountValues();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = tavelo::GeneralText(values[i++ & (kValueCount - 1)]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(GeneralText_Ours);

void GeneralText_SnprintfLg(benchmark::State& state) {
  const auto& values = amountValues();
  std::size_t i = 0;
  char buffer[64];
  for (auto _ : state) {
    const int length = std::snprintf(buffer, sizeof buffer, "%.15Lg", values[i++ & (kValueCount - 1)]);
    std::string text(buffer, static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(GeneralText_SnprintfLg);

void ParseReal_Ours(benchmark::State& state) {
  const auto& values = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    const Extended value = tavelo::ParseReal(values[i++ & (kValueCount - 1)]);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ParseReal_Ours);

void ParseReal_Strtold(benchmark::State& state) {
  const auto& values = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    const Extended value = std::strtold(values[i++ & (kValueCount - 1)].c_str(), nullptr);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ParseReal_Strtold);

void KeyRelease_EdFrancsKeyUp(benchmark::State& state) {
  const auto& values = texts();
  tavelo::TSettings settings = tavelo::DefaultSettings();
  settings.DevDestTaux = tavelo::kDeviseDefinitions[2].taux;  // a destination chosen
  tavelo::TEuroFields fields{"", "", "", "6.55957", "2"};
  std::size_t i = 0;
  for (auto _ : state) {
    fields.EdFrancs = values[i++ & (kValueCount - 1)];
    tavelo::EdFrancsKeyUp(fields, settings);
    benchmark::DoNotOptimize(fields.EdDevDest.data());
  }
}
BENCHMARK(KeyRelease_EdFrancsKeyUp);

// The key release as it was before the exact path: extended quotient and
// product, FixedText with d + 4 significant digits.
void KeyRelease_Extended(benchmark::State& state) {
  const auto& values = texts();
  const tavelo::TSettings settings = tavelo::DefaultSettings();
  const tavelo::Real48 dest = tavelo::kDeviseDefinitions[2].taux;
  tavelo::TEuroFields fields{"", "", "", "6.55957", "2"};
  std::size_t i = 0;
  for (auto _ : state) {
    fields.EdFrancs = values[i++ & (kValueCount - 1)];
    const int d = tavelo::DecimalsOf(fields);
    const Extended euros =
        tavelo::CheckedDivide(tavelo::ParseReal(fields.EdFrancs), tavelo::Real48ToExtended(settings.FFTaux));
    fields.EdEuros = tavelo::FixedText(euros, d + 4, d);
    fields.EdDevDest = tavelo::FixedText(tavelo::CheckedMultiply(euros, tavelo::Real48ToExtended(dest)), d + 4, d);
    benchmark::DoNotOptimize(fields.EdDevDest.data());
  }
}
BENCHMARK(KeyRelease_Extended);

void keyReleaseOn(benchmark::State& state, const std::vector<std::string>& values, const char* decimals) {
  tavelo::TSettings settings = tavelo::DefaultSettings();
  settings.DevDestTaux = tavelo::kDeviseDefinitions[5].taux;  // lire: the largest results
  tavelo::TEuroFields fields{"", "", "", "6.55957", decimals};
  std::size_t i = 0;
  for (auto _ : state) {
    fields.EdFrancs = values[i++ % values.size()];
    tavelo::EdFrancsKeyUp(fields, settings);
    benchmark::DoNotOptimize(fields.EdDevDest.data());
  }
}

void KeyRelease_LargeAmounts(benchmark::State& state) {
  static const std::vector<std::string> values = {"12345678901234.56", "999999999999999", "31415926535897932",
                                                  "100000000000000.005", "-271828182845904.5"};
  keyReleaseOn(state, values, "12");
}
BENCHMARK(KeyRelease_LargeAmounts);

void KeyRelease_LongTexts(benchmark::State& state) {
  static const std::vector<std::string> values = {"1234567890.123456789012345", "0.0000000000000000000123456789",
                                                  "-98765432109876543210.12345"};
  keyReleaseOn(state, values, "2");
}
BENCHMARK(KeyRelease_LongTexts);

void Extreme_GeneralText_Ours(benchmark::State& state) {
  const auto& values = extremeValues();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = tavelo::GeneralText(values[i++ & (kValueCount - 1)]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(Extreme_GeneralText_Ours);

void Extreme_GeneralText_SnprintfLg(benchmark::State& state) {
  const auto& values = extremeValues();
  std::size_t i = 0;
  char buffer[64];
  for (auto _ : state) {
    const int length = std::snprintf(buffer, sizeof buffer, "%.15Lg", values[i++ & (kValueCount - 1)]);
    std::string text(buffer, static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(Extreme_GeneralText_SnprintfLg);

}  // namespace

BENCHMARK_MAIN();
