// RGB pictures of every size an Image Pac or a 64Base set holds, as the YCC planes the writer
// encodes, and portrait pictures turned into the landscape form that is stored.
#pragma once

#include "writer/image_pac_writer.h"

namespace ir::writer {

// rgbToYcc for any picture at least 768 x 512 with even width and height (4Base, 16Base and
// 64Base among them): the same planes a conversion of the whole picture at once gives.
// Throws std::invalid_argument for other sizes or a buffer that does not match.
YccPlanes rgbToYccAnySize(const RgbImage &image);

// toStoredOrientation for any landscape size: a wider-than-high picture as it is, a higher-
// than-wide one turned 90 degrees clockwise, to be turned back counter-clockwise by the reader.
StoredPicture toStoredOrientationAnySize(RgbImage picture);

}  // namespace ir::writer
