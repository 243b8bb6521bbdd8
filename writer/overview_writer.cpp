/*
 * Builds the file in memory by appending each picture's row pairs to a zeroed start, so the order
 * of the input alone decides where a picture lies.
 */
#include "writer/overview_writer.h"

#include <stdexcept>

namespace ir::writer {

std::vector<uint8_t> writeOverview(const std::vector<YccPlanes> &base16Pictures) {
  std::vector<uint8_t> file(kOverviewStartSectors * kSectorBytes, 0);
  for (const YccPlanes &picture : base16Pictures) {
    if (picture.width != kBase16Width || picture.height != kBase16Height) {
      throw std::invalid_argument("an overview picture must be 192 x 128");
    }
    const std::vector<uint8_t> pairs = rowPairs(picture);
    // 192 x 128 luma and two 96 x 64 chroma planes make 36864 bytes, exactly 18 x 2048.
    if (pairs.size() != kOverviewPictureSectors * kSectorBytes) {
      throw std::invalid_argument("an overview picture must fill 18 sectors");
    }
    file.insert(file.end(), pairs.begin(), pairs.end());
  }
  return file;
}

}  // namespace ir::writer
