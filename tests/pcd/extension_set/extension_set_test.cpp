// Entries found whatever their letter case: short names by their spellings, longer ones by
// listing the folder, with the same answer a listing gives.
#include "pcd/extension_set/extension_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Deletes what an earlier run left under the same name, since a stale entry could be found in
// place of the expected one.
fs::path scratchFolder(const std::string &name) {
  const char *root = std::getenv("IR_PCD_TEST_TMP");
  const fs::path folder = fs::path(root != nullptr ? root : fs::temp_directory_path()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Entries of a folder: "d:NAME" a folder, "f:NAME" a file, "l:NAME" a link to nothing.
void makeEntries(const fs::path &folder, const std::vector<std::string> &entries) {
  // Entries are made in the order given, and create_directory() does not make parents, so "d:a"
  // has to precede "d:a/b".
  for (const std::string &entry : entries) {
    const fs::path path = folder / entry.substr(2);
    if (entry[0] == 'd') fs::create_directory(path);
    if (entry[0] == 'f') std::ofstream(path) << "x";
    if (entry[0] == 'l') fs::create_symlink(folder / "nowhere", path);
  }
}

TEST(FindEntryIgnoringCase, FindsWhatTheListingWouldInEveryLetterCase) {
  struct Case {
    const char *what;
    std::vector<std::string> entries;
    std::string name;
    std::optional<std::string> found;
  };
  // Several cases hold names that differ just in case, so the scratch folder must be on a file
  // system that keeps them apart. Capitals sort before small letters in byte order, which is why
  // "iPE" wins over "ipE" although it was created second.
  const Case cases[] = {
      {"the exact name", {"d:IPE", "d:ipe"}, "IPE", "IPE"},
      {"another case", {"d:ipe"}, "IPE", "ipe"},
      {"the first of several in byte order", {"f:ipE", "d:iPE"}, "IPE", "iPE"},
      {"none", {"d:IPX", "d:IP", "d:IPEE"}, "IPE", std::nullopt},
      {"a link to nothing, as listed", {"l:iPe", "d:ipe"}, "IPE", "iPe"},
      {"digits and letters", {"d:img0004"}, "IMG0004", "img0004"},
      {"no letters", {"d:0001"}, "0001", "0001"},
      {"a long name, by the listing", {"f:info.ipe", "f:Info.Ipe"}, "INFO.IPE", "Info.Ipe"},
      {"a long name not there", {"f:INFO.IP"}, "INFO.IPE", std::nullopt},
      {"a name with a separator", {"d:a", "d:a/b"}, "A/B", std::nullopt},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A folder per case keeps one case's entries from answering another's search.
    const fs::path folder = scratchFolder("case" + std::to_string(n++));
    makeEntries(folder, c.entries);
    const std::optional<fs::path> found = ir::pcd::findEntryIgnoringCase(folder, c.name);
    if (!c.found) {
      // The streamed text is evaluated on failure alone, when found holds a path, so an empty
      // optional is not dereferenced.
      EXPECT_FALSE(found.has_value()) << found->string();
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, folder / *c.found);
    }
  }
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(ir::pcd::findEntryIgnoringCase(scratchFolder("gone") / "missing", "IPE"));
}

}  // namespace
