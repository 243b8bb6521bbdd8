// Writes the seed corpora of the fuzz targets: make_corpus <folder> fills <folder>/<target>/.
//
// Every seed is made here, by the project's writer or by the library itself, and kept small:
// Image Pacs are cut short (a whole Base Image Pac is 786 KB), so most seeds end inside the
// Base/16 or Base/4 image.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/extension_input.h"
#include "fuzz/four_base_input.h"
#include "fuzz/image_pac_input.h"
#include "fuzz/sixteen_base_input.h"
#include "fuzz/sixty_four_base_input.h"
#include "ir_pcd/storage.h"
#include "ir_pcd/stream.h"
#include "writer/extension_writer.h"
#include "writer/image_pac_writer.h"
#include "writer/sixty_four_base_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kDocumentSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
using Bytes = std::vector<uint8_t>;
namespace wr = ir::writer;

// Seeds up to this size are kept in the tree; larger ones (whole pictures with residuals, big
// documents) are made again before each fuzzing run, into a folder of their own.
constexpr size_t kStoredSeedLimit = size_t{512} << 10;

// Where seeds go: stored seeds under storedRoot, large ones under largeRoot, each in the
// target's folder; an empty root drops those seeds.
fs::path storedRoot, largeRoot;

void write(const fs::path &folder, const std::string &name, const Bytes &bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// folder is <root>/<target>, as main hands it to the seed makers.
void save(const fs::path &folder, const std::string &name, const Bytes &bytes) {
  const fs::path &root = bytes.size() <= kStoredSeedLimit ? storedRoot : largeRoot;
  if (!root.empty()) write(root / folder.filename(), name, bytes);
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Deterministic choice bytes.
Bytes pseudoRandom(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t state = seed * 2654435761u + 12345u;
  for (auto &b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return out;
}

// --- image_pac: kControlBytes of choices, then an Image Pac cut at a sector.

Bytes cut(Bytes pac, uint32_t sectors) {
  pac.resize(std::min<size_t>(pac.size(), size_t{sectors} * wr::kSectorBytes));
  return pac;
}

// Choices for four whole-picture requests at the given resolutions.
Bytes wholePictures(std::initializer_list<uint8_t> resolutions, uint8_t format, uint8_t transform) {
  Bytes control;
  control.push_back(3);  // four requests
  control.push_back(0);
  for (const uint8_t r : resolutions) {
    const Bytes request = {
        r, 0, static_cast<uint8_t>(format - 10), 0, transform, 0, 0, /*shape*/ 0, /*null rect*/ 1};
    control.insert(control.end(), request.begin(), request.end());
  }
  control.resize(ir::fuzz::kControlBytes, 0);
  return control;
}

void imagePacSeeds(const fs::path &folder) {
  const wr::YccPlanes scene = wr::syntheticScene();
  const auto pac = [&](const wr::ImagePacOptions &options) {
    return wr::writeImagePac(scene, options);
  };
  const auto withAttribute = [](uint8_t attribute) {
    wr::ImagePacOptions options = wr::sampleOptions();
    options.headerBytes.push_back({wr::header::kAttributes, {attribute}});
    return options;
  };
  const Bytes sample = wr::writeSampleImagePac();
  const Bytes random = pseudoRandom(ir::fuzz::kControlBytes, 1);

  // Base/16 and Base/64 whole, in each format; the file ends after Base/16.
  save(folder, "base16-luma.bin",
       wholePictures({0, 1, 0, 1}, 10, 0) + cut(sample, wr::layout::kBase4Sector));
  save(folder, "base16-bgr.bin",
       wholePictures({1, 0, 1, 0}, 11, 4) + cut(sample, wr::layout::kBase4Sector));
  save(folder, "base16-ycc.bin",
       wholePictures({1, 1, 0, 0}, 12, 7) + cut(sample, wr::layout::kBase4Sector));
  // The same from a file, read through the sector buffer.
  Bytes fromFile = wholePictures({1, 2, 0, 3}, 11, 2);
  fromFile[ir::fuzz::kFileChoice] = 1;
  save(folder, "file-base16.bin", fromFile + cut(sample, wr::layout::kBase4Sector));
  // Into Base/4: its top rows are there, the rest is missing.
  save(folder, "base4-top-rows.bin", random + cut(sample, 48));
  // The first rows of Base (the largest seed).
  save(folder, "base-top-rows.bin",
       pseudoRandom(ir::fuzz::kControlBytes, 2) + cut(sample, wr::layout::kBaseSector + 4));
  // Each stored orientation.
  for (uint8_t turn = 0; turn < 4; ++turn) {
    wr::ImagePacOptions options = wr::sampleOptions();
    options.orientation = static_cast<wr::StoredOrientation>(turn);
    save(folder, "orientation-" + std::to_string(turn) + ".bin",
         pseudoRandom(ir::fuzz::kControlBytes, 10 + turn) +
             cut(pac(options), wr::layout::kBase4Sector));
  }
  // Interleaved sector numbers.
  {
    wr::ImagePacOptions options = wr::sampleOptions();
    options.interleaveImageSectors = 3;
    options.interleaveOtherSectors = 1;
    save(folder, "interleave-3-1.bin", random + cut(pac(options), wr::layout::kBase4Sector));
  }
  // Headers that claim 4Base or 16Base: the higher resolutions are asked for and their data is
  // missing (the file is cut long before it).
  save(folder, "claims-4base.bin",
       wholePictures({4, 3, 4, 1}, 11, 0) +
           cut(pac(withAttribute(1 << 2)), wr::layout::kBase4Sector));
  {
    wr::ImagePacOptions options = withAttribute(2 << 2);
    options.sixteenBaseStartWord = 1000;
    options.sixteenBasePresenceWord = 1;
    save(folder, "claims-16base.bin",
         wholePictures({5, 4, 6, 0}, 12, 3) + cut(pac(options), wr::layout::kBase4Sector));
  }
  // Refused and nearly empty files.
  save(folder, "invalid-resolution.bin", random + cut(pac(withAttribute(3 << 2)), 4));
  {
    wr::ImagePacOptions options = wr::sampleOptions();
    options.version = 4;
    save(folder, "version-4.bin", random + cut(pac(options), 4));
  }
  save(folder, "header-only.bin", random + cut(sample, 2));
  save(folder, "header-short.bin", random + cut(sample, 1));
}

// --- image_pac with real residuals: whole 4Base and 16Base Image Pacs from the writer, cut
// inside their residual sections and damaged there. Rectangles inside the picture (shape 1)
// are compared by the target with the whole picture at the same resolution.

struct InsideRequest {
  uint8_t resolution, format, transform;
  uint8_t top, bottom, left, right;  // fractions of the picture, in 255ths
};

Bytes insideRequests(std::initializer_list<InsideRequest> requests, bool fromFile = false) {
  Bytes control{static_cast<uint8_t>(requests.size() - 1), 0};
  for (const InsideRequest &r : requests) {
    const Bytes request = {r.resolution,
                           0,
                           static_cast<uint8_t>(r.format - 10),
                           0,
                           r.transform,
                           0,
                           /*switches*/ 0,
                           /*shape*/ 1,
                           r.top,
                           r.bottom,
                           r.left,
                           r.right};
    control.insert(control.end(), request.begin(), request.end());
  }
  control.resize(ir::fuzz::kControlBytes, 0);
  control[ir::fuzz::kFileChoice] = fromFile ? 1 : 0;
  return control;
}

// The same bytes with n pseudo-random bytes of [from, to) replaced.
Bytes damaged(Bytes bytes, size_t from, size_t to, size_t n, uint32_t seed) {
  to = std::min(to, bytes.size());
  if (from >= to) return bytes;
  const Bytes choice = pseudoRandom(3 * n, seed);
  for (size_t i = 0; i < n; ++i) {
    const size_t at =
        from + (size_t{choice[3 * i]} << 16 | size_t{choice[3 * i + 1]} << 8 | choice[3 * i + 2]) %
                   (to - from);
    bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (choice[3 * i] % 8)));
  }
  return bytes;
}

Bytes cutBytes(Bytes bytes, size_t n) {
  bytes.resize(std::min(bytes.size(), n));
  return bytes;
}

const wr::HigherResolutionImagePac &sixteenBasePac() {
  static const wr::HigherResolutionImagePac pac =
      wr::writeHigherResolutionImagePac(wr::syntheticScene16Base());
  return pac;
}

void higherResolutionImagePacSeeds(const fs::path &folder) {
  const Bytes &four = ir::fuzz::fourBaseImagePac();
  const size_t fourStart = ir::fuzz::kFourBaseTailOffset;
  const Bytes &sixteen = sixteenBasePac().bytes;
  const size_t sixteenStart = size_t{sixteenBasePac().sixteenBaseStartSector} * wr::kSectorBytes;
  const size_t sector = wr::kSectorBytes;

  // Whole pictures: rectangles at 4Base and 16Base, each compared with its whole picture.
  save(folder, "four-base-rects.bin",
       insideRequests(
           {{4, 11, 0, 10, 40, 20, 60}, {4, 10, 5, 200, 255, 0, 30}, {3, 12, 2, 0, 90, 100, 255}}) +
           four);
  save(folder, "four-base-rects-file.bin",
       insideRequests({{4, 12, 7, 120, 130, 240, 255}, {4, 11, 1, 0, 10, 0, 255}}, true) + four);
  save(folder, "sixteen-base-rects.bin",
       insideRequests({{5, 11, 0, 100, 104, 50, 60}, {4, 10, 3, 250, 255, 250, 255}}) + sixteen);
  save(folder, "sixteen-base-rects-file.bin",
       insideRequests({{5, 12, 6, 0, 3, 200, 210}}, true) + sixteen);
  // Cut inside the last rows of a residual section, and in the middle of one.
  save(folder, "four-base-short-last-row.bin",
       insideRequests({{4, 10, 0, 250, 255, 0, 255}, {4, 11, 0, 240, 255, 100, 120}}) +
           cutBytes(four, four.size() - 2 * sector));
  save(folder, "four-base-cut-half.bin",
       insideRequests({{4, 11, 0, 0, 20, 0, 40}, {4, 12, 0, 200, 220, 0, 40}}) +
           cutBytes(four, fourStart + (four.size() - fourStart) / 2));
  save(folder, "sixteen-base-short-last-row.bin",
       insideRequests({{5, 10, 0, 254, 255, 0, 20}, {5, 11, 2, 253, 255, 240, 255}}) +
           cutBytes(sixteen, sixteen.size() - 2 * sector));
  save(folder, "sixteen-base-cut-in-four-base.bin",
       insideRequests({{4, 11, 0, 250, 255, 0, 30}, {5, 10, 0, 0, 2, 0, 10}}) +
           cutBytes(sixteen, sixteenStart - 3 * sector));
  save(folder, "sixteen-base-cut-half.bin",
       insideRequests({{5, 11, 4, 100, 102, 0, 20}, {5, 12, 0, 0, 1, 0, 255}}) +
           cutBytes(sixteen, sixteenStart + (sixteen.size() - sixteenStart) / 2));
  // Damaged line pointers, Huffman tables and residual rows.
  save(folder, "four-base-damaged-rows.bin",
       insideRequests({{4, 11, 0, 30, 60, 30, 60}, {4, 10, 0, 0, 255, 0, 5}}) +
           damaged(four, fourStart + 4 * sector, four.size(), 40, 31));
  save(folder, "four-base-damaged-tables.bin",
       insideRequests({{4, 12, 0, 100, 110, 0, 255}}) +
           damaged(four, fourStart, fourStart + 4 * sector, 12, 32));
  save(folder, "sixteen-base-damaged-pointers.bin",
       insideRequests({{5, 11, 0, 10, 12, 0, 30}, {5, 10, 0, 200, 201, 200, 220}}) +
           damaged(sixteen, sixteenStart + wr::layout::kSixteenBaseLinePointerOffset * sector,
                   sixteenStart + wr::layout::kSixteenBaseHuffmanOffset * sector, 16, 33));
  save(folder, "sixteen-base-damaged-huffman.bin",
       insideRequests({{5, 12, 0, 50, 51, 0, 60}}) +
           damaged(sixteen, sixteenStart + wr::layout::kSixteenBaseHuffmanOffset * sector,
                   sixteenStart + wr::layout::kSixteenBaseRowsOffset * sector, 8, 34));
  save(folder, "sixteen-base-damaged-rows.bin",
       insideRequests({{5, 11, 0, 120, 122, 80, 100}, {4, 11, 0, 120, 125, 80, 100}}) +
           damaged(sixteen, sixteenStart + wr::layout::kSixteenBaseRowsOffset * sector,
                   sixteen.size(), 60, 35));
}

// Walks through whole 4Base and 16Base pictures in strips, as an import reads them, each strip
// compared by the target with the whole picture (switches bit 3).
struct WalkRequest {
  uint8_t resolution, format, transform;
  bool sharpen;
  uint8_t height;  // block_requests.h: 0 one row, 1 three, 2 113, 3 the kernels' 2f
};

Bytes walkRequests(std::initializer_list<WalkRequest> requests, bool fromFile = false) {
  Bytes control{static_cast<uint8_t>(requests.size() - 1), 0};
  for (const WalkRequest &r : requests) {
    const Bytes request = {
        r.resolution, 0, static_cast<uint8_t>(r.format - 10),           0,
        r.transform,  0, static_cast<uint8_t>(8 | (r.sharpen ? 1 : 0)), r.height};
    control.insert(control.end(), request.begin(), request.end());
  }
  control.resize(ir::fuzz::kControlBytes, 0);
  control[ir::fuzz::kFileChoice] = fromFile ? 1 : 0;
  return control;
}

void walkSeeds(const fs::path &folder) {
  const Bytes &four = ir::fuzz::fourBaseImagePac();
  const Bytes &sixteen = sixteenBasePac().bytes;
  // Transforms 0, 4 and 6 with one, three and 113 rows; one walk per 16Base seed, which costs
  // two whole pictures.
  save(folder, "four-base-walks.bin",
       walkRequests({{4, 11, 0, false, 0}, {4, 10, 4, false, 1}, {4, 12, 6, false, 2}}) + four);
  save(folder, "four-base-walks-sharpened.bin",
       walkRequests({{4, 10, 0, true, 2}, {4, 11, 4, true, 0}, {4, 12, 6, true, 3}}) + four);
  save(folder, "four-base-walks-file.bin",
       walkRequests({{4, 11, 4, false, 1}, {4, 10, 6, true, 0}}, true) + four);
  save(folder, "sixteen-base-walk-rows.bin", walkRequests({{5, 11, 0, false, 0}}) + sixteen);
  save(folder, "sixteen-base-walk-turned-4.bin", walkRequests({{5, 10, 4, false, 1}}) + sixteen);
  save(folder, "sixteen-base-walk-turned-6.bin", walkRequests({{5, 12, 6, true, 2}}) + sixteen);
}

// --- sixty_four_base_walk: kWalkControlBytes of choices, the Image Pac, the extension files.

struct WalkChoices {
  uint8_t resolution = 0;  // 0 64Base, 6 16Base, 7 4Base
  uint8_t format = 11, transform = 0, switches = 0;
  uint16_t height = 1;
  uint16_t interruptAfter = 0xFFFF, stopAfter = 0;
  std::array<uint8_t, 4> interruption{0, 0, 0, 0}, after{0, 0, 0, 0};  // top, bottom, left, right
  std::array<int16_t, 4> filter{-300, 1900, -500, 1100};
};

Bytes littleEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes walkControl(const WalkChoices &c) {
  namespace at = ir::fuzz::walk_choice;
  Bytes out(ir::fuzz::kWalkControlBytes, 0);
  const auto word = [&](size_t i, uint16_t v) {
    out[i] = static_cast<uint8_t>(v & 0xFF);
    out[i + 1] = static_cast<uint8_t>(v >> 8);
  };
  out[at::kResolution] = c.resolution;
  out[at::kFormat] = static_cast<uint8_t>(c.format - 10);
  out[at::kTransform] = c.transform;
  out[at::kSwitches] = c.switches;
  word(at::kStripHeight, c.height);
  word(at::kInterruptAfter, c.interruptAfter);
  word(at::kStopAfter, c.stopAfter);
  std::copy(c.interruption.begin(), c.interruption.end(), out.begin() + at::kInterruption);
  std::copy(c.after.begin(), c.after.end(), out.begin() + at::kRectangleAfter);
  for (size_t i = 0; i < 4; ++i) word(at::kFilter + 2 * i, static_cast<uint16_t>(c.filter[i]));
  return out;
}

// The choices, then the Image Pac and the files as the target's layout lists them.
Bytes walkInput(const WalkChoices &c, const Bytes &imagePac,
                const std::vector<wr::ExtensionSetFile> &files) {
  Bytes out = walkControl(c) + littleEndian32(static_cast<uint32_t>(imagePac.size())) + imagePac;
  for (const wr::ExtensionSetFile &f : files)
    out = out + Bytes{static_cast<uint8_t>(f.kind), static_cast<uint8_t>(f.fileClass)} +
          text(f.name) + Bytes{0} + littleEndian32(static_cast<uint32_t>(f.bytes.size())) + f.bytes;
  return out;
}

// The files with each one cut to at most n bytes.
std::vector<wr::ExtensionSetFile> cutFiles(std::vector<wr::ExtensionSetFile> files, size_t n) {
  for (wr::ExtensionSetFile &f : files) f.bytes.resize(std::min(f.bytes.size(), n));
  return files;
}

void sixtyFourBaseWalkSeeds(const fs::path &folder) {
  // Few seeds: each is a whole 64Base picture that the target decodes at least twice.
  const wr::YccPlanes scene = wr::syntheticScene64Base();
  const wr::SixtyFourBaseSet set = wr::writeSixtyFourBaseSet(scene);
  wr::SixtyFourBaseOptions lower;
  lower.lowerClassesInExtension = true;
  lower.dataFilesPerClass = 2;
  const wr::SixtyFourBaseSet withLower = wr::writeSixtyFourBaseSet(scene, lower);

  // A portrait import: one-row strips of a turned picture, in luma, interrupted in colour.
  // (Whole pictures in colour cost twice what they cost in luma, so most seeds are in luma.)
  WalkChoices turned;
  turned.format = 10;
  turned.transform = 4;
  turned.switches = 8;
  turned.interruptAfter = 3000;
  turned.interruption = {30, 90, 0, 8};
  turned.after = {10, 40, 200, 230};
  save(folder, "turned-rows-luma.bin", walkInput(turned, set.imagePac, set.files));
  // Upright, 113 rows, sharpened, interrupted by a rectangle of the same settings.
  WalkChoices upright;
  upright.format = 10;
  upright.switches = 1;
  upright.height = 113;
  upright.interruptAfter = 5;
  upright.interruption = {0, 60, 250, 255};
  upright.after = {128, 129, 0, 255};
  save(folder, "upright-113-sharpened.bin", walkInput(upright, set.imagePac, set.files));
  // Transform 6 in three-row strips, interrupted in another format; classes 4 and 5 from the
  // extension.
  WalkChoices six;
  six.format = 12;
  six.transform = 6;
  six.switches = 8;
  six.height = 3;
  six.interruptAfter = 700;
  six.interruption = {100, 110, 3, 250};
  six.after = {254, 255, 0, 20};
  save(folder, "turned-6-interrupted.bin", walkInput(six, withLower.imagePac, withLower.files));
  // Upright in colour, sharpened with the input's filter, in strips of 2f rows, closed in the
  // middle of the walk.
  WalkChoices stopped;
  stopped.switches = 3;
  stopped.height = 16;
  stopped.stopAfter = 200;
  save(folder, "stopped-custom-filter.bin",
       walkInput(stopped, withLower.imagePac, withLower.files));

  // Small seeds kept in the tree: the Image Pac cut short (64Base is then not offered) with
  // the set's files cut too, and a set at 16Base whose Image Pac ends inside Base.
  WalkChoices small;
  small.height = 3;
  save(folder, "header-and-set.bin",
       walkInput(small, cut(set.imagePac, 2), cutFiles(set.files, 8192)));
  small.resolution = 6;
  save(folder, "base-and-set-at-16base.bin",
       walkInput(small, cut(withLower.imagePac, wr::layout::kBase4Sector),
                 cutFiles(withLower.files, 16384)));
}

// --- four_base: kControlBytes of choices, then the 4Base section, cut short.

// Four rectangles at 4Base (shape 1: inside the picture, from the given corner bytes).
Bytes fourBaseRequests(uint8_t format, uint8_t transform, uint8_t top, uint8_t bottom) {
  Bytes control{3, 0};
  for (uint8_t i = 0; i < 4; ++i) {
    const uint8_t left = static_cast<uint8_t>(i * 60);
    const Bytes request = {4,
                           0,
                           static_cast<uint8_t>(format - 10),
                           0,
                           static_cast<uint8_t>((transform + i) % 8),
                           0,
                           /*switches*/ 0,
                           /*shape*/ 1,
                           top,
                           bottom,
                           left,
                           static_cast<uint8_t>(left + 40)};
    control.insert(control.end(), request.begin(), request.end());
  }
  control.resize(ir::fuzz::kControlBytes, 0);
  return control;
}

void fourBaseSeeds(const fs::path &folder) {
  const Bytes &pac = ir::fuzz::fourBaseImagePac();
  const Bytes tail(pac.begin() + static_cast<std::ptrdiff_t>(ir::fuzz::kFourBaseTailOffset),
                   pac.end());
  const auto first = [&](size_t n) {
    return Bytes(tail.begin(),
                 tail.begin() + static_cast<std::ptrdiff_t>(std::min(n, tail.size())));
  };
  // The top rows of 4Base are in the file, the rest is missing.
  save(folder, "top-rows-ycc.bin", fourBaseRequests(12, 0, 0, 20) + first(90 * 1024));
  save(folder, "top-rows-bgr.bin", fourBaseRequests(11, 4, 0, 12) + first(60 * 1024));
  save(folder, "top-rows-luma.bin", fourBaseRequests(10, 2, 2, 6) + first(40 * 1024));
  // Only the line pointers and the Huffman table.
  save(folder, "tables-only.bin",
       pseudoRandom(ir::fuzz::kControlBytes, 20) + first(5 * wr::kSectorBytes));
  // The whole section, and its last row cut short; damaged rows.
  save(folder, "whole-bottom-rows.bin", fourBaseRequests(11, 0, 245, 255) + tail);
  save(folder, "short-last-row.bin",
       fourBaseRequests(10, 0, 250, 255) + first(tail.size() - 2 * wr::kSectorBytes));
  save(
      folder, "damaged-rows.bin",
      fourBaseRequests(12, 1, 100, 140) + damaged(tail, 4 * wr::kSectorBytes, tail.size(), 30, 41));
}

// --- file_info: source (bit 0: file), record size, then an Image Pac cut short.

void fileInfoSeeds(const fs::path &folder) {
  const Bytes sample = wr::writeSampleImagePac();
  wr::ImagePacOptions portrait = wr::sampleOptions();
  portrait.orientation = wr::StoredOrientation::rotate90Clockwise;
  wr::ImagePacOptions old = wr::sampleOptions();
  old.version = 4;
  save(folder, "memory-header.bin", Bytes{0, 0} + cut(sample, 2));
  save(folder, "file-base16.bin", Bytes{1, 0} + cut(sample, wr::layout::kBase4Sector));
  save(folder, "memory-portrait.bin",
       Bytes{0, 0} + cut(wr::writeImagePac(wr::syntheticScene(), portrait), 4));
  save(folder, "short-record.bin", Bytes{0, 200} + cut(sample, 2));
  save(folder, "version-4.bin", Bytes{1, 0} + cut(wr::writeImagePac(wr::syntheticScene(), old), 2));
}

// --- extension: kExtensionChoiceBytes of choices, then the files.

Bytes extensionFile(uint8_t kind, uint8_t fileClass, const std::string &name, const Bytes &bytes) {
  if (bytes.size() > 0xFFFF) throw std::runtime_error("extension seed file too large");
  return Bytes{kind, fileClass} + text(name) +
         Bytes{0, static_cast<uint8_t>(bytes.size() & 0xFF),
               static_cast<uint8_t>(bytes.size() >> 8)} +
         bytes;
}

Bytes extensionChoices(uint8_t resolution, uint8_t fileClass, uint8_t component, int16_t top,
                       int16_t left, uint8_t height, uint8_t width, uint8_t secondClass) {
  namespace c = ir::fuzz::extension_choice;
  Bytes out(ir::fuzz::kExtensionChoiceBytes, 0);
  out[c::kResolution] = resolution;
  out[c::kClass] = fileClass;
  out[c::kComponent] = component;
  out[c::kTop] = static_cast<uint8_t>(top & 0xFF);
  out[c::kTop + 1] = static_cast<uint8_t>((top >> 8) & 0xFF);
  out[c::kLeft] = static_cast<uint8_t>(left & 0xFF);
  out[c::kLeft + 1] = static_cast<uint8_t>((left >> 8) & 0xFF);
  out[c::kHeight] = height;
  out[c::kWidth] = width;
  out[c::kPixelStep] = 0;
  out[c::kSecondClass] = secondClass;
  return out;
}

// Codes for every residual value: 1 in 2 bits, the others in 9.
std::vector<wr::ExtensionCode> everyValueCodes() {
  std::vector<std::pair<int8_t, uint8_t>> lengths{{1, 2}};
  for (int v = -128; v <= 127; ++v)
    if (v != 1) lengths.emplace_back(static_cast<int8_t>(v), 9);
  return wr::canonicalCodes(lengths);
}

wr::ExtensionRegion extensionRegion(uint8_t component, int16_t width, int16_t height,
                                    int16_t segmentWidth, int16_t left, int16_t top,
                                    uint16_t dataFile = 0) {
  wr::ExtensionRegion r;
  r.component = component;
  r.width = width;
  r.height = height;
  r.storedLeft = left;
  r.storedTop = top;
  r.segmentWidth = segmentWidth;
  r.codes = everyValueCodes();
  r.dataFile = dataFile;
  for (int i = 0; i < height * width; ++i)
    r.residuals.push_back(static_cast<int8_t>(i * 7 % 23 - 11));
  return r;
}

// INFO.IPE, then INFO.IC and the data files of one class.
Bytes extensionFiles(uint8_t flags, uint8_t fileClass, const wr::ExtensionClass &description,
                     std::optional<std::string> text = std::nullopt) {
  Bytes out = extensionFile(0, 0, "", wr::writeInfoIpe({0, flags, std::move(text)}));
  const wr::ExtensionClassFiles files = wr::writeExtensionClass(description);
  out = out + extensionFile(1, fileClass, "", files.description);
  for (size_t i = 0; i < files.dataFiles.size(); ++i)
    out = out + extensionFile(2, fileClass, description.dataFileNames[i], files.dataFiles[i]);
  return out;
}

void extensionSeeds(const fs::path &folder) {
  const auto described = [](uint16_t fileClass, std::vector<wr::ExtensionRegion> regions,
                            std::vector<std::string> names = {"IMG0001.D01"}) {
    wr::ExtensionClass c;
    c.resolutionNumber = static_cast<uint16_t>(fileClass - 1);
    c.dataFileNames = std::move(names);
    c.regions = std::move(regions);
    return c;
  };
  save(folder, "class6-luma.bin",
       extensionChoices(6, 6, 0, 0, 0, 8, 16, 6) +
           extensionFiles(0x20, 6, described(6, {extensionRegion(0, 16, 8, 8, 0, 0)})));
  save(folder, "class5-chroma.bin",
       extensionChoices(5, 5, 1, 2, 4, 6, 6, 4) +
           extensionFiles(0x10, 5,
                          described(5, {extensionRegion(1, 8, 4, 4, 4, 2),
                                        extensionRegion(0, 8, 8, 8, 0, 0)})));
  save(folder, "class4-two-files.bin",
       extensionChoices(6, 4, 0, 1, 1, 12, 12, 5) +
           extensionFiles(0x38, 4,
                          described(4,
                                    {extensionRegion(0, 12, 12, 4, 0, 0, 0),
                                     extensionRegion(2, 6, 6, 6, 0, 0, 1)},
                                    {"IMG0001.D01", "IMG0001.D02"}),
                          "ir_pcd extension"));
  wr::ExtensionClass refused = described(6, {extensionRegion(0, 8, 8, 8, 0, 0)});
  refused.author = {'S', 'O', 'M', 'E', 'O', 'N', 'E', 'E', 'L', 'S', 'E'};
  save(folder, "refused-author.bin",
       extensionChoices(6, 6, 0, 0, 0, 4, 4, 6) + extensionFiles(0x20, 6, refused));
  save(folder, "info-ipe-only.bin",
       extensionChoices(4, 1, 0, 0, 0, 1, 1, 2) +
           extensionFile(0, 0, "", wr::writeInfoIpe({7, 0x3F, "text"})));
}

// --- profile: section, key, value, default (zero-terminated), buffer size, change, file text.

Bytes profileChoices(const std::string &section, const std::string &key, const std::string &value,
                     const std::string &fallback, uint16_t bufferSize, uint8_t change) {
  Bytes out = text(section) + Bytes{0} + text(key) + Bytes{0} + text(value) + Bytes{0} +
              text(fallback) + Bytes{0};
  out.push_back(static_cast<uint8_t>(bufferSize & 0xFF));
  out.push_back(static_cast<uint8_t>(bufferSize >> 8));
  out.push_back(change);
  return out;
}

void profileSeeds(const fs::path &folder) {
  const std::string plain =
      "; settings\n[Photo CD]\nResolution=3\nFormat = 0x0B\nName=ir_pcd "
      "synthetic\n\n[Output]\nPath=/tmp/out\n";
  save(folder, "set-lf.bin",
       profileChoices("Photo CD", "Resolution", "4", "none", 64, 0) + text(plain));
  std::string crlf;
  for (const char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  save(folder, "remove-key-crlf.bin",
       profileChoices("photo cd", "FORMAT", "", "-", 8, 1) + text(crlf));
  std::string cr;
  for (const char c : plain) cr += c == '\n' ? '\r' : c;
  save(folder, "remove-section-cr.bin",
       profileChoices("Output", "Path", "", "", 200, 2) + text(cr));
  save(folder, "new-section.bin",
       profileChoices("New", "Key", "Value;not a comment", "d", 3, 0) + text(plain));
  save(folder, "long-line.bin",
       profileChoices("Long", "Key", "v", "d", 299, 0) +
           text("[Long]\nKey=" + std::string(400, 'x') + "\n[Next]\nA=1"));
  save(folder, "no-line-end.bin",
       profileChoices("A", "B", "C", "D", 16, 3) + text("[A]\nB=0x7fffffff"));
  save(folder, "empty.bin", profileChoices("A", "B", "C", "D", 16, 0));
}

// --- storage: one choice byte, then a compound document written by the library.

struct StreamLayout {
  std::string path;  // storages separated by '/'
  size_t size;
};

Bytes writeDocument(const std::vector<StreamLayout> &streams) {
  const std::string path =
      (fs::temp_directory_path() / ("ir_pcd_corpus_" + std::to_string(getpid()) + ".cfb")).string();
  std::string name = path;
  StreamHandle file = qmxOpen(name.data(), nullptr, QMX_MODE_WRITE);
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  StreamHandle root = qmxCreateStorage(file, nullptr, QMX_ROOT_ENTRY_NAME);
  std::vector<std::pair<std::string, StreamHandle>> storages{{"", root}};
  const auto storageFor = [&](const std::string &storagePath) {
    for (const auto &[p, h] : storages)
      if (p == storagePath) return h;
    StreamHandle parent = root;
    const size_t slash = storagePath.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "" : storagePath.substr(0, slash);
    for (const auto &[p, h] : storages)
      if (p == parentPath) parent = h;
    StreamHandle made = qmxCreateStorage(
        file, parent, storagePath.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    storages.emplace_back(storagePath, made);
    return made;
  };
  uint32_t seed = 0;
  for (const StreamLayout &layout : streams) {
    const size_t slash = layout.path.rfind('/');
    StreamHandle parent =
        slash == std::string::npos ? root : storageFor(layout.path.substr(0, slash));
    StreamHandle stream = qmxCreateStream(
        parent, layout.path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    const Bytes data = pseudoRandom(layout.size, ++seed);
    if (stream == nullptr ||
        (!data.empty() && qmxWrite(stream, data.data(), static_cast<int32_t>(data.size())) !=
                              static_cast<int32_t>(data.size())))
      throw std::runtime_error("cannot write stream " + layout.path);
    qmxCloseStream(stream);
  }
  for (auto it = storages.rbegin(); it != storages.rend(); ++it)
    if (!it->first.empty()) qmxCloseStorage(it->second);
  if (qmxCloseStorage(root) != 0 || qmxClose(file) != 0)
    throw std::runtime_error("cannot finish " + path);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// Documents written by another implementation of the format (gsf createole, from
// libgsf-bin), when it is installed: the same seeds every time, since the streams' bytes are
// made here.
void otherWritersDocuments(const fs::path &folder) {
  if (std::system("command -v gsf >/dev/null 2>&1") != 0) {
    std::cerr << "make_corpus: gsf not found; no gsf documents in the storage seeds\n";
    return;
  }
  const fs::path work =
      fs::temp_directory_path() / ("ir_pcd_corpus_gsf_" + std::to_string(getpid()));
  fs::create_directories(work);
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, size_t>> files;
  };
  const Case cases[] = {{"gsf-small.bin", {{"Contents", 100}, {"Summary", 3000}, {"Notes", 5000}}},
                        {"gsf-large.bin", {{"Big", size_t{8} << 20}, {"Small", 64}}}};
  uint32_t seed = 100;
  for (const Case &c : cases) {
    std::string command = "cd '" + work.string() + "' && gsf createole out.ole";
    for (const auto &[name, size] : c.files) {
      write(work, name, pseudoRandom(size, ++seed));
      command += " " + name;
    }
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gsf createole failed");
    std::ifstream in(work / "out.ole", std::ios::binary);
    const Bytes document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    save(folder, c.name, Bytes{1} + document);
  }
  fs::remove_all(work);
}

void storageSeeds(const fs::path &folder) {
  save(folder, "mini-streams.bin",
       Bytes{0} + writeDocument({{"Contents", 100}, {"Summary", 700}, {"Empty", 0}}));
  save(folder, "nested-file.bin",
       Bytes{1 | 2 << 1} + writeDocument({{"Pictures/Image 1/Data", 5000},
                                          {"Pictures/Image 1/Info", 64},
                                          {"Pictures/Image 2/Data", 300},
                                          {"Pictures/Index", 40},
                                          {"Top", 4096}}));
  save(folder, "regular-streams.bin",
       Bytes{3 << 1} + writeDocument({{"Big", 20000}, {"Edge", 4095}, {"Small", 1}}));
  std::vector<StreamLayout> many;
  for (int i = 0; i < 20; ++i)
    many.push_back({"Folder/Entry " + std::to_string(i), static_cast<size_t>(i * 97)});
  save(folder, "many-entries.bin", Bytes{4 << 1} + writeDocument(many));
  // Large documents: more than 109 FAT sectors (a DIFAT sector), and many regular sectors.
  save(folder, "large-with-difat.bin",
       Bytes{1 << 1} + writeDocument({{"Data", size_t{7} << 20}, {"Small", 200}, {"Tail", 70000}}));
  save(folder, "large-nested.bin",
       Bytes{2 << 1} +
           writeDocument({{"A/B/Big", size_t{2} << 20}, {"A/Mini", 3000}, {"C", 100000}}));
  otherWritersDocuments(folder);
}

// --- typed_io: byte order, float format, records (two bytes), direction, format, stream bytes.

Bytes structChoices(uint8_t byteOrder, uint8_t floatFormat, uint8_t records, bool writing,
                    const std::string &format) {
  return Bytes{byteOrder, floatFormat, records, 0, static_cast<uint8_t>(writing ? 1 : 0)} +
         text(format) + Bytes{0};
}

void typedIoSeeds(const fs::path &folder) {
  const Bytes data = pseudoRandom(600, 7);
  struct Case {
    const char *name;
    const char *format;
    uint8_t byteOrder, floatFormat, records;
    bool writing;
  };
  const Case cases[] = {
      {"directory-entry.bin", "64C1S2C3L16C1L2D2L2C", 0, 0, 2, false},
      {"directory-entry-write.bin", "64C1S2C3L16C1L2D2L2C2C", 0, 0, 1, true},
      {"header.bin", "8c16c5s10c8l", 1, 0, 1, false},
      {"union.bin", "C(L|D|2{SC})C", 0, 0, 3, false},
      {"skipped.bin", "C[L2S]C", 1, 1, 2, false},
      {"nested.bin", "C{S{DF}L}3F", 0, 1, 4, false},
      {"floats-write.bin", "2F2D{FS}", 1, 1, 2, true},
      {"unknown-letter.bin", "2LXS", 0, 0, 1, false},
  };
  for (const Case &c : cases)
    save(folder, c.name,
         structChoices(c.byteOrder, c.floatFormat, c.records, c.writing, c.format) + data);
}

// --- sixteen_base: kSixteenBaseControlBytes of choices, then the 16Base section, cut short.

struct SmallBlock {
  uint8_t format, transform, switches;
  uint16_t top, left;
  uint8_t height, width;
};

Bytes sixteenBaseRequests(std::initializer_list<SmallBlock> blocks) {
  const auto word = [](Bytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  Bytes control;
  word(control, static_cast<uint16_t>(blocks.size() - 1));
  for (const SmallBlock &b : blocks) {
    word(control, static_cast<uint16_t>(b.format - 10));
    word(control, b.transform);
    control.push_back(b.switches);
    word(control, b.top);
    word(control, b.left);
    control.push_back(static_cast<uint8_t>(b.height - 1));
    control.push_back(static_cast<uint8_t>(b.width - 1));
  }
  control.resize(ir::fuzz::kSixteenBaseControlBytes, 0);
  return control;
}

void sixteenBaseSeeds(const fs::path &folder) {
  const ir::fuzz::SixteenBaseFile &file = ir::fuzz::sixteenBaseImagePac();
  const auto first = [&](size_t n) {
    const auto from = file.bytes.begin() + static_cast<std::ptrdiff_t>(file.sectionOffset);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(
                                  std::min(n, file.bytes.size() - file.sectionOffset)));
  };
  // The top rows of 16Base are in the file, the rest is missing.
  save(folder, "top-rows-ycc.bin",
       sixteenBaseRequests(
           {{12, 0, 0, 0, 0, 8, 40}, {12, 0, 0, 2, 3000, 4, 48}, {12, 0, 4, 0, 3060, 6, 30}}) +
           first(90 * 1024));
  save(folder, "top-rows-bgr.bin",
       sixteenBaseRequests({{11, 0, 1, 0, 100, 12, 32}, {11, 0, 2, 4, 1500, 8, 8}}) +
           first(70 * 1024));
  // Turned: the stored top rows land at the left or right edge.
  save(folder, "turned-luma.bin",
       sixteenBaseRequests(
           {{10, 1, 0, 10, 2040, 40, 8}, {10, 3, 0, 10, 0, 40, 8}, {10, 6, 0, 3000, 0, 16, 16}}) +
           first(60 * 1024));
  // Only the line pointers and the Huffman tables.
  save(folder, "tables-only.bin",
       sixteenBaseRequests({{11, 0, 0, 1000, 1000, 16, 16}}) +
           first(size_t{ir::writer::layout::kSixteenBaseRowsOffset} * wr::kSectorBytes));
  // The whole section: the last rows, and the last row cut short; damaged rows.
  const size_t section = file.bytes.size() - file.sectionOffset;
  save(folder, "whole-last-rows.bin",
       sixteenBaseRequests({{11, 0, 0, 2040, 0, 8, 48}, {10, 0, 0, 2047, 3030, 1, 42}}) +
           first(section));
  save(folder, "short-last-row.bin",
       sixteenBaseRequests({{10, 0, 0, 2044, 100, 4, 40}, {11, 0, 0, 2047, 2000, 1, 48}}) +
           first(section - 2 * wr::kSectorBytes));
  save(folder, "damaged-rows.bin",
       sixteenBaseRequests({{12, 0, 0, 1500, 1500, 16, 40}, {11, 5, 0, 600, 10, 30, 30}}) +
           damaged(first(section),
                   size_t{ir::writer::layout::kSixteenBaseRowsOffset} * wr::kSectorBytes, section,
                   50, 42));
}

// --- import: resolution, format and transform choices and a spare byte, then an Image Pac.

void importSeeds(const fs::path &folder) {
  const Bytes sample = wr::writeSampleImagePac();
  // Resolution choices: 0 Base/16, 1 Base/4, 2 Base, 248 4Base, 252 16Base.
  save(folder, "base16-bgr.bin", Bytes{0, 1, 0, 0} + cut(sample, wr::layout::kBase4Sector));
  save(folder, "base16-luma-turned.bin", Bytes{0, 0, 5, 0} + cut(sample, wr::layout::kBase4Sector));
  save(folder, "base16-ycc.bin", Bytes{0, 2, 2, 0} + cut(sample, wr::layout::kBase4Sector));
  save(folder, "base16-format13.bin", Bytes{0, 3, 7, 0} + cut(sample, wr::layout::kBase4Sector));
  // Base/4 and Base with their rows cut short.
  save(folder, "base4-cut.bin", Bytes{1, 1, 4, 0} + cut(sample, 48));
  save(folder, "base-cut.bin", Bytes{2, 3, 1, 0} + cut(sample, wr::layout::kBaseSector + 4));
  {
    wr::ImagePacOptions options = wr::sampleOptions();
    options.orientation = wr::StoredOrientation::rotate90Clockwise;
    save(folder, "portrait-base16.bin",
         Bytes{0, 1, 3, 0} +
             cut(wr::writeImagePac(wr::syntheticScene(), options), wr::layout::kBase4Sector));
  }
  // Higher resolutions asked of a file that holds none.
  save(folder, "ask-4base.bin", Bytes{248, 1, 0, 0} + cut(sample, wr::layout::kBase4Sector));
  save(folder, "ask-16base.bin", Bytes{252, 0, 0, 0} + cut(sample, wr::layout::kBase4Sector));
  save(folder, "header-only.bin", Bytes{0, 1, 0, 0} + cut(sample, 2));
  save(folder, "refused-format.bin", Bytes{0, 4, 8, 0} + cut(sample, 4));
  // Base from an Image Pac that also holds 4Base and 16Base.
  save(folder, "base-of-sixteen-base.bin", Bytes{2, 1, 3, 0} + sixteenBasePac().bytes);
  // Whole 4Base and 16Base imports: strips of about 32,700 bytes walk the picture, upright and
  // turned.
  save(folder, "four-base.bin", Bytes{248, 1, 0, 0} + ir::fuzz::fourBaseImagePac());
  save(folder, "four-base-turned-luma.bin", Bytes{249, 0, 4, 0} + ir::fuzz::fourBaseImagePac());
  save(folder, "sixteen-base-turned.bin", Bytes{252, 1, 6, 0} + sixteenBasePac().bytes);
}

// --- regressions: small inputs that show the faults found by hostile testing, replayed by
// the test suite (tests/fuzz).

void putLe32(Bytes &b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A document of `sectors` sectors whose FAT claims almost as many FAT sectors (all of them
// sector 0, listed again and again by DIFAT sector 1, which links to itself), so that the FAT
// holds 128 entries per sector of the file; its directory chain runs 2, 3, 2, ...
Bytes loopingDocument(uint32_t sectors) {
  Bytes file((size_t{sectors} + 1) * 512, 0);
  std::copy(std::begin(kDocumentSignature), std::end(kDocumentSignature), file.begin());
  const uint32_t fatSectors = sectors - 8;
  putLe32(file, 24, 0x0003003E);
  putLe32(file, 28, 0x0009FFFE);
  putLe32(file, 32, 6);
  putLe32(file, 44, fatSectors);
  putLe32(file, 48, 2);
  putLe32(file, 56, 4096);
  putLe32(file, 60, 0xFFFFFFFE);
  putLe32(file, 68, 1);
  putLe32(file, 72, (fatSectors - 109 + 126) / 127);
  const size_t fat = 512, difat = 1024, root = 1536;
  for (uint32_t i = 0; i < 128; ++i) putLe32(file, fat + 4 * i, 0xFFFFFFFF);
  putLe32(file, fat, 0xFFFFFFFD);
  putLe32(file, fat + 4, 0xFFFFFFFC);
  putLe32(file, fat + 8, 3);
  putLe32(file, fat + 12, 2);
  putLe32(file, difat + 4 * 127, 1);
  const std::string name = "Root Entry";
  for (size_t i = 0; i < name.size(); ++i) file[root + 2 * i] = static_cast<uint8_t>(name[i]);
  file[root + 64] = 22;
  file[root + 66] = 5;
  for (const size_t at : {size_t{68}, size_t{72}, size_t{76}}) putLe32(file, root + at, 0xFFFFFFFF);
  putLe32(file, root + 116, 0xFFFFFFFE);
  return file;
}

// One grey level everywhere: residual rows of zeros, so the pictures are small and compress.
wr::YccPlanes flatPlanes(int width, int height) {
  wr::YccPlanes p;
  p.width = width;
  p.height = height;
  const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  p.luma.assign(w * h, 120);
  p.chroma1.assign(w * h / 4, 140);
  p.chroma2.assign(w * h / 4, 130);
  return p;
}

void writeRegressions(const fs::path &root) {
  // A directory chain that loops in a document whose FAT is 128 times its sectors.
  write(root / "storage", "looping-directory.bin", Bytes{0} + loopingDocument(2048));
  write(root / "storage", "looping-directory-file.bin", Bytes{1} + loopingDocument(2048));
  // Image Pacs cut inside the last residual row of 4Base and of 16Base: the rows that are
  // missing must not be delivered with status 0 (from memory and from a file, luma and colour).
  const Bytes four =
      wr::writeHigherResolutionImagePac(flatPlanes(wr::kFourBaseWidth, wr::kFourBaseHeight)).bytes;
  const Bytes sixteen =
      wr::writeHigherResolutionImagePac(flatPlanes(wr::kSixteenBaseWidth, wr::kSixteenBaseHeight))
          .bytes;
  const size_t sector = wr::kSectorBytes;
  for (const bool fromFile : {false, true}) {
    const std::string where = fromFile ? "-file" : "";
    write(root / "image_pac", "four-base-short-last-row" + where + ".bin",
          insideRequests({{4, 10, 0, 254, 255, 0, 255}, {4, 11, 0, 254, 255, 0, 255}}, fromFile) +
              cutBytes(four, four.size() - sector));
    write(root / "image_pac", "sixteen-base-short-last-row" + where + ".bin",
          insideRequests({{5, 10, 0, 255, 255, 0, 255}, {5, 11, 0, 254, 255, 0, 40}}, fromFile) +
              cutBytes(sixteen, sixteen.size() - 2 * sector));
  }
  const Bytes &tail = ir::fuzz::fourBaseImagePac();
  write(root / "four_base", "short-last-row.bin",
        fourBaseRequests(10, 0, 254, 255) +
            Bytes(tail.begin() + static_cast<std::ptrdiff_t>(ir::fuzz::kFourBaseTailOffset),
                  tail.end() - static_cast<std::ptrdiff_t>(sector)));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: make_corpus STORED_SEEDS LARGE_SEEDS [REGRESSIONS]\n"
                 "  seeds up to 512 KiB go to STORED_SEEDS/<target>, larger ones to\n"
                 "  LARGE_SEEDS/<target>; \"-\" leaves them out\n";
    return 2;
  }
  const auto rootOf = [](const char *arg) {
    return std::string(arg) == "-" ? fs::path() : fs::path(arg);
  };
  storedRoot = rootOf(argv[1]);
  largeRoot = rootOf(argv[2]);
  const fs::path root = "seeds";
  const std::vector<std::pair<const char *, std::function<void(const fs::path &)>>> targets = {
      {"image_pac",
       [](const fs::path &folder) {
         imagePacSeeds(folder);
         higherResolutionImagePacSeeds(folder);
         walkSeeds(folder);
       }},
      {"sixty_four_base_walk", sixtyFourBaseWalkSeeds},
      {"file_info", fileInfoSeeds},
      {"extension", extensionSeeds},
      {"four_base", fourBaseSeeds},
      {"profile", profileSeeds},
      {"storage", storageSeeds},
      {"typed_io", typedIoSeeds},
      {"sixteen_base", sixteenBaseSeeds},
      {"import", importSeeds},
  };
  try {
    for (const auto &[name, seeds] : targets) seeds(root / name);
    if (argc == 4) writeRegressions(argv[3]);
  } catch (const std::exception &error) {
    std::cerr << "make_corpus: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
