// pcdtool convert over a whole disc: every picture at its highest resolution, exactly what the
// toolkit delivers; the broken one reported; a second run converts nothing. The picture files
// are read back by Debian's own PNG and TIFF readers as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disc_fixture.h"
#include "reference_decode.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;
using namespace ir::pcdtool::test;

uint32_t codeOf(const std::string &name) {
  const std::map<std::string, uint32_t> codes = {
      {"Base", 3}, {"4Base", 4}, {"16Base", 5}, {"64Base", 6}};
  return codes.at(name);
}

std::vector<ListedFile> extensionOf(const fs::path &folder) {
  return {{0, 0, "", readBytes((folder / "INFO.IPE").string())},
          {1, 6, "", readBytes((folder / "64BASE" / "INFO.IC").string())},
          {2, 6, "IMG0004.D01", readBytes((folder / "64BASE" / "IMG0004.D01").string())}};
}

std::vector<std::string> filesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool haveProgram(const char *name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class PcdtoolBatch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(scratch("disc"));
    makeDisc(*root_);
  }
  static void TearDownTestSuite() { delete root_; }
  static fs::path *root_;
};
fs::path *PcdtoolBatch::root_ = nullptr;

// Every picture comes out as the toolkit delivers it at the highest resolution it offers; a
// picture the toolkit cannot deliver (the one cut short, and any it cannot decode yet) fails
// alone, with the toolkit's status.
TEST_F(PcdtoolBatch, ADiscConvertsInOneCommandAndARunAgainConvertsNothing) {
  const fs::path out = scratch("batch-out");
  fs::remove_all(out);
  struct Expected {
    fs::path input, output;
    PCDstatus status;
    Picture picture;
  };
  std::vector<Expected> expected;
  std::size_t good = 0;
  for (const DiscPicture &picture : discPictures()) {
    const fs::path input = *root_ / picture.file;
    const std::vector<ListedFile> extension = input.stem() == "IMG0004"
                                                  ? extensionOf(input.parent_path() / "IMG0004")
                                                  : std::vector<ListedFile>{};
    PCDstatus status = pcdSuccess;
    Picture decoded =
        decodeReference(input.string(), codeOf(picture.highest), pcdFormatBGR, extension, &status);
    EXPECT_EQ(decoded.width, picture.width) << picture.file;
    EXPECT_EQ(decoded.height, picture.height) << picture.file;
    // Base and 4Base must decode; 16Base and 64Base are held to whatever the toolkit delivers.
    const std::string highest = picture.highest;
    if (picture.broken) {
      EXPECT_NE(status, pcdSuccess) << picture.file;
    } else if (highest == "Base" || highest == "4Base") {
      EXPECT_EQ(status, pcdSuccess) << picture.file;
    }
    good += status == pcdSuccess;
    expected.push_back({input, out / (input.stem().string() + ".ppm"), status, std::move(decoded)});
  }
  ASSERT_GE(good, 3u);
  const std::size_t failing = expected.size() - good;

  const std::string command = "convert --no-progress -j 3 --to ppm " +
                              shellQuoted(root_->string()) + " -o " + shellQuoted(out.string());
  const ToolRun run = pcdtool(command);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(
      run.out.find("converted " + std::to_string(good) +
                   ", skipped 0 (already converted), failed " + std::to_string(failing) + "\n"),
      std::string::npos)
      << run.out;
  std::map<std::string, fs::file_time_type> written;
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.input.string());
    if (e.status != pcdSuccess) {
      EXPECT_NE(run.out.find("  failed " + e.input.string() + ": cannot decode rows "),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("(status " + std::to_string(e.status) + ")"), std::string::npos);
      EXPECT_NE(run.err.find(e.input.string()), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(e.output));
      continue;
    }
    expectSamePicture(readNetpbm(e.output.string()), e.picture);
    written[e.output.string()] = fs::last_write_time(e.output);
  }
  EXPECT_EQ(filesIn(out).size(), good);  // no passing files left behind

  const ToolRun again = pcdtool(command);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.out.find("converted 0, skipped " + std::to_string(good) +
                           " (already converted), failed " + std::to_string(failing) + "\n"),
            std::string::npos)
      << again.out;
  for (const auto &[path, time] : written) EXPECT_EQ(fs::last_write_time(path), time) << path;
}

TEST_F(PcdtoolBatch, EachOutputTypeIsReadBackByDebiansReaders) {
  const fs::path input = *root_ / discPictures()[0].file;
  const std::string in = shellQuoted(input.string());
  const std::string ppm = scratch("types.ppm");
  ASSERT_EQ(pcdtool("convert " + in + " " + shellQuoted(ppm)).exitCode, 0);
  const Picture rgb = readNetpbm(ppm);
  expectSamePicture(rgb, decodeReference(input.string(), 3, pcdFormatBGR));

  const std::string png = scratch("types.png"), tif = scratch("types.tif"),
                    pgm = scratch("types.pgm"), ycc = scratch("types.ycc");
  ASSERT_EQ(pcdtool("convert " + in + " " + shellQuoted(png)).exitCode, 0);
  ASSERT_EQ(pcdtool("convert " + in + " " + shellQuoted(tif)).exitCode, 0);
  ASSERT_EQ(pcdtool("convert -f luma " + in + " " + shellQuoted(pgm)).exitCode, 0);
  const ToolRun planes = pcdtool("convert " + in + " " + shellQuoted(ycc));
  ASSERT_EQ(planes.exitCode, 0) << planes.err;
  EXPECT_NE(planes.out.find("planes Y, C1, C2"), std::string::npos) << planes.out;
  EXPECT_NE(readText(png).find("iCCP"), std::string::npos);
  expectSamePicture(readNetpbm(pgm), decodeReference(input.string(), 3, pcdFormatLuma));

  // One file, three planes of 768 x 512 bytes: Y, C1, C2 as the toolkit delivers format 12.
  const Picture interleaved = decodeReference(input.string(), 3, pcdFormatYCC);
  const std::vector<uint8_t> file = readBytes(ycc);
  ASSERT_EQ(file.size(), interleaved.samples.size());
  const std::size_t plane = file.size() / 3;
  bool same = true;
  for (std::size_t i = 0; i < plane && same; ++i) {
    for (std::size_t k = 0; k < 3; ++k)
      same = file[k * plane + i] == interleaved.samples[i * 3 + k];
  }
  EXPECT_TRUE(same);

  struct Reader {
    const char *program;  // Debian package netpbm
    std::string file;
  };
  for (const Reader &reader : {Reader{"pngtopnm", png}, Reader{"tifftopnm", tif}}) {
    SCOPED_TRACE(reader.program);
    if (!haveProgram(reader.program)) GTEST_SKIP() << reader.program << " missing: install netpbm";
    const std::string back = scratch(std::string(reader.program) + ".ppm");
    ASSERT_EQ(std::system((std::string(reader.program) + " " + shellQuoted(reader.file) + " >" +
                           shellQuoted(back) + " 2>/dev/null")
                              .c_str()),
              0);
    expectSamePicture(readNetpbm(back), rgb);
  }
  if (!haveProgram("tiffinfo")) GTEST_SKIP() << "tiffinfo missing: install libtiff-tools";
  const std::string info = scratch("tiffinfo.txt");
  ASSERT_EQ(std::system(("tiffinfo " + shellQuoted(tif) + " >" + shellQuoted(info)).c_str()), 0);
  const std::string text = readText(info);
  EXPECT_NE(text.find("Image Width: 768 Image Length: 512"), std::string::npos) << text;
  EXPECT_NE(text.find("Deflate"), std::string::npos) << text;
  EXPECT_NE(text.find("Photo CD picture IMG0001.PCD, Base"), std::string::npos) << text;
}

TEST_F(PcdtoolBatch, NamesCollisionsAndMissingInputsFailOnlyTheirPictures) {
  const fs::path out = scratch("names-out");
  fs::remove_all(out);
  const std::string root = shellQuoted(root_->string());
  // Base/16 is whole in every picture, the one cut short too.
  const ToolRun named = pcdtool(
      "convert --no-progress -r base/16 -f luma --to pgm --name "
      "'{disc}-{number}' " +
      root + " -o " + shellQuoted(out.string()));
  EXPECT_EQ(named.exitCode, 0) << named.err << named.out;
  EXPECT_EQ(filesIn(out),
            (std::vector<std::string>{"disc-0001.pgm", "disc-0002.pgm", "disc-0003.pgm",
                                      "disc-0004.pgm", "disc-0005.pgm", "disc-0006.pgm"}));

  // Another IMG0001.PCD, and a name that does not exist, beside a folder of loose Image Pacs.
  const fs::path loose = scratch("loose");
  fs::remove_all(loose);
  writeFile(loose / "IMG0001.PCD", w::writeSampleImagePac());
  writeFile(loose / "INFO.PCD", w::writeDiscInfo());
  const fs::path out2 = scratch("collide-out");
  fs::remove_all(out2);
  const ToolRun collide = pcdtool(
      "convert --no-progress -r base/16 " +
      shellQuoted((*root_ / discPictures()[0].file).string()) + " " + shellQuoted(loose.string()) +
      " " + shellQuoted(scratch("absent.pcd")) + " -o " + shellQuoted(out2.string()));
  EXPECT_EQ(collide.exitCode, 1);
  EXPECT_NE(collide.out.find("converted 1, skipped 0 (already converted), failed 2"),
            std::string::npos)
      << collide.out;
  EXPECT_NE(collide.out.find("is also that of"), std::string::npos) << collide.out;
  EXPECT_NE(collide.out.find("absent.pcd: no such file or folder"), std::string::npos);
  EXPECT_EQ(filesIn(out2), std::vector<std::string>{"IMG0001.png"});

  struct Case {
    const char *name;
    std::string args;
    const char *inError;
  };
  fs::remove_all(scratch("refused-out"));
  const std::string o = " -o " + shellQuoted(scratch("refused-out"));
  const std::vector<Case> usage = {
      {"unknown placeholder", "convert --name '{when}' " + root + o, "unknown placeholder {when}"},
      {"name leaves the folder", "convert --name 'a/{name}' " + root + o, "not a file name"},
      {"unknown type", "convert --to gif " + root + o, "unknown output type \"gif\""},
      {"unknown resolution", "convert -r huge " + root + o, "unknown resolution"},
      {"no workers", "convert -j 0 " + root + o, "--jobs"},
      {"both progress flags", "convert --progress --no-progress " + root + o, "exclude each other"},
      {"three names, no folder", "convert a.pcd b.pcd c.png", "convert takes IN.pcd OUT"},
  };
  for (const Case &c : usage) {
    SCOPED_TRACE(c.name);
    const ToolRun run = pcdtool(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(scratch("refused-out")));
}

TEST_F(PcdtoolBatch, TheProgressBarIsShownOnlyWhenAskedOrOnATerminal) {
  const fs::path out = scratch("progress-out");
  fs::remove_all(out);
  const std::string args = "-r base/16 " + shellQuoted((*root_ / discPictures()[0].file).string()) +
                           " -o " + shellQuoted(out.string());
  const ToolRun shown = pcdtool("convert --progress " + args);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.err.find("] 1/1 pictures, "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" MB of "), std::string::npos) << shown.err;
  fs::remove_all(out);
  const ToolRun quiet = pcdtool("convert " + args);  // standard error is a file here
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  EXPECT_EQ(quiet.out, "converted 1, skipped 0 (already converted), failed 0\n");
}

// Ctrl-C reaches the batch and its workers (one process group): whatever was under way is
// dropped, no passing file stays behind, and every output that exists is whole.
TEST_F(PcdtoolBatch, AnInterruptedBatchLeavesOnlyWholeOutputs) {
  const fs::path many = scratch("interrupt-in"), out = scratch("interrupt-out");
  fs::remove_all(many);
  fs::remove_all(out);
  const std::vector<uint8_t> fourBase = readBytes((*root_ / discPictures()[2].file).string());
  for (int i = 10; i < 70; ++i) {
    // Appended, not "p" + ...: g++ 12 at -O3 reports a false overlap in that form.
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'p');
    writeFile(many / (name + ".pcd"), fourBase);
  }
  const std::string rc = scratch("interrupt-rc.txt"), summary = scratch("interrupt-out.txt");
  const std::string script = "setsid " + shellQuoted(PCDTOOL_PATH) + " convert -j 1 --to ppm " +
                             shellQuoted(many.string()) + " -o " + shellQuoted(out.string()) +
                             " >" + shellQuoted(summary) + " 2>/dev/null & pid=$!; " +
                             // Once a picture is written the batch has its handlers in place,
                             // however slowly it started (a signal before that would end it
                             // with the same status and no summary).
                             "i=0; while [ -z \"$(ls -A " + shellQuoted(out.string()) +
                             " 2>/dev/null)\" ] && [ $i -lt 3000 ]; do sleep 0.02; " +
                             "i=$((i+1)); done; kill -INT -$pid; wait $pid; echo $? >" +
                             shellQuoted(rc);
  ASSERT_EQ(std::system(("sh -c " + shellQuoted(script)).c_str()), 0);
  const std::string status = readText(rc);
  const std::string text = readText(summary);
  if (status == "130\n") {
    // The picture under way when the stop came is no failure of its own.
    EXPECT_NE(text.find("failed 0, not converted "), std::string::npos) << text;
    EXPECT_NE(text.find(" (stopped)\n"), std::string::npos) << text;
  } else {
    EXPECT_EQ(status, "0\n");  // the batch was done before the interrupt came
    EXPECT_NE(text.find("converted 60,"), std::string::npos) << text;
  }
  for (const std::string &name : filesIn(out)) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(name.ends_with(".ppm"));
    const Picture picture = readNetpbm((out / name).string());
    EXPECT_EQ(picture.width, 1536);
    EXPECT_EQ(picture.samples.size(), 1536u * 1024u * 3u);
  }
}

// Files under /proc tell no size: read to the end.
std::string readProcFile(const fs::path &path) {
  std::string text;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// The command lines of the running children of `parent`, read from /proc.
std::vector<std::vector<std::string>> childCommandLines(pid_t parent) {
  std::vector<std::vector<std::string>> lines;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator("/proc", ignored)) {
    const std::string stat = readProcFile(entry.path() / "stat");
    // pid (name) state ppid ...: the name may hold spaces, so read after its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(fields >> state >> ppid) || ppid != parent) continue;
    const std::string text = readProcFile(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\0', at);
      args.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    if (!args.empty()) lines.push_back(args);
  }
  return lines;
}

// Each worker compresses its PNG on its share of the processors, not on all of them: with two
// workers half each, with four a quarter each (and one at the least).
TEST_F(PcdtoolBatch, TheWorkersShareTheProcessorsForPngCompression) {
  const fs::path in = scratch("share-in");
  fs::remove_all(in);
  const std::vector<uint8_t> sixteenBase = readBytes((*root_ / discPictures()[5].file).string());
  for (const char *name : {"a.pcd", "b.pcd", "c.pcd", "d.pcd"}) writeFile(in / name, sixteenBase);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const unsigned processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  for (const unsigned jobs : {2u, 4u}) {
    SCOPED_TRACE(jobs);
    const fs::path out = scratch("share-out");
    fs::remove_all(out);
    std::vector<std::string> args = {
        PCDTOOL_PATH, "convert", "--no-progress", "-j", std::to_string(jobs),
        in.string(),  "-o",      out.string()};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, PCDTOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::set<std::string> shares;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      for (const std::vector<std::string> &line : childCommandLines(pid)) {
        // A child seen between its fork and its exec still shows the batch's own command line;
        // only a worker's ends its options with "--".
        if (std::find(line.begin(), line.end(), "--") == line.end()) continue;
        const auto flag = std::find(line.begin(), line.end(), "--png-threads");
        shares.insert(flag != line.end() && flag + 1 != line.end() ? *(flag + 1) : "none");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string expected = std::to_string(std::max(1u, processors / jobs));
    ASSERT_FALSE(shares.empty()) << "no worker was seen running";
    EXPECT_EQ(shares, std::set<std::string>{expected});
  }
}

}  // namespace
