/*
 * Records and status codes shared by the whole Photo CD toolkit.
 *
 * Every toolkit operation returns a PCDstatus: 0 on success, otherwise one of the 3000-series
 * codes below, sign-extended to 64 bits. Records are reached through DataHandles and are
 * zero-filled when the toolkit creates them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/memory.h"

IR_PCD_BEGIN_DECLS

/* A 16-bit status code sign-extended to the return width. */
typedef int64_t PCDstatus;

enum {
  pcdSuccess = 0,
  pcdNoSignature = 3000,         /* "PCD_IPI", "PHOTO_CD" or an extension signature missing */
  pcdBadParameter = 3001,        /* null handle or pointer, code out of range, bad rectangle */
  pcdUnsupportedFile = 3002,     /* version below 5, or a highest-resolution code of 3 */
  pcdAborted = 3003,             /* the abort callback asked to stop */
  pcdReadFailed = 3007,          /* a read failed or delivered no bytes */
  pcdSeekFailed = 3009,          /* the file cannot be positioned */
  pcdExtensionOpenFailed = 3010, /* an extension file cannot be opened */
  pcdNoMemory = 3016,            /* out of memory */
  pcdResolutionNotOffered = 3019 /* the current resolution is not among those offered */
};

/* Resolution codes; code r has 1 << (r + 6) rows and 3 << (r + 5) columns as stored. */
enum {
  pcdBase64 = 0,
  pcdBase16 = 1,
  pcdBase4 = 2,
  pcdBase = 3,
  pcd4Base = 4,
  pcd16Base = 5,
  pcd64Base = 6
};

/* Output formats. */
enum { pcdFormatLuma = 10, pcdFormatBGR = 11, pcdFormatYCC = 12 };

/* Transform codes: bit 2 turns by 90 degrees counter-clockwise, then bit 0 reverses the output
   rows and bit 1 the output columns. */
enum {
  pcdTransformNone = 0,
  pcdTransformFlipRows = 1,
  pcdTransformFlipColumns = 2,
  pcdTransform180 = 3,
  pcdTransform90Left = 4,
  pcdTransformTranspose = 5,
  pcdTransformAntiTranspose = 6,
  pcdTransform90Right = 7
};

/* Top, left, bottom, right; bottom and right exclusive. */
typedef struct PCDrect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} PCDrect;

/* One Image Pac Extension file handed to PCDmemOpen. */
typedef struct PCDmemFile {
  const uint8_t *data; /* the file's bytes, or null to open path */
  int32_t size;
  uint32_t kind;       /* 0 INFO.IPE, 1 an INFO.IC, 2 a data file */
  uint32_t file_class; /* class 1 to 6 of an INFO.IC or data file */
  char name[200];      /* data-file name as in the class's name table */
  char path[260];      /* opened with ioFileOpen when data is null */
} PCDmemFile;

enum { PCD_MAX_MEM_FILES = 20 };

/* An Image Pac held in memory; the block and its files must outlive the image. */
typedef struct PCDmemDescriptor {
  char name[200];      /* not read */
  const uint8_t *data; /* the whole Image Pac from byte 0 */
  int32_t length;
  int32_t file_count; /* extension files in use; 0 when there are none */
  PCDmemFile files[PCD_MAX_MEM_FILES];
} PCDmemDescriptor;

/* Header bytes 7 to 361 of an Image Pac, copied unchanged in file byte order. The two 64-bit
   fields receive four header bytes in their first four bytes; the rest stays zero. */
typedef struct PCDimageInfo {
  uint8_t version[2];         /* header 7-8 */
  uint8_t header_9[2];        /* 9-10 */
  uint8_t header_11[2];       /* 11-12 */
  uint64_t header_13;         /* 13-16 */
  uint64_t header_17;         /* 17-20 */
  uint8_t header_21;          /* 21 */
  uint8_t header_22[20];      /* 22-41 */
  uint8_t header_42[20];      /* 42-61 */
  uint8_t header_62[16];      /* 62-77 */
  uint8_t header_78[4];       /* 78-81 */
  uint8_t header_82[8];       /* 82-89 */
  uint8_t header_90[20];      /* 90-109 */
  uint8_t header_110[2];      /* 110-111 */
  uint8_t header_112[20];     /* 112-131 */
  uint8_t header_132;         /* 132 */
  uint8_t header_133[32];     /* 133-164 */
  uint8_t header_165[60];     /* 165-224 */
  uint8_t scene_balance[106]; /* 225-330 */
  uint8_t header_331;         /* 331 */
  uint8_t header_332[30];     /* 332-361 */
} PCDimageInfo;

/* The first 38 bytes of a disc information file, item by item. The bytes of the two 64-bit
   fields beyond their first four are left as the caller had them. */
typedef struct PCDdiscInfo {
  uint8_t signature[8]; /* "PHOTO_CD" */
  uint8_t version_high;
  uint8_t version_low;
  uint8_t bytes_10[8];
  uint8_t bytes_18[4];
  uint64_t bytes_22; /* first 4 bytes: file bytes 22-25 */
  uint64_t bytes_26; /* first 4 bytes: file bytes 26-29 */
  uint8_t bytes_30[2];
  uint8_t byte_32;
  uint8_t byte_33;
  uint8_t bytes_34[2];
  uint8_t byte_36;
  uint8_t byte_37;
} PCDdiscInfo;

/* The caller's record of the older disk reader; the fields below come first, in this order. */
typedef struct PCDdisk {
  uint64_t stream;        /* ioFile handle */
  uint32_t resolution;    /* 0 or 1 */
  uint32_t format;        /* 10, 11 or 12 */
  int16_t picture_number; /* 1-based */
  DataHandle read_ahead;  /* 8192 bytes, made on first read */
  int64_t buffer_offset;
  int64_t buffer_bytes_left;
  DataHandle colours;  /* a PCDcolors record */
  uint8_t memory_flag; /* non-zero: read from memory */
  const uint8_t *memory_position;
  const uint8_t *memory_base;
} PCDdisk;

typedef struct PCDimage PCDimage;  /* the open-image record, opaque to callers */
typedef PCDimage **PCDimageHandle; /* an image: the DataHandle of its record */
typedef PCDdisk **PCDdiskHandle;

/* Progress: (percent 0..100, total 100, data); the result is ignored. */
typedef int32_t (*PCDprogressFunction)(int32_t percent, int32_t total, void *data);
/* Abort: non-zero asks the running request to stop with pcdAborted. */
typedef uint8_t (*PCDabortFunction)(void *data);

IR_PCD_END_DECLS

IR_PCD_LAYOUT_CHECK(sizeof(PCDrect) == 8 && offsetof(PCDrect, left) == 2 &&
                        offsetof(PCDrect, bottom) == 4 && offsetof(PCDrect, right) == 6,
                    "PCDrect layout");
IR_PCD_LAYOUT_CHECK(sizeof(PCDmemFile) == 480 && offsetof(PCDmemFile, size) == 8 &&
                        offsetof(PCDmemFile, kind) == 12 &&
                        offsetof(PCDmemFile, file_class) == 16 &&
                        offsetof(PCDmemFile, name) == 20 && offsetof(PCDmemFile, path) == 220,
                    "PCDmemFile layout");
IR_PCD_LAYOUT_CHECK(sizeof(PCDmemDescriptor) == 9816 && offsetof(PCDmemDescriptor, data) == 200 &&
                        offsetof(PCDmemDescriptor, length) == 208 &&
                        offsetof(PCDmemDescriptor, file_count) == 212 &&
                        offsetof(PCDmemDescriptor, files) == 216,
                    "PCDmemDescriptor layout");
IR_PCD_LAYOUT_CHECK(
    offsetof(PCDimageInfo, header_9) == 2 && offsetof(PCDimageInfo, header_11) == 4 &&
        offsetof(PCDimageInfo, header_13) == 8 && offsetof(PCDimageInfo, header_17) == 16 &&
        offsetof(PCDimageInfo, header_21) == 24 && offsetof(PCDimageInfo, header_22) == 25 &&
        offsetof(PCDimageInfo, header_42) == 45 && offsetof(PCDimageInfo, header_62) == 65 &&
        offsetof(PCDimageInfo, header_78) == 81 && offsetof(PCDimageInfo, header_82) == 85 &&
        offsetof(PCDimageInfo, header_90) == 93 && offsetof(PCDimageInfo, header_110) == 113 &&
        offsetof(PCDimageInfo, header_112) == 115 && offsetof(PCDimageInfo, header_132) == 135 &&
        offsetof(PCDimageInfo, header_133) == 136 && offsetof(PCDimageInfo, header_165) == 168 &&
        offsetof(PCDimageInfo, scene_balance) == 228 && offsetof(PCDimageInfo, header_331) == 334 &&
        offsetof(PCDimageInfo, header_332) == 335 && sizeof(PCDimageInfo) == 368,
    "PCDimageInfo layout");
IR_PCD_LAYOUT_CHECK(
    offsetof(PCDdiscInfo, version_low) == 9 && offsetof(PCDdiscInfo, bytes_10) == 10 &&
        offsetof(PCDdiscInfo, bytes_18) == 18 && offsetof(PCDdiscInfo, bytes_22) == 24 &&
        offsetof(PCDdiscInfo, bytes_26) == 32 && offsetof(PCDdiscInfo, bytes_30) == 40 &&
        offsetof(PCDdiscInfo, byte_32) == 42 && offsetof(PCDdiscInfo, byte_33) == 43 &&
        offsetof(PCDdiscInfo, bytes_34) == 44 && offsetof(PCDdiscInfo, byte_36) == 46 &&
        offsetof(PCDdiscInfo, byte_37) == 47 && sizeof(PCDdiscInfo) == 48,
    "PCDdiscInfo layout");
IR_PCD_LAYOUT_CHECK(offsetof(PCDdisk, resolution) == 8 && offsetof(PCDdisk, picture_number) == 16 &&
                        offsetof(PCDdisk, read_ahead) == 24 &&
                        offsetof(PCDdisk, buffer_offset) == 32 &&
                        offsetof(PCDdisk, buffer_bytes_left) == 40 &&
                        offsetof(PCDdisk, colours) == 48 && offsetof(PCDdisk, memory_flag) == 56 &&
                        offsetof(PCDdisk, memory_position) == 64 &&
                        offsetof(PCDdisk, memory_base) == 72 && sizeof(PCDdisk) == 80,
                    "PCDdisk layout");
