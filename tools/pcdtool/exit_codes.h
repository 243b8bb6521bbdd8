// pcdtool's exit statuses.
#ifndef IR_PCD_TOOLS_PCDTOOL_EXIT_CODES_H
#define IR_PCD_TOOLS_PCDTOOL_EXIT_CODES_H

namespace ir::pcdtool {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  // the command was understood but its work failed
  kExitUsage = 2,   // the command line was not understood
};

}  // namespace ir::pcdtool

#endif
