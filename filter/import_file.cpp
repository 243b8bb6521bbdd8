// The import entry: copies the host's import context into the setup, opens the import source,
// and hands over to the import driver.

#include <cstring>

#include "filter/filter_internal.h"
#include "ir_pcd/stream.h"
#include "runtime/stream/regular_file.h"

namespace ir::filter {
namespace {

StreamHandle openSource(SetupRecord &setup, uint32_t mode) noexcept {
  // qmxOpen may rewrite the name it is given; the setup keeps its path.
  char name[sizeof setup.source_path];
  copyField(name, setup.source_path);

  if (setup.options.source_callback != nullptr) {
    StreamSource source{};
    source.data_location = setup.interpret_structure != nullptr
                               ? static_cast<void **>(setup.interpret_structure->source_object)
                               : nullptr;
    source.callback = setup.options.source_callback;
    return qmxOpen(name, &source, mode);
  }
  MemHandle block = setup.status_record != nullptr ? setup.status_record->source_block : nullptr;
  if (block != nullptr && name[0] == '\0') {
    // The stream reaches the data through this variable for as long as it is open, so it
    // lives in the setup rather than on the stack.
    setup.memory_source_data = GlobalLock(block);
    StreamSource source{};
    source.data_location = &setup.memory_source_data;
    source.size = GlobalSize(block);
    source.growth = 0;
    return qmxOpen(name, &source, mode);
  }
  if (mode == QMX_MODE_READ && !namedSourceReadable(name)) return nullptr;
  return qmxOpen(name, nullptr, mode);
}

}  // namespace

bool namedSourceReadable(const char *name) noexcept {
  return std::strcmp(name, "stdin") == 0 || stream::isRegularFile(name);
}

}  // namespace ir::filter

extern "C" {

void SetInterpretStructure(SetupRecord *setup, InterpretStructure *context) noexcept {
  using ir::filter::copyField;
  if (setup == nullptr) return;
  setup->driver_binding = nullptr;
  setup->interpret_structure = context;
  setup->progress = 0;
  if (context == nullptr) return;
  setup->status_record = context->status_record;
  setup->driver_open_argument = context->driver_open_argument;
  for (size_t i = 0; i < 3; ++i)
    if (context->driver_strings[i] != nullptr)
      copyField(setup->driver_strings[i], context->driver_strings[i]);
}

int32_t ImportFile(void *, const char *argument2, const char *argument1, const char *source_path,
                   InterpretStructure *context) noexcept {
  using ir::filter::copyField;
  // Without a setup there is nothing to import with and nowhere to report to.
  SetupRecord *setup = context != nullptr ? ir::filter::lockSetup(context->setup) : nullptr;
  if (setup == nullptr) return ir::filter::kDriverOrMemoryMissing;
  SetInterpretStructure(setup, context);
  setup->status_range_start = 0;
  setup->status_range_end = 100;
  copyField(setup->open_argument2, argument2);
  copyField(setup->open_argument1, argument1);
  copyField(setup->source_path, source_path);
  const int32_t result = ir::filter::ir_pcd(*setup);
  GlobalUnlock(context->setup);
  return result;
}

int32_t ioFileOpenInit(SetupRecord *setup, const char *mode, void *, uint64_t *handle) noexcept {
  if (handle == nullptr) return 0;
  *handle = 0;
  if (setup == nullptr || mode == nullptr) return 0;
  uint32_t streamMode;
  if (mode[0] == 'r') {
    streamMode = QMX_MODE_READ;
  } else if (mode[0] == 'w') {
    streamMode = QMX_MODE_WRITE;
  } else {
    return 0;  // no stream for any other mode
  }
  StreamHandle stream = ir::filter::openSource(*setup, streamMode);
  *handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream));
  return stream != nullptr ? 1 : 0;
}

}  // extern "C"
