/*
 * Tests loading and saving the settings file Tavelo.ini in the fixture's temporary configuration
 * directory. One table of file contents each gives an expected record or a named exception, and a
 * load never changes the file. The save tests check the exact bytes written, that only four keys
 * in [Param] change, and round trips under both separators and across session locales. They also
 * check refused saves, and saves failed at each kind of system call, which must leave the old file
 * or the new one and no stray files.
 */
#include "app/core/settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/currency_table.h"
#include "app/core/globale.h"
#include "app/number/exceptions.h"
#include "app/number/real48.h"
#include "platform/decimal_separator.h"
#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"
#include "tests/app/core/settings_fixture.h"

namespace tavelo {
namespace {

using namespace std::string_literals;  // texts with NUL bytes

// Builds a Real48 from its six stored bytes, so expected rates are exact bit patterns rather than
// converted values.
Real48 bytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5) {
  return Real48{{b0, b1, b2, b3, b4, b5}};
}

// These are the stored forms of the default rate, the German mark rate and the Dutch florin rate
// that loads and saves must reproduce.
const Real48 kFrancs = bytes(0x83, 0x3A, 0x58, 0xFF, 0xE7, 0x51);
const Real48 kMark = bytes(0x81, 0x45, 0x2F, 0xA3, 0x58, 0x7A);
const Real48 kFlorin = bytes(0x82, 0xF8, 0xAA, 0x95, 0x09, 0x0D);
// A value-initialised Real48, which is what a rate text of 0 and an underflowing rate load as.
const Real48 kZero{};

// A record that no load leaves in place.
TSettings garbage() { return TSettings{"old", "old", bytes(0x90, 1, 2, 3, 4, 5), bytes(0x90, 5, 4, 3, 2, 1)}; }

// The record is compared field by field, so a failure names the field that differs.
void expectSettings(const TSettings& actual, const TSettings& expected) {
  EXPECT_EQ(actual.LabelDevise, expected.LabelDevise);
  EXPECT_EQ(actual.LabelDevDest, expected.LabelDevDest);
  EXPECT_EQ(actual.FFTaux, expected.FFTaux);
  EXPECT_EQ(actual.DevDestTaux, expected.DevDestTaux);
}

using SettingsFile = test_support::SettingsFixture;

// --- Loading -------------------------------------------------------------------

struct LoadRow {
  const char* name;
  std::string file;
  TSettings expected;     // when the load succeeds
  // errorKind is compared with the exception's kindName, and errorMessage with its message.
  const char* errorKind;  // nullptr: the load succeeds
  std::string errorMessage;
};

// This is what a load gives for every key the file lacks, including when there is no file at all.
const TSettings kDefaults{"FRENCH Francs", "Destination Money", kFrancs, kZero};

// Builds a row whose load must succeed with expected.
LoadRow loads(const char* name, std::string file, TSettings expected) {
  return {name, std::move(file), std::move(expected), nullptr, ""};
}
// Builds a row whose load must throw kind with message, leaving the expected record empty.
LoadRow fails(const char* name, std::string file, const char* kind, std::string message) {
  return {name, std::move(file), {}, kind, std::move(message)};
}

std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The rows show these rules. Section and key names ignore case. Blanks around a value and one pair
// of quotes are removed. The first occurrence of a key wins, even across repeated sections. Labels
// are cut to 255 characters. UTF-8 is decoded to single bytes, with '?' for a character that has
// none, and invalid UTF-8 is kept byte for byte. A NUL ends a value, and CR, CRLF and LF all end
// lines. A rate may use either mark but not both. 1E-40 becomes zero and 1E39 overflows.
const LoadRow kLoadRows[] = {
    loads("EmptyFile", "", kDefaults),
    loads("MissingSection", "[Other]\nLabelDevise=x\nFFTaux=2\n", kDefaults),
    loads("KeysInOtherCase", "[pARAM]\nLABELDEVISE=Mark\nlabeldevdest=Florin\nfftaux=1.95583\nDEVDESTTAUX=2.20371\n",
          {"Mark", "Florin", kMark, kFlorin}),
    loads("BlanksAndQuotes", "[Param]\n  LabelDevise =  ' Mark '  \nLabelDevDest=\"\"\nFFTaux = \"2.5\"\n",
          {" Mark ", "", NarrowToReal48(2.5L), kZero}),
    loads("FirstDuplicateWins", "[Param]\nFFTaux=2\nfftaux=3\n[PARAM]\nDevDestTaux=4\n",
          {"FRENCH Francs", "Destination Money", NarrowToReal48(2), kZero}),
    loads("Label300CutTo255", "[Param]\nLabelDevise=" + std::string(300, 'a') + "\n",
          {std::string(255, 'a'), "Destination Money", kFrancs, kZero}),
    loads("Line5000CutTo255", "[Param]\nLabelDevDest=" + std::string(5000, 'b') + "\n",
          {"FRENCH Francs", std::string(255, 'b'), kFrancs, kZero}),
    loads("Utf8LabelCutAt255Characters", "[Param]\nLabelDevise=" + repeat("\xC3\xA9", 300) + "\n",
          {std::string(255, '\xE9'), "Destination Money", kFrancs, kZero}),
    loads("Utf8Decoded",
          "[Param]\nLabelDevise=\xC3\x89"
          "cu \xE2\x82\xAC \xE6\x97\xA5\n",
          {"\xC9"
           "cu \x80 ?",
           "Destination Money", kFrancs, kZero}),
    loads("InvalidUtf8ReadAsCp1252",
          "[Param]\nLabelDevise=\xC9"
          "cu\n",
          {"\xC9"
           "cu",
           "Destination Money", kFrancs, kZero}),
    loads("NulBytesEndTheText",
          "[Param]\nLabelDevise=Ma\0rk\nFFTaux=2\0"
          "9\n"s,
          {"Ma", "Destination Money", NarrowToReal48(2), kZero}),
    loads("LoneCrWithoutFinalBreak", "[Param]\rLabelDevise=A\rFFTaux=2",
          {"A", "Destination Money", NarrowToReal48(2), kZero}),
    loads("CrLf", "[Param]\r\nLabelDevise=A\r\nFFTaux=2\r\n", {"A", "Destination Money", NarrowToReal48(2), kZero}),
    loads("ZeroAndNegativeRatesAccepted", "[Param]\nFFTaux=0\nDevDestTaux=-2\n",
          {"FRENCH Francs", "Destination Money", kZero, NarrowToReal48(-2)}),
    loads("RateBelowTheRangeBecomesZero", "[Param]\nFFTaux=1E-40\n",
          {"FRENCH Francs", "Destination Money", kZero, kZero}),
    fails("EmptyRate", "[Param]\nFFTaux=\n", "EConvertError", "'' is not a valid floating point value"),
    fails("NonNumericRate", "[Param]\nFFTaux=abc\n", "EConvertError", "'abc' is not a valid floating point value"),
    loads("CommaSeparatedRate", "[Param]\nFFTaux=6,55957\nDevDestTaux=-2,5E-3\n",
          {"FRENCH Francs", "Destination Money", NarrowToReal48(6.55957L), NarrowToReal48(-0.0025L)}),
    fails("BothMarksInOneRate", "[Param]\nFFTaux=6,559.57\n", "EConvertError",
          "'6,559.57' is not a valid floating point value"),
    fails("RateAboveTheRange", "[Param]\nFFTaux=1E39\n", "EOverflow", "Floating point overflow"),
    fails("BadDestinationRate", "[Param]\nDevDestTaux=1.2.3\n", "EConvertError",
          "'1.2.3' is not a valid floating point value"),
};

class LoadSettingsRows : public SettingsFile, public ::testing::WithParamInterface<LoadRow> {};

// The record starts as garbage(), so any field a load fails to set shows up. Whether the load
// succeeds or throws, the file must keep its bytes and stay the directory's only entry.
TEST_P(LoadSettingsRows, GivesTheFilesValuesOrFailsAndRepairsNothing) {
  const LoadRow& row = GetParam();
  writeFile(row.file);
  TSettings sut = garbage();
  if (row.errorKind == nullptr) {
    LoadSettings(sut);
    expectSettings(sut, row.expected);
  } else {
    try {
      LoadSettings(sut);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.kindName(), row.errorKind);
      EXPECT_EQ(error.message(), row.errorMessage);
    }
  }
  // Loading never rewrites or repairs the file, even when it throws.
  EXPECT_EQ(fileBytes(), row.file);
  EXPECT_EQ(namesIn(m_configDir), std::vector<std::string>{"Tavelo.ini"});
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadSettingsRows, ::testing::ValuesIn(kLoadRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsFile, WithoutAFileTheGlobalRecordGetsTheDefaultsAndNothingIsCreated) {
  // With no argument the load fills the global Settings record. A missing file gives the defaults
  // without creating the configuration directory.
  tavelo::Settings = garbage();
  LoadSettings();
  expectSettings(tavelo::Settings, kDefaults);
  EXPECT_FALSE(exists(m_configDir));
}

TEST_F(SettingsFile, ADirectoryInTheFilesPlaceReadsAsNoFile) {
  // A directory at the file's path is treated like a missing file, not as an error.
  ASSERT_EQ(::mkdir(m_configDir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(m_file.c_str(), 0700), 0);
  TSettings sut = garbage();
  LoadSettings(sut);
  expectSettings(sut, kDefaults);
}

TEST_F(SettingsFile, TheDefaultRateFollowsTheRegionalSeparator) {
  // With ',' in force the defaults still load to exactly kDefaults, including the rate's stored
  // bytes.
  const platform::ScopedDecimalSeparator comma(',');
  TSettings sut = garbage();
  LoadSettings(sut);
  expectSettings(sut, kDefaults);
}

// --- Saving --------------------------------------------------------------------

TEST_F(SettingsFile, SavingTheDefaultsWritesTheStoredRateAndReadsBackTheSameBytes) {
  tavelo::Settings = kDefaults;
  SaveSettings();
  // The rate is written from its stored value, 6.55956999999762 rather than 6.55957, and reading
  // that text back gives the same six bytes.
  EXPECT_EQ(fileBytes(),
            "[Param]\nLabelDevise=FRENCH Francs\nLabelDevDest=Destination Money\n"
            "FFTaux=6.55956999999762\nDevDestTaux=0\n");
  struct stat st {};
  ASSERT_EQ(::stat(m_configDir.c_str(), &st), 0);
  // The configuration directory a save creates is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  TSettings back = garbage();
  LoadSettings(back);
  expectSettings(back, kDefaults);
}

TEST_F(SettingsFile, SavingChangesOnlyTheFourKeys) {
  // The existing file uses CRLF, a lower-case section name, a comment, a key with blanks around
  // '=' and a quoted value.
  writeFile(
      "; my converter\r\n[Window]\r\nLeft=10\r\n\r\n[param]\r\nfftaux = 1\r\nExtra=keep\r\n"
      "labeldevise='x'\r\n\r\n[Other]\r\nDevDestTaux=9\r\n");
  SaveSettings(TSettings{"Mark", "Florin", kMark, kFlorin});
  // Existing keys keep their spelling and the text before '=', and the quotes are dropped. The two
  // missing keys are added at the end of that section, before its blank line, with the file's
  // CRLF. DevDestTaux under [Other] and Extra are untouched.
  EXPECT_EQ(fileBytes(),
            "; my converter\r\n[Window]\r\nLeft=10\r\n\r\n"
            "[param]\r\nfftaux = 1.95583000000079\r\nExtra=keep\r\nlabeldevise=Mark\r\n"
            "LabelDevDest=Florin\r\nDevDestTaux=2.20371000000159\r\n"
            "\r\n[Other]\r\nDevDestTaux=9\r\n");
}

// Every table rate and its negation, with a 255-byte high-character label, is saved and loaded
// under each separator and must come back bit for bit.
TEST_F(SettingsFile, EveryTableRateAndAnyLabelRoundTripUnderBothSeparators) {
  for (const char separator : {'.', ','}) {
    const platform::ScopedDecimalSeparator scoped(separator);
    for (const DeviseDefinition& devise : kDeviseDefinitions) {
      const TSettings saved{std::string(devise.designItem), std::string(255, '\xE9'), devise.taux,
                            NarrowToReal48(-Real48ToExtended(devise.taux))};
      SaveSettings(saved);
      TSettings back = garbage();
      LoadSettings(back);
      SCOPED_TRACE(std::string(1, separator) + " " + std::string(devise.label));
      expectSettings(back, saved);
    }
  }
}

// --- Locales: a file saved in one session is read in another ---------------------

// Puts a locale in force, with its decimal symbol, for one scope.
class ScopedLocale {
 public:
  // The current locale's name is copied into a string before the next setlocale call. m_ok records
  // whether the requested locale exists, and the decimal symbol is read again for it.
  explicit ScopedLocale(const char* name) : m_previous(std::setlocale(LC_ALL, nullptr)) {
    m_ok = std::setlocale(LC_ALL, name) != nullptr;
    platform::refreshDecimalSeparator();
  }
  ~ScopedLocale() {
    // Puts back the previous locale and reads its decimal symbol again, so later tests see the
    // separator that was in force before.
    std::setlocale(LC_ALL, m_previous.c_str());
    platform::refreshDecimalSeparator();
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  [[nodiscard]] bool ok() const { return m_ok; }

 private:
  std::string m_previous;
  bool m_ok = false;
};

struct SessionLocale {
  const char* name;
  // Under French and German locales the saved rate uses ',' as its mark.
  const char* storedRate;  // what a save writes for the German mark's rate
};

constexpr SessionLocale kSessionLocales[] = {
    {"C", "1.95583000000079"},
    {"fr_FR.UTF-8", "1,95583000000079"},
    {"de_DE.UTF-8", "1,95583000000079"},
};

// Gives the test framework the locale's name when it prints a parameter.
void PrintTo(const SessionLocale& locale, std::ostream* out) { *out << locale.name; }

class LocalesWrittenAndRead : public SettingsFile,
                              public ::testing::WithParamInterface<std::tuple<SessionLocale, SessionLocale>> {};

// Combining the three locales with each other gives nine runs. The file must hold the writer's
// form of the rate, and a reader under any locale must load the same record.
TEST_P(LocalesWrittenAndRead, ASavedFileStartsUnderEveryLocale) {
  const auto& [writer, reader] = GetParam();
  const TSettings saved{"GERMAN Mark", "Florin", kMark, kFlorin};
  {
    const ScopedLocale session(writer.name);
    // A missing locale skips the test rather than failing it.
    if (!session.ok()) GTEST_SKIP() << "locale " << writer.name << " is not installed (script/bootstrap makes it)";
    SaveSettings(saved);
  }
  EXPECT_NE(fileBytes().find(std::string("\nFFTaux=") + writer.storedRate + "\n"), std::string::npos) << fileBytes();
  const ScopedLocale session(reader.name);
  if (!session.ok()) GTEST_SKIP() << "locale " << reader.name << " is not installed (script/bootstrap makes it)";
  TSettings back = garbage();
  LoadSettings(back);
  expectSettings(back, saved);
}

INSTANTIATE_TEST_SUITE_P(Sessions, LocalesWrittenAndRead,
                         ::testing::Combine(::testing::ValuesIn(kSessionLocales), ::testing::ValuesIn(kSessionLocales)),
                         [](const auto& row) {
                           // '.' and '-' are not allowed in test names, so for example "C" then
                           // "fr_FR.UTF-8" becomes "C_then_fr_FR_UTF_8".
                           std::string name =
                               std::string(std::get<0>(row.param).name) + "_then_" + std::get<1>(row.param).name;
                           for (char& c : name) {
                             if (c == '.' || c == '-') c = '_';
                           }
                           return name;
                         });

struct RefusalCase {
  const char* name;
  bool fileStays;  // false: the arrangement itself replaced the file
  // arrange receives the configuration directory and the file path, and sets up the refusal after
  // the old file is written.
  void (*arrange)(const std::string& configDir, const std::string& file);
};

// Each case makes the save impossible in a different way. The save must throw the library's write
// error, add no files, and leave the old bytes when the file is still there.
TEST_F(SettingsFile, ARefusedSaveThrowsUnableToWriteAndLeavesEverythingAsItWas) {
  const std::string old = "[Param]\r\nLabelDevise=Old\r\n[Other]\r\nA=1\r\n";
  const RefusalCase cases[] = {
      {"read-only file", true, [](const std::string&, const std::string& file) { ::chmod(file.c_str(), 0444); }},
      {"read-only directory", true, [](const std::string& dir, const std::string&) { ::chmod(dir.c_str(), 0500); }},
      {"directory in the file's place", false,
       [](const std::string&, const std::string& file) {
         ::unlink(file.c_str());
         ::mkdir(file.c_str(), 0700);
       }},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Write permission is restored recursively before the removal, so a read-only case from the
    // previous iteration cannot block it.
    std::system(("chmod -R u+rwx '" + m_root + "'; rm -rf '" + m_configDir + "'").c_str());
    writeFile(old);
    c.arrange(m_configDir, m_file);
    // The listing is taken after the arrangement, so any file the save leaves behind makes it
    // differ.
    const std::vector<std::string> before = namesIn(m_configDir);
    try {
      SaveSettings(kDefaults);
      ADD_FAILURE() << "saved";
    } catch (const EIniFileException& error) {
      EXPECT_EQ(error.message(), "Unable to write to Tavelo.ini");
    }
    ::chmod(m_configDir.c_str(), 0700);
    EXPECT_EQ(namesIn(m_configDir), before);
    // In the directory case the file itself was replaced, so only the listing is compared.
    if (c.fileStays) {
      EXPECT_EQ(fileBytes(), old);
    }
  }
}

TEST_F(SettingsFile, ASettingsDirectoryThatCannotBeCreatedRefusesTheSave) {
  // A plain file stands where a parent of the configuration directory must be created, so the save
  // cannot make its directory. The plain file must keep its contents.
  std::ofstream(m_root + "/plain") << "not a directory";
  ::setenv("XDG_CONFIG_HOME", (m_root + "/plain/config").c_str(), 1);
  EXPECT_THROW(SaveSettings(kDefaults), EIniFileException);
  std::ifstream in(m_root + "/plain");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a directory");
}

// A save that fails at any step of its replacement (any call of each kind made
// to the system) leaves the old settings when it reports the failure and the
// new ones when it does not: never some keys old and others new, never a
// temporary file left behind.
TEST_F(SettingsFile, ASaveFailingAtAnyStepLeavesTheOldSettingsOrTheNewOnes) {
  using platform::sys::Op;
  const std::string old =
      "; kept\n[Window]\nLeft=10\n[Param]\nLabelDevise=ITALIAN Lire\nExtra=1\n"
      "DevDestTaux=1936.27\n[Last]\nZ=26\n";
  const TSettings saved{"GERMAN Mark", "Florin", kMark, kFlorin};
  writeFile(old);
  // fresh is what a save with no faults makes of old: the four [Param] keys rewritten and every
  // other line kept.
  SaveSettings(saved);
  const std::string fresh = fileBytes();
  ASSERT_NE(fresh, old);

  int failedSaves = 0;
  // For each kind of system call, the first to sixth call of that kind fails with EIO, skip being
  // the number of calls let through before the failure. When a save makes fewer calls of that
  // kind, no fault fires and the save must succeed.
  for (const Op op : {Op::Open, Op::Lock, Op::Read, Op::Write, Op::Fsync, Op::Close, Op::Rename}) {
    for (int skip = 0; skip < 6; ++skip) {
      SCOPED_TRACE("call " + std::to_string(skip + 1) + " of kind " + std::to_string(int(op)));
      writeFile(old);
      const platform::sys::FaultScope faults;
      platform::sys::injectFault(op, EIO, skip);
      bool failed = false;
      try {
        SaveSettings(saved);
      } catch (const EIniFileException& error) {
        EXPECT_EQ(error.message(), "Unable to write to Tavelo.ini");
        failed = true;
      }
      failedSaves += failed ? 1 : 0;
      // A failed save must leave exactly the old bytes and a successful one exactly the fresh
      // bytes, never a mix of keys.
      EXPECT_EQ(fileBytes(), failed ? old : fresh);
      EXPECT_EQ(namesIn(m_configDir), std::vector<std::string>{"Tavelo.ini"}) << "no temporary left";
    }
  }
  // Seven kinds at six positions give 42 saves, and at least six of them must have been refused.
  EXPECT_GE(failedSaves, 6) << "every kind of call but the lock should have failed a save";
}

}  // namespace
}  // namespace tavelo
