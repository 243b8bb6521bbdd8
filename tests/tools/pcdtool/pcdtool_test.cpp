// Runs the built pcdtool as a user would and checks what it prints, writes and returns.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "picture_read.h"
#include "tool_run.h"
#include "writer/image_pac_writer.h"

namespace {

namespace w = ir::writer;
using namespace ir::pcdtool::test;

// The file must equal the writer's own sample byte for byte, and the printed description is
// checked line by line. The line feeds in the patterns keep "768 x 512" from matching the
// beginning of a longer line.
TEST(Pcdtool, SampleWritesTheBuiltInImagePacAndDescribesIt) {
  const std::string file = scratch("sample.pcd");
  const ToolRun run = pcdtool("sample " + shellQuoted(file));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readBytes(file), w::writeSampleImagePac());

  for (const char *line :
       {"Photo CD Image Pac, version 0.5\n", "orientation: upright as stored (transform 0)\n",
        "highest resolution: Base\n", "resolutions offered: 4 (width x height as shown)\n",
        "0  Base/64: 96 x 64\n", "1  Base/16: 192 x 128\n", "2  Base/4: 384 x 256\n",
        "3  Base: 768 x 512\n", "scene balance: red 12, green 0, blue -12\n",
        "header bytes 22-41: \"ir_pcd synthetic\"\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n--- got:\n" << run.out;
  }
  // The picture ends at Base, so no higher resolution may be listed.
  EXPECT_EQ(run.out.find("4Base"), std::string::npos);

  // info describes the same file in the same words.
  const ToolRun info = pcdtool("info " + shellQuoted(file));
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The output of info must appear whole within that of sample, which may print more around it.
  EXPECT_NE(run.out.find(info.out), std::string::npos);
  EXPECT_TRUE(info.err.empty()) << info.err;
}

TEST(Pcdtool, EncodeWritesWhatTheWriterMakesOfThePicture) {
  const w::RgbImage scene = w::syntheticSceneRgb();
  const std::string png = scratch("scene.png"), pcd = scratch("scene.pcd");
  writePng(png, scene);
  const ToolRun run = pcdtool("encode " + shellQuoted(png) + " " + shellQuoted(pcd));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // PNG is lossless, so the scene that went in is the scene the tool reads. The writer library
  // applied to it directly must therefore give the same bytes, which covers both the PNG reading
  // and the colour conversion.
  EXPECT_EQ(readBytes(pcd), w::writeImagePac(w::rgbToYcc(scene)));
  EXPECT_NE(run.out.find("wrote"), std::string::npos);
}

TEST(Pcdtool, EncodeStoresAPortraitPictureTurnedAndSaysSo) {
  // A portrait picture whose top-left pixel is red and bottom-left pixel blue.
  w::RgbImage portrait{512, 768, std::vector<uint8_t>(512 * 768 * 3, 128)};
  const auto paint = [&](std::size_t x, std::size_t y, uint8_t r, uint8_t g, uint8_t b) {
    const std::size_t at = (y * 512 + x) * 3;
    portrait.rgb[at] = r;
    portrait.rgb[at + 1] = g;
    portrait.rgb[at + 2] = b;
  };
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      paint(x, y, 230, 20, 20);
      // Counts rows up from the bottom: y 0 to 63 paints rows 767 to 704. Blocks of 64 x 64 keep
      // the corner chroma samples, each covering 2 x 2 pixels, well inside one colour.
      paint(x, 767 - y, 20, 20, 230);
    }
  const std::string png = scratch("portrait.png"), pcd = scratch("portrait.pcd");
  writePng(png, portrait);
  ASSERT_EQ(pcdtool("encode " + shellQuoted(png) + " " + shellQuoted(pcd)).exitCode, 0);

  const std::vector<uint8_t> file = readBytes(pcd);
  // The file is measured in sectors of 2048 bytes, and 384 of them are 786432 bytes. The fixed
  // offsets read below rely on this size.
  ASSERT_EQ(file.size(), 384u * 2048u);
  EXPECT_EQ(file[2048 + 1538] & 0x03, 1);  // turned back counter-clockwise by readers
  // Turned clockwise for storage: upright top-left lands at stored top-right, upright
  // bottom-left at stored top-left. Red has high chroma 2, blue high chroma 1.
  const std::size_t chroma1 = 196608 + 1536, chroma2 = 196608 + 1920;
  EXPECT_GT(file[chroma2 + 383], 180);  // stored top-right: red
  EXPECT_GT(file[chroma1 + 0], 200);    // stored top-left: blue

  const ToolRun info = pcdtool("info " + shellQuoted(pcd));
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("(transform 4)"), std::string::npos) << info.out;
  // The size is shown as the viewer sees it, so the stored 768 x 512 is reported as 512 x 768.
  EXPECT_NE(info.out.find("3  Base: 512 x 768\n"), std::string::npos) << info.out;
}

TEST(Pcdtool, InfoDescribesADiscInformationFile) {
  w::DiscInfoOptions options;
  // The array starts at file byte 10, so index 0 is byte 10 and index 27 is byte 37. Setting both
  // ends shows that the whole range is described, printable bytes as text and others as hex.
  options.bytes10to37[0] = 'X';    // file byte 10
  options.bytes10to37[27] = 0x9C;  // file byte 37
  const std::string file = scratch("INFO.PCD");
  writeBytes(file, w::writeDiscInfo(options));
  const ToolRun run = pcdtool("info " + shellQuoted(file));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Photo CD disc information, version 0.5\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bytes 10-17: \"X\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bytes 37-37: 9c\n"), std::string::npos) << run.out;

  // The same options with another version number: the refusal must come from the version alone.
  options.version = 4;
  writeBytes(file, w::writeDiscInfo(options));
  const ToolRun old = pcdtool("info " + shellQuoted(file));
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_NE(old.err.find("status 3002"), std::string::npos) << old.err;
}

// Separates two kinds of failure: 1 when a well-formed command cannot be carried out, and 2 when
// the command line itself is wrong.
TEST(Pcdtool, FailuresAndUsageErrorsGiveTheirExitCodes) {
  const std::string small = scratch("small.png"), notPng = scratch("not.png"),
                    notPcd = scratch("not.pcd"), oldPcd = scratch("old.pcd");
  writePng(small, w::RgbImage{100, 50, std::vector<uint8_t>(100 * 50 * 3, 7)});
  writeBytes(notPng, std::vector<uint8_t>(4096, 0x41));
  // Zero bytes hold no signature, whereas the file written next is a complete Image Pac that
  // differs in its version, so the two must give different status numbers.
  writeBytes(notPcd, std::vector<uint8_t>(8192, 0));
  w::ImagePacOptions version4;
  version4.version = 4;
  writeBytes(oldPcd, w::writeImagePac(w::syntheticScene(), version4));

  struct Case {
    const char *name;
    std::string args;
    int exitCode;
    const char *inError;  // part of the message on standard error
  };
  // An empty `inError` is found in any text, so for the usage errors the exit code alone is
  // checked.
  const std::vector<Case> cases = {
      {"wrong size", "encode " + shellQuoted(small) + " " + shellQuoted(scratch("x.pcd")), 1,
       "100 x 50"},
      {"not a PNG", "encode " + shellQuoted(notPng) + " " + shellQuoted(scratch("x.pcd")), 1,
       "cannot read"},
      {"missing PNG",
       "encode " + shellQuoted(scratch("absent.png")) + " " + shellQuoted(scratch("x.pcd")), 1,
       "cannot read"},
      {"unwritable output", "sample " + shellQuoted(scratch("no/such/dir/x.pcd")), 1,
       "cannot write"},
      {"no signature", "info " + shellQuoted(notPcd), 1, "status 3000"},
      {"version 4", "info " + shellQuoted(oldPcd), 1, "status 3002"},
      {"missing file", "info " + shellQuoted(scratch("absent.pcd")), 1, "cannot open"},
      {"no command", "", 2, ""},
      {"unknown command", "decode x", 2, ""},
      {"missing argument", "encode " + shellQuoted(small), 2, ""},
      {"extra argument", "info a b", 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = pcdtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
  }
  EXPECT_NE(pcdtool("encode " + shellQuoted(small) + " " + shellQuoted(scratch("x.pcd")))
                .err.find("768 x 512"),
            std::string::npos);
  // The failing encode cases above share this output name, so one look at the end covers them
  // together. No case that succeeds may use the name.
  EXPECT_FALSE(std::ifstream(scratch("x.pcd")).good());  // nothing written on failure
  EXPECT_EQ(pcdtool("--help").exitCode, 0);
}

}  // namespace
