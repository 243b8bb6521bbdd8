// libtiff, loaded the first time a TIFF file is written or read. Most commands never touch one,
// and libtiff brings half a dozen libraries of its own (WebP, Zstandard, LZMA, LERC, JBIG,
// Deflate): loading them at every start of the tool cost about 2 ms of a 70 ms conversion.
#pragma once

#include <tiffio.h>

#include <string>

namespace ir::pcdtool {

struct TiffLibrary {
  decltype(&TIFFOpen) open;
  decltype(&TIFFFdOpen) fdOpen;
  decltype(&TIFFClose) close;
  decltype(&TIFFFlush) flush;
  decltype(&TIFFSetField) setField;
  decltype(&TIFFGetField) getField;
  decltype(&TIFFDefaultStripSize) defaultStripSize;
  decltype(&TIFFIsCODECConfigured) isCodecConfigured;
  decltype(&TIFFWriteScanline) writeScanline;
  decltype(&TIFFSetErrorHandler) setErrorHandler;
  decltype(&TIFFSetWarningHandler) setWarningHandler;
};

// The functions of libtiff, loaded once and kept for the life of the process; null with `error`
// set when the library or one of its functions cannot be found.
const TiffLibrary *tiffLibrary(std::string &error);

}  // namespace ir::pcdtool
