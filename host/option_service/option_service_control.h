/*
 * A stand-in for the host's option service (UTGetOption, UTGetGlobalOption,
 * UTGetGlobalOptionSet) and native memory (SYSNativeAlloc, SYSNativeFree, SYSNativeLock,
 * SYSNativeUnlock) for tests. A test program linked with libir_option_service.so offers these
 * services to libir_pcd, which finds them in the process by name; the control functions below
 * set what they answer and count how they were used.
 *
 * After OptionServiceReset (and at load) there are no options, no option set, native memory
 * works and every count is 0.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"

IR_PCD_BEGIN_DECLS

/* Results of UTGetOption and UTGetGlobalOption. */
enum {
  OPTION_SERVICE_OK = 0,
  OPTION_SERVICE_NOT_SET = 1,      /* no value for the option (or not that option set) */
  OPTION_SERVICE_BAD_ARGUMENT = 2, /* null value or size */
  OPTION_SERVICE_TOO_SMALL = 3,    /* *size below the value's size; *size then holds it */
  OPTION_SERVICE_MAX_OPTIONS = 16, /* of each kind */
  OPTION_SERVICE_MAX_VALUE_BYTES = 1024
};

/* The two options libir_pcd asks for. */
enum {
  OPTION_SERVICE_FILE_CREATION_HOOK = 67,   /* global option: the hook's address, 8 bytes */
  OPTION_SERVICE_TEMPORARY_FOLDER = 338487, /* option of the set: text from byte 8 */
  OPTION_SERVICE_TEMPORARY_FOLDER_TEXT_OFFSET = 8
};

/* The services. On success the option's bytes are copied to value and *size set to their
   count. A native block is not the data: SYSNativeLock gives the data, which is not zeroed. */
IR_PCD_API int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) IR_PCD_NOEXCEPT;
IR_PCD_API void *UTGetGlobalOptionSet(void) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t UTGetOption(void *option_set, int32_t option, void *value,
                               uint32_t *size) IR_PCD_NOEXCEPT;
IR_PCD_API void *SYSNativeAlloc(uint32_t size) IR_PCD_NOEXCEPT;
IR_PCD_API void SYSNativeFree(void *block) IR_PCD_NOEXCEPT;
IR_PCD_API void *SYSNativeLock(void *block) IR_PCD_NOEXCEPT;
IR_PCD_API void SYSNativeUnlock(void *block) IR_PCD_NOEXCEPT;

/* The host's file-creation hook: makes a host stream object for a name; 0 when it made one. */
typedef int32_t (*OptionServiceFileCreationHook)(void **object, const char *name, uint32_t mode);

typedef struct OptionServiceCounts {
  int32_t global_option_calls; /* UTGetGlobalOption */
  int32_t option_set_calls;    /* UTGetGlobalOptionSet */
  int32_t option_calls;        /* UTGetOption */
  int32_t native_allocations;  /* blocks handed out */
  int32_t native_frees;
  int32_t native_locks; /* successful locks */
  int32_t native_unlocks;
  int32_t native_misuses; /* unknown blocks, unbalanced unlocks, blocks freed while locked */
} OptionServiceCounts;

IR_PCD_API void OptionServiceReset(void) IR_PCD_NOEXCEPT;

/* Sets the bytes an option answers with (a size of at most OPTION_SERVICE_MAX_VALUE_BYTES);
   0, or -1 when the value is too large or the table full. Clearing an unset option is harmless. */
IR_PCD_API int32_t OptionServiceSetGlobalOption(int32_t option, const void *value,
                                                uint32_t size) IR_PCD_NOEXCEPT;
IR_PCD_API void OptionServiceClearGlobalOption(int32_t option) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t OptionServiceSetOption(int32_t option, const void *value,
                                          uint32_t size) IR_PCD_NOEXCEPT;
IR_PCD_API void OptionServiceClearOption(int32_t option) IR_PCD_NOEXCEPT;

/* Global option 67 holding the hook's address; a null hook clears it. */
IR_PCD_API void OptionServiceSetFileCreationHook(OptionServiceFileCreationHook hook)
    IR_PCD_NOEXCEPT;
/* Option 338487 as a 264-byte block with the folder's text from byte 8 (the bytes before it
   are filler); a null folder clears it; -1 when the text does not fit. */
IR_PCD_API int32_t OptionServiceSetTemporaryFolder(const char *folder) IR_PCD_NOEXCEPT;
/* Whether UTGetGlobalOptionSet gives an option set (non-zero) or null. */
IR_PCD_API void OptionServiceSetOptionSetAvailable(int32_t available) IR_PCD_NOEXCEPT;

/* Non-zero makes every following SYSNativeAlloc (or SYSNativeLock) give null. */
IR_PCD_API void OptionServiceFailNativeAlloc(int32_t fail) IR_PCD_NOEXCEPT;
IR_PCD_API void OptionServiceFailNativeLock(int32_t fail) IR_PCD_NOEXCEPT;

IR_PCD_API void OptionServiceGetCounts(OptionServiceCounts *counts) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS
