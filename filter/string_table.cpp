// The filter's string table: the profile's key names and markers.
#include <cstring>

#include "filter/filter_internal.h"

namespace ir::filter {
namespace {

struct StringEntry {
  uint16_t id;
  const char *text;
};

// The last entry is the fallback for ids that are not in the table.
constexpr StringEntry gStringTable[] = {
    {0, "~Defaults"},       {1, "~Mode"},
    {2, "~Header"},         {3, "~Default Mode"},
    {4, "Driver"},          {5, "ColorTableSource"},
    {6, "DefaultFileSpec"}, {7, "Font"},
    {8, "Color"},           {9, "FILE"},
    {10, "PROFILE"},        {65535, "Not Defined"},
};
constexpr size_t kStringCount = sizeof gStringTable / sizeof gStringTable[0];

}  // namespace

uint32_t LoadString(void *, uint16_t id, char *buffer, uint32_t size) noexcept {
  const StringEntry *found = nullptr;
  for (const StringEntry &entry : gStringTable)
    if (entry.id == id) found = &entry;
  const char *text = found != nullptr ? found->text : gStringTable[kStringCount - 1].text;
  const size_t length = std::strlen(text);
  // The text with its zero if there is room; a text that does not fit is cut without one.
  if (buffer != nullptr && size > 0)
    std::memcpy(buffer, text, length + 1 < size ? length + 1 : size);
  return found != nullptr ? static_cast<uint32_t>(length) : 0;
}

}  // namespace ir::filter
