// Progress and abort callbacks of an open image.
#include <ctime>

#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_record.h"
#include "pcd/core/toolkit_state.h"

namespace ir::pcd {

namespace {

constexpr uint32_t kAccumulatorLimit = 0xFFFE;

// The accumulator runs in steps set up per block; its top five bits give the percentage in
// steps of 3, and running over the top reports 100 from then on.
void reportProgress(PCDimage &image) noexcept {
  int32_t percent = 100;
  const uint32_t next = uint32_t{image.progressAccumulator} + image.progressStep;
  if (next <= kAccumulatorLimit) {
    image.progressAccumulator = static_cast<uint16_t>(next);
    percent = static_cast<int32_t>((next >> 11) * 3);
  } else {
    image.progressStep = 0xFFFF;
    image.progressAccumulator = 100;
  }
  image.progressCallback(percent, 100, image.progressData);
}

// Asked at most once per wall-clock second, over all images of the process.
[[nodiscard]] bool abortRequested(PCDimage &image) noexcept {
  const time_t now = time(nullptr);
  if (toolkitState.pcdLastTime != 0 && now == toolkitState.pcdLastTime) return false;
  toolkitState.pcdLastTime = now;
  return image.abortCallback(image.abortData) != 0;
}

}  // namespace
}  // namespace ir::pcd

using ir::pcd::imageRecord;

PCDstatus PCDsetProgress(PCDimageHandle image, PCDprogressFunction callback, void *data) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  record->progressCallback = callback;
  record->progressData = data;
  return pcdSuccess;
}

PCDstatus PCDgetProgress(PCDimageHandle image, PCDprogressFunction *callback,
                         void **data) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || callback == nullptr || data == nullptr) return pcdBadParameter;
  *callback = record->progressCallback;
  *data = record->progressData;
  return pcdSuccess;
}

PCDstatus PCDsetAbort(PCDimageHandle image, PCDabortFunction callback, void *data) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  record->abortCallback = callback;
  record->abortData = data;
  return pcdSuccess;
}

PCDstatus PCDgetAbort(PCDimageHandle image, PCDabortFunction *callback, void **data) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || callback == nullptr || data == nullptr) return pcdBadParameter;
  *callback = record->abortCallback;
  *data = record->abortData;
  return pcdSuccess;
}

PCDstatus PCDdoCallbacks(PCDimageHandle image) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  if (record->progressCallback != nullptr) ir::pcd::reportProgress(*record);
  if (record->abortCallback != nullptr && ir::pcd::abortRequested(*record)) return pcdAborted;
  return pcdSuccess;
}
