#include "platform/core/ProcessMemory.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr int kTrimThreshold = 8 << 20;
constexpr int kTightTrimThreshold = 128 << 10;

std::mutex tightMutex;
int tightScopes = 0; // under tightMutex

} // namespace

// - glibc serves a block above its mmap threshold from fresh pages, and raises that threshold (and
//   twice it, the free memory an arena keeps at its end) to the size of each such block freed. Opening
//   a three-hour recording frees blocks of 15 MB, after which every thread's arena kept up to 30 MB it
//   no longer used; and a render frees pictures and encoder buffers of a megabyte or more per slide on
//   several threads, so what the arenas held depended on the order the threads freed them: 94 to 105
//   MB for the same lecture. Fixed thresholds keep the peak at the lower figure: blocks up to 32 MB
//   (any slide of 1080p and its encoder) come from the arenas and are reused, larger ones (a huge
//   picture's rows) come from and go back to the kernel, and an arena gives back what it has free at
//   its end beyond 8 MB (a 720p slide's decoding takes 4 to 10).
// - x264 asks for transparent huge pages for each of its buffers of 1.75 MB or more, so an encoder
//   holds whole 2 MB pages where it touches a few kilobytes: 12.7 MB an encoder instead of 7.9 at 720p,
//   and 4 to 15 MB more or less from one run to the next. Rendering was no faster with them.
// Another allocator (a sanitizer's) or a kernel without the setting answers an error and goes on as it
// does: only memory is at stake, never a result, so the program goes on too.
void tuneProcessMemory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static_cast<void>(mallopt(M_MMAP_THRESHOLD, 32 << 20));
        static_cast<void>(mallopt(M_TRIM_THRESHOLD, kTrimThreshold));
        static_cast<void>(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0));
    });
}

TightArenaEnds::TightArenaEnds()
{
    tuneProcessMemory(); // first, so that it cannot undo this later
    const std::lock_guard lock(tightMutex);
    if (tightScopes++ == 0) {
        static_cast<void>(mallopt(M_TRIM_THRESHOLD, kTightTrimThreshold));
    }
}

TightArenaEnds::~TightArenaEnds()
{
    const std::lock_guard lock(tightMutex);
    if (--tightScopes == 0) {
        static_cast<void>(mallopt(M_TRIM_THRESHOLD, kTrimThreshold));
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALY_OWN_ALLOCATOR 1
#endif
#endif

void releaseFreedMemory()
{
#ifndef TESSALY_OWN_ALLOCATOR
    static_cast<void>(malloc_trim(0));
#endif
}

std::optional<std::int64_t> residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!(statm >> pages >> resident) || pageSize <= 0) {
        return std::nullopt;
    }
    return resident * pageSize;
}

std::optional<std::int64_t> peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        std::int64_t kibibytes = 0;
        if (std::sscanf(line.c_str(), "VmHWM: %" SCNd64 " kB", &kibibytes) == 1) {
            return kibibytes * 1024;
        }
    }
    return std::nullopt;
}

} // namespace tessaly
