// The residual decoder's symbol loop alone and on row pairs (symbols a second), and whole 4Base,
// 16Base and 64Base pictures in formats 10, 11 and 12 from Image Pacs (and the 64Base extension
// set) that the writer makes in memory when the benchmark starts. CPU time, one thread.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/pcd_residual.h"
#include "ir_pcd/stream.h"
#include "pcd/core/image_record.h"
#include "pcd/residual/huffman_decoder.h"
#include "pcd/residual/interpolation.h"
#include "writer/bit_writer.h"
#include "writer/huffman_encoder.h"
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

// Headerless code streams behind their stored table, in a bare memory image: the symbol loop
// with its refills alone. symbolLoop decodes the first 64 rows of the picture's 16Base luma
// residuals (short codes, mostly one bit); symbolLoopRichResiduals as many residuals drawn from
// a two-sided geometric law of about four bits a code, as a detailed scan holds.
constexpr int64_t kSector = 2048;
constexpr uint64_t kLoopSymbols = 3072 * 64;

std::vector<uint8_t> symbolStream(std::span<const int8_t> residuals) {
  const w::HuffmanCode code = w::buildResidualCode(residuals);
  std::vector<uint8_t> bytes = w::storedHuffmanTable(code);
  bytes.resize(kSector, 0);
  w::BitWriter bits;
  for (const int8_t r : residuals) {
    const auto b = static_cast<uint8_t>(r);
    bits.put(code.bits[b], code.length[b]);
  }
  const std::vector<uint8_t> codes = bits.take();
  bytes.insert(bytes.end(), codes.begin(), codes.end());
  bytes.resize(bytes.size() + 4 * kSector, 0);
  return bytes;
}

std::vector<uint8_t> pictureSymbolStream() {
  const auto &residuals = sixteenBasePac().levels.sixteenBase->luma;
  return symbolStream(std::span<const int8_t>(residuals.data(), kLoopSymbols));
}

std::vector<int8_t> richResiduals() {
  std::vector<int8_t> residuals(kLoopSymbols);
  uint32_t seed = 7;
  for (int8_t &r : residuals) {
    // Magnitude m with probability falling by 3/4 a step, then a sign.
    int m = 0;
    while (m < 100 && (seed = seed * 1664525u + 1013904223u) >> 30 != 0) ++m;
    seed = seed * 1664525u + 1013904223u;
    r = static_cast<int8_t>((seed >> 31) != 0 ? -m : m);
  }
  return residuals;
}

std::vector<uint8_t> richSymbolStream() { return symbolStream(richResiduals()); }

// Loads the group of sectors 0 to 3 afresh and puts the read position at sector 1, where the
// codes start.
void startAtSector1(PCDimageHandle image) {
  (**image).bufferFirstSector = -4;  // no group, so that the next one is read
  PCDflushbuf(image, 1);
}

// An image record that reads the codes straight from `bytes`, or from a file of them, with a
// sector buffer of its own, for the decoders to be opened on.
class StreamImage {
 public:
  explicit StreamImage(const std::vector<uint8_t> &bytes, bool fromFile = false)
      : record_(NewHandle(sizeof(PCDimage))) {
    PCDimage &im = **handle();
    im.sectorBuffer = static_cast<uint8_t *>(memalloc(8192));
    if (fromFile) {
      path_ = "/tmp/residual_bench-" + std::to_string(getpid()) + ".pcd";
      if (FILE *f = std::fopen(path_.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
      if (ioFileOpen(path_.c_str(), "r", nullptr, &file_) == 0) file_ = 0;
      im.stream = file_;
      return;
    }
    im.stream = ~uint64_t{0};
    im.memoryFlag = 1;
    im.descriptor.data = bytes.data();
    im.descriptor.length = static_cast<int32_t>(bytes.size());
    im.memoryPosition = bytes.data();
  }
  ~StreamImage() {
    if_free(reinterpret_cast<void **>(&(**handle()).sectorBuffer));
    DisposHandle(record_);
    if (file_ != 0) ioFileClose(file_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  StreamImage(const StreamImage &) = delete;
  StreamImage &operator=(const StreamImage &) = delete;
  PCDimageHandle handle() const { return reinterpret_cast<PCDimageHandle>(record_); }

 private:
  DataHandle record_;
  std::string path_;
  uint64_t file_ = 0;
};

void runSymbolLoop(benchmark::State &state, const std::vector<uint8_t> &bytes) {
  const StreamImage stream(bytes);
  const PCDimageHandle image = stream.handle();
  DataHandle decoder = PCDHopenCompressor(image);
  if (decoder != nullptr) {
    auto *d = static_cast<PCDHcompressor *>(*decoder);
    std::vector<uint8_t> out(kLoopSymbols);
    for (auto _ : state) {
      startAtSector1(image);
      PCDHpreDecode(d);
      PCDHdecode(d, out.data(), kLoopSymbols);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLoopSymbols));
    const auto codeBits = static_cast<double>(bytes.size() - 5 * kSector) * 8;
    state.counters["bits_per_symbol"] = codeBits / static_cast<double>(kLoopSymbols);
  } else {
    state.SkipWithError("cannot open the decoder");
  }
  PCDHcloseCompressor(decoder);
  PCDHdeleteHuffHeaders();
}

void symbolLoop(benchmark::State &state) { runSymbolLoop(state, pictureSymbolStream()); }
BENCHMARK(symbolLoop);

void symbolLoopRichResiduals(benchmark::State &state) { runSymbolLoop(state, richSymbolStream()); }
BENCHMARK(symbolLoopRichResiduals);

// One row behind its header: residuals[from, to) in `code`.
void putRow(w::BitWriter &bits, uint32_t header, const w::HuffmanCode &code,
            const std::vector<int8_t> &residuals, size_t from, size_t to) {
  bits.put(0xFFFFFE, 24);
  bits.put(header, 16);
  for (size_t i = from; i < to; ++i) {
    const auto b = static_cast<uint8_t>(residuals[i]);
    bits.put(code.bits[b], code.length[b]);
  }
}

// The section's end header after the rows, the codes after the bytes so far, and four sectors
// of zeros past the end.
std::vector<uint8_t> endRowStream(w::BitWriter &bits, std::vector<uint8_t> bytes) {
  bits.put(0xFFFFFE, 24);
  bits.put(2048 << 1, 16);
  const std::vector<uint8_t> codes = bits.take();
  bytes.insert(bytes.end(), codes.begin(), codes.end());
  bytes.resize(bytes.size() + 4 * kSector, 0);
  return bytes;
}

// Rows of rich residuals behind their row headers, 16Base luma rows 0 to 63 one after the
// other: rowPair 0 decodes and adds them row by row as the calls in turn do, 1 two rows side by
// side through applyRowPair; from memory, or (file 1) from a file with no groups kept, where a
// pair goes on into the next group only once its first row has loaded it.
std::vector<uint8_t> richRowStream() {
  const std::vector<int8_t> residuals = richResiduals();
  const w::HuffmanCode code = w::buildResidualCode(residuals);
  std::vector<uint8_t> bytes = w::storedHuffmanTable(code);
  bytes.resize(kSector, 0);
  w::BitWriter bits;
  for (uint32_t row = 0; row < kLoopSymbols / 3072; ++row) {
    putRow(bits, row << 1, code, residuals, 3072 * row, 3072 * (row + 1));
  }
  return endRowStream(bits, bytes);
}

void rowPair(benchmark::State &state) {
  const bool paired = state.range(0) != 0;
  static const std::vector<uint8_t> bytes = richRowStream();
  const StreamImage stream(bytes, state.range(1) != 0);
  const PCDimageHandle image = stream.handle();
  DataHandle decoder = PCDHopenCompressor(image);
  constexpr int kRows = static_cast<int>(kLoopSymbols / 3072);
  if (decoder != nullptr) {
    auto *d = static_cast<PCDHcompressor *>(*decoder);
    std::vector<uint8_t> pixels(kLoopSymbols, 128);
    for (auto _ : state) {
      startAtSector1(image);
      PCDHpreDecode(d);
      ir::pcd::StreamEnd end;
      for (int y = 0; y < kRows; y += 2) {
        uint8_t *row = pixels.data() + 3072 * y;
        if (ir::pcd::eateolline(*d, static_cast<int16_t>(y), 0, &end) != 0) break;
        if (paired) {
          (void)ir::pcd::applyRowPair(*d, row, row + 3072, 1, 0, 3072, static_cast<int16_t>(y + 1),
                                      0, &end);
        } else {
          ir::pcd::applySymbols(*d, row, 1, 3072, &end);
          if (ir::pcd::eateolline(*d, static_cast<int16_t>(y + 1), 0, &end) != 0) break;
          ir::pcd::applySymbols(*d, row + 3072, 1, 3072, &end);
        }
      }
      benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLoopSymbols));
  } else {
    state.SkipWithError("cannot open the decoder");
  }
  PCDHcloseCompressor(decoder);
  PCDHdeleteHuffHeaders();
}
BENCHMARK(rowPair)->ArgNames({"paired", "file"})->ArgsProduct({{0, 1}, {0, 1}});

// 16Base chroma rows of rich residuals: for each row number 2k, a chroma 1 row and its chroma 2
// row, each coded with a table of its own (the chroma 2 residuals are halved). chromaRowPair 0
// decodes them into row buffers as the calls in turn do, 1 side by side through decodeRowPair.
// The two tables lie at bytes 0 and kChroma2Table, the rows from sector 1 on.
constexpr size_t kChroma2Table = 1100;

std::vector<uint8_t> chromaRowStream() {
  const std::vector<int8_t> first = richResiduals();
  std::vector<int8_t> second(first.size());
  for (size_t i = 0; i < first.size(); ++i) second[i] = static_cast<int8_t>(first[i] / 2);
  const w::HuffmanCode code1 = w::buildResidualCode(first);
  const w::HuffmanCode code2 = w::buildResidualCode(second);
  std::vector<uint8_t> bytes = w::storedHuffmanTable(code1);
  bytes.resize(kChroma2Table, 0);
  const std::vector<uint8_t> table2 = w::storedHuffmanTable(code2);
  bytes.insert(bytes.end(), table2.begin(), table2.end());
  bytes.resize(kSector, 0);
  w::BitWriter bits;
  for (uint32_t k = 0; k < kLoopSymbols / 3072; ++k) {
    for (uint32_t plane : {2u, 3u}) {
      const std::vector<int8_t> &residuals = plane == 2 ? first : second;
      const w::HuffmanCode &code = plane == 2 ? code1 : code2;
      putRow(bits, (plane << 14) | (2 * k) << 1, code, residuals, 1536 * (2 * k + plane - 2),
             1536 * (2 * k + plane - 1));
    }
  }
  return endRowStream(bits, bytes);
}

void chromaRowPair(benchmark::State &state) {
  const bool paired = state.range(0) != 0;
  static const std::vector<uint8_t> bytes = chromaRowStream();
  const StreamImage stream(bytes);
  const PCDimageHandle image = stream.handle();
  PCDimage &im = **image;
  DataHandle decoder1 = PCDHopenCompressor(image);
  im.memoryPosition = bytes.data() + kChroma2Table;
  DataHandle decoder2 = PCDHopenCompressor(image);
  constexpr int kRows = static_cast<int>(kLoopSymbols / 3072);
  if (decoder1 != nullptr && decoder2 != nullptr) {
    auto *c1 = static_cast<PCDHcompressor *>(*decoder1);
    auto *c2 = static_cast<PCDHcompressor *>(*decoder2);
    std::vector<uint8_t> rows(3072);
    const auto takeStream = [](const PCDHcompressor &from, PCDHcompressor &to) {
      to.current_word = from.current_word;
      to.next_word = from.next_word;
      to.bit_position = from.bit_position;
      to.next_word_loaded = from.next_word_loaded;
    };
    for (auto _ : state) {
      startAtSector1(image);
      PCDHpreDecode(c1);
      ir::pcd::StreamEnd end;
      for (int k = 0; k < kRows; ++k) {
        const auto number = static_cast<int16_t>(2 * k);
        if (ir::pcd::eateolline(*c1, number, ir::pcd::kPlaneChroma1, &end) != 0) break;
        if (paired) {
          if (ir::pcd::decodeRowPair(*c1, *c2, rows.data(), rows.data() + 1536, 1536, number,
                                     ir::pcd::kPlaneChroma2, &end) != 0) {
            break;
          }
        } else {
          ir::pcd::decodeSymbols(*c1, rows.data(), 1536, &end);
          if (ir::pcd::checkInsideData(*c1, end) != 0) break;
          takeStream(*c1, *c2);
          if (ir::pcd::eateolline(*c2, number, ir::pcd::kPlaneChroma2, &end) != 0) break;
          ir::pcd::decodeSymbols(*c2, rows.data() + 1536, 1536, &end);
        }
        takeStream(*c2, *c1);
        benchmark::DoNotOptimize(rows.data());
      }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLoopSymbols));
  } else {
    state.SkipWithError("cannot open the decoders");
  }
  PCDHcloseCompressor(decoder1);
  PCDHcloseCompressor(decoder2);
  PCDHdeleteHuffHeaders();
}
BENCHMARK(chromaRowPair)->ArgName("paired")->Arg(0)->Arg(1);

// The row kernels on one 16Base row of 3072 columns in the first-level cache, the vector forms
// against the plain loops they replace: kernel 0 a midpoint row, 1 a sample row, 2 a whole 4x
// band (four rows); column step 1 (planes apart) or 3 (interleaved pixels).
void rowKernel(benchmark::State &state) {
  const auto kernel = state.range(0);
  const int64_t step = state.range(1);
  const int spacing = static_cast<int>(state.range(2));
  const bool fast = state.range(3) != 0;
  constexpr int64_t kColumns = 3072;
  const int64_t rowBytes = kColumns * step;
  std::vector<uint8_t> block(static_cast<size_t>(6 * rowBytes));
  uint32_t seed = 1;
  for (uint8_t &v : block) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  const auto row = [&](int k) { return ir::pcd::PlaneRow{block.data() + k * rowBytes, step, 0}; };
  const ir::pcd::BandTarget targets[4] = {{block.data(), 0},
                                          {block.data() + rowBytes, 1},
                                          {block.data() + 2 * rowBytes, 2},
                                          {block.data() + 3 * rowBytes, 3}};
  for (auto _ : state) {
    if (kernel == 0) {
      (fast ? ir::pcd::interpolateMidRow : ir::pcd::interpolateMidRowReference)(
          row(2), row(0), row(1), 0, kColumns, spacing);
    } else if (kernel == 1) {
      (fast ? ir::pcd::interpolateSampleRow : ir::pcd::interpolateSampleRowReference)(
          row(1), 0, kColumns, spacing);
    } else {
      (fast ? ir::pcd::fillBand : ir::pcd::fillBandReference)(
          block.data(), block.data() + 5 * rowBytes, targets, 4, step, 0, kColumns, spacing);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(rowKernel)
    ->ArgNames({"kernel", "step", "spacing", "fast"})
    ->ArgsProduct({{0, 1}, {1, 3}, {2, 4}, {0, 1}})
    ->ArgsProduct({{2}, {1, 3}, {2, 4, 8}, {0, 1}});

}  // namespace
