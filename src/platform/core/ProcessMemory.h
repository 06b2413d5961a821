#pragma once

namespace tessaly {

// Sets how this process's allocator and the kernel hand it memory, for rendering that stays flat
// however long the lecture; once, before the first large file is opened (a probe of a long recording
// already moves glibc's thresholds), and again from any later caller at no cost.
void tuneProcessMemory();

} // namespace tessaly
