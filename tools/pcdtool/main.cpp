// pcdtool: describes Image Pacs, encodes PNG pictures as Image Pacs, writes the built-in sample.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>

#include "tools/pcdtool/commands.h"
#include "tools/pcdtool/exit_codes.h"

int main(int argc, char** argv) {
  using namespace ir::pcdtool;
  CLI::App app{"Photo CD Image Pac tool"};
  app.name("pcdtool");
  // At most one command; a missing one is reported below, so that a misspelt command is
  // named in the message instead of being taken for a missing one.
  app.require_subcommand(0, 1);

  std::string infoFile;
  CLI::App* info = app.add_subcommand("info", "Describe an Image Pac (version, orientation, "
                                              "resolutions and sizes, header fields) or a disc "
                                              "information file");
  info->add_option("FILE", infoFile, "Image Pac or disc information file")->required();

  std::string pngIn;
  std::string pcdOut;
  CLI::App* encode =
      app.add_subcommand("encode", "Encode a 768 x 512 (or 512 x 768) PNG as an Image Pac");
  encode->add_option("IN.png", pngIn, "PNG picture")->required();
  encode->add_option("OUT.pcd", pcdOut, "Image Pac to write")->required();

  std::string sampleOut;
  CLI::App* sample =
      app.add_subcommand("sample", "Write the built-in sample Image Pac and describe it");
  sample->add_option("OUT.pcd", sampleOut, "Image Pac to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (info->parsed()) return runInfo(infoFile, std::cout, std::cerr);
    if (encode->parsed()) return runEncode(pngIn, pcdOut, std::cout, std::cerr);
    if (sample->parsed()) return runSample(sampleOut, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "pcdtool: " << e.what() << '\n';
    return kExitFailed;
  }
  std::cerr << "pcdtool: a command is required: info, encode or sample (see --help)\n";
  return kExitUsage;
}
