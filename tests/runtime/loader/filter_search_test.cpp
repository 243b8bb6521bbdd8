/*
 * Checks where FindFilter looks for a file and what it writes back into the caller's buffer. The
 * tests put small files into scratch directories, point LD_LIBRARY_PATH and PATH at them through
 * ScopedEnvironment, and call it through the findFilter wrapper. The last test covers the joined
 * search list and the stepping through its tokens. IR_PCD_TEST_TMP must name a writable directory.
 * Environment and current directory belong to the whole process, so these tests cannot run side by
 * side in threads.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/loader.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char *name, const char *value) : name_(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate what
    // getenv returned. The name is kept as a pointer and must outlive the object.
    if (const char *old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    // An empty optional means the variable was not set, which differs from set but empty.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  std::optional<std::string> old_;
};

fs::path scratch() { return fs::path(std::getenv("IR_PCD_TEST_TMP")); }

fs::path makeDirectory(const std::string &name) {
  fs::path directory = scratch() / name;
  // Clears what an earlier run left, which could otherwise be found in place of the expected file.
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

void touch(const fs::path &file) { std::ofstream(file) << "x"; }

struct Found {
  int32_t result;
  std::string buffer;
};

// The buffer is both input and output: the name goes in with its terminator, so size must be at
// least its length plus one, and the result is read up to the first zero byte.
Found findFilter(const std::string &name, int16_t size = 260) {
  std::string buffer(static_cast<size_t>(size), '\0');
  std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
  int32_t result = FindFilter(buffer.data(), size);
  return {result, buffer.c_str()};
}

TEST(FindFilter, LooksBesideThisLibraryBeforeAnySearchPath) {
  fs::path beside = fs::read_symlink("/proc/self/exe").parent_path();
  // The process id keeps runs that share the executable's directory from meeting each other's
  // file.
  std::string name = "findfilter-beside-" + std::to_string(getpid()) + ".probe";
  fs::path elsewhere = makeDirectory("beside-other");
  touch(beside / name);
  touch(elsewhere / name);
  ScopedEnvironment libraryPath("LD_LIBRARY_PATH", elsewhere.c_str());
  Found found = findFilter(name);
  fs::remove(beside / name);
  EXPECT_EQ(found.result, 1);
  EXPECT_EQ(found.buffer, (beside / name).string());
}

TEST(FindFilter, SearchesLibraryPathThenProgramPathSkippingEmptyEntries) {
  fs::path first = makeDirectory("search-first");
  fs::path second = makeDirectory("search-second");
  fs::path program = makeDirectory("search-program");
  touch(second / "both.so");
  touch(first / "both.so");
  touch(second / "second.so");
  touch(program / "program.so");
  touch(program / "both.so");
  // The leading "::" makes two empty entries, which must be skipped.
  std::string libraryList = "::" + first.string() + ":" + second.string();
  ScopedEnvironment libraryPath("LD_LIBRARY_PATH", libraryList.c_str());
  ScopedEnvironment programPath("PATH", program.c_str());

  const struct {
    const char *name;
    fs::path where;
  } cases[] = {{"both.so", first}, {"second.so", second}, {"program.so", program}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Found found = findFilter(c.name);
    EXPECT_EQ(found.result, 1);
    EXPECT_EQ(found.buffer, (c.where / c.name).string());
  }
}

TEST(FindFilter, MissingFileLeavesTheBufferAsItWas) {
  fs::path empty = makeDirectory("search-empty");
  ScopedEnvironment libraryPath("LD_LIBRARY_PATH", empty.c_str());
  ScopedEnvironment programPath("PATH", empty.c_str());
  Found found = findFilter("no-such-library.so");
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.buffer, "no-such-library.so");
  EXPECT_EQ(findFilter("").result, 0);
  EXPECT_EQ(FindFilter(nullptr, 260), 0);
}

TEST(FindFilter, DoesNotLoadFromTheCurrentDirectory) {
  fs::path cwd = makeDirectory("search-cwd");
  fs::path empty = makeDirectory("search-none");
  touch(cwd / "planted.so");
  ScopedEnvironment libraryPath("LD_LIBRARY_PATH", empty.c_str());
  ScopedEnvironment programPath("PATH", empty.c_str());
  fs::path old = fs::current_path();
  // The file exists only in the current directory, which FindFilter must not search, although the
  // list from TokenizePath ends in ".".
  fs::current_path(cwd);
  Found found = findFilter("planted.so");
  fs::current_path(old);
  EXPECT_EQ(found.result, 0);
}

TEST(FindFilter, PathThatDoesNotFitIsNotHandedOut) {
  fs::path directory = makeDirectory("search-long-directory-name");
  touch(directory / "lib.so");
  ScopedEnvironment libraryPath("LD_LIBRARY_PATH", directory.c_str());
  // The path's length without its terminator. The name still fits, so the failure comes from the
  // result alone, and the name must survive it.
  int16_t size = static_cast<int16_t>((directory / "lib.so").string().size());  // one byte short
  Found found = findFilter("lib.so", size);
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.buffer, "lib.so");
  found = findFilter("lib.so", static_cast<int16_t>(size + 1));
  EXPECT_EQ(found.result, 1);
  EXPECT_EQ(found.buffer, (directory / "lib.so").string());
}

TEST(SearchList, JoinsLibraryAndProgramPathsWithDefaults) {
  {
    ScopedEnvironment libraryPath("LD_LIBRARY_PATH", nullptr);
    ScopedEnvironment programPath("PATH", nullptr);
    char *list = TokenizePath();
    ASSERT_NE(list, nullptr);
    // With both variables unset, /usr/lib takes the place of the first and /bin of the second.
    EXPECT_STREQ(list, "/usr/lib:/bin:.");
    FreePathMem(list);
  }
  ScopedEnvironment libraryPath("LD_LIBRARY_PATH", "/a:/b");
  ScopedEnvironment programPath("PATH", "/c");
  char *list = TokenizePath();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "/a:/b:/c:.");
  FreePathMem(list);
  FreePathMem(nullptr);

  // Tokens lie one after another, each ended by a zero byte; the step goes past the first
  // terminator.
  char tokens[] = "one\0two";
  EXPECT_STREQ(NextPathToken(tokens), "two");
}

}  // namespace
