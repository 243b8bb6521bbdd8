// The whole 64Base picture in format 11, in one request and in the one-row strips an import asks
// for, from an Image Pac and its extension set held in memory. Besides the time, each run reports
// the resident memory after the requests (rss_mib) and the process's peak (peak_rss_mib); the
// benchmark writeSet alone shows the peak that making the fixture costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "writer/sixty_four_base_writer.h"

namespace {

namespace w = ir::writer;
constexpr int kRows = w::kSixtyFourBaseHeight, kColumns = w::kSixtyFourBaseWidth;
// For a picture 6144 pixels wide this is 18,432 bytes.
constexpr int64_t kRowBytes = int64_t{kColumns} * 3;

// The first caller pays for making the set; later calls return the same object, whose memory stays
// in the process's resident size.
const w::SixtyFourBaseSet &sixtyFourBaseSet() {
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(w::syntheticScene64Base());
  return set;
}

// The second number in statm is the resident size in pages: 25,600 pages of 4096 bytes give 100
// MiB. An unreadable file or a failed parse reports 0 and does not stop the benchmark.
double residentMiB() {
  long pages = 0, resident = 0;
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process, so a benchmark's
// figure includes the peaks of those run before it.
double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Callers run this after the loop but before their locals are destroyed, so the resident figure
// includes the open image and the output buffer.
void reportMemory(benchmark::State &state) {
  state.counters["rss_mib"] = residentMiB();
  state.counters["peak_rss_mib"] = peakMiB();
}

class OpenSet {
 public:
  OpenSet() : descriptor_(w::memoryDescriptor(sixtyFourBaseSet())) {
    // The image must be open before it can be set up. Any failing step ends in close(), which
    // leaves image() null for the benchmarks to test.
    if (PCDmemOpen(&descriptor_, &image_) != pcdSuccess || PCDsetResolution(image_, 6) != 0 ||
        PCDsetFormat(image_, pcdFormatBGR) != 0) {
      close();
    }
  }
  ~OpenSet() { close(); }
  OpenSet(const OpenSet &) = delete;
  OpenSet &operator=(const OpenSet &) = delete;
  PCDimageHandle image() const { return image_; }

 private:
  void close() {
    if (image_ != nullptr) PCDrefClose(image_);
    // Cleared so that the destructor's call after a failed constructor does nothing.
    image_ = nullptr;
  }
  PCDmemDescriptor descriptor_;
  PCDimageHandle image_ = nullptr;
};

void writeSet(benchmark::State &state) {
  // Only the first call makes the set, hence the single iteration below: further ones would time a
  // plain lookup.
  for (auto _ : state) benchmark::DoNotOptimize(sixtyFourBaseSet().imagePac.data());
  reportMemory(state);
}
BENCHMARK(writeSet)->Iterations(1)->Unit(benchmark::kMillisecond);

void sixtyFourBaseWholePicture(benchmark::State &state) {
  OpenSet set;
  if (set.image() == nullptr) {
    state.SkipWithError("cannot open the set");
    return;
  }
  // The full output counts towards the memory figures: 72 MiB for 6144 by 4096 pixels.
  std::vector<uint8_t> buffer(static_cast<size_t>(kRowBytes * kRows));
  for (auto _ : state) {
    if (PCDgetBlock(set.image(), nullptr, buffer.data(), kRowBytes) != pcdSuccess) {
      state.SkipWithError("PCDgetBlock failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
  reportMemory(state);
}
// Process CPU time includes work done on other threads, which the main thread's clock would miss.
BENCHMARK(sixtyFourBaseWholePicture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void sixtyFourBaseInOneRowStrips(benchmark::State &state) {
  OpenSet set;
  if (set.image() == nullptr) {
    state.SkipWithError("cannot open the set");
    return;
  }
  std::vector<uint8_t> strip(static_cast<size_t>(kRowBytes));
  for (auto _ : state) {
    for (int top = 0; top < kRows; ++top) {
      // kColumns needs no cast because it is a constant: the braces compile only if it fits the
      // 16-bit field.
      const PCDrect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(top + 1), kColumns};
      if (PCDgetBlock(set.image(), &rect, strip.data(), kRowBytes) != pcdSuccess) {
        state.SkipWithError("PCDgetBlock failed");
        return;
      }
      benchmark::DoNotOptimize(strip.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
  reportMemory(state);
}
// One iteration already makes kRows requests.
BENCHMARK(sixtyFourBaseInOneRowStrips)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
