// The Windows error codes that the emulated host answers (GetLastError).
#pragma once
#include "basekit/types.h"

namespace W32Error {
// These constants carry the numeric values of the Windows system error codes, so they can be
// handed to callers unchanged and must not be renumbered.
inline constexpr u32 kSuccess = 0;
inline constexpr u32 kInvalidFunction = 1;
inline constexpr u32 kFileNotFound = 2;
inline constexpr u32 kPathNotFound = 3;
inline constexpr u32 kAccessDenied = 5;
inline constexpr u32 kInvalidHandle = 6;
inline constexpr u32 kNotEnoughMemory = 8;
inline constexpr u32 kInvalidData = 13;
inline constexpr u32 kWriteProtect = 19;
inline constexpr u32 kNotReady = 21;
inline constexpr u32 kReadFault = 30;
inline constexpr u32 kWriteFault = 29;
inline constexpr u32 kSharingViolation = 32;
inline constexpr u32 kLockViolation = 33;
inline constexpr u32 kNotSupported = 50;
inline constexpr u32 kInvalidParameter = 87;
// On Windows this means nothing useful was returned because the buffer is too small, while
// kMoreData usually accompanies partial data.
inline constexpr u32 kInsufficientBuffer = 122;
inline constexpr u32 kMoreData = 234;
inline constexpr u32 kNoMoreItems = 259;
inline constexpr u32 kUnrecognizedVolume = 1005;
inline constexpr u32 kInvalidUserBuffer = 1784;
}  // namespace W32Error
