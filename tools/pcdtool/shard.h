// --shard K/N: the part of a batch that one of N independent runs takes, so that N runs on as
// many machines (a scheduler's job array) cover a collection exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ir::pcdtool {

struct Shard {
  uint32_t index = 0;  // K, from 0 to N - 1
  uint32_t count = 1;  // N
};

// "K/N" with 0 <= K < N; none with `error` set otherwise.
std::optional<Shard> parseShard(std::string_view text, std::string &error);

// The positions in `pictures` of those the shard takes: of the list sorted by path, the
// pictures K, K + N, K + 2N, ... (a path named twice is taken once, by its first position).
std::vector<std::size_t> shardPositions(const std::vector<std::filesystem::path> &pictures,
                                        const Shard &shard);

}  // namespace ir::pcdtool
