/*
 * Turns lists of texts into "key: value" lines and back. Escaping leaves no raw line feed in a
 * value, so parsing can split at line feeds first and undo the escapes afterwards.
 */
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {
namespace {

std::string escaped(std::string_view value) {
  std::string text;
  for (const char c : value) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text += c;
    }
  }
  return text;
}

std::string unescaped(std::string_view text) {
  std::string value;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      value += text[at];
      continue;
    }
    const char next = text[++at];
    // An escape other than \n and \r gives the character after the backslash, which is also how
    // two backslashes become one.
    value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

}  // namespace

std::optional<std::string> textValue(const PictureTexts &texts, std::string_view key) {
  for (const PictureText &text : texts) {
    if (text.key == key) return text.value;
  }
  return std::nullopt;
}

std::string textLines(const PictureTexts &texts) {
  std::string lines;
  for (const PictureText &text : texts) lines += text.key + ": " + escaped(text.value) + '\n';
  return lines;
}

PictureTexts parseTextLines(std::string_view lines) {
  PictureTexts texts;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    // A last line without a line feed still counts.
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(at, end - at);
    // The first ": " splits the line, so "a: b: c" has key "a" and value "b: c"; a line starting
    // with ": " has no key and is dropped.
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos && colon > 0) {
      texts.push_back({std::string(line.substr(0, colon)), unescaped(line.substr(colon + 2))});
    }
    at = end + 1;
  }
  return texts;
}

std::string sidecarOf(const std::string &path) { return path + ".txt"; }

}  // namespace ir::pcdtool
