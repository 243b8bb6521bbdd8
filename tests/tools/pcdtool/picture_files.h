// Reading back, with libpng, libtiff and libjpeg themselves, what pcdtool writes beside the
// pixels: bit depth, ICC profile and texts.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// After <cstdio>: libjpeg's header uses FILE and size_t without including them.
#include <jpeglib.h>

namespace ir::pcdtool::test {

// The key is the PNG keyword, or the fixed label "ImageDescription" or "comment" that the TIFF and
// JPEG readers put in.
struct FileText {
  std::string key, value;
  bool utf8 = false;  // PNG: an iTXt chunk
};

// The common result of the three readers below. When a file cannot be opened or decoded, read is
// false and the reader has already recorded a test failure. After a bad TIFF row, the fields and
// the rows read before it stay filled.
struct FileContents {
  bool read = false;
  uint32_t width = 0, height = 0, components = 0, depth = 0;
  std::vector<uint16_t> samples;  // in file order, at the file's own depth
  std::vector<uint8_t> icc;
  std::vector<FileText> texts;  // PNG: one per chunk; TIFF: the description; JPEG: comments

  // Samples are interleaved by pixel and nothing is range-checked. With width 4 and 3 components,
  // at(1, 2, 1) is samples[(1 * 4 + 2) * 3 + 1], or samples[19].
  uint16_t at(uint32_t row, uint32_t column, uint32_t component) const {
    return samples[(std::size_t{row} * width + column) * components + component];
  }
};

namespace detail {

// Holds what readPngFrame finds, outside the frame that calls setjmp. The rows, profile and texts
// still belong to libpng, so readPngFile copies them before it destroys the read struct.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytepp rows = nullptr;
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLength = 0;
  png_textp text = nullptr;
  int textCount = 0;
};

// No C++ object lives in this frame, so libpng's jump back skips no destructor.
inline bool readPngFrame(std::FILE *file, PngRead &r) {
  // A libpng error in a call below comes back here with a non-zero value and turns into a false
  // return.
  if (setjmp(png_jmpbuf(r.png)) != 0) return false;
  png_init_io(r.png, file);
  // The identity transform leaves samples as stored, so 16-bit ones keep PNG's order of high byte
  // first.
  png_read_png(r.png, r.info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.depth, &r.colour, nullptr, nullptr, nullptr);
  r.rows = png_get_rows(r.png, r.info);
  png_charp name = nullptr;
  int compression = 0;
  // Without an iCCP chunk the outputs are left alone: icc stays null and iccLength 0, which later
  // gives an empty profile.
  png_get_iCCP(r.png, r.info, &name, &compression, &r.icc, &r.iccLength);
  png_get_text(r.png, r.info, &r.text, &r.textCount);
  return true;
}

}  // namespace detail

inline FileContents readPngFile(const std::string &path) {
  FileContents picture;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return picture;
  }
  detail::PngRead r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  r.info = png_create_info_struct(r.png);
  if (detail::readPngFrame(file, r)) {
    picture.read = true;
    picture.width = r.width;
    picture.height = r.height;
    picture.depth = static_cast<uint32_t>(r.depth);
    picture.components = r.colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const std::size_t perRow = std::size_t{r.width} * picture.components;
    for (png_uint_32 y = 0; y < r.height; ++y) {
      for (std::size_t i = 0; i < perRow; ++i) {
        // At depth 16 the bytes 0x12, 0x34 become 0x1234; otherwise one byte is one sample.
        picture.samples.push_back(
            r.depth == 16 ? static_cast<uint16_t>(r.rows[y][2 * i] << 8 | r.rows[y][2 * i + 1])
                          : r.rows[y][i]);
      }
    }
    picture.icc.assign(r.icc, r.icc + r.iccLength);
    for (int i = 0; i < r.textCount; ++i) {
      const png_text &t = r.text[i];
      // libpng marks tEXt as -1, zTXt as 0 and iTXt as 1 or 2. For iTXt the length is in
      // itxt_length and text_length is 0, hence the choice below.
      const bool utf8 = t.compression >= PNG_ITXT_COMPRESSION_NONE;
      picture.texts.push_back(
          {t.key, std::string(t.text, utf8 ? t.itxt_length : t.text_length), utf8});
    }
  } else {
    ADD_FAILURE() << "libpng cannot read " << path;
  }
  // Frees the rows, profile and texts as well, so it has to follow the copies above; it runs after
  // a failed read too.
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  std::fclose(file);
  return picture;
}

inline FileContents readTiffFile(const std::string &path) {
  FileContents picture;
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return picture;
  }
  // libtiff stores these two tags through 16-bit pointers, so they cannot go straight into the
  // 32-bit fields of picture.
  uint16_t samples = 0, bits = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &picture.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &picture.height);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  picture.components = samples;
  picture.depth = bits;
  uint32_t iccLength = 0;
  void *icc = nullptr;
  // The profile and the description stay libtiff's property and are copied before TIFFClose. A
  // missing tag leaves icc or texts empty.
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) == 1) {
    picture.icc.assign(static_cast<uint8_t *>(icc), static_cast<uint8_t *>(icc) + iccLength);
  }
  const char *description = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) == 1) {
    picture.texts.push_back({"ImageDescription", description, false});
  }
  std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  // Set before the loop so that a failing row can take it back.
  picture.read = true;
  for (uint32_t y = 0; y < picture.height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
      ADD_FAILURE() << "row " << y << " of " << path;
      picture.read = false;
      break;
    }
    const std::size_t count = std::size_t{picture.width} * samples;
    for (std::size_t i = 0; i < count; ++i) {
      uint16_t value = row[i];
      // libtiff has already put 16-bit samples into the host's byte order, so a plain copy is
      // enough; row[i] stands only for the other depths.
      if (bits == 16) std::memcpy(&value, row.data() + 2 * i, 2);
      picture.samples.push_back(value);
    }
  }
  TIFFClose(tiff);
  return picture;
}

namespace detail {

// The manager must stay the first member: onJpegError turns a pointer to it into a pointer to the
// whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, and the default one ends the process. The jump makes
// readJpegFrame return false instead.
inline void onJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// The two vectors belong to readJpegFile, so a jump out of the decoder leaves them intact to be
// destroyed there.
struct JpegRead {
  jpeg_decompress_struct info{};
  JpegError error{};
  std::vector<uint8_t> *pixels = nullptr;
  std::vector<std::string> *comments = nullptr;
  JOCTET *icc = nullptr;
  unsigned int iccLength = 0;
};

// No C++ object lives in this frame, so the jump back skips no destructor.
inline bool readJpegFrame(std::FILE *file, JpegRead &r) {
  if (setjmp(r.error.jump) != 0) return false;
  jpeg_stdio_src(&r.info, file);
  // Markers must be asked for before the header is read, or libjpeg skips them. The limit 0xFFFF
  // keeps a marker from being cut short.
  jpeg_save_markers(&r.info, JPEG_COM, 0xFFFF);
  // A profile travels in APP2 segments, which jpeg_read_icc_profile joins from the saved markers.
  jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&r.info, TRUE);
  jpeg_read_icc_profile(&r.info, &r.icc, &r.iccLength);
  // The saved markers go with the image's memory at the end of the decompression.
  for (jpeg_saved_marker_ptr m = r.info.marker_list; m != nullptr; m = m->next) {
    // The list also holds the APP2 segments saved for the profile.
    if (m->marker == JPEG_COM) {
      r.comments->emplace_back(reinterpret_cast<char *>(m->data), m->data_length);
    }
  }
  jpeg_start_decompress(&r.info);
  // The output sizes are settled by jpeg_start_decompress, so the buffer can be sized only now.
  r.pixels->resize(std::size_t{r.info.output_width} * r.info.output_height *
                   static_cast<std::size_t>(r.info.output_components));
  while (r.info.output_scanline < r.info.output_height) {
    JSAMPROW row = r.pixels->data() + std::size_t{r.info.output_scanline} * r.info.output_width *
                                          static_cast<std::size_t>(r.info.output_components);
    // Moves output_scanline on, which both ends the loop and places the next row.
    jpeg_read_scanlines(&r.info, &row, 1);
  }
  jpeg_finish_decompress(&r.info);
  return true;
}

}  // namespace detail

inline FileContents readJpegFile(const std::string &path) {
  FileContents picture;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return picture;
  }
  detail::JpegRead r;
  std::vector<uint8_t> pixels;
  std::vector<std::string> comments;
  r.pixels = &pixels;
  r.comments = &comments;
  // jpeg_std_error fills in every handler, so error_exit is replaced after it, and both come
  // before jpeg_create_decompress, which can already report errors.
  r.info.err = jpeg_std_error(&r.error.manager);
  r.error.manager.error_exit = detail::onJpegError;
  jpeg_create_decompress(&r.info);
  if (detail::readJpegFrame(file, r)) {
    picture.read = true;
    picture.width = r.info.output_width;
    picture.height = r.info.output_height;
    picture.components = static_cast<uint32_t>(r.info.output_components);
    picture.depth = 8;
    picture.samples.assign(pixels.begin(), pixels.end());
    if (r.icc != nullptr) picture.icc.assign(r.icc, r.icc + r.iccLength);
    for (const std::string &comment : comments)
      picture.texts.push_back({"comment", comment, false});
  } else {
    ADD_FAILURE() << "libjpeg cannot read " << path;
  }
  // jpeg_read_icc_profile allocates with malloc and leaves the freeing to its caller; a null
  // pointer is harmless here.
  std::free(r.icc);
  jpeg_destroy_decompress(&r.info);
  std::fclose(file);
  return picture;
}

}  // namespace ir::pcdtool::test
