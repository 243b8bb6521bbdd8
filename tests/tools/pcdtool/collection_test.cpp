// pcdtool over collections and the small things of everyday use: --shard, the disc command,
// JSON paths that are not ASCII, the default resolution, --version, stopping, extension sets
// in either place and letter case or belonging to another picture, and libraries in the current
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "picture_read.h"
#include "reference_decode.h"
#include "tool_run.h"
#include "writer/extension_writer.h"
#include "writer/image_pac_writer.h"
#include "writer/overview_writer.h"
#include "writer/residual_writer.h"

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;
using namespace ir::pcdtool::test;

std::set<std::string> filesIn(const fs::path &folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Seven Base/16-only pictures are quick to convert; names not in sorted order of writing.
fs::path sevenPictures() {
  const fs::path folder = scratch("seven");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::vector<uint8_t> sample = w::writeSampleImagePac();
  for (const char *name : {"g.pcd", "c.pcd", "a.pcd", "f.pcd", "b.pcd", "e.pcd", "d.pcd"}) {
    writeBytes((folder / name).string(), sample);
  }
  return folder;
}

TEST(PcdtoolShard, NRunsCoverTheSortedListExactlyOnce) {
  const fs::path in = sevenPictures();
  std::multiset<std::string> converted;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const fs::path out = scratch("shard-out-" + std::to_string(k));
    fs::remove_all(out);
    const ToolRun run = pcdtool("convert -r base/16 --to ppm --shard " + std::to_string(k) + "/3 " +
                                shellQuoted(in.string()) + " -o " + shellQuoted(out.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::set<std::string> names = filesIn(out);
    // Every third of a..g from the k-th: 0 takes a, d, g; 1 takes b, e; 2 takes c, f.
    const std::vector<std::set<std::string>> expected = {
        {"a.ppm", "d.ppm", "g.ppm"}, {"b.ppm", "e.ppm"}, {"c.ppm", "f.ppm"}};
    EXPECT_EQ(names, expected[static_cast<std::size_t>(k)]);
    converted.insert(names.begin(), names.end());

    const ToolRun check =
        pcdtool("check --shard " + std::to_string(k) + "/3 " + shellQuoted(in.string()));
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_NE(
        check.out.find("checked " + std::to_string(expected[static_cast<std::size_t>(k)].size()) +
                       " pictures: "),
        std::string::npos)
        << check.out;
  }
  EXPECT_EQ(converted.size(), 7u);
  EXPECT_EQ(std::set<std::string>(converted.begin(), converted.end()).size(), 7u);

  for (const char *refused : {"3/3", "1", "a/2", "-1/2", "0/0", "1/2/3"}) {
    SCOPED_TRACE(refused);
    const ToolRun run =
        pcdtool("convert --shard " + std::string(refused) + " " + shellQuoted(in.string()) +
                " -o " + shellQuoted(scratch("shard-refused")));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--shard takes K/N"), std::string::npos) << run.err;
    EXPECT_EQ(
        pcdtool("check --shard " + std::string(refused) + " " + shellQuoted(in.string())).exitCode,
        2);
  }
  EXPECT_FALSE(fs::exists(scratch("shard-refused")));
  const ToolRun one = pcdtool("convert --shard 0/2 " + shellQuoted((in / "a.pcd").string()) + " " +
                              shellQuoted(scratch("shard-one.png")));
  EXPECT_EQ(one.exitCode, 2);
  EXPECT_NE(one.err.find("--shard divides a batch"), std::string::npos) << one.err;
}

TEST(PcdtoolDiscFiles, DiscWritesTheFilesThatGiveAFolderAContactSheet) {
  const fs::path root = scratch("disc-files");
  makeDisc(root);
  const fs::path disc = root / "PHOTO_CD";
  fs::remove(disc / "INFO.PCD");
  fs::remove(disc / "OVERVIEW.PCD");
  const ToolRun run = pcdtool("disc " + shellQuoted(root.string()));
  // Picture 5 is cut short inside Base, but its Base/16 is whole.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("(6 pictures)"), std::string::npos) << run.out;
  EXPECT_EQ(readBytes((disc / "INFO.PCD").string()), w::writeDiscInfo());

  // Picture n is the stored Base/16 image of IMGnnnn, byte for byte, whatever the letter case.
  const std::vector<uint8_t> overview = readBytes((disc / "OVERVIEW.PCD").string());
  const std::size_t sector = 2048, pictureBytes = 64 * 576;
  ASSERT_EQ(overview.size(), (w::kOverviewStartSectors + 6 * w::kOverviewPictureSectors) * sector);
  std::vector<std::string> sorted;
  for (const DiscPicture &picture : discPictures()) sorted.push_back(picture.file);
  for (std::size_t n = 0; n < sorted.size(); ++n) {
    SCOPED_TRACE(sorted[n]);
    const std::vector<uint8_t> pac = readBytes((root / sorted[n]).string());
    const std::size_t at = (w::kOverviewStartSectors + n * w::kOverviewPictureSectors) * sector;
    EXPECT_TRUE(std::equal(pac.begin() + 4 * sector, pac.begin() + 4 * sector + pictureBytes,
                           overview.begin() + static_cast<long>(at)));
  }
  EXPECT_EQ(pcdtool("contact " + shellQuoted(root.string()) + " " +
                    shellQuoted(scratch("disc-files.png")))
                .exitCode,
            0);

  const ToolRun again = pcdtool("disc " + shellQuoted(root.string()));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("exist; --overwrite replaces them"), std::string::npos) << again.err;
  // Only the missing file is written; a disc information file of the disc's own stays.
  w::DiscInfoOptions own;
  own.bytes10to37[0] = 'Z';
  writeBytes((disc / "INFO.PCD").string(), w::writeDiscInfo(own));
  fs::remove(disc / "OVERVIEW.PCD");
  const ToolRun missing = pcdtool("disc " + shellQuoted(root.string()));
  EXPECT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_NE(missing.out.find("kept " + (disc / "INFO.PCD").string()), std::string::npos);
  EXPECT_EQ(readBytes((disc / "INFO.PCD").string()), w::writeDiscInfo(own));
  EXPECT_EQ(readBytes((disc / "OVERVIEW.PCD").string()), overview);
  EXPECT_EQ(pcdtool("disc --overwrite " + shellQuoted(root.string())).exitCode, 0);
  EXPECT_EQ(readBytes((disc / "INFO.PCD").string()), w::writeDiscInfo());

  // A plain folder of Image Pacs gets them beside its pictures.
  const fs::path loose = sevenPictures();
  ASSERT_EQ(pcdtool("disc " + shellQuoted(loose.string())).exitCode, 0);
  EXPECT_TRUE(fs::exists(loose / "OVERVIEW.PCD"));
  EXPECT_EQ(pcdtool("info " + shellQuoted((loose / "INFO.PCD").string())).exitCode, 0);
  // A number without a picture keeps the others in their places.
  fs::remove((root / discPictures()[2].file));
  const ToolRun gap = pcdtool("disc --overwrite " + shellQuoted(root.string()));
  EXPECT_NE(gap.out.find("(5 pictures, 1 number without a picture shown grey)"), std::string::npos)
      << gap.out;
  const std::vector<uint8_t> withGap = readBytes((disc / "OVERVIEW.PCD").string());
  ASSERT_EQ(withGap.size(), overview.size());
  // Pictures 4 to 6 stay where they were.
  const auto fourth =
      static_cast<long>((w::kOverviewStartSectors + 3 * w::kOverviewPictureSectors) * sector);
  EXPECT_TRUE(std::equal(withGap.begin() + fourth, withGap.end(), overview.begin() + fourth));
  const fs::path none = scratch("disc-none");
  fs::remove_all(none);
  fs::create_directories(none);
  EXPECT_EQ(pcdtool("disc " + shellQuoted(none.string())).exitCode, 1);
  EXPECT_FALSE(fs::exists(none / "OVERVIEW.PCD"));
}

TEST(PcdtoolJson, PathsComeBackExactlyFromTheJson) {
  const fs::path folder = scratch("Ünïcødé");
  fs::remove_all(folder);
  fs::create_directories(folder);
  writeBytes((folder / "ok.pcd").string(), w::writeSampleImagePac());
  // A name that is not UTF-8 (Latin-1 é), a quote and a control character.
  std::string odd = "caf";
  odd += static_cast<char>(0xE9);
  odd += "\"\x01.pcd";
  writeBytes((folder / odd).string(), w::writeSampleImagePac());
  const ToolRun run = pcdtool("info --json " + shellQuoted(folder.string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Ünïcødé"), std::string::npos) << run.out;  // UTF-8 as it is
  EXPECT_NE(run.out.find("caf\\udce9\\\"\\u0001.pcd"), std::string::npos) << run.out;
  const std::string json = scratch("paths.json"), names = scratch("paths.txt");
  writeBytes(json, std::vector<uint8_t>(run.out.begin(), run.out.end()));
  // Each file name rebuilt from the JSON, as bytes, is a file that exists.
  const std::string script =
      "import json, os, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert os.fsencode(d['folder']) == os.fsencode(sys.argv[2]), d['folder']\n"
      "for p in d['pictures']:\n"
      "    assert os.path.exists(os.fsencode(p['file'])), p['file']\n"
      "    assert 'error' not in p\n"
      "print(len(d['pictures']))\n";
  writeBytes(names, std::vector<uint8_t>(script.begin(), script.end()));
  const std::string command = "/usr/bin/python3 " + shellQuoted(names) + " " + shellQuoted(json) +
                              " " + shellQuoted(folder.string()) + " > " +
                              shellQuoted(scratch("paths.out"));
  ASSERT_EQ(std::system(command.c_str()), 0) << run.out;
  EXPECT_EQ(readText(scratch("paths.out")), "2\n");
}

TEST(PcdtoolEveryday, TheHighestResolutionIsTheDefaultAndABatchTakesResolutionsAsAtMost) {
  const std::string four = scratch("default4.pcd"), base = scratch("default-base.pcd");
  writeBytes(four, w::writeHigherResolutionImagePac(w::syntheticScene4Base()).bytes);
  writeBytes(base, w::writeSampleImagePac());
  const std::string out = scratch("default4.ppm");
  const ToolRun one = pcdtool("convert " + shellQuoted(four) + " " + shellQuoted(out));
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_NE(one.out.find("(4Base, 1536 x 1024"), std::string::npos) << one.out;
  expectSamePicture(readNetpbm(out), decodeReference(four, 4, pcdFormatBGR));
  // One picture: -r is what is asked, and a resolution not held fails.
  EXPECT_EQ(pcdtool("convert -r 4base " + shellQuoted(base) + " " + shellQuoted(out)).exitCode, 1);

  const fs::path outFolder = scratch("at-most-out");
  fs::remove_all(outFolder);
  const ToolRun batch = pcdtool("convert -r 4base --to ppm " + shellQuoted(four) + " " +
                                shellQuoted(base) + " -o " + shellQuoted(outFolder.string()));
  ASSERT_EQ(batch.exitCode, 0) << batch.out;
  EXPECT_EQ(readNetpbm((outFolder / "default4.ppm").string()).width, 1536);
  EXPECT_EQ(readNetpbm((outFolder / "default-base.ppm").string()).width, 768);
  // One picture into a folder named with a final /, made by the command: a batch of one.
  fs::remove_all(outFolder);
  const ToolRun intoFolder = pcdtool("convert --no-progress " + shellQuoted(four) + " " +
                                     shellQuoted(outFolder.string() + "/"));
  ASSERT_EQ(intoFolder.exitCode, 0) << intoFolder.out << intoFolder.err;
  EXPECT_EQ(readPng((outFolder / "default4.png").string()).width, 1536);
  // At most: a lower -r keeps the 4Base picture at that lower resolution.
  fs::remove_all(outFolder);
  ASSERT_EQ(pcdtool("convert -r base/4 --to ppm " + shellQuoted(four) + " -o " +
                    shellQuoted(outFolder.string()))
                .exitCode,
            0);
  EXPECT_EQ(readNetpbm((outFolder / "default4.ppm").string()).width, 384);

  // --sharpen says when it does nothing.
  const ToolRun sharpened =
      pcdtool("convert -r base --sharpen " + shellQuoted(four) + " " + shellQuoted(out));
  EXPECT_EQ(sharpened.exitCode, 0);
  EXPECT_NE(sharpened.err.find("--sharpen has no effect at Base"), std::string::npos);
  const ToolRun sharp4 = pcdtool("convert --sharpen " + shellQuoted(four) + " " + shellQuoted(out));
  EXPECT_EQ(sharp4.err.find("no effect"), std::string::npos) << sharp4.err;
  // In a batch, each picture converted below 4Base is named, whatever -r said; with -r below
  // 4Base one note says it for all.
  for (const char *resolution : {"", "-r 16base", "-r 4base"}) {
    SCOPED_TRACE(resolution);
    fs::remove_all(outFolder);
    const ToolRun run =
        pcdtool("convert --sharpen --to ppm " + std::string(resolution) + " " + shellQuoted(four) +
                " " + shellQuoted(base) + " -o " + shellQuoted(outFolder.string()));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("  not sharpened " + base +
                           ": converted at Base, where --sharpen has no effect"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("not sharpened " + four), std::string::npos) << run.out;
  }
  fs::remove_all(outFolder);
  const ToolRun low = pcdtool("convert --sharpen --to ppm -r base " + shellQuoted(four) + " " +
                              shellQuoted(base) + " -o " + shellQuoted(outFolder.string()));
  ASSERT_EQ(low.exitCode, 0) << low.out << low.err;
  EXPECT_NE(low.err.find("--sharpen has no effect below 4Base"), std::string::npos) << low.err;
  EXPECT_EQ(low.out.find("not sharpened"), std::string::npos) << low.out;
}

TEST(PcdtoolEveryday, VersionHelpAndEmptyFolders) {
  const ToolRun version = pcdtool("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("pcdtool 1.", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("(toolkit PCDTK UNIX v3.0.10)"), std::string::npos);
  const ToolRun help = pcdtool("--help");
  for (const char *listed : {"--man", "--version", "check", "disc"}) {
    EXPECT_NE(help.out.find(listed), std::string::npos) << listed << "\n" << help.out;
  }
  EXPECT_NE(pcdtool("info --help").out.find("it is no check that the pictures decode"),
            std::string::npos);
  const ToolRun man = pcdtool("--man");
  for (const char *expected : {".SS check", ".SS disc", "SLURM_ARRAY_TASK_ID", "\\eudcXX", "130"}) {
    EXPECT_NE(man.out.find(expected), std::string::npos) << expected;
  }

  // Header versions are major.minor, the two bytes of the header.
  w::ImagePacOptions headerVersion;
  headerVersion.version = 0x0102;
  const std::string pac = scratch("version.pcd"), info = scratch("version-INFO.PCD");
  writeBytes(pac, w::writeImagePac(w::syntheticScene(), headerVersion));
  w::DiscInfoOptions discVersion;
  discVersion.version = 0x0203;
  writeBytes(info, w::writeDiscInfo(discVersion));
  EXPECT_NE(pcdtool("info " + shellQuoted(pac)).out.find("Photo CD Image Pac, version 1.2\n"),
            std::string::npos);
  EXPECT_NE(pcdtool("info --json " + shellQuoted(pac)).out.find("\"version\": \"1.2\""),
            std::string::npos);
  EXPECT_NE(pcdtool("info " + shellQuoted(info)).out.find("disc information, version 2.3\n"),
            std::string::npos);

  const fs::path none = scratch("no-pictures");
  fs::remove_all(none);
  fs::create_directories(none);
  for (const char *command : {"info ", "info --json ", "check "}) {
    SCOPED_TRACE(command);
    const ToolRun run = pcdtool(command + shellQuoted(none.string()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no Photo CD pictures"), std::string::npos) << run.err;
  }
}

// Ctrl-C during one picture: exit 130 and no passing file left behind.
TEST(PcdtoolEveryday, AStoppedConvertEndsWith130AndLeavesNoPartFile) {
  const fs::path folder = scratch("stopped");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string pcd = (folder / "big.pcd").string();
  writeBytes(pcd, w::writeHigherResolutionImagePac(w::syntheticScene16Base()).bytes);
  const std::string rc = scratch("stopped-rc.txt");
  const std::string script = shellQuoted(PCDTOOL_PATH) + " convert " + shellQuoted(pcd) + " " +
                             shellQuoted((folder / "big.png").string()) +
                             " >/dev/null 2>&1 & pid=$!; sleep 0.2; kill -INT $pid; wait $pid; "
                             "echo $? >" +
                             shellQuoted(rc);
  ASSERT_EQ(std::system(("sh -c " + shellQuoted(script)).c_str()), 0);
  const std::string status = readText(rc);
  if (status != "0\n") {
    EXPECT_EQ(status, "130\n");
  }
  for (const std::string &name : filesIn(folder)) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST(PcdtoolEveryday, AnExtensionSetOfAnotherPictureIsRefused) {
  // A Base Image Pac with a set that carries 64Base alone: made for a picture that holds 16Base.
  const fs::path folder = scratch("foreign");
  fs::remove_all(folder);
  writeFile(folder / "IMG0001.PCD", w::writeSampleImagePac());
  writeExtensionSet(folder / "IMG0001");
  writeFile(folder / "IMG0001" / "INFO.IPE", w::writeInfoIpe({7, 0x20, std::nullopt}));
  const std::string pcd = (folder / "IMG0001.PCD").string();
  for (const std::string &command :
       {"info " + shellQuoted(pcd),
        "convert " + shellQuoted(pcd) + " " + shellQuoted(scratch("foreign.png"))}) {
    SCOPED_TRACE(command);
    const ToolRun run = pcdtool(command);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("does not belong to " + pcd +
                           ": its INFO.IPE carries 64Base but not "
                           "4Base, which this Image Pac (highest Base) lacks"),
              std::string::npos)
        << run.err;
  }
  writeFile(folder / "IMG0001" / "INFO.IPE", w::writeInfoIpe({7, 0x04, std::nullopt}));
  EXPECT_NE(pcdtool("info " + shellQuoted(pcd)).err.find("carries nothing above Base"),
            std::string::npos);
  // The set that does carry 4Base and 16Base is taken.
  writeFile(folder / "IMG0001" / "INFO.IPE", w::writeInfoIpe({7, 0x38, std::nullopt}));
  EXPECT_EQ(pcdtool("info " + shellQuoted(pcd)).exitCode, 0);
}

TEST(PcdtoolEveryday, ExtensionSetsAreFoundBesideOrInTheIpeFolderWhateverTheLetterCase) {
  struct Layout {
    const char *set;  // folder of the set below the scratch root; none for no set
    const char *highest;
  };
  const fs::path root = scratch("set-places");
  for (const Layout &layout :
       {Layout{"Images/IMG0004", "64Base"}, Layout{"Images/img0004", "64Base"},
        Layout{"IPE/IMG0004", "64Base"}, Layout{"ipe/Img0004", "64Base"},
        Layout{"Images/IMG0005", "Base"}, Layout{"ipe/IMG0005", "Base"}}) {
    SCOPED_TRACE(layout.set);
    fs::remove_all(root);
    writeFile(root / "Images" / "IMG0004.PCD", w::writeImagePac(w::syntheticScene()));
    writeExtensionSet(root / layout.set);
    const ToolRun run = pcdtool("info " + shellQuoted((root / "Images" / "IMG0004.PCD").string()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("highest resolution: ") + layout.highest), std::string::npos)
        << run.out;
    // The picture named from its own folder ("IMG0004.PCD", "./IMG0004.PCD"): the IPE folder
    // is still looked for above that folder, not in it.
    for (const char *name : {"IMG0004.PCD", "./IMG0004.PCD"}) {
      const ToolRun here = pcdtool(std::string("info ") + name,
                                   "cd " + shellQuoted((root / "Images").string()) + " && ");
      EXPECT_NE(here.out.find(std::string("highest resolution: ") + layout.highest),
                std::string::npos)
          << name << ": " << here.out;
    }
  }
}

// Libraries named as the tool's, in the folder it is run from (a picture folder, say), are not
// loaded: the tool's run path holds no empty entry, which the loader would take for that folder.
TEST(PcdtoolEveryday, LibrariesInTheCurrentFolderAreNotLoaded) {
  const fs::path folder = scratch("decoys");
  fs::remove_all(folder);
  for (const char *name : {"libir_pcd.so.1", "libz.so.1", "libstdc++.so.6", "libm.so.6",
                           "libgcc_s.so.1", "libc.so.6"}) {
    writeFile(folder / name, {});
  }
  writeFile(folder / "sample.pcd", w::writeSampleImagePac());
  const ToolRun run = pcdtool("info sample.pcd", "cd " + shellQuoted(folder.string()) + " && ");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("highest resolution: Base"), std::string::npos) << run.out;
}

}  // namespace
