/*
 * Checks opening and closing of Image Pacs, from a memory block and from a file stream. The cases
 * start from one valid Image Pac and change single header bytes or cut its length, so a refusal
 * can be traced to that change. After a successful open the tests compare the getters and the
 * fields of the image record with the defaults and with values derived from the header. The file
 * tests count the process's open descriptors before and after, which shows whether a call has
 * closed the stream. PCDclose and a failed PCDopen close it, while PCDrefClose leaves it to the
 * caller.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"
#include "pcd/core/image_record.h"
#include "pcd/core/scratch_file.h"
#include "writer/image_pac_writer.h"

namespace {

using ir::pcd::test::openScratchFile;
namespace writer = ir::writer;

using Bytes = std::vector<uint8_t>;

// Built on first use and kept until the program ends, so descriptors may point into it from any
// test.
const Bytes &plainImagePac() {
  static const Bytes bytes = writer::writeImagePac(writer::syntheticScene());
  return bytes;
}

// A copy of the plain Image Pac with header bytes replaced.
Bytes patchedImagePac(std::initializer_list<std::pair<size_t, uint8_t>> headerBytes) {
  Bytes bytes = plainImagePac();
  // Offsets count from the header, which starts at byte 2048 of the file: offset 1538 changes byte
  // 3586.
  for (const auto &[offset, value] : headerBytes) bytes[2048 + offset] = value;
  return bytes;
}

// The descriptor points into the vector and copies nothing, so the vector must outlive its use.
// Fields not set here, file_count among them, stay zero.
PCDmemDescriptor describe(const Bytes &bytes, size_t length) {
  PCDmemDescriptor descriptor{};
  descriptor.data = bytes.data();
  descriptor.length = static_cast<int32_t>(length);
  return descriptor;
}

PCDstatus openMemory(const Bytes &bytes, PCDimageHandle *image, size_t length = SIZE_MAX) {
  // The default length is cut down to the whole block; a smaller one simulates a truncated file,
  // so 2100 leaves just 52 header bytes.
  const PCDmemDescriptor descriptor = describe(bytes, std::min(length, bytes.size()));
  return PCDmemOpen(&descriptor, image);
}

// Closes an image at the end of a scope.
struct OpenImage {
  PCDimageHandle handle = nullptr;
  ~OpenImage() {
    // A failed open leaves the handle null and there is nothing to close. Closing in the
    // destructor also covers tests that an ASSERT ends early.
    if (handle != nullptr) PCDrefClose(handle);
  }
  PCDimage &record() const { return **handle; }
};

// The count includes the entries for the directory itself and its parent, and the descriptor that
// opendir uses. These are the same at each call, so only the difference between two counts means
// something.
size_t openDescriptorCount() {
  size_t n = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

void expectRect(PCDimageHandle image, int16_t bottom, int16_t right) {
  // Starting from -1 shows that the zeros for top and left were really written.
  PCDrect rect{-1, -1, -1, -1};
  ASSERT_EQ(PCDgetSize(image, &rect), pcdSuccess);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.bottom, bottom);
  EXPECT_EQ(rect.right, right);
}

TEST(MemOpen, GivesABaseImageWithTheDefaultParameters) {
  OpenImage image;
  ASSERT_EQ(openMemory(plainImagePac(), &image.handle), pcdSuccess);
  ASSERT_NE(image.handle, nullptr);
  const PCDimage &r = image.record();

  uint32_t code = 0;
  ASSERT_EQ(PCDgetResolution(image.handle, &code), pcdSuccess);
  EXPECT_EQ(code, 3u);
  ASSERT_EQ(PCDgetFormat(image.handle, &code), pcdSuccess);
  EXPECT_EQ(code, 11u);
  ASSERT_EQ(PCDgetTransform(image.handle, &code), pcdSuccess);
  EXPECT_EQ(code, 0u);
  int64_t plane = 0;
  int16_t stride = 0;
  ASSERT_EQ(PCDgetPlaneColumn(image.handle, &plane, &stride), pcdSuccess);
  // The components of a pixel lie one byte apart and the pixels three bytes apart.
  EXPECT_EQ(plane, 1);
  EXPECT_EQ(stride, 3);
  expectRect(image.handle, 512, 768);

  // A memory image has no stream; the field holds all ones, not 0.
  EXPECT_EQ(r.stream, ~uint64_t{0});
  EXPECT_EQ(r.memoryFlag, 1);
  EXPECT_EQ(r.version, 5);
  EXPECT_EQ(r.highestResolution, 3u);
  EXPECT_EQ(r.sharpenSwitch, 0);
  EXPECT_EQ(r.fullChroma, 0);
  EXPECT_EQ(r.progressCallback, nullptr);
  EXPECT_EQ(r.abortCallback, nullptr);
  EXPECT_EQ(r.extension, nullptr);
  // The first three values add up to the fourth: -250 + 1500 - 250 = 1000.
  const int16_t filter[4] = {-250, 1500, -250, 1000};
  EXPECT_EQ(0, std::memcmp(r.sharpenFilter, filter, sizeof filter));
  ASSERT_NE(r.sectorBuffer, nullptr);
  // The sector buffer is allocated by the open but holds no sectors yet.
  EXPECT_EQ(r.bufferFirstSector, 0);
  EXPECT_EQ(r.bufferBytesLeft, 0);
  ASSERT_NE(r.colours, nullptr);
}

TEST(MemOpen, CopiesTheSceneBalanceBlockIntoTheColourRecord) {
  writer::ImagePacOptions options;
  // All bytes differ, so a changed order shows. The value -2 must arrive as 0xFF 0xFE, high byte
  // first.
  options.sceneBalance =
      writer::SceneBalance{{'S', 'B', 'A'}, {0x11, 0x22, 0x33}, 0x0102, -2, 0x7F00};
  const Bytes bytes = writer::writeImagePac(writer::syntheticScene(), options);
  OpenImage image;
  ASSERT_EQ(openMemory(bytes, &image.handle), pcdSuccess);
  const auto *colours = static_cast<const uint8_t *>(*image.record().colours);
  // Signature, then header bytes 230, 228, 229, then the three big-endian values.
  const uint8_t expected[12] = {'S',  'B',  'A',  0x33, 0x11, 0x22,
                                0x01, 0x02, 0xFF, 0xFE, 0x7F, 0x00};
  EXPECT_EQ(0, std::memcmp(colours + 26, expected, sizeof expected));
  EXPECT_EQ(0, std::memcmp(colours, Bytes(24, 0).data(), 24));  // buttons and tone-map handle
}

TEST(MemOpen, RefusesBrokenHeaders) {
  // SIZE_MAX stands for the whole block. A length of 2048 + 1545 ends just before header byte
  // 1545, the interleave byte; with one byte more the open succeeds, as the next test shows. The
  // attribute value 0x0C sets bits 2-3 to 3, the one value of that field that is refused.
  const struct {
    const char *name;
    Bytes bytes;
    size_t length;
    PCDstatus status;
  } cases[] = {
      {"seventh signature byte", patchedImagePac({{6, 'J'}}), SIZE_MAX, pcdNoSignature},
      {"first signature byte", patchedImagePac({{0, 'p'}}), SIZE_MAX, pcdNoSignature},
      {"version 4", patchedImagePac({{7, 0x00}, {8, 0x04}}), SIZE_MAX, pcdUnsupportedFile},
      {"version 0", patchedImagePac({{7, 0x00}, {8, 0x00}}), SIZE_MAX, pcdUnsupportedFile},
      {"highest resolution 3", patchedImagePac({{1538, 0x0C}}), SIZE_MAX, pcdUnsupportedFile},
      {"header cut before the interleave byte", plainImagePac(), 2048 + 1545, pcdReadFailed},
      {"header only partly there", plainImagePac(), 2100, pcdReadFailed},
      {"empty block", plainImagePac(), 0, pcdReadFailed},
  };
  for (const auto &c : cases) {
    PCDimageHandle image = reinterpret_cast<PCDimageHandle>(&image);  // must be cleared
    EXPECT_EQ(openMemory(c.bytes, &image, c.length), c.status) << c.name;
    EXPECT_EQ(image, nullptr) << c.name;
  }
}

TEST(MemOpen, AcceptsWhatTheRulesAllow) {
  // Version 0x0100 has a low byte of 0 and is still accepted, because both bytes are compared as
  // one number: 256 is not below 5.
  const struct {
    const char *name;
    Bytes bytes;
    size_t length;
  } cases[] = {
      {"version 5", patchedImagePac({{7, 0x00}, {8, 0x05}}), SIZE_MAX},
      {"version 0x0100", patchedImagePac({{7, 0x01}, {8, 0x00}}), SIZE_MAX},
      {"header up to the interleave byte", plainImagePac(), 2048 + 1546},
      {"attribute bits 4-7 ignored", patchedImagePac({{1538, 0xF0}}), SIZE_MAX},
  };
  for (const auto &c : cases) {
    OpenImage image;
    EXPECT_EQ(openMemory(c.bytes, &image.handle, c.length), pcdSuccess) << c.name;
    EXPECT_NE(image.handle, nullptr) << c.name;
  }
}

TEST(MemOpen, TakesOrientationAndHighestResolutionFromTheAttributes) {
  // Attribute bits 0-1 select the orientation: 0, 1, 2, 3 give the codes 0, 4, 3, 7. Bits 2-3 are
  // added to 3 for the highest resolution. For 0x0A both pairs are 2, giving orientation 3 and
  // resolution 5. Codes 4 and 7 turn the picture, so its height and width change places.
  const struct {
    uint8_t attributes;
    uint32_t orientation, highest;
    int16_t bottom, right;
  } cases[] = {
      {0x00, 0, 3, 512, 768}, {0x05, 4, 4, 768, 512}, {0x0A, 3, 5, 512, 768},
      {0x03, 7, 3, 768, 512}, {0x01, 4, 3, 768, 512},
  };
  for (const auto &c : cases) {
    OpenImage image;
    ASSERT_EQ(openMemory(patchedImagePac({{1538, c.attributes}}), &image.handle), pcdSuccess);
    // 99 is not among the expected codes, so a getter that writes nothing is noticed.
    uint32_t transform = 99, rotation = 99;
    ASSERT_EQ(PCDgetTransform(image.handle, &transform), pcdSuccess);
    ASSERT_EQ(PCDgetRotation(image.handle, &rotation), pcdSuccess);
    EXPECT_EQ(transform, c.orientation) << int{c.attributes};
    EXPECT_EQ(rotation, c.orientation) << int{c.attributes};
    EXPECT_EQ(image.record().highestResolution, c.highest) << int{c.attributes};
    expectRect(image.handle, c.bottom, c.right);
  }
}

TEST(MemOpen, Maps16BaseStartThroughTheInterleave) {
  // With presence 0 the start is ignored and both results are 0. With interleave 0 the start is
  // used as it is. Otherwise the results agree with start * a / (a + b), rounded up: 387 * 1 / 2 =
  // 193.5 gives 194, and 1000 * 3 / 4 gives 750. The bias keeps the start before this conversion.
  // The low half of the interleave byte is a, the high half b.
  const struct {
    uint16_t start, presence;
    uint8_t interleave;
    uint16_t startSector, bias;
    int16_t a, b;
  } cases[] = {
      {0x0183, 0, 0x11, 0, 0, 1, 1},
      {387, 1, 0x00, 387, 387, 0, 0},
      {387, 1, 0x11, 194, 387, 1, 1},
      {1000, 7, 0x13, 750, 1000, 3, 1},
  };
  for (const auto &c : cases) {
    // The 16-bit fields are stored high byte first: 387 becomes 0x01, 0x83.
    const Bytes bytes = patchedImagePac({{1539, static_cast<uint8_t>(c.start >> 8)},
                                         {1540, static_cast<uint8_t>(c.start)},
                                         {1541, static_cast<uint8_t>(c.presence >> 8)},
                                         {1542, static_cast<uint8_t>(c.presence)},
                                         {1545, c.interleave}});
    OpenImage image;
    ASSERT_EQ(openMemory(bytes, &image.handle), pcdSuccess);
    const PCDimage &r = image.record();
    EXPECT_EQ(r.base16StartSector, c.startSector) << c.start << "/" << c.presence;
    EXPECT_EQ(r.base16LinePointerBias, c.bias) << c.start << "/" << c.presence;
    EXPECT_EQ(r.interleaveA, c.a);
    EXPECT_EQ(r.interleaveB, c.b);
  }
}

TEST(MemOpen, RefusesMissingArguments) {
  PCDimageHandle image = nullptr;
  EXPECT_EQ(PCDmemOpen(nullptr, &image), pcdBadParameter);
  const PCDmemDescriptor descriptor = describe(plainImagePac(), plainImagePac().size());
  EXPECT_EQ(PCDmemOpen(&descriptor, nullptr), pcdBadParameter);
  PCDmemDescriptor noData = descriptor;
  noData.data = nullptr;
  // A non-null value goes in, so the null afterwards proves that the handle is cleared even when
  // the arguments are refused.
  image = reinterpret_cast<PCDimageHandle>(&image);
  EXPECT_EQ(PCDmemOpen(&noData, &image), pcdBadParameter);
  EXPECT_EQ(image, nullptr);
  // The values lie just outside the allowed range on either side; the rest of the descriptor stays
  // valid, so only the count can cause the refusal.
  for (const int32_t count : {-1, PCD_MAX_MEM_FILES + 1}) {
    PCDmemDescriptor badCount = descriptor;
    badCount.file_count = count;
    EXPECT_EQ(PCDmemOpen(&badCount, &image), pcdBadParameter) << count;
    EXPECT_EQ(image, nullptr);
  }
}

TEST(FileOpen, OpensReadsAndClosesTheFile) {
  // Taken before the file is opened, so the count after PCDclose must come back to the same
  // number.
  const size_t before = openDescriptorCount();
  const uint64_t file = openScratchFile("plain.pcd", plainImagePac());
  ASSERT_NE(file, 0u);
  PCDimageHandle image = nullptr;
  ASSERT_EQ(PCDopen(file, nullptr, &image), pcdSuccess);
  EXPECT_EQ((*image)->stream, file);
  EXPECT_EQ((*image)->memoryFlag, 0);
  EXPECT_EQ((*image)->version, 5);
  expectRect(image, 512, 768);

  // The file reads on through the image.
  uint8_t firstRow[4] = {};
  // Opening has already read the header through this stream, so the position is set explicitly
  // before reading.
  ASSERT_EQ(PCDsetMark(image, ir::pcd::kBaseOffset, 0), pcdSuccess);
  ASSERT_EQ(PCDreadSome(image, firstRow, 4), pcdSuccess);
  EXPECT_EQ(0, std::memcmp(firstRow, plainImagePac().data() + ir::pcd::kBaseOffset, 4));

  EXPECT_EQ(PCDclose(image), pcdSuccess);
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FileOpen, AFailedOpenClosesTheFile) {
  // The block of 2048 zeros ends where the header would begin, so the read fails before there is a
  // signature to check.
  const struct {
    const char *name;
    Bytes bytes;
    PCDstatus status;
  } cases[] = {
      {"signature", patchedImagePac({{6, 'X'}}), pcdNoSignature},
      {"version", patchedImagePac({{8, 0x04}}), pcdUnsupportedFile},
      {"header missing", Bytes(2048, 0), pcdReadFailed},
  };
  for (const auto &c : cases) {
    const size_t before = openDescriptorCount();
    const uint64_t file = openScratchFile("broken.pcd", c.bytes);
    ASSERT_NE(file, 0u);
    PCDimageHandle image = reinterpret_cast<PCDimageHandle>(&image);
    EXPECT_EQ(PCDopen(file, nullptr, &image), c.status) << c.name;
    EXPECT_EQ(image, nullptr) << c.name;
    // PCDopen takes over the stream even when it fails; the caller must not close it again.
    EXPECT_EQ(openDescriptorCount(), before) << c.name;
  }
  const size_t before = openDescriptorCount();
  const uint64_t file = openScratchFile("plain.pcd", plainImagePac());
  // The file is closed even when there is nowhere to return a handle.
  EXPECT_EQ(PCDopen(file, nullptr, nullptr), pcdBadParameter);
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(RefClose, LeavesTheFileOpenAndReleasesWhatTheImageHolds) {
  const uint64_t file = openScratchFile("plain.pcd", plainImagePac());
  ASSERT_NE(file, 0u);
  PCDimageHandle image = nullptr;
  ASSERT_EQ(PCDopen(file, nullptr, &image), pcdSuccess);
  PCDimageInfo info;
  // Makes the record hold a cached copy of the description, one more allocation for the close to
  // free.
  ASSERT_EQ(PCDreadImageInfo(image, &info), pcdSuccess);
  // Left behind by an interrupted residual pass; the close frees it (the leak checker of the
  // sanitizer build sees it otherwise).
  (*image)->base4LinePointers = static_cast<uint16_t *>(memalloc(512));
  EXPECT_EQ(PCDrefClose(image), pcdSuccess);

  // The stream still works after PCDrefClose, and closing it is left to the caller. The stream
  // functions report success as 1, unlike the PCD functions.
  ASSERT_EQ(ioFilePosition(file, 0, 2048), 1);
  uint8_t signature[7] = {};
  int64_t count = 7;
  ASSERT_EQ(ioFileRead(file, signature, &count), 1);
  EXPECT_EQ(0, std::memcmp(signature, "PCD_IPI", 7));
  EXPECT_EQ(ioFileClose(file), 1);

  EXPECT_EQ(PCDrefClose(nullptr), pcdBadParameter);
  EXPECT_EQ(PCDclose(nullptr), pcdBadParameter);
  // A handle that leads to a null record is refused just like a null handle.
  PCDimage *none = nullptr;
  EXPECT_EQ(PCDclose(&none), pcdBadParameter);
}

TEST(Close, ReleasesAMemoryImageWithoutAFile) {
  PCDimageHandle image = nullptr;
  ASSERT_EQ(openMemory(plainImagePac(), &image), pcdSuccess);
  // PCDclose normally closes the stream too; for a memory image it must succeed although there is
  // none.
  EXPECT_EQ(PCDclose(image), pcdSuccess);
}

}  // namespace
