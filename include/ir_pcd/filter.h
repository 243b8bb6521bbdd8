/*
 * The host filter: the entry table a conversion host gets from fltLoadPointers, the records it
 * exchanges with the filter (setup, import context, status record, file information), the
 * import entry and file identification, and the setup entries.
 *
 * The host reaches everything but fltLoadPointers through the entry table; the other entries
 * are exported as well so that a host may bind them directly.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/stream.h"

IR_PCD_BEGIN_DECLS

enum {
  FILTER_ENTRY_COUNT = 8,
  FILTER_VERSION = 0x8000004,
  FILTER_OPTIONS_BYTES = 64,       /* GetOptionsSize() */
  SETUP_RECORD_EXTRA_BYTES = 18808 /* a setup is allocated with GetOptionsSize() + this */
};
#define SETUP_RECORD_MAGIC 0xFFEEDDCCu

/* Result codes of file identification. */
enum {
  FILE_INFO_BAD_ITEM = 0x4601, /* item not 1 to 9, or the record too small for it */
  FILE_INFO_REFUSED = 0x4602,  /* value not accepted */
  FILE_INFO_BAD_SIZE = 0x4603  /* record size outside 1 to 64 */
};

/* The host's status function: (context, kind, code, value 1, value 2, class, arguments).
   Kind 0 is a progress report or the progress range, 1 a message, 2 a question, 3 an error. */
typedef int32_t (*StatusFunction)(void *context, int32_t kind, int32_t code, int32_t value1,
                                  int32_t value2, int32_t report_class, const uint64_t *arguments);

/* The host's record behind word 7 of the import context; 8-byte words. */
typedef struct StatusRecord {
  uint64_t word0;
  uint64_t word1;
  void *context;                  /* word 2: first argument of every status call */
  StatusFunction status_function; /* word 3: null when the host wants no reports */
  uint64_t word4;
  uint64_t word5;
  uint64_t word6;
  MemHandle source_block; /* word 7: the source's bytes when the source path is empty */
} StatusRecord;

/* The host's record for one import, the last argument of ImportFile; 8-byte words. */
typedef struct InterpretStructure {
  uint64_t word0;
  uint64_t word1;
  MemHandle setup;               /* word 2: the SetupRecord */
  uint64_t driver_open_argument; /* word 3: handed unchanged to the driver's device open */
  const char *driver_strings[3]; /* words 4-6: each may be null */
  StatusRecord *status_record;   /* word 7 */
  void *source_object;           /* word 8: handed to the source callback's open */
} InterpretStructure;

/* The options block of a setup: what the escape interface reads and writes. */
typedef struct SetupOptions {
  StreamCallback source_callback; /* escape 81: the host function behind callback sources */
  uint64_t escape82_value;        /* escape 82's byte, zero-extended; not read by the filter */
  uint8_t reserved16[32];
  int32_t resolution;    /* 1-6, default 2; 6 reads a named file's extension set, or gives the
                            highest resolution the picture holds when it has none */
  int32_t output_format; /* 10, 11, 12 or 13; default 13 */
  int32_t transform;     /* default 0 */
  int32_t reserved60;
} SetupOptions;

/* One setup, created by CreateSetup as a MemHandle of GetOptionsSize() + 18,808 bytes.
   Character fields hold zero-terminated strings. */
typedef struct SetupRecord {
  uint32_t magic;         /* SETUP_RECORD_MAGIC */
  char source_path[8192]; /* empty when the source is a memory block */
  char mode_name[13];
  uint32_t colour_count;
  uint32_t colours_in_use;      /* colour_count, or 0 when the colour table comes from a file */
  uint8_t colour_table[256][3]; /* red, green, blue */
  char colour_names[256][17];
  uint32_t font_count;
  char font_names[32][65];
  char font_texts[32][65];
  char open_argument1[144];    /* ImportFile's third argument */
  char open_argument2[160];    /* ImportFile's second argument */
  char driver_strings[3][144]; /* import context words 4, 5, 6 */
  int32_t escape_state;
  int32_t progress; /* percentage of the import done */
  int32_t status_range_start;
  int32_t status_range_end;
  void *driver_binding;       /* the output driver binding of the running import */
  char *default_file_pattern; /* when set, receives "*.*" with the default settings */
  char profile_section[144];
  char profile_file[144];
  char colour_table_source[152];
  StatusRecord *status_record;
  uint64_t driver_open_argument;
  InterpretStructure *interpret_structure;
  SetupOptions options;
  void *memory_source_data; /* data address of a memory source while it is open */
} SetupRecord;

/* What file identification fills; native-endian, at the host's byte positions. */
typedef struct FileInfoRecord {
  int32_t size; /* bytes of the record, set by the host: 1 to 64 */
  uint32_t reserved4;
  double item1;  /* > 0, mask 0x0001 */
  int32_t width; /* item 3, >= 1, mask 0x0004 */
  uint32_t reserved20;
  double item2;           /* > 0, mask 0x0002 */
  int32_t height;         /* item 4, >= 1, mask 0x0008 */
  int32_t item5;          /* >= 1, mask 0x0010 */
  int32_t item6;          /* >= 1, mask 0x0020 */
  int32_t bits_per_pixel; /* item 7, >= 1, mask 0x0040 */
  uint32_t item8;         /* 0 or 1, mask 0x0080 */
  int32_t item9;          /* >= 1, mask 0x0100 */
  uint32_t mask;          /* bits of the items set */
  uint32_t reserved60;
} FileInfoRecord;

/* The filter's name, "ir_pcd"; CreateSetup turns it to upper case in place. */
IR_PCD_API extern char szFilterName[7];

/* Stores the entry count and the entry table into the record (when not null); the table. */
IR_PCD_API LibraryEntry *fltLoadPointers(LibraryRecord *library) IR_PCD_NOEXCEPT;
/* Asks for the entry table without a library record; 0. */
IR_PCD_API int32_t dummy_function(void) IR_PCD_NOEXCEPT;
/* FILTER_VERSION. */
IR_PCD_API int32_t QMXGetFilterVersion(void) IR_PCD_NOEXCEPT;
/* FILTER_OPTIONS_BYTES: the size of SetupOptions. */
IR_PCD_API int32_t GetOptionsSize(void) IR_PCD_NOEXCEPT;

/* Runs one import into the host's output driver; 0 or a filter code (7 source unusable,
   14 decoding failed, 27 driver or memory missing, 61 stopped, -1 bad output format, or a
   code mapped from a driver error). The first argument is not used. */
IR_PCD_API int32_t ImportFile(void *reserved, const char *argument2, const char *argument1,
                              const char *source_path, InterpretStructure *context) IR_PCD_NOEXCEPT;
/* Copies the import context into the setup; a null setup or context is ignored. */
IR_PCD_API void SetInterpretStructure(SetupRecord *setup,
                                      InterpretStructure *context) IR_PCD_NOEXCEPT;
/* Opens the setup's import source ("r" or "w") and stores the stream at *handle; 1 when a
   stream was stored, else 0 with *handle 0. */
IR_PCD_API int32_t ioFileOpenInit(SetupRecord *setup, const char *mode, void *ignored,
                                  uint64_t *handle) IR_PCD_NOEXCEPT;

/* Identifies a Photo CD file (a callback source, a memory block, or a path); 0, 7,
   FILE_INFO_REFUSED or FILE_INFO_BAD_SIZE. A path that names no regular file (a FIFO, socket,
   device or folder) gives 7 without being opened; "stdin" is the process's standard input. */
IR_PCD_API int32_t GetFileInfo(const char *path, FileInfoRecord *info, MemHandle data,
                               StreamCallback callback) IR_PCD_NOEXCEPT;
/* The identification on an open stream, which it closes on every path. */
IR_PCD_API int32_t iGetFileInfo(StreamHandle stream, FileInfoRecord *info,
                                void *ignored) IR_PCD_NOEXCEPT;
/* Stores item 1 to 9 from *value (a double for items 1 and 2, else 32 bits); 0,
   FILE_INFO_BAD_ITEM or FILE_INFO_REFUSED. */
IR_PCD_API int32_t InfoPut(FileInfoRecord *info, int32_t item, const void *value) IR_PCD_NOEXCEPT;

/* Setup entries. */
/* A new setup with the settings of the profile (by default this library's name with ".ini",
   found through INIDIR or beside it) and section (by default the one the profile names); the
   default settings when no profile is found. Null when memory runs out or the profile's
   settings cannot be loaded. */
IR_PCD_API MemHandle xCreateSetup(void *module, const char *profile_name,
                                  const char *section) IR_PCD_NOEXCEPT;
/* 0, or -7 for a handle that does not lock. */
IR_PCD_API int32_t xDestroySetup(MemHandle setup) IR_PCD_NOEXCEPT;
/* No dialog; 0. */
IR_PCD_API int32_t xEditSetup(void) IR_PCD_NOEXCEPT;
/* Applies one escape (22 output format, 23 transform, 24 resolution, 81 source callback,
   82 host byte); a non-zero persist also writes 22 to 24 to the setup's profile. A value out
   of range changes nothing; other codes do nothing. Always 0. */
IR_PCD_API int32_t xEscapeSetup(MemHandle setup, int32_t code, int32_t size, void *data, void *out,
                                int32_t persist) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

IR_PCD_LAYOUT_CHECK(sizeof(StatusRecord) == 64 && offsetof(StatusRecord, context) == 16 &&
                        offsetof(StatusRecord, status_function) == 24 &&
                        offsetof(StatusRecord, source_block) == 56,
                    "StatusRecord layout");
IR_PCD_LAYOUT_CHECK(sizeof(InterpretStructure) == 72 && offsetof(InterpretStructure, setup) == 16 &&
                        offsetof(InterpretStructure, driver_open_argument) == 24 &&
                        offsetof(InterpretStructure, driver_strings) == 32 &&
                        offsetof(InterpretStructure, status_record) == 56 &&
                        offsetof(InterpretStructure, source_object) == 64,
                    "InterpretStructure layout");
IR_PCD_LAYOUT_CHECK(sizeof(SetupOptions) == FILTER_OPTIONS_BYTES &&
                        offsetof(SetupOptions, escape82_value) == 8 &&
                        offsetof(SetupOptions, resolution) == 48 &&
                        offsetof(SetupOptions, output_format) == 52 &&
                        offsetof(SetupOptions, transform) == 56,
                    "SetupOptions layout");
IR_PCD_LAYOUT_CHECK(
    offsetof(SetupRecord, source_path) == 4 && offsetof(SetupRecord, mode_name) == 8196 &&
        offsetof(SetupRecord, colour_count) == 8212 &&
        offsetof(SetupRecord, colours_in_use) == 8216 &&
        offsetof(SetupRecord, colour_table) == 8220 &&
        offsetof(SetupRecord, colour_names) == 8988 && offsetof(SetupRecord, font_count) == 13340 &&
        offsetof(SetupRecord, font_names) == 13344 && offsetof(SetupRecord, font_texts) == 15424 &&
        offsetof(SetupRecord, open_argument1) == 17504 &&
        offsetof(SetupRecord, open_argument2) == 17648 &&
        offsetof(SetupRecord, driver_strings) == 17808 &&
        offsetof(SetupRecord, escape_state) == 18240 && offsetof(SetupRecord, progress) == 18244 &&
        offsetof(SetupRecord, status_range_start) == 18248 &&
        offsetof(SetupRecord, status_range_end) == 18252 &&
        offsetof(SetupRecord, driver_binding) == 18256 &&
        offsetof(SetupRecord, default_file_pattern) == 18264 &&
        offsetof(SetupRecord, profile_section) == 18272 &&
        offsetof(SetupRecord, profile_file) == 18416 &&
        offsetof(SetupRecord, colour_table_source) == 18560 &&
        offsetof(SetupRecord, status_record) == 18712 &&
        offsetof(SetupRecord, driver_open_argument) == 18720 &&
        offsetof(SetupRecord, interpret_structure) == 18728 &&
        offsetof(SetupRecord, options) == 18736 &&
        offsetof(SetupRecord, memory_source_data) == 18800,
    "SetupRecord layout");
/* The record ends 8 bytes after its options block. */
IR_PCD_LAYOUT_CHECK(sizeof(SetupRecord) == SETUP_RECORD_EXTRA_BYTES, "SetupRecord layout");
IR_PCD_LAYOUT_CHECK(
    sizeof(FileInfoRecord) == 64 && offsetof(FileInfoRecord, item1) == 8 &&
        offsetof(FileInfoRecord, width) == 16 && offsetof(FileInfoRecord, item2) == 24 &&
        offsetof(FileInfoRecord, height) == 32 && offsetof(FileInfoRecord, item5) == 36 &&
        offsetof(FileInfoRecord, item6) == 40 && offsetof(FileInfoRecord, bits_per_pixel) == 44 &&
        offsetof(FileInfoRecord, item8) == 48 && offsetof(FileInfoRecord, item9) == 52 &&
        offsetof(FileInfoRecord, mask) == 56,
    "FileInfoRecord layout");
