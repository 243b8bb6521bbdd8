// Rewriting a profile: it is copied line by line into a temporary file with the change made
// on the way, and the copy then replaces it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "ir_pcd/profile.h"
#include "runtime/profile/line_io.h"
#include "runtime/profile/profile_text.h"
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

// Copies the profile with the change applied to every section of the requested name. Empty
// lines inside a section are held back until the next line that stays, so that a new key
// goes after the section's last entry and a section left empty loses its header but not the
// empty line that separates it from the next one.
void rewrite(LineReader &reader, ProfileWriter &writer, const Request &request) noexcept {
  bool inSection = false;
  bool matchedAny = false;
  bool headerWritten = false;
  bool keyWritten = false;
  int32_t heldEmptyLines = 0;
  LineText header{};
  size_t headerLength = 0;
  LineText scratch{};

  auto writeHeldHeader = [&] {
    if (!headerWritten) writer.line({header.data(), headerLength});
    headerWritten = true;
  };
  auto finishSection = [&] {
    if (request.change == Change::SetValue && !keyWritten) writer.keyLine(request);
    if (request.change != Change::RemoveSection) writer.emptyLines(heldEmptyLines);
    heldEmptyLines = 0;
    inSection = false;
  };

  while (reader.next()) {
    std::string_view raw = reader.text();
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
      headerWritten = false;
      if (request.change == Change::SetValue) {
        writer.copy(reader);
        headerWritten = true;
      } else {
        // Held back until a line of the section stays (a header longer than a line is
        // kept by its first PROFILE_LINE_MAX characters).
        headerLength = raw.size();
        std::copy(raw.begin(), raw.end(), header.begin());
        reader.skipRest();
      }
      continue;
    }
    if (raw.starts_with('[')) {
      finishSection();
      writer.copy(reader);  // the line that ended the section is not itself compared
      continue;
    }
    if (raw.empty()) {
      ++heldEmptyLines;
      continue;
    }
    const bool sameKey = equalsIgnoringCase(keyOfLine(raw), request.key);
    switch (request.change) {
    case Change::RemoveSection:
      reader.skipRest();
      heldEmptyLines = 0;
      break;
    case Change::RemoveKey:
      if (sameKey) {
        reader.skipRest();
        break;
      }
      writeHeldHeader();
      writer.emptyLines(heldEmptyLines);
      heldEmptyLines = 0;
      writer.copy(reader);
      break;
    case Change::SetValue:
      writer.emptyLines(heldEmptyLines);
      heldEmptyLines = 0;
      if (sameKey) {
        reader.skipRest();
        writer.keyLine(request);
        keyWritten = true;
      } else {
        writer.copy(reader);
      }
      break;
    }
  }
  if (inSection) finishSection();
  if (!matchedAny && request.change == Change::SetValue) {
    writer.emptyLines(1);
    writer.header(request.section);
    writer.keyLine(request);
  }
}

void removeFile(char *name) noexcept { qmxOpen(name, nullptr, QMX_MODE_DELETE); }

// True when the profile can be read where INIopen looks for it: as named, or in the INIDIR
// folder. A profile that is there but could not be opened (no memory for its stream) must not
// be replaced by a new one that holds the one key.
bool profileReadable(const char *file) noexcept {
  const auto readable = [](char *path) {
    return qmxOpen(path, nullptr, QMX_MODE_EXISTS) != reinterpret_cast<StreamHandle>(-1);
  };
  std::array<char, PROFILE_PATH_BYTES> path{};
  std::strcpy(path.data(), file);
  if (readable(path.data())) return true;
  const char *directory = std::getenv("INIDIR");
  if (directory == nullptr || *directory == 0) return false;
  const int length = std::snprintf(path.data(), path.size(), "%s/%s", directory, file);
  return length > 0 && static_cast<size_t>(length) < path.size() && readable(path.data());
}

bool readFailed(StreamHandle stream) noexcept {
  const stream::StreamRecord *record = stream::streamRecord(stream);
  return record != nullptr && record->error != 0;
}

void writeProfileString(const char *section, const char *key, const char *value,
                        const char *file) noexcept {
  if (section == nullptr || file == nullptr) return;
  std::array<char, PROFILE_PATH_BYTES> name{};
  if (std::strlen(file) >= name.size()) return;
  std::strcpy(name.data(), file);

  LineText sectionText{};
  std::optional<std::string_view> normalized = normalize(section, Marks::Remove, sectionText);
  if (!normalized || normalized->empty()) return;
  Request request{key == nullptr     ? Change::RemoveSection
                  : value == nullptr ? Change::RemoveKey
                                     : Change::SetValue,
                  *normalized, firstLineOf(key), firstLineOf(value)};
  // A header or key line that reading could not see whole is not written.
  if (request.section.size() + 2 > PROFILE_LINE_MAX ||
      (request.change == Change::SetValue &&
       request.key.size() + 1 + request.value.size() > PROFILE_LINE_MAX))
    return;

  std::array<char, TEMP_FILE_NAME_BYTES> temporary{};
  const bool madeTemporary = QMXGetTempFileName(nullptr, nullptr, 0, temporary.data()) == 1;
  StreamHandle profile = INIopen(name.data(), PROFILE_PATH_BYTES, QMX_MODE_READ);
  StreamHandle copy = INIopen(temporary.data(), 0, QMX_MODE_WRITE);
  if (copy == nullptr) {
    INIclose(profile);
    if (madeTemporary) removeFile(temporary.data());
    return;
  }
  if (profile == nullptr && (request.change != Change::SetValue || profileReadable(file))) {
    INIclose(copy);
    removeFile(temporary.data());
    return;
  }

  ProfileWriter writer(copy);
  bool profileReadFailed = false;
  if (profile != nullptr) {
    qmxSetLineFormat(copy, qmxGetLineFormat(profile));
    LineReader reader(profile);
    rewrite(reader, writer, request);
    profileReadFailed = readFailed(profile);
    INIclose(profile);
  } else {
    writer.emptyLines(1);
    writer.header(request.section);
    writer.keyLine(request);
  }
  const bool copyComplete = INIclose(copy) == 0 && !writer.failed() && !profileReadFailed;
  // An incomplete copy must not replace the profile.
  if (!copyComplete) {
    removeFile(temporary.data());
    return;
  }
  // Renaming replaces the profile whole, with nothing to allocate; a copy, which leaves the
  // profile cut short when it fails, is made only across file systems.
  if (std::rename(temporary.data(), name.data()) == 0) return;
  removeFile(name.data());
  if (qmxCopy(temporary.data(), name.data()) == 0) removeFile(temporary.data());
}

}  // namespace
}  // namespace ir::profile

extern "C" {

int32_t WritePrivateProfileString(const char *section, const char *key, const char *value,
                                  const char *file) noexcept {
  ir::profile::writeProfileString(section, key, value, file);
  return 0;
}

}  // extern "C"
