// Compound documents: open one from a memory stream or a file, walk every storage and read
// every stream, seeking about on the way.
//
// Input: one byte of choices (where the document lies, read sizes), then the document. The
// storage interface looks children up by name, so the names tried are those found in every
// directory-entry-sized slot of the document.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ir_pcd/storage.h"

namespace {

constexpr size_t kSectorBytes = 512;
constexpr size_t kEntryBytes = 128;
constexpr size_t kMaxNames = 48;
constexpr int kMaxDepth = 4;
// Opens per input, so that a wide tree of look-ups stays quick.
constexpr int kMaxOpens = 300;

std::set<std::string> candidateNames(std::span<const uint8_t> document) {
  std::set<std::string> names;
  for (size_t at = kSectorBytes; at + kEntryBytes <= document.size() && names.size() < kMaxNames;
       at += kEntryBytes) {
    std::string name;
    for (size_t i = 0; i < 31; ++i) {
      const uint8_t low = document[at + 2 * i];
      if (low == 0) break;
      name += static_cast<char>(low);
    }
    if (!name.empty()) names.insert(name);
  }
  return names;
}

struct Walk {
  const std::set<std::string> &names;
  uint32_t readSize;
  int opens = 0;

  void readStream(StreamHandle stream) {
    uint8_t buffer[5000];
    for (int guard = 0; guard < 4096; ++guard) {
      const int32_t got = qmxRead(stream, buffer, static_cast<int32_t>(readSize));
      if (got <= 0) break;
    }
    // Back to places inside and outside the stream, then read again.
    const int32_t end = docSeek(stream, 0, 2);
    docSeek(stream, end / 3, 0);
    qmxRead(stream, buffer, static_cast<int32_t>(sizeof buffer));
    docSeek(stream, -70, 1);
    qmxRead(stream, buffer, 100);
    docSeek(stream, end + 10, 0);
    qmxRead(stream, buffer, 10);
  }

  void storage(StreamHandle parent, int depth) {
    for (const std::string &name : names) {
      if (++opens > kMaxOpens) return;
      if (StreamHandle stream = qmxOpenStream(parent, name.c_str())) {
        readStream(stream);
        qmxCloseStream(stream);
      }
      if (depth >= kMaxDepth) continue;
      if (StreamHandle child = qmxOpenStorage(parent, name.c_str())) {
        storage(child, depth + 1);
        qmxCloseStorage(child);
      }
    }
  }
};

const std::string &scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/ir_pcd_fuzz_storage.XXXXXX";
    const char *made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return std::string(made) + "/document.cfb";
  }();
  return path;
}

void walkDocument(StreamHandle file, const std::set<std::string> &names, uint32_t readSize) {
  StreamHandle root = qmxOpenStorage(file, nullptr);
  if (root == nullptr) return;
  Walk walk{names, readSize};
  walk.storage(root, 1);
  qmxCloseStorage(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, size));
  const uint8_t setting = choices.byte();
  const std::span<const uint8_t> document = choices.rest();
  const std::set<std::string> names = candidateNames(document);
  static constexpr uint32_t kReadSizes[] = {1, 63, 512, 4096, 5000};
  const uint32_t readSize = kReadSizes[(setting >> 1) % 5];

  if ((setting & 1) == 0) {
    ir::fuzz::MemoryReadStream stream(document);
    if (stream.get() != nullptr) walkDocument(stream.get(), names, readSize);
  } else {
    const std::string &path = scratchFile();
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (!document.empty()) std::fwrite(document.data(), 1, document.size(), out);
    std::fclose(out);
    std::string name = path;
    StreamHandle file = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
    if (file != nullptr) {
      walkDocument(file, names, readSize);
      qmxClose(file);
    }
  }
  return 0;
}
