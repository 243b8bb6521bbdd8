// A whole import from libir_pcd.so into the driver library: the file written must hold the
// picture the toolkit itself decodes, pixel for pixel, in every orientation and format.
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_pcd/filter.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"
#include "writer/image_pac_writer.h"

namespace {

std::filesystem::path scratch() { return std::getenv("IR_PCD_TEST_TMP"); }

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> bytes;
};

std::optional<Image> readPng(const std::filesystem::path &path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  Image image{static_cast<int>(png.width),
              static_cast<int>(png.height),
              (png.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1,
              {}};
  png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  image.bytes.resize(static_cast<size_t>(image.width * image.height * image.channels));
  if (png_image_finish_read(&png, nullptr, image.bytes.data(), 0, nullptr) == 0)
    return std::nullopt;
  return image;
}

std::optional<Image> readPpm(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maximum;
  if (!in || magic != "P6" || maximum != 255 || in.get() != '\n') return std::nullopt;
  image.channels = 3;
  image.bytes.resize(static_cast<size_t>(image.width * image.height * 3));
  in.read(reinterpret_cast<char *>(image.bytes.data()),
          static_cast<std::streamsize>(image.bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(image.bytes.size())) return std::nullopt;
  return image;
}

// The toolkit's own decode of the whole picture, red first for colour.
std::optional<Image> decode(const std::string &source, uint32_t resolution, uint32_t transform,
                            uint32_t format) {
  std::string name = source;
  StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (stream == nullptr) return std::nullopt;
  PCDimageHandle image = nullptr;
  if (PCDopen(reinterpret_cast<uint64_t>(stream), nullptr, &image) != 0) return std::nullopt;
  uint32_t stored = 0;
  PCDrect rect{};
  Image decoded;
  bool ok = PCDsetResolution(image, resolution) == 0 && PCDgetTransform(image, &stored) == 0 &&
            PCDsetTransform(image, stored | transform) == 0 && PCDsetFormat(image, format) == 0 &&
            PCDgetSize(image, &rect) == 0;
  if (ok) {
    decoded = Image{rect.right, rect.bottom, format == 11 ? 3 : 1, {}};
    decoded.bytes.resize(static_cast<size_t>(decoded.width * decoded.height * decoded.channels));
    ok = PCDgetBlock(image, &rect, decoded.bytes.data(), decoded.width * decoded.channels) == 0;
  }
  PCDclose(image);
  if (!ok) return std::nullopt;
  if (decoded.channels == 3)
    for (size_t i = 0; i + 2 < decoded.bytes.size(); i += 3)
      std::swap(decoded.bytes[i], decoded.bytes[i + 2]);
  return decoded;
}

int32_t reports = 0;
int32_t countReports(void *, int32_t kind, int32_t, int32_t, int32_t, int32_t, const uint64_t *) {
  if (kind != 0) ++reports;
  return 0;
}

struct ImportCase {
  const char *name;
  const char *file;
  int32_t resolution;
  int32_t transform;
  int32_t format;
};
void PrintTo(const ImportCase &c, std::ostream *out) { *out << c.name; }

class ImportToFile : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportToFile, WritesTheDecodedPicture) {
  const ImportCase &c = GetParam();
  const std::string source = (scratch() / "scene.pcd").string();
  {
    const std::vector<uint8_t> pac = ir::writer::writeImagePac(ir::writer::syntheticScene());
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char *>(pac.data()),
               static_cast<std::streamsize>(pac.size()));
  }
  const std::filesystem::path output = scratch() / c.file;
  std::filesystem::remove(output);
  ASSERT_EQ(unsetenv("INIDIR"), 0);
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", OUTPUT_DRIVER_DIR, 1), 0);

  MemHandle setup = xCreateSetup(nullptr, nullptr, nullptr);
  ASSERT_NE(setup, nullptr);
  auto *record = static_cast<SetupRecord *>(GlobalLock(setup));
  record->options.resolution = c.resolution;
  record->options.transform = c.transform;
  record->options.output_format = c.format;
  GlobalUnlock(setup);
  StatusRecord status{};
  status.status_function = &countReports;
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;
  reports = 0;
  EXPECT_EQ(ImportFile(nullptr, "", output.c_str(), source.c_str(), &context), 0);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(xDestroySetup(setup), 0);

  const std::optional<Image> expected =
      decode(source, static_cast<uint32_t>(c.resolution), static_cast<uint32_t>(c.transform),
             c.format == 10 ? 10 : 11);
  ASSERT_TRUE(expected.has_value());
  const std::optional<Image> written =
      output.extension() == ".png" ? readPng(output) : readPpm(output);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->width, expected->width);
  EXPECT_EQ(written->height, expected->height);
  std::vector<uint8_t> want = expected->bytes;
  if (written->channels == 3 && expected->channels == 1) {
    want.clear();
    for (uint8_t grey : expected->bytes) want.insert(want.end(), 3, grey);
  }
  EXPECT_TRUE(written->bytes == want) << "the file differs from the decoded picture";
}

INSTANTIATE_TEST_SUITE_P(Imports, ImportToFile,
                         ::testing::Values(ImportCase{"ColourBase16", "colour.png", 1, 0, 11},
                                           ImportCase{"ColourBase4Turned", "turned.png", 2, 4, 13},
                                           ImportCase{"GreyBase16Ppm", "grey.ppm", 1, 0, 10}),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace
