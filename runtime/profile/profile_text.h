// The text rules of profile lines: normalizing, keys and values, numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ir_pcd/profile.h"

namespace ir::profile {

using LineText = std::array<char, PROFILE_LINE_MAX + 1>;

enum class Marks { Remove, Keep };

// Removes CR and LF, and with Marks::Remove "[", "]" and double quotes (a doubled double
// quote stands for one); cuts at the first ";"; trims spaces from both ends. The result lives
// in out; nullopt when it would be longer than PROFILE_LINE_MAX characters.
[[nodiscard]] std::optional<std::string_view> normalize(std::string_view line, Marks marks,
                                                        LineText &out) noexcept;

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// Reading: the key is the first run of characters other than "=", the value what follows
// the "=" after it. nullopt when the line holds no key.
std::optional<KeyValue> splitKeyValue(std::string_view line) noexcept;

// Rewriting: the text before the first "=", cut at ";" and trimmed of spaces.
std::string_view keyOfLine(std::string_view line) noexcept;

// A value without one double quote at its start and one at its end.
std::string_view unquote(std::string_view value) noexcept;

// "0x..." hexadecimal or leading decimal digits, modulo 2 to the power 32; 0 otherwise.
uint32_t parseProfileNumber(std::string_view value) noexcept;

}  // namespace ir::profile
