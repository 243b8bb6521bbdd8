/*
 * Turns residuals into a length-limited Huffman code and the table that stores it. The residuals
 * are counted by byte value, the counts become code lengths, the lengths become canonical codes,
 * and buildResidualCode runs these three steps in that order. One extra symbol of weight 0 takes
 * part in the length calculation only; dropping it afterwards leaves one code of the longest
 * length free, and canonical numbering makes that the all-ones code. The functions share no state
 * and report unusable input by throwing std::invalid_argument.
 */
#include "writer/huffman_encoder.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace ir::writer {
namespace {

// The extra symbol that takes the all-ones code; it never occurs in a stream.
constexpr int kReservedSymbol = 256;

// A single leaf or a package of two items from the level before. A leaf occurs at most once more
// in each new level, so its depth stays within maxLength and fits a byte.
struct Item {
  uint64_t weight;
  std::vector<uint8_t> depth;  // per leaf (by position in `leaves`): how often it is inside
};

// Package-merge: the lightest 2n - 2 items of the last level give each leaf its code length.
std::vector<uint8_t> packageMerge(const std::vector<uint64_t> &sortedWeights, int maxLength) {
  // Needs ascending weights, at least two of them and at most 2^maxLength; limitedCodeLengths
  // ensures this. Weights 0, 1, 3 with limit 2 give the last level 0, 1, 0+1, 3, and its four
  // items yield the lengths 2, 2, 1.
  const std::size_t n = sortedWeights.size();
  std::vector<Item> leaves;
  leaves.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Item leaf{sortedWeights[i], std::vector<uint8_t>(n, 0)};
    leaf.depth[i] = 1;
    leaves.push_back(std::move(leaf));
  }
  std::vector<Item> level = leaves;
  for (int l = 1; l < maxLength; ++l) {
    std::vector<Item> packages;
    // With an odd number of items the last and heaviest has no partner and is left out.
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      Item merged{level[i].weight + level[i + 1].weight, level[i].depth};
      for (std::size_t k = 0; k < n; ++k) {
        merged.depth[k] = static_cast<uint8_t>(merged.depth[k] + level[i + 1].depth[k]);
      }
      packages.push_back(std::move(merged));
    }
    // Leaves before packages of equal weight keep the order of the leaves, so a lighter leaf
    // is never shorter than a heavier one.
    std::vector<Item> next;
    next.reserve(leaves.size() + packages.size());
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(),
               std::back_inserter(next),
               [](const Item &a, const Item &b) { return a.weight < b.weight; });
    level = std::move(next);
  }
  std::vector<uint8_t> lengths(n, 0);
  for (std::size_t i = 0; i < 2 * n - 2; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      lengths[k] = static_cast<uint8_t>(lengths[k] + level[i].depth[k]);
    }
  }
  return lengths;
}

}  // namespace

ResidualCounts countResiduals(std::span<const int8_t> residuals) {
  ResidualCounts counts{};
  // The cast maps -1 to index 255 and -128 to 128.
  for (const int8_t r : residuals) ++counts[static_cast<uint8_t>(r)];
  return counts;
}

std::array<uint8_t, 256> limitedCodeLengths(const ResidualCounts &counts, int maxLength) {
  if (maxLength < 1 || maxLength > 16) throw std::invalid_argument("code lengths are 1 to 16");
  // Leaves sorted by weight; the reserved symbol, of weight 0, comes first and so gets the
  // longest length.
  std::vector<int> symbols{kReservedSymbol};
  for (int s = 0; s < 256; ++s) {
    if (counts[static_cast<std::size_t>(s)] != 0) symbols.push_back(s);
  }
  if (symbols.size() == 1) throw std::invalid_argument("no residual to code");
  // The reserved symbol counts too, so a limit of 8 bits leaves room for 255 residual values. With
  // more symbols packageMerge would have fewer than 2n - 2 items to read.
  if (symbols.size() > (std::size_t{1} << maxLength)) {
    throw std::invalid_argument("too many residual values for the code length limit");
  }
  // Starts after the reserved symbol to keep it at index 0. Equal counts stay in byte order.
  std::stable_sort(symbols.begin() + 1, symbols.end(), [&](int a, int b) {
    return counts[static_cast<std::size_t>(a)] < counts[static_cast<std::size_t>(b)];
  });
  std::vector<uint64_t> weights;
  weights.reserve(symbols.size());
  for (const int s : symbols) {
    weights.push_back(s == kReservedSymbol ? 0 : counts[static_cast<std::size_t>(s)]);
  }
  const std::vector<uint8_t> sorted = packageMerge(weights, maxLength);
  std::array<uint8_t, 256> lengths{};
  // Index 0 is the reserved symbol, whose length is not returned. A lone residual value still gets
  // length 1, since it was paired with that symbol.
  for (std::size_t i = 1; i < symbols.size(); ++i) {
    lengths[static_cast<std::size_t>(symbols[i])] = sorted[i];
  }
  return lengths;
}

HuffmanCode canonicalCode(const std::array<uint8_t, 256> &lengths) {
  HuffmanCode code;
  code.length = lengths;
  uint32_t next = 0;
  int currentLength = 0;
  for (int length = 1; length <= 16; ++length) {
    for (std::size_t s = 0; s < 256; ++s) {
      if (lengths[s] != length) continue;
      // Shifts only at the first symbol of a new length. Lengths 1 and 2 give 0, then (0 + 1) << 1
      // = 2, the code 10, and 11 stays unused.
      next <<= (length - currentLength);
      currentLength = length;
      if (next >= (1u << length)) throw std::invalid_argument("code lengths overfill the code");
      code.bits[s] = static_cast<uint16_t>(next);
      ++next;
    }
  }
  // The loop above passes over lengths beyond 16, so they would otherwise end up without a code
  // unnoticed.
  for (const uint8_t length : lengths) {
    if (length > 16) throw std::invalid_argument("code lengths are 1 to 16");
  }
  return code;
}

HuffmanCode buildResidualCode(std::span<const int8_t> residuals) {
  return canonicalCode(limitedCodeLengths(countResiduals(residuals)));
}

std::vector<uint8_t> storedHuffmanTable(const HuffmanCode &code) {
  // The first byte holds the place of the entry count, known only after the loops. Entries follow
  // in the order canonicalCode numbers them.
  std::vector<uint8_t> table{0};
  std::size_t entries = 0;
  for (int length = 1; length <= 16; ++length) {
    for (std::size_t s = 0; s < 256; ++s) {
      if (code.length[s] != length) continue;
      // The code 10 of length 2 becomes 0x8000.
      const auto aligned = static_cast<uint16_t>(code.bits[s] << (16 - length));
      table.push_back(static_cast<uint8_t>(length - 1));
      table.push_back(static_cast<uint8_t>(aligned >> 8));
      table.push_back(static_cast<uint8_t>(aligned & 0xFF));
      table.push_back(static_cast<uint8_t>(s));
      ++entries;
    }
  }
  // Must come before the subtraction: 0 - 1 would be stored as 255, which stands for 256 entries.
  if (entries == 0) throw std::invalid_argument("a stored table holds at least one code");
  table[0] = static_cast<uint8_t>(entries - 1);
  return table;
}

}  // namespace ir::writer
