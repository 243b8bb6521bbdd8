/*
 * Checks how profile streams read, detect and write line ends, using real files in the scratch
 * directory. For reading, raw bytes are written to a file, opened as a stream and collected line
 * by line until a result is negative. For writing, the stream is given a format, written and
 * closed, and only then are the file's bytes compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_pcd/profile.h"
#include "profile_test_support.h"

namespace {

using profile_test::readFile;
using profile_test::scratch;
using profile_test::writeFile;

StreamHandle openBytes(const std::string &bytes) {
  // Each call overwrites the same file, so a stream from an earlier call should be closed first.
  std::string path = (scratch() / "lines.bin").string();
  writeFile(path, bytes);
  return qmxOpen(path.data(), nullptr, QMX_MODE_READ);
}

struct Line {
  int32_t result;
  std::string text;
  bool operator==(const Line &) const = default;
};

std::vector<Line> readLines(const std::string &bytes, int32_t size) {
  StreamHandle stream = openBytes(bytes);
  std::vector<Line> lines;
  // Filling with 'x' means that even an empty line compares equal only if qmxReadLine writes the
  // terminator itself.
  std::vector<char> buffer(static_cast<size_t>(size), 'x');
  for (;;) {
    int32_t result = qmxReadLine(stream, buffer.data(), size);
    // The line is stored before the result is tested, because an unended last line arrives
    // together with -1 and would otherwise be lost.
    lines.push_back({result, buffer.data()});
    if (result < 0) break;
  }
  qmxClose(stream);
  return lines;
}

TEST(ReadLine, AcceptsEveryLineEndAndReportsAnUnendedLastLineAsTheEnd) {
  const struct {
    const char *name;
    std::string bytes;
    int32_t size;
    std::vector<Line> lines;
  } cases[] = {
      {"cr then unended", "ab\rcd", 16, {{2, "ab"}, {-1, "cd"}}},
      {"crlf", "ab\r\ncd\r\n", 16, {{2, "ab"}, {2, "cd"}, {-1, ""}}},
      {"lf and empty line", "ab\n\ncd\n", 16, {{2, "ab"}, {0, ""}, {2, "cd"}, {-1, ""}}},
      {"cr at the very end", "ab\r", 16, {{-1, "ab"}}},
      {"long line goes on as the next",
       "abcdefg\n",
       4,
       {{3, "abc"}, {3, "def"}, {1, "g"}, {-1, ""}}},
      {"empty data", "", 16, {{-1, ""}}},
  };
  // A size of 4 holds three characters and the terminator, so "abcdefg" arrives as pieces of 3, 3
  // and 1. A final CR gives -1 along with "ab", while a final LF first gives the line's length and
  // then -1 with empty text.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readLines(c.bytes, c.size), c.lines);
  }
}

TEST(ReadLine, RefusesMissingBufferOrStream) {
  char buffer[8];
  EXPECT_EQ(qmxReadLine(nullptr, buffer, sizeof buffer), -1);
  StreamHandle stream = openBytes("a\n");
  EXPECT_EQ(qmxReadLine(stream, buffer, 0), -1);
  EXPECT_EQ(qmxReadLine(stream, nullptr, 8), -1);
  qmxClose(stream);
}

TEST(LineFormat, DetectsTheFirstLineEndAndRewinds) {
  const struct {
    std::string bytes;
    int32_t format;
  } cases[] = {
      {"a\r\nb\n", QMX_LINE_CRLF},
      {"a\rb\r\n", QMX_LINE_CR},
      {"a\r", QMX_LINE_CR},
      {"ab\nc\r\n", QMX_LINE_LF},
      {"abc", -1},
      {"", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    StreamHandle stream = openBytes(c.bytes);
    // Starting one byte in makes the later position check meaningful, since 0 can then only come
    // from a rewind. Empty data has no byte to step over.
    if (!c.bytes.empty()) qmxSeek(stream, 1, 0);
    EXPECT_EQ(qmxGetLineFormat(stream), c.format);
    EXPECT_EQ(qmxSeek(stream, 0, 1), 0);
    qmxClose(stream);
  }
  EXPECT_EQ(qmxGetLineFormat(nullptr), -1);
}

TEST(WriteLine, EndsEachLineAsTheStreamsFormatSays) {
  const struct {
    int32_t format;
    const char *expected;
  } cases[] = {
      {QMX_LINE_CRLF, "ab\r\n\r\n"},
      {QMX_LINE_CR, "ab\r\r"},
      {QMX_LINE_LF, "ab\n\n"},
      {7, "ab\r\n\r\n"},
  };
  std::string path = (scratch() / "written.txt").string();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    StreamHandle stream = qmxOpen(path.data(), nullptr, QMX_MODE_WRITE);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(qmxSetLineFormat(stream, c.format), 0);
    // The count decides how much is written, not the terminator, so "abc" with 2 gives "ab". The
    // result leaves out the line end, so an empty line returns 0 although its line end is written.
    EXPECT_EQ(qmxWriteLine(stream, "abc", 2), 2);
    EXPECT_EQ(qmxWriteLine(stream, "", 0), 0);
    qmxClose(stream);
    EXPECT_EQ(readFile(path), c.expected);
  }
}

TEST(WriteLine, NewFileStreamsWriteLfAndFailuresAreReported) {
  std::string path = (scratch() / "written.txt").string();
  StreamHandle stream = qmxOpen(path.data(), nullptr, QMX_MODE_WRITE);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(qmxWriteLine(stream, "x", 1), 1);
  qmxClose(stream);
  EXPECT_EQ(readFile(path), "x\n");

  EXPECT_EQ(qmxWriteLine(nullptr, "x", 1), 0);  // the line end could not be written
  EXPECT_EQ(qmxSetLineFormat(nullptr, QMX_LINE_LF), -1);
}

}  // namespace
