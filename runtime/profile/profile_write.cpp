// Rewriting a profile: it is copied line by line into a new file beside it with the change
// made on the way, and the new file then takes its place.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "ir_pcd/profile.h"
#include "runtime/profile/line_io.h"
#include "runtime/profile/profile_text.h"
#include "runtime/profile/replacement_file.h"
#include "runtime/stream/stream_record.h"

namespace ir::profile {
namespace {

enum class Change { SetValue, RemoveKey, RemoveSection };

struct Request {
  Change change;
  std::string_view section;  // normalized
  std::string_view key;
  std::string_view value;
};

// A key or value ends at its first line end: one call writes exactly one line.
std::string_view firstLineOf(const char *text) noexcept {
  std::string_view view = text != nullptr ? text : "";
  return view.substr(0, view.find_first_of("\r\n"));
}

class ProfileWriter {
 public:
  explicit ProfileWriter(StreamHandle out) noexcept : out_(out) {}

  void text(std::string_view piece) noexcept {
    if (!piece.empty() && qmxWrite(out_, piece.data(), static_cast<int32_t>(piece.size())) !=
                              static_cast<int32_t>(piece.size()))
      failed_ = true;
  }
  void endLine() noexcept {
    if (!writeLineEnd(out_)) failed_ = true;
  }
  void line(std::string_view whole) noexcept {
    text(whole);
    endLine();
  }
  void header(std::string_view section) noexcept {
    text("[");
    text(section);
    line("]");
  }
  void keyLine(const Request &request) noexcept {
    text(request.key);
    text("=");
    line(request.value);
  }
  void emptyLines(int32_t count) noexcept {
    for (; count > 0; --count) endLine();
  }
  void copy(LineReader &reader) noexcept {
    if (!reader.copyTo(out_)) failed_ = true;
  }
  bool failed() const noexcept { return failed_; }

 private:
  StreamHandle out_;
  bool failed_ = false;
};

// Copies the profile with the change applied to every section of the requested name. A
// section runs from its header to the next line that starts with "[", so its empty lines
// are its own: a new key goes after them, and a section whose keys are all removed keeps its
// header as long as any other line of it stays.
void rewrite(LineReader &reader, ProfileWriter &writer, const Request &request) noexcept {
  bool inSection = false;
  bool matchedAny = false;
  bool headerWritten = false;
  bool keyWritten = false;
  LineText header{};
  size_t headerLength = 0;
  LineText scratch{};

  while (reader.next()) {
    const std::string_view raw = reader.text();
    if (inSection && raw.starts_with('[')) {
      if (request.change == Change::SetValue && !keyWritten) writer.keyLine(request);
      inSection = false;
      writer.copy(reader);  // the line that ended the section is not itself compared
      continue;
    }
    if (!inSection) {
      std::optional<std::string_view> name =
          raw.starts_with('[') ? normalize(raw, Marks::Remove, scratch) : std::nullopt;
      if (!name || !equalsIgnoringCase(*name, request.section)) {
        writer.copy(reader);
        continue;
      }
      inSection = true;
      matchedAny = true;
      keyWritten = false;
      headerWritten = request.change == Change::SetValue;
      if (headerWritten) {
        writer.copy(reader);
      } else {
        // Held back until a line of the section stays (a header longer than a line is
        // kept by its first PROFILE_LINE_MAX characters).
        headerLength = raw.size();
        std::copy(raw.begin(), raw.end(), header.begin());
        reader.skipRest();
      }
      continue;
    }
    const bool sameKey = equalsIgnoringCase(keyOfLine(raw), request.key);
    if (request.change == Change::RemoveSection ||
        (sameKey && request.change == Change::RemoveKey)) {
      reader.skipRest();
    } else if (sameKey) {
      reader.skipRest();
      writer.keyLine(request);
      keyWritten = true;
    } else {
      if (!headerWritten) writer.line({header.data(), headerLength});
      headerWritten = true;
      writer.copy(reader);
    }
  }
  if (inSection && request.change == Change::SetValue && !keyWritten) writer.keyLine(request);
  if (!matchedAny && request.change == Change::SetValue) {
    writer.emptyLines(1);
    writer.header(request.section);
    writer.keyLine(request);
  }
}

bool readFailed(StreamHandle stream) noexcept {
  const stream::StreamRecord *record = stream::streamRecord(stream);
  return record != nullptr && record->error != 0;
}

// Nothing at all under the name: a profile that did not open because it is not there, not
// one that is there and cannot be read.
bool absent(const char *name) noexcept {
  struct stat status {};
  return stat(name, &status) != 0 && errno == ENOENT;
}

// True when the profile holds the change afterwards (or there was nothing to remove).
[[nodiscard]] bool writeProfileString(const char *section, const char *key, const char *value,
                                      const char *file) noexcept {
  if (section == nullptr || file == nullptr) return false;
  std::array<char, PROFILE_PATH_BYTES> name{};
  if (std::strlen(file) >= name.size()) return false;
  std::strcpy(name.data(), file);

  LineText sectionText{};
  std::optional<std::string_view> normalized = normalize(section, Marks::Remove, sectionText);
  if (!normalized || normalized->empty()) return false;
  Request request{key == nullptr     ? Change::RemoveSection
                  : value == nullptr ? Change::RemoveKey
                                     : Change::SetValue,
                  *normalized, firstLineOf(key), firstLineOf(value)};
  // An empty key would match every empty line and comment of the section, and a line
  // "=value" is never found by reading.
  if (request.change != Change::RemoveSection && request.key.empty()) return false;
  // A header or key line that reading could not see whole is not written.
  if (request.section.size() + 2 > PROFILE_LINE_MAX ||
      (request.change == Change::SetValue &&
       request.key.size() + 1 + request.value.size() > PROFILE_LINE_MAX))
    return false;

  StreamHandle profile = INIopen(name.data(), PROFILE_PATH_BYTES, QMX_MODE_READ);
  if (profile == nullptr) {
    // A profile that is there but cannot be opened is not replaced by one holding only
    // this key.
    if (!absent(name.data())) return false;
    if (request.change != Change::SetValue) return true;
  }
  ReplacementFile replacement;
  if (!replacement.create(name.data())) {
    INIclose(profile);
    return false;
  }
  ProfileWriter writer(replacement.stream());
  bool profileReadFailed = false;
  if (profile != nullptr) {
    qmxSetLineFormat(replacement.stream(), qmxGetLineFormat(profile));
    LineReader reader(profile);
    rewrite(reader, writer, request);
    profileReadFailed = readFailed(profile);
    INIclose(profile);
  } else {
    writer.emptyLines(1);
    writer.header(request.section);
    writer.keyLine(request);
  }
  // An incomplete copy must not replace the profile; the replacement then removes itself.
  return !writer.failed() && !profileReadFailed && replacement.commit();
}

}  // namespace
}  // namespace ir::profile

extern "C" {

int32_t WritePrivateProfileString(const char *section, const char *key, const char *value,
                                  const char *file) noexcept {
  return ir::profile::writeProfileString(section, key, value, file) ? 0 : -1;
}

}  // extern "C"
