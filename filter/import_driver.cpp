// The import: plays the picture of the setup's source into the output driver in horizontal
// strips, reporting progress and honouring a stop after every strip.
#include <algorithm>
#include <cstring>
#include <utility>

#include "filter/filter_internal.h"
#include "filter/loaded_picture.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "runtime/memory/allocation_flags.h"

namespace ir::filter {
namespace {

constexpr int32_t kStripBytesLimit = 32700;
constexpr const char *kPictureName = "PICTURE 1";

// How the picture is cut into strips and described to the driver.
struct StripLayout {
  int32_t width = 0;     // W
  int32_t height = 0;    // H
  int32_t rowBytes = 0;  // S
  int32_t bytesPerPixel = 1;
  int16_t precision = gdsf::kPrecisionOneByte;
  int32_t cellWidth = 0;  // X
  int32_t cellColumns = 0;
  int32_t rowsPerStrip = 0;  // N
  int32_t strips = 0;
};

StripLayout layoutFor(const PCDrect &rect, int32_t format) noexcept {
  StripLayout layout;
  layout.width = rect.right;
  layout.height = rect.bottom;
  // Formats 11 and 12 both deliver three bytes per pixel; only 10 delivers one.
  layout.bytesPerPixel = format == pcdFormatLuma ? 1 : 3;
  layout.precision = format == pcdFormatLuma ? gdsf::kPrecisionOneByte : gdsf::kPrecisionThreeBytes;
  if (layout.width <= 0 || layout.height <= 0) return layout;
  int32_t pixels = (layout.width + 3) & ~15;
  // Every Photo CD width is a multiple of 16; any other must still get a whole row.
  if (pixels < layout.width) pixels = (layout.width + 15) & ~15;
  layout.rowBytes = pixels * layout.bytesPerPixel;
  if (layout.bytesPerPixel == 3) {
    layout.cellWidth = layout.rowBytes / 3;
    layout.cellColumns = layout.rowBytes / 3;
  } else {
    layout.cellWidth = layout.width;
    layout.cellColumns = layout.rowBytes;
  }
  // A row longer than the strip limit still goes one row at a time.
  layout.rowsPerStrip = std::max(1, std::min(layout.height, kStripBytesLimit / layout.rowBytes));
  layout.strips = (layout.height + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  return layout;
}

gdsf::CellArrayPoints cellPoints(int32_t x, int32_t top, int32_t bottom) noexcept {
  using gdsf::integerCell;
  auto c = [](int32_t v) { return integerCell(static_cast<int16_t>(v)); };
  return {{c(0), c(top), c(x), c(bottom), c(x), c(top)}};
}

gdsf::CellArrayDimensions cellDimensions(int32_t columns, int32_t rows) noexcept {
  return {gdsf::integerDimension(static_cast<int16_t>(columns)),
          gdsf::integerDimension(static_cast<int16_t>(rows))};
}

// The pipeline delivers blue, green, red; the driver takes red, green, blue.
void swapToDriverOrder(uint8_t *rows, int32_t rowCount, const StripLayout &layout) noexcept {
  for (int32_t r = 0; r < rowCount; ++r) {
    uint8_t *pixel = rows + static_cast<ptrdiff_t>(r) * layout.rowBytes;
    for (int32_t x = 0; x < layout.width; ++x, pixel += 3) std::swap(pixel[0], pixel[2]);
  }
}

int32_t fail(SetupRecord &setup, int32_t code) noexcept {
  reportFailure(setup, code);
  return code;
}

class PictureImport {
 public:
  PictureImport(SetupRecord &setup, int32_t format) noexcept : setup_(setup), format_(format) {}
  PictureImport(const PictureImport &) = delete;
  PictureImport &operator=(const PictureImport &) = delete;
  ~PictureImport() { GlobalFree(stripBuffer_); }

  // Opens the source and the image, plays the picture, and closes the image again.
  int32_t run() noexcept {
    PCDimageHandle image = nullptr;
    if (const int32_t code = openImage(image); code != 0) return fail(setup_, code);
    int32_t result = BeginPic(setup_, kPictureName);
    if (result == 0) {
      result = playPicture(image);
      EndPic(setup_);
    }
    PCDclose(image);
    picture_.release();
    return result;
  }

 private:
  // A file named by the host, as opposed to the host's own stream or memory block.
  bool namedFileSource() const noexcept {
    const char *path = setup_.source_path;
    return setup_.options.source_callback == nullptr && path[0] != '\0' &&
           std::strcmp(path, "stdin") != 0 && std::strcmp(path, "stdout") != 0;
  }

  // 64Base needs the picture's extension set, which only an image opened from memory reaches:
  // when the set lies beside the named file, both are read into memory. Any other source, or a
  // file without a set, is read as a stream.
  int32_t openImage(PCDimageHandle &image) noexcept {
    if (setup_.options.resolution == pcd64Base && namedFileSource()) {
      const LoadOutcome outcome = picture_.load(setup_.source_path);
      if (outcome == LoadOutcome::failed) return kSourceUnusable;
      if (outcome == LoadOutcome::loaded)
        return PCDmemOpen(picture_.descriptor(), &image) == pcdSuccess ? 0 : kSourceUnusable;
    }
    uint64_t stream = 0;
    if (ioFileOpenInit(&setup_, "r", nullptr, &stream) == 0) return kSourceUnusable;
    return PCDopen(stream, setup_.source_path, &image) == pcdSuccess ? 0 : kSourceUnusable;
  }

  // 64Base asks for the highest resolution the picture offers, 64Base when its set is open.
  static int32_t chooseResolution(PCDimageHandle image, int32_t wanted,
                                  uint32_t &resolution) noexcept {
    resolution = static_cast<uint32_t>(wanted);
    if (wanted != pcd64Base) return 0;
    uint64_t offered = 0;
    uint16_t count = 0;
    if (PCDgetCount(image, &offered, &count) != pcdSuccess) return kDecodingFailed;
    while (resolution > 0 && (offered & (uint64_t{1} << resolution)) == 0) --resolution;
    return 0;
  }

  template <typename Fn, typename... Args>
  void callDriver(gdsf::Entry entry, Args... args) noexcept {
    if (auto fn = driverEntry<Fn>(setup_, entry)) fn(driverContext(setup_), args...);
  }

  int32_t prepareImage(PCDimageHandle image, PCDrect &rect) noexcept {
    const SetupOptions &options = setup_.options;
    uint32_t resolution = 0;
    if (chooseResolution(image, options.resolution, resolution) != 0 ||
        PCDsetResolution(image, resolution) != pcdSuccess)
      return kDecodingFailed;
    uint32_t transform = 0;
    if (PCDgetTransform(image, &transform) != pcdSuccess ||
        PCDsetTransform(image, transform | static_cast<uint32_t>(options.transform)) !=
            pcdSuccess ||
        PCDsetFormat(image, static_cast<uint32_t>(format_)) != pcdSuccess ||
        PCDgetSize(image, &rect) != pcdSuccess) {
      return kDecodingFailed;
    }
    return 0;
  }

  int32_t playPicture(PCDimageHandle image) noexcept {
    PCDrect rect{};
    if (prepareImage(image, rect) != 0) return fail(setup_, kDecodingFailed);
    const StripLayout layout = layoutFor(rect, format_);
    const int32_t W = layout.width, H = layout.height, X = layout.cellWidth;

    using gdsf::integerCell;
    const gdsf::ExtentPoints extent{{integerCell(0), integerCell(0),
                                     integerCell(static_cast<int16_t>(W)),
                                     integerCell(static_cast<int16_t>(H))}};
    callDriver<gdsf::ExtentEntry>(gdsf::kExtent, extent.cells);
    // A viewport the driver refuses leaves its error pending; BeginPicBody fetches it.
    static_cast<void>(SetViewport(setup_, 0, extent.cells, 2));
    // The body's error has been fetched and reported; going on would end in a success.
    if (const int32_t code = BeginPicBody(setup_); code != 0) return code;
    gdsf::CellArrayPoints points = cellPoints(X, H, 0);
    gdsf::CellArrayDimensions dimensions = cellDimensions(layout.cellColumns, H);
    callDriver<gdsf::CellArrayBeginEntry>(gdsf::kCellArrayBegin, points.cells, &dimensions.columns,
                                          layout.precision, 1, 1, 3, 0);

    uint8_t *buffer = nullptr;
    if (layout.strips > 0) {
      stripBuffer_ = GlobalAlloc(ir::memory::kZeroedMoveable,
                                 static_cast<uint32_t>(layout.rowsPerStrip * layout.rowBytes));
      buffer = static_cast<uint8_t *>(GlobalLock(stripBuffer_));
      if (buffer == nullptr) return fail(setup_, kDriverOrMemoryMissing);
    }

    PCDrect strip{rect.top, rect.left,
                  static_cast<int16_t>(std::min(H, rect.top + layout.rowsPerStrip)), rect.right};
    int32_t y = H;
    for (int32_t k = 0; k < layout.strips; ++k) {
      if (PCDgetBlock(image, &strip, buffer, layout.rowBytes) != pcdSuccess)
        return fail(setup_, kDecodingFailed);
      const int32_t r = strip.bottom - strip.top;
      points = cellPoints(X, y, y - r);
      dimensions = cellDimensions(layout.cellColumns, r);
      if (format_ == pcdFormatBGR && r > 0) swapToDriverOrder(buffer, r, layout);
      callDriver<gdsf::CellArrayEntry>(gdsf::kCellArray, points.cells, &dimensions.columns,
                                       layout.precision, 1, static_cast<const uint8_t *>(buffer));
      setup_.progress = 100 * (k + 1) / layout.strips;
      const int32_t code = chk_esc(setup_);
      if (code == kStopped) return kStopped;
      if (code != 0) return fail(setup_, code);
      strip.top = strip.bottom;
      strip.bottom = static_cast<int16_t>(std::min(H, strip.top + layout.rowsPerStrip));
      y -= r;
    }
    callDriver<gdsf::PlainEntry>(gdsf::kCellArrayEnd);
    return 0;
  }

  SetupRecord &setup_;
  int32_t format_;
  MemHandle stripBuffer_ = nullptr;
  LoadedPicture picture_;
};

}  // namespace

int32_t ir_pcd(SetupRecord &setup) noexcept {
  int32_t format = setup.options.output_format;
  if (format < 10 || format > 13) {
    reportFailure(setup, kBadFormat, {static_cast<uint64_t>(static_cast<int64_t>(format))});
    return kBadFormat;
  }
  if (format == 13) {
    format = pcdFormatBGR;
    setup.options.output_format = format;
  }

  auto *binding = OpenGDSF(nullptr);
  setup.driver_binding = binding;
  if (binding == nullptr) return fail(setup, kDriverOrMemoryMissing);
  if (auto strings = driverEntry<gdsf::DriverStringsEntry>(setup, gdsf::kDriverStrings))
    strings(driverContext(setup), setup.driver_strings[0], setup.driver_strings[1],
            setup.driver_strings[2]);

  int32_t result;
  {
    // The strip buffer goes last, after the driver is unloaded.
    PictureImport import(setup, format);
    result = OpenDevice(setup);
    if (result == 0) {
      result = import.run();
      MemHandle block =
          setup.status_record != nullptr ? setup.status_record->source_block : nullptr;
      if (block != nullptr && setup.source_path[0] == '\0') {
        GlobalUnlock(block);
        setup.memory_source_data = nullptr;
      }
      const int32_t closeCode = CloseDevice(setup);
      if (result == 0) result = closeCode;
    }
    // The library goes whatever its close says; the device close has given the driver's code.
    static_cast<void>(CloseGDSF(binding));
    setup.driver_binding = nullptr;
  }
  return result;
}

}  // namespace ir::filter
