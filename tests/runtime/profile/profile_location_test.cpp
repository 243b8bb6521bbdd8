#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/profile.h"
#include "profile_test_support.h"

namespace fs = std::filesystem;

namespace {

using profile_test::ScopedEnvironment;
using profile_test::writeFile;

// Two separate directories let a test tell a hit through INIDIR from a file opened by its own
// path.
class ProfileLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    iniDirectory_ = profile_test::freshDirectory("inidir");
    other_ = profile_test::freshDirectory("elsewhere");
  }
  fs::path iniDirectory_;
  fs::path other_;
};

TEST_F(ProfileLocation, ProfileDirectoryLooksInIniDirFirst) {
  writeFile(iniDirectory_ / "both.ini", "");
  writeFile(other_ / "both.ini", "");
  writeFile(other_ / "plain.ini", "");
  std::string withSlash = iniDirectory_.string() + "/";
  ScopedEnvironment iniDirectory("INIDIR", withSlash.c_str());  // no second "/" is added

  char name[PROFILE_NAME_BYTES];
  std::strcpy(name, "both.ini");
  EXPECT_EQ(GetProfileDirectory(name, nullptr), 0);
  EXPECT_EQ(std::string(name), (iniDirectory_ / "both.ini").string());

  std::string plain = (other_ / "plain.ini").string();
  std::strcpy(name, plain.c_str());
  EXPECT_EQ(GetProfileDirectory(name, nullptr), 0);  // INIDIR candidate fails, the name opens
  EXPECT_EQ(std::string(name), plain);

  std::strcpy(name, "absent.ini");
  EXPECT_EQ(GetProfileDirectory(name, nullptr), 1);
  // A failed search leaves a given name as it was, with no half-built candidate in the buffer.
  EXPECT_STREQ(name, "absent.ini");
}

TEST_F(ProfileLocation, ProfileDirectoryNamesTheProfileAfterTheLibrary) {
  writeFile(iniDirectory_ / "libfoo.ini", "");
  ScopedEnvironment iniDirectory("INIDIR", iniDirectory_.c_str());
  // An empty name asks for one made from the library path: the directory and the last extension
  // go, and ".ini" is added. "libfoo.so.1" loses only ".1" and gives "libfoo.so.ini", which does
  // not exist, while "libfoo.so" gives "libfoo.ini".
  char name[PROFILE_NAME_BYTES] = "";
  EXPECT_EQ(GetProfileDirectory(name, "/opt/x/lib/libfoo.so.1"), 1);  // libfoo.so.ini
  EXPECT_STREQ(name, "libfoo.so.ini");
  // The failed call left the name it made in the buffer. Without this reset the next call would
  // search for that name and ignore the library path.
  name[0] = 0;
  EXPECT_EQ(GetProfileDirectory(name, "/opt/x/lib/libfoo.so"), 0);
  EXPECT_EQ(std::string(name), (iniDirectory_ / "libfoo.ini").string());

  // A name that would not fit the buffer is not made.
  std::string longLibrary = "/lib/" + std::string(150, 'l') + ".so";
  name[0] = 0;
  EXPECT_EQ(GetProfileDirectory(name, longLibrary.c_str()), 1);
  EXPECT_STREQ(name, "");
}

TEST_F(ProfileLocation, IniOpenTriesTheNameThenIniDir) {
  writeFile(iniDirectory_ / "p.ini", "[A]\n");
  ScopedEnvironment iniDirectory("INIDIR", iniDirectory_.c_str());
  const std::string joined = (iniDirectory_ / "p.ini").string();

  char name[PROFILE_PATH_BYTES] = "p.ini";
  StreamHandle stream = INIopen(name, 0, QMX_MODE_READ);
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(name, "p.ini");  // size 0: the name is left alone
  EXPECT_EQ(INIclose(stream), 0);

  // With a size given, the buffer receives the path that was opened, so from here on name holds
  // the joined path.
  stream = INIopen(name, sizeof name, QMX_MODE_READ);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::string(name), joined);
  INIclose(stream);

  // The path copied back is cut to the size given, and terminated.
  char small[8] = "p.ini";
  stream = INIopen(small, sizeof small, QMX_MODE_READ);
  ASSERT_NE(stream, nullptr);
  // Eight bytes hold seven characters and the terminator. The stream is open all the same, so a
  // cut path is no sign of failure, but it cannot be used to open the file again.
  EXPECT_EQ(std::string(small), joined.substr(0, 7));
  INIclose(stream);

  char absent[PROFILE_PATH_BYTES] = "absent.ini";
  EXPECT_EQ(INIopen(absent, sizeof absent, QMX_MODE_READ), nullptr);
  EXPECT_EQ(INIopen(nullptr, 0, QMX_MODE_READ), nullptr);
  EXPECT_EQ(INIclose(nullptr), 0);
}

class TemporaryName : public ::testing::Test {
 protected:
  profile_test::ScopedHost host_;
  fs::path folder_ = profile_test::freshDirectory("temporary-names");
};

TEST_F(TemporaryName, CreatesANewPrivateFileUnderAFreshName) {
  ScopedEnvironment temporaryDirectory("TMPDIR", folder_.c_str());
  char first[TEMP_FILE_NAME_BYTES];
  char second[TEMP_FILE_NAME_BYTES];
  ASSERT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, first), 1);
  // The first three arguments have no effect on the outcome: real strings and a number work just
  // as the nulls and 0 do above.
  ASSERT_EQ(QMXGetTempFileName("ignored", "ignored", 7, second), 1);
  EXPECT_STRNE(first, second);
  for (const char *name : {first, second}) {
    SCOPED_TRACE(name);
    fs::path path = name;
    EXPECT_EQ(path.parent_path(), folder_);
    EXPECT_TRUE(path.filename().string().starts_with("file"));
    struct stat status {};
    // lstat examines the name itself, so a symbolic link to a regular file would not pass the next
    // check.
    ASSERT_EQ(lstat(name, &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
    // The mask drops the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    fs::remove(path);
  }
}

TEST_F(TemporaryName, UsesTheHostsTemporaryFolderAndReturnsItsMemory) {
  // A null value takes TMPDIR out of the way, so the folder has to come from the host or the
  // system.
  ScopedEnvironment temporaryDirectory("TMPDIR", nullptr);
  profile_test::host().optionSet = true;
  profile_test::host().temporaryDirectory = folder_.string();
  char name[TEMP_FILE_NAME_BYTES];
  ASSERT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, name), 1);
  EXPECT_EQ(fs::path(name).parent_path(), folder_);
  fs::remove(name);
  // The block that receives the host's option is allocated, locked, unlocked and freed once each;
  // unequal counts would mean host memory still held or locked.
  EXPECT_EQ(profile_test::host().blocksAllocated, 1);
  EXPECT_EQ(profile_test::host().blocksLocked, 1);
  EXPECT_EQ(profile_test::host().blocksUnlocked, 1);
  EXPECT_EQ(profile_test::host().blocksFreed, 1);

  // Without the option the system's folder is used, and the block is still given back.
  profile_test::host().temporaryDirectory.clear();
  ASSERT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, name), 1);
  EXPECT_TRUE(fs::exists(name));
  fs::remove(name);
  // The counters run on over both calls, so 2 means that the second block was freed although the
  // host refused the option.
  EXPECT_EQ(profile_test::host().blocksFreed, 2);
}

TEST_F(TemporaryName, HostFileCreationMeansNoName) {
  profile_test::host().fileCreationHook = true;
  // The old text shows that the function empties the buffer itself when it has no name to give.
  char name[TEMP_FILE_NAME_BYTES] = "stale";
  // The hook hands out a stream object instead of creating a file on disk, so there is no path to
  // return.
  EXPECT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(profile_test::host().hostObjectsClosed, 1);  // the probe object is not left open
  EXPECT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, nullptr), 0);
}

}  // namespace
