// A memory image with an extension file list, made directly as the open routine makes it: the
// record, its sector buffer, the descriptor's list and a zero-filled extension record.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_record.h"
#include "writer/extension_writer.h"

namespace ir::pcd::test {

enum : uint32_t { kInfoIpe = 0, kInfoIc = 1, kDataFile = 2 };

class ExtensionImage {
 public:
  explicit ExtensionImage(uint32_t resolution = 6)
      : handle_(reinterpret_cast<PCDimageHandle>(NewHandle(sizeof(PCDimage)))) {
    PCDimage &r = record();
    r.stream = kMemoryImageStream;
    r.memoryFlag = 1;
    r.highestResolution = 3;
    r.resolution = resolution;
    r.sectorBuffer = static_cast<uint8_t *>(memalloc(8192));
    r.extension = NewHandle(sizeof(PCDIPErecord));
  }

  ~ExtensionImage() {
    if (record().extension != nullptr) PCDIPEFree(handle_);
    pcdReleaseSectorBuffer(handle_);
    DisposHandle(reinterpret_cast<DataHandle>(handle_));
  }
  ExtensionImage(const ExtensionImage &) = delete;
  ExtensionImage &operator=(const ExtensionImage &) = delete;

  PCDimageHandle handle() const { return handle_; }
  PCDimage &record() const { return **handle_; }
  PCDIPErecord &extension() const { return *static_cast<PCDIPErecord *>(*record().extension); }
  PCDIPEclass &resolutionClass(uint32_t c) const { return extension().classes[c]; }

  // A listed file held in memory; the bytes stay with the fixture. Returns the list index.
  int addMemoryFile(uint32_t kind, uint32_t fileClass, const std::string &name,
                    std::vector<uint8_t> bytes) {
    blocks_.push_back(std::move(bytes));
    blocks_.back().reserve(1);  // an empty file still has its block: null would mean a path
    PCDmemFile &entry = nextEntry(kind, fileClass, name);
    entry.data = blocks_.back().data();
    entry.size = static_cast<int32_t>(blocks_.back().size());
    return record().descriptor.file_count - 1;
  }

  // A listed file to be opened from its path.
  int addPathFile(uint32_t kind, uint32_t fileClass, const std::string &name,
                  const std::string &path) {
    PCDmemFile &entry = nextEntry(kind, fileClass, name);
    std::strncpy(entry.path, path.c_str(), sizeof entry.path - 1);
    return record().descriptor.file_count - 1;
  }

  // INFO.IC and the data files of a class written by the writer.
  void addClass(uint32_t fileClass, const writer::ExtensionClass &description,
                const writer::ExtensionClassFiles &files) {
    addMemoryFile(kInfoIc, fileClass, "", files.description);
    for (size_t i = 0; i < files.dataFiles.size(); ++i) {
      addMemoryFile(kDataFile, fileClass, description.dataFileNames[i], files.dataFiles[i]);
    }
  }

  // The bytes of a listed memory file, for damaging it after it was listed.
  std::vector<uint8_t> &bytesOf(int index) {
    for (auto &block : blocks_) {
      if (block.data() == record().descriptor.files[index].data) return block;
    }
    return blocks_.front();
  }

  PCDstatus init() const { return PCDIPEinit(handle_, ""); }

 private:
  PCDmemFile &nextEntry(uint32_t kind, uint32_t fileClass, const std::string &name) {
    PCDmemDescriptor &d = record().descriptor;
    PCDmemFile &entry = d.files[d.file_count++];
    entry.kind = kind;
    entry.file_class = fileClass;
    std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
    return entry;
  }

  PCDimageHandle handle_;
  std::deque<std::vector<uint8_t>> blocks_;
};

// Codes for every residual: value 1 in 2 bits, every other value in 9.
inline std::vector<writer::ExtensionCode> codesForAllValues() {
  std::vector<std::pair<int8_t, uint8_t>> lengths{{1, 2}};
  for (int v = -128; v <= 127; ++v) {
    if (v != 1) lengths.emplace_back(static_cast<int8_t>(v), 9);
  }
  return writer::canonicalCodes(lengths);
}

// Distinct residuals for the samples of small regions.
inline int8_t sampleValue(int row, int column) {
  return static_cast<int8_t>(row * 12 + column + 1);
}

template <typename Value = int8_t (*)(int, int)>
writer::ExtensionRegion region(uint8_t component, int16_t width, int16_t height,
                               int16_t segmentWidth, Value value = sampleValue) {
  writer::ExtensionRegion r;
  r.component = component;
  r.width = width;
  r.height = height;
  r.segmentWidth = segmentWidth;
  r.codes = codesForAllValues();
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) r.residuals.push_back(value(i, j));
  }
  return r;
}

inline writer::ExtensionClass describedClass(uint32_t resolutionClass,
                                             std::vector<writer::ExtensionRegion> regions) {
  writer::ExtensionClass c;
  c.resolutionNumber = static_cast<uint16_t>(resolutionClass - 1);
  c.dataFileNames = {"IMG0001.D01"};
  c.regions = std::move(regions);
  return c;
}

inline std::vector<uint8_t> infoIpe(uint8_t flags = 0x20, uint16_t value = 0) {
  return writer::writeInfoIpe({value, flags, std::nullopt});
}

}  // namespace ir::pcd::test
