// Adding extension residuals to a rectangle: placement at its edges, decoding through the data
// files, and what damaged file sets give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "extension_fixture.h"
#include "ir_pcd/pcd_extension.h"
#include "pcd/core/toolkit_state.h"
#include "pcd/extension/extension_residuals.h"

namespace ir::pcd::test {
namespace {

// A base of 100 leaves room both ways, so clamping cannot hide a wrong sum: the large-region test
// adds -100 to 99 and gets 0 to 199, and the 12-column samples add at most 96.
constexpr uint8_t kBase = 100;
// One residual on kBase gives at most 100 + 127 = 227, so a corrected pixel written into the
// margin cannot pass for the guard value 238.
constexpr uint8_t kGuard = 0xEE;
constexpr int kMargin = 3;

// One component's pixels of a rectangle inside a guard margin that must never change.
class GuardedPlane {
 public:
  // The whole buffer starts as guard bytes and then the inner rows x columns are set to kBase. A 7
  // x 1 plane gets a stride of 7 and 13 rows, 91 bytes in all.
  GuardedPlane(int rows, int columns)
      : rows_(rows),
        columns_(columns),
        stride_(columns + 2 * kMargin),
        bytes_(size_t(rows + 2 * kMargin) * size_t(stride_), kGuard) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) at(y, x) = kBase;
    }
  }
  // Points 3 rows and 3 columns into the buffer, so a write slightly before the rectangle still
  // lands in memory the plane owns, where guardsIntact() can see it.
  uint8_t *origin() { return &at(0, 0); }
  // The step includes both side margins: a pixel written past a row's end falls on a guard byte
  // and not on the next row's first pixel.
  int64_t rowStep() const { return stride_; }
  uint8_t &at(int y, int x) {
    return bytes_[size_t(y + kMargin) * size_t(stride_) + size_t(x + kMargin)];
  }
  // Reads bytes_ directly because at() is not const. Coordinates run from -3 to rows_ + 2 and from
  // -3 to columns_ + 2, the full extent of the buffer.
  bool guardsIntact() const {
    for (int y = -kMargin; y < rows_ + kMargin; ++y) {
      for (int x = -kMargin; x < columns_ + kMargin; ++x) {
        const bool inside = y >= 0 && y < rows_ && x >= 0 && x < columns_;
        if (!inside &&
            bytes_[size_t(y + kMargin) * size_t(stride_) + size_t(x + kMargin)] != kGuard)
          return false;
      }
    }
    return true;
  }

 private:
  // stride_ must stay declared ahead of bytes_: members are initialised in declaration order and
  // the size of bytes_ is computed from stride_.
  int rows_, columns_, stride_;
  std::vector<uint8_t> bytes_;
};

using Damage = std::function<void(writer::ExtensionClassFiles &)>;

// An image at 64Base whose extension holds one class.
struct ResidualImage {
  // The damage has to come before addClass(), which hands copies of the bytes to the image; a
  // later change to files would not reach them. Init and open are expected to succeed even for a
  // damaged set, so its fault has to show in read(). The checks are EXPECT because ASSERT returns
  // from the function, which a constructor does not allow.
  ResidualImage(uint32_t fileClass, const writer::ExtensionClass &description,
                const Damage &damage = {})
      : image(6) {
    image.addMemoryFile(kInfoIpe, 0, "", infoIpe(0x38));
    files = writer::writeExtensionClass(description);
    if (damage) damage(files);
    image.addClass(fileClass, description, files);
    EXPECT_EQ(image.init(), pcdSuccess);
    EXPECT_EQ(PCDIPEopen(image.handle(), fileClass), pcdSuccess);
  }
  // The plane's pixel (0, 0) stands for the rectangle's top left corner, so plane row y is image
  // row rect.top + y. Pixels are one byte apart.
  PCDstatus read(const PCDrect &rect, GuardedPlane &plane, int16_t component, uint32_t fileClass) {
    return PCDReadIPE(image.handle(), &rect, plane.origin(), 1, plane.rowStep(), component,
                      fileClass);
  }
  ExtensionImage image;
  writer::ExtensionClassFiles files;
};

// Bottom and right are exclusive: {2, 3, 5, 7} covers rows 2 to 4 and columns 3 to 6, a plane of 3
// x 4.
GuardedPlane planeFor(const PCDrect &rect) {
  return GuardedPlane(rect.bottom - rect.top, rect.right - rect.left);
}

// At 64Base, luma of class 6, 5 and 4 has one sample per 1, 2 and 4 pixels.
uint32_t classForSpacing(int f) { return f == 1 ? 6u : f == 2 ? 5u : 4u; }

// Sample n belongs to image pixel n * f. Pixels ahead of the first such position take the sample
// before it, pixels after the last one take the next sample, and those between two positions stay
// unchanged. With f = 4, L = 2 and R = 12, pixels 2 and 3 show sample 0, pixel 4 sample 1, pixel 8
// sample 2, and pixels 9 to 11 sample 3.
TEST(ExtensionResiduals, SamplesLandWhereTheEdgeRulesPutThem) {
  const struct {
    const char *what;
    int f;
    PCDrect rect;
    std::vector<int> rows;     // per rectangle row: the sample row it shows, -1 for none
    std::vector<int> columns;  // per rectangle column
    // Eight sample rows are more than the cases with this default reach (row 4 at most), so just
    // the last two cases, with a height of 2, meet the region's lower end.
    int16_t regionHeight = 8;
    bool regionBelow = false;  // a second region starts at the first sample row past the first
  } cases[] = {
      {"f=1 every pixel", 1, {2, 3, 5, 7}, {2, 3, 4}, {3, 4, 5, 6}},
      {"f=2 L=1 R=9", 2, {0, 1, 1, 9}, {0}, {0, 1, -1, 2, -1, 3, -1, 4}},
      {"f=2 L=0 R=8", 2, {0, 0, 1, 8}, {0}, {0, -1, 1, -1, 2, -1, 3, 4}},
      {"f=4 L=0 R=11", 4, {0, 0, 1, 11}, {0}, {0, -1, -1, -1, 1, -1, -1, -1, 2, 3, 3}},
      {"f=4 L=2 R=12", 4, {0, 2, 1, 12}, {0}, {0, 0, 1, -1, -1, -1, 2, 3, 3, 3}},
      {"f=2 T=0 B=8", 2, {0, 0, 8, 1}, {0, -1, 1, -1, 2, -1, 3, 4}, {0}},
      {"f=4 T=1 B=9", 4, {1, 0, 9, 1}, {0, 0, 0, 1, -1, -1, -1, 2}, {0}},
      {"f=4 T=0 B=7", 4, {0, 0, 7, 1}, {0, -1, -1, -1, 1, 2, 2}, {0}},
      {"f=2 both edges", 2, {1, 1, 8, 8}, {0, 1, -1, 2, -1, 3, 4}, {0, 1, -1, 2, -1, 3, 4}},
      {"region ends at the last full sample row",
       4,
       {0, 0, 7, 1},
       {0, -1, -1, -1, 1, 1, 1},
       {0},
       2},
      {"region below starts past the rectangle",
       4,
       {0, 0, 7, 1},
       {0, -1, -1, -1, 1, 1, 1},
       {0},
       2,
       true},
  };
  for (const auto &c : cases) {
    // Twelve columns match the factor 12 in sampleValue(), so each sample has its own value and a
    // wrong pixel tells which sample it took.
    std::vector<writer::ExtensionRegion> regions{region(0, 12, c.regionHeight, 4)};
    if (c.regionBelow) {
      // The lower region continues the numbering, which makes a read from it visible: its first
      // sample is 2 * 12 + 1 = 25, while the expected repeat of sample row 1 adds 13.
      const int16_t top = c.regionHeight;
      regions.push_back(
          region(0, 12, 4, 4, [top](int i, int j) { return sampleValue(i + top, j); }));
      regions.back().storedTop = top;
    }
    const uint32_t fileClass = classForSpacing(c.f);
    ResidualImage fixture(fileClass, describedClass(fileClass, regions));
    GuardedPlane plane = planeFor(c.rect);
    ASSERT_EQ(fixture.read(c.rect, plane, 0, fileClass), pcdSuccess) << c.what;
    for (size_t y = 0; y < c.rows.size(); ++y) {
      for (size_t x = 0; x < c.columns.size(); ++x) {
        const int i = c.rows[y], j = c.columns[x];
        // A pixel changes where both its row and its column show a sample. In the case with both
        // edges, pixel (1, 1) takes sample (1, 1) and becomes 100 + 14 = 114, while pixel (1, 2)
        // has no column sample and stays 100.
        const int expected = i >= 0 && j >= 0 ? kBase + sampleValue(i, j) : kBase;
        EXPECT_EQ(plane.at(int(y), int(x)), expected)
            << c.what << " at row " << y << ", column " << x;
      }
    }
    EXPECT_TRUE(plane.guardsIntact()) << c.what;
  }
}

TEST(ExtensionResiduals, ExtraLastRowIsAppliedOnTheLastRowAndCopiedUpwards) {
  ResidualImage fixture(4, describedClass(4, {region(0, 12, 8, 4)}));
  const PCDrect rect{0, 0, 7, 1};  // f = 4: sample row 2 corrects rows 5 and 6
  GuardedPlane plane = planeFor(rect);
  // Different starting values tell copying from adding, which an even base cannot. Sample (2, 0)
  // is 25, so row 6 becomes 45; row 5 must become 45 as well, not 10 + 25 = 35.
  plane.at(5, 0) = 10;
  plane.at(6, 0) = 20;
  ASSERT_EQ(fixture.read(rect, plane, 0, 4), pcdSuccess);
  EXPECT_EQ(plane.at(6, 0), 20 + sampleValue(2, 0));
  EXPECT_EQ(plane.at(5, 0), 20 + sampleValue(2, 0));
}

TEST(ExtensionResiduals, RectangleInsideOneSampleIsNeverLeft) {
  ResidualImage fixture(4, describedClass(4, {region(0, 12, 8, 4)}));
  const PCDrect rect{1, 1, 3, 3};  // f = 4: both partial rules reach past the rectangle
  GuardedPlane plane = planeFor(rect);
  ASSERT_EQ(fixture.read(rect, plane, 0, 4), pcdSuccess);
  EXPECT_TRUE(plane.guardsIntact());
  // Sample columns 0 and 1 both cover the two pixel columns, as the left and the right partial
  // sample, so their values add up: 100 + 1 + 2 = 103 in all four pixels. Nothing of sample row 1
  // shows.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(plane.at(y, x), kBase + sampleValue(0, 0) + sampleValue(0, 1));
  }
}

TEST(ExtensionResiduals, ChromaOriginIsHalvedAndItsSamplesCoverTwoPixels) {
  writer::ExtensionRegion chroma = region(1, 8, 2, 4);
  // The stored 4 is halved to sample column 2, which at two pixels per sample is image column 4,
  // where the rectangle begins. Taken unhalved, the region would start at column 8.
  chroma.storedLeft = 4;  // sample column 2
  ResidualImage fixture(6, describedClass(6, {chroma, region(0, 12, 2, 4)}));
  const PCDrect rect{0, 4, 1, 12};
  GuardedPlane plane = planeFor(rect);
  ASSERT_EQ(fixture.read(rect, plane, 1, 6), pcdSuccess);
  // Image columns 4, 6, 8 and 10 carry region columns 0 to 3. Column 11 follows the last full
  // position and takes the next sample, region column 4, giving 105.
  const int expected[] = {0, -1, 1, -1, 2, -1, 3, 4};  // region columns; -1 untouched
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(plane.at(0, x), expected[x] < 0 ? kBase : kBase + sampleValue(0, expected[x])) << x;
  }
}

TEST(ExtensionResiduals, LargeRegionsDecodeAcrossWindowsAndDataFiles) {
  // The remainder is never negative here, so residuals run from -100 to 99 and the sums stay
  // inside a byte.
  auto value = [](int i, int j) { return static_cast<int8_t>((i * 31 + j * 7) % 200 - 100); };
  writer::ExtensionRegion left = region(0, 256, 48, 32, value);
  // The right region's values are shifted by 256 columns, so one formula in image coordinates
  // describes both regions and the seam between them.
  writer::ExtensionRegion right =
      region(0, 64, 48, 16, [&](int i, int j) { return value(i, j + 256); });
  right.storedLeft = 256;
  // An index into dataFileNames: 1 selects IMG0001.D02, so a rectangle over both regions needs two
  // data files.
  right.dataFile = 1;
  writer::ExtensionClass description = describedClass(6, {left, right});
  description.dataFileNames = {"IMG0001.D01", "IMG0001.D02"};
  ResidualImage fixture(6, description);
  // Holds the test to its premise: 256 x 48 samples, nearly all in 9-bit codes, take about 13800
  // bytes, which one 8192-byte window cannot hold. With shorter codes the test would pass without
  // crossing a window.
  ASSERT_GT(fixture.files.dataFiles[0].size(), 8192u * 1.5);

  // The second rectangle starts and ends inside segments: column 37 is 5 samples into a 32-wide
  // segment, and column 300 is 12 samples into a 16-wide segment of the right region. Samples
  // before and after it must be decoded or passed over without being added.
  for (const PCDrect rect : {PCDrect{0, 0, 48, 320}, PCDrect{5, 37, 40, 300}}) {
    GuardedPlane plane = planeFor(rect);
    ASSERT_EQ(fixture.read(rect, plane, 0, 6), pcdSuccess);
    int wrong = 0;
    for (int y = 0; y < rect.bottom - rect.top; ++y) {
      for (int x = 0; x < rect.right - rect.left; ++x) {
        // Mismatches are counted and not reported one by one, since a decoding error could fail
        // thousands of the 48 x 320 = 15360 pixels.
        wrong += plane.at(y, x) != kBase + value(y + rect.top, x + rect.left);
      }
    }
    EXPECT_EQ(wrong, 0) << rect.top << "," << rect.left;
    EXPECT_TRUE(plane.guardsIntact());
  }
}

TEST(ExtensionResiduals, DataFilesOpenedFromTheirPathsDecodeAlike) {
  auto value = [](int i, int j) { return static_cast<int8_t>((i * 13 + j * 5) % 120 - 60); };
  const writer::ExtensionClass description = describedClass(6, {region(0, 256, 40, 64, value)});
  const writer::ExtensionClassFiles files = writer::writeExtensionClass(description);
  const char *folder = std::getenv("IR_PCD_TEST_TMP");
  const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/IMG0001.D01";
  FILE *out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(files.dataFiles[0].data(), 1, files.dataFiles[0].size(), out);
  // The file has to be closed before the toolkit opens it by path, or bytes still in the stdio
  // buffer would be absent from what it reads.
  std::fclose(out);

  // Built by hand because ResidualImage lists its data files from memory. Here the two INFO files
  // are in memory and the data file has just a path.
  ExtensionImage image(6);
  image.addMemoryFile(kInfoIpe, 0, "", infoIpe());
  image.addMemoryFile(kInfoIc, 6, "", files.description);
  image.addPathFile(kDataFile, 6, "IMG0001.D01", path);
  ASSERT_EQ(image.init(), pcdSuccess);
  ASSERT_EQ(PCDIPEopen(image.handle(), 6), pcdSuccess);
  const PCDrect rect{3, 10, 40, 250};
  GuardedPlane plane = planeFor(rect);
  ASSERT_EQ(PCDReadIPE(image.handle(), &rect, plane.origin(), 1, plane.rowStep(), 0, 6),
            pcdSuccess);
  int wrong = 0;
  for (int y = 0; y < rect.bottom - rect.top; ++y) {
    for (int x = 0; x < rect.right - rect.left; ++x) {
      wrong += plane.at(y, x) != kBase + value(y + rect.top, x + rect.left);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(ExtensionResiduals, StepsPlaceEveryPixel) {
  ResidualImage fixture(6, describedClass(6, {region(0, 12, 4, 4)}));
  const PCDrect rect{1, 2, 4, 6};
  // Three bytes per pixel, rows bottom up, as a turned block would hold them.
  std::vector<uint8_t> buffer(3 * 4 * 3, kBase);
  // Points at the last of three 12-byte rows; the row step of -12 then walks back towards the
  // buffer's start, so the rectangle's top row ends up at the bottom.
  uint8_t *first = buffer.data() + 2 * 12;
  ASSERT_EQ(PCDReadIPE(fixture.image.handle(), &rect, first, 3, -12, 0, 6), pcdSuccess);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Rectangle row 0, column 1 lies at 2 * 12 + 3 = 27 and shows sample (1, 3), because the
      // rectangle starts at row 1, column 2: 100 + 16 = 116.
      const size_t at = size_t(2 - y) * 12 + size_t(x) * 3;
      EXPECT_EQ(buffer[at], kBase + sampleValue(y + 1, x + 2));
      // The pixel's other two bytes belong to other components and must be stepped over.
      EXPECT_EQ(buffer[at + 1], kBase);
      EXPECT_EQ(buffer[at + 2], kBase);
    }
  }
}

TEST(ExtensionResiduals, SumsAreClampedToBytes) {
  writer::ExtensionRegion extremes =
      region(0, 2, 1, 2, [](int, int j) { return static_cast<int8_t>(j == 0 ? -128 : 127); });
  ResidualImage fixture(6, describedClass(6, {extremes}));
  const PCDrect rect{0, 0, 1, 2};
  GuardedPlane plane = planeFor(rect);
  // The sums are 100 - 128 = -28 and 200 + 127 = 327. Cut to 8 bits without clamping they would
  // read 228 and 71.
  plane.at(0, 0) = 100;
  plane.at(0, 1) = 200;
  ASSERT_EQ(fixture.read(rect, plane, 0, 6), pcdSuccess);
  EXPECT_EQ(plane.at(0, 0), 0);
  EXPECT_EQ(plane.at(0, 1), 255);
}

TEST(ExtensionResiduals, CodingDecidesWhetherAnEntryIsRead) {
  writer::ExtensionRegion other = region(1, 12, 2, 4);
  other.coding = 2;
  // Covers the same samples as the readable luma entry, so reading it as well would add twice:
  // pixel (1, 5) would become 136 and not 118.
  writer::ExtensionRegion unknown = region(0, 12, 2, 4);
  unknown.coding = 5;
  writer::ExtensionRegion luma = region(0, 12, 2, 4);
  ResidualImage fixture(6, describedClass(6, {other, unknown, luma}));
  const PCDrect rect{0, 0, 2, 12};
  GuardedPlane plane = planeFor(rect);
  ASSERT_EQ(fixture.read(rect, plane, 0, 6), pcdSuccess);  // coding 2 of chroma 1 is not looked at
  EXPECT_EQ(plane.at(1, 5), kBase + sampleValue(1, 5));    // coding 5 added nothing
  // Asked for chroma 1, the read does meet the entry with coding 2 and refuses it, where coding 5
  // was passed over.
  EXPECT_EQ(fixture.read(rect, plane, 1, 6), pcdBadParameter);
}

TEST(ExtensionResiduals, DamagedFileSetsGiveAStatus) {
  // Fields are stored high byte first, so 0x80 at field 2 sets the sign bit of the width, and
  // segment width is the pair at fields 10 and 11, bytes 82 and 83.
  auto entryField = [](size_t field) { return size_t{72} + field; };  // first entry's body
  const struct {
    const char *what;
    Damage damage;
    PCDstatus status;
  } cases[] = {
      {"segment width 0",
       [&](auto &f) { f.description[entryField(10)] = 0, f.description[entryField(11)] = 0; },
       pcdNoSignature},
      {"negative width", [&](auto &f) { f.description[entryField(2)] = 0x80; }, pcdNoSignature},
      {"segment without sync", [](auto &f) { f.dataFiles[0][f.segments[0][1].offset + 2] = 0xE0; },
       pcdNoSignature},
      {"Huffman table past the end", [&](auto &f) { f.description[entryField(16)] = 0x40; },
       pcdReadFailed},
      {"code longer than 16 bits",
       [](auto &f) { f.description[f.tableAndDirectory[0].first + 1] = 16; }, pcdNoSignature},
      {"directory past the end",
       [](auto &f) { f.description.resize(f.tableAndDirectory[0].second + 20); }, pcdReadFailed},
      {"segment past the end",
       [](auto &f) { f.description[f.tableAndDirectory[0].second + 2] = 0x10; }, pcdReadFailed},
      {"codes cut short", [](auto &f) { f.dataFiles[0].resize(f.segments[0].back().offset + 8); },
       pcdReadFailed},
      {"file number beyond the name table",
       [](auto &f) { f.description[f.tableAndDirectory[0].second + 1] = 9; }, pcdNoSignature},
      {"data file not listed",
       [](auto &f) {
         // This gives byte 94, and holds because the class has a single region. The data file
         // stays listed as IMG0001.D01, so the altered name in INFO.IC matches no listed file.
         const size_t names = size_t{70} + 22 + 2;
         f.description[names] = 'X';
       },
       pcdExtensionOpenFailed},
  };
  for (const auto &c : cases) {
    // Twelve columns in segments of 4 give more than one segment, which the cases that damage
    // segment 1 or the last one rely on.
    ResidualImage fixture(6, describedClass(6, {region(0, 12, 4, 4)}), c.damage);
    const PCDrect rect{0, 0, 4, 12};
    GuardedPlane plane = planeFor(rect);
    EXPECT_EQ(fixture.read(rect, plane, 0, 6), c.status) << c.what;
    EXPECT_TRUE(plane.guardsIntact()) << c.what;
  }
}

TEST(ExtensionResiduals, RefusesRequestsItCannotServe) {
  ResidualImage fixture(6, describedClass(6, {region(0, 12, 2, 4)}));
  const PCDimageHandle image = fixture.image.handle();
  uint8_t pixels[64] = {};
  const PCDrect rect{0, 0, 2, 12};
  EXPECT_EQ(PCDReadIPE(image, &rect, pixels, 1, 12, 0, 5), pcdBadParameter);  // not opened
  EXPECT_EQ(PCDReadIPE(image, &rect, pixels, 1, 12, 3, 6), pcdBadParameter);
  EXPECT_EQ(PCDReadIPE(image, &rect, pixels, 1, 12, 0, 7), pcdBadParameter);
  EXPECT_EQ(PCDReadIPE(image, nullptr, pixels, 1, 12, 0, 6), pcdBadParameter);
  EXPECT_EQ(PCDReadIPE(image, &rect, nullptr, 1, 12, 0, 6), pcdBadParameter);
  // Column 6144 is one past the right edge of a 64Base image, which is 6144 pixels wide.
  const PCDrect outside{0, 6140, 2, 6145};
  EXPECT_EQ(PCDReadIPE(image, &outside, pixels, 1, 12, 0, 6), pcdBadParameter);
  // Bottom equals top, so there is nothing to add; that counts as success and not as a bad
  // rectangle.
  const PCDrect empty{1, 1, 1, 5};
  EXPECT_EQ(PCDReadIPE(image, &empty, pixels, 1, 12, 0, 6), pcdSuccess);
  EXPECT_EQ(pixels[13], 0);
  // Has to follow the other requests on this image, since lowering the resolution makes class 6
  // unavailable to them too.
  fixture.image.record().resolution = 5;  // class 6 lies above the current resolution
  EXPECT_EQ(PCDReadIPE(image, &rect, pixels, 1, 12, 0, 6), pcdBadParameter);

  ExtensionImage bare;
  // The record was never filled by an init, so its handle is disposed of directly. Setting the
  // pointer to null then keeps the fixture's destructor from freeing it again.
  DisposHandle(bare.record().extension);
  bare.record().extension = nullptr;
  EXPECT_EQ(PCDReadIPE(bare.handle(), &rect, pixels, 1, 12, 0, 6), pcdNoSignature);
}

// A global, because the callbacks are plain functions; the test resets it before the read it
// counts.
int gProgressCalls = 0;
int32_t countProgress(int32_t, int32_t, void *) { return ++gProgressCalls; }
uint8_t stopAtOnce(void *) { return 1; }

TEST(ExtensionResiduals, CallbacksRunEvery512SampleRows) {
  ResidualImage fixture(
      6, describedClass(6, {region(0, 4, 600, 4, [](int, int) { return int8_t{1}; })}));
  // 600 sample rows are one full run of 512 and a rest of 88, hence two progress calls.
  const PCDrect rect{0, 0, 600, 4};
  GuardedPlane plane = planeFor(rect);
  fixture.image.record().progressCallback = countProgress;
  gProgressCalls = 0;
  ASSERT_EQ(fixture.read(rect, plane, 0, 6), pcdSuccess);
  EXPECT_EQ(gProgressCalls, 2);

  fixture.image.record().abortCallback = stopAtOnce;
  // toolkitState outlives a single read, so the time kept there is set to 0 to make the abort read
  // independent of what ran before.
  toolkitState.pcdLastTime = 0;
  // A fresh plane is needed: the first one already holds 101 from the successful read and could
  // not show that the aborted read stopped before its first pixel.
  GuardedPlane untouched = planeFor(rect);
  EXPECT_EQ(fixture.read(rect, untouched, 0, 6), pcdAborted);
  EXPECT_EQ(untouched.at(0, 0), kBase);
}

TEST(ExtensionResiduals, AssemblyPassesOpenTheClassAndReachEachPlane) {
  ExtensionImage image(6);
  image.addMemoryFile(kInfoIpe, 0, "", infoIpe(0x20));
  // Luma is listed last and chroma 2 is negated, so choosing a region by position or mixing up the
  // two chroma planes gives wrong values.
  const writer::ExtensionClass description = describedClass(
      6, {region(1, 8, 2, 4),
          region(2, 8, 2, 4, [](int i, int j) { return static_cast<int8_t>(-sampleValue(i, j)); }),
          region(0, 8, 2, 4)});
  image.addClass(6, description, writer::writeExtensionClass(description));
  // No PCDIPEopen() follows: the two passes below have to open class 6 themselves.
  ASSERT_EQ(image.init(), pcdSuccess);
  EXPECT_TRUE(extensionHoldsClass(image.record(), 6));
  EXPECT_FALSE(extensionHoldsClass(image.record(), 5));

  const PCDrect rect{0, 0, 2, 8};
  std::vector<uint8_t> block(3 * 16 * 3, kBase);  // three planes of 2 x 8, 16 bytes apart
  // The final 48 is the distance between planes: chroma 1 starts at byte 48 and chroma 2 at byte
  // 96, with luma at byte 0. Rows are 8 bytes apart, so a plane uses 16 of its 48 bytes.
  ASSERT_EQ(addExtensionChromaResiduals(image.handle(), 6, rect, block.data(), 1, 8, 48),
            pcdSuccess);
  ASSERT_EQ(addExtensionLumaResiduals(image.handle(), 6, rect, block.data(), 1, 8), pcdSuccess);
  EXPECT_EQ(block[0], kBase + sampleValue(0, 0));
  EXPECT_EQ(block[8 + 7], kBase + sampleValue(1, 7));
  EXPECT_EQ(block[48], kBase + sampleValue(0, 0));  // chroma sample 0 at column 0
  EXPECT_EQ(block[48 + 1], kBase);                  // f = 2 for chroma
  // Column 2 is chroma sample 1, whose value 2 is negated in this plane: 100 - 2 = 98.
  EXPECT_EQ(block[96 + 2], kBase - sampleValue(0, 1));
}

}  // namespace
}  // namespace ir::pcd::test
