/*
 * Draws a PNG contact sheet from the thumbnails of a disc's overview file. The file is read whole
 * into memory, and its size alone decides how many pictures there are and how large the sheet
 * becomes. Each thumbnail is decoded through the disk readers, turned as the picture's own Image
 * Pac asks and copied into a square cell with its number below. A thumbnail that fails leaves its
 * cell empty and the exit code a failure, but the sheet is still written, under a temporary name
 * that is renamed at the end.
 */
#include "tools/pcdtool/contact.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "tools/pcdtool/channel_order.h"
#include "tools/pcdtool/disc_layout.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/image_file.h"
#include "tools/pcdtool/picture_output.h"

namespace ir::pcdtool {
namespace fs = std::filesystem;
namespace {

constexpr int kThumbWidth = 192;
constexpr int kThumbHeight = 128;
constexpr std::size_t kStartSectors = 5;
constexpr std::size_t kPictureSectors = 18;
constexpr std::size_t kSector = 2048;
constexpr int kGap = 8;
// Comes to 20 pixels: 14 for the digits and 6 to spare.
constexpr int kLabelHeight = 7 * 2 + 6;    // digits drawn at twice their size
// Comes to 200 pixels, the longer side of a thumbnail and one gap.
constexpr int kCell = kThumbWidth + kGap;  // square: a turned picture fits as well
constexpr uint8_t kBackground = 48;

// Five columns by seven rows per digit, one byte per row, bit 4 the left column.
constexpr std::array<std::array<uint8_t, 7>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

// The RGB pixels of the sheet, row after row without padding; rgb must hold width x height x 3
// bytes before set is called.
struct Sheet {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // Points outside the sheet are dropped, so the drawing code needs no clipping of its own.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                           3;
    rgb[at] = r;
    rgb[at + 1] = g;
    rgb[at + 2] = b;
  }
};

// Draws the number in white, centred on centreX. It must not be negative, because each character
// is used as an index into the digit table.
void drawNumber(Sheet &sheet, int centreX, int top, int number) {
  const std::string text = std::to_string(number);
  constexpr int kScale = 2;
  // A digit advances by six columns, five drawn and one blank, and the last blank is taken off: 12
  // is 2 x 12 - 2 = 22 pixels wide and starts 11 left of the centre.
  const int width = static_cast<int>(text.size()) * 6 * kScale - kScale;
  int x = centreX - width / 2;
  for (const char c : text) {
    const auto &glyph = kDigits[static_cast<std::size_t>(c - '0')];
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        if (((glyph[static_cast<std::size_t>(row)] >> (4 - column)) & 1) == 0) continue;
        for (int dy = 0; dy < kScale; ++dy) {
          for (int dx = 0; dx < kScale; ++dx) {
            sheet.set(x + column * kScale + dx, top + row * kScale + dy, 255, 255, 255);
          }
        }
      }
    }
    x += 6 * kScale;
  }
}

// A DataHandle block of the memory layer, released on every path.
struct Handle {
  explicit Handle(uint64_t size) : handle(NewHandle(size)) {}
  // Copying is ruled out because two owners would release the same block twice.
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { DisposHandle(handle); }
  DataHandle handle;
};

// Picture n of the overview file as 192 x 128 RGB through the disk readers.
PCDstatus readThumbnail(const std::vector<uint8_t> &overview, int number,
                        std::vector<uint8_t> &rgb) {
  Handle disk(sizeof(PCDdisk));
  Handle colours(sizeof(PCDcolors));
  if (disk.handle == nullptr || colours.handle == nullptr) return pcdNoMemory;
  // A handle points to the pointer to its block, hence the extra dereference; the record lives
  // only as long as the disk handle above.
  auto *record = static_cast<PCDdisk *>(*disk.handle);
  record->stream = 0;
  record->resolution = 1;  // Base/16
  record->format = pcdFormatBGR;
  record->picture_number = static_cast<int16_t>(number);
  record->colours = colours.handle;
  record->memory_flag = 1;
  // The readers work directly in the caller's vector, which must stay alive and unchanged until
  // the release below.
  record->memory_base = overview.data();
  record->memory_position = overview.data();
  const auto handle = reinterpret_cast<PCDdiskHandle>(disk.handle);
  uint8_t *buffer = nullptr;
  PCDstatus status = PCDOprepareDisk(handle, 0, &buffer);
  // Always the full 73,728 bytes, so the row arithmetic stays within it; rows after a failure
  // remain zero and the caller draws nothing then.
  rgb.assign(static_cast<std::size_t>(kThumbWidth * kThumbHeight * 3), 0);
  for (int row = 0; status == pcdSuccess && row < kThumbHeight; ++row) {
    uint8_t *y = nullptr, *c1 = nullptr, *c2 = nullptr;
    status = PCDOnextDisk(handle, static_cast<int16_t>(row), buffer, &y, &c1, &c2);
    if (status != pcdSuccess) break;
    uint8_t *line = rgb.data() + static_cast<std::size_t>(row * kThumbWidth * 3);
    status = PCDiYCCtoRGB(colours.handle, y, c1, c2, 0, line, 1, 3, kThumbWidth);
    // The conversion leaves blue first in each pixel, while the sheet and the PNG want red first.
    blueGreenRedToRgb(std::span<uint8_t>(line, static_cast<std::size_t>(kThumbWidth) * 3));
  }
  // Reached after a failed preparation or row as well, so the buffer is released on each path from
  // there on.
  PCDOrelseDisk(buffer);
  // The read-ahead block is a handle of its own that no Handle object owns; it has to go while the
  // record that names it still exists.
  if (record->read_ahead != nullptr) DisposHandle(record->read_ahead);
  return status;
}

// The turn the picture's own Image Pac asks for, 0 when there is none to ask.
uint32_t orientationOf(const std::optional<fs::path> &disc, int number) {
  if (!disc) return 0;
  const auto images = findEntry(*disc, "IMAGES");
  if (!images) return 0;
  char name[16];
  // Pads to four digits, so 3 gives IMG0003.PCD; the largest number allowed, 32767, gives twelve
  // characters and fits the array.
  std::snprintf(name, sizeof name, "IMG%04d.PCD", number);
  const auto picture = findEntry(*images, name);
  if (!picture) return 0;
  // Messages about an Image Pac that does not open are dropped, since the thumbnail can still be
  // shown as stored.
  std::ostringstream ignored;
  OpenImage image;
  if (!openImagePac(picture->string(), image, ignored)) return 0;
  uint32_t orientation = 0;
  return PCDgetRotation(image.get(), &orientation) == pcdSuccess ? orientation : 0;
}

// Stored pixel (r, c) placed as the orientation shows it, within a square cell.
void place(Sheet &sheet, const std::vector<uint8_t> &rgb, uint32_t orientation, int left, int top) {
  // Quarter turns exchange the sides, so the thumbnail is shown 128 wide and 192 high.
  const bool turned = orientation == 4 || orientation == 7;
  const int shownWidth = turned ? kThumbHeight : kThumbWidth;
  const int shownHeight = turned ? kThumbWidth : kThumbHeight;
  // Centres the picture in the 192 x 192 square: a turned one moves 32 pixels right, an unturned
  // one 32 pixels down.
  const int x0 = left + (kThumbWidth - shownWidth) / 2;
  const int y0 = top + (kThumbWidth - shownHeight) / 2;
  for (int r = 0; r < kThumbHeight; ++r) {
    for (int c = 0; c < kThumbWidth; ++c) {
      int x = c, y = r;
      switch (orientation) {
      case 4:
        // The stored top left pixel lands at x 0, y 191, the bottom left corner.
        x = r;
        y = kThumbWidth - 1 - c;
        break;  // counter-clockwise
      case 7:
        // The stored top left pixel lands at x 127, y 0, the top right corner.
        x = kThumbHeight - 1 - r;
        y = c;
        break;  // clockwise
      case 3:
        // A half turn: both axes run backwards and the sides keep their lengths.
        x = kThumbWidth - 1 - c;
        y = kThumbHeight - 1 - r;
        break;
      default:
        break;
      }
      const std::size_t at = static_cast<std::size_t>((r * kThumbWidth + c) * 3);
      sheet.set(x0 + x, y0 + y, rgb[at], rgb[at + 1], rgb[at + 2]);
    }
  }
}

}  // namespace

int runContact(const std::string &discPath, const std::string &output, int columns,
               std::ostream &out, std::ostream &err) {
  std::error_code ignored;
  const auto disc = photoCdFolder(discPath);
  std::optional<fs::path> overviewPath;
  if (disc) {
    // Only a disc folder also gives the Image Pacs to ask for a turn; an overview file named
    // directly has its thumbnails shown as stored.
    overviewPath = findEntry(*disc, "OVERVIEW.PCD");
  } else if (fs::is_regular_file(discPath, ignored)) {
    overviewPath = discPath;
  }
  if (!overviewPath) {
    err << "pcdtool: no PHOTO_CD/OVERVIEW.PCD in " << discPath << '\n';
    return kExitFailed;
  }
  std::vector<uint8_t> overview;
  std::string error;
  if (!readWholeFile(overviewPath->string(), uint64_t{1} << 30, overview, error)) {
    err << "pcdtool: cannot read " << overviewPath->string() << ": " << error << '\n';
    return kExitFailed;
  }
  // The disk readers read from memory without a bound: only whole pictures are read.
  const std::size_t sectors = overview.size() / kSector;
  // The comparison keeps the unsigned subtraction from wrapping on a short file. 1805 sectors give
  // (1805 - 5) / 18 = 100 pictures, and 1804 give 99, because a partial last picture is dropped.
  const std::size_t count =
      sectors > kStartSectors ? (sectors - kStartSectors) / kPictureSectors : 0;
  if (count == 0) {
    err << "pcdtool: " << overviewPath->string() << " holds no pictures\n";
    return kExitFailed;
  }
  // Picture numbers are narrowed to int16_t for the disk readers, so a larger count would not
  // survive the conversion.
  if (count > 32767) {
    err << "pcdtool: " << overviewPath->string() << " is too large for an overview file\n";
    return kExitFailed;
  }
  const int n = static_cast<int>(count);
  // Zero or negative columns become one, and more columns than pictures become one row; n is at
  // least 1 here, as the clamp requires.
  const int across = std::clamp(columns, 1, n);
  // Rounds up so that a partly filled last row gets its place: 100 pictures in 6 columns need 105
  // / 6 = 17 rows.
  const int down = (n + across - 1) / across;
  Sheet sheet;
  sheet.width = across * kCell + kGap;
  sheet.height = down * (kCell + kLabelHeight) + kGap;
  sheet.rgb.assign(
      static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height) * 3,
      kBackground);
  int failed = 0;
  for (int number = 1; number <= n; ++number) {
    std::vector<uint8_t> rgb;
    // Picture 8 in 6 columns is second in the second row: left 8 + 200 = 208, top 8 + 220 = 228.
    const int left = kGap + ((number - 1) % across) * kCell;
    const int top = kGap + ((number - 1) / across) * (kCell + kLabelHeight);
    const PCDstatus status = readThumbnail(overview, number, rgb);
    if (status != pcdSuccess) {
      err << "pcdtool: cannot read picture " << number << " of " << overviewPath->string() << ": "
          << statusText(status) << " (status " << status << ")\n";
      ++failed;
    } else {
      place(sheet, rgb, orientationOf(disc, number), left, top);
    }
    // Drawn for a failed thumbnail too, so its empty cell can still be identified.
    drawNumber(sheet, left + kThumbWidth / 2, top + kThumbWidth + 3, number);
  }
  PictureShape shape{static_cast<uint32_t>(sheet.width),
                     static_cast<uint32_t>(sheet.height),
                     3,
                     true,
                     "Photo CD contact sheet of " + overviewPath->string(),
                     8,
                     {},
                     {}};
  // An existing output is replaced only once the new sheet is complete, and the temporary file
  // lies in the same folder, so the rename stays within it.
  const std::string passing = output + ".part";
  std::unique_ptr<PictureWriter> writer =
      createPictureWriter(PictureFile::png, passing, shape, error);
  bool written = writer != nullptr && writer->writeRows(sheet.rgb) && writer->finish();
  // Fetched before the writer is destroyed; when no writer was made, the error text passed to
  // createPictureWriter is kept.
  if (!written && writer != nullptr) error = writer->error();
  // The writer has to be gone before its file is renamed or removed.
  writer.reset();
  if (written && std::rename(passing.c_str(), output.c_str()) != 0) {
    written = false;
    error = std::strerror(errno);
  }
  if (!written) {
    // Clears away the partial file after a failure in the writing or in the rename.
    std::remove(passing.c_str());
    err << "pcdtool: cannot write " << output << ": " << error << '\n';
    return kExitFailed;
  }
  out << "wrote " << output << " (" << counted(static_cast<std::size_t>(n), "picture") << ", "
      << sheet.width << " x " << sheet.height << ")\n";
  return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace ir::pcdtool
