// The per-class state of the extension record: opening and closing a class description and
// naming its data files. Shared by the description reader and the residual decoder.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_extension.h"

namespace ir::pcd {

inline constexpr int16_t kNoDescription = -1;
inline constexpr int kNameBytes = 12;  // a data-file name in the name table

// Frees the class's lookup tables.
void releaseLookupTables(PCDIPEclass &resolutionClass) noexcept;
// Closes the class's description and forgets its entries and lookup tables.
void closeClass(PCDIPEclass &resolutionClass) noexcept;

// Name of data file `fileNumber` of an opened class, NUL-terminated in `name`. pcdNoSignature
// when the number is outside the name table or the name is empty, pcdReadFailed when the name
// table runs past the end of the description.
[[nodiscard]] PCDstatus dataFileName(const PCDIPEclass &resolutionClass, uint32_t fileNumber,
                                     char (&name)[kNameBytes + 1]) noexcept;

// The path last kept by PCDsetIPEpath.
const char *keptIpePath() noexcept;

}  // namespace ir::pcd
