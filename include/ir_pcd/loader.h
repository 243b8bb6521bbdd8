/*
 * Finding and loading libraries of the host family, and the small path and string utilities
 * the runtime shares.
 *
 * A loaded library is reached only through the entry table that its own fltLoadPointers hands
 * back: an array of (name, id, address) entries looked up by exact name.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ir_pcd/export.h"

IR_PCD_BEGIN_DECLS

/* One entry of a library's entry table. */
typedef struct LibraryEntry {
  const char *name; /* zero-terminated */
  int64_t id;
  void *address; /* a function, or for "szDLLName" a 260-byte character buffer */
} LibraryEntry;

/* What the loader keeps for a loaded library; the library's fltLoadPointers fills the table. */
typedef struct LibraryRecord {
  void *handle; /* dynamic-loader handle */
  int16_t entry_count;
  LibraryEntry *entries;
} LibraryRecord;

/* The entry every loadable library of the family exports. */
typedef LibraryEntry *(*LibraryLoadPointersFunction)(LibraryRecord *record);
/* Optional "UnLoadGDSF" entry: a positive result keeps the library loaded. */
typedef int16_t (*LibraryUnloadFunction)(LibraryRecord *record);

enum { LIBRARY_NAME_BUFFER_BYTES = 260 }; /* size of a library's "szDLLName" buffer */

/* Looks for the file name beside this library, then along LD_LIBRARY_PATH and PATH. The
   buffer (size bytes) receives the path found; 1 when found, 0 when not or when the path does
   not fit (buffer unchanged). The current directory is not searched: it is no place to trust
   code from. */
IR_PCD_API int32_t FindFilter(char *name, int16_t size) IR_PCD_NOEXCEPT;
/* Loads a library and asks it for its entry table, recording path in its "szDLLName" buffer;
   null when it does not load or the path does not fit that buffer. */
IR_PCD_API LibraryRecord *UnxLoadSharedLib(const char *path) IR_PCD_NOEXCEPT;
/* The address stored under name (exact comparison); null when there is none. */
IR_PCD_API void *UnxGetProcAddr(LibraryRecord *library, const char *name) IR_PCD_NOEXCEPT;
/* Unloads the library (unless its "UnLoadGDSF" asks to stay) and releases the record. */
IR_PCD_API void UnxFreeSharedLib(LibraryRecord *library) IR_PCD_NOEXCEPT;

/* The search list "LD_LIBRARY_PATH:PATH:." ("/usr/lib" and "/bin" stand in for unset
   variables); release it with FreePathMem. Null when memory runs out. */
IR_PCD_API char *TokenizePath(void) IR_PCD_NOEXCEPT;
/* The address just past token's terminating zero byte; null for null. */
IR_PCD_API char *NextPathToken(char *token) IR_PCD_NOEXCEPT;
/* Releases a TokenizePath list; null is ignored. */
IR_PCD_API void FreePathMem(char *list) IR_PCD_NOEXCEPT;

/* Path pieces. The file name follows the last "\", else the last "/", else the last ":". */
/* File name part, at most size - 1 bytes, always terminated (nothing written for size 0). */
IR_PCD_API char *s_getbody(char *destination, const char *path, int32_t size) IR_PCD_NOEXCEPT;
/* Directory part up to and including its last "\" (else last "/"); empty without one. The
   destination must hold strlen(path) + 1 bytes. */
IR_PCD_API char *s_getpath(char *destination, const char *path) IR_PCD_NOEXCEPT;
/* File name part without the text from its last "."; destination as for s_getpath. */
IR_PCD_API char *s_getname(char *destination, const char *path) IR_PCD_NOEXCEPT;
/* s_getpath into directory, s_getbody (144 bytes) into name; returns name. */
IR_PCD_API char *sepPath(const char *path, char *directory, char *name) IR_PCD_NOEXCEPT;
/* Splits at the last "." after the last "/"; returns base. Both buffers must hold
   strlen(path) + 1 bytes. */
IR_PCD_API char *sepExt(const char *path, char *base, char *extension) IR_PCD_NOEXCEPT;

/* ASCII case conversion in place; return s. */
IR_PCD_API char *strupr(char *s) IR_PCD_NOEXCEPT;
IR_PCD_API char *strlower(char *s) IR_PCD_NOEXCEPT;
IR_PCD_API char *strlwr(char *s) IR_PCD_NOEXCEPT;
/* Case-insensitive comparison: difference of the first differing upper-cased bytes, each
   taken as a signed 8-bit value; a null string compares as empty. */
IR_PCD_API int32_t stricmp(const char *a, const char *b) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t strnicmp(const char *a, const char *b, size_t n) IR_PCD_NOEXCEPT;
/* Absolute value: the sign bit cleared. */
IR_PCD_API double dabs(double x) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

IR_PCD_LAYOUT_CHECK(sizeof(LibraryEntry) == 24 && offsetof(LibraryEntry, id) == 8 &&
                        offsetof(LibraryEntry, address) == 16,
                    "LibraryEntry layout");
IR_PCD_LAYOUT_CHECK(sizeof(LibraryRecord) == 24 && offsetof(LibraryRecord, entry_count) == 8 &&
                        offsetof(LibraryRecord, entries) == 16,
                    "LibraryRecord layout");
