// pcdtool info for a whole disc, and the --json form of every description.
#pragma once

#include <ostream>
#include <string>

namespace ir::pcdtool {

// A folder laid out as a disc (or holding Image Pacs): the disc information file's fields, then
// each picture as describeImagePac gives it. A file is described as describeImagePac does. With
// `json`, one JSON object on `out`. A picture that cannot be read is reported (in the JSON as its
// "error") and the rest still described; the exit code is then kExitFailed.
// A folder without pictures is described as far as it goes and fails.
int describe(const std::string &path, bool json, std::ostream &out, std::ostream &err);

// A JSON string of the text: well-formed UTF-8 unchanged (escaped where JSON asks), and each
// byte that is not part of it as \udcXX, the surrogateescape form (Python's os.fsencode turns
// the parsed string back into the same bytes).
std::string jsonString(const std::string &text);

}  // namespace ir::pcdtool
