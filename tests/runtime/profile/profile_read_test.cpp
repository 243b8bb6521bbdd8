/*
 * Checks what the profile reading calls return and what they leave in the caller's buffer, for
 * text values, key lists and numbers. The fixture writes the same profile before each test, and
 * some tests replace it with their own text. A helper fills the buffer with x before the call, so
 * bytes the call did not write stay visible in the comparison. The last test names no file and
 * relies on INIDIR.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/profile.h"
#include "profile_test_support.h"

namespace {

using profile_test::scratch;
using profile_test::writeFile;

const char *const kProfile =
    "; settings\n"
    "[Sec]\n"
    "Key=Val\n"
    "Spaced = x\n"
    "Quoted=\"hello\"\n"
    "Comment=before;after\n"
    "Long=abcdef\n"
    "Empty=\n"
    "\n"
    "[Other]\r\n"
    "Key=OtherVal\r"
    "Last=unended";

struct Read {
  uint32_t result;
  std::string buffer;  // the whole buffer, zero bytes included
};

Read readString(const std::string &file, const char *section, const char *key, const char *fallback,
                uint32_t size = 64) {
  std::string buffer(size, 'x');
  uint32_t result =
      GetPrivateProfileString(section, key, fallback, buffer.data(), size, file.c_str());
  return {result, buffer};
}

std::string zeroPadded(std::string text, size_t size) {
  text.resize(size, '\0');
  return text;
}

class ProfileRead : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(file_, kProfile); }
  std::string file_ = (scratch() / "read.ini").string();
};

TEST_F(ProfileRead, FindsValuesByKeyIgnoringCase) {
  // The result counts the characters stored, without the closing zero. Quoted="hello" loses its
  // quotes and gives 5, a value ends at a semicolon, and a key that is present but empty gives 0
  // instead of the default.
  const struct {
    const char *section, *key;
    const char *value;
    uint32_t result;
  } cases[] = {
      {"sec", "KEY", "Val", 3},
      {"[Sec]", "key", "Val", 3},    // brackets of the name do not count
      {"Sec", "Spaced", "dflt", 4},  // the key is "Spaced ", spaces belong to it
      {"Sec", "Spaced ", " x", 2},
      {"Sec", "Quoted", "hello", 5},
      {"Sec", "Comment", "before", 6},
      {"Sec", "Empty", "", 0},
      {"Other", "Key", "OtherVal", 8},  // CR LF and lone CR lines
      {"Other", "Last", "unended", 7},  // a last line without a line end is a line
      {"Sec", "Missing", "dflt", 4},
      {"Nowhere", "Key", "dflt", 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    Read read = readString(file_, c.section, c.key, "dflt");
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.buffer, zeroPadded(c.value, 64));
  }
}

TEST_F(ProfileRead, ValueIsCutToTheBuffer) {
  // Long has six characters and the buffer takes four: abc and a zero are stored, and the result
  // is the buffer size, 4. A default that is cut reports its full length instead, 11 for
  // longdefault.
  Read read = readString(file_, "Sec", "Long", "", 4);
  EXPECT_EQ(read.result, 4u);
  EXPECT_EQ(read.buffer, std::string("abc\0", 4));
  read = readString(file_, "Nowhere", "Key", "longdefault", 4);
  EXPECT_EQ(read.result, 11u);
  EXPECT_EQ(read.buffer, std::string("lon\0", 4));
}

TEST_F(ProfileRead, KeyListHoldsTheNamesEachEndedByAZeroByte) {
  writeFile(file_, "[Sec]\nA=1\nBB=2\n[Next]\nC=3\n");
  // A null key asks for the names in the section. The result counts letters only, 1 for A and 2
  // for BB, and C is absent because the list stops at the next header.
  Read read = readString(file_, "Sec", nullptr, "", 8);
  EXPECT_EQ(read.result, 3u);
  EXPECT_EQ(read.buffer, std::string("A\0BB\0\0\0\0", 8));

  // The name that does not fit is kept as far as it goes; the list still ends in two zeros.
  read = readString(file_, "Sec", nullptr, "", 4);
  EXPECT_EQ(read.result, 3u);
  EXPECT_EQ(read.buffer, std::string("A\0\0\0", 4));

  // The list replaces the default instead of being written over it.
  read = readString(file_, "Sec", nullptr, "default", 12);
  EXPECT_EQ(read.result, 3u);
  EXPECT_EQ(read.buffer, std::string("A\0BB\0\0\0\0\0\0\0\0", 12));
  read = readString(file_, "Nowhere", nullptr, "default", 12);
  EXPECT_EQ(read.result, 7u);
}

TEST_F(ProfileRead, PartOfALongLineIsNeverReadAsALineOfItsOwn) {
  // "Pad=" takes 4 characters, so 251 more put Evil=1 exactly 255 characters into the line. A
  // reader that took each 255-character piece for a line would find the key Evil there.
  std::string padding(255 - 4, 'x');
  writeFile(file_, "[Sec]\nPad=" + padding + "Evil=1\nKey=Val\n");
  EXPECT_EQ(readString(file_, "Sec", "Evil", "none").buffer, zeroPadded("none", 64));
  EXPECT_EQ(readString(file_, "Sec", "Key", "none").buffer, zeroPadded("Val", 64));
}

TEST_F(ProfileRead, RefusalsLeaveTheBufferUntouched) {
  // readString fills the buffer with x, so 64 of them afterwards show that a refused call wrote
  // nothing, not even a closing zero.
  const std::string untouched(64, 'x');
  EXPECT_EQ(readString(file_, nullptr, "Key", "d").result, 0u);
  EXPECT_EQ(readString(file_, "", "Key", "d").buffer, untouched);
  EXPECT_EQ(readString(file_, "Sec", "Key", nullptr).buffer, untouched);
  EXPECT_EQ(GetPrivateProfileString("Sec", "Key", "d", nullptr, 8, file_.c_str()), 0u);
  // A profile that does not open reads as empty.
  EXPECT_EQ(readString((scratch() / "absent.ini").string(), "Sec", "Key", "d").buffer,
            zeroPadded("d", 64));
}

TEST_F(ProfileRead, NumbersAreDecimalOrHexadecimal) {
  // Digits count up to the first character that does not fit: 0X1fz gives 31, 42abc gives 42. A
  // value with no leading digit, such as -5, gives 0 and not the default, and 4294967297 is 2^32 +
  // 1, which wraps to 1.
  writeFile(file_,
            "[N]\nhex=0x1F\nhexz=0X1fz\ndec=42abc\nneg=-5\nnone=0x\nwrap=4294967297\nempty=\n");
  const struct {
    const char *key;
    uint32_t value;
  } cases[] = {{"hex", 31}, {"hexz", 31}, {"dec", 42},  {"neg", 0},
               {"none", 0}, {"wrap", 1},  {"empty", 7}, {"missing", 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileInt("N", c.key, 7, file_.c_str()), c.value);
  }
  EXPECT_EQ(GetPrivateProfileInt("N", "missing", -1, file_.c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(GetPrivateProfileInt("N", nullptr, 7, file_.c_str()), 7u) << "a null key reads no list";
}

TEST_F(ProfileRead, DefaultProfileIsQmxIniFoundThroughIniDir) {
  std::filesystem::path directory = profile_test::freshDirectory("inidir-default");
  writeFile(directory / "QMX.INI", "[Q]\nk=v\nn=12\n");
  profile_test::ScopedEnvironment iniDirectory("INIDIR", directory.c_str());
  char buffer[8];
  EXPECT_EQ(GetProfileString("Q", "k", "", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "v");
  EXPECT_EQ(GetProfileInt("Q", "n", 0), 12u);
}

}  // namespace
