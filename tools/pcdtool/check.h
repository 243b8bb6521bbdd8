// pcdtool check: decodes every resolution of every picture (with its extension set where there
// is one) and reports which resolutions are whole and where the first damage lies.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/pcdtool/shard.h"

namespace ir::pcdtool {

// Image Pacs and folders (a disc or a folder of Image Pacs), each picture checked in turn.
// kExitOk when every picture is whole, kExitFailed when one is damaged or unreadable or a path
// gives no picture, kExitInterrupted when stopped.
int runCheck(const std::vector<std::string> &paths, const std::optional<Shard> &shard,
             std::ostream &out, std::ostream &err);

}  // namespace ir::pcdtool
