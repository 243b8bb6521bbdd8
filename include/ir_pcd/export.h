/* Export and linkage markers shared by every public header of libir_pcd. */
#pragma once

#if defined(__GNUC__)
#define IR_PCD_API __attribute__((visibility("default")))
#else
#define IR_PCD_API
#endif

#ifdef __cplusplus
#define IR_PCD_BEGIN_DECLS extern "C" {
#define IR_PCD_END_DECLS }
#define IR_PCD_NOEXCEPT noexcept
#else
#define IR_PCD_BEGIN_DECLS
#define IR_PCD_END_DECLS
#define IR_PCD_NOEXCEPT
#endif

/* Record layouts are checked where a header is compiled, in C as in C++. */
#ifdef __cplusplus
#define IR_PCD_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define IR_PCD_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
