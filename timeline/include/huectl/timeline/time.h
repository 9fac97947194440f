// Units of virtual time. Every tool counts time in nanoseconds (uint64_t).
#pragma once

#include <cstdint>

namespace huectl::timeline {

inline constexpr uint64_t kNs = 1;
inline constexpr uint64_t kUs = 1'000 * kNs;
inline constexpr uint64_t kMs = 1'000 * kUs;
inline constexpr uint64_t kSec = 1'000 * kMs;
inline constexpr uint64_t kMin = 60 * kSec;
inline constexpr uint64_t kHour = 60 * kMin;

}  // namespace huectl::timeline
