// The extension file list, the data-file layer, INFO.IPE and the process-wide table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extension_fixture.h"
#include "ir_pcd/pcd_extension.h"
#include "pcd/extension/extension_classes.h"

namespace ir::pcd::test {
namespace {

// The folder has to exist already; nothing here creates it.
std::string scratchPath(const std::string &name) {
  const char *folder = std::getenv("IR_PCD_TEST_TMP");
  return std::string(folder != nullptr ? folder : "/tmp") + "/" + name;
}

// The fatal assertion leaves only this function, so after a failure the calling test carries on
// without the file.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// An entry's index is its place in the order of adding. The directory in the path selects the
// class, 16BASE being 5 and 64BASE 6, and of two equal entries the first wins: index 2, not 3.
TEST(ExtensionFileList, FindsEntriesByKindClassAndNameIgnoringCase) {
  ExtensionImage image;
  image.addMemoryFile(kInfoIc, 5, "", {1});               // 0
  image.addMemoryFile(kDataFile, 6, "IMG0001.D01", {1});  // 1
  image.addMemoryFile(kInfoIc, 6, "", {1});               // 2
  image.addMemoryFile(kInfoIc, 6, "", {1});               // 3: a second one is never found
  image.addMemoryFile(kInfoIpe, 0, "", {1});              // 4
  image.addMemoryFile(kDataFile, 6, "IMG0002.D01", {1});  // 5
  const struct {
    const char *path;
    int32_t index;
  } cases[] = {
      {"/INFO.IPE", 4},
      {"/info.ipe", 4},
      {"/64BASE/INFO.IC", 2},
      {"/64base/info.ic", 2},
      {"/16BASE/INFO.IC", 0},
      {"/64base/img0002.d01", 5},
      {"/64BASE/IMG0001.D01", 1},
      {"/16BASE/IMG0001.D01", -1},  // right name, other class
      {"/4BASE/INFO.IC", -1},       // no description listed for the class
      {"/256BASE/INFO.IC", -1},     // no list entries beyond class 6
      {"/PHOTOS/INFO.IC", -1},
      {"/64BASE/IMG0001", -1},
      {"INFO.IC", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(get_file_index(image.handle(), c.path), c.index) << c.path;
  EXPECT_EQ(get_file_index(nullptr, "/INFO.IPE"), -1);
}

TEST(ExtensionFileList, ImageFromAFileHasNoList) {
  ExtensionImage image;
  image.addMemoryFile(kInfoIpe, 0, "", {1});
  // The entry stays in the list, but with the flag cleared the list is not consulted.
  image.record().memoryFlag = 0;
  EXPECT_EQ(get_file_index(image.handle(), "/INFO.IPE"), -1);
}

// Each byte of D100 equals its own offset, so a byte read also tells where the read took place.
// The image is initialised first because open files live in the table that this sets up.
class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.addMemoryFile(kInfoIpe, 0, "", infoIpe());
    std::vector<uint8_t> hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<uint8_t>(i);
    image_.addMemoryFile(kDataFile, 6, "D100", hundred);
    ASSERT_EQ(image_.init(), pcdSuccess);
  }
  ExtensionImage image_;
};

TEST_F(DataFiles, MemoryFileSeeksAndReadsWithinItsBlock) {
  const int32_t file = pcdDataOpen(image_.handle(), "/64BASE/D100");
  ASSERT_GE(file, 0);
  uint8_t buffer[20] = {};
  EXPECT_EQ(pcdDataSeek(file, 90, 0), 90);
  // From 90 only 10 of the 100 bytes remain. Unlike PCDreadSome, this read returns the count, so a
  // short read can be seen.
  EXPECT_EQ(pcdDataRead(file, buffer, 20), 10);
  EXPECT_EQ(buffer[0], 90);
  EXPECT_EQ(buffer[9], 99);
  EXPECT_EQ(pcdDataRead(file, buffer, 20), 0);
  EXPECT_EQ(pcdDataSeek(file, -5, 1), 95);
  // The end is 100, one past the last byte, whereas PCDsetMark with mode 2 stops on the last byte
  // of a memory image.
  EXPECT_EQ(pcdDataSeek(file, 12345, 2), 100);  // the offset is ignored from the end
  EXPECT_EQ(pcdDataSeek(file, 150, 0), 150);    // past the end is allowed
  EXPECT_EQ(pcdDataRead(file, buffer, 1), 0);
  EXPECT_EQ(pcdDataSeek(file, -1, 0), -1);  // before the start is not
  // Returning 150 also shows that the refused seek before it left the position alone.
  EXPECT_EQ(pcdDataSeek(file, 0, 7), 150);  // unknown origin: unchanged
  EXPECT_EQ(pcdDataClose(file), 0);
  // A closed number is refused by close and seek with -1, while a read of it returns 0, the same
  // as at the end of a file.
  EXPECT_EQ(pcdDataClose(file), -1);
  EXPECT_EQ(pcdDataSeek(file, 0, 0), -1);
  EXPECT_EQ(pcdDataRead(file, buffer, 1), 0);
  EXPECT_EQ(pcdDataClose(-1), -1);
  // Valid numbers run from 0 to 254, so this is the first one beyond them.
  EXPECT_EQ(pcdDataClose(255), -1);
}

// The 255 slots are numbered 0 to 254. With them taken an open gives -1, and closing 17 makes that
// the lowest free slot, so the next open gets it.
TEST_F(DataFiles, SlotsAreTakenLowestFirstAndRunOutAt255) {
  std::vector<int32_t> files;
  for (int i = 0; i < 255; ++i) files.push_back(pcdDataOpen(image_.handle(), "/64BASE/D100"));
  for (int i = 0; i < 255; ++i) ASSERT_EQ(files[size_t(i)], i);
  EXPECT_EQ(pcdDataOpen(image_.handle(), "/64BASE/D100"), -1);
  EXPECT_EQ(pcdDataClose(17), 0);
  EXPECT_EQ(pcdDataOpen(image_.handle(), "/64BASE/D100"), 17);
  // Slot 17 was taken again under the same number, so this loop closes it as well.
  for (int32_t file : files) pcdDataClose(file);
}

TEST_F(DataFiles, UnlistedPathsAndWrongDirectoriesFailToOpen) {
  EXPECT_EQ(pcdDataOpen(image_.handle(), "/64BASE/D101"), -1);
  EXPECT_EQ(pcdDataOpen(image_.handle(), "/SOMEDIR/D100"), -1);
  EXPECT_EQ(pcdDataOpen(image_.handle(), nullptr), -1);
  // Slot 0 being free also means that initialising closed INFO.IPE after reading it.
  EXPECT_EQ(pcdDataOpen(image_.handle(), "/64BASE/D100"), 0);  // the failures left no slot taken
  pcdDataClose(0);
}

// A list entry may carry a path in place of bytes. Initialising, seeking and reading then work on
// the real file as they would on a block in memory.
TEST(ExtensionDataFiles, ListEntryWithoutDataOpensItsPath) {
  const std::string path = scratchPath("info.ipe");
  writeFile(path, writer::writeInfoIpe({0x1234, 0x38, std::string("from a file")}));
  ExtensionImage image;
  image.addPathFile(kInfoIpe, 0, "", path);
  ASSERT_EQ(image.init(), pcdSuccess);
  EXPECT_EQ(image.extension().value, 0x1234);
  EXPECT_EQ(image.extension().resolution_flags, 0x38);
  ASSERT_NE(image.extension().text, nullptr);
  EXPECT_STREQ(image.extension().text, "from a file");

  const int32_t file = pcdDataOpen(image.handle(), "/INFO.IPE");
  ASSERT_GE(file, 0);
  uint8_t bytes[4];
  EXPECT_EQ(pcdDataSeek(file, 18, 0), 18);
  EXPECT_EQ(pcdDataRead(file, bytes, 4), 4);
  // The value takes bytes 18 and 19, so the flags at 20 are the third byte read.
  EXPECT_EQ(bytes[2], 0x38);
  EXPECT_EQ(pcdDataClose(file), 0);

  // An image that is not a memory image opens the path it is given.
  image.record().memoryFlag = 0;
  const int32_t direct = pcdDataOpen(image.handle(), path.c_str());
  EXPECT_GE(direct, 0);
  // The whole file: the text block starts at 30 + 16 = 46 and adds a 2-byte length and 11
  // characters, 59 in total.
  EXPECT_EQ(pcdDataSeek(direct, 0, 2), 30 + 16 + 2 + 11);
  pcdDataClose(direct);
  EXPECT_EQ(pcdDataOpen(image.handle(), scratchPath("missing").c_str()), -1);
}

// Builds an INFO.IPE by hand, so that its text offset can be wrong. The size must be at least 26,
// because the offset fills bytes 22 to 25; shorter files are cut down afterwards.
std::vector<uint8_t> ipeWithText(uint32_t textOffset, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  bytes[18] = 0xAB;
  bytes[19] = 0xCD;
  bytes[20] = 0x30;
  // Stored high byte first: 4000 becomes 0, 0, 0x0F, 0xA0.
  for (int i = 0; i < 4; ++i)
    bytes[size_t(22 + i)] = static_cast<uint8_t>(textOffset >> (24 - 8 * i));
  return bytes;
}

// A text block is a 2-byte length followed by that many characters. Whatever is wrong with it,
// initialising still succeeds and keeps the value and flags; only the text is missing.
TEST(ExtensionInfo, TextBlockIsKeptOnlyWhenItArrivesWhole) {
  std::vector<uint8_t> withText = ipeWithText(40, 40);
  withText.insert(withText.end(), {0, 3, 'a', 'b', 'c'});
  std::vector<uint8_t> cutText = ipeWithText(40, 40);
  // The length promises 9 characters but 2 follow, so no part of the text is kept.
  cutText.insert(cutText.end(), {0, 9, 'a', 'b'});
  std::vector<uint8_t> short25 = ipeWithText(40, 40);
  // Cuts off byte 25, the last byte of the text offset.
  short25.resize(25);
  // Length 0 is a whole block too and gives an empty string, which is distinct from no text at
  // all.
  std::vector<uint8_t> emptyText = ipeWithText(30, 30);
  emptyText.insert(emptyText.end(), {0, 0});
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *text;  // null: none kept
  } cases[] = {
      {"text", withText, "abc"},
      {"empty text", emptyText, ""},
      {"text offset 0", ipeWithText(0, 30), nullptr},
      {"25 bytes: no text offset", short25, nullptr},
      {"text past the end", cutText, nullptr},
      {"text offset past the end", ipeWithText(4000, 30), nullptr},
  };
  for (const auto &c : cases) {
    ExtensionImage image;
    image.addMemoryFile(kInfoIpe, 0, "", c.bytes);
    ASSERT_EQ(image.init(), pcdSuccess) << c.what;
    EXPECT_EQ(image.extension().value, 0xABCD) << c.what;
    EXPECT_EQ(image.extension().resolution_flags, 0x30) << c.what;
    if (c.text == nullptr) {
      EXPECT_EQ(image.extension().text, nullptr) << c.what;
    } else {
      ASSERT_NE(image.extension().text, nullptr) << c.what;
      EXPECT_STREQ(image.extension().text, c.text) << c.what;
    }
  }
}

TEST(ExtensionInfo, InitMarksClassesClosedAndUntried) {
  ExtensionImage image;
  image.addMemoryFile(kInfoIpe, 0, "", infoIpe());
  // Set beforehand, so that the zeros checked below must come from initialising.
  for (uint8_t &tried : image.record().extensionTried) tried = 1;
  ASSERT_EQ(image.init(), pcdSuccess);
  for (uint32_t c = 0; c < PCD_IPE_CLASSES; ++c) {
    EXPECT_EQ(image.resolutionClass(c).description, -1);
  }
  for (uint8_t tried : image.record().extensionTried) EXPECT_EQ(tried, 0);
  EXPECT_STREQ(image.extension().base_path, "");
  // Again for the same image: the table is made afresh.
  EXPECT_EQ(image.init(), pcdSuccess);
}

// The failed images stay alive to the end of the test, so it is the failing call itself, not their
// destruction, that has to give up the table.
TEST(ExtensionInfo, FailuresGiveTheirStatusAndLeaveNoTable) {
  ExtensionImage missing;
  missing.addMemoryFile(kInfoIc, 6, "", {1});
  EXPECT_EQ(missing.init(), pcdExtensionOpenFailed);

  ExtensionImage unreadable;
  unreadable.addPathFile(kInfoIpe, 0, "", scratchPath("no-such-info.ipe"));
  EXPECT_EQ(unreadable.init(), pcdExtensionOpenFailed);

  ExtensionImage empty;
  empty.addMemoryFile(kInfoIpe, 0, "", {});
  // The file could be opened but has no bytes, so this is a read failure, not an open failure.
  EXPECT_EQ(empty.init(), pcdReadFailed);

  ExtensionImage longPath;
  longPath.addMemoryFile(kInfoIpe, 0, "", infoIpe());
  EXPECT_EQ(PCDIPEinit(longPath.handle(), std::string(256, 'a').c_str()), pcdBadParameter);
  EXPECT_EQ(PCDIPEinit(longPath.handle(), nullptr), pcdBadParameter);
  EXPECT_EQ(PCDIPEinit(nullptr, ""), pcdBadParameter);

  // None of them holds the table: another image can take it.
  ExtensionImage next;
  next.addMemoryFile(kInfoIpe, 0, "", infoIpe());
  EXPECT_EQ(next.init(), pcdSuccess);
  // An image without extension record has nothing to initialise.
  ExtensionImage bare;
  DisposHandle(bare.record().extension);
  bare.record().extension = nullptr;
  // Another image holds the table at this point, yet the absent extension record decides the
  // status.
  EXPECT_EQ(bare.init(), pcdBadParameter);
}

// The table belongs to one image at a time. The file opened through the first image serves as a
// probe: it must stay readable while the second image is refused and destroyed.
TEST(ExtensionInfo, SecondImageWithExtensionIsRefusedWhileTheFirstIsOpen) {
  ExtensionImage first;
  first.addMemoryFile(kInfoIpe, 0, "", infoIpe());
  first.addMemoryFile(kDataFile, 6, "D1", {1, 2, 3});
  ASSERT_EQ(first.init(), pcdSuccess);
  const int32_t file = pcdDataOpen(first.handle(), "/64BASE/D1");
  ASSERT_GE(file, 0);
  {
    ExtensionImage second;
    second.addMemoryFile(kInfoIpe, 0, "", infoIpe());
    EXPECT_EQ(second.init(), pcdExtensionOpenFailed);
    // A refused image cannot open classes either, since it does not hold the table.
    EXPECT_EQ(PCDIPEopen(second.handle(), 6), pcdExtensionOpenFailed);
    // Freeing the refused image leaves the first one's table and files alone.
  }
  uint8_t byte = 0;
  EXPECT_EQ(pcdDataRead(file, &byte, 1), 1);
  EXPECT_EQ(byte, 1);

  ASSERT_EQ(PCDIPEFree(first.handle()), pcdSuccess);
  EXPECT_EQ(first.record().extension, nullptr);
  EXPECT_EQ(pcdDataRead(file, &byte, 1), 0);  // the table went with the image
  // The first image still exists here; freeing its extension was enough to let another one take
  // the table.
  ExtensionImage third;
  third.addMemoryFile(kInfoIpe, 0, "", infoIpe());
  EXPECT_EQ(third.init(), pcdSuccess);
  EXPECT_EQ(PCDIPEFree(nullptr), pcdBadParameter);
}

// A longer path is cut to 255 characters and accepted, unlike in PCDIPEinit, which refuses one of
// 256.
TEST(ExtensionPath, KeepsAtMost255Characters) {
  EXPECT_EQ(PCDsetIPEpath(nullptr), pcdBadParameter);
  EXPECT_EQ(PCDsetIPEpath("/cdrom/photo_cd/ipe"), pcdSuccess);
  EXPECT_STREQ(keptIpePath(), "/cdrom/photo_cd/ipe");
  const std::string longPath(300, 'x');
  EXPECT_EQ(PCDsetIPEpath(longPath.c_str()), pcdSuccess);
  EXPECT_EQ(std::string(keptIpePath()), longPath.substr(0, 255));
  // Called without an expectation; returning normally is the whole check.
  PCDmakeIpeFileDir();
}

// Checks the writer that builds fixtures for the other tests, so that a mistake in it does not
// pass as a fault in the reader.
TEST(ExtensionWriter, InfoIpeFieldsLieWhereTheFormatPutsThem) {
  const std::vector<uint8_t> ipe = writer::writeInfoIpe({0x0102, 0x38, std::string("hi")});
  // Fatal, because the fields below are read by index.
  ASSERT_GE(ipe.size(), 30u);
  EXPECT_EQ(ipe[18], 0x01);
  EXPECT_EQ(ipe[19], 0x02);
  EXPECT_EQ(ipe[20], 0x38);
  const uint32_t text =
      uint32_t{ipe[22]} << 24 | uint32_t{ipe[23]} << 16 | uint32_t{ipe[24]} << 8 | ipe[25];
  // The text block ends the file: 2 bytes of length and 2 characters. Being fatal, the check also
  // keeps the indexes below within the vector.
  ASSERT_EQ(ipe.size(), text + 4u);
  EXPECT_EQ(ipe[text], 0);
  EXPECT_EQ(ipe[text + 1], 2);
  EXPECT_EQ(ipe[text + 2], 'h');
}

}  // namespace
}  // namespace ir::pcd::test
