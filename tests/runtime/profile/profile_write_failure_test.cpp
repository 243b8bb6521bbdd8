// A rewrite whose new version cannot be completed must leave the profile as it was, take
// the new version away and report failure. The disk runs out in two ways: under a file size
// limit in a child process (writes then fail with EFBIG part-way instead of raising SIGXFSZ),
// and on a real, small, full filesystem.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/profile.h"
#include "profile_test_support.h"

namespace fs = std::filesystem;

namespace {

using profile_test::readFile;
using profile_test::writeFile;

// Sections of numbered keys until the text holds at least `bytes` bytes.
std::string profileOfAtLeast(size_t bytes) {
  std::string text = "; settings\n";
  for (int section = 0; text.size() < bytes; ++section) {
    text += "[S" + std::to_string(section) + "]\n";
    for (int key = 0; key < 20; ++key)
      text += "key" + std::to_string(key) + "=" + std::string(30, 'v') + "\n";
    text += "\n";
  }
  return text;
}

// The child's exit codes.
constexpr int kCallSucceeded = 0;
constexpr int kCallGaveOtherResult = 1;
constexpr int kLimitNotSet = 2;
constexpr int kCallFailed = 3;

// Only the profile is in its folder: no new version left beside it.
void expectOnlyTheProfileIn(const fs::path &directory, const std::string &profile) {
  for (const fs::directory_entry &entry : fs::directory_iterator(directory))
    EXPECT_EQ(entry.path(), fs::path(profile)) << "left over: " << entry.path();
}

// WritePrivateProfileString in a child process whose files may not grow beyond `limit` bytes.
// The result is the child's wait status.
int rewriteUnderFileSizeLimit(const char *section, const char *key, const char *value,
                              const std::string &file, rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(kLimitNotSet);
    const int32_t result = WritePrivateProfileString(section, key, value, file.c_str());
    _exit(result == 0 ? kCallSucceeded : result == -1 ? kCallFailed : kCallGaveOtherResult);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

class ProfileWriteFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = profile_test::freshDirectory("write-failure");
    temporary_ = profile_test::freshDirectory("write-failure-temporary");
    file_ = (directory_ / "f.ini").string();
    setenv("TMPDIR", temporary_.c_str(), 1);
  }

  fs::path directory_;
  fs::path temporary_;
  std::string file_;
  profile_test::ScopedHost noHost_;
  profile_test::ScopedEnvironment noIniDirectory_{"INIDIR", nullptr};
  profile_test::ScopedEnvironment temporaryDirectory_{"TMPDIR", nullptr};
};

TEST_F(ProfileWriteFailure, CopyCutShortByTheDiskLeavesTheProfileAlone) {
  const std::string longer(200, 'n');
  const struct {
    const char *name;
    size_t profileBytes;
    double limitShare;  // of the rewritten profile's size; 0: one byte short of it
  } cases[] = {
      // The whole copy fits the stream's window and reaches the disk only when it is closed.
      {"small profile, one byte short", 3000, 0},
      // Larger than the window: the copy fails in a flush while it is being written.
      {"large profile, half the room", 40000, 0.5},
      {"large profile, one byte short", 40000, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = profileOfAtLeast(c.profileBytes);

    // The same rewrite without a limit, to learn the size the copy needs.
    writeFile(file_, before);
    ASSERT_EQ(WritePrivateProfileString("S1", "key3", longer.c_str(), file_.c_str()), 0);
    const std::string after = readFile(file_);
    ASSERT_EQ(after.size(), before.size() + longer.size() - 30);
    expectOnlyTheProfileIn(directory_, file_);

    // Exactly enough room: the rewrite goes through, so the limit below is what stops it.
    writeFile(file_, before);
    int status = rewriteUnderFileSizeLimit("S1", "key3", longer.c_str(), file_, after.size());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kCallSucceeded);
    EXPECT_TRUE(readFile(file_) == after) << "the rewrite did not go through";

    writeFile(file_, before);
    const auto limit = c.limitShare == 0
                           ? after.size() - 1
                           : static_cast<size_t>(static_cast<double>(after.size()) * c.limitShare);
    status = rewriteUnderFileSizeLimit("S1", "key3", longer.c_str(), file_, limit);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kCallFailed);
    const std::string left = readFile(file_);
    EXPECT_TRUE(left == before) << "the profile holds " << left.size() << " bytes instead of its "
                                << before.size();
    expectOnlyTheProfileIn(directory_, file_);
    EXPECT_TRUE(fs::is_empty(temporary_));
  }
}

// A directory opens for reading but every read of it fails (EISDIR), even for root. The
// copy made from it is empty, and must not take the profile's place.
TEST_F(ProfileWriteFailure, ProfileThatCannotBeReadIsLeftAlone) {
  const fs::path unreadable = directory_ / "dir.ini";
  const struct {
    const char *name;
    const char *key, *value;
  } cases[] = {
      {"set a value", "k", "v"},
      {"remove a key", "k", nullptr},
      {"remove a section", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(unreadable);
    EXPECT_EQ(WritePrivateProfileString("A", c.key, c.value, unreadable.c_str()), -1);
    EXPECT_TRUE(fs::is_directory(unreadable));
    EXPECT_TRUE(fs::is_empty(unreadable));
    expectOnlyTheProfileIn(directory_, unreadable.string());
    fs::remove_all(unreadable);
  }
}

// A 12 KiB tmpfs, mounted for the test (which needs root) and unmounted after it.
class FullFilesystem : public ::testing::Test {
 protected:
  static constexpr size_t kFilesystemBytes = 12 * 1024;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    mountPoint_ = profile_test::freshDirectory("full-filesystem");
    temporary_ = profile_test::freshDirectory("full-filesystem-temporary");
    const std::string options = "size=" + std::to_string(kFilesystemBytes) + ",mode=0755";
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              options.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
    file_ = (mountPoint_ / "full.ini").string();
  }
  void TearDown() override {
    if (mounted_ && umount(mountPoint_.c_str()) != 0) umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  // A profile of exactly `bytes` bytes whose section S1 holds key3.
  static std::string profileOfExactly(size_t bytes) {
    std::string text = profileOfAtLeast(bytes - 64);
    text.resize(bytes - 64);
    text += "\n;" + std::string(bytes - text.size() - 3, 'p') + "\n";
    return text;
  }

  fs::path mountPoint_;
  fs::path temporary_;
  std::string file_;
  bool mounted_ = false;
  profile_test::ScopedHost noHost_;
  profile_test::ScopedEnvironment noIniDirectory_{"INIDIR", nullptr};
  profile_test::ScopedEnvironment temporaryDirectory_{"TMPDIR", nullptr};
};

TEST_F(FullFilesystem, ProfileFillingTheDiskIsLeftWholeAndTheCallFails) {
  const std::string before = profileOfExactly(kFilesystemBytes);
  ASSERT_EQ(before.size(), kFilesystemBytes);
  const std::string longer(200, 'n');
  const struct {
    const char *name;
    bool temporaryOnTheFullDisk;
    const char *key, *value;
  } cases[] = {
      {"a longer value, temporary folder elsewhere", false, "key3", longer.c_str()},
      {"a longer value, temporary folder on the full disk", true, "key3", longer.c_str()},
      // The new version needs room beside the old one even when it is shorter.
      {"a key removed", false, "key3", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file_, before);
    ASSERT_EQ(readFile(file_), before) << "the filesystem did not take the profile";
    setenv("TMPDIR", c.temporaryOnTheFullDisk ? mountPoint_.c_str() : temporary_.c_str(), 1);
    EXPECT_EQ(WritePrivateProfileString("S1", c.key, c.value, file_.c_str()), -1);
    const std::string left = readFile(file_);
    EXPECT_TRUE(left == before) << "the profile changed: " << left.size() << " bytes, ending in \""
                                << left.substr(left.size() < 40 ? 0 : left.size() - 40) << '"';
    expectOnlyTheProfileIn(mountPoint_, file_);
    EXPECT_TRUE(fs::is_empty(temporary_));
  }
}

TEST_F(FullFilesystem, ProfileWithRoomBesideItIsReplaced) {
  const std::string before = "[A]\nk=1\n" + std::string(3000, ';') + "\n";
  writeFile(file_, before);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(WritePrivateProfileString("A", "k", "2", file_.c_str()), 0);
  EXPECT_EQ(readFile(file_), "[A]\nk=2\n" + std::string(3000, ';') + "\n");
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  expectOnlyTheProfileIn(mountPoint_, file_);
}

}  // namespace
