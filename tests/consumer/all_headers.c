/* Every public header compiled as ISO C: the headers must stand alone in C, and the record
   layouts they check are checked here as well. */
#include <ir_pcd/export.h>
#include <ir_pcd/filter.h>
#include <ir_pcd/loader.h>
#include <ir_pcd/memory.h>
#include <ir_pcd/pcd_colour.h>
#include <ir_pcd/pcd_extension.h>
#include <ir_pcd/pcd_image.h>
#include <ir_pcd/pcd_pipeline.h>
#include <ir_pcd/pcd_residual.h>
#include <ir_pcd/pcd_types.h>
#include <ir_pcd/profile.h>
#include <ir_pcd/storage.h>
#include <ir_pcd/stream.h>
#include <ir_pcd/typed_io.h>

/* One record of each header, so that the translation unit is not empty. */
size_t all_headers_record_bytes(void) {
  return sizeof(SetupRecord) + sizeof(LibraryRecord) + sizeof(MemBlockHeader) + sizeof(PCDcolors) +
         sizeof(PCDIPErecord) + sizeof(PCDmemDescriptor) + sizeof(PCDHcompressor);
}
