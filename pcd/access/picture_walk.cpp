// The per-image walk state and its table.
#include "pcd/access/picture_walk.h"

#include <array>
#include <new>

#include "ir_pcd/pcd_image.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

// What a request must share with the walk's last strip to continue it.
struct WalkKey {
  uint32_t format = 0;
  uint32_t transform = 0;
  int16_t left = 0, right = 0;
  int16_t nextTop = 0;  // output row the next strip starts at
};

struct PictureWalk {
  YccBlock picture;
  WalkKey key;
};

// One entry per image with a walk. Only one request runs in the process at a time, so a few
// entries are plenty; when they are taken a further image simply has no walk.
struct WalkEntry {
  PCDimageHandle handle = nullptr;
  PictureWalk *walk = nullptr;
};
constexpr size_t kWalkEntries = 8;
std::array<WalkEntry, kWalkEntries> walkTable;

WalkEntry *entryOf(PCDimageHandle handle) noexcept {
  for (WalkEntry &e : walkTable) {
    if (e.handle == handle && e.walk != nullptr) return &e;
  }
  return nullptr;
}

PictureWalk *startWalk(PCDimageHandle handle) noexcept {
  for (WalkEntry &e : walkTable) {
    if (e.walk != nullptr) continue;
    e.walk = new (std::nothrow) PictureWalk;
    if (e.walk == nullptr) return nullptr;
    e.handle = handle;
    return e.walk;
  }
  return nullptr;
}

bool sameColumns(const WalkKey &k, const PCDimage &image, const PCDrect &output) noexcept {
  return k.format == image.format && k.transform == image.transform && k.left == output.left &&
         k.right == output.right;
}

}  // namespace

void endWalk(PCDimageHandle handle) noexcept {
  WalkEntry *e = entryOf(handle);
  if (e == nullptr) return;
  delete e->walk;
  *e = {};
}

int64_t walkBytes(PCDimageHandle handle) noexcept {
  const WalkEntry *e = entryOf(handle);
  return e == nullptr ? 0 : e->walk->picture.bytes();
}

bool deliverFromWalk(PCDimageHandle handle, PCDimage &image, const PCDrect &output,
                     const PCDrect &stored, const Delivery &to, PCDstatus *status) noexcept {
  const uint32_t r = image.resolution;
  const bool lumaOnly = image.format == pcdFormatLuma;
  const bool turned = (image.transform & kTransformRotates) != 0;
  const int64_t outputRows = turned ? storedColumns(r) : storedRows(r);
  const int64_t outputColumns = turned ? storedRows(r) : storedColumns(r);

  WalkEntry *entry = entryOf(handle);
  PictureWalk *walk = entry == nullptr ? nullptr : entry->walk;
  if (walk != nullptr &&
      (walk->picture.resolution() != r || (walk->picture.lumaOnly() && !lumaOnly))) {
    endWalk(handle);
    walk = nullptr;
  }
  const bool starts = output.top == 0 && output.left == 0 && output.right == outputColumns &&
                      output.bottom < outputRows;
  // A new walk across the planes' grain builds them afresh, laid out for it.
  if (walk != nullptr && starts && walk->picture.byColumns() != turned) {
    endWalk(handle);
    walk = nullptr;
  }
  const bool continues =
      walk != nullptr && sameColumns(walk->key, image, output) && output.top == walk->key.nextTop;
  if (walk == nullptr) {
    if (!starts) return false;
    walk = startWalk(handle);
    if (walk == nullptr) return false;
    const PCDrect picture{0, 0, static_cast<int16_t>(storedRows(r)),
                          static_cast<int16_t>(storedColumns(r))};
    // The build covers the whole stored picture, so its progress is counted over it.
    image.progressStep = static_cast<uint16_t>(65535 / storedRows(r) * 2);
    const PCDstatus built = walk->picture.build(handle, image, picture, lumaOnly, turned);
    if (built != pcdSuccess) {
      endWalk(handle);
      // Without the memory, or with a picture damaged somewhere below this strip, the usual
      // way still delivers what it can; a stop asked for is the request's answer.
      if (built != pcdAborted) return false;
      *status = built;
      return true;
    }
  }
  if (starts || continues) {
    walk->key = {image.format, image.transform, output.left, output.right, output.bottom};
  }
  *status = walk->picture.deliver(handle, image, stored, to);
  if (*status != pcdSuccess || ((starts || continues) && output.bottom == outputRows)) {
    endWalk(handle);
  }
  return true;
}

}  // namespace ir::pcd
