// Walks through a picture in strips. A request for the first strip of a picture at 4Base and
// above (full width, from the top row, shorter than the picture) builds the whole stored
// picture once as YCC planes; that strip, the strips that follow it and any other request at
// the same resolution are then delivered from those planes, converted and placed, so that a
// walk costs about what the whole picture costs, in any transform.
//
// The state belongs to one image: a small table keyed by the image handle holds it, it is made
// on first use and freed when the walk's last strip is delivered, when a request comes at
// another resolution (or needs chroma the planes lack), when a request fails, and when the
// image is closed.
#pragma once

#include <cstdint>

#include "pcd/access/ycc_block.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {

// Delivers the request from the image's walk, starting one when the request is the first
// strip of a picture. False when the walk has nothing for the request (or the picture cannot
// be built whole: no memory, a damaged residual section): the caller builds it the usual way. True
// with *status the request's status otherwise.
bool deliverFromWalk(PCDimageHandle handle, PCDimage &image, const PCDrect &output,
                     const PCDrect &stored, const Delivery &to, PCDstatus *status) noexcept;

// Frees the image's walk state, if it has any.
void endWalk(PCDimageHandle handle) noexcept;

// Bytes the image's walk holds now (0 without a walk); for tests and benchmarks.
int64_t walkBytes(PCDimageHandle handle) noexcept;

}  // namespace ir::pcd
