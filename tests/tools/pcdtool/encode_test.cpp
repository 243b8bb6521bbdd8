// pcdtool encode at every size the writer can write, checked by converting the Image Pac back.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "picture_read.h"
#include "tool_run.h"
#include "writer/image_pac_writer.h"

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;
using namespace ir::pcdtool::test;

// Smooth colour gradients across the whole picture: red grows to the right, green downwards, so
// that a picture turned the wrong way does not come back.
w::RgbImage gradient(int width, int height) {
  w::RgbImage image{
      width, height,
      std::vector<uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)};
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red runs from 40 to 209, green from 60 to 199 and blue from 200 down to 81. All stay well
      // inside 0 to 255, so clipping at either end cannot hide an error of a few codes.
      image.rgb[at++] = static_cast<uint8_t>(40 + 170 * x / width);
      image.rgb[at++] = static_cast<uint8_t>(60 + 140 * y / height);
      image.rgb[at++] = static_cast<uint8_t>(200 - 120 * (x + y) / (width + height));
    }
  }
  return image;
}

// The largest difference of any sample, and how many differ by more than 2.
struct Difference {
  int largest = 0;
  std::size_t overTwo = 0;
};
Difference compare(const Picture &decoded, const w::RgbImage &source) {
  Difference d;
  EXPECT_EQ(decoded.width, source.width);
  EXPECT_EQ(decoded.height, source.height);
  EXPECT_EQ(decoded.components, 3);
  if (decoded.samples.size() != source.rgb.size()) {
    // 256 is more than two bytes can differ, so a picture of the wrong size fails every limit on
    // the largest difference, and the loop below never reads past the shorter buffer.
    d.largest = 256;
    return d;
  }
  for (std::size_t i = 0; i < source.rgb.size(); ++i) {
    const int diff = std::abs(int{decoded.samples[i]} - int{source.rgb[i]});
    d.largest = std::max(d.largest, diff);
    if (diff > 2) ++d.overTwo;
  }
  return d;
}

TEST(PcdtoolEncode, HigherResolutionPicturesComeBackAtTheirOwnResolution) {
  struct Case {
    const char *name;
    int width, height;
    const char *resolution;
    const char *transform;  // info's line for the stored turn
  };
  // The upright picture has the 4Base size with its sides exchanged. It is stored on its side with
  // transform 4, and convert must turn it back for the comparison with the source to hold.
  const Case cases[] = {
      {"4base", 1536, 1024, "4base", "(transform 0)"},
      {"16base", 3072, 2048, "16base", "(transform 0)"},
      {"4base-upright", 1024, 1536, "4base", "(transform 4)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const w::RgbImage source = gradient(c.width, c.height);
    const std::string png = scratch(std::string(c.name) + ".png");
    const std::string pcd = scratch(std::string(c.name) + ".pcd");
    const std::string back = scratch(std::string(c.name) + ".ppm");
    writePng(png, source);
    // The command names no resolution: encode takes it from the pixel size of the PNG. The convert
    // below does name it, so a picture stored at a lower resolution cannot pass.
    const ToolRun run = pcdtool("encode " + shellQuoted(png) + " " + shellQuoted(pcd));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ToolRun info = pcdtool("info " + shellQuoted(pcd));
    EXPECT_NE(info.out.find(c.transform), std::string::npos) << info.out;

    const ToolRun convert = pcdtool("convert -r " + std::string(c.resolution) + " " +
                                    shellQuoted(pcd) + " " + shellQuoted(back));
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    const Difference d = compare(readPicture(back), source);
    // Chroma is stored at half size (at 4Base it is Base's, enlarged) and luma through
    // residuals of a signed byte: on smooth gradients every sample comes back within a few
    // codes, nearly all within two.
    EXPECT_LE(d.largest, 6);
    // One sample in a hundred may be off by more than two: at 1536 x 1024 that is 47185 of
    // 4718592.
    EXPECT_LE(d.overTwo, source.rgb.size() / 100);
  }
}

// The files of an extension set as PCDmemOpen takes them.
struct LoadedSet {
  std::vector<uint8_t> imagePac;
  std::vector<std::vector<uint8_t>> files;
  // Holds raw pointers into the two vectors above, so those must outlive its use and keep their
  // contents unchanged. The braces zero it, which starts file_count at 0 and ends each name with a
  // zero byte.
  PCDmemDescriptor descriptor{};
};
void load(const fs::path &pcd, const fs::path &folder, LoadedSet &set) {
  set.imagePac = readBytes(pcd.string());
  set.descriptor.data = set.imagePac.data();
  set.descriptor.length = static_cast<int32_t>(set.imagePac.size());
  // Fills the next free slot of the descriptor. The pointer is taken from the stored copy in
  // set.files, not from a temporary, so it stays valid after the call.
  const auto add = [&](const fs::path &path, uint32_t kind, uint32_t fileClass) {
    set.files.push_back(readBytes(path.string()));
    PCDmemFile &f = set.descriptor.files[set.descriptor.file_count++];
    f.data = set.files.back().data();
    f.size = static_cast<int32_t>(set.files.back().size());
    f.kind = kind;
    f.file_class = fileClass;
    // Copies at most one byte less than the field holds; the last byte keeps the zero it was
    // initialised with, so even a cut name is terminated.
    std::strncpy(f.name, path.filename().c_str(), sizeof f.name - 1);
  };
  // Reserved before the first add, so that adding up to PCD_MAX_MEM_FILES files does not move the
  // vectors whose data the descriptor points at.
  set.files.reserve(PCD_MAX_MEM_FILES);
  add(folder / "INFO.IPE", 0, 0);
  add(folder / "64BASE" / "INFO.IC", 1, 6);
  std::vector<fs::path> data;
  // INFO.IC is already in the descriptor with kind 1 and must not go in again as data. A directory
  // is listed in no fixed order, so the names are sorted to hand the files over in the same order
  // on each run.
  for (const auto &entry : fs::directory_iterator(folder / "64BASE")) {
    if (entry.path().filename() != "INFO.IC") data.push_back(entry.path());
  }
  std::sort(data.begin(), data.end());
  for (const fs::path &path : data) add(path, 2, 6);
}

// One 64Base picture, encoded once for every test that needs it.
class PcdtoolEncode64Base : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = scratch("encode64");
    // Clears what a broken run may have left: encode refuses to write when the extension folder
    // already exists, so an old big folder would make it fail.
    fs::remove_all(root);
    fs::create_directories(root);
    source = new w::RgbImage(gradient(6144, 4096));
    writePng(root + "/big.png", *source);
    // The result is only stored here. The test checks the exit code first, so a failed encode is
    // reported there with its error output.
    run = new ToolRun(
        pcdtool("encode " + shellQuoted(root + "/big.png") + " " + shellQuoted(root + "/big.pcd")));
  }
  static void TearDownTestSuite() {
    delete source;
    delete run;
    fs::remove_all(root);
  }
  static inline std::string root;
  static inline w::RgbImage *source = nullptr;
  static inline ToolRun *run = nullptr;
};

TEST_F(PcdtoolEncode64Base, WritesTheSetBesideThePictureAndConvertFindsItThereOrWhereNamed) {
  ASSERT_EQ(run->exitCode, 0) << run->err;
  EXPECT_NE(run->out.find("64Base extension set in " + root + "/big"), std::string::npos)
      << run->out;
  ASSERT_TRUE(fs::is_regular_file(root + "/big/INFO.IPE"));
  ASSERT_TRUE(fs::is_regular_file(root + "/big/64BASE/INFO.IC"));

  // Beside the picture.
  const std::string beside = root + "/beside.ppm";
  // No set is named here: convert has to find the folder big beside big.pcd by itself.
  const ToolRun first =
      pcdtool("convert -r 64base " + shellQuoted(root + "/big.pcd") + " " + shellQuoted(beside));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const Picture decoded = readPicture(beside);

  // The same set through the toolkit's own interface.
  LoadedSet set;
  load(root + "/big.pcd", root + "/big", set);
  PCDimageHandle image = nullptr;
  ASSERT_EQ(PCDmemOpen(&set.descriptor, &image), pcdSuccess);
  ASSERT_EQ(PCDsetResolution(image, 6), pcdSuccess);
  ASSERT_EQ(PCDsetFormat(image, pcdFormatBGR), pcdSuccess);
  // Planes lie one byte apart and pixels three, which gives interleaved samples like those of the
  // decoded picture.
  ASSERT_EQ(PCDsetPlaneColumn(image, 1, 3), pcdSuccess);
  // The rectangle takes rows before columns: 4096 is the height and 6144 the width, the reverse of
  // the usual width x height.
  const PCDrect whole{0, 0, 4096, 6144};
  std::vector<uint8_t> expected(std::size_t{6144} * 4096 * 3);
  ASSERT_EQ(PCDgetBlock(image, &whole, expected.data(), 6144 * 3), pcdSuccess);
  PCDclose(image);
  // The toolkit delivers blue first and the picture read back has red first, so the outer two
  // samples of each pixel change places before the exact comparison.
  for (std::size_t at = 0; at < expected.size(); at += 3) std::swap(expected[at], expected[at + 2]);
  ASSERT_EQ(decoded.width, 6144);
  ASSERT_EQ(decoded.height, 4096);
  EXPECT_TRUE(decoded.samples == expected);
  const Difference d = compare(decoded, *source);
  EXPECT_LE(d.largest, 6);
  // Ten times stricter than for the smaller pictures: 75497 of 75497472 samples may be off by more
  // than two.
  EXPECT_LE(d.overTwo, source->rgb.size() / 1000);

  // Elsewhere, named on the command line; without it the picture alone stops at 16Base.
  fs::create_directories(root + "/alone");
  fs::copy_file(root + "/big.pcd", root + "/alone/big.pcd");
  // The copy in alone has no folder big beside it, and after the rename the set lies under a name
  // that does not match the picture. Only --extension can lead convert to it.
  fs::rename(root + "/big", root + "/set");
  const std::string named = root + "/named.ppm";
  const ToolRun second =
      pcdtool("convert -r 64base --extension " + shellQuoted(root + "/set") + " " +
              shellQuoted(root + "/alone/big.pcd") + " " + shellQuoted(named));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // The same pixels; the texts name different sources.
  EXPECT_TRUE(readNetpbm(named).samples == readNetpbm(beside).samples);
  const ToolRun without = pcdtool("convert -r 64base " + shellQuoted(root + "/alone/big.pcd") +
                                  " " + shellQuoted(root + "/x.ppm"));
  EXPECT_EQ(without.exitCode, 1);
  EXPECT_NE(without.err.find("does not offer 64Base"), std::string::npos) << without.err;
  // Puts the set back where encode wrote it, because the directory is shared by the whole suite.
  fs::rename(root + "/set", root + "/big");
}

TEST(PcdtoolEncode, RefusesWhatItCannotWrite) {
  const std::string root = scratch("encode-refused");
  fs::remove_all(root);
  // The folder taken has the name that the extension set of taken.pcd would get, and the folder
  // empty stands for a set without its INFO.IPE.
  fs::create_directories(root + "/taken");
  fs::create_directories(root + "/empty");
  const std::string pcd = shellQuoted(root + "/sample.pcd");
  writeBytes(root + "/sample.pcd", w::writeSampleImagePac());
  const std::string odd = root + "/odd.png", upright = root + "/upright.png";
  const std::string big = root + "/big.png";
  // Flat grey is enough, since these pictures are refused for their size or their target folder
  // and are not compared with anything.
  writePng(odd, w::RgbImage{1536, 1000, std::vector<uint8_t>(1536 * 1000 * 3, 90)});
  writePng(upright,
           w::RgbImage{4096, 6144, std::vector<uint8_t>(std::size_t{4096} * 6144 * 3, 90)});
  writePng(big, w::RgbImage{6144, 4096, std::vector<uint8_t>(std::size_t{4096} * 6144 * 3, 90)});
  struct Case {
    const char *name;
    std::string args;
    int exitCode;
    const char *message;
  };
  // Exit code 1 stands for a command that was understood but could not be carried out, 2 for
  // options that do not go together: one extension set cannot serve a batch with -o.
  const Case cases[] = {
      {"not a size an Image Pac holds",
       "encode " + shellQuoted(odd) + " " + shellQuoted(root + "/odd.pcd"), 1,
       "1536 x 1000 pixels"},
      {"64Base upright",
       "encode " + shellQuoted(upright) + " " + shellQuoted(root + "/upright.pcd"), 1,
       "only as stored, 6144 x 4096"},
      {"extension folder already there",
       "encode " + shellQuoted(big) + " " + shellQuoted(root + "/taken.pcd"), 1, "exists"},
      {"missing extension folder",
       "convert -r 64base --extension " + shellQuoted(root + "/absent") + " " + pcd + " " +
           shellQuoted(root + "/x.ppm"),
       1, "does not exist"},
      {"extension folder without INFO.IPE",
       "convert -r 64base --extension " + shellQuoted(root + "/empty") + " " + pcd + " " +
           shellQuoted(root + "/x.ppm"),
       1, "no INFO.IPE"},
      {"extension set in a batch",
       "convert --extension " + shellQuoted(root + "/taken") + " " + pcd + " -o " +
           shellQuoted(root + "/out"),
       2, "one picture"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun refused = pcdtool(c.args);
    EXPECT_EQ(refused.exitCode, c.exitCode);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
  // A refusal must leave nothing behind: no Image Pac, no converted picture, and the folder that
  // was in the way still empty. Both convert cases with -r 64base name the same x.ppm, so one
  // check covers them.
  EXPECT_FALSE(fs::exists(root + "/odd.pcd"));
  EXPECT_FALSE(fs::exists(root + "/upright.pcd"));
  EXPECT_FALSE(fs::exists(root + "/taken.pcd"));
  EXPECT_TRUE(fs::is_empty(root + "/taken"));
  EXPECT_FALSE(fs::exists(root + "/x.ppm"));
  fs::remove_all(root);
}

}  // namespace
