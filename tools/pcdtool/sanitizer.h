#pragma once

namespace ir::pcdtool {

// True in a build under AddressSanitizer, which keeps the ordinary heap and the ordinary exit
// (its checks of overruns and leaks work on those).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace ir::pcdtool
