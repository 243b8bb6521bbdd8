// Writing a 16Base picture (3072 x 2048 RGB) as PNG with pcdtool's writer: each compression
// level, on one thread and on as many as the writer takes, for the picture as decoded from the
// writer's smooth synthetic scene and with film-like grain added. The whole tool, decoding
// included, is timed by png_timing.sh beside this file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "tools/pcdtool/picture_output.h"
#include "writer/residual_writer.h"

namespace {

namespace pt = ir::pcdtool;

std::vector<uint8_t> decodeSixteenBase() {
  const std::vector<uint8_t> bytes =
      ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene16Base()).bytes;
  PCDmemDescriptor descriptor{};
  descriptor.data = bytes.data();
  descriptor.length = static_cast<int32_t>(bytes.size());
  PCDimageHandle image = nullptr;
  std::vector<uint8_t> rgb(std::size_t{3072} * 2048 * 3);
  if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return {};
  PCDsetResolution(image, 5);
  PCDsetFormat(image, pcdFormatBGR);
  PCDsetPlaneColumn(image, 1, 3);
  PCDgetBlock(image, nullptr, rgb.data(), 3072 * 3);
  PCDclose(image);
  return rgb;
}

const std::vector<uint8_t> &picture(bool grain) {
  static const std::vector<uint8_t> smooth = decodeSixteenBase();
  static const std::vector<uint8_t> grainy = [] {
    std::vector<uint8_t> noisy = smooth;
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    for (uint8_t &sample : noisy) {
      const float value = static_cast<float>(sample) + noise(random);
      sample = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    return noisy;
  }();
  return grain ? grainy : smooth;
}

// Arguments: compression level, threads (0: the writer's own choice), grain (0 or 1).
void writePng(benchmark::State &state) {
  const std::vector<uint8_t> &rgb = picture(state.range(2) != 0);
  pt::PictureShape shape;
  shape.width = 3072;
  shape.height = 2048;
  pt::Compression compression;
  compression.pngLevel = static_cast<int>(state.range(0));
  compression.pngThreads = static_cast<unsigned>(state.range(1));
  const std::string path = "/tmp/png_output_bench-" + std::to_string(getpid()) + ".png";
  long bytes = 0;
  for (auto _ : state) {
    std::string error;
    auto writer = pt::createPictureWriter(pt::PictureFile::png, path, shape, compression, error);
    // Strips of about a megabyte, as pcdtool convert hands them over.
    const std::size_t strip = std::size_t{3072} * 3 * 113;
    bool ok = writer != nullptr;
    for (std::size_t at = 0; ok && at < rgb.size(); at += strip) {
      ok = writer->writeRows(std::span(rgb).subspan(at, std::min(strip, rgb.size() - at)));
    }
    if (!ok || !writer->finish()) state.SkipWithError("writing failed");
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
      std::fseek(file, 0, SEEK_END);
      bytes = std::ftell(file);
      std::fclose(file);
    }
  }
  std::remove(path.c_str());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rgb.size()));
}
BENCHMARK(writePng)
    ->ArgNames({"level", "threads", "grain"})
    ->ArgsProduct({{0, 1, 2, 6, 9}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
