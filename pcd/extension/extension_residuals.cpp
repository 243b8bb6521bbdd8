// Adding extension residuals to a block: one component of one class, entry by entry. Each entry
// is a region coded in segments; its directory gives, per sample row, the data file and offset
// of every segment. A sample covers f x f pixels of the block, and the rules at the rectangle's
// edges decide which of them it corrects. No pixel outside the rectangle is read or written.
#include "pcd/extension/extension_residuals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/sample_math.h"
#include "pcd/extension/extension_classes.h"
#include "pcd/extension/extension_files.h"

namespace ir::pcd {
namespace {

// The sector buffer handed to DataWindow must hold at least this many bytes, since each load asks
// for all of them.
constexpr int64_t kWindowBytes = 8192;
constexpr int64_t kWindowAlignment = 2048;
constexpr int64_t kWindowSpare = 4;
constexpr int64_t kDirectoryRecordBytes = 6;  // 16-bit file number, 32-bit offset
constexpr int64_t kSegmentHeaderBytes = 6;    // sync and three bytes not examined
// The upper 20 of the 24 sync bits must be ones; the lowest four may have any value.
constexpr uint32_t kSyncMask = 0xFFFFF0;
constexpr int32_t kRowsPerCallback = 512;
// Directory file numbers have 16 bits, so none of them can equal this marker.
constexpr uint32_t kNoFile = 0xFFFFFFFF;

// One component's pixels of the rectangle: (y, x) counted from its top left corner.
struct Plane {
  // Both steps count bytes, so the component may be interleaved with others or stand in a plane of
  // its own. at() checks nothing; its callers test the row and column first.
  uint8_t *origin;
  int64_t pixelStep;
  int64_t rowStep;
  int32_t rows;
  int32_t columns;

  uint8_t *at(int32_t y, int32_t x) const noexcept {
    return origin + (int64_t{y} * rowStep + int64_t{x} * pixelStep);
  }
  bool holdsRow(int32_t y) const noexcept { return y >= 0 && y < rows; }
};

// Where the samples of one entry fall on the rectangle, with f = 1 << shift pixels per sample.
struct SampleGrid {
  // Rows and columns without "Remainder" count samples of the class, while top and left count
  // pixels of the image.
  int32_t f;
  int32_t top, left;                // the rectangle's origin, in pixels
  int32_t firstRow, lastRow;        // t and rb
  int32_t firstColumn, lastColumn;  // l and rr
  int32_t rowRemainder, columnRemainder;
  int32_t topRemainder, leftRemainder;

  // Exclusive ends of the wanted samples: one more when the rectangle ends inside a sample.
  int32_t rowEnd() const noexcept { return lastRow + 1 + (rowRemainder != 0 ? 1 : 0); }
  int32_t columnEnd() const noexcept { return lastColumn + 1 + (columnRemainder != 0 ? 1 : 0); }
};

// The rectangle must not be empty and the shift not negative; readResiduals ensures both. With
// shift 1 and pixel rows 3 to 7 (bottom 8), firstRow is 1, lastRow 3 and both row remainders are
// 1, so rowEnd() is 5 and samples 1 to 4 are wanted.
SampleGrid makeGrid(const PCDrect &rect, int32_t shift) noexcept {
  SampleGrid g{};
  g.f = 1 << shift;
  const int32_t mask = g.f - 1;
  g.top = rect.top;
  g.left = rect.left;
  g.firstRow = rect.top >> shift;
  g.firstColumn = rect.left >> shift;
  g.lastRow = (rect.bottom - 1) >> shift;
  g.lastColumn = (rect.right - 1) >> shift;
  g.rowRemainder = (rect.bottom - 1) & mask;
  g.columnRemainder = (rect.right - 1) & mask;
  g.topRemainder = rect.top & mask;
  g.leftRemainder = rect.left & mask;
  return g;
}

// The sum is formed as an int, from -128 to 382, so it cannot wrap before it is clamped.
uint8_t clampedSum(uint8_t pixel, int8_t residual) noexcept {
  const int sum = pixel + residual;
  return clampToByte(sum);
}

// The 8 KB window of one data file in the image's sector buffer, at 2 KB-aligned offsets.
class DataWindow {
 public:
  explicit DataWindow(uint8_t *buffer) noexcept : buffer_(buffer) {}

  // Setting start_ to -1 forces a load on first use, so bytes of the previous file are not taken
  // for this one. If the size cannot be found, end_ is -1 and every segment is refused.
  void attach(int32_t file) noexcept {
    file_ = file;
    end_ = dataFileSize(file);
    start_ = -1;
  }
  void detach() noexcept {
    file_ = -1;
    start_ = -1;
  }

  // The bytes a reader may rely on: the file's size, lowered when a load comes up short.
  int64_t end() const noexcept { return end_; }

  // With the window at 4096 its end is 12288. A segment at 12285 has fewer than four bytes left
  // there, so the window moves to 10240.
  void holdSegment(int64_t offset) noexcept {
    if (start_ < 0 || offset < start_ || offset + kWindowSpare > start_ + kWindowBytes) {
      load(offset - offset % kWindowAlignment);
    }
  }

  // Bytes past the end of the file read as 0: the code reader looks ahead up to 16 bits.
  uint8_t byteAt(int64_t position) noexcept {
    if (position >= end_) return 0;
    if (start_ < 0 || position < start_ || position >= start_ + kWindowBytes) {
      load(position - position % kWindowAlignment);
      // The load may have lowered end_, so the test is repeated; otherwise bytes left from an
      // earlier load could be returned.
      if (position >= end_) return 0;
    }
    return buffer_[position - start_];
  }

 private:
  void load(int64_t start) noexcept {
    start_ = start;
    int64_t delivered = 0;
    if (pcdDataSeek(file_, start, 0) == start)
      delivered = pcdDataRead(file_, buffer_, kWindowBytes);
    // A short load is normal at the end of the file: for 10000 bytes, a load at 8192 delivers 1808
    // and end_ stays. If only 1000 arrive, end_ drops to 9192. A failed seek delivers 0 and ends
    // the file at start.
    if (delivered < kWindowBytes && start + delivered < end_) end_ = start + delivered;
  }

  uint8_t *buffer_;
  int32_t file_ = -1;
  int64_t start_ = -1;
  int64_t end_ = 0;
};

// Codes of one segment, most significant bit first, through a 16-bit direct lookup table.
class SegmentCodes {
 public:
  SegmentCodes(DataWindow &window, const PCDIPEcode *table, int64_t firstByte) noexcept
      : window_(window), table_(table), nextByte_(firstByte) {}

  int8_t next() noexcept {
    // Refilling until at least 25 bits are held keeps the 16-bit lookup supplied with real bits.
    // The loop stops above 24, where the shift would turn negative.
    while (bits_ <= 24) {
      accumulator_ |= uint32_t{window_.byteAt(nextByte_++)} << (24 - bits_);
      bits_ += 8;
    }
    const PCDIPEcode code = table_[accumulator_ >> 16];
    accumulator_ <<= code.length;
    bits_ -= code.length;
    return code.value;
  }

  // Whether the codes taken so far ran past the end of the file.
  bool overran() const noexcept { return nextByte_ * 8 - bits_ > window_.end() * 8; }

 private:
  DataWindow &window_;
  const PCDIPEcode *table_;
  // This is the first byte not yet in the accumulator, so nextByte_ * 8 - bits_ is the bit
  // position just after the last code taken. overran() relies on that, because bytes fetched ahead
  // do not count as used.
  int64_t nextByte_;
  uint32_t accumulator_ = 0;
  int32_t bits_ = 0;
};

// Fills a lookup table from the stored Huffman table at the offset of the description.
[[nodiscard]] PCDstatus buildLookupTable(int32_t description, int64_t offset,
                                         PCDIPEcode *&table) noexcept {
  auto *codes = static_cast<PCDIPEcode *>(memalloc(PCD_IPE_LOOKUP_ENTRIES * sizeof(PCDIPEcode)));
  if (codes == nullptr) return pcdNoMemory;
  uint8_t countByte = 0;
  // Holds the largest table: a count byte of 255 means 256 entries of 4 bytes.
  uint8_t stored[1024];
  PCDstatus status = pcdSuccess;
  // The count byte is one less than the number of entries, so a value of 2 is followed by 3
  // entries, or 12 bytes.
  if (!readAt(description, offset, std::span(&countByte, 1)) ||
      !readAt(description, offset + 1, std::span(stored, 4 * (size_t{countByte} + 1)))) {
    status = pcdReadFailed;
  }
  for (size_t i = 0; status == pcdSuccess && i <= countByte; ++i) {
    const uint8_t *entry = stored + 4 * i;
    const int length = entry[0] + 1;
    if (length > 16) {
      status = pcdNoSignature;  // cannot be looked up through 16 bits
      break;
    }
    const uint32_t first = bigEndian16(entry + 1);
    // A code fills every index that begins with its bits. Length 3 with first 0xA000 gives last
    // 0xBFFF, which is 8192 indices holding the same code.
    const uint32_t last = first | ((1u << (16 - length)) - 1);
    const PCDIPEcode code{static_cast<uint8_t>(length), static_cast<int8_t>(entry[3])};
    for (uint32_t k = first; k <= last; ++k) codes[k] = code;
  }
  // The caller's pointer is left as it was on failure, so the class keeps a null table and a later
  // read builds it again.
  if (status != pcdSuccess) {
    void *block = codes;
    if_free(&block);
    return status;
  }
  table = codes;
  return pcdSuccess;
}

// One entry's pass over the rectangle.
class EntryPass {
 public:
  // Nothing is opened or allocated here. The references must outlive the pass, and run() is meant
  // for one call, since it allocates directory_ without releasing an earlier one.
  EntryPass(PCDimageHandle image, PCDIPEclass &resolutionClass, const PCDIPEentry &entry,
            const PCDIPEcode *table, const Plane &plane, const SampleGrid &grid,
            uint8_t *sectorBuffer) noexcept
      : image_(image),
        class_(resolutionClass),
        entry_(entry),
        table_(table),
        plane_(plane),
        grid_(grid),
        window_(sectorBuffer) {}

  // Runs on each way out of addEntry after the pass is made, so the error returns in run() need no
  // cleanup of their own.
  ~EntryPass() {
    void *records = directory_;
    if_free(&records);
    closeDataFile();
  }
  // A copy would free the directory and close the data file a second time.
  EntryPass(const EntryPass &) = delete;
  EntryPass &operator=(const EntryPass &) = delete;

  [[nodiscard]] PCDstatus run() noexcept {
    // Only whole segments count: width 100 with segments of 30 gives 3 per row, and the last 10
    // columns get no residual. addEntry has already refused a segment width of 0.
    segmentsPerRow_ = entry_.width / entry_.segment_width;
    if (segmentsPerRow_ == 0) return pcdSuccess;  // no coded column

    // Sample rows first to end - 1 are those both wanted by the rectangle and held by the region;
    // cut records that the region ends before the wanted rows do.
    const int32_t regionRowEnd = entry_.top + entry_.height;
    const int32_t first = std::max(grid_.firstRow, int32_t{entry_.top});
    const int32_t end = std::min(grid_.rowEnd(), regionRowEnd);
    const bool cut = grid_.rowEnd() > regionRowEnd;
    const bool partialFirstRow = grid_.topRemainder != 0 && grid_.firstRow >= entry_.top;
    // y is the rectangle row on which the current sample row lands. A region starting at sample 10
    // with f = 2 and a rectangle top of 5 begins at row 15; a region starting at or above the
    // rectangle begins at row 0.
    int32_t y = grid_.firstRow < entry_.top ? entry_.top * grid_.f - grid_.top : 0;
    const int32_t rows = end - first;
    if (rows <= 0) return pcdSuccess;

    firstRow_ = first;
    PCDstatus status = loadDirectory(first - entry_.top, rows);
    const int32_t f = grid_.f;
    const int32_t rowRemainder = grid_.rowRemainder;
    for (int32_t r = 0; status == pcdSuccess && r < rows; ++r) {
      // The callbacks run before rows 0, 512, 1024 and so on, and a status other than success from
      // them ends the pass.
      if (r % kRowsPerCallback == 0) status = PCDdoCallbacks(image_);
      if (status == pcdSuccess) status = decodeRow(first + r, y);
      if (status != pcdSuccess) break;
      if (partialFirstRow && r == 0) {
        // Pixel rows sharing a partly covered first sample get copies of row 0. With f = 4 and top
        // = 5 the span is 3: rows 1 and 2 are copied, and y moves to 3, where the next sample
        // begins.
        const int32_t span = f - grid_.topRemainder;
        for (int32_t k = 1; k < span; ++k) copyRow(y, y + k);
        y += span;
      } else if (rowRemainder != 0 && !cut && r == rows - 2) {
        // With f = 4, top = 0 and bottom = 11 the remainder is 2. Sample row 2 lands on y = 8, and
        // this step puts sample row 3 on y = 10 instead of 12, which would lie outside.
        y += rowRemainder;  // the extra sample row lands on the rectangle's last row
      } else if (rowRemainder != 0 && r == rows - 1) {
        if (cut) {
          // The region ends before the extra sample row: its last row stands in for it.
          y += rowRemainder;
          status = decodeRow(first + r, y);
        }
        // The rows between the last two decoded ones are filled upwards from the last: in the same
        // example row 10 is copied to row 9.
        for (int32_t k = 1; k < rowRemainder; ++k) copyRow(y, y - k);
      } else {
        y += f;
      }
    }
    return status;
  }

 private:
  // Only the rows in use are loaded. With 4 segments a row takes 24 bytes, so skipping 10 rows
  // starts 240 bytes into the directory.
  [[nodiscard]] PCDstatus loadDirectory(int32_t skippedRows, int32_t rows) noexcept {
    const int64_t rowBytes = int64_t{segmentsPerRow_} * kDirectoryRecordBytes;
    const int64_t start = entry_.directory + int64_t{skippedRows} * rowBytes;
    const int64_t bytes = int64_t{rows} * rowBytes;
    const int64_t size = dataFileSize(class_.description);
    // Checking against the file size first refuses an oversized region before memory is requested
    // for it.
    if (size < 0 || start + bytes > size) return pcdReadFailed;
    directory_ = static_cast<uint8_t *>(memalloc(static_cast<uint64_t>(bytes)));
    if (directory_ == nullptr) return pcdNoMemory;
    if (!readAt(class_.description, start, std::span(directory_, static_cast<size_t>(bytes)))) {
      return pcdReadFailed;
    }
    return pcdSuccess;
  }

  [[nodiscard]] PCDstatus decodeRow(int32_t sampleRow, int32_t y) noexcept {
    if (!plane_.holdsRow(y)) return pcdSuccess;
    // directory_ begins at firstRow_ rather than at the top of the region, hence the subtraction.
    const uint8_t *records =
        directory_ + int64_t{sampleRow - firstRow_} * segmentsPerRow_ * kDirectoryRecordBytes;
    const int32_t width = entry_.segment_width;
    for (int32_t k = 0; k < segmentsPerRow_; ++k) {
      const int32_t start = entry_.left + k * width;
      // Segments wholly left or right of the wanted samples are passed over before their data file
      // is opened.
      if (start + width <= grid_.firstColumn || start >= grid_.columnEnd()) continue;
      const uint8_t *record = records + k * kDirectoryRecordBytes;
      PCDstatus status = useDataFile(bigEndian16(record));
      if (status == pcdSuccess) status = decodeSegment(bigEndian32(record + 2), start, y);
      if (status != pcdSuccess) return status;
    }
    return pcdSuccess;
  }

  // One data file is open at a time, and neighbouring segments in the same file reuse it together
  // with its window.
  [[nodiscard]] PCDstatus useDataFile(uint32_t fileNumber) noexcept {
    if (fileNumber == fileNumber_) return pcdSuccess;
    // Closing first also resets fileNumber_, so if the name lookup or the open fails, the old
    // number cannot match a file that is no longer open.
    closeDataFile();
    char name[kNameBytes + 1];
    const PCDstatus status = dataFileName(class_, fileNumber, name);
    if (status != pcdSuccess) return status;
    char path[PCD_IPE_PATH_BYTES + kNameBytes + 2];
    std::snprintf(path, sizeof path, "%s/%s", class_.path, name);
    dataFile_ = pcdDataOpen(image_, path);
    if (dataFile_ < 0) return pcdExtensionOpenFailed;
    fileNumber_ = fileNumber;
    window_.attach(dataFile_);
    return pcdSuccess;
  }

  void closeDataFile() noexcept {
    // -1 only when the slot is closed already (the data-file table went first).
    if (dataFile_ >= 0) (void)pcdDataClose(dataFile_);
    dataFile_ = -1;
    fileNumber_ = kNoFile;
    window_.detach();
  }

  // Pixels are corrected while the codes are read, so a segment that proves too short returns
  // pcdReadFailed with its changes left in the block.
  [[nodiscard]] PCDstatus decodeSegment(int64_t offset, int32_t startColumn, int32_t y) noexcept {
    if (offset + kSegmentHeaderBytes > window_.end()) return pcdReadFailed;
    window_.holdSegment(offset);
    const uint32_t sync = uint32_t{window_.byteAt(offset)} << 16 |
                          uint32_t{window_.byteAt(offset + 1)} << 8 | window_.byteAt(offset + 2);
    if ((sync & kSyncMask) != kSyncMask) {
      closeDataFile();
      return pcdNoSignature;
    }
    SegmentCodes codes(window_, table_, offset + kSegmentHeaderBytes);
    const int32_t end = std::min(startColumn + entry_.segment_width, grid_.columnEnd());
    // Decoding starts at the segment's first column even when that lies left of the rectangle:
    // codes vary in length, so the position of a later one is known only after reading those
    // before it.
    for (int32_t c = startColumn; c < end; ++c) {
      const int8_t residual = codes.next();
      if (c >= grid_.firstColumn) place(c, residual, y);
    }
    return codes.overran() ? pcdReadFailed : pcdSuccess;
  }

  // Sample column c of row y: the first and the extra last column correct the pixels of their
  // partial blocks; every other column corrects its own pixel.
  void place(int32_t c, int8_t residual, int32_t y) noexcept {
    const SampleGrid &g = grid_;
    if (c == g.firstColumn && g.leftRemainder != 0) {
      // With f = 4 and left = 6 the remainder is 2, and the sample corrects columns 0 and 1, the
      // rest of its block.
      applySpan(y, 0, g.f - g.leftRemainder, residual);
    } else if (g.columnRemainder != 0 && c == g.lastColumn + 1) {
      // With f = 4, left = 0 and right = 11, lastColumn is 2 and the remainder 2, so the extra
      // sample corrects columns 9 and 10, up to the rectangle's edge.
      applySpan(y, g.lastColumn * g.f + 1 - g.left, g.columnRemainder, residual);
    } else {
      applySpan(y, c * g.f - g.left, 1, residual);
    }
  }

  void applySpan(int32_t y, int32_t x, int32_t count, int8_t residual) noexcept {
    if (x < 0 || x >= plane_.columns) return;
    uint8_t *pixel = plane_.at(y, x);
    // The residual is added to the first pixel only; the rest of the span receives that result,
    // whatever it held before.
    const uint8_t value = clampedSum(*pixel, residual);
    *pixel = value;
    for (int32_t k = 1; k < count && x + k < plane_.columns; ++k) *plane_.at(y, x + k) = value;
  }

  // Copies pixel by pixel, because pixelStep may leave other components' bytes in between.
  void copyRow(int32_t from, int32_t to) noexcept {
    if (!plane_.holdsRow(from) || !plane_.holdsRow(to)) return;
    for (int32_t x = 0; x < plane_.columns; ++x) *plane_.at(to, x) = *plane_.at(from, x);
  }

  PCDimageHandle image_;
  PCDIPEclass &class_;
  const PCDIPEentry &entry_;
  const PCDIPEcode *table_;
  Plane plane_;
  SampleGrid grid_;
  DataWindow window_;
  uint8_t *directory_ = nullptr;
  int32_t segmentsPerRow_ = 0;
  // The sample row that the first record in directory_ belongs to.
  int32_t firstRow_ = 0;
  int32_t dataFile_ = -1;
  uint32_t fileNumber_ = kNoFile;
};

[[nodiscard]] PCDstatus addEntry(PCDimageHandle image, PCDimage &record, PCDIPEclass &c, int index,
                                 const PCDrect &rect, const Plane &plane, int16_t component,
                                 uint32_t resolutionClass) noexcept {
  const PCDIPEentry &entry = c.entries[index];
  // The top bit of the entry's component is ignored in this match.
  if ((entry.component & 0x7F) != component) return pcdSuccess;
  if (entry.coding == 0 || entry.coding == 2) return pcdBadParameter;
  if (entry.coding != 1) return pcdSuccess;
  // run() divides by the segment width, so zero must be refused here.
  if (entry.width < 0 || entry.height < 0 || entry.segment_width <= 0) return pcdNoSignature;

  // The whole value is tested, so an entry with the top bit set passes the match above but gets no
  // chroma shift.
  const bool chroma = entry.component == 1 || entry.component == 2;
  // Each class below the image's resolution doubles the sample spacing, and chroma doubles it once
  // more: resolution 5 with class 4 gives shift 1, or 2 for chroma, so f is 2 or 4.
  const auto shift = static_cast<int32_t>(record.resolution - resolutionClass) + (chroma ? 1 : 0);
  const SampleGrid grid = makeGrid(rect, shift);
  // An entry that misses the rectangle succeeds here without building its table or opening a file.
  if (entry.top + entry.height <= grid.firstRow || entry.top >= grid.rowEnd() ||
      entry.left + entry.width <= grid.firstColumn || entry.left >= grid.columnEnd()) {
    return pcdSuccess;
  }

  // The table is built on first use and stays with the class, so later reads of this entry skip
  // the work.
  if (c.lookup_tables[index] == nullptr) {
    const PCDstatus status =
        buildLookupTable(c.description, entry.huffman_table, c.lookup_tables[index]);
    if (status != pcdSuccess) return status;
  }
  EntryPass pass(image, c, entry, c.lookup_tables[index], plane, grid, record.sectorBuffer);
  return pass.run();
}

[[nodiscard]] PCDstatus readResiduals(PCDimageHandle image, PCDimage &record, const PCDrect &rect,
                                      uint8_t *destination, int64_t pixelStep, int64_t rowStep,
                                      int16_t component, uint32_t resolutionClass) noexcept {
  PCDIPErecord *extension = extensionRecord(record);
  if (extension == nullptr) return pcdNoSignature;
  // A class above the image's resolution would make the sample shift negative, and one outside the
  // range would index past the classes in use.
  if (resolutionClass < kFirstClass || resolutionClass > kLastClass ||
      resolutionClass > record.resolution || record.resolution > kMaxResolution) {
    return pcdBadParameter;
  }
  if (component < 0 || component > 2) return pcdBadParameter;
  // pcdDataOpen does not compare owners, so the check that this image made the table has to happen
  // here.
  if (!ownsDataFiles(image)) return pcdExtensionOpenFailed;
  PCDIPEclass &c = extension->classes[resolutionClass];
  if (c.description == kNoDescription || record.sectorBuffer == nullptr) return pcdBadParameter;

  const auto rows = static_cast<int32_t>(storedRows(record.resolution));
  // Resolution 3 gives 3 << 8, or 768 columns.
  const int32_t columns = 3 << (record.resolution + 5);
  if (rect.top < 0 || rect.left < 0 || rect.bottom > rows || rect.right > columns) {
    return pcdBadParameter;
  }
  // An empty rectangle succeeds without work, but only after its bounds have been checked.
  if (rect.bottom <= rect.top || rect.right <= rect.left) return pcdSuccess;

  const Plane plane{destination, pixelStep, rowStep, rect.bottom - rect.top,
                    rect.right - rect.left};
  PCDstatus status = pcdSuccess;
  // The first failing entry stops the loop; corrections from the entries before it stay in the
  // block.
  for (int i = 0; status == pcdSuccess && i < c.entry_count; ++i) {
    status = addEntry(image, record, c, i, rect, plane, component, resolutionClass);
  }
  // The window held data-file bytes; the Image Pac readers must not take them for sectors.
  PCDemptysecbuf(image);
  // A failed entry also comes this way, so the buffer is emptied whatever the status.
  return status;
}

}  // namespace

// Class n is bit n - 1, so class 4 tests 0x08. The range test keeps the shift between 0 and 7.
bool extensionHoldsClass(const PCDimage &image, uint32_t resolutionClass) noexcept {
  const PCDIPErecord *extension = extensionRecord(image);
  return extension != nullptr && resolutionClass >= 1 && resolutionClass <= 8 &&
         (extension->resolution_flags & (1u << (resolutionClass - 1))) != 0;
}

PCDstatus addExtensionChromaResiduals(PCDimageHandle image, uint32_t resolutionClass,
                                      const PCDrect &rect, uint8_t *dst, int64_t columnStep,
                                      int64_t rowStep, int64_t planeOffset) noexcept {
  // The class has to be opened first, because PCDReadIPE refuses one without a description.
  PCDstatus status = PCDIPEopen(image, resolutionClass);
  if (status == pcdSuccess) {
    // Component 1 lies planeOffset bytes after dst and component 2 twice as far. If the second
    // read fails, the first plane is already corrected.
    status = PCDReadIPE(image, &rect, dst + planeOffset, columnStep, rowStep, 1, resolutionClass);
  }
  if (status == pcdSuccess) {
    status =
        PCDReadIPE(image, &rect, dst + 2 * planeOffset, columnStep, rowStep, 2, resolutionClass);
  }
  return status;
}

// Component 0 is corrected at dst itself, with no plane offset.
PCDstatus addExtensionLumaResiduals(PCDimageHandle image, uint32_t resolutionClass,
                                    const PCDrect &rect, uint8_t *dst, int64_t columnStep,
                                    int64_t rowStep) noexcept {
  const PCDstatus status = PCDIPEopen(image, resolutionClass);
  if (status != pcdSuccess) return status;
  return PCDReadIPE(image, &rect, dst, columnStep, rowStep, 0, resolutionClass);
}

}  // namespace ir::pcd

// destination is the pixel at the rectangle's top left corner, not at the image's. The block must
// already hold pixel values, since residuals are added to what is there.
PCDstatus PCDReadIPE(PCDimageHandle image, const PCDrect *rect, uint8_t *destination,
                     int64_t pixelStep, int64_t rowStep, int16_t component,
                     uint32_t resolutionClass) noexcept {
  PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr || rect == nullptr || destination == nullptr) return pcdBadParameter;
  return ir::pcd::readResiduals(image, *record, *rect, destination, pixelStep, rowStep, component,
                                resolutionClass);
}
