// pcdtool.1, written from the texts and options of the command line itself.
#ifndef IR_PCD_TOOLS_PCDTOOL_MAN_PAGE_H
#define IR_PCD_TOOLS_PCDTOOL_MAN_PAGE_H

#include <ostream>

namespace CLI {
class App;
}

namespace ir::pcdtool {

void writeManPage(CLI::App& app, std::ostream& out);

}  // namespace ir::pcdtool

#endif
