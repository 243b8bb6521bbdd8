// pcdtool opens its format module (PNG, TIFF, JPEG, ICC profiles) only for the commands that
// need it. A copy of the tool in a folder of its own stands for an installation whose module is
// missing, stale or broken: the commands that need the module fail naming it and the reason,
// every other command still works.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"
#include "writer/image_pac_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace ir::pcdtool::test;
namespace w = ir::writer;

constexpr const char *kModule = "libpcdtool_formats.so";

struct Copy {
  fs::path folder, tool;
};

// pcdtool alone in `name`, with `module` (if any) beside it under the module's name.
Copy copyOfTool(const std::string &name, const std::string &module) {
  const fs::path folder = scratch(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path tool = folder / "pcdtool";
  fs::copy_file(PCDTOOL_PATH, tool);
  if (!module.empty()) fs::copy_file(module, folder / kModule);
  return {folder, tool};
}

ToolRun run(const fs::path &tool, const std::string &args, const std::string &before = "") {
  const std::string out = scratch("copy-out.txt"), err = scratch("copy-err.txt");
  const std::string command = before + shellQuoted(tool.string()) + " " + args + " >" +
                              shellQuoted(out) + " 2>" + shellQuoted(err);
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
}

TEST(PcdtoolFormatModule, CommandsThatNeedAnUnusableModuleFailNamingItOthersWork) {
  const std::string pcd = scratch("module.pcd");
  writeBytes(pcd, w::writeImagePac(w::syntheticScene()));
  const std::string garbage = scratch("garbage.so");
  writeBytes(garbage, std::vector<uint8_t>(512, 0x5A));

  struct Case {
    const char *name;
    std::string module;  // put beside the copy ("": none)
    const char *reason;  // part of the message
  };
  const std::vector<Case> cases = {
      {"missing", "", "No such file"},
      {"not a library", garbage, "cannot load libpcdtool_formats.so"},
      {"no record", STRANGER_MODULE_PATH, "pcdtool_format_table"},
      {"older build", STALE_MODULE_PATH, "from another build of pcdtool (format table version 0"},
      {"other release", OTHER_RELEASE_MODULE_PATH, "from another build of pcdtool (pcdtool 0.9.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Copy copy = copyOfTool("module-copy", c.module);
    const fs::path out = copy.folder / "out";
    for (const char *kind : {"png", "tif", "jpg"}) {
      SCOPED_TRACE(kind);
      const std::string picture = out.string() + "." + kind;
      const ToolRun converted = run(copy.tool, "convert " + shellQuoted(pcd) + " " + picture);
      EXPECT_EQ(converted.exitCode, 1);
      EXPECT_NE(converted.err.find(kModule), std::string::npos) << converted.err;
      EXPECT_NE(converted.err.find(c.reason), std::string::npos) << converted.err;
      // Refused before any file is made.
      EXPECT_FALSE(fs::exists(picture));
    }
    const ToolRun encoded =
        run(copy.tool, "encode " + shellQuoted(scratch("absent.png")) + " " + shellQuoted(pcd));
    EXPECT_EQ(encoded.exitCode, 1);
    EXPECT_NE(encoded.err.find(c.reason), std::string::npos) << encoded.err;

    const ToolRun ppm = run(copy.tool, "convert " + shellQuoted(pcd) + " " + out.string() + ".ppm");
    EXPECT_EQ(ppm.exitCode, 0) << ppm.err;
    EXPECT_GT(fs::file_size(out.string() + ".ppm"), 768u * 512 * 3);
    EXPECT_EQ(run(copy.tool, "info " + shellQuoted(pcd)).exitCode, 0);
    EXPECT_EQ(run(copy.tool, "check " + shellQuoted(pcd)).exitCode, 0);
    EXPECT_EQ(run(copy.tool, "--version").exitCode, 0);
  }
}

// A module in the current folder or along the library path is not taken for the tool's own.
TEST(PcdtoolFormatModule, IsNotLookedForInTheCurrentFolderOrTheLibraryPath) {
  const std::string pcd = scratch("module.pcd");
  writeBytes(pcd, w::writeImagePac(w::syntheticScene()));
  const Copy copy = copyOfTool("module-copy", "");
  const fs::path offered = scratch("module-offered");
  fs::remove_all(offered);
  fs::create_directories(offered);
  fs::copy_file(fs::path(PCDTOOL_PATH).parent_path() / kModule, offered / kModule);
  const std::string inOffered = "cd " + shellQuoted(offered.string()) +
                                " && LD_LIBRARY_PATH=" + shellQuoted(offered.string()) + " ";
  const ToolRun refused = run(copy.tool, "convert " + shellQuoted(pcd) + " out.png", inOffered);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("No such file"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(offered / "out.png"));

  // The same module beside the tool is its own.
  fs::copy_file(offered / kModule, copy.folder / kModule);
  const ToolRun taken = run(copy.tool, "convert " + shellQuoted(pcd) + " out.png", inOffered);
  EXPECT_EQ(taken.exitCode, 0) << taken.err;
  EXPECT_TRUE(fs::exists(offered / "out.png"));
}

}  // namespace
