// Walks through a picture in strips. A request for the first strip of a picture at 4Base and
// above (full width, from the top row, shorter than the picture) starts a walk; it and the
// strips that follow it (same format, transform and columns, next rows) are delivered from YCC
// planes built once, converted and placed, so that a walk costs about what the whole picture
// costs, in any transform. A turned walk builds the whole stored picture (its strips are bands
// of stored columns); an upright walk builds one band of full stored rows after another, on
// whole chroma groups, with its three components interleaved as a whole picture is built, and
// a strip that reaches into the next band takes its rows from both. Other requests at the same
// resolution are delivered from what the walk holds when they lie inside it, and built the
// usual way otherwise.
//
// The state belongs to one image: a small table keyed by the image handle holds it (with what
// the residual passes keep from band to band, so that the file is read once), it is made
// on first use and freed when the walk's last strip is delivered, when a request comes at
// another resolution (or needs chroma the planes lack), when a request fails, and when the
// image is closed.
#pragma once

#include <cstdint>

#include "pcd/access/ycc_block.h"
#include "pcd/core/image_record.h"
#include "pcd/residual/residual_passes.h"

namespace ir::pcd {

// Delivers the request from the image's walk, starting one when the request is the first
// strip of a picture. False when the walk has nothing for the request (or the picture cannot
// be built whole: no memory, a damaged residual section): the caller builds it the usual way. True
// with *status the request's status otherwise.
[[nodiscard]] bool deliverFromWalk(PCDimageHandle handle, PCDimage &image, const PCDrect &output,
                                   const PCDrect &stored, const Delivery &to,
                                   PCDstatus *status) noexcept;

// What the residual passes keep on the image while it has a walk (see ResidualReads), or null.
ResidualReads *walkResidualReads(PCDimageHandle handle) noexcept;

// Frees the image's walk state, if it has any.
void endWalk(PCDimageHandle handle) noexcept;

// Bytes the image's walk holds now (0 without a walk); for tests and benchmarks.
int64_t walkBytes(PCDimageHandle handle) noexcept;

}  // namespace ir::pcd
