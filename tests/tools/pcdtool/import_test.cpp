// pcdtool import: the picture goes through the filter library and the output driver and comes
// out as pcdtool convert writes it; a failed import names its filter code and what it means.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "picture_read.h"
#include "tool_run.h"
#include "writer/image_pac_writer.h"

namespace {

using namespace ir::pcdtool::test;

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
                        Case{"-f luma", "-r base/4 -f luma", "grey.png"}}) {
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
  const ToolRun noDriver =
      pcdtool("import " + shellQuoted(pcd) + " " + shellQuoted(scratch("x.png")),
              "LD_LIBRARY_PATH= PATH=/usr/bin:/bin ");
  EXPECT_EQ(noDriver.exitCode, 1);
  EXPECT_NE(noDriver.err.find("filter code 27"), std::string::npos) << noDriver.err;
  EXPECT_FALSE(std::ifstream(scratch("x.png")).good());
  for (const char *args :
       {"import -r 6 a.pcd b.png", "import -f ycc a.pcd b.png", "import a.pcd b.tif"}) {
    EXPECT_EQ(pcdtool(args).exitCode, 2) << args;
  }
#endif
}

}  // namespace
