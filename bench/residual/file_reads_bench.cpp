// A 16Base picture read from a file rather than from memory, where the residual passes load
// their sector groups through the file stream: the whole picture in format 11 in one request
// and in the strips an import asks for (as many rows as fit in 32,700 bytes), the file opened
// afresh for each. The counters give the read system calls (reads) and the bytes they brought
// (read_mib) per picture.
//
//   taskset -c 11 build/after/bench/residual/file_reads_bench
//
// PICTURE=path reads that Image Pac (say one with rich residuals) instead of the writer's scene.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"
#include "tests/runtime/stream/read_counts.h"
#include "writer/residual_writer.h"

namespace {

constexpr int64_t kImportStripBytes = 32700;

const std::string &picturePath() {
  static const std::string path = [] {
    if (const char *given = std::getenv("PICTURE"); given != nullptr && *given != '\0') {
      return std::string(given);
    }
    const char *folder = std::getenv("TMPDIR");
    std::string written =
        std::string(folder != nullptr ? folder : "/tmp") + "/file_reads_bench.pcd";
    const std::vector<uint8_t> bytes =
        ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene16Base()).bytes;
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out ? written : std::string();
  }();
  return path;
}

using Reads = ir::test::ReadCounts;

// range(0): strip bytes, 0 for the whole picture in one request.
void sixteenBaseFromFile(benchmark::State &state) {
  const std::string &path = picturePath();
  std::string name = path;
  constexpr int kRows = 2048, kColumns = 3072;
  constexpr int64_t kRowBytes = int64_t{kColumns} * 3;
  const int stripRows = state.range(0) == 0
                            ? kRows
                            : static_cast<int>(std::max<int64_t>(1, state.range(0) / kRowBytes));
  std::vector<uint8_t> strip(static_cast<size_t>(kRowBytes * stripRows));
  Reads total{0, 0};
  for (auto _ : state) {
    const Reads before = Reads::now();
    // qmxOpen rather than ioFileOpen, which announces every open on standard output.
    StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
    PCDimageHandle image = nullptr;
    // A failed open has closed the stream.
    if (stream == nullptr || PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream)),
                                     nullptr, &image) != pcdSuccess) {
      state.SkipWithError("cannot open the Image Pac");
      return;
    }
    bool ok = PCDsetResolution(image, pcd16Base) == 0 && PCDsetFormat(image, pcdFormatBGR) == 0;
    for (int top = 0; ok && top < kRows; top += stripRows) {
      const PCDrect rect{static_cast<int16_t>(top), 0,
                         static_cast<int16_t>(std::min(top + stripRows, kRows)),
                         static_cast<int16_t>(kColumns)};
      ok = PCDgetBlock(image, &rect, strip.data(), kRowBytes) == pcdSuccess;
      benchmark::DoNotOptimize(strip.data());
    }
    PCDclose(image);
    const Reads after = Reads::now();
    total.add(after - before);
    if (!ok) {
      state.SkipWithError("PCDgetBlock failed");
      return;
    }
  }
  const auto pictures = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["reads"] = static_cast<double>(total.calls) / pictures;
  state.counters["read_mib"] = static_cast<double>(total.bytes) / pictures / 1048576.0;
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(sixteenBaseFromFile)
    ->ArgNames({"strip_bytes"})
    ->Arg(0)
    ->Arg(kImportStripBytes)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
