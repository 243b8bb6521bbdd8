/*
 * Converts a picture by way of the filter library and its output driver. runImport checks the
 * words of the request, loads libir_pcd.so, makes a setup, writes resolution, format and transform
 * into it through escape calls, and then calls ImportFile. During that call the filter reports to
 * onStatus, which draws the progress bar and answers with a stop once a signal has set gStop. The
 * signal handlers are put back right after the import, and DriverPath puts LD_LIBRARY_PATH back
 * when runImport returns.
 */
#include "tools/pcdtool/import.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "ir_pcd/filter.h"
#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"
#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/exit_codes.h"

namespace ir::pcdtool {
namespace {

// Serves twice: as a status code that onStatus answers, and as the code ImportFile returns for a
// stopped import.
constexpr int32_t kStopped = 61;
// Escape codes of the setup and the values they take.
constexpr int32_t kEscapeFormat = 22;      // 0: luma (10), 2: rgb (11)
constexpr int32_t kEscapeTransform = 23;   // index into kTransformOrder
constexpr int32_t kEscapeResolution = 24;  // 1 to 6
constexpr uint32_t kResolution64Base = 6;
// The position is the value sent to the filter and the entry is the transform's own code: code 3
// stands at index 2, so 2 is sent.
constexpr std::array<uint32_t, 8> kTransformOrder = {0, 4, 3, 7, 2, 5, 1, 6};

// A signal handler may do very little, so it just sets this flag, of the type the language allows
// for that. onStatus looks at it each time the filter reports progress.
volatile sig_atomic_t gStop = 0;
void onInterrupt(int) { gStop = 1; }

// A `last` of -1 means that no bar has been drawn; runImport relies on this to know whether there
// is one to erase.
struct Progress {
  bool shown = false;
  int last = -1;
};

int32_t onStatus(void *context, int32_t kind, int32_t code, int32_t value1, int32_t, int32_t,
                 const uint64_t *) {
  auto *progress = static_cast<Progress *>(context);
  if (kind == 0 && code == 0) {
    // A repeated percentage is not drawn again, which spares the terminal.
    if (progress->shown && value1 != progress->last) {
      progress->last = value1;
      // The bar has 25 cells of 4 percent each, and the precisions cut both strings to fit: 50
      // gives 12 filled cells and 13 dots. The value is taken to lie between 0 and 100.
      const int filled = value1 / 4;
      std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "#########################", 25 - filled,
                   ".........................", value1);
      std::fflush(stderr);
    }
    // A non-zero answer asks the filter to stop, so a signal takes effect at the next report and
    // not in the middle of a step.
    return gStop != 0 ? 1 : 0;
  }
  if (kind == 2 && code == kStopped) return gStop != 0 ? 1 : 0;
  // Reports of failures are printed once ImportFile has returned its code; questions are
  // answered with "go on".
  return 0;
}

constexpr const char *kDriverLibrary = "libvq_unx2.so";

#ifndef IR_PCD_INSTALL_LIBDIR
// Has to be a string literal, because it is joined to "../" by placing the two side by side.
#define IR_PCD_INSTALL_LIBDIR "lib"
#endif

// The folder of an output driver that came with this pcdtool: beside the program, in the
// installed prefix's library folder, or in the build tree's host/output_driver. Found from
// the program's own path, never from the current directory.
std::optional<std::string> driverFolderOfThisTool() {
  namespace fs = std::filesystem;
  std::error_code error;
  // On Linux this link leads to the running program, however it was started.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return std::nullopt;
  const fs::path folder = program.parent_path();
  for (const char *relative :
       {".", "../" IR_PCD_INSTALL_LIBDIR, "../lib", "../lib64", "../../host/output_driver"}) {
    // The path is tidied as text: /opt/x/bin with ../lib becomes /opt/x/lib. The first folder that
    // holds the driver wins, so the order of the list is the order of preference.
    const fs::path candidate = (folder / relative).lexically_normal();
    if (fs::is_regular_file(candidate / kDriverLibrary, error)) return candidate.string();
  }
  return std::nullopt;
}

// The filter finds its output driver beside itself, then along LD_LIBRARY_PATH and PATH. When
// none of those has one, the driver that came with this pcdtool is put at the end of the
// library path for the import, so that every place the filter looks keeps its precedence.
class DriverPath {
 public:
  DriverPath() {
    char probe[LIBRARY_NAME_BUFFER_BYTES] = "libvq_unx2.so";
    // A driver the filter can already find is left alone; `changed_` stays false and the
    // destructor then does nothing.
    if (FindFilter(probe, static_cast<int16_t>(sizeof probe)) != 0) return;
    const std::optional<std::string> folder = driverFolderOfThisTool();
    if (!folder) return;
    const char *previous = std::getenv("LD_LIBRARY_PATH");
    // Copied at once, since the setenv below may make the pointer from getenv invalid, and the
    // destructor needs the old text.
    if (previous != nullptr) previous_ = previous;
    // Unset, the search starts with /usr/lib; that stays first.
    const std::string list =
        (previous != nullptr ? previous_ : std::string("/usr/lib")) + ":" + *folder;
    changed_ = setenv("LD_LIBRARY_PATH", list.c_str(), 1) == 0;
    hadPrevious_ = previous != nullptr;
  }
  // A copy would put the variable back a second time, and too early if it went first.
  DriverPath(const DriverPath &) = delete;
  DriverPath &operator=(const DriverPath &) = delete;
  ~DriverPath() {
    if (!changed_) return;
    // An unset variable and an empty one are different things, so the flag decides between
    // removing it and setting the old text again.
    if (hadPrevious_) {
      setenv("LD_LIBRARY_PATH", previous_.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
  bool changed_ = false;
};

// Copies the bits of the address, because C++ does not promise a cast from an object pointer to a
// function pointer. Nothing checks that the type fits the named entry; the caller must pair them
// correctly. runImport tests the results for null.
template <typename Function>
Function entry(LibraryRecord *library, const char *name) {
  void *address = UnxGetProcAddr(library, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

using ImportFunction = int32_t (*)(void *, const char *, const char *, const char *,
                                   InterpretStructure *);
using CreateFunction = MemHandle (*)(void *, const char *, const char *);
using DestroyFunction = int32_t (*)(MemHandle);
using EscapeFunction = int32_t (*)(MemHandle, int32_t, int32_t, void *, void *, int32_t);

}  // namespace

// Codes 23, 25 and 65 share one text; runImport prints the number as well, which keeps them apart.
const char *filterCodeText(int code) {
  switch (code) {
  case -1:
    return "output format not accepted by the filter";
  case 7:
    return "the source cannot be opened or is not a Photo CD image";
  case 9:
    return "the output file cannot be written";
  case 12:
    return "the output driver refused the picture's layout";
  case 13:
    return "the picture reaches outside the output driver's extent";
  case 14:
    return "decoding the picture failed";
  case 15:
    return "the output driver got a request out of order or with bad arguments";
  case 19:
    return "the output driver does not support this output (name not .png or .ppm?)";
  case 23:
    return "the output driver reported an error";
  case 25:
    return "the output driver reported an error";
  case 26:
    return "the output driver failed";
  case 27:
    return "the output driver (libvq_unx2.so) cannot be found or loaded, or no memory";
  case kStopped:
    return "stopped by the user";
  case 65:
    return "the output driver reported an error";
  default:
    return "unknown filter code";
  }
}

// The words of the request are all checked before a library is loaded, so a usage error returns
// with nothing to release.
int runImport(const ImportRequest &request, std::ostream &out, std::ostream &err) {
  auto resolution = parseResolution(request.resolution);
  // The filter's 64Base is "the highest the picture offers" when it has no extension set.
  if (resolution == kHighestResolution) resolution = kResolution64Base;
  if (!resolution || *resolution < 1 || *resolution > kResolution64Base) {
    err << "pcdtool: the filter imports Base/16, Base/4, Base, 4Base, 16Base or 64Base (codes "
           "1-6), not \""
        << request.resolution << "\"\n";
    return kExitUsage;
  }
  const auto format = parseFormat(request.format);
  // The setup has values for just two formats, so format 12 is turned away although parseFormat
  // knows it.
  if (!format || *format == 12) {
    err << "pcdtool: the filter imports rgb or luma, not \"" << request.format << "\"\n";
    return kExitUsage;
  }
  const auto transform = parseTransform(request.transform);
  if (!transform) {
    err << "pcdtool: unknown transform \"" << request.transform << "\"; the transforms are "
        << transformNameList() << '\n';
    return kExitUsage;
  }
  const auto file = pictureFileOf(request.output);
  if (!file || (*file != PictureFile::png && *file != PictureFile::ppm)) {
    err << "pcdtool: the output driver writes .png and .ppm files, not " << request.output << '\n';
    return kExitUsage;
  }

  // The buffer carries the bare name into FindFilter and is then used as the path to load.
  char path[LIBRARY_NAME_BUFFER_BYTES] = "libir_pcd.so";
  if (FindFilter(path, static_cast<int16_t>(sizeof path)) == 0) {
    err << "pcdtool: the filter library libir_pcd.so cannot be found\n";
    return kExitFailed;
  }
  LibraryRecord *library = UnxLoadSharedLib(path);
  if (library == nullptr) {
    err << "pcdtool: the filter library " << path << " cannot be loaded\n";
    return kExitFailed;
  }
  const auto import = entry<ImportFunction>(library, "ImportFile");
  const auto create = entry<CreateFunction>(library, "CreateSetup");
  const auto destroy = entry<DestroyFunction>(library, "DestroySetup");
  const auto escape = entry<EscapeFunction>(library, "EscapeSetup");
  // From here on an early return has to free the library first.
  if (import == nullptr || create == nullptr || destroy == nullptr || escape == nullptr) {
    UnxFreeSharedLib(library);
    err << "pcdtool: " << path << " lacks the filter's entries\n";
    return kExitFailed;
  }
  MemHandle setup = create(nullptr, nullptr, nullptr);
  if (setup == nullptr) {
    UnxFreeSharedLib(library);
    err << "pcdtool: the filter cannot make a setup\n";
    return kExitFailed;
  }
  int32_t resolutionValue = static_cast<int32_t>(*resolution);
  // Luma, code 10, becomes 0 and rgb becomes 2.
  int32_t formatValue = *format == 10 ? 0 : 2;
  // Looks the code up backwards in kTransformOrder: code 7 is found at index 3, so 3 is sent. Code
  // 0 is at index 0, which is also the starting value.
  int32_t transformValue = 0;
  for (std::size_t i = 0; i < kTransformOrder.size(); ++i) {
    if (kTransformOrder[i] == transform->code) transformValue = static_cast<int32_t>(i);
  }
  escape(setup, kEscapeResolution, 4, &resolutionValue, nullptr, 0);
  escape(setup, kEscapeFormat, 4, &formatValue, nullptr, 0);
  escape(setup, kEscapeTransform, 4, &transformValue, nullptr, 0);

  Progress progress;
  // A terminal on standard error gets the bar unasked; the request can force it when the output
  // goes elsewhere.
  progress.shown = request.progress || isatty(2) != 0;
  StatusRecord status{};
  status.context = &progress;
  status.status_function = &onStatus;
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;

  // Must be a named object made before the import: a temporary would put the library path back at
  // once, before the filter looks for its driver.
  const DriverPath driverPath;
  // Cleared before the handlers are set, or a stop left over from an earlier import would end this
  // one at its first report.
  gStop = 0;
  struct sigaction stop {};
  stop.sa_handler = onInterrupt;
  struct sigaction previousInt {
  }, previousTerm{};
  sigaction(SIGINT, &stop, &previousInt);
  sigaction(SIGTERM, &stop, &previousTerm);
  const int32_t code = import(nullptr, "", request.output.c_str(), request.input.c_str(), &context);
  // Put back before the clean-up, so that an interrupt has its former effect from here on.
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  // Goes back to the start of the line and erases the bar, so that the next message does not run
  // into it.
  if (progress.last >= 0) std::fputs("\r\x1b[K", stderr);
  // The setup goes before the library, because the code of DestroySetup lives in that library.
  destroy(setup);
  UnxFreeSharedLib(library);

  // The output driver removes a picture it did not finish.
  if (code == kStopped && gStop != 0) {
    // Reached only when a signal was seen here as well; code 61 without one is reported below as
    // an ordinary failure.
    err << "pcdtool: the import of " << request.input << " was stopped; " << request.output
        << " was not written\n";
    return kExitInterrupted;
  }
  if (code != 0) {
    err << "pcdtool: the import of " << request.input << " ended with filter code " << code << ": "
        << filterCodeText(code) << '\n';
    return kExitFailed;
  }
  out << "wrote " << request.output << " (through the filter and the output driver)\n";
  return kExitOk;
}

}  // namespace ir::pcdtool
