// pcdtool: describes Image Pacs, encodes PNG pictures as Image Pacs, writes the built-in sample,
// decodes Image Pacs into picture files.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "tools/pcdtool/commands.h"
#include "tools/pcdtool/convert.h"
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

  ConvertRequest convertRequest;
  CLI::App* convert = app.add_subcommand(
      "convert", "Decode one resolution of an Image Pac into a PNG, PPM or PGM file");
  convert->add_option("IN.pcd", convertRequest.input, "Image Pac")->required();
  convert->add_option("OUT", convertRequest.output,
                      "Picture to write: .png, .ppm (three components) or .pgm (luma)")
      ->required();
  convert->add_option("-r,--resolution", convertRequest.resolution,
                      "Base/64, Base/16, Base/4, Base, 4Base, 16Base, 64Base, or the code 0-6")
      ->capture_default_str();
  convert->add_option("-f,--format", convertRequest.format,
                      "rgb (11), luma (10: grey) or ycc (12: Y, C1, C2 unconverted, written as "
                      "the three samples of an RGB file)")
      ->capture_default_str();
  convert->add_option("-t,--transform", convertRequest.transform,
                      "Applied to the picture as stored: none, flip (upside down), mirror, "
                      "rotate-180, rotate-90 (counter-clockwise), transpose, transverse, "
                      "rotate-270 (clockwise), or the code 0-7; upright is the Image Pac's own "
                      "orientation")
      ->capture_default_str();
  convert->add_flag("--sharpen", convertRequest.sharpen, "Sharpen the luma (4Base and above)");
  const auto button = [&](const char* name, std::optional<int16_t>& value, const char* what) {
    convert
        ->add_option_function<int>(
            name, [&value](const int& given) { value = static_cast<int16_t>(given); }, what)
        ->check(CLI::Range(-32768, 32767));
  };
  button("--brightness", convertRequest.brightness,
         "Brightness button: every 10 multiply all channels by 1.15931");
  button("--red", convertRequest.red, "Red balance button");
  button("--green", convertRequest.green, "Green balance button");
  button("--blue", convertRequest.blue, "Blue balance button");
  button("--saturation", convertRequest.saturation,
         "Saturation button: chroma gain 1 + 0.005 x value (-200 gives grey)");
  convert->add_flag("--scene-balance", convertRequest.sceneBalance,
                    "Apply the Image Pac's scene-balance gains");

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
    if (convert->parsed()) return runConvert(convertRequest, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "pcdtool: " << e.what() << '\n';
    return kExitFailed;
  }
  std::cerr << "pcdtool: a command is required: info, encode, sample or convert (see --help)\n";
  return kExitUsage;
}
