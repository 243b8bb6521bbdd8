// pcdtool info and contact on a disc, and the help and manual page of every command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "reference_decode.h"

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;
using namespace ir::pcdtool::test;

// SetUpTestSuite writes the disc once and the tests only read it; what they write themselves goes
// to other scratch paths. TearDownTestSuite frees the path object and leaves the disc's files
// where they are.
class PcdtoolDisc : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(scratch("info-disc"));
    makeDisc(*root_);
  }
  static void TearDownTestSuite() { delete root_; }
  static fs::path *root_;
};
fs::path *PcdtoolDisc::root_ = nullptr;

TEST_F(PcdtoolDisc, InfoDescribesTheDiscAndEveryPicture) {
  const ToolRun text = pcdtool("info " + shellQuoted(root_->string()));
  EXPECT_EQ(text.exitCode, 0) << text.err;
  // Each text is looked for on its own, anywhere in the output, so neither the order of the lines
  // nor which picture a line belongs to is checked.
  for (const char *expected :
       {"INFO.PCD: Photo CD disc information, version 0.5", "bytes 10-17: \"TESTDISC\"",
        ": 6 pictures", "img0002.pcd: Photo CD Image Pac", "highest resolution: 4Base",
        "highest resolution: 16Base", "16Base: 3072 x 2048", "highest resolution: 64Base",
        "extension set: yes", "64Base: 6144 x 4096", "shown turned 90 degrees counter-clockwise"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }

  const ToolRun json = pcdtool("info --json " + shellQuoted(root_->string()));
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // Width and height are those of the picture as shown: the turned one gives 512 x 768 at Base,
  // where an unturned one is 768 x 512.
  for (const char *expected :
       {"\"disc\": {\"file\": ",
        "\"version\": \"0.5\", \"fields\": {\"bytes 10-17\": \"TESTDISC\"}",
        "\"extension_set\": true, \"highest\": \"64Base\", \"width\": 6144, \"height\": 4096",
        "\"highest\": \"Base\", \"width\": 512, \"height\": 768",
        "{\"code\": 4, \"name\": \"4Base\", \"width\": 1536, \"height\": 1024}",
        "\"header bytes 22-41\":"}) {
    EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
  }
  // INFO.PCD named alone gives the disc object and nothing after it: the three closing braces end
  // the fields, the disc and the whole document.
  const ToolRun discFile =
      pcdtool("info --json " + shellQuoted((*root_ / "PHOTO_CD" / "INFO.PCD").string()));
  EXPECT_EQ(discFile.exitCode, 0);
  EXPECT_NE(discFile.out.find("{\"disc\": {\"file\": "), std::string::npos) << discFile.out;
  EXPECT_NE(discFile.out.find("\"fields\": {\"bytes 10-17\": \"TESTDISC\"}}}"), std::string::npos)
      << discFile.out;
  // Finding strings does not prove that the JSON is well formed, so a real parser reads it where
  // python3 is installed. A parse error or a count other than 6 makes python3 exit with a code
  // other than 0.
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    const std::string file = scratch("info.json");
    writeBytes(file, std::vector<uint8_t>(json.out.begin(), json.out.end()));
    EXPECT_EQ(std::system(("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                           "assert len(d[\"pictures\"]) == 6' " +
                           shellQuoted(file))
                              .c_str()),
              0);
  }
}

TEST_F(PcdtoolDisc, InfoReportsAnUnreadablePictureAndDescribesTheRest) {
  const fs::path folder = scratch("info-loose");
  fs::remove_all(folder);
  writeFile(folder / "a.pcd", w::writeSampleImagePac());
  // 8192 zero bytes reach past byte 2048, where the signature is looked for, so a missing
  // signature is what gets reported.
  writeFile(folder / "b.pcd", std::vector<uint8_t>(8192, 0));
  const ToolRun text = pcdtool("info " + shellQuoted(folder.string()));
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.out.find("a.pcd: Photo CD Image Pac"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("b.pcd is not a Photo CD image: no Image Pac signature"),
            std::string::npos)
      << text.err;
  // With --json the error becomes part of the document and the error output stays empty; the exit
  // code is still 1.
  const ToolRun json = pcdtool("info --json " + shellQuoted(folder.string()));
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_NE(json.out.find("\"error\": \"" + (folder / "b.pcd").string() +
                          " is not a Photo CD image: no Image Pac signature at byte 2048"),
            std::string::npos)
      << json.out;
  EXPECT_TRUE(json.err.empty()) << json.err;
}

TEST_F(PcdtoolDisc, ContactSheetShowsEveryOverviewPictureUprightAndNumbered) {
  const std::string sheet = scratch("sheet.png");
  const ToolRun run = pcdtool("contact " + shellQuoted(root_->string()) + " " + shellQuoted(sheet));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Width: 8 + 6 x 200 = 1208, each picture taking 192 pixels and a gap of 8. Height: 8 + 192 =
  // 200, plus 28 rows for the numbers.
  EXPECT_EQ(run.out, "wrote " + sheet + " (6 pictures, 1208 x 228)\n");
  const Picture png = readPng(sheet);
  ASSERT_EQ(png.width, 1208);
  ASSERT_EQ(png.height, 228);

  // Square cells of 200 x 200 from (8, 8), each picture centred in its own, numbers beneath;
  // picture 2 is shown turned.
  struct Cell {
    int picture, left, top;
  };
  // Picture 1 is 192 x 128, so (192 - 128) / 2 = 32 rows stay free above it and it starts at row
  // 40. Picture 2 is turned to 128 x 192, so the 32 go to its left and it starts at column 240.
  for (const Cell &cell : {Cell{1, 8, 8 + 32}, Cell{2, 8 + 200 + 32, 8}}) {
    SCOPED_TRACE(cell.picture);
    // The expected pixels come from the picture's own file, not from the overview, and must match
    // exactly. Pictures count from 1 and discPictures() from 0.
    const Picture expected = decodeReference(
        (*root_ / discPictures()[static_cast<std::size_t>(cell.picture - 1)].file).string(), 1,
        pcdFormatBGR);
    int differing = 0;
    for (int y = 0; y < expected.height; ++y) {
      for (int x = 0; x < expected.width; ++x) {
        for (int k = 0; k < 3; ++k) {
          differing += png.at(cell.top + y, cell.left + x, k) != expected.at(y, x, k);
        }
      }
    }
    EXPECT_EQ(differing, 0);
  }
  // The strip searched is rows 200 to 227, from column 408 for the third picture. More than 20
  // pure white pixels show that something is drawn there; which digit it is stays unchecked.
  for (int picture = 0; picture < 6; ++picture) {
    int white = 0;
    for (int y = 8 + 192; y < 228; ++y) {
      for (int x = 8 + picture * 200; x < 8 + picture * 200 + 192; ++x) {
        white += png.at(y, x, 0) == 255 && png.at(y, x, 1) == 255 && png.at(y, x, 2) == 255;
      }
    }
    EXPECT_GT(white, 20) << "no number under picture " << picture + 1;
  }

  const ToolRun none = pcdtool("contact " + shellQuoted(scratch("info-loose")) + " " +
                               shellQuoted(scratch("none.png")));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no PHOTO_CD/OVERVIEW.PCD"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(scratch("none.png")));
}

TEST(PcdtoolHelp, EveryCommandHasHelpWithExamplesAndTheManualPageIsMadeFromIt) {
  for (const char *command : {"info", "encode", "sample", "convert", "contact"}) {
    SCOPED_TRACE(command);
    const ToolRun help = pcdtool(std::string(command) + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Examples:\n  pcdtool " + std::string(command)), std::string::npos)
        << help.out;
  }
  const ToolRun man = pcdtool("--man");
  EXPECT_EQ(man.exitCode, 0);
  // A search from the back that starts at 0 can only match at 0, so the page must open with this
  // line.
  EXPECT_EQ(man.out.rfind(".TH PCDTOOL 1", 0), 0u);
  for (const char *expected : {".SS convert", "\\-\\-output\\-dir", ".SS contact",
                               ".SH EXIT STATUS", "pcdtool convert /media/cdrom \\-o ~/photos"}) {
    EXPECT_NE(man.out.find(expected), std::string::npos) << expected;
  }
  // The page at PCDTOOL_MAN_PATH must equal the output of --man byte for byte, so a changed help
  // text needs that page made anew.
  EXPECT_EQ(readText(PCDTOOL_MAN_PATH), man.out);
}

}  // namespace
