/*
 * INI-style profile files with the Windows profile interface, the INIDIR lookup of profile
 * files, temporary file names, and the line functions of streams they are built on.
 *
 * A profile holds sections headed by "[name]" and lines of key=value; ";" starts a comment
 * that runs to the end of the line. Lines end in LF, CR LF or CR, and are at most 255
 * characters long. Names compare without regard to ASCII case.
 *
 * Malformed text is read as far as it goes, never refused: a longer line is seen by its first
 * 255 characters (the rest is never read as a line of its own, and a rewrite copies it whole);
 * a last line without a line end is a line; a line without "=" is a key with an empty value;
 * a header need not close its bracket. A profile that does not open, or a read that fails,
 * reads as the end of the file.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/stream.h"

IR_PCD_BEGIN_DECLS

/* Line formats of a stream. */
enum { QMX_LINE_CRLF = 0, QMX_LINE_CR = 1, QMX_LINE_LF = 2 };

enum {
  PROFILE_LINE_MAX = 255,    /* characters in a profile line */
  PROFILE_NAME_BYTES = 144,  /* buffer of GetProfileDirectory: a path of up to 143 characters */
  PROFILE_PATH_BYTES = 260,  /* profile paths in WritePrivateProfileString */
  TEMP_FILE_NAME_BYTES = 260 /* buffer of QMXGetTempFileName */
};

/* Copies the value of key in section, or the default, into buffer (size bytes, always
   terminated). With a null key the buffer receives the section's key names, each followed by
   a zero byte, and one more zero byte after the last (the default only when the section
   has no keys). Result: the value's length, or size when it did not fit; the length of the
   default; or the summed length of the key names. 0 with the buffer untouched for a null or
   empty section, a null default or no buffer; a null file or a name of PROFILE_PATH_BYTES or
   more reads as a missing profile. */
IR_PCD_API uint32_t GetPrivateProfileString(const char *section, const char *key,
                                            const char *default_value, char *buffer, uint32_t size,
                                            const char *file) IR_PCD_NOEXCEPT;
/* Sets key to value in section (a null value removes the key, a null key the section); key
   and value end at their first line end. A missing profile is created only to set a value.
   The new content is written to a new file in the profile's folder, synced, and renamed over
   the profile, keeping its permissions (and, where allowed, its owner); through a symbolic
   link the file it points at is replaced. Result: 0 when the profile holds the change (or
   there was nothing to remove); -1 with the profile untouched and nothing left behind when
   the change is not made: a null section or file, a file name of PROFILE_PATH_BYTES or
   more, a section name empty once normalized, an empty key, a header or key line over
   PROFILE_LINE_MAX characters, a profile that is there but cannot be opened or read, or a
   new version that cannot be written, synced or renamed (a full disk, a folder without
   write access). */
IR_PCD_API int32_t WritePrivateProfileString(const char *section, const char *key,
                                             const char *value, const char *file) IR_PCD_NOEXCEPT;
/* The value as an unsigned 32-bit number: leading decimal digits, or hexadecimal after "0x",
   modulo 2^32; 0 for a value that starts otherwise (also "-5"). default for a null key, a
   missing key or an empty value. */
IR_PCD_API uint32_t GetPrivateProfileInt(const char *section, const char *key,
                                         int32_t default_value, const char *file) IR_PCD_NOEXCEPT;

/* The same on the file "QMX.INI" (WriteProfileString: 0 or -1 as above). */
IR_PCD_API uint32_t GetProfileString(const char *section, const char *key,
                                     const char *default_value, char *buffer,
                                     uint32_t size) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t WriteProfileString(const char *section, const char *key,
                                      const char *value) IR_PCD_NOEXCEPT;
IR_PCD_API uint32_t GetProfileInt(const char *section, const char *key,
                                  int32_t default_value) IR_PCD_NOEXCEPT;

/* Locates a profile file, looking in INIDIR first. name is a buffer of PROFILE_NAME_BYTES;
   an empty name with a library path becomes the library's name with ".ini". Result 0 when
   found (name then holds the path that opened), 1 when not. */
IR_PCD_API int32_t GetProfileDirectory(char *name, const char *library_path) IR_PCD_NOEXCEPT;
/* Opens a profile with a qmxOpen mode: the name as given, else joined to INIDIR; with a
   non-zero size the INIDIR path is copied back into name (at most size bytes, terminated).
   The stream, or 0. */
IR_PCD_API StreamHandle INIopen(char *name, uint32_t size, uint32_t mode) IR_PCD_NOEXCEPT;
/* qmxClose of a non-null stream; 0 for null. */
IR_PCD_API int32_t INIclose(StreamHandle stream) IR_PCD_NOEXCEPT;

/* Reads one line without its line end into buffer (size bytes, terminated). Result: its
   length; size - 1 when the line is longer (the rest is the next line); -1 when the data
   ends before a line end, even after some bytes were stored. */
IR_PCD_API int32_t qmxReadLine(StreamHandle stream, char *buffer, int32_t size) IR_PCD_NOEXCEPT;
/* Writes count bytes of text and the stream's line end. Result: the text's write result, or
   the result of a line-end write that failed. */
IR_PCD_API int32_t qmxWriteLine(StreamHandle stream, const char *text,
                                int32_t count) IR_PCD_NOEXCEPT;
/* The line end used from the current position (QMX_LINE_*), -1 when the data ends before one;
   the stream is then sought to its start. */
IR_PCD_API int32_t qmxGetLineFormat(StreamHandle stream) IR_PCD_NOEXCEPT;
/* Stores the line format in the stream; 0, or -1 for a null stream. */
IR_PCD_API int32_t qmxSetLineFormat(StreamHandle stream, int32_t format) IR_PCD_NOEXCEPT;

/* Makes a new, empty temporary file of this user's and puts its name into buffer
   (TEMP_FILE_NAME_BYTES); the first three arguments are not used. 1 with a name, 0 without
   (also when the host takes temporary files through its own streams). */
IR_PCD_API int32_t QMXGetTempFileName(const char *unused_path, const char *unused_prefix,
                                      uint32_t unused_unique, char *buffer) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS
