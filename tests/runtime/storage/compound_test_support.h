// Helpers shared by the compound-document tests: scratch files, deterministic content, and
// writing or reading whole documents through the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ir_pcd/storage.h"
#include "ir_pcd/stream.h"

namespace compound_test {

using Bytes = std::vector<uint8_t>;

inline std::string scratchPath(const std::string &name) {
  const char *tmp = std::getenv("IR_PCD_TEST_TMP");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name;
}

// The same size and seed give the same bytes on each run, and a shorter result is a prefix of a
// longer one with the same seed. The top byte of the state is used because the low bits of such a
// generator repeat after a short period.
inline Bytes content(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto &b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// A file that cannot be opened gives an empty result, just like an empty file.
inline Bytes fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putFileBytes(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The lowest byte comes first: 78 56 34 12 gives 0x12345678. An offset too close to the end throws
// from at() instead of reading past the data.
inline uint32_t le32(const Bytes &b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline void putLe32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

inline StreamHandle openFile(const std::string &path, uint32_t mode) {
  // The copy provides a writable buffer, so the caller's path stays const.
  std::string name = path;
  return qmxOpen(name.data(), nullptr, mode);
}

// Stream paths use '/' between storages: "sub/inner".
using Document = std::map<std::string, Bytes>;

// Writes the document in chunks of `chunk` bytes per qmxWrite. Storages are created on first
// use and stay open until the root is closed. Returns the root close result.
inline int32_t writeDocument(const std::string &path, const Document &document,
                             int32_t chunk = 1000) {
  StreamHandle file = openFile(path, QMX_MODE_WRITE);
  EXPECT_NE(file, nullptr);
  StreamHandle root = qmxCreateStorage(file, nullptr, QMX_ROOT_ENTRY_NAME);
  EXPECT_NE(root, nullptr);
  // Keys are full storage paths, with the empty string for the root, so equal names under
  // different parents stay apart.
  std::map<std::string, StreamHandle> storages{{"", root}};
  for (const auto &[streamPath, data] : document) {
    std::string parent;
    size_t from = 0;
    // For "sub/inner" the slash is at 3: "sub" is created under the root unless an earlier stream
    // did so, from becomes 4, and the rest, "inner", names the stream.
    for (size_t slash; (slash = streamPath.find('/', from)) != std::string::npos;
         from = slash + 1) {
      const std::string next = streamPath.substr(0, slash);
      if (storages.count(next) == 0) {
        storages[next] =
            qmxCreateStorage(file, storages[parent], streamPath.substr(from, slash - from).c_str());
        EXPECT_NE(storages[next], nullptr) << next;
      }
      parent = next;
    }
    StreamHandle stream = qmxCreateStream(storages[parent], streamPath.substr(from).c_str());
    EXPECT_NE(stream, nullptr) << streamPath;
    // With the default chunk, 2500 bytes go out as 1000, 1000 and 500. Empty data skips the loop
    // but still leaves a created stream. A chunk of 0 would never finish.
    for (size_t done = 0; done < data.size();) {
      const auto n =
          static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), data.size() - done));
      EXPECT_EQ(qmxWrite(stream, data.data() + done, n), n);
      done += static_cast<size_t>(n);
    }
    EXPECT_EQ(qmxCloseStream(stream), 0);
  }
  // Map order closes "sub" before "sub/deeper". The root is skipped here because its close comes
  // last and its result goes back to the caller unchecked.
  for (auto &[name, storage] : storages) {
    if (!name.empty()) {
      EXPECT_EQ(qmxCloseStorage(storage), 0);
    }
  }
  const int32_t result = qmxCloseStorage(root);
  EXPECT_EQ(qmxClose(file), 0);
  return result;
}

// Returns true only when a read gives 0, the end of the stream. On a failed read, out keeps the
// bytes that arrived before it.
inline bool readAll(StreamHandle stream, Bytes &out) {
  out.clear();
  uint8_t block[3000];
  for (;;) {
    const int32_t got = qmxRead(stream, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    out.insert(out.end(), block, block + got);
  }
}

// Reads one stream ("a/b/name") of the document at path through the library.
inline bool readStream(const std::string &path, const std::string &streamPath, Bytes &out) {
  StreamHandle file = openFile(path, QMX_MODE_READ);
  if (file == nullptr) return false;
  StreamHandle root = qmxOpenStorage(file, nullptr);
  bool ok = root != nullptr;
  // Holds the nested storages without the root, so that they can be closed innermost first. A
  // missing storage ends the walk, but those already opened are still closed.
  std::vector<StreamHandle> opened;
  StreamHandle storage = root;
  size_t from = 0;
  for (size_t slash; ok && (slash = streamPath.find('/', from)) != std::string::npos;
       from = slash + 1) {
    storage = qmxOpenStorage(storage, streamPath.substr(from, slash - from).c_str());
    ok = storage != nullptr;
    if (ok) opened.push_back(storage);
  }
  if (ok) {
    StreamHandle stream = qmxOpenStream(storage, streamPath.substr(from).c_str());
    // When the stream does not open, readAll is not reached and out keeps its earlier contents, so
    // callers must check the result first.
    ok = stream != nullptr && readAll(stream, out);
    if (stream != nullptr) qmxCloseStream(stream);
  }
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) qmxCloseStorage(*it);
  if (root != nullptr) qmxCloseStorage(root);
  qmxClose(file);
  return ok;
}

}  // namespace compound_test
