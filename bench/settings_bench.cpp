// LoadSettings on the start-up path: a typical settings file and a 1 MB file of
// many other sections with "Param" last. Reference rows: reading the same file's
// bytes and nothing else (the floor any loader pays). Goals: typical load under
// 50 us, the 1 MB file under 10 ms.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "app/core/globale.h"
#include "app/core/settings_file.h"
#include "platform/decimal_separator.h"
#include "platform/profile_file.h"
#include "tests/support/temporary_directory.h"

namespace {

// Root of the temporary directory, set in main before any benchmark runs; every configuration path
// is built from it.
std::string g_root;

std::string configDir(const char* name) { return g_root + "/" + name; }

void writeFile(const std::string& dir, const std::string& bytes) {
  // The directory is created through the shell with mkdir -p, then the bytes are written unchanged
  // as Tavelo.ini in binary mode.
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(dir + "/Tavelo.ini", std::ios::binary) << bytes;
}

const std::string kTypical =
    "[Param]\nLabelDevise=FRENCH Francs\nLabelDevDest=GERMAN Mark\n"
    "FFTaux=6.55956999999762\nDevDestTaux=1.95583000000079\n";

std::string largeFile() {
  std::string bytes = "; other programs' sections\n";
  // Sections of eight keys are appended until the text reaches 1 << 20 = 1048576 bytes, then
  // kTypical goes last, so "[Param]" comes after every other section.
  for (int section = 0; bytes.size() < (1u << 20); ++section) {
    bytes += "[Section" + std::to_string(section) + "]\n";
    for (int key = 0; key < 8; ++key) {
      bytes +=
          "Key" + std::to_string(key) + "=some value of moderate length " + std::to_string(section * 8 + key) + "\n";
    }
    bytes += "\n";
  }
  return bytes + kTypical;
}

// Replaces any earlier XDG_CONFIG_HOME of this process (overwrite flag 1) with the named
// directory.
void useConfig(const char* name) { ::setenv("XDG_CONFIG_HOME", configDir(name).c_str(), 1); }

void loadSettings(benchmark::State& state, const char* name) {
  useConfig(name);
  tavelo::TSettings settings;
  for (auto _ : state) {
    tavelo::LoadSettings(settings);
    benchmark::DoNotOptimize(settings);
  }
  // Both files end with kTypical's keys, so the last load must have read "GERMAN Mark" in either
  // case.
  if (settings.LabelDevDest != "GERMAN Mark") state.SkipWithError("wrong settings loaded");
}

void readBytesOnly(benchmark::State& state, const char* name) {
  const std::string path = configDir(name) + "/Tavelo.ini";
  std::size_t size = 0;
  for (auto _ : state) {
    const tavelo::platform::Result<std::string> bytes = tavelo::platform::readProfileFile(path);
    // A failed read counts as 0 bytes; the throughput below multiplies the iteration count by the
    // size of the last read.
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_LoadSettings_Typical(benchmark::State& state) { loadSettings(state, "typical"); }
void BM_ReadFileOnly_Typical(benchmark::State& state) { readBytesOnly(state, "typical"); }
void BM_LoadSettings_1MB(benchmark::State& state) { loadSettings(state, "large"); }
void BM_ReadFileOnly_1MB(benchmark::State& state) { readBytesOnly(state, "large"); }

BENCHMARK(BM_LoadSettings_Typical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileOnly_Typical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSettings_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileOnly_1MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The directory object lives until main returns, so the files stay in place while every
  // benchmark runs.
  const tavelo::testing::TemporaryDirectory root("tavelo-settings-bench");
  g_root = root.string();
  // The rates in kTypical use '.' as their separator, so it is set before any load.
  tavelo::platform::setDecimalSeparator('.');
  writeFile(configDir("typical"), kTypical);
  // Both files are written before Initialize, so no benchmark's timing includes writing them.
  writeFile(configDir("large"), largeFile());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
