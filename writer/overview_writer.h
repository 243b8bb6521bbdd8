// Writes the overview file of a disc (PHOTO_CD/OVERVIEW.PCD): a start of five sectors, then for
// each picture, from picture 1 on, its Base/16 image (192 x 128) as 64 row pairs of 576 bytes,
// which fill 18 sectors. Picture n thus begins at sector 18 n - 13.
//
// Not part of libir_pcd. Throws std::invalid_argument for a picture that is not Base/16 size.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/image_pac_writer.h"

namespace ir::writer {

inline constexpr int kBase16Width = 192;
inline constexpr int kBase16Height = 128;
inline constexpr std::size_t kOverviewStartSectors = 5;
inline constexpr std::size_t kOverviewPictureSectors = 18;

std::vector<uint8_t> writeOverview(const std::vector<YccPlanes> &base16Pictures);

}  // namespace ir::writer
