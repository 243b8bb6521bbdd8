// PNG through libpng for everything but the pixel data, which is filtered and deflated here in
// pieces on several threads: each piece is a run of rows compressed as raw deflate blocks that
// end on a byte boundary (a sync flush), so that the pieces laid end to end form one zlib
// stream, whose Adler-32 is combined from those of the pieces. The pieces go into the file, in
// order, as IDAT chunks.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "tools/pcdtool/formats/format_writers.h"
#include "tools/pcdtool/picture_output.h"
#include "tools/pcdtool/processors.h"

namespace ir::pcdtool {
namespace {

// Rows of raw samples to compress. The first `contextRows` rows are the end of the piece
// before: the first of them is only the predecessor that the filter looks at, the others, once
// filtered, are what the decoder has just seen, and prime the compressor's dictionary.
struct Piece {
  std::vector<uint8_t> rows;
  std::size_t contextRows = 0;
  bool last = false;
};

struct Compressed {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  std::size_t inputBytes = 0;
  bool last = false;
  std::string error;
};

int paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row with the Paeth filter: its filter byte, then the differences.
void filterRow(const uint8_t *row, const uint8_t *above, std::size_t bytes, std::size_t pixel,
               uint8_t *out) {
  out[0] = 4;
  ++out;
  if (above == nullptr) {
    // Above a first row everything is 0: Paeth is Sub.
    for (std::size_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<uint8_t>(row[i] - (i >= pixel ? row[i - pixel] : 0));
    }
    return;
  }
  for (std::size_t i = 0; i < pixel && i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - above[i]);
  }
  for (std::size_t i = pixel; i < bytes; ++i) {
    out[i] =
        static_cast<uint8_t>(row[i] - paethPredictor(row[i - pixel], above[i], above[i - pixel]));
  }
}

std::size_t deflatedSize(const uint8_t *data, std::size_t bytes, int level, int strategy) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return SIZE_MAX;
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes)));
  stream.next_in = const_cast<Bytef *>(data);
  stream.avail_in = static_cast<uInt>(bytes);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return done ? size : SIZE_MAX;
}

struct Method {
  int level, strategy;
};

// Level 1 picks, for each piece, what suits it: runs alone for the grain of scanned film,
// where they give the smallest output fastest, or zlib's fastest level 2 for pictures with
// repeated detail, where runs alone can be many times larger. A sample from the middle of
// the piece decides.
Method methodFor(int level, const uint8_t *input, std::size_t bytes) {
  if (level != 1) return {level, Z_DEFAULT_STRATEGY};
  const std::size_t sample = std::min<std::size_t>(bytes, 16384);
  const uint8_t *from = input + (bytes - sample) / 2;
  const std::size_t runs = deflatedSize(from, sample, 1, Z_RLE);
  const std::size_t matches = deflatedSize(from, sample, 2, Z_DEFAULT_STRATEGY);
  return matches < runs ? Method{2, Z_DEFAULT_STRATEGY} : Method{1, Z_RLE};
}

Compressed compressPiece(const Piece &piece, std::size_t rowBytes, std::size_t pixel, int level) {
  Compressed result;
  result.last = piece.last;
  const std::size_t filteredBytes = rowBytes + 1;
  const std::size_t rowCount = piece.rows.size() / rowBytes;
  std::vector<uint8_t> filtered(rowCount * filteredBytes);
  for (std::size_t r = piece.contextRows > 0 ? 1 : 0; r < rowCount; ++r) {
    const uint8_t *row = piece.rows.data() + r * rowBytes;
    filterRow(row, r > 0 ? row - rowBytes : nullptr, rowBytes, pixel,
              filtered.data() + r * filteredBytes);
  }
  const uint8_t *input = filtered.data() + piece.contextRows * filteredBytes;
  const std::size_t inputBytes = (rowCount - piece.contextRows) * filteredBytes;

  const Method method = methodFor(level, input, inputBytes);
  z_stream stream{};
  if (deflateInit2(&stream, method.level, Z_DEFLATED, -15, 8, method.strategy) != Z_OK) {
    result.error = "out of memory";
    return result;
  }
  if (piece.contextRows > 1 && method.strategy != Z_RLE) {
    const std::size_t dictionary =
        std::min<std::size_t>(32768, (piece.contextRows - 1) * filteredBytes);
    deflateSetDictionary(&stream, input - dictionary, static_cast<uInt>(dictionary));
  }
  result.bytes.resize(deflateBound(&stream, static_cast<uLong>(inputBytes)) + 16);
  stream.next_in = const_cast<Bytef *>(input);
  stream.avail_in = static_cast<uInt>(inputBytes);
  stream.next_out = result.bytes.data();
  stream.avail_out = static_cast<uInt>(result.bytes.size());
  const int flushed = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = piece.last ? flushed == Z_STREAM_END : flushed == Z_OK && stream.avail_in == 0;
  result.bytes.resize(stream.total_out);
  deflateEnd(&stream);
  if (!ok) result.error = "deflate failed";
  result.adler = adler32(adler32(0L, Z_NULL, 0), input, static_cast<uInt>(inputBytes));
  result.inputBytes = inputBytes;
  return result;
}

// libpng reports errors by calling back and never returning: every libpng call below sits in
// a function of its own that sets the jump target first and holds nothing that needs
// destroying, so the jump back skips no destructor.
class PngWriter final : public PictureWriter {
 public:
  PngWriter(std::FILE *file, const PictureShape &shape, const Compression &compression)
      : file_(file), shape_(shape), level_(std::clamp(compression.pngLevel, 0, 9)) {
    const unsigned processors = processorsAvailable();
    threads_ =
        compression.pngThreads != 0 ? compression.pngThreads : std::min(processors, kMaxPngThreads);
    sampleBytes_ = shape.depth == 16 ? 2 : 1;
    pixelBytes_ = shape.components * sampleBytes_;
    rowBytes_ = std::size_t{shape.width} * pixelBytes_;
    // Pieces of about half a megabyte: enough for every thread, few enough that the sync flush
    // between them costs nothing to speak of.
    pieceRows_ = std::max<std::size_t>(1, (std::size_t{1} << 19) / (rowBytes_ + 1));
    contextRows_ = level_ >= 1 ? (32768 + rowBytes_) / (rowBytes_ + 1) + 1 : 1;
  }
  PngWriter(const PngWriter &) = delete;
  PngWriter &operator=(const PngWriter &) = delete;
  ~PngWriter() override {
    for (auto &job : running_) job.wait();
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    if (file_ != nullptr) std::fclose(file_);
  }

  bool begin() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::onError,
                                   &PngWriter::onWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      error_ = "out of memory";
      return false;
    }
    // UTF-8 texts, which only iTXt may hold.
    texts_ = textsOf(shape_);
    std::vector<png_text> texts(texts_.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts[i].compression = PNG_ITXT_COMPRESSION_NONE;
      texts[i].key = const_cast<char *>(texts_[i].key.c_str());
      texts[i].text = const_cast<char *>(texts_[i].value.c_str());
      texts[i].itxt_length = texts_[i].value.size();
      texts[i].lang = const_cast<char *>("");
      texts[i].lang_key = const_cast<char *>("");
    }
    if (!writeHeader(texts.data(), static_cast<int>(texts.size()))) return false;
    // The zlib header: deflate with a 32 KiB window, the level class, and the check bits.
    const int levelClass = level_ <= 1 ? 0 : level_ <= 5 ? 1 : level_ == 6 ? 2 : 3;
    const unsigned header = 0x7800u | static_cast<unsigned>(levelClass) << 6;
    pendingOut_ = {0x78, static_cast<uint8_t>((header + 31 - header % 31) & 0xFF)};
    return true;
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    for (std::size_t at = 0; at + rowBytes_ <= rows.size(); at += rowBytes_) {
      appendRow(rows.data() + at);
      if (++rowsInPiece_ == pieceRows_ && rowsDone_ + rowsInPiece_ < shape_.height) {
        if (!dispatch(false)) return false;
      }
    }
    return true;
  }

  bool finish() override {
    if (!dispatch(true)) return false;
    while (!running_.empty()) {
      if (!collect()) return false;
    }
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24),
                                static_cast<uint8_t>(adler_ >> 16),
                                static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    pendingOut_.insert(pendingOut_.end(), trailer, trailer + 4);
    if (!writeChunk("IDAT", pendingOut_) || !writeChunk("IEND", {})) return false;
    return closeFile(file_);
  }

 private:
  static void onError(png_structp png, png_const_charp message) {
    auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
    std::snprintf(self->message_, sizeof self->message_, "%s", message);
    png_longjmp(png, 1);
  }
  static void onWarning(png_structp, png_const_charp) {}

  bool failed() {
    error_ = message_;
    return false;
  }

  bool writeHeader(png_text *texts, int textCount) {
    if (setjmp(png_jmpbuf(png_)) != 0) return failed();
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, shape_.width, shape_.height, static_cast<int>(shape_.depth),
                 shape_.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!shape_.iccProfile.empty()) {
      png_set_iCCP(png_, info_, "ICC profile", PNG_COMPRESSION_TYPE_BASE, shape_.iccProfile.data(),
                   static_cast<png_uint_32>(shape_.iccProfile.size()));
    } else if (shape_.srgb) {
      png_set_sRGB_gAMA_and_cHRM(png_, info_, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    if (textCount > 0) png_set_text(png_, info_, texts, textCount);
    png_write_info(png_, info_);
    return true;
  }

  bool writeChunk(const char *type, std::span<const uint8_t> data) {
    if (setjmp(png_jmpbuf(png_)) != 0) return failed();
    png_write_chunk(png_, reinterpret_cast<png_const_bytep>(type), data.data(), data.size());
    return true;
  }

  void appendRow(const uint8_t *row) {
    const std::size_t at = piece_.rows.size();
    piece_.rows.resize(at + rowBytes_);
    if (sampleBytes_ == 1 || std::endian::native == std::endian::big) {
      std::memcpy(piece_.rows.data() + at, row, rowBytes_);
      return;
    }
    // PNG samples of 16 bits are big-endian.
    for (std::size_t i = 0; i < rowBytes_; i += 2) {
      piece_.rows[at + i] = row[i + 1];
      piece_.rows[at + i + 1] = row[i];
    }
  }

  // Hands the rows gathered so far to a thread; the next piece starts with the last rows of
  // this one as its context.
  bool dispatch(bool last) {
    piece_.last = last;
    const std::size_t keep = std::min(contextRows_, piece_.rows.size() / rowBytes_);
    Piece next;
    next.contextRows = keep;
    next.rows.assign(piece_.rows.end() - static_cast<std::ptrdiff_t>(keep * rowBytes_),
                     piece_.rows.end());
    while (running_.size() >= threads_) {
      if (!collect()) return false;
    }
    running_.push_back(
        std::async(std::launch::async,
                   [piece = std::move(piece_), rowBytes = rowBytes_, pixel = pixelBytes_,
                    level = level_]() { return compressPiece(piece, rowBytes, pixel, level); }));
    rowsDone_ += rowsInPiece_;
    rowsInPiece_ = 0;
    piece_ = std::move(next);
    return true;
  }

  // Writes the oldest piece once it is compressed.
  bool collect() {
    Compressed done = running_.front().get();
    running_.pop_front();
    if (!done.error.empty()) {
      error_ = done.error;
      return false;
    }
    adler_ = first_ ? done.adler
                    : adler32_combine(adler_, done.adler, static_cast<z_off_t>(done.inputBytes));
    first_ = false;
    pendingOut_.insert(pendingOut_.end(), done.bytes.begin(), done.bytes.end());
    // The last piece's chunk waits for the stream's checksum.
    if (done.last) return true;
    const bool ok = writeChunk("IDAT", pendingOut_);
    pendingOut_.clear();
    return ok;
  }

  std::FILE *file_;
  PictureShape shape_;
  PictureTexts texts_;
  int level_;
  unsigned threads_ = 1;
  std::size_t sampleBytes_ = 1, pixelBytes_ = 3, rowBytes_ = 0;
  std::size_t pieceRows_ = 1, contextRows_ = 1;
  std::size_t rowsInPiece_ = 0, rowsDone_ = 0;
  Piece piece_;
  std::deque<std::future<Compressed>> running_;
  std::vector<uint8_t> pendingOut_;
  uLong adler_ = 1;
  bool first_ = true;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  char message_[256] = "libpng failed";
};

}  // namespace

std::unique_ptr<PictureWriter> createPngWriter(std::FILE *file, const PictureShape &shape,
                                               const Compression &compression, std::string &error) {
  auto writer = std::make_unique<PngWriter>(file, shape, compression);
  if (writer->begin()) return writer;
  error = writer->error();
  return nullptr;
}

}  // namespace ir::pcdtool
