// Writing picture bytes straight from the caller's buffers to a descriptor, without a stdio
// buffer in between.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace ir::pcdtool {

// Writes every byte of `parts` in order, going on after short writes and interruptions; false
// with errno set when the descriptor refuses them.
bool writeAll(int descriptor, std::span<iovec> parts);
bool writeAll(int descriptor, std::span<const uint8_t> bytes);

// The same at `offset`, leaving the descriptor's position as it is.
bool writeAllAt(int descriptor, std::span<const uint8_t> bytes, off_t offset);

// Asks the file system for the blocks of a file of `bytes` bytes before it is written, without
// changing its size. A file whose blocks are all known is written faster (no reservation at each
// page), and on ext4 one that takes the name of another by rename is not pushed to the disc at
// the rename. A hint only: where it is not supported or fails, the writes report what is wrong.
void reserveBlocks(int descriptor, uint64_t bytes) noexcept;

}  // namespace ir::pcdtool
