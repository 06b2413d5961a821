#pragma once

#include <cstdint>
#include <optional>

namespace tessaly {

// Sets how this process's allocator and the kernel hand it memory, for rendering that stays flat
// however long the lecture; once, before the first large file is opened (a probe of a long recording
// already moves glibc's thresholds), and again from any later caller at no cost.
void tuneProcessMemory();

// The memory of this process that is resident now (what `top` shows as RES and /usr/bin/time counts at
// its peak): its own pages and the libraries' it has touched. None where the kernel does not say.
std::optional<std::int64_t> residentBytes();

} // namespace tessaly
