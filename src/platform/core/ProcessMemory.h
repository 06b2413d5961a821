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

// While one lives, an arena gives back the free memory at its end beyond 128 KB, not beyond the
// render's 8 MB: for threads with working sets of their own that start and end (the text reader's
// engines, some 10 MB each). glibc's trim reaches the free blocks of every arena but not the free end of
// a thread's own, so each engine's arena kept up to 8 MB there while it read, and kept it after the
// thread had ended, where a render planned next counted it as taken. Instances may overlap.
class TightArenaEnds {
public:
    TightArenaEnds();
    ~TightArenaEnds();
    TightArenaEnds(const TightArenaEnds&) = delete;
    TightArenaEnds& operator=(const TightArenaEnds&) = delete;
};

// The memory of this process that is resident now (what `top` shows as RES and /usr/bin/time counts at
// its peak): its own pages and the libraries' it has touched. None where the kernel does not say.
std::optional<std::int64_t> residentBytes();

// The most of it that has been resident at once so far (what /usr/bin/time reports as the peak). None
// where the kernel does not say.
std::optional<std::int64_t> peakResidentBytes();

} // namespace tessaly
