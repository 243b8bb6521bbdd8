/*
 * Converts one picture: it checks the request, opens the image, settles the resolution, sets up
 * the toolkit and then passes the pixels strip by strip to a PictureWriter. Each strip comes from
 * PCDgetBlock, or from a picture salvaged in full beforehand, and is converted to 16-bit samples
 * or reordered to red first where needed. The writer works on a temporary name held by OutputFile,
 * whose destructor removes it on every early return. Only after the writer has finished does
 * keep() give the file its real name, so that call must stay last.
 */
#include "tools/pcdtool/convert.h"

#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "tools/pcdtool/channel_order.h"
#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/file_diagnosis.h"
#include "tools/pcdtool/format_library.h"
#include "tools/pcdtool/image_file.h"
#include "tools/pcdtool/picture_output.h"
#include "tools/pcdtool/salvage.h"
#include "tools/pcdtool/source_record.h"
#include "tools/pcdtool/stored_rows.h"
#include "tools/pcdtool/strip_buffer.h"
#include "tools/pcdtool/wide_rendering.h"

namespace ir::pcdtool {
namespace {

const char *formatName(uint32_t format) {
  switch (format) {
  case pcdFormatLuma:
    return "luma";
  case pcdFormatYCC:
    return "ycc";
  default:
    return "rgb";
  }
}

// The picture being written, under a passing name beside the output: it takes the output's
// name only once complete, so that an output that exists is always whole (a batch that is run
// again skips it) and a file that was there stays until the new one is ready. Removed unless the
// conversion got to its end.
class OutputFile {
 public:
  OutputFile(std::string path, std::string passing, std::unique_ptr<PictureWriter> writer)
      : path_(std::move(path)), passing_(std::move(passing)), writer_(std::move(writer)) {}
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  // The writer is destroyed before its file is removed, so nothing writes to it afterwards.
  // Standard output has no file to remove.
  ~OutputFile() {
    if (kept_) return;
    writer_.reset();
    if (path_ != "-") std::remove(passing_.c_str());
  }
  PictureWriter &writer() { return *writer_; }
  // The temporary file lies in the output's own folder, so rename can replace an existing file in
  // one step. If it fails, kept_ stays false and the destructor removes the temporary file. Call
  // it only after the writer's finish().
  bool keep(std::string &error) {
    if (path_ == "-") {
      kept_ = true;
      return true;
    }
    if (std::rename(passing_.c_str(), path_.c_str()) != 0) {
      error = std::strerror(errno);
      return false;
    }
    kept_ = true;
    return true;
  }

 private:
  std::string path_;
  std::string passing_;
  std::unique_ptr<PictureWriter> writer_;
  bool kept_ = false;
};

// The process id keeps two runs that write the same output at the same time off each other's
// unfinished file: "a.png" becomes "a.png.part-4711" in process 4711.
std::string passingName(const std::string &output) {
  return output + ".part-" + std::to_string(static_cast<long>(getpid()));
}

// Bit n of the mask stands for resolution code n: 0x1F lists "Base/64, Base/16, Base/4, Base,
// 4Base". Bits from kResolutionCount up are ignored.
std::string offeredResolutions(uint64_t mask) {
  std::string list;
  for (uint32_t code = 0; code < kResolutionCount; ++code) {
    if (((mask >> code) & 1u) == 0) continue;
    if (!list.empty()) list += ", ";
    list += resolutionName(code);
  }
  return list;
}

// The optionals are tested for being given, not for their value, so a brightness of 0 counts as a
// change.
bool hasButtons(const ConvertRequest &request) {
  return request.brightness || request.red || request.green || request.blue || request.saturation ||
         request.sceneBalance;
}

// The image's buttons with those given on the command line put in.
PCDstatus applyButtons(PCDimageHandle image, const ConvertRequest &request) {
  // The current buttons are read first because the toolkit takes the whole structure back; a
  // zeroed one would wipe the values not given on the command line. Scene balance can be switched
  // on here but not off.
  PCDcolorButtons buttons{};
  const PCDstatus status = PCDgetColorButtons(image, &buttons);
  if (status != pcdSuccess) return status;
  buttons.brightness = request.brightness.value_or(buttons.brightness);
  buttons.red = request.red.value_or(buttons.red);
  buttons.green = request.green.value_or(buttons.green);
  buttons.blue = request.blue.value_or(buttons.blue);
  buttons.saturation = request.saturation.value_or(buttons.saturation);
  if (request.sceneBalance) buttons.sceneBalance = 1;
  return PCDsetColorButtons(image, &buttons);
}

// The request after its names are resolved. The resolution may still be kHighestResolution, since
// only the opened image tells which one that is.
struct Settings {
  uint32_t resolution;
  uint32_t format;  // as asked; the 16-bit rendering decodes format 12 and converts here
  TransformChoice transform;
  PictureFile file;
};

// Names the tool does not know, and formats the output file cannot hold.
std::optional<Settings> checkRequest(const ConvertRequest &request, std::ostream &err) {
  // All checks here work on the request alone, before any file is opened, and the first one that
  // fails prints its message and ends the run as a usage error.
  const auto resolution = parseResolution(request.resolution);
  if (!resolution) {
    err << "pcdtool: unknown resolution \"" << request.resolution << "\"; the resolutions are "
        << resolutionNameList() << '\n';
    return std::nullopt;
  }
  const bool toStandardOutput = request.output == "-";
  if (toStandardOutput && request.type.empty()) {
    err << "pcdtool: standard output (-) needs --to to name the type of file: png, tif, jpg, "
           "ppm, pgm or ycc\n";
    return std::nullopt;
  }
  const auto file =
      toStandardOutput ? pictureFileNamed(request.type) : pictureFileOf(request.output);
  if (!file && toStandardOutput) {
    err << "pcdtool: unknown output type \"" << request.type
        << "\"; the types are png, tif, jpg, ppm, pgm and ycc\n";
    return std::nullopt;
  }
  if (!file) {
    err << "pcdtool: cannot tell the picture format of " << request.output
        << ": the name must end in " << kPictureFileNames << '\n';
    return std::nullopt;
  }
  // Raw planes are the disc's own encoding unless another format is asked for (and refused).
  const std::string givenFormat =
      request.format.empty() ? (*file == PictureFile::ycc ? "ycc" : "rgb") : request.format;
  const auto format = parseFormat(givenFormat);
  if (!format) {
    // The default formats are names parseFormat knows, so only a format the user gave can fail
    // here, and request.format is the text to quote.
    err << "pcdtool: unknown format \"" << request.format
        << "\"; the formats are rgb, luma and ycc (or the codes 11, 10, 12)\n";
    return std::nullopt;
  }
  const auto transform = parseTransform(request.transform);
  if (!transform) {
    err << "pcdtool: unknown transform \"" << request.transform << "\"; the transforms are "
        << transformNameList() << '\n';
    return std::nullopt;
  }
  if (*file == PictureFile::ycc && *format != pcdFormatYCC) {
    err << "pcdtool: a .ycc file holds the Y, C1 and C2 planes; use --format ycc (or a .png, "
           ".tif or .ppm file for "
        << givenFormat << ")\n";
    return std::nullopt;
  }
  if (*file == PictureFile::pgm && *format != pcdFormatLuma) {
    err << "pcdtool: a .pgm file holds one component; " << formatName(*format)
        << " has three (use --format luma, or a .png or .ppm file)\n";
    return std::nullopt;
  }
  if (*file == PictureFile::ppm && *format == pcdFormatLuma) {
    err << "pcdtool: a .ppm file holds three components; luma has one (use a .pgm or .png "
           "file)\n";
    return std::nullopt;
  }
  if (*file == PictureFile::jpeg && *format == pcdFormatYCC) {
    err << "pcdtool: a JPEG file holds rgb or luma; the ycc samples would be converted as colours "
           "(use a .png, .tif or .ycc file)\n";
    return std::nullopt;
  }
  if (request.depth != 8 && request.depth != 16) {
    err << "pcdtool: unknown depth " << request.depth << "; the depths are 8 and 16\n";
    return std::nullopt;
  }
  // holds() is asked whether the file kind can store three components of 16 bits; luma and ycc are
  // refused at this depth whatever the file.
  if (request.depth == 16 && (*format != pcdFormatBGR || !holds(*file, 3, 16))) {
    err << "pcdtool: --depth 16 renders rgb into a PNG or TIFF file\n";
    return std::nullopt;
  }
  return Settings{*resolution, *format, *transform, *file};
}

bool reportStatus(PCDstatus status, const char *what, const ConvertRequest &request,
                  std::ostream &err) {
  // Success prints nothing and gives true, so a call can stand directly in a condition.
  if (status == pcdSuccess) return true;
  err << "pcdtool: cannot " << what << " of " << request.input << ": " << statusText(status)
      << " (status " << status << ")\n";
  return false;
}

// Where the picture is damaged, in words: the first stored row that does not decode.
std::string damageText(PCDimageHandle image, const std::string &input, uint32_t resolution,
                       PCDstatus status) {
  // Runs only after a decode has failed, and scans the stored rows to find the place. If the scan
  // itself fails or finds every row whole, the text is just the toolkit's status.
  RowScan scan;
  const PCDstatus scanned = scanStoredRows(image, resolution, pcdFormatYCC, false, true, scan);
  std::string text;
  if (scanned == pcdSuccess && !scan.isWhole()) {
    text = whyNotDecoded(readImagePacFacts(input), resolution, scan.firstDamaged, scan.height,
                         scan.firstStatus) +
           ", ";
  }
  return text + statusText(status) + " (status " + std::to_string(status) + ")";
}

// The rows of a strip of rows of rowBytes bytes, in a picture of `height` rows.
std::size_t stripRowsFor(std::size_t rowBytes, std::size_t height) {
  // An rgb row 3072 pixels wide takes 9216 bytes: 2097152 / 9216 gives 227 rows, cut to 224, a
  // multiple of 32. A row longer than kStripBytes gives 0, which the clamp raises to 1.
  std::size_t rows = rowBytes == 0 ? height : kStripBytes / rowBytes;
  if (rows >= kStripRowMultiple) rows -= rows % kStripRowMultiple;
  // The upper bound is kept at 1 or more because clamp needs its lower bound not to exceed the
  // upper one.
  return std::clamp<std::size_t>(rows, 1, std::max<std::size_t>(height, 1));
}

}  // namespace

int runConvert(const ConvertRequest &request, std::ostream &out, std::ostream &err) {
  const std::optional<Settings> settings = checkRequest(request, err);
  if (!settings) return kExitUsage;

  // An output that does not exist yet makes equivalent report an error and return false, which is
  // the normal case, so the error code is not looked at.
  std::error_code ignored;
  if (request.output != "-" &&
      std::filesystem::equivalent(request.input, request.output, ignored)) {
    err << "pcdtool: " << request.output << " is the input file; choose another output name\n";
    return kExitFailed;
  }

  LoadedImage image;
  if (!image.open(request.input, err, request.extension)) return kExitFailed;
  uint64_t mask = 0;
  uint16_t count = 0;
  if (!reportStatus(PCDgetCount(image.get(), &mask, &count), "list the resolutions", request,
                    err)) {
    return kExitFailed;
  }
  // kHighestResolution (100) must be replaced by a real code before the shifts below, since
  // shifting a 64-bit mask by 100 is undefined. The loop goes upwards, so the last bit set wins;
  // an empty mask leaves 0, which is refused further down.
  uint32_t resolution = settings->resolution;
  if (resolution == kHighestResolution) {
    resolution = 0;
    for (uint32_t code = 0; code < kResolutionCount; ++code) {
      if ((mask >> code) & 1u) resolution = code;
    }
  }
  if (request.atMost && ((mask >> resolution) & 1u) == 0) {
    // The decrement in the condition makes the body see resolution - 1 down to 0 without wrapping.
    // Asked for 16Base (5) with mask 0x1F, it stops at 4, 4Base. If nothing lower is offered, the
    // resolution stays and is refused next.
    for (uint32_t lower = resolution; lower-- > 0;) {
      if ((mask >> lower) & 1u) {
        resolution = lower;
        break;
      }
    }
  }
  if (((mask >> resolution) & 1u) == 0) {
    err << "pcdtool: " << request.input << " does not offer " << resolutionName(resolution)
        << "; it offers " << offeredResolutions(mask) << '\n';
    return kExitFailed;
  }

  const uint32_t components = settings->format == pcdFormatLuma ? 1 : 3;
  const bool wide = request.depth == 16;
  // Picture files want red first: the toolkit delivers it so when asked for plane offset -1
  // (component k, blue first, k bytes before the pixel's third byte). Salvaged pictures come
  // blue first and are swapped as they are written.
  const bool redFirst = settings->format == pcdFormatBGR && !wide && !request.salvage;
  // Each call runs only if the one before succeeded, so status holds the first failure for the
  // single report below.
  PCDstatus status = PCDsetResolution(image.get(), resolution);
  if (status == pcdSuccess) {
    // Wide output is computed from YCC samples by WideRendering, so the toolkit must not convert
    // them to rgb first.
    status = PCDsetFormat(image.get(), wide ? uint32_t{pcdFormatYCC} : settings->format);
  }
  // Interleaved pixels, rows packed without padding.
  if (status == pcdSuccess) {
    status = PCDsetPlaneColumn(image.get(), redFirst ? -1 : 1, static_cast<int16_t>(components));
  }
  if (status == pcdSuccess && !settings->transform.upright) {
    status = PCDsetTransform(image.get(), settings->transform.code);
  }
  if (status == pcdSuccess) status = PCDsetSharpen(image.get(), request.sharpen ? 1 : 0);
  if (status == pcdSuccess && hasButtons(request)) status = applyButtons(image.get(), request);
  PCDcolorButtons buttons{};
  // Read back after any changes, so that the 16-bit rendering gets the image's own values and
  // those from the command line together.
  if (status == pcdSuccess) status = PCDgetColorButtons(image.get(), &buttons);
  PCDrect whole{};
  // Asked for after the resolution and the transform are set, so the rectangle belongs to the
  // picture as it will be decoded.
  if (status == pcdSuccess) status = PCDgetSize(image.get(), &whole);
  if (!reportStatus(status, "set up the decoding", request, err)) return kExitFailed;
  if (request.sharpen && resolution < pcd4Base) {
    err << "pcdtool: note: --sharpen has no effect at " << resolutionName(resolution)
        << "; the toolkit sharpens 4Base and above\n";
  }
  // Lets a stop signal end a long PCDgetBlock, which then returns pcdAborted to the strip loop.
  PCDsetAbort(image.get(), installStopHandlers(), nullptr);

  // This must come before the casts to unsigned: a negative difference would turn into a huge
  // width or height.
  if (whole.right <= whole.left || whole.bottom <= whole.top) {
    err << "pcdtool: " << request.input << " gives an empty picture at "
        << resolutionName(resolution) << '\n';
    return kExitFailed;
  }
  const auto width = static_cast<uint32_t>(whole.right - whole.left);
  const auto height = static_cast<uint32_t>(whole.bottom - whole.top);
  const std::size_t rowBytes = std::size_t{width} * components;
  const std::size_t stripRows = stripRowsFor(rowBytes, height);
  // Every strip is decoded into in full before it is written, so it starts out unfilled.
  const std::size_t stripSize = stripRows * rowBytes;
  const StripBuffer strip(stripSize);
  std::optional<SalvagedPicture> salvaged;
  // Salvage builds the whole picture in memory before any output is created; the strip loop then
  // only copies from it.
  if (request.salvage) {
    uint32_t shown = 0;
    // The transform is read from the image, not the request, because with "upright" the toolkit
    // chose it at open.
    PCDgetTransform(image.get(), &shown);
    bool stopped = false;
    salvaged.emplace();
    if (!salvagePicture(image.get(), request.input, resolution, settings->format, shown,
                        request.sharpen, *salvaged, stopped, err)) {
      return stopped ? kExitInterrupted : kExitFailed;
    }
    // The loop copies by offsets worked out from width and height, so a salvaged picture of
    // another size would be read out of bounds.
    if (salvaged->width != width || salvaged->height != height ||
        salvaged->pixels.size() != rowBytes * height) {
      err << "pcdtool: cannot salvage " << request.input << ": the picture came out "
          << salvaged->width << " x " << salvaged->height << " instead of " << width << " x "
          << height << '\n';
      return kExitFailed;
    }
  }

  std::string error;
  PictureShape shape;
  shape.width = width;
  shape.height = height;
  shape.components = components;
  shape.depth = request.depth;
  shape.srgb = settings->format != pcdFormatYCC;
  if (settings->format == pcdFormatBGR && settings->file != PictureFile::ppm) {
    // Only PNG, TIFF and JPEG get here, whose writers need the module as well.
    const FormatTable *formats = formatLibrary(error);
    if (formats == nullptr) {
      err << "pcdtool: cannot write " << request.output << ": " << error << '\n';
      return kExitFailed;
    }
    // The depth picks which profile function is called, and it fills shape.iccProfile. Luma and
    // ycc outputs, and .ppm files, skip this block.
    if (!(wide ? formats->wideRgbProfile : formats->srgbProfile)(shape.iccProfile)) {
      err << "pcdtool: cannot write " << request.output << ": cannot make its ICC profile\n";
      return kExitFailed;
    }
  }
  // Only the file name goes into the description, without the folders it came from.
  const std::string inputName = request.input == "-"
                                    ? "standard input"
                                    : std::filesystem::path(request.input).filename().string();
  shape.description = "Photo CD picture " + inputName + ", " + resolutionName(resolution);
  if (salvaged && salvaged->salvaged) shape.description += "; salvaged: " + salvaged->note;
  addSourceTexts(image.source(), shape.texts);
  shape.texts.insert(shape.texts.end(), request.texts.begin(), request.texts.end());
  const std::string passing = request.output == "-" ? "-" : passingName(request.output);
  // Blocks reserved at once skip ext4's write-out of a file renamed over another, which is what
  // keeps a replaced picture whole across a power cut: reserve them for new outputs only.
  std::error_code noFile;
  const bool replacing = request.output != "-" && std::filesystem::exists(request.output, noFile);
  std::unique_ptr<PictureWriter> created =
      createPictureWriter(settings->file, passing, shape, request.compression, error, !replacing);
  // The writer may have created its file before it failed, and no OutputFile exists yet to remove
  // it.
  if (created == nullptr) {
    if (passing != "-") std::remove(passing.c_str());
    err << "pcdtool: cannot write " << request.output << ": " << error << '\n';
    return kExitFailed;
  }
  // From here on, each return before keep() succeeds removes the temporary file through the
  // destructor.
  OutputFile output(request.output, passing, std::move(created));
  PictureWriter &writer = output.writer();
  // The part of the head after its first 2048 bytes is passed on; the min gives an empty span for
  // a shorter head, where subspan would otherwise go out of range.
  const WideRendering rendering(buttons,
                                std::span<const uint8_t>(image.head())
                                    .subspan(std::min<std::size_t>(2048, image.head().size())));
  // One 16-bit value for each byte of a strip, as each byte is one sample; it stays empty for
  // 8-bit output.
  std::vector<uint16_t> wideRows(wide ? stripSize : 0);

  for (uint32_t top = 0; top < height; top += static_cast<uint32_t>(stripRows)) {
    // The last strip takes what is left: 2048 rows in strips of 224 give nine full strips and one
    // of 32.
    const auto rows = static_cast<uint32_t>(std::min<std::size_t>(stripRows, height - top));
    // Rows are counted from whole.top, which need not be 0. The rectangle's bottom is one past its
    // last row, so neighbouring strips meet without overlap.
    const auto first = static_cast<int16_t>(whole.top + static_cast<int>(top));
    const PCDrect rect{first, whole.left, static_cast<int16_t>(first + static_cast<int>(rows)),
                       whole.right};
    const std::span<uint8_t> pixels(strip.get(), rows * rowBytes);
    // Checked for every strip because the abort callback acts only inside toolkit calls, and a
    // salvaged picture makes none here.
    if (stopRequested()) return kExitInterrupted;
    if (salvaged) {
      // This branch leaves status at the success of the setup, so the checks after it pass.
      std::memcpy(pixels.data(), salvaged->pixels.data() + top * rowBytes, pixels.size());
    } else {
      // Component 0 is blue. With offset -1 it starts at byte 2 of the first pixel, which puts
      // green at byte 1 and red at byte 0.
      uint8_t *componentZero = pixels.data() + (redFirst ? 2 : 0);
      status = PCDgetBlock(image.get(), &rect, componentZero, static_cast<int64_t>(rowBytes));
    }
    // Tested before the general failure so that a stop by the user is not reported as a damaged
    // picture.
    if (status == pcdAborted && stopRequested()) return kExitInterrupted;
    if (status != pcdSuccess) {
      err << "pcdtool: cannot decode rows " << top << "-" << (top + rows - 1) << " of "
          << request.input << ": " << damageText(image.get(), request.input, resolution, status)
          << "; --salvage writes it with the damaged rows filled from a lower resolution\n";
      return kExitFailed;
    }
    if (wide) {
      rendering.convert(pixels, wideRows);
      // The writer takes bytes, two for each sample. The length comes from pixels, not wideRows,
      // which is longer than a short last strip needs.
      const std::span<const uint8_t> samples(reinterpret_cast<const uint8_t *>(wideRows.data()),
                                             pixels.size() * 2);
      if (!writer.writeRows(samples)) {
        err << "pcdtool: cannot write " << request.output << ": " << writer.error() << '\n';
        return kExitFailed;
      }
      continue;
    }
    // Wide strips have already left through continue, so only salvaged rgb gets here blue first;
    // swapping directly decoded rows would undo the red-first order.
    if (settings->format == pcdFormatBGR && !redFirst) blueGreenRedToRgb(pixels);
    if (!writer.writeRows(pixels)) {
      err << "pcdtool: cannot write " << request.output << ": " << writer.error() << '\n';
      return kExitFailed;
    }
  }
  // The writer can still fail here, so the file must not get its real name before this succeeds.
  if (!writer.finish()) {
    err << "pcdtool: cannot write " << request.output << ": " << writer.error() << '\n';
    return kExitFailed;
  }
  // Written before keep(), so that a failure here still leaves no new picture under the output's
  // name.
  if (settings->file == PictureFile::ycc && request.output != "-" &&
      !writeSidecar(request.output, textsOf(shape), error)) {
    err << "pcdtool: cannot write " << error << '\n';
    return kExitFailed;
  }
  if (!output.keep(error)) {
    err << "pcdtool: cannot write " << request.output << ": " << error << '\n';
    return kExitFailed;
  }
  if (request.output == "-") return kExitOk;
  out << "wrote " << request.output << " (" << resolutionName(resolution) << ", " << width << " x "
      << height << ", " << formatName(settings->format) << (wide ? ", 16 bits" : "")
      << (settings->file == PictureFile::ycc ? ", planes Y, C1, C2 one after another" : "")
      << ")\n";
  // Told on both streams, so that the salvage shows up in the normal listing and among the errors,
  // although the exit code is kExitOk.
  if (salvaged && salvaged->salvaged) {
    out << "salvaged " << request.input << ": " << salvaged->note << '\n';
    err << "pcdtool: " << request.input << " salvaged: " << salvaged->note << '\n';
  }
  return kExitOk;
}

}  // namespace ir::pcdtool
