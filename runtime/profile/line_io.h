// Line reading and writing on streams, as the profile functions need them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ir_pcd/profile.h"

namespace ir::profile {

// How a piece of a line ended.
enum class PieceEnd {
  LineEnd,      // LF, CR LF or CR
  CrAtDataEnd,  // a CR was the last byte of the data
  Full,         // the buffer filled up; the line goes on
  DataEnd,      // the data ended (or a read failed) without a line end
};

struct Piece {
  int32_t length;
  PieceEnd end;
};

// Reads up to buffer.size() - 1 bytes of one line into buffer (not empty), terminated.
[[nodiscard]] Piece readPiece(StreamHandle stream, std::span<char> buffer) noexcept;

// Writes the line end of the stream's line format: 1 when written in full, else the result
// of the write that fell short.
[[nodiscard]] int32_t putLineEnd(StreamHandle stream) noexcept;
[[nodiscard]] bool writeLineEnd(StreamHandle stream) noexcept;

// The lines of a profile, one at a time. A line longer than PROFILE_LINE_MAX characters is
// seen by its first PROFILE_LINE_MAX characters; the rest can be copied or skipped but is
// never read as lines of its own. A last line without a line end is a line too.
class LineReader {
 public:
  explicit LineReader(StreamHandle stream) noexcept : stream_(stream) {}

  // Moves to the next line; false at the end of the data.
  [[nodiscard]] bool next() noexcept;
  std::string_view text() const noexcept { return {text_.data(), static_cast<size_t>(length_)}; }
  // Copies the whole line, its line end included, to out; false when a write failed.
  [[nodiscard]] bool copyTo(StreamHandle out) noexcept;
  // Drops what is left of a long line.
  void skipRest() noexcept;

 private:
  [[nodiscard]] bool continueLine(StreamHandle out) noexcept;

  StreamHandle stream_;
  std::array<char, PROFILE_LINE_MAX + 1> text_{};
  int32_t length_ = 0;
  bool cut_ = false;
  bool atEnd_ = false;
};

}  // namespace ir::profile
