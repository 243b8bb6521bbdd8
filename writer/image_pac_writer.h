// Writes Photo CD Image Pacs and disc information files for fixtures, samples and pcdtool.
//
// Not part of libir_pcd: this is the project's own encoder, so every reader test is made from
// files it writes. All functions throw std::invalid_argument for input they cannot encode
// (wrong plane sizes, out-of-range options); they never write a file the options do not ask for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ir::writer {

inline constexpr int kBaseWidth = 768;
inline constexpr int kBaseHeight = 512;
inline constexpr int kFourBaseWidth = 1536;
inline constexpr int kFourBaseHeight = 1024;
inline constexpr int kSixteenBaseWidth = 3072;
inline constexpr int kSixteenBaseHeight = 2048;
inline constexpr std::size_t kSectorBytes = 2048;
inline constexpr std::size_t kHeaderBytes = 2048;

// Neutral chroma: grey pixels carry these values.
inline constexpr uint8_t kNeutralChroma1 = 156;
inline constexpr uint8_t kNeutralChroma2 = 137;

// Luma and half-size chroma planes, rows top first. width × height luma samples,
// (width / 2) × (height / 2) samples in each chroma plane. writeImagePac takes Base size.
struct YccPlanes {
  std::vector<uint8_t> luma, chroma1, chroma2;
  int width = kBaseWidth;
  int height = kBaseHeight;
};

// Interleaved R, G, B bytes, rows top first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Attribute bits 0-1: the turn a reader applies to show the stored (landscape) picture upright.
enum class StoredOrientation : uint8_t {
  asStored = 0,
  rotate90CounterClockwise = 1,
  rotate180 = 2,
  rotate90Clockwise = 3,
};

// Attribute bits 2-3. `invalid` exists so that fixtures for refused files can be written.
enum class HighestResolution : uint8_t {
  base = 0,
  fourBase = 1,
  sixteenBase = 2,
  invalid = 3,
};

// Header bytes 225-236. The first three bytes mark the block valid when they are "SBA".
struct SceneBalance {
  std::array<uint8_t, 3> signature{'S', 'B', 'A'};
  std::array<uint8_t, 3> extra{};  // header bytes 228, 229, 230, in file order
  int16_t red = 0;                 // stored big-endian at 231, 233, 235
  int16_t green = 0;
  int16_t blue = 0;
};

// Raw bytes placed at an offset of the 2048-byte header after every other field, for the
// description fields (header bytes 9-361) and for fixtures that need unusual headers.
struct HeaderBytes {
  std::size_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct ImagePacOptions {
  uint16_t version = 5;  // header bytes 7-8; readers refuse versions below 5
  StoredOrientation orientation = StoredOrientation::asStored;
  HighestResolution highestResolution = HighestResolution::base;
  uint8_t otherAttributeBits = 0;  // bits 4-7 of the attribute byte; readers ignore them
  // Interleave byte: a image sectors then b other sectors per group on the disc; b = 0 means
  // none. Sector numbers the writer stores are in interleaved numbering.
  uint8_t interleaveImageSectors = 0;        // a, 0-15
  uint8_t interleaveOtherSectors = 0;        // b, 0-15; non-zero needs a > 0
  std::optional<SceneBalance> sceneBalance;  // absent: bytes 225-236 stay zero
  // Overrides of the 16Base start and presence words (header 1539 and 1541). Without them the
  // writer stores what it wrote: 0 and 0 when the file holds no 16Base section.
  std::optional<uint16_t> sixteenBaseStartWord;
  std::optional<uint16_t> sixteenBasePresenceWord;
  std::vector<HeaderBytes> headerBytes;
};

// Where the parts of an Image Pac lie, in sectors of the file.
namespace layout {
inline constexpr uint32_t kHeaderSector = 1;
inline constexpr uint32_t kBase16Sector = 4;
inline constexpr uint32_t kBase4Sector = 23;
inline constexpr uint32_t kBaseSector = 96;
inline constexpr uint32_t kFourBaseLinePointerSector = 387;
inline constexpr uint32_t kFourBaseHuffmanSector = 388;
inline constexpr uint32_t kFourBaseRowsSector = 389;
// Sectors of a file that ends after the Base image.
inline constexpr uint32_t kBaseOnlySectors = 384;
}  // namespace layout

// Header offsets.
namespace header {
inline constexpr std::size_t kSignature = 0;  // "PCD_IPI"
inline constexpr std::size_t kVersion = 7;
inline constexpr std::size_t kSceneBalance = 225;
inline constexpr std::size_t kAttributes = 1538;
inline constexpr std::size_t kSixteenBaseStart = 1539;
inline constexpr std::size_t kSixteenBasePresence = 1541;
inline constexpr std::size_t kInterleave = 1545;
}  // namespace header

// A whole Image Pac holding the Base planes, Base/4 and Base/16 derived from them, and the
// header the options describe. Throws std::invalid_argument for planes other than Base size,
// a highest resolution of 4Base or 16Base (their residuals are made from planes of that size
// by writeHigherResolutionImagePac, writer/residual_writer.h; `invalid` is written as asked,
// for fixtures of refused files), or options that do not fit their fields. A fixture that
// needs another attribute byte patches it through headerBytes.
std::vector<uint8_t> writeImagePac(const YccPlanes &base, const ImagePacOptions &options = {});

// A sector number of the Image Pac in the interleaved numbering that the header and the line
// pointer tables store (a image sectors, then b other sectors per group; b = 0 leaves it).
uint16_t addInterleave(uint16_t sector, uint8_t a, uint8_t b);

// Only the 2048-byte header sector.
std::array<uint8_t, kHeaderBytes> buildHeader(const ImagePacOptions &options);

// Shrinks every plane by `factor` (2 or 4) in both directions, each sample the rounded mean of
// a factor × factor block. Base/4 is averageDown(base, 2), Base/16 averageDown(base, 4).
YccPlanes averageDown(const YccPlanes &planes, int factor);

// The stored form of one base image: for each pair of luma rows, the two luma rows, then the
// chroma-1 row and the chroma-2 row that go with them.
std::vector<uint8_t> rowPairs(const YccPlanes &planes);

// RGB of Base size to the YCC that a reader, with no colour settings and the default tone map,
// turns back into that RGB as closely as subsampled chroma and the tone map allow. A reader
// gives each stored chroma sample unchanged to the top-left pixel of its 2 x 2 block and
// interpolates the others, so samples are chosen for those pixels and luma then pixel by pixel
// for the chroma the reader will interpolate. Where the colour changes sharply, one column or
// row of pixels still gets a mixed colour.
YccPlanes rgbToYcc(const RgbImage &image);

// A picture in the landscape form an Image Pac stores, with the orientation that shows it
// upright: a 768 x 512 picture as it is; a 512 x 768 (portrait) one turned 90 degrees clockwise,
// to be turned back counter-clockwise by the reader. Throws std::invalid_argument otherwise.
struct StoredPicture {
  RgbImage landscape;
  StoredOrientation orientation = StoredOrientation::asStored;
};
StoredPicture toStoredOrientation(RgbImage picture);

// The disc information file: "PHOTO_CD", the version and the bytes a reader copies out
// (offsets 10-37), in one 2048-byte sector.
struct DiscInfoOptions {
  uint16_t version = 5;                   // stored high byte, low byte at offsets 8, 9
  std::array<uint8_t, 28> bytes10to37{};  // offsets 10-37 of the file
};
std::vector<uint8_t> writeDiscInfo(const DiscInfoOptions &options = {});

// A picture made in code: colour patches, grey and colour gradients, fine detail
// (one-pixel lines and a checkerboard) and a frame, at Base size.
RgbImage syntheticSceneRgb();
// The same scene as YCC planes: rgbToYcc(syntheticSceneRgb()).
YccPlanes syntheticScene();
// The scene at 16Base size: the Base scene enlarged smoothly, with detail one 16Base pixel
// wide in luma and one chroma sample wide in chroma where the Base scene has its own fine
// detail. Every residual of it fits in a signed byte, so a reader gets it back exactly.
YccPlanes syntheticScene16Base();
// The 16Base scene averaged down to 4Base size.
YccPlanes syntheticScene4Base();

// Header options of the built-in sample: the synthetic scene with a scene-balance block and a
// text in the description bytes.
ImagePacOptions sampleOptions();
std::vector<uint8_t> writeSampleImagePac();

}  // namespace ir::writer
