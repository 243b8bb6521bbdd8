// Writing a finished picture to its file.
#pragma once

#include "host/output_driver/picture.h"

namespace ir::output_driver {

enum class FileKind { kPng, kPpm };

// The kind named by the path's extension (".png" or ".ppm", any case); false for others.
bool fileKindFor(const char *path, FileKind &kind) noexcept;

// Writes the picture (PNG: grey or RGB as the picture is; PPM: always RGB). On failure the
// file is removed and the result is false.
bool writePicture(const char *path, FileKind kind, const Picture &picture) noexcept;

}  // namespace ir::output_driver
