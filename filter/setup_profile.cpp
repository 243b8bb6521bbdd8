// Creating and destroying setups, and filling them from the filter's profile or with the
// built-in defaults.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/filter_internal.h"
#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/profile.h"
#include "runtime/memory/allocation_flags.h"

namespace ir::filter {
namespace {

constexpr size_t kColourEntries = 256;
constexpr size_t kFontEntries = 32;
constexpr uint32_t kColourValueBytes = 50;  // at most 49 characters
constexpr uint32_t kFontValueBytes = 150;   // at most 149 characters
constexpr uint32_t kKeyListBytes = 4096;
constexpr uint32_t kModeValueBytes = 13;  // at most 12 characters

constexpr int32_t kDefaultFormat = 13;
constexpr int32_t kDefaultResolution = 2;
constexpr int32_t kDefaultTransform = 0;

// Splits a text in place, as strtok does, but keeps its position in the object.
class Tokens {
 public:
  explicit Tokens(char *text) noexcept : next_(text) {}
  // Skips leading delimiters, ends the token by overwriting the delimiter after it, and moves past
  // that one character. The token is therefore never empty. At the end of the text it returns
  // null, and so does each later call.
  char *take(const char *delimiters) noexcept {
    char *start = next_ + std::strspn(next_, delimiters);
    if (*start == '\0') {
      next_ = start;
      return nullptr;
    }
    char *end = start + std::strcspn(start, delimiters);
    // At the terminator the position stays put; one step more would leave the text.
    next_ = *end != '\0' ? end + 1 : end;
    *end = '\0';
    return start;
  }

 private:
  char *next_;
};

// Needs hInst, which createSetup sets before its first key lookup. The size passed is one less
// than the array, so the last byte stays zero and the text is terminated.
std::string keyName(uint16_t id) {
  std::array<char, 144> text{};
  LoadString(hInst, id, text.data(), static_cast<uint32_t>(text.size() - 1));
  return text.data();
}

// Number 7 gives the name followed by [007].
std::string numberedKey(uint16_t id, size_t number) {
  std::array<char, 200> key{};
  std::snprintf(key.data(), key.size(), "%s[%03d]", keyName(id).c_str(), static_cast<int>(number));
  return key.data();
}

// The default is empty, so a missing key and an empty value both give 0, which callers take as
// absent.
uint32_t readString(const SetupRecord &setup, const char *section, const char *key, char *buffer,
                    uint32_t size) noexcept {
  return GetPrivateProfileString(section, key, "", buffer, size, setup.profile_file);
}

// Only the low eight bits are kept: 300 becomes 44 and -1 becomes 255. Text that is not a number
// gives 0.
uint8_t colourByte(const char *token) noexcept {
  return static_cast<uint8_t>(std::strtol(token, nullptr, 10) & 0xFF);
}

// Reads keys from [000] up and stops at the first absent one, so a gap hides all later colours.
// With [000] to [002] present the count is 3.
void loadColours(SetupRecord &setup) {
  std::array<char, kColourValueBytes> value{};
  size_t k = 0;
  for (; k < kColourEntries; ++k) {
    if (readString(setup, setup.profile_section, numberedKey(kStringColour, k).c_str(),
                   value.data(), kColourValueBytes) == 0) {
      break;
    }
    parseColourEntry(setup, k, value.data());
  }
  setup.colour_count = static_cast<uint32_t>(k);
}

// Font keys start at [001] while the records start at 0, so key [001] fills record 0. As with
// colours, the first gap ends the list.
void loadFonts(SetupRecord &setup) {
  std::array<char, kFontValueBytes> value{};
  size_t j = 0;
  for (; j < kFontEntries; ++j) {
    if (readString(setup, setup.profile_section, numberedKey(kStringFont, j + 1).c_str(),
                   value.data(), kFontValueBytes) == 0) {
      break;
    }
    parseFontEntry(setup, j, value.data());
  }
  setup.font_count = static_cast<uint32_t>(j);
}

// The driver key decides whether the section counts: without it the result is 0 and colours, fonts
// and options are not read.
int32_t loadProfile(SetupRecord &setup, bool fonts, bool colours) {
  if (readString(setup, setup.profile_section, keyName(kStringDriver).c_str(), setup.mode_name,
                 sizeof setup.mode_name) == 0) {
    return 0;
  }
  readString(setup, setup.profile_section, keyName(kStringColourTableSource).c_str(),
             setup.colour_table_source, 10);
  if (colours) loadColours(setup);
  if (fonts) loadFonts(setup);
  // A source equal to the kStringFile text, in either case, puts no table colours in use; with
  // another source all the loaded ones are.
  setup.colours_in_use = stricmp(setup.colour_table_source, keyName(kStringFile).c_str()) == 0
                             ? 0
                             : setup.colour_count;
  return qmxSetOptions(setup);
}

// The filter-name section lists setup sections by name with their mode names as values.
int32_t selectDriverMode(int32_t mode, SetupRecord &setup) {
  std::array<char, 64> wanted{};
  std::snprintf(wanted.data(), wanted.size(), "%s.%d", szFilterName, mode);
  auto useWanted = [&]() {
    copyField(setup.mode_name, wanted.data());
    return 1;
  };

  std::vector<char> names(kKeyListBytes);
  // With a null key the call returns the section's key names, each ended by a zero byte, with an
  // empty name closing the list.
  if (GetPrivateProfileString(szFilterName, nullptr, "", names.data(), kKeyListBytes,
                              setup.profile_file) == 0) {
    return useWanted();
  }
  // Keeps strlen inside the vector even if the list fills it.
  names.back() = '\0';
  std::array<char, kModeValueBytes> value{};
  for (bool preferredPass : {true, false}) {
    for (const char *name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
      const bool preferred = name[0] == '*';
      // The first pass tries only names that begin with an asterisk, the second the others. Names
      // that begin with a tilde are skipped in both.
      if (preferredPass ? !preferred : (preferred || name[0] == '~')) continue;
      value.fill('\0');
      readString(setup, szFilterName, name, value.data(), kModeValueBytes);
      if (stricmp(value.data(), wanted.data()) == 0) {
        // The name is copied with its leading asterisk, if it has one, so the section is looked up
        // under that full name.
        copyField(setup.profile_section, name);
        // The mode is chosen even when its section names no driver; the record then keeps
        // what it had, as a missing section would leave it.
        static_cast<void>(xLoadProfile(setup, true, true));
        return 0;
      }
    }
  }
  return useWanted();
}

MemHandle createSetup(void *module, const char *profileName, const char *section) {
  hInst = module;
  strupr(szFilterName);
  // Our own file name with ".ini" unless the host names a profile.
  std::string defaultProfile(std::strlen(libraryPathBuffer()) + 1, '\0');
  s_getname(defaultProfile.data(), libraryPathBuffer());
  // Drops the unused zero bytes; otherwise the extension would land behind a terminator and
  // c_str() would end before it.
  defaultProfile.resize(std::strlen(defaultProfile.c_str()));
  defaultProfile += ".ini";

  MemHandle handle = GlobalAlloc(ir::memory::kZeroedMoveable, kSetupAllocationBytes);
  SetupRecord *setup = lockSetup(handle);
  if (setup == nullptr) {
    GlobalFree(handle);
    return nullptr;
  }
  setup->magic = SETUP_RECORD_MAGIC;

  if (profileName != nullptr && profileName[0] != '\0') {
    copyField(setup->profile_file, profileName);
  } else {
    copyField(setup->profile_file, defaultProfile.c_str());
  }
  // A non-zero answer means going on without a profile, on the built-in defaults. Past this point
  // the profile must name a driver, or the setup is freed and null returned.
  if (GetProfileDirectory(setup->profile_file, libraryPathBuffer()) != 0) {
    setup->profile_file[0] = '\0';
    xUseDefaultSettings(*setup);
    return handle;
  }
  if (section != nullptr && section[0] != '\0') {
    copyField(setup->profile_section, section);
  } else {
    readString(*setup, szFilterName, keyName(kStringMode).c_str(), setup->profile_section,
               sizeof setup->profile_section);
  }
  if (xLoadProfile(*setup, true, true) == 0) {
    GlobalFree(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

// Parses values such as (255, 128, 0), "Red". The colour is cleared first, so an entry that breaks
// off keeps the parts already read, leaves the others zero and does not touch the name.
void parseColourEntry(SetupRecord &setup, size_t k, char *value) noexcept {
  uint8_t *rgb = setup.colour_table[k];
  rgb[0] = rgb[1] = rgb[2] = 0;
  Tokens tokens(value);
  const char *delimiters[] = {"( ,", ", ", ", )"};
  for (size_t c = 0; c < 3; ++c) {
    const char *token = tokens.take(delimiters[c]);
    if (token == nullptr) return;
    rgb[c] = colourByte(token);
  }
  // In the example above this token is the blank between the comma and the opening quote; taking
  // it leaves Red and the closing quote for the next call.
  tokens.take(",\"");
  copyField(setup.colour_names[k], tokens.take("\""));
}

void parseFontEntry(SetupRecord &setup, size_t j, char *value) noexcept {
  Tokens tokens(value);
  char *name = tokens.take(",");
  if (name == nullptr || name[0] == '"') {
    setup.font_names[j][0] = '\0';
  } else {
    // The last character before the comma is cut whatever it is: from Arial, blank, comma the name
    // becomes Arial. The index cannot be negative, since take returns no empty token.
    name[std::strlen(name) - 1] = '\0';
    copyField(setup.font_names[j], name);
  }
  const char *first = tokens.take(",\"");
  // With "a","b" left after the name, first is a and second is b; only the second is stored.
  const char *second = first != nullptr ? tokens.take(",\"") : nullptr;
  copyField(setup.font_texts[j], second);
}

// Zero stands both for a section without a driver and for an exception, which must not leave a
// noexcept function. Fields filled before the failure keep their new values.
int32_t xLoadProfile(SetupRecord &setup, bool fonts, bool colours) noexcept {
  try {
    return loadProfile(setup, fonts, colours);
  } catch (...) {
    return 0;
  }
}

// Each absent key falls back to its default. Values are stored unchecked; ir_pcd later rejects
// formats outside 10 to 13 and turns 13 into pcdFormatBGR.
int32_t qmxSetOptions(SetupRecord &setup) noexcept {
  const char *section = setup.profile_section, *file = setup.profile_file;
  setup.options.output_format =
      static_cast<int32_t>(GetPrivateProfileInt(section, kOutputFormatKey, kDefaultFormat, file));
  setup.options.resolution =
      static_cast<int32_t>(GetPrivateProfileInt(section, kResolutionKey, kDefaultResolution, file));
  setup.options.transform =
      static_cast<int32_t>(GetPrivateProfileInt(section, kTransformKey, kDefaultTransform, file));
  return 1;
}

int32_t xUseDefaultSettings(SetupRecord &setup) noexcept {
  setup.profile_section[0] = '\0';
  std::snprintf(setup.mode_name, sizeof setup.mode_name, "%s.0", szFilterName);
  copyField(setup.colour_table_source, "FILE");
  // Four bytes include the terminator, so the pattern buffer must hold at least that many.
  if (setup.default_file_pattern != nullptr) std::memcpy(setup.default_file_pattern, "*.*", 4);
  setup.colours_in_use = 0;
  setup.options.output_format = kDefaultFormat;
  setup.options.resolution = kDefaultResolution;
  setup.options.transform = kDefaultTransform;
  return qmxSetOptions(setup);
}

// Returns 0 when a section lists the mode and 1 when only the mode name was set. The fallback
// after an exception writes that name directly into the setup, without allocating.
int32_t SetDriverMode(int32_t mode, SetupRecord &setup) noexcept {
  try {
    return selectDriverMode(mode, setup);
  } catch (...) {
    std::snprintf(setup.mode_name, sizeof setup.mode_name, "%s.%d", szFilterName, mode);
    return 1;
  }
}

}  // namespace ir::filter

extern "C" {

MemHandle xCreateSetup(void *module, const char *profile_name, const char *section) noexcept {
  try {
    return ir::filter::createSetup(module, profile_name, section);
  } catch (...) {
    return nullptr;
  }
}

// The lock serves as a test of the handle: a null one, or one that cannot be locked, gives -7 and
// nothing is freed.
int32_t xDestroySetup(MemHandle setup) noexcept {
  if (setup == nullptr || GlobalLock(setup) == nullptr) return -7;
  GlobalFree(setup);
  return 0;
}

int32_t xEditSetup(void) noexcept { return 0; }

}  // extern "C"
