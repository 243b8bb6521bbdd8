// The single release path of an open image. Close and a failed open both come here, so every
// resource an image can own is freed in one order, once.
#include "pcd/access/image_release.h"

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/access/picture_walk.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {
namespace {

void releaseColourRecord(PCDimage &record) noexcept {
  if (record.colours == nullptr) return;
  if (auto *colours = static_cast<PCDcolors *>(*record.colours)) {
    DisposHandle(colours->toneMap);
    colours->toneMap = nullptr;
  }
  DisposHandle(record.colours);
  record.colours = nullptr;
}

void releaseResidualState(PCDimage &record, ReleaseKind kind) noexcept {
  PCDHcloseCompressor(record.base4Decoder);
  PCDHcloseCompressor(record.base16LumaDecoder);
  PCDHcloseCompressor(record.base16Chroma1Decoder);
  PCDHcloseCompressor(record.base16Chroma2Decoder);
  record.base4Decoder = nullptr;
  record.base16LumaDecoder = nullptr;
  record.base16Chroma1Decoder = nullptr;
  record.base16Chroma2Decoder = nullptr;
  // A failed open has no decoders yet; it leaves the process-wide table cache alone.
  if (kind == ReleaseKind::Close) PCDHdeleteHuffHeaders();

  // Line pointer tables live only during a residual pass; one interrupted pass may leave one.
  void *table = record.base4LinePointers;
  if_free(&table);
  record.base4LinePointers = nullptr;
  table = record.base16LinePointers;
  if_free(&table);
  record.base16LinePointers = nullptr;
}

void releaseExtension(PCDimageHandle image, PCDimage &record, ReleaseKind kind) noexcept {
  if (record.extension == nullptr) return;
  if (kind == ReleaseKind::Close) {
    // Releases the record with the data-file table and descriptions the image holds; it
    // refuses only a null image.
    (void)PCDIPEFree(image);
    record.extension = nullptr;
    return;
  }
  // An extension whose initialisation never ran or failed owns nothing but its record.
  DisposHandle(record.extension);
  record.extension = nullptr;
}

void sweepProcessCaches(ReleaseKind kind) noexcept {
  if (kind != ReleaseKind::Close) return;
  PCDFreeYCChandles();
}

}  // namespace

void releaseImage(PCDimageHandle image, ReleaseKind kind) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return;
  endWalk(image);
  releaseColourRecord(*record);
  DisposHandle(record->imageInfo);
  record->imageInfo = nullptr;
  releaseResidualState(*record, kind);
  (void)pcdReleaseSectorBuffer(image);  // always succeeds
  releaseExtension(image, *record, kind);
  sweepProcessCaches(kind);
  DisposHandle(reinterpret_cast<DataHandle>(image));
}

}  // namespace ir::pcd
