// A PCDimage record made directly, without the open routine, for exercising the parameter and
// read functions in isolation.
#pragma once

#include <cstdint>
#include <span>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_record.h"

namespace ir::pcd::test {

class BareImage {
 public:
  // A file image reading through an ioFile handle.
  explicit BareImage(uint64_t file) : BareImage() { record().stream = file; }

  // A memory image over the given block.
  explicit BareImage(std::span<const uint8_t> block) : BareImage() {
    PCDimage &r = record();
    r.stream = kMemoryImageStream;
    r.memoryFlag = 1;
    r.descriptor.data = block.data();
    r.descriptor.length = static_cast<int32_t>(block.size());
    r.memoryPosition = block.data();
  }

  ~BareImage() {
    pcdReleaseSectorBuffer(handle_);
    DisposHandle(reinterpret_cast<DataHandle>(handle_));
  }
  BareImage(const BareImage &) = delete;
  BareImage &operator=(const BareImage &) = delete;

  PCDimageHandle handle() const { return handle_; }
  PCDimage &record() const { return **handle_; }

 private:
  BareImage() : handle_(reinterpret_cast<PCDimageHandle>(NewHandle(sizeof(PCDimage)))) {
    record().highestResolution = 3;
    record().sectorBuffer = static_cast<uint8_t *>(memalloc(8192));
  }

  PCDimageHandle handle_;
};

}  // namespace ir::pcd::test
