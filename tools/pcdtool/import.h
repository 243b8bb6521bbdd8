// pcdtool import: a picture through the host import filter and the output driver, as a host
// application runs it.
#pragma once

#include <ostream>
#include <string>

namespace ir::pcdtool {

struct ImportRequest {
  std::string input;
  std::string output;  // .png or .ppm: the output driver's formats
  // Base/16 to 64Base: the filter's escape takes 1 to 6; "highest" (the default, as for convert)
  // is 64Base, which the filter turns into the highest the picture offers when no extension set
  // lies beside it.
  std::string resolution = "highest";
  std::string format = "rgb";  // rgb or luma
  std::string transform = "upright";
  bool progress = false;  // draw the bar even when standard error is no terminal
};

// Loads the filter library through the loader, makes a setup, sets resolution, format and
// transform by escape and calls ImportFile with a status function that draws the progress on
// standard error and turns Ctrl-C (SIGINT) and SIGTERM into a stop. Returns an exit code:
// kExitInterrupted when stopped (the output driver leaves no file), kExitFailed for any other
// non-zero filter code, printed with its meaning.
int runImport(const ImportRequest &request, std::ostream &out, std::ostream &err);

// What a filter code means, for the messages.
const char *filterCodeText(int code);

}  // namespace ir::pcdtool
