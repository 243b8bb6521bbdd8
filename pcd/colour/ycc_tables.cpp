// The YCC-to-RGB tables: coefficients from the colour buttons and scene balance, the seven
// product tables, and the decision to rebuild them only when the colour record changes.
#include "pcd/colour/ycc_tables.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "pcd/colour/folded_tables.h"
#include "pcd/colour/vector_sums.h"
#include "runtime/memory/allocation_flags.h"

namespace ir::pcd {
namespace {

// Keeps one global block of lookup tables in step with the caller's colour record. getYCCtables
// compares the record with the copy in toolkitState and, on a change or a new block, derives
// coefficients, fills the seven product tables and then the folded and vector forms made from
// them. The accessors find their parts at fixed offsets in that block, so getYCCtables must have
// succeeded first. The spread tone map refreshes itself separately, by comparing contents.
constexpr uint32_t kTableAllocFlags = memory::kZeroedMoveable;
constexpr uint8_t kSceneBalanceSignature[3] = {'S', 'B', 'A'};

// Entries 0..327 climb from 2 by one per entry, except that entry 30 climbs by two and these
// entries repeat the one before; the rest of the map is white.
constexpr int kFlatEntries[] = {
    22,  41,  53,  69,  76,  83,  94,  103, 112, 120, 127, 135, 142, 150, 157, 165, 172, 179, 186,
    193, 200, 207, 215, 223, 230, 237, 243, 249, 253, 257, 262, 264, 267, 270, 272, 275, 277, 279,
    281, 282, 284, 286, 287, 289, 291, 292, 294, 295, 296, 298, 299, 300, 301, 303, 304, 305, 306,
    307, 309, 310, 311, 312, 313, 314, 315, 317, 318, 319, 320, 321, 322, 323, 324, 325, 326, 327};
static_assert(std::size(kFlatEntries) == 76);
// 327 steps less 76 flat ones, plus the extra one at entry 30, raise the start value 2 to 254
// here, so the white that follows is one step up.
constexpr size_t kLastRisingEntry = 327;
constexpr size_t kDoubleStepEntry = 30;

constexpr std::array<uint8_t, kToneMapEntries> makeDefaultLut() {
  std::array<uint8_t, kToneMapEntries> map{};
  int value = 2;
  map[0] = 2;
  size_t flat = 0;
  for (size_t i = 1; i <= kLastRisingEntry; ++i) {
    // One index walks the list alongside i, so the list must stay in ascending order.
    if (flat < std::size(kFlatEntries) && static_cast<size_t>(kFlatEntries[flat]) == i) {
      ++flat;
    } else {
      value += i == kDoubleStepEntry ? 2 : 1;
    }
    map[i] = static_cast<uint8_t>(value);
  }
  for (size_t i = kLastRisingEntry + 1; i < kToneMapEntries; ++i) map[i] = 255;
  return map;
}

// Ten button steps multiply the gain by base once: brightness 10 gives 1.15931, 20 about 1.344,
// and 0 exactly 1. Negative steps divide.
double buttonPower(double base, int16_t button) noexcept { return std::pow(base, button / 10.0); }

bool sceneBalanceValid(const PCDcolors &colours) noexcept {
  return std::memcmp(colours.sceneBalanceSignature, kSceneBalanceSignature, 3) == 0;
}

FoldedTables &foldedArea(int16_t *words) noexcept {
  // The offset counts bytes, not table words, hence the cast before adding.
  return *reinterpret_cast<FoldedTables *>(reinterpret_cast<uint8_t *>(words) +
                                           kFoldedTablesOffset);
}

VectorSums &vectorSumsArea(int16_t *words) noexcept {
  return *reinterpret_cast<VectorSums *>(reinterpret_cast<uint8_t *>(words) + kVectorSumsOffset);
}

void buildTables(int16_t *words, const Coefficients &k) noexcept {
  for (size_t i = 0; i < kTableEntries; ++i) {
    const double luma = static_cast<double>(i);
    // Chroma is taken relative to its neutral byte: c1 source 156 gives product 0 and entry 0, and
    // smaller bytes give products of the opposite sign.
    const double c1 = static_cast<double>(static_cast<int>(i) - kNeutralC1);
    const double c2 = static_cast<double>(static_cast<int>(i) - kNeutralC2);
    words[kYtoR + i] = tableEntry(k.yR * luma);
    words[kYtoG + i] = tableEntry(k.yG * luma);
    words[kYtoB + i] = tableEntry(k.yB * luma);
    words[kC2toR + i] = tableEntry(k.c2R * c2);
    words[kC2toG + i] = tableEntry(k.c2G * c2);
    words[kC1toG + i] = tableEntry(k.c1G * c1);
    words[kC1toB + i] = tableEntry(k.c1B * c1);
  }
  // Exact equality is intended: with only brightness or saturation set, the three luma
  // coefficients come from identical arithmetic and match.
  toolkitState.sharedLuma = k.yR == k.yG && k.yG == k.yB ? 1 : 0;
  // Both derived forms read the finished words, so they come after the loop.
  foldTables(words, foldedArea(words));
  fitVectorSums(words, k, vectorSumsArea(words));
}

}  // namespace

constinit const std::array<uint8_t, kToneMapEntries> defaultLut = makeDefaultLut();

static_assert(makeDefaultLut()[64] == 64 && makeDefaultLut()[128] == 120 &&
              makeDefaultLut()[255] == 229 && makeDefaultLut()[327] == 254);

// Uses the cubic series for e^x on the magnitude, then inverts it for positive values: 120 gives x
// = 0.147825, e about 1.1593 and a gain of about 0.8626, while -120 gives 1.1593. Zero gives 1.
// The magnitude is taken as int, so -32768 does not overflow.
double sbaFactor(const uint8_t *value) noexcept {
  const int v = static_cast<int16_t>(static_cast<uint16_t>(value[0] << 8 | value[1]));
  const int a = v < 0 ? -v : v;
  const float x = static_cast<float>((a / 120.0) * 0.147825);
  const float square = x * x;
  const float cube = x * x * x;
  const double e = 1.0 + static_cast<double>(x) + static_cast<double>(square) / 2.0 +
                   static_cast<double>(cube) / 6.0;
  return v > 0 ? 1.0 / e : e;
}

Coefficients coefficientsFor(const PCDcolors *colours) noexcept {
  double rf = 1.0, gf = 1.0, bf = 1.0, s = 1.0;
  double nR = 1.0, nG = 1.0, nB = 1.0;
  if (colours != nullptr) {
    const PCDcolorButtons &b = colours->buttons;
    // Each colour button raises its own channel and lowers the other two; brightness scales all
    // three alike.
    rf = buttonPower(1.15931, b.brightness) * buttonPower(1.03128, b.red) *
         buttonPower(0.98169, b.green) * buttonPower(0.98169, b.blue);
    gf = buttonPower(1.15931, b.brightness) * buttonPower(0.97566, b.red) *
         buttonPower(1.02494, b.green) * buttonPower(0.97566, b.blue);
    bf = buttonPower(1.15931, b.brightness) * buttonPower(0.99386, b.red) *
         buttonPower(0.99386, b.green) * buttonPower(1.04406, b.blue);
    // Saturation enters only the chroma coefficients: 20 scales them by 1.1, and -200 would bring
    // them to zero.
    s = 1.0 + 0.005 * b.saturation;
    // Scene balance needs both the button and a matching signature; otherwise the gains stay 1.
    if (b.sceneBalance != 0 && sceneBalanceValid(*colours)) {
      nR = sbaFactor(colours->sceneBalanceValues);
      nG = sbaFactor(colours->sceneBalanceValues + 2);
      nB = sbaFactor(colours->sceneBalanceValues + 4);
    }
  }
  return Coefficients{
      .yR = (rf * 1.3584) * nR,
      .c2R = (s * rf * 1.8215) * nR,
      .yG = (gf * 1.3584) * nG,
      .c1G = (s * gf * 0.4302726) * nG,
      .c2G = (s * gf * 0.9271435) * nG,
      .yB = (bf * 1.3584) * nB,
      .c1B = (s * bf * 2.2179) * nB,
  };
}

// Truncation treats the signs differently: 346.392 becomes 346, but -249.5455 becomes -249.
int16_t tableEntry(double t) noexcept {
  const double rounded = t + 0.5;
  // Within 32 bits the entry keeps the low 16 bits of the truncated value. Extreme buttons can
  // push a product past that range or, as infinity times zero, to NaN; those have no integer
  // value, so they saturate (or give 0 for NaN) instead of converting undefinedly.
  if (std::isnan(rounded)) return 0;
  if (rounded >= 2147483648.0) return std::numeric_limits<int16_t>::max();
  if (rounded <= -2147483649.0) return std::numeric_limits<int16_t>::min();
  // The second cast wraps: 40000 is stored as -25536.
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

int16_t *tableWords() noexcept {
  return static_cast<int16_t *>(GlobalLock(toolkitState.ycctabshandle));
}

void foldTables(const int16_t *words, FoldedTables &folded) noexcept {
  for (size_t i = 0; i < kTableEntries; ++i) {
    folded.y[i] = foldLanes(words[kYtoB + i], words[kYtoG + i], words[kYtoR + i]);
    // Green subtracts both chroma products, so they are folded in negated and the three words of a
    // pixel need only be added. c1 adds nothing to red, nor c2 to blue.
    folded.c1[i] = foldLanes(words[kC1toB + i], -words[kC1toG + i], 0);
    folded.c2[i] = foldLanes(0, -words[kC2toG + i], words[kC2toR + i]);
  }
}

const FoldedTables *foldedTables() noexcept { return &foldedArea(tableWords()); }

const VectorSums *vectorSums() noexcept { return &vectorSumsArea(tableWords()); }

const SpreadToneMap *spreadToneMap(const uint8_t *toneMap) noexcept {
  auto &spread = *reinterpret_cast<SpreadToneMap *>(reinterpret_cast<uint8_t *>(tableWords()) +
                                                    kSpreadToneMapOffset);
  // Comparing contents rather than addresses catches a map edited in place. All 512 bytes must be
  // readable.
  if (std::memcmp(spread.source, toneMap, kToneMapEntries) != 0) {
    std::memcpy(spread.source, toneMap, kToneMapEntries);
    for (size_t i = 0; i < kToneMapEntries; ++i) {
      spread.blue[i] = toneMap[i];
      // Each channel sits in its own byte, so the three words combine into one pixel: 200 is
      // stored as 200, 51200 and 13107200.
      spread.green[i] = uint32_t{toneMap[i]} << 8;
      spread.red[i] = uint32_t{toneMap[i]} << 16;
    }
  }
  return &spread;
}

}  // namespace ir::pcd

using namespace ir::pcd;

PCDstatus getYCCtables(DataHandle colours) noexcept {
  const PCDcolors *record = nullptr;
  if (colours != nullptr) {
    // A null handle asks for the plain conversion; a handle holding a null pointer is an error.
    if (*colours == nullptr) return pcdBadParameter;
    record = static_cast<const PCDcolors *>(*colours);
  }

  bool changed = false;
  if (record != nullptr) {
    if (std::memcmp(record, &toolkitState.curColors, sizeof toolkitState.curColors) != 0) {
      std::memcpy(&toolkitState.curColors, record, sizeof toolkitState.curColors);
      changed = true;
    }
    // Set even when nothing changed. An all-zero record gives the same coefficients as no record,
    // so tables built for the plain conversion still fit it.
    toolkitState.curColorsValid = 1;
  } else if (toolkitState.curColorsValid == 1) {
    toolkitState.curColors = PCDcolors{};
    toolkitState.curColorsValid = 0;
    changed = true;
  }

  if (toolkitState.ycctabshandle == nullptr) {
    // The table words, then the folded tables derived from them.
    toolkitState.ycctabshandle = GlobalAlloc(kTableAllocFlags, kTableBlockBytes);
    // The colour copy may already be updated here, but the handle is still null, so the next call
    // forces a rebuild.
    if (toolkitState.ycctabshandle == nullptr) return pcdNoMemory;
    changed = true;
  }
  if (changed)
    buildTables(
        tableWords(),
        coefficientsFor(toolkitState.curColorsValid == 1 ? &toolkitState.curColors : nullptr));

  if (toolkitState.defaultLutH == nullptr) {
    toolkitState.defaultLutP = const_cast<uint8_t *>(defaultLut.data());
    toolkitState.defaultLutH = &toolkitState.defaultLutP;
  }
  return pcdSuccess;
}

void PCDFreeYCChandles(void) noexcept {
  GlobalFree(toolkitState.ycctabshandle);
  // The null handle makes the next getYCCtables allocate and rebuild even for unchanged colours.
  // Pointers obtained from the accessors are dead from here on.
  toolkitState.ycctabshandle = nullptr;
}
