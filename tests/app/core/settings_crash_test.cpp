// A writer killed at random points of its saves never leaves a settings file
// that is cut short, half written, missing its other sections or holding some
// keys of one save beside keys of another.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/globale.h"
#include "app/core/settings_file.h"
#include "app/number/number_text.h"
#include "app/number/real48.h"
#include "platform/profile_file.h"
#include "tests/app/core/settings_fixture.h"
#include "tests/support/child_process.h"

namespace tavelo {
namespace {

using SettingsCrash = test_support::SettingsFixture;

const TSettings kFirst{"FRENCH Francs", "Destination Money", NarrowToReal48(6.55957L), Real48{}};
const TSettings kSecond{std::string(200, 'M'), "Florin \xE9", NarrowToReal48(1.95583L), NarrowToReal48(2.20371L)};

// Every content the file may hold between two saves: the start, or one of the
// two records saved whole over it.
std::set<std::string> savedContents(const std::string& start) {
  std::set<std::string> contents{start};
  for (const TSettings* record : {&kSecond, &kFirst}) {
    std::string file = start;
    file = platform::withProfileValue(file, "Param", "LabelDevise", record->LabelDevise);
    file = platform::withProfileValue(file, "Param", "LabelDevDest", record->LabelDevDest);
    file = platform::withProfileValue(file, "Param", "FFTaux", GeneralText(Real48ToExtended(record->FFTaux)));
    file = platform::withProfileValue(file, "Param", "DevDestTaux", GeneralText(Real48ToExtended(record->DevDestTaux)));
    contents.insert(file);
  }
  return contents;
}

// Changes whenever the file is replaced or written to.
std::tuple<ino_t, time_t, long> versionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

TEST_F(SettingsCrash, AKilledWriterLeavesTheOldOrTheNewContent) {
  writeFile("; kept\n[Window]\nLeft=10\n\n[Param]\nExtra=1\n\n[Last]\nZ=26\n");
  SaveSettings(kFirst);
  const std::string start = fileBytes();
  const std::set<std::string> valid = savedContents(start);

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayMicros(0, 5000);
  std::set<std::string> seen;
  constexpr int kKills = 60;
  for (int kill = 0; kill < kKills; ++kill) {
    const auto versionBefore = versionOf(m_file);
    tavelo::testing::ForkedChild child([] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a failed test
      try {
        for (;;) {
          SaveSettings(kSecond);
          SaveSettings(kFirst);
        }
      } catch (...) {
        return 1;
      }
    });
    // Once the writer has changed the file at least once, let it run on for a
    // random while, then kill it wherever it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (versionOf(m_file) == versionBefore && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    const auto end = child.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(end) << "the killed writer was not reaped";
    ASSERT_FALSE(end->exited) << "the writer failed by itself, " << end->text();

    const std::string now = fileBytes();
    ASSERT_EQ(valid.count(now), 1u) << "after kill " << kill << ":\n" << now;
    seen.insert(now);
    TSettings loaded;
    ASSERT_NO_THROW(LoadSettings(loaded));
  }
  EXPECT_GE(seen.size(), 2u) << "the kills should land at different points of the saves";

  // The next save clears what the killed writers left behind.
  SaveSettings(kSecond);
  EXPECT_EQ(namesIn(m_configDir), std::vector<std::string>{"Tavelo.ini"});
}

}  // namespace
}  // namespace tavelo
