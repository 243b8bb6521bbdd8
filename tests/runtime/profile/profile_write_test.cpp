#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/profile.h"
#include "profile_test_support.h"

namespace fs = std::filesystem;

namespace {

using profile_test::readFile;
using profile_test::writeFile;

class ProfileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = profile_test::freshDirectory("write");
    temporary_ = profile_test::freshDirectory("write-temporary");
    file_ = (directory_ / "w.ini").string();
  }
  void TearDown() override {
    // Every temporary copy is gone once the profile has been replaced.
    EXPECT_TRUE(fs::is_empty(temporary_));
  }

  std::string rewrite(const std::string &before, const char *section, const char *key,
                      const char *value) {
    writeFile(file_, before);
    EXPECT_EQ(WritePrivateProfileString(section, key, value, file_.c_str()), 0);
    return readFile(file_);
  }

  fs::path directory_;
  fs::path temporary_;
  std::string file_;
  profile_test::ScopedHost noHost_;
  profile_test::ScopedEnvironment temporaryDirectory_{"TMPDIR", nullptr};
  profile_test::ScopedEnvironment noIniDirectory_{"INIDIR", nullptr};

  void useTemporaryDirectory() { setenv("TMPDIR", temporary_.c_str(), 1); }
};

TEST_F(ProfileWrite, ChangesOnlyTheRequestedEntries) {
  useTemporaryDirectory();
  const std::string profile = "; top\n[A]\nk=1\nSpaced = x\n\n[B]\nj=2\n";
  const struct {
    const char *name;
    const char *section, *key, *value;
    const char *after;
  } cases[] = {
      {"replace", "a", "K", "9", "; top\n[A]\nK=9\nSpaced = x\n\n[B]\nj=2\n"},
      {"bare key replaces a spaced line", "A", "Spaced", "y",
       "; top\n[A]\nk=1\nSpaced=y\n\n[B]\nj=2\n"},
      {"new key after the last entry", "A", "n", "3",
       "; top\n[A]\nk=1\nSpaced = x\nn=3\n\n[B]\nj=2\n"},
      {"new section at the end", "C", "c", "4",
       "; top\n[A]\nk=1\nSpaced = x\n\n[B]\nj=2\n\n[C]\nc=4\n"},
      {"remove a key", "A", "k", nullptr, "; top\n[A]\nSpaced = x\n\n[B]\nj=2\n"},
      {"removing the only key removes the header", "B", "j", nullptr,
       "; top\n[A]\nk=1\nSpaced = x\n\n"},
      {"remove a section", "A", nullptr, nullptr, "; top\n[B]\nj=2\n"},
      {"removing what is not there changes nothing", "C", "x", nullptr, profile.c_str()},
      {"a value ends at its first line end", "B", "j", "5\n[Evil]\nx=1",
       "; top\n[A]\nk=1\nSpaced = x\n\n[B]\nj=5\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite(profile, c.section, c.key, c.value), c.after);
  }
}

TEST_F(ProfileWrite, EmptySectionLosesItsHeaderButKeepsTheSeparatingLine) {
  useTemporaryDirectory();
  EXPECT_EQ(rewrite("[A]\nk=1\n\n[B]\nj=2\n", "A", "k", nullptr), "\n[B]\nj=2\n");
}

TEST_F(ProfileWrite, EverySectionOfTheNameIsChanged) {
  useTemporaryDirectory();
  const std::string profile = "[A]\nk=1\n[B]\nk=0\n[a]\nk=2\n";
  EXPECT_EQ(rewrite(profile, "A", "k", "9"), "[A]\nk=9\n[B]\nk=0\n[a]\nk=9\n");
  EXPECT_EQ(rewrite(profile, "A", nullptr, nullptr), "[B]\nk=0\n");
}

TEST_F(ProfileWrite, KeepsTheLineEndOfTheOldFile) {
  useTemporaryDirectory();
  const struct {
    const char *name;
    std::string before, after;
  } cases[] = {
      {"crlf", "[A]\r\nk=1\r\n", "[A]\r\nk=1\r\nj=2\r\n"},
      {"cr", "[A]\rk=1\r", "[A]\rk=1\rj=2\r"},
      {"no line end at all gives crlf, and the last line is kept", "[A]", "[A]\r\nj=2\r\n"},
      {"unended last line is kept", "[A]\nk=1", "[A]\nk=1\nj=2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite(c.before, "A", "j", "2"), c.after);
  }
}

TEST_F(ProfileWrite, LongLinesAreCopiedWhole) {
  useTemporaryDirectory();
  std::string longLine = "Pad=" + std::string(400, 'x');
  EXPECT_EQ(rewrite("[A]\n" + longLine + "\nk=1\n", "A", "k", "2"), "[A]\n" + longLine + "\nk=2\n");
  // A key line that reading could not see whole is not written.
  std::string longValue(300, 'v');
  EXPECT_EQ(rewrite("[A]\nk=1\n", "A", "k", longValue.c_str()), "[A]\nk=1\n");
}

TEST_F(ProfileWrite, CreatesAMissingProfileOnlyToSetAValue) {
  useTemporaryDirectory();
  EXPECT_EQ(WritePrivateProfileString("[Sec]", "k", "v", file_.c_str()), 0);
  EXPECT_EQ(readFile(file_), "\n[Sec]\nk=v\n");
  fs::remove(file_);
  EXPECT_EQ(WritePrivateProfileString("Sec", "k", nullptr, file_.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileString("Sec", nullptr, nullptr, file_.c_str()), 0);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ProfileWrite, RewritesTheProfileFoundThroughIniDir) {
  useTemporaryDirectory();
  writeFile(directory_ / "found.ini", "[A]\nk=1\n");
  profile_test::ScopedEnvironment iniDirectory("INIDIR", directory_.c_str());
  writeFile(directory_ / "QMX.INI", "[Q]\nk=1\n");
  EXPECT_EQ(WriteProfileString("Q", "k", "2"), 0);
  EXPECT_EQ(readFile(directory_ / "QMX.INI"), "[Q]\nk=2\n");
  EXPECT_EQ(WritePrivateProfileString("A", "k", "2", "found.ini"), 0);
  EXPECT_EQ(readFile(directory_ / "found.ini"), "[A]\nk=2\n");
  EXPECT_FALSE(fs::exists("found.ini"));
}

TEST_F(ProfileWrite, TemporaryCopyFallsBackToTheSystemFolderOrTheHost) {
  setenv("TMPDIR", (temporary_ / "missing").c_str(), 1);  // falls back to the system's folder
  EXPECT_EQ(rewrite("[A]\nk=1\n", "A", "k", "2"), "[A]\nk=2\n");
  // With the host taking temporary files, no name is made and the file is left alone.
  profile_test::host().fileCreationHook = true;
  EXPECT_EQ(rewrite("[A]\nk=1\n", "A", "k", "3"), "[A]\nk=1\n");
}

}  // namespace
