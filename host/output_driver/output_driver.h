// The output driver library libvq_unx2.so: a device that renders the cell arrays an import
// plays into it and writes the picture to the file named by the device's first open argument.
//
// The library exports only fltLoadPointers; its entry table holds "C_OpenCGI", "C_GetGDSFAddr"
// and "UnLoadGDSF", and the GDSF table follows filter/output_driver_binding.h.
//
// Device life: 303 open (checks the output name), 305 activate (creates the file named at
// open), 5 begin a picture, 58 its extent, 6 its body, 143 begin a cell array, 107 per strip,
// 144 end the cell array, 7 end the picture (writes the file when the cell array was ended),
// 306 deactivate (removes the file again when no picture was written), 307 close the device,
// 308 close the driver (releases the context). The file is W x H pixels for an extent
// (x0, y0, x1, y1) with W = x1 - x0 and H = y1 - y0; y grows upwards, so the row at y1 is the
// file's first row. Cell precision -24 gives RGB cells (red first), -8 grey cells: a PNG is
// then written as grey, a PPM always as RGB. Entries 51, 310 and 316 are accepted and change
// nothing.
//
// Failures are kept as one pending error, the first met, which entry 300 hands out and clears;
// 303, 307, 308 and 310 return theirs as a status instead. A failing entry does none of its
// work, except that 307 and 308 still release what they hold.
//
// Tests make the driver fail on purpose with the environment variable
//   IR_PCD_DRIVER_FAIL_AT=<entry>[:<call>[:<number>[:<detail>]]]
// read by C_OpenCGI: the <call>-th call (default 1) of GDSF entry <entry> fails once with
// driver error <number> (default kInjectedFailure) and <detail> (default 0). Failing entry 300
// makes it report that error in place of the pending one. A value that does not parse makes
// the device open (303) fail with kBadRequest.
#pragma once

#include <cstdint>

namespace ir::output_driver {

inline constexpr const char *kFailAtVariable = "IR_PCD_DRIVER_FAIL_AT";

// Driver error numbers (entry 300's first code, or the status of 303, 307, 308, 310).
inline constexpr int16_t kInjectedFailure = 1;  // asked for through kFailAtVariable
inline constexpr int16_t kOutsideExtent = 161;  // a strip reaches outside the extent
inline constexpr int16_t kNoMemory = 300;       // no memory for the picture or the context
inline constexpr int16_t kOutputFile = 302;     // the output file cannot be created or written
inline constexpr int16_t kBadRequest = 303;     // a call out of order or with bad arguments
inline constexpr int16_t kUnsupported = 304;    // output name not .png/.ppm, precision not -8/-24,
                                                // or a cell array not parallel to the axes
// Detail that comes with kOutputFile; the other errors carry detail 0.
inline constexpr int16_t kOutputFileDetail = 269;

// The picture is held in memory whole; larger extents fail with kNoMemory.
inline constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 28;

}  // namespace ir::output_driver
