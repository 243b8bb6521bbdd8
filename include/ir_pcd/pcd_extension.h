/*
 * Image Pac Extension: the INFO.IPE, INFO.IC and data files that carry 64Base and the extension
 * residuals of 4Base and 16Base, for an image opened from memory with its extension file list.
 *
 * An image is a PCDimageHandle. Resolution classes are resolution codes; only classes 1 to 6
 * exist in a file set. Data-file numbers index one process-wide table of open extension files,
 * which exists from PCDIPEinit to PCDIPEFree of the image that made it: only one image with
 * extension files can be open at a time, and PCDIPEinit for a second one gives
 * pcdExtensionOpenFailed while the first is open.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/pcd_types.h"

IR_PCD_BEGIN_DECLS

enum {
  PCD_IPE_CLASSES = 8,      /* class records 0 to 7; class 0 is never used */
  PCD_IPE_MAX_ENTRIES = 16, /* regions one INFO.IC may describe */
  PCD_IPE_PATH_BYTES = 256,
  PCD_IPE_LOOKUP_ENTRIES = 65536
};

/* One entry of a decode lookup table, indexed by the next 16 bits of a code stream. Entries no
   code covers hold length 0 and value 0. */
typedef struct PCDIPEcode {
  uint8_t length;
  int8_t value;
} PCDIPEcode;

/* One region of one component, as an INFO.IC entry describes it. */
typedef struct PCDIPEentry {
  uint16_t body_length; /* entry length minus its own two bytes */
  uint8_t component;    /* low 7 bits: 0 luma, 1 chroma 1, 2 chroma 2 */
  uint8_t coding;       /* 1: Huffman-coded segments; 0 and 2 cannot be read */
  int16_t width;        /* region size in samples of the component */
  int16_t height;
  int16_t top; /* region origin, halved for component bytes 1 and 2 */
  int16_t left;
  int16_t segment_width; /* samples per coded segment */
  int16_t index;         /* position of the entry in the table */
  int64_t huffman_table; /* offset of the stored table in INFO.IC */
  int64_t directory;     /* offset of the segment directory in INFO.IC */
} PCDIPEentry;

/* What PCDIPEopen read for one class. */
typedef struct PCDIPEclass {
  char path[PCD_IPE_PATH_BYTES]; /* base path, "/" and the class's directory name */
  int16_t description;           /* data-file number of the open INFO.IC, -1 when none */
  int16_t resolution_number;     /* INFO.IC bytes 42-43 */
  int16_t entry_count;
  int64_t name_table;  /* offset of the first name record */
  int64_t entry_table; /* offset of the first entry */
  uint16_t version;    /* INFO.IC bytes 40-41 */
  PCDIPEentry entries[PCD_IPE_MAX_ENTRIES];
  PCDIPEcode *lookup_tables[PCD_IPE_MAX_ENTRIES]; /* per entry, built on first use */
} PCDIPEclass;

/* The extension record of one image. */
typedef struct PCDIPErecord {
  uint16_t value;            /* INFO.IPE bytes 18-19 */
  uint16_t resolution_flags; /* INFO.IPE byte 20: bit c - 1 set when class c is held */
  char base_path[PCD_IPE_PATH_BYTES];
  char *text; /* the INFO.IPE text block, NUL-terminated, or null */
  PCDIPEclass classes[PCD_IPE_CLASSES];
} PCDIPErecord;

/* The extension file list. */

/* Index of the list entry for a path ("/64BASE/INFO.IC", "/64base/img0001.d01"; names compare
   without regard to case), or -1, also for a null argument or an image not opened from memory. */
IR_PCD_API int32_t get_file_index(PCDimageHandle image, const char *path) IR_PCD_NOEXCEPT;

/* The data-file layer. Numbers are slot indexes of the table, -1 for failure. */

/* Opens a listed file (memory images) or the path itself (other images); -1 when the table does
   not exist, all 255 slots are taken, or the file cannot be found or opened. */
IR_PCD_API int32_t pcdDataOpen(PCDimageHandle image, const char *path) IR_PCD_NOEXCEPT;
/* Origin 0 from the start, 1 from the current position, 2 from the end (a memory file ignores
   the offset for origin 2). The new position, or -1: a number not open, a failed move, or a
   position before the start of a memory file. */
IR_PCD_API int64_t pcdDataSeek(int32_t file, int64_t offset, int32_t origin) IR_PCD_NOEXCEPT;
/* Bytes delivered: 0 at the end, on a failed read or for a number not open. */
IR_PCD_API int64_t pcdDataRead(int32_t file, void *buffer, int64_t count) IR_PCD_NOEXCEPT;
/* 0, or -1 for a number not open. */
IR_PCD_API int32_t pcdDataClose(int32_t file) IR_PCD_NOEXCEPT;

/* Descriptions. */

/* Makes the data-file table and reads INFO.IPE under the base path (the open passes "").
   pcdExtensionOpenFailed when INFO.IPE cannot be opened or another image holds the table,
   pcdReadFailed when it delivers nothing, pcdNoMemory, pcdBadParameter for a null argument, an
   image without extension record or a base path of more than 255 characters. On failure
   nothing stays allocated but the (zeroed) extension record. */
IR_PCD_API PCDstatus PCDIPEinit(PCDimageHandle image, const char *basePath) IR_PCD_NOEXCEPT;
/* Keeps up to 255 characters of the path, process-wide, for callers that ask for it; the
   extension readers go by PCDIPEinit's base path. 0, or pcdBadParameter for null. */
IR_PCD_API PCDstatus PCDsetIPEpath(const char *path) IR_PCD_NOEXCEPT;
/* Does nothing: the file list of a memory image already names every extension file. */
IR_PCD_API void PCDmakeIpeFileDir(void) IR_PCD_NOEXCEPT;

/* Reads the INFO.IC of a class (1 to 6; others give pcdBadParameter). pcdNoSignature for an
   image without extension record, a refused author tag or a malformed description (more than
   16 entries, an entry shorter than its fields); pcdExtensionOpenFailed, pcdSeekFailed,
   pcdReadFailed (also for tables that run past the end of the file). A description that fails
   is closed again, so a later call reads it anew. */
IR_PCD_API PCDstatus PCDIPEopen(PCDimageHandle image, uint32_t resolutionClass) IR_PCD_NOEXCEPT;

/* Adds the class's residuals of one component to the rectangle (current resolution, stored
   orientation) whose first pixel in that component's plane is at destination; pixel (y, x) is at
   destination + y * rowStep + x * pixelStep. Only pixels of the rectangle are read or written.
   The class must be opened first (pcdBadParameter otherwise, also for a class above the current
   resolution). pcdBadParameter for a requested entry with coding 0 or 2; pcdNoSignature for a
   segment without sync or a malformed entry (segment width of 0 or less, negative size, a code
   longer than 16 bits, a file number outside the name table); pcdReadFailed for a table, directory
   or segment that runs past the end of its file; pcdExtensionOpenFailed, pcdNoMemory, or a status
   of PCDdoCallbacks. */
IR_PCD_API PCDstatus PCDReadIPE(PCDimageHandle image, const PCDrect *rect, uint8_t *destination,
                                int64_t pixelStep, int64_t rowStep, int16_t component,
                                uint32_t resolutionClass) IR_PCD_NOEXCEPT;

/* Closes the class descriptions, frees the lookup tables, the text and the extension record, and
   the data-file table when the image holds it; 0, or pcdBadParameter for a null image. */
IR_PCD_API PCDstatus PCDIPEFree(PCDimageHandle image) IR_PCD_NOEXCEPT;

/* Writes the name of data file n of an opened class (at most 12 characters and a NUL), lower
   case when the class directory is written in lower case. An empty name when n is outside the
   class's name table or the record cannot be read. */
IR_PCD_API void makeIPEfilename(const PCDIPEclass *resolutionClass, char *name,
                                int16_t fileNumber) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

IR_PCD_LAYOUT_CHECK(sizeof(PCDIPEcode) == 2, "PCDIPEcode layout");
IR_PCD_LAYOUT_CHECK(offsetof(PCDIPEentry, component) == 2 && offsetof(PCDIPEentry, coding) == 3 &&
                        offsetof(PCDIPEentry, width) == 4 && offsetof(PCDIPEentry, height) == 6 &&
                        offsetof(PCDIPEentry, top) == 8 && offsetof(PCDIPEentry, left) == 10 &&
                        offsetof(PCDIPEentry, segment_width) == 12 &&
                        offsetof(PCDIPEentry, index) == 14 &&
                        offsetof(PCDIPEentry, huffman_table) == 16 &&
                        offsetof(PCDIPEentry, directory) == 24 && sizeof(PCDIPEentry) == 32,
                    "PCDIPEentry layout");
IR_PCD_LAYOUT_CHECK(offsetof(PCDIPEclass, description) == 256 &&
                        offsetof(PCDIPEclass, resolution_number) == 258 &&
                        offsetof(PCDIPEclass, entry_count) == 260 &&
                        offsetof(PCDIPEclass, name_table) == 264 &&
                        offsetof(PCDIPEclass, entry_table) == 272 &&
                        offsetof(PCDIPEclass, version) == 280 &&
                        offsetof(PCDIPEclass, entries) == 288 &&
                        offsetof(PCDIPEclass, lookup_tables) == 800 && sizeof(PCDIPEclass) == 928,
                    "PCDIPEclass layout");
IR_PCD_LAYOUT_CHECK(offsetof(PCDIPErecord, resolution_flags) == 2 &&
                        offsetof(PCDIPErecord, base_path) == 4 &&
                        offsetof(PCDIPErecord, text) == 264 &&
                        offsetof(PCDIPErecord, classes) == 272 && sizeof(PCDIPErecord) == 7696,
                    "PCDIPErecord layout");
