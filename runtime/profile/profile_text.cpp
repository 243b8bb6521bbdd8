/*
 * Turns raw profile lines into the section names, keys, values and numbers that reading and
 * rewriting work with. normalize copies into the caller's buffer; the other text functions only
 * narrow the view they are given, so their results last no longer than that text. Case is ignored
 * for ASCII letters alone, whatever the locale.
 */
#include "runtime/profile/profile_text.h"

namespace ir::profile {
namespace {

constexpr char foldUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string_view trimSpaces(std::string_view text) noexcept {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view cutAtComment(std::string_view text) noexcept {
  return text.substr(0, text.find(';'));
}

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> normalize(std::string_view line, Marks marks,
                                          LineText &out) noexcept {
  size_t used = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\r' || c == '\n') continue;
    if (marks == Marks::Remove) {
      if (c == '[' || c == ']') continue;
      if (c == '"') {
        // A quote is kept only as the second of a pair: "a""b" in its quotes becomes a"b.
        if (i + 1 >= line.size() || line[i + 1] != '"') continue;
        ++i;  // a doubled quote stands for one
      }
    }
    // Counted before the comment and spaces are cut, so they use up the limit too.
    if (used == PROFILE_LINE_MAX) return std::nullopt;
    out[used++] = c;
  }
  out[used] = 0;
  return trimSpaces(cutAtComment({out.data(), used}));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldUpper(a[i]) != foldUpper(b[i])) return false;
  return true;
}

std::optional<KeyValue> splitKeyValue(std::string_view line) noexcept {
  // Leading "=" are skipped and later ones stay in the value: "==a=b=c" gives key "a" and value
  // "b=c".
  size_t start = line.find_first_not_of('=');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(start);
  size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return KeyValue{rest, {}};
  return KeyValue{rest.substr(0, equals), rest.substr(equals + 1)};
}

std::string_view keyOfLine(std::string_view line) noexcept {
  // A comment line such as ";a=b" gives an empty key.
  return trimSpaces(cutAtComment(line.substr(0, line.find('='))));
}

std::string_view unquote(std::string_view value) noexcept {
  if (value.starts_with('"')) value.remove_prefix(1);
  // A value of one lone quote is already empty here, so nothing more is removed.
  if (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

uint32_t parseProfileNumber(std::string_view value) noexcept {
  uint32_t number = 0;
  if (value.starts_with("0x") || value.starts_with("0X")) {
    for (char c : value.substr(2)) {
      int digit = hexDigit(c);
      if (digit < 0) break;
      // Unsigned arithmetic wraps; "0x1Fg" gives 1 * 16 + 15 = 31 and stops at the "g".
      number = number * 16u + static_cast<uint32_t>(digit);
    }
    return number;
  }
  for (char c : value) {
    // A sign is no digit, so "-5" gives 0.
    if (c < '0' || c > '9') break;
    number = number * 10u + static_cast<uint32_t>(c - '0');
  }
  return number;
}

}  // namespace ir::profile
