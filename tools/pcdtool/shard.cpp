/*
 * Parses "K/N" and picks the positions of run K's pictures. The choice rests on the sorted paths
 * alone, so runs given the same pictures in different orders still split them without overlap.
 */
#include "tools/pcdtool/shard.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace ir::pcdtool {

std::optional<Shard> parseShard(std::string_view text, std::string &error) {
  const std::size_t slash = text.find('/');
  Shard shard;
  const auto number = [](std::string_view digits, uint32_t &value) {
    if (digits.empty()) return false;
    const auto [end, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits that fit 32 bits: "1/4x" and "1/2/3" are refused.
    return failure == std::errc() && end == digits.data() + digits.size();
  };
  if (slash == std::string_view::npos || !number(text.substr(0, slash), shard.index) ||
      !number(text.substr(slash + 1), shard.count) || shard.count == 0 ||
      shard.index >= shard.count) {
    error =
        "--shard takes K/N with 0 <= K < N (run K of N runs), not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  return shard;
}

std::vector<std::size_t> shardPositions(const std::vector<std::filesystem::path> &pictures,
                                        const Shard &shard) {
  std::vector<std::size_t> order(pictures.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal paths in the given order, so the first of them survives the
  // removal of duplicates.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pictures[a] < pictures[b]; });
  order.erase(std::unique(order.begin(), order.end(),
                          [&](std::size_t a, std::size_t b) { return pictures[a] == pictures[b]; }),
              order.end());
  std::vector<std::size_t> taken;
  // With 7 different pictures, shard 1/3 takes ranks 1 and 4.
  for (std::size_t rank = shard.index; rank < order.size(); rank += shard.count) {
    taken.push_back(order[rank]);
  }
  // Back to the order in which the caller listed the pictures.
  std::sort(taken.begin(), taken.end());
  return taken;
}

}  // namespace ir::pcdtool
