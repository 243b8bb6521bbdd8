// The residual decoder's symbol loop alone (symbols a second), and whole 4Base, 16Base and 64Base
// pictures in formats 10, 11 and 12 from Image Pacs (and the 64Base extension set) that the
// writer makes in memory when the benchmark starts. CPU time, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/core/image_record.h"
#include "writer/residual_writer.h"
#include "writer/sixty_four_base_writer.h"

namespace {

namespace w = ir::writer;

const w::HigherResolutionImagePac &sixteenBasePac() {
  static const w::HigherResolutionImagePac pac =
      w::writeHigherResolutionImagePac(w::syntheticScene16Base());
  return pac;
}

const std::vector<uint8_t> &fourBasePac() {
  static const std::vector<uint8_t> bytes =
      w::writeHigherResolutionImagePac(w::syntheticScene4Base()).bytes;
  return bytes;
}

const w::SixtyFourBaseSet &sixtyFourBaseSet() {
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(w::syntheticScene64Base());
  return set;
}

PCDimageHandle openFor(uint32_t resolution, PCDmemDescriptor &descriptor) {
  if (resolution == pcd64Base) {
    descriptor = w::memoryDescriptor(sixtyFourBaseSet());
  } else {
    const std::vector<uint8_t> &bytes =
        resolution == pcd4Base ? fourBasePac() : sixteenBasePac().bytes;
    descriptor = PCDmemDescriptor{};
    descriptor.data = bytes.data();
    descriptor.length = static_cast<int32_t>(bytes.size());
  }
  PCDimageHandle image = nullptr;
  if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return nullptr;
  return image;
}

void wholePicture(benchmark::State &state) {
  const auto resolution = static_cast<uint32_t>(state.range(0));
  const auto format = static_cast<uint32_t>(state.range(1));
  PCDmemDescriptor descriptor{};
  PCDimageHandle image = openFor(resolution, descriptor);
  const int components = format == pcdFormatLuma ? 1 : 3;
  PCDrect size{};
  if (image == nullptr || PCDsetResolution(image, resolution) != 0 ||
      PCDsetFormat(image, format) != 0 ||
      PCDsetPlaneColumn(image, 1, static_cast<int16_t>(components)) != 0 ||
      PCDgetSize(image, &size) != 0) {
    if (image != nullptr) PCDrefClose(image);
    state.SkipWithError("cannot open the Image Pac");
    return;
  }
  const int64_t rows = size.bottom - size.top, columns = size.right - size.left;
  const int64_t rowBytes = columns * components;
  std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes * rows));
  for (auto _ : state) {
    if (PCDgetBlock(image, nullptr, buffer.data(), rowBytes) != pcdSuccess) {
      state.SkipWithError("PCDgetBlock failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  PCDrefClose(image);
  state.SetItemsProcessed(state.iterations() * rows * columns);
}
BENCHMARK(wholePicture)
    ->ArgNames({"resolution", "format"})
    ->ArgsProduct({{4, 5, 6}, {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC}})
    ->Unit(benchmark::kMillisecond);

// The 16Base luma rows of the Image Pac decoded straight through with PCDHdecode: the symbol
// loop with its refills, without row synchronisation or pixels.
void symbolLoop(benchmark::State &state) {
  PCDmemDescriptor descriptor{};
  PCDimageHandle image = openFor(pcd16Base, descriptor);
  if (image == nullptr) {
    state.SkipWithError("cannot open the Image Pac");
    return;
  }
  PCDimage &record = **image;
  const uint32_t start = sixteenBasePac().sixteenBaseStartSector;
  (void)PCDsetMark(image, int64_t{start + 12} * 2048, 0);
  DataHandle decoder = PCDHopenCompressor(image);
  if (decoder == nullptr) {
    PCDrefClose(image);
    state.SkipWithError("cannot open the decoder");
    return;
  }
  auto *d = static_cast<PCDHcompressor *>(*decoder);
  // The first row's codes: start after its 40-bit header.
  constexpr uint64_t kSymbols = 3072 * 64;  // 64 rows' worth of codes, headers decoded as codes
  std::vector<uint8_t> out(kSymbols);
  for (auto _ : state) {
    PCDflushbuf(image, static_cast<int16_t>(start + 14));
    PCDHpreDecode(d);
    PCDHdecode(d, out.data(), kSymbols);
    benchmark::DoNotOptimize(out.data());
  }
  (void)record;
  PCDHcloseCompressor(decoder);
  PCDrefClose(image);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSymbols));
}
BENCHMARK(symbolLoop);

}  // namespace
