// Runs the built pcdtool as a user would, with its files in the test's scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ir::pcdtool::test {

inline std::string scratch(const std::string &name) {
  const char *dir = std::getenv("IR_PCD_TEST_TMP");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// Opening at the end makes tellg give the size. A file that cannot be opened reads as empty text,
// just like an empty file.
inline std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

inline std::vector<uint8_t> readBytes(const std::string &path) {
  const std::string text = readText(path);
  return {text.begin(), text.end()};
}

inline void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A quote inside the text closes the quoting, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
inline std::string shellQuoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// exitCode is -1 when the shell did not end by a normal exit.
struct ToolRun {
  int exitCode;
  std::string out, err;
};

// `environment` is put before the command, as "NAME=value ".
inline ToolRun pcdtool(const std::string &args, const std::string &environment = "") {
  // Each run overwrites these two files, so their texts are copied into the result before
  // returning.
  const std::string out = scratch("stdout.txt"), err = scratch("stderr.txt");
  // args and environment reach the shell as they are, so a caller has to quote paths in them, for
  // instance with shellQuoted.
  const std::string command = environment + shellQuoted(PCDTOOL_PATH) + " " + args + " >" +
                              shellQuoted(out) + " 2>" + shellQuoted(err);
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << command;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
}

}  // namespace ir::pcdtool::test
