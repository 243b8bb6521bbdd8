// pcdtool's exit statuses.
#pragma once

namespace ir::pcdtool {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,         // the command was understood but its work failed
  kExitUsage = 2,          // the command line was not understood
  kExitInterrupted = 130,  // stopped by Ctrl-C or SIGTERM, as shells report SIGINT
};

}  // namespace ir::pcdtool
