// The failure codes of a unit's transport and commands, and the verdict on a status wrapper.
#pragma once
#include "UsbLunService.h"

namespace usbstore {
inline constexpr i32 kFailNotReady = -32;
inline constexpr i32 kFailUnitAttention = -33;
inline constexpr i32 kFailTestUnitReady = -34;  // TEST UNIT READY failed in transport
inline constexpr i32 kFailInquiry = -35;
inline constexpr i32 kFailReadCapacity = -36;
inline constexpr i32 kFailRequestSense = -37;
inline constexpr i32 kFailRead = -38;
inline constexpr i32 kFailWrite = -39;
inline constexpr i32 kFailStartUnit = -42;

enum class CswVerdict {
  kValid,   // 13 bytes, signature accepted, status 0: the command passed
  kFailed,  // status 1: the command failed; the sense data say why
  kReset,   // a wrong signature, a wrapper of the wrong size, or a phase error: reset recovery
  kOther,   // no wrapper at all, or a reserved status: the command did not pass
};
// The verdict on a status wrapper of which the status read delivered `delivered` bytes.
CswVerdict evaluateCsw(const u8* csw, i32 delivered);
}  // namespace usbstore
