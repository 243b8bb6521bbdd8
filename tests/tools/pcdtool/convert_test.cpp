// pcdtool convert: the picture files it writes hold what the toolkit delivers for the same
// settings, read back here through libpng or by hand and compared with PCDgetBlock.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"
#include "picture_read.h"
#include "tool_run.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace {

namespace w = ir::writer;
using namespace ir::pcdtool::test;

// Runs the pcdtool command on generated Image Pacs and checks the picture files it writes. Most
// tests read the output back and compare it sample for sample with a reference that decodes the
// same Image Pac directly, using the choices held in this struct; others compare two output files,
// or check against the known scene or a coordinate formula, so a mistake shared by tool and
// toolkit can still show. The last test covers refused or failing runs: exit code, error text and
// absence of an output file. Defaults here match a convert run without options: Base, rgb, no
// buttons, no sharpening.
struct Settings {
  uint32_t resolution = pcdBase;
  uint32_t format = pcdFormatBGR;
  std::optional<uint32_t> transform;  // none: the orientation set at open
  std::optional<PCDcolorButtons> buttons;
  bool sharpen = false;
};

// The whole picture in one PCDgetBlock, red first for format 11 as a picture file has it.
Picture decodeWithToolkit(const std::string &path, const Settings &settings) {
  Picture picture;
  // The name goes in through a non-const pointer, so it is copied to a writable buffer; the vector
  // adds no terminator of its own, hence the explicit zero byte.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  EXPECT_NE(stream, nullptr) << path;
  // Checks here are EXPECT, since ASSERT needs a function returning void. Without a handle the
  // untouched Picture is returned at once, so the later calls never get a null one.
  if (stream == nullptr) return picture;
  PCDimageHandle image = nullptr;
  EXPECT_EQ(PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream)), nullptr, &image),
            pcdSuccess);
  if (image == nullptr) return picture;
  EXPECT_EQ(PCDsetResolution(image, settings.resolution), pcdSuccess);
  EXPECT_EQ(PCDsetFormat(image, settings.format), pcdSuccess);
  if (settings.transform) {
    EXPECT_EQ(PCDsetTransform(image, *settings.transform), pcdSuccess);
  }
  if (settings.buttons) {
    EXPECT_EQ(PCDsetColorButtons(image, &*settings.buttons), pcdSuccess);
  }
  if (settings.sharpen) {
    EXPECT_EQ(PCDsetSharpen(image, 1), pcdSuccess);
  }
  PCDrect rect{};
  // The size is asked for after resolution and transform are set, because both change it: a 768 x
  // 512 picture under transform 4 is 512 wide and 768 high.
  EXPECT_EQ(PCDgetSize(image, &rect), pcdSuccess);
  picture.width = rect.right - rect.left;
  picture.height = rect.bottom - rect.top;
  picture.components = settings.format == pcdFormatLuma ? 1 : 3;
  // Rows are packed without padding, and the same figure serves as the line stride below. Base in
  // rgb gives 768 * 3 = 2304 bytes a row and 2304 * 512 = 1179648 in all.
  const auto rowBytes = static_cast<std::size_t>(picture.width * picture.components);
  picture.samples.assign(rowBytes * static_cast<std::size_t>(picture.height), 0);
  EXPECT_EQ(PCDgetBlock(image, nullptr, picture.samples.data(), static_cast<int64_t>(rowBytes)),
            pcdSuccess);
  PCDclose(image);
  // Only BGR is reordered; YCC and luma samples stay as delivered. A pixel delivered as 30, 40,
  // 200 becomes 200, 40, 30, and three components per pixel keep at + 2 inside the buffer.
  if (settings.format == pcdFormatBGR) {
    for (std::size_t at = 0; at < picture.samples.size(); at += 3) {
      std::swap(picture.samples[at], picture.samples[at + 2]);
    }
  }
  return picture;
}

// Looks for the four letters anywhere in the file's bytes instead of walking the chunk list; the
// match is case-sensitive, as PNG chunk types are.
bool hasPngChunk(const std::string &path, const char *type) {
  return readText(path).find(type) != std::string::npos;
}

// pcdtool convert with the options before the two files.
ToolRun convert(const std::string &options, const std::string &in, const std::string &out) {
  // Options go in unquoted so that the shell splits them into separate arguments, while each path
  // is quoted to stay one argument. Empty options merely leave an extra space.
  return pcdtool("convert " + options + " " + shellQuoted(in) + " " + shellQuoted(out));
}

class PcdtoolConvert : public testing::Test {
 protected:
  // Runs once for the whole suite, so the sample Image Pac is written a single time and shared.
  // Tests must only read it; those needing another picture write their own file.
  static void SetUpTestSuite() {
    sample_ = scratch("convert-sample.pcd");
    writeBytes(sample_, w::writeSampleImagePac());
  }
  static std::string sample_;
};
// A static member that is not inline needs this one definition outside the class.
std::string PcdtoolConvert::sample_;

TEST_F(PcdtoolConvert, EachBaseResolutionAndFormatHoldsWhatTheToolkitDelivers) {
  // The names vary in letter case on purpose: matching must ignore it. The code column is the
  // number the toolkit takes for the same resolution.
  struct Resolution {
    const char *name;
    uint32_t code;
    int width, height;
  };
  // Base is decoded in more than one strip, so the joins between strips are covered too.
  const Resolution resolutions[] = {{"base/64", 0, 96, 64},
                                    {"Base/16", 1, 192, 128},
                                    {"base/4", 2, 384, 256},
                                    {"BASE", 3, 768, 512}};
  struct Format {
    const char *name;
    uint32_t code;
    const char *file;
  };
  const Format formats[] = {{"rgb", pcdFormatBGR, "png"},   {"rgb", pcdFormatBGR, "ppm"},
                            {"luma", pcdFormatLuma, "png"}, {"luma", pcdFormatLuma, "pgm"},
                            {"ycc", pcdFormatYCC, "png"},   {"ycc", pcdFormatYCC, "ppm"}};
  for (const Resolution &resolution : resolutions) {
    for (const Format &format : formats) {
      SCOPED_TRACE(std::string(resolution.name) + " " + format.name + " " + format.file);
      // Runs with the same extension overwrite one file. The ASSERT on the exit code ends the test
      // before a leftover from the previous round could be compared.
      const std::string out = scratch(std::string("convert.") + format.file);
      const ToolRun run =
          convert(std::string("-r ") + resolution.name + " --format " + format.name, sample_, out);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const Picture file = readPicture(out);
      EXPECT_EQ(file.width, resolution.width);
      EXPECT_EQ(file.height, resolution.height);
      expectSamePicture(file, decodeWithToolkit(sample_, {resolution.code, format.code, {}, {}}));
      if (std::string(format.file) == "png") {
        // rgb carries the sRGB profile, luma the sRGB chunk; ycc samples are no sRGB colours.
        EXPECT_EQ(hasPngChunk(out, "iCCP"), format.code == pcdFormatBGR);
        EXPECT_EQ(hasPngChunk(out, "sRGB"), format.code == pcdFormatLuma);
      }
    }
  }
}

TEST_F(PcdtoolConvert, RgbFilesAreRedGreenBlue) {
  // The scene's top-left patch is a strong red.
  const std::string out = scratch("order.ppm");
  // No options at all, so this also relies on the defaults being Base and rgb.
  ASSERT_EQ(convert("", sample_, out).exitCode, 0);
  const Picture file = readPicture(out);
  const w::RgbImage scene = w::syntheticSceneRgb();
  ASSERT_EQ(file.width, scene.width);
  // Offset of row 20, column 20 in a packed 768-pixel-wide rgb picture: (15360 + 20) * 3 = 46140.
  const std::size_t at = (20 * 768 + 20) * 3;
  for (int k = 0; k < 3; ++k) {
    // The scene has been through encoding and decoding, so the samples are only near the original;
    // 12 is the allowed difference per component.
    EXPECT_NEAR(file.at(20, 20, k), scene.rgb[at + static_cast<std::size_t>(k)], 12) << k;
  }
  // These two limits fail if red and blue change places, whatever the reference scene says.
  EXPECT_GT(file.at(20, 20, 0), 150);
  EXPECT_LT(file.at(20, 20, 2), 80);
}

TEST_F(PcdtoolConvert, ResolutionCodesNameTheSameResolutions) {
  const std::string byName = scratch("by-name.pgm"), byCode = scratch("by-code.pgm");
  for (const auto &[name, code] :
       {std::pair{"base/64", "0"}, std::pair{"base/4", "2"}, std::pair{"base", "3"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(convert("-f luma -r " + std::string(name), sample_, byName).exitCode, 0);
    // Both options are given as numbers here, so format code 10 is checked against the name luma
    // along with the resolution codes.
    ASSERT_EQ(convert("-f 10 -r " + std::string(code), sample_, byCode).exitCode, 0);
    EXPECT_EQ(readBytes(byName), readBytes(byCode));
  }
}

// Where stored pixel (r, c) of an H x W picture lands, for each transform code.
std::pair<int, int> transformed(uint32_t code, int r, int c, int H, int W) {
  // Codes 1 to 3 reverse rows, columns or both. Codes 4 to 7 also exchange the axes, so the result
  // has W rows and H columns.
  switch (code) {
  case 1:
    return {H - 1 - r, c};
  case 2:
    return {r, W - 1 - c};
  case 3:
    return {H - 1 - r, W - 1 - c};
  case 4:
    // A counter-clockwise quarter turn. With H = 128 and W = 192, the stored top-left (0, 0) lands
    // at (191, 0), the bottom-left, and the stored top-right (0, 191) lands at (0, 0).
    return {W - 1 - c, r};
  case 5:
    return {c, r};
  case 6:
    return {W - 1 - c, H - 1 - r};
  case 7:
    // The clockwise turn: the stored top-left (0, 0) lands at (0, 127), the top-right of the
    // turned picture.
    return {c, H - 1 - r};
  default:
    return {r, c};
  }
}

TEST_F(PcdtoolConvert, TransformsByNameAndByCode) {
  const std::string storedFile = scratch("stored.pgm");
  // Written with -t none so that this file is in stored order, the order transformed() maps from.
  ASSERT_EQ(convert("-r base/16 -f luma -t none", sample_, storedFile).exitCode, 0);
  const Picture stored = readPicture(storedFile);
  ASSERT_EQ(stored.width, 192);
  ASSERT_EQ(stored.height, 128);

  // The first eight entries cover each code once; the last three are second names for codes 1, 4
  // and 7, one of them in mixed case.
  const std::pair<const char *, uint32_t> names[] = {
      {"none", 0},        {"flip", 1},          {"mirror", 2},      {"rotate-180", 3},
      {"rotate-90", 4},   {"transpose", 5},     {"transverse", 6},  {"rotate-270", 7},
      {"upside-down", 1}, {"rotate-90-ccw", 4}, {"Rotate-90-CW", 7}};
  const std::string byName = scratch("by-name.pgm"), byCode = scratch("by-code.pgm");
  for (const auto &[name, code] : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(convert("-r base/16 -f luma -t " + std::string(name), sample_, byName).exitCode, 0);
    ASSERT_EQ(
        convert("-r base/16 -f luma --transform " + std::to_string(code), sample_, byCode).exitCode,
        0);
    EXPECT_EQ(readBytes(byName), readBytes(byCode));

    const Picture file = readPicture(byName);
    // Bit 2 is set in exactly codes 4 to 7, the ones that exchange width and height.
    const bool turned = (code & 4u) != 0;
    ASSERT_EQ(file.width, turned ? 128 : 192);
    ASSERT_EQ(file.height, turned ? 192 : 128);
    // Mismatches are counted and checked once, so a wrong transform gives one failure instead of
    // up to 128 * 192 = 24576.
    int wrong = 0;
    for (int r = 0; r < 128; ++r) {
      for (int c = 0; c < 192; ++c) {
        const auto [row, column] = transformed(code, r, c, 128, 192);
        if (file.at(row, column, 0) != stored.at(r, c, 0)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// convert reads the picture in strips of about a megabyte; turned, each strip is a band of stored
// columns. Sharpened, the file must still be the whole picture sharpened at once, with no
// unsharpened lines at the strip edges.
TEST_F(PcdtoolConvert, SharpenedTurnedStripsEqualTheWholeSharpenedPicture) {
  const std::string four = scratch("sharpen-4base.pcd");
  writeBytes(four, w::writeHigherResolutionImagePac(w::syntheticScene4Base()).bytes);
  // Turned, the 1536 x 1024 picture has 1536 rows. In rgb that makes four strips of 341 rows and a
  // last one of 172; in luma, one of 1024 and one of 512. Each case therefore has at least one
  // join where sharpening needs rows from the neighbouring strip.
  struct Case {
    const char *transform;
    uint32_t code, format;
    const char *file;
  };
  // 1024 turned columns: rgb in strips of 341 rows, luma in strips of 1024 rows.
  for (const Case &c : {Case{"rotate-90", 4, pcdFormatBGR, "sharp-90.ppm"},
                        Case{"rotate-90", 4, pcdFormatLuma, "sharp-90.pgm"},
                        Case{"transverse", 6, pcdFormatBGR, "sharp-transverse.ppm"},
                        Case{"none", 0, pcdFormatBGR, "sharp-upright.ppm"}}) {
    SCOPED_TRACE(c.file);
    const std::string out = scratch(c.file);
    const ToolRun run = convert(std::string("-r 4base --sharpen -t ") + c.transform +
                                    (c.format == pcdFormatLuma ? " -f luma" : ""),
                                four, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Settings settings;
    settings.resolution = pcd4Base;
    settings.format = c.format;
    settings.transform = c.code;
    settings.sharpen = true;
    // The reference comes from a single call over the whole picture, so it has no strip edges.
    const Picture whole = decodeWithToolkit(four, settings);
    const Picture file = readPicture(out);
    ASSERT_EQ(file.width, whole.width);
    ASSERT_EQ(file.height, whole.height);
    EXPECT_TRUE(file.samples == whole.samples);
    // Sharpening did change the picture: the comparison is not of two unsharpened ones.
    settings.sharpen = false;
    EXPECT_FALSE(decodeWithToolkit(four, settings).samples == whole.samples);
  }
}

TEST_F(PcdtoolConvert, ByDefaultThePictureComesOutUpright) {
  // Stored landscape, to be shown turned 90 degrees counter-clockwise (transform 4).
  w::ImagePacOptions options;
  // Sets only the orientation recorded in the Image Pac; the scene itself is still stored as 768 x
  // 512.
  options.orientation = w::StoredOrientation::rotate90CounterClockwise;
  const std::string turned = scratch("turned.pcd");
  writeBytes(turned, w::writeImagePac(w::syntheticScene(), options));

  const std::string upright = scratch("upright.png"), asStored = scratch("as-stored.png");
  ASSERT_EQ(convert("", turned, upright).exitCode, 0);
  ASSERT_EQ(convert("-t none", turned, asStored).exitCode, 0);
  const Picture shown = readPicture(upright);
  EXPECT_EQ(shown.width, 512);
  EXPECT_EQ(shown.height, 768);
  // Transform 4 is requested explicitly here instead of leaving the orientation from open, so the
  // default run is held to a stated turn.
  expectSamePicture(shown, decodeWithToolkit(turned, {pcdBase, pcdFormatBGR, 4u, {}}));
  // An explicit none overrides the recorded orientation, giving back the stored width.
  EXPECT_EQ(readPicture(asStored).width, 768);
}

TEST_F(PcdtoolConvert, ColourButtonsReachTheConversion) {
  const std::string plain = scratch("plain.png"), adjusted = scratch("adjusted.png");
  ASSERT_EQ(convert("-r base/4", sample_, plain).exitCode, 0);
  // Negative values stand as separate arguments, so the parser must take -3 and -50 as values and
  // not as options.
  const ToolRun run = convert(
      "-r base/4 --brightness 10 --red 5 --green -3 --blue 7 "
      "--saturation -50 --scene-balance",
      sample_, adjusted);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  PCDcolorButtons buttons{};
  buttons.brightness = 10;
  buttons.red = 5;
  buttons.green = -3;
  buttons.blue = 7;
  buttons.saturation = -50;
  buttons.sceneBalance = 1;
  const Picture file = readPicture(adjusted);
  expectSamePicture(file, decodeWithToolkit(sample_, {pcdBase4, pcdFormatBGR, {}, buttons}));
  // Guards against buttons being ignored on both sides, which would make the comparison above
  // pass.
  EXPECT_FALSE(file.samples == readPicture(plain).samples);

  // Saturation -200 takes all colour away.
  const std::string grey = scratch("grey.ppm");
  ASSERT_EQ(convert("-r base/4 --saturation -200", sample_, grey).exitCode, 0);
  const Picture greyFile = readPicture(grey);
  int coloured = 0;
  for (std::size_t at = 0; at + 3 <= greyFile.samples.size(); at += 3) {
    const uint8_t *p = &greyFile.samples[at];
    // A pixel is grey when its three components are exactly equal; no tolerance is given.
    if (p[0] != p[1] || p[1] != p[2]) ++coloured;
  }
  EXPECT_EQ(coloured, 0);
}

TEST_F(PcdtoolConvert, RefusalsGiveTheirExitCodesAndLeaveNoFile) {
  const std::string notPcd = scratch("not-a.pcd");
  writeBytes(notPcd, std::vector<uint8_t>(8192, 0));
  // Ends inside the Base image: the lower resolutions decode, Base fails part way.
  std::vector<uint8_t> truncated = w::writeSampleImagePac();
  truncated.resize(300 * w::kSectorBytes);
  const std::string cut = scratch("cut.pcd");
  writeBytes(cut, truncated);
  // An Image Pac under a picture file's name, given as its own output.
  const std::string self = scratch("self.png");
  // The .png name gets past the extension check, so the refusal must come from noticing that both
  // paths are the same file.
  writeBytes(self, w::writeSampleImagePac());
  const std::string in = shellQuoted(sample_);
  const std::string png = shellQuoted(scratch("refused.png"));
  // Exit code 2 goes with a faulty command line: unknown names, values out of range, an unsuitable
  // extension or a missing argument. Code 1 goes with a well-formed command that the files or the
  // picture cannot satisfy. inError needs to be only part of the message.
  struct Case {
    const char *name;
    std::string args;
    int exitCode;
    const char *inError;
  };
  const std::vector<Case> cases = {
      {"unknown resolution", "convert -r huge " + in + " " + png, 2,
       "unknown resolution \"huge\"; the resolutions are Base/64, Base/16, Base/4, Base, 4Base, "
       "16Base, 64Base"},
      {"resolution code 7", "convert -r 7 " + in + " " + png, 2, "unknown resolution"},
      {"resolution not offered", "convert -r 4base " + in + " " + png, 1,
       "does not offer 4Base; it offers Base/64, Base/16, Base/4, Base\n"},
      {"64Base not offered", "convert -r 6 " + in + " " + png, 1, "does not offer 64Base"},
      {"bad extension", "convert " + in + " " + shellQuoted(scratch("refused.gif")), 2,
       "must end in .png, .ppm, .pgm, .tif, .tiff, .jpg, .jpeg or .ycc"},
      {"no extension", "convert " + in + " " + shellQuoted(scratch("refused")), 2, "must end in"},
      {"luma into ppm", "convert -f luma " + in + " " + shellQuoted(scratch("refused.ppm")), 2,
       ".ppm file holds three components"},
      {"rgb into pgm", "convert " + in + " " + shellQuoted(scratch("refused.pgm")), 2,
       ".pgm file holds one component"},
      {"unknown format", "convert -f cmyk " + in + " " + png, 2, "unknown format"},
      {"unknown transform", "convert -t spin " + in + " " + png, 2, "unknown transform"},
      {"transform code 8", "convert -t 8 " + in + " " + png, 2, "unknown transform"},
      {"button out of range", "convert --red 40000 " + in + " " + png, 2, "--red"},
      {"missing input", "convert " + shellQuoted(scratch("absent.pcd")) + " " + png, 1,
       "cannot open"},
      {"not an Image Pac", "convert " + shellQuoted(notPcd) + " " + png, 1,
       "is not a Photo CD image"},
      {"unwritable output", "convert " + in + " " + shellQuoted(scratch("no/such/dir/x.png")), 1,
       "cannot write"},
      {"missing output", "convert " + in, 2, ""},
      {"decoding fails part way", "convert " + shellQuoted(cut) + " " + png, 1,
       "cannot decode rows 0-"},
      {"output is the input", "convert " + shellQuoted(self) + " " + shellQuoted(self), 1,
       "is the input file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = pcdtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
    // Nothing may appear on standard output, so the message is required to be on the error stream
    // alone.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Checked after all the cases, since many share refused.png. It includes the run that fails
  // while decoding, which must not leave a partial picture behind.
  for (const char *name : {"refused.png", "refused.gif", "refused", "refused.ppm", "refused.pgm"}) {
    EXPECT_FALSE(std::ifstream(scratch(name)).good()) << name;
  }
  // The input named as its own output must still hold its original bytes, so the refusal has to
  // come before the file is opened for writing.
  EXPECT_EQ(readBytes(self), w::writeSampleImagePac());
  // The same cut file converts at Base/4, which shows that the earlier failure came from the
  // missing Base data and not from the file being rejected outright.
  EXPECT_EQ(convert("-r base/4", cut, scratch("cut.png")).exitCode, 0);
}

}  // namespace
