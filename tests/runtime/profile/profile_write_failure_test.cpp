// A rewrite whose temporary copy cannot be completed must leave the profile as it was and
// take the copy away. A full disk is staged with a file size limit in a child process: the
// copy's writes then fail with EFBIG part-way instead of raising SIGXFSZ.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The child's exit code when the call gave 0; anything else means it failed or was killed.
constexpr int kCallReturned = 0;
constexpr int kCallGaveOtherResult = 1;
constexpr int kLimitNotSet = 2;

// WritePrivateProfileString in a child process whose files may not grow beyond `limit` bytes.
// The result is the child's wait status.
int rewriteUnderFileSizeLimit(const char *section, const char *key, const char *value,
                              const std::string &file, rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(kLimitNotSet);
    _exit(WritePrivateProfileString(section, key, value, file.c_str()) == 0 ? kCallReturned
                                                                            : kCallGaveOtherResult);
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
    ASSERT_TRUE(fs::is_empty(temporary_));

    // Exactly enough room: the rewrite goes through, so the limit below is what stops it.
    writeFile(file_, before);
    int status = rewriteUnderFileSizeLimit("S1", "key3", longer.c_str(), file_, after.size());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kCallReturned);
    EXPECT_TRUE(readFile(file_) == after) << "the rewrite did not go through";

    writeFile(file_, before);
    const auto limit = c.limitShare == 0
                           ? after.size() - 1
                           : static_cast<size_t>(static_cast<double>(after.size()) * c.limitShare);
    status = rewriteUnderFileSizeLimit("S1", "key3", longer.c_str(), file_, limit);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kCallReturned);
    const std::string left = readFile(file_);
    EXPECT_TRUE(left == before) << "the profile holds " << left.size() << " bytes instead of its "
                                << before.size();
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
    EXPECT_EQ(WritePrivateProfileString("A", c.key, c.value, unreadable.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(unreadable));
    EXPECT_TRUE(fs::is_empty(unreadable));
    EXPECT_TRUE(fs::is_empty(temporary_));
    fs::remove_all(unreadable);
  }
}

}  // namespace
