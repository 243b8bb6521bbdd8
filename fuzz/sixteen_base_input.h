// The 16Base target's Image Pac: everything before the 16Base section (header, base images,
// 4Base section) is fixed, written once by the writer; the input supplies the 16Base section
// (line pointers, the three Huffman tables, residual rows). Shared with the corpus maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace ir::fuzz {

struct SixteenBaseFile {
  std::vector<uint8_t> bytes;
  size_t sectionOffset = 0;  // byte offset of the 16Base section
};

inline const SixteenBaseFile &sixteenBaseImagePac() {
  static const SixteenBaseFile file = [] {
    writer::HigherResolutionImagePac pac =
        writer::writeHigherResolutionImagePac(writer::syntheticScene16Base());
    return SixteenBaseFile{std::move(pac.bytes),
                           size_t{pac.sixteenBaseStartSector} * writer::kSectorBytes};
  }();
  return file;
}

// Choice bytes in front of the section's bytes.
inline constexpr size_t kSixteenBaseControlBytes = 48;

}  // namespace ir::fuzz
