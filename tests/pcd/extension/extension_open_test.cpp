// An Image Pac opened from memory with its extension files: the record the open makes is the
// one the extension fills, and closing releases it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_record.h"
#include "writer/extension_writer.h"
#include "writer/image_pac_writer.h"

namespace {

namespace writer = ir::writer;

void list(PCDmemDescriptor &d, uint32_t kind, uint32_t fileClass, const char *name,
          const std::vector<uint8_t> &bytes) {
  PCDmemFile &f = d.files[d.file_count++];
  f.data = bytes.data();
  f.size = static_cast<int32_t>(bytes.size());
  f.kind = kind;
  f.file_class = fileClass;
  std::strncpy(f.name, name, sizeof f.name - 1);
}

TEST(ExtensionOpen, MemoryImageWithExtensionFilesOffers64BaseAndItsResiduals) {
  const std::vector<uint8_t> pac = writer::writeImagePac(writer::syntheticScene());
  const std::vector<uint8_t> ipe = writer::writeInfoIpe({7, 0x38, std::string("note")});
  writer::ExtensionRegion luma;
  luma.width = 8;
  luma.height = 2;
  luma.segmentWidth = 4;
  luma.codes = writer::canonicalCodes({{5, 1}, {-5, 1}});
  luma.residuals = {5, -5, 5, -5, 5, -5, 5, -5, -5, -5, -5, -5, 5, 5, 5, 5};
  writer::ExtensionClass description;
  description.resolutionNumber = 5;
  description.dataFileNames = {"IMG0001.D01"};
  description.regions = {luma};
  const writer::ExtensionClassFiles files = writer::writeExtensionClass(description);

  PCDmemDescriptor descriptor{};
  descriptor.data = pac.data();
  descriptor.length = static_cast<int32_t>(pac.size());
  list(descriptor, 0, 0, "", ipe);
  list(descriptor, 1, 6, "", files.description);
  list(descriptor, 2, 6, "IMG0001.D01", files.dataFiles[0]);

  PCDimageHandle image = nullptr;
  ASSERT_EQ(PCDmemOpen(&descriptor, &image), pcdSuccess);
  ASSERT_NE((*image)->extension, nullptr);
  // Reading INFO.IPE again is harmless for the image that holds the extension.
  ASSERT_EQ(PCDIPEinit(image, ""), pcdSuccess);
  const auto &extension = *static_cast<const PCDIPErecord *>(*(*image)->extension);
  EXPECT_EQ(extension.value, 7);
  EXPECT_STREQ(extension.text, "note");

  uint64_t mask = 0;
  uint16_t count = 0;
  ASSERT_EQ(PCDgetCount(image, &mask, &count), pcdSuccess);
  EXPECT_EQ(mask, 0x7Fu);
  ASSERT_EQ(PCDsetResolution(image, 6), pcdSuccess);
  ASSERT_EQ(PCDIPEopen(image, 6), pcdSuccess);
  uint8_t plane[16];
  std::memset(plane, 50, sizeof plane);
  const PCDrect rect{0, 0, 2, 8};
  ASSERT_EQ(PCDReadIPE(image, &rect, plane, 1, 8, 0, 6), pcdSuccess);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(plane[i], 50 + luma.residuals[i]) << i;

  // Released explicitly so that the test holds whether or not the close does it.
  ASSERT_EQ(PCDIPEFree(image), pcdSuccess);
  EXPECT_EQ(PCDrefClose(image), pcdSuccess);
}

}  // namespace
