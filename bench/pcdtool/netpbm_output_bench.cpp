// Writing a 16Base picture (3072 x 2048) as pcdtool convert writes it: in strips of about a
// megabyte under a passing name, renamed to the output's name once whole. Binary PPM and raw
// planes, to a new name ("replace:0", the old output removed outside the timing) and over the
// previous output ("replace:1"). The time is wall-clock; the CPU time includes the kernel's.
//
//   taskset -c 9 build/normal/bench/pcdtool/netpbm_output_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/pcdtool/picture_output.h"

namespace {

namespace pt = ir::pcdtool;

constexpr uint32_t kWidth = 3072;
constexpr uint32_t kHeight = 2048;

const std::vector<uint8_t> &pixels() {
  static const std::vector<uint8_t> made = [] {
    std::vector<uint8_t> bytes(std::size_t{kWidth} * kHeight * 3);
    std::mt19937 random(1);
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  }();
  return made;
}

// Arguments: the file (0: PPM, 1: raw planes), 1 to write over the previous output.
void writeOutput(benchmark::State &state) {
  const std::vector<uint8_t> &rgb = pixels();
  const bool planes = state.range(0) != 0;
  const bool replace = state.range(1) != 0;
  const pt::PictureFile kind = planes ? pt::PictureFile::ycc : pt::PictureFile::ppm;
  pt::PictureShape shape;
  shape.width = kWidth;
  shape.height = kHeight;
  shape.description = "Photo CD picture grain.pcd, 16Base";
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string stem = "netpbm_output_bench-" + std::to_string(getpid());
  const std::string output = (folder / (stem + (planes ? ".ycc" : ".ppm"))).string();
  const std::string passing = output + ".part";
  const std::size_t strip = std::size_t{kWidth} * 3 * 113;
  const auto writeOnce = [&] {
    std::string error;
    auto writer = pt::createPictureWriter(kind, passing, shape, error);
    bool ok = writer != nullptr;
    for (std::size_t at = 0; ok && at < rgb.size(); at += strip) {
      ok = writer->writeRows(std::span(rgb).subspan(at, std::min(strip, rgb.size() - at)));
    }
    return ok && writer->finish() && std::rename(passing.c_str(), output.c_str()) == 0;
  };
  if (replace && !writeOnce()) state.SkipWithError("writing failed");
  for (auto _ : state) {
    if (!replace) {
      state.PauseTiming();
      std::remove(output.c_str());
      state.ResumeTiming();
    }
    if (!writeOnce()) {
      state.SkipWithError("writing failed");
      break;
    }
  }
  std::remove(passing.c_str());
  std::remove(output.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rgb.size()));
}
BENCHMARK(writeOutput)
    ->ArgNames({"planes", "replace"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
