// A whole import through the filter (ImportFile of libir_pcd.so) into the stand-in output
// driver, which writes a PPM file: 16Base from an Image Pac file, 64Base from an Image Pac with
// its extension set beside it, each upright and turned (transform 4, as a portrait picture is
// stored). The filter asks for strips of at most 32,700 bytes: 3 rows at 16Base, 1 at 64Base.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ir_pcd/filter.h"
#include "ir_pcd/memory.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"
#include "writer/sixty_four_base_writer.h"

namespace {

namespace fs = std::filesystem;
namespace w = ir::writer;

// The fixtures and the written picture, removed when the program ends.
struct ScratchFolder {
  ScratchFolder()
      : path(fs::temp_directory_path() / ("ir_pcd_import_bench." + std::to_string(getpid()))) {
    fs::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path &scratch() {
  static const ScratchFolder folder;
  return folder.path;
}

void writeFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

const std::string &sixteenBaseFile() {
  static const std::string path = [] {
    const fs::path file = scratch() / "sixteen" / "IMG0001.PCD";
    writeFile(file, w::writeHigherResolutionImagePac(w::syntheticScene16Base()).bytes);
    return file.string();
  }();
  return path;
}

const std::string &sixtyFourBaseFile() {
  static const std::string path = [] {
    const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(w::syntheticScene64Base());
    const fs::path file = scratch() / "sixty_four" / "IMG0001.PCD";
    writeFile(file, set.imagePac);
    for (const w::ExtensionSetFile &extension : set.files)
      writeFile(file.parent_path() / "IMG0001" / extension.path, extension.bytes);
    return file.string();
  }();
  return path;
}

int32_t importOnce(const std::string &source, int32_t resolution, int32_t transform) {
  MemHandle setup = xCreateSetup(nullptr, "no_such_profile.ini", nullptr);
  if (setup == nullptr) return -1;
  auto *record = static_cast<SetupRecord *>(GlobalLock(setup));
  record->options.resolution = resolution;
  record->options.transform = transform;
  record->options.output_format = 11;
  StatusRecord status{};
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;
  const std::string output = (scratch() / "import.ppm").string();
  const int32_t code = ImportFile(nullptr, "", output.c_str(), source.c_str(), &context);
  xDestroySetup(setup);
  return code;
}

// Arguments: resolution (5 or 6), transform (0 or 4).
void BM_Import(benchmark::State &state) {
  setenv("LD_LIBRARY_PATH", OUTPUT_DRIVER_DIR, 1);
  unsetenv("INIDIR");
  const auto resolution = static_cast<int32_t>(state.range(0));
  const auto transform = static_cast<int32_t>(state.range(1));
  const std::string &source = resolution == 6 ? sixtyFourBaseFile() : sixteenBaseFile();
  for (auto _ : state) {
    if (const int32_t code = importOnce(source, resolution, transform); code != 0) {
      state.SkipWithError(("the import ended with filter code " + std::to_string(code)).c_str());
      break;
    }
  }
  state.SetLabel(std::string(resolution == 6 ? "64Base" : "16Base") +
                 (transform == 0 ? " upright" : " turned"));
}
// A turned import reads the picture once per strip until strip walks reuse their work; one
// iteration is enough to see the figure.
BENCHMARK(BM_Import)
    ->Args({5, 0})
    ->Args({5, 4})
    ->Args({6, 0})
    ->Args({6, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
