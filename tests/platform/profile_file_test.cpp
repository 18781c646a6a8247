/*
 * Checks profile text and the file functions built on it. findProfileValue returns a key's value
 * from a section, or nothing. withProfileValue returns the whole text with one key set and every
 * other byte kept. readProfileString and writeProfileString apply these to files; the fixtures
 * check created directories and modes, symbolic links, refused writes and a failure injected at
 * each system call, all of which must leave the old file as it was. configFilePath is checked
 * against XDG_CONFIG_HOME and HOME.
 */
#include "platform/profile_file.h"
#include "platform/profile_text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config_dir.h"
#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"
#include "tests/support/directory_listing.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::platform {
namespace {

using namespace std::string_literals;  // texts with NUL bytes

// --- Reading the bytes of a file ----------------------------------------------

struct FindRow {
  // `expected` is nullopt when the key must not be found.
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  std::optional<std::string> expected;
};

class FindProfileValue : public ::testing::TestWithParam<FindRow> {};

TEST_P(FindProfileValue, GivesTheValueOrNothing) {
  const FindRow& row = GetParam();
  EXPECT_EQ(findProfileValue(row.file, row.section, row.key), row.expected);
}

// Longer than the 1023-character cut. repeat() builds 2000 two-byte UTF-8 sequences: 4000 bytes
// but 2000 characters, so a cut by bytes and a cut by characters give different results.
const std::string kLong5000(5000, 'x');
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Names and sections match without case; blanks around names and values are dropped, and so is one
// matching pair of outer quotes. Only the first section of a name is searched, so
// FirstDuplicateSectionWins finds nothing although a later [p] holds K. A NUL ends its line,
// dropping "5". Quotes go before the 1023 cut, leaving 1023 'x' rather than a quote and 1022.
const FindRow kFindRows[] = {
    {"Plain", "[Param]\nFFTaux=6.5\n", "Param", "FFTaux", "6.5"},
    {"NamesIgnoreCase", "[pARAM]\nfftAUX=6.5\n", "Param", "FFTaux", "6.5"},
    {"AccentedNamesIgnoreCase", "[\xC3\x89T\xC3\x89]\nK=1\n", "\xE9t\xE9", "k", "1"},
    {"BlanksAroundNamesAndValue", "  [ Param ]  \n\t FFTaux \t=  6.5 \t\n", "Param", "FFTaux", "6.5"},
    {"SingleQuotesRemoved", "[P]\nK= 'a b' \n", "P", "K", "a b"},
    {"DoubleQuotesRemoved", "[P]\nK=\"  a \"\n", "P", "K", "  a "},
    {"OnlyOneQuotePairRemoved", "[P]\nK=\"\"a\"\"\n", "P", "K", "\"a\""},
    {"MismatchedQuotesKept", "[P]\nK='a\"\n", "P", "K", "'a\""},
    {"LoneQuoteKept", "[P]\nK=\"\n", "P", "K", "\""},
    {"EmptyValueIsEmptyText", "[P]\nK=\n", "P", "K", ""},
    {"BlankValueIsEmptyText", "[P]\nK=   \n", "P", "K", ""},
    {"EqualsInValueKept", "[P]\nK=a=b\n", "P", "K", "a=b"},
    {"MissingKey", "[P]\nOther=1\n", "P", "K", std::nullopt},
    {"MissingSection", "[Q]\nK=1\n", "P", "K", std::nullopt},
    {"EmptyFile", "", "P", "K", std::nullopt},
    {"KeyBeforeAnySection", "K=1\n[P]\n", "P", "K", std::nullopt},
    {"KeyOfAnotherSection", "[P]\n[Q]\nK=1\n", "P", "K", std::nullopt},
    {"LineWithoutEqualsIsNoKey", "[P]\nK\n", "P", "K", std::nullopt},
    {"CommentIsNoKey", "[P]\n;K=1\n#K=2\nK=3\n", "P", "K", "3"},
    {"FirstDuplicateKeyWins", "[P]\nK=1\nk=2\n", "P", "K", "1"},
    {"FirstDuplicateSectionWins", "[P]\nA=1\n[Q]\n[p]\nK=2\n", "P", "K", std::nullopt},
    {"CrLf", "[P]\r\nK=1\r\nL=2\r\n", "P", "L", "2"},
    {"LoneCr", "[P]\rK=1\rL=2\r", "P", "L", "2"},
    {"NoFinalLineBreak", "[P]\nK=1", "P", "K", "1"},
    {"NulEndsTheLine",
     "[P]\nK=1\0"
     "5\nL=2\n"s,
     "P", "K", "1"},
    {"NulBeforeTheKey", "[P]\n\0K=1\nK=2\n"s, "P", "K", "2"},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[P]\nK=1\n", "P", "K", "1"},
    {"Utf8Decoded", "[P]\nK=\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n", "P", "K", "\xE9t\xE9 \x80"},
    {"Utf8WithoutCp1252BecomesQuestionMarks", "[P]\nK=\xE6\x97\xA5\xE6\x9C\xAC\n", "P", "K", "??"},
    {"InvalidUtf8ReadAsCp1252", "[P]\nK=\xE9t\xE9\n", "P", "K", "\xE9t\xE9"},
    {"EachLineDecodedOnItsOwn", "[P]\nA=\xE9\nK=\xC3\xA9\n", "P", "K", "\xE9"},
    {"LongLineCutTo1023", "[P]\nK=" + kLong5000 + "\n", "P", "K", std::string(1023, 'x')},
    {"CutCountsCharactersNotBytes", "[P]\nK=" + repeat("\xC3\xA9", 2000) + "\n", "P", "K", std::string(1023, '\xE9')},
    {"QuotesRemovedBeforeTheCut", "[P]\nK=\"" + kLong5000 + "\"\n", "P", "K", std::string(1023, 'x')},
};

INSTANTIATE_TEST_SUITE_P(Rows, FindProfileValue, ::testing::ValuesIn(kFindRows),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Changing the bytes of a file ---------------------------------------------

struct SetRow {
  // `before` and `after` are whole file texts. The section is always "Param".
  const char* name;
  std::string before;
  std::string key;
  std::string value;
  std::string after;
};

class WithProfileValue : public ::testing::TestWithParam<SetRow> {};

TEST_P(WithProfileValue, ChangesOnlyTheKeysLine) {
  const SetRow& row = GetParam();
  EXPECT_EQ(withProfileValue(row.before, "Param", row.key, row.value), row.after);
}

// An existing line keeps its indent, key spelling and " = ", and only the value changes. A new key
// goes after the section's last key, ahead of following notes and blank lines. A new section is
// added after a blank line, using the file's own line break. Values with outer blanks or quotes
// get double quotes, and each CR or LF byte becomes one blank.
const SetRow kSetRows[] = {
    {"NewFile", "", "K", "v", "[Param]\nK=v\n"},
    {"ReplacesInPlaceKeepingEverythingElse", "; mine\r\n[Other]\r\nK=1\r\n\r\n[param]\r\n  k = old value \r\nZ=2\r\n",
     "K", "new", "; mine\r\n[Other]\r\nK=1\r\n\r\n[param]\r\n  k = new\r\nZ=2\r\n"},
    {"ReplacesAnEmptyValue", "[Param]\nK=\nZ=2\n", "K", "v", "[Param]\nK=v\nZ=2\n"},
    {"AddsAfterTheSectionsLastKey", "[Param]\nA=1\n; note\n\n[Next]\nB=2\n", "K", "v",
     "[Param]\nA=1\nK=v\n; note\n\n[Next]\nB=2\n"},
    {"AddsUnderAnEmptySection", "[Param]\n[Next]\n", "K", "v", "[Param]\nK=v\n[Next]\n"},
    {"EndsAnUnendedLastLine", "[Param]\nA=1", "K", "v", "[Param]\nA=1\nK=v\n"},
    {"AddsTheSectionAfterABlankLine", "[Other]\nA=1\n", "K", "v", "[Other]\nA=1\n\n[Param]\nK=v\n"},
    {"AddsTheSectionToAnUnendedFile", "[Other]\r\nA=1", "K", "v", "[Other]\r\nA=1\r\n\r\n[Param]\r\nK=v\r\n"},
    {"KeepsAnExistingBlankLine", "[Other]\nA=1\n\n", "K", "v", "[Other]\nA=1\n\n[Param]\nK=v\n"},
    {"UsesTheFilesLoneCr", "[Param]\rA=1\r", "K", "v", "[Param]\rA=1\rK=v\r"},
    {"WritesIntoTheFirstOfDuplicateSections", "[Param]\nA=1\n[Param]\nK=old\n", "K", "v",
     "[Param]\nA=1\nK=v\n[Param]\nK=old\n"},
    {"ChangesTheFirstOfDuplicateKeys", "[Param]\nK=1\nK=2\n", "K", "v", "[Param]\nK=v\nK=2\n"},
    {"DropsANulTail", "[Param]\nK=1\0junk\nB=2\n"s, "K", "v", "[Param]\nK=v\nB=2\n"},
    {"KeepsAByteOrderMark", "\xEF\xBB\xBF[Param]\nK=1\n", "K", "2", "\xEF\xBB\xBF[Param]\nK=2\n"},
    {"WritesUtf8", "", "K", "\xE9\x80", "[Param]\nK=\xC3\xA9\xE2\x82\xAC\n"},
    {"TurnsACp1252LineIntoUtf8", "[Param]\nK\xE9=\xE9\n", "K\xE9", "\xE8", "[Param]\nK\xC3\xA9=\xC3\xA8\n"},
    {"QuotesOuterBlanks", "", "K", " a ", "[Param]\nK=\" a \"\n"},
    {"QuotesAQuotedValue", "", "K", "'a'", "[Param]\nK=\"'a'\"\n"},
    {"WritesLineBreaksAsBlanks", "", "K", "a\r\nb", "[Param]\nK=a  b\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, WithProfileValue, ::testing::ValuesIn(kSetRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The lowercase section and key match. The added key keeps the spelling it was given and uses the
// file's CRLF.
TEST(ProfileValue, HeaderExamplesHold) {
  const std::string file = "[param]\r\nlabeldevise = 'Mark' \r\n";
  EXPECT_EQ(findProfileValue(file, "Param", "LabelDevise"), "Mark");
  EXPECT_EQ(findProfileValue(file, "Param", "FFTaux"), std::nullopt);
  EXPECT_EQ(withProfileValue(file, "Param", "FFTaux", "1.5"), "[param]\r\nlabeldevise = 'Mark' \r\nFFTaux=1.5\r\n");
}

// `file` carries through the loop, so each write replaces the previous value. Each value must read
// back exactly, and [Other] must keep its K. The 255 'L' stay under the 1023 cut, and "; not a
// comment" and "[x]" follow "K=", so they stay values.
TEST(ProfileValue, EveryWrittenValueReadsBack) {
  const std::string values[] = {"",
                                "plain",
                                " lead",
                                "trail\t",
                                "\"q\"",
                                "'q'",
                                "\"",
                                "'x\"",
                                "a=b",
                                "\xE9\x80\xFF",
                                "; not a comment",
                                "[x]",
                                std::string(255, 'L')};
  std::string file = "[Other]\r\nK=keep\r\n";
  for (const std::string& value : values) {
    file = withProfileValue(file, "Param", "K", value);
    EXPECT_EQ(findProfileValue(file, "Param", "K"), value) << file;
    EXPECT_EQ(findProfileValue(file, "Other", "K"), "keep");
  }
}

// --- Files on disk -----------------------------------------------------------

std::string readWhole(const std::string& path) {
  // Reads in binary, so CRLF and NUL bytes come back unchanged. A missing file gives an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs.
void writeWhole(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// lstat checks the name itself, so a symbolic link counts even when its target is missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// 07777 keeps the permission bits and drops the file type. 0 when stat fails.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using tavelo::testing::namesIn;

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir + "/Tavelo.ini";
    // A fixed umask of 022 makes new-file modes predictable: 0666 masked by 022 gives the 0644
    // that the first-write test expects.
    m_oldUmask = ::umask(022);
  }
  void TearDown() override {
    // Clears any injected fault and restores the old umask, so later tests start clean.
    sys::clearFaults();
    ::umask(m_oldUmask);
  }

  // Declared before m_dir, whose initializer reads it; member order gives the sequence.
  tavelo::testing::TemporaryDirectory m_tree{"tavelo-profile"};
  std::string m_dir = m_tree.string();
  std::string m_file;
  mode_t m_oldUmask = 0;
};

// A comment line, CRLF breaks, a blank line and two sections. Every failing write must leave
// exactly these bytes.
const std::string kOldFile = "; settings\r\n[Other]\r\nA=1\r\n\r\n[Param]\r\nK=old\r\n";

// A default answer must create neither the missing directories nor the file.
TEST_F(ProfileFile, ReadingAMissingFileGivesTheDefaultAndCreatesNothing) {
  const std::string deep = m_dir + "/not/there/Tavelo.ini";
  EXPECT_EQ(readProfileString(deep, "Param", "K", "dflt"), "dflt");
  EXPECT_FALSE(exists(m_dir + "/not"));
  EXPECT_EQ(readProfileString(m_file, "Param", "K", "dflt"), "dflt");
  EXPECT_TRUE(namesIn(m_dir).empty());
}

TEST_F(ProfileFile, ReadsAWrittenFile) {
  writeWhole(m_file, kOldFile);
  EXPECT_EQ(readProfileString(m_file, "param", "k", "dflt"), "old");
  EXPECT_EQ(readProfileString(m_file, "Param", "Missing", "dflt"), "dflt");
}

// The directories are 0700 whatever the umask. The file follows the umask, giving 0644, and no
// temporary file may remain beside it.
TEST_F(ProfileFile, FirstWriteCreatesTheDirectoriesPrivateAndTheFile) {
  const std::string dir = m_dir + "/a/b";
  ASSERT_TRUE(writeProfileString(dir + "/Tavelo.ini", "Param", "K", "v"));
  EXPECT_EQ(readWhole(dir + "/Tavelo.ini"), "[Param]\nK=v\n");
  EXPECT_EQ(modeOf(m_dir + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/Tavelo.ini"), 0644u) << "a new file follows the umask";
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"Tavelo.ini"}) << "no temporary file left";
}

// 0604 differs from the 0644 a new file would get, so the check shows the old mode was carried
// over.
TEST_F(ProfileFile, AWriteKeepsOtherLinesAndThePermissionBits) {
  writeWhole(m_file, kOldFile);
  ASSERT_EQ(::chmod(m_file.c_str(), 0604), 0);
  ASSERT_TRUE(writeProfileString(m_file, "Param", "K", "new"));
  EXPECT_EQ(readWhole(m_file), "; settings\r\n[Other]\r\nA=1\r\n\r\n[Param]\r\nK=new\r\n");
  EXPECT_EQ(modeOf(m_file), 0604u);
}

// The new content lands in the link's target, and m_file is still a link afterward.
TEST_F(ProfileFile, AWriteThroughASymbolicLinkKeepsTheLink) {
  ASSERT_EQ(::mkdir((m_dir + "/dotfiles").c_str(), 0700), 0);
  const std::string target = m_dir + "/dotfiles/Tavelo.ini";
  writeWhole(target, kOldFile);
  ASSERT_EQ(::symlink(target.c_str(), m_file.c_str()), 0);
  ASSERT_TRUE(writeProfileString(m_file, "Param", "K", "new"));
  struct stat st {};
  ASSERT_EQ(::lstat(m_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readProfileString(target, "Param", "K", ""), "new");
}

// The section and key differ only in case from the stored ones, so the value is unchanged. An
// unchanged inode shows the file was not replaced.
TEST_F(ProfileFile, WritingTheSameValueLeavesTheFileAlone) {
  writeWhole(m_file, kOldFile);
  struct stat before {};
  ASSERT_EQ(::stat(m_file.c_str(), &before), 0);
  ASSERT_TRUE(writeProfileString(m_file, "PARAM", "k", "old"));
  struct stat after {};
  ASSERT_EQ(::stat(m_file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Each case leaves the old file (or its absence) exactly as it was.
TEST_F(ProfileFile, RefusedWritesLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::string path;
    int error;
    void (*arrange)(const std::string& dir, const std::string& file);
  };
  // Each case names the errno its write must fail with. The last one sends the path through
  // "plain", a regular file standing where a directory should be.
  const Case cases[] = {
      {"read-only file", m_file, EACCES,
       [](const std::string&, const std::string& file) { ::chmod(file.c_str(), 0444); }},
      {"read-only directory", m_file, EACCES,
       [](const std::string& dir, const std::string&) { ::chmod(dir.c_str(), 0555); }},
      {"directory in the file's place", m_dir + "/Dir.ini", EISDIR,
       [](const std::string& dir, const std::string&) { ::mkdir((dir + "/Dir.ini").c_str(), 0700); }},
      {"file in the directory's place", m_dir + "/plain/sub/Tavelo.ini", ENOTDIR,
       [](const std::string& dir, const std::string&) { std::ofstream(dir + "/plain") << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("chmod -R u+rwx '" + m_dir + "'; rm -rf '" + m_dir + "'/* '" + m_dir + "'/.??*").c_str());
    ::chmod(m_dir.c_str(), 0700);
    writeWhole(m_file, kOldFile);
    c.arrange(m_dir, m_file);
    const std::vector<std::string> namesBefore = namesIn(m_dir);

    // Restoring the permissions afterward lets the old file be read back and the directory listed
    // for the comparison.
    const Result<void> written = writeProfileString(c.path, "Param", "K", "new");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error().code, c.error);

    ::chmod(m_dir.c_str(), 0700);
    ::chmod(m_file.c_str(), 0600);
    EXPECT_EQ(readWhole(m_file), kOldFile);
    EXPECT_EQ(namesIn(m_dir), namesBefore);
  }
}

TEST_F(ProfileFile, AFailureAtAnyStepOfTheReplacementKeepsTheOldFile) {
  // The calls in order: open the directory, open and read the old file,
  // open, write, sync and close the temporary file, rename it. (A held
  // descriptor's own close, as the old file's, is not a call the switch sees.)
  const struct {
    // `skip` is the number of matching calls that pass before the fault hits: with 2, the
    // directory and old-file opens succeed and the temporary file's open fails.
    sys::Op op;
    int skip;
  } steps[] = {{sys::Op::Read, 0},  {sys::Op::Open, 2},  {sys::Op::Write, 0},
               {sys::Op::Fsync, 0}, {sys::Op::Close, 0}, {sys::Op::Rename, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.op));
    writeWhole(m_file, kOldFile);
    const sys::FaultScope faults;
    sys::injectFault(step.op, ENOSPC, step.skip);
    const Result<void> written = writeProfileString(m_file, "Param", "K", "new");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOSPC);
    EXPECT_EQ(readWhole(m_file), kOldFile);
    // Only Tavelo.ini may remain after each failure, so the half-written temporary file was
    // removed.
    EXPECT_EQ(namesIn(m_dir), std::vector<std::string>{"Tavelo.ini"});
  }
}

// The leftover temporary file of this profile is removed. One whose name belongs to another file
// is kept.
TEST_F(ProfileFile, AWriteRemovesTemporaryFilesOfAKilledWriter) {
  writeWhole(m_file, kOldFile);
  writeWhole(m_dir + "/.Tavelo.ini.999-1.tmp", "[Param]\nK=half");
  writeWhole(m_dir + "/.Other.ini.999-1.tmp", "not ours");
  ASSERT_TRUE(writeProfileString(m_file, "Param", "K", "new"));
  EXPECT_FALSE(exists(m_dir + "/.Tavelo.ini.999-1.tmp"));
  EXPECT_TRUE(exists(m_dir + "/.Other.ini.999-1.tmp"));
}

// A FIFO reads as missing instead of waiting for a writer, and writing over it fails. A directory
// in the file's place also reads as the default.
TEST_F(ProfileFile, APipeOrADirectoryInTheFilesPlaceReadsAsMissing) {
  ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
  EXPECT_EQ(readProfileString(m_file, "Param", "K", "dflt"), "dflt");  // must not hang
  EXPECT_FALSE(writeProfileString(m_file, "Param", "K", "v"));
  ASSERT_EQ(::unlink(m_file.c_str()), 0);
  ASSERT_EQ(::mkdir(m_file.c_str(), 0700), 0);
  EXPECT_EQ(readProfileString(m_file, "Param", "K", "dflt"), "dflt");
}

// --- The configuration directory ---------------------------------------------

class ConfigDirectory : public ::testing::Test {
 protected:
  // Saves HOME and XDG_CONFIG_HOME before the rows change them. A variable that was unset leaves
  // its slot empty, and restoring an empty slot unsets it again.
  void SetUp() override {
    save("XDG_CONFIG_HOME", m_xdg);
    save("HOME", m_home);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", m_xdg);
    restore("HOME", m_home);
  }
  // A null value unsets the variable.
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    set(name, slot ? slot->c_str() : nullptr);
  }
  std::optional<std::string> m_xdg;
  std::optional<std::string> m_home;
};

// A trailing slash is dropped from either variable. An empty or relative XDG_CONFIG_HOME falls
// back to HOME's .config directory.
TEST_F(ConfigDirectory, FollowsXdgConfigHomeThenHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } rows[] = {
      {"/cfg/x", "/home/u", "/cfg/x/Tavelo.ini"},
      {"/cfg/x/", "/home/u", "/cfg/x/Tavelo.ini"},
      {nullptr, "/home/u", "/home/u/.config/Tavelo.ini"},
      {"", "/home/u", "/home/u/.config/Tavelo.ini"},
      {"relative/cfg", "/home/u/", "/home/u/.config/Tavelo.ini"},
  };
  for (const auto& row : rows) {
    set("XDG_CONFIG_HOME", row.xdg);
    set("HOME", row.home);
    EXPECT_EQ(configFilePath("Tavelo.ini"), row.expected) << (row.xdg ? row.xdg : "(unset)");
  }
  // An absolute name is returned as given, whatever the variables hold.
  EXPECT_EQ(configFilePath("/elsewhere/x.ini"), "/elsewhere/x.ini");
}

}  // namespace
}  // namespace tavelo::platform
