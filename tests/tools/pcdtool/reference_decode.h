// What the toolkit itself delivers for a picture: opened from memory with its extension set
// when it has one, the whole picture in one PCDgetBlock, red first for rgb.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "picture_read.h"
#include "tool_run.h"

namespace ir::pcdtool::test {

struct ListedFile {
  uint32_t kind, fileClass;
  std::string name;
  std::vector<uint8_t> bytes;
};

// With `blockStatus` the status of PCDgetBlock is handed back instead of being expected to be 0.
inline Picture decodeReference(const std::string &path, uint32_t resolution, uint32_t format,
                               const std::vector<ListedFile> &extension = {},
                               PCDstatus *blockStatus = nullptr) {
  Picture picture;
  const std::vector<uint8_t> pac = readBytes(path);
  PCDmemDescriptor descriptor{};
  descriptor.data = pac.data();
  descriptor.length = static_cast<int32_t>(pac.size());
  for (const ListedFile &file : extension) {
    PCDmemFile &entry = descriptor.files[descriptor.file_count++];
    entry.data = file.bytes.data();
    entry.size = static_cast<int32_t>(file.bytes.size());
    entry.kind = file.kind;
    entry.file_class = file.fileClass;
    std::strncpy(entry.name, file.name.c_str(), sizeof entry.name - 1);
  }
  PCDimageHandle image = nullptr;
  EXPECT_EQ(PCDmemOpen(&descriptor, &image), pcdSuccess) << path;
  if (image == nullptr) return picture;
  EXPECT_EQ(PCDsetResolution(image, resolution), pcdSuccess);
  EXPECT_EQ(PCDsetFormat(image, format), pcdSuccess);
  PCDrect rect{};
  EXPECT_EQ(PCDgetSize(image, &rect), pcdSuccess);
  picture.width = rect.right - rect.left;
  picture.height = rect.bottom - rect.top;
  picture.components = format == pcdFormatLuma ? 1 : 3;
  const auto rowBytes = static_cast<std::size_t>(picture.width * picture.components);
  picture.samples.assign(rowBytes * static_cast<std::size_t>(picture.height), 0);
  const PCDstatus status =
      PCDgetBlock(image, nullptr, picture.samples.data(), static_cast<int64_t>(rowBytes));
  if (blockStatus != nullptr) {
    *blockStatus = status;
  } else {
    EXPECT_EQ(status, pcdSuccess);
  }
  EXPECT_EQ(PCDclose(image), pcdSuccess);
  if (format == pcdFormatBGR) {
    for (std::size_t at = 0; at < picture.samples.size(); at += 3) {
      std::swap(picture.samples[at], picture.samples[at + 2]);
    }
  }
  return picture;
}

}  // namespace ir::pcdtool::test
