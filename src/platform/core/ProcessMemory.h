#pragma once

#include <cstdint>
#include <optional>

namespace tessaly {

// Sets how this process's allocator and the kernel hand it memory, for rendering that stays flat
// however long the lecture; once, before the first large file is opened (a probe of a long recording
// already moves glibc's thresholds), and again from any later caller at no cost.
void tuneProcessMemory();

// Hands the allocator's free memory back to the system (glibc's malloc_trim), where threads that have
// finished a large piece of work would otherwise each keep theirs. Nothing under a sanitizer, whose
// allocator holds the program's memory: glibc's trim then walks arenas that threads leaving at the
// same moment take apart, and crashed the sanitized tests.
void releaseFreedMemory();

// The memory of this process that is resident now (what `top` shows as RES and /usr/bin/time counts at
// its peak): its own pages and the libraries' it has touched. None where the kernel does not say.
std::optional<std::int64_t> residentBytes();

} // namespace tessaly
