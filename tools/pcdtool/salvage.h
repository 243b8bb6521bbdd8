// convert --salvage: a picture whose resolution is damaged is still delivered at that resolution.
// The rows that decode are kept exactly as the toolkit delivers them; the others are filled
// from the highest lower resolution whose rows there decode, enlarged level by level with the
// toolkit's own interpolation and converted with the image's own colour settings. The kernel is
// PCDlinear2, with which the toolkit builds 16Base and 64Base from the level below before it adds
// their residuals, so a 16Base row filled from 4Base is the picture without the missing
// residuals. The toolkit builds 4Base from Base with its 2 x 2 kernels (luma, the same values)
// and 4 x 4 kernels on the stored half-size chroma (which this enlargement of the delivered
// chroma matches within 1).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ir_pcd/pcd_types.h"

namespace ir::pcdtool {

struct SalvagedPicture {
  uint32_t width = 0;  // as shown, after the transform
  uint32_t height = 0;
  uint32_t components = 0;
  std::vector<uint8_t> pixels;  // rows top first, in the toolkit's order (blue first for rgb)
  bool salvaged = false;        // some rows were filled
  // What was filled and from what, for the report and the picture's text: "16Base rows
  // 1200-2047 of 2048 (as stored) filled from 4Base, interpolated".
  std::string note;
};

// The image is set up with its colour buttons and sharpening; the resolution, format and
// transform are given here (transform: the code the output is shown in). False when nothing
// below the resolution decodes where it is damaged, or when stopped (`stopped` set); the reason
// goes to `err`.
bool salvagePicture(PCDimageHandle image, const std::string &input, uint32_t resolution,
                    uint32_t format, uint32_t transform, bool sharpen, SalvagedPicture &result,
                    bool &stopped, std::ostream &err);

}  // namespace ir::pcdtool
