// Stand-ins for a format module that pcdtool must refuse. Built with FORMAT_TABLE_VERSION: a
// module of an older build whose record is only the header every build shares. With
// OTHER_TOOL_VERSION: a record of this layout from another release (its functions are never
// called). With neither: a library of that name that hands out no record at all.
#include "tools/pcdtool/format_table.h"

#if defined(FORMAT_TABLE_VERSION)
extern "C" __attribute__((visibility("default"))) const ir::pcdtool::FormatTableHeader *
pcdtool_format_table() noexcept {
  static const ir::pcdtool::FormatTableHeader header = {sizeof header, FORMAT_TABLE_VERSION};
  return &header;
}
#elif defined(OTHER_TOOL_VERSION)
extern "C" __attribute__((visibility("default"))) const ir::pcdtool::FormatTableHeader *
pcdtool_format_table() noexcept {
  using namespace ir::pcdtool;
  static const FormatTable table = {{sizeof(FormatTable), kFormatTableVersion},
                                    OTHER_TOOL_VERSION,
                                    FormatLayouts{},
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};
  return &table.header;
}
#else
extern "C" __attribute__((visibility("default"))) int not_a_format_table() { return 0; }
#endif
