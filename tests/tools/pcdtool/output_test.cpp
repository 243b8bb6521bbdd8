// pcdtool convert's picture files as other programs see them: the source each one records and
// the batch's skip rule built on it, UTF-8 texts, 16-bit PNG and TIFF with their profile, JPEG,
// standard input and output, and PNG at every compression level. Files are read back with
// libpng, libtiff, libjpeg and Little CMS.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "picture_files.h"
#include "picture_read.h"
#include "reference_decode.h"
#include "writer/residual_writer.h"

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;
using namespace ir::pcdtool::test;

// Gives the value of the first text with this key, and an empty string when no text has it. A
// missing key and an empty value look alike here, so the tests compare the result with a non-empty
// value or search it for one.
std::string textOf(const FileContents &file, const std::string &key) {
  for (const FileText &text : file.texts) {
    if (text.key == key) return text.value;
  }
  return {};
}

// True when Little CMS can parse the bytes as an ICC profile and the profile's device space is
// RGB. The colour space is read before the handle is closed, as the handle must not be used after
// that. A profile that parses but describes, say, grey data gives false.
bool validProfile(const std::vector<uint8_t> &bytes) {
  cmsHPROFILE profile =
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (profile == nullptr) return false;
  const bool rgb = cmsGetColorSpace(profile) == cmsSigRgbData;
  cmsCloseProfile(profile);
  return rgb;
}

// A disc folder holding one picture as PHOTO_CD/IMAGES/IMG0001.PCD.
fs::path discWith(const std::string &name, const std::vector<uint8_t> &imagePac) {
  const fs::path root = scratch(name);
  // A folder left by an earlier run goes first, so that the disc holds exactly one picture and the
  // batch counts of "converted" and "skipped" can be compared with fixed numbers.
  fs::remove_all(root);
  writeFile(root / "PHOTO_CD" / "IMAGES" / "IMG0001.PCD", imagePac);
  return root;
}

// The synthetic scene with its luma inverted (0 becomes 255, 200 becomes 55) and its chroma kept.
// It has the same size and layout as the sample picture but other bytes, so it stands for another
// disc's picture with the same file name.
std::vector<uint8_t> otherPicture() {
  w::YccPlanes other = w::syntheticScene();
  for (uint8_t &y : other.luma) y = static_cast<uint8_t>(255 - y);
  return w::writeImagePac(other);
}

// Luma rising from 0 at the left to 255 at the right, neutral chroma.
std::vector<uint8_t> lumaRamp() {
  w::YccPlanes planes;
  planes.luma.resize(static_cast<std::size_t>(planes.width * planes.height));
  // Chroma has half the width and half the height of luma, hence a quarter as many samples.
  // Filling both planes with the neutral values leaves luma as the one thing that varies across
  // the picture.
  planes.chroma1.assign(planes.luma.size() / 4, w::kNeutralChroma1);
  planes.chroma2.assign(planes.luma.size() / 4, w::kNeutralChroma2);
  for (int y = 0; y < planes.height; ++y) {
    for (int x = 0; x < planes.width; ++x) {
      // Integer division spreads 0 to 255 over the width, about three columns to a step. At width
      // 768, column 3 gives 765 / 767 = 0, column 4 gives 1020 / 767 = 1, and the value 255 is
      // reached in the last column alone.
      planes.luma[static_cast<std::size_t>(y * planes.width + x)] =
          static_cast<uint8_t>(x * 255 / (planes.width - 1));
    }
  }
  return w::writeImagePac(planes);
}

// Writes two source pictures once for the whole suite, one up to Base and one up to 16Base, since
// making them for every test would repeat the same work. The tests share these files, so they must
// only read them: a test that changed one would alter the input of those that run later.
class PcdtoolOutput : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The paths are held by pointer and freed in TearDownTestSuite, so no static std::string has
    // to be built before main or destroyed after it.
    sample_ = new std::string(scratch("output-sample.pcd"));
    writeBytes(*sample_, w::writeSampleImagePac());
    sixteenBase_ = new std::string(scratch("output-16base.pcd"));
    writeBytes(*sixteenBase_, w::writeHigherResolutionImagePac(w::syntheticScene16Base()).bytes);
  }
  static void TearDownTestSuite() {
    delete sample_;
    delete sixteenBase_;
  }
  static std::string *sample_, *sixteenBase_;
};
std::string *PcdtoolOutput::sample_ = nullptr;
std::string *PcdtoolOutput::sixteenBase_ = nullptr;

// Runs the same small batch over three discs whose pictures share the name IMG0001, for six output
// types. A second run over the first disc must skip, while another picture, or the same picture
// from another path, must be refused with exit code 1 and leave the output untouched.
TEST_F(PcdtoolOutput, ABatchSkipsOnlyOutputsMadeFromTheSameSource) {
  // A line feed and a backslash in the path: the record must come back whole from every type.
  const fs::path first = discWith("disc-first\nline \\ end", w::writeSampleImagePac());
  const fs::path second = discWith("disc-second", otherPicture());
  // The same picture under another path is another source too.
  const fs::path copy = discWith("disc-copy", w::writeSampleImagePac());
  // One output type: the value for --to, the extra options it needs, and the file name the batch
  // is expected to give. The pgm row asks for luma, as that format holds one channel.
  struct Type {
    const char *to, *options, *file;
  };
  const Type types[] = {{"png", "", "IMG0001.png"},        {"tif", "", "IMG0001.tif"},
                        {"jpg", "", "IMG0001.jpg"},        {"ppm", "", "IMG0001.ppm"},
                        {"pgm", "-f luma", "IMG0001.pgm"}, {"ycc", "", "IMG0001.ycc"}};
  for (const Type &type : types) {
    SCOPED_TRACE(type.to);
    const fs::path out = scratch("skip-out");
    // Starts each type with no output folder, so the first batch has nothing to skip and must
    // really convert.
    fs::remove_all(out);
    const auto batch = [&](const fs::path &disc, const std::string &more = "") {
      return pcdtool("convert --no-progress -r base/16 " + std::string(type.options) + " --to " +
                     type.to + " " + more + " " + shellQuoted(disc.string()) + " -o " +
                     shellQuoted(out.string()));
    };
    ASSERT_EQ(batch(first).exitCode, 0);
    // The bytes of the first conversion are the yardstick below: a refused run must leave them as
    // they are, and an --overwrite run must change them.
    const std::vector<uint8_t> made = readBytes((out / type.file).string());
    const ToolRun again = batch(first);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("converted 0, skipped 1"), std::string::npos) << again.out;

    // The refusal must count as a failure and not as a skip, otherwise a user would take the
    // second disc's picture for converted. The message also has to name both ways out: a name
    // pattern that includes the disc, or --overwrite.
    for (const fs::path &other : {second, copy}) {
      SCOPED_TRACE(other.string());
      const ToolRun refused = batch(other);
      EXPECT_EQ(refused.exitCode, 1);
      EXPECT_NE(refused.out.find("converted 0, skipped 0 (already converted), failed 1"),
                std::string::npos)
          << refused.out;
      EXPECT_NE(refused.out.find("was not made from it"), std::string::npos) << refused.out;
      EXPECT_NE(refused.out.find("--name '{disc}-{number}'"), std::string::npos) << refused.out;
      EXPECT_NE(refused.out.find("--overwrite"), std::string::npos) << refused.out;
      EXPECT_TRUE(readBytes((out / type.file).string()) == made);
    }
    // Replaced on request; then the first disc's picture is the stranger.
    ASSERT_EQ(batch(second, "--overwrite").exitCode, 0);
    // The output now differs and its record must have changed with it. So the roles swap: the
    // first disc, which was skipped before, is refused with 1, and the second one ends with 0.
    EXPECT_FALSE(readBytes((out / type.file).string()) == made);
    EXPECT_EQ(batch(first).exitCode, 1);
    EXPECT_EQ(batch(second).exitCode, 0);
  }
}

// Outputs of the pcdtool from before source records (and files of other programs) hold none:
// the batch says so in those words, --overwrite once replaces them, and the next run skips.
// Outputs whose texts cannot be read, or hold a broken record, are not taken for those.
TEST_F(PcdtoolOutput, AnOutputWithoutASourceRecordIsNamedSoAndReplacedOnce) {
  const fs::path disc = discWith("disc-older", w::writeSampleImagePac());
  const fs::path out = scratch("older-out");
  const auto batch = [&](const std::string &to, const std::string &more = "") {
    return pcdtool("convert --no-progress -r base/16 --to " + to + " " + more + " " +
                   shellQuoted(disc.string()) + " -o " + shellQuoted(out.string()));
  };
  // A complete binary PPM of 2 x 1 pixels: a header followed by 2 x 3 = 6 sample bytes. It has no
  // comment lines, so it is readable but carries no record.
  const std::string tinyPpm = "P6\n2 1\n255\n\x10\x20\x30\x40\x50\x60";
  const auto writeText = [](const fs::path &path, const std::string &text) {
    writeBytes(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
  };
  // `make` puts an output without a source record at the given path. It is a function and not a
  // byte string because the raw planes case has to run the tool itself.
  struct Case {
    const char *to, *file;
    std::function<void(const fs::path &)> make;
  };
  const Case older[] = {
      {"png", "IMG0001.png",
       [](const fs::path &path) { writePng(path.string(), w::syntheticSceneRgb()); }},
      {"ppm", "IMG0001.ppm", [&](const fs::path &path) { writeText(path, tinyPpm); }},
      // Raw planes as written before they had a texts file beside them.
      {"ycc", "IMG0001.ycc",
       [&](const fs::path &path) {
         // The planes come from a real conversion and then lose the texts file beside them, which
         // is where the record of a .ycc output lives. The ASSERT macros need a function that
         // returns void, as this lambda does.
         ASSERT_EQ(batch("ycc").exitCode, 0);
         ASSERT_TRUE(fs::remove(path.string() + ".txt"));
       }},
  };
  for (const Case &c : older) {
    SCOPED_TRACE(c.to);
    fs::remove_all(out);
    fs::create_directories(out);
    c.make(out / c.file);
    const std::vector<uint8_t> before = readBytes((out / c.file).string());
    const ToolRun refused = batch(c.to);
    EXPECT_EQ(refused.exitCode, 1);
    // The line feed in the pattern pins the count to the end of its line, so "failed 1" cannot
    // match the start of a larger number.
    EXPECT_NE(refused.out.find("failed 1\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("was made without a source record, perhaps by an older pcdtool"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("use --overwrite once"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--name '{disc}-{number}'"), std::string::npos) << refused.out;
    EXPECT_TRUE(readBytes((out / c.file).string()) == before);
    // One --overwrite must be enough: the replacement carries a record, so the plain run after it
    // skips the picture and ends with 0.
    const ToolRun replaced = batch(c.to, "--overwrite");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.out;
    const ToolRun again = batch(c.to);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("converted 0, skipped 1"), std::string::npos) << again.out;
  }

  // An output whose record cannot be judged, with the words the refusal must use for it. Here
  // `bytes` is the whole content of the file.
  struct Unreadable {
    const char *to, *file;
    std::string bytes;
    const char *says;
  };
  // The first file is no PNG, so no text can be read from it. The second is a valid PPM with a
  // "Source file" line but neither the size nor the checksum that belong to a full record, so it
  // counts as broken and not as absent.
  const Unreadable unreadable[] = {
      {"png", "IMG0001.png", "not a PNG file at all", "its source cannot be read from it"},
      {"ppm", "IMG0001.ppm",
       "P6\n# Source file: /elsewhere/IMG0001.PCD\n2 1\n255\n\x10\x20\x30\x40\x50\x60",
       "its source record is incomplete or garbled"},
  };
  for (const Unreadable &u : unreadable) {
    SCOPED_TRACE(u.says);
    fs::remove_all(out);
    fs::create_directories(out);
    writeText(out / u.file, u.bytes);
    const ToolRun refused = batch(u.to);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find(u.says), std::string::npos) << refused.out;
    // The advice for older outputs must not appear here, because the tool cannot know that such a
    // file was made by an earlier pcdtool.
    EXPECT_EQ(refused.out.find("without a source record"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--overwrite"), std::string::npos) << refused.out;
  }
}

TEST_F(PcdtoolOutput, TextsHoldTheSourcePathInUtf8) {
  // The name reads "Ünïcöde ✓" in UTF-8 bytes. It is cut into pieces because a hex escape takes in
  // every hex digit that follows: "\xaf" directly before "c", or "\xb6" before "de", would be read
  // as one longer escape.
  const fs::path folder = scratch(
      "\xc3\x9c"
      "n"
      "\xc3\xaf"
      "c"
      "\xc3\xb6"
      "de \xe2\x9c\x93");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path input = folder / "IMG0001.PCD";
  fs::copy_file(*sample_, input);
  // The record is expected to hold the absolute path with "." and ".." parts resolved, so the same
  // form is built here. It is compared byte for byte with what each file type gives back.
  const std::string path = fs::absolute(input).lexically_normal().string();
  const std::string size = std::to_string(fs::file_size(input));
  const auto convert = [&](const std::string &out, const std::string &options = "") {
    const ToolRun run = pcdtool("convert -r base/16 " + options + " " +
                                shellQuoted(input.string()) + " " + shellQuoted(out));
    EXPECT_EQ(run.exitCode, 0) << run.err;
  };

  const std::string png = scratch("texts.png");
  convert(png);
  const FileContents file = readPngFile(png);
  // Four texts are looked up below: source file, source bytes, head checksum and description. More
  // are allowed, but each text present has to be marked as UTF-8.
  ASSERT_GE(file.texts.size(), 4u);
  for (const FileText &text : file.texts) EXPECT_TRUE(text.utf8) << text.key;
  EXPECT_EQ(textOf(file, "Source file"), path);
  EXPECT_EQ(textOf(file, "Source bytes"), size);
  // Only the length is checked: a 32-bit checksum written in hex with its leading zeros is 8
  // characters long.
  EXPECT_EQ(textOf(file, "Source head CRC-32").size(), 8u);
  EXPECT_EQ(textOf(file, "Description"), "Photo CD picture IMG0001.PCD, Base/16");

  // The types other than PNG hold the record as lines of text. The line feed at the end makes the
  // search fail if the path is cut short or something follows it on the line.
  const std::string line = "Source file: " + path + "\n";
  const std::string tif = scratch("texts.tif"), jpg = scratch("texts.jpg"),
                    ppm = scratch("texts.ppm"), ycc = scratch("texts.ycc");
  convert(tif);
  convert(jpg);
  convert(ppm);
  convert(ycc);
  EXPECT_NE(textOf(readTiffFile(tif), "ImageDescription").find(line), std::string::npos);
  EXPECT_NE(textOf(readJpegFile(jpg), "comment").find(line), std::string::npos);
  // In a PPM the record sits in the header as comment lines, so the pattern asks for a "#" at the
  // start of a line. Without it, a reader would take the words for header fields.
  EXPECT_NE(readText(ppm).find("\n# " + line), std::string::npos);
  EXPECT_NE(readText(ycc + ".txt").find(line), std::string::npos);
  // The raw planes stay bare.
  EXPECT_EQ(fs::file_size(ycc), 192u * 128u * 3u);
}

// What the 16-bit rendering gives for Y, C1, C2 with no colour buttons, each channel times its
// scene-balance gain.
std::array<double, 3> wideSamples(int y, int c1, int c2, const std::array<double, 3> &gain) {
  // Maps the largest neutral sum, 255 x 1.3584, to 65535. With neutral chroma (156 and 137) and
  // gain 1 the chroma terms vanish and a sample is Y x 257: Y 100 gives 25700 and Y 255 gives
  // 65535.
  const double scale = 65535.0 / (255 * 1.3584);
  const double r = (1.3584 * y + 1.8215 * (c2 - 137)) * gain[0];
  const double g = (1.3584 * y - 0.4302726 * (c1 - 156) - 0.9271435 * (c2 - 137)) * gain[1];
  const double b = (1.3584 * y + 2.2179 * (c1 - 156)) * gain[2];
  // The gain is applied before the clamp, so a channel above full scale that the gain lowers keeps
  // its detail. Saturated colours can push a channel below 0, which becomes 0.
  return {std::clamp(r * scale, 0.0, 65535.0), std::clamp(g * scale, 0.0, 65535.0),
          std::clamp(b * scale, 0.0, 65535.0)};
}

// The scene-balance gains of an Image Pac's header: for each big-endian value v,
// e = 1 + x + x^2/2 + x^3/6 with x = |v| / 120 x 0.147825, the gain 1/e for v > 0, else e.
std::array<double, 3> sceneBalanceGains(const std::string &path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  std::array<double, 3> gains{};
  for (std::size_t k = 0; k < 3; ++k) {
    const uint8_t *at = bytes.data() + 2048 + 231 + 2 * k;
    // The two bytes are joined high byte first and then read as signed, so 0xFFF4 becomes -12.
    // Without the step through 16 bits it would stay 65524.
    const auto v = static_cast<int16_t>(static_cast<uint16_t>(at[0] << 8 | at[1]));
    const double x = std::abs(v) / 120.0 * 0.147825;
    const double e = 1 + x + x * x / 2 + x * x * x / 6;
    // For v = 12, x is 0.0147825 and e about 1.01489, so the gain is about 0.98533. For v = -12
    // the gain is e itself, and for v = 0 it is exactly 1.
    gains[k] = v > 0 ? 1 / e : e;
  }
  return gains;
}

// Checks the 16-bit rendering against the formula in wideSamples, pixel by pixel, for a grey ramp
// and for the sample picture with and without scene balance. Then it uses the ramp to show that
// steps which 8 bits merge into white stay apart.
TEST_F(PcdtoolOutput, SixteenBitsKeepTheHighlightsThatEightBitsClip) {
  const std::string ramp = scratch("ramp.pcd");
  writeBytes(ramp, lumaRamp());
  struct Case {
    std::string input, options;
    std::array<double, 3> gains;
  };
  const std::array<double, 3> none = {1, 1, 1};
  const std::array<double, 3> sample = sceneBalanceGains(*sample_);
  // With a red gain of 1 the scene-balance case could pass even if the option did nothing, so the
  // test stops here if the header gives no real correction.
  ASSERT_NE(sample[0], 1.0);  // the sample has a scene-balance block
  for (const Case &c : {Case{ramp, "", none}, Case{*sample_, "", none},
                        Case{*sample_, "--scene-balance", sample}}) {
    const std::string &input = c.input;
    SCOPED_TRACE(input + " " + c.options);
    // The reference decoder supplies the untouched YCC values, and the expected RGB is computed
    // from them. That way the 16-bit path is not compared with its own output.
    const Picture ycc = decodeReference(input, pcdBase, pcdFormatYCC);
    const std::string png = scratch("wide.png"), tif = scratch("wide.tif"),
                      narrow = scratch("narrow.png");
    for (const std::string &out : {png, tif}) {
      const ToolRun run = pcdtool("convert --depth 16 " + c.options + " " + shellQuoted(input) +
                                  " " + shellQuoted(out));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.out.find("16 bits"), std::string::npos) << run.out;
    }
    // This 8-bit file is made without the case's options, as the loop uses nothing from it but its
    // profile.
    ASSERT_EQ(pcdtool("convert " + shellQuoted(input) + " " + shellQuoted(narrow)).exitCode, 0);
    const FileContents wide = readPngFile(png);
    const FileContents wideTiff = readTiffFile(tif);
    ASSERT_TRUE(wide.read && wideTiff.read);
    EXPECT_EQ(wide.depth, 16u);
    EXPECT_EQ(wideTiff.depth, 16u);
    ASSERT_EQ(wide.width, 768u);
    ASSERT_EQ(wide.components, 3u);
    EXPECT_TRUE(wide.samples == wideTiff.samples);
    // Misses are counted and checked once at the end, since an expectation for each of the 768 x
    // 512 x 3 = 1179648 samples could flood the log. The tolerance of 2 in 65535 leaves room for
    // rounding.
    int off = 0;
    for (uint32_t row = 0; row < wide.height; ++row) {
      for (uint32_t column = 0; column < wide.width; ++column) {
        const auto expected =
            wideSamples(ycc.at(static_cast<int>(row), static_cast<int>(column), 0),
                        ycc.at(static_cast<int>(row), static_cast<int>(column), 1),
                        ycc.at(static_cast<int>(row), static_cast<int>(column), 2), c.gains);
        for (uint32_t k = 0; k < 3; ++k) {
          if (std::abs(wide.at(row, column, k) - expected[k]) > 2.0) ++off;
        }
      }
    }
    EXPECT_EQ(off, 0);

    // Both files carry the headroom profile, which is not the 8-bit file's sRGB.
    const FileContents eight = readPngFile(narrow);
    EXPECT_TRUE(validProfile(wide.icc));
    EXPECT_TRUE(wide.icc == wideTiff.icc);  // made alike whenever they are made
    EXPECT_TRUE(validProfile(eight.icc));
    EXPECT_FALSE(wide.icc == eight.icc);
  }

  // Along the ramp, the luma steps above the point where 8 bits reach white still differ.
  const std::string png = scratch("ramp16.png"), narrow = scratch("ramp8.png");
  ASSERT_EQ(pcdtool("convert --depth 16 " + shellQuoted(ramp) + " " + shellQuoted(png)).exitCode,
            0);
  ASSERT_EQ(pcdtool("convert " + shellQuoted(ramp) + " " + shellQuoted(narrow)).exitCode, 0);
  const FileContents sixteen = readPngFile(png), eight = readPngFile(narrow);
  // Collects the distinct 16-bit values found where the 8-bit picture is already at 255. A set is
  // used because about three neighbouring columns share one luma value and must count once.
  std::set<uint16_t> whiteIn8;
  for (uint32_t column = 0; column < 768; ++column) {
    // One row in the middle is enough, as the rows of the ramp are alike. Component 1 stands for
    // the other two, because the picture is neutral.
    if (eight.at(256, column, 1) == 255) whiteIn8.insert(sixteen.at(256, column, 1));
  }
  // 8 bits reach 255 at the sum 328 (Y 242): the 14 luma values above give 14 samples.
  EXPECT_EQ(whiteIn8.size(), 14u);
  EXPECT_EQ(sixteen.at(256, 767, 1), 65535);
  EXPECT_EQ(sixteen.at(256, 0, 1), 0);

  // Colour buttons reach the 16-bit rendering: brightness 10 multiplies every sum by 1.15931.
  const std::string brighter = scratch("brighter16.png");
  ASSERT_EQ(pcdtool("convert --depth 16 --brightness 10 " + shellQuoted(ramp) + " " +
                    shellQuoted(brighter))
                .exitCode,
            0);
  const FileContents lifted = readPngFile(brighter);
  // Column 300 holds luma 99 (300 x 255 / 767), so the sample is about 25443 and rises to about
  // 29496. That is well below 65535, so no clamp can hide a wrong factor.
  EXPECT_NEAR(lifted.at(256, 300, 1), sixteen.at(256, 300, 1) * 1.15931, 3.0);
}

TEST_F(PcdtoolOutput, JpegHoldsThePictureItsProfileAndTheQualityAsked) {
  // The expected pixels come from the reference decoder, so the JPEG is compared with the picture
  // itself and not with another file of the tool.
  const Picture rgb = decodeReference(*sample_, pcdBase, pcdFormatBGR);
  const std::string jpg = scratch("picture.jpg"), low = scratch("picture-low.jpeg"),
                    grey = scratch("picture-grey.jpg"), png = scratch("picture.png");
  ASSERT_EQ(pcdtool("convert " + shellQuoted(*sample_) + " " + shellQuoted(jpg)).exitCode, 0);
  ASSERT_EQ(
      pcdtool("convert --quality 40 " + shellQuoted(*sample_) + " " + shellQuoted(low)).exitCode,
      0);
  ASSERT_EQ(pcdtool("convert -f luma " + shellQuoted(*sample_) + " " + shellQuoted(grey)).exitCode,
            0);
  ASSERT_EQ(pcdtool("convert " + shellQuoted(*sample_) + " " + shellQuoted(png)).exitCode, 0);

  const FileContents file = readJpegFile(jpg);
  ASSERT_TRUE(file.read);
  ASSERT_EQ(file.width, 768u);
  ASSERT_EQ(file.height, 512u);
  ASSERT_EQ(file.components, 3u);
  // JPEG is lossy, so single samples may differ. The mean absolute difference over the whole
  // picture is bounded instead, which still catches swapped channels or shifted rows.
  double total = 0;
  for (std::size_t i = 0; i < rgb.samples.size(); ++i) {
    total += std::abs(static_cast<int>(file.samples[i]) - rgb.samples[i]);
  }
  EXPECT_LT(total / static_cast<double>(rgb.samples.size()), 2.5);
  EXPECT_TRUE(validProfile(file.icc));
  EXPECT_TRUE(file.icc == readPngFile(png).icc);
  // Quality 40 must give a clearly smaller file than the default, by a factor above 1.5: against a
  // file of 90000 bytes it has to stay below 60000. A quality option that was ignored would give
  // equal sizes and fail.
  EXPECT_LT(fs::file_size(low) * 3 / 2, fs::file_size(jpg));
  const FileContents greyFile = readJpegFile(grey);
  EXPECT_EQ(greyFile.components, 1u);
  // A one-channel file must not carry the RGB profile, as its colour space would not match the
  // data.
  EXPECT_TRUE(greyFile.icc.empty());

  // A combination of options the tool must reject, the output name that goes with it, and a part
  // of the expected message. The extension matters, because it decides the type when no --to is
  // given.
  struct Refusal {
    const char *options, *file, *inError;
  };
  const Refusal refusals[] = {
      {"-f ycc", "refused.jpg", "a JPEG file holds rgb or luma"},
      {"--depth 16", "refused.jpg", "--depth 16 renders rgb into a PNG or TIFF file"},
      {"--depth 16", "refused.ppm", "--depth 16"},
      {"--depth 16 -f luma", "refused16.png", "--depth 16"},
      {"--depth 12", "refused.png", "--depth"},
      {"--quality 0", "refused.jpg", "--quality"},
      {"--png-compression 10", "refused.png", "--png-compression"},
  };
  const std::string batchOut = shellQuoted(scratch("refused-batch"));
  // In a batch the type comes from --to and not from a file name, so the same limit on 16 bits has
  // to be enforced on that way in as well.
  const ToolRun batch =
      pcdtool("convert --depth 16 --to jpg " + shellQuoted(*sample_) + " -o " + batchOut);
  EXPECT_EQ(batch.exitCode, 2);
  EXPECT_NE(batch.err.find("--depth 16 renders rgb"), std::string::npos) << batch.err;
  for (const Refusal &refusal : refusals) {
    SCOPED_TRACE(refusal.options);
    // A file left by an earlier run would make the last check fail, so it is removed first. Its
    // absence afterwards shows that the refusal came before anything was written.
    fs::remove(scratch(refusal.file));
    const ToolRun run = pcdtool("convert " + std::string(refusal.options) + " " +
                                shellQuoted(*sample_) + " " + shellQuoted(scratch(refusal.file)));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(refusal.inError), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch(refusal.file)));
  }
}

TEST_F(PcdtoolOutput, StandardInputAndStandardOutput) {
  const std::string in = shellQuoted(*sample_);
  struct Type {
    const char *to, *file;
  };
  // TIFF and raw planes are assembled aside first; the others stream.
  for (const Type &type :
       {Type{"png", "byname.png"}, Type{"tif", "byname.tif"}, Type{"jpg", "byname.jpg"},
        Type{"ppm", "byname.ppm"}, Type{"ycc", "byname.ycc"}}) {
    SCOPED_TRACE(type.to);
    const std::string named = scratch(type.file), piped = scratch(std::string("piped.") + type.to);
    ASSERT_EQ(pcdtool("convert -r base/4 " + in + " " + shellQuoted(named)).exitCode, 0);
    // The shell redirects the output straight into a file, so binary data reaches it unchanged.
    // --to is needed here because "-" has no extension to tell the type.
    const int status = std::system((shellQuoted(PCDTOOL_PATH) + " convert -r base/4 --to " +
                                    type.to + " " + in + " - > " + shellQuoted(piped))
                                       .c_str());
    ASSERT_EQ(status, 0);
    // The same file, but for the texts (the same too here) : compare whole files.
    EXPECT_TRUE(readBytes(named) == readBytes(piped));
  }

  const std::string fromPipe = scratch("from-pipe.png"), byName = scratch("by-name.png");
  // The output goes to a named file, so what the tool prints about it is of no interest and is
  // dropped.
  ASSERT_EQ(std::system((shellQuoted(PCDTOOL_PATH) + " convert -r base/4 - " +
                         shellQuoted(fromPipe) + " < " + in + " > /dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(pcdtool("convert -r base/4 " + in + " " + shellQuoted(byName)).exitCode, 0);
  const FileContents piped = readPngFile(fromPipe);
  // Only pixels are compared here: the texts must differ, as a picture from standard input has no
  // path and its source is recorded as "-".
  EXPECT_TRUE(piped.samples == readPngFile(byName).samples);
  EXPECT_EQ(textOf(piped, "Source file"), "-");
  EXPECT_EQ(textOf(piped, "Description"), "Photo CD picture standard input, Base/4");

  const ToolRun untyped = pcdtool("convert " + in + " -");
  EXPECT_EQ(untyped.exitCode, 2);
  EXPECT_NE(untyped.err.find("needs --to"), std::string::npos) << untyped.err;
  // With "-" as output, standard output belongs to picture data, so even a usage error must leave
  // it empty.
  EXPECT_TRUE(untyped.out.empty());
  // An empty input is a failure at run time (1) and not a usage error (2), and the message has to
  // name standard input since there is no path to show.
  const ToolRun notPcd = pcdtool("convert - " + shellQuoted(scratch("x.png")) + " < /dev/null");
  EXPECT_EQ(notPcd.exitCode, 1);
  EXPECT_NE(notPcd.err.find("standard input"), std::string::npos) << notPcd.err;
}

TEST_F(PcdtoolOutput, PngAtEveryCompressionLevelHoldsTheSamePixels) {
  // 16Base rows fill many pieces, compressed on several threads and joined into one stream.
  const Picture rgb = decodeReference(*sixteenBase_, 5, pcdFormatBGR);
  // The 8-bit reference is widened to 16 bits per sample, the type readPngFile gives for both
  // depths, so that the two vectors can be compared directly.
  std::vector<uint16_t> expected(rgb.samples.begin(), rgb.samples.end());
  std::vector<uint16_t> wide;
  uintmax_t previous = 0;
  std::map<int, uintmax_t> sizes;
  // The order matters: the size check at level 9 compares with the level before it, 6, and the
  // first round sets the 16-bit pixels that later rounds are held to.
  for (const int level : {0, 1, 2, 6, 9}) {
    SCOPED_TRACE(level);
    const std::string out = scratch("level.png"), out16 = scratch("level16.png");
    const std::string options = "-r 16base --png-compression " + std::to_string(level) + " ";
    ASSERT_EQ(pcdtool("convert " + options + shellQuoted(*sixteenBase_) + " " + shellQuoted(out))
                  .exitCode,
              0);
    const FileContents file = readPngFile(out);
    ASSERT_TRUE(file.read);
    EXPECT_TRUE(file.samples == expected);
    if (level == 0) {
      // Level 0 stores without compressing, so the file has to be larger than the bare samples by
      // the filter byte of each row and the chunk headers.
      EXPECT_GT(fs::file_size(out), rgb.samples.size());
    } else if (level == 9) {
      EXPECT_LT(fs::file_size(out), previous);
    }
    previous = fs::file_size(out);
    sizes[level] = previous;
    ASSERT_EQ(pcdtool("convert --depth 16 " + options + shellQuoted(*sixteenBase_) + " " +
                      shellQuoted(out16))
                  .exitCode,
              0);
    const FileContents file16 = readPngFile(out16);
    ASSERT_TRUE(file16.read);
    // No 16-bit reference is decoded here. The pixels of level 0 are kept, and each later level
    // must give the same ones; their correctness is the subject of the 16-bit test.
    if (wide.empty()) wide = file16.samples;
    EXPECT_TRUE(file16.samples == wide);
  }
  EXPECT_EQ(wide.size(), expected.size());
  // The fast default does not pay for its speed with a file many times larger on a scene of
  // repeated detail, where runs alone would give ten times the size.
  EXPECT_LT(sizes[1], sizes[6] * 3 / 2);
}

// Every name in the scratch folder that starts with `stem` and is a passing (part) file.
std::vector<std::string> partFilesOf(const std::string &stem) {
  std::vector<std::string> found;
  for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(scratch("")))) {
    const std::string name = entry.path().filename().string();
    // The stem is a full output name such as "limited.ppm", so an entry like "limited.ppm.part-1"
    // is found while the finished file is not. Folders below the scratch folder are not searched.
    if (name.starts_with(stem) && name.find(".part-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Makes writing fail in the middle, first by a file-size limit and then on a full device. The tool
// must end with 1, give the reason, keep the earlier output whole and leave no part file behind.
TEST_F(PcdtoolOutput, AWriteThatFailsPartWayIsReportedAndKeepsTheFileThatWasThere) {
  const std::string in = shellQuoted(*sample_);
  // The old content is larger than the limit too. It is written by the test itself, outside the
  // limited shell, and its uniform bytes make a partial overwrite show up.
  const std::vector<uint8_t> before(300000, 0xAB);
  struct Case {
    const char *file, *options, *reason;  // libpng gives a reason of its own
  };
  // Each output is larger than the limit of 128 KiB (PNG stored, not compressed).
  for (const Case &type :
       {Case{"limited.ppm", "", "File too large"}, Case{"limited.pgm", "-f luma", "File too large"},
        Case{"limited.ycc", "", "File too large"},
        Case{"limited.png", "--png-compression 0", "Write Error"}}) {
    SCOPED_TRACE(type.file);
    const std::string out = scratch(type.file);
    writeBytes(out, before);
    // The shell gives the tool a file-size limit and ignores the signal that would end it at the
    // limit, so that the write fails with EFBIG as a full disk fails with ENOSPC.
    const ToolRun run =
        pcdtool("convert -r base " + std::string(type.options) + " " + in + " " + shellQuoted(out),
                "ulimit -f 256; trap '' XFSZ; ");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write " + out + ": " + type.reason), std::string::npos)
        << run.err;
    EXPECT_TRUE(readBytes(out) == before);
    EXPECT_TRUE(partFilesOf(type.file).empty());
  }
  // Standard output on a full device.
  const std::string err = scratch("full-stderr.txt");
  for (const char *to : {"ppm", "ycc", "png"}) {
    SCOPED_TRACE(to);
    const int status = std::system((shellQuoted(PCDTOOL_PATH) + " convert -r base --to " + to +
                                    " " + in + " - > /dev/full 2> " + shellQuoted(err))
                                       .c_str());
    // The value from std::system is a wait status and not an exit code, so it must be seen to be a
    // normal exit before the code is taken out of it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = readText(err);
    EXPECT_NE(text.find("cannot write -: "), std::string::npos) << text;
    // /dev/full answers writes with ENOSPC, whose text the raw types pass on. PNG is left out
    // because the reason there is libpng's own.
    if (std::string(to) != "png") {
      EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    }
  }
}

TEST_F(PcdtoolOutput, AReplacedOutputHoldsExactlyTheNewPicture) {
  const std::string in = shellQuoted(*sample_);
  for (const char *name : {"replaced.ppm", "replaced.pgm", "replaced.ycc"}) {
    SCOPED_TRACE(name);
    // `fresh` is converted to a path where no file exists and serves as the expected result, while
    // `out` replaces a file. Equal bytes show that what was there before has no influence.
    const std::string out = scratch(name), fresh = scratch(std::string("fresh-") + name);
    const std::string format = fs::path(name).extension() == ".pgm" ? "-f luma " : "";
    fs::remove(fresh);
    ASSERT_EQ(pcdtool("convert -r base " + format + in + " " + shellQuoted(fresh)).exitCode, 0);
    // A longer file of other bytes first: nothing of it may be left after the new picture.
    writeBytes(out, std::vector<uint8_t>(2 * 1024 * 1024, 0xAB));
    ASSERT_EQ(pcdtool("convert -r base " + format + in + " " + shellQuoted(out)).exitCode, 0);
    EXPECT_TRUE(readBytes(out) == readBytes(fresh));
    if (fs::path(name).extension() == ".ycc") {
      EXPECT_EQ(fs::file_size(out), 768u * 512u * 3u);
    } else {
      const Picture picture = readNetpbm(out);
      // Reading the file back also checks that its header is at the start and intact. The raw
      // planes have no header, so their exact size is checked instead.
      EXPECT_EQ(picture.width * picture.height, 768 * 512);
    }
    EXPECT_TRUE(partFilesOf(name).empty());
  }
}

}  // namespace
