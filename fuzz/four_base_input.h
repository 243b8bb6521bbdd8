// The 4Base target's Image Pac: its header and base images are fixed, written once by the
// writer; the input supplies the bytes from the end of the Base image on (the 4Base line
// pointers, Huffman table and residual rows). Shared with the corpus maker.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace ir::fuzz {

// 4Base planes: smooth gradients with a few sharp edges, so that the residuals vary.
inline writer::YccPlanes fourBasePlanes() {
  writer::YccPlanes p;
  p.width = writer::kFourBaseWidth;
  p.height = writer::kFourBaseHeight;
  const auto w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
  p.luma.resize(w * h);
  p.chroma1.resize(w * h / 4);
  p.chroma2.resize(w * h / 4);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      p.luma[y * w + x] =
          static_cast<uint8_t>(((x / 3 + y / 5) & 0xFF) ^ ((x / 64 + y / 64) % 2 != 0 ? 0x40 : 0));
  for (size_t y = 0; y < h / 2; ++y)
    for (size_t x = 0; x < w / 2; ++x) {
      p.chroma1[y * (w / 2) + x] = static_cast<uint8_t>(100 + (x / 8) % 100);
      p.chroma2[y * (w / 2) + x] = static_cast<uint8_t>(90 + (y / 4) % 120);
    }
  return p;
}

// The whole 4Base Image Pac the target's files start from.
inline const std::vector<uint8_t> &fourBaseImagePac() {
  static const std::vector<uint8_t> bytes =
      writer::writeHigherResolutionImagePac(fourBasePlanes()).bytes;
  return bytes;
}

// Where the input's bytes go.
inline constexpr size_t kFourBaseTailOffset =
    size_t{writer::layout::kBaseOnlySectors} * writer::kSectorBytes;

}  // namespace ir::fuzz
