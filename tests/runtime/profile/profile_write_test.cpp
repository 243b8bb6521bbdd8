#include <sys/stat.h>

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
    // The new version is made beside the profile and takes its place: nothing is left over,
    // neither there nor in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temporary_));
    for (const fs::directory_entry &entry : fs::directory_iterator(directory_))
      EXPECT_EQ(entry.path().filename().string().find("w.ini."), std::string::npos)
          << "left over: " << entry.path();
  }

  std::string rewrite(const std::string &before, const char *section, const char *key,
                      const char *value) {
    writeFile(file_, before);
    // A failed call is recorded but does not stop the helper, so the comparison in the caller
    // still shows what the file holds.
    EXPECT_EQ(WritePrivateProfileString(section, key, value, file_.c_str()), 0);
    return readFile(file_);
  }

  fs::path directory_;
  fs::path temporary_;
  std::string file_;
  profile_test::ScopedHost noHost_;
  profile_test::ScopedEnvironment temporaryDirectory_{"TMPDIR", nullptr};
  profile_test::ScopedEnvironment noIniDirectory_{"INIDIR", nullptr};

  // Call this at the start of a test. Nothing has to undo it, because temporaryDirectory_ saved
  // the earlier value of TMPDIR and puts it back when the fixture is destroyed.
  void useTemporaryDirectory() { setenv("TMPDIR", temporary_.c_str(), 1); }
};

TEST_F(ProfileWrite, ChangesOnlyTheRequestedEntries) {
  useTemporaryDirectory();
  const std::string profile = "; top\n[A]\nk=1\nSpaced = x\n\n[B]\nj=2\n";
  // A replaced line takes the key as the caller spells it, so K turns k=1 into K=9. Writing Spaced
  // matches the line "Spaced = x", unlike reading, where the space belongs to the key. A new
  // section is set off by an empty line before its header.
  const struct {
    const char *name;
    const char *section, *key, *value;
    const char *after;
  } cases[] = {
      {"replace", "a", "K", "9", "; top\n[A]\nK=9\nSpaced = x\n\n[B]\nj=2\n"},
      {"bare key replaces a spaced line", "A", "Spaced", "y",
       "; top\n[A]\nk=1\nSpaced=y\n\n[B]\nj=2\n"},
      {"new key after the section's last line, its empty line included", "A", "n", "3",
       "; top\n[A]\nk=1\nSpaced = x\n\nn=3\n[B]\nj=2\n"},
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

// A section runs up to the next header, so the empty lines before that header are its own
// last lines: a new key goes after them, and removing keys keeps the header for them.
TEST_F(ProfileWrite, EmptyLinesAtTheEndOfASectionBelongToIt) {
  useTemporaryDirectory();
  // The header is held back until a line of its section is kept. In the row with the note, k=1 is
  // dropped, [A] is written just before the comment, and the second k is dropped as well, since a
  // removal takes every line with that key.
  const struct {
    const char *name;
    const char *before;
    const char *key, *value;
    const char *after;
  } cases[] = {
      {"added before the next section", "[A]\nx=1\n\n[B]\n", "k", "v", "[A]\nx=1\n\nk=v\n[B]\n"},
      {"added at the end of the file", "[A]\nx=1\n\n\n", "k", "v", "[A]\nx=1\n\n\nk=v\n"},
      {"added after a closing comment", "[A]\nx=1\n; end\n[B]\n", "k", "v",
       "[A]\nx=1\n; end\nk=v\n[B]\n"},
      {"replacing leaves the empty line in place", "[A]\nk=1\n\n[B]\n", "k", "2",
       "[A]\nk=2\n\n[B]\n"},
      {"the last key removed, the header stays for the empty line", "[A]\nk=1\n\n[B]\nj=2\n", "k",
       nullptr, "[A]\n\n[B]\nj=2\n"},
      {"a section of one empty line keeps its header", "[A]\n\n[B]\n", "k", nullptr,
       "[A]\n\n[B]\n"},
      {"the header goes just before the first line kept", "[A]\nk=1\n; note\nk=2\n[B]\n", "k",
       nullptr, "[A]\n; note\n[B]\n"},
      {"a section left without lines is gone", "[A]\nk=1\n[B]\nj=2\n", "k", nullptr, "[B]\nj=2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite(c.before, "A", c.key, c.value), c.after);
  }
}

TEST_F(ProfileWrite, EverySectionOfTheNameIsChanged) {
  useTemporaryDirectory();
  // [A] and [a] are the same section because case is ignored, so both change, while the k in [B]
  // between them must stay 0.
  const std::string profile = "[A]\nk=1\n[B]\nk=0\n[a]\nk=2\n";
  EXPECT_EQ(rewrite(profile, "A", "k", "9"), "[A]\nk=9\n[B]\nk=0\n[a]\nk=9\n");
  EXPECT_EQ(rewrite(profile, "A", nullptr, nullptr), "[B]\nk=0\n");
}

TEST_F(ProfileWrite, KeepsTheLineEndOfTheOldFile) {
  useTemporaryDirectory();
  // The added line copies the line end already used in the file. An unended last line first gets
  // that line end, otherwise j=2 would be glued to k=1.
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
  // The line is 404 characters long. It must come out neither cut nor split, and the key after it
  // must still be found.
  std::string longLine = "Pad=" + std::string(400, 'x');
  EXPECT_EQ(rewrite("[A]\n" + longLine + "\nk=1\n", "A", "k", "2"), "[A]\n" + longLine + "\nk=2\n");
}

TEST_F(ProfileWrite, CreatesAMissingProfileOnlyToSetAValue) {
  useTemporaryDirectory();
  EXPECT_EQ(WritePrivateProfileString("[Sec]", "k", "v", file_.c_str()), 0);
  // The empty line before a new section is written even at the top of a new file. The line end
  // here is LF, unlike the CR LF given to an existing file that has none.
  EXPECT_EQ(readFile(file_), "\n[Sec]\nk=v\n");
  fs::remove(file_);
  // Removing from a profile that does not exist counts as success, since there is nothing to
  // remove, and must not create the file.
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
  // A bare name is looked up through INIDIR, so no second copy may appear in the current
  // directory.
  EXPECT_FALSE(fs::exists("found.ini"));
}

// The new version is written in the profile's own folder, whatever the temporary folder or
// the host's file hook say.
TEST_F(ProfileWrite, ReplacementIsMadeBesideTheProfile) {
  // This folder is never created, so a rewrite that needed TMPDIR would fail here.
  setenv("TMPDIR", (temporary_ / "missing").c_str(), 1);
  EXPECT_EQ(rewrite("[A]\nk=1\n", "A", "k", "2"), "[A]\nk=2\n");
  profile_test::host().fileCreationHook = true;
  EXPECT_EQ(rewrite("[A]\nk=1\n", "A", "k", "3"), "[A]\nk=3\n");
  EXPECT_EQ(profile_test::host().hookCalls, 0);
}

TEST_F(ProfileWrite, KeepsThePermissionsAndTheLinkOfTheProfile) {
  useTemporaryDirectory();
  writeFile(file_, "[A]\nk=1\n");
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(WritePrivateProfileString("A", "k", "2", file_.c_str()), 0);
  EXPECT_EQ(fs::status(file_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A profile reached through a symbolic link: the file it points at is rewritten.
  const fs::path link = directory_ / "link.ini";
  fs::create_symlink(file_, link);
  ASSERT_EQ(WritePrivateProfileString("A", "k", "3", link.c_str()), 0);
  // Renaming the new version over the link itself would turn it into a plain file and leave the
  // old text in the target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(file_), "[A]\nk=3\n");
  fs::remove(link);

  // A new profile gets what the creation mask allows, as any new file.
  fs::remove(file_);
  // A new file asks for 0666, and the mask 027 takes away group write and everything for others,
  // which leaves 0640, the same bits as checked above.
  const mode_t mask = umask(027);
  ASSERT_EQ(WritePrivateProfileString("A", "k", "4", file_.c_str()), 0);
  umask(mask);
  EXPECT_EQ(fs::status(file_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileWrite, RefusedRequestsReportFailure) {
  useTemporaryDirectory();
  writeFile(file_, "[A]\nk=1\n");
  // With "k=" the line to write would have 302 characters. Long lines already in a file are
  // copied, but a new one of this length is refused.
  const std::string longValue(300, 'v');
  // Opening this path fails because a parent is not a folder, which must not be mistaken for a
  // profile that is merely missing and may be created.
  const fs::path underAFile = fs::path(file_) / "inner.ini";  // a path through a plain file
  const struct {
    const char *name;
    const char *section, *key, *value;
    std::string file;
  } cases[] = {
      {"null section", nullptr, "k", "v", file_},
      {"empty section", "[]", "k", "v", file_},
      {"key line longer than a line", "A", "k", longValue.c_str(), file_},
      {"empty key", "A", "", "v", file_},
      {"key empty before its line end", "A", "\nk", nullptr, file_},
      {"a profile that cannot be reached is not created", "A", "k", "v", underAFile.string()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, c.file.c_str()), -1);
    EXPECT_EQ(readFile(file_), "[A]\nk=1\n");
  }
  EXPECT_EQ(WritePrivateProfileString("A", "k", "v", nullptr), -1);
}

}  // namespace
