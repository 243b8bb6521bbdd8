// Stand-ins for a format module that pcdtool must refuse: built with FORMAT_TABLE_VERSION, a
// module of an older build whose record is only its size and version; built without, a library
// of that name that hands out no record at all.
#include <cstdint>

namespace {
struct OldRecord {
  uint32_t size;
  uint32_t version;
};
}  // namespace

#ifdef FORMAT_TABLE_VERSION
extern "C" __attribute__((visibility("default"))) const OldRecord *pcdtool_format_table() noexcept {
  static const OldRecord record = {sizeof(OldRecord), FORMAT_TABLE_VERSION};
  return &record;
}
#else
extern "C" __attribute__((visibility("default"))) int not_a_format_table() { return 0; }
#endif
