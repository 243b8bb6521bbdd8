// qmxOpen: decides from the source, the name and the mode which kind of stream to make.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ir_pcd/memory.h"
#include "ir_pcd/stream.h"
#include "runtime/host_services/host_services.h"
#include "runtime/memory/allocation_flags.h"
#include "runtime/stream/regular_file.h"
#include "runtime/stream/stream_record.h"
#include "runtime/stream/stream_window.h"

namespace ir::stream {
namespace {

constexpr int32_t kHostControlOpened = 6;
constexpr uint16_t kLineFormatLf = static_cast<uint16_t>(LineFormat::Lf);

// Some modes answer with a small number in place of a handle. Such a value is not a stream and
// must not be given to the other qmx* calls.
StreamHandle handleValue(intptr_t value) noexcept { return reinterpret_cast<StreamHandle>(value); }

void *objectFromResult(int64_t value) noexcept {
  return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

// The 0x1000 bit is tested first and wins: 0x1002 gives "w+", which empties the file, while 0x0002
// alone gives "r+", which needs an existing file and keeps its content.
const char *stdioOpenMode(uint32_t mode) noexcept {
  if ((mode & 0x1000u) != 0) return "w+";
  if ((mode & 0xFFu) == 0) return "r";
  return (mode & 0x0002u) != 0 ? "r+" : "w+";
}

// A host stream object for the name, when the host's file-creation hook makes one.
StreamHandle openHostObject(char *name, uint32_t mode) noexcept {
  const host::FileCreationHook hook = host::fileCreationHook();
  if (hook == nullptr) return nullptr;
  void *object = nullptr;
  if (hook(&object, name, mode) != 0 || object == nullptr) return nullptr;
  auto *host = static_cast<HostStreamObject *>(object);
  StreamHandle stream = allocateStreamRecord();
  if (stream == nullptr) {
    // The host object already exists here, and without a record nobody else would close it.
    if (host->close != nullptr) host->close(host);
    return nullptr;
  }
  StreamRecord *record = streamRecord(stream);
  // The rest of the record is zero, so object without a callback is what makes streamKind answer
  // HostObject.
  record->object = object;
  record->mode = mode;
  // A non-zero answer empties the caller's name in place, so name must point to writable memory.
  if (host->control != nullptr && host->control(host, kHostControlOpened, name) != 0 &&
      name != nullptr) {
    name[0] = '\0';
  }
  return stream;
}

// No stream is open yet, so the callback gets a null object and its answer is returned unchanged.
// Without a callback the answer is 1 or -1, whereas deleteFile answers 1 or 0.
StreamHandle existenceTest(const char *name, const StreamSource *source) noexcept {
  if (source != nullptr && source->callback != nullptr) {
    return handleValue(static_cast<intptr_t>(
        source->callback(nullptr, QMX_CALLBACK_EXISTS, const_cast<char *>(name), 0)));
  }
  return handleValue(opensForReadingWithoutWaiting(name) ? 1 : -1);
}

StreamHandle deleteFile(const char *name, const StreamSource *source) noexcept {
  if (source != nullptr && source->callback != nullptr) {
    return handleValue(static_cast<intptr_t>(
        source->callback(nullptr, QMX_CALLBACK_DELETE, const_cast<char *>(name), 0)));
  }
  return handleValue(name != nullptr && std::remove(name) == 0 ? 1 : 0);
}

// The caller's block becomes the window. False when the source does not describe a usable
// block: no variable, no data, or a size the block does not have.
bool attachMemoryBlock(StreamRecord &record, StreamSource &source, uint32_t mode) noexcept {
  if (source.size == 0 || source.data_location == nullptr || *source.data_location == nullptr) {
    return false;
  }
  MemHandle block = GlobalHandle(*source.data_location);
  // The last index, size - 1, has to fit the record's int32_t fields.
  if (block == nullptr || source.size > GlobalSize(block) ||
      source.size - 1 > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  record.buffer = block;
  record.dataLocation = source.data_location;
  if ((mode & 0x1000u) != 0) {
    // A new stream starts empty, with the whole block as room.
    record.last = -1;
    record.limit = static_cast<int32_t>(source.size - 1);
  } else {
    // Existing content ends just before the last non-zero byte, the end marker.
    const auto *bytes = static_cast<const uint8_t *>(*source.data_location);
    // For the bytes 1, 2, 3, 0xFF, 0, 0 the scan stops at end 4, so length is 3 and last is 2. A
    // block of zeros gives length 0 and last -1.
    uint32_t end = source.size;
    while (end > 0 && bytes[end - 1] == 0) --end;
    const uint32_t length = end == 0 ? 0 : end - 1;
    // The caller sees the content length in its own source afterwards, in place of the block size.
    source.size = length;
    record.last = static_cast<int32_t>(length) - 1;
    record.limit = record.last;
  }
  record.cursor = 0;
  record.windowStart = 0;
  // Together with dataLocation this marker makes streamKind answer Memory.
  record.fillOffset = kMemoryStreamMarker;
  record.growth = source.growth;
  record.stdioStream = nullptr;
  return true;
}

FILE *openNamedFile(const char *name, uint32_t mode) noexcept {
  // These are the process's own streams, so openStream neither changes their buffering nor closes
  // them on failure.
  if (std::strcmp(name, "stdin") == 0) return stdin;
  if (std::strcmp(name, "stdout") == 0) return stdout;
  const char *stdioMode = stdioOpenMode(mode);
  // A FIFO nobody writes to would never open, and a device or socket is no file to read.
  if (stdioMode[0] == 'r' && stdioMode[1] == '\0')
    return fopenForReading(name, AcceptedFiles::regularOrFolder);
  return std::fopen(name, stdioMode);
}

// Refuses a pointer with all bits set as well as null. On failure the file is left open, and
// openStream decides whether to close it.
bool attachFile(StreamRecord &record, FILE *file) noexcept {
  if (file == nullptr ||
      reinterpret_cast<uintptr_t>(file) == std::numeric_limits<uintptr_t>::max()) {
    return false;
  }
  MemHandle window = GlobalAlloc(ir::memory::kZeroedMoveable, kFileWindowBytes);
  if (window == nullptr) return false;
  GlobalLock(window);
  record.stdioStream = file;
  record.buffer = window;
  record.cursor = 0;
  // No valid bytes yet, so the first read goes to the file.
  record.last = -1;
  record.limit = kFileWindowBytes - 1;
  record.windowStart = 0;
  record.fillOffset = 0;
  return true;
}

// The order of the tests decides the kind of stream. Host objects come first, then the modes that
// only answer a question or delete, and these return before a record is allocated. After that come
// adopted streams, callbacks, memory blocks and named files.
StreamHandle openStream(char *name, StreamSource *source, uint32_t mode) noexcept {
  if (source == nullptr && (mode & 0x1000u) != 0) {
    // When the hook makes no object, the open goes on as if there were no hook.
    if (StreamHandle hosted = openHostObject(name, mode)) return hosted;
  }
  if (source == nullptr && (mode & 0x0200u) != 0 && host::fileCreationHook() != nullptr) {
    return handleValue(1);
  }
  if (mode == QMX_MODE_EXISTS) return existenceTest(name, source);
  if (mode == QMX_MODE_DELETE) return deleteFile(name, source);

  StreamHandle stream = allocateStreamRecord();
  if (stream == nullptr) return nullptr;
  StreamRecord &record = *streamRecord(stream);
  record.mode = mode;
  // Releases the record only; a file opened by then has to be closed separately.
  auto fail = [stream]() noexcept -> StreamHandle {
    releaseStreamRecord(stream);
    return nullptr;
  };

  FILE *file = nullptr;
  if (mode == QMX_MODE_ADOPT) {
    if (source == nullptr) return fail();
    // Tells closeFile to leave the stdio stream open.
    record.adopted = 1;
    if (source->callback != nullptr) {
      record.callback = source->callback;
      record.object = source->adopted_object;
      return stream;
    }
    file = source->stdio_stream;
  } else {
    if (source != nullptr && source->callback != nullptr) {
      void *object = objectFromResult(source->callback(source->data_location, QMX_CALLBACK_OPEN,
                                                       name, static_cast<int64_t>(mode)));
      // A callback that returns no object has declined, and the name or memory block is tried
      // instead.
      if (object != nullptr) {
        record.callback = source->callback;
        record.object = object;
        return stream;
      }
    }
    // Without a name the source must describe a memory block.
    if (name == nullptr || name[0] == '\0') {
      if (source == nullptr || !attachMemoryBlock(record, *source, mode)) return fail();
      record.lineFormat = kLineFormatLf;
      record.length = record.last;
      return stream;
    }
    record.named = 1;
    file = openNamedFile(name, mode);
    // The window is the stream's buffer: stdio's own would only split each fill of it into
    // more system calls.
    if (file != nullptr && file != stdin && file != stdout) std::setvbuf(file, nullptr, _IONBF, 0);
  }

  if (!attachFile(record, file)) {
    // Only a file opened here by name is closed; an adopted one still belongs to the caller.
    if (record.named != 0 && file != nullptr && file != stdin && file != stdout) std::fclose(file);
    return fail();
  }
  record.lineFormat = kLineFormatLf;
  // A file that cannot be positioned (a pipe on standard input) has no known length: 0.
  static_cast<void>(measureFileLength(file, record.length));
  return stream;
}

}  // namespace
}  // namespace ir::stream

extern "C" StreamHandle qmxOpen(char *name, StreamSource *source, uint32_t mode) noexcept {
  return ir::stream::openStream(name, source, mode);
}
