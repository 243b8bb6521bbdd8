// pcdtool check, the words for damaged and foreign files, and convert --salvage: a picture cut
// short inside its 4Base residuals or its Base image, made by the project's writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "picture_read.h"
#include "reference_decode.h"
#include "tool_run.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;
using namespace ir::pcdtool::test;

// The first stored row that the toolkit cannot deliver on its own, as a block of one row.
int firstFailingRow(const std::string &path, uint32_t resolution) {
  // The descriptor holds a pointer into this vector, not a copy of it, so the vector must stay
  // alive and unchanged until the image is closed.
  const std::vector<uint8_t> bytes = readBytes(path);
  PCDmemDescriptor descriptor{};
  descriptor.data = bytes.data();
  descriptor.length = static_cast<int32_t>(bytes.size());
  PCDimageHandle image = nullptr;
  EXPECT_EQ(PCDmemOpen(&descriptor, &image), pcdSuccess);
  // EXPECT_EQ records a failed open but does not leave the function, so the null handle is caught
  // here. The result -1 also means that every row decoded; a caller that needs real damage
  // therefore asks for a value above 0.
  if (image == nullptr) return -1;
  PCDsetResolution(image, resolution);
  PCDsetFormat(image, pcdFormatYCC);
  PCDsetTransform(image, 0);
  PCDrect size{};
  PCDgetSize(image, &size);
  // Room for one row of interleaved YCC, three bytes to a pixel; the same buffer is overwritten
  // for each row, since only the status counts.
  std::vector<uint8_t> row(static_cast<std::size_t>(size.right) * 3);
  int failing = -1;
  // The loop ends at the first failure, so rows below it are not tried. The bottom and right edges
  // of the rectangle are exclusive: row 5 is asked for as top 5, bottom 6.
  for (int r = 0; r < size.bottom && failing < 0; ++r) {
    const PCDrect rect{static_cast<int16_t>(r), 0, static_cast<int16_t>(r + 1), size.right};
    if (PCDgetBlock(image, &rect, row.data(), static_cast<int64_t>(row.size())) != pcdSuccess) {
      failing = r;
    }
  }
  PCDclose(image);
  return failing;
}

// Rows 0 to rows - 1 as stored, in one block, red first for rgb: what the toolkit delivers of the
// part of a damaged picture that decodes.
Picture decodeTopRows(const std::string &path, uint32_t resolution, uint32_t format, int rows) {
  // Returned as it is when the open fails, so the caller gets a picture without samples next to
  // the recorded failure.
  Picture picture;
  const std::vector<uint8_t> bytes = readBytes(path);
  PCDmemDescriptor descriptor{};
  descriptor.data = bytes.data();
  descriptor.length = static_cast<int32_t>(bytes.size());
  PCDimageHandle image = nullptr;
  EXPECT_EQ(PCDmemOpen(&descriptor, &image), pcdSuccess);
  if (image == nullptr) return picture;
  PCDsetResolution(image, resolution);
  PCDsetFormat(image, format);
  PCDsetTransform(image, 0);
  PCDrect size{};
  PCDgetSize(image, &size);
  picture.width = size.right;
  picture.height = rows;
  picture.components = format == pcdFormatLuma ? 1 : 3;
  const auto rowBytes = static_cast<std::size_t>(picture.width * picture.components);
  // rows must not be negative, because the cast would turn -1 into a huge size. Passing the result
  // of firstFailingRow asks for exactly the rows above the damage: with 600, rows 0 to 599.
  picture.samples.assign(rowBytes * static_cast<std::size_t>(rows), 0);
  const PCDrect rect{0, 0, static_cast<int16_t>(rows), size.right};
  EXPECT_EQ(PCDgetBlock(image, &rect, picture.samples.data(), static_cast<int64_t>(rowBytes)),
            pcdSuccess);
  PCDclose(image);
  // The toolkit delivers blue first here, while the pictures read back from files are red first.
  // Swapping the outer samples of each pixel, 1 2 3 to 3 2 1, makes the two comparable.
  if (format == pcdFormatBGR) {
    for (std::size_t at = 0; at < picture.samples.size(); at += 3) {
      std::swap(picture.samples[at], picture.samples[at + 2]);
    }
  }
  return picture;
}

// Heights may differ, since top holds only the first rows. Samples lie row after row without
// padding, so with equal width and components those rows are a prefix of the file's samples. The
// size test comes before std::equal, which would otherwise read past the end of a shorter file.
bool sameTopRows(const Picture &file, const Picture &top) {
  return file.width == top.width && file.components == top.components &&
         file.samples.size() >= top.samples.size() &&
         std::equal(top.samples.begin(), top.samples.end(), file.samples.begin());
}

// The filled rows are the lower level enlarged: its samples on the even rows and columns, and
// between them values that lie between their neighbours. Returns the samples that are not.
int notEnlarged(const Picture &file, const Picture &lower, int fromRow) {
  // Counts samples instead of stopping at the first wrong one. Rows are numbered from the top of
  // the whole picture, so fromRow may be odd without shifting the pattern of even and odd rows.
  int wrong = 0;
  for (int r = fromRow; r < file.height; ++r) {
    for (int c = 0; c < file.width; ++c) {
      for (int k = 0; k < file.components; ++k) {
        const int v = file.at(r, c, k);
        // A sample on an even row and column has an exact counterpart: row 6, column 4 must equal
        // row 3, column 2 of the lower level.
        if (r % 2 == 0 && c % 2 == 0) {
          wrong += v != lower.at(r / 2, c / 2, k);
          continue;
        }
        // An odd index lies between two lower samples, an even one on a single line of them. Row
        // 7, column 4 is bounded by lower rows 3 and 4 in column 2. At the bottom edge the
        // neighbour is clamped: for row 1023 of 1024, r0 is 511 and r1 is min(512, 511), so both
        // are the last row.
        const int r0 = r / 2, c0 = c / 2;
        const int r1 = std::min(r0 + (r % 2), lower.height - 1);
        const int c1 = std::min(c0 + (c % 2), lower.width - 1);
        const int a = lower.at(r0, c0, k), b = lower.at(r1, c1, k), d = lower.at(r0, c1, k),
                  e = lower.at(r1, c0, k);
        // The limits are inclusive, and the exact interpolation formula and its rounding are left
        // open.
        wrong += v < std::min({a, b, d, e}) || v > std::max({a, b, d, e});
      }
    }
  }
  return wrong;
}

class PcdtoolDamage : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so all tests share these files and must write
  // their own results under other names. The path functions are static because this function is.
  static void SetUpTestSuite() {
    const std::vector<uint8_t> fourBase =
        w::writeHigherResolutionImagePac(w::syntheticScene4Base()).bytes;
    writeBytes(whole4(), fourBase);
    // The cut at 1000000 lies beyond the 786432 bytes that the tool reports as needed up to Base,
    // so Base and everything below it stay whole and can fill the missing 4Base rows.
    writeBytes(cut4(), {fourBase.begin(), fourBase.begin() + 1000000});
    const std::vector<uint8_t> base = w::writeSampleImagePac();
    writeBytes(wholeBase(), base);
    // 600000 is short of those 786432 bytes, so the cut falls inside Base while Base/4 stays
    // whole.
    writeBytes(cutBase(), {base.begin(), base.begin() + 600000});
    writeBytes(empty(), {});
    // Only the opening bytes of each format, under a .pcd name: the tool has to recognise the file
    // by its content, not by its extension.
    writeBytes(jpeg(), {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
    writeBytes(png(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  }
  static std::string whole4() { return scratch("damage-whole4.pcd"); }
  static std::string cut4() { return scratch("damage-cut4.pcd"); }
  static std::string wholeBase() { return scratch("damage-base.pcd"); }
  static std::string cutBase() { return scratch("damage-cutbase.pcd"); }
  static std::string empty() { return scratch("damage-empty.pcd"); }
  static std::string jpeg() { return scratch("damage-jpeg.pcd"); }
  static std::string png() { return scratch("damage-png.pcd"); }
};

TEST_F(PcdtoolDamage, CheckReportsEachPictureAndItsFirstDamage) {
  // The expected rows come from the toolkit itself, so the test holds no fixed row number that
  // would change with the writer's encoding.
  const int cutRow = firstFailingRow(cut4(), pcd4Base);
  ASSERT_GT(cutRow, 0);
  const int baseRow = firstFailingRow(cutBase(), pcdBase);
  ASSERT_GT(baseRow, 0);
  struct Case {
    std::string file;
    int exitCode;
    std::vector<std::string> lines;  // each on standard output
  };
  const std::vector<Case> cases = {
      {whole4(), 0, {whole4() + ": whole (Base/64, Base/16, Base/4, Base, 4Base)\n"}},
      {cut4(),
       1,
       {cut4() + ": damaged\n", "  whole: Base/64, Base/16, Base/4, Base\n",
        "  4Base: the 4Base data is damaged at row " + std::to_string(cutRow) +
            " of 1024 (the file ends at byte 1000000) (status 3007)\n"}},
      {cutBase(),
       1,
       {"  whole: Base/64, Base/16, Base/4\n",
        "  Base: first damage at row " + std::to_string(baseRow) +
            " of 512: the file is cut short at byte 600000 of 786432 (status 3007)\n"}},
      {empty(), 1, {": damaged: " + empty() + " is not a Photo CD image: it is empty (", "3009)"}},
      {jpeg(), 1, {" is not a Photo CD image: it is a JPEG picture ("}},
      {png(), 1, {" is not a Photo CD image: it is a PNG picture ("}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun run = pcdtool("check " + shellQuoted(c.file));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // Each text is looked for on its own, so neither their order nor additional output is tested.
    for (const std::string &line : c.lines) {
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n--- got:\n" << run.out;
    }
    EXPECT_NE(run.out.find(c.exitCode == 0 ? "checked 1 picture: 1 whole, 0 damaged\n"
                                           : "checked 1 picture: 0 whole, 1 damaged\n"),
              std::string::npos)
        << run.out;
  }
  // Several at once: one damaged picture fails the run, the others are still checked.
  const ToolRun all = pcdtool("check " + shellQuoted(whole4()) + " " + shellQuoted(cut4()) + " " +
                              shellQuoted(wholeBase()));
  EXPECT_EQ(all.exitCode, 1);
  EXPECT_NE(all.out.find("checked 3 pictures: 2 whole, 1 damaged\n"), std::string::npos);
  EXPECT_EQ(pcdtool("check " + shellQuoted(whole4()) + " " + shellQuoted(wholeBase())).exitCode, 0);
  // A file that does not exist gives the same exit code as a damaged one.
  EXPECT_EQ(pcdtool("check " + shellQuoted(scratch("absent.pcd"))).exitCode, 1);
}

// The toolkit's statuses come last, in parentheses, after what is wrong in words.
TEST_F(PcdtoolDamage, ErrorsSayWhatIsWrongWithTheFileBeforeTheStatus) {
  struct Case {
    std::string args;
    std::string words;
  };
  const std::string out = " " + shellQuoted(scratch("words.png"));
  const std::vector<Case> cases = {
      {"convert " + shellQuoted(empty()) + out,
       " is not a Photo CD image: it is empty (file cannot be positioned, status 3009)\n"},
      {"convert " + shellQuoted(jpeg()) + out, " is not a Photo CD image: it is a JPEG picture ("},
      {"info " + shellQuoted(png()), " is not a Photo CD image: it is a PNG picture ("},
      {"convert " + shellQuoted(cutBase()) + out,
       "the file is cut short at byte 600000 of 786432, read failed (status 3007); --salvage "},
      {"convert " + shellQuoted(cut4()) + out,
       "the 4Base data is damaged at row " + std::to_string(firstFailingRow(cut4(), pcd4Base)) +
           " of 1024 (the file ends at byte 1000000), read failed (status 3007); --salvage "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = pcdtool(c.args);
    EXPECT_EQ(run.exitCode, 1);
    // Here the words are expected on standard error, whereas check reports damage on standard
    // output.
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  }
  // All the convert commands above share this one output name, so a single test shows that none of
  // them left a picture behind.
  EXPECT_FALSE(fs::exists(scratch("words.png")));
}

TEST_F(PcdtoolDamage, SalvageKeepsTheRowsThatDecodeAndFillsTheRestFromBelow) {
  const int cutRow = firstFailingRow(cut4(), pcd4Base);
  ASSERT_GT(cutRow, 0);
  const std::string png = scratch("salvaged.png");
  const ToolRun run = pcdtool("convert --salvage " + shellQuoted(cut4()) + " " + shellQuoted(png));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The range is inclusive and the count follows from it: a cutRow of 600 gives rows 600-1023,
  // which are 424 of 1024.
  const std::string note = "4Base rows " + std::to_string(cutRow) + "-1023 (" +
                           std::to_string(1024 - cutRow) +
                           " of 1024, as stored) filled from Base, interpolated";
  EXPECT_NE(run.out.find("salvaged " + cut4() + ": " + note), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("salvaged: " + note), std::string::npos) << run.err;
  // The picture's own text says so too.
  EXPECT_NE(readText(png).find("salvaged: " + note), std::string::npos);

  const Picture salvaged = readPng(png);
  ASSERT_EQ(salvaged.width, 1536);
  ASSERT_EQ(salvaged.height, 1024);
  EXPECT_TRUE(sameTopRows(salvaged, decodeTopRows(cut4(), pcd4Base, pcdFormatBGR, cutRow)));

  // In the disc's own encoding the filled rows can be followed back to Base.
  const std::string ycc = scratch("salvaged-ycc.ppm");
  // With -t none the rows of the file are the stored rows, the order in which decodeTopRows and
  // notEnlarged number them.
  ASSERT_EQ(
      pcdtool("convert --salvage -f ycc -t none " + shellQuoted(cut4()) + " " + shellQuoted(ycc))
          .exitCode,
      0);
  const Picture planes = readNetpbm(ycc);
  EXPECT_TRUE(sameTopRows(planes, decodeTopRows(cut4(), pcd4Base, pcdFormatYCC, cutRow)));
  EXPECT_EQ(notEnlarged(planes, decodeReference(whole4(), pcdBase, pcdFormatYCC), cutRow), 0);

  // Turned as asked, the same samples.
  const std::string stored = scratch("salvaged-stored.ppm"), turned = scratch("salvaged-90.ppm");
  ASSERT_EQ(pcdtool("convert --salvage -t none " + shellQuoted(cut4()) + " " + shellQuoted(stored))
                .exitCode,
            0);
  ASSERT_EQ(
      pcdtool("convert --salvage -t rotate-90 " + shellQuoted(cut4()) + " " + shellQuoted(turned))
          .exitCode,
      0);
  const Picture a = readNetpbm(stored), b = readNetpbm(turned);
  ASSERT_EQ(b.width, 1024);
  ASSERT_EQ(b.height, 1536);
  int wrong = 0;
  // Stored row r, column c must land in row 1535 - c, column r: the stored left column becomes the
  // bottom row. Steps of 7 and 5 sample the picture instead of visiting every pixel.
  for (int r = 0; r < 1024; r += 7) {
    for (int c = 0; c < 1536; c += 5) {
      for (int k = 0; k < 3; ++k) wrong += b.at(1535 - c, r, k) != a.at(r, c, k);
    }
  }
  EXPECT_EQ(wrong, 0);

  // A file cut inside the Base image: the rows of Base/4 below the cut fill it.
  const std::string base = scratch("salvaged-base.pgm");
  const ToolRun cutBaseRun =
      pcdtool("convert --salvage -f luma " + shellQuoted(cutBase()) + " " + shellQuoted(base));
  ASSERT_EQ(cutBaseRun.exitCode, 0) << cutBaseRun.err;
  EXPECT_NE(cutBaseRun.out.find("filled from Base/4, interpolated; the file is cut short at byte "
                                "600000 of 786432"),
            std::string::npos)
      << cutBaseRun.out;
  const Picture luma = readNetpbm(base);
  // The first filled row, as the report gives it: a file read may still deliver a row that a
  // memory read of the same bytes does not.
  const std::smatch found = [&] {
    // The match keeps iterators into cutBaseRun.out, so it must be run on that named string and
    // not on a temporary copy.
    std::smatch m;
    std::regex_search(cutBaseRun.out, m, std::regex("Base rows ([0-9]+)-511 "));
    return m;
  }();
  // Two entries are the whole match and the row number; no match leaves none, and std::stoi below
  // would throw on the empty text.
  ASSERT_EQ(found.size(), 2u) << cutBaseRun.out;
  const int filledFrom = std::stoi(found[1].str());
  const int baseRow = firstFailingRow(cutBase(), pcdBase);
  // With a baseRow of 300, a report of 300, 301 or 302 passes. The rows between baseRow and
  // filledFrom, two at most, are covered by neither of the picture comparisons that follow.
  EXPECT_GE(filledFrom, baseRow);
  EXPECT_LE(filledFrom, baseRow + 2);
  EXPECT_TRUE(sameTopRows(luma, decodeTopRows(cutBase(), pcdBase, pcdFormatLuma, baseRow)));
  EXPECT_EQ(notEnlarged(luma, decodeReference(wholeBase(), pcdBase4, pcdFormatLuma), filledFrom),
            0);

  // A whole picture with --salvage is written as without it, in every orientation.
  const std::string plain = scratch("plain4.ppm"), asked = scratch("asked4.ppm");
  for (const char *transform : {"upright", "rotate-90", "transverse", "flip"}) {
    SCOPED_TRACE(transform);
    const std::string options = std::string("-t ") + transform + " ";
    ASSERT_EQ(
        pcdtool("convert " + options + shellQuoted(whole4()) + " " + shellQuoted(plain)).exitCode,
        0);
    const ToolRun wholeRun =
        pcdtool("convert --salvage " + options + shellQuoted(whole4()) + " " + shellQuoted(asked));
    ASSERT_EQ(wholeRun.exitCode, 0);
    // The bare word is searched for, so a file name that the tool prints must not contain it;
    // hence the output is not named like the ones above.
    EXPECT_EQ(wholeRun.out.find("salvaged"), std::string::npos);
    EXPECT_TRUE(readBytes(plain) == readBytes(asked));
  }
}

TEST_F(PcdtoolDamage, ABatchSalvagesOnlyWhenAsked) {
  const fs::path in = scratch("salvage-batch"), out = scratch("salvage-batch-out");
  // Copying onto an existing file throws, and leftover pictures would join the batch, so both
  // folders are cleared first.
  fs::remove_all(in);
  fs::remove_all(out);
  fs::create_directories(in);
  fs::copy_file(cut4(), in / "a.pcd");
  fs::copy_file(wholeBase(), in / "b.pcd");
  const std::string args = shellQuoted(in.string()) + " -o " + shellQuoted(out.string());
  const ToolRun plain = pcdtool("convert --to ppm " + args);
  EXPECT_EQ(plain.exitCode, 1);
  // In a batch the advice to use --salvage appears on standard output, not on standard error as
  // for a single picture.
  EXPECT_NE(plain.out.find("--salvage writes it"), std::string::npos) << plain.out;
  const ToolRun salvaged = pcdtool("convert --salvage --to ppm " + args);
  EXPECT_EQ(salvaged.exitCode, 0) << salvaged.out;
  EXPECT_NE(salvaged.out.find("  salvaged " + (in / "a.pcd").string() + ": 4Base rows "),
            std::string::npos)
      << salvaged.out;
  EXPECT_EQ(salvaged.out.find("salvaged " + (in / "b.pcd").string()), std::string::npos);
  // A width of 1536 shows that the damaged picture was written at 4Base, not at the lower level
  // that filled it.
  EXPECT_EQ(readNetpbm((out / "a.ppm").string()).width, 1536);
}

}  // namespace
