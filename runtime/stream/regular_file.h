// Opening a named file for reading without waiting on it. Opening a FIFO that nobody writes to
// for reading blocks until a writer comes, and a device or socket is no file to read a picture,
// a profile or a library from: such names are refused before anything is read.
#pragma once

#include <cstdio>

namespace ir::stream {

enum class AcceptedFiles {
  regular,          // a library, a picture loaded whole
  regularOrFolder,  // qmxOpen: a folder opens as with fopen, and every read of it fails
};

// A descriptor open for reading (blocking again once open), or -1: the name does not open, or
// names a FIFO, socket or device (or a folder, where only regular files are accepted). The
// caller closes it.
[[nodiscard]] int openForReading(const char *name, AcceptedFiles accepted) noexcept;

// The same as a stdio stream in mode "r", or null.
[[nodiscard]] std::FILE *fopenForReading(const char *name, AcceptedFiles accepted) noexcept;

// True when the name opens for reading without waiting (a FIFO or device counts); used where
// only existence is asked.
[[nodiscard]] bool opensForReadingWithoutWaiting(const char *name) noexcept;

// True when the name is a regular file (after symbolic links); false for anything else or a
// name that does not exist. Never waits.
[[nodiscard]] bool isRegularFile(const char *name) noexcept;

}  // namespace ir::stream
