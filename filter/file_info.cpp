// File identification: opens a source as a Photo CD image and reports its width, height and
// bits per pixel in the host's file information record.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "filter/filter_internal.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"

namespace ir::filter {
namespace {

constexpr int32_t kMaximumRecordSize = 64;

// The kind sets both the stored width and the accepted values: a real is 8 bytes and above 0, a
// count is 4 bytes and at least 1, a flag is 4 bytes and 0 or 1.
enum class ItemKind { real, count, flag };

struct ItemField {
  size_t offset;
  ItemKind kind;
  uint32_t maskBit;
};

// Items 1 to 9.
constexpr ItemField kItems[] = {
    {offsetof(FileInfoRecord, item1), ItemKind::real, 0x0001},
    {offsetof(FileInfoRecord, item2), ItemKind::real, 0x0002},
    {offsetof(FileInfoRecord, width), ItemKind::count, 0x0004},
    {offsetof(FileInfoRecord, height), ItemKind::count, 0x0008},
    {offsetof(FileInfoRecord, item5), ItemKind::count, 0x0010},
    {offsetof(FileInfoRecord, item6), ItemKind::count, 0x0020},
    {offsetof(FileInfoRecord, bits_per_pixel), ItemKind::count, 0x0040},
    {offsetof(FileInfoRecord, item8), ItemKind::flag, 0x0080},
    {offsetof(FileInfoRecord, item9), ItemKind::count, 0x0100},
};

// A record shorter than the full structure passes; InfoPut then checks each item against the
// stated size.
bool recordSizeValid(const FileInfoRecord *info) noexcept {
  return info != nullptr && info->size >= 1 && info->size <= kMaximumRecordSize;
}

// Formats 10 and 13 give 8 bits, 11 and 12 give 24, and others are refused. The first item InfoPut
// turns down ends the call, and items already stored stay in the record.
int32_t identify(PCDimageHandle image, FileInfoRecord &info) noexcept {
  PCDrect rect{};
  uint32_t format = 0;
  if (PCDgetSize(image, &rect) != pcdSuccess || PCDgetFormat(image, &format) != pcdSuccess) {
    return kSourceUnusable;
  }
  int32_t bits;
  if (format == 10 || format == 13) {
    bits = 8;
  } else if (format == 11 || format == 12) {
    bits = 24;
  } else {
    return kSourceUnusable;
  }
  // The absolute value allows for reversed edges: left 768 and right 0 still give a width of 768.
  // Equal edges give 0, which InfoPut refuses.
  const int32_t width = std::abs(rect.right - rect.left);
  const int32_t height = std::abs(rect.bottom - rect.top);
  if (InfoPut(&info, 3, &width) != 0 || InfoPut(&info, 4, &height) != 0 ||
      InfoPut(&info, 7, &bits) != 0) {
    return FILE_INFO_REFUSED;
  }
  return 0;
}

}  // namespace
}  // namespace ir::filter

extern "C" {

// Checks the item number, then the value, then the room in the record, and writes only when all
// three pass.
int32_t InfoPut(FileInfoRecord *info, int32_t item, const void *value) noexcept {
  using namespace ir::filter;
  if (info == nullptr || item < 1 || item > 9) return FILE_INFO_BAD_ITEM;
  if (value == nullptr) return FILE_INFO_REFUSED;
  const ItemField &field = kItems[item - 1];
  const size_t width = field.kind == ItemKind::real ? sizeof(double) : sizeof(int32_t);
  if (field.kind == ItemKind::real) {
    double real;
    std::memcpy(&real, value, sizeof real);
    // Written as a negated comparison so that a NaN is refused too.
    if (!(real > 0.0)) return FILE_INFO_REFUSED;
  } else if (field.kind == ItemKind::flag) {
    uint32_t flag;
    std::memcpy(&flag, value, sizeof flag);
    if (flag > 1) return FILE_INFO_REFUSED;
  } else {
    int32_t count;
    std::memcpy(&count, value, sizeof count);
    if (count < 1) return FILE_INFO_REFUSED;
  }
  // A negative size counts as 0; cast directly it would become huge and pass the room check.
  const size_t size = info->size > 0 ? static_cast<size_t>(info->size) : 0;
  // The whole item must fit: a count at offset 12 needs a size of at least 16.
  if (size < field.offset + width) return FILE_INFO_BAD_ITEM;
  std::memcpy(reinterpret_cast<unsigned char *>(info) + field.offset, value, width);
  // A record too short to reach the mask still gets the value, but no bit marking it as set.
  if (size >= offsetof(FileInfoRecord, mask) + sizeof info->mask) info->mask |= field.maskBit;
  return 0;
}

// Takes over the stream on every path, so the caller must not close it. The record is checked
// first, so a bad size is reported even when the source did not open.
int32_t iGetFileInfo(StreamHandle stream, FileInfoRecord *info, void *) noexcept {
  using namespace ir::filter;
  if (!recordSizeValid(info)) {
    qmxClose(stream);
    return FILE_INFO_BAD_SIZE;
  }
  if (stream == nullptr) return kSourceUnusable;
  PCDimageHandle image = nullptr;
  // From here the image owns the stream; a failed open has closed it.
  if (PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream)), nullptr, &image) !=
      pcdSuccess) {
    return kSourceUnusable;
  }
  // Held in a variable so that the image is closed whether or not identification succeeded.
  const int32_t result = identify(image, *info);
  PCDclose(image);
  return result;
}

// Picks the source in order: the callback if given, then the memory block if the name is empty,
// then the named file. A block passed along with a name is ignored unless there is a callback.
int32_t GetFileInfo(const char *path, FileInfoRecord *info, MemHandle data,
                    StreamCallback callback) noexcept {
  using namespace ir::filter;
  char name[sizeof(SetupRecord::source_path)];
  copyField(name, sizeof name, path);
  // The stream reads the memory block through this variable; it is closed before we return.
  void *blockData = nullptr;
  StreamHandle stream;
  if (callback != nullptr) {
    StreamSource source{};
    // With a callback, data is not locked but used directly as the location pointer.
    source.data_location = static_cast<void **>(data);
    source.callback = callback;
    stream = qmxOpen(name, &source, QMX_MODE_READ);
  } else if (data != nullptr && name[0] == '\0') {
    blockData = GlobalLock(data);
    StreamSource source{};
    source.data_location = &blockData;
    source.size = GlobalSize(data);
    stream = qmxOpen(name, &source, QMX_MODE_READ);
  } else {
    stream = namedSourceReadable(name) ? qmxOpen(name, nullptr, QMX_MODE_READ) : nullptr;
  }
  // Only the bytes the host says its record has are cleared.
  if (recordSizeValid(info)) {
    auto *bytes = reinterpret_cast<unsigned char *>(info);
    const size_t size = static_cast<size_t>(info->size);
    // Clearing starts after the size field, which InfoPut and iGetFileInfo still read. The test
    // also keeps the subtraction from wrapping when the stated size is smaller than the field
    // itself.
    if (size > sizeof info->size)
      std::memset(bytes + sizeof info->size, 0, size - sizeof info->size);
  }
  return iGetFileInfo(stream, info, nullptr);
}

}  // extern "C"
