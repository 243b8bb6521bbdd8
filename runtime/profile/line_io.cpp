/*
 * Reads a stream byte by byte as lines and writes line ends in the format recorded for the stream.
 * readPiece does the byte work for LineReader and qmxReadLine and says how each piece ended.
 * LineReader keeps that in cut_ and atEnd_, so a line longer than its buffer can be copied or
 * dropped before the next one begins.
 */
#include "runtime/profile/line_io.h"

#include "runtime/stream/stream_record.h"

namespace ir::profile {

Piece readPiece(StreamHandle stream, std::span<char> buffer) noexcept {
  const size_t room = buffer.size() - 1;
  size_t stored = 0;
  buffer[0] = 0;
  for (;;) {
    // Checked before the read, so a line that exactly fills the buffer is Full: "abc" LF with 4
    // bytes gives "abc", then an empty piece ending in LineEnd.
    if (stored == room) return {static_cast<int32_t>(stored), PieceEnd::Full};
    char byte = 0;
    if (qmxRead(stream, &byte, 1) <= 0) return {static_cast<int32_t>(stored), PieceEnd::DataEnd};
    if (byte == '\n') return {static_cast<int32_t>(stored), PieceEnd::LineEnd};
    if (byte == '\r') {
      char after = 0;
      if (qmxRead(stream, &after, 1) <= 0)
        return {static_cast<int32_t>(stored), PieceEnd::CrAtDataEnd};
      // The byte after a lone CR belongs to the next line, so it is put back.
      if (after != '\n') qmxSeek(stream, -1, 1);
      return {static_cast<int32_t>(stored), PieceEnd::LineEnd};
    }
    buffer[stored++] = byte;
    buffer[stored] = 0;
  }
}

// 1 when the line end went out in full, else the result of the write that fell short.
int32_t putLineEnd(StreamHandle stream) noexcept {
  const stream::StreamRecord *record = stream::streamRecord(stream);
  const int32_t format = record != nullptr ? int32_t{record->lineFormat} : int32_t{QMX_LINE_CRLF};
  if (format == QMX_LINE_LF) return qmxWrite(stream, "\n", 1);
  int32_t written = qmxWrite(stream, "\r", 1);
  // Formats other than LF and CR go out as CR LF; the LF follows only a complete CR.
  if (written != 1 || format == QMX_LINE_CR) return written;
  return qmxWrite(stream, "\n", 1);
}

bool writeLineEnd(StreamHandle stream) noexcept { return putLineEnd(stream) == 1; }

bool LineReader::next() noexcept {
  // Comes before the atEnd_ test because dropping the rest of a long line may itself reach the end
  // of the data.
  skipRest();
  if (atEnd_) return false;
  Piece piece = readPiece(stream_, text_);
  length_ = piece.length;
  cut_ = piece.end == PieceEnd::Full;
  atEnd_ = piece.end == PieceEnd::DataEnd || piece.end == PieceEnd::CrAtDataEnd;
  return !(piece.end == PieceEnd::DataEnd && piece.length == 0);
}

bool LineReader::continueLine(StreamHandle out) noexcept {
  bool written = true;
  std::array<char, PROFILE_LINE_MAX + 1> chunk{};
  while (cut_) {
    Piece piece = readPiece(stream_, chunk);
    // The write stands before "&& written", so later pieces are still tried after a failure and
    // the failure is kept.
    if (out != nullptr && piece.length > 0)
      written = qmxWrite(out, chunk.data(), piece.length) == piece.length && written;
    cut_ = piece.end == PieceEnd::Full;
    atEnd_ = piece.end == PieceEnd::DataEnd || piece.end == PieceEnd::CrAtDataEnd;
  }
  return written;
}

// Without an output nothing is written, so nothing can fail.
void LineReader::skipRest() noexcept { (void)continueLine(nullptr); }

bool LineReader::copyTo(StreamHandle out) noexcept {
  bool written = length_ == 0 || qmxWrite(out, text_.data(), length_) == length_;
  written = continueLine(out) && written;
  // The copy takes out's line format, and a last line without a line end gains one.
  return writeLineEnd(out) && written;
}

}  // namespace ir::profile

extern "C" {

int32_t qmxReadLine(StreamHandle stream, char *buffer, int32_t size) noexcept {
  if (buffer == nullptr || size <= 0) return -1;
  ir::profile::Piece piece = ir::profile::readPiece(stream, {buffer, static_cast<size_t>(size)});
  if (piece.end == ir::profile::PieceEnd::DataEnd ||
      piece.end == ir::profile::PieceEnd::CrAtDataEnd)
    return -1;
  // A Full piece counts as success; the next call goes on in the same line.
  return piece.length;
}

int32_t qmxWriteLine(StreamHandle stream, const char *text, int32_t count) noexcept {
  if (text == nullptr && count > 0) return -1;
  int32_t result = qmxWrite(stream, text != nullptr ? text : "", count);
  int32_t lineEnd = ir::profile::putLineEnd(stream);
  return lineEnd == 1 ? result : lineEnd;
}

int32_t qmxGetLineFormat(StreamHandle stream) noexcept {
  int32_t format = -1;
  char byte = 0;
  while (qmxRead(stream, &byte, 1) > 0) {
    if (byte == '\n') {
      format = QMX_LINE_LF;
      break;
    }
    if (byte == '\r') {
      char after = 0;
      format = (qmxRead(stream, &after, 1) > 0 && after == '\n') ? QMX_LINE_CRLF : QMX_LINE_CR;
      break;
    }
  }
  // The first line end decides the format. The stream is then back at its start, so any earlier
  // read position is lost.
  qmxSeek(stream, 0, 0);
  return format;
}

int32_t qmxSetLineFormat(StreamHandle stream, int32_t format) noexcept {
  ir::stream::StreamRecord *record = ir::stream::streamRecord(stream);
  if (record == nullptr) return -1;
  record->lineFormat = static_cast<uint16_t>(format);
  return 0;
}

}  // extern "C"
