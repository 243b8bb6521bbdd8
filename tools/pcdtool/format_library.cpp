#include "tools/pcdtool/format_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

// The tool and its module are checked against each other by the version the build gives both.
#ifndef PCDTOOL_VERSION
#error "PCDTOOL_VERSION is set by the build"
#endif

namespace ir::pcdtool {
namespace {

std::string loaderError(const char *fallback) {
  const char *reason = dlerror();
  return reason != nullptr ? reason : fallback;
}

// Where the loader found the module, for the messages.
std::string pathOf(void *module) {
  link_map *map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      map->l_name[0] != '\0') {
    return map->l_name;
  }
  return kFormatLibraryName;
}

// Checks the header before anything else of the record is read.
const FormatTable *checkedTable(const FormatTableHeader *header, const std::string &path,
                                std::string &error) {
  const std::string stale = "cannot use " + path + ": it is from another build of pcdtool (";
  if (header == nullptr) {
    error = "cannot use " + path + ": it gave no format table";
    return nullptr;
  }
  if (header->version != kFormatTableVersion || header->size != sizeof(FormatTable)) {
    error = stale + "format table version " + std::to_string(header->version) + " of " +
            std::to_string(header->size) + " bytes; this pcdtool needs version " +
            std::to_string(kFormatTableVersion) + " of " + std::to_string(sizeof(FormatTable)) +
            " bytes)";
    return nullptr;
  }
  // The header is the first member of the module's record.
  const auto *table = reinterpret_cast<const FormatTable *>(header);
  const char *version = table->toolVersion != nullptr ? table->toolVersion : "";
  if (std::strcmp(version, PCDTOOL_VERSION) != 0 || !(table->layouts == FormatLayouts{})) {
    error = stale + "pcdtool " + version + ", this is " + PCDTOOL_VERSION +
            (std::strcmp(version, PCDTOOL_VERSION) == 0 ? ", with other record layouts" : "") + ")";
    return nullptr;
  }
  return table;
}

struct LoadedLibrary {
  const FormatTable *table = nullptr;
  std::string error;
};

#ifndef IR_PCD_INSTALL_LIBDIR
#define IR_PCD_INSTALL_LIBDIR "lib"
#endif

// The places of a module that came with this pcdtool, by the program's own path: beside it in
// the build tree, LIBDIR/pcdtool in its prefix once installed (and first the build folder a
// benchmark names). Neither the current folder nor the library path is looked at, so a picture
// folder cannot hand pcdtool a module of its own.
std::vector<std::string> modulePlaces() {
  namespace fs = std::filesystem;
  std::vector<std::string> places;
#ifdef PCDTOOL_FORMAT_LIBRARY_DIR
  places.push_back((fs::path(PCDTOOL_FORMAT_LIBRARY_DIR) / kFormatLibraryName).string());
#endif
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return places;
  for (const char *relative : {".", "../" IR_PCD_INSTALL_LIBDIR "/pcdtool"}) {
    places.push_back((program.parent_path() / relative / kFormatLibraryName).lexically_normal());
  }
  return places;
}

// The first place that holds a module; a module that is there but cannot be loaded is
// reported as it is rather than passed over for one elsewhere.
void *openModule(std::string &error) {
  const std::vector<std::string> places = modulePlaces();
  std::string firstReason = "the program's own path is unknown";
  for (const std::string &place : places) {
    void *module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    const std::string reason = loaderError("no reason given");
    std::error_code ignored;
    if (std::filesystem::exists(place, ignored)) {
      error = std::string("cannot load ") + kFormatLibraryName + ": " + reason;
      return nullptr;
    }
    if (&place == &places.front()) firstReason = reason;
  }
  error = std::string("cannot load ") + kFormatLibraryName + ": " + firstReason;
  for (std::size_t i = 1; i < places.size(); ++i) {
    error += i == 1 ? " (nor is it in " : ", ";
    error += places[i];
  }
  if (places.size() > 1) error += ")";
  return nullptr;
}

LoadedLibrary load() {
  LoadedLibrary loaded;
  // Never closed: the writers it makes may live until the process ends.
  void *module = openModule(loaded.error);
  if (module == nullptr) return loaded;
  dlerror();
  void *symbol = dlsym(module, kFormatTableSymbol);
  if (symbol == nullptr) {
    // Taken before pathOf, whose own call to the loader clears the reason.
    const std::string reason = loaderError("it has no pcdtool_format_table");
    loaded.error = "cannot use " + pathOf(module) + ": " + reason;
    return loaded;
  }
  using Entry = const FormatTableHeader *(*)() noexcept;
  Entry entry = nullptr;
  std::memcpy(&entry, &symbol, sizeof entry);
  loaded.table = checkedTable(entry(), pathOf(module), loaded.error);
  return loaded;
}

}  // namespace

bool needsFormatLibrary(PictureFile kind) {
  return kind == PictureFile::png || kind == PictureFile::tiff || kind == PictureFile::jpeg;
}

const FormatTable *formatLibrary(std::string &error) {
  static const LoadedLibrary loaded = load();
  if (loaded.table == nullptr) error = loaded.error;
  return loaded.table;
}

}  // namespace ir::pcdtool
