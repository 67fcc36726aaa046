#pragma once
// Whether the test is built with AddressSanitizer and UBSan. They stop a
// program at the fault a crash test plants (UBSan at the store through a
// null pointer, AddressSanitizer at a fault the program has no handler of
// its own for) and make it exit with their report instead, so a test that
// expects a process to end by its fatal signal runs in the plain build only.

namespace vesk_test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

inline constexpr const char* kEndsBySignalInPlainBuildOnly =
    "the sanitizers take the planned fault: the end by its signal is checked in the plain build";

}  // namespace vesk_test
