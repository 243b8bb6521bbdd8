/*
 * Feeds fixed inputs to the loader's path splitters and its small string and number helpers, and
 * compares the text they write or the value they return. The path tests are tables: each row goes
 * through functions that write into the caller's buffers, so a row also shows where those
 * functions agree. The case test converts one array in place several times, so each step starts
 * from the result of the step before.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/loader.h"

namespace {

struct PathCase {
  const char *path;
  const char *body;  // s_getbody without a limit
  const char *directory;
  const char *name;
};

TEST(PathNames, SplitAtTheRightSeparator) {
  const PathCase cases[] = {
      {"/usr/lib/libfoo.so", "libfoo.so", "/usr/lib/", "libfoo"},
      {"a.b.c", "a.b.c", "", "a.b"},
      {"C:\\dir\\x.txt", "x.txt", "C:\\dir\\", "x"},
      {"a\\b/c.d", "b/c.d", "a\\", "b/c"},     // "\" is taken before "/"
      {"d:name.ext", "name.ext", "", "name"},  // ":" ends a name but not a directory
      {"/dir/", "", "/dir/", ""},
      {"", "", "", ""},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.path);
    char out[64];
    EXPECT_STREQ(s_getbody(out, c.path, sizeof out), c.body);
    EXPECT_STREQ(s_getpath(out, c.path), c.directory);
    EXPECT_STREQ(s_getname(out, c.path), c.name);
    char directory[64];
    char name[144];
    // For "d:name.ext" the two parts do not add up to the path again: "d:" is in neither of them.
    EXPECT_EQ(sepPath(c.path, directory, name), name);
    EXPECT_STREQ(directory, c.directory);
    EXPECT_STREQ(name, c.body);
  }
}

TEST(PathNames, BodyIsCutToTheBufferAndAlwaysTerminated) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  // The limit counts the terminator: 5 holds the four letters of "file" and the zero, and 1 holds
  // the zero alone.
  EXPECT_STREQ(s_getbody(out, "/a/file.ext", 5), "file");
  EXPECT_EQ(out[5], 'x');
  EXPECT_STREQ(s_getbody(out, "/a/file.ext", 1), "");
  std::memset(out, 'x', sizeof out);
  // With a limit of 0 there is no room even for the terminator, so the buffer must stay untouched.
  s_getbody(out, "/a/file.ext", 0);
  EXPECT_EQ(out[0], 'x');
}

TEST(PathNames, ExtensionIsSplitOnlyInsideTheLastName) {
  struct {
    const char *path, *base, *extension;
  } cases[] = {
      {"dir.d/file", "dir.d/file", ""},
      {".profile", "", "profile"},
      {"a/b.tar.gz", "a/b.tar", "gz"},
      {"plain", "plain", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    char base[32];
    char extension[32];
    EXPECT_EQ(sepExt(c.path, base, extension), base);
    EXPECT_STREQ(base, c.base);
    EXPECT_STREQ(extension, c.extension);
  }
}

TEST(Strings, CaseConversionTouchesOnlyAsciiLetters) {
  char text[] = "Mixed 1-z\xe9";
  EXPECT_EQ(strupr(text), text);
  EXPECT_STREQ(text, "MIXED 1-Z\xe9");
  EXPECT_STREQ(strlwr(text), "mixed 1-z\xe9");
  EXPECT_STREQ(strupr(text), "MIXED 1-Z\xe9");
  EXPECT_STREQ(strlower(text), "mixed 1-z\xe9");
}

TEST(Strings, ComparisonIgnoresCaseAndTakesBytesAsSigned) {
  EXPECT_LT(stricmp("abc", "ABD"), 0);
  // The result is the difference of the first unequal bytes once case is folded: 'c' minus 'd' is
  // -1.
  EXPECT_EQ(stricmp("abc", "ABD"), -1);
  EXPECT_EQ(stricmp("", ""), 0);
  EXPECT_EQ(stricmp("Hello", "hELLO"), 0);
  EXPECT_GT(stricmp("abc", "ab"), 0);
  EXPECT_EQ(stricmp("a\x80", "a"), -128);  // 0x80 is -128 as a signed byte
  EXPECT_EQ(strnicmp("abc", "ABX", 2), 0);
  EXPECT_NE(strnicmp("abc", "ABX", 3), 0);
  EXPECT_EQ(strnicmp("abc", "xyz", 0), 0);
  EXPECT_EQ(strnicmp("ab", "AB", 10), 0);  // stops where both strings end
}

TEST(Strings, AbsoluteValueClearsTheSignBit) {
  // -0.0 compares equal to 0.0, so only the sign bit can show the difference.
  EXPECT_FALSE(std::signbit(dabs(-0.0)));
  EXPECT_EQ(dabs(-2.5), 2.5);
  EXPECT_EQ(dabs(3.0), 3.0);
  EXPECT_TRUE(std::isinf(dabs(-HUGE_VAL)));
}

}  // namespace
