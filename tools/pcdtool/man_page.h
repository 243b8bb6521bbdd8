// pcdtool.1, written from the texts and options of the command line itself.
#pragma once

#include <ostream>

namespace CLI {
class App;
}

namespace ir::pcdtool {

void writeManPage(CLI::App &app, std::ostream &out);

}  // namespace ir::pcdtool
