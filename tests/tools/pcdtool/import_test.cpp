// pcdtool import: the picture goes through the filter library and the output driver and comes
// out as pcdtool convert writes it; a failed import names its filter code and what it means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "picture_read.h"
#include "tool_run.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"
#include "writer/sixty_four_base_writer.h"

extern char **environ;

namespace {

using namespace ir::pcdtool::test;

// A command line run as pcdtool() runs the built program.
ToolRun run(const std::string &command, const std::string &environment) {
  const std::string out = scratch("stdout.txt"), err = scratch("stderr.txt");
  const int status = std::system(
      (environment + command + " >" + shellQuoted(out) + " 2>" + shellQuoted(err)).c_str());
  EXPECT_TRUE(WIFEXITED(status)) << command;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
}

TEST(PcdtoolImport, ThroughTheFilterTheOutputDriverWritesWhatConvertWrites) {
#ifndef OUTPUT_DRIVER_DIR
  GTEST_SKIP() << "the output driver library is not built";
#else
  const std::string driver = "LD_LIBRARY_PATH=" + shellQuoted(OUTPUT_DRIVER_DIR) + " ";
  const std::string pcd = scratch("import.pcd");
  writeBytes(pcd, ir::writer::writeSampleImagePac());
  struct Case {
    const char *options;
    const char *convertOptions;
    const char *file;
  };
  for (const Case &c : {Case{"-r base", "-r base", "import.png"},
                        Case{"-r base/16 -t rotate-90", "-r base/16 -t rotate-90", "turned.ppm"},
                        Case{"-f luma", "-f luma", "grey.png"}}) {
    SCOPED_TRACE(c.file);
    const std::string out = scratch(c.file);
    const ToolRun run = pcdtool(
        "import " + std::string(c.options) + " " + shellQuoted(pcd) + " " + shellQuoted(out),
        driver);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("wrote " + out), std::string::npos) << run.out;
    const std::string reference = scratch(std::string("reference-") + c.file);
    ASSERT_EQ(pcdtool("convert " + std::string(c.convertOptions) + " " + shellQuoted(pcd) + " " +
                      shellQuoted(reference))
                  .exitCode,
              0);
    expectSamePicture(readPicture(out), readPicture(reference));
  }

  const std::string notPcd = scratch("import-not.pcd");
  writeBytes(notPcd, std::vector<uint8_t>(8192, 0));
  const ToolRun bad =
      pcdtool("import " + shellQuoted(notPcd) + " " + shellQuoted(scratch("x.png")), driver);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("filter code 7: the source cannot be opened or is not a Photo CD image"),
            std::string::npos)
      << bad.err;
  // A copy of the program in a folder of its own has no driver beside it.
  const std::string lonely = scratch("lonely");
  std::filesystem::create_directories(lonely);
  std::filesystem::copy_file(PCDTOOL_PATH, lonely + "/pcdtool",
                             std::filesystem::copy_options::overwrite_existing);
  const ToolRun noDriver = run(shellQuoted(lonely + "/pcdtool") + " import " + shellQuoted(pcd) +
                                   " " + shellQuoted(scratch("x.png")),
                               "LD_LIBRARY_PATH= PATH=/usr/bin:/bin ");
  EXPECT_EQ(noDriver.exitCode, 1);
  EXPECT_NE(noDriver.err.find("filter code 27"), std::string::npos) << noDriver.err;
  EXPECT_FALSE(std::ifstream(scratch("x.png")).good());
  for (const char *args : {"import -r 7 a.pcd b.png", "import -r base/64 a.pcd b.png",
                           "import -f ycc a.pcd b.png", "import a.pcd b.tif"}) {
    EXPECT_EQ(pcdtool(args).exitCode, 2) << args;
  }
#endif
}

// Run from the build tree without a library path, the import finds the driver that was built
// with the program (host/output_driver); an installed copy finds it in its prefix (the
// pcdtool_installed test).
TEST(PcdtoolImport, FindsTheDriverBuiltWithItWithoutALibraryPath) {
#ifndef OUTPUT_DRIVER_DIR
  GTEST_SKIP() << "the output driver library is not built";
#else
  const std::string pcd = scratch("import-no-path.pcd");
  writeBytes(pcd, ir::writer::writeSampleImagePac());
  const std::string out = scratch("import-no-path.ppm");
  for (const char *environment : {"env -u LD_LIBRARY_PATH ", "LD_LIBRARY_PATH=/nowhere "}) {
    SCOPED_TRACE(environment);
    std::filesystem::remove(out);
    const ToolRun found =
        pcdtool("import " + shellQuoted(pcd) + " " + shellQuoted(out), environment);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
  }
#endif
}

// pcdtool import -r 64base: the filter reads the picture and the set beside it into memory.
TEST(PcdtoolImport, SixtyFourBaseWithTheSetBesideThePicture) {
#ifndef OUTPUT_DRIVER_DIR
  GTEST_SKIP() << "the output driver library is not built";
#else
  const ir::writer::SixtyFourBaseSet set =
      ir::writer::writeSixtyFourBaseSet(ir::writer::syntheticScene64Base());
  const std::string folder = scratch("import64");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  writeBytes(folder + "/IMG0001.PCD", set.imagePac);
  for (const ir::writer::ExtensionSetFile &file : set.files) {
    const std::filesystem::path path = folder + "/IMG0001/" + file.path;
    std::filesystem::create_directories(path.parent_path());
    writeBytes(path.string(), file.bytes);
  }
  const std::string driver = "LD_LIBRARY_PATH=" + shellQuoted(OUTPUT_DRIVER_DIR) + " ";
  const std::string out = scratch("import64.ppm");
  const ToolRun run64 = pcdtool(
      "import -r 64base " + shellQuoted(folder + "/IMG0001.PCD") + " " + shellQuoted(out), driver);
  ASSERT_EQ(run64.exitCode, 0) << run64.err;
  const Picture picture = readPicture(out);
  EXPECT_EQ(picture.width, 6144);
  EXPECT_EQ(picture.height, 4096);
  std::filesystem::remove(out);
#endif
}

// Ctrl-C in the middle of an import: exit 130, and the output driver leaves no file. The signal
// is sent once the progress bar shows the import under way; a run that finished before the
// signal arrived is tried again.
TEST(PcdtoolImport, AStoppedImportEndsWith130AndLeavesNoFile) {
#ifndef OUTPUT_DRIVER_DIR
  GTEST_SKIP() << "the output driver library is not built";
#else
  const std::string pcd = scratch("import-stop.pcd");
  writeBytes(pcd,
             ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene16Base()).bytes);
  const std::string out = scratch("import-stop.ppm"), errors = scratch("import-stop-err.txt");
  bool stopped = false;
  for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
    SCOPED_TRACE(attempt);
    std::filesystem::remove(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> args = {PCDTOOL_PATH, "import", "--progress", "-r",
                                     "16base",     pcd,      out};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, PCDTOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The bar is drawn from inside the import, after the handlers are in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readText(errors).find('[') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const std::string messages = readText(errors);
    if (WEXITSTATUS(status) == 0) continue;  // done before the signal came
    EXPECT_EQ(WEXITSTATUS(status), 130) << messages;
    EXPECT_NE(messages.find("was stopped"), std::string::npos) << messages;
    EXPECT_FALSE(std::filesystem::exists(out));
    stopped = true;
  }
  EXPECT_TRUE(stopped) << "every import ended before the signal arrived";
#endif
}

}  // namespace
