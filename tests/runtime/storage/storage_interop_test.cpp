// Interoperability with independent implementations of the format: gsf (libgsf-bin) and
// olefile (python3-olefile, run with the system's /usr/bin/python3).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "ir_pcd/storage.h"
#include "ir_pcd/stream.h"
#include "tests/runtime/storage/compound_test_support.h"

namespace {

using namespace compound_test;

// std::system returns the shell's wait status, which is 0 when command -v finds gsf, so the gsf
// tests can skip instead of failing.
bool gsfInstalled() { return std::system("command -v gsf >/dev/null 2>&1") == 0; }
bool olefileInstalled() {
  // Uses the same interpreter path as readWithOlefile, so a successful import here means the dump
  // script finds the module too.
  return std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") == 0;
}

// Runs a shell command and returns its standard output; ok is false on a non-zero exit.
Bytes run(const std::string &command, bool &ok) {
  Bytes out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ok = false;
    return out;
  }
  uint8_t block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, pipe)) > 0) out.insert(out.end(), block, block + got);
  // pclose returns the child's wait status, so a non-zero exit, death by signal and pclose's own
  // error of -1 each make ok false. The bytes read so far are returned either way.
  ok = pclose(pipe) == 0;
  return out;
}

// Nothing inside the quotes is escaped, so s must not contain a single quote itself.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Streams as gsf sees them: "gsf list" for the names and sizes, "gsf cat" for the bytes.
Document readWithGsf(const std::string &path, std::vector<std::string> &storages) {
  bool ok = false;
  // Standard error is merged into the listing so that the WARNING check below sees it as well.
  const Bytes listing = run("gsf list " + quoted(path) + " 2>&1", ok);
  EXPECT_TRUE(ok) << "gsf list failed";
  const std::string text(listing.begin(), listing.end());
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << "gsf found faults:\n" << text;
  Document streams;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 3 || (line[0] != 'f' && line[0] != 'd') || line[1] != ' ') continue;
    // The name is taken from after the last space, so names in the test documents must not contain
    // spaces.
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    if (line[0] == 'd') {
      // The root's own line is dropped because storagesOf builds its list from stream paths, which
      // do not name the root.
      if (name != "*root*") storages.push_back(name);
      continue;
    }
    // Here standard error is discarded, unlike for the listing: a message mixed into the output
    // would be compared as stream bytes.
    streams[name] = run("gsf cat " + quoted(path) + " " + quoted(name) + " 2>/dev/null", ok);
    EXPECT_TRUE(ok) << "gsf cat " << name;
  }
  return streams;
}

// Prints "d 0 path" and a newline for a storage, and "f size path" and a newline followed by
// exactly size raw bytes for a stream. The size is needed because stream data may contain
// newlines. With raise_defects set, a defect of that level or worse raises an exception, so Python
// exits non-zero and the caller sees ok as false.
constexpr const char *kOlefileDump = R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
out = sys.stdout.buffer
for entry in ole.listdir(streams=False, storages=True):
    out.write(b'd 0 ' + '/'.join(entry).encode('latin-1') + b'\n')
for entry in ole.listdir(streams=True, storages=False):
    data = ole.openstream(entry).read()
    out.write(b'f %d ' % len(data) + '/'.join(entry).encode('latin-1') + b'\n')
    out.write(data)
)PY";

// Saves the dump script to a scratch file, runs it and cuts its output back into records. at
// stands at the start of a record line, then moves past the newline and, for a stream, past its
// data.
Document readWithOlefile(const std::string &path, std::vector<std::string> &storages) {
  const std::string script = scratchPath("olefile_dump.py");
  putFileBytes(script, Bytes(kOlefileDump, kOlefileDump + std::strlen(kOlefileDump)));
  bool ok = false;
  const Bytes out = run("/usr/bin/python3 " + quoted(script) + " " + quoted(path), ok);
  EXPECT_TRUE(ok) << "olefile refused the document";
  Document streams;
  size_t at = 0;
  while (at < out.size()) {
    const auto end = static_cast<size_t>(
        std::find(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '\n') - out.begin());
    const std::string line(out.begin() + static_cast<std::ptrdiff_t>(at),
                           out.begin() + static_cast<std::ptrdiff_t>(end));
    // For "f 100 data" and its newline, 11 bytes in all, a record at 0 has its data at 11 to 110
    // and the next record starts at 111.
    at = end + 1;
    std::istringstream fields(line);
    char kind = 0;
    size_t size = 0;
    std::string name;
    fields >> kind >> size >> name;
    if (kind == 'd') {
      storages.push_back(name);
      continue;
    }
    // Must come before the copy below, which would otherwise run past the end of out when the
    // script's output was cut short.
    if (at + size > out.size()) {
      ADD_FAILURE() << "short olefile output for " << name;
      break;
    }
    streams[name] = Bytes(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return streams;
}

// Derives the storages a document implies from its stream paths: "images/meta/tags" yields
// "images" and "images/meta". Duplicates are dropped and the result is sorted, so callers must
// sort the list they compare with it.
std::vector<std::string> storagesOf(const Document &document) {
  std::vector<std::string> storages;
  for (const auto &[path, data] : document) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string storage = path.substr(0, slash);
      if (std::find(storages.begin(), storages.end(), storage) == storages.end())
        storages.push_back(storage);
    }
  }
  std::sort(storages.begin(), storages.end());
  return storages;
}

struct WrittenCase {
  const char *name;
  Document document;
  // True when the FAT sectors outgrow the 109 slots in the header, which cover 109 * 128 = 13952
  // sectors. The "huge" stream alone has 7640032 bytes, or 14922 sectors.
  bool needsDifat;
};

const std::vector<WrittenCase> &writtenCases() {
  // Built once, on the first call. The tests carry just an index into this table, and name serves
  // both as test name and as file name.
  static const std::vector<WrittenCase> cases = {
      {"OneStreamOf100Bytes", {{"data", content(100, 1)}}, false},
      {"StreamOfExactly4096Bytes", {{"data", content(4096, 2)}}, false},
      {"NestedStoragesWithSeveralStreams",
       {{"readme", content(30, 3)},
        {"images/thumb", content(3000, 4)},
        {"images/full", content(20000, 5)},
        {"images/meta/tags", content(64, 6)},
        {"images/meta/empty", {}},
        {"other/blob", content(4097, 7)}},
       false},
      {"StreamNeedingDifatSectors",
       {{"huge", content(7 * 1024 * 1024 + 300000, 8)}, {"tail", content(10, 9)}},
       true}};
  return cases;
}

class WrittenDocument : public ::testing::TestWithParam<size_t> {
 protected:
  const WrittenCase &testCase() const { return writtenCases()[GetParam()]; }
  std::string write() {
    const std::string path = scratchPath(std::string(testCase().name) + ".cfb");
    // EXPECT is used because gtest's ASSERT macros need a function returning void, and this one
    // returns the path.
    EXPECT_EQ(writeDocument(path, testCase().document, 65536), 0);
    const Bytes head = fileBytes(path);
    EXPECT_EQ(le32(head, 72) > 0, testCase().needsDifat) << "DIFAT sectors in the header";
    return path;
  }
};

TEST_P(WrittenDocument, GsfListsAndExtractsEveryStream) {
  if (!gsfInstalled()) GTEST_SKIP() << "gsf not installed (Debian package libgsf-bin)";
  const std::string path = write();
  std::vector<std::string> storages;
  const Document seen = readWithGsf(path, storages);
  std::sort(storages.begin(), storages.end());
  EXPECT_EQ(storages, storagesOf(testCase().document));
  // Equal counts together with the lookup of each expected name below also rule out extra streams.
  ASSERT_EQ(seen.size(), testCase().document.size());
  for (const auto &[name, data] : testCase().document) {
    // Must stop the test on a missing name, because seen.at would throw.
    ASSERT_EQ(seen.count(name), 1u) << name;
    EXPECT_TRUE(seen.at(name) == data)
        << name << ": " << seen.at(name).size() << " bytes, expected " << data.size();
  }
}

TEST_P(WrittenDocument, OlefileListsAndExtractsEveryStream) {
  if (!olefileInstalled()) GTEST_SKIP() << "olefile not installed (Debian package python3-olefile)";
  const std::string path = write();
  std::vector<std::string> storages;
  const Document seen = readWithOlefile(path, storages);
  std::sort(storages.begin(), storages.end());
  EXPECT_EQ(storages, storagesOf(testCase().document));
  ASSERT_EQ(seen.size(), testCase().document.size());
  for (const auto &[name, data] : testCase().document) {
    ASSERT_EQ(seen.count(name), 1u) << name;
    EXPECT_TRUE(seen.at(name) == data)
        << name << ": " << seen.at(name).size() << " bytes, expected " << data.size();
  }
}

// Needs no outside tool, so the written cases are still checked on a machine where both tests
// above are skipped.
TEST_P(WrittenDocument, ReadsBackThroughTheLibrary) {
  const std::string path = write();
  for (const auto &[name, data] : testCase().document) {
    Bytes back;
    ASSERT_TRUE(readStream(path, name, back)) << name;
    EXPECT_TRUE(back == data) << name;
  }
}

// The end of Range is exclusive, giving 0 to 3. It must follow the number of entries in
// writtenCases: a fifth case would not run until this becomes 5.
INSTANTIATE_TEST_SUITE_P(Table, WrittenDocument, ::testing::Range<size_t>(0, 4),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                           return std::string(writtenCases()[param.param].name);
                         });

// gsf createole stores a folder as a storage of the same name holding its files.
TEST(GsfCreatedDocument, EveryStreamReadsBackByteForByte) {
  if (!gsfInstalled()) GTEST_SKIP() << "gsf not installed (Debian package libgsf-bin)";
  namespace fs = std::filesystem;
  const fs::path base = scratchPath("gsf_made");
  // Clears the results of an earlier run; a leftover made.ole could otherwise be read in place of
  // a new one.
  fs::remove_all(base);
  const Document files = {
      {"folder/tiny", content(1, 10)},          {"folder/small", content(100, 11)},
      {"folder/cutoff", content(4096, 12)},     {"folder/medium", content(5000, 13)},
      {"folder/sub/deep", content(70000, 14)},  {"folder/sub/empty", {}},
      {"folder/sub/more/leaf", content(63, 15)}};
  for (const auto &[name, data] : files) {
    fs::create_directories((base / name).parent_path());
    putFileBytes((base / name).string(), data);
  }
  bool ok = false;
  // Runs inside base so that the folder is given by its relative name, and the streams are then
  // found under "folder/...", the same keys as in files.
  run("cd " + quoted(base.string()) + " && gsf createole made.ole folder 2>&1", ok);
  ASSERT_TRUE(ok) << "gsf createole failed";
  const std::string document = (base / "made.ole").string();
  for (const auto &[name, data] : files) {
    Bytes back;
    ASSERT_TRUE(readStream(document, name, back)) << name;
    EXPECT_TRUE(back == data) << name << ": " << back.size() << " bytes, expected " << data.size();
  }
}

}  // namespace
