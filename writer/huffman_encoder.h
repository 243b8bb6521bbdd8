// Huffman codes for residual planes, in the form the Image Pac stores them.
//
// Codes are at most 12 bits and none is all one bits: a residual row header begins with 23 one
// bits and a zero, and such codes can never produce that run between two headers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ir::writer {

inline constexpr int kMaxResidualCodeLength = 12;

// Indexed by the residual as its two's-complement byte. length 0: the residual has no code.
struct HuffmanCode {
  std::array<uint8_t, 256> length{};
  std::array<uint16_t, 256> bits{};  // right-aligned: the low `length` bits are the code
};

// How often each residual (as its two's-complement byte) occurs.
using ResidualCounts = std::array<uint64_t, 256>;

ResidualCounts countResiduals(std::span<const int8_t> residuals);

// Code lengths minimising the coded size of `counts` among prefix codes of at most `maxLength`
// bits that leave the all-ones code of the longest length unused. Residuals with a count of 0
// get no code. Throws std::invalid_argument when no residual occurs or maxLength is outside
// 1-16, or the symbols cannot fit in maxLength bits.
std::array<uint8_t, 256> limitedCodeLengths(const ResidualCounts &counts,
                                            int maxLength = kMaxResidualCodeLength);

// Canonical codes for the lengths: shorter codes first, ties by residual byte. The all-ones
// code stays unused when the lengths leave room for it, as limitedCodeLengths does.
HuffmanCode canonicalCode(const std::array<uint8_t, 256> &lengths);

HuffmanCode buildResidualCode(std::span<const int8_t> residuals);

// The stored table: entry count minus 1, then per code its length minus 1, its bits
// left-aligned in a big-endian 16-bit field, and its residual byte. 1 + 4N bytes.
std::vector<uint8_t> storedHuffmanTable(const HuffmanCode &code);

}  // namespace ir::writer
