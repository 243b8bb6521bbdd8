// A whole import from libir_pcd.so into the driver library: the file written must hold the
// picture the toolkit itself decodes, pixel for pixel, in every orientation and format.
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "writer/sixty_four_base_writer.h"

namespace {

// IR_PCD_TEST_TMP must be set, as a path cannot be built from a null pointer.
std::filesystem::path scratch() { return std::getenv("IR_PCD_TEST_TMP"); }

// Rows are packed without padding, width times channels bytes each, and colour is red first. Both
// readers and decode deliver this layout, so pictures can be compared byte for byte.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> bytes;
};

std::optional<Image> readPng(const std::filesystem::path &path) {
  png_image png{};
  // libpng's simplified interface needs the structure zeroed and its version set before the first
  // call.
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  Image image{static_cast<int>(png.width),
              static_cast<int>(png.height),
              (png.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1,
              {}};
  // Setting the format between the two read calls makes libpng convert to plain 8-bit RGB or grey,
  // whatever the file holds.
  png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  image.bytes.resize(static_cast<size_t>(image.width * image.height * image.channels));
  // A row stride of 0 asks for rows without padding, which the buffer size relies on.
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
  // The get takes the single newline that ends the header. Left in the stream, it would be read as
  // the first pixel byte and shift the whole picture.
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
  // qmxOpen takes a writable name, so it gets a copy.
  std::string name = source;
  StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (stream == nullptr) return std::nullopt;
  PCDimageHandle image = nullptr;
  if (PCDopen(reinterpret_cast<uint64_t>(stream), nullptr, &image) != 0) return std::nullopt;
  uint32_t stored = 0;
  PCDrect rect{};
  Image decoded;
  // The order counts: the size is asked last, since resolution and transform both change it. The
  // requested transform is added to the one stored in the picture, and the first step that fails
  // ends the chain.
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
  // Format 11 comes blue first, so the outer bytes of each pixel are swapped. Grey has nothing to
  // swap.
  if (decoded.channels == 3)
    for (size_t i = 0; i + 2 < decoded.bytes.size(); i += 3)
      std::swap(decoded.bytes[i], decoded.bytes[i + 2]);
  return decoded;
}

int32_t reports = 0;
// Calls of kind 0 are left out of the count. The answer is 0 throughout, since a non-zero one
// would stop the import.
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
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ImportCase.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(const ImportCase &c, std::ostream *out) { *out << c.name; }

class ImportToFile : public ::testing::TestWithParam<ImportCase> {};

// Creates the missing folders and replaces an existing file. An empty vector gives an empty file,
// which the broken INFO.IPE cases depend on.
void writeFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// One import from a fresh default setup into the driver found beside OUTPUT_DRIVER_DIR; the
// filter's code, with every report the host's status function got counted in `reports`.
int32_t importFile(const std::string &source, const std::filesystem::path &output,
                   int32_t resolution, int32_t transform, int32_t format) {
  // Removes what an earlier import left, so a file found afterwards was written by this one.
  std::filesystem::remove(output);
  EXPECT_EQ(unsetenv("INIDIR"), 0);
  EXPECT_EQ(setenv("LD_LIBRARY_PATH", OUTPUT_DRIVER_DIR, 1), 0);
  MemHandle setup = xCreateSetup(nullptr, nullptr, nullptr);
  EXPECT_NE(setup, nullptr);
  // EXPECT does not leave the function, so a failed setup has to return here before it is locked.
  if (setup == nullptr) return -100;
  // The setup is a memory handle: its options can be edited only while it is locked, and the lock
  // is given back before the import uses it.
  auto *record = static_cast<SetupRecord *>(GlobalLock(setup));
  record->options.resolution = resolution;
  record->options.transform = transform;
  record->options.output_format = format;
  GlobalUnlock(setup);
  StatusRecord status{};
  status.status_function = &countReports;
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;
  reports = 0;
  const int32_t code = ImportFile(nullptr, "", output.c_str(), source.c_str(), &context);
  // The setup still belongs to this function after the import, whatever code that returned.
  EXPECT_EQ(xDestroySetup(setup), 0);
  return code;
}

TEST_P(ImportToFile, WritesTheDecodedPicture) {
  const ImportCase &c = GetParam();
  const std::string source = (scratch() / "scene.pcd").string();
  writeFile(source, ir::writer::writeImagePac(ir::writer::syntheticScene()));
  const std::filesystem::path output = scratch() / c.file;
  EXPECT_EQ(importFile(source, output, c.resolution, c.transform, c.format), 0);
  EXPECT_EQ(reports, 0);

  // Only format 10 is decoded as grey. Any other, such as 13 in the turned case, is compared with
  // the full colour of format 11.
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
  // The PPM file always has three channels, so a grey picture is widened to match: a grey of 90
  // becomes 90, 90, 90.
  if (written->channels == 3 && expected->channels == 1) {
    want.clear();
    for (uint8_t grey : expected->bytes) want.insert(want.end(), 3, grey);
  }
  // Compared inside EXPECT_TRUE, so that a difference does not print both pictures.
  EXPECT_TRUE(written->bytes == want) << "the file differs from the decoded picture";
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Imports, ImportToFile,
                         ::testing::Values(ImportCase{"ColourBase16", "colour.png", 1, 0, 11},
                                           ImportCase{"ColourBase4Turned", "turned.png", 2, 4, 13},
                                           ImportCase{"GreyBase16Ppm", "grey.ppm", 1, 0, 10}),
                         [](const auto &test) { return std::string(test.param.name); });

// 64Base goes through the extension set beside the file, read into memory with the picture;
// a picture without a set gives the highest resolution it holds.
const ir::writer::SixtyFourBaseSet &sixtyFourBaseSet() {
  // Built on first use and kept for the rest of the process.
  static const ir::writer::SixtyFourBaseSet set =
      ir::writer::writeSixtyFourBaseSet(ir::writer::syntheticScene64Base());
  return set;
}

// The whole picture as the toolkit delivers it in one request, red first: every strip of the
// import must equal its rows.
std::vector<uint8_t> toolkitPicture(PCDimageHandle image, int height, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  // The height comes before the width here as in the parameters. Both must fit in 16 signed bits,
  // which 4096 and 6144 do.
  const PCDrect rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  EXPECT_EQ(PCDgetBlock(image, &rect, bytes.data(), width * 3), 0);
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) std::swap(bytes[i], bytes[i + 2]);
  return bytes;
}

TEST(ImportSixtyFourBase, TakesTheExtensionSetBesideTheFile) {
  const ir::writer::SixtyFourBaseSet &set = sixtyFourBaseSet();
  const std::filesystem::path disc = scratch() / "disc64";
  // Files of an earlier run could otherwise be taken as part of the set.
  std::filesystem::remove_all(disc);
  // The set as a disc has it: IMAGES/IMG0001.PCD with IMAGES/IMG0001/ beside it, the folder
  // names in lower case to show that letter case does not matter.
  const std::filesystem::path picture = disc / "IMAGES" / "IMG0001.PCD";
  writeFile(picture, set.imagePac);
  for (const ir::writer::ExtensionSetFile &file : set.files) {
    std::string path = file.path;
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char &ch : path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    writeFile(disc / "IMAGES" / "img0001" / path, file.bytes);
  }
  const std::filesystem::path output = scratch() / "sixty_four.ppm";
  ASSERT_EQ(importFile(picture.string(), output, 6, 0, 11), 0);
  EXPECT_EQ(reports, 0);
  const std::optional<Image> written = readPpm(output);
  ASSERT_TRUE(written.has_value());
  // ASSERT instead of EXPECT, because the row offsets below are built on these dimensions.
  ASSERT_EQ(written->width, 6144);
  ASSERT_EQ(written->height, 4096);

  // The expected picture is opened from memory, past the search for the set on disc, so the
  // comparison also shows that the import found the right files.
  PCDmemDescriptor descriptor = ir::writer::memoryDescriptor(set);
  PCDimageHandle image = nullptr;
  ASSERT_EQ(PCDmemOpen(&descriptor, &image), 0);
  ASSERT_EQ(PCDsetResolution(image, 6), 0);
  ASSERT_EQ(PCDsetFormat(image, 11), 0);
  const std::vector<uint8_t> want = toolkitPicture(image, 4096, 6144);
  // Equal sizes keep the row iterators below inside both buffers.
  ASSERT_EQ(written->bytes.size(), want.size());
  // Row by row, so a failure names the first strip position that is wrong. A row is 6144 * 3 =
  // 18432 bytes.
  for (size_t row = 0; row < 4096; ++row) {
    const auto from = want.begin() + static_cast<ptrdiff_t>(row) * 6144 * 3;
    const auto got = written->bytes.begin() + static_cast<ptrdiff_t>(row) * 6144 * 3;
    ASSERT_TRUE(std::equal(from, from + 6144 * 3, got)) << "row " << row << " differs";
  }
  PCDclose(image);
  // The file holds about 75 million bytes of pixels, so it is not left behind.
  std::filesystem::remove(output);
}

TEST(ImportSixtyFourBase, WithoutASetGivesTheHighestResolutionHeld) {
  const std::string source = (scratch() / "base_only.pcd").string();
  writeFile(source, ir::writer::writeImagePac(ir::writer::syntheticScene()));
  const std::filesystem::path output = scratch() / "highest.ppm";
  // Asks for resolution 6 with no set beside the file; the result must equal a decode at
  // resolution 3.
  ASSERT_EQ(importFile(source, output, 6, 4, 11), 0);
  const std::optional<Image> written = readPpm(output);
  const std::optional<Image> expected = decode(source, 3, 4, 11);
  ASSERT_TRUE(written.has_value() && expected.has_value());
  // Transform 4 turns the picture, so the 768 by 512 of resolution 3 comes out as 512 by 768.
  EXPECT_EQ(written->width, 512);
  EXPECT_EQ(written->height, 768);
  EXPECT_TRUE(written->bytes == expected->bytes);
}

TEST(ImportSixtyFourBase, ASetThatCannotBeReadFailsTheImport) {
  namespace fs = std::filesystem;
  const fs::path folder = scratch() / "broken_set";
  fs::remove_all(folder);
  const fs::path picture = folder / "IMG0002.PCD";
  const fs::path set = folder / "IMG0002";
  writeFile(picture, ir::writer::writeImagePac(ir::writer::syntheticScene()));
  const fs::path output = scratch() / "broken.ppm";
  // Empties the data folder first, so the count is exact and not added to that of the case before.
  // INFO.IPE lies outside this folder and stays as it was.
  const auto dataFiles = [&](int count) {
    fs::remove_all(set / "64BASE");
    for (int i = 0; i < count; ++i)
      writeFile(set / "64BASE" / ("IPE6_" + std::to_string(i) + ".DAT"), {1});
  };
  struct Case {
    const char *name;
    std::function<void()> make;
    int32_t code;
  };
  // The cases share one folder, so their order matters: the second still uses the INFO.IPE written
  // by the first and changes only the data files.
  const Case cases[] = {
      // A description that names no class: the set opens and offers nothing above Base.
      {"a set offering nothing more",
       [&] {
         writeFile(set / "INFO.IPE", std::vector<uint8_t>(30, 0));
         dataFiles(3);
       },
       0},
      {"more files than an image can be opened with", [&] { dataFiles(24); }, 7},
      {"an INFO.IPE that is empty",
       [&] {
         dataFiles(3);
         writeFile(set / "INFO.IPE", {});
       },
       7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(importFile(picture.string(), output, 6, 0, 11), c.code);
    // A failed import is reported to the host exactly once.
    EXPECT_EQ(reports, c.code == 0 ? 0 : 1);
    // A failure must leave no output file; importFile has already removed that of the case before.
    EXPECT_EQ(fs::exists(output), c.code == 0);
    if (c.code == 0) {
      // 768 is the width of resolution 3, the highest left when the set offers nothing.
      EXPECT_EQ(readPpm(output)->width, 768);
    }
    // Below 64Base the set is not read at all.
    EXPECT_EQ(importFile(picture.string(), output, 3, 0, 11), 0);
  }
}

// The set is also looked for in the disc's IPE folder; an empty INFO.IPE there shows that it
// was found and read (the open of the picture with it fails).
TEST(ImportSixtyFourBase, LooksForTheSetInTheDiscsIpeFolder) {
  namespace fs = std::filesystem;
  const fs::path disc = scratch() / "ipe_disc";
  fs::remove_all(disc);
  const fs::path picture = disc / "PHOTO_CD" / "IMAGES" / "IMG0003.PCD";
  writeFile(picture, ir::writer::writeImagePac(ir::writer::syntheticScene()));
  const fs::path output = scratch() / "ipe.ppm";
  // First without a set, to show that the picture itself imports. Only the INFO.IPE added next can
  // then cause the 7.
  EXPECT_EQ(importFile(picture.string(), output, 6, 0, 11), 0);
  // The IPE folder lies beside IMAGES, and the folder in it carries the picture's name without the
  // extension.
  writeFile(disc / "PHOTO_CD" / "IPE" / "IMG0003" / "INFO.IPE", {});
  EXPECT_EQ(importFile(picture.string(), output, 6, 0, 11), 7);
}

}  // namespace
