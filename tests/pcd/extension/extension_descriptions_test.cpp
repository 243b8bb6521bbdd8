// Opening class descriptions, naming data files, early opening, release and what the
// extension's flags offer.
#include <gtest/gtest.h>

#include <functional>

#include "extension_fixture.h"
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_pipeline.h"

namespace ir::pcd::test {
namespace {

// Whether a description with this author tag is refused depends on its version: 784 is, 785 is
// not.
constexpr std::array<uint8_t, 11> kRefusedTag{0x4B, 0x4F, 0x44, 0x41, 0x4B, 0x5F,
                                              0x50, 0x49, 0x57, 0x20, 0x20};

// Builds an image with INFO.IPE and one extension class, then initialises it. The damage function
// changes the written bytes before they are listed, so it can produce files the writer would not.
// The status is kept for the test to check, because fatal assertions cannot be used in a
// constructor.
struct ClassImage {
  explicit ClassImage(const writer::ExtensionClass &description, uint32_t fileClass = 6,
                      uint32_t resolution = 6,
                      const std::function<void(writer::ExtensionClassFiles &)> &damage = {})
      : image(resolution) {
    // Listed first, so it has index 0 and the files of the class follow from index 1.
    image.addMemoryFile(kInfoIpe, 0, "", infoIpe());
    files = writer::writeExtensionClass(description);
    if (damage) damage(files);
    image.addClass(fileClass, description, files);
    status = image.init();
  }
  ExtensionImage image;
  writer::ExtensionClassFiles files;
  PCDstatus status = 0;
};

TEST(ExtensionClassOpen, ReadsTheDescriptionsEntries) {
  writer::ExtensionRegion chroma = region(1, 8, 4, 4);
  chroma.storedLeft = 6;
  // A division would round -3 / 2 to -1; the shift gives -2.
  chroma.storedTop = -3;  // halved by an arithmetic shift: -2
  chroma.extraBodyBytes = 7;
  ClassImage fixture(describedClass(6, {region(0, 16, 8, 4), chroma, region(0x82, 4, 2, 2)}));
  ASSERT_EQ(fixture.status, pcdSuccess);
  ASSERT_EQ(PCDIPEopen(fixture.image.handle(), 6), pcdSuccess);

  const PCDIPEclass &c = fixture.image.resolutionClass(6);
  EXPECT_STREQ(c.path, "/64BASE");
  EXPECT_GE(c.description, 0);
  EXPECT_EQ(c.version, 0x0400);
  // The stored resolution number is one less than the class number.
  EXPECT_EQ(c.resolution_number, 5);
  EXPECT_EQ(c.entry_table, 70);
  ASSERT_EQ(c.entry_count, 3);
  EXPECT_EQ(fixture.image.record().extensionTried[6], 1);

  const PCDIPEentry &luma = c.entries[0];
  EXPECT_EQ(luma.body_length, 20);
  EXPECT_EQ(luma.component, 0);
  EXPECT_EQ(luma.coding, 1);
  EXPECT_EQ(luma.width, 16);
  EXPECT_EQ(luma.height, 8);
  EXPECT_EQ(luma.segment_width, 4);
  EXPECT_EQ(luma.huffman_table, fixture.files.tableAndDirectory[0].first);
  EXPECT_EQ(luma.directory, fixture.files.tableAndDirectory[0].second);

  const PCDIPEentry &c1 = c.entries[1];
  // The 20 bytes of the known fields plus the 7 extra ones. The reader has to step over the extra
  // bytes to find the third entry.
  EXPECT_EQ(c1.body_length, 27);
  EXPECT_EQ(c1.left, 3);
  EXPECT_EQ(c1.top, -2);
  EXPECT_EQ(c1.index, 1);
  EXPECT_EQ(c1.directory, fixture.files.tableAndDirectory[1].second);
  // Only component bytes exactly 1 and 2 are halved.
  EXPECT_EQ(c.entries[2].component, 0x82);
  // Each entry takes a 2-byte length and 20 bytes of fields, so the name table starts at 70 + 66 +
  // 7 + 2 = 145.
  EXPECT_EQ(c.name_table, c.entry_table + 3 * 22 + 7 + 2);
}

// Covers both sides of two limits, 784 against 785 and 17 against 16 entries, along with damaged
// offsets and lengths. Each failure must leave the description closed, yet marked as tried.
TEST(ExtensionClassOpen, MalformedDescriptionsAreRefusedAndClosed) {
  using Damage = std::function<void(writer::ExtensionClassFiles &)>;
  // Changes the description before it is written, so the file stays consistent in itself; the
  // damage functions work on the finished bytes.
  auto withClass = [](std::function<void(writer::ExtensionClass &)> change) {
    writer::ExtensionClass c = describedClass(6, {region(0, 8, 2, 4)});
    change(c);
    return c;
  };
  const struct {
    const char *what;
    writer::ExtensionClass description;
    Damage damage;
    PCDstatus status;
  } cases[] = {
      {"refused author tag, version 784",
       withClass([](auto &c) { c.author = kRefusedTag, c.version = 784; }),
       {},
       pcdNoSignature},
      {"refused author tag, version 785",
       withClass([](auto &c) { c.author = kRefusedTag, c.version = 785; }),
       {},
       pcdSuccess},
      {"17 entries",
       withClass([](auto &c) { c.regions.assign(17, region(0, 4, 1, 4)); }),
       {},
       pcdNoSignature},
      {"16 entries",
       withClass([](auto &c) { c.regions.assign(16, region(0, 4, 1, 4)); }),
       {},
       pcdSuccess},
      {"59 bytes", withClass([](auto &) {}), [](auto &f) { f.description.resize(59); },
       pcdReadFailed},
      {"entry table past the end", withClass([](auto &) {}),
       [](auto &f) { f.description[44] = 0x7F; }, pcdReadFailed},
      {"name table past the end", withClass([](auto &) {}),
       [](auto &f) { f.description[48] = 0x7F; }, pcdReadFailed},
      {"entry shorter than its fields", withClass([](auto &) {}),
       [](auto &f) { f.description[71] = 21; }, pcdNoSignature},
  };
  for (const auto &c : cases) {
    ClassImage fixture(c.description, 6, 6, c.damage);
    // Initialising does not look into class descriptions, so the damage first shows when the class
    // is opened.
    ASSERT_EQ(fixture.status, pcdSuccess) << c.what;
    EXPECT_EQ(PCDIPEopen(fixture.image.handle(), 6), c.status) << c.what;
    EXPECT_EQ(fixture.image.record().extensionTried[6], 1) << c.what;
    if (c.status != pcdSuccess) {
      EXPECT_EQ(fixture.image.resolutionClass(6).description, -1) << c.what;
      // Being marked as tried must not turn the earlier failure into a success.
      EXPECT_EQ(PCDIPEopen(fixture.image.handle(), 6), c.status) << c.what << " again";
    }
  }
}

TEST(ExtensionClassOpen, RefusesClassesWithoutFilesOrPlace) {
  ClassImage fixture(describedClass(6, {region(0, 8, 2, 4)}));
  ASSERT_EQ(fixture.status, pcdSuccess);
  const PCDimageHandle image = fixture.image.handle();
  // Class 0 and those from 7 up are refused as parameters, before any file is looked for.
  for (uint32_t c : {0u, 7u, 8u, 9u, 100u}) EXPECT_EQ(PCDIPEopen(image, c), pcdBadParameter) << c;
  EXPECT_EQ(PCDIPEopen(image, 4), pcdExtensionOpenFailed);  // no INFO.IC listed
  // A class without a listed description is not marked as tried, unlike one whose description was
  // found but malformed.
  EXPECT_EQ(fixture.image.record().extensionTried[4], 0);
  EXPECT_EQ(PCDIPEopen(nullptr, 6), pcdBadParameter);

  ExtensionImage bare;
  // The handle is released before the pointer is cleared, or the record would leak.
  DisposHandle(bare.record().extension);
  bare.record().extension = nullptr;
  EXPECT_EQ(PCDIPEopen(bare.handle(), 6), pcdNoSignature);
}

// Class 6 expects resolution number 5. With 4 the first opening succeeds all the same, but the
// next one reads the description again.
TEST(ExtensionClassOpen, ReadsAgainOnlyWhenTheResolutionNumberDisagrees) {
  for (const uint16_t resolutionNumber : {uint16_t{5}, uint16_t{4}}) {
    writer::ExtensionClass description = describedClass(6, {region(0, 8, 2, 4)});
    description.resolutionNumber = resolutionNumber;
    ClassImage fixture(description);
    ASSERT_EQ(PCDIPEopen(fixture.image.handle(), 6), pcdSuccess);
    // Refuse the bytes now listed: only a second read sees that.
    std::vector<uint8_t> &bytes = fixture.image.bytesOf(1);
    std::copy(kRefusedTag.begin(), kRefusedTag.end(), bytes.begin());
    // Bytes 40 and 41 hold the version, high byte first: 0x0310 is 784, the version with which the
    // tag is refused.
    bytes[40] = 0x03;
    bytes[41] = 0x10;
    EXPECT_EQ(PCDIPEopen(fixture.image.handle(), 6),
              resolutionNumber == 5 ? pcdSuccess : pcdNoSignature)
        << resolutionNumber;
  }
}

TEST(ExtensionClassOpen, NamesDataFilesFromTheNameTable) {
  writer::ExtensionClass description = describedClass(6, {region(0, 8, 2, 4)});
  description.dataFileNames = {"IMG0001.D01", "Img0001.D02", "ABCDEFGHIJKL"};
  ClassImage fixture(description);
  ASSERT_EQ(PCDIPEopen(fixture.image.handle(), 6), pcdSuccess);
  PCDIPEclass &c = fixture.image.resolutionClass(6);
  // Room for 12 characters and the terminator, which the third name fills exactly.
  char name[13] = "x";
  makeIPEfilename(&c, name, 1);
  EXPECT_STREQ(name, "Img0001.D02");
  makeIPEfilename(&c, name, 2);
  EXPECT_STREQ(name, "ABCDEFGHIJKL");
  // The buffer still holds the previous name, so the empty result shows that it was overwritten.
  makeIPEfilename(&c, name, 3);  // beyond the name table
  EXPECT_STREQ(name, "");
  makeIPEfilename(&c, name, -1);
  EXPECT_STREQ(name, "");
  makeIPEfilename(nullptr, name, 0);
  EXPECT_STREQ(name, "");
  // A class directory written in lower case gives lower-case names.
  std::strcpy(c.path, "/64base");
  makeIPEfilename(&c, name, 1);
  EXPECT_STREQ(name, "img0001.d02");
}

// The image starts at resolution 4 with files for classes 4 and 6, so the first call may open
// class 4 but not class 6.
TEST(ExtensionEarlyOpening, OpensUntriedClassesUpToTheCurrentResolution) {
  ClassImage fixture(describedClass(6, {region(0, 8, 2, 4)}), 6, 4);
  ExtensionImage &image = fixture.image;
  // Listed after the image was initialised; the list is searched when the class is opened, so the
  // files are still found.
  image.addClass(4, describedClass(4, {region(0, 8, 2, 4)}),
                 writer::writeExtensionClass(describedClass(4, {region(0, 8, 2, 4)})));
  ASSERT_EQ(PCDVirtAttrib(image.handle()), pcdSuccess);
  EXPECT_EQ(image.record().extensionTried[4], 1);
  EXPECT_GE(image.resolutionClass(4).description, 0);
  EXPECT_EQ(image.record().extensionTried[6], 0);  // above the current resolution

  image.record().resolution = 6;
  ASSERT_EQ(PCDVirtAttrib(image.handle()), pcdSuccess);
  EXPECT_EQ(image.record().extensionTried[6], 1);
  // Class 5 lies within the range but has no files, so it stays unmarked and does not make the
  // call fail.
  for (uint32_t c : {0u, 1u, 2u, 3u, 5u}) EXPECT_EQ(image.record().extensionTried[c], 0) << c;

  ExtensionImage bare;
  DisposHandle(bare.record().extension);
  bare.record().extension = nullptr;
  // Having no extension is a success here, whereas opening a class of such an image gives
  // pcdNoSignature.
  EXPECT_EQ(PCDVirtAttrib(bare.handle()), pcdSuccess);
}

TEST(ExtensionRelease, FreeClosesDescriptionsAndTheTable) {
  ClassImage fixture(describedClass(6, {region(0, 8, 2, 4)}));
  ASSERT_EQ(PCDIPEopen(fixture.image.handle(), 6), pcdSuccess);
  // Kept in a local because the class record is gone once the image's extension is freed.
  const int32_t description = fixture.image.resolutionClass(6).description;
  uint8_t buffer[512];
  ASSERT_GT(pcdDataRead(description, buffer, 1), 0);
  uint8_t plane[64] = {};
  const PCDrect rect{0, 0, 2, 8};
  // Reading a plane builds a lookup table, so the release below has more than the open description
  // to deal with.
  ASSERT_EQ(PCDReadIPE(fixture.image.handle(), &rect, plane, 1, 8, 0, 6), pcdSuccess);
  EXPECT_NE(fixture.image.resolutionClass(6).lookup_tables[0], nullptr);

  ASSERT_EQ(PCDIPEFree(fixture.image.handle()), pcdSuccess);
  EXPECT_EQ(fixture.image.record().extension, nullptr);
  EXPECT_EQ(pcdDataRead(description, buffer, 1), 0);
}

// Flag bit n stands for class n + 1, added to the classes up to the highest resolution. Flags 0x20
// with highest 3 give classes 0 to 3 and 6; 4 is missing, so the mask is cut to 0x0F and the count
// is 4.
TEST(ExtensionFlags, CountOfResolutionsFollowsTheFlagsUpToTheFirstGap) {
  const struct {
    uint8_t flags;
    uint32_t highest;
    uint64_t mask;
    uint16_t count;
  } cases[] = {
      {0x38, 3, 0x7F, 7},   // 4Base, 16Base, 64Base from the extension
      {0x20, 5, 0x7F, 7},   // 64Base above a 16Base Image Pac
      {0x20, 3, 0x0F, 4},   // 64Base alone is above a gap
      {0xF8, 3, 0x1FF, 9},  // classes 7 and 8 are counted
  };
  for (const auto &c : cases) {
    ExtensionImage image;
    image.addMemoryFile(kInfoIpe, 0, "", infoIpe(c.flags));
    image.record().highestResolution = c.highest;
    ASSERT_EQ(image.init(), pcdSuccess);
    uint64_t mask = 0;
    uint16_t count = 0;
    ASSERT_EQ(PCDgetCount(image.handle(), &mask, &count), pcdSuccess);
    EXPECT_EQ(mask, c.mask) << int(c.flags);
    EXPECT_EQ(count, c.count) << int(c.flags);
  }
}

}  // namespace
}  // namespace ir::pcd::test
