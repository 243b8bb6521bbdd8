// Reading values and key lists from profiles.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "ir_pcd/profile.h"
#include "runtime/profile/line_io.h"
#include "runtime/profile/profile_text.h"

namespace ir::profile {
namespace {

constexpr const char *kDefaultProfile = "QMX.INI";
constexpr uint32_t kNumberBufferBytes = 32;

// A copy of text cut to what fits with its terminator; the result is the text's length, or
// the buffer's size when it did not fit.
uint32_t storeValue(std::span<char> buffer, std::string_view text) noexcept {
  std::fill(buffer.begin(), buffer.end(), 0);
  std::copy_n(text.begin(), std::min(text.size(), buffer.size() - 1), buffer.begin());
  return text.size() < buffer.size() ? static_cast<uint32_t>(text.size())
                                     : static_cast<uint32_t>(buffer.size());
}

// The key names of a section, one after another with their zero bytes and an empty name at
// the end. The list replaces the default once a first name is stored.
class KeyList {
 public:
  explicit KeyList(std::span<char> buffer) : buffer_(buffer) {}

  // result: the running result; returns false once the buffer is full.
  [[nodiscard]] bool add(std::string_view name, uint32_t &result) noexcept {
    if (full_) return false;
    if (!started_) {
      std::fill(buffer_.begin(), buffer_.end(), 0);
      result = 0;
      started_ = true;
    }
    if (name.size() + used_ + 1 < buffer_.size()) {
      std::copy(name.begin(), name.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
      used_ += name.size() + 1;
      result += static_cast<uint32_t>(name.size());
      return true;
    }
    // The last name that does not fit is kept as far as it goes; the list still ends in two
    // zero bytes.
    size_t room = buffer_.size() - used_;
    std::copy_n(name.begin(), std::min(name.size(), room),
                buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    buffer_[buffer_.size() - 1] = 0;
    if (buffer_.size() >= 2) buffer_[buffer_.size() - 2] = 0;
    result = static_cast<uint32_t>(buffer_.size() - 1);
    full_ = true;
    return false;
  }

 private:
  std::span<char> buffer_;
  size_t used_ = 0;
  bool started_ = false;
  bool full_ = false;
};

uint32_t readProfileString(std::string_view section, const char *key, std::string_view defaultValue,
                           std::span<char> buffer, const char *file) noexcept {
  storeValue(buffer, defaultValue);
  auto result = static_cast<uint32_t>(defaultValue.size());
  if (file == nullptr) return result;
  std::array<char, PROFILE_PATH_BYTES> name{};
  if (std::strlen(file) >= name.size()) return result;
  std::strcpy(name.data(), file);
  StreamHandle stream = INIopen(name.data(), 0, QMX_MODE_READ);
  if (stream == nullptr) return result;

  LineText sectionText{};
  std::optional<std::string_view> wanted = normalize(section, Marks::Remove, sectionText);
  KeyList keyList(buffer);
  LineReader reader(stream);
  bool inSection = false;
  LineText lineText{};
  while (wanted && !wanted->empty() && reader.next()) {
    std::string_view raw = reader.text();
    if (!inSection) {
      std::optional<std::string_view> line = normalize(raw, Marks::Remove, lineText);
      inSection = line && equalsIgnoringCase(*line, *wanted);
      continue;
    }
    if (raw.starts_with('[')) {
      inSection = false;  // the line that ends a section is not itself compared
      continue;
    }
    std::optional<std::string_view> line = normalize(raw, Marks::Keep, lineText);
    if (!line || line->empty()) continue;
    std::optional<KeyValue> entry = splitKeyValue(*line);
    if (!entry) continue;
    if (key != nullptr) {
      if (equalsIgnoringCase(entry->key, key)) {
        result = storeValue(buffer, unquote(entry->value));
        break;
      }
    } else if (!keyList.add(entry->key, result)) {
      break;
    }
  }
  INIclose(stream);
  return result;
}

}  // namespace
}  // namespace ir::profile

extern "C" {

uint32_t GetPrivateProfileString(const char *section, const char *key, const char *default_value,
                                 char *buffer, uint32_t size, const char *file) noexcept {
  if (section == nullptr || section[0] == 0 || default_value == nullptr || buffer == nullptr ||
      size == 0)
    return 0;
  return ir::profile::readProfileString(section, key, default_value, {buffer, size}, file);
}

uint32_t GetPrivateProfileInt(const char *section, const char *key, int32_t default_value,
                              const char *file) noexcept {
  std::array<char, ir::profile::kNumberBufferBytes> value{};
  if (key == nullptr || GetPrivateProfileString(section, key, "", value.data(),
                                                static_cast<uint32_t>(value.size()), file) == 0)
    return static_cast<uint32_t>(default_value);
  return ir::profile::parseProfileNumber(value.data());
}

uint32_t GetProfileString(const char *section, const char *key, const char *default_value,
                          char *buffer, uint32_t size) noexcept {
  return GetPrivateProfileString(section, key, default_value, buffer, size,
                                 ir::profile::kDefaultProfile);
}

int32_t WriteProfileString(const char *section, const char *key, const char *value) noexcept {
  return WritePrivateProfileString(section, key, value, ir::profile::kDefaultProfile);
}

uint32_t GetProfileInt(const char *section, const char *key, int32_t default_value) noexcept {
  return GetPrivateProfileInt(section, key, default_value, ir::profile::kDefaultProfile);
}

}  // extern "C"
