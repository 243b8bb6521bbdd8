// Opening pcdtool's format module (format_table.h) the first time a command needs it, from
// where it came with this pcdtool: beside the program in the build tree, PREFIX/LIBDIR/pcdtool
// once installed (as the output driver of pcdtool import is found), never from the current
// folder or the library path.
#pragma once

#include <string>

#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/format_table.h"

namespace ir::pcdtool {

// True for the picture files whose code lives in the module: PNG, TIFF and JPEG.
bool needsFormatLibrary(PictureFile kind);

// The module's record, opened once and kept for the life of the process; null with `error`
// naming the module and why it cannot be used (the loader's reason, or a record from another
// build). A failure is remembered: later calls give the same error without trying again.
const FormatTable *formatLibrary(std::string &error);

}  // namespace ir::pcdtool
