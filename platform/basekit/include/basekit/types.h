// Fixed-width integer aliases used by every interface of the system. Plain long and int never
// appear in an interface: the system's "long" is 32 bits, Linux's is 64.
#pragma once
#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// "No limit" for time-outs in milliseconds.
inline constexpr u32 kInfinite = 0xFFFFFFFFu;
