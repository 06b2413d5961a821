#pragma once

#include <chrono>
#include <cstdint>

namespace tessaly {

// Durations and positions in 100-nanosecond ticks: the unit the slide schedule and the recording's
// duration are exchanged in.
using TimeSpan = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

} // namespace tessaly
