// Reading back the picture files pcdtool writes, and comparing them.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "writer/image_pac_writer.h"

namespace ir::pcdtool::test {

// An RGB picture written as a PNG, as a user's source for encode.
inline void writePng(const std::string &path, const writer::RgbImage &image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr), 0)
      << png.message;
}

// Samples in file order: red, green, blue (or grey, or Y, C1, C2 for ycc).
struct Picture {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<uint8_t> samples;

  uint8_t at(int row, int column, int component) const {
    return samples[(static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(column)) *
                       static_cast<std::size_t>(components) +
                   static_cast<std::size_t>(component)];
  }
};

inline Picture readPng(const std::string &path) {
  Picture picture;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << png.message;
    return picture;
  }
  // Read in the file's own layout, so that libpng changes no sample.
  EXPECT_TRUE(png.format == PNG_FORMAT_RGB || png.format == PNG_FORMAT_GRAY) << png.format;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  picture.components = (png.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1;
  picture.samples.assign(PNG_IMAGE_SIZE(png), 0);
  EXPECT_NE(png_image_finish_read(&png, nullptr, picture.samples.data(), 0, nullptr), 0)
      << png.message;
  return picture;
}

// Binary PPM or PGM as pcdtool writes it: magic, comment lines, width and height, 255, each on
// a line of its own.
inline Picture readNetpbm(const std::string &path) {
  Picture picture;
  const std::string text = readText(path);
  std::istringstream header(text);
  std::string magic, line;
  std::getline(header, magic);
  EXPECT_TRUE(magic == "P6" || magic == "P5") << magic;
  while (header.peek() == '#') std::getline(header, line);
  int maximum = 0;
  header >> picture.width >> picture.height >> maximum;
  EXPECT_EQ(maximum, 255);
  picture.components = magic == "P6" ? 3 : 1;
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;  // one newline after 255
  const auto size = static_cast<std::size_t>(picture.width * picture.height * picture.components);
  EXPECT_EQ(text.size(), start + size) << path;
  if (text.size() == start + size)
    picture.samples.assign(text.begin() + static_cast<long>(start), text.end());
  return picture;
}

inline Picture readPicture(const std::string &path) {
  return path.ends_with(".png") ? readPng(path) : readNetpbm(path);
}

inline void expectSamePicture(const Picture &file, const Picture &expected) {
  ASSERT_EQ(file.width, expected.width);
  ASSERT_EQ(file.height, expected.height);
  ASSERT_EQ(file.components, expected.components);
  EXPECT_TRUE(file.samples == expected.samples);
}

}  // namespace ir::pcdtool::test
